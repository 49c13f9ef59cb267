#include "sip/packet_assembly.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/encoding.h"
#include "core/memory_pool.h"
#include "core/settings_reader.h"
#include "sip/sip_settings.h"
#include "sip_support.h"
#include "support/log_capture.h"

using namespace pbx;
using sip_test::server_setting;
using sip_test::ss;
using sip_test::str;

namespace {

std::map<int, std::string> settings;

shared_string read_setting(int index)
{
    const auto it = settings.find(index);
    return it == settings.end() ? shared_string() : ss(it->second);
}

address_port ap(const char* address, int port) { return address_port(ip_text_to_bytes(address), port); }

class packet_assembly : public testing::Test {
protected:
    void SetUp() override
    {
        saved_reader_ = ctrl_read_registry;
        saved_bus_ = bus_neighbours;
        ctrl_read_registry = read_setting;
        settings.clear();
        ctrl_reset_sip_ip_representations();
        reset_sip_ip_representations();
    }
    void TearDown() override
    {
        ctrl_read_registry = saved_reader_;
        bus_neighbours = saved_bus_;
        ctrl_reset_sip_ip_representations();
        reset_sip_ip_representations();
    }

    settings_reader saved_reader_ = nullptr;
    message_bus_neighbours saved_bus_ = bus_neighbours;
};

TEST_F(packet_assembly, placeholders)
{
    struct case_ {
        const char* text;
        const char* local;
        int port;
        const char* media_port;
        const char* bind4;
        const char* bind6;
        const char* expected;
    };
    const case_ cases[] = {
        {"SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port}", "192.0.2.10", 5070, "", "", "",
         "SIP/2.0/udp 192.0.2.10:5070"},
        {"c=IN {x-pre-ipv} {x-pre-adrs}", "192.0.2.10", 5070, "10000", "", "", "c=IN IP4 192.0.2.10"},
        {"{x-pre-adrs}", "192.0.2.10", 5070, "", "198.51.100.7", "", "198.51.100.7"},
        {"{x-pre-adrs}", "192.0.2.10", 5070, "", "0.0.0.0", "", "192.0.2.10"},
        {"{x-pre-adrs}", "192.0.2.10", 5070, "", "2001:db8::9", "", "192.0.2.10"},
        {"{x-pre-lport}/{x-pre-cport}", "192.0.2.10", 5070, "10000", "", "", "10000/10001"},
        // Without a media port the RTCP port is empty, and the byte behind
        // it is kept.
        {"a={x-pre-cport}X{x-pre-lport}Y", "192.0.2.10", 5070, "", "", "", "a=XY"},
        {"{x-pre-unknown}{x-pre-port}{x-pre-port", "192.0.2.10", 5070, "", "", "", "{x-pre-unknown}5070{x-pre-port"},
        {"{{x-pre-port}}", "192.0.2.10", 5070, "", "", "", "{5070}"},
        {"{x}", "192.0.2.10", 5070, "", "", "", "{x}"},
        {"{X-PRE-PORT}", "192.0.2.10", 5070, "", "", "", "{X-PRE-PORT}"},
        {"<sip:a@{x-pre-adr}:{x-pre-port}>", "2001:db8::5", 5080, "", "", "", "<sip:a@[2001:db8::5]:5080>"},
        {"c=IN {x-pre-ipv} {x-pre-adrs}", "2001:db8::5", 5080, "4000", "", "", "c=IN IP6 2001:db8::5"},
        {"{x-pre-adrs}", "2001:db8::5", 5080, "", "198.51.100.7", "2001:db8::99", "2001:db8::99"},
        {"{x-pre-adrs}", "2001:db8::5", 5080, "", "", "::", "2001:db8::5"},
    };
    for (const case_& c : cases) {
        settings[setting_port_bind4] = c.bind4;
        settings[setting_port_bind6] = c.bind6;
        EXPECT_EQ(str(insert_replacement(c.text, ap(c.local, c.port), c.media_port, "udp")), c.expected) << c.text;
    }
}

TEST_F(packet_assembly, elements_join_into_wire_text)
{
    tlv_builder b;
    b.add(packet_tag_start_line, "OPTIONS sip:old SIP/2.0\r\n");
    b.add(packet_tag_start_line, "INVITE sip:{x-pre-adr} SIP/2.0\r\n");
    b.add(packet_tag_expanded_line, "Via: SIP/2.0/{x-pre-trans} {x-pre-adr}\r\n");
    b.add(packet_tag_plain_line, "X-Plain: {x-pre-adr}\r\n");
    b.add(99, "ignored");
    b.add(packet_tag_length_name, "l");
    b.add(packet_tag_body, "c=IN {x-pre-ipv} {x-pre-adrs}\r\n");
    b.add(packet_tag_cseq_method, "INVITE");
    const shared_string packet = b.body();
    const address_port local = ap("192.0.2.10", 5060);

    struct case_ {
        const char* media_port;
        const char* body;
    };
    const case_ cases[] = {{"", "c=IN {x-pre-ipv} {x-pre-adrs}\r\n"}, {"10000", "c=IN IP4 192.0.2.10\r\n"}};
    for (const case_& c : cases) {
        shared_string method;
        const std::string wire = str(assemble_sip_packet(packet, local, c.media_port, "tcp", method));
        EXPECT_EQ(wire, "INVITE sip:192.0.2.10 SIP/2.0\r\nVia: SIP/2.0/tcp 192.0.2.10\r\nX-Plain: {x-pre-adr}\r\n"
                        "l: " + std::to_string(std::string(c.body).size()) + "\r\n\r\n" + c.body);
        EXPECT_EQ(str(method), "INVITE");
    }

    // Without element 60: the start line and the header lines only.
    tlv_builder head;
    head.add(packet_tag_start_line, "BYE sip:x SIP/2.0\r\n");
    head.add(packet_tag_plain_line, "CSeq: 2 BYE\r\n");
    head.add(packet_tag_body, "lost");
    shared_string method("unchanged");
    EXPECT_EQ(str(assemble_sip_packet(head.body(), local, "1", "udp", method)), "BYE sip:x SIP/2.0\r\nCSeq: 2 BYE\r\n");
    EXPECT_EQ(str(method), "unchanged");
}

TEST_F(packet_assembly, control_table_of_ip_representations)
{
    test_support::log_capture log(log_category_sip, 5);
    settings[setting_ip_replacement_list] =
        " 192.0.2.10/pbx.example.com 2001:db8::5/v6 10.0.0.1 10.0.0.2/ 10.0.0.3/a/b  "
        "999.1.1.1/bad 192.0.2.10/later.example.com 192.0.2.11/x{x-pre-adr}\r\n";
    EXPECT_EQ(str(insert_replacement("{x-pre-adr}:{x-pre-port}", ap("192.0.2.10", 5060), "", "udp")),
              "later.example.com:5060");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"5 SIP IP address representation: 192.0.2.10 -> pbx.example.com",
                                                     "5 SIP IP address representation: 10.0.0.3 -> a",
                                                     "5 SIP IP address representation: 192.0.2.10 -> later.example.com",
                                                     "5 SIP IP address representation: 192.0.2.11 -> x{x-pre-adr}"}));
    EXPECT_EQ(str(ctrl_sip_ip_representation("10.0.0.1")), "10.0.0.1");
    EXPECT_EQ(str(ctrl_sip_ip_representation("[2001:db8::5]")), "[2001:db8::5]");
    // A representation that holds a placeholder is inserted once and not
    // expanded again.
    EXPECT_EQ(str(insert_replacement("{x-pre-adr}{x-pre-port}", ap("192.0.2.11", 5060), "", "udp")),
              "x{x-pre-adr}5060");
    // Loaded once: a changed setting waits for a restart.
    settings[setting_ip_replacement_list] = "192.0.2.10/new.example.com";
    EXPECT_EQ(str(ctrl_sip_ip_representation("192.0.2.10")), "later.example.com");
    EXPECT_EQ(log.lines().size(), 4u);
}

TEST_F(packet_assembly, server_table_follows_the_changed_setting)
{
    sip_test::server_settings_scope scope;
    test_support::log_capture log(log_category_sip, 5);
    bus_neighbours.reload_sip_ip_representations = srv_reload_sip_ip_representations;
    settings[setting_ip_replacement_list] = "192.0.2.1//first/x \t10.0.0.2/v2 2001:db8::1/v6 10.0.0.3/";
    server_setting("ip_replacement_list", settings[setting_ip_replacement_list]);
    server_setting("finished", "true");

    EXPECT_EQ(str(sip_ip_representation("192.0.2.1")), "first/x");
    EXPECT_EQ(str(sip_ip_representation("10.0.0.2")), "v2");
    EXPECT_EQ(str(sip_ip_representation("10.0.0.3")), "10.0.0.3");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"5 SIP IP address representation: 192.0.2.1 -> first/x",
                                                     "5 SIP IP address representation: 10.0.0.2 -> v2"}));

    // Message 58 after the initial settings: the next use reloads.
    log.clear();
    server_setting("ip_replacement_list", "192.0.2.1/second");
    EXPECT_EQ(str(sip_ip_representation("192.0.2.1")), "second");
    EXPECT_EQ(str(sip_ip_representation("10.0.0.2")), "10.0.0.2");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"5 SIP IP address representation: 192.0.2.1 -> second"}));
    // The same value again changes nothing.
    server_setting("ip_replacement_list", "192.0.2.1/second");
    sip_ip_representation("192.0.2.1");
    EXPECT_EQ(log.lines().size(), 1u);
}

// Control-half readers (provisioning) against the server half's reloads.
TEST_F(packet_assembly, server_table_threads_read_while_it_reloads)
{
    sip_test::server_settings_scope scope;
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    bus_neighbours.reload_sip_ip_representations = srv_reload_sip_ip_representations;
    settings[setting_ip_replacement_list] = "192.0.2.1/even";
    server_setting("ip_replacement_list", "192.0.2.1/even");
    server_setting("finished", "true");

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    auto reader = [&] {
        const shared_string ip("192.0.2.1");
        while (!stop) {
            const std::string got = str(sip_ip_representation(ip));
            if (got != "even" && got != "odd")
                ++wrong;
        }
    };
    std::thread a(reader), b(reader);
    for (int i = 0; i < 400; ++i) {
        srv_run_mutex.lock("test reload", 1);
        server_setting("ip_replacement_list", i % 2 ? "192.0.2.1/even" : "192.0.2.1/odd");
        srv_run_mutex.unlock("test reload", 2);
    }
    stop = true;
    a.join();
    b.join();
    single_thread_mode = was_single;
    EXPECT_EQ(wrong, 0);
}

} // namespace
