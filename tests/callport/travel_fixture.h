#pragma once
// The request entry of the call ports on top of the dialog fixture: the
// ports' own request handling, empty registrar maps, rate window and
// profile subscriptions, a frozen clock for the rate window, PCMU as the
// codec preference of the settings copy, and recording fakes for what the
// entry calls of units built elsewhere (offer/answer, in-call handling,
// trunk registration).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/call_setup.h"
#include "bus/server_loops.h"
#include "callport/pnp_subscribe.h"
#include "callport/travel.h"
#include "dialog_fixture.h"
#include "callport/requests.h"
#include "media/codec_registry.h"
#include "callport/rtp_clock.h"
#include "presence/neighbours.h"
#include "presence/reg_in.h"
#include "sip/dialog_keys.h"
#include "sip/sip_support.h"
#include "support/seam_override.h"

namespace callport_test {

struct travel_log {
    std::vector<std::string> calls;
    std::string trunk;                 // what find_trunk answers
    std::string registration_trunk;    // what find_trunk_of_registration answers
};
inline travel_log* tlog = nullptr;
inline int64_t travel_now = 0;

class travel_fixture : public dialog_fixture {
protected:
    travel_log t_;

    void SetUp() override
    {
        dialog_fixture::SetUp();
        tlog = &t_;
        // The send path reads the ports of the table itself.
        pbx::sip_neighbours.call_port_info = [](int32_t index, pbx::sip_port_info& out) {
            const pbx::call_port* p = pbx::port_at(index);
            if (!p || p->port_index != index)
                return false;
            out.in_use = true;
            out.call_id = p->call_id;
            out.rtp_port = 40000;
            return true;
        };
        // The bus resolves call port references through the table.
        pbx::bus_neighbours.port_in_use = [](int32_t index) {
            const pbx::call_port* port = pbx::port_at(index);
            return port && port->port_index == index;
        };
        pbx::bus_neighbours.call_id_port = [](const pbx::shared_string& call_id) {
            const auto [first, last] = pbx::port_callid_map.equal_range(call_id);
            return first == last ? -1 : first->second;
        };
        // The entry of requests reads the registrar's bindings, as in the
        // process.
        pbx::callport_neighbours.authenticate_by_transport = pbx::authenticate_by_transport;
        pbx::callport_neighbours.take_register_request = pbx::take_register_request;
        pbx::callport_neighbours.binding_domain = pbx::binding_domain;
        pbx::callport_neighbours.source_registered = pbx::source_registered;
        pbx::callport_neighbours.registration_of_request = pbx::find_registration_of_request;
        saved_clock_ = pbx::invite_window_clock;
        travel_now = 1000000;
        pbx::invite_window_clock = [] { return travel_now; };
        pbx::invite_window.clear();
        pbx::stranger_calls.clear();
        pbx::call_setups.clear();
        pbx::registration_map.clear();
        pbx::pnp_subscription_map.clear();
        pbx::media_cpu_meter = 0;
        pbx::reset_codec_registry();
        pbx::init_codec_ids();
        // An incoming call's port prefers PCMU (and telephone-event).
        sip_test::server_setting("codec_preference", "pcmu");
        install();
    }

    void TearDown() override
    {
        // Ports that started sending started the media clock.
        pbx::stop_rtp_clock();
        pbx::pnp_subscription_map.clear();
        pbx::registration_map.clear();
        pbx::media_cpu_meter = 0;
        pbx::invite_window_clock = saved_clock_;
        pbx::stranger_calls.clear();
        pbx::call_setups.clear();
        tlog = nullptr;
        dialog_fixture::TearDown();
    }

public:
    // A received request or response from 127.0.0.1:5080 over UDP; its call
    // port reference is what the receive filter would find.
    static pbx::sip_message received_text(const std::string& text, int transport = 1)
    {
        pbx::sip_message m = pbx::sip_message::from_text(ss(text));
        m.source = sip_test::ap("127.0.0.1", 5080);
        m.local = sip_test::ap("127.0.0.1", 5060);
        m.transport = transport;
        m.connection = transport == 1 ? "udp:1" : "tls:7";
        if (m.is_request)
            m.port = pbx::find_port(m.call_id(), m.to().tag(), m.from().tag());
        else
            m.port = pbx::find_port(m.call_id(), m.from().tag(), m.to().tag());
        return m;
    }

    // A request text: method, Call-ID, CSeq, To tag, extra header lines.
    static std::string request_text(const std::string& method, const std::string& call_id = "in-1@example.net",
                                    int cseq = 1, const std::string& to_tag = "", const std::string& extra = "",
                                    const std::string& uri = "sip:201@127.0.0.1")
    {
        return method + " " + uri + " SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-" + method + std::to_string(cseq) + "\r\n"
               "From: \"Bob\" <sip:300@example.net>;tag=peer-1\r\n"
               "To: <sip:201@pbx.example>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n"
               "Call-ID: " + call_id + "\r\n"
               "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + extra +
               "Content-Length: 0\r\n\r\n";
    }

    static std::string invite_text(const std::string& call_id = "in-1@example.net", int cseq = 1,
                                   const std::string& extra = "")
    {
        return request_text("INVITE", call_id, cseq, "", "Contact: <sip:300@127.0.0.1:5080>\r\n" + extra);
    }

protected:
    void forward(const std::string& text, int transport = 1)
    {
        pbx::sip_message m = received_text(text, transport);
        pbx::travel_forward(m);
    }

    // The start lines of the packets sent since the last call.
    std::vector<std::string> start_lines()
    {
        std::vector<std::string> out;
        for (const posted_message& m : sent())
            out.push_back(m.start_line());
        return out;
    }

    // The port that holds the Call-ID; null when none.
    static pbx::call_port* port_of(const char* call_id)
    {
        const auto [first, last] = pbx::port_callid_map.equal_range(call_id);
        return first == last ? nullptr : pbx::port_at(first->second);
    }

private:
    static void install()
    {
        pbx::callport_services& n = pbx::callport_neighbours;
        n.find_trunk = [](const pbx::sip_message&, bool) { return ss(tlog->trunk); };
        n.find_trunk_of_registration = [](const pbx::shared_string&) { return ss(tlog->registration_trunk); };
        n.trunk_registration_response = [](const pbx::shared_string& key, pbx::sip_message& m) {
            tlog->calls.push_back("trunk_response " + str(key) + " " + std::to_string(m.status));
        };
    }

    test_support::seam_override<pbx::presence_services> saved_presence_{pbx::presence_neighbours};
    test_support::seam_override<pbx::message_bus_neighbours> saved_bus_{pbx::bus_neighbours};
    int64_t (*saved_clock_)() = nullptr;
};

} // namespace callport_test
