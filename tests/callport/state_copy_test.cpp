// The re-INVITE of a connected call (which leg gets the new offer, and the
// refusals) and the copy of a port's playing state to another port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/srv_commands.h"
#include "callport/wiring.h"
#include "core/logging.h"
#include "callport/mixing_group.h"
#include "media/wire_media.h"
#include "support/seam_override.h"
#include "rtp_support.h"
#include "sdp_skeleton.h"
#include "support/log_capture.h"

namespace state_copy_test_cpp {

using namespace pbx;
using namespace rtp_test;
using callport_test::give_sdp_skeleton;

namespace {

std::vector<int32_t> updated;

// A port's own SDP as far as the re-INVITE changes it: the origin version
// and the formats of its audio section.
std::string sdp_of(const call_port& p)
{
    std::string out = "v" + text_of(p.local_sdp.session_version) + " m=";
    for (const sdp_media& m : p.local_sdp.media)
        for (const shared_string& format : m.formats)
            out += text_of(format) + " ";
    return out;
}

class state_copy : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        wire_media();
        wire_port_media();
        clear_mix_groups();
        updated.clear();
        // The SIP side's renegotiation is recorded.
        callport_neighbours.update = [](call_port& p) { updated.push_back(p.port_index); };
    }
    void TearDown() override
    {
        clear_mix_groups();
        rtp_fixture::TearDown();
    }
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
};

TEST_F(state_copy, the_new_offer_goes_to_the_leg_that_did_not_answer_last_and_not_toward_a_trunk)
{
    constexpr int a_ = 0, b_ = 1, none = -1;
    const char* const on_trunk = "Re-INVITE on trunk";
    const char* const cannot = "Cannot perform Re-INVITE";
    const char* const no_update = "Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)";
    struct case_ {
        const char* what;
        const char *a_trunk, *b_trunk;
        int a_sdp, b_sdp;
        const char* trunk_reinvite;
        bool peer_update;
        int gets;
        std::vector<const char*> lines;
    } cases[] = {
        {"extensions, A answered last", "", "", 5, 2, "false", false, b_, {"Performing Re-INVITE"}},
        {"extensions, A answered provisionally", "", "", 4, 2, "false", false, b_, {"Performing Re-INVITE"}},
        {"extensions, B answered last", "", "", 2, 5, "false", false, a_, {"Performing Re-INVITE"}},
        {"extensions, nobody answered", "", "", 1, 2, "false", false, none, {cannot}},
        {"trunk to extension", "t1", "", 5, 2, "false", false, b_, {"Performing Re-INVITE"}},
        {"extension to trunk", "", "t1", 5, 2, "false", false, a_, {"Performing Re-INVITE"}},
        {"trunk to trunk, not allowed", "t1", "t2", 5, 2, "false", false, none, {on_trunk, cannot}},
        {"trunk to trunk, allowed", "t1", "t2", 2, 5, "true", false, a_, {on_trunk, "Performing Re-INVITE"}},
        {"open offer, no UPDATE", "", "", 5, 3, "false", false, none, {no_update}},
        {"open offer, UPDATE", "", "", 5, 3, "false", true, b_, {"Performing Re-INVITE"}},
    };
    for (const case_& c : cases) {
        create_port_table();
        call_port& a = open_port("a");
        call_port& b = open_port("b");
        a.media_targets = {b.port_index};
        a.trunk_name = str(c.a_trunk);
        b.trunk_name = str(c.b_trunk);
        a.sdp_state = c.a_sdp;
        b.sdp_state = c.b_sdp;
        b.peer_update = c.peer_update;
        a.codec_prefs = {codec_pcmu, codec_telephone_event};
        b.codec_prefs = {codec_pcmu, codec_telephone_event};
        give_sdp_skeleton(a, "9");
        give_sdp_skeleton(b, "129");
        set_setting("trunk_reinvite", c.trunk_reinvite);
        updated.clear();
        test_support::log_capture log(log_category_sip, 9);
        a.send_reinvite();

        std::vector<std::string> expected_lines;
        for (const char* line : c.lines)
            expected_lines.push_back(std::string(line == c.lines.back() && c.gets != none ? "7" : "5") + " Port " +
                                     std::to_string(a.port_index) + ": " + line);
        EXPECT_EQ(log.lines(), expected_lines) << c.what;
        if (c.gets == none) {
            EXPECT_TRUE(updated.empty()) << c.what;
            EXPECT_EQ(sdp_of(a), "v9 m=") << c.what;
            EXPECT_EQ(sdp_of(b), "v129 m=") << c.what;
            continue;
        }
        const call_port& target = c.gets == a_ ? a : b;
        EXPECT_EQ(updated, std::vector<int32_t>{target.port_index}) << c.what;
        // The target alone gets a new version and an SDP of its codec list
        // (PCMU, telephone-event), built before the offer goes out.
        EXPECT_EQ(sdp_of(a), c.gets == a_ ? "v10 m=0 101 " : "v9 m=") << c.what;
        EXPECT_EQ(sdp_of(b), c.gets == b_ ? "v130 m=0 101 " : "v129 m=") << c.what;
        EXPECT_TRUE((c.gets == a_ ? b : a).codec_list.empty()) << c.what;
    }
}

TEST_F(state_copy, without_exactly_one_other_side_nothing_is_sent_and_odd_versions_stay)
{
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    call_port& c = open_port("c");
    const std::string line = "5 Port " + std::to_string(a.port_index) +
                             ": Re-INVITE is not possible because there is no other side";
    for (const std::set<int32_t>& targets : {std::set<int32_t>{}, std::set<int32_t>{b.port_index, c.port_index}}) {
        a.media_targets = targets;
        test_support::log_capture log(log_category_sip, 9);
        a.send_reinvite();
        EXPECT_EQ(log.lines(), std::vector<std::string>{line});
        EXPECT_TRUE(updated.empty());
    }
    a.media_targets = {b.port_index};
    a.sdp_state = 5;
    b.local_sdp.session_version = str("12a");
    a.send_reinvite();
    EXPECT_EQ(text_of(b.local_sdp.session_version), "12a");
    EXPECT_EQ(updated, std::vector<int32_t>{b.port_index});
}

TEST_F(state_copy, the_target_plays_on_in_the_group_and_lets_its_old_targets_go)
{
    call_port& s = open_port("s");
    call_port& t = open_port("t");
    call_port& x = open_port("x");
    // The source plays a tone list, is in a conference and rings.
    s.set_play_files(str("dtmf:5:200 dtmf:6"), false);
    for (int i = 0; i < 7; ++i)
        s.play_file.read_frame();
    s.play_loop = true;
    s.play_report_end = true;
    s.detect_inband_dtmf = false;
    s.moh_gain = 0x8000;
    s.moh_gain_step = 3;
    s.moh_gain_target = 0x10000;
    s.moh.open(s.port_index, str("rtp:0:pcmu"), str("begin"));
    s.join_mix_group(12);
    s.ring_timer.callback(srv_timer_queue, ms_ticks(30000), callback_argument(call_port::ring_timeout, s.port_index));
    // The target talked to x and passed RTP through.
    t.add_media_target(x.port_index);
    ASSERT_FALSE(x.source_slots[0].is_free());
    t.rtp_pass_through = true;

    test_support::log_capture log(log_category_media, 9);
    t.copy_state(s);
    EXPECT_TRUE(log.has("9 Port " + std::to_string(t.port_index) + ": Copy state from " +
                        std::to_string(s.port_index)))
        << log.all();

    EXPECT_EQ(text_of(t.play_files), "dtmf:5:200 dtmf:6");
    EXPECT_EQ(text_of(join_list(t.play_list)), "dtmf:6");
    EXPECT_EQ(t.play_file.position, s.play_file.position);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(text_of(t.play_file.read_frame()), text_of(s.play_file.read_frame())) << i;
    EXPECT_TRUE(t.play_loop);
    EXPECT_TRUE(t.play_report_end);
    EXPECT_FALSE(t.detect_inband_dtmf);
    EXPECT_EQ(text_of(t.moh.source), "rtp:0:pcmu");
    EXPECT_EQ(t.moh.mode, moh_mode_rtp);
    EXPECT_EQ(t.moh_gain, 0x8000);
    EXPECT_EQ(t.moh_gain_step, 3);
    EXPECT_EQ(t.moh_gain_target, 0x10000);

    EXPECT_TRUE(t.media_targets.empty());
    EXPECT_TRUE(x.source_slots[0].is_free() && x.source_slots[1].is_free());
    EXPECT_EQ(t.mix_group, 12);
    EXPECT_EQ(find_mix_group(12)->members.count(t.port_index), 1u);
    ASSERT_TRUE(t.ring_timer.armed());
    EXPECT_EQ(t.ring_timer.position->first, s.ring_timer.position->first);
    EXPECT_EQ(t.ring_timer.argument.integer, t.port_index);
    EXPECT_FALSE(t.rtp_pass_through) << "the mode is chosen again";
    s.ring_timer.clear();
    t.ring_timer.clear();
}

// The move between ports (message 36) reaches copy_state only with both
// ports in use; a slot not in use on either side changes nothing.
TEST_F(state_copy, the_move_command_copies_between_ports_in_use_only)
{
    call_port& s = open_port("s");
    call_port& t = open_port("t");
    s.set_play_files(str("dtmf:5:200"), false);
    s.join_mix_group(8);
    const int32_t free_slot = t.port_index + 1;
    ASSERT_EQ(port_at(free_slot)->port_index, -1);

    copy_port_state(t.port_index, free_slot);
    copy_port_state(free_slot, s.port_index);
    EXPECT_TRUE(t.play_files.empty());
    EXPECT_TRUE(port_at(free_slot)->play_files.empty());
    EXPECT_EQ(port_at(free_slot)->mix_group, 0);

    test_support::seam_override<bus_handler_table> saved_handlers(bus_handlers);
    register_server_commands();
    tlv_builder move;
    move.add(57, shared_string(s.port_index));
    move.add(144, shared_string(t.port_index));
    pbxsrv_dispatch(move.message(to_server::move_ivr));
    EXPECT_EQ(text_of(t.play_files), "dtmf:5:200");
    EXPECT_EQ(t.mix_group, 8);
}

} // namespace

} // namespace state_copy_test_cpp
