#include "callport/pnp_subscribe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/tlv.h"
#include "callport/wiring.h"
#include "support/seam_override.h"
#include "travel_fixture.h"

namespace pnp_subscribe_test_cpp {

using namespace pbx;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::travel_fixture;
using callport_test::tlog;
using callport_test::travel_now;

namespace {

using pnp_subscribe = travel_fixture;

const std::string profile_event = "Event: ua-profile;profile-type=\"device\";vendor=v;model=m;version=1\r\n";

std::string profile_request(int cseq = 1, const std::string& user = "0004f2aabbcc", bool contact = true)
{
    return travel_fixture::request_text("SUBSCRIBE", "pnp-1@phone", cseq, "",
                                        profile_event + (contact ? "Contact: <sip:phone@127.0.0.1:5080>\r\n" : ""),
                                        "sip:" + user + "@pbx.example");
}

TEST_F(pnp_subscribe, a_profile_request_is_reported_and_waits_for_the_address)
{
    take_posted();
    forward(profile_request());
    const std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u) << "no answer yet";
    EXPECT_EQ(posted[0].type, 80);
    EXPECT_EQ(posted[0].get(4), "0004F2AABBCC");
    std::vector<std::string> values;
    for (const auto& [tag, value] : posted[0].fields)
        values.push_back(value);
    EXPECT_EQ(values, (std::vector<std::string>{"127.0.0.1", "0004F2AABBCC", "v", "m", "1"}));
    ASSERT_EQ(pnp_subscription_map.size(), 1u);
    EXPECT_TRUE(pnp_subscription_map.begin()->second.response_pending);
    EXPECT_TRUE(registration_map.empty());

    // Eleven characters are no hardware address: the registrar takes it.
    forward(profile_request(1, "0004f2aabbc"));
    EXPECT_EQ(pnp_subscription_map.size(), 1u);
    EXPECT_EQ(registration_map.size(), 1u);
    // A longer user part keeps its last twelve characters.
    sip_message m = sip_message::from_text(ss(profile_request(1, "MAC0004f2aabbcc")));
    EXPECT_EQ(str(pnp_device_key(m)), "0004F2AABBCC");
}

TEST_F(pnp_subscribe, the_address_brings_the_owed_200_and_a_final_notify)
{
    forward(profile_request());
    sent();
    end_subscription("0004F2AABBCC", "https://prov.example/p/0004f2aabbcc.xml");
    const std::vector<posted_message> packets = sent();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].start_line(), "SIP/2.0 200 Ok");
    EXPECT_EQ(packets[0].get(4), std::string("\x7f\x00\x00\x01", 4));
    EXPECT_EQ(packets[0].get(101), "5080");
    EXPECT_EQ(packets[1].start_line(), "NOTIFY sip:phone@127.0.0.1:5080 SIP/2.0");
    EXPECT_EQ(packets[1].header("Subscription-State"), "terminated;reason=timeout");
    EXPECT_EQ(packets[1].header("Content-Type"), "application/url");
    EXPECT_EQ(packets[1].header("CSeq"), "1 NOTIFY");
    const std::string via = packets[1].via();
    EXPECT_EQ(via.find("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch="), 0u) << via;
    EXPECT_EQ(via.find("z9hG4bK"), std::string::npos) << via;
    std::string body;
    for (const sip_test::element& e : sip_test::elements_of(ss(packets[1].get(73))))
        if (e.first == 15)
            body = e.second;
    EXPECT_EQ(body, "https://prov.example/p/0004f2aabbcc.xml");

    // A repeat after the NOTIFY is answered at once.
    forward(profile_request(2));
    const std::vector<posted_message> again = sent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].start_line(), "SIP/2.0 200 Ok");
    EXPECT_EQ(again[0].header("CSeq"), "2 SUBSCRIBE");
}

TEST_F(pnp_subscribe, without_contact_only_the_200_and_after_expiry_nothing)
{
    forward(profile_request(1, "0004f2aabbcc", false));
    sent();
    end_subscription("0004F2AABBCC", "https://prov.example/x");
    EXPECT_EQ(start_lines(), std::vector<std::string>{"SIP/2.0 200 Ok"});

    forward(profile_request(2));
    sent();
    // The entry's 30 seconds run out.
    ASSERT_TRUE(pnp_subscription_map.begin()->second.timer.armed());
    pnp_subscription_expired("0004F2AABBCC");
    EXPECT_TRUE(pnp_subscription_map.empty());
    end_subscription("0004F2AABBCC", "https://prov.example/x");
    EXPECT_TRUE(start_lines().empty());
}

TEST_F(pnp_subscribe, message_79_reaches_end_subscription_once_wired)
{
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    wire_callport();
    forward(profile_request());
    sent();
    tlv_builder b;
    b.add(71, "0004F2AABBCC");
    b.add(151, "https://prov.example/y");
    pbxsrv_dispatch(b.message(to_server::end_subscription));
    EXPECT_TRUE(pnp_subscription_map.begin()->second.ended);
    EXPECT_EQ(sent().size(), 2u);
}

} // namespace

} // namespace pnp_subscribe_test_cpp
