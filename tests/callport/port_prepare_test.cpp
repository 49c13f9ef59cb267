// Preparing a call port for a new dialog and clearing it at the end: the
// leftovers of a badly cleared port, fresh random sending state, the
// settings a port takes, and what clearing frees, closes and reports.
#include "callport/port_prepare.h"
#include "callport/srv_commands.h"
#include "callport/wiring.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "control_queue.h"
#include "callport/call_port.h"
#include "core/neighbours.h"
#include "core/logging.h"
#include "media/wire_media.h"
#include "rtp_support.h"
#include "sip/name_addr.h"
#include "sip/pending_packets.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace port_prepare_test_cpp {

using namespace pbx;
using callport_test::drain_control_queue;
using callport_test::posted_messages;
using namespace rtp_test;

namespace {

// Marks in the dialog fields of a port that each step of clearing resets:
// stage 1 the request texts and routes, stage 2 the times, stage 3 the
// outbound proxy.
void mark_dialog(call_port& port)
{
    // Each mark has to differ from the value clearing leaves (empty, or 0 for the numbers),
    // otherwise stages_cleared would report a stage that never ran.
    port.extra_header = str("X-Mark: 1");
    port.route_sets[shared_string("t")].list = {name_addr::from_text(str("<sip:127.0.0.1:5070;lr>"))};
    port.connected_at = 77;
    port.outbound_proxy = str("sip:proxy.example");
    port.flow_port = 5090;
}

// Which clearing stages ran on a marked port: "123" for all three.
std::string stages_cleared(const call_port& port)
{
    std::string out;
    // A stage counts only when all of its marks are gone. If the header were emptied but a route
    // set stayed, the "1" would be missing and a full clear would read "23".
    if (port.extra_header.empty() && port.route_sets.empty())
        out += '1';
    if (port.connected_at == 0)
        out += '2';
    if (port.outbound_proxy.empty() && port.flow_port == 0)
        out += '3';
    return out;
}

// Drains the control queue on both sides of a test, so posted_messages returns only what that test
// caused and nothing reaches the next one.
class port_prepare : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        drain_control_queue();
    }
    void TearDown() override
    {
        // Preparing a port arms its audit timer, so the timers of the whole table are disarmed
        // here, before the base fixture takes down its own state.
        for (call_port& p : port_table)
            p.audit_timer.clear();
        drain_control_queue();
        rtp_fixture::TearDown();
    }
    // As a member it is built before SetUp and destroyed after TearDown, so it spans the wiring
    // that single tests do.
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};

};

// Clearing first must leave nothing for prepare to complain about. After that, each leftover
// planted by hand must give exactly one line and be removed.
TEST_F(port_prepare, a_cleared_port_prepares_silently_and_leftovers_are_cut_once)
{
    test_support::log_capture log(log_category_general, 1);
    call_port& port = open_port("first");
    port.clear();
    port.prepare(str("second"));
    EXPECT_TRUE(log.lines().empty()) << log.all();
    EXPECT_EQ(text_of(port.call_id), "second");

    struct case_ {
        const char* name;
        void (*leave)(call_port&);
        const char* line;
    };
    // Each row plants one kind of leftover. The expected line names the new Call-ID "again",
    // although the port still carries "second" when the first row runs.
    const case_ cases[] = {
        {"talk target", [](call_port& p) { p.media_targets.insert(7); },
         "1 Dangling connection for call again, cleaning up"},
        {"listener", [](call_port& p) { p.listen_targets.insert(7); },
         "1 Still other ports listening into call call again, cleaning up"},
        {"source", [](call_port& p) { p.source_slots[1].holder = 7; },
         "1 Still other ports sending into call call again, cleaning up"},
    };
    for (const case_& c : cases) {
        log.clear();
        c.leave(port);
        // All rows share one port, so a leftover that survived this call would add a second line
        // in the next row and break the exact comparison.
        port.prepare(str("again"));
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.name;
        EXPECT_TRUE(port.media_targets.empty());
        EXPECT_TRUE(port.listen_targets.empty());
        EXPECT_TRUE(port.source_slots[1].is_free());
    }
}

TEST_F(port_prepare, every_prepare_draws_fresh_sending_state)
{
    call_port& port = open_port("random");
    std::set<std::string> ssrcs, keys, session_ids;
    // The bounds start inverted, so the first draw sets both of them.
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (int i = 0; i < 200; ++i) {
        port.prepare(str("random"));
        ssrcs.insert(text_of(port.ssrc));
        keys.insert(text_of(port.srtp_local_key));
        session_ids.insert(text_of(port.local_sdp.session_id));
        lowest = std::min(lowest, port.tx_seq);
        highest = std::max(highest, port.tx_seq);
        ASSERT_EQ(port.ssrc.length(), 4);
        // AES_CM_128 SRTP keying takes a 16-byte master key and a 14-byte salt, 30 bytes together.
        ASSERT_EQ(port.srtp_local_key.length(), 30);
        ASSERT_EQ(port.tx_timestamp % 80, 0u);
        ASSERT_TRUE(port.local_sdp.session_id.equals(port.local_sdp.session_version));
    }
    // The limits follow the size of each value. Among 200 four-byte SSRCs a chance repeat is very
    // unlikely but possible, so one is tolerated; 30-byte keys must all differ; session ids may
    // repeat up to 49 times.
    EXPECT_GE(ssrcs.size(), 199u);
    EXPECT_EQ(keys.size(), 200u);
    EXPECT_GT(session_ids.size(), 150u);
    // The first sequence number stays in the middle half of the 16-bit range: 16384 + 32767 =
    // 49151, which leaves at least 16384 packets before the number wraps.
    EXPECT_GE(lowest, 16384u);
    EXPECT_LE(highest, 49151u);
    EXPECT_EQ(text_of(port.srtp_suite), "AES_CM_128_HMAC_SHA1_32");
}

TEST_F(port_prepare, settings_reach_the_port)
{
    struct case_ {
        const char* name;
        const char* value;
        bool (*check)(const call_port&);
    };
    // Row order matters, because a setting stays in force for the rows after it. The row expecting
    // rtcp_loss_rle off therefore stands before the one that turns it on.
    const case_ cases[] = {
        {"sdp_savp", "false", [](const call_port& p) {
             // The profile must arrive in three places: the port's own field, the SDP media entry
             // and the written text. In the m= line the placeholder stands where the port number
             // belongs.
             return text_of(p.media_profile) == "RTP/AVP" && text_of(p.local_sdp.media.at(0).protocol) == "RTP/AVP" &&
                    text_of(p.local_sdp.write(true)).find("m=audio {x-pre-lport} RTP/AVP") != std::string::npos;
         }},
        {"sdp_savp", "true", [](const call_port& p) {
             return text_of(p.media_profile) == "RTP/SAVP" && text_of(p.local_sdp.media.at(0).protocol) == "RTP/SAVP";
         }},
        {"timeout_connected", "5", [](const call_port& p) { return p.rtp_timeout == 10 && p.audit_timer.remaining_seconds() == 10; }},
        {"timeout_connected", "300", [](const call_port& p) { return p.rtp_timeout == 300; }},
        {"max_ring_duration", "60", [](const call_port& p) { return p.ring_limit == 92; }},
        {"symmetrical_rtp", "TRUE", [](const call_port& p) { return p.symmetric_rtp; }},
        {"symmetrical_rtp", "no", [](const call_port& p) { return !p.symmetric_rtp; }},
        {"packet_size", "30", [](const call_port& p) { return p.packet_time == 30; }},
        {"tone_repeat", "7", [](const call_port& p) { return p.tone_repeat_limit == 7; }},
        {"tone_thres", "80", [](const call_port& p) { return p.tone_threshold == 80; }},
        {"rtcp_rcvr_rtt", "false", [](const call_port& p) { return !p.rtcp_rcvr_rtt && !p.rtcp_loss_rle; }},
        {"rtcp_loss_rle", "true", [](const call_port& p) { return p.rtcp_loss_rle; }},
        {"port_begin", "40000", [](const call_port& p) { return p.rtp_port_begin == 40000; }},
        {"tos_rtp", "af41", [](const call_port& p) { return text_of(p.tos) == "af41"; }},
    };
    call_port& port = open_port("settings");
    for (const case_& c : cases) {
        set_setting(c.name, c.value);
        // Settings take effect through prepare, so the same port is prepared again after each
        // change.
        port.prepare(str("settings"));
        EXPECT_TRUE(c.check(port)) << c.name << "=" << c.value;
    }
    // A missing or non-numeric setting reads as 0; the time-out is at least
    // 10 seconds.
    reset_server_settings();
    // The port still holds a packet time of 30 and a time-out of 300 from the rows above, so the
    // values below show that prepare overwrites them instead of keeping them.
    port.prepare(str("settings"));
    EXPECT_EQ(port.packet_time, 0);
    EXPECT_EQ(port.rtp_timeout, 10);
}

TEST_F(port_prepare, preparing_resets_the_call_state_in_order)
{
    call_port& port = open_port("order");
    // The port is dirtied with values unlike the ones expected after preparing, so an untouched
    // field shows up as a failure.
    port.play_loop = true;
    port.rx_ssrc = str("abcd");
    port.rx_packets = 9;
    port.rx_ext_seq = 5;
    port.busy_tone_detected = true;
    port.peer_update = true;
    port.reorder_count = 3;
    port.decoded_count = 2;
    port.event_code = 4;
    port.domain_id = 3;
    mark_dialog(port);
    port.request_delay = 5;
    port.request_count = 4;
    port.contact_uri = sip_uri();
    port.prepare(str("order"));
    // The dialog: its flags, counters, texts and times reset, its own SIP
    // URI the placeholder form (no route text).
    EXPECT_EQ(stages_cleared(port).substr(0, 2), "12");
    // The idle value is -1 here, not 0 as for the request counter.
    EXPECT_EQ(port.request_delay, -1);
    EXPECT_EQ(port.request_count, 0);
    EXPECT_EQ(text_of(port.contact_uri.host()), "{x-pre-adr}");
    EXPECT_FALSE(port.peer_update);
    EXPECT_EQ(port.rx_packets, 0u);
    // The extended sequence restarts at 32768, half of the 16-bit range, not at 0.
    EXPECT_EQ(port.rx_ext_seq, 32768);
    EXPECT_FALSE(port.busy_tone_detected);
    EXPECT_EQ(port.tone_state.last_result, 'n');
    EXPECT_EQ(port.reorder_count, 0);
    EXPECT_EQ(port.decoded_count, 0);
    EXPECT_EQ(port.domain_id, 0);
    // An assertion, because the lines below index the first media entry and must not run on an
    // empty list.
    ASSERT_EQ(port.local_sdp.media.size(), 1u);
    EXPECT_EQ(text_of(port.local_sdp.origin_address), "{x-pre-adrs}");
    EXPECT_EQ(text_of(port.local_sdp.media[0].lines.at(0)), "a=sendrecv");
    EXPECT_TRUE(port.remote_sdp.media.empty());
}

TEST_F(port_prepare, clearing_frees_slots_closes_sockets_and_reports_the_call_id)
{
    test_support::log_capture log(log_category_media, 8);
    call_port& a = open_port("clear-a");
    call_port& b = open_port("clear-b");
    call_port& c = open_port("clear-c");
    // Sets up the three relations clearing has to undo: a talks to b, b talks back to a, and c
    // listens to a. This puts a into slot 0 of both b and c.
    a.add_media_target(b.port_index);
    b.add_media_target(a.port_index);
    a.add_listen_target(c.port_index);
    // Port 0 lets the system pick a free port; the number it chose is read back from the bound
    // address below.
    ASSERT_TRUE(a.rtp_socket4.open(0, ip_text_to_bytes("127.0.0.1"), false));
    ASSERT_TRUE(a.t38_socket4.open(0, ip_text_to_bytes("127.0.0.1"), false));
    a.rtp_port = a.rtp_socket4.bound.port;
    a.play_files = str("x");
    a.rx_ssrc = str("abcd");
    mark_dialog(a);
    // Kept beforehand, since clearing sets port_index to -1 while the log line and the target
    // check still need the old number.
    const int32_t index = a.port_index;
    // Drops whatever the setup posted, so the comparison below sees the messages of clear alone.
    drain_control_queue();

    a.clear();
    EXPECT_TRUE(log.has("8 Port " + std::to_string(index) + ": Clearing port with SIP Call-ID clear-a")) << log.all();
    EXPECT_EQ(a.port_index, -1);
    EXPECT_FALSE(a.rtp_socket4.is_open());
    EXPECT_FALSE(a.t38_socket4.is_open());
    EXPECT_TRUE(a.rtp_socket4.destination.empty());
    EXPECT_EQ(a.rtp_port, 0);
    // The ports it talked to and that listened get their slots back; the
    // port that talked to it no longer has it as a target.
    EXPECT_TRUE(b.source_slots[0].is_free());
    EXPECT_TRUE(c.source_slots[0].is_free());
    EXPECT_EQ(b.media_targets.count(index), 0u);
    EXPECT_TRUE(a.media_targets.empty());
    EXPECT_TRUE(a.listen_targets.empty());
    EXPECT_TRUE(a.ssrc.empty());
    EXPECT_TRUE(a.payloads.by_payload_type.empty());
    // The message must carry the Call-ID the port had before its fields were emptied, and it must
    // be the only one posted.
    EXPECT_EQ(posted_messages(), std::vector<std::string>{"25: 19=clear-a 74=dtlsclean 73= "});
    EXPECT_EQ(stages_cleared(a), "123");
    // b can take a new source in the freed slot.
    b.add_media_target(c.port_index);
    c.add_media_target(b.port_index);
    EXPECT_EQ(b.source_slots[0].holder, c.port_index);

    // A port that is not in use clears nothing.
    mark_dialog(a);
    // The port's index is already -1, so clear must leave the fresh marks alone, which gives an
    // empty stage string.
    a.clear();
    EXPECT_EQ(stages_cleared(a), "");
}

TEST_F(port_prepare, clearing_releases_the_ports_own_transactions)
{
    call_port& a = open_port("shared-call-id");
    call_port& b = open_port("shared-call-id-b");
    // With one Call-ID on both ports, only the port index in each packet's message tells their
    // transactions apart.
    b.call_id = a.call_id;
    sip_pending_packet* own = sip_pending_packet::make();
    own->message.port = a.port_index;
    sip_pending_packet* other = sip_pending_packet::make();
    other->message.port = b.port_index;
    test_support::seam_override<decltype(neighbours.destroy_pending_packet)> saved_destroy(
        neighbours.destroy_pending_packet);
    // The real destroy function is wired in so that the destroyed counter moves; it is compared
    // with a baseline because it may not start at 0.
    neighbours.destroy_pending_packet = destroy_sip_pending_packet;
    const int64_t destroyed = sip_pending_packets_destroyed;
    link_pending_packet(own, a.call_id);
    link_pending_packet(other, a.call_id);
    a.clear();
    EXPECT_EQ(sip_pending_packets_destroyed, destroyed + 1);
    const auto [first, last] = pending_packets_of(b.call_id);
    // Stops the test before an empty range is dereferenced. The std::next check below then proves
    // that b's packet is the only one left.
    ASSERT_NE(first, last);
    EXPECT_EQ(first->second.packet->message.port, b.port_index);
    EXPECT_EQ(std::next(first), last);
    // The packet of b is still linked, so it is removed here to keep it out of later tests.
    clear_pending_packets();
}

TEST_F(port_prepare, erasing_a_port_clears_it_once_wired)
{
    // Erasing reaches the clearing code through the wired services, so both wirings must come
    // before the erase.
    wire_media();
    wire_port_media();
    call_port& a = open_port("erase");
    const int32_t index = a.port_index;
    a.ssrc = str("abcd");
    mark_dialog(a);
    call_port::erase_call_port(index);
    EXPECT_EQ(a.port_index, -1);
    EXPECT_TRUE(a.ssrc.empty());
    // All three stages show that erasing runs the full clear and does more than free the index.
    EXPECT_EQ(stages_cleared(a), "123");
}

TEST_F(port_prepare, fax_detection_switches_decoding_of_a_port_in_use)
{
    wire_media();
    wire_port_media();
    call_port& a = open_port("fax");
    fax_detection(a.port_index, true);
    EXPECT_TRUE(a.decode_always);
    fax_detection(a.port_index, false);
    EXPECT_FALSE(a.decode_always);
    // An index beyond the table must be ignored; the call passes simply by returning.
    fax_detection(port_table_size + 5, true);
}

} // namespace

} // namespace port_prepare_test_cpp
