#include "app/snmp.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "db/data_root.h"
#include "app/loop_fixture.h"
#include "app/metrics.h"
#include "app/options.h"
#include "bus/notice_msgs.h"
#include "bus/sip_packets.h"
#include "call/cdr.h"
#include "core/logging.h"
#include "core/text_of.h"
#include "core/memory_pool.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "mail/smtp/smtp_client.h"
#include "net/udp_socket.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "sip/receive_filter.h"
#include "support/seam_override.h"

namespace snmp_test_cpp {

using namespace pbx;

namespace {

// ---- requests, built here independently of the responder ----

std::string ber_length(std::size_t n)
{
    if (n < 128)
        return std::string(1, char(n));
    std::string bytes;
    for (std::size_t l = n; l != 0; l >>= 8)
        bytes.insert(bytes.begin(), char(l & 0xFF));
    return std::string(1, char(0x80 | bytes.size())) + bytes;
}

std::string tlv(int tag, const std::string& content)
{
    return std::string(1, char(tag)) + ber_length(content.size()) + content;
}

// An OID element (06 LL content) of the arcs.
std::string oid_element(const std::vector<uint64_t>& arcs)
{
    std::vector<uint64_t> subids = {arcs[0] * 40 + arcs[1]};
    subids.insert(subids.end(), arcs.begin() + 2, arcs.end());
    std::string content;
    for (uint64_t s : subids) {
        std::string groups(1, char(s & 0x7F));
        for (s >>= 7; s != 0; s >>= 7)
            groups.insert(groups.begin(), char(0x80 | (s & 0x7F)));
        content += groups;
    }
    return tlv(0x06, content);
}

// 1.3.6.1.4.1.E.1.id (.trunk)
std::string our_oid(uint64_t id, int64_t trunk = -1)
{
    std::vector<uint64_t> arcs = {1, 3, 6, 1, 4, 1, snmp_enterprise_number, 1, id};
    if (trunk >= 0)
        arcs.push_back(uint64_t(trunk));
    return oid_element(arcs);
}

std::string default_community() { return setting_catalogue[setting_ip_snmp_community].default_value; }

std::string request(const std::vector<std::string>& oids, const std::string& community, int version = 0,
                    int pdu = 0xA0)
{
    std::string list;
    for (const std::string& o : oids)
        list += tlv(0x30, o + std::string("\x05\x00", 2));
    const std::string fields = tlv(0x02, "\x12\x34") + std::string("\x02\x01\x00\x02\x01\x00", 6) + tlv(0x30, list);
    return tlv(0x30, tlv(0x02, std::string(1, char(version))) + tlv(0x04, community) + tlv(pdu, fields));
}
std::string request(const std::vector<std::string>& oids) { return request(oids, default_community()); }

// ---- answers, read here independently of the responder ----

bool read_tlv(const std::string& s, std::size_t& at, int& tag, std::string& content)
{
    if (at + 2 > s.size())
        return false;
    tag = static_cast<unsigned char>(s[at++]);
    std::size_t n = static_cast<unsigned char>(s[at++]);
    if (n & 0x80) {
        const std::size_t count = n & 0x7F;
        n = 0;
        for (std::size_t i = 0; i < count && at < s.size(); ++i)
            n = (n << 8) | static_cast<unsigned char>(s[at++]);
    }
    if (at + n > s.size())
        return false;
    content = s.substr(at, n);
    at += n;
    return true;
}

struct binding {
    std::string oid; // the whole OID element
    int64_t value;
    bool operator==(const binding&) const = default;
};

// The bindings of a response; fails the test when its frame is not the
// expected response to request-id 0x1234.
std::vector<binding> bindings_of(const std::string& response)
{
    std::vector<binding> out;
    std::size_t at = 0;
    int tag = 0;
    std::string message, version, community, pdu, field, list;
    EXPECT_TRUE(read_tlv(response, at, tag, message) && tag == 0x30 && at == response.size());
    at = 0;
    EXPECT_TRUE(read_tlv(message, at, tag, version) && version == std::string(1, '\0'));
    EXPECT_TRUE(read_tlv(message, at, tag, community) && tag == 0x04);
    EXPECT_TRUE(read_tlv(message, at, tag, pdu) && tag == 0xA2 && at == message.size());
    at = 0;
    EXPECT_TRUE(read_tlv(pdu, at, tag, field) && field == "\x12\x34");
    EXPECT_TRUE(read_tlv(pdu, at, tag, field) && field == std::string(1, '\0')) << "error-status";
    EXPECT_TRUE(read_tlv(pdu, at, tag, field) && field == std::string(1, '\0')) << "error-index";
    EXPECT_TRUE(read_tlv(pdu, at, tag, list) && tag == 0x30 && at == pdu.size());
    at = 0;
    std::string varbind, value;
    while (at < list.size() && read_tlv(list, at, tag, varbind)) {
        std::size_t v = 0;
        std::string oid;
        EXPECT_TRUE(read_tlv(varbind, v, tag, oid) && tag == 0x06);
        const std::size_t oid_end = v;
        EXPECT_TRUE(read_tlv(varbind, v, tag, value) && tag == 0x02 && !value.empty() && value.size() <= 8);
        int64_t n = value.empty() || !(value[0] & 0x80) ? 0 : -1;
        for (char c : value)
            n = int64_t(uint64_t(n) << 8 | static_cast<unsigned char>(c));
        out.push_back({varbind.substr(0, oid_end), n});
    }
    return out;
}

std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The answer to a trusted request, "" when it is dropped.
std::string answer(const std::string& datagram)
{
    std::string response;
    return snmp_build_response(shared_string(datagram.data(), int(datagram.size())), response) ? response : "";
}

// A data root with the tables, the loopback trusted, the SNMP log
// captured; the counters put back afterwards.
class snmp_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        define_tables();
        saved_sent_ = sip_packets_sent.load();
        saved_rtp_ = rtp_timeout_notices.load();
        saved_call_ = call_timeout_notices.load();
        saved_start_ = start_counter;
        start_counter = ticks_now();
        ctrl_write_setting(setting_snmp_trusted_ip, shared_string("127.0.0.1"));
        log = std::make_unique<test_support::log_capture>(log_category_snmp, 9);
    }
    void TearDown() override
    {
        log.reset();
        metrics_clear_history();
        sip_packets_sent = saved_sent_;
        rtp_timeout_notices = saved_rtp_;
        call_timeout_notices = saved_call_;
        start_counter = saved_start_;
        data_root::TearDown();
    }

    static void add_row(table& t, std::vector<std::pair<const char*, const char*>> values, int32_t id = 0)
    {
        if (id == 0)
            id = t.create(false);
        for (const auto& [column, value] : values)
            t.set(id, shared_string(column), shared_string(value), false, false);
    }

    std::unique_ptr<test_support::log_capture> log;

private:
    uint64_t saved_sent_ = 0;
    uint32_t saved_rtp_ = 0, saved_call_ = 0;
    int64_t saved_start_ = 0;
};

// What the peer socket received right after the call (loopback delivers at
// once), "" when nothing came.
std::string pending(int fd)
{
    char buffer[2048];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

} // namespace

TEST_F(snmp_test, refusals_drop_the_datagram_and_log_why)
{
    udp_socket server;
    ASSERT_TRUE(server.open(0, loop_test::loopback(), false));
    loop_test::udp_peer client;
    const std::string sender = "127.0.0.1:" + std::to_string(client.port());
    const std::string good = request({our_oid(13)});
    std::string wrong_case = default_community();
    wrong_case[0] = char(std::toupper(static_cast<unsigned char>(wrong_case[0])));
    const std::string community_line =
        "5 SNMP: Expecting SNMPv1 community " + default_community() + " (packet ignored)";
    struct case_ {
        const char* trusted;
        std::string datagram;
        std::string line; // "" for an answered request
    } cases[] = {
        {"", good, "5 SNMP: Received packet from non-trusted source " + sender},
        {"10.0.0.0/8", good, "5 SNMP: Received packet from non-trusted source " + sender},
        {" \t127.0.0.0/8\r\n", good, ""},
        {"10.0.0.0/8 127.0.0.1", good, ""},
        {"127.0.0.1", request({our_oid(13)}, default_community() + "x"), community_line},
        {"127.0.0.1", request({our_oid(13)}, wrong_case), community_line},
        {"127.0.0.1", request({our_oid(13)}, default_community().substr(1)), community_line},
        {"127.0.0.1", request({our_oid(13)}, default_community(), 1), community_line},
        {"127.0.0.1", request({our_oid(13)}, default_community(), 0, 0xA1), "5 SNMP: Expecting GET (packet ignored)"},
        {"127.0.0.1", "\x31" + good.substr(1), "5 SNMP: Not a SNMP PDU (packet ignored)"},
    };
    for (const case_& c : cases) {
        log->clear();
        ctrl_write_setting(setting_snmp_trusted_ip, shared_string(c.trusted));
        snmp_receive(server, shared_string(c.datagram.data(), int(c.datagram.size())), client.address());
        const std::string got = pending(client.fd);
        if (c.line.empty()) {
            EXPECT_EQ(bindings_of(got).size(), 1u) << c.trusted;
            EXPECT_EQ(log->lines(), std::vector<std::string>{}) << c.trusted;
        } else {
            EXPECT_EQ(got, "") << c.line;
            EXPECT_EQ(log->lines(), std::vector<std::string>{c.line}) << hex(c.datagram);
        }
    }
    // An empty datagram from a trusted sender: nothing, not even a line.
    log->clear();
    snmp_receive(server, shared_string(), client.address());
    EXPECT_EQ(pending(client.fd), "");
    EXPECT_EQ(log->lines(), std::vector<std::string>{});
}

TEST_F(snmp_test, a_refused_get_shows_the_datagram_only_at_level_nine)
{
    const std::string next = request({our_oid(13)}, default_community(), 0, 0xA1);
    for (int level : {8, 9}) {
        test_support::log_capture capture(log_category_snmp, level);
        EXPECT_EQ(answer(next), "");
        log_lock.lock("snmp_test", 1);
        ASSERT_EQ(global_log.messages.size(), 1u);
        EXPECT_EQ(text_of(global_log.messages.back().extra), level == 9 ? hex(next) : "");
        log_lock.unlock("snmp_test", 2);
    }
}

TEST_F(snmp_test, every_object_answers_its_value)
{
    add_row(tables::cobjs, {{"state", "talking"}});
    add_row(tables::cobjs, {{"state", "alerting"}});
    add_row(tables::registrations, {{"event", ""}, {"contact", "a"}});
    add_row(tables::registrations, {{"event", ""}, {"contact", "b"}});
    add_row(tables::registrations, {{"event", "presence"}});
    add_row(tables::messages, {{"user", "40"}});
    for (const char* trunk : {"7", "7", "8", ""})
        add_row(tables::legs, {{"trunk", trunk}});
    add_row(tables::trunks, {{"type", "register"}, {"status", "3"}}, 7);
    add_row(tables::trunks, {{"type", "gateway"}, {"status", "1"}}, 8);
    call_stats.unanswered_calls = 4;
    call_stats.answered_calls = 5;
    // The metrics timer's sample that is written next: 66 %.
    metrics_clear_history();
    metrics_sample_index = 5;
    metrics_samples[5] = 66;
    test_support::seam_override<int64_t> sent(email_sent, 7);
    test_support::seam_override<int64_t> dropped(email_rejected, 8);
    sip_packets_received = 10;
    sip_packets_sent = 11;
    rtp_timeout_notices = 17;
    call_timeout_notices = 18;

    struct case_ {
        int id;
        int trunk;     // -1: none
        int64_t value; // -1: no binding
        const char* line;
    } cases[] = {
        {1, -1, 2, ""},   {2, -1, 3, ""},   {3, -1, 1, ""},   {4, -1, 4, ""},   {5, -1, 5, ""},
        {6, -1, 66, ""},  {7, -1, 7, ""},   {8, -1, 8, ""},   {9, -1, 0, ""},   {10, -1, 10, ""},
        {11, -1, 11, ""}, {13, -1, 4, ""},  {14, 7, 2, ""},   {14, 8, 1, ""},   {15, 7, 3, ""},
        {16, -1, 0, ""},  {17, -1, 17, ""}, {18, -1, 18, ""}, {19, -1, 2, ""},
        {14, 9, -1, "8 SNMP: Invalid trunk 9 for SNMP id 14"},
        {15, 8, -1, "8 SNMP: Invalid trunk type for SNMP id 15"},
        {15, 9, -1, "8 SNMP: Invalid trunk 9 for SNMP id 15"},
    };
    // The uptime (id 16, whole seconds rounded) counts from here, not from
    // the set-up: on a loaded machine the set-up alone can take half a second.
    start_counter = ticks_now();
    for (const case_& c : cases) {
        log->clear();
        const std::string oid = our_oid(uint64_t(c.id), c.trunk);
        const std::vector<binding> got = bindings_of(answer(request({oid})));
        if (c.value >= 0) {
            EXPECT_EQ(got, (std::vector<binding>{{oid, c.value}})) << c.id << "." << c.trunk;
            EXPECT_EQ(log->lines(), std::vector<std::string>{}) << c.id;
        } else {
            EXPECT_EQ(got, std::vector<binding>{}) << c.id << "." << c.trunk;
            EXPECT_EQ(log->lines(),
                      (std::vector<std::string>{c.line, "8 SNMP: Received unknown object identifier " + hex(oid)}));
        }
    }
    // The pool's heap total only grows; the answer lies between two readings.
    const int64_t before = int64_t(pool_heap_bytes.load());
    const std::vector<binding> heap = bindings_of(answer(request({our_oid(12)})));
    ASSERT_EQ(heap.size(), 1u);
    EXPECT_GE(heap[0].value, std::min<int64_t>(before, INT32_MAX));
    EXPECT_LE(heap[0].value, std::min<int64_t>(int64_t(pool_heap_bytes.load()), INT32_MAX));
}

TEST_F(snmp_test, unknown_objects_are_left_out_of_the_answer)
{
    const std::string sys_descr = oid_element({1, 3, 6, 1, 2, 1, 1, 1, 0});
    const std::string other_number = oid_element({1, 3, 6, 1, 4, 1, snmp_enterprise_number + 1, 1, 13});
    struct case_ {
        std::vector<std::string> oids;
        std::vector<binding> bindings;
        std::vector<std::string> lines;
    } cases[] = {
        {{our_oid(20)}, {}, {"8 SNMP: Received unknown object identifier " + hex(our_oid(20))}},
        {{our_oid(0)}, {}, {"8 SNMP: Unknown ID 0"}},
        {{our_oid(9), our_oid(20)},
         {{our_oid(9), 0}},
         {"8 SNMP: Received unknown object identifier " + hex(our_oid(20))}},
        {{sys_descr, other_number},
         {},
         {"8 SNMP: Received unknown object identifier " + hex(sys_descr),
          "8 SNMP: Received unknown object identifier " + hex(other_number)}},
        // Arcs after the id are not looked at.
        {{oid_element({1, 3, 6, 1, 4, 1, snmp_enterprise_number, 1, 9, 0})},
         {{oid_element({1, 3, 6, 1, 4, 1, snmp_enterprise_number, 1, 9, 0}), 0}},
         {}},
        // A binding whose name is no OID.
        {{tlv(0x02, "\x05")}, {}, {"8 SNMP: Received unknown object identifier 020105"}},
        {{}, {}, {}},
    };
    for (const case_& c : cases) {
        log->clear();
        EXPECT_EQ(bindings_of(answer(request(c.oids))), c.bindings) << hex(request(c.oids));
        EXPECT_EQ(log->lines(), c.lines);
    }
    // Elements other than sequences in the list are skipped.
    const std::string list = tlv(0x02, "\x01") + tlv(0x30, our_oid(9) + std::string("\x05\x00", 2));
    const std::string fields = tlv(0x02, "\x12\x34") + std::string("\x02\x01\x00\x02\x01\x00", 6) + tlv(0x30, list);
    const std::string with_other =
        tlv(0x30, tlv(0x02, std::string(1, '\0')) + tlv(0x04, default_community()) + tlv(0xA0, fields));
    EXPECT_EQ(bindings_of(answer(with_other)), (std::vector<binding>{{our_oid(9), 0}}));
}

TEST_F(snmp_test, uptime_counts_whole_seconds_rounded_from_the_start)
{
    struct case_ {
        int64_t ms_ago;
        int64_t seconds;
    } cases[] = {{0, 0}, {400, 0}, {1600, 2}, {61'000, 61}};
    for (const case_& c : cases) {
        start_counter = ticks_now() - c.ms_ago * counter_frequency / 1000;
        const std::vector<binding> got = bindings_of(answer(request({our_oid(16)})));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].value, c.seconds) << c.ms_ago;
    }
}

TEST(snmp, integers_take_the_fewest_bytes_ber_allows)
{
    struct case_ {
        int64_t value;
        std::string bytes;
    } cases[] = {
        {0, std::string(1, '\0')}, {127, "\x7f"}, {128, std::string("\x00\x80", 2)}, {-129, "\xff\x7f"},
        {-1, "\xff"}, {-128, "\x80"}, {255, std::string("\x00\xff", 2)}, {256, std::string("\x01\x00", 2)},
        {INT32_MAX, "\x7f\xff\xff\xff"}, {INT32_MIN, std::string("\x80\x00\x00\x00", 4)},
    };
    for (const case_& c : cases)
        EXPECT_EQ(hex(snmp_encode_integer(c.value)), hex(c.bytes)) << c.value;
}

TEST_F(snmp_test, a_short_answer_has_the_one_byte_length_layout)
{
    add_row(tables::legs, {{"trunk", ""}});
    const std::string oid = our_oid(13);
    const std::string community = default_community();
    const std::string varbind = "\x30" + std::string(1, char(oid.size() + 3)) + oid + "\x02\x01\x01";
    const std::string pdu = std::string("\x02\x02\x12\x34\x02\x01\x00\x02\x01\x00\x30", 11) +
                            std::string(1, char(varbind.size())) + varbind;
    const std::string body = std::string("\x02\x01\x00\x04", 4) + std::string(1, char(community.size())) + community +
                             "\xa2" + std::string(1, char(pdu.size())) + pdu;
    const std::string expected = "\x30" + std::string(1, char(body.size())) + body;
    EXPECT_EQ(hex(answer(request({oid}))), hex(expected));
}

TEST_F(snmp_test, long_answers_use_long_form_lengths)
{
    std::vector<std::string> oids;
    std::vector<binding> expected;
    for (int i = 0; i < 20; ++i) {
        oids.push_back(our_oid(9));
        expected.push_back({our_oid(9), 0});
    }
    const std::string response = answer(request(oids));
    ASSERT_GT(response.size(), 256u);
    EXPECT_EQ(static_cast<unsigned char>(response[1]), 0x82) << hex(response.substr(0, 8));
    EXPECT_EQ(bindings_of(response), expected);
}

TEST_F(snmp_test, malformed_datagrams_are_dropped_with_a_line)
{
    const std::string good = request({our_oid(9)});
    const std::string malformed = "5 SNMP: Malformed packet (packet ignored)";
    const std::string header = tlv(0x02, std::string(1, '\0')) + tlv(0x04, default_community());
    auto frame = [&](const std::string& pdu) { return tlv(0x30, header + pdu); };
    auto get = [&](const std::string& list) {
        return frame(tlv(0xA0, tlv(0x02, "\x12\x34") + std::string("\x02\x01\x00\x02\x01\x00", 6) + tlv(0x30, list)));
    };
    std::string past_end = good;
    past_end[1] = char(past_end[1] + 1);
    const std::string short_prefix = oid_element({1, 3, 6, 1, 4, 1});
    std::string cut_subid = our_oid(9);
    cut_subid.back() = char(0x89);
    struct case_ {
        const char* what;
        std::string datagram;
        std::string line;
    } cases[] = {
        {"outer length past the end", past_end, malformed},
        {"cut in the middle", good.substr(0, good.size() - 3), malformed},
        {"only the tag", "\x30", malformed},
        {"indefinite length", "\x30\x80" + good.substr(2), malformed},
        {"five length bytes", std::string("\x30\x85\x00\x00\x00\x00\x10", 7), malformed},
        {"nothing after the community", frame(""), malformed},
        {"pdu length past the end", frame(std::string("\xa0\x05\x02\x01", 4)), malformed},
        {"no error fields", frame(tlv(0xA0, tlv(0x02, "\x12\x34"))), malformed},
        {"binding without value", get(tlv(0x30, std::string("\x06", 1))), malformed},
        {"oid shorter than the prefix", get(tlv(0x30, short_prefix + std::string("\x05\x00", 2))), malformed},
        {"oid without id", get(tlv(0x30, oid_element({1, 3, 6, 1, 4, 1, snmp_enterprise_number, 1}) +
                                              std::string("\x05\x00", 2))),
         malformed},
        {"sub-identifier cut", get(tlv(0x30, cut_subid + std::string("\x05\x00", 2))), malformed},
        {"oid longer than its binding", get(tlv(0x30, "\x06\x20" + our_oid(9).substr(2) + std::string("\x05\x00", 2))),
         malformed},
        {"list item past the list", get(std::string("\x30\x10\x06", 3)), malformed},
        {"truncated community", tlv(0x30, std::string("\x02\x01\x00\x04", 4)),
         "5 SNMP: Expecting SNMPv1 community " + default_community() + " (packet ignored)"},
    };
    for (const case_& c : cases) {
        log->clear();
        EXPECT_EQ(answer(c.datagram), "") << c.what;
        EXPECT_EQ(log->lines(), std::vector<std::string>{c.line}) << c.what << ": " << hex(c.datagram);
    }
    // A long-form length in a well-formed request is read.
    const std::string long_form = "\x30\x81" + good.substr(1);
    EXPECT_EQ(bindings_of(answer(long_form)), (std::vector<binding>{{our_oid(9), 0}}));
}

// Random cuts, flips and insertions of good requests, each in a buffer of
// its own size so that a read past its end is caught by the sanitizers.
TEST_F(snmp_test, mutated_requests_never_read_past_their_end)
{
    log.reset();
    test_support::log_capture quiet(log_category_snmp, 0);
    add_row(tables::trunks, {{"type", "register"}, {"status", "3"}}, 7);
    const std::vector<std::string> seeds = {
        request({our_oid(13)}), request({our_oid(14, 7), our_oid(15, 7), our_oid(20)}),
        request({our_oid(9), our_oid(9), our_oid(9), our_oid(9), our_oid(9), our_oid(9), our_oid(9), our_oid(9),
                 our_oid(9), our_oid(9)})};
    std::mt19937 random(12345);
    int answered = 0;
    for (int run = 0; run < 100'000; ++run) {
        std::string d = seeds[std::size_t(run) % seeds.size()];
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits && !d.empty(); ++e) {
            const std::size_t at = random() % d.size();
            switch (random() % 4) {
            case 0: d[at] = char(random()); break;
            case 1: d.resize(at); break;
            case 2: d.insert(at, 1, char(random())); break;
            default: d[at] = char(d[at] ^ (1 << (random() % 8))); break;
            }
        }
        std::vector<char> exact(d.begin(), d.end());
        std::string response;
        answered += snmp_build_response(shared_string(exact.data(), int(exact.size())), response);
        std::size_t at = 0;
        int tag = 0;
        std::string content;
        if (!response.empty()) {
            EXPECT_TRUE(read_tlv(response, at, tag, content) && tag == 0x30 && at == response.size());
        }
    }
    EXPECT_GT(answered, 0);
}

// ---- against snmpget ----

namespace {

// Runs snmpget with the arguments and serves it until it ends (hang guard
// 20 s); its output.
std::string run_snmpget(const std::string& options, const std::string& oids)
{
    udp_socket server;
    EXPECT_TRUE(server.open(0, loop_test::loopback(), false));
    peer::process client("MIBS= snmpget -m '' -On -t 1 -r 0 " + options + " udp:127.0.0.1:" +
                         std::to_string(server.bound.port) + " " + oids);
    for (int waited = 0; !client.wait(0) && waited < 20'000; waited += 20) {
        pollfd p{server.handle, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            shared_string data;
            address_port sender;
            server.receive(data, sender);
            snmp_receive(server, data, sender);
        }
    }
    // Without the lines of its first start on a machine.
    std::string out;
    std::istringstream lines(client.output());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Created directory", 0) != 0)
            out += line + "\n";
    return out;
}

std::string numeric(uint64_t id, int trunk = -1)
{
    return ".1.3.6.1.4.1." + std::to_string(snmp_enterprise_number) + ".1." + std::to_string(id) +
           (trunk >= 0 ? "." + std::to_string(trunk) : "");
}

} // namespace

TEST_F(snmp_test, snmpget_reads_our_objects)
{
    for (int i = 0; i < 3; ++i)
        add_row(tables::legs, {{"trunk", "7"}});
    add_row(tables::trunks, {{"type", "register"}, {"status", "2"}}, 7);
    const std::string out = run_snmpget("-v1 -c " + default_community(),
                                        numeric(13) + " " + numeric(14, 7) + " " + numeric(15, 7) + " " + numeric(9));
    EXPECT_EQ(out, numeric(13) + " = INTEGER: 3\n" + numeric(14, 7) + " = INTEGER: 3\n" + numeric(15, 7) +
                       " = INTEGER: 2\n" + numeric(9) + " = INTEGER: 0\n");
}

TEST_F(snmp_test, snmpget_v2c_and_a_wrong_community_get_no_answer)
{
    for (const std::string& arguments : {"-v2c -c " + default_community(), std::string("-v1 -c public")}) {
        const std::string out = run_snmpget(arguments, numeric(13));
        EXPECT_NE(out.find("Timeout"), std::string::npos) << arguments << ": " << out;
        EXPECT_EQ(out.find("INTEGER"), std::string::npos) << out;
    }
}

TEST_F(snmp_test, snmpget_decodes_an_answer_of_twenty_objects)
{
    sip_packets_received = 10;
    std::string oids;
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        const int id = i % 2 == 0 ? 9 : 10;
        oids += " " + numeric(uint64_t(id));
        expected += numeric(uint64_t(id)) + " = INTEGER: " + (id == 9 ? "0" : "10") + "\n";
    }
    EXPECT_EQ(run_snmpget("-v1 -c " + default_community(), oids), expected);
}

} // namespace snmp_test_cpp
