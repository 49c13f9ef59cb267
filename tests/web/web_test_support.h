#pragma once
// Test helpers of the connection objects: settings and neighbours as the
// tests set them, a socket pair standing in for a connection's socket, a
// stand-in for the REST router that answers through the answer builders,
// and a small main loop. Every wait is a hang guard.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "net/access_list.h"
#include "net/neighbours.h"
#include "net/plain_connection.h"
#include "net/tcp_socket.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/connection_table.h"
#include "web/http_auth.h"
#include "web/neighbours.h"
#include "web/web_session.h"

namespace web_test {

using namespace pbx;

inline std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
inline shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// ---- settings ----

inline std::map<int, std::string> settings;
inline shared_string read_setting(int index)
{
    auto it = settings.find(index);
    return it == settings.end() ? default_settings_reader(index) : text(it->second);
}

// ---- the environment of every test ----

// Settings, neighbours, access list, log and connection table start clean
// and are put back afterwards.
class environment {
public:
    environment()
    {
        settings.clear();
        ctrl_read_registry = read_setting;
        web_neighbours = web_server_neighbours{};
        web_dispatch = web_dispatch_neighbours{};
        session_map.clear();
        digest_nonces.clear();
        access_list_clear();
        failure_records_clear();
        log.emplace(log_category_webserver, 9);
    }
    ~environment()
    {
        while (!connection_table.empty())
            delete_connection(connection_table.begin()->first);
        tunnel_keys.clear();
        tunnelled_connections.clear();
        session_map.clear();
        digest_nonces.clear();
        access_list_clear();
        failure_records_clear();
    }
    environment(const environment&) = delete;
    environment& operator=(const environment&) = delete;

    // The web server's log lines while the environment stands.
    std::optional<test_support::log_capture> log;

private:
    test_support::seam_override<settings_reader> saved_reader_{ctrl_read_registry};
    test_support::seam_override<web_server_neighbours> saved_web_{web_neighbours};
    test_support::seam_override<web_dispatch_neighbours> saved_dispatch_{web_dispatch};
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

// ---- a connection on one end of a socket pair ----

// The far end of a connection's socket: what the connection sends arrives
// here.
class peer_end {
public:
    ~peer_end()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // Gives c (which has no socket yet) a socket record on the near end of a
    // new pair, with remote as its peer address. The far end of an earlier
    // pair is closed.
    void attach(http_request& c, const char* remote = "192.0.2.10", int port = 40000)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        fd_ = fds[1];
        auto* record = new tcp_socket;
        record->references = 1;
        record->handle = fds[0];
        in_addr a{};
        inet_pton(AF_INET, remote, &a);
        record->remote = address_port(shared_string(reinterpret_cast<const char*>(&a), 4), port);
        record->local = address_port(shared_string("\x7f\x00\x00\x01", 4), 8080);
        c.socket.record = record;
    }
    // Everything that has arrived so far.
    std::string read()
    {
        std::string out;
        char buffer[65536];
        ssize_t n;
        while (fd_ >= 0 && (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
            out.append(buffer, size_t(n));
        return out;
    }
    // One read call: the bytes that arrived together (waits up to ms).
    std::string read_once(int ms = 1000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return std::string();
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }

private:
    int fd_ = -1;
};

// Runs the control timer entries that are due now.
inline void run_due_timers()
{
    for (int i = 0; i < 100; ++i) {
        int64_t now = 0;
        uint32_t id = 0;
        if (ctrl_timer_queue.delay(now, id) != 0)
            return;
        ctrl_timer_queue.next();
    }
}

// ---- a stand-in for the REST router ----

// Requests under "/rest/" pass through the real request dispatch, which
// reads the request line, the version, the header block and the Origin and
// hands the request to the REST router (a later subsystem); this stand-in
// takes the router's place. What it saw, in order: method and path of each
// request.
inline std::vector<std::string> handled;

inline std::string header(const shared_string& headers, const char* name)
{
    return str(headers.get_parameter(shared_string(name), ':', shared_string(" \t\r\n")));
}

// The page the stand-in serves for "/rest/big": compressible text of n
// bytes.
inline std::string page_of(int n)
{
    std::string page;
    while (int(page.size()) < n)
        page += "<p>line " + std::to_string(page.size()) + " of the test page</p>\n";
    page.resize(size_t(n));
    return page;
}

// Answers through the builders by the last part of the path: HEAD with
// send_head, POST with send_response, "big" and "" with send_file_content,
// "json" with send_rest_response, "download" with send_download,
// "redirect" with redirect. Deflate is taken when the request offers it.
inline void answer_rest(http_request& c, const shared_string& method_text, const shared_string& path_text,
                        const shared_string& body, const shared_string&, const shared_string&, const shared_string&)
{
    const std::string method = str(method_text);
    const std::string path = str(path_text);
    const std::string name = path.substr(path.rfind('/') + 1);
    handled.push_back(method + " " + path);
    const shared_string html("text/html");
    if (method == "HEAD")
        c.send_head(text(page_of(name == "big" ? 5000 : 200)), html, shared_string());
    else if (method == "POST")
        c.send_response(200, shared_string("Ok"), shared_string("text/plain"),
                        text("received " + std::to_string(body.length()) + " bytes"));
    else if (name == "json")
        c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"),
                             text("{\"page\":\"" + page_of(3000) + "\"}"));
    else if (name == "download") {
        c.output_pieces.push_back(text(page_of(2000)));
        c.output_pieces.push_back(text(page_of(3000)));
        c.send_download(shared_string("text/plain"), shared_string("list.txt"));
    } else if (name == "redirect")
        c.redirect(shared_string("/elsewhere.htm"));
    else
        c.send_file_content(text(page_of(name == "big" ? 5000 : 200)), html, shared_string());
}

// ---- a small main loop over a listener ----

// Accepts connections on a loopback port into the connection table, reads
// them into on_input, flushes their output, runs the control timers and
// deletes connections that closed or finished their answer: the duties of
// the main loop, for tests.
class test_server {
public:
    explicit test_server(bool tls = false) : tls_(tls)
    {
        listeners_.emplace_back();
        listeners_[0].open(0, shared_string("\x7f\x00\x00\x01", 4));
        port = listeners_[0].record ? listeners_[0].record->port : 0;
    }

    // Also listens on [::1] at the same port (an IPv6-only socket beside the
    // IPv4 one); false when the host has no IPv6 loopback.
    bool listen_ipv6()
    {
        tcp_listener v6;
        v6.open(port, shared_string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
        if (v6.handle() < 0)
            return false;
        listeners_.push_back(v6);
        return true;
    }

    // One pass, waiting at most wait_ms for readiness.
    void pass(int wait_ms = 10)
    {
        std::vector<pollfd> fds;
        std::vector<int32_t> ids;
        for (const tcp_listener& l : listeners_)
            fds.push_back(pollfd{l.handle(), POLLIN, 0});
        const size_t first = fds.size();
        for (auto& [id, c] : connection_table) {
            if (c.socket.handle() < 0)
                continue;
            short events = POLLIN;
            if (c.socket.wants_write() && !c.output_held)
                events |= POLLOUT;
            fds.push_back(pollfd{c.socket.handle(), events, 0});
            ids.push_back(id);
        }
        poll(fds.data(), fds.size(), wait_ms);
        std::vector<int32_t> gone;
        for (size_t i = first; i < fds.size(); ++i) {
            const int32_t id = ids[i - first];
            http_request* c = find_connection(id);
            if (!c)
                continue;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const shared_string data = c->socket.receive();
                if (data.empty()) {
                    gone.push_back(id);
                    continue;
                }
                c->set_timeout(0);
                c->on_input(data, ticks_now());
                c = find_connection(id);
                if (!c)
                    continue;
            }
            if (c->socket.wants_write() && !c->output_held)
                c->socket.send(shared_string());
            else if (!c->output_held && (c->audio_file || c->download_file.is_open()))
                c->send_file_chunk();
            c = find_connection(id);
            if (!c)
                continue;
            if (c->close_after_answer && !c->output_held && !c->socket.wants_write()) {
                if (!c->drain_after_answer) {
                    gone.push_back(id);
                } else if (!c->send_side_shut) {
                    c->socket.shutdown_send();
                    c->send_side_shut = true;
                }
            }
        }
        for (size_t i = 0; i < first; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            tcp_connection accepted;
            listeners_[i].accept(accepted);
            if (accepted.handle() >= 0) {
                http_request& c = create_connection();
                c.socket = std::move(accepted);
                c.tls = tls_;
                c.set_timeout(60);
                if (on_accept)
                    on_accept(c);
            }
        }
        for (int32_t id : gone)
            delete_connection(id);
        run_due_timers();
    }

    // Passes until done() holds or ms have passed; true when it held.
    bool run_until(const std::function<bool()>& done, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pass();
            if (done())
                return true;
        }
        return false;
    }

    int port = 0;
    // Called for each new connection after its set-up.
    std::function<void(http_request&)> on_accept;

private:
    std::vector<tcp_listener> listeners_;
    bool tls_;
};

} // namespace web_test
