// The MariaDB client against a real server started on loopback for the
// suite (Debian's mariadb-server, its own data directory, run as a child
// and ended by its pid).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "links/db/mariadb.h"
#include "net/tcp_socket.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace mariadb_server_test_cpp {

using namespace pbx;

namespace {

// Takes the length from the string itself, so a value with zero bytes inside is copied whole.
std::string bytes(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
shared_string sh(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// One finished statement, copied into standard types so that gtest can compare and print it. A
// column is kept as "table.name:type", for example "calls.id:3".
struct server_answer {
    int32_t number;
    int32_t status;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};
// Filled by keep in the order the answers arrive and emptied before each test. serve_until counts
// its entries, so the counts there are totals for the test, not for one call.
std::vector<server_answer> got;

// The callback that query passes with every statement. The context pointer is ignored because the
// results go to the global list.
void keep(void*, int32_t number, int32_t status, const std::vector<mariadb_column>& columns,
          const std::vector<mariadb_row>& rows)
{
    server_answer a{number, status, {}, {}};
    for (const mariadb_column& c : columns)
        a.columns.push_back(bytes(c.table) + "." + bytes(c.name) + ":" + std::to_string(c.type));
    for (const mariadb_row& r : rows) {
        a.rows.emplace_back();
        for (const shared_string& v : r)
            a.rows.back().push_back(bytes(v));
    }
    got.push_back(a);
}

class mariadb_server : public ::testing::Test {
protected:
    // Runs once for the suite. A step that fails leaves ready_ false and returns or runs out of
    // rounds; the failure is then reported by SetUp, in the tests themselves.
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the six X in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir_template[] = "/tmp/pbx_mariadb_XXXXXX";
        dir_ = mkdtemp(dir_template);
        port_ = net_test::free_port(SOCK_STREAM);
        const std::string install = "mariadb-install-db --no-defaults --user=root --skip-test-db --datadir=" + dir_ +
                                    "/data >" + dir_ + "/install.log 2>&1";
        if (std::system(install.c_str()) != 0)
            return;
        // With exec the server takes the place of the shell that starts it, so the pid belongs to
        // mariadbd itself. Its socket and pid file lie in the temporary directory, apart from an
        // installed server's.
        server_ = std::make_unique<peer::process>(
            "exec mariadbd --no-defaults --user=root --datadir=" + dir_ + "/data --bind-address=127.0.0.1 --port=" +
            std::to_string(port_) + " --socket=" + dir_ + "/sock --pid-file=" + dir_ +
            "/pid --skip-log-bin --innodb-buffer-pool-size=16M");
        const std::string root = "mariadb --no-defaults -uroot --socket=" + dir_ + "/sock";
        // 150 rounds with a pause of 200 ms give the 30 s; the time the pings take comes on top.
        for (int i = 0; i < 150; ++i) { // up to 30 s
            if (std::system(("mariadb-admin --no-defaults -uroot --socket=" + dir_ + "/sock ping >/dev/null 2>&1")
                                .c_str()) == 0) {
                ready_ = std::system((root + " -e \"CREATE DATABASE pbx; CREATE USER 'pbx'@'127.0.0.1' IDENTIFIED "
                                             "VIA mysql_native_password USING PASSWORD('pbx-pw'); GRANT ALL ON "
                                             "pbx.* TO 'pbx'@'127.0.0.1';\"")
                                                .c_str()) == 0;
                return;
            }
            usleep(200000);
        }
    }
    static void TearDownTestSuite()
    {
        // The server has to end before its data directory is deleted below.
        server_.reset(); // ends the server by its pid
        std::system(("rm -rf " + dir_).c_str());
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest leave out the test body, so no test waits for a
        // server that is not there.
        ASSERT_TRUE(ready_) << "the MariaDB server did not start";
        got.clear();
        // The table of connections is global. Without this a test could go on using the connection
        // of the one before.
        mariadb_connections.clear();
    }
    void TearDown() override { mariadb_connections.clear(); }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Hands the statement to the client; against this server its answer comes in through
    // serve_until. Statements with the same address, database, user and password share a
    // connection and its queue.
    void query(const std::string& sql, int32_t number, const std::string& password = "pbx-pw")
    {
        mariadb_query(sh(address()), shared_string("pbx"), shared_string("pbx"), sh(password), nullptr, sh(sql),
                      number, keep);
    }

    // Serves the client's sockets as the main loop does, until count
    // answers are in (hang guard: 20 s).
    void serve_until(size_t count)
    {
        for (int round = 0; round < 2000 && got.size() < count; ++round) {
            // Works on a copied list because mariadb_receive and mariadb_closed can change the
            // table, which would upset a loop running over the table itself.
            std::vector<std::pair<shared_string, tcp_connection*>> links;
            for (auto& [key, c] : mariadb_connections)
                if (c->connection && c->connection->handle() >= 0)
                    links.emplace_back(key, c->connection);
            // Without an open socket no further answer can come. Returning early lets the caller's
            // check of the count fail at once instead of after the hang guard.
            if (links.empty())
                return;
            for (auto& [key, connection] : links) {
                // The empty string adds no data of its own; the call is there for output that is
                // still waiting.
                if (connection->wants_write())
                    connection->send(shared_string());
                // Waits at most 10 ms, so 2000 idle rounds on one connection make up the 20 s.
                pollfd p{connection->handle(), POLLIN, 0};
                if (poll(&p, 1, 10) != 1)
                    continue;
                const shared_string data = connection->receive();
                // An empty read after poll reported the socket is taken as the end of the
                // connection, and the client is told so it can end its queue.
                if (data.empty()) {
                    connection->close();
                    mariadb_closed(key);
                } else {
                    mariadb_receive(key, data);
                }
                // After one event the copied pointers may be out of date, so the next round builds
                // a new list.
                break;
            }
        }
    }

    // Static because the suite's setup and teardown are static and the tests share one server.
    static inline std::string dir_;
    static inline int port_ = 0;
    static inline bool ready_ = false;
    static inline std::unique_ptr<peer::process> server_;
};

} // namespace

TEST_F(mariadb_server, statements_and_their_answers)
{
    test_support::log_capture log(log_category_webclient, 9);
    // 300 bytes is above the 250 that fit a one-byte length, so this value travels with the longer
    // length prefix.
    const std::string long_value(300, 'v');
    // All queued before the login completes: they run in order.
    query("CREATE TABLE calls (id INT, who VARCHAR(400))", 1);
    query("INSERT INTO calls VALUES (1, 'alice'), (2, NULL), (3, '" + long_value + "')", 2);
    query("SELECT id, who FROM calls ORDER BY id", 3);
    query("SELEC nothing", 4);
    query("SELECT COUNT(*) AS n FROM calls", 5);
    serve_until(5);
    ASSERT_EQ(got.size(), 5u) << log.all();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(got[size_t(i)].number, i + 1);
    EXPECT_EQ(got[0].status, 0);
    EXPECT_TRUE(got[0].columns.empty());
    EXPECT_EQ(got[1].status, 0);
    EXPECT_TRUE(got[1].rows.empty());
    EXPECT_EQ(got[2].status, 0);
    EXPECT_EQ(got[2].columns, (std::vector<std::string>{"calls.id:3", "calls.who:253"}));
    // The NULL of row 2 arrives as an empty string, which the callback can't tell from an empty
    // text.
    EXPECT_EQ(got[2].rows, (std::vector<std::vector<std::string>>{{"1", "alice"}, {"2", ""}, {"3", long_value}}));
    EXPECT_TRUE(log.has("1 MariaDB: Query returned 2 columns with 3 rows")) << log.all();
    EXPECT_EQ(got[3].status, 1064);
    bool logged = false;
    // Compares the beginning of the line only, since the server's message goes on after these
    // words.
    for (const std::string& line : log.lines())
        logged = logged || line.rfind("1 MariaDB: Error 1064 (You have an error in your SQL syntax", 0) == 0;
    EXPECT_TRUE(logged) << log.all();
    EXPECT_EQ(got[4].status, 0);
    // Statement 5 still gets its result, so a syntax error leaves the connection and the queue
    // behind it working.
    EXPECT_EQ(got[4].rows, (std::vector<std::vector<std::string>>{{"3"}}));
    query("DROP TABLE calls", 6);
    serve_until(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[5].status, 0);
}

// The login and the statements as tshark's MySQL dissector reads them off
// the loopback interface: nothing the client sent is malformed or draws a
// warning. (The dissector warns about the server's OK packets with an
// info text, which are not ours.)
TEST_F(mariadb_server, tshark_dissects_the_exchange_without_a_malformed_packet)
{
    const std::string pcap = dir_ + "/wire.pcap";
    peer::process capture("exec timeout 60 tshark -i lo -n -q -a duration:30 -f 'tcp port " + std::to_string(port_) +
                          "' -w '" + pcap + "'");
    // Waits up to 30 s for one of three outcomes: the capture runs, the rights are missing, or
    // tshark has ended. "ermission" matches the word with a capital or a small letter.
    for (int i = 0; i < 300 && capture.output().find("Capturing on") == std::string::npos &&
                    capture.output().find("ermission") == std::string::npos && !capture.wait(0);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (capture.output().find("Capturing on") == std::string::npos)
        GTEST_SKIP() << "no capture rights here\n" << capture.output();
    // The capture reports itself a moment before its filter takes packets.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    query("CREATE TABLE wire (id INT, who VARCHAR(40))", 1);
    query("INSERT INTO wire VALUES (1, 'alice'), (2, NULL)", 2);
    query("SELECT id, who FROM wire ORDER BY id", 3);
    query("SELEC nothing", 4);
    query("DROP TABLE wire", 5);
    serve_until(5);
    ASSERT_EQ(got.size(), 5u);
    mariadb_connections.clear();
    // tshark writes what it holds once the packets have passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // timeout passes the signal on to tshark, which then closes its file and ends. Reading the
    // file before that could find it incomplete.
    capture.signal(SIGINT);
    ASSERT_TRUE(capture.wait(20000)) << "tshark did not end";
    // The port is picked at run time, so tshark has to be told to read it as MySQL.
    const std::string decode = "-d tcp.port==" + std::to_string(port_) + ",mysql";
    const peer::result queries =
        peer::run("tshark -r '" + pcap + "' " + decode + " -Y mysql.query -T fields -e mysql.query", "");
    EXPECT_EQ(queries.out, "CREATE TABLE wire (id INT, who VARCHAR(40))\nINSERT INTO wire VALUES (1, 'alice'), (2, NULL)\n"
                           "SELECT id, who FROM wire ORDER BY id\nSELEC nothing\nDROP TABLE wire\n");
    EXPECT_EQ(peer::run("tshark -r '" + pcap + "' " + decode + " -Y mysql.user -T fields -e mysql.user", "").out,
              "pbx\n");
    // The destination port limits the check to what the client sent.
    const peer::result malformed =
        peer::run("tshark -r '" + pcap + "' " + decode + " -Y 'tcp.dstport==" + std::to_string(port_) +
                  " && (_ws.malformed || _ws.expert.severity >= 0x00600000)' "
                  "-T fields -e frame.number -e _ws.expert.message", "");
    // gtest evaluates the streamed part only on a failure. It then decodes the first reported
    // frame in full, taking its number from the text before the first tab.
    EXPECT_EQ(malformed.out, "") << malformed.out
                                 << peer::run("tshark -r '" + pcap + "' " + decode + " -V -O mysql -Y 'frame.number==" +
                                                  malformed.out.substr(0, malformed.out.find('\t')) + "'",
                                              "")
                                        .out;
}

// The first statement gets the server's own refusal, 1045. The second was still queued behind the
// login, and the test asks only that it ends with some error.
TEST_F(mariadb_server, a_wrong_password_is_refused)
{
    query("SELECT 1", 1, "wrong");
    query("SELECT 2", 2, "wrong");
    serve_until(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].number, 1);
    EXPECT_EQ(got[0].status, 1045);
    EXPECT_EQ(got[1].number, 2);
    EXPECT_NE(got[1].status, 0);
}

TEST_F(mariadb_server, a_killed_connection_ends_the_queue_and_the_next_statement_reconnects)
{
    query("SELECT 1", 1);
    // The connection kills itself, so this statement may end with the server's error or with the
    // loss of the connection; the check below accepts both.
    query("KILL CONNECTION_ID()", 2);
    query("SELECT 3", 3);
    serve_until(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].status, 0);
    EXPECT_NE(got[1].status, 0);
    // Statement 3 was still waiting when the connection went away. It is answered as lost and not
    // carried over to a new connection.
    EXPECT_EQ(got[2].status, mariadb_lost_connection);
    EXPECT_TRUE(mariadb_connections.empty());
    // The table is empty here, so this statement has to open a connection and log in again.
    query("SELECT 4", 4);
    serve_until(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].status, 0);
    EXPECT_EQ(got[3].rows, (std::vector<std::vector<std::string>>{{"4"}}));
}

} // namespace mariadb_server_test_cpp
