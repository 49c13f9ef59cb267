#pragma once
// A call port in the port table with the SIP send path behind it: the
// server half's send fixture (srv_run_mutex held, settings copy empty, the
// messages posted to the control half readable, the well-known codecs
// registered), recorders behind the call port's services of other units,
// and helpers that read the requests and answers the port sent as message
// 57.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "media/codec_registry.h"
#include "sip/send_fixture.h"
#include "sip/trunk_table.h"
#include "support/seam_override.h"

namespace callport_test {

using sip_test::posted_message;
using sip_test::ss;
using sip_test::str;

// What the services behind the port saw.
struct service_log {
    std::vector<std::string> calls;
    std::map<std::string, pbx::registration_view> registrations;
    std::map<std::string, std::pair<std::string, int>> flows;
    std::map<std::string, std::pair<int, std::string>> registered_trunks;
    std::map<std::string, std::vector<pbx::ringtone_entry>> ringtones;
};
inline service_log* services = nullptr;

class dialog_fixture : public sip_test::send_fixture {
protected:
    service_log log_;

    void SetUp() override
    {
        sip_test::send_fixture::SetUp();
        services = &log_;
        // The well-known codecs, for the codec preferences a test gives a
        // port.
        pbx::reset_codec_registry();
        pbx::init_codec_ids();
        pbx::create_port_table();
        pbx::trunk_map.clear();
        install();
    }

    void TearDown() override
    {
        pbx::port_table.clear();
        pbx::port_callid_map.clear();
        pbx::trunk_map.clear();
        services = nullptr;
        sip_test::send_fixture::TearDown();
    }

    // A port of an outgoing dialog from 201 to 300 whose initial route set
    // is the target alone (loopback address, so nothing waits for DNS).
    // A test with several dialogs gives each its own Call-ID: the SIP core
    // keeps an earlier dialog's transactions under its Call-ID.
    pbx::call_port& outgoing_port(const char* target = "<sip:300@127.0.0.1:5070>",
                                  const char* call_id = "call-1@pbx")
    {
        const int32_t index = pbx::allocate_call_port(call_id, "ltag");
        EXPECT_GE(index, 0);
        pbx::call_port& port = pbx::port_table[size_t(index)];
        port.port_index = index;
        port.call_id = call_id;
        port.local_party = pbx::name_addr::from_text("\"Alice\" <sip:201@pbx.example>;tag=ltag");
        port.remote_party = pbx::name_addr::from_text("<sip:300@example.net>");
        port.set_initial_route({pbx::name_addr::from_text(target)}, pbx::shared_string(), pbx::shared_string());
        port.set_trunk(pbx::shared_string());
        known_to_send_path(port);
        return port;
    }

    // A port that received the INVITE text (its To gets the local tag).
    pbx::call_port& incoming_port(const std::string& invite_text)
    {
        pbx::sip_message invite = pbx::sip_message::from_text(ss(invite_text));
        invite.source = sip_test::ap("127.0.0.1", 5080);
        invite.transport = 1;
        const int32_t index = pbx::allocate_call_port(invite.call_id(), "ltag");
        EXPECT_GE(index, 0);
        pbx::call_port& port = pbx::port_table[size_t(index)];
        port.port_index = index;
        port.incoming = true;
        port.call_id = invite.call_id();
        port.local_party = invite.to();
        port.local_party.set_tag("ltag");
        port.remote_party = invite.from();
        port.invite = invite;
        port.learn_route_set(invite);
        port.set_trunk(pbx::shared_string());
        known_to_send_path(port);
        return port;
    }

    // The packets (message 57) posted since the last call.
    std::vector<posted_message> sent()
    {
        std::vector<posted_message> out;
        for (const posted_message& m : take_posted())
            if (m.type == 57)
                out.push_back(m);
        return out;
    }

    // The header lines of a packet named name, in order.
    static std::vector<std::string> headers(const posted_message& m, const std::string& name)
    {
        std::vector<std::string> out;
        for (const std::string& line : m.packet_lines())
            if (line.rfind(name + ": ", 0) == 0)
                out.push_back(line.substr(name.size() + 2));
        return out;
    }

    // The body of a packet; empty when it has none.
    static std::string body(const posted_message& m)
    {
        for (const sip_test::element& e : sip_test::elements_of(ss(m.get(73))))
            if (e.first == 15)
                return e.second;
        return "";
    }

    // The names of the header lines of a packet, in order.
    static std::vector<std::string> header_names(const posted_message& m)
    {
        std::vector<std::string> out;
        const auto lines = m.packet_lines();
        for (size_t i = 1; i < lines.size(); ++i)
            out.push_back(lines[i].substr(0, lines[i].find(':')));
        return out;
    }

    static pbx::trunk& add_trunk(const char* key)
    {
        pbx::trunk& t = pbx::trunk_map_find_or_add(key);
        t.key = key;
        return t;
    }

    // The send path sends the port's INVITE only while the port is in use
    // under its Call-ID.
    void known_to_send_path(const pbx::call_port& port)
    {
        pbx::sip_port_info info;
        info.in_use = true;
        info.call_id = port.call_id;
        info.rtp_port = 40000;
        w.ports[port.port_index] = info;
    }

private:
    static void install()
    {
        pbx::callport_services& n = pbx::callport_neighbours;
        n.increase_service_access_fail_count = [](const pbx::shared_string& key) {
            services->calls.push_back("fail_count " + str(key));
        };
        n.find_registration = [](const pbx::shared_string& key, pbx::registration_view& out) {
            auto it = services->registrations.find(str(key));
            if (it == services->registrations.end())
                return false;
            out = it->second;
            return true;
        };
        n.trunk_flow = [](const pbx::shared_string& key, pbx::shared_string& address, int32_t& port) {
            auto it = services->flows.find(str(key));
            if (it == services->flows.end())
                return false;
            address = pbx::ip_text_to_bytes(ss(it->second.first));
            port = it->second.second;
            return true;
        };
        n.trunk_registration_address = [](const pbx::shared_string& key, int32_t& transport,
                                          pbx::shared_string& address) {
            auto it = services->registered_trunks.find(str(key));
            if (it == services->registered_trunks.end())
                return false;
            transport = it->second.first;
            address = ss(it->second.second);
            return true;
        };
        n.ringtone_entries = [](const pbx::shared_string& name, std::vector<pbx::ringtone_entry>& out) {
            auto it = services->ringtones.find(str(name));
            if (it == services->ringtones.end())
                return false;
            out = it->second;
            return true;
        };
        // {name} replaced by its value, as the ringtone table's owner does.
        n.replace_placeholders = [](const pbx::shared_string& text,
                                    const std::map<pbx::shared_string, pbx::shared_string>& values) {
            pbx::shared_string out = text;
            for (const auto& [name, value] : values) {
                pbx::shared_string key = "{";
                key.append(name);
                key.append("}");
                out = out.replace_all(key, value);
            }
            return out;
        };
    }

    test_support::seam_override<pbx::callport_services> saved_{pbx::callport_neighbours};
};

} // namespace callport_test
