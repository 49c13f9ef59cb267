// A call that reaches a ringing phone, on loopback: the program of this
// build runs on a data root with the domain 127.0.0.1, a trunk for the
// carrier and extension 202. sipp (package sip-tester) registers 202 with
// digest from the phone's port, then answers there as 202's phone; a second
// sipp, the carrier, calls 202 and withholds its identity. The phone gets
// the INVITE at its registered contact with the caller's spam score and the
// anonymous From with "Privacy: id". tshark, capturing on the loopback
// interface, decodes what was exchanged without a malformed packet.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "db/settings_store.h"
#include "net/client_loop.h"
#include "routing_fixture.h"
#include "sip/send_fixture.h"
#include "support/rtp_pcap.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "exchange_process.h"
#include "sipp_exchange.h"
#include "../presence/sipp_answers.h"

namespace dial_sipp_test_cpp {

using namespace pbx;
using call_test::ss;
using net_test::free_port;
using presence_test::header_of;

namespace {

class dial_sipp : public call_test::routing_fixture {
protected:
    // The program of this build on the fixture's data root, its SIP port on
    // UDP; false when it did not come up.
    bool start_exchange(int sip_udp)
    {
        call_test::write_exchange_settings(sip_udp);
        bool up = false;
        exchange_ = call_test::start_exchange(root(), sip_udp, up);
        return up;
    }

    static std::string root() { return std::filesystem::current_path().string(); }
    static std::string log_text() { return db_test::read_file(root() + "/telmond.log"); }

    // The domain 127.0.0.1 with the carrier's trunk and extensions 201 and
    // 202 (and those of more_extensions, each with the password "pw" + its
    // name and a file <name>.csv of its credentials for sipp), as files of
    // the data root; the exchange running on them; 202's phone registered
    // with digest from its port.
    void set_up_exchange_and_phone(const std::vector<std::string>& more_extensions = {},
                                   const std::string& pickup_code = "")
    {
        sip_udp_ = free_port(SOCK_DGRAM);
        carrier_ = free_port(SOCK_DGRAM);
        phone_ = free_port(SOCK_DGRAM);
        const int32_t d = domain("127.0.0.1",
                                 {{"country_code", "1"}, {"area_code", "415"}, {"code_pickup", pickup_code}});
        const int32_t t = trunk(d, {{"name", "carrier"},
                                    {"dir", "i"},
                                    {"aadr", "127.0.0.1:" + std::to_string(carrier_)},
                                    {"registrar", "127.0.0.1:" + std::to_string(carrier_)}});
        call_test::save_domain(d);
        call_test::save_rows(tables::trunks, {t});
        std::vector<std::string> names{"201", "202"};
        names.insert(names.end(), more_extensions.begin(), more_extensions.end());
        for (const std::string& name : names) {
            const int32_t account = extension(d, name, {{"password", "pw" + name}});
            if (name == "202")
                tables::users.set(account, "dialog_subscribe", ss(dialog_subscribe_), false, false);
            call_test::save_account(account, tables::extensions);
            std::ofstream(root() + "/" + name + ".csv")
                << "SEQUENTIAL\n" << name << ";[authentication username=" << name << " password=pw" << name << "]\n";
        }
        {
            std::ofstream users(root() + "/users.csv");
            users << "SEQUENTIAL\n201;[authentication username=201 password=pw201]\n";
            std::ofstream phone(root() + "/phone.csv");
            phone << "SEQUENTIAL\n202;[authentication username=202 password=pw202]\n";
        }
        ASSERT_TRUE(start_exchange(sip_udp_)) << exchange_->output();
        const std::string registered = call_test::register_phone(sip_udp_, root() + "/phone.csv", phone_);
        ASSERT_EQ(registered, "") << "\n---\n" << log_text();
    }

    // Runs the caller's sipp (its arguments after the exchange's address)
    // while 202's phone waits at its port; the INVITE the phone received,
    // from its request line on, empty when none came. captured_ tells
    // whether tshark could record the exchange's port.
    std::string call_the_phone(const std::string& caller_arguments)
    {
        const std::string pcap = root() + "/call.pcap";
        const std::string messages = root() + "/phone_messages.log";
        {
            const auto capture = call_test::capture_on_lo(pcap, "udp port " + std::to_string(sip_udp_), captured_);

            peer::process phone_side("sipp -sf " PBX_SOURCE_DIR "/tests/call/sipp_phone_202.xml -t u1 -i 127.0.0.1 -p " +
                                     std::to_string(phone_) + " -m 1 -timeout 20s -nostdin -trace_msg -message_file " +
                                     messages);
            EXPECT_TRUE(net_test::wait_udp_bound(phone_)) << phone_side.output();
            peer::process calling("sipp 127.0.0.1:" + std::to_string(sip_udp_) + " " + caller_arguments +
                                  " -t u1 -i 127.0.0.1 -m 1 -timeout 12s -nostdin -trace_msg -message_file " + root() +
                                  "/caller_messages.log");
            EXPECT_TRUE(phone_side.wait(30000)) << phone_side.output();
            EXPECT_TRUE(phone_side.exited_cleanly()) << phone_side.output() << "\n---\n" << caller_trace();
            calling.wait(20000);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const std::string trace = db_test::read_file(messages);
        const size_t invite = trace.find("INVITE sip:202@127.0.0.1:" + std::to_string(phone_));
        return invite == std::string::npos ? std::string() : trace.substr(invite);
    }

    static std::string caller_trace()
    {
        return db_test::read_file(root() + "/caller_messages.log") + "\n---\n" + log_text();
    }

    // tshark decodes the captured exchange without a malformed packet.
    static void expect_clean_capture() { call_test::expect_clean_capture(root() + "/call.pcap"); }

    int sip_udp_ = 0, carrier_ = 0, phone_ = 0;
    bool captured_ = false;
    // Who may watch 202's calls (its "dialog_subscribe" patterns): who may
    // pick them up.
    std::string dialog_subscribe_;
    std::unique_ptr<peer::process> exchange_;

    void TearDown() override
    {
        call_test::end_exchange(exchange_);
        routing_fixture::TearDown();
    }
};

} // namespace

TEST_F(dial_sipp, a_carrier_call_rings_the_registered_phone_of_the_extension_real_peer)
{
    set_up_exchange_and_phone();
    const std::string request = call_the_phone("-sf " PBX_SOURCE_DIR "/tests/call/sipp_trunk_call_202.xml -s 202 -p " +
                                               std::to_string(carrier_));
    ASSERT_FALSE(request.empty()) << caller_trace();
    // The caller withheld its identity.
    EXPECT_EQ(header_of(request, "From").rfind("\"Anonymous\" <sip:anonymous@anonymous.invalid>", 0), 0u)
        << request;
    EXPECT_EQ(header_of(request, "Privacy"), "id") << request;
    EXPECT_FALSE(header_of(request, "X-SPAM-Score").empty()) << request;
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: the phone got its INVITE, tshark's decoding not checked";
    expect_clean_capture();
}

TEST_F(dial_sipp, an_extension_call_with_digest_rings_the_called_phone_real_peer)
{
    set_up_exchange_and_phone();
    const std::string request = call_the_phone("-sf " PBX_SOURCE_DIR "/tests/call/sipp_extension_call_202.xml -s 202 "
                                               "-inf " + root() + "/users.csv -p " + std::to_string(free_port(SOCK_DGRAM)));
    ASSERT_FALSE(request.empty()) << caller_trace();
    EXPECT_NE(header_of(request, "From").find("sip:201@127.0.0.1"), std::string::npos) << request;
    EXPECT_EQ(header_of(request, "Privacy"), "") << request;
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: the phone got its INVITE, tshark's decoding not checked";
    expect_clean_capture();
}

// 201 and 202 speak only G.729: 201 calls, 202's phone is offered G.729,
// answers with it and sends back what it gets; 201 plays its frames and
// hangs up. The frames flow both ways through the exchange: tshark sees
// G.729 RTP arrive at both phones' media ports from the exchange.
TEST_F(dial_sipp, two_g729_phones_call_each_other_through_the_exchange_real_peer)
{
    set_up_exchange_and_phone();
    std::vector<std::string> frames;
    for (int i = 0; i < 100; ++i)
        frames.push_back(std::string(20, char(0x30 + i % 40)));
    ASSERT_TRUE(rtp_pcap::write_rtp_pcap(root() + "/g729.pcap", 18, frames));
    // sipp echoes RTP on its media port and the one two above it: four
    // ports each.
    const int caller_media = net_test::free_udp_range(4), callee_media = net_test::free_udp_range(4);
    const std::string pcap = root() + "/media.pcap";
    const std::string phone_trace = root() + "/phone_messages.log";
    {
        const auto capture = call_test::capture_on_lo(
            pcap, "udp port " + std::to_string(caller_media) + " or udp port " + std::to_string(callee_media),
            captured_);
        peer::process phone("exec sipp -sf " PBX_SOURCE_DIR "/tests/call/sipp_phone_202_g729.xml -t u1 -i 127.0.0.1 -p " +
                            std::to_string(phone_) + " -mp " + std::to_string(callee_media) +
                            " -rtp_echo -m 1 -timeout 20s -timeout_error -nostdin -trace_msg -message_file " +
                            phone_trace);
        ASSERT_TRUE(net_test::wait_udp_bound(phone_)) << phone.output();
        peer::process caller("cd '" + root() + "' && exec sipp 127.0.0.1:" + std::to_string(sip_udp_) +
                             " -sf " PBX_SOURCE_DIR "/tests/call/sipp_extension_call_202_g729.xml -s 202 -inf " +
                             root() + "/users.csv -d 2500 -t u1 -i 127.0.0.1 -p " +
                             std::to_string(free_port(SOCK_DGRAM)) + " -mp " + std::to_string(caller_media) +
                             " -m 1 -timeout 20s -timeout_error -nostdin -trace_msg -message_file " + root() +
                             "/caller_messages.log");
        ASSERT_TRUE(caller.wait(30000)) << "201's sipp did not end";
        EXPECT_TRUE(caller.exited_cleanly()) << "201's call failed:\n" << caller_trace();
        ASSERT_TRUE(phone.wait(10000)) << "202's phone did not end";
        EXPECT_TRUE(phone.exited_cleanly()) << "202's phone missed its call or the BYE:\n"
                                            << db_test::read_file(phone_trace);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const std::string trace = db_test::read_file(phone_trace);
    EXPECT_NE(trace.find("a=rtpmap:18 G729/8000"), std::string::npos) << "202 was not offered G.729:\n" << trace;
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: the call was made, the RTP not checked";
    const peer::result rtp = peer::run("tshark -n -r " + pcap + " -d udp.port==" + std::to_string(caller_media) +
                                           ",rtp -d udp.port==" + std::to_string(callee_media) +
                                           ",rtp -Y 'rtp.p_type == 18' -T fields -e udp.dstport 2>/dev/null",
                                       "");
    ASSERT_TRUE(rtp.ok);
    int to_caller = 0, to_callee = 0;
    std::istringstream lines(rtp.out);
    for (std::string line; std::getline(lines, line);) {
        to_caller += std::atoi(line.c_str()) == caller_media;
        to_callee += std::atoi(line.c_str()) == callee_media;
    }
    EXPECT_GT(to_callee, 50) << "G.729 packets at 202's phone";
    EXPECT_GT(to_caller, 50) << "G.729 packets back at 201's phone";
}

// 201 calls 202, whose phone rings and never answers. 202 lets 203 watch
// its calls, not 204: 204's pickup code is refused with a log line, 202
// keeps ringing; 203's takes the call: 202's phone gets a CANCEL that says
// the call was completed elsewhere, and 201 and 203 are connected until 203
// hangs up.
TEST_F(dial_sipp, a_pickup_code_cancels_the_ringing_phone_with_call_completed_elsewhere_real_peer)
{
    dialog_subscribe_ = "203";
    set_up_exchange_and_phone({"203", "204"}, "*87");
    const std::string phone_trace = root() + "/phone_messages.log";
    const auto sipp = [&](const std::string& scenario, const std::string& extension, const std::string& dialled) {
        return "exec sipp 127.0.0.1:" + std::to_string(sip_udp_) + " -sf " PBX_SOURCE_DIR "/tests/call/" + scenario +
               " -s '" + dialled + "' -inf " + root() + "/" + extension + ".csv -t u1 -i 127.0.0.1 -p " +
               std::to_string(free_port(SOCK_DGRAM)) + " -m 1 -aa -timeout 20s -timeout_error -nostdin -trace_msg " +
               "-message_file " + root() + "/" + extension + "_messages.log";
    };
    peer::process phone("exec sipp -sf " PBX_SOURCE_DIR "/tests/call/sipp_phone_202_cancelled.xml -t u1 -i 127.0.0.1 -p " +
                        std::to_string(phone_) + " -m 1 -timeout 20s -timeout_error -nostdin -trace_msg -message_file " +
                        phone_trace);
    ASSERT_TRUE(net_test::wait_udp_bound(phone_)) << phone.output();
    peer::process caller(sipp("sipp_extension_call_answered.xml", "201", "202"));
    // A pickup within the first second of the call is ignored: the call
    // began before 202's phone got its INVITE, so a second past that is
    // past it.
    ASSERT_TRUE(peer::wait_for_text_in_file(phone_trace, "INVITE sip:202@"))
        << "202's phone did not ring:\n" << db_test::read_file(root() + "/201_messages.log") << "\n---\n" << log_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    {
        peer::process refused(sipp("sipp_extension_call_202.xml", "204", "*87202"));
        ASSERT_TRUE(refused.wait(20000)) << "204's sipp did not end";
    }
    EXPECT_NE(log_text().find("User 204 has no permission to pick up a call from 202"), std::string::npos)
        << log_text();
    EXPECT_EQ(db_test::read_file(phone_trace).find("CANCEL sip:"), std::string::npos)
        << "204's refused pickup ended 202's ringing:\n" << db_test::read_file(phone_trace);

    peer::process picker(sipp("sipp_pickup_call.xml", "203", "*87202"));
    ASSERT_TRUE(picker.wait(25000)) << "203's sipp did not end";
    EXPECT_TRUE(picker.exited_cleanly()) << "203 was not connected:\n"
                                         << db_test::read_file(root() + "/203_messages.log") << "\n---\n"
                                         << log_text();
    ASSERT_TRUE(caller.wait(20000)) << "201's sipp did not end";
    EXPECT_TRUE(caller.exited_cleanly()) << "201 was not answered and hung up by 203:\n"
                                         << db_test::read_file(root() + "/201_messages.log");
    ASSERT_TRUE(phone.wait(10000)) << "202's phone did not end";
    EXPECT_TRUE(phone.exited_cleanly()) << db_test::read_file(phone_trace);

    const std::string trace = db_test::read_file(phone_trace);
    const size_t cancel = trace.find("CANCEL sip:");
    ASSERT_NE(cancel, std::string::npos) << trace;
    EXPECT_EQ(header_of(trace.substr(cancel), "Reason"), "SIP;cause=200;text=\"Call completed elsewhere\"") << trace;
}

} // namespace dial_sipp_test_cpp
