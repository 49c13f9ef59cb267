// A call port switching from audio to fax: the T.38 sockets, the T.38-only
// local SDP and the re-INVITE that announces it, the answers and offers
// for T.38 that the remote side sends, and the UDPTL datagrams read from
// the T.38 sockets. Runs under srv_run_mutex: start_fax, fax_answer and
// fax_offer on the SIP timer thread, receive_t38 on the RTP thread.
#include "callport/fax_port.h"

#include <utility>

#include "bus/settings_copy.h"
#include "callport/call_port.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "callport/rtp_ports.h"
#include "net/address.h"
#include "net/ip_utils.h"

namespace pbx {

namespace {

constexpr int t38_port_tries = 10;

// The remote T.38 address of a session: the last "image"/"udptl" media,
// its port, and the session's connection address or the media's own c=.
address_port remote_t38_address(const sdp_session& sdp)
{
    address_port out;
    for (const sdp_media& m : sdp.media) {
        if (!m.media_type.equals("image") || !m.protocol.equals_nocase(shared_string("udptl")))
            continue;
        out.port = m.port.to_int();
        shared_string address = sdp.connection_address;
        for (const shared_string& line : m.lines)
            if (line.left(2).equals("c="))
                address = line.field(2, ' ').trim_set(" \t\r\n");
        out.address = ip_text_to_bytes(address);
    }
    return out;
}

} // namespace

int32_t call_port::t38_port() const
{
    return t38_socket4.is_open() ? t38_socket4.bound.port : t38_socket6.bound.port;
}

void call_port::set_t38_destination(const address_port& destination)
{
    t38_destination = destination;
    if (destination.address.length() == 4)
        t38_socket4.destination = destination;
    else if (destination.address.length() == 16)
        t38_socket6.destination = destination;
}

void call_port::start_fax(const shared_string& file_name, bool use_t38)
{
    shared_string identity = local_party.display_name();
    if (identity.empty())
        identity = local_party.uri().number();
    // Without a name or number the sender still gets a CSI to read.
    if (identity.empty())
        identity = shared_string(' ', 20);

    if (!fax.local_id.empty()) {
        if (log_on(6)) {
            shared_string line;
            log(6, format_text(line, "Port %d: Set FAX filename to %s ", 2, format_arg_int(port_index),
                               format_arg_string(file_name)));
        }
        fax.local_id = identity;
        fax.file_name = file_name;
        return;
    }
    if (!use_t38) {
        fax_modem_state.start(identity, file_name, domain_id, port_index);
        return;
    }

    if (srv_read_registry(setting_t38_newport).equals("true")) {
        const bool v4 = ipv4_enabled.load();
        const bool v6 = ipv6_enabled.load();
        bool opened = false;
        for (int attempt = 0; attempt < t38_port_tries && !opened; ++attempt) {
            const int32_t p = random_rtp_port(rtp_port_begin, rtp_port_end);
            opened = true;
            if (v4)
                opened = t38_socket4.open(p, media_bind4, false);
            if (opened && v6)
                opened = t38_socket6.open(p, media_bind6, false);
            if (!opened) {
                t38_socket4.close();
                t38_socket6.close();
            }
        }
        if (!opened) {
            if (log_on(1)) {
                shared_string line;
                log(1, format_text(line, "Port %d: Could not allocate T38 port!", 1, format_arg_int(port_index)));
            }
            return;
        }
        for (udp_socket* s : {&t38_socket4, &t38_socket6})
            if (s->is_open())
                s->set_tos(tos);
        t38_local.port = t38_port();
    } else {
        // The RTP sockets become the T.38 sockets: each handle keeps one
        // owner, and the RTP fields stay closed.
        // The connected companions go first: what the peer sends from its
        // RTP address is T.38 now, and the T.38 sockets read it.
        rtp_peer_socket4.close();
        rtp_peer_socket6.close();
        t38_socket4 = std::move(rtp_socket4);
        t38_socket6 = std::move(rtp_socket6);
        t38_local.port = t38_port();
        rtcp_socket4.close();
        rtcp_socket6.close();
    }

    packet_time = 20;
    t38_sdp();
    send_invite();
    fax.port = port_index;
    fax.log_domain = domain_id;
    fax.local_id = identity;
    fax.file_name = file_name;
}

void call_port::t38_sdp()
{
    local_sdp.session_version = increment_digits(local_sdp.session_version);
    local_sdp.media.clear();
    sdp_media m;
    m.media_type = "image";
    m.port = shared_string(t38_port());
    m.protocol = "udptl";
    m.formats.push_back("t38");
    m.lines = {"a=T38FaxVersion:0", "a=T38MaxBitRate:14400", "a=T38FaxRateManagement:transferredTCF",
               "a=T38FaxUdpEC:t38UDPRedundancy"};
    local_sdp.media.push_back(m);
}

void call_port::fax_answer(const sdp_session& sdp)
{
    if (log_on(6)) {
        shared_string line;
        log(6, format_text(line, "Port %d: Received FAX answer", 1, format_arg_int(port_index)));
    }
    const address_port remote = remote_t38_address(sdp);
    if (remote == t38_destination) {
        if (log_on(6)) {
            shared_string line;
            log(6, format_text(line, "Port %d: Received FAX Re-INVITE", 1, format_arg_int(port_index)));
        }
        return;
    }
    set_t38_destination(remote);
    if (fax.state != fax_idle)
        fax.set_state(fax_idle);
}

bool call_port::fax_offer(const sdp_session& sdp)
{
    if (fax.local_id.empty()) {
        if (log_on(6)) {
            shared_string line;
            log(6, format_text(line, "Port %d: T38 offer triggers FAX", 1, format_arg_int(port_index)));
        }
        start_fax(next_fax_file_name(), true);
    }
    address_port remote;
    for (const sdp_media& m : sdp.media) {
        if (!m.media_type.equals("image") || !m.protocol.equals_nocase(shared_string("udptl")))
            continue;
        sdp_session one = sdp;
        one.media = {m};
        remote = remote_t38_address(one);
        sdp_media answer = m;
        answer.port = shared_string(t38_port());
        local_sdp.session_version = increment_digits(local_sdp.session_version);
        local_sdp.media = {answer};
        send_invite_response(200, "Ok", &local_sdp);
    }
    if (remote == t38_destination) {
        if (log_on(6)) {
            shared_string line;
            log(6, format_text(line, "Port %d: Received FAX Re-INVITE", 1, format_arg_int(port_index)));
        }
        return false;
    }
    set_t38_destination(remote);
    if (fax.state != fax_idle)
        fax.set_state(fax_idle);
    return true;
}

bool call_port::receive_t38(const shared_string& packet, const address_port& source, int64_t ticks)
{
    // A new source takes the stream over only from a destination that has
    // gone quiet (or never sent): NAT latching without letting a third
    // party take a running fax.
    const bool new_source = !(source == t38_destination);
    if (new_source && last_pt_rx_time != 0 && ticks - last_pt_rx_time <= t38_latch_quiet_ms * counter_frequency / 1000)
        return !fax_packet_looks_like_rtp(packet, fax.rx_seq);

    if (pcap_id > 0) {
        if (t38_local.address.empty())
            t38_local.address = utils::get_ip_adr(source.address);
        pcap_rtp_packet(packet, source, t38_local, ticks);
    }
    if (!fax.receive_udptl(packet))
        return false;
    if (new_source) {
        if (log_on(6)) {
            shared_string line;
            const shared_string text = ip_port_to_string(source);
            log(6, format_text(line, "Port %d: Receiving T.38 from %s", 2, format_arg_int(port_index),
                               format_arg_string(text)));
        }
        set_t38_destination(source);
    }
    last_pt_rx_time = ticks;
    return true;
}

} // namespace pbx
