// The receiving thread's parse of SIP packets: what the server half takes
// back by ticket, the store's order and limit, and a receiving thread and a
// server thread meeting on many packets at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_pool.h"
#include "sip/received_packets.h"
#include "sip/sip_message.h"
#include "sip_support.h"

namespace received_packets_test_cpp {

using namespace pbx;
using sip_test::ss;
using sip_test::str;

namespace {

std::string register_text(int n)
{
    const std::string id = std::to_string(n);
    return "REGISTER sip:localhost SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:6101;branch=z9hG4bK-" + id + ";rport\r\n"
           "From: <sip:u" + id + "@localhost>;tag=f" + id + "\r\n"
           "To: <sip:u" + id + "@localhost>\r\n"
           "Call-ID: call-" + id + "\r\n"
           "CSeq: 2 REGISTER\r\n"
           "Contact: <sip:u" + id + "@127.0.0.1:6101>;expires=60\r\n"
           "Authorization: Digest username=\"u" + id + "\", realm=\"localhost\", nonce=\"n" + id +
           "\", uri=\"sip:localhost\", response=\"00112233445566778899aabbccddeeff\"\r\n"
           "Max-Forwards: 70\r\n"
           "Content-Length: 0\r\n\r\n";
}

// What the server half reads of a received REGISTER, in one line.
std::string fields_of(const sip_message& m)
{
    std::string out = str(m.method) + "|" + str(m.request_uri().host()) + "|" + str(m.from().tag()) + "|" +
                      str(m.from().uri().user()) + "|" + str(m.to().uri().user()) + "|" + str(m.call_id()) + "|" +
                      std::to_string(m.cseq()) + "|" + str(m.cseq_method()) + "|";
    for (const shared_string& v : m.via())
        out += str(v) + ";";
    for (const name_addr& c : m.contact())
        out += str(c.uri().host()) + ":" + str(c.uri().port()) + ";";
    return out + "|" + str(m.get_header(shared_string("Authorization"), shared_string()));
}

class received_packets : public ::testing::Test {
protected:
    void SetUp() override { sip_clear_prepared(); }
    void TearDown() override { sip_clear_prepared(); }
};

TEST_F(received_packets, the_taken_message_reads_as_the_text_parsed_on_the_spot)
{
    const shared_string text = ss(register_text(7));
    const int64_t ticket = sip_prepare_received(text);
    ASSERT_GT(ticket, 0);
    const std::unique_ptr<sip_message> taken = sip_take_prepared(ticket);
    ASSERT_TRUE(taken);
    const sip_message here = sip_message::from_text(text);
    EXPECT_EQ(fields_of(*taken), fields_of(here));
    EXPECT_EQ(str(taken->text()), register_text(7));
    EXPECT_TRUE(taken->is_request);
    // Taken once only.
    EXPECT_FALSE(sip_take_prepared(ticket));
    EXPECT_EQ(sip_prepared_count(), 0u);
}

TEST_F(received_packets, what_is_not_kept_and_what_is_forgotten)
{
    // Closed-stream marks, keep-alives and STUN are left to the filter.
    for (const std::string& text : {std::string(), std::string("\r\n\r\n"), std::string("\x00\x01\x00\x00xxxxxxxx", 12),
                                    std::string("\x01\x01\x00\x00xxxxxxxx", 12)})
        EXPECT_EQ(sip_prepare_received(ss(text)), 0) << text.size();
    EXPECT_FALSE(sip_take_prepared(0));
    EXPECT_FALSE(sip_take_prepared(-3));

    // Tickets grow; taking a later one forgets the earlier ones never taken.
    const int64_t a = sip_prepare_received(ss(register_text(1)));
    const int64_t b = sip_prepare_received(ss(register_text(2)));
    const int64_t c = sip_prepare_received(ss(register_text(3)));
    ASSERT_GT(a, 0);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    const std::unique_ptr<sip_message> second = sip_take_prepared(b);
    ASSERT_TRUE(second);
    EXPECT_EQ(str(second->call_id()), "call-2");
    EXPECT_FALSE(sip_take_prepared(a));
    EXPECT_EQ(sip_prepared_count(), 1u);
    // An unknown ticket below the first kept one leaves the store alone.
    EXPECT_FALSE(sip_take_prepared(b));
    EXPECT_EQ(sip_prepared_count(), 1u);
    EXPECT_EQ(str(sip_take_prepared(c)->call_id()), "call-3");

    // A full store keeps nothing more until the server half takes.
    std::vector<int64_t> tickets;
    for (std::size_t i = 0; i < sip_prepared_limit; ++i)
        tickets.push_back(sip_prepare_received(ss(register_text(int(i)))));
    EXPECT_GT(tickets.back(), 0);
    EXPECT_EQ(sip_prepare_received(ss(register_text(-1))), 0);
    EXPECT_TRUE(sip_take_prepared(tickets.front()));
    EXPECT_GT(sip_prepare_received(ss(register_text(-2))), 0);
    sip_clear_prepared();
    EXPECT_EQ(sip_prepared_count(), 0u);
    EXPECT_FALSE(sip_take_prepared(tickets.back()));
}

// A receiving thread prepares many packets from texts it keeps cutting and
// dropping (as the main loop drops its datagram), while a server thread
// takes them in posting order, reads, copies and cuts their fields and
// drops them. Every message reads as its own text; nothing is lost while the
// store has room.
TEST_F(received_packets, a_receiving_and_a_server_thread_meet_on_many_packets)
{
    single_thread_mode = false;
    constexpr int count = 20000;
    std::atomic<int64_t> posted[count];
    for (auto& p : posted)
        p.store(-1);
    std::atomic<int> bad{0}, parsed_here{0};

    std::thread receiver([&] {
        for (int i = 0; i < count; ++i) {
            // The datagram and a view of it that lives on past the hand-off.
            shared_string datagram = ss(register_text(i));
            const shared_string head = datagram.left(8);
            posted[i].store(sip_prepare_received(datagram), std::memory_order_release);
            datagram.clear();
            if (str(head) != "REGISTER")
                ++bad;
            // The store may fill: the server thread then gets tickets 0
            // and parses itself.
        }
    });
    std::thread server([&] {
        std::vector<shared_string> kept;
        for (int i = 0; i < count; ++i) {
            int64_t ticket;
            while ((ticket = posted[i].load(std::memory_order_acquire)) < 0)
                std::this_thread::yield();
            std::unique_ptr<sip_message> m = sip_take_prepared(ticket);
            if (!m) {
                ++parsed_here;
                m = std::make_unique<sip_message>(sip_message::from_text(ss(register_text(i))));
            }
            const sip_message expected = sip_message::from_text(ss(register_text(i)));
            if (fields_of(*m) != fields_of(expected))
                ++bad;
            // Views that outlive the message, and copies that leave.
            kept.push_back(m->call_id().substr(5, 3));
            sip_message copy = *m;
            copy.via().front() = copy.via().front().left(20);
            m.reset();
            if (kept.size() > 64) {
                for (const shared_string& k : kept)
                    if (str(k).empty())
                        ++bad;
                kept.clear();
            }
        }
    });
    receiver.join();
    server.join();
    EXPECT_EQ(bad.load(), 0);
    // The store starts empty: at least its first sip_prepared_limit packets
    // arrive parsed, however the threads run.
    EXPECT_LE(parsed_here.load(), count - int(sip_prepared_limit));
    EXPECT_EQ(sip_prepared_count(), 0u);
}

} // namespace

} // namespace received_packets_test_cpp
