#pragma once
// A loopback SIP user agent server for tests against real peers: the
// network base's udp_socket on 127.0.0.1, each datagram parsed into a
// sip_message, every answer made with make_response, written into the
// bus-encoded packet and handed over a stand-in for the bus (a queue) to
// assemble_sip_packet, as the control half's UDP sender will do.
//
// As a server it answers INVITE with 100, 180 and a 200 carrying an SDP
// answer and a Contact, ACK with nothing, and every other request with 200.
// Tests can change the answers through on_request. Waits are hang guards.
#include <poll.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/random.h"
#include "net/udp_socket.h"
#include "sip/packet_assembly.h"
#include "sip/sip_message.h"

namespace sip_test {

class udp_harness {
public:
    // What the harness received, in order, and the wire texts it sent.
    std::vector<pbx::sip_message> received;
    std::vector<std::string> sent;
    // The media port given to the assembly of answers with a body.
    std::string media_port = "20000";
    // Called for each request; the default answers as described above.
    std::function<void(udp_harness&, const pbx::sip_message&)> on_request = answer_as_server;

    udp_harness()
    {
        local_ = pbx::address_port(pbx::ip_text_to_bytes("127.0.0.1"), 0);
        socket_.open(0, local_.address, true);
        local_ = socket_.bound;
    }

    int port() const { return local_.port; }
    bool open() const { return socket_.is_open(); }

    // Serves until done() holds or guard_ms passed; true when done.
    template <class F>
    bool serve_until(F done, int guard_ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pollfd p{socket_.handle, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            pbx::shared_string data;
            pbx::address_port sender;
            while (socket_.receive(data, sender)) {
                pbx::sip_message m = pbx::sip_message::from_text(data);
                m.source = sender;
                m.local = local_;
                m.transport = 1;
                m.connection = "udp:0";
                received.push_back(m);
                if (m.is_request)
                    on_request(*this, m);
                drain();
            }
        }
        return true;
    }

    // Answers request: the response is written as the server half writes
    // it and queued for the sender.
    void answer(const pbx::sip_message& request, int status, const char* reason, bool with_sdp = false)
    {
        pbx::sip_message r = pbx::sip_message::make_response(status, reason, request);
        if (status > 100 && r.to().tag().empty())
            r.to().set_tag(dialog_tag());
        if (status >= 200 && status < 300 && request.method.equals("INVITE"))
            r.contact().push_back(pbx::name_addr::from_text("<sip:harness@{x-pre-adr}:{x-pre-port}>"));
        if (with_sdp)
            r.body().emplace_back(answer_sdp());
        queue_.push_back(queued{r.write("udp"), request.source, with_sdp ? media_port : std::string()});
    }

    static void answer_as_server(udp_harness& h, const pbx::sip_message& request)
    {
        if (request.method.equals("ACK"))
            return;
        if (request.method.equals("INVITE")) {
            h.answer(request, 100, "Trying");
            h.answer(request, 180, "Ringing");
            h.answer(request, 200, "OK", true);
            return;
        }
        h.answer(request, 200, "OK");
    }

private:
    struct queued {
        pbx::shared_string packet; // the bus-encoded packet (message 57's field)
        pbx::address_port destination;
        std::string media_port;
    };

    // The control half's side of the stand-in bus: assembly and sending.
    void drain()
    {
        while (!queue_.empty()) {
            queued q = queue_.front();
            queue_.pop_front();
            pbx::shared_string method;
            const pbx::shared_string wire = pbx::assemble_sip_packet(
                q.packet, local_, pbx::shared_string(q.media_port.data(), int(q.media_port.size())), "udp", method);
            socket_.destination = q.destination;
            socket_.send(wire.data(), wire.length());
            sent.emplace_back(wire.data(), size_t(wire.length()));
        }
    }

    // One tag per harness: every answer belongs to the one dialog of the
    // call under test.
    pbx::shared_string dialog_tag()
    {
        if (tag_.empty())
            tag_ = pbx::random_token(10);
        return tag_;
    }

    static pbx::sdp_session answer_sdp()
    {
        pbx::sdp_session s = pbx::sdp_session::from_text("v=0\r\n"
                                                         "o=- 1 1 IN IP4 x\r\n"
                                                         "s=-\r\n"
                                                         "c=IN IP4 x\r\n"
                                                         "t=0 0\r\n"
                                                         "m=audio {x-pre-lport} RTP/AVP 0 8 101\r\n"
                                                         "a=rtpmap:101 telephone-event/8000\r\n"
                                                         "a=rtcp:{x-pre-cport}\r\n"
                                                         "a=sendrecv\r\n");
        s.origin_address = "{x-pre-adrs}";
        s.connection_address = "{x-pre-adrs}";
        return s;
    }

    pbx::udp_socket socket_;
    pbx::address_port local_;
    std::deque<queued> queue_;
    pbx::shared_string tag_;
};

} // namespace sip_test
