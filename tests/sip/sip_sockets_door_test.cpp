// The SIP datagram receiver's door: what it refuses, holds and drops at
// which fill of the queues behind it, the bound on what it holds, the
// order in which it hands on, and refusals counted once each when it and
// the receive filter refuse at once.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/encoding.h"
#include "core/time_ms.h"
#include "net/udp_socket.h"
#include "sip/busy_refusal.h"
#include "sip/sip_sockets_door.h"

namespace sip_sockets_door_test_cpp {

using namespace pbx;

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

const address_port& phone()
{
    static const address_port source(ip_text_to_bytes("192.0.2.7"), 5060);
    return source;
}

shared_string register_request(const std::string& call_id, const std::string& extra = "")
{
    const std::string text = "REGISTER sip:pbx.example SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK-" + call_id + "\r\n"
                             "From: <sip:201@pbx.example>;tag=abc\r\n"
                             "To: <sip:201@pbx.example>\r\n"
                             "Call-ID: " + call_id + "\r\n"
                             "CSeq: 1 REGISTER\r\n" + extra + "Content-Length: 0\r\n\r\n";
    return shared_string(text.data(), int(text.size()));
}

const char* const credentials = "Authorization: Digest username=\"201\", nonce=\"n\"\r\n";

shared_string invite(const std::string& call_id)
{
    const std::string text = "INVITE sip:202@pbx.example SIP/2.0\r\nCall-ID: " + call_id + "\r\n\r\n";
    return shared_string(text.data(), int(text.size()));
}

int64_t ms(int64_t n) { return n * counter_frequency / 1000; }

// A point on the tick counter far from 0 (0 means "not known").
const int64_t start = 1'000'000 * counter_frequency;

// Each case: the looks before (with their queues and waits, 100 ms apart
// when spread), then the datagram looked at and what becomes of it.
TEST(sip_sockets_door, refuses_holds_or_drops_by_the_fill_behind_it)
{
    const busy_backlog none{};
    const busy_backlog server_behind{busy_refusal_backlog, 0};
    const busy_backlog control_behind{0, busy_refusal_control_backlog};
    // With the door's hold added, the server half's queue alone is full.
    const busy_backlog full{busy_refusal_full, 0};
    struct look {
        busy_backlog queues;
        int64_t waited_ms;
    };
    using verdict = sip_udp_door::verdict;
    const struct {
        const char* name;
        std::vector<look> before;
        look last;
        bool with_credentials;
        verdict expected;
    } cases[] = {
        {"keeping up", {}, {none, 0}, false, verdict::held},
        {"a backlog that has just begun", {}, {server_behind, 0}, false, verdict::held},
        {"the server half behind for the whole wait", {{server_behind, 0}}, {server_behind, 0}, false,
         verdict::refused},
        {"the control half behind for the whole wait", {{control_behind, 0}}, {control_behind, 0}, false,
         verdict::refused},
        {"caught up in between", {{server_behind, 0}, {none, 0}}, {server_behind, 0}, false, verdict::held},
        // The kernel's buffer is the queue that stands while the halves'
        // own queues drain between two reads.
        {"datagrams that waited in the kernel for the whole wait", {{none, busy_refusal_wait_ms}},
         {none, busy_refusal_wait_ms}, false, verdict::refused},
        {"one datagram that waited", {{none, 0}}, {none, busy_refusal_wait_ms}, false, verdict::held},
        {"a wait just short", {{none, busy_refusal_wait_ms - 1}}, {none, busy_refusal_wait_ms - 1}, false,
         verdict::held},
        {"a full queue and hold, at once", {}, {full, 0}, false, verdict::refused},
        {"an answer to a challenge, full", {{full, 0}}, {full, 0}, true, verdict::held},
    };
    for (const auto& c : cases) {
        sip_udp_door door;
        int64_t now = start;
        int n = 0;
        for (const look& l : c.before) {
            door.take(0, invite("before-" + std::to_string(n++)), phone(), now - ms(l.waited_ms), l.queues, now);
            now += ms(busy_refusal_after_ms);
        }
        const shared_string packet = register_request("last", c.with_credentials ? credentials : "");
        EXPECT_EQ(door.take(0, packet, phone(), now - ms(c.last.waited_ms), c.last.queues, now), c.expected)
            << c.name;
    }
}

// While the hold is full, the reading goes on: new registrations are
// refused and the rest is dropped, so that what the door keeps stays
// within its bounds of entries and bytes under any input.
TEST(sip_sockets_door, a_full_hold_drops_the_rest_and_stays_bounded)
{
    using verdict = sip_udp_door::verdict;
    sip_udp_door door;
    const busy_backlog none{};
    int64_t now = start;
    for (std::size_t i = 0; i < sip_door_hold_limit; ++i)
        ASSERT_EQ(door.take(0, invite("i" + std::to_string(i)), phone(), now, none, now), verdict::held) << i;
    EXPECT_FALSE(door.has_room());
    EXPECT_TRUE(door.may_read());
    EXPECT_EQ(door.take(0, invite("one more"), phone(), now, none, now), verdict::dropped);
    EXPECT_EQ(door.take(0, register_request("answer", credentials), phone(), now, none, now), verdict::dropped);
    // The hold alone is more than busy_refusal_full: refused at once.
    EXPECT_EQ(door.take(0, register_request("fresh"), phone(), now, none, now), verdict::refused);
    EXPECT_EQ(door.held(), sip_door_hold_limit);
    EXPECT_EQ(door.dropped(), 2u);

    // Large datagrams: the bytes bound holds first.
    sip_udp_door large;
    const std::string filler(udp_socket::max_datagram - 100, 'x');
    const shared_string big(("MESSAGE sip:a SIP/2.0\r\n\r\n" + filler).c_str());
    std::size_t held = 0;
    for (int i = 0; i < 100; ++i)
        held += large.take(0, big, phone(), now, none, now) == verdict::held;
    EXPECT_LT(held, sip_door_hold_limit);
    EXPECT_LE(large.held_bytes(), sip_door_hold_bytes);
    EXPECT_EQ(large.held(), held);

    // Refusals wait for their check; the door reads no more than it can
    // keep of them.
    sip_udp_door refusing;
    std::size_t refused = 0;
    while (refusing.may_read() && refused <= sip_door_hold_limit)
        refused += refusing.take(0, register_request("r" + std::to_string(refused)), phone(), now,
                                 {busy_refusal_full, 0}, now) == verdict::refused;
    EXPECT_EQ(refused, sip_door_hold_limit);
    EXPECT_EQ(refusing.refusals_waiting(), sip_door_hold_limit);
}

// Held datagrams go on oldest first, only while the server half's queue
// takes more; a refusal is sent only after its check passed, as the 503 of
// its own request, once.
TEST(sip_sockets_door, hands_on_in_order_and_sends_only_checked_refusals)
{
    sip_udp_door door;
    const int64_t now = start;
    const busy_backlog full{busy_refusal_full, 0};
    for (int i = 0; i < 5; ++i)
        door.take(i % 2, invite("h" + std::to_string(i)), phone(), now - i, {}, now);
    const address_port blocked(ip_text_to_bytes("198.51.100.9"), 5060);
    door.take(3, register_request("refused-ok"), phone(), now, full, now);
    door.take(3, register_request("refused-blocked"), blocked, now, full, now);

    std::vector<std::string> handed;
    std::vector<int> positions;
    std::vector<int64_t> arrivals;
    int room = 3;
    std::vector<std::string> checked;
    const auto check = [&](int, const shared_string& datagram, const address_port& sender, const shared_string&) {
        checked.push_back(str(datagram));
        return !(sender == blocked);
    };
    const auto receive = [&](int position, const shared_string& datagram, const address_port&, int64_t arrived) {
        handed.push_back(str(datagram));
        positions.push_back(position);
        arrivals.push_back(arrived);
        --room;
    };
    door.hand_on(check, [&] { return room > 0; }, receive);
    EXPECT_EQ(checked.size(), 2u);
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(door.held(), 2u);
    room = 10;
    door.hand_on(check, [&] { return room > 0; }, receive);
    EXPECT_EQ(checked.size(), 2u) << "each refusal is checked once";
    ASSERT_EQ(handed.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(handed[size_t(i)].find("Call-ID: h" + std::to_string(i) + "\r\n"), std::string::npos) << i;
        EXPECT_EQ(positions[size_t(i)], i % 2);
        EXPECT_EQ(arrivals[size_t(i)], now - i);
    }
    EXPECT_EQ(door.held_bytes(), 0u);

    std::vector<std::string> sent;
    door.send_refusals([&](int position, const address_port& to, const shared_string& answer) {
        EXPECT_EQ(position, 3);
        EXPECT_TRUE(to == phone());
        sent.push_back(str(answer));
    });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u) << sent[0];
    EXPECT_NE(sent[0].find("\r\nCall-ID: refused-ok\r\n"), std::string::npos) << sent[0];
    EXPECT_TRUE(std::regex_search(sent[0], std::regex("\r\nTo: <sip:201@pbx.example>;tag=[0-9]+\r\n"))) << sent[0];
    EXPECT_TRUE(std::regex_search(sent[0], std::regex("\r\nRetry-After: [0-9]+\r\nContent-Length: 0\r\n\r\n$")))
        << sent[0];
    EXPECT_EQ(door.refusals_waiting(), 0u);
    door.send_refusals([&](int, const address_port&, const shared_string&) { ADD_FAILURE() << "sent twice"; });
}

// The receiver's door and the receive filter refuse on their own threads
// at once: every refusal is counted once and carries a tag of its own.
TEST(sip_sockets_door, the_receiver_and_the_filter_refuse_at_once)
{
    constexpr int each = 2000;
    const uint64_t before = busy_refusals();
    std::vector<std::string> door_tags, filter_tags;
    const auto tag_of = [](const std::string& text) {
        std::smatch m;
        return std::regex_search(text, m, std::regex("\r\nTo: [^\r]*;tag=([0-9]+)\r\n")) ? std::string(m[1])
                                                                                          : std::string();
    };
    std::thread receiver([&] {
        sip_udp_door door;
        for (int i = 0; i < each; ++i)
            door.take(0, register_request("d" + std::to_string(i)), phone(), start, {busy_refusal_full, 0}, start);
        door.hand_on([](int, const shared_string&, const address_port&, const shared_string&) { return true; },
                     [] { return true; }, [](int, const shared_string&, const address_port&, int64_t) {});
        door.send_refusals([&](int, const address_port&, const shared_string& answer) {
            const std::string tag = tag_of(str(answer));
            if (tag.empty())
                ADD_FAILURE() << str(answer);
            door_tags.push_back(tag);
        });
    });
    std::thread filter([&] {
        reset_busy_refusal();
        const shared_string fresh = register_request("f");
        // The filter's wait: its first look starts it.
        refuse_when_busy(fresh, {busy_refusal_backlog, 0, 0});
        std::this_thread::sleep_for(std::chrono::milliseconds(busy_refusal_after_ms + 10));
        for (int i = 0; i < each; ++i) {
            const shared_string answer = refuse_when_busy(fresh, {busy_refusal_backlog, 0, 0});
            if (!answer.empty())
                filter_tags.push_back(str(answer));
        }
        reset_busy_refusal();
    });
    receiver.join();
    filter.join();
    EXPECT_EQ(door_tags.size(), size_t(each));
    EXPECT_EQ(filter_tags.size(), size_t(each));
    EXPECT_EQ(busy_refusals() - before, uint64_t(2 * each));
    std::set<std::string> tags(door_tags.begin(), door_tags.end());
    for (const std::string& packet : filter_tags) {
        // The filter's answer is bus-encoded: its To line is one element.
        const std::size_t at = packet.find(";tag=", packet.find("To: "));
        ASSERT_NE(at, std::string::npos);
        std::size_t end = at + 5;
        while (end < packet.size() && packet[end] >= '0' && packet[end] <= '9')
            ++end;
        tags.insert(packet.substr(at + 5, end - at - 5));
    }
    EXPECT_EQ(tags.size(), size_t(2 * each)) << "a tag was given twice";
    EXPECT_EQ(tags.count(""), 0u);
}

} // namespace sip_sockets_door_test_cpp
