// Tunnels accepted on the web ports: the frame loop, the streams and
// datagrams that the peer forwards, their answers back through the tunnel,
// and a python3 tunnel peer on loopback (the frame format is our own, so no
// public peer speaks it).
#include "web/tunnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "core/encoding.h"
#include "core/text_utils.h"
#include "net/ip_utils.h"
#include "sip/packet_assembly.h"
#include "sip/neighbours.h"
#include "support/run_peer.h"
#include "web/wire.h"
#include "web_test_support.h"

namespace tunnel_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// One type byte, then the payload's length in three bytes, high byte first, then the payload. 300
// bytes give the length 00 01 2c; three bytes can't express more than 16777215.
std::string frame(int type, const std::string& payload)
{
    const size_t n = payload.size();
    return std::string{char(type), char(n >> 16), char(n >> 8), char(n)} + payload;
}

// Four address bytes in network order, then the port with its high byte first: port 5060 is
// 0x13c4, the "\x13\xc4" written out in some tests. An IPv6 record has 16 address bytes in front
// of the port instead.
std::string record4(const std::string& address, int port)
{
    in_addr a{};
    inet_pton(AF_INET, address.c_str(), &a);
    return std::string(reinterpret_cast<const char*>(&a), 4) + char(port >> 8) + char(port & 0xFF);
}

address_port ap4(const std::string& address, int port)
{
    const std::string r = record4(address, port);
    return address_port(text(r.substr(0, 4)), port);
}

// A stream or datagram frame: data, then the remote and local records.
std::string forwarded(int type, const std::string& data, const std::string& remote, const std::string& local)
{
    // The parts are frames themselves, packed into the payload of the outer one: 1 for the data, 2
    // for the remote record, 3 for the local one.
    return frame(type, frame(1, data) + frame(2, remote) + frame(3, local));
}

struct read_frame {
    int type;
    std::string payload;
};

// Cuts off whole frames from the front and drops an incomplete tail without a word, so tests that
// care about the number of frames must check it. It serves for the nested frames too. The length
// bytes go through uint8_t because a plain char of 0x80 or more could count as negative.
std::vector<read_frame> frames_of(std::string bytes)
{
    std::vector<read_frame> out;
    while (bytes.size() >= 4) {
        const size_t n = size_t(uint8_t(bytes[1])) << 16 | size_t(uint8_t(bytes[2])) << 8 | uint8_t(bytes[3]);
        if (bytes.size() < 4 + n)
            break;
        out.push_back({uint8_t(bytes[0]), bytes.substr(4, n)});
        bytes.erase(0, 4 + n);
    }
    return out;
}

// An outgoing frame as "type [nested type:hex ...]".
std::string describe(const read_frame& f)
{
    // A frame of type 1 with a record and no data reads "1 3:<hex> 1:", so an empty part stays
    // visible.
    std::string out = std::to_string(f.type);
    for (const read_frame& inner : frames_of(f.payload))
        out += " " + std::to_string(inner.type) + ":" + str(hex_encode(text(inner.payload), false));
    return out;
}

// Lower case, as in stun_success_hex; connection references are written in upper case, as in
// C0A80102, and need reference_hex.
std::string hex(const std::string& bytes) { return str(hex_encode(text(bytes), false)); }

// The Binding success response to a Binding request with the transaction
// id "TTTTTTTTTTTTTTTT" from 10.0.0.5:40000: that id, and the source as the
// mapped address (IPv4, port 40000).
const std::string stun_success_hex = "0101000c" "54545454545454545454545454545454" "00010008" "0001" "9c40" "0a000005";
// Address bytes in a connection reference, as %x writes them.
std::string reference_hex(const std::string& bytes) { return str(hex_encode(text(bytes), true)); }

// What the SIP engine was handed: "reference transport remote local packet".
std::vector<std::string> posted;
void record_post(const shared_string& label, const shared_string& packet, const address_port& local,
                 const address_port& remote, const shared_string& transport)
{
    // The line puts remote before local, the other way round from the parameters.
    posted.push_back(str(label) + " " + str(transport) + " " + str(ip_port_to_string(remote)) + " " +
                     str(ip_port_to_string(local)) + " " + str(packet));
}

// Runs the web code with its real wiring but with record_post in place of the SIP engine, so a
// test sees what would be handed to the engine and, at the peer end, what goes back into the
// tunnel.
class tunnel_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        wire_web();
        // Set after wire_web so that nothing wired there can take the recorder's place.
        net_neighbours.post_incoming_packet = record_post;
        // The list is global and still holds what the test before posted.
        posted.clear();
        env.log->also(log_category_sip);
        env.log->also(log_category_packets);
    }

    // A tunnel connection from a listed peer, its far end at peer.
    http_request& tunnel()
    {
        http_request& t = create_connection();
        peer.attach(t, "10.1.1.1", 50000);
        // Setting the kind by hand skips the opening bytes and the check against the list of
        // tunnel peers; the python test at the end goes through both.
        t.kind = connection_tunnel;
        return t;
    }

    // The frames that arrived at the tunnel peer, described.
    std::vector<std::string> sent_frames()
    {
        // Reading empties the peer's end, so each call gives only the frames sent since the last
        // one.
        std::vector<std::string> out;
        for (const read_frame& f : frames_of(peer.read()))
            out.push_back(describe(f));
        return out;
    }

    environment env;
    peer_end peer;
};

const std::string options = "OPTIONS sip:pbx SIP/2.0\r\nContent-Length: 0\r\n\r\n";

} // namespace

TEST_F(tunnel_test, frames_are_taken_whole_in_order_and_unknown_types_are_skipped)
{
    http_request& t = tunnel();
    // Three bytes are no frame; the fourth makes an empty type-1 frame.
    t.on_input(text(std::string("\x01\x00\x00", 3)), 0);
    // An incomplete header stays in the input buffer until more bytes come.
    EXPECT_EQ(t.input.length(), 3);
    t.on_input(text(std::string(1, '\0')), 0);
    EXPECT_EQ(t.input.length(), 0);
    EXPECT_TRUE(posted.empty());

    // Two datagrams around a frame of an unknown type; the second ends with
    // a 10-byte record whose last byte comes later.
    const std::string v6(16, '\x20');
    const std::string first = forwarded(1, options, record4("10.0.0.5", 40000), "\xc0\xa8\x01\x02\x13\xc4");
    const std::string unknown = frame(9, "skipped");
    // Remote and local may be of different families: here an IPv4 sender and a local address of 16
    // bytes of 0x20.
    const std::string second =
        frame(1, frame(1, options) + frame(2, record4("10.0.0.6", 40001)) + frame(3, v6 + "\x13\xc4"));
    const std::string all = first + unknown + second;
    // With the last byte held back, the first datagram is posted and the unknown frame skipped,
    // while the second datagram waits. Its outer length says it is incomplete, so none of its
    // parts may be used yet.
    t.on_input(text(all.substr(0, all.size() - 1)), 0);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], "tud:" + std::to_string(t.id) + ":C0A80102:5060 udp 10.0.0.5:40000 192.168.1.2:5060 " +
                             options);
    t.on_input(text(all.substr(all.size() - 1)), 0);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1], "tud:" + std::to_string(t.id) + ":" + reference_hex(v6) + ":5060 udp 10.0.0.6:40001 [2020:2020:2020:" +
                             "2020:2020:2020:2020:2020]:5060 " + options);
    EXPECT_EQ(t.input.length(), 0);
}

TEST_F(tunnel_test, stream_frames_open_connections_of_the_kind_of_their_port)
{
    struct case_ {
        int type;
        int kind;
        bool tls;
        int access_type;
        const char* reference; // SIP: the reference prefix and transport
        const char* transport;
    };
    // Types come in pairs, the even one plain and the odd one TLS: 2 and 3 for SIP, 4 and 5 for
    // connections whose kind is still open, 6 and 7 for LDAP. Failures on LDAP streams count under
    // access_http as well.
    const case_ cases[] = {
        {2, connection_sip, false, access_tcp, "ttc", "tcp"},
        {3, connection_sip, true, access_tcp, "ttl", "tls"},
        {4, connection_undetermined, false, access_http, nullptr, nullptr},
        {5, connection_undetermined, true, access_http, nullptr, nullptr},
        {6, connection_ldap, false, access_http, nullptr, nullptr},
        {7, connection_ldap, true, access_http, nullptr, nullptr},
    };
    settings[setting_web_timeout] = "45";
    http_request& t = tunnel();
    const std::string local = record4("192.168.1.2", 5060);
    for (const case_& k : cases) {
        SCOPED_TRACE(k.type);
        posted.clear();
        const std::string address = "198.51.100." + std::to_string(10 + k.type);
        const address_port remote = ap4(address, 50000 + k.type);
        // Empty data of an unknown stream opens nothing.
        t.on_input(text(forwarded(k.type, "", record4(address, 50000 + k.type), local)), 0);
        EXPECT_EQ(tunnel_keys.count(remote), 0u);

        // SIP streams get a whole message, which is posted at once and leaves the input empty. The
        // others get three bytes, too few for a request, so the connection is still open for the
        // checks.
        const std::string data = k.reference ? options : std::string("\x16\x03\x01", 3);
        t.on_input(text(forwarded(k.type, data, record4(address, 50000 + k.type), local)), 0);
        // tunnel_keys leads from a stream's remote address and port to the id of its connection.
        // The count is checked first because the lookup with [] below would add a missing entry.
        ASSERT_EQ(tunnel_keys.count(remote), 1u);
        http_request* c = find_connection(tunnel_keys[remote]);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind, k.kind);
        EXPECT_EQ(c->tls, k.tls);
        EXPECT_EQ(c->socket.record->tunnel, t.id);
        EXPECT_EQ(str(ip_port_to_string(c->socket.local_address())), "192.168.1.2:5060");
        // SIP streams wait 8000 ms whatever the setting; the other kinds take the web timeout of
        // 45 seconds.
        EXPECT_EQ(c->idle_timeout_ms, k.kind == connection_sip ? 8000 : 45000);
        // Unknown to the access list: one accept failure of the port's type.
        EXPECT_EQ(failure_weight(remote, k.access_type), 2);
        if (k.reference) {
            // A stream's reference names the tunnel, then the connection, then the remote address
            // in hex and its port. The connection id is what lets an answer find its way back, see
            // answer_posted.
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0], std::string(k.reference) + ":" + std::to_string(t.id) + ":" + std::to_string(c->id) +
                                     ":" + reference_hex(record4(address, 0).substr(0, 4)) + ":" +
                                     std::to_string(50000 + k.type) + " " + k.transport + " " + address + ":" +
                                     std::to_string(50000 + k.type) + " 192.168.1.2:5060 " + options);
            EXPECT_TRUE(c->input.empty());
        }
        // Throws away anything sent so far, so that only the close is left for the check below.
        peer.read();

        // Empty data closes it, and the peer hears the close once.
        const int32_t id = c->id;
        // The id was copied beforehand because c points to a deleted connection after this call.
        t.on_input(text(forwarded(k.type, "", record4(address, 50000 + k.type), local)), 0);
        EXPECT_EQ(find_connection(id), nullptr);
        EXPECT_EQ(tunnel_keys.count(remote), 0u);
        // A close towards the peer looks like the one from it: the stream's record with empty
        // data.
        EXPECT_EQ(sent_frames(), std::vector<std::string>{"1 3:" + hex(record4(address, 50000 + k.type)) + " 1:"});
    }
}

TEST_F(tunnel_test, forged_and_blacklisted_sources_open_nothing)
{
    const std::string own = "198.51.100.77";
    interface_record r;
    r.index = 99;
    r.address = ap4(own, 0).address;
    interface_table.emplace(99u, r);
    const address_port blocked = ap4("203.0.113.9", 40000);
    // Blocked for both access types, because each case below tries an HTTP stream and a SIP
    // stream.
    access_list_add_temporary(blocked, 32, false, access_http, 60, shared_string("test"));
    access_list_add_temporary(blocked, 32, false, access_tcp, 60, shared_string("test"));
    settings[setting_http_threads] = "500";
    settings[setting_max_tcp_keep] = "1000";

    struct case_ {
        std::string remote;
        const char* line;
    };
    // The first three are sources that nobody outside can have: loopback, the unspecified address
    // (16 zero bytes) and one of our own. They are refused before the access list plays a part in
    // the log. The fourth is an ordinary address that is on the blacklist.
    const case_ cases[] = {
        {record4("127.0.0.1", 5060), "4 Tunnel: Refused forwarded connection claiming 127.0.0.1"},
        {std::string(16, '\0') + "\x13\xc4", "4 Tunnel: Refused forwarded connection claiming [::]"},
        {record4(own, 5060), "4 Tunnel: Refused forwarded connection claiming 198.51.100.77"},
        {record4("203.0.113.9", 40000), "8 Accepted connection from blacklisted address 203.0.113.9 for 998 ms"},
    };
    http_request& t = tunnel();
    // Counted after the tunnel was made, so it includes the tunnel's own connection.
    const size_t open = connection_table.size();
    for (const case_& k : cases) {
        SCOPED_TRACE(k.line);
        // An HTTP and a SIP stream.
        for (const std::string& frame_bytes :
             {forwarded(4, "GET / HTTP/1.1\r\n\r\n", k.remote, record4("192.168.1.2", 80)),
              forwarded(2, options, k.remote, record4("192.168.1.2", 5060))}) {
            // Cleared for each frame, so that a count of 1 means one line for this very frame.
            env.log->clear();
            t.on_input(text(frame_bytes), 0);
            EXPECT_EQ(connection_table.size(), open);
            EXPECT_TRUE(tunnel_keys.empty());
            EXPECT_EQ(env.log->count(k.line), 1) << env.log->all();
        }
    }
    // A datagram that claims a forbidden source is not posted either.
    t.on_input(text(forwarded(1, options, record4("127.0.0.1", 5060), record4("192.168.1.2", 5060))), 0);
    EXPECT_TRUE(posted.empty());
    interface_table.erase(99u);
}

TEST_F(tunnel_test, datagrams_are_answered_dropped_or_posted_and_reported)
{
    http_request& t = tunnel();
    const std::string local = record4("192.168.1.2", 5060);

    // A STUN Binding request goes back as a datagram to its source: the
    // Binding success response with the request's transaction id and the
    // source as its mapped address (IPv4, port 40000, 10.0.0.5).
    const std::string stun = std::string("\x00\x01\x00\x00", 4) + std::string(16, 'T');
    t.on_input(text(forwarded(1, stun, record4("10.0.0.5", 40000), local)), 0);
    // The type numbers differ by direction: towards us 1 is a datagram and 2 to 7 are streams,
    // while towards the peer 2 is a datagram and 1 a stream.
    EXPECT_EQ(sent_frames(),
              std::vector<std::string>{"2 3:" + hex(record4("10.0.0.5", 40000)) + " 1:" + stun_success_hex});
    // Other STUN, tiny datagrams and datagrams without a SIP message go
    // nowhere; the last is logged.
    t.on_input(text(forwarded(1, std::string("\x01\x01\x00\x00\x00\x00\x00\x00", 8), record4("10.0.0.5", 40000),
                              local)),
               0);
    t.on_input(text(forwarded(1, "\r\n\r\n", record4("10.0.0.5", 40000), local)), 0);
    t.on_input(text(forwarded(1, "NOTIFY sip:x SIP/2.0\r\nContent", record4("10.0.0.5", 40000), local)), 0);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(peer.read().empty());
    // The log line gives the source, the length in bytes (29 here) and the packet in hex.
    EXPECT_TRUE(env.log->has("8 Illegal pdu(10.0.0.5:40000=29): " + hex("NOTIFY sip:x SIP/2.0\r\nContent"),
                             log_category_sip))
        << env.log->all();

    // Sources unknown to the access list are reported by method.
    struct case_ {
        std::string packet;
        int weight;
    };
    // A REGISTER weighs 16 and an INVITE 32, other methods 1. The SUBSCRIBE that brings an
    // Authorization header weighs nothing.
    const case_ cases[] = {
        {"REGISTER sip:pbx SIP/2.0\r\n\r\n", 16},
        {"INVITE sip:40@pbx SIP/2.0\r\n\r\n", 32},
        {"SUBSCRIBE sip:pbx SIP/2.0\r\nAuthorization: Digest response=\"1\"\r\n\r\n", 0},
        {"SUBSCRIBE sip:pbx SIP/2.0\r\n\r\n", 1},
        {options, 1},
    };
    int n = 0;
    for (const case_& k : cases) {
        SCOPED_TRACE(k.packet);
        // A new source for each case, since weights of one address could add up.
        const std::string source = "10.0.1." + std::to_string(++n);
        t.on_input(text(forwarded(1, k.packet, record4(source, 5060), local)), 0);
        EXPECT_EQ(failure_weight(ap4(source, 5060), access_udp), k.weight);
    }
    // Reporting a source doesn't hold its packet back: all five were posted.
    EXPECT_EQ(posted.size(), std::size(cases));

    // A trusted source is not reported.
    const address_port trusted = ap4("10.0.2.1", 5060);
    access_list_add_temporary(trusted, 32, true, access_udp, 60, shared_string("test"));
    // The same REGISTER that weighed 16 above weighs nothing from a source the access list allows,
    // and is posted just the same.
    t.on_input(text(forwarded(1, cases[0].packet, record4("10.0.2.1", 5060), local)), 0);
    EXPECT_EQ(failure_weight(trusted, access_udp), 0);
    EXPECT_EQ(posted.size(), std::size(cases) + 1);
}

TEST_F(tunnel_test, sip_answers_to_datagrams_leave_through_their_tunnel)
{
    ASSERT_NE(sip_neighbours.tunnel_send_sip, nullptr);
    http_request& t = tunnel();
    // The packet is handed over as tagged lines; on the wire the tags are gone and the lines
    // follow each other as plain text.
    tlv_builder packet;
    packet.add(packet_tag_start_line, "SIP/2.0 200 Ok\r\n");
    packet.add(packet_tag_plain_line, "CSeq: 1 OPTIONS\r\n");
    const address_port source = ap4("192.168.1.2", 5060);
    const address_port destination = ap4("10.0.0.5", 40000);
    sip_neighbours.tunnel_send_sip(t.id, packet.body(), source, destination, shared_string(), 0, -1);
    // Only the destination goes into the frame, as the record 3; the source address passed in
    // doesn't appear.
    EXPECT_EQ(sent_frames(), std::vector<std::string>{"2 3:" + hex(record4("10.0.0.5", 40000)) + " 1:" +
                                                      hex("SIP/2.0 200 Ok\r\nCSeq: 1 OPTIONS\r\n")});
    // A tunnel that is gone drops the packet.
    const int32_t gone = t.id;
    delete_connection(gone);
    // Uses the saved id, as t is gone. The call has to look the tunnel up by id and do nothing
    // when there is none.
    sip_neighbours.tunnel_send_sip(gone, packet.body(), source, destination, shared_string(), 0, -1);
    EXPECT_TRUE(peer.read().empty());
}

TEST_F(tunnel_test, wired_send_frames_output_of_tunnel_borne_streams)
{
    ASSERT_EQ(net_neighbours.tunnel_send_packet, tunnel_send_packet);
    ASSERT_EQ(net_neighbours.tunnel_accept, accept_tunnelled_connection);
    test_support::seam_override rest(web_dispatch.rest_dispatch, answer_rest);
    http_request& t = tunnel();
    const std::string remote = record4("198.51.100.20", 51000);
    // The request arrives inside a frame and is answered like one on a socket, but the answer must
    // leave wrapped in a frame with the stream's remote record, so the peer knows which stream it
    // belongs to.
    t.on_input(text(forwarded(4, "GET /rest/ HTTP/1.1\r\nHost: pbx\r\n\r\n", remote, record4("192.168.1.2", 80))), 0);
    const std::vector<read_frame> out = frames_of(peer.read());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 1);
    const std::vector<read_frame> inner = frames_of(out[0].payload);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].type, 3);
    EXPECT_EQ(inner[0].payload, remote);
    EXPECT_EQ(inner[1].type, 1);
    EXPECT_EQ(inner[1].payload.substr(0, 15), "HTTP/1.1 200 Ok");
}

// ---- the python3 tunnel peer ----

namespace {

// Answers every SIP message posted from a tunnel-borne stream on that
// stream, as the SIP engine answers on the connection of its reference.
void answer_posted(const shared_string& label, const shared_string& packet, const address_port& local,
                   const address_port& remote, const shared_string& transport)
{
    record_post(label, packet, local, remote, transport);
    // The address in a label is hex without colons, so "ttc:tunnel:connection:address:port" always
    // splits into five fields, and field 2 is the connection. A datagram's "tud" label has four
    // and gets no answer here. If the connection has closed meanwhile, the answer is dropped.
    const string_vector fields = split(label, ':');
    if (fields.size() == 5 && fields[0].equals("ttc"))
        if (http_request* c = find_connection(fields[2].to_int()))
            c->send(shared_string("SIP/2.0 200 Ok\r\nContent-Length: 0\r\n\r\n"));
}

// Takes the server's port as its argument, then sends "ZLB!" and three frames in one write: a SIP
// stream, an HTTP stream and a STUN datagram. It prints a line for each of three answers. If the
// server closes the connection first, read_exact raises an error and the script ends instead of
// waiting, which the run from an unlisted address needs.
const char python_peer[] = R"(
import socket, sys
def frame(t, p): return bytes([t]) + len(p).to_bytes(3, "big") + p
def rec(ip, port): return socket.inet_aton(ip) + port.to_bytes(2, "big")
def fwd(t, data, remote, local): return frame(t, frame(1, data) + frame(2, remote) + frame(3, local))
def read_exact(s, n):
    out = b""
    while len(out) < n:
        got = s.recv(n - len(out))
        if not got: raise EOFError
        out += got
    return out
def read_frame(s):
    h = read_exact(s, 4)
    return h[0], read_exact(s, int.from_bytes(h[1:], "big"))
def nested(p):
    out = []
    while p:
        n = int.from_bytes(p[1:4], "big")
        out.append((p[0], p[4:4 + n])); p = p[4 + n:]
    return out
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
local = rec("192.168.1.2", 5060)
s.sendall(b"ZLB!" + fwd(2, b"REGISTER sip:pbx SIP/2.0\r\nContent-Length: 0\r\n\r\n", rec("198.51.100.30", 52000), local)
          + fwd(4, b"GET /rest/ HTTP/1.1\r\nHost: pbx\r\n\r\n", rec("198.51.100.31", 52001), rec("192.168.1.2", 80))
          + fwd(1, b"\x00\x01\x00\x00" + b"T" * 16, rec("10.0.0.5", 40000), local))
for i in range(3):
    t, p = read_frame(s)
    parts = nested(p)
    # A datagram's answer in hex, a stream's first line as text.
    print(t, " ".join("%d:%s" % (it, (ip.hex() if t == 2 else ip.split(b"\r\n")[0].decode("latin-1")) if it == 1
                      else socket.inet_ntoa(ip[:4]) + ":" +
                      str(int.from_bytes(ip[4:6], "big"))) for it, ip in parts), flush=True)
s.close()
)";

} // namespace

TEST_F(tunnel_test, python_peer_frames_are_served_only_for_a_listed_peer)
{
    char dir[] = "/tmp/pbx_tunnel_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/peer.py";
    std::ofstream(script) << python_peer;
    // Replaces the recorder set by SetUp; answer_posted still records, and answers as well.
    net_neighbours.post_incoming_packet = answer_posted;
    test_support::seam_override rest(web_dispatch.rest_dispatch, answer_rest);
    test_server server;

    // Loopback is not listed: no tunnel, nothing posted.
    settings[setting_tunnel_peers] = "10.0.0.0/8";
    {
        peer::process p("exec python3 " + script + " " + std::to_string(server.port));
        // Server and test share one thread of control, so the loop runs while the script does, and
        // p.wait(0) just asks whether it has ended.
        EXPECT_TRUE(server.run_until([&] { return p.wait(0); }, 20000));
    }
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(tunnel_keys.empty());

    // The script is the same and only the list changes, so the different outcome comes from the
    // list alone. Entries are separated by blanks and may be networks or single addresses.
    settings[setting_tunnel_peers] = "10.0.0.0/8 127.0.0.1";
    peer::process p("exec python3 " + script + " " + std::to_string(server.port));
    EXPECT_TRUE(server.run_until([&] { return p.wait(0); }, 20000));
    std::vector<std::string> lines;
    std::istringstream out(p.output());
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    // The three answers may come in any order, so the lines are sorted before they are compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"1 3:198.51.100.30:52000 1:SIP/2.0 200 Ok",
                                               "1 3:198.51.100.31:52001 1:HTTP/1.1 200 Ok",
                                               "2 3:10.0.0.5:40000 1:" + stun_success_hex}))
        << p.output();
    // Of the three frames only the REGISTER concerns the SIP engine; the HTTP request and the STUN
    // datagram are answered without it.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].substr(0, 4), "ttc:");
    std::remove(script.c_str());
    rmdir(dir);
}

} // namespace tunnel_test_cpp
