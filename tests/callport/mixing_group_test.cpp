// Mixing groups: who hears whom, clipping, the level gate, joining and
// leaving, the group timer, announcements and the conference mute.
#include "callport/mixing_group.h"
#include "callport/wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/neighbours.h"
#include "callport/call_port.h"
#include "media/wire_media.h"
#include "rtp_support.h"
#include "support/seam_override.h"

namespace mixing_group_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

// Groups live in the global mix_groups and keep a timer in rtp_timer_queue, so they are cleared
// before a test and again while the base fixture is still up. A group left behind would spoil the
// checks for an empty mix_groups.
class mixing_group_test : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        wire_media();
        wire_port_media();
        clear_mix_groups();
    }
    void TearDown() override
    {
        clear_mix_groups();
        rtp_fixture::TearDown();
    }

    // The frames waiting in the port's group slot, taken out.
    static std::vector<std::vector<int16_t>> heard(call_port& port)
    {
        std::vector<std::vector<int16_t>> out;
        for (source_slot& slot : port.source_slots) {
            if (slot.holder != port.port_index || slot.kind != slot_kind_group)
                continue;
            // The ring is empty when both positions are equal. Reading moves the slot's own read
            // position, so a frame counts once and the next tick is judged alone.
            while (slot.read_position != slot.write_position) {
                out.push_back(samples_of(slot.frames[slot.read_position]));
                slot.read_position = (slot.read_position + 1) % frame_ring_size;
            }
        }
        return out;
    }
    // The first sample of the one frame the port heard; -99999 when it
    // heard none or several.
    static int32_t heard_value(call_port& port)
    {
        // -99999 lies outside the 16-bit sample range, so a missing or doubled frame cannot be
        // mistaken for a sum.
        const auto frames = heard(port);
        return frames.size() == 1 ? frames[0][0] : -99999;
    }

    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
};

TEST_F(mixing_group_test, each_member_hears_the_others_clipped_and_a_silent_member_hears_all)
{
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    call_port& c = open_port("c");
    call_port& d = open_port("d");
    for (call_port* p : {&a, &b, &c, &d})
        p->join_mix_group(7);
    mixing_group& group = *find_mix_group(7);

    // Each listener's own part has to be left out before the sum is clipped. In "above the top"
    // the total is 45000: a hears 45000 - 20000 = 25000, while c's 35000 and d's 45000 are held at
    // 32767. Clipping the total first would leave a with 32767 - 20000 = 12767. d queues nothing,
    // so it hears the full sum.
    struct case_ {
        const char* what;
        int16_t a, b, c;
        int32_t hears_a, hears_b, hears_c, hears_d;
    } cases[] = {
        {"plain sums", 1000, 2000, 4000, 6000, 5000, 3000, 7000},
        {"above the top", 20000, 15000, 10000, 25000, 30000, 32767, 32767},
        {"below the bottom", -20000, -15000, -10000, -25000, -30000, -32768, -32768},
    };
    for (const case_& t : cases) {
        group.put_frame(a.port_index, linear_frame(t.a));
        group.put_frame(b.port_index, linear_frame(t.b));
        group.put_frame(c.port_index, linear_frame(t.c));
        group.tick();
        EXPECT_EQ(heard_value(a), t.hears_a) << t.what;
        EXPECT_EQ(heard_value(b), t.hears_b) << t.what;
        EXPECT_EQ(heard_value(c), t.hears_c) << t.what;
        EXPECT_EQ(heard_value(d), t.hears_d) << t.what;
    }
    // With nothing queued everybody hears silence, and a frame of another
    // length is queued but not mixed.
    group.put_frame(a.port_index, str(std::string(40, '\x10')));
    // The 40 bytes are 20 samples of 4112, while a mixed frame has 80. A result of 0 shows two
    // things: none of it was added, and a silent frame still went out, since no frame at all would
    // read -99999.
    group.tick();
    EXPECT_EQ(heard_value(b), 0);
    EXPECT_EQ(heard_value(a), 0);
}

TEST_F(mixing_group_test, a_quiet_member_hearing_a_loud_conference_is_gated)
{
    call_port& a = open_port("a");
    a.join_mix_group(3);
    mixing_group& group = *find_mix_group(3);
    // A frame is dropped when three things hold together: the conference is loud, the frame's peak
    // is low and the member's own level is not above the gate. The third to fifth cases each break
    // one of them. Dropping lowers the gate from 4096 to 4094 but leaves it at 1024 in the first
    // case; a loud member raises it from 1024 to 1028.
    struct case_ {
        const char* what;
        int32_t out_level, in_level, gate_level;
        int16_t peak;
        bool dropped;
        int32_t gate_after;
    } cases[] = {
        {"quiet under a loud conference", 3000, 0, 1024, 1000, true, 1024},
        {"the gate decays while it drops", 3000, 0, 4096, 1000, true, 4094},
        {"the conference is not loud", 1000, 0, 1024, 1000, false, 1024},
        {"the member speaks up", 3000, 0, 1024, 2000, false, 1024},
        {"its level is above the gate", 3000, 2000, 1024, 1000, false, 1024},
        {"a loud member raises its gate", 0, 8000, 1024, 8000, false, 1028},
    };
    for (const case_& t : cases) {
        pbx::group_member& m = group.members.at(a.port_index);
        // A fresh member drops the queue and levels of the case before. It is assigned in place,
        // so the reference stays valid and write_position counts from 0.
        m = pbx::group_member();
        m.out_level = t.out_level;
        m.in_level = t.in_level;
        m.gate_level = t.gate_level;
        group.put_frame(a.port_index, linear_frame(t.peak));
        EXPECT_EQ(m.write_position, t.dropped ? 0 : 1) << t.what;
        EXPECT_EQ(m.gate_level, t.gate_after) << t.what;
    }
    // At most six frames wait.
    group.members.at(a.port_index) = pbx::group_member();
    // No tick runs between the calls, so nothing is read and write_position is the number of
    // frames kept: 6 of 8.
    for (int i = 0; i < 8; ++i)
        group.put_frame(a.port_index, linear_frame(10));
    EXPECT_EQ(group.members.at(a.port_index).write_position, 6);
}

TEST_F(mixing_group_test, joining_and_leaving_keep_one_group_and_its_timer_while_it_has_members)
{
    set_setting("timeout_conference", "4");
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    // Counted after the ports are opened, so that the group's own timer is what makes the
    // difference below.
    const size_t idle_timers = rtp_timer_queue.size();

    a.join_mix_group(5);
    ASSERT_NE(find_mix_group(5), nullptr);
    mixing_group& group = *find_mix_group(5);
    EXPECT_EQ(a.rtp_timeout, 10) << "a conference time-out is at least 10 s";
    EXPECT_EQ(group.timer.position->first - fake_now, ms_ticks(20));
    EXPECT_EQ(rtp_timer_queue.size(), idle_timers + 1);

    // The same group again changes nothing, not even the member's levels.
    group.members.at(a.port_index).in_level = 77;
    // 77 and 0 are marks. A real join would start a new member and set the time-out to 10 again,
    // so both surviving shows that the second call did nothing.
    a.rtp_timeout = 0;
    a.join_mix_group(5);
    EXPECT_EQ(group.members.at(a.port_index).in_level, 77);
    EXPECT_EQ(a.rtp_timeout, 0);

    // The setting is read at the time of joining, so b gets 30 although the group began under 4.
    set_setting("timeout_conference", "30");
    b.join_mix_group(5);
    EXPECT_EQ(b.rtp_timeout, 30);
    EXPECT_EQ(group.members.size(), 2u);
    EXPECT_EQ(rtp_timer_queue.size(), idle_timers + 1);

    // Moving to another group and leaving with 0.
    b.join_mix_group(6);
    // Joining group 6 took b out of group 5. b is alone in 6, so leaving with 0 ends that group as
    // well.
    EXPECT_EQ(find_mix_group(5)->members.size(), 1u);
    EXPECT_EQ(find_mix_group(6)->members.count(b.port_index), 1u);
    b.join_mix_group(0);
    EXPECT_EQ(b.mix_group, 0);
    EXPECT_EQ(find_mix_group(6), nullptr);
    for (const source_slot& slot : b.source_slots)
        EXPECT_TRUE(slot.is_free());

    // The last member leaving (as a cleared port does) ends the group and
    // its timer.
    mix_group_leave(a);
    EXPECT_EQ(a.mix_group, 0);
    // The reference group belongs to the group that has just ended, so from here on the checks go
    // through mix_groups and the queue.
    EXPECT_TRUE(mix_groups.empty());
    EXPECT_EQ(rtp_timer_queue.size(), idle_timers);
}

TEST_F(mixing_group_test, the_timer_mixes_two_frames_every_20_ms)
{
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    a.join_mix_group(9);
    b.join_mix_group(9);
    mixing_group& group = *find_mix_group(9);
    // The values 1 to 4 tell the frames apart. One timer run mixes 1 and 2, while 3 and 4 stay
    // queued.
    for (int i = 1; i <= 4; ++i)
        group.put_frame(a.port_index, linear_frame(int16_t(i)));
    const int64_t due = group.timer.position->first;
    fake_now = due;
    rtp_timer_queue.next();
    const auto frames = heard(b);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][0], 1);
    EXPECT_EQ(frames[1][0], 2);
    EXPECT_EQ(group.timer.position->first, due + ms_ticks(20));
    // A late timer catches up at once.
    fake_now = due + ms_ticks(100);
    // This run was due at due + 20 ms and comes 80 ms late. Another 20 ms would give due + 40 ms,
    // which is already past, so the next due time is set to now.
    rtp_timer_queue.next();
    EXPECT_EQ(group.timer.position->first, fake_now);
}

TEST_F(mixing_group_test, an_announcement_list_plays_each_once_in_turn)
{
    call_port& a = open_port("a");
    a.join_mix_group(2);
    mixing_group& group = *find_mix_group(2);
    group.play_announcement(str("dtmf:1:20 dtmf:2:20"));
    // Two separate players give the frames to compare with. Each 20 ms tone is two frames, and the
    // tick that finds the end of one plays silence while the next is opened, so the second tone
    // starts at tick 3.
    read_file one, two;
    one.read_open(str("dtmf:1:20"), false);
    two.read_open(str("dtmf:2:20"), false);
    std::vector<std::vector<int16_t>> expected;
    expected.push_back(samples_of(one.read_frame()));
    expected.push_back(samples_of(one.read_frame()));
    expected.push_back(std::vector<int16_t>(80, 0)); // a ends; b opens
    expected.push_back(samples_of(two.read_frame()));
    expected.push_back(samples_of(two.read_frame()));
    expected.push_back(std::vector<int16_t>(80, 0)); // b ends
    expected.push_back(std::vector<int16_t>(80, 0));
    // If both tones sounded alike, the comparison could not show their order.
    ASSERT_NE(expected[0], expected[3]);
    for (size_t i = 0; i < expected.size(); ++i) {
        group.tick();
        const auto frames = heard(a);
        ASSERT_EQ(frames.size(), 1u) << i;
        EXPECT_EQ(frames[0], expected[i]) << "tick " << i;
    }
    EXPECT_FALSE(group.announcement.is_open());

    // A list given while one plays waits behind it.
    group.play_announcement(str("dtmf:3:10"));
    group.play_announcement(str("dtmf:4:10 dtmf:5:10"));
    EXPECT_EQ(text_of(group.announcement.name), "dtmf");
    EXPECT_EQ(text_of(group.pending), "dtmf:4:10 dtmf:5:10");
    // Names stay one blank apart however the command separated them; an
    // empty list adds nothing.
    group.play_announcement(str("  dtmf:6:10   dtmf:7:10 "));
    group.play_announcement(str("   "));
    EXPECT_EQ(text_of(group.pending), "dtmf:4:10 dtmf:5:10 dtmf:6:10 dtmf:7:10");
}

TEST_F(mixing_group_test, a_muted_conference_hears_only_members_that_may_talk)
{
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    a.join_mix_group(4);
    b.join_mix_group(4);
    a.group_talk = true;
    EXPECT_TRUE(set_mix_group_mute(4, true));
    EXPECT_FALSE(set_mix_group_mute(44, true));
    mixing_group& group = *find_mix_group(4);
    EXPECT_TRUE(group.conf_muted);
    // The frames go in through mix_group_put_frame because the mute depends on the port's
    // group_talk, and group.put_frame is given just an index.
    mix_group_put_frame(a, linear_frame(100));
    mix_group_put_frame(b, linear_frame(200));
    EXPECT_EQ(group.members.at(a.port_index).write_position, 1);
    EXPECT_EQ(group.members.at(b.port_index).write_position, 0);

    set_mix_group_mute(4, false);
    mix_group_put_frame(b, linear_frame(200));
    // One frame, not two: what b sent while muted was dropped, not held back for later.
    EXPECT_EQ(group.members.at(b.port_index).write_position, 1);
    // The end of a telephone event empties the member's queue and levels.
    group.members.at(b.port_index).gate_level = 3000;
    mix_group_event_end(b);
    EXPECT_EQ(group.members.at(b.port_index).write_position, 0);
    EXPECT_EQ(group.members.at(b.port_index).gate_level, 1024);

    // Called through the bus rather than directly, which also checks that the hook has been wired.
    bus_neighbours.clear_mix_groups();
    EXPECT_TRUE(mix_groups.empty());
}

} // namespace

} // namespace mixing_group_test_cpp
