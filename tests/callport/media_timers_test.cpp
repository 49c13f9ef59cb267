// The media timers of a call port: the audit after the media stopped (the
// one session audit, the one-way call, the hang-up tone, the fax call), the
// maximum call duration, the forced clean-up, out-of-range callbacks, and
// the drop of calls on an overloaded RTP thread.
#include "callport/media_timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/server_loops.h"
#include "callport/call_port.h"
#include "callport/wiring.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "media/wire_media.h"
#include "rtp_support.h"
#include "sip/neighbours.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace media_timers_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

// The ports in use that were hung up: "<port> <end reason> | <Reason
// header>". A second hang-up of a port shows as its forced clean-up.
std::vector<std::string> hangups()
{
    std::vector<std::string> out;
    for (const call_port& p : port_table)
        if (p.port_index >= 0 && p.hung_up)
            out.push_back(std::to_string(p.port_index) + " " + text_of(p.hangup_reason) + " | " +
                          text_of(p.bye_reason));
    return out;
}

class media_timers : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        wire_callport();
        wire_media();
        wire_port_media();
    }
    void TearDown() override
    {
        for (call_port& p : port_table) {
            p.audit_timer.clear();
            p.max_duration_timer.clear();
        }
        const auto handlers = bus_handlers.to_control;
        bus_handlers.to_control = {};
        telmond_soap();
        bus_handlers.to_control = handlers;
        rtp_fixture::TearDown();
    }

    // A connected call whose last packet came `ago` seconds back.
    static call_port& connected(const std::string& call_id, int ago)
    {
        call_port& port = open_port(call_id);
        port.local_party = name_addr::from_text(str("<sip:41@pbx.example>;tag=l1"));
        port.remote_party = name_addr::from_text(str("<sip:0301234@trunk.example>;tag=r1"));
        port.local_sdp.session_version = "7";
        port.call_active = true;
        port.connected_at = ticks_now() - ticks_from_seconds(600);
        port.last_rx_time = ticks_now() - ticks_from_seconds(ago);
        port.sending = true;
        port.set_rtp_timeout(120);
        // The dialog's route set: its requests are sent, the last one kept.
        port.route_sets[shared_string("r1")].list = {name_addr::from_text(str("<sip:0301234@127.0.0.1:5070>"))};
        return port;
    }

    // Runs the earliest timer of the server's queue.
    static void expire() { srv_timer_queue.next(); }

    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
    test_support::seam_override<sip_core_neighbours> saved_sip_{sip_neighbours};
};

TEST_F(media_timers, the_audit_follows_the_last_packet_and_ends_calls_without_media)
{
    test_support::log_capture log(log_category_media, 9);
    set_setting("timeout_connected", "120");
    set_setting("timeout_conference", "5");
    EXPECT_EQ(media_timeout_seconds(124), 120);
    EXPECT_EQ(media_timeout_seconds(setting_timeout_conference), 10);

    // Media flowed until 100 s ago: audited again 20 s later.
    call_port& port = connected("flowing", 100);
    EXPECT_EQ(port.audit_timer.remaining_seconds(), 120);
    expire();
    EXPECT_EQ(port.audit_timer.remaining_seconds(), 20);
    EXPECT_TRUE(log.has("8 Port " + std::to_string(port.port_index) + ": Media activity audit")) << log.all();
    EXPECT_TRUE(hangups().empty());
    // The same for a pass-through destination heard 60 s ago.
    port.last_rx_time = 0;
    port.last_pt_rx_time = ticks_now() - ticks_from_seconds(60);
    expire();
    EXPECT_EQ(port.audit_timer.remaining_seconds(), 60);
    port.audit_timer.clear();

    struct case_ {
        const char* name;
        uint32_t tx_packets;
        bool busy;
        bool fax;
        bool connected;
        const char* hangup;  // empty: no hang-up
        const char* request; // the request sent: the session audit's INFO, the hang-up's BYE; empty: none
        const char* line;  // MEDIA line behind "<level> Port <n>: "; null for none
    };
    const case_ cases[] = {
        {"sent packets: one session audit", 5, false, false, true, "", "INFO", nullptr},
        {"never sent", 0, false, false, true, "oneway | Preemption;cause=3;text=\"No Media\"", "BYE",
         "5 Port %: Unconnected call"},
        {"busy tone", 5, true, false, true, "busy | Preemption;cause=3;text=\"Busy Tone\"", "BYE",
         "5 Port %: Hangup tone detected on call from 0301234 to 41"},
        {"busy tone before the answer", 0, true, false, false, "busy | Preemption;cause=3;text=\"Busy Tone\"", "",
         "5 Port %: Hangup tone detected on call from 0301234 to 41"},
        {"fax", 5, false, true, true, " | ", "BYE",
         "4 Port %: Looks like a fax call. Need not generate the RTP hangup email for this..."},
        {"not connected", 5, false, false, false, "", "", nullptr},
    };
    for (const case_& c : cases) {
        log.clear();
        call_port& p = connected(c.name, 121);
        const int32_t requests_before = p.request_count;
        p.tx_packets = c.tx_packets;
        p.busy_tone_detected = c.busy;
        if (c.fax)
            p.fax.local_id = "id";
        if (!c.connected)
            p.connected_at = 0;
        expire();
        const std::string index = std::to_string(p.port_index);
        EXPECT_EQ(hangups(), *c.hangup ? std::vector<std::string>{index + " " + c.hangup} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(p.request_count - requests_before, *c.request ? 1 : 0) << c.name;
        if (*c.request) {
            EXPECT_EQ(text_of(p.last_request.method), c.request) << c.name;
        }
        // A hang-up's BYE waits for its answer: its transaction goes, so
        // that the next audit is the queue's earliest timer again.
        if (std::string(c.request) == "BYE")
            drop_pending_requests();
        EXPECT_EQ(p.sending, !*c.hangup) << c.name;
        if (std::string(c.request) == "INFO") {
            EXPECT_TRUE(p.last_request.body().empty());
            drop_pending_requests();
            EXPECT_TRUE(p.media_timeout_hit);
            EXPECT_EQ(text_of(p.local_sdp.session_version), "8");
            EXPECT_EQ(p.audit_timer.remaining_seconds(), 120);
            // At most one audit per call; a later time-out ends nothing by itself.
            expire();
            EXPECT_EQ(p.request_count - requests_before, 1);
            EXPECT_TRUE(hangups().empty());
        }
        if (c.line) {
            std::string line = c.line;
            line.replace(line.find('%'), 1, index);
            EXPECT_TRUE(log.has(line)) << c.name << "\n" << log.all();
        }
        p.audit_timer.clear();
        p.port_index = -1;
    }
}

TEST_F(media_timers, a_hang_up_tone_fixes_the_audit_timer)
{
    call_port& port = connected("tone", 1);
    port.busy_tone_detected = true;
    port.schedule_audit(10);
    EXPECT_LE(port.audit_timer.position->first - ticks_now(), ticks_from_seconds(1) / 100);
    port.set_rtp_timeout(8);
    EXPECT_EQ(port.rtp_timeout, 120);
    EXPECT_EQ(port.audit_timer.remaining_seconds(), 0);
}

TEST_F(media_timers, maximum_duration_forced_cleanup_and_unknown_ports)
{
    test_support::log_capture log(log_category_media, 9);
    call_port& port = connected("duration", 1);
    port.audit_timer.clear();
    port.set_max_duration(0);
    EXPECT_FALSE(port.max_duration_timer.armed());
    port.set_max_duration(60);
    EXPECT_EQ(port.max_duration_timer.remaining_seconds(), 60);
    port.set_codec_preference(shared_string("8"), true, shared_string("false"), 256);
    EXPECT_TRUE(port.codec_prefs_strict);
    ASSERT_FALSE(port.codec_prefs.empty());
    log.clear();
    expire();
    const std::string index = std::to_string(port.port_index);
    EXPECT_EQ(hangups(), std::vector<std::string>{index + " duration | Preemption;cause=3;text=\"Maximum Call Duration\""});
    EXPECT_EQ(port.state_code, 580);
    EXPECT_TRUE(log.has("5 Port " + index + ": Maximum call duration on duration")) << log.all();
    drop_pending_requests();

    // A port whose repeated hang-up armed the forced clean-up is erased.
    port.hangup_reason = "forced_cleanup";
    port.set_rtp_timeout(30);
    expire();
    EXPECT_EQ(port.port_index, -1);
    EXPECT_TRUE(log.has("5 Port " + index + ": Port was erased forcefully")) << log.all();

    // Callbacks with an index outside the table only log.
    log.clear();
    call_port::forced_cleanup(1024);
    call_port::max_duration_timeout(5000);
    call_port::preempt_for_cpu(-1, 90, 50, 1);
    call_port::erase_later(1024);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"2 Port 1024: Call for RTP timeout not found",
                                                     "2 Maximum call duration: Call 5000 not found",
                                                     "2 Resouce Exhaustion: Call -1 not found"}));
    EXPECT_TRUE(hangups().empty());

    call_port& later = open_port("later");
    const int32_t slot = later.port_index;
    call_port::erase_later(slot);
    EXPECT_EQ(later.port_index, -1);
}

TEST_F(media_timers, an_overloaded_rtp_thread_drops_the_first_sending_call_every_two_seconds)
{
    test_support::log_capture log(log_category_media, 1);
    set_setting("performance_limit", "50");
    call_port& b = open_port("b-call");
    call_port& a = open_port("a-call");
    call_port& idle = open_port("0-idle");
    a.sending = b.sending = true;
    idle.sending = false;
    media_cpu = media_cpu_state();
    media_cpu_meter = 8750;
    const int64_t ms = counter_frequency / 1000;
    int64_t t = ticks_now();
    // One window at 87.5 % keeps the smoothed load there: above 87 %.
    const auto window = [&] {
        performance_statistics(t, t + 175 * ms, t + 200 * ms);
        t += 200 * ms;
    };
    window();
    const std::string a_dropped =
        std::to_string(a.port_index) + " resource | Preemption;cause=3;text=\"Resouce Exhaustion\"";
    EXPECT_EQ(hangups(), std::vector<std::string>{a_dropped});
    EXPECT_FALSE(a.sending);
    // The port had no dialog to end: its hang-up says so.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1 Port " + std::to_string(a.port_index) +
                                                         ": Could not cancel the call",
                                                     "1 Port " + std::to_string(a.port_index) +
                                                         ": Dropping call with media CPU usage 88, threshold 50, "
                                                         "last_numcalls 3"}));
    // The next drop comes more than 2 s after the last.
    for (int i = 0; i < 10; ++i)
        window();
    EXPECT_EQ(hangups(), std::vector<std::string>{a_dropped});
    window();
    const std::vector<std::string> both = hangups();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_NE(std::find(both.begin(), both.end(), a_dropped), both.end());
    EXPECT_TRUE(b.hung_up);
    media_cpu = media_cpu_state();
    media_cpu_meter = 0;
}

} // namespace

} // namespace media_timers_test_cpp
