#pragma once
// Services that the call port table takes from subsystems built on top of
// it, and from the call port units that come later. Each has a documented
// default; the owner assigns its own at start-up and tests assign fakes.
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"
// SIP side
#include "callport/dialog.h"
#include "sip/sip_uri.h"

namespace pbx {

class call_port;
class mutex;
class sip_message;

struct callport_services {
    // The server half's mutex ("srv_run_mutex", owned by the message bus
    // and start-up). The table operations assert that their callers hold
    // it. Default: null, and the assertions are skipped.
    mutex* srv_run_mutex;

    // The SIP core's dialog key map: register_dialog_id enters the key of
    // Call-ID and tag with a kind (1 for call ports), unregister_dialog_id
    // removes it. Default: does nothing.
    void (*register_dialog_id)(const shared_string& call_id, const shared_string& tag, int kind);
    void (*unregister_dialog_id)(const shared_string& call_id, const shared_string& tag);

    // The SIP side's call_port::hangup: ends the port's dialog with BYE,
    // CANCEL or a final response; the text is the end reason ("bye", ...).
    // Default: does nothing.
    void (*hangup)(call_port& port, const shared_string& reason);

    // call_port::clear: closes the sockets, cancels the timers, unlinks the
    // port and empties every per-call field, so that the slot is free.
    // Default: only frees the slot (port_index -1).
    void (*clear)(call_port& port);

    // call_port::determine_pt_mode: the port chooses again between RTP
    // pass-through and media-aware handling after its links changed.
    // Default: does nothing.
    void (*determine_pt_mode)(call_port& port);

    // Mixing groups: the port leaves its mixing group (mix_group not 0) as
    // its record is destroyed at the end of the process. Default: does
    // nothing.
    void (*leave_mix_group)(call_port& port);

    // ================= services of the SIP side =================

    // expand_pre_placeholders of the SIP core: the Contact URI of a
    // connection name ("sip:{x-pre-adr}:{x-pre-port}", with
    // ";transport={x-pre-trans}" unless the name's first field is "udp").
    // Default: the same URI always with the transport parameter. Wired by
    // the SIP core's placeholder unit (K5) when it lands.
    sip_uri (*expand_pre_placeholders)(const shared_string& connection);

    // The media side's codec and SDP building: call_port::build_codec_list
    // fills codec_list, call_port::build_sdp local_sdp. Defaults: nothing.
    // Wired by the media side (M5).
    void (*build_codec_list)(call_port& port);
    void (*build_sdp)(call_port& port);
    // call_port::set_rtp_timeout: arms the audit timer for that many
    // seconds (nothing when the media time-out is off). Default: nothing.
    // Wired by the media side (M5).
    void (*set_rtp_timeout)(call_port& port, int32_t seconds);
    // call_port::forced_cleanup: frees the port whose clean-up timer ran
    // out. Default: call_port::erase_call_port. Wired by the media side
    // (M5).
    void (*forced_cleanup)(int32_t port);
    // call_port::send_rtcp_bye: an RTCP BYE with the reason text. Default:
    // nothing. Wired by the RTCP unit (M10).
    void (*send_rtcp_bye)(call_port& port, const shared_string& reason);

    // call_port::update: the offer/answer step that sends the port's
    // provisional or 200-class answer or re-INVITE. Default: nothing.
    // Wired by the offer/answer unit (B9).
    void (*update)(call_port& port);
    // The port's recording metadata document (a second body part of the
    // INVITE); empty for none. Default: empty. Wired by the recording
    // metadata unit (B10).
    shared_string (*recording_metadata)(call_port& port);
    // call_port::handle_request: a request of the dialog, replay true for
    // one that waited in queued_requests. Default: nothing. Wired by the
    // request handling unit (B7).
    void (*handle_request)(call_port& port, sip_message& request, bool replay);

    // The trunk's registration flow (address bytes, port); false when it
    // has none. Default: false. Wired by trunk registration (W8).
    bool (*trunk_flow)(const shared_string& trunk_key, shared_string& address, int32_t& port);
    // The trunk's registration transport number and its registrar address
    // with port ("%s:%d"); false when it registers over nothing. Default:
    // false. Wired by trunk registration (W8).
    bool (*trunk_registration_address)(const shared_string& trunk_key, int32_t& transport,
                                       shared_string& address);
    // increase_service_access_fail_count: one more failed service access of
    // the trunk (not for "lo" or a trunk without record). Default:
    // nothing. Wired by trunk registration (W8).
    void (*increase_service_access_fail_count)(const shared_string& trunk_key);
    // The registration of that key (its Call-ID); false when none. Default:
    // false. Wired by the registrar (W4).
    bool (*find_registration)(const shared_string& key, registration_view& out);

    // The entries of a ringtone of "ringtones.xml", in order; false when
    // the name is not in the table. Default: false. Wired by the ringtone
    // table's owner (subsystem 27).
    bool (*ringtone_entries)(const shared_string& name, std::vector<ringtone_entry>& out);
    // replace_placeholders: every "{name}" of text by its value. Default:
    // the text unchanged. Wired by the owner of the ringtone table.
    shared_string (*replace_placeholders)(const shared_string& text,
                                          const std::map<shared_string, shared_string>& values);
};

extern callport_services callport_neighbours;

} // namespace pbx
