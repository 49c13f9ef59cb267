#pragma once
// The send fixture with the real transaction layer on the pending packets'
// timers, a clock the test moves (timer deadlines count from it), and
// recording fakes for what a time-out or a challenge reaches: the call
// ports (connect time, hang-up, report, erase, stored challenge), the
// trunks (state, stored challenge by Call-ID) and the User-Agent text.
#include <map>
#include <string>
#include <vector>

#include "core/time_ms.h"
#include "sip/digest_auth.h"
#include "sip/transactions.h"
#include "send_fixture.h"

namespace sip_test {

struct transaction_world {
    int64_t now = 0;
    std::map<int, int64_t> connected_at;
    std::map<int, pbx::sip_auth_challenge> port_challenges;
    std::map<std::string, pbx::sip_auth_challenge> trunk_challenges;
    std::vector<std::string> calls;
    std::string user_agent;
};
inline transaction_world* tworld = nullptr;

class transaction_fixture : public send_fixture {
protected:
    transaction_world tw;

    void SetUp() override
    {
        send_fixture::SetUp();
        tworld = &tw;
        saved_clock_ = pbx::sip_timer_clock;
        tw.now = pbx::ticks_now();
        pbx::sip_timer_clock = [] { return tworld->now; };
        pbx::sip_core_neighbours& n = pbx::sip_neighbours;
        n.user_agent = [] { return ss(tworld->user_agent); };
        n.call_port_connected_at = [](int32_t port) {
            auto it = tworld->connected_at.find(port);
            return it == tworld->connected_at.end() ? int64_t(0) : it->second;
        };
        n.hangup_call_port = [](int32_t port, const pbx::shared_string& reason) {
            tworld->calls.push_back("hangup " + std::to_string(port) + " " + str(reason));
        };
        n.vq_session_report = [](int32_t port, const pbx::shared_string& reason, const pbx::shared_string& vq) {
            tworld->calls.push_back("report " + std::to_string(port) + " " + str(reason) + " " + str(vq));
            return pbx::shared_string("vq-report");
        };
        n.erase_call_port = [](int32_t port) { tworld->calls.push_back("erase " + std::to_string(port)); };
        n.call_port_challenge = [](int32_t port) { return &tworld->port_challenges[port]; };
        n.trunk_challenge = [](const pbx::shared_string& call_id) -> pbx::sip_auth_challenge* {
            auto it = tworld->trunk_challenges.find(str(call_id));
            return it == tworld->trunk_challenges.end() ? nullptr : &it->second;
        };
        n.set_trunk_state = [](const pbx::shared_string& trunk, int32_t state) {
            tworld->calls.push_back("trunk_state " + str(trunk) + " " + std::to_string(state));
        };
        timers_ = pbx::srv_timer_queue.size();
    }

    void TearDown() override
    {
        pbx::clear_pending_auth();
        pbx::sip_timer_clock = saved_clock_;
        send_fixture::TearDown();
        tworld = nullptr;
    }

    // Milliseconds on the test's clock since start.
    int64_t ms_since(int64_t start) const { return (tw.now - start) * 1000 / pbx::counter_frequency; }
    int64_t after_ms(int64_t start, int64_t ms) const { return start + ms * pbx::counter_frequency / 1000; }

    // The first pending packet of the Call-ID, with a reference of the
    // test's own (give it back with drop).
    static pbx::sip_pending_packet* held(const char* call_id, int index = 0)
    {
        auto [first, last] = pbx::pending_packets_of(call_id);
        for (auto it = first; it != last; ++it)
            if (index-- == 0)
                return pbx::sip_pending_packet::of(pbx::pending_packet::add_reference(it->second.packet));
        return nullptr;
    }
    static void drop(pbx::sip_pending_packet* packet)
    {
        pbx::pending_packet* head = packet;
        pbx::pending_packet::release(head);
    }

    // Runs the earliest armed timer of the packet, with the clock moved to
    // its deadline; false when neither timer is armed or the deadline lies
    // beyond limit.
    bool run_next_timer(pbx::sip_pending_packet* p, int64_t limit)
    {
        int64_t due = -1;
        for (const pbx::timeout* t : {&p->retransmit_timer, &p->transaction_timer})
            if (t->armed() && (due < 0 || t->position->first < due))
                due = t->position->first;
        if (due < 0 || due > limit)
            return false;
        // Only the test's timers are armed, so the queue's earliest is ours.
        EXPECT_LE(pbx::srv_timer_queue.size(), timers_ + 2);
        tw.now = due;
        pbx::srv_timer_queue.next();
        return true;
    }

    size_t timers_ = 0;

private:
    int64_t (*saved_clock_)() = nullptr;
};

// "address port" of a message 57's destination fields.
inline std::string destination_of(const posted_message& m)
{
    return str(pbx::ip_to_string(ss(m.get(4)), true)) + " " + m.get(101);
}

// The wire text of a message 57's packet as a parsed message.
inline pbx::sip_message packet_message(const posted_message& m)
{
    std::string text;
    for (const std::string& line : m.packet_lines())
        text += line + "\r\n";
    text += "\r\n";
    return pbx::sip_message::from_text(ss(text));
}

} // namespace sip_test
