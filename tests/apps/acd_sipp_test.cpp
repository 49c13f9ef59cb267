// An agent group in the running exchange: group 700 (made by create_user)
// with agents 41 and 42, both logged in. sipp registers 41 and 42, then
// waits as their phones; sipp as 40 calls 700 and is answered with the
// queue. Both agents ring; 41 answers and is bridged with the caller, 42
// is cancelled as completed elsewhere.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace acd_sipp_test_cpp {

using exchange::read_file;

std::string acd_apps_peers() { return std::string(PBX_SOURCE_DIR) + "/tests/apps/peers/"; }
std::string acd_app_peers() { return std::string(PBX_SOURCE_DIR) + "/tests/app/peers/"; }

class acd_sipp : public exchange::data_test {
protected:
    acd_sipp() : data_test("acd_sipp") {}

    std::string users(const std::string& name, const std::string& number)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "SEQUENTIAL\n"
                            << number << ";[authentication username=" << number
                            << " password=" << data_.passwords[number] << "]\n";
        return path;
    }
    std::string sipp(const std::string& options, int port, const std::string& messages, const std::string& timeout)
    {
        return "cd '" + dir_ + "' && exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " " + options +
               " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) + " -timeout " + timeout +
               " -timeout_error -nostdin -trace_msg -message_file " + messages;
    }
    // Registers the extension from the port.
    void register_phone(const std::string& number, int port)
    {
        const std::string notes = dir_ + "/reg" + number + ".txt";
        peer::process reg(sipp("-sf " + acd_app_peers() + "register-digest.xml -inf " +
                                   users("reg" + number + ".csv", number),
                               port, notes, "15s"));
        ASSERT_TRUE(reg.wait(25000));
        ASSERT_TRUE(reg.exited_cleanly()) << read_file(notes);
    }
};

TEST_F(acd_sipp, the_first_agent_to_answer_takes_the_call_and_the_other_is_cancelled)
{
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        using pbx::shared_string;
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("blacklist_attempts")), shared_string("100"));
        pbx::ctrl_save_settings();
        const int32_t domain = pbx::find_domain(shared_string("localhost"));
        const int32_t group =
            pbx::create_user(domain, 0, {shared_string("700")}, shared_string("acds"), true, false).to_int();
        if (group <= 0)
            return 1;
        const int32_t row = pbx::tables::acds.create(true);
        pbx::tables::users.set(group, shared_string("id"), shared_string(row), true, false);
        const std::pair<const char*, const char*> settings[] = {
            {"all_agents", "41 42"}, {"speed_limit", "2"}, {"delay", "2"}, {"contyp", "pickup"},
        };
        for (const auto& [column, value] : settings)
            pbx::tables::acds.set(row, shared_string(column), shared_string(value), true, false);
        return 0;
    }));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    const int port41 = net_test::free_port(SOCK_DGRAM);
    const int port42 = net_test::free_port(SOCK_DGRAM);
    register_phone("41", port41);
    register_phone("42", port42);
    const std::string notes41 = dir_ + "/agent41.txt";
    const std::string notes42 = dir_ + "/agent42.txt";
    peer::process agent41(sipp("-sf " + acd_apps_peers() + "acd-agent-answer.xml -mp " +
                                   std::to_string(net_test::free_udp_range(4)),
                               port41, notes41, "60s"));
    peer::process agent42(sipp("-sf " + acd_apps_peers() + "acd-agent-cancelled.xml", port42, notes42, "60s"));

    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 8)) << "sox or the pcap";
    const std::string notes40 = dir_ + "/caller.txt";
    {
        peer::process caller(sipp("-sf " + acd_app_peers() + "call-tone.xml -inf " + users("caller.csv", "40") +
                                      " -s 700 -d 8000 -mp " + std::to_string(net_test::free_udp_range(4)),
                                  net_test::free_port(SOCK_DGRAM), notes40, "40s"));
        ASSERT_TRUE(caller.wait(50000)) << pbx.output();
        EXPECT_TRUE(caller.exited_cleanly()) << read_file(notes40) << "\n---\n"
                                             << read_file(data_.root + "/telmond.log");
    }
    ASSERT_TRUE(agent41.wait(30000)) << read_file(notes41) << "\n---\n" << read_file(notes40) << "\n---\n"
                                     << read_file(data_.root + "/telmond.log");
    EXPECT_TRUE(agent41.exited_cleanly()) << read_file(notes41) << "\n---\n" << read_file(data_.root + "/telmond.log");
    ASSERT_TRUE(agent42.wait(30000));
    EXPECT_TRUE(agent42.exited_cleanly()) << read_file(notes42);

    // The caller heard the queue: the group answered with SDP.
    const std::string caller_seen = read_file(notes40);
    EXPECT_NE(caller_seen.find("SIP/2.0 200"), std::string::npos) << caller_seen;
    EXPECT_NE(caller_seen.find("m=audio"), std::string::npos) << caller_seen;
    const std::string cancelled = read_file(notes42);
    EXPECT_NE(cancelled.find("Reason: SIP;cause=200;text=\"Call completed elsewhere\""), std::string::npos)
        << cancelled;
    EXPECT_EQ(pbx.stop(), 0);
}

} // namespace acd_sipp_test_cpp
