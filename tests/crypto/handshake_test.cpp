// The handshake between our own client and server in memory, and against
// handcrafted messages: hello contents, the message layer, the checks of
// both roles, client certificates, Finished, resumption and renegotiation.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/time_ms.h"
#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/handshake.h"
#include "crypto/tls/tls_session_cache.h"
#include "tls_handshake_support.h"
#include "support/free_ports.h"
#include "tls_socket.h"
#include "tls_test_support.h"

namespace handshake_test_cpp {

using namespace pbx;
using handshake_test::pair;
using tls_test::make_record;
using tls_test::records_of;
using tls_test::str;
using tls_test::tls_log;

namespace {

// Session ids our servers cached in a test; the fixture forgets them, so
// that the process-wide cache is as the test found it.
std::vector<shared_string> cached_sessions;

// Tests declared with TEST_F get the test certificates in the process-wide store and a clean-up
// afterwards; those declared with plain TEST run without either, so they must bring their own keys
// or need none.
class handshake_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before the store is filled, so a machine without a usable
        // openssl skips the tests of this fixture instead of failing them.
        if (!handshake_test::pki().ok)
            GTEST_SKIP() << "openssl could not make the test certificates";
        handshake_test::fill_store(handshake_test::pki());
    }
    void TearDown() override
    {
        // The store and the session cache both outlive a test. Clearing the store here lets the
        // next SetUp fill it afresh, and drops extra entries such as the rogue.test certificate
        // that one test adds.
        certificate_store.clear();
        for (const shared_string& id : cached_sessions)
            tls_session_cache::erase(id);
        cached_sessions.clear();
    }
};

// Big-endian, as TLS and IP fields need it: u16(0xC013) is the bytes C0 13. The braces build the
// string from single characters, so a zero byte is kept and u16(0x002F) is still two bytes long.
// Bits above the low 16 are lost.
std::string u16(int v) { return {char(v >> 8), char(v & 0xFF)}; }
// The three-byte length of handshake messages and certificate lists: 300 becomes 00 01 2C.
std::string u24(size_t v) { return {char(v >> 16), char(v >> 8), char(v & 0xFF)}; }
// Puts the four-byte header before a body, one byte of type and three of length. An empty body is
// allowed: handshake(14, "") is 0E 00 00 00.
std::string handshake(int type, const std::string& body) { return char(type) + u24(body.size()) + body; }

// A Client Hello of our own making.
std::string client_hello(int major, int minor, const std::vector<int>& suites, const std::string& extensions,
                         const std::string& session_id = "")
{
    // The fields must follow in wire order: version (2 bytes), random (32), session id behind a
    // one-byte length, suites behind a two-byte length, compression methods, extensions. The
    // session id length is therefore at offset 34 of the body, which other tests count on when
    // they edit a hello.
    std::string body{char(major), char(minor)};
    body += std::string(32, 'r');
    body += char(session_id.size()) + session_id;
    std::string list;
    for (int s : suites)
        list += u16(s);
    // The length counts bytes, not suites: two suites give 00 04 and then four bytes.
    body += u16(int(list.size())) + list;
    // One compression method, the null one. The explicit length 2 is needed because the literal
    // contains a zero byte, at which a plain C string would end.
    body += std::string("\x01\x00", 2);
    if (!extensions.empty() || true)
        body += u16(int(extensions.size())) + extensions;
    return handshake(1, body);
}
std::string ext(int type, const std::string& data) { return u16(type) + u16(int(data.size())) + data; }
// The inner u16(2) is the byte length of a list that holds one group, so groups(23) carries the
// data 00 02 00 17.
std::string groups(int g) { return ext(10, u16(2) + u16(g)); }
std::string sni(const std::string& name)
{
    // A name entry is a zero type byte, a two-byte length and the name; the list around it has a
    // length of its own. For "other.test" (10 characters) the entry is 13 bytes and the extension
    // data 15.
    std::string entry = std::string(1, '\0') + u16(int(name.size())) + name;
    return ext(0, u16(int(entry.size())) + entry);
}

// Handshake messages (type and body) in the plain records of a stream:
// those before a Change Cipher Spec.
std::vector<std::pair<int, std::string>> messages_of(const shared_string& stream)
{
    // Record bodies are joined before they are parsed, because a message may span records and a
    // record may hold several messages. Parsing stops at the Change Cipher Spec since what follows
    // is encrypted, and its bytes would be read as a false type and length.
    std::string all;
    for (const tls_test::record& r : records_of(stream)) {
        if (r.type == 20)
            break;
        if (r.type == 22)
            all += r.body;
    }
    std::vector<std::pair<int, std::string>> out;
    size_t pos = 0;
    // pos never passes all.size(), as it moves only over a message found to fit. The unsigned
    // subtraction therefore cannot wrap. Fewer than four bytes left are no header and end the
    // loop.
    while (all.size() - pos >= 4) {
        // The casts to uint8_t keep bytes of 0x80 and more from being sign-extended into the sum.
        // The bytes 00 01 2C give 300.
        size_t len = size_t(uint8_t(all[pos + 1])) << 16 | size_t(uint8_t(all[pos + 2])) << 8 | uint8_t(all[pos + 3]);
        // A message whose end is not in the stream is left out, so callers see whole messages
        // only.
        if (all.size() - pos - 4 < len)
            break;
        out.push_back({uint8_t(all[pos]), all.substr(pos + 4, len)});
        pos += 4 + len;
    }
    return out;
}

// The alert (level, description) in a stream's first alert record; {0, -1}
// when there is none.
std::pair<int, int> alert_of(const shared_string& stream)
{
    // A plain alert has exactly two bytes, level and description. Under a cipher the body is
    // longer, so a protected alert is passed over here and must be checked through the log or by
    // decrypting it. Other records before the alert do not hide it.
    for (const tls_test::record& r : records_of(stream))
        if (r.type == 21 && r.body.size() == 2)
            return {uint8_t(r.body[0]), uint8_t(r.body[1])};
    // A description read from the wire lies in 0 to 255, so -1 cannot be mistaken for a real one.
    return {0, -1};
}

// Keeps the first plain alert that passes in alert.
void watch_alerts(std::function<shared_string(const shared_string&)>& link, std::pair<int, int>& alert)
{
    // The callback replaces whatever was set on the link, and it holds alert by reference, so the
    // caller's variable must live as long as records are pumped. The caller starts it at {0, -1};
    // the negative description means that nothing has been caught yet. The wire passes unchanged.
    link = [&alert](const shared_string& wire) {
        if (alert.second < 0)
            alert = alert_of(wire);
        return wire;
    };
}

// Feeds one connection a stream and returns what it sent back.
shared_string feed(tls_connection& c, const std::string& bytes)
{
    shared_string app, out;
    // Decrypting makes the connection handle the messages and queue its replies. Encrypting empty
    // application data then fetches those queued records without adding data, an idiom used
    // throughout these tests.
    c.decrypt(app, tls_test::ss(bytes));
    c.encrypt(out, shared_string());
    return out;
}

std::string server_hello(int major, int minor, int suite, const std::string& extensions = "")
{
    // Version, random, an empty session id, the chosen suite and null compression. Unlike in
    // client_hello, the extensions block is left out altogether when there are none.
    std::string body{char(major), char(minor)};
    body += std::string(32, 's');
    body += std::string(1, '\0');
    body += u16(suite);
    body += std::string(1, '\0');
    if (!extensions.empty())
        body += u16(int(extensions.size())) + extensions;
    return handshake(2, body);
}

// A line "level text" was logged, with or without the session tag.
bool logged(const tls_log& log, const std::string& line)
{
    // The line is split at its first space, and the level keeps that space: "9 Send Server Hello"
    // becomes "9 " and "Send Server Hello". Comparing with the space keeps level 9 from matching a
    // longer number that starts with 9.
    const size_t bar = line.find(' ');
    const std::string level = line.substr(0, bar + 1), text = line.substr(bar + 1);
    for (const std::string& l : log.lines()) {
        if (l.compare(0, level.size(), level) != 0 || l.size() < text.size())
            continue;
        const std::string rest = l.substr(level.size());
        // Either the rest equals the text, or it starts with '[' and ends with a space and the
        // text, as in "9 [tag] Send Server Hello". The text must reach the end of the line, so
        // expected lines have to be complete. What stands between the bracket and the text is not
        // compared.
        if (rest == text || (rest.size() > text.size() && rest.compare(rest.size() - text.size(), text.size(), text) == 0 &&
                             rest[rest.size() - text.size() - 1] == ' ' && rest[0] == '['))
            return true;
    }
    return false;
}

} // namespace

TEST(handshake, client_hello_content)
{
    // The suites are compared in order, as the order is the client's preference. The ECDHE suites
    // are expected only with "max", and the RC4 suites 0x0004 and 0x0005 only for the exact text
    // "true": "True" leaves them out.
    struct case_ {
        const char* max;
        const char* rc4;
        int minor;
        std::vector<int> suites;
    } cases[] = {
        {"tls11", "false", 1, {0x002F, 0x0035}},
        {"tls11", "true", 1, {0x002F, 0x0035, 0x0004, 0x0005}},
        {"max", "true", 3, {0xC013, 0xC027, 0xC014, 0x002F, 0x0035, 0x0004, 0x0005}},
        {"max", "True", 3, {0xC013, 0xC027, 0xC014, 0x002F, 0x0035}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.max) + " " + c.rc4);
        tls_connection client;
        // Judging by the tests here, the first two arguments bound the version in the client role
        // and the next two in the server role. The seventh switches RC4 on, and the last is the
        // path of a key log, empty for none.
        client.set_versions("tls10", c.max, "tls10", "max", "tls10", "max", c.rc4, "");
        client.security.role = tls_role_client;
        client.server_name = "name.test";
        // Taken before the hello is built, because the first four bytes of the random are expected
        // to be the current time in seconds. It may be at most five seconds later than this value.
        const uint32_t before = time_ms::now().seconds();
        client.send_client_hello();
        shared_string out;
        client.encrypt(out, shared_string());
        auto messages = messages_of(out);
        ASSERT_EQ(messages.size(), 1u);
        ASSERT_EQ(messages[0].first, 1);
        // The reader moves forward with each call, so the reads below must keep the field order of
        // the hello: version, random, session id, suites, compression, extensions.
        tls_reader r(tls_test::ss(messages[0].second));
        EXPECT_EQ(str(r.read_bytes(2)), std::string({3, char(c.minor)}));
        shared_string random = r.read_bytes(32);
        const uint32_t t = uint32_t(uint8_t(random.at(0))) << 24 | uint8_t(random.at(1)) << 16 |
                           uint8_t(random.at(2)) << 8 | uint8_t(random.at(3));
        EXPECT_GE(t, before);
        EXPECT_LE(t, before + 5);
        EXPECT_TRUE(r.read_vector8().empty());
        shared_string suites = r.read_vector16();
        std::vector<int> got;
        for (int i = 0; i + 1 < suites.length(); i += 2)
            got.push_back(uint8_t(suites.at(i)) << 8 | uint8_t(suites.at(i + 1)));
        EXPECT_EQ(got, c.suites);
        EXPECT_EQ(str(r.read_vector8()), std::string(1, '\0'));
        tls_reader list(r.read_vector16());
        std::vector<int> types;
        std::vector<std::string> data;
        while (list.remaining() >= 4) {
            types.push_back(list.read_number(2));
            data.push_back(str(list.read_vector16()));
        }
        // The order is checked as well as the set, and data uses the same indexes: data[0] is the
        // server name and data[4] the renegotiation extension 0xFF01.
        EXPECT_EQ(types, (std::vector<int>{0, 13, 11, 10, 0xFF01}));
        // "name.test" has 9 characters, so its entry is 1 + 2 + 9 = 12 (0x0c) bytes and the whole
        // data 14. The length is passed because the literal starts with a zero byte.
        EXPECT_EQ(data[0], std::string("\x00\x0c\x00\x00\x09name.test", 14));
        // One zero byte is an empty list of earlier verify data, which is right for a first
        // handshake.
        EXPECT_EQ(data[4], std::string(1, '\0'));
    }
    // Without a server name the SNI extension is left out.
    tls_connection plain;
    plain.security.role = tls_role_client;
    plain.send_client_hello();
    shared_string out;
    plain.encrypt(out, shared_string());
    tls_reader r(tls_test::ss(messages_of(out)[0].second));
    // Skips the version and the random, 2 + 32 bytes; the three reads after it pass the session
    // id, suites and compression. The first extension is then 13, where 0 stood with a name.
    r.read_bytes(34);
    r.read_vector8();
    r.read_vector16();
    r.read_vector8();
    tls_reader list(r.read_vector16());
    EXPECT_EQ(list.read_number(2), 13);
}

TEST_F(handshake_fixture, every_suite_and_version_completes_and_carries_data)
{
    struct case_ {
        const char* max;
        int suite; // the only one the server takes
        const char* rc4;
    } cases[] = {
        {"max", 0xC013, "false"}, {"max", 0xC027, "false"}, {"max", 0xC014, "false"},
        {"max", 0x002F, "false"}, {"max", 0x0035, "false"}, {"max", 0x0004, "true"},
        {"max", 0x0005, "true"},  {"tls11", 0x002F, "false"}, {"tls10", 0x0035, "false"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.suite);
        pair p;
        p.client.set_versions("tls10", "max", "tls10", "max", "tls10", "max", c.rc4, "");
        // The server's upper limit sets the version, while the client offers up to its maximum in
        // all cases. RC4 has to be allowed on both sides for 0x0004 and 0x0005 to be chosen.
        p.server.set_versions("tls10", "max", "tls10", c.max, "tls10", "max", c.rc4, "");
        // The server sees only the suite under test. Only the plain hello is
        // looked at: a protected record may begin with any byte.
        p.to_server = [&](const shared_string& wire) {
            auto records = records_of(wire);
            if (!p.client.write_cipher_active && records.size() == 1 && records[0].type == 22 &&
                records[0].body[0] == 1) {
                std::string m = records[0].body;
                // Cut the suite list down to the one suite.
                tls_reader r(tls_test::ss(m.substr(4)));
                r.read_bytes(34);
                r.read_vector8();
                // Offset of the suite list's length field: 4 bytes of message header, 34 of
                // version and random, one length byte and the session id. With an empty session id
                // it is 39. A list of seven suites then has len 14, and the compression methods
                // start at 39 + 2 + 14 = 55.
                const size_t at = 4 + 34 + 1 + uint8_t(m[4 + 34]);
                const size_t len = size_t(uint8_t(m[at])) << 8 | uint8_t(m[at + 1]);
                // Keeps what stands before and after the list and puts a single suite between. The
                // message length changes with it, which is why the body goes through handshake()
                // again to get a fresh header.
                std::string body = m.substr(4, at - 4) + u16(2) + u16(c.suite) + m.substr(at + 2 + len);
                // The client's transcript holds the hello as the server saw it.
                p.client.transcript = tls_test::ss(handshake(1, body));
                return make_record(22, 3, 3, handshake(1, body));
            }
            return wire;
        };
        p.start();
        p.pump();
        ASSERT_TRUE(p.complete());
        EXPECT_EQ(suite_code(p.client.cipher_suite), uint32_t(c.suite));
        // Each side derives the secret on its own, so equal values show that the key exchange
        // agreed. The data sent below then tests the record keys, once in each direction.
        EXPECT_TRUE(p.client.security.master_secret.equals(p.server.security.master_secret));
        EXPECT_EQ(str(p.client.matched_name), "server.test");
        shared_string wire, app;
        p.client.encrypt(wire, "ping");
        p.server.decrypt(app, wire);
        EXPECT_EQ(str(app), "ping");
        p.server.encrypt(wire, "pong");
        p.client.decrypt(app, wire);
        EXPECT_EQ(str(app), "pong");
    }
}

TEST_F(handshake_fixture, message_layer_frames_across_and_within_records)
{
    // A Client Hello split over three records is answered once.
    tls_connection server;
    handshake_test::allow_all(server);
    std::string hello = client_hello(3, 3, {0x002F}, "");
    // The hello is 47 bytes long: a header of 4 and a body of 43. The records carry 5, 30 and 12
    // bytes, so the first cut falls one byte after the message header and the second inside the
    // random.
    std::string stream = str(make_record(22, 3, 1, hello.substr(0, 5))) + str(make_record(22, 3, 1, hello.substr(5, 30))) +
                         str(make_record(22, 3, 1, hello.substr(35)));
    // All but the last byte of the third record. The server must stay silent until that byte
    // comes, as neither the record nor the message is complete.
    shared_string out = feed(server, stream.substr(0, stream.size() - 1));
    EXPECT_TRUE(out.empty());
    out = feed(server, stream.substr(stream.size() - 1));
    auto messages = messages_of(out);
    // With the RSA suite 0x002F there is no Server Key Exchange, so the flight is Server Hello,
    // Certificate and Server Hello Done. More than three messages would mean that the hello was
    // answered twice.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].first, 2);
    EXPECT_EQ(messages[1].first, 11);
    EXPECT_EQ(messages[2].first, 14);

    // The server's whole first flight in one record: the client answers it.
    pair p;
    p.start();
    shared_string wire, app;
    p.client.encrypt(wire, shared_string());
    p.server.decrypt(app, wire);
    p.server.encrypt(wire, shared_string());
    std::string joined;
    // messages_of strips the record framing and handshake() restores the message headers, so the
    // client gets the same message bytes in one record. The transcript covers messages and not
    // records, so this regrouping leaves it unchanged.
    for (const auto& m : messages_of(wire))
        joined += handshake(m.first, m.second);
    p.client.decrypt(app, make_record(22, 3, 3, joined));
    p.client.encrypt(wire, shared_string());
    auto second = messages_of(wire);
    ASSERT_GE(second.size(), 1u);
    EXPECT_EQ(second[0].first, 16);
    EXPECT_FALSE(p.client.failed);
}

// A server may send a Hello Request; our client, which does not
// renegotiate, lets it pass and leaves it out of the transcript.
TEST_F(handshake_fixture, a_client_lets_a_hello_request_pass)
{
    tls_log log(9);
    tls_connection client;
    handshake_test::allow_all(client);
    client.security.role = tls_role_client;
    client.server_name = "server.test";
    client.send_client_hello();
    shared_string out;
    client.encrypt(out, shared_string());
    const std::string before = str(client.transcript);
    // The message is four zero bytes, type 0 and length 0. An empty answer shows that the client
    // sent neither an alert nor a new hello.
    out = feed(client, str(make_record(22, 3, 3, handshake(0, ""))));
    EXPECT_FALSE(client.failed);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(logged(log, "9 Receive Hello Request()")) << log.all();
    EXPECT_EQ(str(client.transcript), before);
}

TEST_F(handshake_fixture, messages_out_of_order_get_alert_10)
{
    struct case_ {
        const char* what;
        int role;
        // The messages are sent in one record, so where there are two the connection meets the
        // second straight after handling the first, in the state the first one left.
        std::string stream;
    } cases[] = {
        {"key exchange first", tls_role_server, handshake(16, u16(0))},
        {"finished first", tls_role_server, handshake(20, std::string(12, 'f'))},
        {"server hello to a server", tls_role_server, server_hello(3, 3, 0x002F)},
        {"two client hellos", tls_role_server, client_hello(3, 3, {0x002F}, "") + client_hello(3, 3, {0x002F}, "")},
        {"client hello to a client", tls_role_client, client_hello(3, 3, {0x002F}, "")},
        {"hello done after server hello", tls_role_client, server_hello(3, 3, 0x002F) + handshake(14, "")},
        {"a hello request to a server", tls_role_server, handshake(0, "") + client_hello(3, 3, {0x002F}, "")},
        {"an unknown type to a server", tls_role_server, handshake(99, "xy") + client_hello(3, 3, {0x002F}, "")},
        {"an unknown type after the hello", tls_role_server, client_hello(3, 3, {0x002F}, "") + handshake(99, "xy")},
        {"an unknown type to a client", tls_role_client, handshake(99, "xy")},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        tls_connection conn;
        handshake_test::allow_all(conn);
        shared_string out;
        // A client is expected to have sent its own hello before it can judge what comes in. That
        // hello is drained into out first, and out is then overwritten, so only the reaction to
        // the stream is checked.
        if (c.role == tls_role_client) {
            conn.security.role = tls_role_client;
            conn.server_name = "server.test";
            conn.send_client_hello();
            conn.encrypt(out, shared_string());
        }
        out = feed(conn, str(make_record(22, 3, 3, c.stream)));
        EXPECT_TRUE(conn.failed);
        // Level 2 is fatal and 10 is unexpected_message. In the cases that begin with a good hello
        // the server may already have queued its own flight; alert_of looks past those records.
        EXPECT_EQ(alert_of(out), std::make_pair(2, 10));
    }
}

TEST_F(handshake_fixture, client_refuses_bad_server_hellos)
{
    struct case_ {
        const char* what;
        const char* client_min;
        std::string hello;
        // 70 is protocol_version and 47 illegal_parameter. Suite 0x0004 counts as not offered
        // because the client below has RC4 switched off.
        int alert;
        const char* line;
    } cases[] = {
        {"below the minimum", "tls12", server_hello(3, 1, 0x002F), 70, "3 Version not supported or enabled"},
        {"above the offer", "tls10", server_hello(3, 4, 0x002F), 70, "3 Version not supported or enabled"},
        {"suite not offered", "tls10", server_hello(3, 3, 0x0004), 47, nullptr},
        {"null suite", "tls10", server_hello(3, 3, 0x0000), 47, nullptr},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        tls_log log(9);
        tls_connection client;
        // Only the client's minimum varies. A Server Hello with version 3.1 is refused because of
        // the minimum "tls12", and one with 3.4 because it lies above what the client can offer.
        client.set_versions(c.client_min, "max", "tls10", "max", "tls10", "max", "false", "");
        client.security.role = tls_role_client;
        client.server_name = "server.test";
        client.send_client_hello();
        shared_string out;
        client.encrypt(out, shared_string());
        out = feed(client, str(make_record(22, 3, 3, c.hello)));
        EXPECT_EQ(alert_of(out), std::make_pair(2, c.alert));
        if (c.line) {
            EXPECT_TRUE(logged(log, c.line)) << log.all();
        }
    }
}

TEST_F(handshake_fixture, client_checks_the_server_certificate)
{
    struct case_ {
        const char* what;
        const char* server_name; // what the client expects
        const char* server_domain; // the server's certificate
        std::string chain;         // "empty" or "ec": the Certificate message replaced on the way
        // 46 is certificate_unknown, used for a name that does not fit; 43 is
        // unsupported_certificate and 48 unknown_ca. 0 marks the one case that must complete.
        int alert;
        const char* line;
    } cases[] = {
        {"no server name", "", "server.test", "", 46, "5 Certificate for  could not be verified"},
        {"name mismatch", "nowhere.test", "server.test", "", 46,
         "5 Certificate for nowhere.test could not be verified with server.test *.wild.test"},
        {"wildcard one label", "a.wild.test", "server.test", "", 0, nullptr},
        {"wildcard not two labels", "a.b.wild.test", "server.test", "", 46, nullptr},
        {"wildcard not the parent", "wild.test", "server.test", "", 46, nullptr},
        {"EC certificate", "server.test", "server.test", "ec", 43, "6 Cannot process certificate"},
        {"empty chain", "server.test", "server.test", "empty", 48, "8 No certificates available"},
    };
    // A server that serves an EC certificate never picks a suite that our
    // client offers on TLS; the client meets one only when it is swapped in.
    certificate_record ec;
    ec.read_pem("domain", handshake_test::pki().text("ec.pem"), handshake_test::pki().text("ec.key"));
    const std::string ec_der = str(ec.chain.at(0));
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        tls_log log(9);
        pair p(c.server_name);
        // Setting the domain makes the server present this certificate whatever name the client
        // asked for, so a mismatch can be arranged.
        p.server.domain = c.server_domain;
        if (c.chain == "ec")
            p.client.alternative_name = "ec.test"; // the swapped certificate's name
        std::pair<int, int> alert{0, -1};
        p.to_client = [&](const shared_string& wire) {
            // Wires without plain handshake messages pass as they are. The others are rebuilt
            // below into one record of their messages, which loses nothing as the server's first
            // flight contains no other kind of record.
            if (c.chain.empty() || messages_of(wire).empty())
                return wire;
            // Each certificate in the list has its own three-byte length, and the whole list gets
            // another one below. For "empty" the message body is just 00 00 00.
            const std::string list = c.chain == "ec" ? u24(ec_der.size()) + ec_der : "";
            std::string out;
            // The server's transcript still holds its original Certificate. That does no harm
            // here, because the client refuses both replacements long before a Finished is
            // compared.
            for (const auto& m : messages_of(wire))
                out += m.first == 11 ? handshake(11, u24(list.size()) + list) : handshake(m.first, m.second);
            return make_record(22, 3, 3, out);
        };
        watch_alerts(p.to_server, alert);
        p.start();
        p.pump();
        if (c.alert == 0) {
            EXPECT_TRUE(p.complete());
            continue;
        }
        EXPECT_FALSE(p.client.handshake_complete);
        EXPECT_EQ(alert, std::make_pair(2, c.alert));
        if (c.line) {
            EXPECT_TRUE(logged(log, c.line)) << log.all();
        }
    }
}

TEST(handshake, certificate_name_matching)
{
    struct case_ {
        const char* name;
        const char* host;
        bool match;
    } cases[] = {
        {"host.test", "HOST.test", true}, {"*.p.test", "a.p.test", true}, {"*.P.TEST", "A.p.test", true},
        {"*.p.test", "p.test", false},    {"*.p.test", "a.b.p.test", false}, {"*.p.test", "p.test.x", false},
        {"*.p.test", "", false},          {"a*.p.test", "ab.p.test", false}, {"*", "host", false},
        {"*.test", "test", false},        {"host.test", "", false},          {"*.p.test", ".p.test", false},
    };
    for (const case_& c : cases)
        EXPECT_EQ(certificate_name_matches(c.name, c.host), c.match) << c.name << " " << c.host;
}

TEST_F(handshake_fixture, server_key_exchange_is_checked)
{
    // A damaged signature, or an algorithm that does not fit the key or was
    // not offered: "Hash mismatch" and alert 51. Another curve: alert 47.
    struct case_ {
        const char* what;
        // The body starts with the curve type (0), the curve (1 and 2), the point length (3) and
        // 65 bytes of point (4 to 68). The hash is at 69, the signature algorithm at 70, the
        // signature length at 71 and 72, and the signature starts at 73, which is 4 + 65 + 4.
        int index; // byte of the message body; negative: from the end
        int value; // the new byte, or -1 to flip its lowest bit
        int alert; // 0: no alert
        const char* line;
    } cases[] = {
        {"last signature byte", -1, -1, 51, "3 Hash mismatch"},
        {"first signature byte", 4 + 65 + 4, -1, 51, "3 Hash mismatch"},
        {"ECDSA with an RSA key", 4 + 65 + 1, 0x03, 51, "3 Hash mismatch"},
        {"SHA-1 with RSA", 4 + 65, 0x02, 51, "3 Hash mismatch"},
        {"unknown hash", 4 + 65, 0x06, 51, "3 Hash mismatch"},
        {"curve 24", 2, 24, 47, "3 Unsupported curve"},
        {"explicit curve", 0, 1, 47, "3 Unsupported curve"},
        {"point off the curve", 4 + 40, -1, 47, "1 Remote point from server is not on the curve"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        tls_log log(3);
        pair p;
        std::pair<int, int> alert{0, -1};
        p.to_client = [&](const shared_string& wire) {
            std::string out;
            auto ms = messages_of(wire);
            if (ms.empty())
                return wire;
            for (auto m : ms) {
                if (m.first == 12) {
                    // A negative index counts from the end: -1 in a body of 329 bytes gives 328,
                    // the last byte of the signature.
                    const size_t at = c.index >= 0 ? size_t(c.index) : m.second.size() - size_t(-c.index);
                    // Every change also breaks the signature, as it covers the curve and the
                    // point. That the curve cases still expect alert 47 means that the client
                    // checks curve and point before it checks the signature.
                    m.second[at] = c.value >= 0 ? char(c.value) : char(m.second[at] ^ 1);
                }
                out += handshake(m.first, m.second);
            }
            return make_record(22, 3, 3, out);
        };
        watch_alerts(p.to_server, alert);
        p.start();
        p.pump();
        EXPECT_FALSE(p.client.handshake_complete);
        // No secret may come from parameters that were refused, so the master secret must still be
        // empty.
        EXPECT_TRUE(p.client.security.master_secret.empty());
        if (c.alert) {
            EXPECT_EQ(alert, std::make_pair(2, c.alert));
        }
        EXPECT_TRUE(logged(log, c.line)) << log.all();
    }
}

TEST_F(handshake_fixture, certificate_request_without_rsa_sign_gets_an_empty_certificate)
{
    // The request of the server, changed on the way, enters both transcripts.
    pair p;
    p.server.request_client_certificate = 1;
    p.client.domain = "client.test";
    std::vector<int> client_messages;
    p.to_client = [&](const shared_string& wire) {
        // The server hashed its request when it sent it, but the client will hash the altered one.
        // Working on a copy of the server's transcript and storing it back keeps both sides equal;
        // otherwise the handshake would fail at Finished for a reason this test is not about.
        std::string out, transcript = str(p.server.transcript);
        auto ms = messages_of(wire);
        if (ms.empty())
            return wire;
        for (auto m : ms) {
            if (m.first == 13) {
                const std::string before = handshake(13, m.second);
                m.second[1] = 0x40; // types: ecdsa_sign twice
                // The search includes the message header, to find the message as it was sent. Just
                // one byte changed, so the length in the header stays valid and the rest of the
                // transcript does not move.
                transcript.replace(transcript.find(before), before.size(), handshake(13, m.second));
            }
            out += handshake(m.first, m.second);
        }
        p.server.transcript = tls_test::ss(transcript);
        return make_record(22, 3, 3, out);
    };
    p.to_server = [&](const shared_string& wire) {
        // The plain messages, before the Change Cipher Spec.
        for (const tls_test::record& r : records_of(wire)) {
            if (r.type == 20)
                break;
            // The record body is wrapped again so that messages_of can parse it by itself. This
            // counts messages that lie whole within one record; a two-byte alert is shorter than a
            // message header and adds nothing.
            for (const auto& m : messages_of(make_record(22, 3, 3, r.body)))
                client_messages.push_back(m.first);
        }
        return wire;
    };
    p.start();
    p.pump();
    // A request is not a demand: the server completes with an empty Certificate and leaves the
    // client's name empty.
    EXPECT_TRUE(p.complete());
    // Client Hello, an empty Certificate, Client Key Exchange; no Certificate Verify.
    EXPECT_EQ(client_messages, (std::vector<int>{1, 11, 16}));
    EXPECT_TRUE(p.server.client_certificate_name.empty());
}

TEST(handshake, signature_checks_by_version_and_key)
{
    // Our own signer against the verifier for the forms of TLS 1.0/1.1
    // (MD5 and SHA-1, no algorithm) and TLS 1.2.
    const handshake_test::tls_pki& p = handshake_test::pki();
    // This test does not use the fixture, so it has to check for the certificates itself before it
    // reads them.
    if (!p.ok)
        GTEST_SKIP();
    certificate_record record;
    record.read_pem("domain", p.text("server.pem"), p.text("server.key"));
    rsa_key signer;
    signer.set_private(record.rsa_d, record.rsa_e, record.rsa_n, record.rsa_p, record.rsa_q);
    tls_peer_key key = peer_key_of(record.chain[0]);
    shared_string data("signed parameters");
    shared_string old_form, new_form;
    // The TLS 1.0 and 1.1 form signs the 16 bytes of MD5 followed by the 20 of SHA-1, with no
    // DigestInfo around them.
    signer.sign_raw(old_form, shared_string::concat(md5(data), sha1(data)));
    signer.sign_raw(new_form, sha256_digest_info_of(sha256(data)));
    // -1 stands for a message without an algorithm field and selects the MD5 and SHA-1 form.
    // 0x0401 is the TLS 1.2 pair of hash 4 (SHA-256) and signature 1 (RSA).
    EXPECT_TRUE(tls_verify_signature(key, -1, data, old_form));
    EXPECT_TRUE(tls_verify_signature(key, 0x0401, data, new_form));
    // Each signature is valid in its own form, so these two show that the verifier goes by the
    // algorithm it is given and does not try the other form.
    EXPECT_FALSE(tls_verify_signature(key, -1, data, new_form));
    EXPECT_FALSE(tls_verify_signature(key, 0x0401, data, old_form));
    EXPECT_FALSE(tls_verify_signature(key, 0x0401, shared_string("other"), new_form));
    // The digest alone, without its DigestInfo, is not PKCS #1 for TLS 1.2.
    shared_string bare;
    signer.sign_raw(bare, sha256(data));
    EXPECT_FALSE(tls_verify_signature(key, 0x0401, data, bare));
    // A signature one byte short must be refused, not padded or read past its end.
    EXPECT_FALSE(tls_verify_signature(key, 0x0401, data, new_form.left(new_form.length() - 1)));
}

TEST_F(handshake_fixture, server_picks_suite_and_version)
{
    struct case_ {
        const char* what;
        // The version inside the hello is what counts; the record around it says 3.1 in all cases.
        // An offer of 3.4 is answered with 3.3, the highest our server has, while 3.0 is below its
        // range and gets alert 70.
        int major, minor;
        std::vector<int> suites;
        // An ECDHE suite needs both group 23 in this extension and TLS 1.2. If either is missing
        // the server moves on to the client's next suite, and alert 40 (handshake_failure) follows
        // only when none is left.
        std::string extensions;
        int suite;   // expected, or 0 for a refusal
        int minor_out;
        int alert;
        const char* line;
    } cases[] = {
        {"client order decides", 3, 3, {0x0035, 0xC013}, groups(23), 0x0035, 3, 0, nullptr},
        {"ECDHE first", 3, 3, {0xC013, 0x0035}, groups(23), 0xC013, 3, 0, nullptr},
        {"no groups", 3, 3, {0x0035, 0xC013}, "", 0x0035, 3, 0, nullptr},
        {"other groups", 3, 3, {0xC013, 0x0035}, groups(24), 0x0035, 3, 0, nullptr},
        {"ECDHE below 1.2", 3, 1, {0xC013, 0x002F}, groups(23), 0x002F, 1, 0, nullptr},
        {"RC4 not allowed", 3, 3, {0x0005, 0x002F}, "", 0x002F, 3, 0, nullptr},
        {"only ECDHE without group 23", 3, 3, {0xC013}, "", 0, 0, 40, "5 No common cipher suite in client hello"},
        {"newer than we know", 3, 4, {0x002F}, "", 0x002F, 3, 0, nullptr},
        {"SSL 3.0", 3, 0, {0x002F}, "", 0, 0, 70, "7 TLS version 3.0 is not supported"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        tls_log log(9);
        tls_connection server;
        handshake_test::allow_all(server);
        shared_string out = feed(server, str(make_record(22, 3, 1, client_hello(c.major, c.minor, c.suites, c.extensions))));
        if (c.suite == 0) {
            EXPECT_EQ(alert_of(out), std::make_pair(2, c.alert));
            EXPECT_TRUE(logged(log, c.line)) << log.all();
            continue;
        }
        auto ms = messages_of(out);
        ASSERT_FALSE(ms.empty());
        ASSERT_EQ(ms[0].first, 2);
        const std::string& sh = ms[0].second;
        EXPECT_EQ(sh.substr(0, 2), std::string({3, char(c.minor_out)}));
        // With an empty session id the length byte is at 34, behind the version and random, and
        // the suite at 35 and 36. The fixed offsets hold only for an empty id, which the last
        // check confirms.
        EXPECT_EQ(uint8_t(sh[35]) << 8 | uint8_t(sh[36]), c.suite);
        // No session cache: an empty session id.
        EXPECT_EQ(sh[34], 0);
    }
}

TEST_F(handshake_fixture, server_name_selects_the_certificate)
{
    struct case_ {
        std::string extensions;
        // The domain set on the connection before the hello arrives. It remains in force when the
        // requested name has no certificate; without it the server falls back to default.test.
        const char* preset;
        const char* certificate; // the leaf's CN as openssl wrote it
        const char* line;
    } cases[] = {
        {sni("other.test"), "", "other.test", "7 TLS in domain other.test"},
        {sni("OTHER.test"), "", "other.test", "7 TLS in domain OTHER.test"},
        {sni("unknown.test"), "", "default.test", "7 No specific certificate found for domain unknown.test"},
        {sni("unknown.test"), "server.test", "server.test", nullptr},
        {"", "", "default.test", nullptr},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.extensions);
        tls_log log(9);
        tls_connection server;
        handshake_test::allow_all(server);
        server.domain = c.preset;
        shared_string out = feed(server, str(make_record(22, 3, 1, client_hello(3, 3, {0x002F}, c.extensions))));
        auto ms = messages_of(out);
        ASSERT_GE(ms.size(), 2u);
        ASSERT_EQ(ms[1].first, 11);
        // The name is searched as plain bytes in the DER of the Certificate message. A request for
        // "OTHER.test" must find other.test, while the log keeps the client's spelling.
        EXPECT_NE(ms[1].second.find(c.certificate), std::string::npos);
        if (c.line) {
            EXPECT_TRUE(logged(log, c.line)) << log.all();
        }
    }
}

TEST_F(handshake_fixture, resumption_sends_hello_change_cipher_spec_and_finished)
{
    pair first;
    first.server.use_session_cache = 1;
    first.start();
    first.pump();
    ASSERT_TRUE(first.complete());
    const shared_string id = first.client.session_id;
    ASSERT_EQ(id.length(), 32);
    ASSERT_NE(tls_session_cache::find(id), nullptr);

    // Both ends are new and share nothing with the first pair but the process-wide cache, so a
    // master secret found in this server can only have come from there.
    tls_connection server;
    handshake_test::allow_all(server);
    server.use_session_cache = 1;
    tls_connection client;
    handshake_test::allow_all(client);
    client.security.role = tls_role_client;
    client.server_name = "server.test";
    // The id has to be set before the hello is built, as it is sent in it. This client knows the
    // id but not the master secret, so the test stops at the server's answer and does not complete
    // the handshake.
    client.session_id = id;
    client.send_client_hello();
    shared_string wire, app;
    client.encrypt(wire, shared_string());
    server.decrypt(app, wire);
    server.encrypt(wire, shared_string());
    auto records = records_of(wire);
    // A resumed handshake has no Certificate and no Server Hello Done. The server sends its Change
    // Cipher Spec and Finished at once, before the client's.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, 22);
    EXPECT_EQ(records[0].body[0], 2);
    EXPECT_EQ(records[1].type, 20);
    EXPECT_EQ(records[2].type, 22); // the Finished, protected
    EXPECT_TRUE(server.security.master_secret.equals(first.server.security.master_secret));
    EXPECT_TRUE(server.session_id.equals(id));
    // This id is not in cached_sessions, so the test removes it itself, before the size is taken
    // for the check that follows.
    tls_session_cache::erase(id);

    // Without the session cache the id is empty and nothing is cached.
    const size_t cached = tls_session_cache::size();
    pair plain;
    plain.start();
    plain.pump();
    ASSERT_TRUE(plain.complete());
    EXPECT_TRUE(plain.client.session_id.empty());
    EXPECT_EQ(tls_session_cache::size(), cached);
}

TEST_F(handshake_fixture, client_certificates_need_a_certificate_verify)
{
    struct case_ {
        const char* what;
        const char* client_domain;
        int tamper; // 0 none, 1 damage the Certificate Verify, 2 drop it
        bool complete;
        const char* name;
        int alert;
        const char* line;
    } cases[] = {
        {"verified", "client.test", 0, true, "client.test", 0, "9 Client cert domain client.test"},
        {"bad signature", "client.test", 1, false, "", 51, nullptr},
        {"missing", "client.test", 2, false, "", 51, nullptr},
        {"untrusted chain", "rogue.test", 0, true, "", 0,
         "4 Client certificate was present, but could not be verified and therefore was ignored"},
    };
    const handshake_test::tls_pki& pki = handshake_test::pki();
    certificate_record r;
    // rogue.test joins the store for this test only. The client can present the certificate and
    // sign with its key, but the server cannot verify the chain.
    certificate_store_add(r, "domain", "rogue.test", pki.text("rogue_client.pem"), pki.text("rogue_client.key"));
    // Both versions are run because Certificate Verify is signed differently: with a named
    // algorithm in TLS 1.2, over MD5 and SHA-1 below it.
    for (const char* max : {"max", "tls11"}) {
        for (const case_& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + max);
            tls_log log(9);
            pair p;
            p.server.set_versions("tls10", "max", "tls10", max, "tls10", "max", "false", "");
            p.server.request_client_certificate = 1;
            p.client.domain = c.client_domain;
            // Only plain handshake records are looked at: the protected
            // Finished behind the Change Cipher Spec may begin with any byte.
            bool plain = true;
            p.to_server = [&](const shared_string& wire) {
                std::string out;
                for (const tls_test::record& rec : records_of(wire)) {
                    std::string body = rec.body;
                    // Once a Change Cipher Spec has passed, plain stays false for the rest of the
                    // connection. It is declared outside the callback so that it also holds for
                    // later wires.
                    plain = plain && rec.type != 20;
                    // 15 is Certificate Verify. Only the first byte of the record is looked at, so
                    // the message is found when it starts a record.
                    if (plain && rec.type == 22 && body[0] == 15) {
                        if (c.tamper == 2)
                            continue;
                        if (c.tamper == 1)
                            body[body.size() - 1] ^= 1;
                    }
                    // The other records are rebuilt with their own type and version, so the Change
                    // Cipher Spec and the Finished still arrive after the missing or damaged
                    // message.
                    out += str(make_record(rec.type, rec.major, rec.minor, body));
                }
                return tls_test::ss(out);
            };
            p.start();
            p.pump();
            // An unverified chain does not stop the handshake, it only leaves the name empty. A
            // missing or wrong proof of the key does stop it.
            EXPECT_EQ(p.complete(), c.complete);
            EXPECT_EQ(str(p.server.client_certificate_name), c.name);
            if (c.alert) {
                EXPECT_TRUE(p.server.failed);
                // The log shows level and description in hexadecimal: 51 is 3 * 16 + 3, hence
                // "0233". Writing the two digits with to_string works only while both are below
                // ten.
                EXPECT_TRUE(logged(log, "9 Send Alert(02" + std::to_string(c.alert / 16) + std::to_string(c.alert % 16) + ")"))
                    << log.all();
            }
            if (c.line) {
                EXPECT_TRUE(logged(log, c.line)) << log.all();
            }
        }
    }
}

TEST_F(handshake_fixture, finished_mismatch_fails_with_alert_51)
{
    tls_log log(9);
    pair p;
    p.server.use_session_cache = 1;
    p.start();
    p.to_server = [&](const shared_string& wire) {
        // Once the client's flight is out, the server's transcript differs.
        const auto messages = messages_of(wire);
        // Type 16 is the Client Key Exchange, which begins the client's second flight when no
        // certificate was requested. The byte is added before the server handles that flight, so
        // its hash covers one byte more than the client's and the Finished cannot match.
        if (!messages.empty() && messages[0].first == 16)
            p.server.transcript.append("x");
        return wire;
    };
    p.pump();
    EXPECT_FALSE(p.server.handshake_complete);
    EXPECT_TRUE(p.server.failed);
    EXPECT_TRUE(logged(log, "9 Send Alert(0233)")) << log.all();
    // A session whose handshake failed is not kept for resumption.
    EXPECT_EQ(tls_session_cache::find(p.server.session_id), nullptr);
    EXPECT_TRUE(logged(log, "3 Finished failed")) << log.all();
}

TEST_F(handshake_fixture, renegotiation_is_refused)
{
    tls_log log(9);
    pair p;
    p.start();
    p.pump();
    ASSERT_TRUE(p.complete());
    // A new Client Hello under the session's keys.
    p.client.send_client_hello();
    shared_string wire, app;
    p.client.encrypt(wire, shared_string());
    p.server.decrypt(app, wire);
    p.server.encrypt(wire, shared_string());
    // One protected alert record and nothing else.
    auto records = records_of(wire);
    // The type in a record header is not encrypted, so the alert can be recognised here. Its level
    // and description can be read only after the client has decrypted it, which puts the line into
    // the shared log.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, 21);
    p.client.decrypt(app, wire);
    EXPECT_TRUE(logged(log, "5 Alert Warning (1): No renegotiation (100)")) << log.all();
    EXPECT_FALSE(logged(log, "9 Send Server Hello")) << log.all();
}

// ---- real peers on loopback ----

namespace {

using tls_socket::drive;

// Content-Length must equal the length of the HTML, now 43 bytes: 12 for the opening tags, 17 for
// the text and 14 for the closing tags. The curl and browser tests look for this text, so change
// them together.
const char* page_answer =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 43\r\nConnection: close\r\n\r\n"
    "<html><body>telmond test page</body></html>";

// Accepts one connection, answers its first request with the test page and
// closes with close_notify. The request read is left in request.
bool serve_one(int listener, tls_connection& c, std::string& request)
{
    const int fd = tls_socket::accept_within(listener, tls_socket::peer_wait_ms);
    if (fd < 0)
        return false;
    // An HTTP request without a body ends at the first empty line, so the exchange is driven until
    // that has been decrypted. The handshake takes place within the same call.
    const bool got = drive(
        c, fd, request, [&] { return request.find("\r\n\r\n") != std::string::npos; }, tls_socket::peer_wait_ms);
    if (got) {
        shared_string out, alert;
        c.encrypt(out, shared_string(page_answer));
        // The alert is queued after the page has been encrypted, so it follows the page on the
        // wire. Both are then written together, and the peer sees a proper end of data before the
        // socket closes.
        c.send_alert(tls_alert_close_notify, tls_alert_warning);
        c.encrypt(alert, shared_string());
        out.append(alert);
        tls_socket::write_all(fd, out);
    }
    close(fd);
    // Noted even when no request came, so that a session cached by a connection that broke off is
    // also forgotten in TearDown.
    cached_sessions.push_back(c.session_id);
    return got;
}

// A server connection as the web server sets one up.
void server_setup(tls_connection& c)
{
    handshake_test::allow_all(c);
    c.use_session_cache = 1;
}

std::string request_file(const crypto_test::scratch_dir& dir)
{
    const std::string path = dir.file("request.txt");
    std::ofstream(path) << "GET / HTTP/1.0\r\nHost: server.test\r\n\r\n";
    return path;
}

} // namespace

namespace {

// Our client (with a client certificate for domain, when given) against
// `openssl s_server -rev` with the options: "hello" goes out and must come
// back reversed. The server's output is left in server_output.
void talk_to_s_server(tls_connection& client, const std::string& options, const char* domain,
                      std::string& server_output)
{
    const handshake_test::tls_pki& p = handshake_test::pki();
    const int port = net_test::free_port(SOCK_STREAM);
    // exec replaces the shell with openssl, so the process that is waited for is the server
    // itself. -naccept 1 makes it end after one connection, without which the wait below would run
    // to its limit.
    peer::process server("exec openssl s_server -accept " + std::to_string(port) + " -cert " + p.file("server.pem") +
                         " -key " + p.file("server.key") + " -CAfile " + p.file("ca.pem") + " -naccept 1 -rev " +
                         options);
    const int fd = tls_socket::connect_within(port, tls_socket::peer_wait_ms);
    // In a helper the assertion returns from the helper only: the caller goes on with an empty
    // server_output, and its own checks fail next.
    ASSERT_GE(fd, 0) << server.output();
    handshake_test::allow_all(client);
    client.security.role = tls_role_client;
    client.server_name = "server.test";
    // An empty domain leaves the client without a certificate; "client.test" selects the one it
    // sends when the server asks.
    client.domain = domain;
    client.send_client_hello();
    std::string received;
    EXPECT_TRUE(drive(
        client, fd, received, [&] { return received.find("olleh") != std::string::npos; }, tls_socket::peer_wait_ms,
        "hello\n"))
        << server.output();
    // Closed before the wait, since the server ends only once its single connection is gone.
    close(fd);
    // Its report of the connection is whole once it has ended.
    server.wait(tls_socket::peer_wait_ms);
    server_output = server.output();
}

} // namespace

TEST_F(handshake_fixture, openssl_s_server_accepts_our_client)
{
    struct case_ {
        // SECLEVEL=0 is given with the old versions because openssl at a higher level can refuse
        // their MD5 and SHA-1 signatures. ECDHE with -tls1 is a valid case here: our client
        // accepts it below TLS 1.2, though our server does not choose it there.
        const char* options;
        int suite; // 0: whatever openssl chooses
        int minor;
    } cases[] = {
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", 0xC013, 3},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", 0xC027, 3},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA", 0xC014, 3},
        {"-tls1_2 -cipher AES128-SHA", 0x002F, 3},
        {"-tls1_2 -cipher AES256-SHA", 0x0035, 3},
        {"-tls1 -cipher DEFAULT@SECLEVEL=0", 0, 1},
        {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", 0, 2},
        {"-tls1 -cipher ECDHE-RSA-AES128-SHA@SECLEVEL=0", 0xC013, 1},
        {"-tls1_1 -cipher AES256-SHA@SECLEVEL=0", 0x0035, 2},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.options);
        tls_connection client;
        std::string out;
        talk_to_s_server(client, c.options, "", out);
        EXPECT_TRUE(client.handshake_complete);
        EXPECT_EQ(str(client.matched_name), "server.test");
        // The second version byte: 1 for TLS 1.0, 2 for 1.1 and 3 for 1.2.
        EXPECT_EQ(uint8_t(client.version.at(1)), c.minor);
        if (c.suite) {
            EXPECT_EQ(suite_code(client.cipher_suite), uint32_t(c.suite));
        }
    }
}

TEST_F(handshake_fixture, openssl_s_server_verifies_our_client_certificate)
{
    // -Verify makes the server demand a certificate. The two versions cover both forms of the
    // Certificate Verify signature, this time checked by openssl.
    for (const char* options : {"-Verify 1 -tls1_2", "-Verify 1 -tls1_1 -cipher DEFAULT@SECLEVEL=0"}) {
        SCOPED_TRACE(options);
        tls_connection client;
        std::string out;
        talk_to_s_server(client, options, "client.test", out);
        EXPECT_TRUE(client.handshake_complete);
        EXPECT_NE(out.find("CN = client.test"), std::string::npos) << out;
        // openssl can print the subject even of a certificate it does not trust, so the absence of
        // an error has to be checked as well.
        EXPECT_EQ(out.find("verify error"), std::string::npos) << out;
    }
}

TEST_F(handshake_fixture, openssl_s_client_reaches_our_server)
{
    const handshake_test::tls_pki& p = handshake_test::pki();
    crypto_test::scratch_dir dir;
    const std::string request = request_file(dir);
    struct case_ {
        // The empty option leaves the offer to openssl, and the result is then the first of its
        // suites that our server takes. With -tls1 the ECDHE suites are ruled out on our side, so
        // a plain AES suite is expected.
        const char* options;
        const char* expect;
    } cases[] = {
        {"-cipher ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES128-SHA"},
        {"-cipher ECDHE-RSA-AES128-SHA256", "ECDHE-RSA-AES128-SHA256"},
        {"-cipher ECDHE-RSA-AES256-SHA", "ECDHE-RSA-AES256-SHA"},
        {"-cipher AES128-SHA", "AES128-SHA"},
        {"-cipher AES256-SHA", "AES256-SHA"},
        {"", "ECDHE-RSA-AES128-SHA256"},
        {"-tls1 -cipher DEFAULT@SECLEVEL=0", "AES256-SHA"},
    };
    int port = 0;
    // The listener is open before the clients start, so a connection made before serve_one accepts
    // it waits in the backlog. One port serves the cases in turn.
    const int listener = tls_socket::listen_any(port);
    ASSERT_GE(listener, 0);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.options);
        // -ign_eof keeps s_client reading after its input has ended, so that it still receives the
        // page. -verify_return_error turns a certificate problem into a failed connection instead
        // of a mere message.
        peer::process client("exec openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                    " -servername server.test -CAfile " + p.file("ca.pem") +
                                    " -verify_return_error -ign_eof " + c.options,
                                request);
        tls_connection server;
        server_setup(server);
        std::string got;
        EXPECT_TRUE(serve_one(listener, server, got));
        EXPECT_TRUE(client.wait(tls_socket::peer_wait_ms));
        const std::string out = client.output();
        // The line end belongs to the search: without it "ECDHE-RSA-AES128-SHA" would also be
        // found in "ECDHE-RSA-AES128-SHA256".
        EXPECT_NE(out.find(std::string("Cipher is ") + c.expect + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
        EXPECT_NE(out.find("telmond test page"), std::string::npos) << out;
        EXPECT_NE(out.find("Secure Renegotiation IS supported"), std::string::npos) << out;
    }
    close(listener);
}

TEST_F(handshake_fixture, openssl_s_client_resumes_shows_sni_and_sends_its_certificate)
{
    const handshake_test::tls_pki& p = handshake_test::pki();
    crypto_test::scratch_dir dir;
    const std::string request = request_file(dir);
    int port = 0;
    const int listener = tls_socket::listen_any(port);
    ASSERT_GE(listener, 0);
    const std::string connect = "exec openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -CAfile " +
                                p.file("ca.pem") + " -verify_return_error -ign_eof ";
    struct case_ {
        // The order matters. The first case writes the session file that the second one reads, and
        // the server's half must still be in the cache then, which is why sessions are erased only
        // in TearDown.
        std::string options;
        const char* expect;
        const char* client_name; // the name our server sets, or null
    } cases[] = {
        {"-servername server.test -sess_out " + dir.file("session"), "New, TLSv1.2", nullptr},
        {"-servername server.test -sess_in " + dir.file("session"), "Reused, TLSv1.2", nullptr},
        {"-servername other.test -showcerts", "s:CN = other.test", nullptr},
        {"-servername server.test -cert " + p.file("client.pem") + " -key " + p.file("client.key"), "New, TLSv1.2",
         "client.test"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.options);
        peer::process client(connect + c.options, request);
        tls_connection server;
        server_setup(server);
        // The certificate is requested only in the case that has one to send, so the other cases
        // run the ordinary handshake.
        server.request_client_certificate = c.client_name ? 1 : 0;
        std::string got;
        EXPECT_TRUE(serve_one(listener, server, got));
        EXPECT_TRUE(client.wait(tls_socket::peer_wait_ms));
        const std::string out = client.output();
        EXPECT_NE(out.find(c.expect), std::string::npos) << out;
        EXPECT_NE(out.find("telmond test page"), std::string::npos) << out;
        if (c.client_name) {
            EXPECT_EQ(str(server.client_certificate_name), c.client_name);
        }
    }
    close(listener);
}

TEST_F(handshake_fixture, curl_fetches_a_page_from_our_server)
{
    const handshake_test::tls_pki& p = handshake_test::pki();
    int port = 0;
    const int listener = tls_socket::listen_any(port);
    ASSERT_GE(listener, 0);
    const std::string address = "server.test:" + std::to_string(port);
    // --resolve sends the name to loopback, so curl still asks for server.test and checks the
    // certificate against that name.
    peer::process curl("exec curl -sS --max-time 8 --cacert " + p.file("ca.pem") + " --resolve " + address +
                          ":127.0.0.1 https://" + address + "/");
    tls_connection server;
    server_setup(server);
    std::string got;
    EXPECT_TRUE(serve_one(listener, server, got));
    EXPECT_TRUE(curl.wait(tls_socket::peer_wait_ms));
    EXPECT_TRUE(curl.exited_cleanly()) << curl.output();
    // The whole output is compared. With -sS curl prints no progress but would print an error, and
    // either a lost byte or a message would show.
    EXPECT_EQ(curl.output(), "<html><body>telmond test page</body></html>");
    close(listener);
}

namespace {

// A capture file (raw IPv4) of TCP segments between 127.0.0.1:port and
// 127.0.0.1:443 in both directions, one connection per client port.
struct capture {
    std::string file;
    // The next sequence number of each direction. They have to be kept between calls, because
    // tshark puts the TLS stream together from them.
    std::map<int, std::pair<uint32_t, uint32_t>> sequences; // client port -> (client, server)

    capture()
    {
        // The file header and the record headers are little-endian, hence le32, while the packets
        // inside are in network order and use u16. Mixing up the two makes the file unreadable.
        le32(0xa1b2c3d4);
        file += std::string("\x02\x00\x04\x00", 4);
        le32(0);
        le32(0);
        le32(262144);
        le32(101); // LINKTYPE_RAW
    }
    void le32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            file += char((v >> (8 * i)) & 0xFF);
    }
    void add(int client_port, bool from_client, const std::string& payload)
    {
        // try_emplace sets the start values only for a new port; later calls find the numbers as
        // they were left.
        auto& seq = sequences.try_emplace(client_port, 1000u, 5000u).first->second;
        // The length field of IPv4 has 16 bits. Pieces of 60000 with 40 bytes of headers make
        // 60040, below the limit of 65535. An empty payload adds no packet.
        for (size_t at = 0; at < payload.size(); at += 60000) {
            const std::string part = payload.substr(at, 60000);
            std::string packet = std::string("\x45\x00", 2) + u16(int(40 + part.size()));
            packet += std::string("\x00\x01\x40\x00\x40\x06\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
            packet += from_client ? u16(client_port) + u16(443) : u16(443) + u16(client_port);
            uint32_t& own = from_client ? seq.first : seq.second;
            const uint32_t other = from_client ? seq.second : seq.first;
            packet += u16(int(own >> 16)) + u16(int(own & 0xFFFF)) + u16(int(other >> 16)) + u16(int(other & 0xFFFF));
            packet += std::string("\x50\x18\xff\xff\x00\x00\x00\x00", 8);
            packet += part;
            // Moves on by the payload, so the next segment joins without a gap. After 200 bytes
            // from the client its number goes from 1000 to 1200, and the server's next packet
            // acknowledges 1200.
            own += uint32_t(part.size());
            le32(1700000000);
            le32(0);
            // Written twice: the length stored in the file and the length on the wire, which are
            // equal as nothing is cut off.
            le32(uint32_t(packet.size()));
            le32(uint32_t(packet.size()));
            file += packet;
        }
    }
};

} // namespace

// tshark decrypts the application data of sessions of ours with the key
// log: every derivation (master secret, key block, IVs, MACs) checked by an
// independent reader, for each suite and version.
TEST_F(handshake_fixture, tshark_decrypts_our_sessions_with_the_key_log)
{
    crypto_test::scratch_dir dir;
    const std::string key_log = dir.file("keys.log");
    struct case_ {
        int suite;
        const char* max;
    } cases[] = {
        {0xC013, "max"}, {0xC027, "max"}, {0xC014, "max"}, {0x002F, "max"}, {0x0035, "max"}, {0x002F, "tls11"},
        {0x0035, "tls10"},
    };
    capture cap;
    int port = 50000;
    for (const case_& c : cases) {
        pair p;
        // Only the client writes the key log. One side is enough, as both have the same master
        // secret.
        p.client.set_versions("tls10", c.max, "tls10", "max", "tls10", "max", "false", key_log.c_str());
        p.server.set_versions("tls10", "max", "tls10", "max", "tls10", "max", "false", "");
        // Only the suite under test is acceptable to the server.
        p.to_server = [&](const shared_string& wire) {
            cap.add(port, true, str(wire));
            return wire;
        };
        p.to_client = [&](const shared_string& wire) {
            cap.add(port, false, str(wire));
            return wire;
        };
        p.start();
        // Narrow the offer to the one suite before it leaves.
        p.client.offered_suites = tls_test::ss(u16(c.suite));
        // start() has already queued the hello with the full list, so it is taken out by hand,
        // edited and given to the server directly. It does not pass the links, which is why it is
        // added to the capture below.
        shared_string hello;
        p.client.encrypt(hello, shared_string());
        std::string m = records_of(hello)[0].body;
        const size_t at = 4 + 34 + 1 + uint8_t(m[4 + 34]);
        const size_t len = size_t(uint8_t(m[at])) << 8 | uint8_t(m[at + 1]);
        std::string body = m.substr(4, at - 4) + u16(2) + u16(c.suite) + m.substr(at + 2 + len);
        // The transcript must hold the hello as the server receives it, or the Finished messages
        // would not match.
        p.client.transcript = tls_test::ss(handshake(1, body));
        shared_string wire = make_record(22, 3, uint8_t(p.client.version.at(1)), handshake(1, body)), app;
        cap.add(port, true, str(wire));
        p.server.decrypt(app, wire);
        p.pump();
        ASSERT_TRUE(p.complete()) << c.suite;
        // The path carries the suite in decimal, /suite49171 for 0xC013, so each decrypted request
        // can be matched to its case. These two wires are recorded and not delivered: the capture
        // is all that is needed.
        p.client.encrypt(wire, tls_test::ss("GET /suite" + std::to_string(c.suite) + " HTTP/1.0\r\n\r\n"));
        cap.add(port, true, str(wire));
        p.server.encrypt(wire, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
        cap.add(port, false, str(wire));
        // A port of its own makes each session a separate TCP connection in the capture.
        ++port;
    }
    crypto_test::write_file(dir.file("sessions.pcap"), crypto_test::bytes(cap.file.begin(), cap.file.end()));
    bool ok = false;
    // Port 443 is declared as TLS, and only the request paths are printed. A session that cannot
    // be decrypted gives no line, so the comparison below shows it as missing.
    std::string out = crypto_test::run("tshark -n -r " + dir.file("sessions.pcap") + " -o tls.keylog_file:" + key_log +
                                           " -d tcp.port==443,tls -Y http.request -T fields -e http.request.uri"
                                           " 2>/dev/null",
                                       &ok);
    ASSERT_TRUE(ok) << out;
    std::string expected;
    // One line for each case in the order of the capture. 0x002F and 0x0035 occur twice, with
    // different versions, and so do their lines.
    for (const case_& c : cases)
        expected += "/suite" + std::to_string(c.suite) + "\n";
    EXPECT_EQ(out, expected);
}

// A current browser loads a page over an ECDHE-RSA CBC handshake with our
// server, the test CA trusted in a throw-away NSS database of its own.
TEST_F(handshake_fixture, chromium_loads_a_page_from_our_server)
{
    const handshake_test::tls_pki& p = handshake_test::pki();
    crypto_test::scratch_dir dir;
    const std::string home = dir.path.string();
    // The database lies under the scratch directory, which the browser gets as HOME, so the user's
    // own trust settings are neither used nor changed. The trust flags C,, accept the CA for
    // server certificates only.
    ASSERT_TRUE(peer::run("mkdir -p " + home + "/.pki/nssdb && certutil -d sql:" + home +
                              "/.pki/nssdb -N --empty-password && certutil -d sql:" + home +
                              "/.pki/nssdb -A -t C,, -n telmond-test -i " + p.file("ca.pem"),
                          "")
                    .ok);
    int port = 0;
    const int listener = tls_socket::listen_any(port);
    ASSERT_GE(listener, 0);
    peer::process browser("HOME=" + home + " exec chromium --headless --no-sandbox --disable-gpu"
                             " --user-data-dir=" + dir.file("profile") +
                             " --host-resolver-rules='MAP server.test 127.0.0.1' --dump-dom https://server.test:" +
                             std::to_string(port) + "/");
    int served = 0;
    std::string suites;
    // The browser ends by itself once it has the page; the deadline only
    // ends one that hangs, and a browser starting on busy cores is slow.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // wait(0) only asks whether the browser has ended. The accept below gives up after 200 ms, so
    // that this question is repeated while no connection comes.
    while (!browser.wait(0) && std::chrono::steady_clock::now() < end) {
        const int fd = tls_socket::accept_within(listener, 200);
        if (fd < 0)
            continue;
        // A browser may open several connections, so each gets a fresh server object. One that
        // brings no complete request is closed without being counted.
        tls_connection server;
        server_setup(server);
        std::string request;
        if (drive(
                server, fd, request, [&] { return request.find("\r\n\r\n") != std::string::npos; },
                tls_socket::peer_wait_ms)) {
            shared_string out;
            server.encrypt(out, shared_string(page_answer));
            tls_socket::write_all(fd, out);
            cached_sessions.push_back(server.session_id);
            ++served;
            // The codes are collected in decimal, so 0xC013 appears as 49171, the form searched
            // for at the end.
            suites += std::to_string(suite_code(server.cipher_suite)) + " ";
        }
        close(fd);
    }
    close(listener);
    EXPECT_GE(served, 1) << browser.output();
    EXPECT_NE(browser.output().find("telmond test page"), std::string::npos) << browser.output();
    EXPECT_NE(suites.find(std::to_string(0xC013)), std::string::npos) << suites;
}

} // namespace handshake_test_cpp
