#pragma once
// Out-of-call signalling between the halves: instant messages, NOTIFY
// requests and administrator notices.
//
//   51  control -> server  a SIP MESSAGE to registered devices   soap_send_message
//   52  control -> server  a NOTIFY through a registration       soap_send_notify
//   53  control -> server  a "talk"/"hold" NOTIFY in a call      soap_send_notify_talk
//   34  server -> control  a MESSAGE received from a device      on_instant_message
//    1  server -> control  an administrator notice              soap_admin_email
//
// A received MESSAGE names its sender only in its From header, which the
// sender writes. It is delivered only when the request was authenticated by
// its transport (a logged-in web session), or when it came from a
// registration of the very account its From names (field 64, the
// registration's Call-ID).
//
// The registrar (presence) reads messages 51 and 52, the call ports read
// message 53, the accounts message 34.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// The fields of the notice messages (51, 52, 53, and those 34 shares).
namespace notice_fields {
constexpr int destination = 64;
constexpr int call_id = 19;
constexpr int from = 57;
constexpr int to = 144;
constexpr int method = 75;
constexpr int content_type = 149;
constexpr int body = 15;
constexpr int header = 89;
constexpr int header_name = 85;
constexpr int header_value = 159;
constexpr int event = 49;
} // namespace notice_fields

// An out-of-dialog request a registration sends to its contact.
struct registration_send {
    shared_string method;
    shared_string from;
    shared_string to;
    shared_string call_id;
    shared_string content_type;
    shared_string body;
    // Extra headers by name (a repeated name keeps its last value).
    std::map<shared_string, shared_string> headers;
};

// Notices handled since start whose setting is "email_rtp_timeout" and
// "email_call_timeout" (SNMP reads them).
extern std::atomic<uint32_t> rtp_timeout_notices;
extern std::atomic<uint32_t> call_timeout_notices;

// ---- control half, under ctrl_run_mutex (pbxsrv_post) ----

// Message 51: one 64 per destination key, 19, 57, 144, 75 "MESSAGE", 149,
// 15, then one group 89 (85 name, 159 value) per extra header.
void post_send_message(const std::set<shared_string>& keys, const shared_string& from, const shared_string& to,
                       const shared_string& call_id, const shared_string& content_type, const shared_string& body,
                       const std::map<shared_string, shared_string>& headers);
// Message 52: 19 the registration's Call-ID, 49, 149, 15.
void post_send_notify(const shared_string& call_id, const shared_string& event, const shared_string& content_type,
                      const shared_string& body);
// Message 53: 19 call port reference, 49 "talk" or "hold".
void post_send_notify_talk(const shared_string& reference, const shared_string& event);

// The fields of message 34 (a MESSAGE received from a device); the
// accounts handle it.
struct instant_message_fields {
    shared_string from, to, content_type, body, subject, registration;
    bool authenticated = false;
};
instant_message_fields read_instant_message(const shared_string& body);

void soap_admin_email(const shared_string& body);   // 1

// ---- server half, under srv_run_mutex (out_post) ----

// Message 34: 57, 144, 149, 15, 140, 64 the registration's Call-ID, and 13
// "true" when the request was authenticated by its transport.
void post_instant_message(const shared_string& from, const shared_string& to, const shared_string& content_type,
                          const shared_string& body, const shared_string& subject,
                          const shared_string& registration, bool transport_authenticated);
// Message 1: 149 the setting that enables this kind of notice, 43 domain
// (0: the system), 140 subject, 15 body, 12 attachments.
void post_admin_email(int32_t domain, const shared_string& setting, const shared_string& subject,
                      const shared_string& body, const shared_string& attachments);

} // namespace pbx
