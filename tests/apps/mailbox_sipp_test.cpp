// Message waiting in the running exchange: sipp registers extension 40 and
// subscribes to its "message-summary"; the subscription is served at once
// with a NOTIFY that says no messages wait. Then 41 calls 40, nobody
// answers, the mailbox takes the call and 41 leaves a message; the
// subscriber is told that one new message waits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "apps_sipp.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace mailbox_sipp_test_cpp {

using apps_sipp::app_peers;
using apps_sipp::apps_peers;
using exchange::read_file;

class mailbox_sipp : public apps_sipp::sipp_test {
protected:
    mailbox_sipp() : sipp_test("mailbox_sipp") {}
};

TEST_F(mailbox_sipp, a_subscriber_is_told_the_waiting_state_at_once_and_of_a_message_left_in_the_mailbox)
{
    // Register, subscribe and call each meet a challenge first from the same
    // address: more than the fixture's three attempts. 40 rings 3 s before
    // its mailbox answers, and the domain offers an internal caller no
    // call-back in place of the mailbox.
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        using pbx::shared_string;
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("blacklist_attempts")), shared_string("100"));
        pbx::ctrl_save_settings();
        const int32_t domain = pbx::find_domain(shared_string("localhost"));
        pbx::tables::domains.set(domain, shared_string("camp_enabled"), shared_string("false"), true, false);
        const int32_t forty = pbx::find_account(domain, shared_string("40"));
        return pbx::set_account_setting(forty, shared_string("mb_timeout"), shared_string("3")) ? 0 : 1;
    }));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const int phone_port = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("40", phone_port)) << read_file(dir_ + "/reg40.txt");
    const std::string notes = dir_ + "/subscriber.txt";
    peer::process subscriber(
        sipp("-sf " + apps_peers() + "mwi-subscriber.xml -inf " + users("sub.csv", "40"), phone_port, notes, "60s"));
    // The first NOTIFY: the state at subscription.
    std::string seen = apps_sipp::wait_for_summary(notes);
    EXPECT_NE(seen.find("Event: message-summary"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Content-Type: application/simple-message-summary"), std::string::npos) << seen;
    // The domain's mailbox prefix "8" before the name; no count was ever
    // stored, so no Voice-Message line.
    EXPECT_NE(seen.find("Messages-Waiting: no\r\nMessage-Account: sip:840@localhost\r\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Voice-Message"), std::string::npos) << seen;

    // 41 calls 40; the INVITE to 40's contact finds only the subscriber,
    // which does not answer it. In the mailbox 41 plays a tone through the
    // greeting and the beep (about 5 s) and hangs up after 11 s: the message
    // is kept. With -aa sipp answers the INFO that shows the caller whom it
    // reached.
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 12)) << "sox or the pcap";
    const std::string call = dir_ + "/caller.txt";
    {
        peer::process caller(sipp("-sf " + app_peers() + "call-tone.xml -inf " + users("caller.csv", "41") +
                                      " -s 40 -d 11000 -aa -mp " + std::to_string(net_test::free_udp_range(4)),
                                  net_test::free_port(SOCK_DGRAM), call, "30s"));
        ASSERT_TRUE(caller.wait(40000)) << pbx.output();
        EXPECT_TRUE(caller.exited_cleanly()) << read_file(call) << "\n---\n" << read_file(data_.root + "/telmond.log");
    }
    ASSERT_TRUE(subscriber.wait(30000)) << pbx.output();
    EXPECT_TRUE(subscriber.exited_cleanly()) << read_file(notes) << "\n---\n" << read_file(data_.root + "/telmond.log");
    seen = read_file(notes);
    // One new message, nothing old, nothing urgent.
    EXPECT_EQ(apps_sipp::last_summary(seen, 85), "Messages-Waiting: yes\r\nMessage-Account: sip:840@localhost\r\n"
                                                 "Voice-Message: 1/0 (0/0)\r\n")
        << seen;
    EXPECT_EQ(pbx.stop(), 0);
    // The message is stored as a voice message of 40.
    EXPECT_TRUE(exchange::change_data(data_.root, [] {
        using pbx::shared_string;
        const int32_t forty = pbx::find_account(pbx::find_domain(shared_string("localhost")), shared_string("40"));
        const int32_t row = pbx::tables::messages.find(shared_string("user"), shared_string(forty));
        return row != 0 && pbx::tables::messages.get(row, shared_string("type")).equals("vmail") ? 0 : 1;
    })) << read_file(data_.root + "/telmond.log");
}

} // namespace mailbox_sipp_test_cpp
