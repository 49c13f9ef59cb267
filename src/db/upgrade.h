#pragma once
// The repair pass that runs at every database load: rows that point to
// missing accounts, domains, trunks or files go, duplicate phone rows merge,
// every domain gets its default codes, old alias rows take the current form.
// On repaired data it changes nothing. Also the makers of the passwords and
// PINs that the system chooses on its own.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class table;

void upgrade_database();

// The row ids of a table when a walk starts, ascending: rows removed during
// the walk are still visited.
std::vector<int32_t> table_row_ids(const table& t);

// Rows of table that have no account of type in "users" go, and accounts
// of type whose row of table is missing are deleted.
void check_account_type_table(table& t, const char* type);

// Every address-book "number" becomes the normal form of its
// "display_number" in the row's domain; once per start.
void normalize_adrbook_numbers();

// 16 characters of "0-9a-zA-Z!$+#*_-" (69) and 10 decimal digits, from the
// kernel's secure generator, each character drawn without modulo bias.
shared_string random_password();
shared_string random_digits();

// A path taken from a table value that the system may delete: relative,
// below the data root, without "." or ".." steps or backslashes.
bool deletable_data_path(const shared_string& path);
// The folder of the setting record_location: the text up to the last "/"
// before its first placeholder "$", when that is an absolute path of plain
// steps other than the root itself; else empty.
shared_string recording_folder();
// A recording or capture file that the system may delete: a deletable data
// path, or a path of plain steps below the recording folder.
bool deletable_recording_path(const shared_string& path);

} // namespace pbx
