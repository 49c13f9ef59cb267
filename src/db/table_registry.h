#pragma once
// The table registry: finds a table of the database by its name for the
// layers that take table names from outside (scripts, SOAP, web forms,
// REST). Names compare as exact bytes. The registry is no access check:
// callers check the rights on the table and its columns themselves.
//
// Callers try is_table_name / find_table first, then is_indexed_table_name /
// find_indexed_table; a name that neither knows is no table for them.
#include "core/shared_string.h"
#include "db/indexed_table.h"
#include "db/table.h"

namespace pbx {

// Answered for a name the registry does not know: no columns, no rows, no
// directory, never loaded.
extern table empty_table;
extern indexed_table empty_indexed_table;

// Every ordinary table but "admins" and "audiofiles" (42). Any other name
// logs "Table %s not found" (general, level 0) and gives empty_table.
table& find_table(const shared_string& name);
// "emails", "extlog", "login", "weblogin", "billcdr" and the eight
// statistics tables (13); any other name gives empty_indexed_table, silently.
indexed_table& find_indexed_table(const shared_string& name);
bool is_table_name(const shared_string& name);
bool is_indexed_table_name(const shared_string& name);

// Empties the tables a configuration restore replaces (deleting their row
// files) and cancels every call timer. Admins, devices, images, billing,
// logs, legs and the other kept tables keep their rows; every table keeps
// its columns and flags.
void clear_database();

} // namespace pbx
