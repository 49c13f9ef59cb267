// system.MySQLQuery and system.MySQLEncode: connections shared per option
// set, callbacks in order with typed values, against a MariaDB server
// started for the suite (Debian's mariadb-server, its own data directory).
#include "script/bindings/mysql_bindings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "links/db/mariadb.h"
#include "net/tcp_socket.h"
#include "script_fixture.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace mysql_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class mysql_bindings : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        mariadb_connections.clear();
        eval("var sqlGot = [];"
             "function sqlKeep(code, columns, rows) {"
             "  sqlGot.push(JSON.stringify([code, columns, rows.map(function(r) { return r.map(function(v) {"
             "    return v instanceof Uint8Array ? 'bytes:' + Array.prototype.join.call(v, ',') : v; }); })]));"
             "}");
    }
    void TearDown() override
    {
        mariadb_connections.clear();
        script_fixture::TearDown();
    }
};

TEST_F(mysql_bindings, encode_escapes_literal_breakers_and_keeps_the_rest)
{
    struct case_ {
        const char* script_text;
        const char* encoded;
    } cases[] = {
        {"\"O'Neil_%x\"", "O\\'Neil_%x"},
        {"'a\\u0000b\\bc\\td\\ne\\rf\\u001ag'", "a\\0b\\bc\\td\\ne\\rf\\Zg"},
        {"'say \"hi\" \\\\ back'", "say \\\"hi\\\" \\\\ back"},
        // A literal's emoji is a surrogate pair in the engine; a native
        // text (a file, an HTTP body) holds the 4-byte sequence itself.
        {"'\\u00e4\\u20ac\\ud83d\\ude00'", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"sqlNative", "\xc3\xa4\xf0\x9f\x98\x80\\'"},
        {"'\\ud83d!'", "\xed\xa0\xbd!"},
        {"5", ""},
    };
    duk_context* ctx = engine();
    duk_push_lstring(ctx, "\xc3\xa4\xf0\x9f\x98\x80'", 7);
    duk_put_global_string(ctx, "sqlNative");
    for (const case_& c : cases)
        EXPECT_EQ(eval(std::string("system.MySQLEncode(") + c.script_text + ")"), c.encoded) << c.script_text;
}

TEST_F(mysql_bindings, connections_are_shared_per_option_set_and_host_names_answer_at_once)
{
    test_support::log_capture log(log_category_script, 9);
    const int first = next_mysql_id;
    eval("system.MySQLQuery({address: '127.0.0.1:1', database: 'd', username: 'u', password: 'secret-one',"
         " query: 'SELECT 1', callback: sqlKeep});"
         "system.MySQLQuery({address: '127.0.0.1:1', database: 'd', username: 'u', password: 'secret-one',"
         " query: 'SELECT 2'});"
         "system.MySQLQuery({address: '127.0.0.1:1', database: 'd', username: 'u', password: 'secret-two',"
         " query: 'SELECT 3', callback: sqlKeep});");
    EXPECT_EQ(mariadb_connections.size(), 2u);
    EXPECT_EQ(next_mysql_id, first + 3);
    EXPECT_EQ(eval("sqlGot.length"), "0");

    eval("system.MySQLQuery({address: 'db.example:3306', query: 'SELECT 4', callback: sqlKeep})");
    EXPECT_EQ(mariadb_connections.size(), 2u);
    EXPECT_EQ(next_mysql_id, first + 4);
    EXPECT_EQ(eval("sqlGot.join('|')"), "[" + std::to_string(mysql_address_not_ip) + ",[],[]]");
    EXPECT_TRUE(log.has("2 MySQL: address db.example:3306 is not an IP address")) << log.all();
    EXPECT_EQ(log.all().find("secret-"), std::string::npos) << log.all();
    EXPECT_EQ(eval("typeof system.MySQLQuery('SELECT 1')"), "undefined");
}

TEST_F(mysql_bindings, a_missing_or_impossible_port_is_3306)
{
    for (const char* address : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:-5", "[::1]:3307"}) {
        mariadb_connections.clear();
        eval(std::string("system.MySQLQuery({address: '") + address + "', query: 'SELECT 1'})");
        ASSERT_EQ(mariadb_connections.size(), 1u) << address;
        const tcp_connection* c = mariadb_connections.begin()->second->connection;
        ASSERT_TRUE(c && c->record) << address;
        EXPECT_EQ(c->record->remote.port, std::string(address) == "[::1]:3307" ? 3307 : 3306) << address;
    }
}

TEST_F(mysql_bindings, answers_reach_the_callback_and_leave_the_stash)
{
    test_support::log_capture log(log_category_script, 9);
    const int32_t id = next_mysql_id;
    eval("system.MySQLQuery({address: '127.0.0.1:1', query: 'SELECT 1', callback: function(c, cols, rows) {"
         " sqlKeep(c, cols, rows); throw new Error('after'); }})");
    std::vector<mariadb_column> columns{{shared_string("a"), shared_string("t"), 3},
                                        {shared_string("b"), shared_string("t"), 252}};
    std::vector<mariadb_row> rows{{shared_string("7"), shared_string("x\0y", 3)}};
    js_mysql_answer(script_context, id, 0, columns, rows);
    EXPECT_EQ(eval("sqlGot.join('|')"), "[0,[[\"t\",\"a\"],[\"t\",\"b\"]],[[\"7\",\"bytes:120,0,121\"]]]");
    bool reported = false;
    for (const std::string& line : log.lines())
        reported = reported || line.rfind("2 Script error MySQL callback", 0) == 0;
    EXPECT_TRUE(reported) << log.all();
    // The entry went with the answer: a second answer reaches nobody.
    js_mysql_answer(script_context, id, 0, columns, rows);
    EXPECT_EQ(eval("sqlGot.length"), "1");
}

class mysql_server : public mysql_bindings {
protected:
    static void SetUpTestSuite()
    {
        char dir_template[] = "/tmp/pbx_jsql_XXXXXX";
        dir_ = mkdtemp(dir_template);
        port_ = net_test::free_port(SOCK_STREAM);
        const std::string install = "mariadb-install-db --no-defaults --user=root --skip-test-db --datadir=" + dir_ +
                                    "/data >" + dir_ + "/install.log 2>&1";
        if (std::system(install.c_str()) != 0)
            return;
        server_ = std::make_unique<peer::process>(
            "exec mariadbd --no-defaults --user=root --datadir=" + dir_ + "/data --bind-address=127.0.0.1 --port=" +
            std::to_string(port_) + " --socket=" + dir_ + "/sock --pid-file=" + dir_ +
            "/pid --skip-log-bin --innodb-buffer-pool-size=16M");
        const std::string root = "mariadb --no-defaults -uroot --socket=" + dir_ + "/sock";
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
        server_.reset(); // ends the server by its pid
        std::system(("rm -rf " + dir_).c_str());
    }
    void SetUp() override
    {
        mysql_bindings::SetUp();
        ASSERT_TRUE(ready_) << "the MariaDB server did not start";
    }

    // The script's query on the suite's server.
    static std::string query(const std::string& sql_expression)
    {
        return "system.MySQLQuery({address: '127.0.0.1:" + std::to_string(port_) +
               "', database: 'pbx', username: 'pbx', password: 'pbx-pw', query: " + sql_expression +
               ", callback: sqlKeep});";
    }

    // Serves the connections as the main loop does until count answers
    // are in (hang guard: 20 s).
    static void serve_until(int count)
    {
        for (int round = 0; round < 2000 && std::stoi(eval("sqlGot.length")) < count; ++round) {
            std::vector<std::pair<shared_string, tcp_connection*>> links;
            for (auto& [key, c] : mariadb_connections)
                if (c->connection && c->connection->handle() >= 0)
                    links.emplace_back(key, c->connection);
            if (links.empty())
                return;
            for (auto& [key, connection] : links) {
                if (connection->wants_write())
                    connection->send(shared_string());
                pollfd p{connection->handle(), POLLIN, 0};
                if (poll(&p, 1, 10) != 1)
                    continue;
                const shared_string data = connection->receive();
                if (data.empty()) {
                    connection->close();
                    mariadb_closed(key);
                } else {
                    mariadb_receive(key, data);
                }
                break;
            }
        }
    }

    static inline std::string dir_;
    static inline int port_ = 0;
    static inline bool ready_ = false;
    static inline std::unique_ptr<peer::process> server_;
};

TEST_F(mysql_server, create_insert_select_and_a_bad_statement)
{
    // The same options: one connection, so the character set holds for all.
    eval(query("'SET NAMES utf8mb4'"));
    eval(query("'CREATE TABLE people (id INT, name VARCHAR(40), note TEXT, photo BLOB) CHARACTER SET utf8mb4'"));
    eval(query("\"INSERT INTO people VALUES (1, '\" + system.MySQLEncode(\"O'Neil_%x\") + \"', '\" +"
               " system.MySQLEncode('line\\nbreak \\\\ \\ud83d\\ude00') + \"', 'ab')\""));
    eval(query("'SELECT id, name, note, photo FROM people'"));
    eval(query("'SELEC nothing'"));
    serve_until(5);
    ASSERT_EQ(eval("sqlGot.shift()"), "[0,[],[]]");
    ASSERT_EQ(eval("sqlGot.length"), "4");
    EXPECT_EQ(eval("sqlGot[0]"), "[0,[],[]]");
    EXPECT_EQ(eval("sqlGot[1]"), "[0,[],[]]");
    EXPECT_EQ(eval("sqlGot[2]"),
              "[0,[[\"people\",\"id\"],[\"people\",\"name\"],[\"people\",\"note\"],[\"people\",\"photo\"]],"
              "[[\"1\",\"O'Neil_%x\",\"bytes:108,105,110,101,10,98,114,101,97,107,32,92,32,240,159,152,128\","
              "\"bytes:97,98\"]]]");
    EXPECT_EQ(eval("JSON.parse(sqlGot[3])[0]"), "1064");
    EXPECT_EQ(mariadb_connections.size(), 1u);
}

} // namespace

} // namespace mysql_bindings_test_cpp
