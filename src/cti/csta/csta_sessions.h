#pragma once
// The application-session requests: a client that is not a trusted peer
// logs in with StartApplicationSession (an account with its web password,
// or the whole domain with the domain's CSTA credentials), keeps its
// session with ResetApplicationSessionTimer and ends it with
// StopApplicationSession.

namespace pbx {

struct csta_request;

void csta_start_application_session(csta_request& request);
void csta_reset_application_session_timer(csta_request& request);
void csta_stop_application_session(csta_request& request);

} // namespace pbx
