// Message waiting in the running exchange: sipp registers extension 40 and
// subscribes to its "message-summary"; the subscription is served at once
// with a NOTIFY that says no messages wait.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace mailbox_sipp_test_cpp {

using exchange::read_file;

std::string apps_peers() { return std::string(PBX_SOURCE_DIR) + "/tests/apps/peers/"; }
std::string app_peers() { return std::string(PBX_SOURCE_DIR) + "/tests/app/peers/"; }

class mailbox_sipp : public exchange::data_test {
protected:
    mailbox_sipp() : data_test("mailbox_sipp") {}

    std::string users(const std::string& name, const std::string& number)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "SEQUENTIAL\n"
                            << number << ";[authentication username=" << number
                            << " password=" << data_.passwords[number] << "]\n";
        return path;
    }
    std::string sipp(const std::string& scenario, const std::string& users_file, int port, const std::string& messages)
    {
        return "cd '" + dir_ + "' && exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + scenario +
               " -inf " + users_file + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
               " -timeout 15s -timeout_error -nostdin -trace_msg -message_file " + messages;
    }
};

TEST_F(mailbox_sipp, a_new_message_summary_subscription_gets_the_waiting_state_at_once)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const int phone_port = net_test::free_port(SOCK_DGRAM);
    {
        peer::process reg(sipp(app_peers() + "register-digest.xml", users("reg.csv", "40"), phone_port,
                               dir_ + "/reg.txt"));
        ASSERT_TRUE(reg.wait(25000));
        ASSERT_TRUE(reg.exited_cleanly()) << read_file(dir_ + "/reg.txt");
    }
    const std::string notes = dir_ + "/subscriber.txt";
    peer::process subscriber(sipp(apps_peers() + "mwi-subscriber.xml", users("sub.csv", "40"), phone_port, notes));
    ASSERT_TRUE(subscriber.wait(25000)) << pbx.output();
    EXPECT_TRUE(subscriber.exited_cleanly()) << read_file(notes);
    const std::string seen = read_file(notes);
    EXPECT_NE(seen.find("Event: message-summary"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Content-Type: application/simple-message-summary"), std::string::npos) << seen;
    // The domain's mailbox prefix "8" before the name; no count was ever
    // stored, so no Voice-Message line.
    EXPECT_NE(seen.find("Messages-Waiting: no\r\nMessage-Account: sip:840@localhost\r\n"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("Voice-Message"), std::string::npos) << seen;
    EXPECT_EQ(pbx.stop(), 0);
}

} // namespace mailbox_sipp_test_cpp
