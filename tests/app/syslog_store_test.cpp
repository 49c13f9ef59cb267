/*
 * Feeds syslog datagrams to syslog_receive and checks what lands in syslog_messages and what
 * syslog_json makes of it. Most datagrams are made up in memory; the last test takes them from
 * real senders through a loopback UDP socket. A datagram is stored for an account once
 * syslog_add_source has tied the sender's address to it, so registration comes before the messages
 * a test wants to see. The source and message maps are globals that outlive a test, which is why
 * the fixture empties both before and after.
 */
#include "app/syslog_store.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "app/loop_fixture.h"
#include "core/text_of.h"
#include "db/data_root.h"
#include "db/settings_store.h"
#include "net/address.h"
#include "net/udp_socket.h"
#include "support/run_peer.h"

namespace syslog_store_test_cpp {

using namespace pbx;

namespace {

// Addresses are raw bytes in network order. The length is passed because the zero bytes would end
// a C string early.
shared_string phone() { return shared_string("\x0a\x00\x00\x05", 4); }
shared_string other_phone() { return shared_string("\x0a\x00\x00\x06", 4); }
shared_string v6_phone() { return shared_string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x05", 16); }

void receive(const shared_string& address, const std::string& datagram)
{
    // The explicit size lets a datagram with a zero byte inside arrive whole. The port plays no
    // part in the match, as accounts register an address alone.
    syslog_receive(address_port(address, 514), shared_string(datagram.data(), int(datagram.size())));
}

// "facility/level/text" of each stored message of the account.
std::vector<std::string> stored(int32_t account)
{
    std::vector<std::string> out;
    // Looked up with find, since operator[] would create an empty list for an account that has
    // none. A missing list and an empty one both come back as an empty vector.
    const auto it = syslog_messages.find(account);
    if (it != syslog_messages.end())
        for (const syslog_message& m : it->second)
            out.push_back(std::to_string(m.facility) + "/" + std::to_string(m.level) + "/" + text_of(m.text));
    return out;
}

// Default settings in a data root, and an empty store.
class syslog_store_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        syslog_sources.clear();
        syslog_messages.clear();
    }
    void TearDown() override
    {
        syslog_sources.clear();
        syslog_messages.clear();
        data_root::TearDown();
    }
};

} // namespace

TEST_F(syslog_store_test, the_priority_field_decides_what_is_stored)
{
    // One registration serves the whole table: the loop clears the messages, not the sources.
    syslog_add_source(5, phone());
    // The number in brackets is facility * 8 + level: 134 is 16 * 8 + 6, stored as 16/6, and 191
    // is 23 * 8 + 7, the highest value accepted. A number with four digits, a missing bracket, a
    // letter among the digits or no text after the bracket drops the datagram. A trailing newline
    // and a zero byte stay in the text.
    struct case_ {
        std::string datagram;
        std::string stored; // "" when dropped
    } cases[] = {
        {"<13>x", "1/5/x"},
        {"<13>", ""},
        {"<1>", ""},
        {"<1>x", "0/1/x"},
        {"<0>a b", "0/0/a b"},
        {"<191>abc", "23/7/abc"},
        {"<192>abc", ""},
        {"<999>abc", ""},
        {"<1234>abc", ""},
        {"<1x>abc", ""},
        {"<>abc", ""},
        {"13>abc", ""},
        {"", ""},
        {"<134>Dec 15 10:00:00 phone app: hi\n", "16/6/Dec 15 10:00:00 phone app: hi\n"},
        {std::string("<13>\0x", 6), std::string("1/5/\0x", 6)},
    };
    for (const case_& c : cases) {
        syslog_messages.clear();
        receive(phone(), c.datagram);
        // An empty expectation means no message at all, which differs from one message with an
        // empty text.
        EXPECT_EQ(stored(5), c.stored.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.stored})
            << c.datagram;
    }
}

TEST_F(syslog_store_test, messages_go_to_every_account_registered_for_the_sender)
{
    // Nobody is registered yet, so this text must not turn up in the lists compared below.
    receive(phone(), "<13>before");
    syslog_add_source(5, phone());
    syslog_add_source(3, phone());
    syslog_add_source(7, v6_phone());
    syslog_add_source(0, other_phone());
    receive(phone(), "<13>one");
    receive(v6_phone(), "<14>two");
    receive(other_phone(), "<13>nobody");
    EXPECT_EQ(stored(3), std::vector<std::string>{"1/5/one"});
    EXPECT_EQ(stored(5), std::vector<std::string>{"1/5/one"}) << "the message before the registration is gone";
    EXPECT_EQ(stored(7), std::vector<std::string>{"1/6/two"});
    // The map is keyed by address: accounts 5 and 3 share the entry of phone(), account 7 has the
    // one of v6_phone().
    EXPECT_EQ(syslog_sources.size(), 2u) << "account 0 registers nothing";

    // Removing the last account of an address stops storing, the lists stay.
    syslog_remove_source(5, phone());
    receive(phone(), "<13>three");
    EXPECT_EQ(stored(3), (std::vector<std::string>{"1/5/one", "1/5/three"}));
    syslog_remove_source(3, phone());
    // Account 0 is not registered there, so the entry of account 7 has to survive; it is the one
    // source counted below.
    syslog_remove_source(0, v6_phone());
    receive(phone(), "<13>four");
    EXPECT_EQ(syslog_sources.size(), 1u);
    EXPECT_EQ(stored(3), (std::vector<std::string>{"1/5/one", "1/5/three"}));
    EXPECT_EQ(stored(5), std::vector<std::string>{"1/5/one"});
}

TEST_F(syslog_store_test, a_list_holds_at_most_syslog_max_size_messages_dropping_the_oldest)
{
    syslog_add_source(5, phone());
    // With limit 2, sending 0, 1 and 2 leaves 1 and 2. A limit of 0 keeps nothing; it does not
    // mean unlimited.
    struct case_ {
        const char* limit;
        int sent;
        std::vector<std::string> kept;
    } cases[] = {
        {"2", 1, {"1/5/0"}},
        {"2", 2, {"1/5/0", "1/5/1"}},
        {"2", 3, {"1/5/1", "1/5/2"}},
        {"2", 4, {"1/5/2", "1/5/3"}},
        {"1", 3, {"1/5/2"}},
        {"0", 2, {}},
    };
    for (const case_& c : cases) {
        syslog_messages.clear();
        ctrl_write_setting(setting_syslog_max_size, shared_string(c.limit));
        for (int i = 0; i < c.sent; ++i)
            receive(phone(), "<13>" + std::to_string(i));
        EXPECT_EQ(stored(5), c.kept) << c.limit << " after " << c.sent;
    }
    // A lower limit trims the list when the next message arrives.
    syslog_messages.clear();
    ctrl_write_setting(setting_syslog_max_size, shared_string("3"));
    for (int i = 0; i < 3; ++i)
        receive(phone(), "<13>" + std::to_string(i));
    ctrl_write_setting(setting_syslog_max_size, shared_string("2"));
    // Writing the setting does not touch the stored list, so three messages remain above the new
    // limit.
    EXPECT_EQ(stored(5).size(), 3u);
    // This one arrival has to push out two messages: 0, 1, 2 and the new 3 make four, cut down to
    // 2 and 3. Dropping a single message per arrival would leave three.
    receive(phone(), "<13>3");
    EXPECT_EQ(stored(5), (std::vector<std::string>{"1/5/2", "1/5/3"}));
}

TEST_F(syslog_store_test, the_json_view_is_valid_for_any_text_python3_reads_it)
{
    shared_string json;
    syslog_json(json, 5);
    EXPECT_EQ(text_of(json), "[]");

    syslog_add_source(5, phone());
    receive(phone(), "<13>plain");
    // The length 14 covers five bytes of priority and nine of text, including the zero byte before
    // the z. 131 is 16 * 8 + 3, hence level 3 and facility 16.
    receive(phone(), std::string("<131>a\x01\"\\\t\x1f\x7f\0z", 14));
    receive(phone(), "<13>bad \xff\xfe utf-8");
    receive(phone(), "<13>fine \xc3\xa9");
    syslog_json(json, 5);
    // The output string still holds the earlier result, so this also shows that syslog_json
    // replaces it; an appended second array would break the parse below.
    syslog_json(json, 5); // reading removes nothing
    const std::string text = text_of(json);
    EXPECT_EQ(text.rfind("[{\"time\":", 0), 0u) << text;
    EXPECT_NE(text.find(",\"level\":5,\"facility\":1,\"msg\":\"plain\"}"), std::string::npos) << text;

    // Python prints code points instead of characters, so control characters can be compared as
    // plain text. The invalid bytes ff and fe come back as 255 and 254, while the valid pair c3 a9
    // becomes the single character 233. The bound on time holds for milliseconds; a value in
    // seconds would be far too small.
    const peer::result r = peer::run(
        "python3 -c 'import json,sys; d=json.load(sys.stdin); "
        "print(\";\".join(\"%d,%d,%s\" % (m[\"level\"], m[\"facility\"], \" \".join(str(ord(c)) for c in m[\"msg\"])) "
        "for m in d)); print(all(isinstance(m[\"time\"], int) and m[\"time\"] > 1500000000000 for m in d))'",
        text);
    ASSERT_TRUE(r.ok) << text;
    EXPECT_EQ(r.out, "5,1,112 108 97 105 110;"
                     "3,16,97 1 34 92 9 31 127 0 122;"
                     "5,1,98 97 100 32 255 254 32 117 116 102 45 56;"
                     "5,1,102 105 110 101 32 233\n"
                     "True\n");
}

namespace {

// Runs the sender with the port, then stores what reached the socket
// (hang guard 10 s).
void store_from(const std::string& command_before_port, const std::string& command_after_port)
{
    udp_socket s;
    // Port 0 lets the system choose a free port, read back from s.bound. The socket is bound
    // before the sender runs, so the datagram waits in its buffer until the poll. A failed ASSERT
    // leaves just this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(s.open(0, loop_test::loopback(), false));
    const peer::result r = peer::run(command_before_port + std::to_string(s.bound.port) + command_after_port, "");
    ASSERT_TRUE(r.ok) << r.out;
    pollfd p{s.handle, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10'000), 1);
    shared_string data;
    address_port sender;
    s.receive(data, sender);
    syslog_receive(sender, data);
}

} // namespace

TEST_F(syslog_store_test, python3_and_logger_messages_are_stored)
{
    syslog_add_source(5, loop_test::loopback());
    store_from("python3 -c 'import logging, logging.handlers as h\n"
               "handler = h.SysLogHandler(address=(\"127.0.0.1\", ",
               "), facility=h.SysLogHandler.LOG_LOCAL0)\n"
               "handler.mapPriority = lambda name: \"notice\"\n"
               "log = logging.getLogger(\"t\"); log.addHandler(handler); log.warning(\"hello\")'");
    // SysLogHandler ends its message with a zero byte, which is stored as part of the text:
    // 16/5/hello and that byte make 11.
    ASSERT_EQ(stored(5), std::vector<std::string>{std::string("16/5/hello\0", 11)});

    syslog_messages.clear();
    store_from("logger -n 127.0.0.1 -P ", " -d --rfc3164 -t phone -p local0.notice hello");
    const std::vector<std::string> got = stored(5);
    ASSERT_EQ(got.size(), 1u);
    // Head and tail are compared separately because logger puts a timestamp and a host name
    // between them, which differ from run to run.
    EXPECT_EQ(got[0].rfind("16/5/", 0), 0u) << got[0];
    EXPECT_EQ(got[0].substr(got[0].size() - 13), " phone: hello") << got[0];
}

} // namespace syslog_store_test_cpp
