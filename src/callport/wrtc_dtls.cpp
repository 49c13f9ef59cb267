/*
 * Carries a browser call's DTLS handshake between a port's RTP socket and the bus. Datagrams go
 * out tagged with the port's Call-ID, and each answering message finds its port again by Call-ID,
 * then sends a record, installs SRTP keys or clears the handshake flag.
 */
#include "callport/wrtc_dtls.h"

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/tlv.h"
#include "bus/wrtc_dtls_msgs.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/format_text.h"
#include "core/run_mutexes.h"

namespace pbx {

void post_wrtc_dtls_input(int32_t port, const shared_string& datagram)
{
    const call_port* p = port_at(port);
    if (p == nullptr)
        return;
    post_wrtc_dtls_packet(datagram, p->call_id, "dtlsinput");
}

void soap_wrtc_dtls_output(const shared_string& body)
{
    srv_run_mutex.must_own("soap_wrtc_dtls_output", 0);
    const tlv_first_fields f(body);
    // A Call-ID that leads to no port ends at the null test below, so a late message is dropped.
    const int32_t index = lookup_index(f[tag_wrtc_call_id]);
    call_port* port = port_at(index);
    if (port == nullptr)
        return;
    const shared_string& command = f[tag_wrtc_dtls_kind];
    const shared_string& data = f[tag_wrtc_dtls_data];
    if (command.equals("send")) {
        // The IPv4 socket wins when open; otherwise the IPv6 one is taken even if closed, hence
        // the next test.
        udp_socket& socket = port->rtp_socket4.is_open() ? port->rtp_socket4 : port->rtp_socket6;
        if (!socket.is_open() || socket.destination.empty())
            return;
        socket.send(data.data(), data.length());
        // Local address first, remote second: the direction of an outgoing packet.
        port->pcap_packet(data, socket.bound, socket.destination);
    } else if (command.equals("keys")) {
        const shared_string& role = f[tag_wrtc_dtls_role];
        if (port->log_on(7)) {
            shared_string line;
            port->log(7, format_text(line, "Port %d: Set DTLS SRTP key for %s", 2, format_arg_int(index),
                                     format_arg_string(role)));
        }
        port->dtls_output(data, f[tag_wrtc_dtls_profile], f[tag_wrtc_dtls_mki], role);
    } else if (command.equals("reset")) {
        if (port->log_on(7)) {
            shared_string line;
            port->log(7, format_text(line, "Port %d: Reset SRTP key", 1, format_arg_int(index)));
        }
        // This branch changes only the flag; it does not touch the SRTP contexts.
        port->dtls_started = false;
    }
}

void register_wrtc_dtls_output()
{
    register_bus_handler(bus_direction::to_server, to_server::wrtc_dtls_output, soap_wrtc_dtls_output);
}

} // namespace pbx
