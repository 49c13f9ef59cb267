// A carrier's call into the running exchange, on loopback: the program of
// this build runs on a data root with one domain and a trunk for the
// carrier, and sipp (package sip-tester) sends the carrier's INVITE to a
// number that has no account. The call is refused before it is handed on:
// 404 "Not Found"; an extension whose phone has not registered answers 480
// "Temporarily Unavailable"; on a trunk whose CO lines are all taken the call gets
// the trunk's busy status. tshark, capturing on the loopback interface,
// decodes what was exchanged without a malformed packet.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "accounts/account_accessors.h"
#include "db/settings_store.h"
#include "net/client_loop.h"
#include "routing_fixture.h"
#include "sip/send_fixture.h"
#include "support/run_peer.h"
#include "exchange_process.h"

namespace incoming_sipp_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::start_exchange;
using call_test::write_exchange_settings;
using net_test::free_port;

namespace {

class incoming_sipp : public call_test::routing_fixture {
protected:
    // The settings of the program's listeners and logs, the domain
    // a.example.com and the carrier's trunk with further columns, all as
    // files of the data root. Returns the trunk.
    int32_t prepare(const std::map<std::string, std::string>& trunk_values = {})
    {
        root_ = std::filesystem::current_path().string();
        sip_udp_ = free_port(SOCK_DGRAM);
        carrier_ = free_port(SOCK_DGRAM);
        write_exchange_settings(sip_udp_);

        domain_ = domain("a.example.com", {{"country_code", "1"}, {"area_code", "415"}});
        std::map<std::string, std::string> values = {{"name", "carrier"},
                                                      {"dir", "i"},
                                                      {"aadr", "127.0.0.1:" + std::to_string(carrier_)},
                                                      {"registrar", "127.0.0.1:" + std::to_string(carrier_)}};
        for (const auto& [column, value] : trunk_values)
            values[column] = value;
        const int32_t t = trunk(domain_, values);
        tables::domains.write_row(domain_, false);
        for (int32_t alias = 1; alias < 10; ++alias)
            if (tables::domain_alias.exists(alias))
                tables::domain_alias.write_row(alias, false);
        tables::trunks.write_row(t, false);
        return t;
    }

    // Runs the program of this build on the data root and sends the
    // carrier's scenario for the number with sipp, capturing on lo when it
    // may. The log of the program is given back for messages.
    void call_in(const char* scenario, const char* number)
    {
        bool up = false;
        const std::unique_ptr<peer::process> program = start_exchange(root_, sip_udp_, up);
        peer::process& telmond = *program;
        ASSERT_TRUE(up) << telmond.output();

        // The capture ends with its block, after sipp has ended.
        // Capturing on lo needs capture rights; without them tshark writes no
        // file, and only sipp's side of the exchange is checked.
        pcap_ = root_ + "/call.pcap";
        const auto capture = call_test::capture_on_lo(pcap_, "udp port " + std::to_string(sip_udp_), captured_);

        peer::process sipp("sipp 127.0.0.1:" + std::to_string(sip_udp_) + " -sf " PBX_SOURCE_DIR "/tests/call/" +
                           std::string(scenario) + " -s " + number + " -t u1 -i 127.0.0.1 -p " +
                           std::to_string(carrier_) + " -m 1 -timeout 20s -nostdin");
        ASSERT_TRUE(sipp.wait(30000)) << sipp.output() << "\n---\n" << db_test::read_file(root_ + "/telmond.log");
        EXPECT_TRUE(sipp.exited_cleanly()) << sipp.output() << "\n---\n" << telmond.output() << "\n---\n"
                                           << db_test::read_file(root_ + "/telmond.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    std::string root_;
    std::string pcap_;
    bool captured_ = false;
    int sip_udp_ = 0;
    int carrier_ = 0;
    int32_t domain_ = 0;
};

} // namespace

TEST_F(incoming_sipp, sipp_trunk_call_to_an_unknown_number_gets_404_real_peer)
{
    prepare();
    call_in("sipp_trunk_unknown.xml", "555");
    if (HasFatalFailure())
        return;

    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: sipp got its 404, tshark's decoding not checked";
    const peer::result lines = peer::run("tshark -n -r " + pcap_ + " -Y sip -T fields -e sip.Request-Line"
                                         " -e sip.Status-Line 2>/dev/null", "");
    EXPECT_TRUE(lines.ok);
    EXPECT_NE(lines.out.find("INVITE sip:555@a.example.com SIP/2.0"), std::string::npos) << lines.out;
    EXPECT_NE(lines.out.find("SIP/2.0 404 Not Found"), std::string::npos) << lines.out;
    call_test::expect_clean_capture(pcap_);
}

// 202 exists but its phone has not registered (registrations are not kept
// across a restart by default): the carrier gets a final answer at once
// instead of ringing without one.
TEST_F(incoming_sipp, sipp_trunk_call_to_an_extension_without_registration_gets_480_real_peer)
{
    prepare();
    // Without a mailbox: the auto attendant's busy handling ends the call.
    const int32_t callee = extension(domain_, "202", {{"first_name", "Bob"}, {"mb_enable", "false"}});
    tables::users.write_row(callee, false);
    tables::user_alias.write_row(tables::users.get(callee, "alias").to_int(), false);
    tables::extensions.write_row(type_row(callee), false);

    call_in("sipp_trunk_unregistered.xml", "202");
    if (HasFatalFailure())
        return;
    EXPECT_NE(db_test::read_file(root_ + "/telmond.log").find("Busy: Not accepting this call"), std::string::npos);
}

TEST_F(incoming_sipp, sipp_trunk_call_without_a_free_co_line_gets_the_trunks_busy_status_real_peer)
{
    // The trunk's one CO line serves outgoing calls only, so an incoming
    // call finds no line; the extension it calls exists.
    const int32_t t = prepare({{"cobusy", "486 All lines busy"}});
    const int32_t line_account = add_account(domain_, "colines", "701");
    const int32_t line = type_row(line_account);
    tables::colines.set(line, "trunk", shared_string(t), false, false);
    tables::colines.set(line, "type", "o", false, false);
    tables::colines.write_row(line, false);
    const int32_t callee = extension(domain_, "202", {{"first_name", "Bob"}});
    for (int32_t account : {line_account, callee}) {
        tables::users.write_row(account, false);
        tables::user_alias.write_row(tables::users.get(account, "alias").to_int(), false);
    }
    tables::extensions.write_row(type_row(callee), false);

    call_in("sipp_trunk_lines_busy.xml", "202");
    if (HasFatalFailure())
        return;

    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: sipp got its 486, tshark's decoding not checked";
    const peer::result lines = peer::run("tshark -n -r " + pcap_ + " -Y sip -T fields -e sip.Status-Line 2>/dev/null",
                                         "");
    EXPECT_TRUE(lines.ok);
    EXPECT_NE(lines.out.find("SIP/2.0 486 All lines busy"), std::string::npos) << lines.out;
    call_test::expect_clean_capture(pcap_);
}

} // namespace incoming_sipp_test_cpp
