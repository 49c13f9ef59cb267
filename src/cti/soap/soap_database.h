#pragma once
// The SOAP database operations: row-level access to the in-memory tables
// by table name, row id and column name. Each takes the content of its
// operation element and answers with the whole envelope. Only the tables
// that find_table knows count; every other name (the indexed tables
// included) names no table here.
#include "core/shared_string.h"

namespace pbx {

// DBSet: Table, Index (0 or absent for a new row) and Column elements of
// Name and Value. Sets the columns in byte order of their names and writes
// the row once with its change notification; without a usable column an
// existing row is deleted. A changed extension "password" goes to the
// owner's live registrations. Answers the row id.
shared_string soap_db_set(const shared_string& content);
// DBGet: the requested columns of the row that exist, in byte order,
// XML-escaped; the row is written again with its change notification.
shared_string soap_db_get(const shared_string& content);
// DBIndex: the table's next row id.
shared_string soap_db_index(const shared_string& content);
// DBSearch: the ids of the rows matching up to three Column conditions,
// scanned forward or (Back "true") backward, after Skip candidates, at most
// Max of them; listed in ascending order.
shared_string soap_db_search(const shared_string& content);

} // namespace pbx
