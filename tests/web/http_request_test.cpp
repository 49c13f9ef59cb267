/*
 * Tests a single http_request at a time: its idle timeout, the holding of its output, the
 * compression of a body and the session lookup. Objects that need a timer or a peer come from
 * create_connection, while the compression and session tests use a plain local object. Sent text
 * is read back through a peer_end attached before the first send. The hold ends when the test
 * calls ctrl_timer_queue.next(), not by waiting out its two seconds.
 */
#include "web/http_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/inflate.h"
#include "web/web_session.h"
#include "web_test_support.h"

namespace http_request_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

class http_request_fixture : public ::testing::Test {
protected:
    environment env_;
};

// The result is in ticks of counter_frequency per second, not in milliseconds; position is
// dereferenced at once, so the timer has to be armed.
int64_t deadline_of(const timeout& t) { return t.position->first; }

} // namespace

using http_request_test = http_request_fixture;

TEST_F(http_request_test, set_timeout_keeps_the_largest_value_and_restarts_the_period)
{
    struct case_ {
        int kind;
        int before_ms;
        int seconds;
        int after_ms;
        bool armed;
    };
    // Seconds are compared as milliseconds: 600 gives 600000, above 8000, and replaces it, while 3
    // gives 3000 and leaves 60000 alone.
    const case_ cases[] = {
        {connection_http, 60000, 3, 60000, true},    // never lowered
        {connection_http, 60000, 0, 60000, true},    // 0 re-arms the current value
        {connection_http, 8000, 600, 600000, true},  // raised
        {connection_sip, 8000, 3, 8000, true},
        {connection_websocket, 60000, 600, 60000, false}, // its own code arms it
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.seconds);
        http_request& c = create_connection();
        c.kind = k.kind;
        c.idle_timeout_ms = k.before_ms;
        c.set_timeout(k.seconds);
        EXPECT_EQ(c.idle_timeout_ms, k.after_ms);
        EXPECT_EQ(c.idle_timer.armed(), k.armed);
        if (k.armed) {
            EXPECT_EQ(c.idle_timer.remaining_seconds(), k.after_ms / 1000);
        }
    }

    // Every call starts the full period again: a later call moves the
    // deadline on although the value stays.
    http_request& c = create_connection();
    c.set_timeout(60);
    const int64_t first = deadline_of(c.idle_timer);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.set_timeout(3);
    // Twenty milliseconds in ticks, multiplied before dividing to keep the precision. Had the 3
    // replaced the 60, the deadline would have moved back and the difference would be negative.
    EXPECT_GE(deadline_of(c.idle_timer) - first, 20 * counter_frequency / 1000);
    EXPECT_EQ(c.idle_timer.remaining_seconds(), 60);
}

TEST_F(http_request_test, a_hold_delivers_what_was_sent_meanwhile_together)
{
    http_request& c = create_connection();
    peer_end peer;
    peer.attach(c);

    // Zero seconds means no hold: text sent afterwards reaches the peer at once.
    c.slowdown(0);
    EXPECT_FALSE(c.output_held);
    EXPECT_FALSE(c.slowdown_timer.armed());
    c.send(shared_string("now"));
    EXPECT_EQ(peer.read_once(), "now");

    c.slowdown(2);
    EXPECT_EQ(c.slowdown_timer.remaining_seconds(), 2);
    c.send(shared_string("first "));
    c.send(shared_string("second"));
    EXPECT_EQ(peer.read_once(50), "");
    // The hold's timer fires: both pieces leave in one write.
    ctrl_timer_queue.next();
    EXPECT_FALSE(c.output_held);
    EXPECT_EQ(peer.read_once(), "first second");
}

TEST_F(http_request_test, compress_body_needs_a_compressible_type_and_exactly_deflate)
{
    struct case_ {
        const char* type;
        const char* accepted;
        bool deflated;
    };
    // Type and encoding are compared as whole texts, so a charset after the type or a second
    // encoding in the list already prevents compression.
    const case_ cases[] = {
        {"application/json", "deflate", true},
        {"text/html", "deflate", true},
        {"text/html; charset=utf-8", "deflate", false},
        {"image/png", "deflate", false},
        {"text/html", "gzip, deflate", false},
        {"text/html", "", false},
    };
    const shared_string original(std::string(3000, 'x').c_str());
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.type) + " / " + k.accepted);
        http_request c;
        c.accept_encoding = k.accepted;
        shared_string headers("Content-Type: x\r\n"), body = original;
        c.compress_body(shared_string(k.type), headers, body);
        if (!k.deflated) {
            EXPECT_EQ(str(headers), "Content-Type: x\r\n");
            EXPECT_TRUE(body.equals(original));
            continue;
        }
        EXPECT_EQ(str(headers), "Content-Type: x\r\nContent-Encoding: deflate\r\n");
        std::vector<shared_string> pieces;
        inflate_stream(body, pieces);
        std::string inflated;
        for (const shared_string& p : pieces)
            inflated += str(p);
        EXPECT_EQ(inflated, str(original));
        // A complete stream: empty final block and the Adler-32 at its end.
        EXPECT_EQ(str(body.right(6)).substr(0, 2), std::string("\x03\x00", 2));
    }
}

TEST_F(http_request_test, has_session_asks_the_session_map)
{
    http_request c;
    c.session_id = "abc";
    EXPECT_FALSE(c.has_session());
    find_or_create_session(shared_string("abc"));
    EXPECT_TRUE(c.has_session());
    c.session_id = "abd";
    EXPECT_FALSE(c.has_session());
}

} // namespace http_request_test_cpp
