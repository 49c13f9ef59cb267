/*
 * Checks the CSTA answers that only read state: the device list, the agent state and the presence
 * state. Device lists are built by direct calls, once as plain XML and once as framed segments,
 * while the other two go through a logged-in connection as requests. Each test first shapes the
 * tables or swaps a neighbour function, then compares the XML, in places byte for byte. Agent
 * answers depend on those swapped functions, so their order within the test matters.
 */
#include "cti/csta/csta_queries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cti_fixture.h"
#include "presence/feature_neighbours.h"

namespace csta_queries_test_cpp {

using namespace pbx;
using namespace cti_test;

class csta_queries : public cti_fixture {
protected:
    void SetUp() override
    {
        cti_fixture::SetUp();
        c_ = &connect();
        login_domain(*c_);
    }
    // Returns the first frame only, or an empty string if no frame came, which then fails the
    // caller's comparison.
    std::string answer(const std::string& name, const std::string& content)
    {
        const std::vector<received> got = ask(*c_, request_xml(name, content));
        return got.empty() ? std::string() : got[0].xml;
    }

    http_request* c_ = nullptr;
    // Built around the shared feature_neighbours table for the length of each test, because the
    // agent test writes its own function into it.
    test_support::seam_override<feature_key_services> saved_features_{feature_neighbours};
};

TEST_F(csta_queries, device_list_holds_the_extensions_in_name_order)
{
    // A domain of its own keeps the fixture's extensions out of the exact text expected below.
    const int32_t d = add_domain("list.example");
    add_account(d, "extensions", "100");
    add_account(d, "extensions", "101");
    // Names sort as text, not as numbers, so 1000 lands between 100 and 101. It is added after
    // 101, so creation order would not pass either.
    add_account(d, "extensions", "1000");
    add_account(d, "acds", "200");
    add_account(d, "ivrnodes", "300");
    const int32_t off = add_account(d, "extensions", "102");
    // A disabled extension is left out of the list, just as the accounts of other types are.
    tables::users.set(off, "disabled", "true", false, false);
    const std::string xml = str(csta_device_list(d, text("ref&1")));
    EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                   "<SwitchingFunctionDevices xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
                   "<serviceCrossRefID>ref&amp;1</serviceCrossRefID>\r\n"
                   "<lastSegment>true</lastSegment><deviceList>"
                   "<device><deviceID>100</deviceID><name>100</name></device>"
                   "<device><deviceID>1000</deviceID><name>1000</name></device>"
                   "<device><deviceID>101</deviceID><name>101</name></device>"
                   "</deviceList></SwitchingFunctionDevices>");
    const std::vector<shared_string> frames = csta_device_list_frames(d, text("ref&1"));
    ASSERT_EQ(frames.size(), 1u);
    // The first eight bytes are the frame header: the length sits in bytes 2 and 3, the invoke id
    // in the next four. The XML starts at offset 8 and equals the unframed list.
    EXPECT_EQ(str(frames[0].substr(4, 4)), "9999");
    EXPECT_EQ(str(frames[0].substr_from(8)), xml);
}

TEST_F(csta_queries, long_device_lists_go_out_in_segments)
{
    const int32_t d = add_domain("big.example");
    // 24 names of 4000 characters make 96000 bytes, more than the 65535 that a 16-bit length can
    // express, so the list cannot fit in one frame.
    const std::string name(4000, 'x');
    for (int i = 0; i < 24; ++i)
        add_account(d, "extensions", std::to_string(10000 + i));
    for (int32_t account : find_users(text("domain"), shared_string(d)))
        tables::extensions.set(type_row(account), "display_name", text(name), false, false);
    const std::vector<shared_string> frames = csta_device_list_frames(d, text("ref"));
    ASSERT_GE(frames.size(), 2u);
    int devices = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string frame = str(frames[i]);
        // The length is big-endian and counts the header too: bytes 0x01 0x2C mean 300. The casts
        // to uint8_t matter where char is signed, since a byte of 0x80 or more would otherwise
        // turn negative and spoil the sum.
        const int length = (uint8_t(frame[2]) << 8) | uint8_t(frame[3]);
        EXPECT_EQ(size_t(length), frame.size());
        EXPECT_LE(frame.size(), 65535u);
        // Segments are numbered from 1, and only the final one may say that it is the last.
        EXPECT_EQ(element(frame, "segmentID"), std::to_string(i + 1));
        EXPECT_EQ(element(frame, "lastSegment"), i + 1 == frames.size() ? "true" : "false");
        // The closing bracket in the search text keeps <deviceList> and <deviceID> from being
        // counted.
        for (size_t at = frame.find("<device>"); at != std::string::npos; at = frame.find("<device>", at + 1))
            ++devices;
    }
    // The total over all frames shows a device lost or sent twice where the list is cut.
    EXPECT_EQ(devices, 24);
}

TEST_F(csta_queries, agent_state_lists_the_groups)
{
    const int32_t g1 = add_account(domain, "acds", "81");
    const int32_t g2 = add_account(domain, "acds", "82");
    cti_neighbours.acd_agent_csta_state = [](int32_t, int32_t group, const shared_string& device) {
        return text(str(device) + (group % 2 ? "-odd" : "-even"));
    };
    feature_neighbours.acd_agent_logged_in_any = [](int32_t) { return true; };
    const std::string all = answer("GetAgentState", "<device>41</device>");
    EXPECT_EQ(all, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                   "<GetAgentStateResponse xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed5\">\r\n"
                   "<agentStateList><agentStateEntry><agentID>41</agentID><loggedOnState>true</loggedOnState>"
                   "<agentInfo><agentInfoItem><acdGroup>81@dom.example</acdGroup><agentState>41" +
                       std::string(g1 % 2 ? "-odd" : "-even") +
                       "</agentState></agentInfoItem><agentInfoItem><acdGroup>82@dom.example</acdGroup><agentState>41" +
                       (g2 % 2 ? "-odd" : "-even") +
                       "</agentState></agentInfoItem></agentInfo></agentStateEntry></agentStateList>\r\n"
                       "</GetAgentStateResponse>");
    // The default of an unbuilt agent-group side: "agentNull".
    cti_neighbours.acd_agent_csta_state = nullptr;
    // A group named in the request is echoed as written, 82, without the domain that the full
    // listing adds. The logged-on flag is false although acd_agent_logged_in_any still answers
    // true, so that function alone does not decide it here.
    const std::string one = answer("GetAgentState", "<device>41</device><acdGroup>82</acdGroup>");
    EXPECT_NE(one.find("<agentInfoItem><acdGroup>82</acdGroup><agentState>agentNull</agentState>"), std::string::npos);
    EXPECT_NE(one.find("<loggedOnState>false</loggedOnState>"), std::string::npos);

    EXPECT_EQ(answer("GetAgentState", "<device>41</device><acdGroup>99</acdGroup>"), error_xml("invalidAgentGroup"));
    // Both names are unknown here, and the device error wins, so the device is checked before the
    // group.
    EXPECT_EQ(answer("GetAgentState", "<device>99</device><acdGroup>98</acdGroup>"), error_xml("invalidDeviceID"));
    const int32_t amp = add_account(domain, "extensions", "a&b");
    (void)amp;
    // The device name is unescaped to find the account a&b and escaped again in the answer.
    EXPECT_NE(answer("GetAgentState", "<device>a&amp;b</device>").find("<agentID>a&amp;b</agentID>"),
              std::string::npos);
}

TEST_F(csta_queries, presence_state_sums_up_the_account)
{
    // Packs the four flags into one string in the order available, busy, dnd, offline, so each
    // check also proves that the other three are false.
    auto state = [&](const char* device) {
        const std::string xml = answer("GetPresenceState", std::string("<device>") + device + "</device>");
        return element(xml, "available") + " " + element(xml, "busy") + " " + element(xml, "dnd") + " " +
               element(xml, "offline");
    };
    const int32_t token = tables::fcmregs.create(false);
    // A registration row with a token is enough to make 41 available, without any call or other
    // sign of presence.
    tables::fcmregs.set(token, "user", shared_string(ext41), false, false);
    tables::fcmregs.set(token, "token", text("tok"), false, false);
    EXPECT_EQ(state("41"), "true false false false");
    tables::extensions.set(type_row(ext41), "dnd", "true", false, false);
    EXPECT_EQ(state("41"), "false false true false");
    // Do-not-disturb is cleared first, so the next state can come only from the leg.
    tables::extensions.set(type_row(ext41), "dnd", "", false, false);
    add_leg(add_call("ringing"), "r@host", ext41, "pr", "ringing");
    // A leg that is still ringing already counts as busy, and busy hides available although the
    // registration remains.
    EXPECT_EQ(state("41"), "false true false false");
    EXPECT_EQ(state("42"), "false false false true");
    // A node is never busy, even with legs naming it.
    add_leg(add_call("node"), "n@host", ivr50, "pn");
    EXPECT_EQ(state("50"), "false false false true");
    EXPECT_EQ(answer("GetPresenceState", "<device>99</device>"), error_xml("invalidDeviceID"));
    const std::string xml = answer("GetPresenceState", "<device>41</device>");
    // Pins the closing tags and their line breaks, which the flag checks above do not look at.
    EXPECT_NE(xml.find("</offline>\r\n</presenceState>\r\n</GetPresenceStateResponse>"), std::string::npos);
}

} // namespace csta_queries_test_cpp
