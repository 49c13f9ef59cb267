/*
 * Tests the list that trusts or blocks network addresses and the counting of failed logins that
 * adds blocks to it. A check answers 1 for trusted, -1 for blocked and 0 for no match; manual
 * entries are looked at before timed ones. Failures add weight to a source until a limit is
 * reached; then its address goes on the list and the administrator gets a notice. The lists, the
 * failure records, the timers and the log are global, so the fixture clears what the tests rely
 * on. Settings, notices, SIP parsing and table lookups are replaced by small functions in this
 * file.
 */
#include "net/access_list.h"

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "net/neighbours.h"
#include "support/seam_override.h"

namespace access_list_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// Turns text into the raw address bytes, 4 for IPv4 or 16 for IPv6. Port 0 serves where the whole
// address is meant, and text that is neither form gives a default address_port.
address_port ap(const char* text, int port = 0)
{
    unsigned char b[16];
    if (inet_pton(AF_INET, text, b) == 1)
        return address_port(shared_string(reinterpret_cast<const char*>(b), 4), port);
    if (inet_pton(AF_INET6, text, b) == 1)
        return address_port(shared_string(reinterpret_cast<const char*>(b), 16), port);
    return address_port();
}

// The settings the code under test sees, by index. An index without an entry reads as an empty
// string.
std::map<int, std::string> settings;
shared_string read_setting(int index)
{
    auto found = settings.find(index);
    return found == settings.end() ? shared_string() : shared_string(found->second.c_str());
}

struct notice {
    int domain, setting;
    std::string subject, body, extra;
};
// Filled by the notify_admin replacement. It is global because that replacement is a lambda
// without captures.
std::vector<notice> notices;

// A tiny reader of the first line and the From header, standing in for the
// SIP core's parser.
bool read_first_line_and_from(const shared_string& packet, sip_packet_summary& out)
{
    const std::string text = str(packet);
    const std::string first = text.substr(0, text.find("\r\n"));
    // A response gives its status code as the first word, a request its method: "SIP/2.0 200 OK"
    // yields "200". The 8 is the length of "SIP/2.0 ".
    if (first.rfind("SIP/2.0 ", 0) == 0)
        out.first_word = first.substr(8, first.find(' ', 8) - 8).c_str();
    else
        out.first_word = first.substr(0, first.find(' ')).c_str();
    // The leading line break keeps the search from matching inside another header. from + 7 skips
    // it and "From:", and the search for the end starts at from + 2 so that it does not find the
    // same break again.
    const std::size_t from = text.find("\r\nFrom:");
    if (from == std::string::npos)
        return false;
    std::string value = text.substr(from + 7, text.find("\r\n", from + 2) - from - 7);
    const std::size_t open = value.find('<');
    // Drops the display name and the parameters after the bracket: "A" <sip:alice@Office>;tag=1
    // becomes sip:alice@Office.
    if (open != std::string::npos)
        value = value.substr(open + 1, value.find('>') - open - 1);
    const std::size_t colon = value.find(':');
    const std::size_t at = value.find('@');
    out.from_scheme = value.substr(0, colon).c_str();
    // Without a user part, the host follows the scheme directly. When no semicolon is found, the
    // length becomes huge and substr takes the rest of the string.
    if (at == std::string::npos) {
        out.from_host = value.substr(colon + 1, value.find(';') - colon - 1).c_str();
    } else {
        out.from_user = value.substr(colon + 1, at - colon - 1).c_str();
        // The host keeps its case here, so any lower-casing seen in a test comes from the code
        // under test.
        out.from_host = value.substr(at + 1, value.find_first_of(";>", at) - at - 1).c_str();
    }
    return true;
}

class access_list_test : public testing::Test {
protected:
    void SetUp() override
    {
        logging_on = true;
        global_log.levels[log_category_general] = 9;
        // App messages are kept up to level 4, the level at which the blacklisting message is
        // expected.
        global_log.levels[log_category_app] = 4;
        log_set_length(1000);
        clear_log();
        access_list_clear();
        failure_records_clear();
        // Ten attempts within 1000 ms lead to a block of 3600 seconds. With 16 per failed
        // REGISTER, the limit is a weight of 160.
        settings = {{setting_blacklist_attempts, "10"}, {setting_blacklist_period, "1000"},
                    {setting_blacklist_expires, "3600"}};
        ctrl_read_registry = read_setting;
        notices.clear();
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string& extra) {
            notices.push_back({domain, setting, str(subject), str(body), str(extra)});
        };
        net_neighbours.read_sip_packet = read_first_line_and_from;
        // Answers with the path of the request, so the JSON text shows which table, row and column
        // were asked for.
        net_neighbours.table_get = [](const char* table, int row, const char* column) {
            return shared_string((std::string(table) + "/" + std::to_string(row) + "/" + column).c_str());
        };
    }
    // Runs before the members below are destroyed, so the lists are emptied while the replacements
    // are still in place.
    void TearDown() override
    {
        access_list_clear();
        failure_records_clear();
        logging_on = false;
    }

    // All four fields have to match exactly. The loop runs to the end instead of returning early,
    // so the lock is released in one place.
    bool was_logged(int category, int level, const std::string& text, const std::string& extra = "")
    {
        bool found = false;
        log_lock.lock("test", 1);
        for (const log_message& m : global_log.messages)
            found = found || (m.category == category && m.level == level && str(m.text) == text &&
                              str(m.extra) == extra);
        log_lock.unlock("test", 2);
        return found;
    }

    // The duration of the only timed entry, read from the JSON text.
    int duration_of_json()
    {
        // Takes the first duration in the text, so it is meaningful only with one timed entry;
        // manual entries have no such field. The 11 skips the key with its quotes and colon, and
        // stoi stops at the comma.
        const std::string json = str(access_list_json());
        const std::size_t at = json.find("\"duration\":");
        return at == std::string::npos ? -1 : std::stoi(json.substr(at + 11));
    }

    test_support::seam_override<settings_reader> saved_reader_{ctrl_read_registry};
    // Members are constructed before SetUp runs, so they are given the values from before the
    // replacement.
    test_support::seam_override<network_neighbours> saved_{net_neighbours};
};

using access_list = access_list_test;
using failure_accounting = access_list_test;

} // namespace

TEST_F(access_list, manual_entries_come_first_and_the_longest_prefix_wins)
{
    // With 24 bits only 192.168.5 matters, so the 77 is ignored and the entry covers .0 to .255.
    access_list_add_manual(ap("192.168.5.77"), 24, false, 11);
    access_list_add_temporary(ap("192.168.5.9", 5060), 32, true, access_udp, 60, shared_string());
    for (int type : {0, access_udp, access_tcp, access_http, 5}) {
        EXPECT_EQ(access_list_check(ap("192.168.5.0", 1), type), -1);
        EXPECT_EQ(access_list_check(ap("192.168.5.9", 5060), type), -1);
        EXPECT_EQ(access_list_check(ap("192.168.5.255", 9), type), -1);
        EXPECT_EQ(access_list_check(ap("192.168.6.1", 9), type), 0);
    }

    access_list_add_manual(ap("10.0.0.0"), 8, true, 12);
    access_list_add_manual(ap("10.1.2.3"), 32, false, 13);
    EXPECT_EQ(access_list_check(ap("10.1.2.3", 80), access_tcp), -1);
    EXPECT_EQ(access_list_check(ap("10.1.2.4", 80), access_tcp), 1);
    EXPECT_EQ(access_list_check(ap("11.1.2.4", 80), access_tcp), 0);

    // IPv6 prefixes, and a prefix length that has no list stores nothing.
    access_list_add_manual(ap("2001:db8:1:2::"), 64, false, 14);
    access_list_add_manual(ap("2001:db8::"), 48, true, 15);
    EXPECT_EQ(access_list_check(ap("2001:db8:1:2::99", 5060), access_udp), -1);
    EXPECT_EQ(access_list_check(ap("2001:db8:1:3::1", 5060), access_udp), 0);

    // Removal by key.
    access_list_remove(address_prefix(address_bits(ap("10.1.2.3")), 32), 0);
    EXPECT_EQ(access_list_check(ap("10.1.2.3", 80), access_tcp), 1);
}

TEST_F(access_list, timed_entries_by_port_and_by_whole_address)
{
    // A length of 48 means 32 address bits plus 16 port bits; for IPv6 the same sum is 128 + 16 =
    // 144. Lengths of 32 and 128 cover the address on any port.
    access_list_add_temporary(ap("203.0.113.5", 5060), 48, true, access_udp, 60, shared_string());
    access_list_add_temporary(ap("203.0.113.5"), 32, false, access_udp, 60, shared_string());
    EXPECT_EQ(access_list_check(ap("203.0.113.5", 5060), access_udp), 1); // the port entry first
    EXPECT_EQ(access_list_check(ap("203.0.113.5", 5061), access_udp), -1);
    EXPECT_EQ(access_list_check(ap("203.0.113.5", 5060), access_tcp), 0); // other type
    EXPECT_EQ(access_list_check(ap("203.0.113.5", 5060), 5), 0);           // manual only

    access_list_add_temporary(ap("2001:db8::5", 5060), 144, true, access_http, 60, shared_string());
    EXPECT_EQ(access_list_check(ap("2001:db8::5", 5060), access_http), 1);
    EXPECT_EQ(access_list_check(ap("2001:db8::5", 5061), access_http), 0);

    // A timed prefix is listed but never matches.
    access_list_add_temporary(ap("198.51.100.0"), 24, false, access_tcp, 60, shared_string());
    EXPECT_EQ(access_list_check(ap("198.51.100.0", 0), access_tcp), 0);

    // The key without address_prefix includes the port, so only the port entry goes. The block of
    // the whole address, hidden until now, answers next.
    access_list_remove(address_bits(ap("203.0.113.5", 5060)), access_udp);
    EXPECT_EQ(access_list_check(ap("203.0.113.5", 5060), access_udp), -1);
}

TEST_F(access_list, expiry_only_moves_later_and_duration_zero_stays)
{
    // Taken as a baseline because the queue is global and may already hold other timers.
    const std::size_t timers = ctrl_timer_queue.size();
    access_list_add_temporary(ap("198.51.100.7"), 32, true, access_tcp, 100, shared_string("first"));
    EXPECT_EQ(duration_of_json(), 100);
    // 50 seconds would end sooner than the 100 already granted, so the expiry stays.
    access_list_add_temporary(ap("198.51.100.7"), 32, true, access_tcp, 50, shared_string());
    EXPECT_EQ(duration_of_json(), 100);
    // The longer time is taken, and the entry turns from trust to block with it. The comment of
    // the first add survives, because the later ones bring an empty one.
    access_list_add_temporary(ap("198.51.100.7"), 32, false, access_tcp, 500, shared_string());
    EXPECT_EQ(duration_of_json(), 500);
    EXPECT_EQ(access_list_check(ap("198.51.100.7", 1), access_tcp), -1);
    EXPECT_NE(str(access_list_json()).find("\"comment\":\"first\""), std::string::npos);
    // Three adds of the same key share a single timer; a second one could remove the entry too
    // early.
    EXPECT_EQ(ctrl_timer_queue.size(), timers + 1);

    // The timer fires: the entry leaves.
    ctrl_timer_queue.next();
    EXPECT_EQ(access_list_check(ap("198.51.100.7", 1), access_tcp), 0);
    EXPECT_EQ(ctrl_timer_queue.size(), timers);

    // Duration 0: no timer, the entry stays; a later add keeps it permanent.
    access_list_add_temporary(ap("198.51.100.8"), 32, true, access_tcp, 0, shared_string());
    // 30 seconds must not turn a permanent entry into one that expires, so no timer appears and
    // the duration stays 0.
    access_list_add_temporary(ap("198.51.100.8"), 32, true, access_tcp, 30, shared_string());
    EXPECT_EQ(ctrl_timer_queue.size(), timers);
    EXPECT_EQ(duration_of_json(), 0);
    EXPECT_EQ(access_list_check(ap("198.51.100.8", 1), access_tcp), 1);

    // Removing an entry disarms its timer.
    access_list_add_temporary(ap("198.51.100.9"), 32, true, access_udp, 30, shared_string());
    EXPECT_EQ(ctrl_timer_queue.size(), timers + 1);
    access_list_remove(address_prefix(address_bits(ap("198.51.100.9")), 32), access_udp);
    // A timer left behind could later remove a new entry with the same key.
    EXPECT_EQ(ctrl_timer_queue.size(), timers);

    // A key of five bytes is no address, with or without a port, so it is reported in the log.
    access_list_expire(shared_string("short"), access_udp);
    EXPECT_TRUE(was_logged(log_category_general, 0, "Bitstring length does not match"));
}

TEST_F(access_list, json_forms_and_order)
{
    EXPECT_EQ(str(access_list_json()), "[]");
    // The entries go in mixed up, so the expected text shows the order of the output and not that
    // of the calls.
    access_list_add_manual(ap("2001:db8:1:2:3:4:5:6"), 64, true, 8);
    access_list_add_manual(ap("10.9.8.7"), 8, true, 5);
    access_list_add_manual(ap("10.9.8.7"), 32, false, 6);
    access_list_add_temporary(ap("2001:db8::1", 5060), 144, false, access_http, 0, shared_string("a\"b"));
    access_list_add_temporary(ap("192.0.2.9"), 32, true, access_udp, 0, shared_string("REGISTER x@y"));
    access_list_add_temporary(ap("192.0.2.1", 5062), 48, true, access_udp, 0, shared_string());
    EXPECT_EQ(str(access_list_json()),
              "[{\"adr\":\"192.0.2.1\",\"port\":5062,\"mask\":48,\"type\":\"udp\",\"duration\":0,\"enabled\":true,"
              "\"comment\":\"\"},"
              "{\"adr\":\"192.0.2.9\",\"port\":0,\"mask\":32,\"type\":\"udp\",\"duration\":0,\"enabled\":true,"
              "\"comment\":\"REGISTER x@y\"},"
              "{\"adr\":\"[2001:db8::1]\",\"port\":5060,\"mask\":144,\"type\":\"http\",\"duration\":0,"
              "\"enabled\":false,\"comment\":\"a\\\"b\"},"
              "{\"adr\":\"10.9.8.7\",\"mask\":32,\"type\":\"manual\",\"comment\":\"accesslist/6/comment\","
              "\"enabled\":false,\"id\":6},"
              "{\"adr\":\"10.0.0.0\",\"mask\":8,\"type\":\"manual\",\"comment\":\"accesslist/5/comment\","
              "\"enabled\":true,\"id\":5},"
              "{\"adr\":\"[2001:db8:1:2::]\",\"mask\":64,\"type\":\"manual\",\"comment\":\"accesslist/8/comment\","
              "\"enabled\":true,\"id\":8}]");
}

TEST_F(failure_accounting, the_tenth_failure_blocks_and_notifies)
{
    const address_port source = ap("203.0.113.50", 5060);
    const shared_string packet("REGISTER sip:example.com SIP/2.0\r\nFrom: \"A\" <sip:alice@Office>;tag=1\r\n\r\n");
    // One fixed time for all reports, so none of them can fall out of the period while the test
    // runs.
    int64_t now = ticks_now();
    for (int i = 0; i < 9; ++i)
        access_list_report_failure(now, source, 16, access_udp, shared_string("SIP"), packet);
    // 9 * 16 = 144, still below 160, so there is neither a block nor a notice.
    EXPECT_EQ(failure_weight(source, access_udp), 144);
    EXPECT_EQ(access_list_check(source, access_udp), 0);
    EXPECT_TRUE(notices.empty());

    access_list_report_failure(now, source, 16, access_udp, shared_string("SIP"), packet);
    EXPECT_EQ(access_list_check(source, access_udp), -1);
    EXPECT_EQ(access_list_check(ap("203.0.113.50", 9), access_udp), -1); // the whole address
    // The block clears the count, so the address starts from zero when the entry expires.
    EXPECT_EQ(failure_weight(source, access_udp), 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].domain, 0);
    EXPECT_EQ(notices[0].setting, setting_email_blacklist_ip);
    // The notice names the port of the last attempt, although the block covers the whole address.
    EXPECT_EQ(notices[0].subject, "Address 203.0.113.50:5060 has been blacklisted");
    // The 60 minutes are the 3600 seconds of the setting, and the 10 is the configured number of
    // attempts.
    const std::string body = "The IP address 203.0.113.50:5060 has been blacklisted for 60 minutes because there "
                             "were 10 unsuccessful authentication attempts.";
    EXPECT_EQ(notices[0].body, body);
    EXPECT_EQ(notices[0].extra, str(packet));
    EXPECT_TRUE(was_logged(log_category_app, 4, body, str(packet)));
    // The comment is built from the packet's method and From header, with the host Office in lower
    // case.
    EXPECT_NE(str(access_list_json()).find("\"comment\":\"REGISTER alice@office\""), std::string::npos);

    // Already listed: never blocked again.
    for (int i = 0; i < 30; ++i)
        access_list_report_failure(now, source, 16, access_udp, shared_string("SIP"), packet);
    // Thirty more failures would pass the limit again, but a blocked source must not flood the
    // administrator with notices.
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(failure_accounting, first_report_never_blocks_and_listed_or_unspecified_sources_stay)
{
    const int64_t now = ticks_now();
    // A weight of 1000 is far over 160, yet the first report of a source only opens its record.
    // The next one blocks, however small it is.
    access_list_report_failure(now, ap("198.51.100.1", 5060), 1000, access_udp, shared_string("SIP"),
                               shared_string());
    EXPECT_EQ(access_list_check(ap("198.51.100.1", 5060), access_udp), 0);
    access_list_report_failure(now, ap("198.51.100.1", 5060), 1, access_udp, shared_string("SIP"), shared_string());
    EXPECT_EQ(access_list_check(ap("198.51.100.1", 5060), access_udp), -1);

    for (int i = 0; i < 20; ++i)
        access_list_report_failure(now, ap("0.0.0.0", 5060), 16, access_udp, shared_string("SIP"), shared_string());
    // The failures are counted, 20 * 16 = 320, but the unspecified address is never put on the
    // list.
    EXPECT_EQ(failure_weight(ap("0.0.0.0", 5060), access_udp), 320);
    EXPECT_EQ(access_list_check(ap("0.0.0.0", 5060), access_udp), 0);

    access_list_add_temporary(ap("198.51.100.2"), 32, true, access_udp, 60, shared_string());
    for (int i = 0; i < 20; ++i)
        access_list_report_failure(now, ap("198.51.100.2", 5060), 16, access_udp, shared_string("SIP"),
                                   shared_string());
    EXPECT_EQ(access_list_check(ap("198.51.100.2", 5060), access_udp), 1);
    EXPECT_EQ(notices.size(), 1u);
}

// A source that reaches the limit while the list trusts it: the trust a
// registration gave its own port for a while gives way to the block of the
// whole address; a manual trust, a trust without expiry (a trunk's
// provider) and a trust of the whole address keep the source open.
TEST_F(failure_accounting, a_trusted_source_at_the_limit_is_blocked_only_when_its_port_was_trusted_for_a_while)
{
    // The table turns on two values: 48 bits with a duration gives way to the block, while 48 bits
    // without one stays. In that second case port 5062 answers 0, which shows that the rest of the
    // address was not blocked either.
    struct trusted_case {
        const char* what;
        int bits;      // of the trusted entry, 0 for a manual one
        int duration;  // of a timed entry
        int expected;  // the check of the source after ten failures
        int other_port;
    } cases[] = {
        {"the port of a registration", 48, 120, -1, -1},
        {"a trunk's address and port, for good", 48, 0, 1, 0},
        {"the whole address for a while", 32, 120, 1, 1},
        {"a manual entry", 0, 0, 1, 1},
    };
    int n = 0;
    for (const trusted_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string address = "192.0.2." + std::to_string(60 + n++);
        const address_port source = ap(address.c_str(), 5060);
        if (c.bits == 0)
            access_list_add_manual(ap(address.c_str()), 32, true, n);
        else
            access_list_add_temporary(source, c.bits, true, access_udp, c.duration, shared_string("REGISTER 40@a"));
        // Ten reports of 16 reach the limit of 160 exactly. The failing name differs from the one
        // the trust was given for.
        for (int i = 0; i < 10; ++i)
            access_list_report_failure(ticks_now(), source, 16, access_udp, shared_string("SIP"), shared_string(),
                                       shared_string("41@a"));
        EXPECT_EQ(access_list_check(source, access_udp), c.expected);
        EXPECT_EQ(access_list_check(ap(address.c_str(), 5062), access_udp), c.other_port);
    }
}

// A guesser that takes a new source port for every attempt adds up all the
// same, on every transport; UDP and the TCP kinds keep their counts apart.
TEST_F(failure_accounting, every_transport_counts_per_address_whatever_the_port)
{
    const int64_t now = ticks_now();
    struct case_ {
        const char* address;
        int type;
        const char* kind;
    } const cases[] = {
        {"192.0.2.20", access_udp, "SIP"},
        {"192.0.2.21", access_tcp, "SIP"},
        {"192.0.2.22", access_http, "HTTP"},
        {"2001:db8::20", access_udp, "SIP"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.address);
        notices.clear();
        for (int i = 0; i < 9; ++i)
            access_list_report_failure(now, ap(c.address, 40000 + i), 16, c.type, shared_string(c.kind),
                                       shared_string());
        // Read with port 1, which never reported anything: the nine ports add up under the address
        // alone.
        EXPECT_EQ(failure_weight(ap(c.address, 1), c.type), 144);
        EXPECT_EQ(access_list_check(ap(c.address, 40000), c.type), 0);
        access_list_report_failure(now, ap(c.address, 40009), 16, c.type, shared_string(c.kind), shared_string());
        EXPECT_EQ(access_list_check(ap(c.address, 1), c.type), -1); // the whole address
        EXPECT_EQ(notices.size(), 1u);
    }
    // Without a packet to describe, the kind of the report becomes the comment of the entry.
    EXPECT_NE(str(access_list_json()).find("\"comment\":\"HTTP\""), std::string::npos);

    // The UDP count and the TCP kinds' count of one address stay apart.
    for (int i = 0; i < 9; ++i) {
        // Together the two counts would be 288, well over the limit, so a shared count would have
        // blocked the address.
        access_list_report_failure(now, ap("192.0.2.23", 5060), 16, access_udp, shared_string("SIP"),
                                   shared_string());
        access_list_report_failure(now, ap("192.0.2.23", 5060), 16, access_tcp, shared_string("SIP"),
                                   shared_string());
    }
    EXPECT_EQ(access_list_check(ap("192.0.2.23", 5060), access_udp), 0);
    EXPECT_EQ(access_list_check(ap("192.0.2.23", 5060), access_tcp), 0);
    EXPECT_EQ(failure_weight(ap("192.0.2.23", 9), access_udp), 144);

    // Trusting one address and port forgives nothing by itself; blocking
    // the address starts its count afresh.
    access_list_add_temporary(ap("192.0.2.23", 5062), 48, true, access_udp, 60, shared_string());
    EXPECT_EQ(failure_weight(ap("192.0.2.23", 5060), access_udp), 144);
    // An entry for the whole address clears the count even when it is added directly and not
    // through the limit.
    access_list_add_temporary(ap("192.0.2.23"), 32, false, access_udp, 60, shared_string());
    EXPECT_EQ(failure_weight(ap("192.0.2.23", 5060), access_udp), 0);
}

// A success forgives the failures of its own name from its own source, and
// those that named nobody; never another name's, nor another source's.
TEST_F(failure_accounting, a_success_forgives_only_its_own_name_at_its_own_source)
{
    struct step {
        const char* source; // address of the report
        const char* name;   // what was tried; empty: nobody
        bool success;       // a login of that name instead of a failure
    };
    struct case_ {
        const char* what;
        std::vector<step> steps; // repeated until blocked or the rounds are out
        int rounds;
        int blocked_in_round; // 0: never blocked
    };
    const shared_string sip("SIP");
    // REGISTER weighs 16: the limit of 10 is ten REGISTERs.
    const case_ cases[] = {
        {"a guesser that logs in with its own account after every three guesses at another",
         {{"198.51.100.10", "41@pbx.test", false},
          {"198.51.100.10", "41@pbx.test", false},
          {"198.51.100.10", "41@pbx.test", false},
          {"198.51.100.10", "40@pbx.test", false},
          {"198.51.100.10", "40@pbx.test", true}},
         20, 3},
        {"forty phones behind one address, each challenged once and then registering",
         {{"198.51.100.11", "*", false}, {"198.51.100.11", "*", false}, {"198.51.100.11", "*", true}},
         40, 0},
        {"challenges that named nobody go with any success",
         {{"198.51.100.12", "", false}, {"198.51.100.12", "", false}, {"198.51.100.12", "50@pbx.test", true}},
         40, 0},
        {"a success at another address forgives nothing here",
         {{"198.51.100.13", "41@pbx.test", false}, {"198.51.100.14", "41@pbx.test", true}},
         20, 10},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        int blocked_in = 0;
        for (int round = 1; round <= c.rounds && !blocked_in; ++round) {
            for (const step& s : c.steps) {
                // "*": the round's own phone.
                const std::string name = std::string(s.name) == "*" ? "phone" + std::to_string(round) + "@pbx.test"
                                                                    : std::string(s.name);
                // The port changes each round, so both counting and forgiving have to go by
                // address.
                const address_port source = ap(s.source, 40000 + round);
                if (s.success)
                    access_list_report_success(source, access_udp, shared_string(name.c_str()));
                else
                    access_list_report_failure(ticks_now(), source, 16, access_udp, sip, shared_string(),
                                               shared_string(name.c_str()));
                // Checked after each step, because a later success in the same round must not hide
                // the block.
                if (!blocked_in && access_list_check(source, access_udp) < 0)
                    blocked_in = round;
            }
        }
        EXPECT_EQ(blocked_in, c.blocked_in_round);
    }

    // A record tells 32 names apart: light failures under forty names, then
    // a success of each, leave the weight of the last eight.
    const address_port light = ap("198.51.100.20", 5060);
    // 40 failures of weight 1 stay far below 160, so no block clears the record before the
    // successes arrive.
    for (int i = 0; i < 40; ++i)
        access_list_report_failure(ticks_now(), light, 1, access_udp, sip, shared_string(),
                                   shared_string(("n" + std::to_string(i)).c_str()));
    for (int i = 0; i < 40; ++i)
        access_list_report_success(light, access_udp, shared_string(("n" + std::to_string(i)).c_str()));
    // Names past the 32nd are not told apart, so their successes take nothing back: 40 - 32 = 8.
    EXPECT_EQ(failure_weight(light, access_udp), 8);
}

// Getting a helper address blacklisted (a burst of connections) wipes
// nothing of another source's count: a guesser that has the helper blocked
// after every nine guesses is still blocked at its tenth, however long ago
// its first guess was.
TEST_F(failure_accounting, blocking_one_source_leaves_the_counts_of_the_others)
{
    const address_port guesser = ap("192.0.2.30", 40000);
    const address_port helper = ap("192.0.2.31", 1);
    // Time is passed in by hand, so the test can move past the period without sleeping.
    int64_t now = ticks_now();
    for (int i = 0; i < 9; ++i)
        access_list_report_failure(now, address_port(guesser.address, 40000 + i), 16, access_http,
                                   shared_string("HTTP"), shared_string(), shared_string("admin"));
    now += 2 * counter_frequency; // two seconds on: past the period
    // 80 * 2 = 160 brings the helper to the limit; its block must clear the helper's record alone.
    for (int i = 0; i < 80; ++i)
        access_list_report_failure(now, address_port(helper.address, 2000 + i), 2, access_http,
                                   shared_string("accept"), shared_string());
    ASSERT_EQ(access_list_check(helper, access_http), -1);
    EXPECT_EQ(failure_weight(guesser, access_http), 144);
    // 144 + 16 reaches 160, although the first nine reports are two seconds old and the period is
    // one.
    access_list_report_failure(now, guesser, 16, access_http, shared_string("HTTP"), shared_string(),
                               shared_string("admin"));
    EXPECT_EQ(access_list_check(guesser, access_http), -1);
    // One notice for the helper and one for the guesser.
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(failure_accounting, a_hundred_thousand_single_failures_stay_under_the_cap)
{
    // The cap is a global variable, lowered here so that 100000 sources overrun it many times, and
    // put back at the end.
    const std::size_t saved = failure_record_cap;
    failure_record_cap = 1024;
    int64_t now = ticks_now();
    char address[4] = {10, 0, 0, 0};
    const int total = 100000; // distinct address:port pairs, each failing once
    for (int i = 0; i < total; ++i) {
        // The three low bytes of i form the address, so no two sources are equal: 99999 gives
        // 10.1.134.159.
        address[1] = char(i >> 16);
        address[2] = char(i >> 8);
        address[3] = char(i);
        // The time grows by one tick per report, which gives the records a definite age order.
        access_list_report_failure(now + i, address_port(shared_string(address, 4), 1000 + i % 7), 1, access_udp,
                                   shared_string("SIP"), shared_string());
        // Checked after each report, because a bound that holds only at the end could still be
        // passed on the way.
        ASSERT_LE(failure_record_count(), failure_record_cap);
        ASSERT_LE(failure_log_count(), 4 * failure_record_cap);
    }
    // The newest sources are still counted, and still add up.
    address[1] = char((total - 1) >> 16);
    address[2] = char((total - 1) >> 8);
    address[3] = char(total - 1);
    const address_port last(shared_string(address, 4), 1000 + (total - 1) % 7);
    // Older records had to make room, but the newest must not be the one dropped.
    EXPECT_EQ(failure_weight(last, access_udp), 1);
    access_list_report_failure(now + total, last, 2, access_udp, shared_string("SIP"), shared_string());
    EXPECT_EQ(failure_weight(last, access_udp), 3);
    // One source with many small failures keeps its sum within the log bound.
    for (int i = 0; i < 50000; ++i)
        access_list_report_failure(now + 2 * total + i, last, 0, access_udp, shared_string("SIP"), shared_string());
    EXPECT_LE(failure_log_count(), 4 * failure_record_cap);
    EXPECT_EQ(failure_weight(last, access_udp), 3);
    failure_record_cap = saved;
}

// The answers of the checking thread are ignored, as they depend on timing. What matters is that
// lookups and changes can overlap without a crash or a deadlock.
TEST_F(access_list, threads_check_while_the_control_side_changes_the_lists)
{
    const bool saved_mode = single_thread_mode;
    single_thread_mode = false; // the threads are started: the locks work
    std::atomic<bool> stop{false};
    std::atomic<long> checks{0};
    std::thread server([&] {
        while (!stop.load()) {
            // Runs over the same four ports and three types that the loop below writes, so both
            // sides keep meeting on the same entries.
            for (int i = 0; i < 64; ++i)
                access_list_check(ap("10.0.0.1", 5060 + i % 4), 1 + i % 3);
            checks += 64;
        }
    });
    for (int round = 0; round < 300; ++round) {
        const address_port source = ap("10.0.0.1", 5060 + round % 4);
        // Mixes new entries, changes from trust to block, expiries, removals and JSON output,
        // which together touch the lists in different ways.
        access_list_add_temporary(source, 48, round % 2 == 0, 1 + round % 3, 100, shared_string("t"));
        access_list_add_manual(ap("10.0.0.0"), 24, round % 3 == 0, round);
        if (round % 5 == 0)
            ctrl_timer_queue.next(); // an expiry
        if (round % 7 == 0)
            access_list_remove(address_prefix(address_bits(ap("10.0.0.0")), 24), 0);
        if (round % 11 == 0)
            access_list_json();
    }
    // The rounds may finish before the thread has done much, so the test waits for at least 1000
    // checks.
    while (checks.load() < 1000)
        std::this_thread::yield();
    stop = true;
    // The thread uses stop and checks by reference, so it has to end before they go out of scope.
    // The mode is put back only after that too, as the locks depend on it.
    server.join();
    access_list_clear();
    EXPECT_EQ(access_list_check(ap("10.0.0.1", 5060), access_udp), 0);
    single_thread_mode = saved_mode;
}

} // namespace access_list_test_cpp
