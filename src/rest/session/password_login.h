#pragma once
// Logins by name and password digest, and password-reset mails. The client
// sends md5_hex of the password; four kinds of login are tried in order:
// the main administrator of the settings (pw_user, pw_pass, pw_adr), a
// system administrator of "admins", an administrator of one domain, and the
// owner of an extension (by its web password, by a signed link made from
// it, or once by a temporary password from a reset). Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;
struct web_session;

// Seconds a temporary password stays valid; below 1 switches resets off.
constexpr int setting_recovery_duration = 120;

// Finishes a successful login of the prepared session on the request: the
// peer is trusted for the session time-out ("REST <comment_name>"), "ip" is
// set, the attempt is recorded, the peer's failures under the session's
// login_name are forgiven, the account (when above 0) gets its last-use
// time, and the session is stored under a new id, bound to the request, with
// its cookie queued.
void finish_login(http_request& request, web_session& session, const shared_string& comment_name,
                  int32_t account);

// The user part and the domain of a login name "user@domain", each trimmed
// and in lower case; without a domain part the host part of host names it.
// Gives the domain's id (0 when none) and the user part; as_typed, when
// given, gets the user part trimmed but in its own case (the name of a
// domain administrator).
int32_t split_login_name(const shared_string& login_name, const shared_string& host, shared_string& user,
                         shared_string* as_typed = nullptr);

// Logs in by name and digest (or by signed link when signed_link is set,
// with nonce, start and duration). On success the request is bound to a
// new session whose cookie is queued, and true; on failure the attempt is
// logged ("Login failed for <name>"), the peer counted toward the blacklist
// and the answer held (report_login_failure), an unknown name as a wrong
// password; a row of the login statistics is recorded only for a name that
// somebody has, written as its login shows it. False.
bool password_login(http_request& request, const shared_string& login_name, const shared_string& password,
                    const shared_string& host, bool signed_link, const shared_string& nonce,
                    const shared_string& start, const shared_string& duration);

// Mails a temporary password to the account of address (a login name; host
// completes it) and stores it with its expiry, recovery_duration from now.
// False, with nothing stored, when resets are off, the account does not
// exist or the mail cannot be made.
bool password_reset(const shared_string& address, const shared_string& host);

} // namespace pbx
