/*
 * Runs the web client end to end against real peers: a Python HTTP server, openssl s_server and a
 * plain IPv6 socket. A test queues requests, lets run_until work until enough callbacks have
 * arrived, and then compares the collected answers with the log and with what the peer says it
 * received. Answers, uploads, settings, DNS table and hooks are global, so the fixture resets the
 * clients and clears answers and settings before each test. With the Python peer the order
 * matters: finish() clears the answers, so they have to be checked before it is called.
 */
#include "net/webclient_connection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "crypto/certificate_store.h"
#include "net/client_loop.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "net/test_certificates.h"
#include "support/seam_override.h"

namespace webclient_connection_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// Holds copies of the strings, so a record stays valid after the callback's arguments are gone.
struct answer {
    std::string context;
    int status = 0;
    std::string body;
    std::string connection;
};
// Filled in order of arrival. Being at namespace scope, it can be read by the run_until conditions
// without a capture.
std::vector<answer> answers;

// The address and the upload argument stay unnamed because no test compares them. Growing the list
// here is what makes the waiting run_until conditions come true.
void on_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
               const shared_string& body, const header_list& headers)
{
    answers.push_back({str(context), status, str(body), str(headers.find(shared_string("connection")))});
}

// The python peer: http.server on loopback, printing one line per request.
class python_peer {
public:
    // With exec the shell turns into the Python process instead of staying around as its parent.
    python_peer()
        : peer_("exec python3 " PBX_SOURCE_DIR "/tests/net/http_peer.py")
    {
        // A first line of "port 40123" gives 40123. With any other line the port stays 0, which
        // the tests check before they send anything.
        const std::string first = peer_.line();
        if (first.rfind("port ", 0) == 0)
            port = std::stoi(first.substr(5));
    }
    // Ends the peer and returns its request lines ("request <client port>
    // <method> <path> <body length>").
    std::vector<std::string> finish()
    {
        // The wait below ends as soon as there is any answer, so answers of the test itself would
        // end it before the quit request was served.
        answers.clear();
        webclient_request(0, shared_string("quit"), shared_string("http"), address(), shared_string("/quit"),
                          shared_string("GET"), shared_string(), header_list(), on_answer, 1);
        net_test::run_until([] { return !answers.empty(); });
        std::vector<std::string> lines;
        // An empty string ends the reading, so this relies on the peer having stopped after the
        // quit request.
        for (std::string l = peer_.line(); !l.empty(); l = peer_.line())
            lines.push_back(l);
        // The quit request is the last one sent, so its line is the last one read. It also
        // guarantees that there is a line to remove.
        lines.pop_back(); // the quit request
        return lines;
    }
    // A numeric address needs no name lookup, so tests using it do not depend on the DNS table.
    shared_string address() const { return shared_string(("127.0.0.1:" + std::to_string(port)).c_str()); }

    int port = 0;

private:
    peer::background peer_;
};

// Counts words from 0: for "request 40123 GET /one 0", field 1 is "40123" and field 3 is "/one".
// The last word works too, since a failed find yields a length that substr cuts at the end of the
// line. n must be below the number of words, because a failed find inside the loop puts start back
// to 0.
std::string field(const std::string& line, int n)
{
    size_t start = 0;
    for (int i = 0; i < n; ++i)
        start = line.find(' ', start) + 1;
    return line.substr(start, line.find(' ', start) - start);
}

class webclient_connection_fixture : public ::testing::Test {
protected:
    // The log lines the code under test stores.
    std::optional<test_support::log_capture> log_;
    // The clients are reset first, so connections of an earlier test are gone before the answers
    // are cleared. The capture starts last and so begins after the reset.
    void SetUp() override
    {
        net_test::reset_clients();
        answers.clear();
        net_test::settings.clear();
        // Settings are now read through net_test::read_setting, which lets a test change a limit
        // by writing to net_test::settings.
        ctrl_read_registry = net_test::read_setting;
        log_.emplace(log_category_webclient, 9);
    }
    // The test's local peers are already destroyed at this point, while log_ still exists.
    // Requests that are queued or unanswered must not reach into the next test through the global
    // answers list.
    void TearDown() override
    {
        net_test::reset_clients();
    }
    // Whether the request was queued.
    bool get(const shared_string& address, const char* path, int tries = 1, int connect_ms = 5000,
             const char* method = "GET")
    {
        // The path doubles as the context, which is how an answer is matched to its request. The
        // result is false when the request was dropped instead of queued.
        return webclient_request(0, shared_string(path), shared_string("http"), address, shared_string(path),
                                 shared_string(method), shared_string(), header_list(), on_answer, connect_ms, 5000,
                                 tries, 1, 1);
    }
    // Built together with the fixture, before SetUp assigns ctrl_read_registry, so it sees the
    // pointer's earlier value.
    test_support::seam_override<settings_reader> saved_{ctrl_read_registry};
};

} // namespace

using webclient_connection_test = webclient_connection_fixture;

TEST_F(webclient_connection_test, python_http_server_answers_over_one_kept_connection)
{
    python_peer server;
    ASSERT_GT(server.port, 0);
    get(server.address(), "/one");
    webclient_request(0, shared_string("/two"), shared_string("http"), server.address(), shared_string("/two"),
                      shared_string("POST"), shared_string("payload"), header_list(), on_answer, 1);
    get(server.address(), "/head", 1, 5000, "HEAD");
    // The peer replies with the method, path and body length it saw, so "POST /two 7" proves that
    // the seven bytes of "payload" arrived. Requests to one address are answered in the order they
    // were queued, which allows checking by index.
    ASSERT_TRUE(net_test::run_until([] { return answers.size() == 3; }));
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, "GET /one 0");
    EXPECT_EQ(answers[1].body, "POST /two 7");
    EXPECT_EQ(answers[2].status, 200);
    // A HEAD answer has no body to wait for; the client must finish it on the head alone and stay
    // usable on the same connection.
    EXPECT_EQ(answers[2].body, "");
    EXPECT_TRUE(log_->has("6 1 more requests pending to " + str(server.address())));
    const std::vector<std::string> lines = server.finish();
    ASSERT_EQ(lines.size(), 3u);
    // One TCP connection (one client port) carried all three.
    EXPECT_EQ(field(lines[0], 1), field(lines[1], 1));
    EXPECT_EQ(field(lines[1], 1), field(lines[2], 1));
}

TEST_F(webclient_connection_test, python_server_raw_answers)
{
    python_peer server;
    ASSERT_GT(server.port, 0);
    // The order is part of the test: "/after" follows "/close" to show that the queue goes on over
    // a new connection, and the two failing answers come last.
    for (const char* path : {"/chunked", "/continue", "/close", "/after", "/nolength", "/hangup", "/bigchunk"})
        get(server.address(), path);
    ASSERT_TRUE(net_test::run_until([] { return answers.size() == 7; })) << answers.size();
    struct case_ {
        const char* context;
        int status;
        const char* body;
    } expected[] = {
        {"/chunked", 200, "hello world"}, {"/continue", 200, "ok"}, {"/close", 200, "closed"},
        {"/after", 200, "GET /after 0"},  {"/nolength", 200, "until the end"}, {"/hangup", 500, ""},
        {"/bigchunk", 500, ""},
    };
    // Answers that break off or announce an oversized chunk reach the callback as status 500 with
    // an empty body, not as a partial result.
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(answers[i].context, expected[i].context);
        EXPECT_EQ(answers[i].status, expected[i].status) << expected[i].context;
        EXPECT_EQ(answers[i].body, expected[i].body) << expected[i].context;
    }
    const std::vector<std::string> lines = server.finish();
    // One line per path: with a single try allowed, the failed requests were not sent again.
    ASSERT_EQ(lines.size(), 7u);
    // Reused up to the "Connection: close" answer, a new connection after it.
    EXPECT_EQ(field(lines[0], 1), field(lines[1], 1));
    EXPECT_EQ(field(lines[1], 1), field(lines[2], 1));
    EXPECT_NE(field(lines[2], 1), field(lines[3], 1));
}

namespace {

// The address of the server the chained answers ask again.
shared_string chain_address;

// Records the answer; the answer of "/old" or "/close" asks the same server
// for "<path>-next" from within the callback.
void on_answer_chained(const shared_string& context, const shared_string& address, const shared_string& upload,
                       int status, const shared_string& body, const header_list& headers)
{
    // The answer is recorded before the next request is queued. That request uses the plain
    // on_answer, so "/old-next" does not start another round.
    on_answer(context, address, upload, status, body, headers);
    const std::string path = str(context);
    if (path == "/old" || path == "/close")
        webclient_request(0, shared_string((path + "-next").c_str()), shared_string("http"), chain_address,
                          shared_string((path + "-next").c_str()), shared_string("GET"), shared_string(),
                          header_list(), on_answer, 5000, 5000, 1, 1, 1);
}

} // namespace

// A server that closes after its answer (HTTP/1.0 without keep-alive, or
// "Connection: close"): a request queued by the answer's callback goes out
// on a new connection, not on the one being closed.
TEST_F(webclient_connection_test, a_request_queued_by_the_callback_after_a_closing_answer_gets_a_new_connection)
{
    python_peer server;
    ASSERT_GT(server.port, 0);
    // Must be set before the first answer arrives, because the callback reads it to address its
    // follow-up request.
    chain_address = server.address();
    for (const char* path : {"/old", "/close"})
        webclient_request(0, shared_string(path), shared_string("http"), server.address(), shared_string(path),
                          shared_string("GET"), shared_string(), header_list(), on_answer_chained, 5000, 5000, 1, 1, 1);
    // Two requests are queued here and two more by their callbacks, which makes four answers.
    ASSERT_TRUE(net_test::run_until([] { return answers.size() == 4; })) << answers.size();
    // Follow-ups and first requests may mix in the queue, so the answers are looked up by context
    // instead of by position.
    std::map<std::string, std::pair<int, std::string>> got;
    for (const answer& a : answers)
        got[a.context] = {a.status, a.body};
    EXPECT_EQ(got["/old"], std::make_pair(200, std::string("old")));
    EXPECT_EQ(got["/old-next"], std::make_pair(200, std::string("GET /old-next 0")));
    EXPECT_EQ(got["/close"], std::make_pair(200, std::string("closed")));
    EXPECT_EQ(got["/close-next"], std::make_pair(200, std::string("GET /close-next 0")));
    const std::vector<std::string> lines = server.finish();
    ASSERT_EQ(lines.size(), 4u);
    // Maps each path, word 3 of a request line, to the client port, word 1. A different port for
    // the follow-up means a different TCP connection.
    std::map<std::string, std::string> port_of;
    for (const std::string& line : lines)
        port_of[field(line, 3)] = field(line, 1);
    EXPECT_NE(port_of["/old"], port_of["/old-next"]);
    EXPECT_NE(port_of["/close"], port_of["/close-next"]);
}

namespace {

// Upload results are kept apart from answers, because their callback delivers only a context and a
// status.
std::vector<std::pair<std::string, int>> uploads;
void on_upload(const shared_string& context, int status) { uploads.emplace_back(str(context), status); }

// The extra text of the stored line whose text starts with prefix.
std::string extra_of(const std::string& prefix)
{
    // Tells a missing line from one stored with an empty extra text; the test below expects "" and
    // must not pass because nothing was logged.
    std::string out = "(none)";
    // The message list is shared, so it is held locked for the whole walk.
    log_lock.lock("extra_of", 1);
    // The walk does not stop at a match, so the last stored line with the prefix wins.
    for (const log_message& m : global_log.messages)
        if (str(m.text).rfind(prefix, 0) == 0)
            out = str(m.extra);
    log_lock.unlock("extra_of", 2);
    return out;
}

} // namespace

TEST_F(webclient_connection_test, python_server_takes_an_upload_and_secret_bodies_stay_out_of_the_log)
{
    python_peer server;
    ASSERT_GT(server.port, 0);
    const shared_string file(PBX_BINARY_DIR "/webclient_upload.wav");
    ASSERT_TRUE(save_file(shared_string('r', 150000), file)); // three blocks
    uploads.clear();
    // webclient_request_plain takes no callback; its result comes through this global hook, which
    // has to be in place before the answer arrives.
    net_neighbours.recording_upload_answer = on_upload;
    webclient_request_plain(shared_string("rec-1"), shared_string("http"), server.address(), shared_string("/rec"),
                            header_list(), file);
    // The last argument, 0, keeps bodies of this request out of the log; the other requests in
    // these tests pass 1 or leave it out.
    webclient_request(0, shared_string("/token"), shared_string("http"), server.address(), shared_string("/token"),
                      shared_string("POST"), shared_string("password=secret"), header_list(), on_answer, 5000, 5000,
                      1, 1, 0);
    ASSERT_TRUE(net_test::run_until([] { return uploads.size() == 1 && answers.size() == 1; }));
    // The hook is global and would otherwise still point to on_upload in later tests.
    net_neighbours.recording_upload_answer = nullptr;
    EXPECT_EQ(uploads[0], std::make_pair(std::string("rec-1"), 200));
    EXPECT_EQ(answers[0].body, "POST /token 15");
    const std::string key = "http:" + str(server.address());
    // The byte counts pick the log line: "POST /token 15" has 14 characters and "POST /rec 150000"
    // has 16. The first is stored with no extra text, so the flag hides the returned body as well
    // as the sent one, while the upload's answer is logged in full.
    EXPECT_EQ(extra_of(key + ": Return content (14 bytes)"), "");
    EXPECT_EQ(extra_of(key + ": Send request").find("secret"), std::string::npos);
    EXPECT_EQ(extra_of(key + ": Return content (16 bytes)"), "POST /rec 150000");
    const std::vector<std::string> lines = server.finish();
    ASSERT_EQ(lines.size(), 2u);
    // Cuts off the start of the line, because the client port in it differs from run to run.
    EXPECT_EQ(lines[0].substr(lines[0].find(" POST")), " POST /rec 150000");
}

TEST_F(webclient_connection_test, silent_server_gets_every_try_then_408)
{
    python_peer server;
    ASSERT_GT(server.port, 0);
    get(server.address(), "/silent", 10, 60);
    // Ten tries at 60 ms come to about 600 ms, well within the limit of 10000 given here.
    ASSERT_TRUE(net_test::run_until([] { return !answers.empty(); }, 10000));
    EXPECT_EQ(answers[0].status, 408);
    EXPECT_TRUE(log_->has("7 http:" + str(server.address()) + ": Timeout"));
    const std::vector<std::string> lines = server.finish();
    // The callback came only once, with 408, but the server saw a request for each of the ten
    // tries.
    EXPECT_EQ(lines.size(), 10u);
}

TEST_F(webclient_connection_test, names_resolve_through_the_dns_messages)
{
    python_peer server;
    ASSERT_GT(server.port, 0);
    const std::string port = std::to_string(server.port);
    // An entry holds the IPv4 address first and the IPv6 address second. "nothing.test" gets no
    // entry, so both of its questions stay without an address and the request ends with 404.
    net_test::dns_table["web.test"] = {"127.0.0.1", ""};
    get(shared_string(("web.test:" + port).c_str()), "/named");
    get(shared_string("nothing.test:80"), "/none");
    ASSERT_TRUE(net_test::run_until([] { return answers.size() == 2; }));
    // The two names have separate connections, so either answer may come first.
    std::map<std::string, answer> by_context;
    for (const answer& a : answers)
        by_context[a.context] = a;
    EXPECT_EQ(by_context["/named"].body, "GET /named 0");
    EXPECT_EQ(by_context["/none"].status, 404);
    // No A record: the second question asks for AAAA.
    std::vector<std::string> asked;
    // The tag repeats the scheme and address of the connection that asked, port included, which
    // ties a DNS answer to the right connection.
    for (const auto& q : net_test::dns_asked)
        asked.push_back(q.type + " " + q.host + " " + q.tag);
    EXPECT_EQ(asked, (std::vector<std::string>{"a web.test wc http:web.test:" + port, "a nothing.test wc http:nothing.test:80",
                                               "aaaa nothing.test wc http:nothing.test:80"}));
    server.finish();
}

TEST_F(webclient_connection_test, aaaa_only_name_connects_to_the_ipv6_address)
{
    // The test plays the server in the same thread that drives the client. A blocking accept or
    // recv would stop the client from ever connecting.
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t n = sizeof a;
    // A machine without IPv6 loopback skips the test instead of failing it. The port was left at
    // 0, so the system picks one and getsockname reads it back.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(fd, 4) != 0)
        GTEST_SKIP() << "no IPv6 loopback";
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    const std::string port = std::to_string(ntohs(a.sin6_port));
    // The empty first part means there is no IPv4 address, so the client has to ask for AAAA and
    // use its answer, written in brackets.
    net_test::dns_table["six.test"] = {"", "[::1]"};
    get(shared_string(("six.test:" + port).c_str()), "/six");
    int peer_fd = -1;
    std::string received;
    // The condition is also the server: each pass accepts if there is no connection yet, reads
    // what has arrived and replies. Until then recv gives -1, or is not called at all, and the
    // loop goes on.
    ASSERT_TRUE(net_test::run_until([&] {
        if (peer_fd < 0)
            peer_fd = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
        char buf[512];
        const ssize_t got = peer_fd >= 0 ? recv(peer_fd, buf, sizeof buf, 0) : -1;
        if (got > 0) {
            received.append(buf, size_t(got));
            // The array includes the terminating NUL, which must not be sent, hence the size less
            // one.
            const char reply[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
            send(peer_fd, reply, sizeof reply - 1, 0);
        }
        return !answers.empty();
    }));
    EXPECT_EQ(answers[0].status, 204);
    EXPECT_EQ(received.substr(0, received.find("\r\n")), "GET /six HTTP/1.1");
    EXPECT_TRUE(log_->has("7 http:six.test:" + port + ": Connect to [::1]"));
    close(peer_fd);
    close(fd);
}

// A request whose connection opens outside the main loop (an address
// literal needs no lookup) wakes the loop, once per connection start;
// a request that waits for a name lookup or behind another does not.
TEST_F(webclient_connection_test, opening_a_connection_wakes_the_main_loop)
{
    // Static, so that the hook's lambda can count without a capture. It is set back to 0 because a
    // static keeps its value when the test is repeated in one process.
    static int wakes = 0;
    wakes = 0;
    net_neighbours.wake_main_loop = [] { ++wakes; };
    python_peer server;
    ASSERT_GT(server.port, 0);
    get(server.address(), "/one");
    // Checked before run_until is called, so the one wake can only come from queuing the request.
    EXPECT_EQ(wakes, 1);
    get(server.address(), "/two");
    EXPECT_EQ(wakes, 1) << "queued behind the first";
    // With no one to take the DNS question, "/q" waits for good. That is why only two answers are
    // expected below.
    net_neighbours.post_dns_request = nullptr;
    get(shared_string("name.test:80"), "/q");
    EXPECT_EQ(wakes, 1) << "waits for its lookup";
    ASSERT_TRUE(net_test::run_until([] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1].body, "GET /two 0");
    net_neighbours.wake_main_loop = nullptr;
    // Drops the request still waiting for name.test before finish() sends its own.
    net_test::reset_clients();
    server.finish();
}

// The status tells how a request failed: in these tests 500 is a refused or broken connection, 404
// a name without an address, 408 a timeout and 503 a rejected certificate.
TEST_F(webclient_connection_test, refused_connection_answers_500)
{
    // A port that nothing listens on.
    get(shared_string(("127.0.0.1:" + std::to_string(net_test::free_port())).c_str()), "/refused");
    ASSERT_TRUE(net_test::run_until([] { return !answers.empty(); }));
    EXPECT_EQ(answers[0].status, 500);
}

TEST_F(webclient_connection_test, queue_limit_drops_without_callback_and_counts_the_requests)
{
    // The name never resolves here: every request stays queued.
    net_neighbours.post_dns_request = nullptr;
    // An empty setting does not switch the limit off: 501 requests to one address are enough to
    // have one dropped.
    net_test::settings[setting_max_web_requests] = "";
    for (int i = 0; i < 501; ++i)
        get(shared_string("slow.test:80"), "/q");
    get(shared_string("other.test:80"), "/q");
    EXPECT_TRUE(log_->has("2 Too many webclient requests, dropping http://slow.test:80/"));
    EXPECT_EQ(str(web_requests_size()), "501 other.test:80:1 slow.test:80:501");
    // The limit counts per address. other.test already holds one request, so two more fill it up
    // to 3 and the next is refused, while the far longer queue of slow.test does not matter.
    net_test::settings[setting_max_web_requests] = "3";
    clear_log();
    EXPECT_TRUE(get(shared_string("other.test:80"), "/q"));
    EXPECT_TRUE(get(shared_string("other.test:80"), "/q"));
    EXPECT_FALSE(get(shared_string("other.test:80"), "/q"));
    EXPECT_TRUE(log_->has("2 Too many webclient requests, dropping http://other.test:80/"));
    // A dropped request is reported by the false result and the log line only, so a caller must
    // not wait for its callback.
    EXPECT_TRUE(answers.empty());
}

TEST_F(webclient_connection_test, openssl_s_server_checks_name_and_chain)
{
    const std::string dir = net_test::tls_material();
    ASSERT_FALSE(dir.empty());
    net_test::trusted_test_ca trust(dir);
    // Two servers separate the two checks: one has a certificate that is accepted for secure.test,
    // the other offers rogue.pem under that same right name.
    const int good = net_test::free_port(), rogue = net_test::free_port();
    // The first server takes two connections, one with the right name and one with the wrong name,
    // and then ends. Its error output is merged so that line() sees all of it.
    peer::background server("exec openssl s_server -www -naccept 2 -accept 127.0.0.1:" + std::to_string(good) +
                            " -cert " + dir + "/server.pem -key " + dir + "/server.key 2>&1");
    peer::background untrusted("exec openssl s_server -www -naccept 1 -accept 127.0.0.1:" + std::to_string(rogue) +
                               " -cert " + dir + "/rogue.pem -key " + dir + "/rogue.key 2>&1");
    // s_server prints ACCEPT once it is listening. Connecting earlier could be refused, which
    // would give 500 instead of the certificate result. At most 20 lines are read, so a server
    // that fails to start does not hang the test.
    for (peer::background* p : {&server, &untrusted}) {
        std::string line;
        for (int i = 0; i < 20 && line != "ACCEPT"; ++i)
            line = p->line();
        ASSERT_EQ(line, "ACCEPT");
    }
    // Both names lead to the same address, so the requested name is the only thing that differs
    // when the certificate is checked.
    net_test::dns_table["secure.test"] = {"127.0.0.1", ""};
    net_test::dns_table["other.test"] = {"127.0.0.1", ""};
    auto https_get = [](const std::string& host, int port) {
        webclient_request(0, shared_string(host.c_str()), shared_string("https"),
                          shared_string((host + ":" + std::to_string(port)).c_str()), shared_string("/"),
                          shared_string("GET"), shared_string(), header_list(), on_answer, 5000, 5000, 1, 1, 1);
    };
    https_get("secure.test", good);
    ASSERT_TRUE(net_test::run_until([] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0].status, 200);
    // The status page served by -www repeats the command line, so this text shows that the page
    // came through the TLS connection.
    EXPECT_NE(answers[0].body.find("s_server"), std::string::npos) << answers[0].body;

    https_get("other.test", good);
    https_get("secure.test", rogue);
    ASSERT_TRUE(net_test::run_until([] { return answers.size() == 3; }));
    // Both failures must give 503, so it does not matter which of the two connections ends first.
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(answers[i].status, 503) << answers[i].context;
    EXPECT_TRUE(log_->has("2 Certificate mismatch for other.test"));
}

TEST_F(webclient_connection_test, openssl_s_server_at_an_address_is_checked_against_its_ip_entries)
{
    const std::string dir = net_test::ip_tls_material();
    ASSERT_FALSE(dir.empty());
    net_test::trusted_test_ca trust(dir, "Address-Test-CA");
    const int good = net_test::free_port(), dns_only = net_test::free_port();
    // Each server gets a single request here, so one accepted connection is enough.
    peer::background server("exec openssl s_server -www -naccept 1 -accept 127.0.0.1:" + std::to_string(good) +
                            " -cert " + dir + "/ip.pem -key " + dir + "/ip.key 2>&1");
    peer::background named("exec openssl s_server -www -naccept 1 -accept 127.0.0.1:" + std::to_string(dns_only) +
                           " -cert " + dir + "/dnsip.pem -key " + dir + "/dnsip.key 2>&1");
    for (peer::background* p : {&server, &named}) {
        std::string line;
        for (int i = 0; i < 20 && line != "ACCEPT"; ++i)
            line = p->line();
        ASSERT_EQ(line, "ACCEPT");
    }
    // The host is a numeric address, so no DNS entry is set up and the certificate has to match
    // the address itself.
    auto https_get = [](int port) {
        const std::string address = "127.0.0.1:" + std::to_string(port);
        webclient_request(0, shared_string(address.c_str()), shared_string("https"), shared_string(address.c_str()),
                          shared_string("/"), shared_string("GET"), shared_string(), header_list(), on_answer, 5000,
                          5000, 1, 1, 1);
    };
    https_get(good);
    // Waits for the first answer before the second request is made, so index 0 belongs to ip.pem
    // and index 1 to dnsip.pem.
    ASSERT_TRUE(net_test::run_until([] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_NE(answers[0].body.find("s_server"), std::string::npos) << answers[0].body;

    // The address as a dNSName or commonName does not count.
    https_get(dns_only);
    ASSERT_TRUE(net_test::run_until([] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1].status, 503);
}

} // namespace webclient_connection_test_cpp
