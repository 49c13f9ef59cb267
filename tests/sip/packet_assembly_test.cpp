/*
 * Turns lists of tagged elements into SIP wire text and checks how placeholders such as
 * {x-pre-adr} are filled in from the local socket, the media port and the settings. An address may
 * be replaced by a configured representation, which the control half and the server half each keep
 * in a table of their own, loaded on use. Control settings come from a map behind
 * ctrl_read_registry, and both tables are reset around each test. The last test sends complete
 * messages through the same path into a capture file and lets tshark read them.
 */
#include "sip/packet_assembly.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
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
#include "sip/sip_message.h"
#include "sip/sip_settings.h"
#include "sip_support.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace packet_assembly_test_cpp {

using namespace pbx;
using sip_test::server_setting;
using sip_test::ss;
using sip_test::str;
using sip_test::ap;
using sip_test::control_setting;
using sip_test::control_settings;

namespace {

// Gives each test empty settings and unloaded tables, and puts the replaced hooks back afterwards.
class packet_assembly : public testing::Test {
protected:
    void SetUp() override
    {
        ctrl_read_registry = control_setting;
        control_settings.clear();
        // The control table is loaded once and then kept, so without a reset a test would see the
        // list of the test before it.
        ctrl_reset_sip_ip_representations();
        reset_sip_ip_representations();
    }
    void TearDown() override
    {
        // Leaves no table built from this test's settings behind for whatever runs next.
        ctrl_reset_sip_ip_representations();
        reset_sip_ip_representations();
    }

    // SetUp replaces this hook and TearDown does not undo it. That is left to this member, which
    // is destroyed after TearDown has run.
    test_support::seam_override<settings_reader> saved_reader_{ctrl_read_registry};
    // The same for the neighbour hooks, which the server table tests point at the real reload
    // function.
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
};

TEST_F(packet_assembly, placeholders)
{
    struct case_ {
        const char* text;
        const char* local;
        int port;
        // Gives {x-pre-lport} as it stands and {x-pre-cport} as one more: 10000 and 10001.
        const char* media_port;
        const char* bind4;
        // The counterpart for an IPv6 socket, with :: as the value that falls back to the socket's
        // address.
        const char* bind6;
        // Names match exactly, in lower case. An unknown or unclosed placeholder is copied as it
        // is, and in {{x-pre-port}} only the inner pair is used up, which leaves {5070}.
        // {x-pre-adr} puts an IPv6 address in brackets, while {x-pre-adrs} does not.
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
        // Both settings are written for every case, so no value is carried over from the one
        // before.
        control_settings[setting_port_bind4] = c.bind4;
        control_settings[setting_port_bind6] = c.bind6;
        EXPECT_EQ(str(insert_replacement(c.text, ap(c.local, c.port), c.media_port, "udp")), c.expected) << c.text;
    }
}

TEST_F(packet_assembly, elements_join_into_wire_text)
{
    tlv_builder b;
    // Two start lines are added and the later one is used. The element with tag 99 is not known to
    // the assembly and leaves no trace in the text.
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

    // The body is expanded only when there is a media port, and the length is taken afterwards: 31
    // bytes with the placeholders left in, 21 with IP4 and the address. The plain line keeps its
    // braces in both cases.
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
        // The method comes from its own element, not from the start line.
        EXPECT_EQ(str(method), "INVITE");
    }

    // Without element 60: the start line and the header lines only.
    tlv_builder head;
    head.add(packet_tag_start_line, "BYE sip:x SIP/2.0\r\n");
    head.add(packet_tag_plain_line, "CSeq: 2 BYE\r\n");
    // No element names the length header here, so neither that header nor the body is written.
    head.add(packet_tag_body, "lost");
    shared_string method("unchanged");
    EXPECT_EQ(str(assemble_sip_packet(head.body(), local, "1", "udp", method)), "BYE sip:x SIP/2.0\r\nCSeq: 2 BYE\r\n");
    // Without a method element the caller's string is left as it was.
    EXPECT_EQ(str(method), "unchanged");

    // A packet cut short: the value of the last element is what is left of
    // it, and a header cut inside its length bytes reads them as 0.
    tlv_builder whole;
    whole.add(packet_tag_start_line, "BYE sip:x SIP/2.0\r\n");
    whole.add(packet_tag_plain_line, "CSeq: 2 BYE\r\n");
    const std::string full = str(whole.body());
    const struct {
        std::string packet;
        // The last value is the 13 bytes of the CSeq line with its CR LF. Taking off 6 leaves
        // "CSeq: 2", which is still written. Taking off 17 removes all 13 and 4 bytes of the
        // element's header, and the line is gone.
        const char* wire;
    } cut[] = {
        {full.substr(0, full.size() - 6), "BYE sip:x SIP/2.0\r\nCSeq: 2"},
        {full.substr(0, full.size() - 17), "BYE sip:x SIP/2.0\r\n"},
        {full + std::string("\x3b\x00", 2), "BYE sip:x SIP/2.0\r\nCSeq: 2 BYE\r\n"},
    };
    for (const auto& c : cut) {
        shared_string m;
        EXPECT_EQ(str(assemble_sip_packet(ss(c.packet), local, "", "udp", m)), c.wire);
    }
}

TEST_F(packet_assembly, placeholders_expand_only_inside_their_own_element)
{
    // Element values whose neighbours hold braces: a plain line's braces,
    // a placeholder cut across two elements and a length byte that reads
    // as '{' (a value of 123 bytes) expand nothing in the lines beside them.
    const std::string long_line = "X-Long: " + std::string(113, 'a') + "\r\n";
    // 8 + 113 + 2 bytes. The number matters because 123 is the code of '{'; with another length
    // the case below would no longer test anything.
    ASSERT_EQ(long_line.size(), 123u);
    struct element {
        int tag;
        std::string value;
    };
    struct case_ {
        // Neighbouring values lie close together in the packed bytes. A search for braces that ran
        // past the end of an element could pair an opening brace, or a length byte that looks like
        // one, with a closing brace further on.
        std::vector<element> elements;
        const char* media_port;
        // Lengths count the expanded body: "m=audio 4000" with its CR LF is 14 bytes.
        std::string expected;
    };
    const case_ cases[] = {
        {{{packet_tag_start_line, "OPTIONS sip:x SIP/2.0\r\n"},
          {packet_tag_plain_line, "X-A: {x-pre-port}\r\n"},
          {packet_tag_expanded_line, "X-B: plain\r\n"},
          {packet_tag_expanded_line, "X-C: {x-pre-port}\r\n"}},
         "",
         "OPTIONS sip:x SIP/2.0\r\nX-A: {x-pre-port}\r\nX-B: plain\r\nX-C: 5060\r\n"},
        {{{packet_tag_start_line, "OPTIONS sip:x SIP/2.0\r\n"},
          {packet_tag_expanded_line, "X-A: {x-pre-"},
          {packet_tag_expanded_line, "port}\r\n"}},
         "",
         "OPTIONS sip:x SIP/2.0\r\nX-A: {x-pre-port}\r\n"},
        {{{packet_tag_start_line, "OPTIONS sip:x SIP/2.0\r\n"},
          {packet_tag_expanded_line, long_line},
          {packet_tag_expanded_line, "X-B: x-pre-port}\r\n"}},
         "",
         "OPTIONS sip:x SIP/2.0\r\n" + long_line + "X-B: x-pre-port}\r\n"},
        {{{packet_tag_start_line, "INVITE sip:{x-pre-adr} SIP/2.0\r\n"},
          {packet_tag_expanded_line, "X-A: a\r\n"},
          {packet_tag_length_name, "Content-Length"},
          {packet_tag_body, "m=audio {x-pre-lport}\r\n"}},
         "4000",
         "INVITE sip:192.0.2.10 SIP/2.0\r\nX-A: a\r\nContent-Length: 14\r\n\r\nm=audio 4000\r\n"},
        {{{packet_tag_start_line, "INVITE sip:{x-pre-adr} SIP/2.0\r\n"},
          {packet_tag_length_name, "Content-Length"},
          {packet_tag_body, "v=0\r\n"}},
         "4000",
         "INVITE sip:192.0.2.10 SIP/2.0\r\nContent-Length: 5\r\n\r\nv=0\r\n"},
    };
    const address_port local = ap("192.0.2.10", 5060);
    for (const case_& c : cases) {
        tlv_builder b;
        for (const element& e : c.elements)
            b.add(e.tag, ss(e.value));
        shared_string method;
        EXPECT_EQ(str(assemble_sip_packet(b.body(), local, c.media_port, "udp", method)), c.expected)
            << c.expected;
    }
}

TEST_F(packet_assembly, control_table_of_ip_representations)
{
    test_support::log_capture log(log_category_sip, 5);
    control_settings[setting_ip_replacement_list] =
        " 192.0.2.10/pbx.example.com 2001:db8::5/v6 10.0.0.1 10.0.0.2/ 10.0.0.3/a/b  "
        "999.1.1.1/bad 192.0.2.10/later.example.com 192.0.2.11/x{x-pre-adr}\r\n";
    // The first use loads the table; the port is not affected by the representation.
    EXPECT_EQ(str(insert_replacement("{x-pre-adr}:{x-pre-port}", ap("192.0.2.10", 5060), "", "udp")),
              "later.example.com:5060");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"5 SIP IP address representation: 192.0.2.10 -> pbx.example.com",
                                                     "5 SIP IP address representation: 10.0.0.3 -> a",
                                                     "5 SIP IP address representation: 192.0.2.10 -> later.example.com",
                                                     "5 SIP IP address representation: 192.0.2.11 -> x{x-pre-adr}"}));
    // An address without an entry is returned as it was given, and so is an IPv6 address with its
    // brackets.
    EXPECT_EQ(str(ctrl_sip_ip_representation("10.0.0.1")), "10.0.0.1");
    EXPECT_EQ(str(ctrl_sip_ip_representation("[2001:db8::5]")), "[2001:db8::5]");
    // A representation that holds a placeholder is inserted once and not
    // expanded again.
    EXPECT_EQ(str(insert_replacement("{x-pre-adr}{x-pre-port}", ap("192.0.2.11", 5060), "", "udp")),
              "x{x-pre-adr}5060");
    // Loaded once: a changed setting waits for a restart.
    control_settings[setting_ip_replacement_list] = "192.0.2.10/new.example.com";
    EXPECT_EQ(str(ctrl_sip_ip_representation("192.0.2.10")), "later.example.com");
    // Still the four lines of the first load, so the changed list was not read.
    EXPECT_EQ(log.lines().size(), 4u);
}

TEST_F(packet_assembly, server_table_follows_the_changed_setting)
{
    sip_test::server_settings_scope scope;
    test_support::log_capture log(log_category_sip, 5);
    // Connects the notice of a changed setting to the real reload function of the server half.
    bus_neighbours.reload_sip_ip_representations = srv_reload_sip_ip_representations;
    control_settings[setting_ip_replacement_list] = "192.0.2.1//first/x \t10.0.0.2/v2 2001:db8::1/v6 10.0.0.3/";
    server_setting("ip_replacement_list", control_settings[setting_ip_replacement_list]);
    // Marks the end of the initial settings; a list that arrives after this is a change and makes
    // the loaded table out of date.
    server_setting("finished", "true");

    // The server table drops extra slashes in front and keeps the later ones. The control table
    // would cut first/x at its slash, as it does with a/b.
    EXPECT_EQ(str(sip_ip_representation("192.0.2.1")), "first/x");
    EXPECT_EQ(str(sip_ip_representation("10.0.0.2")), "v2");
    EXPECT_EQ(str(sip_ip_representation("10.0.0.3")), "10.0.0.3");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"5 SIP IP address representation: 192.0.2.1 -> first/x",
                                                     "5 SIP IP address representation: 10.0.0.2 -> v2"}));

    // Message 58 after the initial settings: the next use reloads.
    log.clear();
    server_setting("ip_replacement_list", "192.0.2.1/second");
    // control_settings still holds the first list, so this value can only have come through the
    // server setting.
    EXPECT_EQ(str(sip_ip_representation("192.0.2.1")), "second");
    // The table is replaced, not added to: the entry of the first list is gone.
    EXPECT_EQ(str(sip_ip_representation("10.0.0.2")), "10.0.0.2");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"5 SIP IP address representation: 192.0.2.1 -> second"}));
    // The same value again changes nothing.
    server_setting("ip_replacement_list", "192.0.2.1/second");
    // Loading happens on use, so without this call the unchanged line count would prove nothing.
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
    control_settings[setting_ip_replacement_list] = "192.0.2.1/even";
    server_setting("ip_replacement_list", "192.0.2.1/even");
    server_setting("finished", "true");

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    // Counts every result that is neither of the two values. A table seen empty during a reload
    // would return the address itself and be counted.
    auto reader = [&] {
        const shared_string ip("192.0.2.1");
        while (!stop) {
            const std::string got = str(sip_ip_representation(ip));
            if (got != "even" && got != "odd")
                ++wrong;
        }
    };
    std::thread a(reader), b(reader);
    // The first round writes odd over the initial even and the rounds alternate from there, so all
    // 400 are real changes. A repeated value would not cause a reload.
    for (int i = 0; i < 400; ++i) {
        // The writer changes the setting with the server's run mutex held, while the readers above
        // call in without taking it.
        srv_run_mutex.lock("test reload", 1);
        server_setting("ip_replacement_list", i % 2 ? "192.0.2.1/even" : "192.0.2.1/odd");
        srv_run_mutex.unlock("test reload", 2);
    }
    stop = true;
    // Both readers must have ended before the thread mode is put back and the counter is read.
    a.join();
    b.join();
    single_thread_mode = was_single;
    EXPECT_EQ(wrong, 0);
}

// ---- a classic capture file of UDP datagrams for the dissector ----

void put16(std::string& out, unsigned v)
{
    // High byte first, the network order of the IP and UDP fields.
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// The capture file's own fields are written low byte first, unlike the packet headers inside it.
void put32le(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char(v >> (8 * i)));
}

// Adds up 16-bit words with the high byte first; a last odd byte counts as the high half of a
// word. The sum can be carried from one piece to the next as long as the earlier piece has an even
// length, which holds for the pseudo headers of 12 and 40 bytes. 32 bits are enough for a whole
// datagram.
uint32_t sum16(const std::string& bytes, uint32_t sum = 0)
{
    for (size_t i = 0; i < bytes.size(); i += 2)
        sum += (uint8_t(bytes[i]) << 8) | (i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0);
    return sum;
}

// Adds the carries back in until none is left, then inverts. One round may not do: 0x2fffe gives
// 0x10000, which gives 1, and the result is 0xfffe.
unsigned fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return ~sum & 0xffff;
}

// An IPv4 or IPv6 packet (raw IP link type) carrying one UDP datagram,
// with correct checksums.
std::string ip_udp(const address_port& from, const address_port& to, const std::string& payload)
{
    std::string udp;
    put16(udp, unsigned(from.port));
    put16(udp, unsigned(to.port));
    // The UDP length includes its own 8 header bytes.
    put16(udp, unsigned(payload.size() + 8));
    // The checksum field has to be zero while the sum is taken; bytes 6 and 7 are filled in
    // afterwards.
    put16(udp, 0);
    udp += payload;
    const std::string source = str(from.address), destination = str(to.address);
    // The UDP checksum also covers the addresses, the length and the protocol number 17. IPv6 uses
    // a 32-bit length and another field order, so the two families are put together separately.
    std::string pseudo = source + destination;
    if (source.size() == 16) {
        put16(pseudo, 0);
        put16(pseudo, unsigned(udp.size()));
        put16(pseudo, 0);
        put16(pseudo, 17);
    } else {
        put16(pseudo, 17);
        put16(pseudo, unsigned(udp.size()));
    }
    unsigned check = fold(sum16(udp, sum16(pseudo)));
    // A zero in this field means that no checksum was made, so a computed zero is sent as its
    // equivalent 0xffff.
    if (check == 0)
        check = 0xffff;
    udp[6] = char(check >> 8);
    udp[7] = char(check);
    std::string ip;
    if (source.size() == 16) {
        // The length is given because the text contains zero bytes, at which a plain literal would
        // end. The IPv6 length field counts the payload alone, whereas the IPv4 one below includes
        // the 20 header bytes.
        ip = std::string("\x60\0\0\0", 4);
        put16(ip, unsigned(udp.size()));
        ip += "\x11\x40";
        ip += source + destination;
    } else {
        ip = "\x45";
        ip.push_back(0);
        put16(ip, unsigned(udp.size() + 20));
        ip += std::string("\0\0\x40\0\x40\x11\0\0", 8);
        ip += source + destination;
        // Covers the IPv4 header alone, with its checksum bytes still zero. IPv6 has no such
        // field.
        const unsigned header_check = fold(sum16(ip));
        ip[10] = char(header_check >> 8);
        ip[11] = char(header_check);
    }
    return ip + udp;
}

std::string pcap_file(const std::vector<std::string>& packets)
{
    std::string out;
    // A reader tells the byte order of the file from this number, so it is written the same way as
    // the fields that follow.
    put32le(out, 0xa1b2c3d4);
    out += std::string("\x02\0\x04\0", 4);
    put32le(out, 0);
    put32le(out, 0);
    put32le(out, 65535);
    put32le(out, 101); // raw IP
    // A fixed start and one second per packet keep the file identical from run to run.
    uint32_t second = 1700000000;
    for (const std::string& p : packets) {
        put32le(out, second++);
        put32le(out, 0);
        // Captured length and original length are equal, as no packet is cut.
        put32le(out, uint32_t(p.size()));
        put32le(out, uint32_t(p.size()));
        out += p;
    }
    return out;
}

sdp_session offer_session()
{
    sdp_session s = sdp_session::from_text("v=0\r\no=- 9 9 IN IP4 x\r\ns=call\r\nc=IN IP4 x\r\nt=0 0\r\n"
                                           "m=audio {x-pre-lport} RTP/SAVP 0 8\r\n"
                                           "a=rtcp:{x-pre-cport}\r\n"
                                           "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                                           "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32\r\n"
                                           "a=sendrecv\r\n");
    // Both addresses are set after parsing, in place of the x in the text, and are filled in when
    // the packet is assembled.
    s.origin_address = "{x-pre-adrs}";
    s.connection_address = "{x-pre-adrs}";
    return s;
}

sip_message corpus_request(const char* method)
{
    sip_message m = sip_message::make_request(method, name_addr::from_text("\"Ann\" <sip:ann@example.com>;tag=a1"),
                                              name_addr::from_text("<sip:bob@example.com>"), "corpus@example.com", "");
    m.request_uri() = sip_uri::from_text("sip:bob@example.com");
    // This is 2^31 + 2, a number that does not fit a signed 32-bit integer.
    m.cseq() = 2147483650u;
    // Address, port and transport stay placeholders here, so one request serves every socket and
    // transport in the test.
    m.via().push_back("SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-corpus;rport");
    m.contact().push_back(name_addr::from_text("<sip:ann@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"));
    m.add_header("User-Agent", "telmond");
    return m;
}

// Our packets as Wireshark's dissector reads them: an INVITE with SDP, a
// 200 with SDP and keys written for TLS, a two-part body, compact names,
// and an IPv6 socket.
TEST_F(packet_assembly, tshark_reads_our_packets_without_errors)
{
    sip_test::server_settings_scope scope;
    const address_port v4 = ap("192.0.2.10", 5060), v6 = ap("2001:db8::10", 5060);
    const address_port peer4 = ap("198.51.100.20", 5060), peer6 = ap("2001:db8::20", 5060);
    std::vector<std::string> packets;
    // Takes a message the whole way: written as elements, assembled for the local socket with
    // media port 10000, then wrapped as a datagram.
    auto add = [&](sip_message& m, const char* transport, const address_port& local, const address_port& remote) {
        shared_string method;
        const shared_string wire = assemble_sip_packet(m.write(transport), local, "10000", transport, method);
        packets.push_back(ip_udp(local, remote, str(wire)));
    };

    sip_message invite = corpus_request("INVITE");
    invite.body().emplace_back(offer_session());
    add(invite, "udp", v4, peer4);

    sip_message ok = sip_message::make_response(200, "OK", invite);
    ok.to().set_tag("b2");
    ok.body().emplace_back(offer_session());
    // Written for TLS but stored in a plain UDP datagram like the others, so that tshark can read
    // the text.
    add(ok, "tls", v4, peer4);

    sip_message info = corpus_request("INFO");
    info.body().emplace_back(offer_session());
    // The second body makes this a message of two parts.
    info.body().emplace_back(shared_string("Signal=5\r\nDuration=160\r\n"), shared_string("application/dtmf-relay"));
    add(info, "udp", v4, peer4);

    // Compact header names apply to the OPTIONS alone; the setting is turned back before the IPv6
    // INVITE is written.
    sip_test::server_setting("short_header", "true");
    sip_message options = corpus_request("OPTIONS");
    add(options, "udp", v4, peer4);
    sip_test::server_setting("short_header", "false");

    sip_message invite6 = corpus_request("INVITE");
    invite6.body().emplace_back(offer_session());
    add(invite6, "udp", v6, peer6);

    char dir_template[] = "/tmp/pbx_tshark_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string file = dir + "/corpus.pcap";
    {
        // The inner block closes the file, so all of it is on disk when tshark opens it.
        std::ofstream out(file, std::ios::binary);
        const std::string bytes = pcap_file(packets);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    // The filter lets through only malformed packets and those with an error note, so no output
    // means none were found. A tshark that failed to run would print nothing either, since its
    // error output is dropped, and for that reason ok is checked as well.
    const peer::result errors =
        peer::run("tshark -n -r " + file + " -Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null", "");
    EXPECT_TRUE(errors.ok);
    EXPECT_EQ(errors.out, "");
    const peer::result fields = peer::run("tshark -n -r " + file +
                                              " -T fields -e sip.Method -e sip.Status-Code -e sdp.connection_info"
                                              " 2>/dev/null",
                                          "");
    EXPECT_TRUE(fields.ok);
    // The fields are separated by tabs in the order asked for. A response has no method and a
    // request no status code, and the OPTIONS carries no SDP, so those places stay empty.
    EXPECT_EQ(fields.out, "INVITE\t\tIN IP4 192.0.2.10\n"
                          "\t200\tIN IP4 192.0.2.10\n"
                          "INFO\t\tIN IP4 192.0.2.10\n"
                          "OPTIONS\t\t\n"
                          "INVITE\t\tIN IP6 2001:db8::10\n");
    // The file goes first, because a directory can only be removed when it is empty.
    std::remove(file.c_str());
    std::remove(dir.c_str());
}

} // namespace

} // namespace packet_assembly_test_cpp
