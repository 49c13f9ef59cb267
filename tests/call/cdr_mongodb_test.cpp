/*
 * Checks how a call record becomes an insert command for a MongoDB server, from parsing the
 * destination to the bytes of the message. The fixture replaces the functions in cdr_links with
 * fakes: the BSON writers give readable text, and the connect and send functions just record what
 * they were asked. Tests enter call rows, start an insert directly or through deliver_cdr, and
 * read the result from connects and sent. The last test switches the writers to real BSON and
 * sends the messages over a socket to a python3 peer. The fakes share their state through
 * namespace variables, which SetUp puts back for each test.
 */
#include "call/cdr_mongodb.h"

#include <gtest/gtest.h>

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "call/cdr_delivery.h"
#include "call_rows.h"
#include "db/settings_store.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace cdr_mongodb_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

// The links' BSON writers, faked: readable text, or (for the real peer)
// the BSON bytes.
bool binary = false;
// Each text handed to the string writer, as "name=value" in the order of the calls and in both
// modes. It shows what the writer received, before any formatting.
std::vector<std::string> strings_written;

// Appends the value with its lowest byte first, the byte order of BSON and of the message header:
// 2013 becomes DD 07 00 00.
void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// Puts together a BSON element: the type byte, the name with its closing zero byte, then the
// value, whose layout depends on the type and is up to the caller.
shared_string element(char type, const shared_string& name, const std::string& value)
{
    std::string out(1, type);
    out += str(name);
    out += '\0';
    out += value;
    return text(out);
}

void install_writers()
{
    // Replaces only the five writers. The connection functions are set in SetUp or by a test, so
    // SetUp has to save cdr_links before it calls this.
    cdr_link_services& l = cdr_links;
    l.bson_string = [](const shared_string& name, const shared_string& value) {
        strings_written.push_back(str(name) + "=" + str(value));
        if (!binary)
            return text(str(name) + "='" + str(value) + "' ");
        // The length in front of a BSON string counts its closing zero byte but not itself: "abc"
        // is written as 4, the three letters and a zero.
        std::string v;
        put32(v, uint32_t(value.length() + 1));
        v += str(value);
        v += '\0';
        return element(2, name, v);
    };
    l.bson_int32 = [](const shared_string& name, int32_t value) {
        if (!binary)
            return text(str(name) + "=" + num(value) + " ");
        std::string v;
        put32(v, uint32_t(value));
        return element(16, name, v);
    };
    l.bson_datetime = [](const shared_string& name, int64_t ms) {
        if (!binary)
            return text(str(name) + "@" + num(ms) + " ");
        // A BSON date is a signed 64-bit count of milliseconds. It is written as two halves, the
        // low one first, which gives the same bytes as one little-endian number.
        std::string v;
        put32(v, uint32_t(uint64_t(ms) & 0xFFFFFFFF));
        put32(v, uint32_t(uint64_t(ms) >> 32));
        return element(9, name, v);
    };
    l.bson_subdocument = [](const shared_string& name, const shared_string& elements, bool array) {
        if (!binary)
            return text(str(name) + (array ? "[" : "{") + str(elements) + (array ? "] " : "} "));
        // The size covers the whole subdocument: its own four bytes, the elements and the closing
        // zero, hence 5 more than the elements. Arrays have the same layout and differ by type 4
        // instead of 3.
        std::string v;
        put32(v, uint32_t(elements.length() + 5));
        v += str(elements);
        v += '\0';
        return element(array ? 4 : 3, name, v);
    };
    // The outermost document has the layout of a subdocument but neither type byte nor name, so it
    // does not go through element.
    l.bson_document = [](const shared_string& elements) {
        if (!binary)
            return text("{" + str(elements) + "}");
        std::string v;
        put32(v, uint32_t(elements.length() + 5));
        v += str(elements);
        v += '\0';
        return text(v);
    };
}

// The fake connection: what it was asked, and (for the real peer) a socket.
std::vector<std::string> connects;
std::vector<std::pair<std::string, std::string>> sent; // key, message
int peer_socket = -1;

// Reads what put32 writes, from the highest byte down. The cast to uint8_t keeps a byte of 0x80 or
// more from being sign-extended over the others. The caller has to make sure that four bytes are
// there.
uint32_t get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(s[at + i]);
    return v;
}

class cdr_mongodb : public call_rows {
protected:
    void SetUp() override
    {
        call_rows::SetUp();
        // Saved before the first fake goes in, so that TearDown can put the real functions back.
        saved_links_ = cdr_links;
        install_writers();
        binary = false;
        strings_written.clear();
        connects.clear();
        sent.clear();
        // Connections are remembered here with their request counters. Unless they are forgotten,
        // a later test would see no connect and its request ids would not begin at 1.
        mongodb_entries.clear();
        // Records the length of the address instead of its bytes: 4 for IPv4, 16 for IPv6 and 0
        // for a host name that was not resolved.
        cdr_links.mongodb_connect = [](const shared_string& key, const shared_string& address, int32_t port) {
            connects.push_back(str(key) + " " + std::to_string(address.length()) + " " + num(port));
            return false;
        };
        cdr_links.mongodb_send_request = [](const shared_string& key, const shared_string& message) {
            sent.emplace_back(str(key), str(message));
        };
        cdr_links.mongodb_address = [](const shared_string&) { return shared_string("192.0.2.7"); };
        domain_ = row(tables::domains, {{"name", "example.org"}});
    }
    void TearDown() override
    {
        cdr_links = saved_links_;
        mongodb_entries.clear();
        call_rows::TearDown();
    }

    // The command section of a sent message (its text form): what lies
    // between the kind byte 0 after the flag bits and the kind byte 1 of the
    // sequence "documents".
    static std::string command_of(const std::string& message)
    {
        // The length 10 takes in the zero byte after the name, which a plain C string would lose.
        // Before the name lie a kind byte and a four-byte size, and the command begins at offset
        // 21, so a name found before offset 26 leaves no room for a command and would make the
        // length wrap around.
        const size_t name = message.rfind(std::string("documents\0", 10));
        return name == std::string::npos || name < 26 ? std::string() : message.substr(21, name - 5 - 21);
    }
    // The documents of the sequence "documents" of a sent message.
    static std::string document_of(const std::string& message)
    {
        const size_t name = message.rfind(std::string("documents\0", 10));
        return name == std::string::npos ? std::string() : message.substr(name + 10);
    }

    cdr_link_services saved_links_{};
    int32_t domain_ = 0;
};

} // namespace

TEST_F(cdr_mongodb, the_wire_message_is_a_command_with_its_document_sequence)
{
    const std::string command = "COMMAND", docs = "DOC1DOC2";
    const std::string m = str(mongodb_command_message(7, text(command), text("documents"), text(docs)));
    // In order: the header, the flag bits, kind byte 0, the command, kind byte 1, the size of the
    // sequence, "documents" with its zero byte, and the documents; 51 bytes in all. The checks
    // below follow the same offsets.
    ASSERT_EQ(m.size(), 16u + 4 + 1 + 7 + 1 + 4 + 10 + 8);
    EXPECT_EQ(get32(m, 0), m.size());
    EXPECT_EQ(get32(m, 4), 7u);
    EXPECT_EQ(get32(m, 8), 0u);
    // 2013 is the operation code of OP_MSG. The field before it names the request being answered
    // and is 0 in a request.
    EXPECT_EQ(get32(m, 12), 2013u);
    EXPECT_EQ(get32(m, 16), 0u) << "no checksum, an answer wanted";
    EXPECT_EQ(m[20], '\0');
    EXPECT_EQ(m.substr(21, 7), command);
    EXPECT_EQ(m[28], '\1');
    // The sequence's size counts itself, the name and its zero byte, and the
    // documents: it runs to the end of the message.
    EXPECT_EQ(get32(m, 29), 4u + 10 + 8);
    EXPECT_EQ(m.substr(33, 10), std::string("documents\0", 10));
    EXPECT_EQ(m.substr(43), docs);
}

TEST_F(cdr_mongodb, the_call_document_orders_array_elements_by_time)
{
    // The From mixes a lone byte E9, which is not valid UTF-8, with a valid C3 A9. Only the first
    // may be replaced. The empty t1 stands for a call that was never connected.
    const int32_t r = row(tables::cdr, {{"i", "m@pbx"}, {"f", "\xE9t\xC3\xA9"}, {"t", "<sip:41@x>"}, {"w", "w"},
                                        {"r", "4"}, {"t0", "1700000000.5"}, {"t1", ""}, {"t2", "1700000060.25"}});
    // Rows 1 and 2 of "cdre", started in the reverse order.
    row(tables::cdre, {{"cid", "m@pbx"}, {"i", "a"}, {"s", "1700000010.0"}, {"c", ""}, {"idle", "12"},
                       {"dtmf", "1:1700000011.100 #:1700000012.005"}});
    row(tables::cdre, {{"cid", "m@pbx"}, {"i", "b"}, {"s", "1700000005.0"}});
    row(tables::cdre, {{"cid", "other@pbx"}, {"i", "c"}});
    row(tables::cdrt, {{"cid", "m@pbx"}, {"k", ""}, {"s", "1700000001.0"}});
    row(tables::cdri, {{"cid", "m@pbx"}, {"di", "3"}, {"s", "1700000000.0"}});
    const int32_t rec = row(tables::recs, {{"c", "m@pbx"}, {"t", "1700000002.0"}, {"f", "recordings/m.wav"}});

    mongodb_insert_cdr(domain_, r, text("127.0.0.1"), 27017, text("calls"), text("cdr"));

    // One insert gives one message, and the key of its connection is made of host and port.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "127.0.0.1:27017");
    EXPECT_EQ(command_of(sent[0].second), "{insert='cdr' $db='calls' }");
    // This leg was entered first but started at 1700000010, five seconds after the other, so it
    // gets index 0 only in its dtmf neighbours' sense and follows leg b in the array.
    const std::string ext_a =
        "0{callid='a' from='' to='' direction='' extension='' extension-name='' redirect='' idle=12 "
        "start@1700000010000 connect@0 end@0 ipadr='' quality='' type='' read='' deleted='' cmc='' "
        "dtmf[0{date@1700000011100 dtmf='1' } 1{date@1700000012005 dtmf='#' } ] codec='' } ";
    const std::string ext_b =
        "1{callid='b' from='' to='' direction='' extension='' extension-name='' redirect='' idle=0 "
        "start@1700000005000 connect@0 end@0 ipadr='' quality='' type='' read='' deleted='' cmc='' "
        "dtmf[] codec='' } ";
    // Unlike the JSON document, this one has dates in milliseconds and numbers for durations and
    // idle. A missing time gives 0 and a missing duration 0. The digits after the point are read
    // as a number of milliseconds, so "1700000060.25" becomes 1700000060025. The ip comes from the
    // faked mongodb_address.
    const std::string expected =
        "{domain='example.org' callid='m@pbx' from='\xEF\xBF\xBDt\xC3\xA9' "
        "to='<sip:41@x>' wuc='w' rating='4' start@1700000000005 connect@0 end@1700000060025 ip='192.0.2.7' "
        "recordings[0{id=" + num(rec) + " time@1700000002000 file='recordings/m.wav' account='' account-name='' "
        "extension='' extension-name='' } ] "
        "trunklegs[0{direction='' from='' to='' remoteparty='' localparty='' trunk='' trunk-name='' cost='' "
        "start@1700000001000 connect@0 end@0 code=0 ipadr='' quality='' cmc='' dtmf[] extension='' "
        "extension-name='' codec='' mos='' } ] "
        "extensionlegs[" + ext_b + ext_a + "] "
        "states[0{type='' from='' to='' language='' start@1700000000000 durationivr=3 durationring=0 "
        "durationtalk=0 durationhold=0 durationidle=0 reason='' account='' account-name='' extension='' "
        "extension-name='' } ] }";
    EXPECT_EQ(document_of(sent[0].second), expected);
    // The From that is not UTF-8 reached the writer repaired.
    EXPECT_EQ(strings_written[2], "from=\xEF\xBF\xBDt\xC3\xA9");
}

TEST_F(cdr_mongodb, texts_reach_the_writer_as_valid_utf8)
{
    // A sequence that breaks off gives a single U+FFFD: C3 at the end of the text, or E2 82 before
    // the z. Where the bytes can never form a character, each one is replaced by itself: the
    // overlong C0 AF gives two, the surrogate ED A0 80 three, and F4 90 80 80, beyond U+10FFFF,
    // four. A zero byte is valid and stays.
    struct case_ {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xE9", "\xEF\xBF\xBD"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"a\xE2\x82z", "a\xEF\xBF\xBDz"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(utf8_repaired(text(c.in))), c.out) << c.in;
}

// One connection per host and port, opened once, with request ids counting
// from 1; a host name is not looked up.
TEST_F(cdr_mongodb, cdrs_for_one_server_share_a_connection)
{
    test_support::log_capture log(log_category_general, 9);
    const int32_t r = row(tables::cdr, {{"i", "x@pbx"}});
    // Answers true where the fake from SetUp answers false; the log line checked at the end is
    // expected with this answer.
    cdr_links.mongodb_connect = [](const shared_string& key, const shared_string& address, int32_t port) {
        connects.push_back(str(key) + " " + std::to_string(address.length()) + " " + num(port));
        return true;
    };
    mongodb_insert_cdr(domain_, r, text("127.0.0.1"), 27017, text("pbx"), text("cdr"));
    mongodb_insert_cdr(domain_, r, text("127.0.0.1"), 27017, text("pbx"), text("cdr"));
    mongodb_insert_cdr(domain_, r, text("::1"), 27017, text("pbx"), text("cdr"));
    mongodb_insert_cdr(domain_, r, text("db.example"), 27018, text("pbx"), text("cdr"));
    // Four inserts but three connects, since the second insert finds the connection of the first.
    EXPECT_EQ(connects, (std::vector<std::string>{"127.0.0.1:27017 4 27017", "::1:27017 16 27017",
                                                  "db.example:27018 0 27018"}));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(get32(sent[0].second, 4), 1u);
    EXPECT_EQ(get32(sent[1].second, 4), 2u);
    EXPECT_EQ(get32(sent[2].second, 4), 1u);
    EXPECT_TRUE(log.has("9 MongoDB: Send first request after connect")) << log.all();
}

TEST_F(cdr_mongodb, destinations_and_their_defaults)
{
    struct case_ {
        const char* rest;
        const char* host;
        int32_t port;
        const char* database;
        const char* collection;
    } cases[] = {
        {"", "127.0.0.1", 27017, "pbx", "cdr"},
        {"localhost", "127.0.0.1", 27017, "pbx", "cdr"},
        {"10.0.0.5:27018/calls/{domain}", "10.0.0.5", 27018, "calls", "example.org"},
        {"[::1]:0//", "::1", 27017, "pbx", "cdr"},
        {"[2001:db8::5]/x", "2001:db8::5", 27017, "x", "cdr"},
        {"db.example:1234/a/b/c", "db.example", 1234, "a", "b"},
        {"/{domain}", "127.0.0.1", 27017, "example.org", "cdr"},
    };
    for (const case_& c : cases) {
        const mongodb_destination d = parse_mongodb_destination(text(c.rest), text("example.org"));
        EXPECT_EQ(str(d.host), c.host) << c.rest;
        EXPECT_EQ(d.port, c.port) << c.rest;
        EXPECT_EQ(str(d.database), c.database) << c.rest;
        EXPECT_EQ(str(d.collection), c.collection) << c.rest;
    }
}

// The system list is served before the domain's, every destination on its
// own; other schemes are skipped.
TEST_F(cdr_mongodb, deliver_cdr_serves_the_system_list_first)
{
    const int32_t r = row(tables::cdr, {{"i", "d@pbx"}});
    // Entries are separated by any run of blanks, tabs or line ends. The scheme is matched without
    // regard to case, and the slashes after it may be missing. "file:/x" lies between two valid
    // entries to show that skipping it does not end the list.
    ctrl_write_setting(setting_soap_cdr_adr, " \tMongoDB://10.0.0.1/sys  file:/x   mongodb:10.0.0.2 \r\n");
    tables::domains.set(domain_, "cdr_adr", "mongodb:///10.0.0.3:99/{domain}/c", false, false);
    deliver_cdr(domain_, r);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].first, "10.0.0.1:27017");
    EXPECT_EQ(sent[1].first, "10.0.0.2:27017");
    EXPECT_EQ(sent[2].first, "10.0.0.3:99");
    EXPECT_EQ(command_of(sent[0].second), "{insert='cdr' $db='sys' }");
    EXPECT_EQ(command_of(sent[2].second), "{insert='c' $db='example.org' }");
}

// A python3 stand-in for the database server reads our wire message with
// struct and answers OP_MSG to our request id.
TEST_F(cdr_mongodb, python_fake_server_reads_the_wire_message)
{
    binary = true;
    peer::background server("exec python3 " PBX_SOURCE_DIR "/tests/call/mongodb_peer.py");
    const std::string first = server.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    // Static, so that the connect function below can read it without a capture. The value is
    // assigned in a separate statement because a static initializer would run only once.
    static int port;
    port = std::stoi(first.substr(5));
    cdr_links.mongodb_connect = [](const shared_string&, const shared_string& address, int32_t p) {
        peer_socket = socket(AF_INET, SOCK_STREAM, 0);
        // A hang guard for the reads below.
        timeval guard{10, 0};
        setsockopt(peer_socket, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(p));
        // The address arrives as four raw bytes already in network order, so it is copied as it
        // stands, while the port needs htons.
        std::memcpy(&a.sin_addr, address.data(), 4);
        EXPECT_EQ(p, port);
        EXPECT_EQ(connect(peer_socket, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return false;
    };
    cdr_links.mongodb_send_request = [](const shared_string&, const shared_string& message) {
        EXPECT_EQ(write(peer_socket, message.data(), size_t(message.length())), message.length());
    };
    const int32_t r = row(tables::cdr, {{"i", "peer@pbx"}, {"t0", "1700000000.5"}});
    row(tables::cdre, {{"cid", "peer@pbx"}, {"s", "1700000001.0"}});
    tables::domains.set(domain_, "cdr_adr", text("mongodb:127.0.0.1:" + num(port) + "/telmon/calls"), false, false);
    // Two deliveries over one connection, so the peer should see request ids 1 and 2 on the same
    // socket.
    deliver_cdr(domain_, r);
    deliver_cdr(domain_, r);

    for (uint32_t id : {1u, 2u}) {
        char head[16];
        ASSERT_EQ(recv(peer_socket, head, sizeof head, MSG_WAITALL), 16);
        const std::string h(head, 16);
        // Offset 8 of the answer names the request it belongs to.
        EXPECT_EQ(get32(h, 8), id);
        EXPECT_EQ(get32(h, 12), 2013u);
        // The first field counts the whole message, header included, so 16 bytes less remain. They
        // have to be read even though their content is not checked, or the next header would be
        // read from the middle of this answer.
        std::string rest(get32(h, 0) - 16, '\0');
        ASSERT_EQ(recv(peer_socket, rest.data(), rest.size(), MSG_WAITALL), ssize_t(rest.size()));
    }
    close(peer_socket);
    // The peer prints one line per message, with the fields it decoded from the BSON: the
    // collection, the database and one document each.
    EXPECT_EQ(server.line(), "msg 1 2013 flags=0 command=ok insert=calls $db=telmon documents=1");
    EXPECT_EQ(server.line(), "msg 2 2013 flags=0 command=ok insert=calls $db=telmon documents=1");
}

} // namespace cdr_mongodb_test_cpp
