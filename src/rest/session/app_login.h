#pragma once
// The phone apps' login: one request proves the user's web password, keeps
// or makes a session and answers what the app's start screen shows.
// Control half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

// For login_name "<account>@<domain>" and password md5_hex of the
// extension's web password: the JSON object of missed calls, new
// voicemails, the session id, name, number, session lifetime, dialling
// context, emergency number and branding; "false" when the login fails. The
// given session id is kept only when it is this account's app session;
// otherwise a new session is made and remembered for the app.
shared_string session_info_json(http_request& request, const shared_string& session_id,
                                const shared_string& login_name, const shared_string& password);

} // namespace pbx
