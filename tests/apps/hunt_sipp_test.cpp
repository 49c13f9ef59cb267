// A hunt group in the running exchange: sipp phones register as 41 and 42
// and 40 calls the group 700. The member who answers is connected; the
// other member's INVITE is cancelled as completed elsewhere, or, when the
// stage it rang in ended and its missed setting is "true", as a plain 487.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "accounts/account_settings.h"
#include "apps_sipp.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace hunt_sipp_test_cpp {

using exchange::read_file;

class hunt_sipp : public apps_sipp::sipp_test {
protected:
    hunt_sipp() : sipp_test("hunt_sipp") {}

    // The hunt group 700 of the domain, made as the administration makes
    // accounts, with its settings.
    bool make_group(const std::map<std::string, std::string>& settings)
    {
        return exchange::change_data(data_.root, [&] {
            const apps_sipp::group_rows group = apps_sipp::add_group("hunts", pbx::tables::hunts);
            if (group.account <= 0)
                return 1;
            for (const auto& [name, value] : settings)
                if (!pbx::set_account_setting(group.account, exchange::detail::text(name),
                                              exchange::detail::text(value)))
                    return 2;
            return 0;
        });
    }
    std::string member(const std::string& scenario, int port, const std::string& trace)
    {
        return sipp("-sf " + apps_sipp::apps_peers() + scenario + " -mp " + std::to_string(net_test::free_udp_range(4)),
                    port, trace, "30s");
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
        peer::process caller(sipp("-sf " + apps_sipp::app_peers() + "call-tone.xml -inf " + users("caller.csv", "40") +
                                      " -s 700 -d 2000 -aa -mp " + std::to_string(net_test::free_udp_range(4)),
                                  port_40, calling, "30s"));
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
