#pragma once
// MariaDB and MySQL queries of scripts: system.MySQLQuery queues one SQL
// text on the connection of its address, database, user and password (one
// connection per distinct set, reused) and keeps the callback in the stash
// object "mysql" until js_mysql_answer hands it (code, columns, rows);
// system.MySQLEncode escapes a text for an SQL string literal.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "links/db/mariadb.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

int js_mysql_query(duk_context* ctx);
int js_mysql_encode(duk_context* ctx);

// The answer function of every query of system.MySQLQuery.
void js_mysql_answer(void* context, int32_t id, int32_t code, const std::vector<mariadb_column>& columns,
                     const std::vector<mariadb_row>& rows);

// The id of the next query; starts at 1, advanced by every query.
extern int32_t next_mysql_id;

// The code of a query whose address holds no IP address (the client's
// "unknown server host").
constexpr int32_t mysql_address_not_ip = 2005;

// The escaped form: NUL, backspace, tab, LF, CR, control-Z, both quotes
// and the backslash get a backslash; every other byte, "%" and "_"
// and all UTF-8 sequences included, stays as it is; a surrogate pair in
// the engine's 3-byte form becomes its 4-byte UTF-8 sequence.
shared_string mysql_encode(const shared_string& text);

} // namespace pbx
