/*
 * Tests which SIP packets reach the global packet log, a domain's own log and the packet capture,
 * and with what text they are stored. The fixture feeds two sets of switches: control_settings,
 * read through the replaced ctrl_read_registry for packets given to log_sip_packet, and the server
 * settings, which decide for a message's trace_rx. A test sets switches or a domain filter, passes
 * packets in and reads the stored lines back. Log stores and filters outlive a test, so the
 * fixture resets the filters and the store of domain 7 before and after, and messages are read
 * straight from a store under log_lock.
 */
#include "sip/packet_log.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/table.h"
#include "sip/neighbours.h"
#include "sip/sip_message.h"
#include "sip/sip_settings.h"
#include "sip_support.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace packet_log_test_cpp {

using namespace pbx;
using sip_test::server_setting;
using sip_test::ss;
using sip_test::str;
using sip_test::ap;
using sip_test::control_setting;
using sip_test::control_settings;

namespace {

using sip_test::captured_packet;
using sip_test::taken_captures;

// The key is the 40 characters between "inline:" and the first "|". The fields behind it are no
// part of the key and have to stay readable when it is masked.
const char* const key_line = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj|2^20|1:32";

class packet_log : public testing::Test {
protected:
    void SetUp() override
    {
        ctrl_read_registry = control_setting;
        // Called for its effect only: it takes away captures that an earlier test left, which
        // would otherwise be counted in this one.
        taken_captures();
        defaults();
        reset_sip_log_filters();
        domain_log_clear();
    }
    void TearDown() override
    {
        reset_sip_log_filters();
        reset_server_settings();
        domain_log_clear();
    }

    // Turns every switch off in both halves. The word has to be "false": for the control half "",
    // "0" and "FALSE" all count as on, as the first test shows, so a switch left empty would
    // select packets.
    static void defaults()
    {
        control_settings = {{setting_log_sip_register, "false"},
                    {setting_log_sip_subnot, "false"},
                    {setting_log_sip_other, "false"},
                    {setting_log_sip_dialog, "false"},
                    {setting_log_sip_watchlist, ""}};
        reset_server_settings();
        for (const char* name : {"log_sip_register", "log_sip_subnot", "log_sip_other", "log_sip_dialog"})
            server_setting(name, "false");
    }

    // "<level> <category> <text>" of a domain's store.
    static std::vector<std::string> domain_lines(int domain = 7)
    {
        std::vector<std::string> out;
        // The texts are copied out while the lock is held, so the caller can compare them without
        // it.
        log_lock.lock("test", 1);
        for (const log_message& m : log_domain_store(domain).messages)
            out.push_back(std::to_string(m.level) + " " + std::to_string(m.category) + " " + str(m.text));
        log_lock.unlock("test", 2);
        return out;
    }
    // Besides the messages it resets the count and the record of the last line with its repeat
    // count, so that a first line equal to the last one of an earlier test is not measured against
    // old state.
    static void domain_log_clear(int domain = 7)
    {
        log_store& s = log_domain_store(domain);
        s.max_count = 100;
        log_lock.lock("test", 1);
        s.messages.clear();
        s.count = 0;
        s.last_text = shared_string();
        s.last_extra = shared_string();
        s.repeat_count = 0;
        log_lock.unlock("test", 2);
    }

    // Members are constructed before SetUp runs and destroyed after TearDown, so this holds the
    // reader that was in place before SetUp installed control_setting.
    test_support::seam_override<settings_reader> saved_reader_{ctrl_read_registry};
    test_support::seam_override<sip_core_neighbours> saved_{sip_neighbours};
};

TEST_F(packet_log, global_selection_by_settings_and_watch_list)
{
    test_support::log_capture log(log_category_packets, 0);
    const address_port local = ap("192.0.2.1", 5060);
    // A setting of -1 changes nothing, so such a case runs with every switch off.
    struct case_ {
        int setting;
        const char* value;
        const char* method;
        int port;
        const char* remote;
        bool logged;
    };
    // The port matters to dialog packets: with the dialog switch on, BYE is logged at 1023 but not
    // at -1. REGISTER is selected by its method alone, at port 5 as at 1024. Methods are compared
    // with their case, so "notify" does not fall under the subnot switch.
    const case_ cases[] = {
        {-1, "", "REGISTER", 1024, "198.51.100.1", false},
        {-1, "", "INVITE", 5, "198.51.100.1", false},
        {setting_log_sip_register, "true", "REGISTER", 5, "198.51.100.1", true},
        {setting_log_sip_register, "0", "REGISTER", 1024, "198.51.100.1", true},
        {setting_log_sip_register, "", "REGISTER", 1024, "198.51.100.1", true},
        {setting_log_sip_register, "FALSE", "REGISTER", 1024, "198.51.100.1", true},
        {setting_log_sip_register, "true", "INVITE", 1024, "198.51.100.1", false},
        {setting_log_sip_dialog, "true", "BYE", 1023, "198.51.100.1", true},
        {setting_log_sip_dialog, "true", "BYE", -1, "198.51.100.1", false},
        // Sent INVITEs outside a call port are "other" packets.
        {setting_log_sip_dialog, "true", "INVITE", 1024, "198.51.100.1", false},
        {setting_log_sip_other, "true", "INVITE", 1024, "198.51.100.1", true},
        {setting_log_sip_subnot, "true", "NOTIFY", 1024, "198.51.100.1", true},
        {setting_log_sip_subnot, "true", "SUBSCRIBE", 1024, "198.51.100.1", true},
        {setting_log_sip_subnot, "true", "notify", 1024, "198.51.100.1", false},
        // One watched address: every port of it, and nothing else.
        {setting_log_sip_watchlist, "192.168.1.5", "OPTIONS", 1024, "192.168.1.5", true},
        {setting_log_sip_watchlist, "10.1.1.1  192.168.1.5", "OPTIONS", 1024, "192.168.1.6", false},
        {setting_log_sip_watchlist, "bogus 2001:db8::7", "OPTIONS", 1024, "2001:db8::7", true},
    };
    for (const case_& c : cases) {
        // Starts afresh, so that the switch of the case before cannot select this packet.
        defaults();
        if (c.setting >= 0)
            control_settings[c.setting] = c.value;
        log.clear();
        // The remote port differs between cases, 39999 for port -1 and 41024 for port 1024, while
        // the watch list names addresses without ports.
        const address_port remote = ap(c.remote, 40000 + c.port);
        log_sip_packet(0, c.port, "X sip:a SIP/2.0\r\n\r\n", c.method, "Tx", local, remote);
        // Reads the lines of every category, so a packet stored under a wrong one shows up instead
        // of looking like no line at all.
        const std::vector<test_support::logged_line> lines = log.stored(test_support::log_capture::every_category);
        ASSERT_EQ(lines.size(), c.logged ? 1u : 0u) << c.method << " " << c.value << log.all();
        if (c.logged) {
            EXPECT_EQ(lines[0].category, log_category_packets);
            EXPECT_EQ(lines[0].level, 5);
            EXPECT_EQ(lines[0].text, "SIP Tx " + str(ip_port_to_string(remote)) + ":");
        }
    }
}

// A text of white space alone counts as a keep-alive. The "other" switch is on, and packets of
// port 3 are captured in the next test, so the empty global log and capture are due to the text.
TEST_F(packet_log, keep_alives_are_neither_logged_nor_captured)
{
    test_support::log_capture log(log_category_packets, 0);
    control_settings[setting_log_sip_other] = "true";
    log_sip_packet(7, 3, "\r\n", "", "Tx", ap("192.0.2.1", 5060), ap("198.51.100.1", 5060));
    log_sip_packet(7, 3, " \r\n\t\r\n", "", "Tx", ap("192.0.2.1", 5060), ap("198.51.100.1", 5060));
    EXPECT_TRUE(log.stored().empty());
    EXPECT_TRUE(taken_captures().empty());
    EXPECT_TRUE(domain_lines().empty());
}

// The capture gets the packet byte for byte, while in the log each key character becomes one star.
// The length therefore stays the same: 40 stars up to the "|" for the first key, 11 up to the line
// end for the second, which has no further fields.
TEST_F(packet_log, keys_are_starred_in_the_log_only)
{
    test_support::log_capture log(log_category_packets, 0);
    control_settings[setting_log_sip_dialog] = "true";
    const std::string packet = std::string("SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n\r\nv=0\r\n") + key_line +
                               "\r\na=crypto:2 AES_256_CM_HMAC_SHA1_80 inline:QUJDREVGR0g\r\n";
    log_sip_packet(0, 3, ss(packet), "INVITE", "Tx", ap("192.0.2.1", 5060), ap("198.51.100.1", 5060));
    const std::vector<captured_packet> captures = taken_captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].port, 3);
    EXPECT_EQ(captures[0].packet, packet);
    log_lock.lock("test", 1);
    const std::string extra = str(global_log.messages.back().extra);
    log_lock.unlock("test", 2);
    EXPECT_EQ(extra.size(), packet.size());
    EXPECT_EQ(extra.find("d0RmdmcmV"), std::string::npos);
    EXPECT_EQ(extra.find("QUJDREVGR0g"), std::string::npos);
    EXPECT_NE(extra.find("inline:" + std::string(40, '*') + "|2^20|1:32\r\n"), std::string::npos) << extra;
    EXPECT_NE(extra.find("inline:" + std::string(11, '*') + "\r\n"), std::string::npos) << extra;
    EXPECT_EQ(str(mask_srtp_keys("no keys here")), "no keys here");
}

TEST_F(packet_log, domain_filter)
{
    const sip_log_filter f = sip_log_filter::parse("regs=true watchlist=10.0.0.1+10.0.0.2 dialog=yes other=false "
                                                   "Subnot=true watchlist=2001:db8::1%2010.0.0.9 length=100");
    EXPECT_TRUE(f.regs);
    // Unlike the global switches, a filter switch is on for the exact word "true" only, so "yes"
    // leaves dialog off. Names count by case too: "Subnot" does not set subnot.
    EXPECT_FALSE(f.dialog);
    EXPECT_FALSE(f.subnot);
    EXPECT_FALSE(f.other);
    EXPECT_EQ(f.watchlist.size(), 4u);

    struct case_ {
        const char* method;
        const char* address;
        int port;
        bool matches;
    };
    // Only regs is on, so REGISTER passes by its method and the other matches come from the watch
    // list, whatever the port: 12, 1024 and -5 all match.
    const case_ cases[] = {
        {"REGISTER", "198.51.100.1", 1024, true},   {"INVITE", "198.51.100.1", 1024, false},
        {"BYE", "198.51.100.1", 12, false},         {"INVITE", "10.0.0.2", 12, true},
        {"OPTIONS", "10.0.0.1", 1024, true},        {"NOTIFY", "2001:db8::1", 1024, true},
        {"MESSAGE", "10.0.0.3", 1024, false},       {"SUBSCRIBE", "10.0.0.9", -5, true},
    };
    for (const case_& c : cases)
        EXPECT_EQ(f.matches(c.method, ap(c.address, 5060), c.port), c.matches) << c.method << " " << c.address;

    // Later entries override; "true" exactly.
    EXPECT_FALSE(sip_log_filter::parse("regs=true regs=TRUE").regs);
    EXPECT_TRUE(sip_log_filter::parse("other=false other=true").other);
    EXPECT_TRUE(sip_log_filter::parse("").watchlist.empty());
}

TEST_F(packet_log, domain_log_of_sent_packets)
{
    // The column may already be there from another test of the same process.
    if (!tables::domains.has_column("log_level"))
        tables::domains.add_plain_column("log_level");
    const int32_t d = tables::domains.create(false);
    ASSERT_GT(d, 0);
    domain_log_clear(d);
    tables::domains.set(d, "log_level", "regs=true watchlist=10.0.0.1+10.0.0.2 dialog=yes", false, false);
    const address_port local = ap("192.0.2.1", 5060);
    log_sip_packet(d, 1024, "REGISTER sip:h SIP/2.0\r\n\r\n", "REGISTER", "Tx", local, ap("198.51.100.1", 5060));
    log_sip_packet(d, 4, "INVITE sip:h SIP/2.0\r\n\r\n", "INVITE", "Tx", local, ap("198.51.100.1", 5060));
    log_sip_packet(d, 4, "BYE sip:h SIP/2.0\r\n\r\n", "BYE", "Tx", local, ap("10.0.0.2", 5070));
    log_domain_invite(d, 4, ap("10.0.0.1", 5062), "INVITE sip:h SIP/2.0\r\n\r\n");
    log_domain_invite(d, 4, ap("10.0.0.3", 5062), "INVITE sip:h SIP/2.0\r\n\r\n");
    EXPECT_EQ(domain_lines(d), (std::vector<std::string>{"5 15 SIP Tx 198.51.100.1:5060:",
                                                         "5 15 SIP Tx 10.0.0.2:5070:", "5 15 SIP Rx 10.0.0.1:5062:"}));
    // The filter stays cached until the domain's text is applied again.
    tables::domains.set(d, "log_level", "", false, false);
    // The column is empty by now, yet the cached filter still has regs on, so this packet makes
    // the fourth line.
    log_sip_packet(d, 1024, "REGISTER sip:h SIP/2.0\r\n\r\n", "REGISTER", "Tx", local, ap("198.51.100.1", 5061));
    EXPECT_EQ(domain_lines(d).size(), 4u);
    // With the cached filter gone, the next packet is judged by the empty column and no fifth line
    // comes.
    erase_sip_log_filter(d);
    log_sip_packet(d, 1024, "REGISTER sip:h SIP/2.0\r\n\r\n", "REGISTER", "Tx", local, ap("198.51.100.1", 5062));
    EXPECT_EQ(domain_lines(d).size(), 4u);
    tables::domains.remove(d);
}

TEST_F(packet_log, received_messages)
{
    test_support::log_capture log(log_category_packets, 0);
    const std::string text = std::string("INVITE sip:h SIP/2.0\r\nCSeq: 1 INVITE\r\n\r\nv=0\r\n") + key_line + "\r\n";
    sip_message m = sip_message::from_text(ss(text));
    m.source = ap("198.51.100.1", 5060);

    // Received INVITEs are dialog packets; the server half's copy decides.
    m.trace_rx();
    control_settings[setting_log_sip_dialog] = "true";
    m.trace_rx();
    EXPECT_TRUE(log.stored().empty());
    server_setting("log_sip_dialog", "yes");
    m.trace_rx();
    ASSERT_EQ(log.lines(), std::vector<std::string>{"5 SIP Rx 198.51.100.1:5060:"});
    log_lock.lock("test", 1);
    EXPECT_EQ(str(global_log.messages.back().extra).find("d0RmdmcmV"), std::string::npos);
    log_lock.unlock("test", 2);
    // With the dialog switch off again, the source address alone selects the message.
    server_setting("log_sip_dialog", "false");
    server_setting("log_sip_watchlist", "198.51.100.1");
    log.clear();
    m.trace_rx();
    EXPECT_EQ(log.lines().size(), 1u);

    // Into the domain log once, whoever learns the domain.
    srv_set_sip_log_filter(7, "dialog=true");
    // Domain 0 stands for a domain not yet known: nothing is logged and the message stays open, so
    // the next call with 7 can still log it. That call sets traced, which keeps the third call
    // from adding a second line.
    m.trace_received(0, 4);
    EXPECT_EQ(m.domain, 0);
    m.trace_received(7, 4);
    m.trace_received(7, 4);
    EXPECT_EQ(m.domain, 7);
    EXPECT_TRUE(m.traced);
    EXPECT_EQ(domain_lines(), std::vector<std::string>{"5 15 SIP Rx 198.51.100.1:5060:"});

    // A locally made 408 or 404 is never traced; an empty text removes the
    // domain's filter.
    sip_message timeout = sip_message::from_text("SIP/2.0 408 Request Timeout\r\nCSeq: 1 INVITE\r\n\r\n");
    timeout.local_response = true;
    timeout.trace_received(7, 4);
    EXPECT_FALSE(timeout.traced);
    srv_set_sip_log_filter(7, "");
    sip_message other = sip_message::from_text("SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n\r\n");
    other.trace_received(7, 4);
    // The flag tells that the message has been through the domain log's check, not that a line was
    // stored: the filter is gone and the count stays at 1.
    EXPECT_TRUE(other.traced);
    EXPECT_EQ(domain_lines().size(), 1u);
}

} // namespace

} // namespace packet_log_test_cpp
