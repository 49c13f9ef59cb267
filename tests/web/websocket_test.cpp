/*
 * Checks the WebSocket side of the web server at three depths. Plain tests call the key, header
 * and unmask helpers directly. Fixture tests upgrade a connection in-process, push hand-built
 * frames into its on_input, and judge the result by the bytes sent back, the timers and the
 * entries in the global log. The last two tests run a real python3 client and a headless Chromium
 * against a listening server. Received messages are read back from the log, so a test that reuses
 * a connection clears the log between steps.
 */
#include "web/websocket.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <filesystem>

#include "core/encoding.h"
#include "core/files.h"
#include "core/inflate.h"
#include "crypto/certificate_store.h"
#include "dispatch_fixture.h"
#include "presence/neighbours.h"
#include "presence/user_state.h"
#include "support/seam_override.h"
#include "support/made_once.h"
#include "support/run_peer.h"

namespace websocket_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// A client frame: FIN unless fin is false, RSV1 when compressed, masked
// with a fixed key unless masked is false.
std::string frame(int opcode, const std::string& payload, bool masked = true, bool fin = true,
                  bool compressed = false)
{
    std::string out;
    // The opcode fills the low bits: a final compressed text frame starts with 0x80 | 0x40 | 1 =
    // 0xc1, a first fragment without compression with 0x01.
    out.push_back(char((fin ? 0x80 : 0) | (compressed ? 0x40 : 0) | opcode));
    const char mask_bit = masked ? char(0x80) : 0;
    const uint64_t n = payload.size();
    // Takes the shortest length form that fits: 125 sits in the second byte itself, 126 needs the
    // marker 126 and two bytes, 65536 the marker 127 and eight. The length goes out high byte
    // first, and each cast keeps the low eight bits, so 300 becomes 0x01 0x2c.
    if (n < 126) {
        out.push_back(char(mask_bit | char(n)));
    } else if (n <= 65535) {
        out.push_back(char(mask_bit | 126));
        out.push_back(char(n >> 8));
        out.push_back(char(n));
    } else {
        out.push_back(char(mask_bit | 127));
        for (int i = 7; i >= 0; --i)
            out.push_back(char(n >> (8 * i)));
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    // The key stands between the length and the payload; an unmasked frame has no gap there.
    if (masked)
        out.append(key, 4);
    // i & 3 repeats the four key bytes, so payload byte 4 meets 0x12 again. The receiver undoes
    // this with the same XOR.
    for (size_t i = 0; i < n; ++i)
        out.push_back(masked ? char(payload[i] ^ key[i & 3]) : payload[i]);
    return out;
}

// Lower risk of surprises in text: NUL bytes and line ends become plain digits, which lets binary
// data travel line by line and show up readably in a failed comparison.
std::string hex_of(const std::string& bytes) { return str(hex_encode(text(bytes), false)); }

// Messages compressed by python3's zlib as a permessage-deflate sender
// does: raw deflate, one sync flush per message, the trailing 00 00 ff ff
// removed, the window shared from message to message.
std::vector<std::string> python_deflated(const std::vector<std::string>& messages)
{
    // One compressor object serves all lines, which is what makes later messages refer back to
    // earlier ones. The window size -15 selects raw deflate with a 32 KiB window and no zlib
    // header.
    std::string script = "import sys, zlib\nc = zlib.compressobj(9, zlib.DEFLATED, -15)\n";
    script += "for line in sys.stdin.read().split('\\n'):\n";
    // Splitting after the last line end leaves an empty piece, skipped here. An empty message
    // would be skipped as well, so the result would then have fewer entries than the input.
    script += "    if not line: continue\n";
    script += "    d = c.compress(bytes.fromhex(line)) + c.flush(zlib.Z_SYNC_FLUSH)\n";
    script += "    assert d.endswith(b'\\x00\\x00\\xff\\xff')\n";
    script += "    print(d[:-4].hex())\n";
    std::string input;
    // Hex with one message per line keeps a payload that contains a line end from being read as
    // two messages.
    for (const std::string& m : messages)
        input += hex_of(m) + "\n";
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/pbx_ws_XXXXXX";
    std::vector<std::string> out;
    if (!mkdtemp(dir))
        return out;
    const std::string path = std::string(dir) + "/deflate.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before python3 opens it.
    std::ofstream(path) << script;
    const peer::result r = peer::run("python3 " + path, input);
    unlink(path.c_str());
    rmdir(dir);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has one to return. Callers find out from the number of entries.
    EXPECT_TRUE(r.ok) << r.out;
    size_t at = 0;
    // Each output line is decoded back to bytes. If the last line has no line end, find gives
    // npos, substr takes the rest and the loop stops at the size.
    while (at < r.out.size()) {
        const size_t end = r.out.find('\n', at);
        out.push_back(str(hex_decode(text(r.out.substr(at, end - at)))));
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return out;
}

// Stops before the blank line, so a test can add version, cookie and extension headers; it has to
// append the closing "\r\n" itself. The key is the sample from the RFC, whose accept value is
// known in advance.
const std::string upgrade_head =
    "GET /websocket?domain=pbx.test&user=40 HTTP/1.1\r\nHost: pbx.test\r\nConnection: keep-alive, Upgrade\r\n"
    "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

// Adds a logged-in session for alice to the dispatch fixture, records presence pushes, and
// supplies the steps the tests share: upgrade, feed bytes, read the processed messages. GoogleTest
// builds a new fixture object for each test, so a changed cookie_line does not reach the next one.
class websocket_test : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        // The user states the presence pushes to the web clients.
        presence_neighbours.send_to_web_client = [](int32_t id, const shared_string& text) {
            // Ends up in web_calls as one line of text, which the upgrade test compares as a
            // whole.
            call("user_state to " + std::to_string(id) + " " + str(text));
        };
        session("ws1", session_user, alice);
    }

    // A connection upgraded with the session ws1 (permessage-deflate when
    // asked); the 101 answer is read away.
    http_request& upgraded(bool deflate = false)
    {
        // The reference lasts only as long as the connection; after delete_connection or a close
        // by the server, go through find_connection with a saved id.
        http_request& c = connection();
        const std::string answer =
            exchange(c, upgrade_head + "Sec-WebSocket-Version: 13\r\n" + cookie_line +
                            (deflate ? "Sec-WebSocket-Extensions: permessage-deflate\r\n" : "") + "\r\n");
        // Non-fatal checks, as the function must return a reference. After a failed upgrade the
        // test goes on with a plain HTTP connection and reports further failures.
        EXPECT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
        EXPECT_EQ(c.kind, connection_websocket);
        // Drops what the upgrade itself recorded, such as the user state push, so that a test sees
        // its own calls only.
        web_calls.clear();
        return c;
    }

    std::string input(http_request& c, const std::string& bytes)
    {
        // Hands the bytes straight to the connection, then returns what it wrote to its peer, or
        // an empty string when it stayed silent. The input may have ended the connection, so a
        // test that expects this must not touch c afterwards.
        c.on_input(text(bytes), ticks_now());
        return peer.read();
    }

    // The messages the command processor took, oldest first, as it logged
    // them.
    static std::vector<std::string> messages()
    {
        // Depends on the web server's log being detailed enough to hold the entries: the payload
        // is taken from the extra part of each one whose text starts with "Received websocket ".
        std::vector<std::string> out;
        // Held while the list is walked. The strings are copied out, so callers compare them
        // without the lock.
        log_lock.lock("test", 1);
        for (const log_message& m : global_log.messages)
            if (m.category == log_category_webserver && str(m.text).rfind("Received websocket ", 0) == 0)
                out.push_back(str(m.extra));
        log_lock.unlock("test", 2);
        return out;
    }
    void clear_messages() const { env->log->clear(); }

    // Tests that log in as someone else replace this before calling upgraded(), which reads it at
    // that moment.
    std::string cookie_line = "Cookie: session=ws1\r\n";
    // Built together with the fixture, and so before SetUp puts its own send_to_web_client into
    // presence_neighbours.
    test_support::seam_override<presence_services> saved_presence_{presence_neighbours};
};

} // namespace

TEST(websocket, the_accept_key_of_the_rfc_sample)
{
    EXPECT_EQ(str(websocket_accept_key(shared_string("dGhlIHNhbXBsZSBub25jZQ=="))), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // White space around the key, including the line end, must not enter the hash: the result is
    // the same as for the bare key.
    EXPECT_EQ(str(websocket_accept_key(shared_string(" \tdGhlIHNhbXBsZSBub25jZQ==\r\n"))),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(websocket, sent_headers_take_two_four_or_ten_bytes)
{
    struct case_ {
        uint64_t length;
        std::string header;
    };
    // Lengths on both sides of each change of form. 65536 is 0x10000, hence 01 00 00 at the end,
    // and 70000 is 0x11170. Strings with NUL bytes are given their size, as the literal would
    // otherwise end at the first one.
    const case_ cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, std::string("\x81\x7e\xff\xff", 4)},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
        {70000, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10)},
    };
    for (const case_& k : cases) {
        // Ten bytes hold the longest header: two fixed ones and a 64-bit length. The return value
        // tells how many were filled, and only those are compared.
        uint8_t out[10];
        const int n = websocket_frame_header(websocket_text, k.length, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), k.header) << k.length;
    }
}

TEST(websocket, unmasking_matches_the_byte_by_byte_rule)
{
    const uint8_t key[4] = {0xa1, 0x02, 0xf3, 0x44};
    // Zero, a length that is no multiple of the key size, and 31, 32, 33 around a block border:
    // code that works in larger steps has to get the remaining bytes right too. 1000 is 31 blocks
    // of 32 and 8 bytes more.
    for (size_t n : {size_t(0), size_t(3), size_t(8), size_t(31), size_t(32), size_t(33), size_t(1000)}) {
        std::vector<uint8_t> in(n), out(n);
        // Because 7 is odd, the pattern takes 256 different values before it repeats, so a byte
        // read from a nearby wrong place shows up.
        for (size_t i = 0; i < n; ++i)
            in[i] = uint8_t(i * 7 + 1);
        websocket_unmask(in.data(), out.data(), n, key);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(out[i], uint8_t(in[i] ^ key[i % 4])) << n << " " << i;
    }
}

TEST_F(websocket_test, the_upgrade_needs_a_session_and_version_13)
{
    struct case_ {
        const char* what;
        std::string request;
        const char* allow_wrtc_trunk;
        std::string answer_starts; // empty: no answer at all
    };
    const std::string v13 = "Sec-WebSocket-Version: 13\r\n";
    // Two ways lead to a 101: a known session, or the call button page while allow_wrtc_trunk is
    // "true". A wrong version gets silence and not a 403, and a request that does not ask for a
    // WebSocket over HTTP/1.1 is served as an ordinary page.
    const case_ cases[] = {
        {"session, version 13", upgrade_head + v13 + cookie_line + "\r\n", "false", "HTTP/1.1 101 "},
        {"session, version 8", upgrade_head + "Sec-WebSocket-Version: 8\r\n" + cookie_line + "\r\n", "false", ""},
        {"no session", upgrade_head + v13 + "\r\n", "false", "HTTP/1.1 403 Forbidden\r\n"},
        {"unknown session", upgrade_head + v13 + "Cookie: session=nope\r\n\r\n", "false",
         "HTTP/1.1 403 Forbidden\r\n"},
        {"call button, not allowed",
         "GET /usr_callbutton.htm HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n" + v13 + "\r\n", "false",
         "HTTP/1.1 403 Forbidden\r\n"},
        {"call button, allowed",
         "GET /usr_callbutton.htm HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n" + v13 + "\r\n", "true",
         "HTTP/1.1 101 "},
        {"Upgrade other than websocket", "GET /usr_index.htm HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n" +
                                             cookie_line + "\r\n",
         "false", "HTTP/1.1 200 "},
        {"HTTP/1.0 never upgrades", "GET /usr_index.htm HTTP/1.0\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n" +
                                        v13 + cookie_line + "\r\n",
         "false", "HTTP/1.0 200 "},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        settings[setting_allow_wrtc_trunk] = k.allow_wrtc_trunk;
        http_request& c = connection();
        const std::string answer = exchange(c, k.request);
        // Needs its own branch: searching for an empty prefix succeeds at position 0 for any
        // answer, so the check below would pass whatever came back.
        if (k.answer_starts.empty()) {
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_EQ(answer.rfind(k.answer_starts, 0), 0u) << answer;
        }
        if (k.answer_starts.rfind("HTTP/1.1 403", 0) == 0) {
            EXPECT_NE(answer.find("<h1>Session not found</h1>"), std::string::npos);
        }
        // The kind changes with the 101 and in no other case, also when nothing was answered.
        EXPECT_EQ(c.kind, k.answer_starts == "HTTP/1.1 101 " ? connection_websocket : connection_http);
        delete_connection(c.id);
    }
}

TEST_F(websocket_test, the_upgrade_answer_is_exact_and_arms_the_keep_alive)
{
    struct case_ {
        const char* extensions;
        bool deflate;
    };
    // The extension is matched as a whole name anywhere in the list, with or without parameters,
    // so permessage-deflate-x does not count. The answer names it without parameters in each
    // accepted case.
    const case_ cases[] = {
        {"", false},
        {"Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n", true},
        {"Sec-WebSocket-Extensions: x-webkit-deflate-frame, permessage-deflate;server_no_context_takeover\r\n", true},
        {"Sec-WebSocket-Extensions: permessage-deflate-x\r\n", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.extensions);
        web_calls.clear();
        http_request& c = connection();
        const std::string answer =
            exchange(c, upgrade_head + "Sec-WebSocket-Version: 13\r\n" + cookie_line + k.extensions + "\r\n");
        // Compared in full, so the order of the headers and the blank line at the end are part of
        // the check.
        EXPECT_EQ(answer, std::string("HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: websocket\r\n"
                                      "Connection: Upgrade\r\n") +
                              (k.deflate ? "Sec-WebSocket-Extensions: permessage-deflate\r\n" : "") +
                              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
        EXPECT_EQ(c.ws_inflate != nullptr, k.deflate);
        // The ping falls due after 10 seconds and the close after 15, which leaves the peer 5
        // seconds to answer a ping before the connection goes.
        EXPECT_EQ(c.ws_timer.remaining_seconds(), 10);
        EXPECT_EQ(c.idle_timer.remaining_seconds(), 15);
        // Without permissions the connection keeps the session's binding.
        EXPECT_EQ(c.account, alice);
        // Exactly one push: the new client learns the state of its account without asking.
        EXPECT_EQ(web_calls,
                  std::vector<std::string>{"user_state to " + std::to_string(c.id) + " " + str(user_state_json(alice))});
        delete_connection(c.id);
    }
}

TEST_F(websocket_test, the_upgrade_binds_the_named_account_only_with_permission)
{
    // Static, so that the two hooks can read them without capturing anything; the loop changes
    // them before each upgrade.
    static bool admin = false, user = false;
    web_dispatch.is_domain_admin = [](http_request&, int32_t) { return admin; };
    web_dispatch.is_user = [](http_request&, int32_t) { return user; };
    session("ws2", session_user, bob);
    cookie_line = "Cookie: session=ws2\r\n";
    struct case_ {
        bool admin, user;
        int32_t account;
    };
    // The session belongs to bob while the request asks for user 40, which is alice. Either
    // permission alone is enough to switch the connection to her; without both it stays with bob.
    const case_ cases[] = {{false, false, bob}, {true, false, bob}, {true, true, alice}, {false, true, alice}};
    for (const case_& k : cases) {
        SCOPED_TRACE(std::to_string(k.admin) + std::to_string(k.user));
        admin = k.admin;
        user = k.user;
        http_request& c = upgraded();
        EXPECT_EQ(c.account, k.account);
        EXPECT_EQ(c.domain, domain);
        delete_connection(c.id);
    }
}

TEST_F(websocket_test, the_upgrade_log_hides_credentials_and_bytes_behind_the_head_are_frames)
{
    http_request& c = connection();
    // The frame follows the blank line in the same read. It has to be handled right after the
    // switch, since no later input would come to trigger it.
    const std::string answer =
        exchange(c, upgrade_head + "Sec-WebSocket-Version: 13\r\nCookie: session=ws1\r\n\r\n" + frame(1, "first"));
    EXPECT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u);
    EXPECT_EQ(messages(), std::vector<std::string>{"first"});
    // All texts and extras go into one string, so the search for the session id covers the entire
    // log and not just the entry of the upgrade.
    std::string all;
    log_lock.lock("test", 1);
    for (const log_message& m : global_log.messages)
        all += str(m.text) + "\n" + str(m.extra) + "\n";
    log_lock.unlock("test", 2);
    EXPECT_NE(all.find("Websocket connection " + std::to_string(c.id) + "\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Cookie: ***"), std::string::npos) << all;
    EXPECT_EQ(all.find("session=ws1"), std::string::npos) << all;
    EXPECT_NE(all.find("Switch to websocket\nHTTP/1.1 101 "), std::string::npos) << all;
}

TEST_F(websocket_test, frames_are_cut_from_the_input_as_they_complete)
{
    http_request& c = upgraded();
    // Two frames in one read, in order.
    input(c, frame(1, "one") + frame(2, std::string("t\0o", 3)));
    EXPECT_EQ(messages(), (std::vector<std::string>{"one", std::string("t\0o", 3)}));
    // One frame in three reads: processed once, when its last byte arrives.
    clear_messages();
    // 300 bytes of payload need 2 + 2 + 4 = 8 header bytes, 308 in total. The first piece ends
    // inside the two fixed bytes, the second at offset 151 with 143 payload bytes present, and the
    // third brings the rest.
    const std::string f = frame(1, std::string(300, 'x'));
    input(c, f.substr(0, 1));
    input(c, f.substr(1, 150));
    EXPECT_TRUE(messages().empty());
    input(c, f.substr(151));
    EXPECT_EQ(messages(), std::vector<std::string>{std::string(300, 'x')});
    // A completed frame leaves nothing behind that could be taken for the start of the next one.
    EXPECT_TRUE(c.input.empty());
    // Unmasked and 64-bit lengths are taken like any other.
    clear_messages();
    input(c, frame(1, "plain", false) + frame(1, std::string(70000, 'y')));
    EXPECT_EQ(messages(), (std::vector<std::string>{"plain", std::string(70000, 'y')}));
    // Close frames and unknown opcodes are dropped without an answer.
    clear_messages();
    EXPECT_EQ(input(c, frame(8, "\x03\xe8") + frame(3, "x") + frame(11, "y")), "");
    EXPECT_TRUE(messages().empty());
    EXPECT_NE(find_connection(c.id), nullptr);
    // A compressed frame without permessage-deflate arrives as it is.
    input(c, frame(1, "\xca\xcf\x01\x00", true, true, true));
    EXPECT_EQ(messages(), std::vector<std::string>{"\xca\xcf\x01\x00"});
}

TEST_F(websocket_test, pings_are_answered_and_both_timers_restart)
{
    http_request& c = upgraded();
    // Cleared first, so the values read below can come only from the ping.
    c.ws_timer.clear();
    c.idle_timer.clear();
    // The answer is 0x80 | 10 = 0x8a, the length 3 and the same payload, unmasked. The literal is
    // split because a, b and c are hex digits and would be taken into the \x03 escape.
    EXPECT_EQ(input(c, frame(9, "abc")), "\x8a\x03" "abc");
    EXPECT_EQ(c.ws_timer.remaining_seconds(), 10);
    EXPECT_EQ(c.idle_timer.remaining_seconds(), 15);
    c.ws_timer.clear();
    c.idle_timer.clear();
    // A pong gets no reply, yet it restarts both timers just as a ping does.
    EXPECT_EQ(input(c, frame(10, "")), "");
    EXPECT_TRUE(c.ws_timer.armed());
    EXPECT_TRUE(c.idle_timer.armed());
    // Text messages do not keep the connection.
    c.ws_timer.clear();
    c.idle_timer.clear();
    input(c, frame(1, "hello"));
    EXPECT_FALSE(c.ws_timer.armed());
    EXPECT_FALSE(c.idle_timer.armed());
    EXPECT_EQ(messages(), std::vector<std::string>{"hello"});
}

TEST_F(websocket_test, the_system_pings_and_closes_a_silent_connection)
{
    http_request& c = upgraded();
    const int32_t id = c.id;
    // The ping timer: a ping with an empty payload, nothing re-armed.
    callback_argument ping = c.ws_timer.argument;
    c.ws_timer.clear();
    ping.call();
    EXPECT_EQ(peer.read(), std::string("\x89\x00", 2));
    EXPECT_FALSE(c.ws_timer.armed());
    // The close timer, 15 s after the last ping or pong: the connection goes.
    EXPECT_EQ(c.idle_timer.remaining_seconds(), 15);
    // Calling this deletes the connection, after which c is dangling. The checks that follow use
    // the id saved at the start.
    callback_argument close = c.idle_timer.argument;
    close.call();
    EXPECT_EQ(find_connection(id), nullptr);
    EXPECT_EQ(env->log->count("6 Delete websocket connection " + std::to_string(id) + " from 192.0.2.10:40000"), 1)
        << env->log->all();
    // A ping for a connection that is gone does nothing.
    send_websocket_ping(id);
}

TEST_F(websocket_test, input_refreshes_the_session)
{
    settings[setting_session_timeout] = "1200";
    http_request& c = upgraded();
    web_session& s = find_or_create_session(shared_string("ws1"));
    // Cleared so that the 1200 seconds can only come from the input below. A pong is enough,
    // though it carries no message.
    s.expiry_timer.clear();
    input(c, frame(10, ""));
    EXPECT_EQ(s.expiry_timer.remaining_seconds(), 1200);
}

TEST_F(websocket_test, sent_frames_have_minimal_headers)
{
    http_request& c = upgraded();
    for (int n : {125, 126, 65535, 65536}) {
        c.send_websocket(websocket_text, text(std::string(size_t(n), 'p')));
        // Sent frames have no mask key, so the header is just the two fixed bytes plus 0, 2 or 8
        // bytes of length.
        const size_t header = n < 126 ? 2u : n <= 65535 ? 4u : 10u;
        std::string sent;
        // What the socket did not take at once goes out as the main loop
        // would send it.
        for (int i = 0; i < 100 && sent.size() < size_t(n) + header; ++i) {
            // The socket may take a large frame in parts, so reading and sending alternate until
            // everything has arrived. The limit of 100 rounds turns a stall into a failed size
            // check instead of an endless loop.
            sent += peer.read_once(200);
            c.schedule_output();
        }
        ASSERT_EQ(sent.size(), size_t(n) + header) << n;
        EXPECT_EQ(uint8_t(sent[0]), 0x81);
        EXPECT_EQ(sent.substr(header), std::string(size_t(n), 'p'));
    }
}

TEST_F(websocket_test, permessage_deflate_messages_share_the_window)
{
    const std::string first = "{\"action\":\"subscribe\",\"events\":\"user-state call-state feature-key\"}";
    const std::string second = "{\"action\":\"subscribe\",\"events\":\"user-state call-state\"}";
    const std::string third(5000, 'z');
    const std::vector<std::string> z = python_deflated({first, second, third});
    ASSERT_EQ(z.size(), 3u);
    // The second refers back into the first: shorter than alone.
    EXPECT_LT(z[1].size(), 20u);
    http_request& c = upgraded(true);
    // The messages must go in in the order they were compressed, because each is inflated against
    // the output of those before it.
    input(c, frame(1, z[0], true, true, true) + frame(1, z[1], true, true, true));
    // The third fragmented: compressed flag on the first fragment only.
    input(c, frame(1, z[2].substr(0, 5), true, false, true) + frame(0, z[2].substr(5, 3), true, false) +
                 frame(9, "p") + frame(0, z[2].substr(8), true, true));
    EXPECT_EQ(messages(), (std::vector<std::string>{first, second, third}));
}

TEST_F(websocket_test, fragments_are_joined_into_one_message)
{
    http_request& c = upgraded();
    // The last fragment is unmasked while the others are masked: masking is decided for each
    // frame, not for the whole message.
    const std::string pong = input(c, frame(1, "hel", true, false) + frame(0, "lo ", true, false) + frame(9, "") +
                                          frame(0, "world", false, true));
    EXPECT_EQ(messages(), std::vector<std::string>{"hello world"});
    // The ping between the fragments was answered meanwhile.
    EXPECT_EQ(pong, std::string("\x8a\x00", 2));
    // A continuation without a message in progress is dropped; a new
    // message drops one left unfinished.
    clear_messages();
    // "stray" has nothing to continue. "lost" opens a message that "new" replaces, and as "new" is
    // final, "orphan" again finds none open.
    input(c, frame(0, "stray") + frame(1, "lost", true, false) + frame(2, "new") + frame(0, "orphan"));
    EXPECT_EQ(messages(), std::vector<std::string>{"new"});
}

TEST_F(websocket_test, messages_beyond_the_limit_end_the_connection)
{
    // One byte over 1 MiB. Zeros compress to roughly a thousandth, so the frame itself is small
    // and only the inflated size crosses the limit.
    const std::string zeros_z = python_deflated({std::string(1048577, '\0')}).at(0);
    struct case_ {
        const char* what;
        const char* max_tcp_length;
        std::vector<std::string> frames;
        bool deflate;
        bool closed;
    };
    // One half is below the limit of 1048576, both together make 1200000: over that limit, but
    // under 2000000.
    const std::string half(600000, 'h');
    // A max_tcp_length of "0" leaves the limit at 1048576. The two announced lengths come as bare
    // headers, so the connection must close before any payload arrives: 0x200000 is 2 MiB, and
    // 0x100000005 would look like 5 if it were cut to 32 bits.
    const case_ cases[] = {
        {"fragments over 1 MiB", "0", {frame(1, half, true, false), frame(0, half, true, true)}, false, true},
        {"fragments under a larger max_tcp_length", "2000000",
         {frame(1, half, true, false), frame(0, half, true, true)}, false, false},
        {"a frame announcing more than the limit", "0",
         {std::string("\x81\x7f\x00\x00\x00\x00\x00\x20\x00\x00", 10)}, false, true},
        {"a frame announcing more than 4 GiB", "0", {std::string("\x81\x7f\x00\x00\x00\x01\x00\x00\x00\x05", 10)},
         false, true},
        {"a message that inflates past the limit", "0", {frame(1, zeros_z, true, true, true)}, true, true},
        {"the same under a larger limit", "2000000", {frame(1, zeros_z, true, true, true)}, true, false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        settings[setting_max_tcp_length] = k.max_tcp_length;
        clear_messages();
        // A new capture for each case, so that the count of the closing line below is not raised
        // by an earlier one.
        env->log.emplace(log_category_webserver, 9);
        http_request& c = upgraded(k.deflate);
        const int32_t id = c.id;
        for (const std::string& f : k.frames) {
            // Looked up again before each frame, since the one before may have deleted the
            // connection. Here that is a failure: only the last frame of a case may close it.
            http_request* open = find_connection(id);
            ASSERT_NE(open, nullptr);
            open->on_input(text(f), ticks_now());
        }
        EXPECT_EQ(find_connection(id) == nullptr, k.closed);
        // An oversized message is dropped whole; no part of it reaches the command processor.
        EXPECT_EQ(messages().size(), k.closed ? 0u : 1u);
        if (k.closed) {
            EXPECT_EQ(env->log->count("3 Websocket " + std::to_string(id) + ": message longer than " +
                                      (std::string(k.max_tcp_length) == "0" ? "1048576" : k.max_tcp_length) +
                                      " bytes dropped, connection closed"),
                      1)
                << env->log->all();
        } else {
            // The closed cases have already lost their connection, so only the open ones are
            // deleted here.
            delete_connection(id);
        }
    }
}

TEST_F(websocket_test, traffic_is_logged_as_text_or_hex_and_watched_peers_as_packets)
{
    // Stands in for the real text test: at least 16 bytes, each from 0x20 to 0x7f or a line end.
    // This is why the 15-byte message below is logged as hex and the 16-byte one as text.
    web_dispatch.is_printable_text = [](const shared_string& t) {
        if (t.length() < 16)
            return false;
        for (int i = 0; i < t.length(); ++i) {
            const unsigned char b = static_cast<unsigned char>(t.at(i));
            if ((b < 0x20 || b > 0x7f) && b != '\r' && b != '\n')
                return false;
        }
        return true;
    };
    log_domain(9);
    http_request& c = upgraded();
    // Puts category, level, text and extra of each sent frame into one line, so a frame logged in
    // the wrong category shows up in the comparison.
    auto lines = [] {
        std::vector<std::string> out;
        log_lock.lock("test", 1);
        for (const log_message& m : global_log.messages)
            if (str(m.text).rfind("Send websocket", 0) == 0)
                out.push_back(std::to_string(m.category) + " " + std::to_string(m.level) + " " + str(m.text) + " | " +
                              str(m.extra));
        log_lock.unlock("test", 2);
        return out;
    };
    const std::string id = std::to_string(c.id);
    env->log->clear();
    c.send_websocket(websocket_text, shared_string("fifteen bytes!!"));
    c.send_websocket(websocket_text, shared_string("sixteen bytes!!!"));
    EXPECT_EQ(lines(), (std::vector<std::string>{"5 9 Send websocket " + id + " | " + hex_of("fifteen bytes!!"),
                                                 "5 9 Send websocket " + id + " | sixteen bytes!!!"}));

    // A watched peer: always in the packets category at level 5, even with
    // the web server's log off; a ping is not a text frame.
    settings[setting_log_sip_watchlist] = "192.0.2.10";
    env->log.emplace(log_category_webserver, 0);
    c.send_websocket(websocket_text, shared_string("seventeen bytes!!"));
    c.send_websocket(websocket_ping, shared_string());
    EXPECT_EQ(lines(), std::vector<std::string>{"15 5 Send websocket " + id + " | seventeen bytes!!"});
    // The domain's log took every sent frame at WEBSERVER level 9.
    int domain_frames = 0;
    // Counts category 5 at level 9 only: two text frames from before the watch list was set, then
    // one text frame and the ping, 4 in all. Turning the web server's own log off did not affect
    // these.
    for (const std::string& l : domain_lines())
        domain_frames += l.rfind("5 9 Send websocket " + id, 0) == 0;
    EXPECT_EQ(domain_frames, 4);
    settings[setting_log_sip_watchlist] = "";
}

namespace {

// A WebSocket client of python3's standard library: raw socket, hashlib
// and base64, sending what browsers never send.
const char* const python_client = R"PY(
import base64, hashlib, json, os, socket, struct, sys, zlib
port, cookie = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(('127.0.0.1', port), timeout=10)
key = base64.b64encode(os.urandom(16)).decode()
s.sendall(('GET /websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n'
           'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\nCookie: session=%s\r\n'
           'Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n' % (key, cookie)).encode())
head = b''
while b'\r\n\r\n' not in head:
    head += s.recv(1)
expected = base64.b64encode(hashlib.sha1((key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').encode()).digest())
print('accept', b'Sec-WebSocket-Accept: ' + expected in head)
print('deflate', b'permessage-deflate\r\n' in head)

def frame(op, data, fin=True, mask=True, rsv1=False, length64=False):
    b0 = (0x80 if fin else 0) | (0x40 if rsv1 else 0) | op
    n = len(data)
    m = 0x80 if mask else 0
    if length64 or n > 65535:
        h = struct.pack('!BBQ', b0, m | 127, n)
    elif n >= 126:
        h = struct.pack('!BBH', b0, m | 126, n)
    else:
        h = struct.pack('!BB', b0, m | n)
    if not mask:
        return h + data
    k = os.urandom(4)
    return h + k + bytes(c ^ k[i % 4] for i, c in enumerate(data))

def read_frame():
    def exact(n):
        d = b''
        while len(d) < n:
            chunk = s.recv(n - len(d))
            if not chunk:
                raise EOFError
            d += chunk
        return d
    b0, b1 = exact(2)
    n = b1 & 0x7f
    if n == 126:
        n = struct.unpack('!H', exact(2))[0]
    elif n == 127:
        n = struct.unpack('!Q', exact(8))[0]
    return b0, exact(n)

# A chat message to the connection's own account comes back to it.
def chat(text):
    return json.dumps({'action': 'chat', 'src': '40', 'dest': '40', 'message': text}).encode()

def echo(label, data):
    s.sendall(data)
    b0, payload = read_frame()
    print(label, hex(b0), json.loads(payload.decode())['message'])

echo('unmasked', frame(1, chat('plain'), mask=False))
fragmented = chat('fragmented')
echo('fragmented', frame(1, fragmented[:7], fin=False) + frame(0, fragmented[7:9], fin=False) +
     frame(0, fragmented[9:]))
echo('length64', frame(1, chat('L' * 10), length64=True))
z = zlib.compressobj(6, zlib.DEFLATED, -15)
packed = z.compress(chat('compressed')) + z.flush(zlib.Z_SYNC_FLUSH)
echo('deflated', frame(1, packed[:-4], rsv1=True))
big = zlib.compressobj(9, zlib.DEFLATED, -15)
bomb = big.compress(b'\0' * (2 * 1048576)) + big.flush(zlib.Z_SYNC_FLUSH)
s.sendall(frame(1, bomb[:-4], rsv1=True))
try:
    data = s.recv(100)
    print('after bomb', 'closed' if data == b'' else 'open')
except ConnectionResetError:
    print('after bomb', 'closed')
)PY";

} // namespace

// The client checks the handshake with its own hash, then sends chat messages to its own account
// and prints what returns. 0x81 in the output is a final, uncompressed text frame. The last
// message inflates to 2 MiB, twice the default limit, so the server has to hang up.
TEST_F(websocket_test, python_client_frames_browsers_never_send)
{
    char dir[] = "/tmp/pbx_ws_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/client.py";
    std::ofstream(script) << python_client;
    test_server server;
    peer::process client("exec python3 " + script + " " + std::to_string(server.port) + " ws1");
    // The client can finish only while the server loop answers it, so its end is polled as the
    // condition of that loop.
    EXPECT_TRUE(server.run_until([&] { return client.wait(0); }, 20000));
    EXPECT_EQ(client.output(), "accept True\n"
                               "deflate True\n"
                               "unmasked 0x81 plain\n"
                               "fragmented 0x81 fragmented\n"
                               "length64 0x81 LLLLLLLLLL\n"
                               "deflated 0x81 compressed\n"
                               "after bomb closed\n");
    // The script goes first, as rmdir removes only an empty directory.
    unlink(script.c_str());
    rmdir(dir);
}

namespace {

// A self-signed server certificate for the TLS listener, made once per
// build tree.
std::string tls_material()
{
    const std::string dir = std::string(PBX_BINARY_DIR) + "/web_tls";
    // The marker "done" is created behind &&, so it appears only after openssl has succeeded.
    const bool made = made_once::folder(
        dir, "done",
        {{"make.sh", "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 "
                     "-subj /CN=pbx.test 2>/dev/null && touch done\n"}});
    // An empty string means there is no certificate; the caller checks for it before loading the
    // files.
    return made ? dir : std::string();
}

// The page the browser loads: it sets the session cookie, opens the
// WebSocket, sends a JSON command, checks the answer, stays idle for a
// while (the keep-alive scaled down by ten: pings every second, closed
// after 1.5 s without a pong) and then reports over the same connection.
const char* const browser_page = R"HTML(<html><body><script>
document.cookie = 'session=chromesession; path=/';
const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
                         '/websocket?domain=pbx.test&user=40');
// A chat message to the page's own account comes back to it.
const text = 'x'.repeat(3000) + '\u00e9\u20ac';
ws.onopen = () => ws.send(JSON.stringify({action: 'chat', src: '40', dest: '40', message: text}));
ws.onmessage = (e) => {
  const intact = JSON.parse(e.data).message === text;
  setTimeout(() => ws.send(JSON.stringify({action: 'result', intact: intact, extensions: ws.extensions})), 4000);
};
</script></body></html>)HTML";

} // namespace

TEST_F(websocket_test, chromium_keeps_a_deflated_websocket_over_http_and_https)
{
    const std::string material = tls_material();
    ASSERT_FALSE(material.empty()) << "openssl could not make a certificate";
    certificate_record own;
    certificate_store_add(own, shared_string("default"), shared_string(),
                          load_file(text(material + "/cert.pem")), load_file(text(material + "/key.pem")));
    // An empty chain would mean the files were not accepted; stopping here avoids a long wait for
    // a browser that could not connect over TLS.
    ASSERT_FALSE(own.chain.empty());
    // The page stays idle for 4000 ms, longer than the 1500 ms after which a connection without
    // pongs is closed. Its report can therefore arrive only if the browser has kept answering
    // pings.
    websocket_ping_ms = 1000;
    websocket_close_ms = 1500;
    store_page("welcome.htm", browser_page);
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        // The page's report: the message that names the action "result".
        std::string browser_result;
        // Run again and again by the server loop; besides giving the answer it stores the report
        // for the comparison that follows.
        const auto reported = [&] {
            for (const std::string& m : messages())
                if (m.find("\"action\":\"result\"") != std::string::npos)
                    browser_result = m;
            return !browser_result.empty();
        };
        // A fresh session: the first run pinned it to its own origin.
        session_map.erase(shared_string("chromesession"));
        session("chromesession", session_user, alice);
        char dir[] = "/tmp/pbx_chromium_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        test_server server(https);
        // Started after the server, whose port goes into the address. A home and profile of its
        // own keep one run from seeing the cookies of another, and the certificate errors are
        // ignored because the certificate is self-signed.
        peer::process browser(std::string("HOME=") + dir + " exec chromium --headless --no-sandbox --disable-gpu" +
                              " --user-data-dir=" + dir + "/profile" +
                              (https ? " --ignore-certificate-errors" : "") + (https ? " https" : " http") +
                              "://127.0.0.1:" + std::to_string(server.port) + "/");
        test_support::log_capture tls_log(log_category_tls, 5);
        tls_log.also(log_category_webserver, 9);
        EXPECT_TRUE(server.run_until(reported, 90000)) << browser.output() << tls_log.all();
        // intact covers the way there and back: 3000 letters plus two characters that take 2 and 3
        // bytes in UTF-8. The extensions value is what the browser itself says was agreed.
        EXPECT_EQ(browser_result, "{\"action\":\"result\",\"intact\":true,\"extensions\":\"permessage-deflate\"}");
        // Only the WebSocket is left, alive, and it inflates what it takes.
        int websockets = 0;
        bool deflate = false;
        // Plain HTTP connections of the browser may still be in the table, so only upgraded ones
        // are counted.
        for (const auto& [id, c] : connection_table)
            if (c.kind == connection_websocket) {
                ++websockets;
                deflate = c.ws_inflate != nullptr;
            }
        EXPECT_EQ(websockets, 1);
        EXPECT_TRUE(deflate);
        peer::remove_dir(dir);
    }
    // The store outlives this test, so the entry is taken out again.
    certificate_store.erase(shared_string("default"));
}

} // namespace websocket_test_cpp
