// Transfers of outside calls on loopback: the program of this build runs
// on a data root with the domain 127.0.0.1 (extensions 201 and 202, the
// trunks of providers A and B, a dial plan sending 7xxxxxx to A and
// 8xxxxxx to B in their global form) and the domain b.example (a carrier's trunk and a calling
// card). sipp (package sip-tester) is extension 201 with digest, the two
// providers, 202's registered phone, and a carrier whose call into
// b.example is another tenant's call. tshark records the exchange's SIP
// port and provider A's media port.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <sys/socket.h>

#include "db/settings_store.h"
#include "net/client_loop.h"
#include "routing_fixture.h"
#include "sip/send_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "exchange_process.h"
#include "sipp_exchange.h"
#include "../presence/sipp_answers.h"

namespace transfer_sipp_test_cpp {

using namespace pbx;
using call_test::ss;
using net_test::free_port;

namespace {

const char* const number_a = "7000001";
const char* const number_b = "8000002";
const char* const foreign_call_id = "foreign-call-b-example";

class transfer_sipp : public call_test::routing_fixture {
protected:
    static std::string root() { return std::filesystem::current_path().string(); }
    static std::string log_text() { return db_test::read_file(root() + "/telmond.log"); }
    static std::string file(const char* name) { return db_test::read_file(root() + "/" + name); }

    // The rows as files of the data root, the prompts and music, the
    // program running on them, and 202's phone registered from its port.
    void start_exchange()
    {
        sip_udp_ = free_port(SOCK_DGRAM);
        provider_a_ = free_port(SOCK_DGRAM);
        provider_b_ = free_port(SOCK_DGRAM);
        // sipp echoes RTP on its media port and the one two above it.
        media_a_ = net_test::free_udp_range(4);
        carrier_ = free_port(SOCK_DGRAM);
        phone_ = free_port(SOCK_DGRAM);
        call_test::write_exchange_settings(sip_udp_);
        // Two trunk parties joined by a transfer are re-INVITEd with the
        // identity they now talk to.
        ctrl_write_setting(ctrl_find_setting(ss("trunk_reinvite")), ss("true"));
        ctrl_save_settings();
        call_test::make_prompts(root());

        const int32_t d = domain("127.0.0.1", {{"country_code", "1"}, {"area_code", "415"}});
        const auto provider = [&](const char* name, int port) {
            const std::string address = "127.0.0.1:" + std::to_string(port);
            return trunk(d, {{"name", name}, {"outbound_proxy", address}, {"reg_registrar", address}});
        };
        const int32_t a = provider("provider-a", provider_a_);
        const int32_t b = provider("provider-b", provider_b_);
        const int32_t plan = dial_plan(d, "outside",
                                       {{{"pattern", "4157xxxxxx"}, {"trunk", std::to_string(a)}},
                                        {{"pattern", "4158xxxxxx"}, {"trunk", std::to_string(b)}}});
        tables::domains.set(d, "default_dialplan", ss(std::to_string(plan)), false, false);
        call_test::save_domain(d);
        call_test::save_rows(tables::trunks, {a, b});
        call_test::save_rows(tables::dial_plan, {plan});
        for (const int32_t entry : tables::dial_plan_entry.list("id", shared_string(plan)))
            call_test::save_rows(tables::dial_plan_entry, {entry});
        for (const char* name : {"201", "202"})
            call_test::save_account(
                extension(d, name, {{"password", std::string("pw") + name}, {"dial_plan", std::to_string(plan)}}),
                tables::extensions);

        // Another tenant: a carrier's call to its calling card stays up at
        // the card's first question.
        const int32_t other = domain("b.example");
        const int32_t carrier = trunk(other, {{"name", "carrier-b"},
                                              {"dir", "i"},
                                              {"aadr", "127.0.0.1:" + std::to_string(carrier_)},
                                              {"registrar", "127.0.0.1:" + std::to_string(carrier_)}});
        const int32_t card = add_account(other, "callingcards", "900");
        const int32_t card_row = add_row(tables::callingcards, {{"callback", "false"}});
        tables::users.set(card, "id", shared_string(card_row), false, false);
        call_test::save_domain(other);
        call_test::save_rows(tables::trunks, {carrier});
        call_test::save_account(card, tables::callingcards);

        {
            std::ofstream users(root() + "/users.csv");
            users << "SEQUENTIAL\n201;[authentication username=201 password=pw201]\n";
            std::ofstream phone(root() + "/phone.csv");
            phone << "SEQUENTIAL\n202;[authentication username=202 password=pw202]\n";
        }
        bool up = false;
        exchange_ = call_test::start_exchange(root(), sip_udp_, up);
        ASSERT_TRUE(up) << exchange_->output();
        ASSERT_EQ(call_test::register_phone(sip_udp_, root() + "/phone.csv", phone_), "") << log_text();
    }

    // A sipp of tests/call/peers/ waiting at the port, its messages in the
    // file of the data root; back once its port is bound, so that nothing
    // sent to it is lost however slowly it starts.
    static std::unique_ptr<peer::process> answering(const char* scenario, int port, const char* messages,
                                                    const std::string& more = "")
    {
        auto process = std::make_unique<peer::process>(
            "sipp -sf " PBX_SOURCE_DIR "/tests/call/peers/" + std::string(scenario) + " -t u1 -i 127.0.0.1 -p " +
            std::to_string(port) + " " + more + " -aa -m 1 -timeout 40s -nostdin -trace_msg -message_file " + root() +
            "/" + messages);
        EXPECT_TRUE(net_test::wait_udp_bound(port)) << scenario << " did not start:\n" << process->output();
        return process;
    }

    // Extension 201's sipp with the scenario and its keys.
    std::unique_ptr<peer::process> extension_201(const char* scenario, const std::string& keys)
    {
        return std::make_unique<peer::process>(
            "sipp 127.0.0.1:" + std::to_string(sip_udp_) + " -sf " PBX_SOURCE_DIR "/tests/call/peers/" +
            std::string(scenario) + " -inf " + root() + "/users.csv " + keys + " -cid_str '%u-%p-ext201'" +
            " -t u1 -i 127.0.0.1 -p " + std::to_string(free_port(SOCK_DGRAM)) +
            " -mp " + std::to_string(net_test::free_udp_range(4)) +
            " -aa -m 1 -timeout 40s -nostdin -trace_msg -message_file " + root() + "/extension_messages.log");
    }

    static std::string traces()
    {
        std::string out;
        for (const char* name : {"extension_messages.log", "provider_a_messages.log", "provider_b_messages.log",
                                 "phone_messages.log", "carrier_messages.log", "telmond.log"})
            out += std::string("\n--- ") + name + "\n" + file(name);
        return out;
    }

    // Runs tshark with the display filter over the capture: one line per
    // packet with the fields.
    std::string packets(const std::string& filter, const std::string& fields) const
    {
        return peer::run("tshark -n -r " + pcap_ + " -d udp.port==" + std::to_string(media_a_) + ",rtp -Y '" + filter +
                             "' -T fields " + fields + " 2>/dev/null",
                         "")
            .out;
    }

    int sip_udp_ = 0, provider_a_ = 0, provider_b_ = 0, media_a_ = 0, carrier_ = 0, phone_ = 0;
    std::string pcap_;
    std::unique_ptr<peer::process> exchange_;

    void TearDown() override
    {
        call_test::end_exchange(exchange_);
        routing_fixture::TearDown();
    }
};

// The foreign call's carrier: its INVITE to the card 900 of b.example,
// answered, kept up for a while.
const char* const carrier_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="another tenant's call">
  <send retrans="500">
    <![CDATA[

      INVITE sip:900@b.example SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:+14155550777@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:900@b.example>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:+14155550777@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=- 1 1 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="183" optional="true"/>
  <recv response="200"/>
  <send>
    <![CDATA[

      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:+14155550777@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:900@b.example>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="15000"/>
</scenario>
)";

} // namespace

// Call 1 to provider A is held (A hears music), call 2 goes to provider B;
// a REFER naming another tenant's call is forbidden and changes nothing;
// the REFER replacing call 2 is accepted: B gets a re-INVITE with call 1's
// caller, 201's two dialogs end, and A and B talk until B hangs up.
TEST_F(transfer_sipp, an_attended_transfer_joins_the_held_party_and_the_target_real_peer)
{
    start_exchange();
    ASSERT_FALSE(HasFatalFailure());
    pcap_ = root() + "/transfer.pcap";
    {
        bool captured = false;
        const auto capture = call_test::capture_on_lo(
            pcap_, "udp port " + std::to_string(sip_udp_) + " or udp port " + std::to_string(media_a_), captured);

        std::ofstream(root() + "/carrier.xml") << carrier_scenario;
        peer::process carrier("sipp 127.0.0.1:" + std::to_string(sip_udp_) + " -sf " + root() +
                              "/carrier.xml -cid_str " + foreign_call_id + " -t u1 -i 127.0.0.1 -p " +
                              std::to_string(carrier_) + " -m 1 -timeout 40s -nostdin -trace_msg -message_file " +
                              root() + "/carrier_messages.log");
        const auto a = answering("transfer_provider_held.xml", provider_a_, "provider_a_messages.log",
                                 "-mp " + std::to_string(media_a_));
        const auto b = answering("transfer_provider_target.xml", provider_b_, "provider_b_messages.log");
        // The other tenant's call is up once its card answered the carrier.
        ASSERT_TRUE(peer::wait_for_text_in_file(root() + "/carrier_messages.log", "SIP/2.0 200"))
            << carrier.output() << traces();
        const auto user = extension_201("transfer_extension_attended.xml", std::string("-key number1 ") + number_a +
                                                                           " -key number2 " + number_b +
                                                                           " -key foreign " + foreign_call_id);
        EXPECT_TRUE(user->wait(40000)) << user->output();
        EXPECT_TRUE(user->exited_cleanly()) << user->output() << traces();
        EXPECT_TRUE(b->wait(10000));
        EXPECT_TRUE(b->exited_cleanly()) << b->output() << traces();
        // B's hang-up ends A's call: the two were joined.
        EXPECT_TRUE(a->wait(10000));
        EXPECT_TRUE(a->exited_cleanly()) << a->output() << traces();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // B's second INVITE presents call 1's caller, extension 201.
    const std::string b_trace = file("provider_b_messages.log");
    const size_t first = b_trace.find("INVITE sip:");
    const size_t second = first == std::string::npos ? first : b_trace.find("INVITE sip:", first + 1);
    ASSERT_NE(second, std::string::npos) << traces();
    const std::string reinvite = b_trace.substr(second, b_trace.find("\r\n\r\n", second) - second);
    EXPECT_NE(reinvite.find("201@"), std::string::npos) << reinvite;

    // The refused REFER left the other tenant's call alone.
    EXPECT_NE(log_text().find("Attended transfer not allowed for " + std::string(foreign_call_id)),
              std::string::npos)
        << traces();
    EXPECT_EQ(file("carrier_messages.log").find("BYE sip:"), std::string::npos) << traces();
    if (!std::filesystem::exists(pcap_))
        GTEST_SKIP() << "no capture rights on lo: music on hold and tshark's decoding not checked";
    // Music on hold: RTP from the exchange to A's media port between the hold
    // and the consultation call.
    const std::string time = "-e frame.time_relative";
    const std::string hold = packets("sip.Method == \"INVITE\" && sdp.media_attr == \"sendonly\"", time);
    const std::string consult =
        packets("sip.Method == \"INVITE\" && sip.r-uri.user == \"" + std::string(number_b) + "\"", time);
    ASSERT_FALSE(hold.empty()) << traces();
    ASSERT_FALSE(consult.empty()) << traces();
    const std::string music = packets("udp.dstport == " + std::to_string(media_a_) + " && frame.time_relative > " +
                                          hold.substr(0, hold.find('\n')) + " && frame.time_relative < " +
                                          consult.substr(0, consult.find('\n')),
                                      "-e frame.number");
    EXPECT_GE(std::count(music.begin(), music.end(), '\n'), 20)
        << "RTP packets to A while held:\n" << music << traces();
    call_test::expect_clean_capture(pcap_);
}

// A REFER without Replaces sends call 1's outside party to extension 202,
// whose phone gets the INVITE; 201's dialog ends.
TEST_F(transfer_sipp, a_blind_transfer_rings_the_other_extension_real_peer)
{
    start_exchange();
    ASSERT_FALSE(HasFatalFailure());
    pcap_ = root() + "/blind.pcap";
    {
        bool captured = false;
        const auto capture = call_test::capture_on_lo(pcap_, "udp port " + std::to_string(sip_udp_), captured);
        const auto a = answering("transfer_provider_brief.xml", provider_a_, "provider_a_messages.log");
        const auto phone = answering("../sipp_phone_202.xml", phone_, "phone_messages.log");
        const auto user = extension_201("transfer_extension_blind.xml",
                                        std::string("-key number1 ") + number_a + " -key target 202");
        EXPECT_TRUE(user->wait(40000)) << user->output();
        EXPECT_TRUE(user->exited_cleanly()) << user->output() << traces();
        EXPECT_TRUE(phone->wait(15000)) << phone->output();
        EXPECT_TRUE(phone->exited_cleanly()) << phone->output() << traces();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (captured)
            call_test::expect_clean_capture(pcap_);
    }
    const std::string phone_trace = file("phone_messages.log");
    EXPECT_NE(phone_trace.find("INVITE sip:202@127.0.0.1:" + std::to_string(phone_)), std::string::npos) << traces();
}

} // namespace transfer_sipp_test_cpp
