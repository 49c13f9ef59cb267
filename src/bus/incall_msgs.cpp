#include "bus/incall_msgs.h"

#include <map>

#include "bus/call_setup.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/media_cmds.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "media/neighbours.h"
#include "net/neighbours.h"
#include "sip/sip_message.h"

namespace pbx {

namespace {

constexpr int tag_caching = 16;
constexpr int tag_caller_id = 17;
constexpr int tag_status = 26;
constexpr int tag_mix_group = 31;
constexpr int tag_moderator = 32;
constexpr int tag_cseq = 36;
constexpr int tag_dtmf_key = 46;
constexpr int tag_duration = 48;
constexpr int tag_reason = 51;
constexpr int tag_connection = 66;
constexpr int tag_call_row = 96;
constexpr int tag_report_end = 98;
constexpr int tag_play_list = 99;
constexpr int tag_loop = 100;
constexpr int tag_hangup_reason = 107;
constexpr int tag_capture_path = 111;
constexpr int tag_report = 117;
constexpr int tag_ringing_without_media = 121;
constexpr int tag_state_code = 136;
constexpr int tag_state_reason = 137;
constexpr int tag_refer_to = 144;

struct fields {
    explicit fields(const shared_string& body)
    {
        tlv_each(body, [&](int tag, const shared_string& v) {
            if (tag >= 0 && tag < 256 && !present[tag]) {
                values[tag] = v;
                present[tag] = true;
            }
        });
    }
    const shared_string& operator[](int tag) const { return values[tag]; }
    bool has(int tag) const { return present[tag]; }
    shared_string kept(int tag) const
    {
        shared_string out = values[tag];
        out.isolate();
        return out;
    }

    shared_string values[256];
    bool present[256] = {};
};

shared_string decimal(int32_t value)
{
    shared_string out;
    return format_text(out, "%d", 1, format_arg_int(value));
}

const shared_string& column(const char* name)
{
    // Column names are few and live for the process.
    thread_local std::map<const char*, shared_string> names;
    auto [it, added] = names.try_emplace(name);
    if (added)
        it->second = shared_string(name);
    return it->second;
}

void log_general_reference(const char* format, const shared_string& reference)
{
    log_global_text(log_category_general, 5, format, reference);
}

// Whether the leg's calls are captured: its extension's "pcap" setting, or
// else its trunk's.
bool leg_captured(int32_t leg)
{
    const int32_t ext = tables::legs.get(leg, column("ext")).to_int();
    if (ext > 0 && tables::extensions.exists(ext))
        return tables::extensions.get(ext, column("pcap")).equals("true");
    const int32_t trunk = tables::legs.get(leg, column("trunk")).to_int();
    return trunk > 0 && tables::trunks.exists(trunk) && tables::trunks.get(trunk, column("pcap")).equals("true");
}

// The capture path that every leg of the call shares.
shared_string call_capture_path(int32_t call)
{
    shared_string path = tables::cobjs.get(call, column("pcap"));
    if (path.empty()) {
        path = pcap_path();
        tables::cobjs.set(call, column("pcap"), path, true, false);
    }
    return path;
}

void note_leg_code(int32_t leg, int32_t code)
{
    if (tables::legs.get(leg, column("code")).to_int() < 200)
        tables::legs.set(leg, column("code"), decimal(code), true, false);
    if (code >= 200 && code <= 299 && tables::legs.get(leg, column("connect")).empty())
        tables::legs.set(leg, column("connect"), time_ms::now().to_text(), true, false);
}

void note_leg_state(int32_t leg, int32_t code)
{
    if (code >= 101 && code <= 199) {
        set_leg_state(leg, tables::legs.get(leg, column("inbound")).equals("true") ? "ringback" : "alerting");
    } else if (code >= 200 && code <= 299) {
        const shared_string state = tables::legs.get(leg, column("state"));
        if (state.empty() || state.equals("alerting") || state.equals("ringback"))
            set_leg_state(leg, "connected");
    }
}

} // namespace

// ---- control half ----

void post_dialog_state(int32_t leg, const shared_string& port, const shared_string& audio_file, bool loop,
                       bool report_end, bool caching, const shared_string& mix_group, int32_t code,
                       const shared_string& reason, bool moderator)
{
    const bool has_leg = leg > 0 && tables::legs.exists(leg);
    int32_t call = 0;
    int32_t domain = 0;
    if (has_leg) {
        note_leg_code(leg, code);
        call = tables::legs.get(leg, column("ref")).to_int();
        if (call > 0)
            domain = tables::cobjs.get(call, column("domain")).to_int();
        note_leg_state(leg, code);
    }

    const shared_string list = resolve_audio_file(port, audio_file);
    if (!list.empty() && log_enabled(log_category_app, 8)) {
        shared_string text;
        format_text(text, "Play %s, caching %s", 2, format_arg_string(list),
                    format_arg_string(shared_string(caching ? "true" : "false")));
        log_add_message_global(0, text, shared_string(), log_category_app, 8);
    }

    tlv_builder b(128 + port.length() + list.length() + reason.length());
    b.add(tag_reference, port);
    b.add_int(tag_duration, get_max_call_duration(domain));
    b.add(tag_play_list, list);
    b.add_flag(tag_loop, loop);
    b.add_flag(tag_report_end, report_end);
    b.add(tag_mix_group, mix_group);
    b.add_flag(tag_caching, caching);
    b.add_int(tag_state_code, code);
    if (code == 180 || code == 183)
        b.add_flag(tag_ringing_without_media, code == 180);
    b.add(tag_state_reason, reason);
    if (has_leg && call > 0 && code < 300 && leg_captured(leg)) {
        b.add_int(tag_call_row, call);
        b.add(tag_capture_path, call_capture_path(call));
    }
    b.add_flag(tag_moderator, moderator);
    post_audio_request(port, audio_file, b.message(to_server::dialog_state_set));
}

void post_refer_response(const shared_string& port, uint32_t cseq, int32_t code, const shared_string& reason)
{
    if (cseq == 0)
        return;
    tlv_builder b(64 + port.length() + reason.length());
    b.add(tag_reference, port);
    b.add_int(tag_cseq, cseq);
    b.add_int(tag_status, code);
    b.add(tag_reason, reason);
    pbxsrv_post(b.message(to_server::refer_response));
}

void post_send_refer(const shared_string& port, const shared_string& refer_to)
{
    tlv_builder b(32 + port.length() + refer_to.length());
    b.add(tag_reference, port);
    b.add(tag_refer_to, refer_to);
    pbxsrv_post(b.message(to_server::send_refer));
}

void post_reinvite(const shared_string& port, const shared_string& caller_id)
{
    tlv_builder b(32 + port.length() + caller_id.length());
    b.add(tag_reference, port);
    if (!caller_id.empty())
        b.add(tag_caller_id, caller_id);
    pbxsrv_post(b.message(to_server::send_reinvite));
}

void post_dialog_cid(const shared_string& port, const shared_string& caller_id)
{
    tlv_builder b(32 + port.length() + caller_id.length());
    b.add(tag_reference, port);
    b.add(tag_caller_id, caller_id);
    pbxsrv_post(b.message(to_server::dialog_cid_set));
}

void on_terminate_call(const shared_string& body)
{
    const fields f(body);
    const int32_t leg = tables::legs.find(column("id"), f[tag_reference]);
    if (leg <= 0 || tables::legs.get(leg, column("state")).equals("terminated"))
        return;
    const int32_t call = tables::legs.get(leg, column("ref")).to_int();
    if (call <= 0)
        return;
    shared_string text;
    format_text(text, "Terminating call %s", 1, format_arg_string(f[tag_reference]));
    if (log_enabled(log_category_sip, 5))
        log_add_message_global(0, text, shared_string(), log_category_sip, 5);
    const int32_t domain = tables::cobjs.get(call, column("domain")).to_int();
    if (domain > 0 && log_domain_enabled(domain, log_category_sip, 5))
        log_add_message_domain(domain, text, shared_string(), log_category_sip, 5);
    hangup_call(call, 486, "Busy Here", false);
}

void on_connection_timeout(const shared_string& body)
{
    const fields f(body);
    const shared_string& connection = f[tag_connection];
    const shared_string kind = connection.field(0, ':');
    if (!kind.equals("tcp") && !kind.equals("tls"))
        return;
    const shared_string id = connection.field(1, ':');
    if (!id.is_number() || !net_neighbours.http_set_timeout)
        return;
    net_neighbours.http_set_timeout(id.to_int(), tlv_int(f[tag_duration]));
}

// ---- server half ----

void post_dtmf(int32_t port, const shared_string& key)
{
    tlv_builder b(32);
    b.add_int(tag_reference, port);
    b.add(tag_dtmf_key, key);
    out_post(b.message(to_control::dtmf));
}

void soap_dialog_state_set(const shared_string& body)
{
    srv_run_mutex.must_own("soap_dialog_state_set", 0);
    const fields f(body);
    const int32_t code = f.has(tag_state_code) ? tlv_int(f[tag_state_code]) : 0;
    const int32_t index = lookup_index(f[tag_reference]);
    call_port* port = port_at(index);
    if (!port) {
        if (code >= 400) {
            log_general_reference("Cannot terminate non-existing call port (call-id=%s)", f[tag_reference]);
            post_hangup_reference(f.kept(tag_reference), "nomedia");
        } else if (code < 300) {
            log_general_reference("Not setting dialog state of non-existing call port (call-id=%s)",
                                  f[tag_reference]);
        }
        return;
    }
    if (port->route_sets.empty()) {
        // No dialog was ever set up on the port (media only).
        if (code >= 300) {
            post_hangup(index, "bye", shared_string());
            call_port::erase_call_port(index);
        }
        return;
    }
    port->set_max_duration(tlv_int(f[tag_duration]));
    port->dialog_taken = true;
    port->set_play_files(f.kept(tag_play_list), tlv_flag_nocase(f[tag_caching]));
    port->join_mix_group(f[tag_mix_group].empty() ? 0 : tlv_int(f[tag_mix_group]));
    port->play_loop = tlv_flag_nocase(f[tag_loop]);
    port->play_report_end = tlv_flag_nocase(f[tag_report_end]);
    if (f.has(tag_ringing_without_media))
        port->ringing_without_media = tlv_flag_nocase(f[tag_ringing_without_media]);
    port->set_state(code, f.kept(tag_state_reason));
    // The state change may have ended the port.
    port = port_at(index);
    if (!port || port->port_index != index)
        return;
    port->group_talk = tlv_flag_nocase(f[tag_moderator]);
    port->start_sending();
    if (f.has(tag_call_row))
        port->start_pcap(tlv_int(f[tag_call_row]), f.kept(tag_capture_path));
}

void soap_refer_response(const shared_string& body)
{
    srv_run_mutex.must_own("soap_refer_response", 0);
    const fields f(body);
    const int32_t status = f.has(tag_status) ? tlv_int(f[tag_status]) : 200;
    call_port* port = port_at(lookup_index(f[tag_reference]));
    if (!port) {
        log_global_text(log_category_soap, 7, "ReferResponse: Can't find Call-ID %s", f[tag_reference]);
        return;
    }
    port->send_response(status, f.kept(tag_reason), uint32_t(f[tag_cseq].to_int()), "REFER", shared_string(),
                        shared_string());
}

void soap_send_refer(const shared_string& body)
{
    srv_run_mutex.must_own("soap_send_refer", 0);
    const fields f(body);
    call_port* port = port_at(lookup_index(f[tag_reference]));
    if (!port)
        return;
    sip_message refer = sip_message::make_request("REFER", port->local_party, port->remote_party, port->call_id,
                                                  "REFER");
    refer.add_header("Refer-To", f.kept(tag_refer_to));
    port->send_request(refer);
}

void soap_send_reinvite(const shared_string& body)
{
    srv_run_mutex.must_own("soap_send_reinvite", 0);
    const fields f(body);
    const int32_t index = lookup_index(f[tag_reference]);
    call_port* port = port_at(index);
    if (!port)
        return;
    if (!f[tag_caller_id].empty())
        bus_neighbours.send_cid(index, f.kept(tag_caller_id), false);
    if (port->state_code < 200 || port->media_targets.size() != 1)
        return;
    const int32_t other_index = *port->media_targets.begin();
    const call_port* other = port_at(other_index);
    if (!other || other->port_index != other_index || other->state_code < 200)
        return;
    port->calling_port = other_index;
    port->send_reinvite();
}

void wire_incall_messages()
{
    register_bus_handler(bus_direction::to_server, to_server::dialog_state_set, soap_dialog_state_set);
    register_bus_handler(bus_direction::to_server, to_server::refer_response, soap_refer_response);
    register_bus_handler(bus_direction::to_server, to_server::send_refer, soap_send_refer);
    register_bus_handler(bus_direction::to_server, to_server::send_reinvite, soap_send_reinvite);
    register_bus_handler(bus_direction::to_control, to_control::terminate_call, on_terminate_call);
    register_bus_handler(bus_direction::to_control, to_control::connection_timeout, on_connection_timeout);
    call_neighbours.post_dialog_state = post_dialog_state;
    call_control.post_refer_response = [](const shared_string& port, uint32_t cseq, int32_t code,
                                          const shared_string& reason) {
        post_refer_response(port, cseq, code, reason);
    };
    media_neighbours.post_dtmf = post_dtmf;
}

} // namespace pbx
