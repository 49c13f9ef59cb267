// TLS handshakes on loopback with an RSA-2048 server certificate.
//
// - Our client to our server, full handshakes over a fresh TCP connection
//   each (ECDHE-RSA and RSA key transport), chain and name verified.
// - `openssl s_time` against our server: full (-new) and resumed (-reuse)
//   handshakes per second.
// - Baseline in this file: the same s_time load against `openssl s_server`
//   with the same certificate; the counter "per_s" of both runs gives the
//   ratio.
#include "crypto/certificate_store.h"
#include "crypto/tls/tls_connection.h"

#include <benchmark/benchmark.h>

#include "run_command.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pbx;

namespace {

struct bench_pki {
    std::string dir;
    std::string file(const std::string& name) const { return dir + "/" + name; }
    shared_string text(const std::string& name) const
    {
        std::ifstream in(file(name));
        std::stringstream s;
        s << in.rdbuf();
        std::string t = s.str();
        return shared_string(t.data(), int(t.size()));
    }
};

// A test CA and a server certificate for bench.test, and the store set up
// to present and to trust them.
const bench_pki& pki()
{
    static bench_pki p = [] {
        bench_pki made;
        char dir_template[] = "/tmp/pbx_handshake_bench_XXXXXX";
        made.dir = mkdtemp(dir_template);
        bench_support::run("cd " + made.dir +
                           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=Bench-CA"
                           " -addext basicConstraints=critical,CA:TRUE -days 30 -out ca.pem 2>/dev/null"
                           " && openssl req -newkey rsa:2048 -nodes -keyout server.key -subj /CN=bench.test"
                           " -addext subjectAltName=DNS:bench.test -out server.csr 2>/dev/null"
                           " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 30"
                           " -copy_extensions copy -out server.pem 2>/dev/null");
        certificate_record r;
        certificate_store_add(r, "default", "", made.text("server.pem"), made.text("server.key"));
        certificate_store_add(r, "server", "Bench-CA", made.text("ca.pem"), shared_string());
        return made;
    }();
    return p;
}

void all_versions(tls_connection& c) { c.set_versions("tls10", "max", "tls10", "max", "tls10", "max", "false", ""); }

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int listen_any(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 64);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

void send_all(int fd, const shared_string& s)
{
    const char* p = s.data();
    size_t left = size_t(s.length());
    while (left > 0) {
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        p += n;
        left -= size_t(n);
    }
}

// Waits up to ms for bytes, feeds them to c and sends what c answers. False
// when the peer closed or the connection failed.
bool step(tls_connection& c, int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) > 0) {
        char buf[16384];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        shared_string app;
        c.decrypt(app, shared_string(buf, int(n)));
    }
    shared_string out;
    c.encrypt(out, shared_string());
    if (!out.empty())
        send_all(fd, out);
    return !c.failed;
}

// Our client and our server over one new loopback TCP connection, both
// driven from this thread.
void bm_full_handshake_ours_to_ours(benchmark::State& state)
{
    pki();
    int port = 0;
    const int listener = listen_any(port);
    const char* suite_name = state.range(0) ? "ECDHE_RSA" : "RSA";
    int done = 0;
    for (auto _ : state) {
        int client_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        connect(client_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int one = 1;
        setsockopt(client_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int server_fd = accept(listener, nullptr, nullptr);
        setsockopt(server_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        tls_connection client, server;
        all_versions(client);
        all_versions(server);
        client.security.role = tls_role_client;
        client.server_name = "bench.test";
        if (!state.range(0))
            client.set_versions("tls10", "tls11", "tls10", "max", "tls10", "max", "false", ""); // no ECDHE offered
        client.send_client_hello();
        step(client, client_fd, 0);
        for (int i = 0; i < 20 && !(client.handshake_complete && server.handshake_complete); ++i) {
            if (!step(server, server_fd, 100) || !step(client, client_fd, 100))
                break;
        }
        done += client.handshake_complete && server.handshake_complete;
        close(client_fd);
        close(server_fd);
    }
    close(listener);
    if (done != int(state.iterations()))
        state.SkipWithError("a handshake did not complete");
    state.SetLabel(suite_name);
    state.counters["per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Serves TLS connections one after the other until stopped: each runs until
// the peer closes.
struct our_server {
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    our_server()
    {
        listener = listen_any(port);
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0)
                    continue;
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                tls_connection c;
                all_versions(c);
                c.use_session_cache = 1;
                for (int i = 0; i < 400 && !stop && step(c, fd, 25); ++i) {
                }
                close(fd);
            }
        });
    }
    ~our_server()
    {
        stop = true;
        thread.join();
        close(listener);
    }
};

// Connections per second that `openssl s_time` reports for its run.
double s_time_rate(int port, const char* mode)
{
    const std::string out = bench_support::run("openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " " +
                                               mode + " -time 3 -cipher ECDHE-RSA-AES128-SHA 2>&1");
    // "N connections in T real seconds, ..."
    size_t at = out.rfind(" connections in ");
    if (at == std::string::npos)
        return 0;
    size_t start = out.rfind('\n', at);
    const double n = std::atof(out.c_str() + (start == std::string::npos ? 0 : start + 1));
    const double t = std::atof(out.c_str() + at + 16);
    return t > 0 ? n / t : 0;
}

void bm_s_time_to_our_server(benchmark::State& state)
{
    pki();
    our_server server;
    const char* mode = state.range(0) ? "-reuse" : "-new";
    double rate = 0;
    for (auto _ : state)
        rate = s_time_rate(server.port, mode);
    if (rate == 0)
        state.SkipWithError("s_time reported nothing");
    state.SetLabel(mode);
    state.counters["per_s"] = rate;
}

// Baseline: the same load against openssl's own server.
void bm_s_time_to_openssl_s_server(benchmark::State& state)
{
    const bench_pki& p = pki();
    int port = 0;
    close(listen_any(port));
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execlp("openssl", "openssl", "s_server", "-accept", std::to_string(port).c_str(), "-cert",
               p.file("server.pem").c_str(), "-key", p.file("server.key").c_str(), "-www", "-tls1_2", nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const char* mode = state.range(0) ? "-reuse" : "-new";
    double rate = 0;
    for (auto _ : state)
        rate = s_time_rate(port, mode);
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (rate == 0)
        state.SkipWithError("s_time reported nothing");
    state.SetLabel(mode);
    state.counters["per_s"] = rate;
}

} // namespace

BENCHMARK(bm_full_handshake_ours_to_ours)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bm_s_time_to_our_server)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(bm_s_time_to_openssl_s_server)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
