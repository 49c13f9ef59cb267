// The SIP sockets of the control half: datagrams of the SIP UDP ports,
// input of accepted SIP connections, the senders and outbound client
// connections, with the message bus's post_incoming_packet recorded.
#include <gtest/gtest.h>

#include <poll.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <tuple>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/client_connection.h"
#include "net/neighbours.h"
#include "net/tcp_socket.h"
#include "net/udp_socket.h"
#include "plat/poll_set.h"
#include "sip/neighbours.h"
#include "sip/packet_log.h"
#include "sip/receive_filter.h"
#include "sip/sip_message.h"
#include "sip/sip_send.h"
#include "sip/sip_sockets.h"
#include "sip/stun_message.h"
#include "sip/wire.h"
#include "sip_support.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "bus/neighbours.h"
#include "net/client_loop.h"
#include "net/test_certificates.h"
#include "support/run_peer.h"

namespace sip_sockets_test_cpp {

using namespace pbx;
using sip_test::ap;
using sip_test::ss;
using sip_test::str;

namespace {

// One recorded call of post_incoming_packet. The texts are copied into std::string, so the
// expectations can compare them with literals and print them on failure.
struct posted {
    std::string connection, packet, transport;
    address_port local, remote;
};
// At namespace scope because record_post is a plain function with no context argument. It outlives
// a single test, so SetUp empties it, and the table-driven tests empty it again for each row.
std::vector<posted> posts;

void record_post(const shared_string& connection, const shared_string& packet, const address_port& local,
                 const address_port& remote, const shared_string& transport)
{
    posts.push_back(posted{str(connection), str(packet), str(transport), local, remote});
}

// A complete message: the blank line ends the headers and Content-Length is 0, so whatever a test
// appends belongs to the next message or is garbage.
const char* const options_text = "OPTIONS sip:pbx.example SIP/2.0\r\n"
                                  "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-1\r\n"
                                  "Call-ID: c1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

// A datagram for sock within ms; empty when none came.
std::string await_datagram(udp_socket& sock, address_port* from = nullptr, int ms = 3000)
{
    pollfd p{sock.handle, POLLIN, 0};
    // On a time-out *from keeps the caller's value. An empty datagram would give the same empty
    // result as a time-out, so callers use this only where an answer has content.
    if (poll(&p, 1, ms) != 1)
        return "";
    shared_string data;
    address_port sender;
    sock.receive(data, sender);
    if (from)
        *from = sender;
    return str(data);
}

// Calls the receivers and senders directly, with two real UDP sockets on loopback: server is the
// one under test, client plays the peer. Incoming packets end in posts, outgoing ones are read
// back with await_datagram, or with output_of for connections that have no real handle.
class sip_sockets : public testing::Test {
protected:
    udp_socket server, client;

    void SetUp() override
    {
        net_neighbours.post_incoming_packet = record_post;
        posts.clear();
        // The access list and the failure counts are shared by the whole process and the tests use
        // loopback addresses, so a block left by one test would silence the next.
        access_list_clear();
        failure_records_clear();
        // Port 0 lets the kernel choose, so parallel runs do not collide; the tests read the real
        // port from bound.
        ASSERT_TRUE(server.open(0, ip_text_to_bytes("127.0.0.1"), true));
        ASSERT_TRUE(client.open(0, ip_text_to_bytes("127.0.0.1"), true));
        // Held until TearDown, because the tests run the control half's code on this thread.
        ctrl_run_mutex.lock("sip_sockets test", 1);
    }
    void TearDown() override
    {
        ctrl_run_mutex.unlock("sip_sockets test", 2);
        access_list_clear();
        failure_records_clear();
    }

    // An accepted connection object with a socket record but no handle.
    static void give_socket(http_request& r, const address_port& remote, const address_port& local)
    {
        // Whatever record the connection had is dropped before the new one is attached. The count
        // is set to 1 by hand for the reference that r.socket itself now holds.
        r.socket.close();
        r.socket.record = new tcp_socket;
        r.socket.record->references = 1;
        r.socket.record->remote = remote;
        r.socket.record->local = local;
    }

    // Everything the connection queued for its peer.
    static std::string output_of(http_request& r)
    {
        // Joins the buffer and then the queue from front to back, so a test sees one stream
        // wherever the text was stored. The record is dereferenced unchecked: call give_socket
        // first.
        std::string out = str(r.socket.record->output_buffer);
        for (const shared_string& s : r.socket.record->output_queue)
            out += str(s);
        return out;
    }

private:
    // Constructed before SetUp runs and destroyed after TearDown, so they span every change a test
    // makes to these two tables.
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
    test_support::seam_override<sip_core_neighbours> saved_sip_{sip_neighbours};
};

} // namespace

// Each row goes through sip_udp_receive once and is then checked on three sides: what was posted,
// what came back on the wire and what was logged. Silence is expected as strictly as output.
TEST_F(sip_sockets, udp_datagrams_are_filtered_answered_and_posted)
{
    test_support::log_capture log(log_category_sip, 8);
    // The length 20 is spelled out because the bytes contain NULs, which would end a C string. The
    // literal is split because a hex escape takes every hex digit that follows: joined, \x00 would
    // swallow the 0123. The result is type 1, length 0 and 16 bytes of transaction ID.
    const std::string stun_request("\x00\x01\x00\x00" "0123456789abcdef", 20);
    // Bytes behind a complete message do not spoil the datagram: one post is expected, and it
    // carries the whole datagram, garbage included.
    const std::string complete_then_garbage = std::string(options_text) + "garbage\x01\x02";
    struct case_ {
        const char* name;
        std::string datagram;
        bool blocked;
        int posts;
        bool answered;
        // Read in three ways: empty means that nothing may be logged, a text with %d gets the
        // source port put in, and any other text is the beginning of the single line expected.
        std::string log_line;
    } const cases[] = {
        {"blocked source", options_text, true, 0, false, ""},
        {"blocked stun", stun_request, true, 0, false, ""},
        {"stun binding", stun_request, false, 0, true, ""},
        {"stun answer is not answered", std::string("\x01\x01\x00\x00" "0123456789abcdef", 20), false, 0, false, ""},
        {"keep-alive", "\r\n\r\n", false, 0, false, ""},
        {"four bytes", "abcd", false, 0, false, ""},
        {"five letters", "abcde", false, 0, false, "8 Illegal pdu(127.0.0.1:%d=5): 6162636465"},
        {"incomplete", "OPTIONS sip:x SIP/2.0\r\nCSeq: 1 OPTIONS\r\n", false, 0, false, "8 Illegal pdu"},
        {"complete with garbage", complete_then_garbage, false, 1, false, ""},
    };
    // The real address of the client socket, so that an answer sent to the source arrives where
    // await_datagram listens.
    const address_port source = client.bound;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        posts.clear();
        log.clear();
        // Cleared for each row, otherwise the block of the first two rows would also swallow the
        // datagrams of the later ones.
        access_list_clear();
        if (c.blocked)
            access_list_add_temporary(source, 32, false, access_udp, 60, shared_string("test"));
        // The socket number 3 is arbitrary, but it must come back in the connection name "udp:3"
        // below.
        sip_udp_receive(3, server, ss(c.datagram), source, server.bound);
        ASSERT_EQ(int(posts.size()), c.posts);
        // An expected answer gets 3 s to arrive on a busy machine. Rows that expect silence wait
        // only 20 ms, which keeps the table quick.
        const std::string answer = await_datagram(client, nullptr, c.answered ? 3000 : 20);
        if (c.answered) {
            const stun_message m = stun_message::from_bytes(ss(answer), false);
            EXPECT_EQ(m.type, stun_binding_success);
            EXPECT_EQ(str(m.transaction_id), "0123456789abcdef");
            // The mapped address must be the source of the request, not the server's own address;
            // 1 is the STUN address family for IPv4.
            EXPECT_EQ(str(m.attribute_slots[stun_slot_mapped_address]),
                      str(stun_address_value(1, source.address, source.port)));
        } else {
            EXPECT_EQ(answer, "");
        }
        if (c.log_line.empty()) {
            EXPECT_TRUE(log.lines().empty()) << log.all();
        } else if (c.log_line.find("%d") != std::string::npos) {
            std::string expected = c.log_line;
            expected.replace(expected.find("%d"), 2, std::to_string(source.port));
            EXPECT_TRUE(log.has(expected)) << log.all();
        } else {
            ASSERT_EQ(log.lines().size(), 1u) << log.all();
            // rfind with position 0 matches only at the start, so this is a prefix test; the rest
            // of the line varies with the port.
            EXPECT_EQ(log.lines()[0].rfind(c.log_line, 0), 0u) << log.all();
        }
        if (c.posts == 1) {
            EXPECT_EQ(posts[0].connection, "udp:3");
            EXPECT_EQ(posts[0].packet, c.datagram);
            EXPECT_EQ(posts[0].transport, "udp");
            EXPECT_EQ(posts[0].remote, source);
            EXPECT_EQ(posts[0].local, server.bound);
        }
    }
}

// Pins how much each request adds to its source's failure count. The method has to match in upper
// case and up to its space, so "REGISTERsip:x" and "register" fall to the weight 1 of ordinary
// packets. A SUBSCRIBE that carries a digest response weighs nothing, one without it weighs 1.
TEST_F(sip_sockets, request_weights)
{
    struct case_ {
        const char* packet;
        int weight;
    } const cases[] = {
        {"REGISTER sip:x SIP/2.0", 16},
        {"INVITE sip:x SIP/2.0", 32},
        {"SUBSCRIBE sip:x SIP/2.0\r\nAuthorization: Digest response=\"1\"", 0},
        {"SUBSCRIBE sip:x SIP/2.0", 1},
        {"OPTIONS sip:x SIP/2.0", 1},
        {"SIP/2.0 200 Ok", 1},
        {"REGISTERsip:x", 1},
        {"register sip:x", 1},
    };
    for (const case_& c : cases)
        EXPECT_EQ(sip_request_weight(c.packet), c.weight) << c.packet;
}

// With the default blacklist_attempts of 10, the tenth REGISTER of an
// unlisted source blocks it; SUBSCRIBEs with an answer and trusted sources
// are never counted.
TEST_F(sip_sockets, tenth_register_of_an_unlisted_source_reaches_blacklisting)
{
    const std::string reg = "REGISTER sip:pbx.example SIP/2.0\r\nCall-ID: r\r\nContent-Length: 0\r\n\r\n";
    const address_port source = ap("127.0.0.9", 5070);
    for (int i = 1; i <= 10; ++i) {
        // Zero means neither blocked nor trusted. Asked before each packet, it proves that the
        // first nine REGISTERs have not blocked the source.
        ASSERT_EQ(access_list_check(source, access_udp), 0) << i;
        sip_udp_receive(0, server, ss(reg), source, server.bound);
    }
    // Ten REGISTERs of weight 16 add up to 160. A negative result means blocked.
    EXPECT_LT(access_list_check(source, access_udp), 0);
    // The tenth packet is still posted: the block it causes takes effect from the next one.
    EXPECT_EQ(posts.size(), 10u);

    const std::string subscribe =
        "SUBSCRIBE sip:pbx.example SIP/2.0\r\nAuthorization: Digest response=\"ab\"\r\nContent-Length: 0\r\n\r\n";
    // A fresh address, since the one above is blocked by now.
    const address_port other = ap("127.0.0.10", 5070);
    // 200 packets would pass the sum of 160 even at weight 1 each, so the zero below shows that
    // they weigh nothing at all.
    for (int i = 0; i < 200; ++i)
        sip_udp_receive(0, server, ss(subscribe), other, server.bound);
    EXPECT_EQ(access_list_check(other, access_udp), 0);
    EXPECT_EQ(failure_weight(other, access_udp), 0);

    const address_port trusted = ap("127.0.0.11", 5070);
    access_list_add_temporary(trusted, 32, true, access_udp, 60, shared_string("test"));
    // 20 REGISTERs would come to 320, twice what blocks an unlisted source; a trusted one collects
    // nothing and stays trusted.
    for (int i = 0; i < 20; ++i)
        sip_udp_receive(0, server, ss(reg), trusted, server.bound);
    EXPECT_GT(access_list_check(trusted, access_udp), 0);
    EXPECT_EQ(failure_weight(trusted, access_udp), 0);
}

// A guesser that takes a new source port for every REGISTER is refused
// after the tenth all the same, while a phone at the same address that
// authenticated (trusted with its port) keeps being heard.
TEST_F(sip_sockets, guesses_from_rotating_ports_are_refused_after_the_limit)
{
    const std::string reg = "REGISTER sip:pbx.example SIP/2.0\r\nCall-ID: g\r\nContent-Length: 0\r\n\r\n";
    const address_port phone = ap("127.0.0.5", 5060);
    // The prefix of 48 bits is the 32 of the address plus the 16 of the port, so the entry trusts
    // this one port and not the whole address.
    access_list_add_temporary(phone, 48, true, access_udp, 60, shared_string("REGISTER 40@pbx.example"));
    for (int i = 0; i < 10; ++i) {
        // A new port each time: if failures were counted per address and port, each guesser would
        // stand at 16 and none would be refused.
        const address_port guesser = ap("127.0.0.5", 30000 + i);
        ASSERT_EQ(access_list_check(guesser, access_udp), 0) << i;
        sip_udp_receive(0, server, ss(reg), guesser, server.bound);
    }
    EXPECT_EQ(posts.size(), 10u);
    // The eleventh guess, from a port not used before, is dropped: the number of posts stays at
    // 10.
    sip_udp_receive(0, server, ss(reg), ap("127.0.0.5", 31000), server.bound);
    EXPECT_EQ(posts.size(), 10u);
    // A port that has sent nothing is blocked as well, so the block covers the address.
    EXPECT_LT(access_list_check(ap("127.0.0.5", 31001), access_udp), 0);

    // The entry for the phone's address and port wins over the wider block of its address, so its
    // packet is posted as the eleventh.
    sip_udp_receive(0, server, ss(reg), phone, server.bound);
    EXPECT_EQ(posts.size(), 11u);
    EXPECT_GT(access_list_check(phone, access_udp), 0);
}

// Each row puts bytes into the input of a connection as if just read, and lets on_sip_input cut
// them into messages. Whatever it cannot finish yet must remain in r.input, for the next read to
// append to.
TEST_F(sip_sockets, stream_input_is_framed_posted_and_limited)
{
    test_support::log_capture log(log_category_general, 9);
    // The length field says 4, so the frame takes 20 bytes of header and 4 of body, and the
    // OPTIONS behind it starts at byte 24. Skipping only the header would leave "abcd" in front of
    // the request. The literal is split before characters that a hex escape would otherwise take
    // in.
    const std::string stun_frame("\x00\x01\x00\x04" "0123456789ab" "\x21\x12\xa4\x42" "abcd", 24);
    struct case_ {
        const char* name;
        bool tls;
        std::string input;
        std::vector<std::string> posted;
        // What must still be in the input afterwards: a message without its blank line waits there
        // untouched.
        std::string left;
        // The byte count covers only the white space in front of a message: 4 for the double CRLF,
        // although an OPTIONS follows in the same read.
        std::string log_line;
    } const cases[] = {
        {"keep-alive then a message", false, std::string("\r\n\r\n") + options_text, {options_text}, "",
         "9 SIP: 4 bytes from 127.0.0.1:40000"},
        {"two messages in one read", true, std::string(options_text) + options_text, {options_text, options_text}, "",
         ""},
        {"stun frame discarded", false, stun_frame + options_text, {options_text}, "", ""},
        {"partial message waits", false, std::string(options_text) + "OPTIONS sip:x SIP/2.0\r\n",
         {options_text}, "OPTIONS sip:x SIP/2.0\r\n", ""},
        {"white space only", false, " \r\n", {}, "", "9 SIP: 3 bytes from 127.0.0.1:40000"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        posts.clear();
        log.clear();
        http_request r;
        // The id appears in the connection name that is posted, "tcp:12" or "tls:12"; the tls flag
        // decides on the prefix and on the transport.
        r.id = 12;
        r.kind = connection_sip;
        r.tls = c.tls;
        give_socket(r, ap("127.0.0.1", 40000), ap("127.0.0.1", 5060));
        r.input = ss(c.input);
        on_sip_input(r);
        // An assertion that stops the test, because the loop below indexes c.posted by the size of
        // posts.
        ASSERT_EQ(posts.size(), c.posted.size());
        for (std::size_t i = 0; i < posts.size(); ++i) {
            EXPECT_EQ(posts[i].packet, c.posted[i]);
            EXPECT_EQ(posts[i].connection, c.tls ? "tls:12" : "tcp:12");
            EXPECT_EQ(posts[i].transport, c.tls ? "tls" : "tcp");
            EXPECT_EQ(posts[i].remote, ap("127.0.0.1", 40000));
            EXPECT_EQ(posts[i].local, ap("127.0.0.1", 5060));
        }
        EXPECT_EQ(str(r.input), c.left);
        if (c.log_line.empty()) {
            EXPECT_TRUE(log.lines().empty()) << log.all();
        } else {
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.log_line});
        }
    }
}

// A message framed by its first Content-Length with a second one that
// differs: it goes on (the receive filter answers 400), nothing behind it
// is framed, and the connection ends a second later, however its output
// drains; equal lengths frame as ever.
TEST_F(sip_sockets, conflicting_lengths_end_the_stream)
{
    test_support::log_capture log(log_category_sip, 5);
    // The body "abcd" fits the first length. Going by the second, the message would take 36 more
    // bytes, out of the OPTIONS that follows it.
    const std::string conflicting = "MESSAGE sip:x SIP/2.0\r\nCall-ID: c\r\nContent-Length: 4\r\n"
                                    "Content-Length: 40\r\n\r\nabcd";
    // "l" is the compact form of Content-Length, so this message also gives its length twice, but
    // with equal values.
    const std::string agreeing = "MESSAGE sip:x SIP/2.0\r\nCall-ID: c\r\nl: 4\r\nContent-Length: 4\r\n\r\nabcd";
    struct case_ {
        const char* name;
        std::string first;
        std::size_t posted;
        bool ends;
    } const cases[] = {
        {"conflicting", conflicting, 1, true},
        {"agreeing", agreeing, 2, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        posts.clear();
        log.clear();
        http_request r;
        r.id = 21;
        r.kind = connection_sip;
        give_socket(r, ap("127.0.0.1", 40003), ap("127.0.0.1", 5060));
        // Differs from the 1000 expected of an ending stream, so an unchanged time-out can be told
        // from a shortened one.
        r.idle_timeout_ms = 8000;
        // The OPTIONS behind the first message shows whether framing goes on: it is the second
        // post in the agreeing row and is thrown away in the conflicting one.
        r.input = ss(c.first + options_text);
        on_sip_input(r);
        ASSERT_EQ(posts.size(), c.posted);
        EXPECT_EQ(posts[0].packet, c.first);
        // True for both rows: the input is used up by framing in one and discarded in the other.
        EXPECT_TRUE(r.input.empty());
        EXPECT_EQ(r.idle_timeout_ms, c.ends ? 1000 : 8000);
        // The answer's output draining later (the main loop re-arms the
        // time-out at each write) does not keep an ending stream open.
        r.set_timeout(60);
        // set_timeout takes seconds and the field holds milliseconds, so 60 becomes 60000, unless
        // the stream is ending: then the 1000 stays.
        EXPECT_EQ(r.idle_timeout_ms, c.ends ? 1000 : 60000);
        EXPECT_EQ(log.has("5 Connection 21 from 127.0.0.1:40003 closed: Conflicting Content-Length"), c.ends)
            << log.all();
    }
}

TEST_F(sip_sockets, stream_input_over_the_limit_closes_the_connection)
{
    // The two sides of the boundary: input of exactly the limit is kept and waits for more, one
    // byte above it closes the connection.
    for (const int size : {65536, 65537}) {
        http_request r;
        r.id = 4;
        give_socket(r, ap("127.0.0.1", 40001), ap("127.0.0.1", 5060));
        const std::string head = "OPTIONS sip:x SIP/2.0\r\nX: ";
        // The header line is never finished, so no message can be framed and the size alone
        // decides. The filler is reduced by the head to hit the total exactly.
        r.input = ss(head + std::string(std::size_t(size) - head.size(), 'a'));
        ASSERT_EQ(r.input.length(), size);
        on_sip_input(r);
        const bool closed = size > sip_stream_input_limit;
        // Closing drops the socket record as well as the input, so code that runs after
        // on_sip_input must not assume that the record is still there.
        EXPECT_EQ(r.socket.record == nullptr, closed) << size;
        EXPECT_EQ(r.input.empty(), closed) << size;
        EXPECT_TRUE(posts.empty());
    }

    // A blocked source leaves the input where it is.
    http_request r;
    give_socket(r, ap("127.0.0.1", 40002), ap("127.0.0.1", 5060));
    // With a prefix of 32 the port does not count, so an entry made with port 0 also blocks port
    // 40002.
    access_list_add_temporary(ap("127.0.0.1", 0), 32, false, access_tcp, 60, shared_string("test"));
    r.input = ss(options_text);
    on_sip_input(r);
    EXPECT_EQ(str(r.input), options_text);
    EXPECT_TRUE(posts.empty());
}

TEST_F(sip_sockets, udp_sender_fills_in_the_local_end)
{
    udp_socket wildcard;
    ASSERT_TRUE(wildcard.open(0, shared_string(), true));
    sip_message m = sip_message::make_request("OPTIONS", name_addr::from_text("<sip:a@pbx>;tag=1"),
                                              name_addr::from_text("<sip:b@pbx>"), "send-1", shared_string());
    m.request_uri() = sip_uri::from_text("sip:b@127.0.0.1");
    // The server half cannot know the local end, so it writes placeholders; the sender replaces
    // them when the packet leaves.
    m.via().push_back("SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-s");
    const shared_string packet = m.write("udp");
    // One packet goes out through both sockets, and each must put its own port into the Via.
    for (udp_socket* s : {&server, &wildcard}) {
        send_sip_udp(0, 1024, *s, client.bound, packet, shared_string());
        address_port from;
        const std::string wire = await_datagram(client, &from);
        ASSERT_FALSE(wire.empty());
        EXPECT_NE(wire.find("Via: SIP/2.0/udp 127.0.0.1:" + std::to_string(s->bound.port)), std::string::npos)
            << wire;
        EXPECT_EQ(from.port, s->bound.port);
    }
}

TEST_F(sip_sockets, stream_senders_go_through_the_connection_and_the_gateway)
{
    // Static, because the lambdas below capture nothing and can only name objects with static
    // storage. It therefore survives a repeated run of the test and is cleared first.
    static std::vector<std::string> gateway;
    gateway.clear();
    sip_neighbours.wrtc_send_request = [](stream_connection&, const shared_string& t) { gateway.push_back("req " + str(t)); };
    sip_neighbours.wrtc_send_response = [](stream_connection&, const shared_string& t) {
        gateway.push_back("resp " + str(t));
    };
    sip_message m = sip_message::make_request("OPTIONS", name_addr::from_text("<sip:a@pbx>;tag=1"),
                                              name_addr::from_text("<sip:b@pbx>"), "send-2", shared_string());
    m.request_uri() = sip_uri::from_text("sip:b@127.0.0.1");
    m.via().push_back("SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-t");
    // Written for "tls" but also sent over the plain TCP connection, where the Via must say tcp:
    // the transport comes from the connection that carries the packet, not from the text.
    const shared_string request = m.write("tls");
    const shared_string response = sip_message::make_response(200, "Ok", m).write("tls");

    http_request tcp;
    give_socket(tcp, ap("127.0.0.1", 40003), ap("127.0.0.1", 5062));
    tcp.output_held = true; // the record has no handle: keep what is sent
    send_sip(tcp, 0, 1024, request, shared_string());
    const std::string out = output_of(tcp);
    EXPECT_EQ(out.rfind("OPTIONS sip:b@127.0.0.1 SIP/2.0\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("Via: SIP/2.0/tcp 127.0.0.1:5062;"), std::string::npos) << out;

    http_request ws;
    ws.kind = connection_websocket;
    ws.tls = true;
    give_socket(ws, ap("127.0.0.1", 40004), ap("127.0.0.1", 443));
    // The request and the response use the same call; the packet's own first line decides which of
    // the two gateway functions receives it.
    send_sip_ws(ws, 0, 1024, request, shared_string());
    send_sip_ws(ws, 0, 1024, response, shared_string());
    ASSERT_EQ(gateway.size(), 2u);
    EXPECT_EQ(gateway[0].rfind("req OPTIONS ", 0), 0u);
    EXPECT_NE(gateway[0].find("Via: SIP/2.0/tls 127.0.0.1:443;"), std::string::npos) << gateway[0];
    EXPECT_EQ(gateway[1].rfind("resp SIP/2.0 200 Ok\r\n", 0), 0u);
    // On a websocket the gateway takes over the text, so nothing may be written to the connection
    // directly as well.
    EXPECT_EQ(output_of(ws), "");
}

namespace {

// An OPTIONS written by the server half for a stream transport.
shared_string queued_options(const char* transport)
{
    sip_message m = sip_message::make_request("OPTIONS", name_addr::from_text("<sip:a@pbx>;tag=1"),
                                              name_addr::from_text("<sip:b@pbx>"), "client-1", shared_string());
    m.request_uri() = sip_uri::from_text("sip:b@127.0.0.1");
    // The local port of an outbound connection exists only once it is connected, so the
    // placeholders stay in the queued text until then.
    m.via().push_back("SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-c");
    return m.write(transport);
}

// The SIP core's services of the network base and the web server, and the
// senders of the bus, as start-up wires them.
class wired_sip_sockets : public sip_sockets {
protected:
    void SetUp() override
    {
        sip_sockets::SetUp();
        // Outbound connections live in a process-wide table, so it is emptied before the test and
        // again after it.
        net_test::reset_clients();
        wire_sip();
        // The base class has already set this, but before wire_sip ran. Setting it again
        // afterwards keeps record_post in place whatever the wiring assigns.
        net_neighbours.post_incoming_packet = record_post;
        ctrl_read_registry = sip_test::control_setting;
        sip_test::control_settings = {{3, "false"}, {4, "false"}, {5, "false"}, {6, "false"}};
    }
    void TearDown() override
    {
        // Done before the base TearDown, which releases ctrl_run_mutex, so the connections are
        // taken down with the mutex still held.
        net_test::reset_clients();
        reset_sip_log_filters();
        sip_sockets::TearDown();
    }

private:
    test_support::seam_override<web_server_neighbours> saved_web_{web_neighbours};
    test_support::seam_override<web_dispatch_neighbours> saved_dispatch_{web_dispatch};
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
    test_support::seam_override<settings_reader> saved_reader_{ctrl_read_registry};
};

} // namespace

TEST_F(wired_sip_sockets, start_up_wires_the_sip_sockets)
{
    EXPECT_EQ(net_neighbours.check_connected, &sip_check_connected);
    EXPECT_EQ(bus_handlers.to_control[to_control::packet_send], &send_sip_packet);
}

// A packet queued on a "ctcp" connection before the connect completes goes
// out through the wired check_connected, with the local address filled in,
// and reaches its domain's log.
TEST_F(wired_sip_sockets, queued_packet_on_a_ctcp_connection_reaches_its_domain_log)
{
    test_support::log_capture log(log_category_sip, 8);
    // The table's columns outlast a test, so the column is added only if nothing has added it
    // before.
    if (!tables::domains.has_column("log_level"))
        tables::domains.add_plain_column("log_level");
    const int32_t d = tables::domains.create(false);
    ASSERT_GT(d, 0);
    tables::domains.set(d, "log_level", "other=true", false, false);
    log_domain_store(d).max_count = 100;

    net_test::far_end peer_end;
    const address_port target(ip_text_to_bytes("127.0.0.1"), peer_end.port);
    client_connection& c = client_connect(target, false, shared_string(), shared_string());
    // Queued straight after client_connect, while the connect is still under way; the domain id d
    // travels with the packet and selects the log that is checked below.
    c.queue_packet(d, 1024, queued_options("tcp"), shared_string());
    std::string got;
    // TCP may deliver the request in pieces, so the reads are gathered until the blank line that
    // ends the headers.
    ASSERT_TRUE(net_test::run_until([&] {
        got += peer_end.read_some();
        return got.find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(got.rfind("OPTIONS sip:b@127.0.0.1 SIP/2.0\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("Via: SIP/2.0/tcp 127.0.0.1:"), std::string::npos) << got;
    const std::string where = str(ip_port_to_string(target));
    EXPECT_TRUE(log.has("8 Check connected to TCP:" + where)) << log.all();
    EXPECT_TRUE(log.has("8 Connected to TCP:" + where)) << log.all();
    bool logged = false;
    // The store is shared with the loggers, so the lock is held while its messages are walked.
    log_lock.lock("test", 1);
    for (const log_message& m : log_domain_store(d).messages)
        logged |= str(m.text) == "SIP Tx " + where + ":";
    log_lock.unlock("test", 2);
    EXPECT_TRUE(logged);
    tables::domains.remove(d);
}

// The peer of an outbound "ctls" connection is openssl s_server: an
// OPTIONS queued before the connect arrives in clear text after the
// handshake; with the server down the connect fails and nothing is sent.
TEST_F(wired_sip_sockets, openssl_s_server_receives_a_queued_options_after_the_handshake)
{
    test_support::log_capture log(log_category_sip, 8);
    const std::string dir = net_test::tls_material();
    ASSERT_FALSE(dir.empty());
    // Must live as long as the connections do: the client can accept the server's certificate only
    // while the test CA is trusted.
    net_test::trusted_test_ca trust(dir);
    const int port = net_test::free_port();
    // s_server ends the connection when its standard input ends: it reads
    // a FIFO that it holds open itself, so it waits as long as the test does.
    peer::background server("f=$(mktemp -u); mkfifo -m 600 $f && exec 0<>$f && rm $f && "
                            "exec openssl s_server -naccept 1 -accept 127.0.0.1:" + std::to_string(port) +
                            " -cert " + dir + "/server.pem -key " + dir + "/server.key 2>&1");
    std::string line;
    // s_server prints ACCEPT once it listens. Connecting earlier could meet a closed port, so up
    // to 20 lines are read to find it.
    for (int i = 0; i < 20 && line != "ACCEPT"; ++i)
        line = server.line();
    ASSERT_EQ(line, "ACCEPT");
    const address_port target(ip_text_to_bytes("127.0.0.1"), port);
    client_connection& c = client_connect(target, true, shared_string("secure.test"), shared_string());
    c.queue_packet(0, 1024, queued_options("tls"), shared_string());
    // The emptiness check comes first because begin() of an empty map must not be dereferenced. An
    // empty pending list after the handshake means that the packet has been handed to TLS.
    ASSERT_TRUE(net_test::run_until([] {
        return !client_connections.empty() && client_connections.begin()->second->tls.handshake_complete &&
               client_connections.begin()->second->pending.empty();
    }));
    // Let the record leave, then close: the server prints what it got.
    net_test::run_until([] { return false; }, 200);
    // This ends the connection, and with -naccept 1 also the server. The reference c must not be
    // used from here on.
    client_connections.clear();
    bool seen = false, via = false;
    // The request is mixed with what s_server prints about the session, so the lines are searched,
    // with a bound of 500 in case the text does not come. Both flags keep their value once set.
    for (int i = 0; i < 500 && !(seen && via); ++i) {
        line = server.line();
        seen |= line.rfind("OPTIONS sip:b@127.0.0.1 SIP/2.0", 0) == 0;
        via |= line.rfind("Via: SIP/2.0/tls 127.0.0.1:", 0) == 0;
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(via);

    // Nobody listens.
    log.clear();
    // A port that was free a moment ago, so the connect is refused.
    const address_port nowhere(ip_text_to_bytes("127.0.0.1"), net_test::free_port());
    client_connection& down = client_connect(nowhere, true, shared_string("secure.test"), shared_string());
    down.queue_packet(0, 1024, queued_options("tls"), shared_string());
    // A failed connect removes its own entry, which ends the wait; down is not to be touched
    // afterwards.
    ASSERT_TRUE(net_test::run_until([] { return client_connections.empty(); }));
    EXPECT_TRUE(log.has("5 Connect to TLS:" + str(ip_port_to_string(nowhere)) + " failed")) << log.all();
    EXPECT_FALSE(log.has("8 Connected to TLS:" + str(ip_port_to_string(nowhere)))) << log.all();
}

namespace {

// A pcap (raw IPv4) of UDP datagrams: (source port, destination port,
// payload), all on 127.0.0.1.
std::string loopback_pcap(const std::vector<std::tuple<int, int, std::string>>& frames)
{
    // Least significant byte first. Writing the magic number this way tells the reader of the
    // capture that the file's own fields are little-endian.
    auto le32 = [](std::string& o, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            o.push_back(char(v >> (8 * i)));
    };
    // Network byte order, for the IP and UDP fields. Only the low 16 bits of v are written.
    auto be16 = [](std::string& o, uint32_t v) {
        o.push_back(char(v >> 8));
        o.push_back(char(v));
    };
    std::string out;
    le32(out, 0xa1b2c3d4);
    be16(out, 0x0200); // version 2.4, little-endian fields
    be16(out, 0x0400);
    le32(out, 0);
    le32(out, 0);
    le32(out, 65535);
    le32(out, 101); // raw IP
    for (const auto& [from, to, payload] : frames) {
        std::string ip;
        // 20 bytes of IP header and 8 of UDP header come before the payload: a STUN request of 20
        // bytes gives 48 here and 28 as the UDP length below.
        const uint32_t total = uint32_t(28 + payload.size());
        // IP version 4 with a header of five 32-bit words, that is 20 bytes without options.
        be16(ip, 0x4500);
        be16(ip, total);
        be16(ip, 1);
        be16(ip, 0);
        // Time to live 64 and protocol 17, UDP.
        be16(ip, 0x4011);
        // The place of the header checksum; it has to be zero while the sum is taken.
        be16(ip, 0);
        ip += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
        uint32_t sum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            sum += uint32_t(uint8_t(ip[i])) << 8 | uint8_t(ip[i + 1]);
        // Folds the carries back into 16 bits; the next line takes the carry that this addition
        // may itself produce. With a total of 48 the words add up to 0x18344, which folds to
        // 0x8345, and its complement 0x7cba goes into bytes 10 and 11.
        sum = (sum >> 16) + (sum & 0xffff);
        sum += sum >> 16;
        ip[10] = char(~sum >> 8);
        ip[11] = char(~sum);
        be16(ip, uint32_t(from));
        be16(ip, uint32_t(to));
        be16(ip, uint32_t(8 + payload.size()));
        // A zero UDP checksum means "not computed" in IPv4, so readers do not complain about it.
        be16(ip, 0);
        ip += payload;
        // Seconds and microseconds of the timestamp, which nothing here looks at, then the
        // captured and the original length; they are equal because no frame is cut.
        le32(out, 0);
        le32(out, 0);
        le32(out, uint32_t(ip.size()));
        le32(out, uint32_t(ip.size()));
        out += ip;
    }
    return out;
}

} // namespace

// tshark reads what crossed the sockets: a STUN Binding request with our
// answer, whose MAPPED-ADDRESS is the sender's address and port, and the
// SIP we sent, without malformed packets or expert errors.
TEST_F(sip_sockets, tshark_reads_our_stun_answer_and_sip)
{
    const std::string request("\x00\x01\x00\x00" "0123456789abcdef", 20);
    sip_udp_receive(0, server, ss(request), client.bound, server.bound);
    const std::string answer = await_datagram(client);
    ASSERT_FALSE(answer.empty());

    sip_message m = sip_message::make_request("OPTIONS", name_addr::from_text("<sip:a@pbx>;tag=1"),
                                              name_addr::from_text("<sip:b@pbx>"), "pcap-1", shared_string());
    m.request_uri() = sip_uri::from_text("sip:b@127.0.0.1");
    m.via().push_back("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-p");
    m.cseq() = 1;
    m.max_forwards() = 70;
    send_sip_udp(0, 1024, server, client.bound, m.write("udp"), shared_string());
    const std::string sip = await_datagram(client);
    ASSERT_FALSE(sip.empty());

    const int p = client.bound.port;
    // The frames are built from the payloads, so no right to capture is needed. The server's real
    // port is random; 3478 and 5060 take its place because tshark picks its STUN and SIP decoders
    // by these well-known ports.
    const std::string pcap = loopback_pcap({{p, 3478, request}, {3478, p, answer}, {5060, p, sip}});
    // The process id keeps runs that overlap from writing to the same file.
    const std::string path = "/tmp/pbx_k5_" + std::to_string(getpid()) + ".pcap";
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(pcap.data(), 1, pcap.size(), f);
        // Closed before tshark starts, so that the buffered bytes are in the file.
        fclose(f);
    }
    const peer::result decoded = peer::run("tshark -r " + path + " -V 2>&1", "");
    const peer::result expert = peer::run("tshark -r " + path + " -q -z expert,error 2>&1", "");
    // Removed after both runs but before the first assertion, so a failure leaves no file behind.
    unlink(path.c_str());
    ASSERT_TRUE(decoded.ok) << decoded.out;
    EXPECT_NE(decoded.out.find("Attribute: MAPPED-ADDRESS"), std::string::npos) << decoded.out;
    // The newline makes the number match in full: without it, port 4000 would also be found in
    // "Port: 40001".
    EXPECT_NE(decoded.out.find("Port: " + std::to_string(p) + "\n"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("IP: 127.0.0.1"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("Request-Line: OPTIONS sip:b@127.0.0.1 SIP/2.0"), std::string::npos) << decoded.out;
    EXPECT_EQ(decoded.out.find("Malformed"), std::string::npos) << decoded.out;
    EXPECT_EQ(expert.out.find("Error"), std::string::npos) << expert.out;
}

} // namespace sip_sockets_test_cpp
