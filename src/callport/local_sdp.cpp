/*
 * Fills the audio sections of a port's local SDP from its current codecs, keys, packet time,
 * RTCP-XR switches and the remote side's direction. build_sdp empties each audio section and
 * writes it again, so it can run before every offer or answer without piling up lines; small
 * helpers produce the single lines. update_sdp_crypto changes just the key line of an SDP already
 * built. The trunk lookup for ICE requires srv_run_mutex, so build_sdp must be called with it
 * held.
 */
#include "callport/local_sdp.h"

#include <string>

#include "bus/settings_copy.h"
#include "callport/call_port.h"
#include "callport/dialog.h"
#include "core/encoding.h"
#include "core/random.h"
#include "media/codec_registry.h"
#include "callport/port_prepare.h"
#include "sip/trunk_table.h"

namespace pbx {

namespace {

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// "a=crypto:<tag> <suite> inline:<key and salt in base64>".
shared_string crypto_line(const call_port& port)
{
    // With tag 1 and suite AES_CM_128_HMAC_SHA1_80 the line starts "a=crypto:1
    // AES_CM_128_HMAC_SHA1_80 inline:", followed by the encoded key.
    std::string line = "a=crypto:" + std::to_string(port.crypto_tag) + " ";
    line.append(port.srtp_suite.data(), size_t(port.srtp_suite.length()));
    line.append(" inline:");
    const shared_string key = base64_encode(port.srtp_local_key, 0);
    line.append(key.data(), size_t(key.length()));
    return text(line);
}

// A local key is needed, and any mode other than "false" allows it, an empty mode included.
bool crypto_wanted(const call_port& port) { return !port.srtp_local_key.empty() && !port.srtp_mode.equals("false"); }

// The payload type the port gives codec: the remote side's, else the
// codec's default; -1 when it has neither.
int32_t payload_type_for(const call_port& port, int32_t codec)
{
    // If the remote side mapped the codec to 101 and the default is 96, 101 is used, so both sides
    // keep one number.
    const int32_t own = port.payloads.payload_type_of(codec);
    return own >= 0 ? own : default_payload_map.payload_type_of(codec);
}

// The RTCP-XR line of the blocks switched on; empty when none is.
shared_string rtcp_xr_line(const call_port& port)
{
    const struct {
        bool on;
        const char* token;
    } blocks[] = {
        {port.rtcp_loss_rle, "pkt-loss-rle"},
        {port.rtcp_dup_rle, "pkt-dup-rle"},
        {port.rtcp_rcpt_times, "pkt-rcpt-times"},
        {port.rtcp_rcvr_rtt, "rcvr-rtt=all"},
        {port.rtcp_stat_summary, "stat-summary=loss,dup,jitt"},
        {port.rtcp_voip_metrics, "voip-metrics"},
    };
    std::string line;
    for (const auto& block : blocks) {
        if (!block.on)
            continue;
        // The first active block brings the attribute name, later ones a blank: loss RLE and VoIP
        // metrics give "a=rtcp-xr:pkt-loss-rle voip-metrics".
        line.append(line.empty() ? "a=rtcp-xr:" : " ");
        line.append(block.token);
    }
    return text(line);
}

// The direction that answers the remote side's audio sections.
const char* answer_direction(const call_port& port)
{
    // Directions are mirrored: a remote side that only sends is answered with recvonly, and the
    // reverse; inactive stays inactive. Without a remote audio section the answer is sendrecv.
    const char* direction = "sendrecv";
    for (const sdp_media& m : port.remote_sdp.media) {
        if (!m.media_type.equals("audio"))
            continue;
        if (m.direction.equals("a=sendonly"))
            direction = "recvonly";
        else if (m.direction.equals("a=recvonly"))
            direction = "sendonly";
        else if (m.direction.equals("a=inactive"))
            direction = "inactive";
    }
    return direction;
}

bool trunk_wants_ice(const call_port& port)
{
    // A port without a trunk skips the lookup, and a name with no record counts as not wanting
    // ICE.
    if (port.trunk_name.empty())
        return false;
    const trunk* record = callport_trunk("build_sdp", port.trunk_name);
    return record && record->ice;
}

} // namespace

void build_sdp(call_port& port)
{
    for (sdp_media& m : port.local_sdp.media) {
        if (!m.media_type.equals("audio"))
            continue;
        // Both lists start empty, otherwise a second build would repeat every format and
        // attribute.
        m.formats.clear();
        m.lines.clear();

        if (crypto_wanted(port)) {
            m.lines.push_back(crypto_line(port));
            m.protocol = port.media_profile;
        }

        for (const int32_t codec : port.codec_list) {
            const int32_t type = payload_type_for(port, codec);
            // A codec without a payload type cannot be named in SDP, so it is left out of the
            // formats and the lines alike.
            if (type < 0)
                continue;
            const std::string pt = std::to_string(type);
            const shared_string name = codec_name(codec);
            std::string line = "a=rtpmap:" + pt + " ";
            line.append(name.data(), size_t(name.length()));
            // The RTP format of Opus demands a channel count of 2 in rtpmap even when, as in
            // opus_fmtp, stereo is off.
            if (codec == codec_opus)
                line.append("/2");
            m.lines.push_back(text(line));
            // Formats follow the order of codec_list, which in SDP expresses preference.
            m.formats.push_back(text(pt));
            // Events 0-15 are the DTMF digits 0 to 9, *, # and A to D; annexb=no tells the peer
            // that G.729 silence suppression is not used.
            if (codec == codec_telephone_event)
                m.lines.push_back(text("a=fmtp:" + pt + " 0-15"));
            else if (codec == codec_g729)
                m.lines.push_back(text("a=fmtp:" + pt + " annexb=no"));
            else if (codec == codec_opus)
                m.lines.push_back(text("a=fmtp:" + pt + " " + opus_fmtp));
        }

        // The remote packet time wins over the settings. Without it, a ptime line appears only if
        // setting_always_send_ptime is "true" and a packet size is configured.
        if (!port.remote_ptime.empty()) {
            m.lines.push_back(text("a=ptime:" + std::string(port.remote_ptime.data(), size_t(port.remote_ptime.length()))));
        } else if (srv_read_registry(setting_always_send_ptime).equals("true")) {
            const shared_string size = srv_read_registry(setting_packet_size);
            if (!size.empty())
                m.lines.push_back(text("a=ptime:" + std::string(size.data(), size_t(size.length()))));
        }

        if (port.rtcp_xr_offer) {
            const shared_string xr = rtcp_xr_line(port);
            // With every block switched off the line is empty and must not enter the SDP.
            if (!xr.empty())
                m.lines.push_back(xr);
        }

        // The direction is kept in the section's own field and also as an attribute line, so the
        // two agree.
        m.direction = text(std::string("a=") + answer_direction(port));
        m.lines.push_back(m.direction);

        if (trunk_wants_ice(port)) {
            // Each build draws a new ufrag and password. In the candidates below, component 1 is
            // RTP and component 2 is RTCP, each with its own port placeholder.
            const shared_string ufrag = random_token(16);
            const shared_string pwd = random_token(24);
            m.lines.push_back(text("a=ice-ufrag:" + std::string(ufrag.data(), size_t(ufrag.length()))));
            m.lines.push_back(text("a=ice-pwd:" + std::string(pwd.data(), size_t(pwd.length()))));
            m.lines.push_back(shared_string("a=candidate:1 1 UDP 1 {x-pre-adrs} {x-pre-lport} typ host"));
            m.lines.push_back(shared_string("a=candidate:1 2 UDP 2 {x-pre-adrs} {x-pre-cport} typ host"));
        }
    }
}

// Puts the port's present key, suite and tag into SDP that is already built, leaving codecs and
// direction alone. An audio section without a crypto line gets none.
void call_port::update_sdp_crypto()
{
    const shared_string line = crypto_line(*this);
    for (sdp_media& m : local_sdp.media) {
        if (!m.media_type.equals("audio"))
            continue;
        for (shared_string& l : m.lines) {
            if (l.left(9).equals("a=crypto:")) {
                l = line;
                // Only the first crypto line of a section is replaced.
                break;
            }
        }
    }
}

} // namespace pbx
