// Click-to-dial and instant messages in the running exchange. curl opens
// "remote_call.htm" with the credentials of 40: 40's phone (a sipp UAS)
// rings and answers, then 41's phone is called from 40, answers and hangs
// up, and the BYE reaches 40. Without credentials the page answers 401 and
// nothing rings. A MESSAGE from 40's registered phone reaches 41's phone
// with its body, Content-Type and Subject; one with the same From from a
// source without 40's registration is not relayed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "apps_sipp.h"
#include "db/settings_store.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace click_to_dial_sipp_test_cpp {

using exchange::read_file;

class click_to_dial_sipp : public apps_sipp::sipp_test {
protected:
    click_to_dial_sipp() : sipp_test("c2d_sipp") {}

    // The HTTP status of curl's GET of the page (credentials: "user:pass"
    // or empty).
    std::string get(const std::string& query, const std::string& credentials)
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(data_.http) + "/remote_call.htm?" + query;
        const std::string auth = credentials.empty() ? "" : " -u '" + credentials + "'";
        return peer::run("timeout 30 curl -s -o /dev/null -w '%{http_code}'" + auth + " '" + url + "'", "").out;
    }
    // The whole answer (head and body), for a failure's message.
    std::string show(const std::string& query)
    {
        return peer::run("timeout 30 curl -si 'http://127.0.0.1:" + std::to_string(data_.http) + "/remote_call.htm?" +
                             query + "'",
                         "")
            .out;
    }
    // sipp's injection file: 40 with the digest of the exchange's trunk,
    // whose address (127.0.0.1) every test phone shares.
    std::string trunk_users(const std::string& name)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "SEQUENTIAL\n40;[authentication username=" << data_.trunk_user
                            << " password=" << data_.trunk_password << "]\n";
        return path;
    }
    static int count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(click_to_dial_sipp, the_page_rings_the_own_phone_then_the_destination)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const int port_40 = net_test::free_port(SOCK_DGRAM);
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("40", port_40)) << read_file(dir_ + "/reg40.txt");
    ASSERT_TRUE(register_phone("41", port_41)) << read_file(dir_ + "/reg41.txt");

    const std::string own = dir_ + "/own-40.txt";
    const std::string destination = dir_ + "/dest-41.txt";
    peer::process forty(sipp("-sf " + apps_sipp::app_peers() + "ivr-answer.xml -mp " +
                                 std::to_string(net_test::free_udp_range(4)),
                             port_40, own, "40s"));
    peer::process forty_one(sipp("-sf " + apps_sipp::apps_peers() + "c2d-destination.xml -mp " +
                                     std::to_string(net_test::free_udp_range(4)),
                                 port_41, destination, "40s"));
    // No credentials: refused, and nothing rings.
    EXPECT_EQ(get("user=40%40localhost&dest=41&connect=true", ""), "401")
        << show("user=40%40localhost&dest=41&connect=true") << pbx.output();
    sleep(1);
    EXPECT_EQ(read_file(own).find("INVITE sip:"), std::string::npos) << read_file(own);

    // Accepted (the test's data holds no page file to show, so the answer is
    // 404 instead of the page).
    EXPECT_NE(get("user=40%40localhost&dest=41&connect=true", "40:" + data_.passwords["40"]), "401");
    ASSERT_TRUE(forty_one.wait(40000)) << pbx.output();
    EXPECT_TRUE(forty_one.exited_cleanly()) << read_file(destination);
    ASSERT_TRUE(forty.wait(10000));
    EXPECT_TRUE(forty.exited_cleanly()) << "40 was not connected, or missed the BYE:\n" << read_file(own);
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();

    const std::string own_trace = read_file(own);
    EXPECT_EQ(count(own_trace, "INVITE sip:40@"), 1) << own_trace;
    EXPECT_NE(own_trace.find("BYE sip:"), std::string::npos) << own_trace;
    // 41 sees 40 calling.
    const std::string trace = read_file(destination);
    EXPECT_NE(trace.find("INVITE sip:41@"), std::string::npos) << trace;
    EXPECT_NE(trace.find("From: <sip:40@localhost>"), std::string::npos) << trace;
}

TEST_F(click_to_dial_sipp, a_message_from_a_registered_phone_is_relayed)
{
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        for (const char* name : {"log_event_sip", "log_event_app", "log_event_general"})
            pbx::ctrl_write_setting(pbx::ctrl_find_setting(pbx::shared_string(name)), pbx::shared_string("9"));
        pbx::ctrl_save_settings();
        return 0;
    }));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const int port_40 = net_test::free_port(SOCK_DGRAM);
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("40", port_40)) << read_file(dir_ + "/reg40.txt");
    ASSERT_TRUE(register_phone("41", port_41)) << read_file(dir_ + "/reg41.txt");

    const std::string received = dir_ + "/im-41.txt";
    const std::string sent = dir_ + "/im-40.txt";
    {
        peer::process forty_one(sipp("-sf " + apps_sipp::apps_peers() + "im-receiver.xml", port_41, received, "20s"));
        peer::process forty(sipp("-sf " + apps_sipp::apps_peers() + "im-sender.xml -inf " + trunk_users("im40.csv"),
                                 port_40, sent, "20s"));
        ASSERT_TRUE(forty.wait(30000));
        EXPECT_TRUE(forty.exited_cleanly()) << read_file(sent);
        EXPECT_NE(read_file(sent).find("SIP/2.0 200"), std::string::npos) << read_file(sent);
        ASSERT_TRUE(forty_one.wait(30000));
        EXPECT_TRUE(forty_one.exited_cleanly()) << read_file(received) << "\n---\n" << pbx.output();
    }
    const std::string trace = read_file(received);
    EXPECT_EQ(count(trace, "MESSAGE sip:"), 1) << trace;
    EXPECT_NE(trace.find("From: \"40\" <sip:40@localhost>"), std::string::npos) << trace;
    EXPECT_TRUE(std::regex_search(trace, std::regex("Call-ID: [0-9a-z]{8}@pbx\r?\n"))) << trace;
    EXPECT_NE(pbx.output().find("Sending IM from \"40\" <sip:40@localhost> to \"41\" <sip:41@localhost> "
                                "(1 destinations)"),
              std::string::npos);

    // The same From from a source without a registration of 40.
    const std::string stranger = dir_ + "/im-stranger.txt";
    const std::string nothing = dir_ + "/im-41-again.txt";
    {
        peer::process forty_one(sipp("-sf " + apps_sipp::apps_peers() + "im-receiver.xml", port_41, nothing, "4s"));
        peer::process forged(sipp("-sf " + apps_sipp::apps_peers() + "im-sender.xml -inf " + trunk_users("im40b.csv"),
                                  net_test::free_port(SOCK_DGRAM), stranger, "20s"));
        ASSERT_TRUE(forged.wait(30000));
        // The server half takes it; the control half drops it, as no
        // registration of 40 sent it.
        EXPECT_TRUE(forged.exited_cleanly()) << read_file(stranger);
        ASSERT_TRUE(forty_one.wait(30000));
        EXPECT_FALSE(forty_one.exited_cleanly());
    }
    EXPECT_EQ(read_file(nothing).find("MESSAGE sip:"), std::string::npos) << read_file(nothing);
    EXPECT_NE(pbx.output().find("dropped: not sent by a registration of that account"), std::string::npos)
        << pbx.output();
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();
}

// Six messages at once from 40 to 41, whose phone answers each only after
// a moment: five are on their way, the sixth waits and goes out once 41 has
// answered one of them.
TEST_F(click_to_dial_sipp, a_sixth_message_waits_for_an_answer_to_one_of_the_five_on_their_way)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const int port_40 = net_test::free_port(SOCK_DGRAM);
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("40", port_40)) << read_file(dir_ + "/reg40.txt");
    ASSERT_TRUE(register_phone("41", port_41)) << read_file(dir_ + "/reg41.txt");
    const auto six = [](std::string command) {
        const size_t at = command.find(" -m 1 -l 1 ");
        return at == std::string::npos ? command : command.replace(at, 11, " -m 6 -l 6 ");
    };
    const std::string received = dir_ + "/im-slow-41.txt";
    const std::string sent = dir_ + "/im-six-40.txt";
    {
        peer::process forty_one(
            six(sipp("-sf " + apps_sipp::apps_peers() + "im-receiver-slow.xml", port_41, received, "30s")));
        peer::process forty(six(sipp("-sf " + apps_sipp::apps_peers() + "im-sender.xml -r 20 -inf " +
                                         trunk_users("im40six.csv"),
                                     port_40, sent, "30s")));
        ASSERT_TRUE(forty.wait(40000));
        EXPECT_TRUE(forty.exited_cleanly()) << read_file(sent);
        ASSERT_TRUE(forty_one.wait(40000));
        EXPECT_TRUE(forty_one.exited_cleanly()) << read_file(received) << "\n---\n" << pbx.output();
    }
    // The distinct messages 41 had received before it sent its first 200.
    const std::string trace = read_file(received);
    std::set<std::string> before, all;
    bool answered = false;
    for (size_t at = 0; (at = trace.find("message ", at)) != std::string::npos; ++at) {
        const size_t end = trace.find("\n----", at);
        const std::string block = trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const bool incoming = block.rfind("message received", 0) == 0;
        if (!incoming && block.find("SIP/2.0 200 OK") != std::string::npos)
            answered = true;
        const size_t id = block.find("Call-ID: ");
        if (!incoming || block.find("MESSAGE sip:") == std::string::npos || id == std::string::npos)
            continue;
        const std::string call_id = block.substr(id, block.find('\n', id) - id);
        all.insert(call_id);
        if (!answered)
            before.insert(call_id);
    }
    EXPECT_EQ(before.size(), 5u) << trace;
    EXPECT_EQ(all.size(), 6u) << trace;
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();
}

} // namespace click_to_dial_sipp_test_cpp
