#include "callport/midcall.h"

#include <set>

#include "bus/catalogue.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/dialog.h"
#include "callport/local_sdp.h"
#include "callport/port_table.h"
#include "callport/relay_sdp.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/text_utils.h"
#include "sip/packet_sending.h"
#include "sip/sip_message.h"
#include "sip/trunk_table.h"

namespace pbx {

namespace {

constexpr int setting_support_update = 169;
constexpr int tag_client_code = 25;
constexpr int tag_record_header = 135;

const shared_string midcall_blanks(" \t\r\n");

void midcall_sip_line(const call_port& port, int level, const shared_string& text)
{
    if (log_enabled(log_category_sip, level))
        log_add_message_global(port.domain_id, text, shared_string(), log_category_sip, level);
}

// The SDP the port sends now: the relayed one, or its own marked by the
// offer/answer state.
sdp_session sdp_to_send(call_port& port)
{
    if (port.sdp_relay_state != 0)
        return relay_sdp(port);
    sdp_session sdp = port.local_sdp;
    sdp.role = port.sdp_state == 3 ? shared_string("offer")
             : (port.sdp_state == 4 || port.sdp_state == 5) ? shared_string("answer")
                                                             : shared_string();
    return sdp;
}

bool invite_held(const call_port& port) { return !port.invite.method.empty(); }

// The ports connected to this one: those that take its media and those
// that listen to it.
std::set<int32_t> midcall_connected_ports(const call_port& port)
{
    std::set<int32_t> out(port.media_targets);
    out.insert(port.listen_targets.begin(), port.listen_targets.end());
    return out;
}

shared_string content_type_of(const sip_body_part& part)
{
    return part.content_type.field(0, ';').to_lower().trim_set(midcall_blanks);
}

shared_string part_text(const sip_body_part& part)
{
    return part.texts.empty() ? shared_string() : part.texts.front();
}

void post_port_field(int type, int32_t port, int tag, const shared_string& value)
{
    tlv_builder b(32 + value.length());
    b.add_int(tag_reference, port);
    b.add(tag, value);
    out_post(b.message(type));
}

// The user part of a URI, or a tel URI's number.
shared_string user_of(const sip_uri& uri) { return uri.user(); }

} // namespace

void update_port_sdp(call_port& port)
{
    const int32_t state = port.state_code;
    if (state <= 100)
        return;
    if (state >= 300) {
        if (log_enabled(log_category_sip, 8)) {
            shared_string text;
            format_text(text, "Update: Don't update codecs because call is in state %d", 1, format_arg_int(state));
            midcall_sip_line(port, 8, text);
        }
        return;
    }
    if (state >= 180 && state <= 199 && port.ringing_without_media) {
        port.send_invite_response(180, "Ringing");
        return;
    }
    if (port.sdp_relay_state == 0 && port.codec_list.empty())
        return;

    switch (port.sdp_state) {
    case 1:
        port.sdp_state = state < 200 ? 4 : 5;
        break;
    case 4:
        if (state >= 200) {
            port.sdp_state = 5;
            if (invite_held(port)) {
                if (port.sdp_relay_state == 0)
                    port.choose_codec();
                sdp_session sdp = sdp_to_send(port);
                sdp.role = "answer";
                port.send_invite_response(state, port.state_reason, &sdp);
                return;
            }
        }
        break;
    case 5:
        break;
    default:
        port.sdp_state = 3;
        break;
    }
    if (port.sdp_relay_state == 0 && (port.sdp_state == 4 || port.sdp_state == 5))
        port.choose_codec();

    if (invite_held(port)) {
        const sdp_session sdp = sdp_to_send(port);
        port.send_invite_response(state, port.state_reason, &sdp);
        return;
    }

    const bool use_update = port.peer_update && !srv_read_registry(setting_support_update).equals("false");
    if (!use_update) {
        if (state < 200)
            return;
        port.initial_invite_done = true;
    }
    sip_message request = sip_message::make_request(use_update ? "UPDATE" : "INVITE", port.local_party,
                                                    port.remote_party, port.call_id, shared_string());
    request.body().push_back(sip_body_part(sdp_to_send(port)));
    port.supported_list(request);
    request.add_header("Allow-Events", "refer");
    request.add_header("Accept", "application/sdp");
    const shared_string agent = user_agent();
    if (!agent.empty())
        request.add_header("User-Agent", agent);
    port.send_request(request);
}

void answer_update(call_port& port, sip_message& update)
{
    const bool has_sdp = !update.body().empty() && !update.body().front().sdp.empty();
    if (has_sdp) {
        port.build_codec_list();
        port.local_sdp.session_version = increment_digits(port.local_sdp.session_version);
        build_sdp(port);
        port.sdp_state = 5;
        port.choose_codec();
    }
    sip_message response = sip_message::make_response(200, "Ok", port.request.method.empty() ? update : port.request);
    port.set_response_contact(response);
    if (has_sdp) {
        sdp_session sdp = port.local_sdp;
        sdp.role = "answer";
        response.body().push_back(sip_body_part(sdp));
    }
    send_packet(response);
    port.request.clear();
}

void send_cid(call_port& port, const shared_string& caller_id, bool send)
{
    if (!port.trunk_name.empty()) {
        const trunk* record = callport_trunk("call_port::send_cid", port.trunk_name);
        if (record && record->cid_update.empty())
            return;
    }
    bool changed = false;
    if (port.asserted_identity.empty()) {
        const name_addr next = name_addr::from_text(caller_id);
        if (!next.display_name().equals(port.local_party.display_name()))
            changed = true;
        else
            changed = !user_of(next.uri()).equals(user_of(port.local_party.uri()));
    } else {
        changed = !caller_id.equals(port.asserted_identity);
    }
    port.asserted_identity = caller_id;
    port.asserted_identity.isolate();
    if (!send || !changed)
        return;
    if (port.state_code >= 180 || port.ringing_received) {
        sip_message request = sip_message::make_request(port.peer_update ? "UPDATE" : "INFO", port.local_party,
                                                        port.remote_party, port.call_id, shared_string());
        port.send_request(request);
        return;
    }
    if (port.log_on(9)) {
        shared_string text;
        format_text(text, "Port %d: Could not change CID in state %d", 2, format_arg_int(port.port_index),
                    format_arg_int(port.state_code));
        if (log_enabled(log_category_media, 9))
            log_add_message_global(port.domain_id, text, shared_string(), log_category_media, 9);
    }
}

int32_t info_dtmf_code(const shared_string& value)
{
    const shared_string v = value.trim_set(midcall_blanks);
    if (v.is_number()) {
        // Only the 16 events have codes; any other number is unknown.
        const int32_t n = v.length() <= 2 ? v.to_int() : -1;
        return n >= 0 && n <= 15 ? n : 16;
    }
    if (v.equals("*"))
        return 10;
    if (v.equals("#"))
        return 11;
    if (v.length() == 1 && v.at(0) >= 'A' && v.at(0) <= 'D')
        return 12 + (v.at(0) - 'A');
    return 16;
}

void handle_info(call_port& port, sip_message& info)
{
    for (const sip_body_part& part : info.body()) {
        const shared_string type = content_type_of(part);
        const shared_string text = part_text(part);
        if (type.equals("application/dtmf-relay")) {
            if (text.empty())
                continue;
            shared_string rest = text;
            while (!rest.empty()) {
                const shared_string line = rest.next_line();
                const int equals = line.find("=");
                if (equals < 0 || !line.substr(0, equals).equals("Signal"))
                    continue;
                const int32_t code = info_dtmf_code(line.substr_from(equals + 1));
                if (log_enabled(log_category_sip, 8)) {
                    shared_string log_text;
                    format_text(log_text, "Received INFO DTMF %d", 1, format_arg_int(code));
                    midcall_sip_line(port, 8, log_text);
                }
                port.report_dtmf(code);
                port.send_info_dtmf(code);
            }
        } else if (type.equals("application/vnd.etsi.aoc+xml")) {
            if (text.empty())
                continue;
            for (const int32_t index : midcall_connected_ports(port))
                if (call_port* other = port_at(index))
                    other->send_info(text);
        } else {
            for (const int32_t index : midcall_connected_ports(port)) {
                call_port* other = port_at(index);
                if (!other)
                    continue;
                sip_message forward = sip_message::make_request("INFO", other->local_party, other->remote_party,
                                                                other->call_id, shared_string());
                forward.body().push_back(sip_body_part(text, "text/plain"));
                other->send_request(forward);
            }
        }
    }
    const shared_string client_code = info.get_header("X-ClientCode", shared_string());
    if (!client_code.empty())
        post_port_field(to_control::client_matter_code, port.port_index, tag_client_code, client_code);
    const shared_string record = info.get_header("Record", shared_string());
    if (record.empty()) {
        port.send_response(200, "Ok", info.cseq(), info.cseq_method(), shared_string(), shared_string());
        return;
    }
    post_port_field(to_control::turn_recording, port.port_index, tag_record_header, record);
    port.send_response(200, "Ok", info.cseq(), info.cseq_method(), "Record", record);
}

bool same_request(const sip_message& a, const sip_message& b)
{
    return a.cseq() == b.cseq() && a.cseq_method().equals(b.cseq_method()) && a.from().tag().equals(b.from().tag());
}

void send_port_cid(int32_t index, const shared_string& caller_id, bool send)
{
    if (call_port* port = port_at(index))
        send_cid(*port, caller_id, send);
}

} // namespace pbx
