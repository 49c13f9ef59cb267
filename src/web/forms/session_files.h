#pragma once
// Logins and downloads of the web interface: the account address a typed
// login name stands for, the session of an administrator login, and large
// files sent from disk piece by piece while the main loop finds the socket
// writable. Main thread, under "ctrl_run_mutex".
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;
struct web_session;

// The largest piece of a download read and sent at once.
constexpr int download_piece_bytes = 30000;

// The account address to log in with for what the user typed: a name with
// "@" (or an empty one) unchanged; a name of more than five characters that
// a domain's number rules (domains in ascending id) turn into "+" and the
// alias of one of its accounts becomes that account's address; anything
// else name "@" host.
shared_string resolve_login_name(const shared_string& name, const shared_string& host);

// Prepares the session of an administrator login: the "admins" row (0 is
// the built-in administrator, "admin") gives type 1 with the row, else 0;
// the peer's address is trusted for HTTP for session_timeout seconds (as
// stored: 0 sets no removal timer) under the comment "HTTP <name>"; "lang"
// is the language, or the system's web language, kept to the listed web
// languages. Gives the session's "reg_link".
shared_string admin_link(http_request& request, web_session& session, const shared_string& language,
                         int32_t admin_row);

// Opens the file and sends the answer header with its 64-bit size; the
// content follows through send_download_piece. False, with nothing sent,
// when the file cannot be opened.
bool send_disk_file(http_request& request, const shared_string& path, const shared_string& type);

// Sends the next piece of the connection's audio stream or, when that has
// nothing more, of its download file: true when something was sent. An
// audio stream that yields nothing is closed; a download that reads 0 bytes
// or fails is closed (the client then has fewer bytes than announced).
// After a piece the connection's idle time-out is 600 seconds.
bool send_download_piece(http_request& request);

// The value of the request headers' "If-Modified-Since", empty when absent.
shared_string if_modified_since(const shared_string& headers);

} // namespace pbx
