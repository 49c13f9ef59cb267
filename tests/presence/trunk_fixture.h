#pragma once
// The server half with the trunk registration wired: the send path of the
// SIP core (send_fixture), the trunk table, and helpers that set up a
// trunk through message 59, read the REGISTER it sent and answer it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "callport/neighbours.h"
#include "presence/trunk_registration.h"
#include "sip/send_fixture.h"
#include "sip/trunk_table.h"
#include "support/seam_override.h"

namespace trunk_test {

using sip_test::posted_message;
using sip_test::ss;
using sip_test::str;

using field_list = std::initializer_list<std::pair<int, const char*>>;

// Fields of message 59.
constexpr int f_key = 85, f_name = 147, f_type = 149, f_account = 1, f_registrar = 114, f_user = 153,
              f_pass = 95, f_expires = 50, f_fraction = 56, f_minimum = 76, f_aadr = 3, f_require = 105,
              f_proxy = 91, f_uuid = 158, f_use_uuid = 157, f_reregister_dns = 163, f_dis = 40, f_keep = 70,
              f_domain = 43, f_domain_names = 44, f_dids = 37, f_dir = 38, f_glob = 167, f_dial_extension = 31;

class trunk_fixture : public sip_test::send_fixture {
protected:
    test_support::seam_override<pbx::message_bus_neighbours> saved_bus_{pbx::bus_neighbours};
    test_support::seam_override<pbx::callport_services> saved_callport_{pbx::callport_neighbours};
    test_support::seam_override<pbx::bus_handler_table> saved_handlers_{pbx::bus_handlers};

    void SetUp() override
    {
        send_fixture::SetUp();
        pbx::wire_trunks();
        // The trunk table's messages, as the SIP core registers them.
        pbx::register_trunk_handlers();
        pbx::trunk_clear_all();
    }

    void TearDown() override
    {
        pbx::trunk_clear_all();
        send_fixture::TearDown();
    }

    // Message 59 with a registering trunk's fields, then the given ones
    // (a later field replaces an earlier one of the same tag).
    static void setup(const char* key, field_list fields, bool registering = true)
    {
        std::vector<std::pair<int, std::string>> all;
        all.emplace_back(f_key, key);
        all.emplace_back(f_name, std::string("Provider ") + key);
        if (registering) {
            all.emplace_back(f_type, "register");
            all.emplace_back(f_account, "4930555");
            all.emplace_back(f_registrar, "127.0.0.1:5070");
            all.emplace_back(f_pass, "s3cret-pw");
        }
        for (const auto& [tag, value] : fields) {
            bool replaced = false;
            for (auto& f : all)
                if (f.first == tag) {
                    f.second = value;
                    replaced = true;
                }
            if (!replaced)
                all.emplace_back(tag, value);
        }
        pbx::tlv_builder b;
        for (const auto& [tag, value] : all)
            b.add(tag, ss(value));
        pbx::soap_setup_trunk(b.body());
    }

    static pbx::trunk& record(const char* key) { return pbx::trunk_map.at(pbx::shared_string(key)); }

    // The posted messages of one type.
    static std::vector<posted_message> of_type(const std::vector<posted_message>& all, int type)
    {
        std::vector<posted_message> out;
        for (const posted_message& m : all)
            if (m.type == type)
                out.push_back(m);
        return out;
    }

    // The SIP requests of a method among the posted packets.
    static std::vector<posted_message> requests(const std::vector<posted_message>& all, const std::string& method)
    {
        std::vector<posted_message> out;
        for (const posted_message& m : of_type(all, 57))
            if (m.start_line().rfind(method + " ", 0) == 0)
                out.push_back(m);
        return out;
    }

    // Every header line of that name in the packet.
    static std::vector<std::string> headers(const posted_message& m, const std::string& name)
    {
        std::vector<std::string> out;
        for (const std::string& line : m.packet_lines())
            if (line.rfind(name + ": ", 0) == 0)
                out.push_back(line.substr(name.size() + 2));
        return out;
    }

    // The answer of the registrar at 127.0.0.1:5070 over UDP to the REGISTER.
    static pbx::sip_message answer(const posted_message& reg, int status, const std::string& reason,
                                   const std::string& extra = "")
    {
        const std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n" +
                                 "Via: " + reg.via() + "\r\n" + "From: " + reg.header("From") + "\r\n" +
                                 "To: " + reg.header("To") + ";tag=registrar-1\r\n" +
                                 "Call-ID: " + reg.header("Call-ID") + "\r\n" + "CSeq: " + reg.header("CSeq") +
                                 "\r\n" + extra + "Content-Length: 0\r\n\r\n";
        pbx::sip_message r = pbx::sip_message::from_text(ss(text));
        r.transport = 1;
        r.connection = "udp:1";
        r.source = sip_test::ap("127.0.0.1", 5070);
        return r;
    }

    // Sets the trunk up and returns the REGISTER it sent at once.
    posted_message registered_request(const char* key, field_list fields)
    {
        setup(key, fields);
        const std::vector<posted_message> sent = requests(take_posted(), "REGISTER");
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? posted_message() : sent.back();
    }
};

} // namespace trunk_test
