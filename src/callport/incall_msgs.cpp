// The server half's in-call commands: the dialog state a port shows, REFER
// answers, REFERs and re-INVITEs to send.
#include "callport/incall_msgs.h"

#include "bus/call_setup.h"
#include "bus/catalogue.h"
#include "bus/incall_msgs.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/midcall.h"
#include "callport/port_table.h"
#include "core/logging.h"
#include "sip/sip_message.h"

namespace pbx {

namespace incall_f = incall_fields;

namespace {

// Shared by both branches of soap_dialog_state_set that find no port; the format takes the
// reference as its one argument.
void log_general_reference(const char* format, const shared_string& reference)
{
    log_global_text(log_category_general, 5, format, reference);
}

} // namespace

// Applies media settings first, then the state code, then whatever needs the port to have survived
// that change. A port without route sets takes none of this: it can only be ended.
void soap_dialog_state_set(const shared_string& body)
{
    srv_run_mutex.must_own("soap_dialog_state_set", 0);
    const tlv_first_fields f(body);
    // A missing code counts as 0, so with no port it takes the "Not setting" branch below.
    const int32_t code = f.has(incall_f::tag_state_code) ? tlv_int(f[incall_f::tag_state_code]) : 0;
    const int32_t index = lookup_index(f[tag_reference]);
    call_port* port = port_at(index);
    if (!port) {
        // With no port, 486 is answered with a "nomedia" hangup for the reference, 180 or 200 is
        // only logged, and 302 passes without a word.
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
            // The hangup is posted while the port still exists; the erase comes second. Codes
            // below 300 leave a media-only port untouched.
            post_hangup(index, "bye", shared_string());
            call_port::erase_call_port(index);
        }
        return;
    }
    port->set_max_duration(tlv_int(f[incall_f::tag_duration]));
    port->dialog_taken = true;
    port->set_play_files(f.kept(incall_f::tag_play_list), tlv_flag_nocase(f[incall_f::tag_caching]));
    // An empty or absent group gives 0, so every message states the port's group anew, while
    // ringing_without_media below keeps its value when its tag is absent.
    port->join_mix_group(f[incall_f::tag_mix_group].empty() ? 0 : tlv_int(f[incall_f::tag_mix_group]));
    port->play_loop = tlv_flag_nocase(f[incall_f::tag_loop]);
    port->play_report_end = tlv_flag_nocase(f[incall_f::tag_report_end]);
    if (f.has(incall_f::tag_ringing_without_media))
        port->ringing_without_media = tlv_flag_nocase(f[incall_f::tag_ringing_without_media]);
    port->set_state(code, f.kept(incall_f::tag_state_reason));
    // The state change may have ended the port.
    port = port_at(index);
    // The pointer from before set_state may no longer stand for this call, so the port is looked
    // up again and must still carry its index. Without this, sending and capture could start on an
    // ended port.
    if (!port || port->port_index != index)
        return;
    port->group_talk = tlv_flag_nocase(f[incall_f::tag_moderator]);
    port->start_sending();
    // Capture starts only for a message that names a call row; the path is read along with it.
    if (f.has(incall_f::tag_call_row))
        port->start_pcap(tlv_int(f[incall_f::tag_call_row]), f.kept(incall_f::tag_capture_path));
}

void soap_refer_response(const shared_string& body)
{
    srv_run_mutex.must_own("soap_refer_response", 0);
    const tlv_first_fields f(body);
    // A message without a status accepts the REFER with 200.
    const int32_t status = f.has(incall_f::tag_status) ? tlv_int(f[incall_f::tag_status]) : 200;
    call_port* port = port_at(lookup_index(f[tag_reference]));
    if (!port) {
        log_global_text(log_category_soap, 7, "ReferResponse: Can't find Call-ID %s", f[tag_reference]);
        return;
    }
    // The CSeq number comes from the message because an answer must repeat the one of the REFER it
    // belongs to.
    port->send_response(status, f.kept(incall_f::tag_reason), uint32_t(f[incall_f::tag_cseq].to_int()), "REFER",
                        shared_string(), shared_string());
}

void soap_send_refer(const shared_string& body)
{
    srv_run_mutex.must_own("soap_send_refer", 0);
    const tlv_first_fields f(body);
    call_port* port = port_at(lookup_index(f[tag_reference]));
    if (!port)
        return;
    sip_message refer = sip_message::make_request("REFER", port->local_party, port->remote_party, port->call_id,
                                                  "REFER");
    refer.add_header("Refer-To", f.kept(incall_f::tag_refer_to));
    // The request is built from the port's own parties and Call-ID, so it travels inside the
    // existing dialog.
    port->send_request(refer);
}

void soap_send_reinvite(const shared_string& body)
{
    srv_run_mutex.must_own("soap_send_reinvite", 0);
    const tlv_first_fields f(body);
    const int32_t index = lookup_index(f[tag_reference]);
    call_port* port = port_at(index);
    if (!port)
        return;
    // The caller id goes out before the checks below, so it is sent even when no re-INVITE
    // follows.
    if (!f[incall_f::tag_caller_id].empty())
        send_port_cid(index, f.kept(incall_f::tag_caller_id), false);
    // A re-INVITE needs an answered call with exactly one media target: state 183, no target or
    // two targets all stop here.
    if (port->state_code < 200 || port->media_targets.size() != 1)
        return;
    const int32_t other_index = *port->media_targets.begin();
    const call_port* other = port_at(other_index);
    // The other side must be in use and answered as well, since the re-INVITE is tied to it.
    if (!other || other->port_index != other_index || other->state_code < 200)
        return;
    // calling_port names the single media partner and has to be set before send_reinvite runs.
    port->calling_port = other_index;
    port->send_reinvite();
}

void register_incall_commands()
{
    register_bus_handler(bus_direction::to_server, to_server::dialog_state_set, soap_dialog_state_set);
    register_bus_handler(bus_direction::to_server, to_server::refer_response, soap_refer_response);
    register_bus_handler(bus_direction::to_server, to_server::send_refer, soap_send_refer);
    register_bus_handler(bus_direction::to_server, to_server::send_reinvite, soap_send_reinvite);
}

} // namespace pbx
