/*
 * Handles the BYE that ends a port's call and builds the quality report sent with the hangup.
 * media_audit runs the sequence: answer the BYE, look for one-way media, send the RTCP BYE, then
 * post the hangup with the text from vq_session_report. The one-way check compares the port with
 * its single connected port and, when that one has been silent for a while, mails both legs'
 * figures, each with its own session report. The report is put together from the port's current
 * fields, so a field such as `release_mark` must be set before the text is built.
 */
#include "callport/audit_vq.h"

#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>

#include "bus/call_setup.h"
#include "bus/notice_msgs.h"
#include "callport/call_port.h"
#include "callport/dialog.h"
#include "callport/port_table.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "callport/secure_media.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "plat/clock.h"
#include "sip/packet_sending.h"
#include "sip/sip_message.h"

namespace pbx {

namespace {

// Copies by length, so the text needs no closing NUL. Where the result goes through c_str() into
// printf_text, it ends at its first NUL byte.
std::string std_text(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

shared_string text_of(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format.
std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so the count is held to the 1023
    // characters that fit; an error gives an empty text. Texts of open length, such as the session
    // report, are therefore appended outside this function.
    return std::string(buffer, size_t(n < 0 ? 0 : n >= int(sizeof buffer) ? int(sizeof buffer) - 1 : n));
}

std::string utc_text(uint64_t ms)
{
    plat::broken_time t;
    if (!plat::utc_time(ms, t))
        return std::string();
    return printf_text("%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The ports connected to this one: those that take its media and those
// that listen to it.
std::set<int32_t> audit_vq_connected_ports(const call_port& port)
{
    // A port found in both sets counts once, which matters to the test for exactly one connected
    // port in one_way_media_check.
    std::set<int32_t> out(port.media_targets);
    out.insert(port.listen_targets.begin(), port.listen_targets.end());
    return out;
}

// The port takes part in media: it received RTP, or it sends while the call
// is unanswered or has sent more than 50 packets.
bool media_active(const call_port& port)
{
    // `connected_at` is 0 until the answer, so an unanswered port passes whatever its counters
    // hold. An answered port that received nothing needs at least 51 sent packets.
    return port.rx_packets > 0 || port.connected_at == 0 || port.tx_packets > 50;
}

std::string leg_section(call_port& port)
{
    // `rx_codec` is -1 while unknown and then prints as empty. The session report is joined on
    // afterwards, so the buffer limit of printf_text does not cut it.
    return printf_text("Packets (Tx/Rx): %u %u\r\nCodec (Tx/Rx): %s %s\r\nAddress: %s\r\n"
                       "SDP-State (Local/Remote): %s %s\r\nSequence-Number (Tx/Rx): %u %d\r\nUser-Agent: %s\r\n"
                       "Call-Quality:\r\n",
                       port.tx_packets, port.rx_packets, std_text(codec_name(port.send_codec)).c_str(),
                       port.rx_codec < 0 ? "" : std_text(codec_name(port.rx_codec)).c_str(),
                       std_text(ip_port_to_string(port.remote_source)).c_str(),
                       std_text(port.local_sdp.audio_direction()).c_str(),
                       std_text(port.remote_sdp.audio_direction()).c_str(), unsigned(port.tx_seq),
                       port.rx_ext_seq, std_text(port.remote_user_agent).c_str()) +
           std_text(vq_session_report(port)) + "\r\n";
}

void one_way_media_check(call_port& port)
{
    const std::set<int32_t> others = audit_vq_connected_ports(port);
    // With no connected port, or with several, there is no single other leg to compare with.
    if (!media_active(port) || others.size() != 1)
        return;
    call_port* other = port_at(*others.begin());
    // 0 means that no RTP was ever accepted from the other side; such a call is not treated as
    // media that stopped.
    if (!other || other->last_rx_time == 0)
        return;
    // Counter ticks to milliseconds, rounded by adding half a unit before the division. With
    // 10000000 ticks a second, 62340000 ticks give 6234 ms.
    const int64_t ms = ((ticks_now() - other->last_rx_time) * 1000 + counter_frequency / 2) / counter_frequency;
    // Both bounds are outside the range: 5001 to 299999 ms go on, exactly 5000 or 300000 do not.
    if (ms <= 5000 || ms >= 300000)
        return;
    if (log_enabled(log_category_app, 6)) {
        const std::string line = printf_text(
            "The call port %d local sdp mode %s, remote sdp mode %s, other port %d local sdp mode %s, remote sdp "
            "mode %s",
            port.port_index, std_text(port.local_sdp.audio_direction()).c_str(),
            std_text(port.remote_sdp.audio_direction()).c_str(), other->port_index,
            std_text(other->local_sdp.audio_direction()).c_str(),
            std_text(other->remote_sdp.audio_direction()).c_str());
        log_add_message_global(port.domain_id, text_of(line), shared_string(), log_category_app, 6);
    }
    // Seconds and tenths come from whole divisions, so 6280 ms reads "6.2 s".
    std::string body = printf_text("One side of the call between %s and %s did not receive media for %d.%d s. "
                                   "It seems the user disconnected the call because of that. The SIP messages "
                                   "are attached.\r\n\r\n",
                                   std_text(port.local_party.uri().to_string()).c_str(),
                                   std_text(port.remote_party.uri().to_string()).c_str(), int(ms / 1000),
                                   int((ms % 1000) / 100));
    body += "The call leg that disconectecd the call:\r\n\r\n" + leg_section(port);
    body += "The other call leg:\r\n\r\n" + leg_section(*other);
    post_admin_email(port.domain_id, "email_bye_no_media", "User disconnects call ", text_of(body),
                     shared_string());
}

} // namespace

shared_string sip_metrics_text(const call_port& port)
{
    if (port.incoming)
        return shared_string();
    std::string out;
    auto add = [&](const std::string& item) {
        if (!out.empty())
            out += ' ';
        out += item;
    };
    // Items without a value are left out, and blanks go only between items, as in "SVA=RG SRD=180
    // SFC=0". For the two numbers -1 means not measured, while 0 is a value and is written.
    if (!port.progress_mark.empty())
        add("SVA=" + std_text(port.progress_mark));
    if (port.request_delay >= 0)
        add("SRD=" + std::to_string(port.request_delay));
    if (port.service_fail_count >= 0)
        add("SFC=" + std::to_string(port.service_fail_count));
    return text_of(out);
}

shared_string sip_term_text(const call_port& port)
{
    const shared_string& reason = port.hangup_reason;
    std::string out = "SDC=";
    // Three reasons have a code of their own; any other text, the empty one included, gives "OK".
    // A "duration" end with a delay of 40 and the mark "AN" reads "SDC=CO SDD=40 SDR=AN".
    out += reason.equals("oneway") ? "AM" : reason.equals("nomedia") ? "NM" : reason.equals("duration") ? "CO" : "OK";
    if (port.disconnect_delay >= 0)
        out += " SDD=" + std::to_string(port.disconnect_delay);
    if (!port.release_mark.empty())
        out += " SDR=" + std_text(port.release_mark);
    return text_of(out);
}

shared_string vq_session_report(call_port& port)
{
    std::string out = "VQSessionReport: CallTerm\r\nLocalMetrics:\r\n";
    if (port.connected_at != 0) {
        const uint64_t now = time_ms::now().value;
        // `connected_at` is a counter time and no date, so the start is reckoned back from the
        // present wall-clock time. A call of 90.4 s that stops at 12:01:30 gets 12:00:00 as its
        // start. An unanswered call has no such line.
        const int64_t seconds = ((ticks_now() - port.connected_at) + counter_frequency / 2) / counter_frequency;
        out += "Timestamps:START=" + utc_text(now - uint64_t(seconds) * 1000) + " STOP=" + utc_text(now) + "\r\n";
    }
    out += "CallID:" + std_text(port.call_id) + "\r\n";
    out += "FromID:" + std_text(port.remote_party.text()) + "\r\n";
    out += "ToID:" + std_text(port.local_party.text()) + "\r\n";
    const int32_t pt = port.send_codec < 0 ? -1 : port.payloads.payload_type_of(port.send_codec);
    // The line is left out both without a send codec and when the payload map gives a negative
    // type for it.
    if (pt >= 0) {
        const std::string name = std_text(codec_name(port.send_codec).field(0, '/'));
        // PPS is the whole number of packets in a second: 50 for 20 ms, 33 for 30 ms. A packet
        // time below 1 gives 0 instead of a division by zero.
        out += printf_text("SessionDesc:PT=%d PD=%s SR=8000 FD=%d FO=%d FPP=1 PPS=%d PLC=3\r\n", pt, name.c_str(),
                           port.packet_time, port.tx_payload_size,
                           port.packet_time < 1 ? 0 : 1000 / port.packet_time);
    }
    if (!port.rtp_source.address.empty()) {
        // The port of the IPv4 socket is used when it is bound, otherwise that of the IPv6 socket.
        const int32_t local_port = port.rtp_socket4.bound.port != 0 ? port.rtp_socket4.bound.port
                                                                     : port.rtp_socket6.bound.port;
        out += "LocalAddr:IP=" + std_text(ip_to_string(utils::get_ip_adr(port.rtp_source.address), false)) +
               " PORT=" + std::to_string(local_port) + " SSRC=0x" + std_text(hex_encode(port.ssrc, false)) + "\r\n";
        out += "RemoteAddr:IP=" + std_text(ip_to_string(port.rtp_source.address, false)) +
               " PORT=" + std::to_string(port.rtp_source.port) + " SSRC=0x" +
               std_text(hex_encode(port.rx_ssrc, false)) + "\r\n";
    }
    out += "x-UserAgent:" + std_text(user_agent()) + "\r\n";
    if (!port.incoming)
        out += "x-SIPmetrics:" + std_text(sip_metrics_text(port)) + "\r\n";
    out += "x-SIPterm:" + std_text(sip_term_text(port)) + "\r\n";
    out += std_text(port_metrics_text(port, false));
    // The remote block, with the peer's User-Agent, appears only when there are remote metrics.
    const shared_string remote = port_metrics_text(port, true);
    if (!remote.empty()) {
        out += "RemoteMetrics:\r\n" + std_text(remote);
        if (!port.remote_user_agent.empty())
            out += "x-UserAgent:" + std_text(port.remote_user_agent) + "\r\n";
    }
    return text_of(out);
}

void media_audit(call_port& port, sip_message& bye)
{
    sip_message response = sip_message::make_response(200, "Ok", bye);
    port.set_response_contact(response);
    const shared_string agent = user_agent();
    if (!agent.empty())
        response.add_header("User-Agent", agent);
    // The answer leaves before the mail and the report are built, so the other side does not wait
    // for them.
    send_packet(response);

    one_way_media_check(port);
    port.send_rtcp_bye("Call Disconnected");
    // Has to precede vq_session_report, which writes the mark into the report as "SDR=AN".
    port.release_mark = "AN";
    post_hangup(port.port_index, "bye", vq_session_report(port));
    port.bye_reported = true;
}

} // namespace pbx
