/*
 * Drives CSTA connections from both ends: bytes go in as received input, and the frames that come
 * back are cut apart and compared. The cases run from the frame header, through the session that a
 * trusted peer gets with its first request, to the events sent for a monitor. A monitor leads to a
 * session id and the session holds its connection's id in tcp_socket; the later tests break that
 * chain at each link or delay its output. A monitor needs a session first, so the monitor tests
 * begin with trusted_connection.
 */
#include "cti/csta/csta_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cti_fixture.h"
#include "web/connection_table.h"

namespace csta_transport_test_cpp {

using namespace pbx;
using namespace cti_test;

class csta_transport : public cti_fixture {
protected:
    // A connection from a trusted loopback peer, with its session made by
    // a first request.
    http_request& trusted_connection()
    {
        cti_neighbours.csta_trusted_peer = trusted_peer;
        http_request& c = connect("127.0.0.1");
        ask(c, request_xml("SnapshotDevice"));
        return c;
    }
};

TEST_F(csta_transport, frame_holds_length_and_invoke_id)
{
    const std::string xml(100, 'x');
    const std::string framed = str(csta_frame_message(shared_string("0001"), text(xml)));
    // The 4 leading bytes, 4 of invoke id and 100 of XML make 108, which is 0x6C. The explicit
    // size 4 keeps the zero bytes that would otherwise end the literal.
    EXPECT_EQ(framed, std::string("\x00\x00\x00\x6C", 4) + "0001" + xml);

    // 65535 bytes still fit the length field; one more would wrap it.
    EXPECT_EQ(csta_frame_message(shared_string("9999"), text(std::string(65527, 'y'))).length(), 65535);
    // 65528 bytes and the 8 of the header make 65536, one more than 16 bits hold. The caller gets
    // an empty string instead of a frame with a wrong length.
    EXPECT_TRUE(csta_frame_message(shared_string("9999"), text(std::string(65528, 'y'))).empty());
    EXPECT_TRUE(env->log->has("4 CSTA: message of 65536 bytes is too long for a frame, dropped", log_category_csta))
        << env->log->all();
}

// Frames are answered as they complete, in order, however the input is cut.
TEST_F(csta_transport, frames_are_answered_when_complete)
{
    const std::string a = frame("000a", request_xml("SnapshotDevice"));
    const std::string b = frame("000b", request_xml("SnapshotDevice"));
    struct case_ {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> answered; // invoke ids after each chunk, joined
    };
    // The cuts fall inside the header, right behind its 8 bytes, in the XML and in a second frame.
    // In "split in the length" the first 3 bytes end between the two length bytes, so the length
    // is not yet known and nothing may be answered.
    const case_ cases[] = {
        {"two in one input", {a + b}, {"000a000b"}},
        {"split in the body", {a.substr(0, 20), a.substr(20) + b}, {"", "000a000b"}},
        {"exactly the header waits", {a.substr(0, 8), a.substr(8)}, {"", "000a"}},
        {"split in the length", {a.substr(0, 3), a.substr(3)}, {"", "000a"}},
        {"second frame split", {a + b.substr(0, 30), b.substr(30)}, {"000a", "000b"}},
    };
    for (const case_& c : cases) {
        http_request& conn = trusted_connection();
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            std::string ids;
            for (const received& r : frames_of(input(conn, c.chunks[i]))) {
                EXPECT_EQ(r.xml.find("<SnapshotDeviceResponse"), r.xml.find('\n') + 1) << c.name;
                ids += r.invoke;
            }
            EXPECT_EQ(ids, c.answered[i]) << c.name << " chunk " << i;
        }
    }
}

TEST_F(csta_transport, length_below_header_closes_connection)
{
    for (int length : {0, 4, 7}) {
        http_request& c = trusted_connection();
        // The connection is gone after the bad frame, so its id is copied while c is still valid.
        const int32_t id = c.id;
        std::string bad = frame("0002", request_xml("SnapshotDevice"));
        // Overwrites the two length bytes of a good frame; 0, 4 and 7 are all less than the 8
        // bytes that the header itself takes.
        bad[2] = 0;
        bad[3] = char(length);
        input(c, bad);
        EXPECT_EQ(find_connection(id), nullptr) << length;
        EXPECT_TRUE(env->log->has("3 CSTA: invalid frame length " + std::to_string(length), log_category_csta))
            << env->log->all();
    }
}

TEST_F(csta_transport, peer_address_is_unmapped)
{
    struct case_ {
        std::string in;
        std::string out;
    };
    const std::string v4("\x7f\x00\x00\x01", 4);
    // Ten zero bytes, ff ff and the IPv4 address make the 16 bytes of a mapped address, which
    // comes back as its last 4. The other IPv6 address lacks the ff ff and stays whole, and an
    // empty one stays empty.
    const std::string mapped = std::string(10, '\0') + "\xff\xff" + v4;
    const std::string v6 = std::string(15, '\0') + "\x01";
    const case_ cases[] = {{v4, v4}, {mapped, v4}, {v6, v6}, {"", ""}};
    for (const case_& c : cases)
        EXPECT_EQ(str(csta_peer_address(text(c.in))), c.out);
}

TEST_F(csta_transport, trusted_peer_gets_session_without_expiry)
{
    // Set before the session is made, so a session that followed web_timeout would pick up this
    // short value.
    web_test::settings[setting_web_timeout] = "1";
    http_request& c = trusted_connection();
    ASSERT_EQ(session_map.count(c.session_id), 1u);
    const web_session& s = session_map.at(c.session_id);
    EXPECT_EQ(s.type, session_user);
    EXPECT_EQ(str(s.get("domain")), std::to_string(domain));
    EXPECT_EQ(str(s.get("login_domain")), std::to_string(domain));
    EXPECT_EQ(str(s.get("login_name")), str(account_address(ext41)));
    for (const char* name : {"user", "id", "login_id"})
        EXPECT_EQ(str(s.get(name)), std::to_string(ext41)) << name;
    EXPECT_EQ(str(s.get("tcp_socket")), std::to_string(c.id));
    EXPECT_EQ(c.session_id.length(), 20);
    // It lives as long as its connection: web_timeout does not end it, and
    // its monitor still gets events.
    EXPECT_FALSE(s.expiry_timer.armed());
    const std::vector<received> started = ask(c, monitor_xml("42"));
    ASSERT_EQ(started.size(), 1u);
    const int monitor = std::stoi(element(started[0].xml, "monitorCrossRefID"));
    web_test::run_due_timers();
    csta_send_to_monitor(monitor, shared_string("<Event/>"));
    const std::vector<received> events = frames_of(read(c.id));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].invoke, "9999");
    EXPECT_EQ(events[0].xml, "<Event/>");
}

TEST_F(csta_transport, unknown_trusted_entry_dispatches_with_domain_zero)
{
    cti_neighbours.csta_trusted_peer = trusted_peer;
    for (const char* bad : {"user", "domain"}) {
        trusted_user = std::string(bad) == "user" ? "77" : "41";
        trusted_domain = std::string(bad) == "domain" ? "nowhere.example" : "dom.example";
        http_request& c = connect("127.0.0.1");
        // Dispatched, not refused: the device is looked up in domain 0.
        const std::vector<received> answer = ask(c, request_xml("GetLogicalDeviceInformation", "<device>41</device>"));
        ASSERT_EQ(answer.size(), 1u) << bad;
        EXPECT_EQ(answer[0].xml, error_xml("invalidDeviceID")) << bad;
        EXPECT_TRUE(c.session_id.empty()) << bad;
    }
    EXPECT_TRUE(session_map.empty());
}

// Closing the connection ends its session with every monitor of it.
TEST_F(csta_transport, closing_connection_removes_session_and_monitors)
{
    http_request& c = trusted_connection();
    const shared_string id = c.session_id;
    ask(c, monitor_xml("41"));
    ask(c, monitor_xml("42"));
    http_request& other = trusted_connection();
    ask(other, monitor_xml("41"));
    ASSERT_EQ(csta_monitors.size(), 3);
    delete_connection(c.id);
    EXPECT_EQ(session_map.count(id), 0u);
    EXPECT_EQ(csta_monitors.count(shared_string("i"), id), 0);
    // Both connections had a monitor on 41. The one left belongs to the connection still open, so
    // removal goes by session and not by device.
    EXPECT_EQ(csta_monitors.size(), 1);
    EXPECT_TRUE(env->log->has("8 Deleted session map entry for " + str(session_id_for_log(id)), log_category_csta));
    EXPECT_TRUE(env->log->has("8 Remove HTTP session " + str(session_id_for_log(id)), log_category_csta));
}

TEST_F(csta_transport, send_to_monitor_failures_are_logged_and_dropped)
{
    http_request& c = trusted_connection();
    const std::vector<received> started = ask(c, monitor_xml("42"));
    const int monitor = std::stoi(element(started[0].xml, "monitorCrossRefID"));

    csta_send_to_monitor(999, shared_string("<Lost/>"));
    EXPECT_TRUE(env->log->has("8 Could not find session id for monitor id 999", log_category_csta));

    // A monitor row whose session is gone (the map entry erased by hand).
    const shared_string id = c.session_id;
    // Erasing the map entry directly bypasses the closing of the connection, which would remove
    // the monitor too, so the monitor row stays and still names the session id.
    session_map.erase(id);
    csta_send_to_monitor(monitor, shared_string("<Lost/>"));
    EXPECT_TRUE(env->log->has("5 No session for sending CSTA content to session id " + str(session_id_for_log(id)),
                              log_category_csta))
        << env->log->all();

    // A session whose connection is gone.
    find_or_create_session(id).set("tcp_socket", shared_string(12345));
    // The session is back under its old id, so the lookup now gets one step further and fails at
    // the connection.
    csta_send_to_monitor(monitor, shared_string("<Lost/>"));
    EXPECT_TRUE(env->log->has("5 Could not find socket 12345", log_category_csta));
    EXPECT_EQ(read(c.id), "");
}

TEST_F(csta_transport, event_waits_for_answer_and_for_held_output)
{
    http_request& c = trusted_connection();
    const std::vector<received> started = ask(c, monitor_xml("42"));
    const int monitor = std::stoi(element(started[0].xml, "monitorCrossRefID"));

    // At any other time it goes out at once.
    csta_send_to_monitor(monitor, shared_string("<Now/>"));
    std::vector<received> got = frames_of(read(c.id));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].xml, "<Now/>");
    // "<Now/>" has 6 bytes and the frame header 8.
    EXPECT_TRUE(env->log->has("7 Send 14 bytes", log_category_csta)) << env->log->all();

    // Raised while a request of the connection is handled: after its answer.
    c.csta_busy = true;
    csta_send_to_monitor(monitor, shared_string("<During/>"));
    EXPECT_EQ(read(c.id), "");
    c.csta_busy = false;
    got = ask(c, request_xml("SnapshotDevice"), "0007");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].invoke, "0007");
    EXPECT_EQ(got[1].invoke, "9999");
    EXPECT_EQ(got[1].xml, "<During/>");
    EXPECT_FALSE(c.csta_busy);
    EXPECT_TRUE(c.csta_queue.empty());

    // While output is held it waits in the output queue.
    c.output_held = true;
    // csta_busy is false here, so what stops the event is the held output alone; it is kept and
    // not dropped.
    csta_send_to_monitor(monitor, shared_string("<Held/>"));
    EXPECT_TRUE(env->log->has("5 Output suspended", log_category_csta));
    EXPECT_EQ(read(c.id), "");
    c.output_held = false;
    c.schedule_output();
    got = frames_of(read(c.id));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].xml, "<Held/>");
}

} // namespace csta_transport_test_cpp
