#pragma once
// The system scope's own administration: /rest/system/administrators (the
// rows of "admins" without a domain), /rest/system/config (the 401 system
// settings by name) and /rest/system/failover (the failover monitor of a
// standby exchange). Control half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET lists the system administrators; POST or PUT makes the set equal to
// a JSON array of them. Always "{}" after a change, whatever the body.
void rest_system_administrators(http_request& c, const shared_string& method, const shared_string& body);
// GET: every setting for a system administrator (secrets as false), five
// public ones for anybody else; POST or PUT sets settings by name.
//
// pw_user and pw_pass name the main administrator. They are changed by who
// the caller is, not by how it logged in: an administrator of "admins"
// (with a session or Basic credentials) changes the name or password of
// its own row, only the main administrator changes the settings; GET
// answers such a caller its own name as pw_user.
void rest_system_config(http_request& c, const shared_string& method, const shared_string& body);
// GET: the monitor's settings and state; POST or PUT hands the body to the
// monitor's update and answers true.
void rest_system_failover(http_request& c, const shared_string& method, const shared_string& body);

} // namespace pbx
