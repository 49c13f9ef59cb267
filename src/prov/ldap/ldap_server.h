#pragma once
// The directory server on the LDAP connections of the web server: framing
// of the LDAPMessages in a connection's input, dispatch by operation, bind,
// unbind and the extended operation StartTLS. Searches: ldap_search.h.
//
// Main thread, under ctrl_run_mutex, inside http_request::on_input. The
// server keeps no state beyond the connection's own fields (account,
// domain, TLS flag and engine, close flag).
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Consumes every complete element at the front of the connection's input
// and answers each operation; an incomplete element stays for the next
// call. Assigned to web_neighbours.ldap_process_request.
void ldap_process_request(http_request& c);

// One BindRequest: answers one BindResponse; a successful bind sets the
// connection's account and domain, a failed one keeps them and is reported
// to the access list.
void ldap_bind(http_request& c, const shared_string& message_id, const shared_string& content);
// One ExtendedRequest: StartTLS switches the connection to TLS after a
// plain "Ok"; anything else answers 1 "Not Supported".
void ldap_extended(http_request& c, const shared_string& message_id, const shared_string& content);

// True when password is not empty and equals the account's "ldap_pass",
// "password" or "web_pass" (an empty stored value never matches).
bool ldap_check_password(int32_t account, const shared_string& password);

// A line of category LDAP to the system log and to the log of domain
// (when greater than 0), each where its level allows.
bool ldap_log_on(int32_t domain, int level);
void ldap_log(int32_t domain, int level, const shared_string& text, const shared_string& extra = shared_string());

// Sends an answer: through the TLS engine on a TLS connection, onto the
// socket's queue, output scheduled; asserts the control mutex.
void ldap_send(http_request& c, const shared_string& message);

} // namespace pbx
