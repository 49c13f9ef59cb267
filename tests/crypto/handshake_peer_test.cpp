// Our server (and client) on loopback against outside peers that misbehave,
// or behind a man in the middle that injects records: openssl s_client and
// s_server, curl, and raw records written by a python3 script with nothing
// but socket and struct. Each test shows how the engine answers and that
// the connection ends at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/logging.h"
#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/tls_session_cache.h"
#include "crypto_test_support.h"
#include "tls_handshake_support.h"
#include "support/free_ports.h"
#include "tls_socket.h"

namespace handshake_peer_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
shared_string ss(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Session ids our servers cached; forgotten at the end of each test.
std::vector<shared_string> cached_sessions;

class handshake_peer : public ::testing::Test {
protected:
    void SetUp() override
    {
        was_on_ = logging_on.load();
        was_level_ = global_log.levels[log_category_tls].load();
        if (!handshake_test::pki().ok)
            GTEST_SKIP() << "openssl could not make the test certificates";
        handshake_test::fill_store(handshake_test::pki());
    }
    void TearDown() override
    {
        certificate_store.clear();
        for (const shared_string& id : cached_sessions)
            tls_session_cache::erase(id);
        cached_sessions.clear();
        clear_log();
        global_log.levels[log_category_tls] = was_level_;
        logging_on = was_on_;
    }

private:
    bool was_on_ = false;
    int was_level_ = 0;
};

// A server connection as the web server sets one up, with the default
// settings.
void server_setup(tls_connection& c)
{
    handshake_test::allow_all(c);
    c.use_session_cache = 1;
}

// Ends our side of a socket without a reset: the peer reads everything we
// sent, then the end; what it still sends is read and dropped (bounded).
void close_gently(int fd)
{
    shutdown(fd, SHUT_WR);
    char buf[16384];
    for (int i = 0; i < 20; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && recv(fd, buf, sizeof buf, 0) <= 0)
            break;
    }
    close(fd);
}

const char* page_answer =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 43\r\nConnection: close\r\n\r\n"
    "<html><body>telmond test page</body></html>";

// A file with an HTTP request, the standard input of s_client.
std::string request_file(const crypto_test::scratch_dir& dir)
{
    const std::string path = dir.file("request.txt");
    std::ofstream(path) << "GET / HTTP/1.0\r\nHost: server.test\r\n\r\n";
    return path;
}

// Whole records cut from the front of buffer; the rest stays there.
std::vector<std::string> take_records(std::string& buffer)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (buffer.size() - pos >= 5) {
        const size_t len = size_t(uint8_t(buffer[pos + 3])) << 8 | uint8_t(buffer[pos + 4]);
        if (buffer.size() - pos < 5 + len)
            break;
        out.push_back(buffer.substr(pos, 5 + len));
        pos += 5 + len;
    }
    buffer.erase(0, pos);
    return out;
}

// What passed one of our connections, in order: "<22" a record of type 22
// handed to it, "<21*" one injected by the test, ">20" one it sent.
struct wire_trace {
    std::vector<std::string> events;
    std::string sent;     // every byte our connection sent
    std::string received; // the application data it delivered
    std::string text() const
    {
        std::string s;
        for (const std::string& e : events)
            s += (s.empty() ? "" : " ") + e;
        return s;
    }
    // The events after the first one equal to e; empty when there is none.
    std::string after(const std::string& e) const
    {
        const std::string all = " " + text() + " ";
        const size_t at = all.find(" " + e + " ");
        return at == std::string::npos ? std::string() : all.substr(at + e.size() + 2);
    }
};

// Bytes of the test's own that a man in the middle hands our connection
// before and after one record of the peer.
struct injection {
    std::string before, after;
};

// Runs c over fd and hands it the peer's records one at a time, so that
// the trace shows what c sends in answer to each. For each record,
// inject(record) may give c bytes of the test's own before and after it. A
// failed connection is fed on, to show that nothing more comes out of it.
// Ends when done() holds, the peer closes or at the deadline.
bool relay(tls_connection& c, int fd, wire_trace& t, const std::function<injection(const std::string&)>& inject,
           const std::function<bool()>& done, int ms, const std::string& data = std::string())
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    shared_string first = ss(data);
    auto flush = [&] {
        shared_string out;
        c.encrypt(out, first);
        first = shared_string();
        std::string bytes = str(out);
        for (const std::string& r : take_records(bytes))
            t.events.push_back(">" + std::to_string(uint8_t(r[0])));
        t.sent += str(out);
        return out.empty() || tls_socket::write_all(fd, out);
    };
    auto feed = [&](const std::string& record, const char* mark) {
        t.events.push_back("<" + std::to_string(uint8_t(record[0])) + mark);
        shared_string app;
        c.decrypt(app, ss(record));
        t.received += str(app);
        return flush();
    };
    std::string pending;
    for (;;) {
        if (!flush())
            return done();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[16384];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return done();
        pending.append(buf, size_t(n));
        for (const std::string& record : take_records(pending)) {
            const injection extra = inject ? inject(record) : injection();
            if (!extra.before.empty())
                feed(extra.before, "*");
            feed(record, "");
            if (!extra.after.empty())
                feed(extra.after, "*");
            if (done())
                return true;
        }
    }
}

// A TLS log text without the connection's tag ("[1a2b3c4d] ") in front.
std::string untagged(const std::string& text)
{
    const size_t close = text.find("] ");
    return text.size() > 12 && text[0] == '[' && close == 9 ? text.substr(11) : text;
}

std::string plain_alert(int level, int description)
{
    return std::string("\x15\x03\x03\x00\x02", 5) + char(level) + char(description);
}

// Application data as the peer of c would protect it in its record number
// `sequence`, from the keys c holds (a man in the middle who knows them).
std::string forged_data(const tls_connection& c, uint64_t sequence, const std::string& data)
{
    tls_connection peer;
    peer.security = c.security;
    peer.security.role = c.security.role == tls_role_server ? tls_role_client : tls_role_server;
    peer.version = c.version;
    peer.cipher_suite = c.cipher_suite;
    if (!peer.change_cipher_spec())
        return std::string();
    peer.write_cipher_active = 1;
    peer.write_sequence_number = sequence;
    shared_string unused, out;
    peer.protect_records(unused, tls_content_application_data, ss(data));
    peer.encrypt(out, shared_string());
    return str(out);
}

std::string s_client(int port, const std::string& options)
{
    return "exec openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -CAfile " +
           handshake_test::pki().file("ca.pem") + " -verify_return_error -ign_eof " + options;
}

} // namespace

// A fatal alert from the peer ends the connection at once: neither the
// peer's Finished behind it nor its data is processed, and nothing more is
// sent. A man in the middle puts the alert into openssl's stream after its
// key exchange (before its Change Cipher Spec), and behind its Finished
// application data protected with the session's keys: without the alert
// that data is delivered.
TEST_F(handshake_peer, openssl_peer_fatal_alert_ends_the_connection)
{
    const handshake_test::tls_pki& p = handshake_test::pki();
    crypto_test::scratch_dir dir;
    const std::string request = request_file(dir);
    int port = 0;
    const int listener = tls_socket::listen_any(port);
    ASSERT_GE(listener, 0);
    struct case_ {
        const char* what;
        int role;
        bool alert;
    } cases[] = {
        {"server", tls_role_server, true},
        {"server without the alert", tls_role_server, false},
        {"client", tls_role_client, true},
        {"client without the alert", tls_role_client, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<peer::process> peer_program;
        int fd = -1;
        tls_connection conn;
        if (c.role == tls_role_server) {
            peer_program = std::make_unique<peer::process>(s_client(port, "-servername server.test"), request);
            fd = tls_socket::accept_within(listener, tls_socket::peer_wait_ms);
            server_setup(conn);
        } else {
            const int peer_port = net_test::free_port(SOCK_STREAM);
            peer_program = std::make_unique<peer::process>(
                "exec openssl s_server -accept " + std::to_string(peer_port) + " -cert " + p.file("server.pem") +
                " -key " + p.file("server.key") + " -naccept 1 -rev");
            fd = tls_socket::connect_within(peer_port, tls_socket::peer_wait_ms);
            handshake_test::allow_all(conn);
            conn.security.role = tls_role_client;
            conn.server_name = "server.test";
            conn.send_client_hello();
        }
        ASSERT_GE(fd, 0) << peer_program->output();
        wire_trace t;
        int change_cipher_specs = 0, after_change = 0;
        bool forged = false;
        auto inject = [&](const std::string& record) {
            injection extra;
            if (record[0] == 20 && change_cipher_specs++ == 0 && c.alert)
                extra.before = plain_alert(2, 40);
            // The peer's Finished is its record 0 under the new keys.
            if (change_cipher_specs > 0 && record[0] == 22 && after_change++ == 0) {
                extra.after = forged_data(conn, 1, "forged request\n");
                forged = true;
            }
            return extra;
        };
        EXPECT_TRUE(relay(conn, fd, t, inject, [&] { return forged; }, tls_socket::peer_wait_ms,
                          c.role == tls_role_client ? "hello\n" : ""))
            << t.text() << "\n" << peer_program->output();
        close_gently(fd);
        EXPECT_EQ(conn.failed, c.alert ? 1 : 0);
        EXPECT_EQ(conn.alert_received, c.alert ? 1 : 0);
        EXPECT_EQ(conn.handshake_complete, c.alert ? 0 : 1);
        EXPECT_EQ(t.received, c.alert ? "" : "forged request\n");
        if (c.alert) {
            // The alert went in, and nothing went out after it.
            EXPECT_NE(t.text().find("<21*"), std::string::npos) << t.text();
            EXPECT_EQ(t.after("<21*").find('>'), std::string::npos) << t.text();
        }
        cached_sessions.push_back(conn.session_id);
    }
    close(listener);
}

// The server sends its Change Cipher Spec and Finished only once the
// client's Finished has been verified (full handshake), or right after its
// Server Hello (resumption); a wrong Finished gets a plain alert 51 and
// nothing protected before it.
TEST_F(handshake_peer, openssl_s_client_sees_change_cipher_spec_in_its_place)
{
    crypto_test::scratch_dir dir;
    const std::string request = request_file(dir);
    int port = 0;
    const int listener = tls_socket::listen_any(port);
    ASSERT_GE(listener, 0);
    const std::string session = dir.file("session");
    struct case_ {
        const char* what;
        std::string options;
        bool wrong_finished; // the server's transcript is changed behind the client's back
        const char* order;   // the events from the client's first Change Cipher Spec on
        const char* output;  // in what s_client prints
    } cases[] = {
        {"full", "-sess_out " + session, false, "<20 <22 >20 >22 <23 >23", "telmond test page"},
        {"resumed", "-sess_in " + session, false, "<20 <22 <23 >23", "Reused, TLSv1.2"},
        {"wrong finished", "", true, "<20 <22 >21", "alert decrypt error"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        peer::process client(s_client(port, "-servername server.test -tls1_2 " + c.options), request);
        const int fd = tls_socket::accept_within(listener, tls_socket::peer_wait_ms);
        ASSERT_GE(fd, 0) << client.output();
        tls_connection server;
        server_setup(server);
        wire_trace t;
        auto inject = [&](const std::string& record) {
            if (c.wrong_finished && record[0] == 20)
                server.transcript.append("x");
            return injection();
        };
        relay(
            server, fd, t, inject,
            [&] { return server.failed || t.received.find("\r\n\r\n") != std::string::npos; },
            tls_socket::peer_wait_ms);
        if (!server.failed) {
            shared_string out;
            server.encrypt(out, shared_string(page_answer));
            tls_socket::write_all(fd, out);
            t.events.push_back(">23");
        }
        close_gently(fd);
        EXPECT_TRUE(client.wait(tls_socket::peer_wait_ms));
        EXPECT_EQ(t.after("<22").substr(0, 1), ">") << t.text(); // the hello is answered at once
        EXPECT_EQ(t.text().substr(t.text().find("<20")), c.order) << t.text();
        EXPECT_NE(client.output().find(c.output), std::string::npos) << client.output();
        if (c.wrong_finished) {
            EXPECT_EQ(t.sent.substr(t.sent.size() - 7), plain_alert(2, 51));
            EXPECT_EQ(t.text().find(">20"), std::string::npos) << t.text();
        }
        cached_sessions.push_back(server.session_id);
    }
    close(listener);
}

// A P-256 certificate, chosen by the server name, is served with the ECDSA
// suites on TLS 1.2 and TLS 1.0; a client that offers none of them gets
// alert 40.
TEST_F(handshake_peer, openssl_and_curl_reach_our_server_with_an_ec_certificate)
{
    const handshake_test::tls_pki& p = handshake_test::pki();
    crypto_test::scratch_dir dir;
    const std::string request = request_file(dir);
    int port = 0;
    const int listener = tls_socket::listen_any(port);
    ASSERT_GE(listener, 0);
    const std::string address = "ec.test:" + std::to_string(port);
    const std::string curl = "exec curl -sS --max-time 8 --cacert " + p.file("ca.pem") + " --resolve " + address +
                             ":127.0.0.1 https://" + address + "/ ";
    struct case_ {
        std::string command;
        int suite;          // what our server chose; 0: a refusal
        int minor;          // the version in force
        const char* output; // in what the peer prints
    } cases[] = {
        {s_client(port, "-servername ec.test -tls1_2 -cipher ECDHE-ECDSA-AES128-SHA"), 0xC009, 3,
         "Cipher is ECDHE-ECDSA-AES128-SHA"},
        {s_client(port, "-servername ec.test -tls1 -cipher ECDHE-ECDSA-AES256-SHA@SECLEVEL=0"), 0xC00A, 1,
         "Cipher is ECDHE-ECDSA-AES256-SHA"},
        {s_client(port, "-servername ec.test -tls1_2 -cipher AES128-SHA"), 0, 3, "alert handshake failure"},
        {curl, 0xC00A, 3, "telmond test page"},
        {curl + "--tlsv1.0 --tls-max 1.0 --ciphers DEFAULT@SECLEVEL=0", 0xC00A, 1, "telmond test page"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.command);
        peer::process client(c.command, request);
        const int fd = tls_socket::accept_within(listener, tls_socket::peer_wait_ms);
        ASSERT_GE(fd, 0) << client.output();
        tls_connection server;
        server_setup(server);
        std::string got;
        const bool served =
            tls_socket::drive(
                server, fd, got, [&] { return got.find("\r\n\r\n") != std::string::npos; }, tls_socket::peer_wait_ms);
        if (served) {
            shared_string out;
            server.encrypt(out, shared_string(page_answer));
            tls_socket::write_all(fd, out);
        }
        close_gently(fd);
        EXPECT_TRUE(client.wait(tls_socket::peer_wait_ms));
        EXPECT_NE(client.output().find(c.output), std::string::npos) << client.output();
        EXPECT_EQ(served, c.suite != 0);
        EXPECT_EQ(suite_code(server.cipher_suite), c.suite ? uint32_t(c.suite) : 0xFFFFFFFFu);
        EXPECT_EQ(uint8_t(server.version.at(1)), c.minor);
        cached_sessions.push_back(server.session_id);
    }
    close(listener);
}

// A client that signals a fallback (TLS_FALLBACK_SCSV) with a version below
// the highest the server allows gets alert 86; at that highest version the
// signal changes nothing.
TEST_F(handshake_peer, openssl_s_client_fallback_is_refused_below_the_highest_version)
{
    crypto_test::scratch_dir dir;
    const std::string request = request_file(dir);
    int port = 0;
    const int listener = tls_socket::listen_any(port);
    ASSERT_GE(listener, 0);
    struct case_ {
        const char* server_max;
        const char* options;
        bool completes;
        const char* output;
    } cases[] = {
        {"max", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", false, "alert inappropriate fallback"},
        {"max", "-tls1_2", true, "telmond test page"},
        {"tls11", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", true, "telmond test page"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.server_max) + " " + c.options);
        clear_log();
        global_log.last_text = shared_string();
        global_log.repeat_count = 0;
        logging_on = true;
        global_log.levels[log_category_tls] = 5;
        peer::process client(s_client(port, std::string("-servername server.test -fallback_scsv ") + c.options),
                             request);
        const int fd = tls_socket::accept_within(listener, tls_socket::peer_wait_ms);
        ASSERT_GE(fd, 0) << client.output();
        tls_connection server;
        server_setup(server);
        server.set_versions("tls10", "max", "tls10", c.server_max, "tls10", "max", "false", "");
        std::string got;
        const bool served =
            tls_socket::drive(
                server, fd, got, [&] { return got.find("\r\n\r\n") != std::string::npos; }, tls_socket::peer_wait_ms);
        if (served) {
            shared_string out;
            server.encrypt(out, shared_string(page_answer));
            tls_socket::write_all(fd, out);
        }
        close_gently(fd);
        EXPECT_TRUE(client.wait(tls_socket::peer_wait_ms));
        EXPECT_EQ(served, c.completes);
        EXPECT_NE(client.output().find(c.output), std::string::npos) << client.output();
        bool logged = false;
        for (const log_message& m : global_log.messages)
            logged = logged || untagged(str(m.text)) == "Client Hello falls back to version 3.2";
        EXPECT_EQ(logged, !c.completes);
        cached_sessions.push_back(server.session_id);
    }
    close(listener);
}

namespace {

// Raw records of a client that is not what it claims, one connection per
// probe, written with nothing but socket and struct. Prints for each probe:
// its name, the first alert it got ("level/description" or "-"), "closed"
// when the server ended the connection within the wait, else "open", and
// the version of a Server Hello it got ("-" for none).
const char* probe_script = R"py(
import socket, struct, sys

def be(n, width):
    return struct.pack('!I', n)[4 - width:]

def vec(width, data):
    return be(len(data), width) + data

def record(ctype, body, major=3, minor=1):
    return struct.pack('!BBBH', ctype, major, minor, len(body)) + body

def handshake(htype, body):
    return struct.pack('!B', htype) + be(len(body), 3) + body

def ext(etype, data):
    return struct.pack('!HH', etype, len(data)) + data

def suites(*codes):
    return vec(2, b''.join(struct.pack('!H', c) for c in codes))

P256 = ext(10, vec(2, struct.pack('!H', 23))) + ext(11, vec(1, b'\x00'))

def hello(version=b'\x03\x03', session_id=b'', offer=suites(0xC013, 0x002F), compression=b'\x00', extensions=None):
    body = version + b'r' * 32 + vec(1, session_id) + offer + vec(1, compression)
    body += vec(2, P256) if extensions is None else extensions
    return record(22, handshake(1, body))

def key_exchange(point):
    return record(22, handshake(16, vec(1, point)), 3, 3)

def noise(n, seed):
    out = bytearray()
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) & 0x7fffffff
        out.append(seed >> 16 & 0xff)
    return bytes(out)

SSLV2_HELLO = b'\x80\x2e\x01\x03\x01\x00\x15\x00\x00\x00\x10' + b'\x00\x00\x2f' * 7 + b'c' * 16

PROBES = {
    'http_request': [b'GET / HTTP/1.1\r\nHost: server.test\r\n\r\n'],
    'sslv2_hello': [SSLV2_HELLO],
    'unknown_type': [record(99, b'xyz')],
    'noise_after_hello': [hello(), b'\x9b' + noise(300, 7)],
    'noise_with_a_type_after_hello': [hello(), b'\x17\xa4' + noise(300, 9)],
    'record_too_long': [struct.pack('!BBBH', 22, 3, 1, 16385)],
    'hello_too_long': [record(22, b'\x01\xff\xff\xff')],
    'certificate_too_long': [hello(), record(22, b'\x0b\x02\x00\x01', 3, 3)],
    'point_off_the_curve': [hello(), key_exchange(b'\x04' + b'\x01' * 64)],
    'compressed_point': [hello(), key_exchange(b'\x02' + b'\x01' * 32)],
    'no_null_compression': [hello(compression=b'\x01')],
    'session_id_of_33_bytes': [hello(session_id=b's' * 33)],
    'suites_past_the_message': [record(22, handshake(1, b'\x03\x03' + b'r' * 32 + b'\x00\x01\x00\x00\x2f\x01\x00'))],
    'extension_past_its_block': [hello(extensions=vec(2, struct.pack('!HH', 10, 7) + vec(2, struct.pack('!H', 23))))],
    'extension_block_with_a_tail': [hello(extensions=vec(2, P256 + b'\x00'))],
    'version_3_4': [hello(version=b'\x03\x04', offer=suites(0x002F))],
}

# Probes that a server answers as a client would expect: the wait ends
# with its Server Hello Done.
ANSWERED = {'version_3_4'}

def answer(sock, name):
    sock.settimeout(3)
    data, alert, version, closed = b'', '-', '-', False
    while True:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except OSError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        data += chunk
        pos, handshakes, done = 0, b'', False
        while len(data) - pos >= 5:
            ctype, length = data[pos], struct.unpack('!H', data[pos + 3:pos + 5])[0]
            body = data[pos + 5:pos + 5 + length]
            if ctype == 21 and alert == '-' and len(body) == 2:
                alert = '%d/%d' % (body[0], body[1])
            if ctype == 22:
                handshakes += body
            pos += 5 + length
        while len(handshakes) >= 4:
            htype, length = handshakes[0], struct.unpack('!I', b'\x00' + handshakes[1:4])[0]
            if htype == 2:
                version = handshakes[4:6].hex()
            done = done or htype == 14
            handshakes = handshakes[4 + length:]
        if done and alert == '-' and name in ANSWERED:
            break
    return alert, closed, version

port = int(sys.argv[1])
for name in sys.argv[2:]:
    sock = socket.create_connection(('127.0.0.1', port))
    try:
        for chunk in PROBES[name]:
            sock.sendall(chunk)
    except OSError:
        pass
    alert, closed, version = answer(sock, name)
    sock.close()
    print(name, alert, 'closed' if closed else 'open', version, flush=True)
)py";

// Fifty clients at once announce a Client Hello of 0xFFFFFF bytes and try
// to send 256 KB of it each. Prints how many were refused with alert 50
// and how many connections the server ended.
const char* flood_script = R"py(
import socket, struct, sys

port = int(sys.argv[1])
head = struct.pack('!BBBH', 22, 3, 1, 16384) + b'\x01\xff\xff\xff' + b'h' * 16380
more = struct.pack('!BBBH', 22, 3, 1, 16384) + b'h' * 16384
socks = [socket.create_connection(('127.0.0.1', port)) for _ in range(50)]
for s in socks:
    s.settimeout(2)
    try:
        s.sendall(head)
        for _ in range(15):
            s.sendall(more)
    except OSError:
        pass
refused = ended = 0
for s in socks:
    data = b''
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                ended += 1
                break
            data += chunk
    except socket.timeout:
        pass
    except OSError:
        ended += 1
    if data[:7] == b'\x15\x03\x03\x00\x02\x02\x32':
        refused += 1
    s.close()
print('refused', refused, 'ended', ended, flush=True)
)py";

size_t resident_bytes()
{
    std::ifstream in("/proc/self/statm");
    size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

} // namespace

// Records and messages that are not TLS, too long, or malformed: each is
// answered with one fatal alert and the server ends the connection at once,
// logging one line.
TEST_F(handshake_peer, python_raw_record_probes_get_one_alert_and_the_end)
{
    struct case_ {
        const char* probe;
        const char* alert;   // "level/description", or "-" for none
        const char* version; // of the Server Hello, "-" for none
        const char* line;    // the one TLS line of level 5 or below
    } cases[] = {
        {"http_request", "2/10", "-", "5 Received unknown type 71 on record layer"},
        {"sslv2_hello", "2/10", "-", "5 Received unknown type 128 on record layer"},
        {"unknown_type", "2/10", "-", "5 Received unknown type 99 on record layer"},
        {"noise_after_hello", "2/10", "0303", "5 Received unknown type 155 on record layer"},
        {"noise_with_a_type_after_hello", "2/10", "0303", "5 Received record version 164.248 on record layer"},
        {"record_too_long", "2/22", "-", "5 Received record of 16385 bytes on record layer"},
        {"hello_too_long", "2/50", "-", "5 Handshake message type 1 of 16777215 bytes is too long"},
        {"certificate_too_long", "2/50", "0303", "5 Handshake message type 11 of 131073 bytes is too long"},
        {"point_off_the_curve", "2/47", "0303", "1 Remote point from client is not on the curve"},
        {"compressed_point", "2/47", "0303", "1 Remote point from client is not on the curve"},
        {"no_null_compression", "2/47", "-", "5 Client Hello without the null compression method"},
        {"session_id_of_33_bytes", "2/50", "-", "5 Malformed Client Hello"},
        {"suites_past_the_message", "2/50", "-", "5 Malformed Client Hello"},
        {"extension_past_its_block", "2/50", "-", "5 Malformed Client Hello"},
        {"extension_block_with_a_tail", "2/50", "-", "5 Malformed Client Hello"},
        {"version_3_4", "-", "0303", nullptr},
    };
    crypto_test::scratch_dir dir;
    std::ofstream(dir.file("probe.py")) << probe_script;
    int port = 0;
    const int listener = tls_socket::listen_any(port);
    ASSERT_GE(listener, 0);
    std::string names;
    for (const case_& c : cases)
        names += std::string(" ") + c.probe;
    peer::process probe("exec python3 " + dir.file("probe.py") + " " + std::to_string(port) + names);
    logging_on = true;
    global_log.levels[log_category_tls] = 5;
    std::vector<std::vector<std::string>> lines;
    std::vector<int> failed;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int fd = tls_socket::accept_within(listener, tls_socket::peer_wait_ms);
        ASSERT_GE(fd, 0) << probe.output();
        clear_log();
        global_log.last_text = shared_string(); // equal lines of two probes are no repeat
        global_log.repeat_count = 0;
        tls_connection server;
        server_setup(server);
        std::string got;
        tls_socket::drive(server, fd, got, [] { return false; }, tls_socket::peer_wait_ms);
        close_gently(fd);
        failed.push_back(server.failed);
        lines.emplace_back();
        for (const log_message& m : global_log.messages)
            if (m.category == log_category_tls)
                lines.back().push_back(std::to_string(m.level) + " " + untagged(str(m.text)));
        cached_sessions.push_back(server.session_id);
    }
    close(listener);
    ASSERT_TRUE(probe.wait(tls_socket::peer_wait_ms));
    std::istringstream out(probe.output());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const case_& c = cases[i];
        SCOPED_TRACE(c.probe);
        std::string name, alert, closed, version;
        out >> name >> alert >> closed >> version;
        EXPECT_EQ(name, c.probe) << probe.output();
        EXPECT_EQ(alert, c.alert);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(closed, c.line ? "closed" : "open");
        EXPECT_EQ(failed[i], c.line != nullptr);
        EXPECT_EQ(lines[i], c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

// Fifty clients at once announce a Client Hello of 0xFFFFFF bytes: each is
// refused from the header alone, and the server's memory stays where it
// was, within 5 MB.
TEST_F(handshake_peer, python_floods_of_huge_hellos_are_refused_without_buffering)
{
    crypto_test::scratch_dir dir;
    std::ofstream(dir.file("flood.py")) << flood_script;
    int port = 0;
    const int listener = tls_socket::listen_any(port);
    ASSERT_GE(listener, 0);
    listen(listener, 64); // room for all fifty at once
    struct open_connection {
        int fd;
        std::unique_ptr<tls_connection> tls;
        bool refused = false;
    };
    std::vector<open_connection> open;
    const size_t before = resident_bytes();
    size_t peak = before;
    int accepted = 0, refused = 0;
    peer::process flood("exec python3 " + dir.file("flood.py") + " " + std::to_string(port));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(tls_socket::peer_wait_ms);
    while ((accepted < 50 || !open.empty()) && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const open_connection& c : open)
            fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), nfds_t(fds.size()), 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            auto tls = std::make_unique<tls_connection>();
            server_setup(*tls);
            open.push_back({accept(listener, nullptr, nullptr), std::move(tls)});
            ++accepted;
        }
        for (size_t i = fds.size() - 1; i >= 1; --i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            open_connection& c = open[i - 1];
            char buf[65536];
            ssize_t n = recv(c.fd, buf, c.refused ? sizeof buf : 16384, 0);
            while (c.refused && n > 0) // read and dropped until the client closes
                n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                close(c.fd);
                open.erase(open.begin() + long(i - 1));
                continue;
            }
            if (c.refused || n < 0)
                continue;
            shared_string app, out;
            c.tls->decrypt(app, shared_string(buf, int(n)));
            c.tls->encrypt(out, shared_string());
            tls_socket::write_all(c.fd, out);
            if (c.tls->failed) {
                c.refused = true;
                refused += str(out) == plain_alert(2, 50) ? 1 : 0;
                shutdown(c.fd, SHUT_WR);
            }
        }
        peak = std::max(peak, resident_bytes());
    }
    for (const open_connection& c : open)
        close(c.fd);
    close(listener);
    ASSERT_TRUE(flood.wait(tls_socket::peer_wait_ms));
    EXPECT_EQ(accepted, 50);
    EXPECT_EQ(refused, 50);
    EXPECT_EQ(flood.output(), "refused 50 ended 50\n");
    EXPECT_LT(peak - before, size_t(5) << 20) << "grew by " << (peak - before) << " bytes";
}

} // namespace handshake_peer_test_cpp
