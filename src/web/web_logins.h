#pragma once
// The four ways of logging in to the web interface: the login form of a
// session that is not logged in, the administrator form login, the
// one-request Basic login and the file request with credentials
// ("post.htm"). Each decides who the client is, prepares or changes the
// session and answers. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Setting indexes of the built-in system administrator.
constexpr int setting_pw_user = 113; // default "admin"
constexpr int setting_pw_pass = 114; // MD5 of the password, lower-case hex
constexpr int setting_pw_adr = 115;  // addresses and networks allowed

// The login form: a session of type 4 asks for a page that needs a login.
void login_form(http_request& c);
// The administrator form login ("page", "username", "password"); false
// when nobody logged in and the dispatcher goes on.
bool admin_form_login(http_request& c);
// The one-request Basic login ("auth" = "basic", no session).
void basic_login(http_request& c);
// "post.htm" without a session: credentials of the built-in administrator
// in the query.
void file_request_with_credentials(http_request& c);

// Whether the built-in administrator may log in with the password: pw_pass
// is not empty and holds the MD5 of the password. An empty pw_pass never
// authenticates.
bool builtin_admin_password_ok(const shared_string& password);

// The first "admins" row with that name in that domain (the empty text for
// the system administrators, else the domain id) whose password equals the
// given one; 0 when none. An empty stored password never matches.
// named_row is set to the first row with that name in that domain, whatever
// its password (0 when none).
int32_t admin_row_of(const shared_string& name, const shared_string& domain, const shared_string& password,
                     int32_t& named_row);

// A page to redirect to after a login: a local path (no scheme, no "//",
// no "\", no control byte, not empty); otherwise the default page.
shared_string safe_login_target(const shared_string& target, const char* default_page);

// Seconds the answer to a failed login is held back.
constexpr int login_failure_hold = 5;

// One failed login of the peer on any way of logging in (the web forms,
// the REST session and app logins, Basic and Digest credentials of a
// request, provisioning credentials, LDAP binds, CSTA and SOAP logins): a
// wrong password and an unknown name alike. Counted in the IP access list
// under the peer and the name tried, with the host's score, so that the peer
// is blacklisted past blacklist_attempts, and the answer held back for
// login_failure_hold seconds, with the connection's further requests behind
// it. kind names the way in the blacklist's comment ("HTTP", "LDAP"...).
void report_login_failure(http_request& c, const shared_string& name, const char* kind = "HTTP");
// A login of name that passed on any of those ways: the peer's failures
// under that name are forgiven (access_list_report_success), never those
// under another name.
void report_login_success(http_request& c, const shared_string& name);
// The hold alone: logged, and the answer held back for login_failure_hold
// seconds.
void hold_failed_login(http_request& c);

} // namespace pbx
