#include "sip/pending_packets.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "core/time_ms.h"
#include "send_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace pending_packets_test_cpp {

using namespace pbx;
using sip_test::ss;
using sip_test::str;

namespace {

// The record clock stands still at `now` for the test.
int64_t clock_now = 0;
int64_t fake_clock() { return clock_now; }

struct pending_packets : sip_test::send_fixture {
    test_support::seam_override<decltype(pending_packet_clock)> saved_clock_{pending_packet_clock};
    void SetUp() override
    {
        send_fixture::SetUp();
        pending_packet_clock = fake_clock;
        clock_now = 1'000'000 * counter_frequency;
    }
    void TearDown() override
    {
        send_fixture::TearDown();
    }

    // A new record made at `at` seconds before now, filed under call_id;
    // the returned pointer is borrowed (the table holds the reference).
    static sip_pending_packet* filed(const char* call_id, int64_t age_ms = 0, const char* text = "")
    {
        const int64_t now = clock_now;
        clock_now = now - age_ms * counter_frequency / 1000;
        sip_pending_packet* p = sip_pending_packet::make();
        clock_now = now;
        p->message.call_id() = call_id;
        p->packet_text = text;
        link_pending_packet(sip_pending_packet::of(pending_packet::add_reference(p)), call_id);
        pending_packet* head = p;
        pending_packet::release(head);
        return p;
    }
    static std::vector<int> ids_of(const char* call_id)
    {
        std::vector<int> out;
        auto [first, last] = pending_packets_of(call_id);
        for (auto it = first; it != last; ++it)
            out.push_back(it->second.packet->id);
        return out;
    }
};

} // namespace

TEST_F(pending_packets, records_count_their_references_and_the_last_release_frees_all)
{
    const int64_t made = sip_pending_packets_made, destroyed = sip_pending_packets_destroyed;
    const size_t queued_before = srv_timer_queue.size();
    sip_pending_packet* p = sip_pending_packet::make();
    EXPECT_EQ(p->references, 1);
    EXPECT_EQ(p->route_limit, 50);
    EXPECT_EQ(p->created, clock_now);
    sip_pending_packet* q = sip_pending_packet::make();
    EXPECT_EQ(q->id, p->id + 1);
    // A full record: message, steps and both timers armed (each holds a
    // reference of its own).
    p->message = request("INVITE", "sip:300@192.0.2.7");
    p->route_steps = {"udp 192.0.2.7 5060", "url sip:300@example.net"};
    arm_transaction_timer(p);
    p->retransmit_factor = 1;
    arm_retransmit_timer(p);
    EXPECT_EQ(p->references, 3);
    link_pending_packet(sip_pending_packet::of(pending_packet::add_reference(p)), "call-1@pbx");
    EXPECT_EQ(p->references, 4);
    pending_packet* head = p;
    pending_packet::release(head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(sip_pending_packets_destroyed, destroyed);
    // Erasing clears both timers and drops the table's reference: gone.
    erase_pending_packet(sip_pending_packet::of(pending_packet::add_reference(p)), "call-1@pbx");
    EXPECT_EQ(sip_pending_packets_destroyed, destroyed + 1);
    EXPECT_EQ(srv_timer_queue.size(), queued_before);
    head = q;
    pending_packet::release(head);
    EXPECT_EQ(sip_pending_packets_made - made, 2);
    EXPECT_EQ(sip_pending_packets_destroyed - destroyed, 2);
}

TEST_F(pending_packets, one_call_id_keeps_its_entries_in_order_and_erasing_takes_that_record)
{
    sip_pending_packet* a = filed("c");
    sip_pending_packet* b = filed("c");
    sip_pending_packet* c = filed("c");
    filed("b");
    EXPECT_EQ(ids_of("c"), (std::vector<int>{a->id, b->id, c->id}));
    erase_pending_packet(sip_pending_packet::of(pending_packet::add_reference(b)), ss("c"));
    EXPECT_EQ(ids_of("c"), (std::vector<int>{a->id, c->id}));
    EXPECT_EQ(pbx::pending_packets.size(), 3u);

    // A record that is not filed: its timers are cleared all the same, and
    // the argument reference is dropped.
    const int64_t destroyed = sip_pending_packets_destroyed;
    sip_pending_packet* loose = sip_pending_packet::make();
    loose->message.transaction_timeout = 5;
    arm_transaction_timer(loose);
    arm_retransmit_timer(loose);
    EXPECT_TRUE(loose->transaction_timer.armed());
    erase_pending_packet(loose, ss("c"));
    EXPECT_EQ(sip_pending_packets_destroyed, destroyed + 1);
    EXPECT_EQ(pbx::pending_packets.size(), 3u);
}

TEST_F(pending_packets, the_sweep_runs_first_then_every_16th_link_and_erases_entries_past_600_s)
{
    test_support::log_capture log(log_category_sip, 7);
    // 1st link: the sweep runs (counting the entry just filed).
    filed("young");
    EXPECT_TRUE(log.has("7 1 callids pending")) << log.all();
    log.clear();
    // Links 2..16 do not sweep, whatever their age.
    filed("b-old", 601'000, "old packet b");
    filed("a-old", 700'000, "old packet a");
    filed("edge", 600'499); // rounds to 600 s: stays
    for (int i = 5; i <= 16; ++i)
        filed("filler");
    EXPECT_FALSE(log.has("7 16 callids pending")) << log.all();
    EXPECT_EQ(pbx::pending_packets.size(), 16u);
    // The 17th sweeps: the two entries of 601 s and 700 s go, in table
    // order, each logged with its packet text.
    filed("late");
    EXPECT_TRUE(log.has("7 17 callids pending")) << log.all();
    EXPECT_EQ(pbx::pending_packets.count("a-old"), 0u);
    EXPECT_EQ(pbx::pending_packets.count("b-old"), 0u);
    EXPECT_EQ(pbx::pending_packets.count("edge"), 1u);
    EXPECT_EQ(pbx::pending_packets.size(), 15u);
    std::vector<std::string> expired;
    for (const test_support::logged_line& l : log.stored())
        if (l.text == "Found expired pending packet")
            expired.push_back(l.text);
    EXPECT_EQ(expired.size(), 2u) << log.all();
}

TEST_F(pending_packets, a_swept_record_whose_timer_is_armed_still_gets_its_callback)
{
    const size_t queued_before = srv_timer_queue.size();
    ASSERT_EQ(queued_before, 0u) << "the test runs the earliest timer";
    filed("first"); // the first link sweeps
    sip_pending_packet* old = filed("old", 601'000);
    // An unanswered request: its time-out answers it with a local 408.
    old->message = sip_message::from_text(ss("OPTIONS sip:a@192.0.2.7 SIP/2.0\r\nFrom: <sip:b@h>;tag=1\r\n"
                                             "To: <sip:a@h>\r\nCall-ID: old\r\nCSeq: 1 OPTIONS\r\n\r\n"));
    old->message.transaction_timeout = 1;
    arm_transaction_timer(old);
    for (int i = 3; i <= 16; ++i)
        filed("filler");
    const int64_t destroyed = sip_pending_packets_destroyed;
    filed("sweeper"); // the 17th link: "old" leaves the table
    EXPECT_EQ(pbx::pending_packets.count("old"), 0u);
    EXPECT_EQ(sip_pending_packets_destroyed, destroyed) << "the timer's reference keeps it";
    EXPECT_EQ(old->references, 1);
    // The timer runs: the transaction layer gets the record.
    EXPECT_TRUE(w.backward.empty());
    ASSERT_EQ(srv_timer_queue.size(), queued_before + 1);
    srv_timer_queue.next(); // runs the earliest entry, due or not
    ASSERT_EQ(w.backward.size(), 1u);
    EXPECT_EQ(w.backward[0].status, 408);
    EXPECT_EQ(sip_pending_packets_destroyed, destroyed + 1);
}

TEST_F(pending_packets, a_server_reset_empties_the_table_and_clears_the_timers)
{
    const int64_t destroyed = sip_pending_packets_destroyed;
    const size_t queued_before = srv_timer_queue.size();
    for (int i = 0; i < 5; ++i) {
        sip_pending_packet* p = filed(i % 2 ? "odd" : "even");
        arm_transaction_timer(p);
        arm_retransmit_timer(p);
    }
    EXPECT_EQ(srv_timer_queue.size(), queued_before + 10);
    clear_pending_packets();
    EXPECT_TRUE(pbx::pending_packets.empty());
    EXPECT_EQ(srv_timer_queue.size(), queued_before);
    EXPECT_EQ(sip_pending_packets_destroyed, destroyed + 5);
}

} // namespace pending_packets_test_cpp
