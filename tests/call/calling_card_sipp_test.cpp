// A calling card on loopback: the program of this build runs on a data root
// with the domain 127.0.0.1, a carrier's trunk the callers come in on, a
// provider's trunk the card dials out on, extension 201 with its PIN and
// the calling card 800. A sipp caller (package sip-tester) comes in from
// the carrier and calls 800: the card answers and asks for an extension;
// the caller keys 201, its PIN, the number and "#" as RFC 4733 events
// replayed from the DTMF captures that sip-tester ships. A second sipp is
// the provider and sees the outside INVITE for that number. The prompts
// are short WAV files made with sox, so that each ends quickly.
#include <gtest/gtest.h>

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

namespace calling_card_sipp_test_cpp {

using namespace pbx;
using call_test::ss;
using net_test::free_port;

namespace {

const char* const pin = "4826";
const char* const outside_number = "8675309";

// The DTMF capture of sip-tester for a key ("0".."9", "*", "#").
std::string dtmf_capture(char key)
{
    const std::string name = key == '*' ? "star" : key == '#' ? "pound" : std::string(1, key);
    return "/usr/share/sip-tester/dtmf_2833_" + name + ".pcap";
}

class calling_card_sipp : public call_test::routing_fixture {
protected:
    static std::string root() { return std::filesystem::current_path().string(); }
    static std::string log_text() { return db_test::read_file(root() + "/telmond.log"); }

    // The rows as files of the data root, the prompts, and the program
    // running on them.
    void start_exchange()
    {
        sip_udp_ = free_port(SOCK_DGRAM);
        carrier_ = free_port(SOCK_DGRAM);
        provider_ = free_port(SOCK_DGRAM);
        call_test::write_exchange_settings(sip_udp_);
        call_test::make_prompts(root());

        const int32_t d = domain("127.0.0.1", {{"country_code", "1"}, {"area_code", "415"}});
        const int32_t carrier = trunk(d, {{"name", "carrier"},
                                          {"dir", "i"},
                                          {"aadr", "127.0.0.1:" + std::to_string(carrier_)},
                                          {"registrar", "127.0.0.1:" + std::to_string(carrier_)}});
        const int32_t provider = trunk(d, {{"name", "provider"},
                                           {"outbound_proxy", "127.0.0.1:" + std::to_string(provider_)},
                                           {"reg_registrar", "127.0.0.1:" + std::to_string(provider_)}});
        const int32_t plan = dial_plan(d, "outside", {{{"pattern", "*"}, {"trunk", std::to_string(provider)}}});
        const std::string plan_id = std::to_string(plan);
        tables::domains.set(d, "default_dialplan", ss(plan_id), false, false);
        const int32_t ext = extension(d, "201", {{"password", "pw201"}, {"mb_pin", pin}, {"dial_plan", plan_id}});
        const int32_t card_row = add_row(tables::callingcards, {{"callback", "false"}});
        const int32_t card = add_account(d, "callingcards", "800");
        tables::users.set(card, "id", shared_string(card_row), false, false);
        tables::users.set(card, "dial_plan", ss(plan_id), false, false);

        call_test::save_domain(d);
        call_test::save_rows(tables::trunks, {carrier, provider});
        call_test::save_rows(tables::dial_plan, {plan});
        for (const int32_t entry : tables::dial_plan_entry.list("id", shared_string(plan)))
            call_test::save_rows(tables::dial_plan_entry, {entry});
        call_test::save_account(ext, tables::extensions);
        call_test::save_account(card, tables::callingcards);

        bool up = false;
        exchange_ = call_test::start_exchange(root(), sip_udp_, up);
        ASSERT_TRUE(up) << exchange_->output();
    }

    // The caller's scenario: it calls 800 from the carrier, waits for the
    // answer, keys the text and then either waits for the exchange's BYE
    // (hang_up_after_ms 0) or hangs up itself after that many milliseconds.
    static std::string caller_scenario(const std::string& keys, int hang_up_after_ms)
    {
        std::string xml = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="calling card caller">
  <send retrans="500">
    <![CDATA[

      INVITE sip:800@127.0.0.1 SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:+14155550999@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:800@127.0.0.1>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:+14155550999@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=- 1 1 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0 101
      a=rtpmap:0 PCMU/8000
      a=rtpmap:101 telephone-event/8000

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="183" optional="true"/>
  <recv response="200" rrs="true"/>
  <send>
    <![CDATA[

      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:+14155550999@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:800@127.0.0.1>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="500"/>
)";
        // The receiver reports keys only after a third of a second of
        // media: two "*" (which restart the entry) come first.
        for (const char key : "**" + keys) {
            xml += "  <nop><action><exec play_pcap_audio=\"" + dtmf_capture(key) + "\"/></action></nop>\n";
            xml += "  <pause milliseconds=\"300\"/>\n";
        }
        if (hang_up_after_ms == 0) {
            xml += R"(  <recv request="BYE" timeout="20000"/>
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
</scenario>
)";
        } else {
            xml += "  <pause milliseconds=\"" + std::to_string(hang_up_after_ms) + "\"/>\n";
            xml += R"(  <send retrans="500">
    <![CDATA[

      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:+14155550999@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:800@127.0.0.1>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)";
        }
        const std::string path = root() + "/caller.xml";
        std::ofstream(path) << xml;
        return path;
    }

    // The provider's scenario (a file of tests/call/peers; empty: no
    // provider) waits at the provider's port while the caller keys the text.
    // Both must end cleanly. The provider's received messages are kept.
    void call_the_card(const char* provider_scenario, const std::string& keys, int hang_up_after_ms)
    {
        const std::string pcap = root() + "/call.pcap";
        {
            const auto capture = call_test::capture_on_lo(pcap, "udp port " + std::to_string(sip_udp_), captured_);
            std::unique_ptr<peer::process> provider;
            if (*provider_scenario)
                provider = std::make_unique<peer::process>(
                    "sipp -sf " PBX_SOURCE_DIR "/tests/call/peers/" + std::string(provider_scenario) +
                    " -t u1 -i 127.0.0.1 -p " + std::to_string(provider_) +
                    " -m 1 -timeout 40s -nostdin -trace_msg -message_file " + root() + "/provider_messages.log");
            // The caller starts once the provider listens.
            if (provider)
                ASSERT_TRUE(net_test::wait_udp_bound(provider_)) << provider->output();
            peer::process caller("sipp 127.0.0.1:" + std::to_string(sip_udp_) + " -sf " +
                                 caller_scenario(keys, hang_up_after_ms) + " -t u1 -i 127.0.0.1 -p " +
                                 std::to_string(carrier_) + " -mp " + std::to_string(net_test::free_udp_range(4)) +
                                 " -m 1 -timeout 40s -nostdin -trace_msg -message_file " + root() +
                                 "/caller_messages.log");
            EXPECT_TRUE(caller.wait(50000)) << caller.output();
            EXPECT_TRUE(caller.exited_cleanly()) << caller.output() << "\n---\n" << traces();
            if (provider) {
                EXPECT_TRUE(provider->wait(10000)) << provider->output();
                EXPECT_TRUE(provider->exited_cleanly()) << provider->output() << "\n---\n" << traces();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (captured_)
            call_test::expect_clean_capture(pcap);
    }

    static std::string traces()
    {
        return db_test::read_file(root() + "/caller_messages.log") + "\n--- provider\n" +
               db_test::read_file(root() + "/provider_messages.log") + "\n--- log\n" + log_text();
    }

    // The INVITE the provider received, from its request line on.
    static std::string provider_invite()
    {
        const std::string trace = db_test::read_file(root() + "/provider_messages.log");
        const size_t invite = trace.find("INVITE sip:");
        return invite == std::string::npos ? std::string() : trace.substr(invite, trace.find("\n", invite) - invite);
    }

    int sip_udp_ = 0, carrier_ = 0, provider_ = 0;
    bool captured_ = false;
    std::unique_ptr<peer::process> exchange_;

    void TearDown() override
    {
        call_test::end_exchange(exchange_);
        routing_fixture::TearDown();
    }
};

} // namespace

// The provider answers 486: the caller's answered dialog stays up for the
// busy prompt, then the exchange ends it with BYE.
TEST_F(calling_card_sipp, a_busy_number_plays_the_busy_prompt_then_ends_the_call_real_peer)
{
    start_exchange();
    ASSERT_FALSE(HasFatalFailure());
    call_the_card("card_provider_busy.xml", std::string("201") + pin + outside_number + "#", 0);
    EXPECT_NE(provider_invite().find(outside_number), std::string::npos) << traces();
    // The dialog stayed up for the busy prompt, then the BYE came.
    EXPECT_NE(log_text().find("Play audio_en/busy.wav"), std::string::npos) << traces();
}

// The caller hangs up while the number rings: the provider gets CANCEL.
TEST_F(calling_card_sipp, a_caller_hanging_up_while_it_rings_cancels_the_outside_call_real_peer)
{
    start_exchange();
    ASSERT_FALSE(HasFatalFailure());
    call_the_card("card_provider_ringing.xml", std::string("201") + pin + outside_number + "#", 1500);
    EXPECT_NE(provider_invite().find(outside_number), std::string::npos) << traces();
}

// The caller hangs up after the number answered: the provider gets BYE.
TEST_F(calling_card_sipp, a_caller_hanging_up_after_the_answer_ends_the_outside_call_real_peer)
{
    start_exchange();
    ASSERT_FALSE(HasFatalFailure());
    call_the_card("card_provider_answer.xml", std::string("201") + pin + outside_number + "#", 1500);
    EXPECT_NE(provider_invite().find(outside_number), std::string::npos) << traces();
}

// Three wrong PINs in a row end the caller's dialog; nothing is dialled.
TEST_F(calling_card_sipp, three_wrong_pins_end_the_call_real_peer)
{
    start_exchange();
    ASSERT_FALSE(HasFatalFailure());
    call_the_card("", "201" "3579" "2468" "3597", 0);
    const std::string log = log_text();
    EXPECT_NE(log.find("Extcall: Too many wrong PINs from +14155550999"), std::string::npos) << traces();
    // Two wrong PINs are answered with another try; the third ends the call.
    size_t retries = 0;
    for (size_t at = log.find("Play audio_en/ex_wrong_pin_try_again.wav"); at != std::string::npos;
         at = log.find("Play audio_en/ex_wrong_pin_try_again.wav", at + 1))
        ++retries;
    EXPECT_EQ(retries, 2u) << traces();
    EXPECT_NE(log.find("Play audio_en/ex_disconnected.wav"), std::string::npos) << traces();
}

} // namespace calling_card_sipp_test_cpp
