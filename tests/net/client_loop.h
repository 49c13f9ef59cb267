#pragma once
// Test helper of the outbound client tests: the main loop's duties of the
// web client, plain and SIP client connections, the control timer queue,
// and a stand-in for the bus's DNS messages (answers from a table, handed
// back on the next pass as the bus would). Waits are hang guards.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/settings_reader.h"
#include "core/timeout.h"
#include "net/address.h"
#include "net/client_connection.h"
#include "net/neighbours.h"
#include "net/plain_connection.h"
#include "net/webclient_connection.h"
#include "plat/poll_set.h"
#include "support/free_ports.h"

namespace net_test {

struct dns_question {
    std::string host, tag, type;
};

// host -> {A answer, AAAA answer}; a missing host answers nothing.
inline std::map<std::string, std::pair<std::string, std::string>> dns_table;
inline std::vector<dns_question> dns_questions;
inline std::vector<dns_question> dns_asked; // every question, for checks

inline std::string text(const pbx::shared_string& s) { return std::string(s.data(), size_t(s.length())); }

inline void fake_post_dns(const pbx::shared_string& host, const pbx::shared_string& tag,
                          const pbx::shared_string& type)
{
    dns_questions.push_back({text(host), text(tag), text(type)});
    dns_asked.push_back(dns_questions.back());
}

inline void deliver_dns()
{
    std::vector<dns_question> now;
    now.swap(dns_questions);
    for (const dns_question& q : now) {
        auto it = dns_table.find(q.host);
        std::string answer;
        if (it != dns_table.end())
            answer = q.type == "a" ? it->second.first : it->second.second;
        const pbx::shared_string key(q.tag.substr(3).c_str());
        if (q.tag.rfind("wc ", 0) == 0)
            pbx::webclient_on_dns(key, pbx::shared_string(q.type.c_str()), pbx::shared_string(q.host.c_str()),
                                  pbx::shared_string(answer.c_str()));
        else if (q.tag.rfind("pc ", 0) == 0)
            pbx::plain_on_dns(key, pbx::shared_string(q.type.c_str()), pbx::shared_string(q.host.c_str()),
                              pbx::shared_string(answer.c_str()));
    }
}

// Runs the timers that are due.
inline void run_timers()
{
    for (int i = 0; i < 100; ++i) {
        int64_t now = 0;
        uint32_t id = 0;
        if (pbx::ctrl_timer_queue.delay(now, id) != 0)
            return;
        pbx::ctrl_timer_queue.next();
    }
}

// One pass of the main loop, waiting at most wait_ms for readiness.
inline void run_pass(int wait_ms = 10)
{
    deliver_dns();
    pbx::plat::poll_set set;
    pbx::webclient_add_to_set(set);
    pbx::plain_connections_add_to_set(set);
    pbx::client_connections_add_to_set(set);
    if (set.size() > 0)
        set.wait(wait_ms);
    pbx::webclient_handle(set);
    pbx::plain_connections_handle(set);
    pbx::client_connections_handle(set);
    run_timers();
    if (set.size() == 0 && dns_questions.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Passes until done() holds or guard_ms passed; true when done.
template <class F>
bool run_until(F done, int guard_ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        run_pass();
    }
    return true;
}

// Passes until no request waits in any web client connection, or guard_ms
// passed; true when none waits.
inline bool run_until_web_clients_idle(int guard_ms)
{
    return run_until(
        [] {
            for (const auto& [key, c] : pbx::webclient_connections)
                if (!c->queue.empty())
                    return false;
            return true;
        },
        guard_ms);
}

// Drops every client connection and the DNS stand-in's state.
inline void reset_clients()
{
    pbx::webclient_connections.clear();
    pbx::webclient_request_counts.clear();
    pbx::plain_connections.clear();
    pbx::tunnelled_connections.clear();
    pbx::client_connections.clear();
    dns_table.clear();
    dns_questions.clear();
    dns_asked.clear();
    pbx::net_neighbours.post_dns_request = fake_post_dns;
}

// System settings of a test: index -> text; the others read as empty.
inline std::map<int, std::string> settings;
inline pbx::shared_string read_setting(int index)
{
    auto it = settings.find(index);
    return it == settings.end() ? pbx::shared_string() : pbx::shared_string(it->second.c_str());
}

// A listening kernel socket on 127.0.0.1 (non-blocking) for the far end of
// a connection, with its one accepted connection.
struct far_end {
    int listen_fd = -1;
    int fd = -1;
    int port = 0;
    far_end()
    {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(listen_fd, reinterpret_cast<sockaddr*>(&a), n);
        listen(listen_fd, 4);
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~far_end()
    {
        if (fd >= 0)
            close(fd);
        close(listen_fd);
    }
    far_end(const far_end&) = delete;
    far_end& operator=(const far_end&) = delete;
    bool accept_now()
    {
        if (fd < 0)
            fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK);
        return fd >= 0;
    }
    // What arrived (accepting first when needed); empty when nothing did.
    std::string read_some()
    {
        accept_now();
        char buf[4096];
        const ssize_t n = fd >= 0 ? recv(fd, buf, sizeof buf, 0) : -1;
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    void write(const std::string& s) { ::send(fd, s.data(), s.size(), 0); }
    void close_connection()
    {
        close(fd);
        fd = -1;
    }
    pbx::address_port address() const
    {
        return pbx::address_port(pbx::shared_string("\x7f\x00\x00\x01", 4), port);
    }
};

} // namespace net_test
