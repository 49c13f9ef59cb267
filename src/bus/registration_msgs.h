#pragma once
// The registration messages. The server half keeps one binding per
// registering Call-ID and checks digest credentials itself; the control half
// decides who may register and what the answer is.
//
//   33  server -> control  may this Call-ID register, and how    post_register_authorize
//   74  control -> server  the answer: the registration policy    post_register_policy
//   42  server -> control  an authenticated REGISTER              post_register_request
//   44  control -> server  its answer (code, reason, expiry)      post_register_response
//   43  server -> control  a refresh that changes only the expiry post_registration_update
//   69  control -> server  new credentials of a binding           post_set_password
//   37  control -> server  new credentials of a call port         post_dialog_credentials
//
// Tag 19 is the REGISTER's Call-ID (the binding's key), except in message 37
// where it is a call port reference. Addresses (tag 4) are raw bytes with
// the port in tag 101. A credential list travels as repeated 153 (user
// name) and 95 (password); the n-th of each form a pair, surplus elements of
// the longer list are dropped.
//
// Passwords (tag 95) travel inside the process only and are never logged.
//
// The registrar (presence) reads every one of these messages except 37,
// which the call ports read.
#include <cstdint>

#include "bus/neighbours.h"
#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

// The fields of the registration messages.
namespace registration_fields {
constexpr int call_id = 19;
constexpr int from = 57;
constexpr int to = 144;
constexpr int source_text = 145; // message 33: transport, address and port as one text
constexpr int transport = 145;
constexpr int connection = 132;
constexpr int event = 49;
constexpr int cseq = 36;
constexpr int expires = 50;
constexpr int contact = 34;
constexpr int instance = 67;
constexpr int web_contact = 162;
constexpr int user_agent = 154;
constexpr int event_params = 94;
constexpr int supported = 142;
constexpr int proxy_require = 105;
constexpr int body = 15;
constexpr int user_name = 153;
constexpr int password = 95;
constexpr int code = 26;
constexpr int reason = 51;
constexpr int allowed = 55;
constexpr int allowed_addresses = 148;
constexpr int realm = 106;
constexpr int domain = 43;
constexpr int no_challenge = 13;
constexpr int binding = 64; // message 69: the binding's Call-ID
} // namespace registration_fields

// The control half's answer to message 33.
struct register_policy {
    bool allowed = false;
    int32_t domain = 0;
    // Accept the binding without a digest challenge.
    bool no_challenge = false;
    // Source addresses allowed to register; empty: any, with a challenge.
    shared_string allowed_addresses;
    shared_string realm;
    credential_list credentials;
};

// Message 33 as the control half reads it.
struct register_authorize_request {
    shared_string call_id;
    shared_string from;
    shared_string to;
    // Transport, address and port as one text ("udp:192.0.2.1:5060").
    shared_string source;
    shared_string connection;
};

// Message 42 as the control half reads it.
struct register_request_record {
    shared_string call_id;
    uint32_t cseq = 0;
    shared_string from;
    shared_string to;
    shared_string transport;
    shared_string connection;
    shared_string expires;
    shared_string contact;
    shared_string event;
    shared_string instance;
    shared_string web_contact;
    shared_string user_agent;
    // Carried for the record; the decision does not read them.
    shared_string event_params;
    shared_string supported;
    shared_string proxy_require;
    shared_string body;
    shared_string user_name;
    address_port source;
};

// ---- server half, under srv_run_mutex (out_post) ----

void post_register_authorize(const shared_string& call_id, const shared_string& source, const shared_string& from,
                             const shared_string& to, const shared_string& connection);
// Tags 94, 67, 162, 154, 142, 105 and 15 are written only when not empty:
// 94 (event parameters) behind the Call-ID, 142 (Supported) and 105
// (Proxy-Require) behind the User-Agent.
void post_register_request(const address_port& source, const shared_string& transport, const shared_string& from,
                           const shared_string& to, const shared_string& call_id, uint32_t cseq,
                           const shared_string& expires, const shared_string& contact, const shared_string& event,
                           const shared_string& instance, const shared_string& web_contact,
                           const shared_string& user_agent, const shared_string& body,
                           const shared_string& connection, const shared_string& user_name,
                           const shared_string& event_params = shared_string(),
                           const shared_string& supported = shared_string(),
                           const shared_string& proxy_require = shared_string());
void post_registration_update(const shared_string& call_id, uint32_t cseq, const shared_string& expires,
                              const shared_string& body, const address_port& source,
                              const shared_string& transport);

// ---- control half, under ctrl_run_mutex (pbxsrv_post) ----

void post_register_response(const shared_string& call_id, uint32_t cseq, int32_t code, const char* reason,
                            int32_t expiry);
// Not allowed: only 19 and 55 "false". Allowed: 19, 55 "true", 148, 106,
// the pairs, 43, and 13 "true" when no challenge is granted.
void post_register_policy(const shared_string& call_id, const register_policy& policy);
void post_set_password(const shared_string& call_id, const credential_list& credentials);
void post_dialog_credentials(const shared_string& reference, const credential_list& credentials);

// The credential pairs (153/95) of message 69 or 37, and its field other_tag
// (the binding's Call-ID, or the call port reference).
struct credential_fields {
    shared_string other;
    credential_list credentials;
};
credential_fields read_credential_fields(const shared_string& body, int other_tag);

} // namespace pbx
