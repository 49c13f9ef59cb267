#pragma once
// Searches of a bound extension: which sources the account sees, the rows
// that match the filter within the size limit and the time budget, entries
// merged by display name, then one SearchResultEntry per entry and a
// SearchResultDone.
//
// Main thread, under ctrl_run_mutex (it reads the tables for its whole run).
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// One SearchRequest of the connection. An unbound or non-extension
// connection gets no answer at all.
void ldap_search(http_request& c, const shared_string& message_id, const shared_string& content);

// Counts one visited row; at every hundredth visit the time since start
// (ticks) is measured, and the answer is false once it reaches 100 ms.
bool search_time_ok(int& visits, int64_t start);

} // namespace pbx
