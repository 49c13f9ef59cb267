/*
 * Takes a call port record through its reuse from one dialog to the next. prepare first drops
 * leftover links, then gives the fields their starting values, reads the settings and builds the
 * local SDP and the SRTP sender state from them. clear works in the other direction: it leaves the
 * mixing group, ends the transactions, closes sockets and files, and cuts links on both sides.
 * Between the two, port_index tells whether the record is in use; clear sets it to -1, and a
 * record without a valid index is not cleared again.
 */
#include "callport/port_prepare.h"

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/mixing_group.h"
#include "callport/port_table.h"
#include "callport/requests.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/random.h"
#include "media/codec_registry.h"
#include "media/music_on_hold.h"
#include "callport/rtp_ports.h"
#include "sip/pending_packets.h"

namespace pbx {

namespace {

// Field tags of bus message 25.
constexpr int tag_call_id = 19;
constexpr int tag_dtls_data = 73;
constexpr int tag_dtls_kind = 74;

int32_t setting_number(int index) { return srv_read_registry(index).to_int(); }
// The comparison is exact, so "TRUE" or "1" count as false.
bool setting_true(int index) { return srv_read_registry(index).equals("true"); }
// Gives 0 to 65535; the mask also folds negative random numbers into that range.
int32_t draw16() { return random_int() & 0xFFFF; }

void port_prepare_log_general(const char* format, const shared_string& call_id)
{
    log_global_text(log_category_general, 1, format, call_id);
}

void free_slots(call_port& port)
{
    for (source_slot& slot : port.source_slots)
        slot.release();
}

} // namespace

void call_port::prepare(const shared_string& new_call_id)
{
    // Set before the checks below because their log lines name it; they therefore show the new
    // call, not the one that left the links.
    call_id = new_call_id;
    // Links the last clear should have cut.
    if (!media_targets.empty()) {
        port_prepare_log_general("Dangling connection for call %s, cleaning up", call_id);
        media_targets.clear();
    }
    if (!listen_targets.empty()) {
        port_prepare_log_general("Still other ports listening into call call %s, cleaning up", call_id);
        listen_targets.clear();
    }
    for (source_slot& slot : source_slots) {
        // Logged just for a slot that still has a holder, but the release runs for both kinds, so
        // the call starts with free slots.
        if (is_port_index(slot.holder))
            port_prepare_log_general("Still other ports sending into call call %s, cleaning up", call_id);
        slot.release();
    }
    pcap_id = 0;

    zrtp_secure = false;
    send_ipv4 = true;
    send_ipv6 = true;
    multicast = false;
    rtp_port = 0;
    rtp_port_begin = 0;
    rtp_port_end = 0;
    media_timeout_hit = false;

    // The limit lies 32 above the setting: 180 gives 212.
    ring_limit = setting_number(setting_max_ring_duration) + 32;
    peer_update = false;
    prepare_dialog_fields(*this, 1);

    play_loop = false;
    play_report_end = false;
    play_open_flag = false;
    play_end_pending = false;
    moh_gain = 0;
    moh_gain_step = 0;
    moh_gain_target = 0;
    mute_recording = false;
    rx_frame_ring.read_position = 0;
    rx_frame_ring.write_position = 0;
    state_code = 0;

    tos = srv_read_registry(setting_tos_rtp);
    rtp_port_begin = setting_number(setting_port_begin);
    rtp_port_end = setting_number(setting_port_end);

    detect_busy_tone = false;
    rx_packets = 0;
    tx_packets = 0;
    rx_octets = 0;
    tx_octets = 0;
    rx_ext_seq = 32768;
    rx_codec = -1;
    underrun_count = 0;
    silent_packets = 0;
    rx_stats.reset();

    play_started = false;
    tx_talkspurt = false;
    tx_event_marked = false;
    srtp_mac_failures = 0;
    rtp_pass_through = false;
    codec_prefs_strict = false;
    dtmf_detect_mode.clear();
    events_from_inband = false;
    inband_event_duration = 0;
    inband_event_digit = -1;
    inband_event_timestamp = 0;
    send_held = false;
    keep_alive_count = 0;
    keep_alive_limit = setting_number(setting_keep_alive_threshold);
    detect_inband_dtmf = true;
    rx_event_payload = -1;
    for (reorder_entry& entry : reorder_entries)
        entry = reorder_entry();
    reorder_count = 0;
    decoded_count = 0;
    rx_event_timestamp = 0;

    codec_model_port = -1;
    // Unlike setting_true this ignores case, so "True" switches it on as well.
    symmetric_rtp = srv_read_registry(setting_symmetrical_rtp).equals_nocase(shared_string("true"));
    codec_prefs = default_payload_map.codec_list;

    mix_group = 0;
    group_talk = false;
    muted = false;
    rtcp_active = false;
    rtcp_cname.clear();
    last_sr_ntp.clear();
    remote_voip_metrics.clear();
    local_vq_block.clear();
    sdp_state = 0;
    inband_dtmf_needed = false;
    decode_always = false;
    send_codec = -1;
    crypto_tag = 1;
    packet_time = setting_number(setting_packet_size);

    // Starts between 16384 and 49151, so at least 16384 packets go out before the 16-bit RTP
    // sequence number wraps.
    tx_seq = uint32_t((draw16() & 0x7FFF) + 0x4000);
    // A multiple of 80, at most 65535 * 80 = 5,242,800, far below the 32-bit wrap.
    tx_timestamp = uint32_t(draw16()) * 80;
    relay_offsets_valid = false;
    last_tx_time = 0;
    relay_seq_offset = 0;
    relay_ts_offset = 0;
    srtcp_index = 0;

    // The order must match the run of settings that starts at setting_rtcp_loss_rle: entry 0 reads
    // 159, entry 5 (rtcp_voip_metrics) reads 164. Moving an entry would switch the wrong report
    // block.
    bool* const xr_blocks[6] = {&rtcp_loss_rle,  &rtcp_dup_rle,      &rtcp_rcpt_times,
                                &rtcp_rcvr_rtt,  &rtcp_stat_summary, &rtcp_voip_metrics};
    for (int i = 0; i < 6; ++i)
        *xr_blocks[i] = setting_true(setting_rtcp_loss_rle + i);

    rtcp_xr_offer = true;
    srtp_mode.clear();
    sending = false;
    send_elapsed_ms = 0;
    event_timestamp = 0;
    event_duration = 0;
    // -1 stands for no event, since 0 is the code of the digit 0 in RTP telephone events.
    event_code = -1;
    rtp_timeout = 0;

    expand_route();
    prepare_dialog_fields(*this, 2);
    // Must be settled before the SDP is built, as the audio line below takes its protocol from it.
    media_profile = shared_string(setting_true(setting_sdp_savp) ? "RTP/SAVP" : "RTP/AVP");

    local_sdp.reset();
    remote_sdp.reset();
    local_sdp.origin_address = shared_string("{x-pre-adrs}");
    local_sdp.connection_address = shared_string("{x-pre-adrs}");
    sdp_media audio;
    audio.media_type = shared_string("audio");
    audio.port = shared_string("{x-pre-lport}");
    audio.protocol = media_profile;
    audio.direction = shared_string("a=sendrecv");
    // The direction is kept twice, as a field and as an attribute line; a change has to reach
    // both.
    audio.lines.push_back(audio.direction);
    local_sdp.media.push_back(audio);

    // 30 bytes are the 16-byte master key and the 14-byte master salt that AES_CM_128 suites use.
    // Key, suite and SSRC are all filled in before set_srtp_tx_keys runs.
    srtp_local_key = random_bytes(30);
    srtp_suite = shared_string("AES_CM_128_HMAC_SHA1_32");
    // Each char keeps the low 8 bits of its draw, which makes four raw bytes, not digits.
    ssrc = shared_string(char(draw16()), char(draw16()), char(draw16()), char(draw16()));
    set_srtp_tx_keys();

    free_slots(*this);
    rx_transcoder.reset();

    tone_state.reset();
    busy_tone_detected = false;
    tone_threshold = setting_number(setting_tone_thres);
    tone_repeat_limit = setting_number(setting_tone_repeat);

    const int32_t timeout_seconds = setting_number(setting_timeout_connected);
    // The timeout is never below 10 seconds: a setting of 0 or 5 gives 10, a setting of 60 stays
    // 60.
    set_rtp_timeout(timeout_seconds < 10 ? 10 : timeout_seconds);
    domain_id = 0;
}

void call_port::clear()
{
    srv_run_mutex.must_own("call_port::clear", 1);
    // A record that is already free has -1 here, so clearing it twice does nothing.
    if (!is_port_index(port_index))
        return;
    // Kept aside because port_index becomes -1 halfway through, while the unlinking further down
    // still needs the number.
    const int32_t index = port_index;
    // Comes first, while the port still carries its index and group number.
    if (mix_group != 0)
        mix_group_leave(*this);
    moh_positions.erase(index);
    if (log_on(8)) {
        shared_string text;
        format_text(text, "Port %d: Clearing port with SIP Call-ID %s", 2, format_arg_int(index),
                    format_arg_string(call_id));
        log(8, text);
    }

    // The port's SIP transactions still under way end with it; the answers
    // it has finished (the 200 to a BYE) stay filed apart for a peer that
    // sends the request again (sip/finished_answers.h).
    std::vector<sip_pending_packet*> transactions;
    // Several ports can share one Call-ID, so only packets of this port are picked. They are
    // collected before any is erased, because erasing during the walk could invalidate the
    // iterators.
    const auto [first, last] = pending_packets_of(call_id);
    for (auto it = first; it != last; ++it)
        if (it->second.packet->message.port == index)
            transactions.push_back(sip_pending_packet::of(pending_packet::add_reference(it->second.packet)));
    for (sip_pending_packet* packet : transactions)
        erase_pending_packet(packet, call_id);

    stop_pcap();
    srtp_rx.clear();
    srtp_tx.clear();
    // Marks the record as free for allocate_call_port, which also wants the index gone from
    // port_callid_map before it hands the slot out again. The run mutex keeps others from
    // allocating it while the rest is still being emptied.
    port_index = -1;
    close_media_sockets();
    rtp_port = 0;

    // Posted for any cleared port, without asking whether it used DTLS. It has to be built before
    // call_id is emptied below.
    tlv_builder dtls;
    dtls.add(tag_call_id, call_id);
    dtls.add(tag_dtls_kind, "dtlsclean");
    dtls.add(tag_dtls_data, shared_string());
    out_post(dtls.message(to_control::wrtc_dtls));

    call_id.clear();
    local_party = name_addr();
    remote_party = name_addr();
    clear_dialog_fields(*this, 1);
    dtmf_detect_mode.clear();
    clear_dialog_fields(*this, 2);

    // Were the old list kept, set_play_files would take the same list in the next call for
    // unchanged and play nothing.
    play_files.clear();
    play_list.clear();
    play_file.read_close();
    moh.close();
    for (auto& [key, r] : recordings)
        r.file.close();
    for (shared_string& frame : rx_frame_ring.frames)
        frame.clear();

    // Cuts the links that lead into this port: the holder forgets this index in the set that fits
    // the slot's kind. If port 3 talks to port 7, clearing 7 removes 7 from the media_targets of
    // 3. Holder and kind are read before release.
    for (source_slot& slot : source_slots) {
        if (call_port* holder = is_port_index(slot.holder) ? port_at(slot.holder) : nullptr) {
            if (slot.kind == slot_kind_talk)
                holder->media_targets.erase(index);
            else if (slot.kind == slot_kind_listen)
                holder->listen_targets.erase(index);
        }
        slot.release();
    }
    recordings.clear();
    state_reason.clear();
    hangup_reason.clear();
    hangup_text.clear();

    dtmf_tone.reset();
    rx_event_tone.reset();
    rx_event_rendered = 0;
    inband_detector.reset();
    rx_transcoder.reset();

    // Cuts the links that lead out: clearing port 3 frees the talk slot it holds in port 7. The
    // sets are emptied after the walk, since they name the ports to visit.
    for (int32_t t : media_targets)
        if (call_port* target = port_at(t))
            target->release_source_slot(index, slot_kind_talk);
    media_targets.clear();
    for (int32_t l : listen_targets)
        if (call_port* listener = port_at(l))
            listener->release_source_slot(index, slot_kind_listen);
    listen_targets.clear();

    rx_ssrc.clear();
    rtp_source = address_port();
    rtp_destination = address_port();
    rtp_local = address_port();
    rtcp_source = address_port();
    rtcp_destination = address_port();
    rtcp_local = address_port();
    rtcp_timer.clear();
    ignored_packets = 0;
    last_rx_time = 0;
    last_pt_rx_time = 0;
    // The extra media lines' sockets close with their entries.
    pt_destinations.clear();
    mix_group = 0;
    group_talk = false;
    muted = false;
    rtcp_active = false;
    rtcp_cname.clear();
    last_sr_ntp.clear();
    remote_voip_metrics.clear();
    local_vq_block.clear();
    clear_dialog_fields(*this, 3);

    local_sdp.reset();
    remote_sdp.reset();
    codec_list.clear();
    payloads.clear();
    sdp_address = address_port();
    relayed_sdp.reset();

    fax_modem_state.reset();
    t38_socket4.close();
    t38_socket6.close();
    t38_destination = address_port();
    t38_local = address_port();
    fax.reset();

    srtp_suite.clear();
    srtp_remote_key.clear();
    srtp_local_key.clear();
    media_profile.clear();
    ssrc.clear();

    sending = false;
    send_elapsed_ms = 0;
    event_stamp.clear();
    tx_transcoder.reset();

    // Stopped here so that no timer of the ended call fires into the next one that uses this
    // record.
    audit_timer.clear();
    max_duration_timer.clear();
    max_duration_reason.clear();
    ring_timer.clear();
    codec_prefs.clear();
}

void clear_call_port(call_port& port) { port.clear(); }

} // namespace pbx
