#pragma once
// Who may use a REST resource. A caller proves who it is either with HTTP
// Basic credentials in the request's Authorization header, or with its web
// session (the "session" cookie). When the request carries a non-empty
// Authorization header the credentials alone decide and the session is not
// looked at; without one the session alone decides.
//
// Each test answers one question and, except may_edit_trunks, neither
// answers the request nor logs: the handler sends its own refusal. They
// keep no state and read the header, the session, the settings and the
// tables anew on every call. Control half, under ctrl_run_mutex.
//
// The main administrator is pw_user with the password whose MD5 is pw_pass,
// from an address of pw_adr; an empty pw_pass never lets anybody in. Rows
// of "admins" are the other administrators: "domain" empty for a system
// administrator, else the domain id; a row with an empty password never
// matches.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Whether the connection's peer is admitted by a blank-separated address
// list (addresses, networks "address/bits", "localhost"): an empty list
// admits everybody; 127.0.0.1 is admitted by every list; the IPv6 loopback
// only by a list that names it or says "localhost".
bool client_address_in(http_request& request, const shared_string& list);

// The main administrator or a system administrator.
bool is_system_admin(http_request& request);

// The "admins" row that makes the caller a system administrator (of its
// session, or of its Basic credentials); 0 for the main administrator and
// for anybody else.
int32_t system_admin_row(http_request& request);

// The main administrator only (rows of "admins" never count). With
// require_password set, false whenever pw_pass is empty.
bool is_main_admin(http_request& request, bool require_password);

// A system administrator or an administrator of the domain.
bool is_domain_admin(http_request& request, int32_t domain);

// Anybody with rights over the account: the administrators above it, the
// account's own user, and for an agent group its managers.
bool is_user(http_request& request, int32_t account);

// is_user of the account, which is in the agent group's domain and is one
// of its agents or managers.
bool is_acd_member(http_request& request, int32_t account, int32_t group);

// Whether the caller may work on the domain's trunks: system administrators
// only when trunk_dom_admin is "false", else the domain's administrators.
// When not, it has answered 403 "Permission Denied" (send_permission_denied)
// and the caller stops.
bool may_edit_trunks(http_request& request, int32_t domain);

} // namespace pbx
