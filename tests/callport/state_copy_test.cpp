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
#include "callport/port_table.h"
#include "callport/srv_commands.h"
#include "callport/wiring.h"
#include "core/logging.h"
#include "callport/mixing_group.h"
#include "core/string_lists.h"
#include "media/wire_media.h"
#include "sip/neighbours.h"
#include "support/seam_override.h"
#include "rtp_support.h"
#include "sdp_skeleton.h"
#include "support/log_capture.h"

namespace state_copy_test_cpp {

using namespace pbx;
using namespace rtp_test;
using callport_test::give_sdp_skeleton;

namespace {

// The requests the ports sent (message 57) since the last call, each as
// "<port> <method> | <origin up to its version> | <audio line>" of its
// SDP; the queue is emptied.
std::vector<std::string> sent_offers()
{
    std::vector<std::string> out;
    // One queue entry can hold several messages, so it is read until tlv_read finds no more.
    // Messages of other types are passed over here, yet the drain at the end drops them too.
    for (shared_string entry : bus_queue_entries(out_queue)) {
        int type = 0;
        shared_string body;
        while (tlv_read(entry, type, body)) {
            if (type != to_control::packet_send)
                continue;
            std::string port, start, sdp;
            // Tag 64 of the body gives the port. Tag 73 is itself a list, in which 54 is the start
            // line and 15 the SDP. A tag that is absent leaves its string empty.
            tlv_each(body, [&](int tag, const shared_string& v) {
                if (tag == 64)
                    port = text_of(v);
                if (tag == 73)
                    tlv_each(v, [&](int t, const shared_string& w) {
                        if (t == 54)
                            start = text_of(w);
                        if (t == 15)
                            sdp = text_of(w);
                    });
            });
            // Cuts from the first place the prefix occurs up to, but without, the next CR. An SDP
            // without the prefix gives an empty string.
            auto line_of = [&](const char* prefix) {
                const size_t at = sdp.find(prefix);
                return at == std::string::npos ? std::string() : sdp.substr(at, sdp.find('\r', at) - at);
            };
            const std::string origin = line_of("o=");
            // The start line is cut at its first space and the origin before " IN ", so the
            // address stays out of the comparison. A result reads "0 INVITE | o=- 1 10 | m=audio
            // 4000 RTP/AVP 0 101".
            out.push_back(port + " " + start.substr(0, start.find(' ')) + " | " +
                          origin.substr(0, origin.find(" IN ")) + " | " + line_of("m="));
        }
    }
    callport_test::drain_control_queue();
    return out;
}

// A port whose remote side is reachable through its initial route set.
void reachable(call_port& p, const std::string& user)
{
    p.local_party = name_addr::from_text(str("<sip:201@pbx.example>;tag=tag-" + user));
    p.remote_party = name_addr::from_text(str("<sip:" + user + "@example.net>"));
    p.set_initial_route({name_addr::from_text(str("<sip:" + user + "@127.0.0.1:5070>"))}, shared_string(),
                        shared_string());
}

// A port's own SDP as far as the re-INVITE changes it: the origin version
// and the formats of its audio section.
std::string sdp_of(const call_port& p)
{
    // A space follows each format, while an SDP without formats ends right after "m=". An
    // untouched port thus reads "v9 m=", and one that made its offer "v10 m=0 101 ".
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
        // The SIP side's send path finds the ports in the table.
        sip_neighbours.call_port_info = call_port_info;
        // Mixing groups are kept outside the ports, so they are cleared before and after a test.
        // Otherwise a group could carry members over into the next one.
        clear_mix_groups();
    }
    void TearDown() override
    {
        clear_mix_groups();
        rtp_fixture::TearDown();
    }
    // As members these are built before SetUp changes the hooks and destroyed after TearDown has
    // run, so they span the whole time in which the test's hooks are set.
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
    test_support::seam_override<sip_core_neighbours> saved_sip_{sip_neighbours};
};

// Calls send_reinvite on A with B as its one media target, whichever leg is to get the offer. Each
// row checks the port's log lines, the packets sent and the SDP of both legs, so that a change to
// the wrong leg shows as well.
TEST_F(state_copy, the_new_offer_goes_to_the_leg_that_did_not_answer_last_and_not_toward_a_trunk)
{
    constexpr int a_ = 0, b_ = 1, none = -1;
    const char* const on_trunk = "Re-INVITE on trunk";
    const char* const cannot = "Cannot perform Re-INVITE";
    const char* const no_update = "Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)";
    struct case_ {
        const char* what;
        // An empty name makes the leg an extension. With a trunk on one side only, the extension
        // gets the offer whatever the states say: in "extension to trunk" the states 5 and 2 would
        // pick B, yet A gets it.
        const char *a_trunk, *b_trunk;
        // States 4 and 5 mark the leg that answered, and the other one gets the offer: 5 and 2
        // pick B, 2 and 5 pick A. With 1 and 2 nobody answered and the call is refused. State 3 is
        // an open offer, which goes ahead only with peer_update.
        int a_sdp, b_sdp;
        const char* trunk_reinvite;
        bool peer_update;
        // The leg expected to send the offer, or none when the re-INVITE is refused.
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
        // Set on B alone, since B is the leg with the open offer in the two rows about UPDATE.
        b.peer_update = c.peer_update;
        a.codec_prefs = {codec_pcmu, codec_telephone_event};
        b.codec_prefs = {codec_pcmu, codec_telephone_event};
        reachable(a, "a");
        reachable(b, "b");
        // The versions differ so that the SDP tells the legs apart. Both also need a carry when
        // counted up: 9 becomes 10 and 129 becomes 130.
        give_sdp_skeleton(a, "9");
        give_sdp_skeleton(b, "129");
        set_setting("trunk_reinvite", c.trunk_reinvite);
        // Empties the queue, so that what is read after send_reinvite comes from that call alone.
        sent_offers();
        test_support::log_capture log(log_category_sip, 9);
        a.send_reinvite();
        const std::vector<std::string> sent = sent_offers();

        std::vector<std::string> expected_lines;
        // Only the closing line of an accepted re-INVITE has level 7; refusals and the trunk
        // notice have level 5. Comparing the pointers is enough because both come from the same
        // vector. The port named is A, even when B sends the offer.
        for (const char* line : c.lines)
            expected_lines.push_back(std::string(line == c.lines.back() && c.gets != none ? "7" : "5") + " Port " +
                                     std::to_string(a.port_index) + ": " + line);
        // The port's own lines; the send path logs its resolving as well.
        std::vector<std::string> port_lines;
        for (const std::string& l : log.lines())
            if (l.find(" Port ") != std::string::npos)
                port_lines.push_back(l);
        EXPECT_EQ(port_lines, expected_lines) << c.what;
        if (c.gets == none) {
            EXPECT_TRUE(sent.empty()) << c.what;
            EXPECT_EQ(sdp_of(a), "v9 m=") << c.what;
            EXPECT_EQ(sdp_of(b), "v129 m=") << c.what;
            continue;
        }
        const call_port& target = c.gets == a_ ? a : b;
        // The target alone gets a new version and an SDP of its codec list
        // (PCMU, telephone-event), and sends it: by UPDATE to a peer that
        // takes one, else by re-INVITE.
        EXPECT_EQ(sdp_of(a), c.gets == a_ ? "v10 m=0 101 " : "v9 m=") << c.what;
        EXPECT_EQ(sdp_of(b), c.gets == b_ ? "v130 m=0 101 " : "v129 m=") << c.what;
        // Comparing the whole list also proves that exactly one packet was sent.
        EXPECT_EQ(sent, std::vector<std::string>{std::to_string(target.port_index) +
                                                 (c.peer_update ? " UPDATE" : " INVITE") + " | o=- 1 " +
                                                 (c.gets == a_ ? "10" : "130") +
                                                 " | m=audio 4000 RTP/AVP 0 101"})
            << c.what;
        EXPECT_TRUE((c.gets == a_ ? b : a).codec_list.empty()) << c.what;
    }
}

TEST_F(state_copy, without_exactly_one_other_side_nothing_is_sent_and_odd_versions_stay)
{
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    call_port& c = open_port("c");
    for (auto [p, user] : {std::pair<call_port*, const char*>{&a, "a"}, {&b, "b"}, {&c, "c"}}) {
        reachable(*p, user);
        give_sdp_skeleton(*p);
        p->codec_prefs = {codec_pcmu};
    }
    sent_offers();
    const std::string line = "5 Port " + std::to_string(a.port_index) +
                             ": Re-INVITE is not possible because there is no other side";
    // No target and two targets are refused with the same line. The log is compared unfiltered
    // here, as nothing reaches the send path that would add lines of its own.
    for (const std::set<int32_t>& targets : {std::set<int32_t>{}, std::set<int32_t>{b.port_index, c.port_index}}) {
        a.media_targets = targets;
        test_support::log_capture log(log_category_sip, 9);
        a.send_reinvite();
        EXPECT_EQ(log.lines(), std::vector<std::string>{line});
        EXPECT_TRUE(sent_offers().empty());
    }
    a.media_targets = {b.port_index};
    a.sdp_state = 5;
    // "12a" is not a number that can be counted up. The offer still goes out, and the version
    // keeps its text.
    b.local_sdp.session_version = str("12a");
    a.send_reinvite();
    EXPECT_EQ(text_of(b.local_sdp.session_version), "12a");
    const std::vector<std::string> sent = sent_offers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind(std::to_string(b.port_index) + " INVITE |", 0), 0u) << sent[0];
}

TEST_F(state_copy, the_target_plays_on_in_the_group_and_lets_its_old_targets_go)
{
    call_port& s = open_port("s");
    call_port& t = open_port("t");
    call_port& x = open_port("x");
    // The source plays a tone list, is in a conference and rings.
    s.set_play_files(str("dtmf:5:200 dtmf:6"), false);
    // Moves the source off the start of its tone, so that the later comparison can tell a copy
    // that plays on from one that starts over.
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
    // The timer carries the index of its port as the argument. A copy that kept the argument of s
    // would let the timeout of t act on s.
    s.ring_timer.callback(srv_timer_queue, ms_ticks(30000), callback_argument(call_port::ring_timeout, s.port_index));
    // The target talked to x and passed RTP through.
    t.add_media_target(x.port_index);
    // Makes sure that x really holds t as a source; without this the check below that its slots
    // are free would prove nothing.
    ASSERT_FALSE(x.source_slots[0].is_free());
    t.rtp_pass_through = true;

    test_support::log_capture log(log_category_media, 9);
    t.copy_state(s);
    EXPECT_TRUE(log.has("9 Port " + std::to_string(t.port_index) + ": Copy state from " +
                        std::to_string(s.port_index)))
        << log.all();

    EXPECT_EQ(text_of(t.play_files), "dtmf:5:200 dtmf:6");
    // play_files keeps the full text, while play_list holds only what is still to come: the first
    // tone has already moved into play_file.
    EXPECT_EQ(text_of(join_list(t.play_list)), "dtmf:6");
    EXPECT_EQ(t.play_file.position, s.play_file.position);
    // Each port reads from its own play_file, so equal frames show that t continues at the same
    // point as s.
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
    // The link has two ends: the target list of t and the source slot in x. Both have to be
    // released, or x would go on holding a source that left.
    EXPECT_TRUE(x.source_slots[0].is_free() && x.source_slots[1].is_free());
    EXPECT_EQ(t.mix_group, 12);
    EXPECT_EQ(find_mix_group(12)->members.count(t.port_index), 1u);
    ASSERT_TRUE(t.ring_timer.armed());
    // Both timers are due at the same moment, so the copy does not start the ringing time again.
    // Only the argument differs.
    EXPECT_EQ(t.ring_timer.position->first, s.ring_timer.position->first);
    EXPECT_EQ(t.ring_timer.argument.integer, t.port_index);
    EXPECT_FALSE(t.rtp_pass_through) << "the mode is chosen again";
    // Takes both timers out of the shared queue, where they would otherwise outlive the test.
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
    // The slot after the last opened port is expected to be free; a port_index of -1 marks it so.
    const int32_t free_slot = t.port_index + 1;
    ASSERT_EQ(port_at(free_slot)->port_index, -1);

    // The free slot is passed once in each position, so the check is tested for both sides.
    copy_port_state(t.port_index, free_slot);
    copy_port_state(free_slot, s.port_index);
    EXPECT_TRUE(t.play_files.empty());
    EXPECT_TRUE(port_at(free_slot)->play_files.empty());
    EXPECT_EQ(port_at(free_slot)->mix_group, 0);

    test_support::seam_override<bus_handler_table> saved_handlers(bus_handlers);
    register_server_commands();
    tlv_builder move;
    // Tag 57 names the port copied from and tag 144 the one copied to. This 57 is a tag and has
    // nothing to do with the message type 57 of sent packets.
    move.add(57, shared_string(s.port_index));
    move.add(144, shared_string(t.port_index));
    pbxsrv_dispatch(move.message(to_server::move_ivr));
    EXPECT_EQ(text_of(t.play_files), "dtmf:5:200");
    EXPECT_EQ(t.mix_group, 8);
}

} // namespace

} // namespace state_copy_test_cpp
