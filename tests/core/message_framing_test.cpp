/*
 * Tests cutting single SIP or HTTP messages off the front of a byte stream, first on fixed strings
 * and then on live traffic. The string cases pin down where headers end, how the body length is
 * read and what an unfinished message yields. The live case runs two sipp processes through a
 * relay that records the forwarded bytes as a list of pieces. That one list feeds both sides of
 * the comparison: it is framed here per direction, and it is written out as a capture for tshark
 * to dissect. Both results are reduced to the same one-line text per message, so plain vector
 * equality decides the test.
 */
#include "core/message_framing.h"

#include "core/text_utils.h"
#include "support/free_ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace message_framing_test_cpp {

using namespace pbx;

namespace {

// The length is passed explicitly, so the empty input and embedded zero bytes go through
// unchanged.
shared_string text(const std::string& s) { return shared_string(s.data(), static_cast<int>(s.size())); }

// The declared length of 10 matches the body "0123456789" that the tests append; one byte less
// must leave the message incomplete.
const std::string invite_head =
    "INVITE sip:200@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
    "Content-Length: 10\r\n"
    "\r\n";

}  // namespace

// The expected number is the offset just past the blank line, counted from the start of the input:
// "A: 1" is 4 bytes and CR LF CR LF another 4, giving 8. Zero means no header end was found, which
// also covers input made of line breaks alone.
TEST(message_framing, header_end_forms) {
    struct case_ {
        std::string input;
        int end;
    } cases[] = {
        {"A: 1\r\n\r\nbody", 8},
        {"A: 1\n\nbody", 6},
        {"A: 1\r\rbody", 6},
        {"\r\n\r\nA: 1\r\n\r\n", 12},  // leading white space counts in the position
        {"A: 1\r\n", 0},
        {"A: 1\n\r\n", 0},             // LF CR LF alone ends nothing
        {"A: 1\n\r\n\r\n", 9},
        {"", 0},
        {"\r\n\r\n\r\n", 0},
    };
    for (const case_& c : cases) EXPECT_EQ(find_header_end(text(c.input)), c.end) << c.input;
}

// The headers keep their closing blank line but lose line breaks in front of the first line. With
// no header end, both parts come back empty.
TEST(message_framing, headers_and_body) {
    const shared_string m = text("\r\n" + invite_head + "0123456789");
    EXPECT_EQ(view_of(message_headers(m)), invite_head);
    EXPECT_EQ(view_of(message_body(m)), "0123456789");
    EXPECT_TRUE(message_headers(text("A: 1\r\n")).empty());
    EXPECT_TRUE(message_body(text("A: 1\r\n")).empty());
}

// Expected messages exclude leading white space and bytes past the declared length, so "l: 3"
// followed by "abcdef" ends at "abc". The cases also fix that the header name matches in any
// letter case, in its short form "l" and without a space after the colon, and that no length
// header means no body. A length of 4294967297, which is 2^32 + 1, counts as 1, hence the single
// "b".
TEST(message_framing, complete_message_cases) {
    struct case_ {
        std::string stream;
        std::string message;  // empty: nothing complete yet
    } cases[] = {
        {"\r\n\r\n\r\n\r\n", ""},
        {invite_head + "0123456789", invite_head + "0123456789"},
        {invite_head + "012345678", ""},
        {"\r\n  " + invite_head + "0123456789", invite_head + "0123456789"},
        {"MESSAGE sip:a SIP/2.0\r\nl: 3\r\n\r\nabcdef", "MESSAGE sip:a SIP/2.0\r\nl: 3\r\n\r\nabc"},
        {"GET / HTTP/1.1\nHost: a\n\nGET /2", "GET / HTTP/1.1\nHost: a\n\n"},
        {"OPTIONS sip:a SIP/2.0\r\nCONTENT-LENGTH:2\r\n\r\nxy", "OPTIONS sip:a SIP/2.0\r\nCONTENT-LENGTH:2\r\n\r\nxy"},
        // Negative and non-numeric lengths count as 0.
        {"A: 1\r\nContent-Length: -30\r\n\r\nbody", "A: 1\r\nContent-Length: -30\r\n\r\n"},
        {"A: 1\r\nContent-Length: many\r\n\r\nbody", "A: 1\r\nContent-Length: many\r\n\r\n"},
        // The largest length waits for more bytes; the sum does not overflow.
        {"A: 1\r\nContent-Length: 2147483647\r\n\r\nbody", ""},
        {"A: 1\r\nContent-Length: 4294967297\r\n\r\nbody", "A: 1\r\nContent-Length: 4294967297\r\n\r\nb"},
        // A body line that looks like a header does not count.
        {"A: 1\r\n\r\nContent-Length: 5\r\n", "A: 1\r\n\r\n"},
    };
    for (const case_& c : cases) EXPECT_EQ(view_of(complete_message(text(c.stream))), c.message) << c.stream;
}

TEST(message_framing, two_messages_come_off_one_by_one) {
    const std::string first = invite_head + "0123456789";
    const std::string second = "BYE sip:a SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    shared_string stream = text(first + second);
    const shared_string m1 = complete_message(stream);
    EXPECT_EQ(view_of(m1), first);
    // Advancing by the message length works because this stream has no white space in front of the
    // first message; skipped bytes would not be part of that length.
    stream = stream.substr_from(m1.length());
    EXPECT_EQ(view_of(complete_message(stream)), second);
}

// The out-parameter follows the headers, not the whole message. It stays untouched while the
// headers are unfinished, since "100" could be a value cut short. It is set once they end, even
// though the returned message is still empty for lack of body, and it is cleared when complete
// headers carry no Expect.
TEST(message_framing, expect_is_seen_before_the_body) {
    const std::string head = "PUT /f HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
    shared_string expect("unchanged");
    EXPECT_TRUE(complete_message_expect(text("PUT /f HTTP/1.1\r\nExpect: 100"), expect).empty());
    EXPECT_EQ(view_of(expect), "unchanged");
    EXPECT_TRUE(complete_message_expect(text(head + "ab"), expect).empty());
    EXPECT_EQ(view_of(expect), "100-continue");
    EXPECT_EQ(view_of(complete_message_expect(text(head + "abcde"), expect)), head + "abcde");
    complete_message_expect(text("GET / HTTP/1.1\r\n\r\n"), expect);
    EXPECT_TRUE(expect.empty());
}

// ---------------------------------------------------------------- sipp and tshark

// SIP over TCP from a real peer: sipp's built-in caller and callee talk
// through a relay in this test, which records both byte streams. We frame the
// streams as they arrive, write them as a capture file and let tshark
// dissect it; both must see the same messages.

namespace {

using clock_type = std::chrono::steady_clock;

// One forwarded run of bytes. The vector order is the order of relaying, and the direction doubles
// as an index into the descriptor, sequence number and result arrays.
struct piece {
    int direction;  // 0: caller to callee, 1: callee to caller
    std::string bytes;
};

int tcp_socket() { return socket(AF_INET, SOCK_STREAM, 0); }

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on a free loopback port.
int listen_any(int& port) {
    const int fd = tcp_socket();
    // Port 0 lets the kernel choose a free port, which getsockname then reads back for the caller.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof(a);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// The callee process may not be listening yet, so refused connections are retried every 20 ms
// until the deadline. A fresh socket is made per attempt because a socket's state after a failed
// connect is not portable.
int connect_with_retries(int port, clock_type::time_point deadline) {
    while (clock_type::now() < deadline) {
        const int fd = tcp_socket();
        sockaddr_in a = loopback(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Loops because send may accept part of the data. MSG_NOSIGNAL turns a closed peer into an error
// return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const std::string& s) {
    for (size_t sent = 0; sent < s.size();) {
        const ssize_t n = send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Forwards both ways until both ends have closed; every chunk read is sent on
// in two pieces so that messages also arrive cut in the middle.
std::vector<piece> relay(int listener, int callee_port, clock_type::time_point deadline) {
    std::vector<piece> pieces;
    // Waits at most 5 seconds for the caller, so a sipp that never connects leads to an empty
    // result rather than a blocked accept.
    pollfd accept_poll{listener, POLLIN, 0};
    if (poll(&accept_poll, 1, 5000) != 1) return pieces;
    const int caller = accept(listener, nullptr, nullptr);
    const int callee = connect_with_retries(callee_port, deadline);
    if (caller < 0 || callee < 0) return pieces;
    int fds[2] = {caller, callee};
    bool open[2] = {true, true};
    size_t split = 7;
    while ((open[0] || open[1]) && clock_type::now() < deadline) {
        pollfd p[2] = {{fds[0], static_cast<short>(open[0] ? POLLIN : 0), 0},
                       {fds[1], static_cast<short>(open[1] ? POLLIN : 0), 0}};
        // The 100 ms timeout brings the loop back to its deadline check even when neither side
        // sends.
        if (poll(p, 2, 100) <= 0) continue;
        for (int d = 0; d < 2; ++d) {
            if (!(p[d].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = recv(fds[d], buf, sizeof(buf), 0);
            if (n <= 0) {
                open[d] = false;
                // Passes the end of stream on as a half-close: the other peer sees that no more
                // data comes, yet can still send its remaining bytes back.
                shutdown(fds[1 - d], SHUT_WR);
                continue;
            }
            const std::string chunk(buf, static_cast<size_t>(n));
            // The cut lies between 1 and size - 1, so both parts have bytes. With split at 7, a
            // 100-byte chunk is cut at 1 + 7 % 99 = 8, into 8 and 92 bytes. A one-byte chunk is
            // kept whole, and its empty second part is skipped below.
            const size_t cut = chunk.size() > 1 ? 1 + split % (chunk.size() - 1) : chunk.size();
            // Varies the cut from chunk to chunk while keeping the sequence repeatable: 7, then
            // 234, and so on. Unsigned wrap-around is harmless here.
            split = split * 31 + 17;
            for (const std::string& part : {chunk.substr(0, cut), chunk.substr(cut)}) {
                if (part.empty()) continue;
                pieces.push_back({d, part});
                send_all(fds[1 - d], part);
            }
        }
    }
    close(caller);
    close(callee);
    return pieces;
}

std::string first_line(const shared_string& m) {
    // Without a CR LF, find returns npos and the whole message is taken as the line.
    const std::string_view v = view_of(m);
    return std::string(v.substr(0, v.find("\r\n")));
}

// What both sides compare: first line, Call-ID, CSeq and Content-Length.
std::string describe(const std::string& line, const std::string& call_id, const std::string& cseq,
                     const std::string& length) {
    return line + " | " + call_id + " | " + cseq + " | " + length;
}

// Frames each direction's stream the way a TCP consumer does: after every
// piece, cut complete messages off the front.
std::vector<std::string> frame_stream(const std::vector<piece>& pieces, int direction) {
    std::vector<std::string> out;
    shared_string buffer;
    for (const piece& p : pieces) {
        if (p.direction != direction) continue;
        buffer.append(shared_string(p.bytes.data(), static_cast<int>(p.bytes.size())));
        for (;;) {
            // Trimming must come before framing. The returned message leaves out leading white
            // space, so its length is the right distance to advance only if the buffer already
            // starts at the message.
            buffer = buffer.trim_set_left(shared_string(" \r\n"));
            const shared_string m = complete_message(buffer);
            // An empty result means the rest is unfinished; it stays in the buffer until the next
            // piece of this direction is appended.
            if (m.empty()) break;
            out.push_back(describe(first_line(m), std::string(view_of(m.get_parameter("Call-ID", "i", ':', " \t"))),
                                   std::string(view_of(m.get_parameter("CSeq", ':', " \t"))),
                                   std::string(view_of(m.get_parameter("Content-Length", "l", ':', " \t")))));
            buffer = buffer.substr_from(m.length());
        }
    }
    return out;
}

// High byte first, the network order that the IP and TCP header fields need. The capture file's
// own headers use the little-endian writer instead.
void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v >> 16);
    put16(s, v & 0xFFFF);
}
void put32_le(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A capture file of raw IPv4 packets: the caller at port 40000, the callee
// at 5060, sequence numbers running on in each direction.
std::string capture_file(const std::vector<piece>& pieces) {
    std::string f;
    // Readers of the format take the byte order from this first number, so the other file and
    // record header fields must be little-endian too.
    put32_le(f, 0xA1B2C3D4);
    // The explicit count keeps the zero bytes; built from the bare literal, the string would stop
    // after its first byte.
    f += std::string("\x02\x00\x04\x00", 4);
    put32_le(f, 0);
    put32_le(f, 0);
    put32_le(f, 65535);
    put32_le(f, 101);  // raw IP
    uint32_t seq[2] = {1000, 50000};
    uint32_t usec = 0;
    for (const piece& p : pieces) {
        std::string packet;
        // 20 bytes of IP header plus 20 of TCP header, so a 100-byte piece gives 140.
        const unsigned total = 40 + static_cast<unsigned>(p.bytes.size());
        put16(packet, 0x4500);
        put16(packet, total);
        put32(packet, 0x00004000);
        put16(packet, 0x4006);
        put16(packet, 0);  // header checksum, filled below
        put32(packet, 0x7F000001);
        put32(packet, 0x7F000001);
        // The IP checksum adds the ten 16-bit header words with the checksum field still zero,
        // folds the carries back in and stores the complement. For a total of 140 the sum is
        // 0x1C394, folded to 0xC395, and 0x3C6A is stored. The unsigned char casts keep bytes
        // above 0x7F from being sign-extended.
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += (static_cast<unsigned char>(packet[i]) << 8) | static_cast<unsigned char>(packet[i + 1]);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        packet[10] = static_cast<char>(~sum >> 8);
        packet[11] = static_cast<char>(~sum);
        put16(packet, p.direction == 0 ? 40000 : 5060);
        put16(packet, p.direction == 0 ? 5060 : 40000);
        put32(packet, seq[p.direction]);
        // The acknowledgement is the next byte expected from the other side. After an 8-byte piece
        // from the caller, its counter moves from 1000 to 1008, and the callee's next packet
        // acknowledges 1008.
        put32(packet, seq[1 - p.direction]);
        put16(packet, 0x5018);  // header length 20, PSH ACK
        put16(packet, 65535);
        put32(packet, 0);
        packet += p.bytes;
        seq[p.direction] += static_cast<uint32_t>(p.bytes.size());
        put32_le(f, 1);
        put32_le(f, usec += 1000);
        put32_le(f, static_cast<uint32_t>(packet.size()));
        put32_le(f, static_cast<uint32_t>(packet.size()));
        f += packet;
    }
    return f;
}

// Returns what the command wrote to standard output. If the pipe cannot be opened the result is
// empty, and the exit status is not reported.
std::string read_command(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Empty fields are kept, so columns hold their positions: "a||b" gives "a", "" and "b", and an
// empty string gives one empty field.
std::vector<std::string> split_on(const std::string& s, char c) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = s.find(c, start)) != std::string::npos; start = at + 1) out.push_back(s.substr(start, at - start));
    out.push_back(s.substr(start));
    return out;
}

// tshark's messages from the capture file, per direction.
std::vector<std::vector<std::string>> dissect(const std::string& path) {
    const std::string out = read_command(
        "tshark -r " + path +
        " -d tcp.port==5060,sip -Y sip -T fields -E separator=/t -E occurrence=a -E aggregator='|'"
        " -e tcp.srcport -e sip.Request-Line -e sip.Status-Line -e sip.Call-ID -e sip.CSeq -e sip.Content-Length"
        " 2>/dev/null");
    std::vector<std::vector<std::string>> messages(2);
    for (const std::string& line : split_on(out, '\n')) {
        const std::vector<std::string> f = split_on(line, '\t');
        // Drops lines that are not a full record, among them the empty one after the final
        // newline.
        if (f.size() != 6 || (f[0] != "40000" && f[0] != "5060")) continue;
        const int direction = f[0] == "40000" ? 0 : 1;
        // A packet can complete several messages, whose values tshark then joins with '|'.
        // Responses have an empty request line column, so their status line is used instead.
        const std::vector<std::string> lines = split_on(f[1].empty() ? f[2] : f[1], '|');
        const std::vector<std::string> ids = split_on(f[3], '|'), cseqs = split_on(f[4], '|'),
                                        lengths = split_on(f[5], '|');
        // The i-th entries of the columns belong together; a column with fewer entries yields an
        // empty string, which then shows up as a difference in the comparison.
        for (size_t i = 0; i < lines.size(); ++i)
            messages[direction].push_back(describe(lines[i], i < ids.size() ? ids[i] : "", i < cseqs.size() ? cseqs[i] : "",
                                        i < lengths.size() ? lengths[i] : ""));
    }
    return messages;
}

}  // namespace

TEST(message_framing, tshark_sees_the_messages_we_frame_from_sipp_over_tcp) {
    // Longer than the 10 seconds given to sipp, so under normal timing the sipp processes give up
    // before the relay does.
    const auto deadline = clock_type::now() + std::chrono::seconds(15);
    int relay_port = 0;
    // Listening starts before the caller is launched, so its connection can wait in the queue
    // until the relay accepts it.
    const int listener = listen_any(relay_port);
    ASSERT_GE(listener, 0);
    const int callee_port = net_test::free_port(SOCK_STREAM), caller_port = net_test::free_port(SOCK_STREAM);
    const std::string common = " -t t1 -i 127.0.0.1 -m 3 -nostdin -timeout 10s >/dev/null 2>&1";
    FILE* callee = popen(("sipp -sn uas -p " + std::to_string(callee_port) + common).c_str(), "r");
    FILE* caller = popen(("sipp -sn uac -r 100 -p " + std::to_string(caller_port) + " 127.0.0.1:" +
                          std::to_string(relay_port) + common)
                             .c_str(),
                         "r");
    // This shows only that the shells were started. A sipp that fails to run is noticed later,
    // when no pieces were relayed.
    ASSERT_TRUE(callee && caller);
    const std::vector<piece> pieces = relay(listener, callee_port, deadline);
    close(listener);
    // pclose waits for the process to exit. By now the relay has closed its sockets, so neither
    // sipp is left waiting on an open connection.
    pclose(caller);
    pclose(callee);
    ASSERT_FALSE(pieces.empty()) << "sipp exchanged nothing through the relay";

    // A writable array is needed because mkdtemp replaces the X characters in place.
    char dir_template[] = "/tmp/sipp_tshark_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string path = std::string(dir_template) + "/stream.pcap";
    const std::string capture = capture_file(pieces);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(capture.data(), 1, capture.size(), f);
    fclose(f);

    const std::vector<std::vector<std::string>> theirs = dissect(path);
    for (int direction = 0; direction < 2; ++direction) {
        const std::vector<std::string> ours = frame_stream(pieces, direction);
        // Three calls: INVITE, ACK and BYE one way; 180, 200 and 200 the other.
        EXPECT_EQ(ours.size(), 9u) << "direction " << direction;
        EXPECT_EQ(ours, theirs[direction]) << "direction " << direction;
    }
    // The file goes first, as rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir_template);
}

} // namespace message_framing_test_cpp
