#pragma once
// Log lines and lock assertions shared by the connection code.
#include "core/shared_string.h"

namespace pbx {

// Whether a WEBSERVER line of this level would be stored: in the global
// log, or in the log of domain when domain is greater than 0.
bool webserver_log_on(int domain, int level);
// Stores the line in each of those logs whose level allows it.
void webserver_log(int domain, int level, const shared_string& text);
// The global log only.
void webserver_log_global(int level, const shared_string& text);

// Asserts that the caller holds the control half's mutex, with label.
void must_own_ctrl_mutex(const char* label);

} // namespace pbx
