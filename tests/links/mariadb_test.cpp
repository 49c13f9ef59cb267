/*
 * Plays the MariaDB server by hand, so that each packet the client reads or writes can be checked
 * byte by byte. A loopback listener accepts the client's real socket, and the test reads there
 * what the client sends. Replies don't travel through that socket: they are handed straight to
 * mariadb_receive under the connection's key, which lets a test choose where one read ends. Small
 * builders make the greeting, column, row, OK and error packets, and a callback collects the
 * finished statements in a global list. A test first queues a statement, which opens the
 * connection, then answers the login, and then alternates between reading a command and serving
 * its reply.
 */
#include "links/db/mariadb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "net/tcp_socket.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace mariadb_test_cpp {

using namespace pbx;

namespace {

std::string bytes(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
shared_string sh(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// The low n bytes of v, lowest first, as the protocol writes its integers: le(300, 2) gives 2C 01.
std::string le(uint64_t v, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += char((v >> (8 * i)) & 0xFF);
    return out;
}

// A packet is a three-byte payload length, one sequence byte and the payload. The length leaves
// out the four header bytes, so packet(1, "") is 00 00 00 01.
std::string packet(int sequence, const std::string& payload) { return le(payload.size(), 3) + char(sequence) + payload; }

// A string with its length in front: one byte up to 250, else FC and two bytes, which is enough up
// to 65535. The value FB is kept free because it marks a NULL in a row.
std::string lenenc(const std::string& s)
{
    if (s.size() < 251)
        return char(s.size()) + s;
    return "\xFC" + le(s.size(), 2) + s;
}

// The bytes 1 to 20. They hold no zero, which would look like the terminator in the greeting, and
// the Python check of the token builds the same bytes with range(1, 21).
const std::string scramble_bytes = [] {
    std::string s;
    for (int i = 1; i <= 20; ++i)
        s += char(i);
    return s;
}();

// A version-10 greeting with the capabilities and the native password
// plugin; protocol gives another version byte.
std::string greeting(uint32_t capabilities, int protocol = 10)
{
    std::string g(1, char(protocol));
    g += std::string("10.11.0-test") + '\0';
    g += le(77, 4);
    // The protocol splits the scramble: 8 bytes here and the other 12 after the filler. The client
    // has to join both parts to compute the right token.
    g += scramble_bytes.substr(0, 8);
    g += '\0';
    // The capabilities are split as well, low half first: 0x01FFF7FF goes out as F7FF here and
    // 01FF further down.
    g += le(capabilities & 0xFFFF, 2);
    g += char(33);
    g += le(2, 2);
    g += le(capabilities >> 16, 2);
    // The length of the whole scramble with its closing zero, 20 + 1.
    g += char(21);
    g += std::string(10, '\0');
    g += scramble_bytes.substr(8) + '\0';
    g += std::string("mysql_native_password") + '\0';
    return g;
}

constexpr uint32_t server_caps = 0x01FFF7FF; // protocol 41, secure, plugin auth, deprecate EOF, connect with db

// A column definition of the 4.1 protocol. Table and name are each written twice because the
// protocol carries the alias and the original name.
std::string column(const std::string& table, const std::string& name, int type)
{
    // These fields add up to 2 + 4 + 1 + 2 + 1 + 2 = 12 bytes, so lenenc puts the length byte 0C
    // in front, as the protocol wants.
    std::string fixed = le(33, 2) + le(255, 4) + char(type) + le(0, 2) + char(0) + le(0, 2);
    return lenenc("def") + lenenc("pbx") + lenenc(table) + lenenc(table) + lenenc(name) + lenenc(name) + lenenc(fixed);
}

// The explicit size is needed because the text contains zero bytes and would otherwise end at the
// first one.
std::string ok_packet() { return std::string("\x00\x00\x00\x02\x00\x00\x00", 7); }
// Differs from the plain OK in its first byte. With the deprecate-EOF capability this form closes
// the rows of a result.
std::string eof_ok_packet() { return std::string("\xFE\x00\x00\x02\x00\x00\x00", 7); }
// The SQL state is the same for every code, so the tests tell errors apart by number and text.
std::string error_packet(int code, const std::string& text) { return "\xFF" + le(code, 2) + "#42000" + text; }

struct answer {
    int32_t number;
    int32_t status;
    std::vector<std::string> columns; // "table.name:type"
    std::vector<std::vector<std::string>> rows;
};
std::vector<answer> answers;
// The number of the statement an answer queues, when it has that status.
int32_t queue_on_status = -1;
std::string server_address;

// Stores the answer and can queue one more statement from inside the callback, which tests that
// the client copes with its queue changing while it reports.
void record_answer(void*, int32_t number, int32_t status, const std::vector<mariadb_column>& columns,
                   const std::vector<mariadb_row>& rows)
{
    answer a{number, status, {}, {}};
    for (const mariadb_column& c : columns)
        a.columns.push_back(bytes(c.table) + "." + bytes(c.name) + ":" + std::to_string(c.type));
    for (const mariadb_row& r : rows) {
        a.rows.emplace_back();
        for (const shared_string& v : r)
            a.rows.back().push_back(bytes(v));
    }
    answers.push_back(a);
    if (status == queue_on_status) {
        // Reset before the new statement is queued, so this happens once. When a lost connection
        // ends several statements with the same status, just the first of them queues another.
        queue_on_status = -1;
        // The number shows the origin: the statement queued by the answer to number 1 is 101.
        mariadb_query(shared_string(server_address.c_str()), shared_string("pbx"), shared_string("u"), shared_string("pw"),
                      nullptr, shared_string("SELECT 'queued'"), 100 + number, record_answer);
    }
}

// Every stored log line with its extra text.
std::string logged_texts_and_extras()
{
    std::string out;
    // The stored messages are shared, so they are read under the log's own lock.
    log_lock.lock("mariadb_test", 1);
    for (const log_message& m : global_log.messages)
        out += std::string(view_of(m.text)) + " | " + std::string(view_of(m.extra)) + "\n";
    log_lock.unlock("mariadb_test", 2);
    return out;
}

// The server side on loopback: the test reads what the client sends and
// hands the client the server's packets.
class mariadb_client : public ::testing::Test {
protected:
    void SetUp() override
    {
        answers.clear();
        queue_on_status = -1;
        mariadb_connections.clear();
        // The port in the zeroed address is 0, so the kernel picks a free one and getsockname
        // reads it back below.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The kernel completes connections into this backlog before accept is called, so the
        // client can connect while the test is still inside the client's code.
        ASSERT_EQ(listen(listener_, 4), 0);
        socklen_t n = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        server_address = address_;
    }
    void TearDown() override
    {
        mariadb_connections.clear();
        if (server_ >= 0)
            close(server_);
        close(listener_);
    }

    // Queues a statement and, while no server end is open, accepts the connection it caused. A
    // test that needs a second connection has to close server_ and set it to -1 first, or the new
    // one is not accepted.
    void query(const std::string& sql, int32_t number, const std::string& database = "pbx")
    {
        mariadb_query(sh(address_), sh(database), shared_string("u"), shared_string("pw"), nullptr, sh(sql), number,
                      record_answer);
        if (server_ < 0) {
            pollfd p{listener_, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 10000), 1); // hang guard
            server_ = accept(listener_, nullptr, nullptr);
            // Keeps the blocking reads in sent() from hanging if a packet stops halfway.
            timeval guard{10, 0};
            setsockopt(server_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        }
    }

    // The key under which the client keeps a connection: address, database, user and password with
    // spaces between. The password is part of it, which is why the login test looks for it in the
    // log.
    shared_string key(const std::string& database = "pbx") { return sh(address_ + " " + database + " u pw"); }

    // The server's bytes, as one read of the client's socket.
    void serve(const std::string& data, const std::string& database = "pbx") { mariadb_receive(key(database), sh(data)); }

    // The packets the client has written, until nothing more comes for a
    // moment: "<sequence id>:<payload>".
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (;;) {
            pollfd p{server_, POLLIN, 0};
            // Silence of 150 ms counts as the end, so an empty result means that nothing was sent
            // in that time.
            if (poll(&p, 1, 150) != 1)
                return out;
            unsigned char head[4];
            // A closed connection also wakes poll, but recv then returns 0 and the list ends here.
            if (recv(server_, head, 4, MSG_WAITALL) != 4)
                return out;
            // The length is little-endian, so the bytes 2C 01 00 make 300.
            std::string payload(size_t(head[0] | head[1] << 8 | head[2] << 16), '\0');
            if (!payload.empty())
                EXPECT_EQ(recv(server_, payload.data(), payload.size(), MSG_WAITALL), ssize_t(payload.size()));
            out.push_back(std::to_string(head[3]) + ":" + payload);
        }
    }

    // Greets and accepts the login.
    void log_in(const std::string& database = "pbx")
    {
        serve(packet(0, greeting(server_caps)), database);
        // Reading the login packet here also removes it, so the next sent() returns statements
        // only. The greeting has number 0 and the login 1, which is why the OK below carries 2.
        ASSERT_EQ(sent().size(), 1u);
        serve(packet(2, ok_packet()), database);
    }

    std::string address_;
    int listener_ = -1;
    // -1 while no connection is accepted; query and TearDown both rely on that.
    int server_ = -1;
};

} // namespace

// Compares the token with a separate calculation: SHA1(password) XOR SHA1(scramble +
// SHA1(SHA1(password))).
TEST(mariadb_token, matches_python_hashlib)
{
    const auto python = peer::run(
        "/usr/bin/python3 -c 'import hashlib as h; p = b\"secret\"; s = bytes(range(1, 21)); "
        "a = h.sha1(p).digest(); c = h.sha1(s + h.sha1(a).digest()).digest(); "
        "print(bytes(x ^ y for x, y in zip(a, c)).hex())'",
        "");
    ASSERT_TRUE(python.ok);
    std::string hex;
    // The unsigned type matters: a negative char shifted right would give an index outside the
    // digits.
    for (unsigned char c : bytes(mariadb_native_token(shared_string("secret"), sh(scramble_bytes)))) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    EXPECT_EQ(hex + "\n", python.out);
    // An empty password gives an empty token instead of the hash of an empty text.
    EXPECT_TRUE(mariadb_native_token(shared_string(), sh(scramble_bytes)).empty());
}

TEST_F(mariadb_client, the_login_packet)
{
    const struct {
        const char* database;
        // The two values differ in the single bit 8, which is set when a database name follows in
        // the packet.
        uint32_t flags;
    } cases[] = {{"pbx", 0x0108A309}, {"", 0x0108A301}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database);
        // Drops the previous case's connection on both sides, so that query accepts a new one.
        if (server_ >= 0)
            close(server_);
        server_ = -1;
        mariadb_connections.clear();
        test_support::log_capture log(log_category_general, 9);
        query("SELECT 1", 1, c.database);
        // The greeting has number 4 to show that the reply counts on from it, to 5, and is not
        // fixed at 1. It offers every capability bit, so the flags checked below are the client's
        // own choice.
        serve(packet(4, greeting(0xFFFFFFFF)), c.database);
        const std::vector<std::string> login = sent();
        ASSERT_EQ(login.size(), 1u);
        EXPECT_EQ(login[0].substr(0, 2), "5:");
        const std::string p = login[0].substr(2);
        EXPECT_EQ(p.substr(0, 4), le(c.flags, 4));
        EXPECT_EQ(p.substr(4, 5), le(0xFFFFFF, 4) + char(33));
        // With 4 bytes of flags and the 5 after them, this filler runs from byte 9 to 31, and the
        // user name starts at 32.
        EXPECT_EQ(p.substr(9, 23), std::string(23, '\0'));
        const std::string token = bytes(mariadb_native_token(shared_string("pw"), sh(scramble_bytes)));
        // The token is binary and may contain a zero, so its length goes in front instead of a
        // terminator behind.
        std::string rest = std::string("u") + '\0' + char(20) + token;
        if (*c.database)
            rest += std::string(c.database) + '\0';
        rest += std::string("mysql_native_password") + '\0';
        EXPECT_EQ(p.substr(32), rest);
        // The token never reaches the log (the Tx line masks it); the key,
        // which holds the password, neither.
        const std::string all = logged_texts_and_extras();
        // The log would show the bytes as hex, so the token is searched for in that form.
        std::string token_hex;
        for (unsigned char ch : token) {
            static const char digits[] = "0123456789abcdef";
            token_hex += digits[ch >> 4];
            token_hex += digits[ch & 15];
        }
        EXPECT_NE(all.find("MariaDB Tx"), std::string::npos) << all;
        EXPECT_NE(all.find("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), std::string::npos) << all;
        EXPECT_EQ(all.find(token_hex), std::string::npos) << all;
        EXPECT_EQ(all.find(" u pw"), std::string::npos) << all;
    }
}

// Both greetings go to the same connection, so the first refusal leaves it in the table. The
// statement stays queued: no login is sent and no answer is reported.
TEST_F(mariadb_client, unusable_greetings_send_nothing)
{
    test_support::log_capture log(log_category_webclient, 9);
    query("SELECT 1", 1);
    serve(packet(0, greeting(server_caps, 9)));
    EXPECT_TRUE(log.has("1 MariaDB: Protocol version 9 not supported here")) << log.all();
    // Clears the one capability bit that the log line below reports as missing.
    serve(packet(0, greeting(server_caps & ~0x200u)));
    EXPECT_TRUE(log.has("1 MariaDB: No support for client protocol 41")) << log.all();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(answers.empty());
}

TEST_F(mariadb_client, statements_queued_before_the_login_run_in_order_one_at_a_time)
{
    query("CREATE TABLE t (a INT)", 1);
    query("INSERT INTO t VALUES (1)", 2);
    log_in();
    // The literal is split after \x03 because the C of CREATE is a hex digit and would be read as
    // part of the escape. The sequence number starts again at 0 with each command.
    EXPECT_EQ(sent(), (std::vector<std::string>{"0:\x03" "CREATE TABLE t (a INT)"}));
    // Queued while statement 1 is still running, so it has to wait behind statement 2.
    query("SELECT a FROM t", 3);
    serve(packet(1, ok_packet()));
    EXPECT_EQ(sent(), (std::vector<std::string>{"0:\x03" "INSERT INTO t VALUES (1)"}));
    // A zero-length packet changes nothing.
    serve(packet(1, ""));
    // Statement 2 is still unanswered here. Had the empty packet counted as its answer, statement
    // 3 would have gone out.
    EXPECT_TRUE(sent().empty());
    serve(packet(1, ok_packet()));
    EXPECT_EQ(sent(), (std::vector<std::string>{"0:\x03" "SELECT a FROM t"}));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].number, 1);
    EXPECT_EQ(answers[0].status, 0);
    EXPECT_TRUE(answers[0].columns.empty());
    EXPECT_TRUE(answers[0].rows.empty());
    EXPECT_EQ(answers[1].number, 2);
}

TEST_F(mariadb_client, a_result_set_of_two_columns_and_three_rows)
{
    const std::string long_value(300, 'v');
    // Column count, two definitions, three rows and the closing packet, numbered on from the
    // command's 0. The rows follow the definitions directly, without an EOF packet between them.
    // The FB in packet 5 is a NULL, expected below as an empty text.
    const std::string packets = packet(1, "\x02") + packet(2, column("calls", "id", 3)) +
                                packet(3, column("calls", "who", 253)) +
                                packet(4, lenenc("1") + lenenc("alice")) + packet(5, "\xFB" + lenenc("nobody")) +
                                packet(6, lenenc("3") + lenenc(long_value)) + packet(7, eof_ok_packet());
    // Checks the helper itself: 300 is 0x012C, so the prefix is FC 2C 01.
    ASSERT_EQ(lenenc(long_value).substr(0, 3), "\xFC\x2C\x01");
    // Whole in one read, or cut into pieces at every tenth byte.
    for (int piece : {0, 10}) {
        SCOPED_TRACE(piece);
        answers.clear();
        mariadb_connections.clear();
        if (server_ >= 0)
            close(server_);
        server_ = -1;
        test_support::log_capture log(log_category_webclient, 9);
        query("SELECT id, who FROM calls", 7);
        log_in();
        if (piece == 0) {
            serve(packets);
        } else {
            for (size_t at = 0; at < packets.size(); at += size_t(piece)) {
                // Pieces of ten bytes also cut through packet headers. No answer may come before
                // the last piece, which completes the closing packet.
                EXPECT_TRUE(answers.empty());
                serve(packets.substr(at, size_t(piece)));
            }
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, 0);
        EXPECT_EQ(answers[0].columns, (std::vector<std::string>{"calls.id:3", "calls.who:253"}));
        EXPECT_EQ(answers[0].rows, (std::vector<std::vector<std::string>>{
                                       {"1", "alice"}, {"", "nobody"}, {"3", long_value}}));
        EXPECT_TRUE(log.has("1 MariaDB: Query returned 2 columns with 3 rows")) << log.all();
    }
}

TEST_F(mariadb_client, error_answers_reach_their_statement_and_the_next_one_runs)
{
    test_support::log_capture log(log_category_webclient, 9);
    query("SELEC 1", 1);
    query("SELECT 2", 2);
    log_in();
    ASSERT_EQ(sent().size(), 1u);
    // The error callback queues a statement: it waits behind statement 2.
    queue_on_status = 1064;
    serve(packet(1, error_packet(1064, "You have an error in your SQL syntax")));
    EXPECT_TRUE(log.has("1 MariaDB: Error 1064 (You have an error in your SQL syntax)")) << log.all();
    EXPECT_EQ(sent(), (std::vector<std::string>{"0:\x03" "SELECT 2"}));
    // An error packet inside a result ends that statement.
    serve(packet(1, "\x01") + packet(2, column("t", "a", 3)) + packet(3, lenenc("x")) +
          packet(4, error_packet(1317, "Query execution was interrupted")));
    EXPECT_EQ(sent(), (std::vector<std::string>{"0:\x03" "SELECT 'queued'"}));
    serve(packet(1, ok_packet()));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].number, 1);
    EXPECT_EQ(answers[0].status, 1064);
    EXPECT_EQ(answers[1].number, 2);
    EXPECT_EQ(answers[1].status, 1317);
    // 100 plus the number of the statement whose error queued it.
    EXPECT_EQ(answers[2].number, 101);
    EXPECT_EQ(answers[2].status, 0);
}

TEST_F(mariadb_client, faults_end_the_statements_with_an_error_and_drop_the_connection)
{
    const struct {
        const char* what;
        // 5000 columns is a fault in the reply to a running statement. The FE packet comes in
        // place of the login's OK and asks for another password method.
        std::string answer; // after the login (or instead of its OK)
        bool at_login;
        std::string log_line;
        // In the first case statement 1 was already sent and gets the specific error. In the
        // second it was still waiting for the login, so it ends as lost like the one behind it.
        int32_t first_status;
    } cases[] = {
        {"too many columns", packet(1, "\xFC" + le(5000, 2)), false, "1 MariaDB: Bad column count 5000",
         mariadb_malformed_packet},
        {"method switch", packet(2, std::string("\xFE" "caching_sha2_password") + '\0' + "12345678901234567890"),
         true, "1 MariaDB: Authentication method caching_sha2_password not supported", mariadb_lost_connection},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answers.clear();
        mariadb_connections.clear();
        if (server_ >= 0)
            close(server_);
        server_ = -1;
        test_support::log_capture log(log_category_webclient, 9);
        query("SELECT * FROM wide", 1);
        query("SELECT 2", 2);
        if (c.at_login) {
            serve(packet(0, greeting(server_caps)));
            ASSERT_EQ(sent().size(), 1u);
        } else {
            log_in();
            ASSERT_EQ(sent().size(), 1u);
        }
        serve(c.answer);
        EXPECT_TRUE(log.has(c.log_line)) << log.all();
        EXPECT_EQ(mariadb_connections.count(key()), 0u);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0].status, c.first_status);
        EXPECT_EQ(answers[1].status, mariadb_lost_connection);
        EXPECT_EQ(answers[1].number, 2);
        // Statement 2 must not be sent after the fault. If the client has closed its socket,
        // sent() sees the end of the stream and returns an empty list too.
        EXPECT_TRUE(sent().empty());
    }
}

// Reports the loss by a direct call, without closing the test's end of the socket first. The first
// callback queues a new statement while the old queue is still being ended.
TEST_F(mariadb_client, a_closed_server_ends_every_queued_statement_once_and_the_next_reconnects)
{
    query("SELECT 1", 1);
    query("SELECT 2", 2);
    log_in();
    ASSERT_EQ(sent().size(), 1u);
    queue_on_status = mariadb_lost_connection;
    mariadb_closed(key());
    // Two answers and not three: the new statement belongs to the new connection and must not be
    // ended along with the old queue.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].number, 1);
    EXPECT_EQ(answers[1].number, 2);
    EXPECT_EQ(answers[0].status, mariadb_lost_connection);
    EXPECT_EQ(answers[1].status, mariadb_lost_connection);
    // The statement the first callback queued opened a new connection.
    ASSERT_EQ(mariadb_connections.count(key()), 1u);
    // Gives up the old server end so that the query below accepts the connection opened by the
    // callback, which has been waiting in the backlog. Statement 3 has the same key and joins the
    // queue behind it.
    close(server_);
    server_ = -1;
    query("SELECT 3", 3);
    serve(packet(0, greeting(server_caps)));
    EXPECT_EQ(sent().size(), 1u);
    serve(packet(2, ok_packet()));
    EXPECT_EQ(sent(), (std::vector<std::string>{"0:\x03" "SELECT 'queued'"}));
    serve(packet(1, ok_packet()));
    EXPECT_EQ(sent(), (std::vector<std::string>{"0:\x03" "SELECT 3"}));
}

// A stream to the broadcast address is refused by the kernel at once: no
// socket is left that could ever answer, so the statement ends with the
// client's "cannot connect" status, and the next one tries again.
TEST_F(mariadb_client, a_connect_that_fails_at_once_ends_the_statement)
{
    test_support::log_capture log(log_category_general, 9);
    const shared_string nowhere("255.255.255.255:9");
    for (int32_t number : {1, 2}) {
        mariadb_query(nowhere, shared_string("pbx"), shared_string("u"), shared_string("pw"), nullptr,
                      shared_string("SELECT 1"), number, record_answer);
        // The answer is there as soon as mariadb_query returns, so the callback ran inside the
        // call. Callers have to be ready for that.
        ASSERT_EQ(answers.size(), size_t(number));
        EXPECT_EQ(answers.back().number, number);
        EXPECT_EQ(answers.back().status, mariadb_cannot_connect);
        // With no entry left behind, the second round makes a new attempt instead of queueing on a
        // dead connection.
        EXPECT_TRUE(mariadb_connections.empty());
    }
    EXPECT_TRUE(log.has("3 Could not connect to 255.255.255.255:9")) << log.all();
}

} // namespace mariadb_test_cpp
