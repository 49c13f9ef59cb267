/*
 * Turns SIP text meant for a browser into JSON frames on its WebSocket and drives the DTLS
 * handshake of browser calls. Both parts share the wrtc_call records that a connection keeps by
 * Call-ID: an INVITE fills a record and renews its DTLS endpoint, and bus messages later find that
 * endpoint through the Call-ID. A flight that becomes ready is posted and then repeated by a
 * timer. Once the handshake is complete, the browser's certificate is compared with the SDP stored
 * in the record before the SRTP keys go out.
 */
#include "web/wrtc_gateway.h"

#include <map>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "bus/wrtc_dtls_msgs.h"
#include "core/callback.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "crypto/tls/tls_connection.h"
#include "crypto/tls/tls_parameters.h"
#include "db/schema.h"
#include "sip/name_addr.h"
#include "sip/sip_message.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/websocket.h"
#include "web/wrtc_call.h"

namespace pbx {

namespace {

// Retransmissions stop once the interval reaches this many seconds.
constexpr int retransmit_limit_seconds = 60;

// Takes a format with one %s for the Call-ID. The level is tested first so that no text is built
// for a line the log would drop.
void sip_log(int level, const char* format, const shared_string& call_id)
{
    if (!log_enabled(log_category_sip, level))
        return;
    shared_string line;
    log_add_message_global(0, format_text(line, format, 1, format_arg_string(call_id)), shared_string(),
                           log_category_sip, level);
}

} // namespace

// Collects the matching calls first, then applies the command to each. A command other than the
// three known ones changes nothing but still reaches the flight check at the end of the loop.
void on_wrtc_dtls(const shared_string& body)
{
    const tlv_first_fields f(body);
    const shared_string& call_id = f[tag_wrtc_call_id];
    const shared_string& data = f[tag_wrtc_dtls_data];
    const shared_string& command = f[tag_wrtc_dtls_kind];
    std::vector<wrtc_dtls_call> calls;
    wrtc_dtls_calls_of_connections(call_id, calls);
    for (const wrtc_dtls_call& call : calls) {
        tls_connection* dtls = call.dtls;
        if (dtls == nullptr)
            continue;
        sip_log(5, "DTLS WebRTC call %s", call_id);
        if (command.equals("dtlsstart")) {
            // A repeated "dtlsstart" must not start over a handshake that is under way.
            if (dtls->dtls_started)
                continue;
            // Domain and server name are set before set_tls_parameters, which is given nothing but
            // the endpoint to work from.
            dtls->domain_id = call.domain;
            dtls->domain = call.domain_name;
            dtls->server_name = call.domain_name;
            set_tls_parameters(*dtls);
            dtls->start_dtls(true);
        } else if (command.equals("dtlsclean")) {
            // The timer is cleared along with the reset so that no retransmission of the old
            // flight stays pending.
            dtls->retransmit_timer.clear();
            dtls->reset();
            continue;
        } else if (command.equals("dtlsinput")) {
            shared_string application;
            dtls->decrypt_datagram(application, data);
        }
        if (dtls->flight_ready) {
            // Cleared before posting, so one flight starts one round of sending. The interval
            // returns to 1 second so that a new flight does not inherit the long wait of the
            // previous one.
            dtls->flight_ready = 0;
            dtls->retransmit_interval = 1;
            // Works by Call-ID and therefore visits every call of that ID, not just the one of
            // this loop step.
            post_wrtc_dtls(call_id);
        }
    }
}

// Runs from on_wrtc_dtls and from its own timer. The timer carries the Call-ID instead of a
// pointer, so each run looks the calls up anew and a record erased in the meantime is simply not
// found.
void post_wrtc_dtls(const shared_string& call_id)
{
    std::vector<wrtc_dtls_call> calls;
    wrtc_dtls_calls_of_connections(call_id, calls);
    for (const wrtc_dtls_call& call : calls) {
        tls_connection* dtls = call.dtls;
        if (dtls == nullptr)
            continue;
        sip_log(5, "Retransmit WebRTC call %s", call_id);
        // A std::map iterates in ascending key order, so the records leave in the order of their
        // numbers.
        std::map<int, shared_string> records;
        dtls->dtls_retransmit(records);
        for (const auto& [number, record] : records)
            post_wrtc_dtls_output(call_id, "send", record);
        // The records above have already gone out by now, so the last flight is sent as well
        // before the timer stops.
        if (dtls->handshake_complete) {
            dtls->retransmit_timer.clear();
            if (!dtls->srtp_keys_ready)
                continue;
            // The keys are handed over once, and only to the browser whose
            // certificate its own SDP vouches for.
            dtls->srtp_keys_ready = 0;
            // browser_sdp is the text that the browser's own commands stored in the record. An
            // empty one has no fingerprint line and counts as a mismatch, which leaves the call
            // port without keys.
            if (!wrtc_fingerprint_matches(dtls->peer_fingerprint(), call.browser_sdp)) {
                sip_log(1, "DTLS fingerprint mismatch for %s", call_id);
                dtls->reset();
                continue;
            }
            post_wrtc_dtls_keys(call_id, *dtls);
        } else if (dtls->retransmit_interval < retransmit_limit_seconds) {
            // Example: starting from an interval of 1, the runs come at 0, 1, 3, 7, 15, 31 and 63
            // seconds. The run at 31 waits 32 seconds and doubles the interval to 64; the run at
            // 63 still sends, but 64 is not below the limit, so no further timer is set.
            dtls->retransmit_timer.callback(ctrl_timer_queue, ticks_from_seconds(dtls->retransmit_interval),
                                            callback_argument(post_wrtc_dtls, call_id));
            dtls->retransmit_interval *= 2;
        }
    }
}

// One matching line is enough when the SDP has several fingerprint lines.
bool wrtc_fingerprint_matches(const shared_string& peer_fingerprint, const shared_string& sdp)
{
    // An absent peer certificate must never pass as a match.
    if (peer_fingerprint.empty())
        return false;
    for (shared_string line : split(sdp, '\n')) {
        // The text is cut at LF, so a CRLF line still ends in CR, which would stick to the last
        // word and spoil the comparison.
        if (line.length() > 0 && line.at(line.length() - 1) == '\r')
            line = line.left(line.length() - 1);
        // 14 is the length of "a=fingerprint:". What follows, such as "sha-256 AB:CD", splits into
        // the hash name and the value.
        if (line.length() < 14 || !line.left(14).equals("a=fingerprint:"))
            continue;
        const std::vector<shared_string> words = split_words(line.substr(14, line.length() - 14), ' ');
        if (words.size() >= 2 && words[0].equals_nocase(shared_string("sha-256")) &&
            words[1].equals_nocase(peer_fingerprint))
            return true;
    }
    return false;
}

// Copies the SDP line by line into a new text, changing or dropping lines on the way. Kept lines
// end in CRLF whatever the input used, and blank lines vanish. With several c= or m= lines the
// last one decides media_address or media_port; without any, the caller's values stay untouched.
shared_string wrtc_rewrite_sdp(const shared_string& sip_text, const char* setup, const shared_string& ufrag,
                               const shared_string& pwd, const shared_string& fingerprint,
                               shared_string& media_address, shared_string& media_port)
{
    shared_string out;
    const int body = sip_text.find(shared_string("\r\n\r\n"));
    if (body < 0)
        return out;
    // The 4 skips the CRLF CRLF that ends the SIP header. A text that stops there gives an empty
    // SDP and so an empty result.
    const shared_string sdp = sip_text.substr(body + 4, sip_text.length() - body - 4);
    for (shared_string line : split(sdp, '\n')) {
        if (line.length() > 0 && line.at(line.length() - 1) == '\r')
            line = line.left(line.length() - 1);
        if (line.empty())
            continue;
        // Splits at the first "=", so any later one stays part of the value.
        const int equals = line.find("=");
        const shared_string key = equals < 0 ? line : line.left(equals);
        const shared_string value = equals < 0 ? shared_string() : line.substr(equals + 1, line.length() - equals - 1);
        if (key.equals("c")) {
            const std::vector<shared_string> words = split_words(value, ' ');
            if (words.size() > 2)
                media_address = words[2];
        } else if (key.equals("m")) {
            const std::vector<shared_string> words = split_words(value, ' ');
            if (words.size() > 1)
                media_port = words[1];
            // Example: "m=audio 4000 RTP/AVP 0 101" has "RTP/AVP" as word 2 and becomes "m=audio
            // 4000 UDP/TLS/RTP/SAVPF 0 101". Port and payload types pass unchanged.
            shared_string media("m=");
            for (size_t i = 0; i < words.size(); ++i) {
                if (i == 2) {
                    media.append(" UDP/TLS/RTP/SAVPF");
                    continue;
                }
                if (i > 0)
                    media.append(' ');
                media.append(words[i]);
            }
            line = media;
        }
        // The block enters out before the direction line itself, which is appended further down.
        if (value.equals("sendrecv")) {
            shared_string lines;
            format_text(lines,
                        "a=group:BUNDLE audio\r\na=setup:%s\r\na=rtcp-mux\r\na=ice-ufrag:%s\r\na=ice-pwd:%s\r\n"
                        "a=fingerprint:sha-256 %s\r\n",
                        4, format_arg_text(setup), format_arg_string(ufrag), format_arg_string(pwd),
                        format_arg_string(fingerprint));
            out.append(lines);
        }
        // Example: "a=crypto:1 ..." has the name "crypto" and is dropped. An attribute without a
        // colon gets an empty name and is kept.
        const int colon = value.find(":");
        const shared_string name = colon < 0 ? shared_string() : value.left(colon);
        if (name.equals("rtcp-xr") || name.equals("crypto"))
            continue;
        out.append(line);
        out.append("\r\n");
    }
    return out;
}

// Both texts describe a UDP host candidate; the one after an INVITE has the "a=" prefix, the one
// after a response does not.
shared_string wrtc_candidate(bool after_invite, const shared_string& media_address, const shared_string& media_port)
{
    shared_string out;
    return format_text(out,
                       after_invite ? "a=candidate:3410491555 1 udp 2113937161 %s %s typ host generation 0\r\n"
                                    : "candidate:0 1 UDP 2128609535 %s %s typ host generation 0\r\n",
                       2, format_arg_string(media_address), format_arg_string(media_port));
}

namespace {

void send_frame(http_request& connection, const shared_string& frame) { connection.send_websocket(websocket_text, frame); }

// The user part of a name-addr's URI, or the number of a "tel" URI.
shared_string user_of(const name_addr& party) { return party.uri().number(); }

// %j quotes the CSeq, so it travels as a JSON string.
void send_bye_frame(http_request& connection, const sip_message& m)
{
    shared_string frame;
    send_frame(connection, format_text(frame, "{\"bye\":\"true\",\"callid\":%j,\"cseq\":%j}", 2,
                                       format_arg_string(m.call_id()), format_arg_string(shared_string(int32_t(m.cseq())))));
}

} // namespace

// BYE, CANCEL and INFO look the Call-ID up without creating a record, so a request for an unknown
// call leaves no trace. The record outlives the BYE or CANCEL frame; it ends when the browser's
// answer reaches final_answer in the command handlers.
void wrtc_send_request(stream_connection& stream, const shared_string& text)
{
    // Every connection that carries SIP for a browser is a web connection.
    http_request& connection = static_cast<http_request&>(stream);
    const sip_message m = sip_message::from_text(text);
    const shared_string& call_id = m.call_id();
    const shared_string cseq(int32_t(m.cseq()));
    auto found = connection.wrtc_calls.find(call_id);
    shared_string frame;
    if (m.method.equals("BYE")) {
        if (found != connection.wrtc_calls.end())
            send_bye_frame(connection, m);
        return;
    }
    if (m.method.equals("CANCEL")) {
        if (found != connection.wrtc_calls.end())
            send_frame(connection, format_text(frame, "{\"cancel\":\"true\",\"callid\":%j,\"cseq\":%j}", 2,
                                               format_arg_string(call_id), format_arg_string(cseq)));
        return;
    }
    if (m.method.equals("INFO")) {
        if (found != connection.wrtc_calls.end())
            send_frame(connection,
                       format_text(frame, "{\"info\":\"true\",\"callid\":%j,\"cseq\":%j,\"assertedid\":%j}", 3,
                                   format_arg_string(call_id), format_arg_string(cseq),
                                   format_arg_string(m.get_header(shared_string("P-Asserted-Identity"),
                                                                  shared_string()))));
        return;
    }
    // Only INVITEs reach the browser as new calls.
    if (!m.method.equals("INVITE"))
        return;
    sip_log(5, "New WecRTC call %s", call_id);
    // Creates the record for a new Call-ID and returns the existing one for a repeated INVITE.
    wrtc_call& call = connection.wrtc_calls[call_id];
    // Must precede the rewriting below, which puts the endpoint's fingerprint into the SDP.
    call.new_dtls(connection.domain);

    const shared_string ufrag = random_token(16);
    const shared_string pwd = random_token(24);
    shared_string media_address, media_port;
    // "actpass" leaves the choice of the DTLS role to the browser's answer.
    const shared_string sdp =
        wrtc_rewrite_sdp(text, "actpass", ufrag, pwd, call.dtls.fingerprint, media_address, media_port);
    // Without SDP the record exists by now, but its state, parties and ICE values stay as they
    // were.
    if (sdp.empty())
        return;
    call.state = shared_string("seized");
    call.call_id = call_id;
    // The caller in From is the remote side here. Parties already filled in are kept, so a later
    // INVITE within the call does not turn them round.
    if (call.remote_party.empty())
        call.remote_party = m.from().text();
    if (call.local_party.empty())
        call.local_party = m.to().text();
    // wrtc_send_response writes the record's ICE values into the SDP of responses.
    call.ice_ufrag = ufrag;
    call.ice_pwd = pwd;
    send_frame(connection,
               format_text(frame,
                           "{\"invitesdp\":%j,\"from\":%j,\"from-user\":%j,\"from-display\":%j,\"to\":%j,"
                           "\"to-user\":%j,\"to-display\":%j,\"callid\":%j,\"cseq\":%j,\"assertedid\":%j,"
                           "\"spamscore\":%j}",
                           11, format_arg_string(sdp), format_arg_string(m.from().text()),
                           format_arg_string(user_of(m.from())), format_arg_string(m.from().display_name()),
                           format_arg_string(m.to().text()), format_arg_string(user_of(m.to())),
                           format_arg_string(m.to().display_name()), format_arg_string(call_id),
                           format_arg_string(cseq),
                           format_arg_string(m.get_header(shared_string("P-Asserted-Identity"), shared_string())),
                           format_arg_string(m.get_header(shared_string("X-SPAM-Score"), shared_string()))));
    send_frame(connection, format_text(frame, "{\"candidate\":%j}", 1,
                                       format_arg_string(wrtc_candidate(true, media_address, media_port))));
}

// The order of the tests matters: 300 and above is handled before the CSeq method, so a rejected
// CANCEL gives a "bye" frame, not a "cancelresponse".
void wrtc_send_response(stream_connection& stream, const shared_string& text)
{
    http_request& connection = static_cast<http_request&>(stream);
    const sip_message m = sip_message::from_text(text);
    if (m.status < 180 || m.cseq_method().equals("REGISTER"))
        return;
    const shared_string& call_id = m.call_id();
    auto found = connection.wrtc_calls.find(call_id);
    wrtc_call* call = found == connection.wrtc_calls.end() ? nullptr : &found->second;
    shared_string frame;
    if (m.status >= 300) {
        if (call != nullptr) {
            send_frame(connection, format_text(frame, "{\"bye\":\"true\",\"callid\":%j}", 1,
                                               format_arg_string(call_id)));
            // The record stays in the map; sdp_packet accepts an idle record for a new INVITE.
            call->state = shared_string("idle");
        }
        return;
    }
    if (m.cseq_method().equals("CANCEL")) {
        if (call != nullptr) {
            send_frame(connection, format_text(frame, "{\"cancelresponse\":\"true\",\"callid\":%j}", 1,
                                               format_arg_string(call_id)));
            call->state = shared_string("idle");
        }
        return;
    }
    shared_string media_address, media_port;
    const shared_string sdp =
        call == nullptr
            ? wrtc_rewrite_sdp(text, "active", shared_string(), shared_string(), shared_string(), media_address,
                               media_port)
            : wrtc_rewrite_sdp(text, "active", call->ice_ufrag, call->ice_pwd, call->dtls.fingerprint,
                               media_address, media_port);
    if (sdp.empty() || call == nullptr)
        return;
    // Any response from 180 to 299 with SDP gets here, so a 183 with early media already counts as
    // connected.
    call->state = shared_string("connected");
    // The browser is the caller here, so From is the local side, the reverse of wrtc_send_request.
    // Both are overwritten because To now carries the tag that the remote side added.
    call->local_party = m.from().text();
    call->remote_party = m.to().text();
    send_frame(connection,
               format_text(frame,
                           "{\"sdp\":%j,\"code\":%d,\"from\":%j,\"from-user\":%j,\"from-display\":%j,"
                           "\"to\":%j,\"to-user\":%j,\"to-display\":%j,\"callid\":%j,\"cseq\":%j}",
                           10, format_arg_string(sdp), format_arg_int(m.status), format_arg_string(m.from().text()),
                           format_arg_string(user_of(m.from())), format_arg_string(m.from().display_name()),
                           format_arg_string(m.to().text()), format_arg_string(user_of(m.to())),
                           format_arg_string(m.to().display_name()), format_arg_string(call_id),
                           format_arg_string(shared_string(int32_t(m.cseq())))));
    // wrtc_rewrite_sdp adds ICE values only beside "sendrecv", so without it a candidate would
    // have nothing to belong to.
    if (sdp.find(shared_string("sendrecv")) >= 0)
        send_frame(connection, format_text(frame, "{\"candidate\":%j}", 1,
                                           format_arg_string(wrtc_candidate(false, media_address, media_port))));
}

void register_wrtc_gateway()
{
    register_bus_handler(bus_direction::to_control, to_control::wrtc_dtls, on_wrtc_dtls);
}

// Appends to out without clearing it. The dtls pointers lead into the records of wrtc_calls and
// hold only until such a record is erased, so use them within the same locked run and do not store
// them.
void wrtc_dtls_calls_of_connections(const shared_string& call_id, std::vector<wrtc_dtls_call>& out)
{
    for_each_websocket([&](http_request& connection) {
        auto found = connection.wrtc_calls.find(call_id);
        if (found == connection.wrtc_calls.end())
            return;
        wrtc_dtls_call call;
        call.dtls = &found->second.dtls;
        call.domain = connection.domain;
        call.domain_name = tables::domains.get(connection.domain, "name");
        call.browser_sdp = found->second.sdp;
        out.push_back(call);
    });
}

} // namespace pbx
