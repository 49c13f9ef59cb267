/*
 * Runs split_via over a table of Via header values and compares its verdict and the four parts it
 * fills with the expected ones.
 */
#include "sip/via_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace via_parts_test_cpp {

using namespace pbx;

TEST(via_parts, protocol_sent_by_and_parameters_with_the_white_space_sip_allows)
{
    struct case_ {
        const char* value;
        bool split;
        const char* protocol;
        const char* transport;
        const char* sent_by;
        const char* parameters;
    } const cases[] = {
        {"SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK-1", true, "SIP/2.0/UDP", "UDP", "10.0.0.2:5060",
         "branch=z9hG4bK-1"},
        {"SIP  /   2.0\r\n /UDP\r\n    192.0.2.2;rport;branch=390skdjuw", true, "SIP/2.0/UDP", "UDP", "192.0.2.2",
         "rport;branch=390skdjuw"},
        {"sip/2.0/tls\t[2001:db8::5]:5061 ; received=192.0.2.1", true, "sip/2.0/tls", "tls", "[2001:db8::5]:5061",
         " received=192.0.2.1"},
        {" SIP/2.0/TCP host", true, "SIP/2.0/TCP", "TCP", "host", ""},
        {"SIP/2.0/UDP", false, "", "", "", ""},
        {"SIP/2.0/UDP ;branch=x", false, "", "", "", ""},
        {"SIP/2.0 UDP host", false, "", "", "", ""},
        {"SIP//UDP host", false, "", "", "", ""},
        {"SIP/2.0/UDP/X host", false, "", "", "", ""},
        {"", false, "", "", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.value);
        // Fresh for each row, because a rejected value must leave the four parts empty and
        // leftovers would hide or fake that.
        via_parts parts;
        ASSERT_EQ(split_via(shared_string(c.value), parts), c.split);
        EXPECT_EQ(std::string(parts.protocol.data(), size_t(parts.protocol.length())), c.protocol);
        EXPECT_EQ(std::string(parts.transport.data(), size_t(parts.transport.length())), c.transport);
        EXPECT_EQ(std::string(parts.sent_by.data(), size_t(parts.sent_by.length())), c.sent_by);
        EXPECT_EQ(std::string(parts.parameters.data(), size_t(parts.parameters.length())), c.parameters);
    }
}

} // namespace via_parts_test_cpp
