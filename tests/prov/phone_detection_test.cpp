// Detection of new phones from the four sources, against the web server's
// WebSocket clients (which receive {"prov":"true"}), the control-to-server
// queue (message 79 with the provisioning URL) and the control timer queue
// (expiry). DHCP datagrams are built here and, for the good ones, also
// dissected by tshark so that the cases are known to be valid DHCP.
#include "prov/delivery/phone_detection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/encoding.h"
#include "net/listen_ports.h"
#include "prov/neighbours.h"
#include "prov/wire.h"
#include "prov_seams.h"
#include "support/run_peer.h"
#include "support/server_queue.h"
#include "web/dispatch_fixture.h"

namespace phone_detection_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// The stub scripts in SetUp() are lambdas without captures, so what they count, return and record
// lives at namespace scope. SetUp() resets it for each test, and a test may change it between two
// calls.
int sip_script_runs = 0;
// Returned by the SIP, TFTP and HTTP stubs. The DHCP stub ignores it and builds its own answer, so
// DHCP entries get the vendor "Snom" whatever a test sets here.
pnp_script_answer scripted;
std::vector<std::string> dhcp_script_calls;

// Turns twelve hex digits into the six raw bytes by which detected_phones is keyed.
std::string raw_of(const char* mac) { return str(hex_decode(mac)); }

// A DHCP client message: op 1, Ethernet, the MAC, ciaddr, the cookie, then
// the options as given (code, length, data already in place).
std::string dhcp(const std::string& options, const char* mac = "0004F2000001", const char* ciaddr = "\0\0\0\0",
                 int hlen = 6)
{
    // The fixed header takes 236 bytes and the cookie four, so the options begin at offset 240.
    // Fields not set below stay zero.
    std::string d(240, '\0');
    d[0] = 1;
    d[1] = 1;
    d[2] = char(hlen);
    // The explicit length matters: addresses contain zero bytes, and a plain conversion from const
    // char* would stop at the first one.
    d.replace(12, 4, std::string(ciaddr, 4));
    // Six bytes are filled in whatever hlen says, so the "hlen 16" case is wrong in its length
    // byte and not in its MAC.
    d.replace(28, 6, raw_of(mac));
    d.replace(236, 4, "\x63\x82\x53\x63");
    return d + options + "\xff";
}

// The length has to fit one byte, so data may be at most 255 bytes long. option(53, "\x03") gives
// the bytes 35 01 03 in hex. Data with zero bytes must come as a std::string built with its
// length, or it is cut at the first zero.
std::string option(int code, const std::string& data) { return std::string(1, char(code)) + char(data.size()) + data; }

// Runs the detection code against stub scripts and one connection that poses as a WebSocket
// client. A test feeds in a request, then looks at the recorded phone through entry(), at the
// client's frames through notices() and at the server queue through posted_urls().
class phone_detection : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        // The TFTP and HTTP cases call detection through web_dispatch, so the seams must be wired
        // before a test body runs.
        wire_prov();
        // Detected phones and listen ports are global and outlive a test, hence the clearing both
        // here and in TearDown().
        detected_phones_clear();
        listen_ports_reset();
        sip_script_runs = 0;
        scripted = pnp_script_answer();
        dhcp_script_calls.clear();
        prov_neighbours.jsGetVendorModelSip = [](const shared_string&, const shared_string&, const shared_string&) {
            ++sip_script_runs;
            return scripted;
        };
        prov_neighbours.jsGetVendorModelTftp = [](const shared_string&, const shared_string&) { return scripted; };
        prov_neighbours.jsGetVendorModelHttp = [](const shared_string&, const shared_string&, shared_string& vendor,
                                                  shared_string& model, shared_string& version) {
            vendor = scripted.vendor;
            model = scripted.model;
            version = scripted.version;
        };
        prov_neighbours.jsGetVendorModelDhcp = [](const shared_string& mac, const shared_string& vci,
                                                  const shared_string& hostname, const shared_string& address) {
            dhcp_script_calls.push_back(str(mac) + " " + str(vci) + " " + str(hostname) + " " + str(address));
            pnp_script_answer a;
            a.object = true;
            a.vendor = "Snom";
            a.model = "D7";
            return a;
        };
        // Replaces {name} by its value until none is left; for "{ip}" that is 2 + 2 characters,
        // the name and its braces. A value must not contain its own placeholder, or the inner loop
        // would never end.
        call_neighbours.substitute_variables = [](const shared_string& text, const variable_list& variables) {
            std::string out = str(text);
            for (const auto& [name, value] : variables)
                for (size_t at; (at = out.find("{" + str(name) + "}")) != std::string::npos;)
                    out.replace(at, name.length() + 2, str(value));
            return text_of(out);
        };
        // Whatever is still queued at this point would otherwise turn up in the first
        // posted_urls() of the test.
        test_support::drain_server_queue<test_support::bus_message>();
        client_ = &connection();
        client_->kind = connection_websocket;
    }
    void TearDown() override
    {
        detected_phones_clear();
        listen_ports_reset();
        test_support::drain_server_queue<test_support::bus_message>();
        dispatch_fixture::TearDown();
    }
    static shared_string text_of(const std::string& s) { return shared_string(s.data(), int(s.size())); }

    // How many {"prov":"true"} frames the WebSocket client received.
    int notices()
    {
        // Reading takes the bytes away, so a call counts the frames since the previous read. Tests
        // call peer.read() on its own to drop earlier notices.
        const std::string got = peer.read();
        int n = 0;
        for (size_t at = got.find("{\"prov\":\"true\"}"); at != std::string::npos;
             at = got.find("{\"prov\":\"true\"}", at + 1))
            ++n;
        return n;
    }
    // The URLs of the posted messages 79 for the MAC.
    std::vector<std::string> posted_urls(const std::string& mac)
    {
        // Draining empties the whole queue, including messages for other MACs. A second call
        // returns nothing new, so a test that needs the URLs more than once has to keep the
        // result.
        std::vector<std::string> out;
        for (const auto& m : test_support::drain_server_queue<test_support::bus_message>())
            if (m.type == to_server::end_subscription && m.get(71) == mac)
                out.push_back(m.get(151));
        return out;
    }
    // Opens the listener on port 0, which lets the system pick a free port, and then overwrites
    // the recorded number. The URLs can thus show 8080 or 443 without the test having to bind
    // those ports.
    static void web_listener(bool tls, int port)
    {
        listener_list.emplace_back();
        listen_port_entry& e = listener_list.back();
        e.kind = listen_kind_web;
        e.tls = tls;
        ASSERT_TRUE(e.listener.open(0, ip_text_to_bytes(shared_string("127.0.0.1"))));
        e.listener.record->port = port;
    }
    // The pointer leads into detected_phones and is valid only until that entry is erased; nullptr
    // means the phone is not recorded.
    const detected_phone* entry(const char* mac)
    {
        auto it = detected_phones.find(raw_of(mac));
        return it == detected_phones.end() ? nullptr : &it->second;
    }

    http_request* client_ = nullptr;
    // As members, this and the override below are constructed before SetUp() and destroyed after
    // TearDown(), so they span the whole time in which the seams are changed.
    prov_test::saved_prov_seams saved_;
    test_support::seam_override<prov_neighbour_services> prov_{prov_neighbours};
};

TEST_F(phone_detection, sip_requests_run_the_script_once_and_post_the_url_each_time)
{
    web_listener(false, 8080);
    web_listener(true, 443);
    scripted.object = true;
    scripted.vendor = "Yealink";
    scripted.url = "http://{http}/p/{mac} https://{https}/p {ip}";
    // Message 80 as the server half sends it, through its landed handler.
    auto request = [] {
        tlv_builder b;
        b.add(69, "127.0.0.1");
        b.add(4, "001565ABCDEF");
        b.add(160, "yealink");
        b.add(79, "T46");
        b.add(161, "1.0");
        shared_string message = b.message(80);
        int type = 0;
        shared_string body;
        tlv_read(message, type, body);
        on_pnp_request(body);
    };
    request();
    request();
    // Two requests give one script run, two URLs and, further down, one notice: the repeated
    // request is answered from what the first one left behind.
    EXPECT_EQ(sip_script_runs, 1);
    const std::vector<std::string> urls = posted_urls("001565ABCDEF");
    ASSERT_EQ(urls.size(), 2u);
    // {http} carries its port 8080, while {https} omits 443, the default port of that scheme.
    EXPECT_EQ(urls[0], "http://127.0.0.1:8080/p/001565ABCDEF https://127.0.0.1/p 127.0.0.1");
    ASSERT_NE(entry("001565ABCDEF"), nullptr);
    EXPECT_EQ(str(entry("001565ABCDEF")->vendor), "Yealink");
    EXPECT_EQ(notices(), 1);
    EXPECT_TRUE(presence_neighbours.is_detected_phone(hex_decode("001565ABCDEF")));

    // A phone already in "macs" is notified only when the script says so.
    const int32_t row = tables::macs.create(false);
    tables::macs.set(row, "adr", "0004F2000002", true, false);
    pnp_detect_sip("127.0.0.1", "0004F2000002", "", "", "");
    EXPECT_TRUE(posted_urls("0004F2000002").empty());
    scripted.notify = true;
    pnp_detect_sip("127.0.0.1", "0004F2000003", "", "", "");
    tables::macs.set(row, "adr", "0004F2000003", true, false);
    EXPECT_EQ(posted_urls("0004F2000003").size(), 1u);

    // Detection switched off: no entry, no notice, no NOTIFY.
    settings[196] = "false";
    // Drops the notices of the detections above, so that the zero below speaks for this request
    // alone.
    peer.read();
    pnp_detect_sip("127.0.0.1", "0004F2000004", "", "", "");
    EXPECT_EQ(entry("0004F2000004"), nullptr);
    EXPECT_TRUE(posted_urls("0004F2000004").empty());
    EXPECT_EQ(notices(), 0);
}

TEST_F(phone_detection, tftp_and_http_record_by_the_scripts_answer)
{
    struct case_ {
        const char* mac;
        const char* response;
        bool show;
        bool recorded;
    };
    const case_ cases[] = {
        {"0004F2000010", "", false, true},         // no response: listed
        {"0004F2000011", "cfg text", false, false}, // a response without "show"
        {"0004F2000012", "cfg text", true, true},
        {"000000000000", "", false, false},
        {"", "", false, false},
    };
    scripted.object = true;
    scripted.vendor = "Polycom";
    const address_port peer_address(ip_text_to_bytes(shared_string("10.0.0.7")), 1024);
    for (const case_& c : cases) {
        // The MAC comes from the script's answer; the TFTP request itself brings just a file name
        // and the peer's address.
        scripted.mac = c.mac;
        scripted.response = c.response;
        scripted.show = c.show;
        shared_string mac, response, encoding;
        web_dispatch.pnp_detect_tftp("cfg.xml", "", peer_address, mac, response, encoding);
        // The script's response is handed back whether or not the phone is recorded.
        EXPECT_EQ(str(response), c.response) << c.mac;
        EXPECT_EQ(c.mac[0] != 0 && entry(c.mac) != nullptr, c.recorded) << c.mac;
    }
    // Two of the five rows are recorded, those ending in 10 and 12, and each of them notifies the
    // client once.
    EXPECT_EQ(notices(), 2);
    EXPECT_EQ(str(ip_to_string(entry("0004F2000010")->ip, true)), "10.0.0.7");

    // HTTP: nothing without a user agent or a vendor.
    web_dispatch.pnp_detect_http("0004F2000020", "", peer_address);
    // The first request had a vendor but no user agent, this one has a user agent but no vendor,
    // so each condition is tested by itself.
    scripted.vendor = "";
    web_dispatch.pnp_detect_http("0004F2000021", "Phone/1", peer_address);
    EXPECT_EQ(entry("0004F2000020"), nullptr);
    EXPECT_EQ(entry("0004F2000021"), nullptr);
    scripted.vendor = "Polycom";
    web_dispatch.pnp_detect_http("0004F2000022", "Phone/1", peer_address);
    ASSERT_NE(entry("0004F2000022"), nullptr);
    EXPECT_EQ(entry("0004F2000022")->expiry.remaining_seconds(), detected_phone_lifetime);
    // Removes the notice of the detection, so that the one counted below stems from the expiry.
    peer.read();
    // Seven days later the entry is gone and the clients are told.
    detected_phone_expire(hex_decode("0004F2000022"));
    EXPECT_EQ(entry("0004F2000022"), nullptr);
    EXPECT_EQ(notices(), 1);
}

TEST_F(phone_detection, dhcp_requests_are_parsed_within_their_bounds)
{
    // The lease bytes 0e 10 are 14 * 256 + 16 = 3600 seconds, and 0a 00 00 21 is 10.0.0.33. The
    // host name ends in a zero byte, which must not reach the script.
    const std::string request = option(53, "\x03") + option(50, std::string("\x0a\x00\x00\x21", 4)) +
                                option(12, std::string("phone1\0", 7)) + option(51, std::string("\0\0\x0e\x10", 4)) +
                                option(60, "vendorclass");
    // The single zero byte is a pad option, which has no length byte. Option 125 holds a four-byte
    // enterprise number, the data length 4, then sub-option 3 with length 2 and "X" plus a zero;
    // the script is to see just "X".
    const std::string product = option(53, "\x08") + std::string(1, '\0') +
                                option(125, std::string("\0\0\x0d\xe9\x04\x03\x02X\0", 9));
    const std::string ack_no_lease = option(53, "\x05");
    struct case_ {
        const char* what;
        std::string datagram;
        const char* mac;
        bool recorded;
        const char* script;  // what the DHCP script was asked, "" when not
        // Seconds expected on the expiry timer; 0 means that the phone is recorded but its timer
        // is not armed.
        int lease;
    };
    // "request" leaves ciaddr zero and takes its address from option 50; the other recorded cases
    // use ciaddr. "short" is one byte less than the fixed 240. "option past the end" keeps 240 + 3
    // bytes, which drops the end marker, and adds option 12 claiming 255 bytes with none behind
    // it. In the last case the inner length is 255 with three bytes left. In both of these the bad
    // option is ignored and the phone is still recorded.
    const case_ cases[] = {
        {"request", dhcp(request), "0004F2000001", true, "0004F2000001 vendorclass phone1 10.0.0.33", 3600},
        {"inform, product class", dhcp(product, "0004F2000002", "\x0a\0\0\x02"), "0004F2000002", true,
         "0004F2000002 X  10.0.0.2", 0},
        {"ack without lease", dhcp(ack_no_lease, "0004F2000003", "\x0a\0\0\x03"), "0004F2000003", true,
         "0004F2000003   10.0.0.3", 0},
        {"discover", dhcp(option(53, "\x01"), "0004F2000004", "\x0a\0\0\x04"), "0004F2000004", false, "", 0},
        {"no address", dhcp(option(53, "\x03"), "0004F2000005"), "0004F2000005", false, "", 0},
        {"hlen 16", dhcp(option(53, "\x03"), "0004F2000006", "\x0a\0\0\x06", 16), "0004F2000006", false, "", 0},
        {"short", dhcp(request).substr(0, 239), "0004F2000001", false, "", 0},
        {"option past the end", dhcp(option(53, "\x03"), "0004F2000007", "\x0a\0\0\x07").substr(0, 243) + "\x0c\xff",
         "0004F2000007", true, "0004F2000007   10.0.0.7", 0},
        {"option 125 inner length too long",
         dhcp(option(53, "\x03") + option(125, std::string("\0\0\x0d\xe9\xff\x03\x40X", 8)), "0004F2000008",
              "\x0a\0\0\x08"),
         "0004F2000008", true, "0004F2000008   10.0.0.8", 0},
    };
    for (const case_& c : cases) {
        // Cases share MACs: without the clearing, "short" would find the entry made by "request".
        detected_phones_clear();
        dhcp_script_calls.clear();
        // The datagram is handed over in a buffer of its own exact size, so
        // that the sanitizer sees any read past its end.
        const std::string copy = c.datagram;
        pnp_detect_dhcp(text_of(copy));
        const detected_phone* e = entry(c.mac);
        EXPECT_EQ(e != nullptr, c.recorded) << c.what;
        if (!c.recorded) {
            EXPECT_TRUE(dhcp_script_calls.empty()) << c.what;
            continue;
        }
        // Comparing the whole vector also proves that the script ran exactly once.
        EXPECT_EQ(dhcp_script_calls, std::vector<std::string>{c.script}) << c.what;
        EXPECT_EQ(e->expiry.remaining_seconds(), c.lease) << c.what;
        EXPECT_EQ(e->expiry.armed(), c.lease > 0) << c.what;
        EXPECT_EQ(str(e->vendor), "Snom") << c.what;
    }

    // tshark reads the good datagrams as DHCP with the expected fields.
    std::string hex;
    // text2pcap reads a hex dump in which the offset 000000 starts a new packet, so two datagrams
    // give two packets.
    for (const std::string& d : {dhcp(request), dhcp(product, "0004F2000002", "\x0a\0\0\x02")}) {
        char line[8];
        hex += "000000";
        for (unsigned char b : d) {
            std::snprintf(line, sizeof line, " %02x", b);
            hex += line;
        }
        hex += "\n";
    }
    // -u 68,67 puts made-up UDP headers from client to server port around the bytes, and -d has
    // tshark decode port 67 as DHCP. $$ is the shell's process number, which keeps parallel runs
    // from sharing a file.
    const peer::result r = peer::run(
        "(text2pcap -q -u 68,67 - /tmp/pbx_dhcp_$$.pcap && tshark -r /tmp/pbx_dhcp_$$.pcap -V -d udp.port==67,dhcp "
        "2>&1; rm -f /tmp/pbx_dhcp_$$.pcap)",
        hex);
    EXPECT_NE(r.out.find("(00:04:f2:00:00:01)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Host Name: phone1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DHCP: Inform (8)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DeviceProductClass: X"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Malformed"), std::string::npos) << r.out;
}

TEST_F(phone_detection, a_known_mac_only_renews_its_lease_and_the_map_is_bounded)
{
    // The lease 0x3c is 60 seconds and the one in the next datagram, 0x78, is 120. That datagram
    // also brings another address and a host name; the name is not taken over and the script is
    // not run again.
    pnp_detect_dhcp(text_of(dhcp(option(53, "\x03") + option(51, std::string("\0\0\0\x3c", 4)), "0004F2000001",
                                 "\x0a\0\0\x01")));
    ASSERT_NE(entry("0004F2000001"), nullptr);
    EXPECT_EQ(entry("0004F2000001")->expiry.remaining_seconds(), 60);
    pnp_detect_dhcp(text_of(dhcp(option(53, "\x03") + option(51, std::string("\0\0\0\x78", 4)) +
                                     option(12, "renamed"),
                                 "0004F2000001", "\x0a\0\0\x09")));
    EXPECT_EQ(entry("0004F2000001")->expiry.remaining_seconds(), 120);
    EXPECT_EQ(str(entry("0004F2000001")->hostname), "");
    EXPECT_EQ(dhcp_script_calls.size(), 1u);

    // Spoofed requests with ever new MACs: the oldest entry makes room.
    char mac[13];
    // One phone is already recorded and the loop adds detected_phone_limit more, one too many, so
    // exactly one entry has to go. The prefix 02 keeps these MACs apart from the first phone's.
    for (size_t i = 2; i <= detected_phone_limit + 1; ++i) {
        std::snprintf(mac, sizeof mac, "02%010zX", i);
        pnp_detect_dhcp(text_of(dhcp(option(53, "\x03"), mac, "\x0a\0\0\x01")));
    }
    EXPECT_EQ(detected_phones.size(), detected_phone_limit);
    EXPECT_EQ(entry("0004F2000001"), nullptr);
    // The buffer still holds the MAC of the last round: the newest phone got its place.
    EXPECT_NE(entry(mac), nullptr);
}

} // namespace

} // namespace phone_detection_test_cpp
