#pragma once
// The set-up of a call between the halves, and the reports of a call port's
// end and of a REFER it received.
//
//   31  server -> control  a new call to authenticate    post_authenticate
//   32  server -> control  the incoming call             post_incoming_call
//   62  control -> server  the decision on message 31    soap_call_authenticated
//   76  control -> server  start a dialog (or RTP only)  soap_start_dialog_set
//   81  server -> control  the port of the new dialog    post_dialog_allocated
//   18  server -> control  a port's call ended           post_hangup
//   21  server -> control  a REFER arrived               post_refer
//   35  server -> control  a sent MESSAGE was answered   post_message_answered
//
// The control half turns 31 and 32 into a call_request (parse_call_event,
// call/call_request.h) for routing; its answer 62 lets the port replay the
// requests it held (callport/call_setup.h).
// Message 76 allocates a second port, fills its dialog and sends the
// INVITE; a target "ip:address:port:payload type" instead starts an RTP
// stream without any SIP (paging).
#include <cstdint>
#include <utility>
#include <vector>

#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

// The field tags of the set-up messages (and of 18, 21, 22, 35 and 81),
// which their readers in the call ports and the call objects share; the
// call port reference is tag_reference (tlv.h).
namespace call_setup_fields {
constexpr int tag_follow_redirect = 0;
constexpr int tag_alerting = 5; // ring tone (76), auto-answer mark (32)
constexpr int tag_received = 15;
constexpr int tag_auth_bye = 21;
constexpr int tag_auth_cancel = 22;
constexpr int tag_auth_all = 23;
constexpr int tag_codec = 27;
constexpr int tag_codec_lock = 28;
constexpr int tag_codec_limit = 29;
constexpr int tag_contact = 34;
constexpr int tag_report_cseq = 36;
constexpr int tag_diversion = 42;
constexpr int tag_domain = 43;
constexpr int tag_inband_dtmf = 47;
constexpr int tag_max_duration = 48;
constexpr int tag_allowed = 55;
constexpr int tag_from = 57;
constexpr int tag_history = 62;
constexpr int tag_web_addresses = 63;
constexpr int tag_registration = 64;
constexpr int tag_preferred = 65;
constexpr int tag_rtp_target = 72;
constexpr int tag_allocated_port = 86;
constexpr int tag_allocated_call_id = 87;
constexpr int tag_calling_port = 90;
constexpr int tag_proxy = 92;
constexpr int tag_asserted = 93;
constexpr int tag_password = 95;
constexpr int tag_charging_vector = 97;
constexpr int tag_dialog_preferred = 102;
constexpr int tag_privacy = 103;
constexpr int tag_realm = 106;
constexpr int tag_hangup_reason = 107;
constexpr int tag_referred_by = 112;
constexpr int tag_refer_to = 113;
constexpr int tag_registration_call_id = 115;
constexpr int tag_replaces = 116;
constexpr int tag_report = 117;
constexpr int tag_remote_party_id = 122;
constexpr int tag_secure = 127;
constexpr int tag_call_id = 131;
constexpr int tag_connection = 132;
constexpr int tag_to = 144;
constexpr int tag_source_text = 145;
constexpr int tag_trunk = 146;
constexpr int tag_allowed_addresses = 148;
constexpr int tag_called = 150;
constexpr int tag_user = 153;
constexpr int tag_user_agent = 154;
constexpr int tag_extra_header = 155;
constexpr int tag_geolocation = 164;
constexpr int tag_spam_score = 169;
} // namespace call_setup_fields

// What messages 31 and 32 say of a new INVITE. Empty texts of the optional
// fields are left out of the messages.
struct new_call_report {
    int32_t port = -1;
    shared_string call_id;
    // From and To as name-addrs (display name and URI, no tag).
    shared_string from;
    shared_string to;
    // P-Called-Party-ID's URI when present, else the request URI.
    shared_string called;
    shared_string trunk;
    shared_string preferred_identity;
    shared_string registration;
    // "udp:192.0.2.7:5060".
    shared_string source_text;
    shared_string asserted_identity;
    shared_string remote_party_id;
    // The INVITE as received (message 31 only).
    shared_string received;
    address_port source;
    shared_string connection;
    // Message 32 only.
    shared_string contact;
    int32_t codec = -1;
    shared_string replaces;
    bool privacy = false;
    // "true" or empty.
    shared_string auto_answer;
    shared_string diversion;
    std::vector<shared_string> history;
};

// ---- server half, under srv_run_mutex (out_post) ----

// Message 31: 19, 57, 144, 150, 145, 132, [146], [65], [64], [93], [122],
// 15, 4, 101.
void post_authenticate(const new_call_report& report);
// Message 32: 19, 131, 57, 144, 34, 150, 145, 132, 27, [146], [116], [65],
// [64], [103 "true"], [5], [93], [122], [42], one 62 per History-Info entry.
void post_incoming_call(const new_call_report& report);
// Message 81: 87 the Call-ID, 86 the port.
void post_dialog_allocated(const shared_string& call_id, int32_t port);
// Message 18: 19 port, 107 reason, 117 the voice-quality report.
void post_hangup(int32_t port, const shared_string& reason, const shared_string& report);
// Message 18 for a reference that names no port (any more): 19 the
// reference, 107 reason, an empty 117.
void post_hangup_reference(const shared_string& reference, const shared_string& reason);
// Message 22: an answer to a request of the port (status, reason, CSeq
// number and method), the audio direction of the port's remote SDP, the
// answer's Contact when it had exactly one, and whether it carried an SDP.
void post_leg_response(int32_t port, int32_t status, const shared_string& reason, uint32_t cseq,
                       const shared_string& method, const shared_string& direction, const shared_string& contact,
                       bool has_sdp);
// Message 21: 36 CSeq, 19 port, 113 Refer-To, 112 Referred-By, 154 the
// other side's User-Agent.
void post_refer(int32_t port, const shared_string& refer_to, const shared_string& referred_by,
                const shared_string& user_agent, uint32_t cseq);
// Message 35: 19 the Call-ID of the MESSAGE.
void post_message_answered(const shared_string& call_id);

// ---- control half, under ctrl_run_mutex (pbxsrv_post) ----

// Message 62: 19, 55, then for an allowed call 148, 106, the 153/95 pairs,
// 146, 43 and 48.
void post_call_authenticated(bool allowed, bool from_trunk, int32_t domain, const shared_string& reference,
                             const shared_string& allowed_addresses, const shared_string& realm,
                             const std::vector<std::pair<shared_string, shared_string>>& credentials,
                             int32_t max_duration);

// The fields of message 76 (a SIP dialog).
struct start_dialog {
    shared_string call_id;
    int32_t domain = 0;
    shared_string trunk;
    // Call-ID of the registration being rung.
    shared_string registration;
    // Port of the calling leg; empty when none.
    shared_string calling_port;
    bool secure = false;
    std::vector<std::pair<shared_string, shared_string>> credentials;
    // The target: one or more name-addrs.
    shared_string target;
    shared_string connection;
    shared_string from;
    shared_string to;
    shared_string outbound_proxy;
    shared_string preferred_identity;
    shared_string asserted_identity;
    shared_string remote_party_id;
    shared_string privacy;
    shared_string charging_vector;
    shared_string referred_by;
    shared_string geolocation;
    shared_string spam_score;
    shared_string ringtone;
    shared_string web_addresses;
    shared_string diversion;
    std::vector<shared_string> history;
    bool follow_redirect = false;
    shared_string codecs;
    bool codec_lock = false;
    int32_t codec_limit = 256;
    shared_string inband_dtmf;
    shared_string extra_header;
};

// Message 76 in the order 19, 43, [146], [115], [90], [127], 153/95 pairs,
// 150, [132], 57, 144, 92, [102], [93], [122], [103], [97], [112], [164],
// [169], [5, 63], [42], 62..., [0], [27], 28, 29, [47], [155].
void post_start_dialog(const start_dialog& dialog);
// Message 76 of an RTP-only stream: 19, 72 ("ip:address:port:payload
// type"), 144, [27], 43, 48.
void post_start_dialog_simple(int32_t domain, const shared_string& call_id, const shared_string& target,
                              const shared_string& to, const shared_string& codecs, int32_t max_duration);

} // namespace pbx
