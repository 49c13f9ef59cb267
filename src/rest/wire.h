#pragma once
// The REST API's services to the web server below it, assigned where the
// process starts.

namespace pbx {

// Assigns the web server's hooks: the two named fields of a query
// (get_form_fields2), which the login and session requests read, the
// access tests is_domain_admin, is_user and client_address_in, and the
// router of every request under "/rest/" (rest_dispatch), and the record of
// the web server's own logins in the login statistics
// (login_statistics_update), and the account setting policy
// (user_setting_allowed). Also the chat delivery of the call events
// (call_neighbours.send_chat_message) and the answers of the SIP relay
// (sip_neighbours.sip_over_rest_answer).
void wire_rest();

} // namespace pbx
