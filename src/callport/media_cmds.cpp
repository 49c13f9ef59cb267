// The media and recording commands the call ports carry out (the messages
// and their writers: bus/media_cmds.h): recordings to a file or to an
// outside session recording server, mute, play lists, music on hold,
// conference announcements and fax reception.
#include "callport/media_cmds.h"

#include <set>
#include <vector>

#include "bus/bus_log.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "bus/media_cmds.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/mixing_group.h"
#include "callport/port_table.h"
#include "callport/siprec.h"
#include "callport/srv_commands.h"
#include "core/call_id.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/run_mutexes.h"

namespace pbx {

namespace media_f = media_cmd_fields;

namespace {

// Values that a port keeps after the handler has returned go through here: the copy is isolated
// before it is handed on.
shared_string media_cmds_kept(const shared_string& value)
{
    shared_string out = value;
    out.isolate();
    return out;
}

// The From or To of a call port as its dialog's requests name them.
const name_addr& port_from(const call_port& p) { return p.incoming ? p.remote_party : p.local_party; }
// The mirror of port_from: on an incoming call the local side is the To, on an outgoing call the
// remote side.
const name_addr& port_to(const call_port& p) { return p.incoming ? p.local_party : p.remote_party; }

// Rebuilds the address from its URI and display name alone, so the tag of the recorded dialog does
// not leak into the new one.
name_addr plain(const name_addr& in)
{
    name_addr out = name_addr::from_uri(in.uri());
    if (!in.display_name().empty())
        out.set_display_name(in.display_name());
    return out;
}

// Records the recorded port's media through a new dialog to the session
// recording server named by uri.
void start_remote_recording(int32_t recorded_index, const shared_string& uri, int32_t max_seconds)
{
    call_port& recorded = port_table[size_t(recorded_index)];
    const shared_string call_id = make_call_id();
    const shared_string tag = random_decimal_tag();
    const int32_t index = allocate_call_port(call_id, tag);
    // Without a slot the recording is given up and logged in the recorded call's domain; the
    // recorded call itself is not touched.
    if (!is_port_index(index)) {
        shared_string text;
        format_text(text, "Cannot allocate Call-ID %s", 1, format_arg_string(call_id));
        bus_log_general(recorded.domain_id, 5, text);
        return;
    }
    call_port& port = port_table[size_t(index)];
    // prepare comes first; the settings below are then laid over the prepared port.
    port.prepare(call_id);
    port.set_max_duration(max_seconds);
    port.domain_id = recorded.domain_id;
    port.dialog_taken = true;
    port.set_play_files(shared_string(), false);
    // The port has to leave its group while mix_group still holds the number; clearing it first
    // would lose which group to leave.
    if (port.mix_group != 0) {
        mix_group_leave(port);
        port.mix_group = 0;
    }
    port.play_loop = false;
    port.play_report_end = false;
    port.set_trunk(shared_string());

    // The recording dialog runs from the recorded call's To to its From.
    port.local_party = plain(port_to(recorded));
    // The same tag the port was allocated with, so that answers carrying it belong to this port.
    port.local_party.set_tag(tag);
    port.remote_party = plain(port_from(recorded));

    // The session metadata links the new Call-ID to the recorded port, and is filled in before the
    // state change below. No record for the index means no metadata, but the recording still goes
    // ahead.
    if (siprec_metadata* record = siprec_record(index))
        siprec_session_init(*record, call_id, recorded_index);

    shared_string target = uri;
    target.isolate();
    // The server's URI is the only entry of the initial route.
    std::vector<name_addr> routes{name_addr::from_text(target)};
    port.set_initial_route(routes, shared_string(), shared_string());
    port.set_state(100, "Trying");
    // set_state can end the port. Going on would start sending on a free slot and leave the
    // recorded port with a listener that is gone.
    if (port.port_index != index)
        return;
    port.start_sending();
    // Linked last: from here on the recorded port has the recording dialog among its listen
    // targets.
    recorded.add_listen_target(index);
}

} // namespace

// Resolves the port, plays any prompts to it and its listeners, then records either to a file or
// through a SIP dialog. The number passed with each must_own call tells the stages apart.
void soap_set_recording(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_recording", 0);
    const tlv_last_fields f(body);
    const shared_string& reference = f.values[tag_reference];
    // A free slot named by number is reported as empty; anything else goes
    // through the reference lookup.
    const int32_t number = tlv_plain_decimal(reference, -1);
    // A reference such as "12" is taken as a slot number only if no call has "12" as its Call-ID
    // and slot 12 is free. Text that is not a plain decimal yields -1 and skips this branch.
    if (is_port_index(number) && bus_neighbours.call_id_port(reference) < 0 &&
        !bus_neighbours.port_in_use(number)) {
        srv_run_mutex.must_own("soap_set_recording", 1);
        const call_port* p = port_at(number);
        const int32_t domain = p ? p->domain_id : 0;
        // The text is built only when the general log or the domain's own log takes level 8. The
        // domain comes from the slot itself, and 0 stands for none.
        if (log_enabled(log_category_general, 8) ||
            (domain > 0 && log_domain_enabled(domain, log_category_general, 8))) {
            shared_string text;
            format_text(text, "Call port is empty for call_id %s", 1, format_arg_string(reference));
            bus_log_general(domain, 8, text);
        }
        return;
    }
    const int32_t index = lookup_index(reference);
    call_port* port = port_at(index);
    if (!port)
        return;
    srv_run_mutex.must_own("soap_set_recording", 1);

    const shared_string& prompts = f.values[media_f::tag_prompts];
    if (!prompts.empty()) {
        srv_run_mutex.must_own("soap_set_recording", 2);
        const shared_string list = media_cmds_kept(prompts);
        // Prompts start before the recording is set up, so they are queued on the port first.
        port->set_play_files(list, false);
        // The loop runs over a copy, so a change to listen_targets on the way cannot upset it.
        const std::set<int32_t> listeners = port->listen_targets;
        for (const int32_t l : listeners) {
            srv_run_mutex.must_own("soap_set_recording", 3);
            call_port* listener = port_at(l);
            // A listener index can outlast its port; the slot must still carry that index to be
            // given the prompts.
            if (listener && listener->port_index == l)
                listener->set_play_files(list, false);
        }
    }

    const shared_string& file = f.values[media_f::tag_file];
    const int32_t max_seconds = tlv_int(f.values[media_f::tag_max_length]);
    // The text before the first colon decides: "sip:rec@host" gives "sip" and opens a dialog,
    // while a plain path is not a scheme and goes to set_recording.
    const shared_string scheme = file.field(0, ':');
    if (!scheme.equals("sip") && !scheme.equals("sips")) {
        srv_run_mutex.must_own("soap_set_recording", 5);
        port->set_recording(media_cmds_kept(f.values[media_f::tag_name]), media_cmds_kept(file),
                            tlv_flag_nocase(f.values[media_f::tag_compress]), max_seconds,
                            tlv_flag_nocase(f.values[media_f::tag_append]));
        return;
    }
    srv_run_mutex.must_own("soap_set_recording", 4);
    // Of the recording options only the maximum length applies here; name, compress and append
    // serve file recordings.
    start_remote_recording(index, file, max_seconds);
}

void soap_set_mute_recording(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_mute_recording", 0);
    const tlv_last_fields f(body);
    call_port* port = port_at(lookup_index(f.values[tag_reference]));
    // Only the flag changes; the recordings of the port stay in place. An unknown reference is
    // ignored.
    if (port)
        port->mute_recording = tlv_flag_nocase(f.values[media_f::tag_mute]);
}

void soap_change_record_filename(const shared_string& body)
{
    srv_run_mutex.must_own("soap_change_record_filename", 0);
    const tlv_last_fields f(body);
    call_port* port = port_at(lookup_index(f.values[tag_reference]));
    if (!port)
        return;
    // A port can hold several recordings, keyed by name. Only the final name of the matching one
    // changes, and an unknown name changes nothing.
    const auto found = port->recordings.find(f.values[media_f::tag_name]);
    if (found != port->recordings.end())
        found->second.file.final_name = media_cmds_kept(f.values[media_f::tag_file]);
}

void soap_set_playfile(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_playfile", 0);
    std::vector<shared_string> references;
    shared_string caching, report_end, list, loop, speed;
    bool has_speed = false;
    // The body is walked by hand because the reference tag may repeat: one message can start the
    // same list on several ports. For the other tags the last value counts.
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_reference: references.push_back(v); break;
        case media_f::tag_caching: caching = v; break;
        case media_f::tag_report_end: report_end = v; break;
        case media_f::tag_prompts: list = v; break;
        case media_f::tag_loop: loop = v; break;
        case media_f::tag_speed:
            speed = v;
            has_speed = true;
            break;
        default: break;
        }
    });
    // Done once ahead of the loop, so all ports receive the same kept list.
    list = media_cmds_kept(list);
    for (const shared_string& reference : references) {
        const int32_t index = lookup_index(reference);
        call_port* port = port_at(index);
        // A reference without a port is skipped, and the remaining ones are still served.
        if (!port)
            continue;
        port->play_loop = tlv_flag_nocase(loop);
        port->play_report_end = tlv_flag_nocase(report_end);
        // The loop and report flags are set first, so they already hold when the new list takes
        // effect.
        port->set_play_files(list, tlv_flag_nocase(caching));
        // Speed is passed on only if the message had the tag; otherwise this handler leaves the
        // port's speed as it was.
        if (has_speed)
            set_port_playback_speed(index, tlv_int(speed));
    }
}

void soap_set_mohfile(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_mohfile", 0);
    const tlv_last_fields f(body);
    const int32_t index = lookup_index(f.values[tag_reference]);
    call_port* port = port_at(index);
    if (!port)
        return;
    // Absent and empty differ: without the tag the music source stays, with an empty value it is
    // closed.
    const bool has_source = f.present[media_f::tag_moh_source];
    const shared_string& source = f.values[media_f::tag_moh_source];
    // Naming the source that is already playing does not reopen it, so the music is not restarted
    // and the seek value is not used.
    if (has_source && !source.equals(port->moh.source)) {
        if (source.empty()) {
            port->moh.source.clear();
            media_cmd_neighbours.moh_source_close(index);
        } else {
            port->moh.source = media_cmds_kept(source);
            // The seek position is read only when a new source is opened.
            media_cmd_neighbours.moh_source_open(index, port->moh.source, media_cmds_kept(f.values[media_f::tag_seek]));
        }
        // The payload mode is worked out again after the source has changed, and before sending
        // starts.
        port->determine_pt_mode();
        port->start_sending();
    }
    // An explicit gain wins, with 65536 used if its text is not a plain decimal. Without one,
    // closing the source sets the gain to 0, and in other cases the gain stays.
    if (f.present[media_f::tag_initial_gain])
        port->moh_gain = tlv_plain_decimal(f.values[media_f::tag_initial_gain], 65536);
    else if (has_source && source.empty())
        port->moh_gain = 0;
    // Step and target are independent of the source, so a message can start a fade on music that
    // is already playing by sending just these two.
    if (f.present[media_f::tag_gain_step])
        port->moh_gain_step = tlv_int(f.values[media_f::tag_gain_step]);
    if (f.present[media_f::tag_target_gain])
        port->moh_gain_target = tlv_int(f.values[media_f::tag_target_gain]);
}

void soap_play_conference_annoucement(const shared_string& body)
{
    srv_run_mutex.must_own("soap_play_conference_annoucement", 0);
    const tlv_last_fields f(body);
    const int32_t group = tlv_plain_decimal(f.values[media_f::tag_group], -1);
    // A missing or non-decimal group yields -1 and the command is dropped; group 0 is passed on.
    if (group >= 0)
        media_cmd_neighbours.play_conference_announcement(group, media_cmds_kept(f.values[media_f::tag_list]));
}

void ssoap_start_t38(const shared_string& body)
{
    srv_run_mutex.must_own("ssoap_start_t38", 0);
    const tlv_last_fields f(body);
    call_port* port = port_at(lookup_index(f.values[tag_reference]));
    // Unlike the other flags in these handlers, the T.38 one is read with tlv_flag_not_false; it
    // selects between T.38 and the audio fax modem.
    if (port)
        media_cmd_neighbours.start_fax(*port, media_cmds_kept(f.values[media_f::tag_file]),
                                       tlv_flag_not_false(f.values[media_f::tag_t38]));
}

// Ties each message to its handler; until this has run, none of these commands reaches a port.
void register_media_commands()
{
    register_bus_handler(bus_direction::to_server, to_server::set_recording, soap_set_recording);
    register_bus_handler(bus_direction::to_server, to_server::set_mute_recording, soap_set_mute_recording);
    register_bus_handler(bus_direction::to_server, to_server::change_record_filename, soap_change_record_filename);
    register_bus_handler(bus_direction::to_server, to_server::set_playfile, soap_set_playfile);
    register_bus_handler(bus_direction::to_server, to_server::set_mohfile, soap_set_mohfile);
    register_bus_handler(bus_direction::to_server, to_server::conference_announcement, soap_play_conference_annoucement);
    register_bus_handler(bus_direction::to_server, to_server::start_t38, ssoap_start_t38);
}

} // namespace pbx
