/*
 * Checks how a PMS link cuts received bytes into frames, limits its buffer, connects, reconnects
 * and disconnects. The framing tests work on plain strings. The link tests run over loopback,
 * where the fixture's peer plays the PMS, and the last one talks to a python process instead.
 * Their time is a tick count that moves only when a test sets it, so a reconnect deadline can be
 * checked to the second without waiting. A "gcpabx" link sends a link start at each connect, which
 * a test has to take before it looks at later frames.
 */
#include "links/pms/pms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_settings.h"
#include "app/main_loop.h"
#include "app/wire_app.h"
#include "core/logging.h"
#include "crypto/tls/neighbours.h"
#include "net/neighbours.h"
#include "db/schema.h"
#include "links/neighbours.h"
#include "pms_fixture.h"
#include "support/run_peer.h"

namespace pms_link_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

// ---- splitting received bytes into frames ----

TEST(pms_framing, frames_are_cut_out_of_the_buffer)
{
    struct case_ {
        const char* name;
        std::string bytes;
        bool record;
        std::vector<std::string> messages;
        std::string left;
    };
    // The literals are split after an escape because \x takes all hex digits that follow: "\x02AB"
    // would be one escape, not STX, A and B. In the UHLL rows the byte after ETX belongs to the
    // frame and goes with it, even when it equals STX. In the record rows that byte is taken
    // unless it is an STX, which opens the next frame. A frame is handed out even if its ETX is
    // the last byte received.
    const case_ cases[] = {
        {"uhll check bytes", "g\x02" "A\x03x\x02" "B\x03", false, {"A", "B"}, ""},
        {"frame still open", "\x02" "AB", false, {}, "\x02" "AB"},
        {"second STX wins", "\x02" "A\x02" "B\x03!", false, {"B"}, ""},
        {"ETX before STX passed over", "\x03\x02" "A\x03!", false, {"A"}, ""},
        {"ETX at the very end", "\x02" "A\x03", false, {"A"}, ""},
        {"record: byte after ETX taken", "\x02" "LS|\x03\n\x02" "LA|\x03", true, {"LS|", "LA|"}, ""},
        {"record: STX after ETX kept", "\x02" "LS|\x03\x02" "LA|\x03", true, {"LS|", "LA|"}, ""},
        {"record: a following frame is not eaten", "\x02" "GO|RN1|\x03\x02" "GO", true, {"GO|RN1|"}, "\x02" "GO"},
        {"uhll: the check byte may be STX-like", "\x02" "A\x03\x02\x02" "B\x03", false, {"A", "B"}, ""},
    };
    for (const case_& c : cases) {
        std::string buffer = c.bytes, message;
        std::vector<std::string> got;
        // Each successful call removes the frame and whatever stood before it from the buffer, so
        // the loop ends once no complete frame is left. An open frame stays in the buffer for the
        // next read.
        while (pms_next_frame(buffer, c.record, message))
            got.push_back(message);
        EXPECT_EQ(got, c.messages) << c.name;
        EXPECT_EQ(buffer, c.left) << c.name;
    }
}

// The failed first call must leave STX, A and B in place. Appending C and ETX then completes the
// message as "ABC".
TEST(pms_framing, a_frame_completes_across_reads)
{
    std::string buffer = "\x02" "AB", message;
    EXPECT_FALSE(pms_next_frame(buffer, false, message));
    buffer += "C\x03";
    ASSERT_TRUE(pms_next_frame(buffer, false, message));
    EXPECT_EQ(message, "ABC");
}

TEST(pms_framing, the_buffer_is_capped)
{
    struct case_ {
        const char* name;
        std::string bytes;
        std::size_t dropped;
        std::string left;
    };
    const std::string junk(pms_receive_limit, 'j');
    // The limit itself is still allowed; one byte more triggers the cut. Without an STX everything
    // goes, limit + 1 bytes. With one, only the junk in front of it is dropped, so the five bytes
    // of the half frame stay and can still be completed.
    const case_ cases[] = {
        {"at the limit", junk, 0, junk},
        {"over, no STX", junk + "x", junk.size() + 1, ""},
        {"over, STX kept", junk + "\x02" "half", junk.size(), "\x02" "half"},
    };
    for (const case_& c : cases) {
        std::string buffer = c.bytes;
        EXPECT_EQ(pms_limit_buffer(buffer), c.dropped) << c.name;
        EXPECT_EQ(buffer, c.left) << c.name;
    }
}

// ---- the link over loopback ----

class pms_link : public pms_fixture {
protected:
    // The link's reconnect deadline in seconds from the fake now.
    int32_t reconnect_in()
    {
        const pms_connection* link = pms_find(domain);
        return link && link->reconnect_timer.armed() ? link->reconnect_timer.seconds_until(ticks) : -1;
    }
    // Runs the reconnect timer when it is due at the fake now.
    void fire_due()
    {
        pms_connection* link = pms_find(domain);
        if (!link || !link->reconnect_timer.armed() || link->reconnect_timer.position->first > ticks)
            return;
        // The argument is copied and the timer cleared before the call. A handler that arms the
        // timer again or removes the link then works on a timer that is already out of the queue,
        // and nothing is read from the link afterwards.
        callback_argument due = link->reconnect_timer.argument;
        link->reconnect_timer.clear();
        due.call();
    }
    // Counted from start_ticks, not from the last setting: at_second(30) followed by at_second(60)
    // stands at 12:01:00.
    void at_second(int s) { ticks = start_ticks + ticks_from_seconds(s); }

    // Static, so that the tick_counter lambda can read it without a capture. SetUp puts it back to
    // the start, since the value would otherwise carry over from the test before.
    static inline int64_t ticks = 0;
    const int64_t start_ticks = ticks_from_seconds(43200); // 12:00:00
    void SetUp() override
    {
        pms_fixture::SetUp();
        ticks = start_ticks;
        tick_counter = [] { return ticks; };
    }
};

// The second domain has no uhll_adr and must get no entry at all. The connected one takes its DMM
// and its protocol from the domain's columns.
TEST_F(pms_link, connect_all_connects_the_domains_with_an_address)
{
    const int32_t other = add_domain("plain.test");
    tables::domains.set(domain, "uhll_adr", ss(address()), false, false);
    tables::domains.set(domain, "uhll_dmm", "XYZ", false, false);
    tables::domains.set(domain, "uhll_type", "gcpabx", false, false);
    pms_connect_all();
    ASSERT_TRUE(accept());
    ASSERT_NE(pms_find(domain), nullptr);
    EXPECT_EQ(pms_find(other), nullptr);
    EXPECT_EQ(str(pms_find(domain)->dmm), "XYZ");
    // The link start says 09:07:03 while the tick counter stands at 12:00:00: the date and time in
    // a record come from another clock than the reconnect timer.
    EXPECT_EQ(frames(1, false), std::vector<std::string>{"LS|DA260305|IFPB|TI090703|V#66.0|RL2000|"});
}

// A host name, an address without a port and an empty address all leave an entry without a socket,
// plus at least one log line. Callers therefore have to ask connected() and not just whether
// pms_find returns something. Domain 0 gets no entry.
TEST_F(pms_link, addresses_that_reach_nothing_leave_no_socket)
{
    test_support::log_capture log(log_category_general, 9);
    const char* addresses[] = {"pms.hotel.test:5001", "127.0.0.1", ""};
    for (const char* a : addresses) {
        log.clear();
        pms_connect(domain, shared_string(a), shared_string("ABC"), shared_string());
        ASSERT_NE(pms_find(domain), nullptr) << a;
        EXPECT_FALSE(pms_find(domain)->connected()) << a;
        EXPECT_FALSE(log.lines().empty()) << a;
    }
    pms_connect(0, ss(address()), shared_string(), shared_string());
    EXPECT_EQ(pms_find(0), nullptr);
}

// The second connect works on the existing entry: the DMM changes from "ABC" to "DEF" and the
// registry still holds one link.
TEST_F(pms_link, a_second_connect_keeps_one_entry)
{
    test_support::log_capture log(log_category_bill, 9);
    connect("");
    pms_connect(domain, ss(address()), ss("DEF"), shared_string());
    ASSERT_TRUE(accept());
    EXPECT_EQ(pms_registry().size(), 1u);
    EXPECT_EQ(str(pms_find(domain)->dmm), "DEF");
    EXPECT_TRUE(log.has("8 PMS: Connecting to " + address() + " from domain hotel.test")) << log.all();
    EXPECT_TRUE(log.has("8 PMS: Connection found at domain hotel.test. Reconnecting to " + address() +
                        " from the same domain."))
        << log.all();
}

TEST_F(pms_link, disconnect_closes_and_forgets_the_link)
{
    test_support::log_capture log(log_category_bill, 9);
    pms_connection& link = connect("");
    // This send is what arms the reconnect timer; a UHLL link that has sent nothing has none. Its
    // frame is taken here so that the peer later reads only the end of the stream.
    pms_room_status(link, ss("101"), ss("1"));
    ASSERT_EQ(frames(1).size(), 1u);
    ASSERT_EQ(reconnect_in(), 60);
    const std::size_t armed = ctrl_timer_queue.size();
    pms_disconnect(domain);
    EXPECT_EQ(pms_find(domain), nullptr);
    // The timer must leave the queue together with the link, or it would fire later for a link
    // that is gone.
    EXPECT_EQ(ctrl_timer_queue.size(), armed - 1);
    EXPECT_TRUE(log.has("8 PMS: Disconnecting uhll connection from domain hotel.test")) << log.all();
    // The PMS reads the end of the stream.
    pollfd p{peer.handle(), POLLIN, 0};
    // The end of a stream makes a socket readable too, so poll returns at once when the link has
    // closed. Without a close the test fails after five seconds.
    ASSERT_GT(poll(&p, 1, 5000), 0);
    EXPECT_TRUE(peer.receive().empty());
    pms_disconnect(domain); // no link: nothing
    // A timer call for a domain without a link must not bring the entry back.
    pms_reconnect_timer(domain);
    EXPECT_EQ(pms_find(domain), nullptr);
}

// The link is entered in the main loop's list under its domain while it
// exists, and leaves it on disconnect.
TEST_F(pms_link, the_loop_list_follows_the_link)
{
    // Static because the two hooks are lambdas without captures. It outlives the test, hence the
    // clear before use.
    static std::vector<std::string> watched;
    watched.clear();
    links_neighbours.pms_watch = [](const shared_string& key, int32_t, void (*)(int32_t, const shared_string&),
                                    void (*)(int32_t)) -> tcp_connection& {
        // The hook returns a reference that the link goes on using, so the socket must outlive the
        // call. A std::map keeps its elements in place when others are added.
        static std::map<std::string, tcp_connection> sockets;
        watched.push_back("watch " + str(key));
        return sockets[str(key)];
    };
    links_neighbours.pms_unwatch = [](const shared_string& key) { watched.push_back("unwatch " + str(key)); };
    connect("");
    pms_connect(domain, ss(address()), ss("ABC"), shared_string());
    pms_disconnect(domain);
    const std::string key = std::to_string(domain);
    // Two connects give a single "watch": the second one reuses the entry. A second entry in the
    // loop's list would be left behind by the one "unwatch".
    EXPECT_EQ(watched, (std::vector<std::string>{"watch " + key, "unwatch " + key}));
}

// At start the main loop calls pms_connect_all, and the link it makes is
// in the loop's list with the socket it watches.
TEST_F(pms_link, the_start_connects_the_links_into_the_main_loop)
{
    // These three stand before wire_app because that call rewires global tables, as the two checks
    // after it show for links_neighbours.
    test_support::seam_override<tls_engine_neighbours> saved_tls(tls_neighbours);
    test_support::seam_override<network_neighbours> saved_net(net_neighbours);
    test_support::seam_override<later_loop_sources> saved_sources(loop_sources);
    wire_app();
    EXPECT_EQ(links_neighbours.pms_watch, &pms_loop_watch);
    EXPECT_EQ(links_neighbours.pms_unwatch, &pms_loop_unwatch);
    tables::domains.set(domain, "uhll_adr", ss(address()), false, false);
    pms_connect_all();
    ASSERT_TRUE(accept());
    const auto entry = pms_links.find(shared_string(domain));
    ASSERT_NE(entry, pms_links.end());
    // Both sides must name the same socket, since the loop waits on its own entry while the link
    // sends through its connection pointer.
    EXPECT_EQ(entry->second->socket.handle(), pms_find(domain)->connection->handle());
    // The loop hands the PMS's bytes to the link.
    peer.send(ss(frame("19ABC0000010002144001" "1" "174003101")));
    pollfd p{entry->second->socket.handle(), POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0);
    // Does by hand what the loop does when the socket is readable: read the bytes and pass them to
    // the entry's receive function. The message is type 19 with field 144 set to "1" for station
    // 101, which turns do not disturb on.
    entry->second->receive(*entry->second, entry->second->socket.receive());
    EXPECT_EQ(str(get_account_setting(room101, shared_string("dnd"))), "true");
    pms_disconnect(domain);
    EXPECT_EQ(pms_links.count(shared_string(domain)), 0u);
}

// The first send at second 0 sets the deadline to 60, the second at 30 moves it to 90. So nothing
// fires at 60, where 30 seconds are left, and the link reconnects at 90.
TEST_F(pms_link, every_send_pushes_the_reconnect_back)
{
    pms_connection& link = connect("");
    EXPECT_EQ(reconnect_in(), -1); // a UHLL link does not send at connect
    pms_room_status(link, ss("101"), ss("1"));
    EXPECT_EQ(reconnect_in(), 60);
    at_second(30);
    pms_room_status(link, ss("101"), ss("2"));
    // Taking both frames here leaves the peer nothing to read but the close, which the empty
    // receive further down relies on.
    ASSERT_EQ(frames(2).size(), 2u);
    at_second(60);
    fire_due();
    EXPECT_EQ(reconnect_in(), 30) << "not yet at 12:01:00";
    at_second(90);
    fire_due();
    // Closed and opened anew: the PMS sees the end and a new connection.
    pollfd p{peer.handle(), POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0);
    EXPECT_TRUE(peer.receive().empty());
    ASSERT_TRUE(accept());
    EXPECT_TRUE(pms_find(domain)->connected());
    EXPECT_EQ(reconnect_in(), -1) << "firing does not arm again";
}

TEST_F(pms_link, a_peer_close_reconnects_a_minute_later)
{
    test_support::log_capture log(log_category_bill, 9);
    connect("gcpabx");
    ASSERT_EQ(frames(1, false).size(), 1u);
    peer.close();
    // The link notices the close only when its socket is served, so it is pumped for up to 50
    // rounds. The entry itself stays in the registry, without a socket, until the timer reconnects
    // it.
    for (int i = 0; i < 50 && pms_find(domain)->connected(); ++i)
        pump(10);
    EXPECT_FALSE(pms_find(domain)->connected());
    EXPECT_TRUE(log.has("6 PMS: Connection closed")) << log.all();
    EXPECT_EQ(reconnect_in(), 60);
    at_second(60);
    fire_due();
    ASSERT_TRUE(accept());
    // Every connect of a "gcpabx" link starts with a link start.
    EXPECT_EQ(frames(1, false), std::vector<std::string>{"LS|DA260305|IFPB|TI090703|V#66.0|RL2000|"});
}

// The caller sees no error: the link opens a new connection and the message goes out on it. As the
// first message this link originates, it carries transaction 1 and sequence 9999.
TEST_F(pms_link, a_send_without_socket_connects_first)
{
    connect("");
    peer.close();
    for (int i = 0; i < 50 && pms_find(domain)->connected(); ++i)
        pump(10);
    ASSERT_FALSE(pms_find(domain)->connected());
    pms_dnd_status(*pms_find(domain), ss("101"), ss("1"));
    ASSERT_TRUE(accept());
    EXPECT_EQ(frames(1), std::vector<std::string>{"19ABC0000019999174003101175003101144001" "1"});
}

// The receive buffer survives a reconnect: a frame cut by it is completed
// by the next connection's bytes.
TEST_F(pms_link, a_frame_survives_the_reconnect)
{
    connect("gcpabx");
    ASSERT_EQ(frames(1, false).size(), 1u);
    from_pms("\x02" "GO|RN1");
    pms_connect(domain, ss(address()), shared_string(), ss("gcpabx"));
    ASSERT_TRUE(accept());
    ASSERT_EQ(frames(1, false).size(), 1u);
    // Opened after the reconnect, so the check-out can only come from the joined bytes: "RN1" from
    // the old connection and "01" from the new one make room 101.
    test_support::log_capture log(log_category_bill, 9);
    from_pms("01|\x03");
    EXPECT_TRUE(log.has("6 PMS: checking out station 101 at room 101, voice mail disabled")) << log.all();
}

// A PMS that floods the link without a frame costs at most the limit; the
// next frame still works.
TEST_F(pms_link, a_flood_without_frames_is_dropped)
{
    test_support::log_capture log(log_category_bill, 9);
    connect("");
    from_pms(std::string(pms_receive_limit + 5000, 'j'));
    // The peer cannot write the whole flood at once. Sending an empty string lets it go on with
    // what is still queued while pump makes the link read. At least 20 rounds run even if the peer
    // finishes early, so that the link can read what is still on the way.
    for (int i = 0; i < 200 && (peer.wants_write() || i < 20); ++i) {
        peer.send(shared_string());
        pump(5);
    }
    EXPECT_FALSE(peer.wants_write());
    EXPECT_LE(pms_find(domain)->receive_buffer.size(), pms_receive_limit);
    bool logged = false;
    // Only the start of the line is compared, as the number of bytes dropped depends on how the
    // reads fell.
    for (const std::string& line : log.lines())
        logged = logged || line.rfind("4 PMS: Receive buffer over 65536 bytes without a frame", 0) == 0;
    EXPECT_TRUE(logged) << log.all();
    from_pms(frame("19ABC0000010002144001" "1" "174003101"));
    EXPECT_EQ(frames(1), std::vector<std::string>{"45ABC0000010002"});
    EXPECT_EQ(str(get_account_setting(room101, shared_string("dnd"))), "true");
}

// Each switch column holds back one of the three sends. Only the exact text "false" does so;
// "False", "no" and an empty column leave the message on.
TEST_F(pms_link, switches_are_off_only_when_exactly_false)
{
    struct case_ {
        const char* value;
        bool sends;
    };
    const case_ cases[] = {{"false", false}, {"False", true}, {"", true}, {"no", true}};
    pms_connection& link = connect("");
    for (const case_& c : cases) {
        for (const char* column : {"uhll_call_charge", "uhll_maid_code", "uhll_dnd"})
            tables::domains.set(domain, column, c.value, false, false);
        pms_post_call(link, ss("+12125550123"), ss("1.00"), ss("101"), plat::broken_time{}, 10);
        pms_room_status(link, ss("101"), ss("1"));
        pms_dnd_status(link, ss("101"), ss("1"));
        const std::vector<std::string> got = frames(c.sends ? 3 : 0);
        EXPECT_EQ(got.size(), c.sends ? 3u : 0u) << c.value;
        EXPECT_EQ(unread(), "") << c.value;
    }
}

TEST_F(pms_link, only_gcpabx_selects_the_record_protocol)
{
    struct case_ {
        const char* type;
        bool record;
    };
    // The comparison is exact: upper case or a trailing blank gives a UHLL link. The protocol
    // shows in the room status, which starts with "RE" as a record and with type "17" as a UHLL
    // message.
    const case_ cases[] = {{"gcpabx", true}, {"GCPABX", false}, {"gcpabx ", false}, {"", false}, {"uhll", false}};
    for (const case_& c : cases) {
        pms_connection& link = connect(c.type);
        EXPECT_EQ(link.record_protocol(), c.record) << c.type;
        if (c.record)
            frames(1, false);
        pms_room_status(link, ss("101"), ss("1"));
        const std::vector<std::string> got = frames(1, !c.record);
        ASSERT_EQ(got.size(), 1u) << c.type;
        EXPECT_EQ(got[0].substr(0, 2), c.record ? "RE" : "17") << c.type;
        // The link, the peer and the bytes already received are all cleared, so the next case
        // cannot read a frame left over from this one.
        pms_disconnect(domain);
        peer.close();
        received.clear();
    }
}

// The link is not connected here; its protocol text alone picks the form. Records use two digits
// for each part, so 9:05:07 becomes "090507". UHLL writes a four-digit year and no leading zeros,
// "3/5/2026" and "9:5:7".
TEST_F(pms_link, the_date_and_time_texts_of_each_protocol)
{
    pms_connection link;
    const plat::broken_time t{.year = 2026, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 58};
    const plat::broken_time early{.year = 2026, .month = 3, .day = 5, .hour = 9, .minute = 5, .second = 7};
    std::string date, time;
    link.protocol = shared_string("gcpabx");
    pms_record_time(link, t, date, time);
    EXPECT_EQ(date + " " + time, "261231 235958");
    pms_record_time(link, early, date, time);
    EXPECT_EQ(date + " " + time, "260305 090507");
    link.protocol = shared_string();
    pms_record_time(link, t, date, time);
    EXPECT_EQ(date + " " + time, "12/31/2026 23:59:58");
    pms_record_time(link, early, date, time);
    EXPECT_EQ(date + " " + time, "3/5/2026 9:5:7");
}

// ---- a python PMS on loopback, over IPv4 and IPv6 ----

std::string wait_output(peer::process& pms, const std::string& text, const std::function<void()>& serve)
{
    for (int i = 0; i < 1000; ++i) {
        const std::string out = pms.output();
        if (out.find(text) != std::string::npos)
            return out;
        serve();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pms.output();
}

TEST_F(pms_link, real_peer_python_takes_our_frames)
{
    for (const char* host : {"127.0.0.1", "::1"}) {
        // An IPv6 address has colons of its own. The brackets keep them apart from the colon
        // before the port: "[::1]:5001".
        const std::string v6 = std::string(host).find(':') != std::string::npos ? "[" + std::string(host) + "]"
                                                                                  : std::string(host);
        // The PMS checks a guest in and waits for the acknowledgement and
        // our room status.
        const std::string check_in = frame("14ABC0000050007008010Guest Name174003101");
        std::string hex;
        // The frame holds control bytes, so it goes on the command line as hex. The loop variable
        // is unsigned because a negative char would be widened and print more than two digits.
        for (unsigned char ch : check_in) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", ch);
            hex += two;
        }
        peer::process pms("exec python3 " PBX_SOURCE_DIR "/tests/links/pms_peer.py " + std::string(host) +
                          " uhll send=" + hex + " expect=2");
        const std::string started = wait_output(pms, "\n", [] {});
        ASSERT_EQ(started.rfind("port ", 0), 0u) << started;
        // The peer's first line names its port. For "port 5001" the newline is at 9, and 9 - 5
        // gives the four digits after the blank.
        const std::string port_text = started.substr(5, started.find('\n') - 5);
        pms_connect(domain, ss(v6 + ":" + port_text), ss("ABC"), shared_string());
        ASSERT_TRUE(pms_find(domain)->connected()) << host;
        // Waits until the peer has the acknowledgement before the room status goes out, so the two
        // messages it expects arrive one by one.
        wait_output(pms, "uhll 45", [this] { pump(1); });
        pms_room_status(*pms_find(domain), ss("101"), ss("3"));
        for (int i = 0; i < 1000 && !pms.wait(5); ++i)
            pump(1);
        ASSERT_TRUE(pms.wait(0)) << pms.output();
        EXPECT_TRUE(pms.exited_cleanly()) << pms.output();
        const std::string out = pms.output();
        EXPECT_NE(out.find("uhll 45ABC0000050007 ok\n"), std::string::npos) << host << out;
        EXPECT_NE(out.find("uhll 17ABC0000019999174003101144001" "3 ok\n"), std::string::npos) << host << out;
        EXPECT_EQ(str(get_account_setting(room101, shared_string("checked_in"))), "true") << host;
        pms_disconnect(domain);
        // Both hosts run through the same checks. The counter must start over for the second round
        // to send transaction 1 again, and checked_in must be false again, or the first round's
        // check-in would satisfy the second.
        uhll_transaction_counter = 0;
        set_account_setting(room101, shared_string("checked_in"), shared_string("false"));
    }
}

} // namespace

} // namespace pms_link_test_cpp
