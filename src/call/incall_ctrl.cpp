// The control half of the in-call commands: what message 63 stores on the
// leg before it goes out, and the end of a removed port's call.
#include "call/incall_ctrl.h"

#include <map>

#include "bus/call_setup.h"
#include "bus/catalogue.h"
#include "bus/incall_msgs.h"
#include "bus/media_cmds.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/schema.h"

namespace pbx {

namespace incall_f = incall_fields;

namespace {

shared_string incall_ctrl_decimal(int32_t value)
{
    shared_string out;
    return format_text(out, "%d", 1, format_arg_int(value));
}

// The map is keyed by the address of the name, not by its characters, so callers must pass string
// literals: a reused buffer would return the column stored for its earlier content. Equal literals
// at two addresses merely take two entries. Each thread has its own map and needs no lock, and the
// returned reference stays valid because map nodes don't move.
const shared_string& column(const char* name)
{
    // Column names are few and live for the process.
    thread_local std::map<const char*, shared_string> names;
    auto [it, added] = names.try_emplace(name);
    if (added)
        it->second = shared_string(name);
    return it->second;
}

// Whether the leg's calls are captured: its extension's "pcap" setting, or
// else its trunk's.
bool leg_captured(int32_t leg)
{
    const int32_t ext = tables::legs.get(leg, column("ext")).to_int();
    // An extension that exists decides alone: if its setting is not "true", the leg is not
    // captured, whatever its trunk says.
    if (ext > 0 && tables::extensions.exists(ext))
        return tables::extensions.get(ext, column("pcap")).equals("true");
    const int32_t trunk = tables::legs.get(leg, column("trunk")).to_int();
    return trunk > 0 && tables::trunks.exists(trunk) && tables::trunks.get(trunk, column("pcap")).equals("true");
}

// The capture path that every leg of the call shares.
shared_string call_capture_path(int32_t call)
{
    shared_string path = tables::cobjs.get(call, column("pcap"));
    // The first captured leg creates the path and stores it on the call; later legs find it there.
    // Asking for the path therefore changes the row, so ask only when a capture is wanted.
    if (path.empty()) {
        path = pcap_path();
        tables::cobjs.set(call, column("pcap"), path, true, false);
    }
    return path;
}

// A final code sticks: after 180 and 200 the row holds 200, and a later 486 does not replace it.
// The answer time is tested apart from that and is set by the first 2xx only, so a repeated 200
// does not move it.
void note_leg_code(int32_t leg, int32_t code)
{
    if (tables::legs.get(leg, column("code")).to_int() < 200)
        tables::legs.set(leg, column("code"), incall_ctrl_decimal(code), true, false);
    if (code >= 200 && code <= 299 && tables::legs.get(leg, column("connect")).empty())
        tables::legs.set(leg, column("connect"), time_ms::now().to_text(), true, false);
}

void note_leg_state(int32_t leg, int32_t code)
{
    // Code 100 changes no state, since it only says that the request arrived.
    if (code >= 101 && code <= 199) {
        set_leg_state(leg, tables::legs.get(leg, column("inbound")).equals("true") ? "ringback" : "alerting");
    } else if (code >= 200 && code <= 299) {
        // Only a leg that is still being set up becomes connected. A 2xx for a leg on hold leaves
        // its state as it is.
        const shared_string state = tables::legs.get(leg, column("state"));
        if (state.empty() || state.equals("alerting") || state.equals("ringback"))
            set_leg_state(leg, "connected");
    }
}

} // namespace

void post_dialog_state(int32_t leg, const shared_string& port, const shared_string& audio_file, bool loop,
                       bool report_end, bool caching, const shared_string& mix_group, int32_t code,
                       const shared_string& reason, bool moderator)
{
    // A leg of 0 or a row already gone still gets its message, but with domain 0 for the duration
    // limit and without capture fields.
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

    // The size is an estimate: the lengths of the longer texts plus 128 for the headers and the
    // small fields.
    tlv_builder b(128 + port.length() + list.length() + reason.length());
    b.add(tag_reference, port);
    b.add_int(incall_f::tag_duration, get_max_call_duration(domain));
    b.add(incall_f::tag_play_list, list);
    b.add_flag(incall_f::tag_loop, loop);
    b.add_flag(incall_f::tag_report_end, report_end);
    b.add(incall_f::tag_mix_group, mix_group);
    b.add_flag(incall_f::tag_caching, caching);
    b.add_int(incall_f::tag_state_code, code);
    // 180 sends the flag as true and 183 as false; for any other code the field is left out.
    if (code == 180 || code == 183)
        b.add_flag(incall_f::tag_ringing_without_media, code == 180);
    b.add(incall_f::tag_state_reason, reason);
    // leg_captured comes last in the test, so its lookups are spared when a cheaper condition
    // fails. Codes from 300 up start no capture.
    if (has_leg && call > 0 && code < 300 && leg_captured(leg)) {
        b.add_int(incall_f::tag_call_row, call);
        b.add(incall_f::tag_capture_path, call_capture_path(call));
    }
    b.add_flag(incall_f::tag_moderator, moderator);
    post_audio_request(port, audio_file, b.message(to_server::dialog_state_set));
}

void on_terminate_call(const shared_string& body)
{
    const tlv_first_fields f(body);
    const int32_t leg = tables::legs.find(column("id"), f[tag_reference]);
    // An unknown leg or one already terminated ends here, so a repeated message does not hang the
    // call up again.
    if (leg <= 0 || tables::legs.get(leg, column("state")).equals("terminated"))
        return;
    const int32_t call = tables::legs.get(leg, column("ref")).to_int();
    if (call <= 0)
        return;
    // Built ahead of both log tests because the global log and the domain's log share the text and
    // are switched on separately.
    shared_string text;
    format_text(text, "Terminating call %s", 1, format_arg_string(f[tag_reference]));
    if (log_enabled(log_category_sip, 5))
        log_add_message_global(0, text, shared_string(), log_category_sip, 5);
    const int32_t domain = tables::cobjs.get(call, column("domain")).to_int();
    if (domain > 0 && log_domain_enabled(domain, log_category_sip, 5))
        log_add_message_domain(domain, text, shared_string(), log_category_sip, 5);
    hangup_call(call, 486, "Busy Here", false);
}

} // namespace pbx
