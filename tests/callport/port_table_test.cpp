#include "callport/port_table.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "bus/dispatch.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "control_queue.h"
#include "bus/tlv.h"
#include "callport/neighbours.h"
#include "callport/mixing_group.h"
#include "callport/rtp_clock.h"
#include "callport/wiring.h"
#include "net/neighbours.h"
#include "core/text_of.h"
#include "sip/neighbours.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "sip/dialog_keys.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace port_table_test_cpp {

using namespace pbx;
using callport_test::drain_control_queue;
using callport_test::posted_messages;

namespace {

// The ports that were hung up, with the reason each was given.
std::vector<std::pair<int32_t, std::string>> hangups()
{
    std::vector<std::pair<int32_t, std::string>> out;
    for (size_t i = 0; i < port_table.size(); ++i)
        if (port_table[i].hung_up)
            out.emplace_back(int32_t(i), text_of(port_table[i].hangup_reason));
    return out;
}

// A fresh table; clearing keeps its default (the slot is freed).
class port_table_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        create_port_table();
        drain_control_queue();
        dialog_ids.clear();
    }

    void TearDown() override
    {
        // A port that left pass-through started the media clock.
        stop_rtp_clock();
        drain_control_queue();
        dialog_ids.clear();
        port_table.clear();
        port_callid_map.clear();
    }

    // Allocates a port for call_id with these tags, as the SIP side would
    // after preparing it.
    static int32_t open_port(const std::string& call_id, const std::string& local_tag,
                             const std::string& remote_tag = "")
    {
        const int32_t index = allocate_call_port(shared_string(call_id.c_str()), shared_string(local_tag.c_str()));
        if (call_port* port = port_at(index)) {
            port->call_id = shared_string(call_id.c_str());
            port->local_party.set_tag(shared_string(local_tag.c_str()));
            port->remote_party.set_tag(shared_string(remote_tag.c_str()));
        }
        return index;
    }

    static std::vector<std::pair<std::string, int32_t>> map_entries()
    {
        std::vector<std::pair<std::string, int32_t>> out;
        for (const auto& [call_id, index] : port_callid_map)
            out.emplace_back(text_of(call_id), index);
        return out;
    }

    test_support::seam_override<callport_services> saved_{callport_neighbours};
    test_support::log_capture log{log_category_media, 9};
};

TEST_F(port_table_test, slots_are_handed_out_round_robin)
{
    for (int32_t i = 0; i < port_table_size; ++i)
        ASSERT_EQ(open_port("c" + std::to_string(i), "t" + std::to_string(i)), i);
    // Each port's dialog key is entered in the SIP core's map as a call
    // port's.
    EXPECT_EQ(dialog_ids.size(), size_t(port_table_size));
    ASSERT_NE(find_dialog_entry("c17", "t17"), nullptr);
    EXPECT_EQ(find_dialog_entry("c17", "t17")->kind, 1);
    EXPECT_TRUE(log.has("6 Port 1023: Allocating port for SIP Call-ID c1023"));

    // A full table refuses without a word.
    const size_t lines = log.lines().size();
    EXPECT_EQ(allocate_call_port(shared_string("more"), shared_string("t")), -1);
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_EQ(dialog_ids.size(), size_t(port_table_size));

    // The only free slot is found wherever the cursor stands.
    call_port::erase_call_port(5);
    port_cursor = 700;
    EXPECT_EQ(open_port("again", "t"), 5);

    // Freed slots wait until the cursor comes round to them.
    call_port::erase_call_port(3);
    call_port::erase_call_port(9);
    EXPECT_EQ(open_port("n1", "t"), 9);
    EXPECT_EQ(open_port("n2", "t"), 3);
    EXPECT_EQ(allocate_call_port(shared_string("n3"), shared_string("t")), -1);
}

TEST_F(port_table_test, a_free_slot_still_listed_in_the_map_is_skipped)
{
    ASSERT_EQ(open_port("a", "ta"), 0);
    ASSERT_EQ(open_port("b", "tb"), 1);
    ASSERT_EQ(open_port("c", "tc"), 2);
    // Slot 1 was freed without leaving the map.
    port_table[1].port_index = -1;
    port_cursor = 1;

    EXPECT_EQ(open_port("d", "td"), 3);
    EXPECT_TRUE(log.has("0 Port 1: Slot seems to be empty, but Call-ID b ist still listed (3 ports active)"));
    const std::vector<std::pair<std::string, int32_t>> expected = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}};
    EXPECT_EQ(map_entries(), expected);
}

TEST_F(port_table_test, find_port_tells_ports_of_one_call_id_apart_by_their_tags)
{
    // Entries outside the table come first in the map and are passed over.
    port_callid_map.insert(shared_string("x"), 1500);
    port_callid_map.insert(shared_string("x"), -3);
    const int32_t a = open_port("x", "la", "ra");
    const int32_t b = open_port("x", "lb", "rb");
    const int32_t c = open_port("y", "la", "ra");

    struct case_ {
        const char* call_id;
        const char* from_tag;
        const char* to_tag;
        int32_t expected;
    } cases[] = {
        {"x", "lb", "", b}, {"x", "", "rb", b},  {"x", "la", "rb", a}, {"x", "zz", "ra", a},
        {"x", "", "", -1},  {"x", "lc", "rc", -1}, {"y", "la", "", c},  {"z", "la", "ra", -1},
        {"x", "ra", "la", -1},
    };
    for (const case_& k : cases)
        EXPECT_EQ(find_port(shared_string(k.call_id), shared_string(k.from_tag), shared_string(k.to_tag)), k.expected)
            << k.call_id << " from " << k.from_tag << " to " << k.to_tag;
}

TEST_F(port_table_test, erasing_a_monitored_port_hangs_up_its_listeners)
{
    const int32_t p = open_port("call", "lp");
    const int32_t l1 = open_port("rec1", "l1");
    const int32_t l2 = open_port("rec2", "l2");
    port_table[size_t(p)].listen_targets = {l1, l2};
    port_table[size_t(l1)].source_slots[1].holder = p;
    port_table[size_t(l1)].source_slots[1].kind = slot_kind_listen;
    port_table[size_t(l2)].source_slots[0].holder = p;
    port_table[size_t(l2)].source_slots[0].kind = slot_kind_listen;
    port_table[size_t(l2)].source_slots[0].write_position = 4;
    port_table[size_t(p)].rtp_pass_through = true;

    call_port::erase_call_port(p);

    const std::vector<std::pair<int32_t, std::string>> expected = {{l1, "bye"}, {l2, "bye"}};
    EXPECT_EQ(hangups(), expected);
    EXPECT_TRUE(log.has("8 Port " + std::to_string(l1) + ": Send hangup with reason bye"));
    EXPECT_TRUE(log.has("5 Port " + std::to_string(l1) + ": Monitored call ended"));
    EXPECT_TRUE(log.has("5 Port " + std::to_string(l2) + ": Monitored call ended"));
    EXPECT_TRUE(port_table[size_t(l1)].source_slots[1].is_free());
    EXPECT_TRUE(port_table[size_t(l2)].source_slots[0].is_free());
    EXPECT_EQ(port_table[size_t(l2)].source_slots[0].write_position, 0);
    // The erased port chose its media handling again without its
    // listeners: it relays nothing any more.
    EXPECT_TRUE(log.has("7 Port " + std::to_string(p) + ": Media-aware pass-through mode")) << log.all();
    EXPECT_TRUE(port_table[size_t(p)].listen_targets.empty());
}

TEST_F(port_table_test, erasing_a_talking_port_frees_its_slots_in_its_targets)
{
    const int32_t p = open_port("call", "lp");
    const int32_t t = open_port("call", "lt");
    const int32_t q = open_port("other", "lq");
    // p and q both talk to t, and t talks back to p.
    port_table[size_t(p)].media_targets = {t};
    port_table[size_t(q)].media_targets = {t};
    port_table[size_t(t)].media_targets = {p, q};
    port_table[size_t(t)].source_slots[0].holder = q;
    port_table[size_t(t)].source_slots[0].kind = slot_kind_talk;
    port_table[size_t(t)].source_slots[1].holder = p;
    port_table[size_t(t)].source_slots[1].kind = slot_kind_talk;
    port_table[size_t(t)].source_slots[1].relaying_event = true;

    call_port::erase_call_port(p);

    const call_port& target = port_table[size_t(t)];
    EXPECT_TRUE(target.source_slots[1].is_free());
    EXPECT_FALSE(target.source_slots[1].relaying_event);
    EXPECT_EQ(target.source_slots[0].holder, q);
    EXPECT_EQ(target.media_targets, std::set<int32_t>{q});
    // t relays its one source q now: it chose pass-through again.
    EXPECT_TRUE(target.rtp_pass_through);
    EXPECT_TRUE(log.has("7 Port " + std::to_string(t) + ": RTP pass-through mode")) << log.all();
    EXPECT_TRUE(hangups().empty());
    // The freed slot is the one a third port can take now.
    int32_t free_slots = 0;
    for (const source_slot& slot : target.source_slots)
        free_slots += slot.is_free();
    EXPECT_EQ(free_slots, 1);
}

TEST_F(port_table_test, erasing_removes_only_its_own_entry_and_reports_the_end)
{
    const int32_t p = open_port("shared", "lp");
    const int32_t fork = open_port("shared", "lf");

    call_port::erase_call_port(p);

    EXPECT_EQ(port_table[size_t(p)].port_index, -1);
    EXPECT_EQ(map_entries(), (std::vector<std::pair<std::string, int32_t>>{{"shared", fork}}));
    // Only the erased port's dialog key leaves the SIP core's map.
    EXPECT_EQ(find_dialog_entry("shared", "lp"), nullptr);
    EXPECT_NE(find_dialog_entry("shared", "lf"), nullptr);
    EXPECT_EQ(dialog_ids.size(), 1u);
    // Clearing the port drops its DTLS state; then the control half ends
    // its call leg.
    EXPECT_EQ(posted_messages(), (std::vector<std::string>{"25: 19=shared 74=dtlsclean 73= ",
                                                           "16: 19=" + std::to_string(p) + " "}));
    EXPECT_EQ(find_port(shared_string("shared"), shared_string("lf"), shared_string()), fork);
    EXPECT_EQ(find_port(shared_string("shared"), shared_string("lp"), shared_string()), -1);
}

TEST_F(port_table_test, erasing_outside_the_table_does_nothing)
{
    open_port("a", "ta");
    for (int32_t index : {port_table_size, port_table_size + 1, -1, -1024}) {
        call_port::erase_call_port(index);
        EXPECT_TRUE(posted_messages().empty()) << index;
        EXPECT_EQ(dialog_ids.size(), 1u) << index;
    }
    EXPECT_EQ(port_callid_map.size(), 1);
}

// What the SIP core reads of a port: a slot of the table answers (in use only
// while it holds its own index, a browser phone's marked so), an index
// outside the table does not; the
// connect time, and the hangup through the table's hangup service.
TEST_F(port_table_test, the_sip_core_reads_ports_and_hangs_them_up)
{
    call_port& port = port_table[3];
    port.port_index = 3;
    port.call_id = "port-call";
    port.domain_id = 9;
    port.rtp_port = 40100;
    sip_port_info info;
    ASSERT_TRUE(call_port_info(3, info));
    EXPECT_TRUE(info.in_use);
    EXPECT_FALSE(info.webrtc);
    EXPECT_EQ(text_of(info.call_id), "port-call");
    EXPECT_EQ(info.domain, 9);
    EXPECT_EQ(info.rtp_port, 40100);
    // A port of a browser phone says so: its answers to the browser carry
    // the port's media.
    port.is_webrtc = true;
    ASSERT_TRUE(call_port_info(3, info));
    EXPECT_TRUE(info.webrtc);
    port.is_webrtc = false;
    port.port_index = -1;
    port.call_id = shared_string();
    port.rtp_port = 0;
    ASSERT_TRUE(call_port_info(3, info));
    EXPECT_FALSE(info.in_use);
    EXPECT_FALSE(call_port_info(1024, info));

    port_table[6].connected_at = 777;
    EXPECT_EQ(call_port_connected_at(6), 777);
    EXPECT_EQ(call_port_connected_at(1024), 0);
    hangup_call_port(6, "timeout");
    hangup_call_port(-1, "timeout");
    EXPECT_EQ(hangups(), (std::vector<std::pair<int32_t, std::string>>{{6, "timeout"}}));
}

TEST_F(port_table_test, records_leave_their_group_and_timers_when_destroyed)
{
    // Joining a group may arm the port's audit timer already: count before.
    const size_t armed = srv_timer_queue.size();
    port_table[7].port_index = 7;
    port_table[7].join_mix_group(42);
    ASSERT_NE(find_mix_group(42), nullptr);
    port_table[7].audit_timer.callback(srv_timer_queue, ticks_from_seconds(30), callback_argument([](int32_t) {}, 7));
    port_table[9].max_duration_timer.callback(srv_timer_queue, ticks_from_seconds(60),
                                              callback_argument([](int32_t) {}, 9));
    ASSERT_EQ(srv_timer_queue.size(), armed + 2);

    create_port_table();

    EXPECT_EQ(find_mix_group(42), nullptr) << "the group's last member left it";
    EXPECT_EQ(srv_timer_queue.size(), armed);
}


// What the media loop learns of the ports' sockets as the program wires it:
// a change of a socket in a port's record marks that port (a move both
// ports), a Call-ID map entry its port, emptying the map every port; a
// socket outside the table marks nothing and is not counted as a port's.
TEST_F(port_table_test, socket_and_map_changes_mark_their_ports)
{
    test_support::seam_override<network_neighbours> net{net_neighbours};
    test_support::seam_override<message_bus_neighbours> bus{bus_neighbours};
    test_support::seam_override<sip_core_neighbours> sip{sip_neighbours};
    test_support::seam_override<media_command_services> media{media_cmd_neighbours};
    wire_port_media();
    const shared_string loopback("\x7f\x00\x00\x01", 4);
    static udp_socket outside;
    struct case_ {
        const char* name;
        void (*change)(const shared_string& loopback);
        std::vector<int32_t> marked;
        uint64_t sockets;  // socket changes counted as the ports'
        bool all;
    };
    const case_ cases[] = {
        {"open", [](const shared_string& a) { ASSERT_TRUE(port_table[3].rtp_socket4.open(0, a, true)); }, {3}, 1, false},
        {"close", [](const shared_string&) { port_table[3].rtp_socket4.close(); }, {3}, 1, false},
        {"a closed socket closed again", [](const shared_string&) { port_table[3].rtp_socket4.close(); }, {}, 0, false},
        {"a move",
         [](const shared_string& a) {
             ASSERT_TRUE(port_table[5].t38_socket4.open(0, a, true));
             port_table[9].rtcp_socket6 = std::move(port_table[5].t38_socket4);
         },
         {5, 9}, 3, false},
        {"a connected companion",
         [](const shared_string& a) {
             // Beside a closed socket: nothing opens.
             ASSERT_FALSE(port_table[7].rtp_peer_socket4.open_connected_beside(port_table[3].rtp_socket4,
                                                                               address_port(a, 9)));
             ASSERT_TRUE(port_table[7].rtp_socket4.open(0, a, true));
             ASSERT_TRUE(port_table[7].rtp_peer_socket4.open_connected_beside(port_table[7].rtp_socket4,
                                                                              address_port(a, 9)));
         },
         {7}, 2, false},
        {"a socket of no port",
         [](const shared_string& a) {
             ASSERT_TRUE(outside.open(0, a, true));
             outside.close();
         },
         {}, 0, false},
        {"map entries", [](const shared_string&) {
             port_callid_map.insert(shared_string("m"), 11);
             port_callid_map.erase(shared_string("m"), 11);
             port_callid_map.insert(shared_string("m"), 12);
         },
         {11, 12}, 0, false},
        {"the map emptied", [](const shared_string&) { port_callid_map.clear(); }, {}, 0, true},
    };
    std::vector<int32_t> marked;
    port_changes.take(marked);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = port_changes.sockets_noted();
        c.change(loopback);
        const bool all = port_changes.take(marked);
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(port_changes.sockets_noted() - before, c.sockets);
        EXPECT_EQ(all, c.all);
    }
    for (call_port& port : port_table) {
        port.rtp_socket4.close();
        port.rtp_peer_socket4.close();
        port.rtcp_socket6.close();
    }
}

} // namespace

} // namespace port_table_test_cpp
