#pragma once
// Pages that are actions: click to dial ("remote_call.htm"), the external
// call state of an extension ("call_state.htm") and playing a file to a
// paging group ("playpage.wav"). Any program or phone may call them with
// credentials in the query or in a Basic Authorization header. Control
// half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

constexpr int setting_presence_auth_token = 267;

// Answers one of the three pages and unbinds the connection from its
// session.
void serve_action_page(http_request& c, const shared_string& page);

// The credential text of a request: "auth" without an Authorization
// header, else the decoded Basic credentials; a name without "@" on a
// system with one domain is completed with the domain of user.
shared_string request_credentials(const http_request& c, const shared_string& user);

} // namespace pbx
