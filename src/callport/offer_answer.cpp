// Offer and answer on a call port: taking in the remote's SDP (media
// address, payload types, codecs, packet time, RTCP destination, hold by
// address, SRTP keys over TLS), finishing the offer/answer step of an
// INVITE (hold, resume, time-outs), choosing the send codec from the port's
// own SDP, and noting what the peer supports.
#include <set>
#include <string>

#include "bus/catalogue.h"
#include "bus/incall_msgs.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/local_sdp.h"
#include "callport/midcall.h"
#include "callport/port_table.h"
#include "callport/relay_sdp.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/random.h"
#include "core/text_utils.h"
#include "media/codec_registry.h"
#include "callport/media_timers.h"
#include "callport/port_prepare.h"

namespace pbx {

namespace {

// Whether to take the first audio line of an SDP that also has other media.
constexpr int setting_search_audio = 170;

// Fields of bus message 19 (the remote's media direction).
constexpr int tag_direction = 135;

const char* const offer_answer_blanks = " \t\r\n";

// An empty setting gives the fallback, while a stored "0" comes back as 0. Callers therefore still
// have to apply their own lower limit, as negotiate_sdp does with its 10 seconds.
int32_t setting_or(int index, int32_t fallback)
{
    const shared_string text = srv_read_registry(index);
    if (text.empty())
        return fallback;
    return text.to_int();
}

// The profile must match one of these spellings exactly. An audio line with any other protocol is
// passed over when parse_sdp looks for the line it will use.
bool rtp_protocol(const shared_string& protocol)
{
    return protocol.equals("RTP/AVP") || protocol.equals("RTP/SAVP") || protocol.equals("RTP/SAVPF") ||
           protocol.equals("UDP/TLS/RTP/SAVPF");
}

// A format entry that is a payload type number.
bool offer_answer_payload_type_of(const shared_string& text, int32_t& out)
{
    // Three characters are enough for a payload type, and the limit keeps the conversion below
    // from seeing long digit strings.
    if (text.empty() || text.length() > 3 || !text.is_number())
        return false;
    out = text.to_int();
    // Three digits can still be too large: "200" is converted and then refused here. The output is
    // already written by then, so a caller may use it only after true.
    return out >= 0 && out <= 127;
}

// Works on the binary address, so only four zero bytes count. An empty address and an all-zero
// IPv6 address of sixteen bytes both give false.
bool zero_ipv4(const shared_string& address)
{
    return address.length() == 4 && address.at(0) == 0 && address.at(1) == 0 && address.at(2) == 0 &&
           address.at(3) == 0;
}

// The name of an attribute line ("a=rtpmap:..." gives "rtpmap") and its
// value; false for lines that are no attribute.
bool attribute_of(const shared_string& line, shared_string& name, shared_string& value)
{
    if (!line.left(2).equals("a="))
        return false;
    const shared_string rest = line.substr_from(2);
    // The split is at the first colon, so an IPv6 address inside the value keeps its own colons. A
    // flag such as "a=sendonly" has no colon and gives its name with an empty value.
    const int colon = rest.find(":");
    if (colon < 0) {
        name = rest.trim_set(offer_answer_blanks);
        value = shared_string();
    } else {
        name = rest.left(colon);
        value = rest.substr_from(colon + 1);
    }
    return true;
}

void log_codec_pair(const call_port& port, const char* format, int32_t payload_type, int32_t codec)
{
    if (!port.log_on(8))
        return;
    shared_string line;
    format_text(line, format, 3, format_arg_int(port.port_index), format_arg_int(payload_type),
                format_arg_int(codec));
    port.log(8, line);
}

// Fills the port's payload map from an audio line: its static payload
// types through the default map, then its rtpmap lines for codecs that have
// no payload type yet. Logs the pairs when loud.
void map_payload_types(call_port& port, const sdp_media& audio, bool loud)
{
    // Static types go in first, because the rtpmap pass below leaves alone any codec that already
    // has a number.
    for (const shared_string& format : audio.formats) {
        int32_t pt = 0;
        // Types from 96 up are dynamic: their number says nothing about the codec, so they wait
        // for their rtpmap line.
        if (!offer_answer_payload_type_of(format, pt) || pt > 95)
            continue;
        const auto found = default_payload_map.by_payload_type.find(pt);
        if (found == default_payload_map.by_payload_type.end() || found->second < 0)
            continue;
        if (loud)
            log_codec_pair(port, "Port %d: Added predefined codec %d (mapped to %d)", pt, found->second);
        port.payloads.set(pt, found->second);
    }
    for (const shared_string& line : audio.lines) {
        shared_string name;
        shared_string value;
        if (!attribute_of(line, name, value) || !name.equals_nocase(shared_string("rtpmap")))
            continue;
        const shared_string trimmed = value.trim_set(offer_answer_blanks);
        int32_t pt = 0;
        // For "101 telephone-event/8000" the first field is the payload type 101 and the rest,
        // "telephone-event/8000", is the encoding that codec_id looks up.
        const shared_string encoding = trimmed.rest(1, ' ').trim_set(offer_answer_blanks);
        if (!offer_answer_payload_type_of(trimmed.field(0, ' '), pt) || encoding.empty())
            continue;
        const int32_t codec = codec_id(encoding);
        // The first payload type of a codec wins. If two rtpmap lines name the same codec as 96
        // and 97, 96 stays and the second line is skipped.
        if (port.payloads.payload_type_of(codec) >= 0)
            continue;
        if (loud)
            log_codec_pair(port, "Port %d: Added rtpmap codec %d (mapped to %d)", pt, codec);
        port.payloads.set(pt, codec);
    }
}

// The ports connected to this one: those that take its media and those
// that listen to it.
std::set<int32_t> listeners_of(const call_port& port)
{
    // The result is a separate set, so a port that is in both lists appears once and a caller can
    // loop over it without holding on to the port's own sets.
    std::set<int32_t> out(port.media_targets);
    out.insert(port.listen_targets.begin(), port.listen_targets.end());
    return out;
}

} // namespace

// Sorts an incoming SDP into one of five ways: ignored as a repeat, given to the fax code, taken
// as a T.38 offer, relayed to the connected side, or handled by this port. It returns true on all
// of them. The repeat test applies only in states 1 and 2; in state 3 even an identical SDP goes
// on, because the port's own offer still needs its answer.
bool call_port::parse_sdp(const sdp_session& sdp, bool secure)
{
    // A repeat of the last SDP changes nothing.
    if ((sdp_state == 1 || sdp_state == 2) && sdp.write(true).equals(remote_sdp.write(true)) &&
        sdp.audio_direction().equals(remote_sdp.audio_direction())) {
        if (log_on(8)) {
            shared_string line;
            log(8, format_text(line, "Port %d: Ignore double SDP", 1, format_arg_int(port_index)));
        }
        return true;
    }
    // State 3 means that the port's own offer is open, so this SDP is the answer and the state
    // becomes 2. From any other state the SDP counts as an offer, state 1.
    sdp_state = sdp_state == 3 ? 2 : 1;

    // A port with a fax identity leaves the SDP to fax_answer; the audio fields below stay as they
    // were.
    if (!fax.local_id.empty()) {
        fax_answer(sdp);
        return true;
    }

    bool t38 = false;
    bool any_audio = false;
    // Starts as true, so an SDP without media lines counts as audio only. The normal branch then
    // finds no audio line and updates just the addresses.
    bool only_audio = true;
    for (const sdp_media& m : sdp.media) {
        if (m.media_type.equals("image") && m.protocol.equals_nocase(shared_string("udptl")))
            t38 = true;
        if (m.media_type.equals("audio"))
            any_audio = true;
        else
            only_audio = false;
    }
    // For an SDP with one audio and one video line, any_audio is true and only_audio is false. It
    // is usable here only if the setting is "true"; otherwise a connected port relays it.
    const bool audio_usable =
        srv_read_registry(setting_search_audio).equals("true") ? any_audio : only_audio;
    const std::set<int32_t> listeners = listeners_of(*this);

    // T.38 ends in this server only after the first INVITE is done and while no other port is
    // connected. With a connected port, an SDP of just an image line fails the audio test and goes
    // to the relay branch below.
    if (initial_invite_done && t38 && listeners.empty()) {
        if (fax_offer(sdp))
            post_dtmf(port_index, "G");
        return true;
    }
    if (!listeners.empty() && (!audio_usable || sdp_relay_state == 2)) {
        take_relayed_sdp(*this, sdp);
        return true;
    }

    // The normal branch: this port answers or takes the answer itself.
    remote_sdp = sdp;
    // The map has to be empty before it is filled again, since map_payload_types skips codecs that
    // have a number. Otherwise a peer that moves telephone-event from 101 to 96 would keep the old
    // 101.
    payloads.clear();
    remote_codecs.clear();
    // This is the session-level address; a c= line inside the audio section replaces it further
    // down.
    sdp_address.address = ip_text_to_bytes(sdp.connection_address);
    shared_string rtcp_address;
    int32_t rtcp_port = 0;

    const sdp_media* audio = nullptr;
    for (const sdp_media& m : sdp.media) {
        if (m.media_type.equals("audio") && rtp_protocol(m.protocol)) {
            audio = &m;
            break;
        }
    }
    if (audio) {
        // SDES keys stand in the SDP as readable text, so they are taken only when the caller
        // reports secure signalling.
        if (secure)
            take_sdes_keys(*audio);
        // Without keys from the remote the port sends plain RTP.
        if (srtp_remote_key.empty())
            srtp_local_key.clear();
        // The port field may carry a count after a slash: "49170/2" gives 49170.
        sdp_address.port = audio->port.field(0, '/').to_int();

        map_payload_types(*this, *audio, true);
        for (const shared_string& line : audio->lines) {
            shared_string name;
            shared_string value;
            if (line.left(2).equals("c=")) {
                // With "c=" removed, the line reads network type, address type, address, so the
                // address is field 2.
                sdp_address.address = ip_text_to_bytes(line.substr_from(2).trim_set(offer_answer_blanks).field(2, ' '));
                continue;
            }
            if (!attribute_of(line, name, value))
                continue;
            if (name.equals_nocase(shared_string("ptime"))) {
                remote_ptime = value.trim_set(offer_answer_blanks);
                packet_time = remote_ptime.to_int();
                // Packet time must be a positive multiple of 10 ms. A value of 30 is kept, while 0
                // or 25 falls back to the configured packet size, or to 20 if that is below 1.
                if (packet_time < 1 || packet_time % 10 != 0) {
                    if (log_on(4)) {
                        shared_string text;
                        log(4, format_text(text, "Port %d: Cannot process ptime %s", 2, format_arg_int(port_index),
                                           format_arg_string(remote_ptime)));
                    }
                    packet_time = setting_or(setting_packet_size, 20);
                    if (packet_time < 1)
                        packet_time = 20;
                    // Cleared so that a refused value does not remain recorded as the remote's
                    // packet time.
                    remote_ptime.clear();
                } else if (log_on(7)) {
                    shared_string text;
                    log(7, format_text(text, "Port %d: Set packet length to %d", 2, format_arg_int(port_index),
                                       format_arg_int(packet_time)));
                }
            } else if (name.equals_nocase(shared_string("rtcp-xr"))) {
                rx_stats.parse_xr_attribute(value.trim_set(offer_answer_blanks));
            } else if (name.equals_nocase(shared_string("rtcp"))) {
                const shared_string trimmed = value.trim_set(offer_answer_blanks);
                // The attribute is a port, optionally followed by "IN", the address family and an
                // address. Both parts are kept in locals until all lines are read, because a later
                // c= line can still change the media address they are combined with.
                rtcp_port = trimmed.field(0, ' ').to_int();
                const shared_string family = trimmed.field(2, ' ');
                if (trimmed.field(1, ' ').equals_nocase(shared_string("IN")) &&
                    (family.equals_nocase(shared_string("IP4")) || family.equals_nocase(shared_string("IP6"))))
                    rtcp_address = ip_text_to_bytes(trimmed.field(3, ' '));
            }
        }

        // Builds the remote's codecs in the order of its format list, which is its order of
        // preference. Numbers without a known codec are left out, and so are rtpmap entries that
        // the format list does not name.
        for (const shared_string& format : audio->formats) {
            int32_t pt = 0;
            if (!offer_answer_payload_type_of(format, pt))
                continue;
            const auto found = payloads.by_payload_type.find(pt);
            if (found == payloads.by_payload_type.end() || found->second < 0)
                continue;
            bool listed = false;
            // Two payload types can map to the same codec; it is listed once, at its first
            // position.
            for (const int32_t codec : remote_codecs)
                listed = listed || codec == found->second;
            if (!listed)
                remote_codecs.push_back(found->second);
        }

        // "false" and "true" force the result. With any other value, tones are looked for in the
        // audio only if the remote listed no telephone-event.
        if (dtmf_detect_mode.equals("false"))
            inband_dtmf_needed = false;
        else if (dtmf_detect_mode.equals("true"))
            inband_dtmf_needed = true;
        else
            inband_dtmf_needed = payloads.payload_type_of(codec_telephone_event) < 0;

        // In an answer to the port's own offer, the answerer's order decides.
        if (sdp_state == 2 && !remote_codecs.empty()) {
            // If the answer lists PCMU before PCMA, PCMU is sent, whatever the order in the port's
            // own offer. For an offer from the remote nothing is chosen at this point.
            set_send_codec(remote_codecs.front());
            if (log_on(6)) {
                shared_string line;
                log(6, format_text(line, "Port %d: Choose codec %s in answer", 2, format_arg_int(port_index),
                                   format_arg_string(codec_name(send_codec))));
            }
        }
    }

    // The old way to hold: a connection address of 0.0.0.0.
    const bool held_by_address = zero_ipv4(sdp_address.address);
    // Marking the direction lets negotiate_sdp treat this like any other hold. WebRTC is excluded
    // because its SDPs commonly carry an all-zero address as a placeholder while ICE finds the
    // real one.
    if (held_by_address && sdp_state == 1 && !is_webrtc)
        remote_sdp.set_audio_direction("sendonly");
    // During a hold by address the previous RTCP destination stays, as the zero address leads
    // nowhere. Otherwise each missing part has a default: the media address, and the port after
    // the RTP port, so 40000 gives 40001.
    if (!held_by_address) {
        rtcp_destination.address = rtcp_address.empty() ? sdp_address.address : rtcp_address;
        rtcp_destination.port = rtcp_port > 0 ? rtcp_port : sdp_address.port + 1;
    }
    update_rtp_destination();
    return true;
}

// Acts on the final state_code of an INVITE. A 2xx answers the first INVITE through answer(), or
// completes a later one with a new local SDP, hold state and time-out; 300 and above sends the
// failure. A code below 200 sends nothing here.
void call_port::negotiate_sdp()
{
    if (state_code >= 200 && state_code <= 299) {
        if (initial_invite_done) {
            if (sdp_relay_state != 0) {
                // When the SDP is relayed, the port builds none of its own and only sets its
                // time-out, with the long hold value whatever the direction.
                const int32_t hold = setting_or(setting_timeout_hold, 3600);
                set_rtp_timeout(hold < 10 ? 10 : hold);
            } else {
                build_codec_list();
                // Coming back from hold on SRTP: a new send key.
                if (send_held && !srtp_local_key.empty()) {
                    srtp_local_key = random_bytes(30);
                    update_sdp_crypto();
                    // The version goes up here explicitly because the text for the comparison
                    // below is taken after the key change and so cannot reveal it.
                    local_sdp.session_version = increment_digits(local_sdp.session_version);
                    set_srtp_tx_keys();
                }
                const shared_string before = local_sdp.write(true);
                build_sdp(*this);
                // Peers may skip an SDP whose session version is unchanged, so any difference in
                // the text has to raise it. An identical text keeps its version.
                if (!local_sdp.write(true).equals(before))
                    local_sdp.session_version = increment_digits(local_sdp.session_version);
                update_port_sdp(*this);

                shared_string direction = remote_sdp.audio_direction();
                // SDP defines a missing direction attribute as sendrecv.
                if (direction.empty())
                    direction = "sendrecv";
                tlv_builder message;
                message.add_int(tag_reference, port_index);
                message.add(tag_direction, direction);
                out_post(message.message(to_control::hold));

                int32_t seconds = 0;
                // All three directions count as hold. The time-out is then the hold setting, 3600
                // seconds by default against 120 for a connected call, because a held peer may
                // send no media for a long time.
                if (direction.equals("recvonly") || direction.equals("sendonly") || direction.equals("inactive")) {
                    send_held = true;
                    keep_alive_count = 0;
                    seconds = setting_or(setting_timeout_hold, 3600);
                } else {
                    if (send_held && !srtp_local_key.empty()) {
                        ssrc = random_bytes(4);
                        // The start lies between 0x4000 and 0xBFFF, so at least 16384 packets go
                        // out before the 16-bit number wraps. An early wrap could leave the two
                        // sides with different SRTP rollover counters.
                        tx_seq = (uint32_t(random_int()) & 0x7FFFu) + 0x4000u;
                        // Called again because the SSRC is part of the SRTP encryption and has
                        // just changed.
                        set_srtp_tx_keys();
                    }
                    // Cleared only now, since both the key renewal and the new SSRC above depend
                    // on the old value.
                    send_held = false;
                    tx_talkspurt = false;
                    // The connected ports get their slot for this source reset, as its stream
                    // starts again after the resume. The index comparison skips table slots that
                    // are not in use under that number.
                    for (const int32_t index : listeners_of(*this)) {
                        call_port* other = port_at(index);
                        if (other && other->port_index == index)
                            other->reset_source_slot(port_index);
                    }
                    seconds = setting_or(setting_timeout_connected, 120);
                }
                set_rtp_timeout(seconds < 10 ? 10 : seconds);
                determine_pt_mode();
            }
        } else {
            answer();
        }
    } else if (state_code >= 300) {
        send_invite_response(state_code, state_reason);
    }
    // Set whatever the outcome. It sends the next 2xx into the branch for later INVITEs and opens
    // the T.38 branch of parse_sdp.
    initial_invite_done = true;
}

// Takes the first format of the port's own audio line as send codec, then rebuilds the payload map
// from that line. The lookup has to come before the clearing, because it needs the map that is
// still in place.
void call_port::choose_codec()
{
    for (const sdp_media& m : local_sdp.media) {
        if (!m.media_type.equals("audio"))
            continue;
        if (!m.formats.empty()) {
            int32_t codec = -1;
            int32_t pt = 0;
            if (offer_answer_payload_type_of(m.formats.front(), pt)) {
                const auto found = payloads.by_payload_type.find(pt);
                if (found != payloads.by_payload_type.end())
                    codec = found->second;
            }
            // A first format that is not in the map passes -1 on to set_send_codec.
            set_send_codec(codec);
            if (log_on(6)) {
                shared_string line;
                log(6, format_text(line, "Port %d: Choose codec %s", 2, format_arg_int(port_index),
                                   format_arg_string(codec_name(send_codec))));
            }
        }
        payloads.clear();
        remote_codecs.clear();
        map_payload_types(*this, m, false);
    }
}

// The peer flags are only ever set here, so a message that lacks a header does not take back what
// an earlier one announced. "k" and "u" are the compact names of Supported and Allow-Events.
void call_port::learn_peer_capabilities(const sip_message& message)
{
    for (const shared_string& value : message.get_headers("Supported", "k", false)) {
        for (const shared_string& item : split(value, ',')) {
            const shared_string option = item.trim_set(offer_answer_blanks).to_lower();
            if (option.empty())
                break;
            if (option.equals("100rel"))
                peer_100rel = true;
        }
    }
    // Parameters after a semicolon are cut off before the comparison, so
    // "telephone-event;duration=2000" also matches.
    for (const shared_string& value : message.get_headers("Allow-Events", "u", false))
        for (const shared_string& item : split(value, ','))
            if (item.field(0, ';').trim_set(offer_answer_blanks).to_lower().equals("telephone-event"))
                peer_telephone_event = true;
    if (!peer_update) {
        for (const shared_string& value : message.get_headers("Allow", shared_string(), false))
            for (const shared_string& item : split(value, ','))
                if (item.field(0, ';').trim_set(offer_answer_blanks).to_upper().equals("UPDATE"))
                    peer_update = true;
    }
    const shared_string agent = message.get_header("User-Agent", shared_string());
    // A message without User-Agent keeps the name learned earlier.
    if (!agent.empty())
        remote_user_agent = agent;
}

} // namespace pbx
