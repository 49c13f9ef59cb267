/*
 * Checks the MongoDB client from the bytes up: BSON elements, then whole messages, then the queue
 * and connection that carry them. The byte tests compare with hand-written hex and with two
 * independent readers, Python's BSON library and tshark. The client tests put a loopback listener
 * in the server's place and play the main loop themselves: they flush the socket, pass made-up
 * answers straight to mongodb_receive and report a close. Connections live in the global
 * mongodb_connections and time comes from the replaceable wall_clock, so the fixture resets both
 * around each test.
 */
#include "links/db/mongodb.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "call/cdr_mongodb.h"
#include "core/clock_source.h"
#include "links/db/bson.h"
#include "net/tcp_socket.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace mongodb_test_cpp {

using namespace pbx;

namespace {

std::string bytes(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
shared_string sh(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Appends the low byte first, the order of both BSON and the wire header: 0x0A0B0C0D becomes 0D 0C
// 0B 0A.
void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// Undoes put32 by going from the highest byte down. The uint8_t cast keeps a byte above 0x7F from
// being sign-extended over the others; at + 3 must lie inside the string.
uint32_t get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(s[at + i]);
    return v;
}

std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned char because a negative value would index outside digits.
    for (unsigned char c : s) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// An OP_MSG to request id (flag bits 0) whose sections are the body
// document (none when empty) and what follows, or a message of another
// opcode.
std::string reply(int32_t responds_to, const std::string& document = std::string(), int32_t opcode = 2013,
                  const std::string& more_sections = std::string(), uint32_t flags = 0)
{
    std::string body;
    put32(body, flags);
    if (!document.empty())
        body += '\0' + document;
    body += more_sections;
    std::string out;
    // The length counts the 16 header bytes too. With the 17-byte ok_document it is 16 + 4 flag
    // bytes + 1 kind byte + 17 = 38.
    put32(out, uint32_t(16 + body.size()));
    // The answer's own request id, chosen freely: the client is to match on the next field, the id
    // being answered.
    put32(out, 99);
    put32(out, uint32_t(responds_to));
    put32(out, uint32_t(opcode));
    return out + body;
}

// The body {ok: 1.0}.
std::string ok_document()
{
    // The explicit length keeps the zero byte that ends the name: type 1, "ok", zero.
    std::string e("\x01ok\0", 4);
    const double one = 1.0;
    uint64_t bits;
    std::memcpy(&bits, &one, sizeof bits);
    // The double goes out as its raw 64 bits, low half first, which makes the eight bytes
    // little-endian.
    put32(e, uint32_t(bits));
    put32(e, uint32_t(bits >> 32));
    return bytes(bson_document(sh(e)));
}

// An insert into pbx.cdr whose one document holds the id as n, so messages with different ids also
// differ in content.
std::string request(int32_t id)
{
    shared_string command = bson_string(shared_string("insert"), shared_string("cdr"));
    command.append(bson_string(shared_string("$db"), shared_string("pbx")));
    return bytes(mongodb_command_message(id, bson_document(command), shared_string("documents"),
                                         bson_document(bson_int32(shared_string("n"), id))));
}

// Milliseconds, read through wall_clock. Tests move it by hand to pass the ten-second limit on
// connects.
uint64_t fake_now = 0;

// A MongoDB stand-in on loopback: the test reads what the client writes.
class mongodb_client : public ::testing::Test {
protected:
    void SetUp() override
    {
        mongodb_connections.clear();
        fake_now = 1'700'000'000'000;
        wall_clock = [] { return fake_now; };
        // Port 0 lets the kernel pick a free port, which listen_on reads back into port_.
        listen_on(0);
    }
    void TearDown() override
    {
        wall_clock = platform_wall_clock;
        if (server_ >= 0)
            close(server_);
        if (listener_ >= 0)
            close(listener_);
        mongodb_connections.clear();
    }

    // A failed ASSERT leaves just this helper, not its caller; gtest skips the test body when that
    // happens during SetUp.
    void listen_on(int port)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        socklen_t n = sizeof a;
        // Needed for port 0, where the real number is known only after bind.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }

    void accept_client()
    {
        pollfd p{listener_, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1); // hang guard
        // A test may accept several times; the earlier socket is closed so that it does not leak.
        if (server_ >= 0)
            close(server_);
        server_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(server_, 0);
        // Bounds the MSG_WAITALL reads: a message shorter than its length field ends as a short
        // read after ten seconds instead of a hang.
        timeval guard{10, 0};
        setsockopt(server_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }

    // The key must already have a connection, as it has after mongodb_connect. The [] would add an
    // entry for an unknown key, and its connection is dereferenced unchecked.
    tcp_connection& socket_of() { return *mongodb_connections[key_].connection; }

    // Writes what the client's socket still holds.
    void flush()
    {
        // No main loop runs here, so this takes its part, for about a second at most. The second
        // wants_write check saves the sleep once all is written.
        for (int i = 0; i < 1000 && socket_of().wants_write(); ++i) {
            socket_of().send(shared_string());
            if (socket_of().wants_write())
                usleep(1000);
        }
    }

    // The request ids of the messages the server side has received, until
    // nothing more arrives for a moment.
    std::vector<uint32_t> ids_received()
    {
        // Without this, requests still held by the client's socket would be missing from the
        // result.
        flush();
        std::vector<uint32_t> ids;
        for (;;) {
            pollfd p{server_, POLLIN, 0};
            // 200 ms of silence ends the list, so a request written twice would show up as an
            // extra id.
            if (poll(&p, 1, 200) != 1)
                return ids;
            char head[16];
            if (recv(server_, head, sizeof head, MSG_WAITALL) != 16)
                return ids;
            const std::string h(head, 16);
            // The length field includes the 16 bytes already read: 116 leaves 100.
            std::string rest(get32(h, 0) - 16, '\0');
            EXPECT_EQ(recv(server_, rest.data(), rest.size(), MSG_WAITALL), ssize_t(rest.size()));
            // The sender's request id follows the four length bytes.
            ids.push_back(get32(h, 4));
        }
    }

    bool connect_client()
    {
        // The address is four raw bytes in network order, not text; the length is given because
        // two of them are zero.
        const std::string loopback("\x7f\0\0\x01", 4);
        // Tests expect true when requests were already queued and false when the queue was empty.
        return mongodb_connect(key_, sh(loopback), port_);
    }

    size_t pending() { return mongodb_connections[key_].pending.size(); }

    // Just the map's key here. Connects go to port_, also when the client reconnects by itself,
    // not to the 27017 in this text.
    shared_string key_{"127.0.0.1:27017"};
    int listener_ = -1;
    int server_ = -1;
    int port_ = 0;
};

} // namespace

TEST(bson, element_and_document_bytes)
{
    const shared_string a("a"), n("n"), d("d"), empty;
    // Lengths count themselves and the closing zero: a document of one int32 is 4 + 7 + 1 = 12, or
    // 0C. A string's length counts its zero byte but not itself, so the empty string has 1.
    const struct {
        const char* what;
        shared_string got;
        std::string want;
    } cases[] = {
        {"empty document", bson_document(empty), "05 00 00 00 00"},
        {"empty string", bson_string(a, empty), "02 61 00 01 00 00 00 00"},
        {"int32 -1", bson_int32(n, -1), "10 6E 00 FF FF FF FF"},
        {"datetime", bson_datetime(d, 0x0102030405060708LL), "09 64 00 08 07 06 05 04 03 02 01"},
        {"negative datetime", bson_datetime(d, -2), "09 64 00 FE FF FF FF FF FF FF FF"},
        {"document of one int", bson_document(bson_int32(n, 5)), "0C 00 00 00 10 6E 00 05 00 00 00 00"},
        {"array", bson_subdocument(a, bson_int32(shared_string("0"), 1), true),
         "04 61 00 0C 00 00 00 10 30 00 01 00 00 00 00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(bytes(c.got)), c.want) << c.what;

    const shared_string run = bson_string(shared_string("x"), shared_string("y"));
    std::string as_array = bytes(bson_subdocument(a, run, true));
    const std::string as_document = bytes(bson_subdocument(a, run, false));
    EXPECT_EQ(as_array[0], 0x04);
    EXPECT_EQ(as_document[0], 0x03);
    // An array and a document differ in the type byte alone, so after this change the rest must
    // match byte for byte.
    as_array[0] = 0x03;
    EXPECT_EQ(as_array, as_document);
}

TEST(bson, read_le32_counts_bytes_outside_as_zero)
{
    const shared_string s(sh(std::string("\x01\x02\x03\x04\x05", 5)));
    EXPECT_EQ(bson_read_le32(s, 0), 0x04030201);
    // Offset 2 of five bytes finds 03 04 05 and nothing for the top byte. At -1 the missing byte
    // is the lowest one, which gives 0x03020100.
    EXPECT_EQ(bson_read_le32(s, 2), 0x00050403);
    EXPECT_EQ(bson_read_le32(s, -1), 0x03020100);
    EXPECT_EQ(bson_read_le32(s, 5), 0);
    // The result is signed, so a length of four FF bytes reads as -1 and can be refused as
    // negative.
    EXPECT_EQ(bson_read_le32(sh("\xff\xff\xff\xff"), 0), -1);
}

// The wire message of a whole call record, made by our writers: strings
// (one not ASCII), datetimes, int32, nested arrays of documents.
shared_string call_record_message()
{
    auto s = [](const char* name, const char* value) { return bson_string(shared_string(name), shared_string(value)); };
    shared_string leg = s("from", "40");
    leg.append(bson_int32(shared_string("duration"), 17));
    leg.append(bson_datetime(shared_string("start"), 1700000000500));
    shared_string legs = bson_subdocument(shared_string("0"), leg, false);
    // This leg has no start, so the decoder's line for it ends in "-" where the first leg has its
    // datetime.
    shared_string leg2 = s("from", "41");
    leg2.append(bson_int32(shared_string("duration"), -3));
    legs.append(bson_subdocument(shared_string("1"), leg2, false));
    shared_string call = s("callid", "abc@pbx");
    call.append(s("from", "J\xc3\xbcrgen <40>"));
    call.append(bson_datetime(shared_string("end"), 1700000017000));
    // A BSON array is a document whose keys are the positions as text, hence the names "0" and "1"
    // above.
    call.append(bson_subdocument(shared_string("extensionlegs"), legs, true));
    call.append(bson_subdocument(shared_string("recordings"), shared_string(), true));
    shared_string command = s("insert", "cdr");
    command.append(s("$db", "pbx"));
    return mongodb_command_message(1, bson_document(command), shared_string("documents"), bson_document(call));
}

// The python3 BSON library decodes it.
TEST(bson, python_bson_decodes_a_call_record)
{
    const shared_string message = call_record_message();
    const auto out = peer::run("/usr/bin/python3 " PBX_SOURCE_DIR "/tests/links/bson_decode.py", bytes(message));
    ASSERT_TRUE(out.ok) << out.out;
    // The length, the terminators and the nesting all have to be right for this text to come out;
    // the ü also shows that string lengths count bytes, not characters.
    EXPECT_EQ(out.out, "0 cdr pbx documents abc@pbx J\xc3\xbcrgen <40> 1700000017000\n"
                          "40 17 1700000000500\n"
                          "41 -3 -\n"
                          "0\n");
}

// tshark's MongoDB dissector reads it, as a TCP segment to port 27017 in a
// capture made by text2pcap, without a malformed field or a warning.
TEST(mongodb_wire, tshark_dissects_a_call_record_insert)
{
    // A writable array, since mkdtemp replaces the X's in place.
    char dir[] = "/tmp/mongodb_wire_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pcap = std::string(dir) + "/insert.pcap";
    // text2pcap reads hex dump lines: an offset, then the bytes. The whole message goes on one
    // line at offset 0.
    std::string dump = "0000";
    for (unsigned char c : bytes(call_record_message())) {
        static const char digits[] = "0123456789abcdef";
        dump += ' ';
        dump += digits[c >> 4];
        dump += digits[c & 15];
    }
    // text2pcap adds the TCP headers, from port 40000 to 27017.
    const peer::result made = peer::run("text2pcap -q -T 40000,27017 - '" + pcap + "'", dump + "\n");
    ASSERT_TRUE(made.ok) << made.out;
    // This tshark reads port 27017 as TLS unless told otherwise.
    const std::string read = "tshark -r '" + pcap + "' -d tcp.port==27017,mongo ";
    // occurrence=a prints every value of a field, so the two sections show up as kinds "0,1".
    const peer::result fields = peer::run(read +
                                              "-Y mongo -T fields -E occurrence=a -E aggregator=, -e mongo.opcode "
                                              "-e mongo.msg.sections.section.kind -e "
                                              "mongo.msg.sections.section.doc_sequence_id",
                                          "");
    // The filter selects frames with a fault, so no output is the good result. The field query on
    // the same capture guards against an empty result from a file that was not read.
    const peer::result faults = peer::run(
        read + "-Y '_ws.malformed || _ws.expert.severity >= 0x00600000' -T fields -e frame.number -e _ws.expert.message",
        "");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(fields.out, "2013\t0,1\tdocuments\n");
    EXPECT_EQ(faults.out, "") << faults.out;
}

TEST(mongodb_wire, header_of_a_hundred_byte_body)
{
    // 100 bytes of body: flags 4, the body section 1 + 60, the sequence
    // 1 + 4 + "documents" 10 + one document 20.
    const shared_string command = bson_document(bson_string(shared_string("insert"), sh(std::string(42, 'x'))));
    ASSERT_EQ(command.length(), 60);
    const shared_string record = bson_document(bson_string(shared_string("n"), sh(std::string(7, 'y'))));
    ASSERT_EQ(record.length(), 20);
    const std::string m = bytes(mongodb_command_message(0x0A0B0C0D, command, shared_string("documents"), record));
    // 0x74 is 116, the 16 header bytes plus the 100 of the body. The request id is stored low byte
    // first, the answered id is 0, and DD 07 is opcode 2013.
    EXPECT_EQ(hex(m.substr(0, 16)), "74 00 00 00 0D 0C 0B 0A 00 00 00 00 DD 07 00 00");
    EXPECT_EQ(hex(m.substr(16, 5)), "00 00 00 00 00");
    EXPECT_EQ(m.substr(21, 60), bytes(command));
    // Kind 1, then 0x22 = 34: the size counts its own 4 bytes, the name's 10 and the document's
    // 20, but not the kind byte.
    EXPECT_EQ(hex(m.substr(81, 5)), "01 22 00 00 00");
    EXPECT_EQ(m.substr(86, 10), std::string("documents\0", 10));
    EXPECT_EQ(m.substr(96), bytes(record));
}

// The body of an answer, and the answers that cannot be read as one.
TEST(mongodb_wire, message_body_reads_the_kind_0_section)
{
    const std::string doc = ok_document();
    std::string sequence("\x01", 1);
    // 4 for the size itself, 2 for "d" and its zero, then the document: 23 with the 17-byte one.
    put32(sequence, 4 + 2 + uint32_t(doc.size()));
    sequence += std::string("d\0", 2) + doc;
    const struct {
        const char* what;
        std::string message;
        bool read;
    } cases[] = {
        {"body alone", reply(1, doc), true},
        {"body and a sequence", reply(1, doc, 2013, sequence), true},
        {"a sequence first", reply(1, std::string(), 2013, sequence + '\0' + doc), true},
        {"a checksum behind", reply(1, doc, 2013, "\x11\x22\x33\x44", 1), true},
        {"more to come", reply(1, doc, 2013, "", 2), true},
        {"exhaust allowed (bit 16 may be ignored)", reply(1, doc, 2013, "", 1u << 16), true},
        {"no body", reply(1, std::string(), 2013, sequence), false},
        {"two bodies", reply(1, doc, 2013, '\0' + doc), false},
        {"a required bit not known", reply(1, doc, 2013, "", 4), false},
        {"a section of kind 2", reply(1, doc, 2013, std::string("\x02\x05\0\0\0", 5)), false},
        {"a body past the end", reply(1, doc).substr(0, 16 + 4 + 1 + doc.size() - 1), false},
        {"a sequence past the end", reply(1, doc, 2013, sequence.substr(0, sequence.size() - 1)), false},
        {"a sequence too short", reply(1, doc, 2013, std::string("\x01\x04\0\0\0", 5)), false},
        {"a checksum flag without room", reply(1, std::string(), 2013, "", 1), false},
        {"header only", reply(1), false},
    };
    for (const auto& c : cases) {
        std::string m = c.message;
        // The length field says what the message holds.
        const uint32_t n = uint32_t(m.size());
        // A cut message still carries its old length, 38 for the 37 bytes left of the body case.
        // Uncorrected, it would be refused for that mismatch and its own fault would go untested.
        for (int i = 0; i < 4; ++i)
            m[size_t(i)] = char((n >> (8 * i)) & 0xFF);
        shared_string body;
        EXPECT_EQ(mongodb_message_body(sh(m), body), c.read) << c.what;
        // A refused message must leave the body empty, not half filled.
        EXPECT_EQ(bytes(body), c.read ? doc : std::string()) << c.what;
    }
    // A length field that is not the message's own.
    std::string m = reply(1, doc);
    // 39 for a message of 38 bytes: the body is fine, so the refusal comes from the length alone.
    m[0] = char(m[0] + 1);
    shared_string body;
    EXPECT_FALSE(mongodb_message_body(sh(m), body));
}

TEST_F(mongodb_client, the_queue_holds_a_thousand_requests)
{
    test_support::log_capture log(log_category_general, 9);
    // No connect yet: nothing is written, everything waits.
    for (int i = 1; i <= 999; ++i)
        mongodb_send_request(key_, sh(request(i)));
    EXPECT_EQ(pending(), 999u);
    mongodb_send_request(key_, sh(request(1000)));
    EXPECT_EQ(pending(), 1000u);
    // Reaching the limit is not yet a drop; request 1001 is the first one turned away, and the
    // older ones stay.
    EXPECT_FALSE(log.has("4 MongoDB: 1000 pending requests, dropping latest"));
    mongodb_send_request(key_, sh(request(1001)));
    EXPECT_EQ(pending(), 1000u);
    EXPECT_TRUE(log.has("4 MongoDB: 1000 pending requests, dropping latest")) << log.all();

    // The queue reaches the server in order once connected, each once.
    EXPECT_TRUE(connect_client());
    accept_client();
    const std::vector<uint32_t> ids = ids_received();
    ASSERT_EQ(ids.size(), 1000u);
    // ASSERT stops at the first wrong id; one shift in the order would otherwise report up to a
    // thousand failures.
    for (uint32_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], i + 1);
}

TEST_F(mongodb_client, replies_pop_the_queue_and_each_request_is_written_once)
{
    test_support::log_capture log(log_category_general, 9);
    EXPECT_FALSE(connect_client());
    accept_client();
    for (int i = 1; i <= 4; ++i)
        mongodb_send_request(key_, sh(request(i)));
    // All four are written before any answer arrives, so the client does not wait for one reply
    // before sending the next request.
    EXPECT_EQ(ids_received(), (std::vector<uint32_t>{1, 2, 3, 4}));

    const std::string first = reply(1, ok_document());
    // Ten bytes are less than a header, so the client has to keep them until the rest comes.
    mongodb_receive(key_, sh(first.substr(0, 10)));
    EXPECT_EQ(pending(), 4u);
    mongodb_receive(key_, sh(first.substr(10)));
    EXPECT_EQ(pending(), 3u);

    // Another opcode is consumed without effect; the reply to 3 drops 2 as
    // unanswered; the reply to 4 follows in the same read.
    mongodb_receive(key_, sh(reply(2, ok_document(), 1) + reply(3, ok_document()) +
                             reply(4, ok_document()).substr(0, 20)));
    // The message of opcode 1 removes nothing, the reply to 3 removes 2 and 3, and 4 stays because
    // just 20 of its reply's 38 bytes are in.
    EXPECT_EQ(pending(), 1u);
    EXPECT_TRUE(log.has("7 MongoDB: Inserted ID 3")) << log.all();
    EXPECT_FALSE(log.has("7 MongoDB: Inserted ID 2"));
    mongodb_receive(key_, sh(reply(4, ok_document()).substr(20)));
    EXPECT_EQ(pending(), 0u);

    // Requests sent after the answers are written once too.
    mongodb_send_request(key_, sh(request(5)));
    mongodb_receive(key_, sh(reply(5, ok_document())));
    // Reading 5 alone shows that popping the queue did not cause 1 to 4 to be written again.
    EXPECT_EQ(ids_received(), (std::vector<uint32_t>{5}));
}

TEST_F(mongodb_client, a_reply_reporting_an_error_is_logged_as_a_failure)
{
    auto double_element = [](const char* name, double value) {
        std::string e(1, 0x01);
        e += name;
        e += '\0';
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        put32(e, uint32_t(bits));
        put32(e, uint32_t(bits >> 32));
        return e;
    };
    // An array with one error document. Its mere presence must count as a failure even beside ok:
    // 1, while the empty array below must not.
    const std::string write_error =
        bytes(bson_subdocument(shared_string("writeErrors"),
                               bson_subdocument(shared_string("0"), bson_int32(shared_string("code"), 11000), false),
                               true));
    const std::string no_errors = bytes(bson_subdocument(shared_string("writeErrors"), shared_string(), true));
    const struct {
        std::string elements;
        bool ok;
    } cases[] = {
        {double_element("ok", 1.0), true},
        {bytes(bson_int32(shared_string("n"), 1)) + double_element("ok", 1.0) + no_errors, true},
        {double_element("ok", 0.0) + bytes(bson_string(shared_string("errmsg"), shared_string("no"))), false},
        {bytes(bson_int32(shared_string("ok"), 0)), false},
        {bytes(bson_int32(shared_string("n"), 0)) + write_error + double_element("ok", 1.0), false},
    };
    EXPECT_FALSE(connect_client());
    int32_t id = 0;
    for (const auto& c : cases) {
        // A fresh capture for each case keeps the log lines of earlier ids out of its checks.
        test_support::log_capture log(log_category_general, 9);
        mongodb_send_request(key_, sh(request(++id)));
        mongodb_receive(key_, sh(reply(id, bytes(bson_document(sh(c.elements))))));
        // A failed insert leaves the queue as well; it is logged and not sent again.
        EXPECT_EQ(pending(), 0u);
        const std::string id_text = std::to_string(id);
        EXPECT_EQ(log.has("7 MongoDB: Inserted ID " + id_text), c.ok) << hex(c.elements) << log.all();
        EXPECT_EQ(log.has("2 MongoDB: Insert failed for ID " + id_text), !c.ok) << hex(c.elements) << log.all();
    }
    // A truncated document is a failure, not a crash.
    mongodb_send_request(key_, sh(request(++id)));
    std::string broken = bytes(bson_document(bson_string(shared_string("ok"), shared_string("yes"))));
    // Offset 8 is the low byte of the string length, behind 4 length bytes, the type and "ok" with
    // its zero. The length goes from 4 to 127 in a 17-byte document.
    broken[4 + 1 + 3] = 0x7F; // a string length past the end
    test_support::log_capture log(log_category_general, 9);
    mongodb_receive(key_, sh(reply(id, broken)));
    EXPECT_TRUE(log.has("2 MongoDB: Insert failed for ID " + std::to_string(id))) << log.all();
    // So is an answer without a body.
    mongodb_send_request(key_, sh(request(++id)));
    // Header and flags only, 20 bytes.
    mongodb_receive(key_, sh(reply(id)));
    EXPECT_TRUE(log.has("2 MongoDB: Insert failed for ID " + std::to_string(id))) << log.all();
    EXPECT_EQ(pending(), 0u);
}

TEST_F(mongodb_client, a_bad_message_length_resets_the_connection)
{
    // The edges of the valid range: 15 is one less than a header, the last is one more than the
    // largest message, and 0 and -1 lie well below.
    for (int32_t length : {0, 15, -1, mongodb_max_message + 1}) {
        test_support::log_capture log(log_category_general, 9);
        // The previous round's connect is still recent on the fake clock; this step gets past the
        // ten-second limit.
        fake_now += 10'000;
        mongodb_send_request(key_, sh(request(1)));
        connect_client();
        accept_client();
        ASSERT_GE(socket_of().handle(), 0);
        std::string bad = reply(1, ok_document());
        // Spreads the length over the four header bytes, low byte first; -1 becomes four FF bytes.
        bad[0] = char(length & 0xFF);
        bad[1] = char((length >> 8) & 0xFF);
        bad[2] = char((length >> 16) & 0xFF);
        bad[3] = char((length >> 24) & 0xFF);
        mongodb_receive(key_, sh(bad));
        EXPECT_LT(socket_of().handle(), 0) << length;
        EXPECT_TRUE(mongodb_connections[key_].receive_buffer.empty());
        EXPECT_TRUE(log.has("2 MongoDB: Bad message length " + std::to_string(length) + ", resetting the connection"))
            << log.all();
        // The request is still queued for the next connection.
        EXPECT_EQ(pending(), 1u);
        // Otherwise the next round would find two requests waiting instead of one.
        mongodb_connections[key_].pending.clear();
    }
}

TEST_F(mongodb_client, a_lost_connection_reconnects_and_writes_the_old_front_first)
{
    EXPECT_FALSE(connect_client());
    accept_client();
    mongodb_send_request(key_, sh(request(1)));
    mongodb_send_request(key_, sh(request(2)));
    EXPECT_EQ(ids_received(), (std::vector<uint32_t>{1, 2}));
    mongodb_receive(key_, sh(reply(1, ok_document()).substr(0, 8))); // a partial answer is forgotten with the socket

    // The server goes; the loop closes the socket and reports the loss.
    close(server_);
    // Marks the descriptor as gone, so that neither accept_client nor TearDown closes the same
    // number again.
    server_ = -1;
    // The same order as in the main loop: the socket is closed before mongodb_closed reports it.
    socket_of().close();
    mongodb_closed(key_);
    EXPECT_EQ(mongodb_address(key_).length(), 0);

    // Within ten seconds of the last connect nothing reconnects; then the
    // next insert does, writing the unanswered requests first.
    mongodb_send_request(key_, sh(request(3)));
    // Request 3 is queued without a connect, because the fake clock has not moved since the first
    // one.
    EXPECT_LT(socket_of().handle(), 0);
    fake_now += 10'000;
    mongodb_send_request(key_, sh(request(4)));
    ASSERT_GE(socket_of().handle(), 0);
    accept_client();
    // 1 and 2 are written a second time, since they had no complete answer, and come ahead of the
    // newer ones.
    EXPECT_EQ(ids_received(), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(bytes(mongodb_address(key_)), "127.0.0.1");
    // This reply reads correctly only if the eight bytes kept from the old connection are gone. It
    // also drops 1 to 3 as unanswered, which empties the queue.
    mongodb_receive(key_, sh(reply(4, ok_document())));
    EXPECT_EQ(pending(), 0u);
}

TEST_F(mongodb_client, a_connect_that_fails_at_once_is_tried_again)
{
    // A stream to the broadcast address is refused by the kernel at once:
    // no socket is left to watch.
    test_support::log_capture log(log_category_general, 9);
    mongodb_send_request(key_, sh(request(1)));
    EXPECT_FALSE(mongodb_connect(key_, sh(std::string(4, '\xff')), 9));
    EXPECT_LT(socket_of().handle(), 0);
    // Counts the log line of a failed connect, which stands for one attempt.
    auto attempts = [&] { return log.count("3 Could not connect to 255.255.255.255:9"); };
    EXPECT_EQ(attempts(), 1) << log.all();

    // One millisecond short of the limit: request 2 is queued but starts no attempt. At exactly
    // 10,000 ms request 3 does.
    fake_now += 9'999;
    mongodb_send_request(key_, sh(request(2)));
    EXPECT_EQ(attempts(), 1);
    fake_now += 1;
    mongodb_send_request(key_, sh(request(3)));
    EXPECT_EQ(attempts(), 2) << log.all();
    // Failed connects cost no requests; all three still wait.
    EXPECT_EQ(pending(), 3u);
}

} // namespace mongodb_test_cpp
