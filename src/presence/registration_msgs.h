#pragma once
// The registrar's end of the registration messages (bus/registration_msgs.h):
// the control half's policies, answers and new credentials reach the
// server half's bindings, and the server half's requests reach the control
// half's decisions.
#include "bus/registration_msgs.h"
#include "core/shared_string.h"

namespace pbx {

// Registers the handlers below with the dispatcher; called by the wire.
void register_registration_handlers();

// ---- server half, under srv_run_mutex ----

void soap_register_response(const shared_string& body);   // 44
void soap_register_policy_set(const shared_string& body); // 74
void soap_set_password(const shared_string& body);        // 69

// ---- control half, under ctrl_run_mutex ----

// The fields of message 33 and of message 42, as the decisions take them.
register_authorize_request read_register_authorize(const shared_string& body);
register_request_record read_register_request(const shared_string& body);

void on_register_authorize(const shared_string& body);  // 33
void on_register_request(const shared_string& body);    // 42
// Message 43: the refresh reaches the registration, and the registered
// source is admitted for as long as the registration lasts.
void on_registration_update(const shared_string& body); // 43

} // namespace pbx
