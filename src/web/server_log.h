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

// The same for any category, with an extra text: whether the line would be
// stored, and the line stored in the global log and in the log of domain
// (when greater than 0), each where its level allows.
bool server_log_on(int category, int domain, int level);
void server_log(int category, int domain, int level, const shared_string& text,
                const shared_string& extra = shared_string());

// Asserts that the caller holds the control half's mutex, with label.
void must_own_ctrl_mutex(const char* label);

} // namespace pbx
