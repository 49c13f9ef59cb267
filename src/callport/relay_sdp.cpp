/*
 * Relays a remote's SDP between connected call ports and manages the socket pairs for its media
 * lines. take_relayed_sdp stores the copy, opens pairs under the same line index on this port and
 * its connected ports, then has those ports send the SDP on. relay_sdp builds what a port sends:
 * it takes a connected port's copy and passes it through rewrite_relayed_sdp, which reads the
 * pairs. The port records carry the shared state, so the copy and the pairs must be in place
 * before a connected port builds its SDP.
 */
#include "callport/relay_sdp.h"

#include <algorithm>
#include <set>

#include "callport/call_port.h"
#include "callport/midcall.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/text_utils.h"
#include "callport/rtp_ports.h"
#include "net/udp_socket.h"
#include "sip/sdp_session.h"

namespace pbx {

namespace {

constexpr int open_tries = 10;

// The ports connected to this one: those that take its media and those
// that listen to it.
std::set<int32_t> relay_sdp_connected_ports(const call_port& port)
{
    // A port found in both sets comes out once, and the set runs in ascending index order, which
    // decides the source relay_sdp picks.
    std::set<int32_t> out(port.media_targets);
    out.insert(port.listen_targets.begin(), port.listen_targets.end());
    return out;
}

bool offers_t38(const sdp_session& sdp)
{
    for (const sdp_media& m : sdp.media)
        if (m.media_type.equals("image") && m.protocol.equals_nocase(shared_string("udptl")))
            return true;
    return false;
}

// The port stops sending audio: its destinations go, and no RTCP BYE is
// due.
void stop_audio(call_port& port)
{
    port.rtp_destination = address_port();
    port.rtcp_destination = address_port();
    port.sending = false;
}

shared_string number_text(int32_t n)
{
    shared_string out;
    return format_text(out, "%d", 1, format_arg_int(n));
}

} // namespace

void parse_media_address(shared_string& rtp_address, shared_string& rtcp_address, int32_t& rtcp_port,
                         int32_t rtp_port, const std::vector<shared_string>& lines)
{
    rtcp_address.clear();
    rtcp_port = 0;
    for (const shared_string& line : lines) {
        if (line.length() > 0 && line.at(0) == 'c') {
            const std::vector<shared_string> words = split_words(line, ' ');
            // The address is the third word of "c=IN IP4 address". A shorter line leaves the RTP
            // address empty, and take_relayed_sdp then skips the media line.
            rtp_address = words.size() > 2 ? ip_text_to_bytes(words[2]) : shared_string();
        } else if (line.length() >= 7 && line.substr(0, 7).equals("a=rtcp:")) {
            // The words after the prefix are port, network type, address type and address, so
            // "a=rtcp:5005" alone sets the port and leaves the address to the fallback below.
            const std::vector<shared_string> words = split_words(line.substr(7, line.length() - 7), ' ');
            if (!words.empty())
                rtcp_port = words[0].to_int();
            if (words.size() > 3)
                rtcp_address = ip_text_to_bytes(words[3]);
        }
    }
    // The fallbacks wait until the loop is done because a c= line may follow the a=rtcp: line.
    // With RTP port 4000 and no a=rtcp: line, the RTCP port becomes 4001.
    if (rtcp_address.empty())
        rtcp_address = rtp_address;
    if (rtcp_port == 0)
        rtcp_port = rtp_port + 1;
}

bool open_transparent_ports(const call_port& owner, int32_t log_port, const shared_string& bind_address,
                            udp_socket& rtp, udp_socket& rtcp)
{
    if (rtp.is_open())
        return true;
    for (int attempt = 0; attempt < open_tries; ++attempt) {
        const int32_t p = random_rtp_port(owner.rtp_port_begin, owner.rtp_port_end);
        if (!rtp.open(p, bind_address, false))
            continue;
        if (!rtcp.open(p + 1, bind_address, false)) {
            // Without this close a later call would find rtp open and take half a pair for a
            // complete one. The next try draws a new port for both sockets.
            rtp.close();
            continue;
        }
        rtp.set_tos(owner.tos);
        rtcp.set_tos(owner.tos);
        if (owner.log_on(8)) {
            shared_string line;
            owner.log(8, format_text(line, "Port %d: Open transparent ports %d and %d", 3, format_arg_int(log_port),
                                     format_arg_int(p), format_arg_int(p + 1)));
        }
        return true;
    }
    return false;
}

void take_relayed_sdp(call_port& port, const sdp_session& sdp)
{
    port.relayed_sdp = sdp;
    // Successive SDPs move the state from 0 to 2, then 3, then 2 again. take_sdp passes a
    // rejection on only in state 2.
    port.sdp_relay_state = port.sdp_relay_state == 2 ? 3 : 2;
    const shared_string session_address = ip_text_to_bytes(sdp.connection_address);
    const bool t38 = offers_t38(sdp);
    const std::set<int32_t> others = relay_sdp_connected_ports(port);

    const int32_t lines = std::min(int32_t(sdp.media.size()), relayed_media_line_limit);
    for (int32_t index = 0; index < lines; ++index) {
        const sdp_media& m = sdp.media[size_t(index)];
        const int32_t rtp_port = m.port.to_int();
        if (rtp_port <= 0)
            continue;
        shared_string rtp_address = session_address;
        shared_string rtcp_address;
        int32_t rtcp_port = 0;
        parse_media_address(rtp_address, rtcp_address, rtcp_port, rtp_port, m.lines);
        if (rtp_address.empty())
            continue;
        // The key is the line's position in the SDP, the same on both sides; rewrite_relayed_sdp
        // looks the pair up by it.
        pt_destination& pair = port.pt_destinations[index];
        pair.set_passthrough_rtp_dest(port.port_index, address_port(rtp_address, rtp_port), true);
        pair.set_passthrough_rtcp_dest(port.port_index, address_port(rtcp_address, rtcp_port), true);
        // Sixteen zero bytes for an IPv6 remote, four otherwise: the pairs bind to the wildcard
        // address of the remote's family.
        const shared_string any('\0', rtp_address.length() == 16 ? 16 : 4);
        open_transparent_ports(port, port.port_index, any, pair.rtp_socket, pair.rtcp_socket);
        if (t38)
            stop_audio(port);
        for (int32_t o : others) {
            call_port* other = port_at(o);
            if (other == nullptr)
                continue;
            pt_destination& their = other->pt_destinations[index];
            // The connected port's pair comes from this port's range and takes its TOS; only the
            // log line names the other port.
            open_transparent_ports(port, other->port_index, any, their.rtp_socket, their.rtcp_socket);
            if (t38)
                stop_audio(*other);
        }
    }
    // Sending waits for a second pass, when the pairs of all lines have been tried. Inside the
    // first loop, later lines could go out with port "0".
    for (int32_t o : others) {
        call_port* other = port_at(o);
        if (other == nullptr)
            continue;
        other->sdp_relay_state = port.sdp_relay_state;
        update_port_sdp(*other);
    }
}

void rewrite_relayed_sdp(const call_port& port, sdp_session& sdp)
{
    const shared_string address_placeholder("{x-pre-adrs}");
    sdp.connection_address = address_placeholder;
    sdp.origin_address = address_placeholder;
    for (size_t index = 0; index < sdp.media.size(); ++index) {
        sdp_media& m = sdp.media[index];
        const bool audio = m.media_type.equals("audio");
        // A lookup with find adds no entry. A line that was skipped or lies beyond the limit has
        // no pair and goes out with port "0".
        const auto found = port.pt_destinations.find(int32_t(index));
        const pt_destination* pair = found == port.pt_destinations.end() ? nullptr : &found->second;
        if (audio)
            m.port = shared_string("{x-pre-lport}");
        else
            m.port = pair != nullptr && pair->rtp_socket.is_open() ? number_text(pair->rtp_socket.bound.port)
                                                                   : shared_string("0");
        for (shared_string& line : m.lines) {
            if (line.length() > 0 && line.at(0) == 'c') {
                line = shared_string("c=IN {x-pre-ipv} {x-pre-adrs}");
            } else if (line.length() >= 7 && line.substr(0, 7).equals("a=rtcp:")) {
                if (audio) {
                    line = shared_string("a=rtcp:{x-pre-cport}");
                } else {
                    // Only the port is written back; an address after it belonged to the other
                    // remote and is dropped.
                    const int32_t rtcp = pair != nullptr && pair->rtcp_socket.is_open() ? pair->rtcp_socket.bound.port : 0;
                    line = shared_string("a=rtcp:");
                    line.append(number_text(rtcp));
                }
            }
        }
    }
}

sdp_session relay_sdp(call_port& port)
{
    // The port's own copy serves only when none of its connected indexes has a record.
    sdp_session sdp = port.relayed_sdp;
    for (int32_t o : relay_sdp_connected_ports(port)) {
        const call_port* other = port_at(o);
        if (other != nullptr) {
            sdp = other->relayed_sdp;
            break;
        }
    }
    // The version moves on with each call, even for an unchanged SDP, so calling this twice for
    // one message uses up two versions.
    port.local_sdp.session_version = increment_digits(port.local_sdp.session_version);
    sdp.session_id = port.local_sdp.session_id;
    sdp.session_version = port.local_sdp.session_version;
    sdp.origin_user = shared_string("-");
    sdp.session_name = shared_string("-");
    rewrite_relayed_sdp(port, sdp);
    return sdp;
}

} // namespace pbx
