// A hunt group in the running exchange: sipp phones register as 41 and 42
// and 40 calls the group 700. The member who answers is connected; the
// other member's INVITE is cancelled as completed elsewhere, or, when the
// stage it rang in ended and its missed setting is "true", as a plain 487.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "accounts/account_creation.h"
#include "accounts/account_settings.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace hunt_sipp_test_cpp {

using exchange::read_file;

std::string hunt_peers() { return std::string(PBX_SOURCE_DIR) + "/tests/apps/peers/"; }
std::string exchange_peers() { return std::string(PBX_SOURCE_DIR) + "/tests/app/peers/"; }

class hunt_sipp : public exchange::data_test {
protected:
    hunt_sipp() : data_test("hunt_sipp") {}

    std::string users(const std::string& name, const std::string& number)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "SEQUENTIAL\n"
                            << number << ";[authentication username=" << number
                            << " password=" << data_.passwords[number] << "]\n";
        return path;
    }
    // The hunt group 700 of the domain, made as the administration makes
    // accounts, with its settings.
    bool make_group(const std::map<std::string, std::string>& settings)
    {
        return exchange::change_data(data_.root, [&] {
            using pbx::shared_string;
            const int32_t domain = pbx::find_domain(shared_string("localhost"));
            const int32_t group =
                pbx::create_user(domain, 0, {shared_string("700")}, shared_string("hunts"), true, false).to_int();
            if (group <= 0)
                return 1;
            const int32_t row = pbx::tables::hunts.create(true);
            pbx::tables::users.set(group, shared_string("id"), shared_string(row), true, false);
            for (const auto& [name, value] : settings)
                if (!pbx::set_account_setting(group, exchange::detail::text(name), exchange::detail::text(value)))
                    return 2;
            return 0;
        });
    }
    bool register_phone(const std::string& number, int port)
    {
        const std::string trace = dir_ + "/reg" + number + ".txt";
        peer::process reg("cd '" + dir_ + "' && exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " +
                          exchange_peers() + "register-digest.xml -inf " + users("reg" + number + ".csv", number) +
                          " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
                          " -timeout 10s -timeout_error -nostdin -trace_msg -message_file " + trace);
        return reg.wait(15000) && reg.exited_cleanly();
    }
    std::string member(const std::string& scenario, int port, const std::string& trace)
    {
        return "cd '" + dir_ + "' && exec sipp -sf " + hunt_peers() + scenario + " -m 1 -t u1 -i 127.0.0.1 -p " +
               std::to_string(port) + " -mp " + std::to_string(net_test::free_udp_range(4)) +
               " -timeout 30s -timeout_error -nostdin -trace_msg -message_file " + trace;
    }

    // 41 answers, 42 is cancelled: the CANCEL that 42 received.
    std::string call_group(const std::string& case_name)
    {
        exchange::running pbx(data_);
        if (!pbx.wait_listening()) {
            ADD_FAILURE() << pbx.output();
            return std::string();
        }
        const int port_41 = net_test::free_port(SOCK_DGRAM);
        const int port_42 = net_test::free_port(SOCK_DGRAM);
        const int port_40 = net_test::free_port(SOCK_DGRAM);
        if (!register_phone("41", port_41) || !register_phone("42", port_42)) {
            ADD_FAILURE() << read_file(dir_ + "/reg41.txt") << read_file(dir_ + "/reg42.txt");
            return std::string();
        }
        EXPECT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 1));

        const std::string answered = dir_ + "/" + case_name + "-41.txt";
        const std::string cancelled = dir_ + "/" + case_name + "-42.txt";
        const std::string calling = dir_ + "/" + case_name + "-40.txt";
        peer::process forty_one(member("hunt-member-answer.xml", port_41, answered));
        peer::process forty_two(member("hunt-member-cancelled.xml", port_42, cancelled));
        peer::process caller("cd '" + dir_ + "' && exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " +
                             exchange_peers() + "call-tone.xml -inf " + users("caller.csv", "40") +
                             " -s 700 -d 2000 -aa -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port_40) +
                             " -mp " + std::to_string(net_test::free_udp_range(4)) +
                             " -timeout 30s -timeout_error -nostdin -trace_msg -message_file " + calling);
        EXPECT_TRUE(caller.wait(40000)) << pbx.output();
        EXPECT_TRUE(caller.exited_cleanly()) << read_file(calling) << "\n---\n"
                                             << read_file(data_.root + "/telmond.log");
        EXPECT_TRUE(forty_one.wait(10000));
        EXPECT_TRUE(forty_one.exited_cleanly()) << "41 was not connected:\n" << read_file(answered);
        EXPECT_TRUE(forty_two.wait(10000));
        EXPECT_TRUE(forty_two.exited_cleanly()) << "42 was not cancelled:\n" << read_file(cancelled);
        EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();
        const std::string trace = read_file(cancelled);
        const size_t cancel = trace.find("CANCEL sip:");
        return cancel == std::string::npos ? std::string() : trace.substr(cancel, trace.find("\n\n", cancel) - cancel);
    }
};

// Both members ring in stage 1; 41 answers and 42's INVITE is cancelled as
// completed elsewhere.
TEST_F(hunt_sipp, the_answer_of_one_member_cancels_the_other_as_completed_elsewhere)
{
    ASSERT_TRUE(make_group({{"st1_ext", "41 42"}, {"st1_dur", "20"}}));
    const std::string cancel = call_group("together");
    ASSERT_FALSE(cancel.empty());
    EXPECT_NE(cancel.find("Reason: SIP;cause=200;text=\"Call completed elsewhere\""), std::string::npos) << cancel;
}

// 42 rings alone for a second; stage 2 rings 41. With st1_miss "true" the
// CANCEL of 42 is a plain one, so its phone keeps a missed call.
TEST_F(hunt_sipp, a_missed_stage_ends_its_members_with_a_plain_cancel)
{
    ASSERT_TRUE(make_group({{"st1_ext", "42"}, {"st1_dur", "1"}, {"st1_miss", "true"}, {"st2_ext", "41"},
                            {"st2_dur", "20"}}));
    const std::string cancel = call_group("missed");
    ASSERT_FALSE(cancel.empty());
    EXPECT_EQ(cancel.find("Call completed elsewhere"), std::string::npos) << cancel;
}

} // namespace hunt_sipp_test_cpp
