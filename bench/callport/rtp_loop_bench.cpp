// The RTP thread's loop: one pass over 1,000 idle media sockets, a pass
// while ports open and close sockets (port by port, and all collected), a STUN
// check answered, a pass-through datagram relayed, and the lateness of the
// 10 ms media clock while 400 ports run their 20 ms G.711 timers.
//
// Baselines: a raw poll over a prebuilt array of the same descriptors, and
// a raw recvfrom + sendto pair on loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bus/queues.h"
#include "callport/rtp_loop.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/callback.h"
#include "core/encoding.h"
#include "core/program.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "net/neighbours.h"
#include "plat/thread.h"

using namespace pbx;

namespace {

shared_string loopback4() { return ip_text_to_bytes(shared_string("127.0.0.1")); }

int local_port_of(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

void raise_descriptor_limit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

call_port& open_port(const std::string& call_id)
{
    const shared_string id(call_id.data(), int(call_id.size()));
    const int32_t index = allocate_call_port(id, shared_string("tag"));
    call_port& port = *port_at(index);
    port.port_index = index;
    port.call_id = id;
    port.send_ipv4 = true;
    port.send_ipv6 = false;
    return port;
}

// count ports with their RTP and RTCP sockets open on loopback.
bool open_ports(int count)
{
    raise_descriptor_limit();
    create_port_table();
    for (int i = 0; i < count; ++i) {
        call_port& port = open_port("bench-" + std::to_string(i));
        if (!port.rtp_socket4.open(0, loopback4(), true) || !port.rtcp_socket4.open(0, loopback4(), true))
            return false;
    }
    return true;
}

void close_ports()
{
    port_table.clear();
    port_callid_map.clear();
}

// ---- one pass over 1,000 sockets, none ready ----

timeout pass_timer;
void rearm_pass_timer(int32_t)
{
    pass_timer.callback(rtp_timer_queue, 0, callback_argument(rearm_pass_timer, 0));
}

// A real pass: the sockets in the persistent set, a poll with timeout
// 0 (a timer is always due) and that timer run.
void BM_RtpLoopPass_1000Sockets(benchmark::State& state)
{
    srv_run_mutex.lock("rtp_loop_bench", 1);
    if (!open_ports(500)) {
        state.SkipWithError("cannot open 1,000 sockets");
        close_ports();
        srv_run_mutex.unlock("rtp_loop_bench", 2);
        return;
    }
    rtp_loop_state loop;
    rearm_pass_timer(0);
    for (auto _ : state)
        rtp_loop_pass(loop);
    benchmark::DoNotOptimize(loop.socket_count);
    state.counters["sockets"] = double(loop.socket_count);
    pass_timer.clear();
    close_ports();
    srv_run_mutex.unlock("rtp_loop_bench", 2);
}
BENCHMARK(BM_RtpLoopPass_1000Sockets);

// Call churn: before each pass one of 500 ports closes its RTP socket and
// opens a new one, as ports come and go. Arg 1: the sockets report their
// changes (as the program wires it), and the pass takes up that port
// alone; arg 0: they do not, and every pass collects all 1,000 sockets
// again.
void BM_RtpLoopPass_PortChurn(benchmark::State& state)
{
    const auto saved = net_neighbours.udp_socket_changed;
    void (*note)(const udp_socket&) = [](const udp_socket& socket) { port_changes.note_socket(socket); };
    net_neighbours.udp_socket_changed = state.range(0) ? note : nullptr;
    srv_run_mutex.lock("rtp_loop_bench", 1);
    if (!open_ports(500)) {
        state.SkipWithError("cannot open 1,000 sockets");
    } else {
        rtp_loop_state loop;
        rearm_pass_timer(0);
        rtp_loop_pass(loop);
        int32_t next = 0;
        for (auto _ : state) {
            call_port& port = port_table[size_t(next)];
            next = (next + 1) % 500;
            port.rtp_socket4.close();
            port.rtp_socket4.open(0, loopback4(), true);
            rtp_loop_pass(loop);
        }
        state.counters["sockets"] = double(loop.socket_count);
        pass_timer.clear();
    }
    close_ports();
    srv_run_mutex.unlock("rtp_loop_bench", 2);
    net_neighbours.udp_socket_changed = saved;
}
BENCHMARK(BM_RtpLoopPass_PortChurn)->Arg(0)->Arg(1);

// Baseline: poll over a prebuilt array of 1,000 idle descriptors.
void BM_RawPoll_1000Sockets(benchmark::State& state)
{
    raise_descriptor_limit();
    std::vector<pollfd> fds;
    for (int i = 0; i < 1000; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fds.push_back(pollfd{fd, POLLIN, 0});
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(poll(fds.data(), fds.size(), 0));
    for (const pollfd& p : fds)
        close(p.fd);
}
BENCHMARK(BM_RawPoll_1000Sockets);

// ---- a STUN check ----

shared_string from_hex(const char* text)
{
    std::string out;
    for (const char* p = text; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(char(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return shared_string(out.data(), int(out.size()));
}

// The Binding Request of RFC 5769 (2.1), keyed "VOkJxbRl1RmTxUk/WvJxBt".
const char* const sample_request =
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c"
    "69 65 6e 74 00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36 00 06 00 09 65 76 74 6a 3a 68 36 76"
    "59 20 20 20 00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2 80 28 00 04 e5 7a 3b cf";

// Parse, integrity and fingerprint checks, the signed response and the
// signed triggered check. The socket is not open: both sends fail at once,
// so the figure is the check's own work plus two failing system calls.
void BM_StunAnswer(benchmark::State& state)
{
    srv_run_mutex.lock("rtp_loop_bench", 1);
    create_port_table();
    call_port& port = open_port("browser");
    port.ice_local_ufrag = shared_string("evtj");
    port.ice_local_pwd = shared_string("VOkJxbRl1RmTxUk/WvJxBt");
    port.ice_remote_ufrag = shared_string("h6vY");
    port.ice_remote_pwd = shared_string("remote-password-0123");
    port.is_webrtc = true;
    const shared_string request = from_hex(sample_request);
    const address_port sender(loopback4(), 40000);
    for (auto _ : state)
        benchmark::DoNotOptimize(rtp_stun_check(port, port.rtp_socket4, false, request, sender, 1));
    close_ports();
    rtp_loop_forget_senders();
    srv_run_mutex.unlock("rtp_loop_bench", 2);
}
BENCHMARK(BM_StunAnswer);

// BM_StunAnswer's share of system calls: the two sends on a socket that is
// not open, which the kernel refuses at once. BM_StunAnswer less this is
// the check's own work.
void BM_StunAnswer_FailingSends(benchmark::State& state)
{
    udp_socket closed;
    closed.destination = address_port(loopback4(), 40000);
    char response[108] = {};
    char check[100] = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(closed.send(response, int(sizeof response)));
        benchmark::DoNotOptimize(closed.send(check, int(sizeof check)));
    }
}
BENCHMARK(BM_StunAnswer_FailingSends);

// ---- the pass-through relay ----

// Sender -> port a's stream socket (read as the loop reads it) -> relayed
// by port b's stream socket -> sink, which is drained.
void BM_PassthroughRelay(benchmark::State& state)
{
    srv_run_mutex.lock("rtp_loop_bench", 1);
    create_port_table();
    call_port& a = open_port("relay-a");
    call_port& b = open_port("relay-b");
    a.listen_targets.insert(b.port_index);
    b.listen_targets.insert(a.port_index);
    pt_destination& in = a.pt_destinations[1];
    pt_destination& out = b.pt_destinations[1];
    udp_socket sender, sink;
    const bool ok = in.rtp_socket.open(0, loopback4(), true) && out.rtp_socket.open(0, loopback4(), true) &&
                    sender.open(0, loopback4(), true) && sink.open(0, loopback4(), true);
    if (!ok) {
        state.SkipWithError("cannot open the sockets");
    } else {
        out.rtp_dest = address_port(loopback4(), local_port_of(sink.handle));
        sender.destination = address_port(loopback4(), local_port_of(in.rtp_socket.handle));
        const std::string payload(172, 'x');
        shared_string datagram;
        address_port from;
        shared_string drained;
        address_port drained_from;
        for (auto _ : state) {
            sender.send(payload.data(), int(payload.size()));
            in.rtp_socket.receive(datagram, from);
            relay_pass_through(a, 1, false, datagram, from, ticks_now());
            sink.receive(drained, drained_from);
        }
        if (drained.length() != 172)
            state.SkipWithError("the datagram did not arrive");
    }
    close_ports();
    srv_run_mutex.unlock("rtp_loop_bench", 2);
}
BENCHMARK(BM_PassthroughRelay);

// Baseline: the same four steps with raw calls: send, recvfrom, sendto,
// recvfrom at the sink.
void BM_RawRecvfromSendto(benchmark::State& state)
{
    auto bound = [] {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    };
    const int sender = bound(), relay_in = bound(), relay_out = bound(), sink = bound();
    auto address_of = [](int fd) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(local_port_of(fd)));
        return a;
    };
    const sockaddr_in in_address = address_of(relay_in), sink_address = address_of(sink);
    char payload[172];
    std::memset(payload, 'x', sizeof payload);
    char buffer[65536];
    for (auto _ : state) {
        sendto(sender, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&in_address), sizeof in_address);
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t got = recvfrom(relay_in, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        sendto(relay_out, buffer, size_t(got), 0, reinterpret_cast<const sockaddr*>(&sink_address), sizeof sink_address);
        benchmark::DoNotOptimize(recvfrom(sink, buffer, sizeof buffer, 0, nullptr, nullptr));
    }
    for (int fd : {sender, relay_in, relay_out, sink})
        close(fd);
}
BENCHMARK(BM_RawRecvfromSendto);

// ---- the media clock's lateness ----

constexpr int jitter_ports = 400;
std::vector<int64_t> clock_lateness;
timeout media_clock;
int64_t media_clock_due = 0;
std::list<timeout> port_timers;
std::vector<int64_t> port_due;
std::vector<uint8_t> g711(160);
std::atomic<bool> jitter_stop{false};

// A G.711 frame's worth of work: 160 samples companded.
void port_tick(int32_t n)
{
    uint8_t acc = 0;
    for (int i = 0; i < 160; ++i) {
        int16_t sample = int16_t((i * 97 + n) * 31);
        const uint8_t sign = sample < 0 ? 0x80 : 0;
        int32_t magnitude = sample < 0 ? -int32_t(sample) : sample;
        magnitude = std::min(magnitude + 132, 32767);
        int exponent = 7;
        while (exponent > 0 && !(magnitude & (0x4000 >> (7 - exponent))))
            --exponent;
        g711[size_t(i)] = uint8_t(~(sign | (exponent << 4) | ((magnitude >> (exponent + 3)) & 15)));
        acc ^= g711[size_t(i)];
    }
    benchmark::DoNotOptimize(acc);
    auto it = std::next(port_timers.begin(), n);
    port_due[size_t(n)] += 20 * counter_frequency / 1000;
    it->callback(rtp_timer_queue, at_ticks{port_due[size_t(n)]}, callback_argument(port_tick, n));
}

void clock_tick(int32_t)
{
    clock_lateness.push_back(ticks_now() - media_clock_due);
    media_clock_due += 10 * counter_frequency / 1000;
    media_clock.callback(rtp_timer_queue, at_ticks{media_clock_due}, callback_argument(clock_tick, 0));
}

struct loop_thread_argument {
    bool fifo;
    bool priority_granted = false;
};

void loop_thread(void* p)
{
    auto* argument = static_cast<loop_thread_argument*>(p);
    if (argument->fifo) {
        sched_param s{};
        s.sched_priority = 50;
        argument->priority_granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &s) == 0;
    }
    plat::set_timer_slack(1);
    run_rtp_loop(&jitter_stop);
}

// Runs the loop on its own thread for the benchmark's seconds; counters
// p99_us and p999_us are the media clock's lateness. Argument 0: the
// platform's time-critical priority; 1: SCHED_FIFO where allowed. With
// sockets (range(1) = 1) the ports' 800 sockets are open, as in a running
// system, and the loop waits in poll.
void BM_MediaClockJitter_400Ports(benchmark::State& state)
{
    const bool fifo = state.range(0) == 1;
    const bool sockets = state.range(1) == 1;
    if (timer_resolution_us == 0)
        timer_resolution_us = 500;
    for (auto _ : state) {
        srv_run_mutex.lock("rtp_loop_bench", 1);
        if (sockets) {
            if (!open_ports(jitter_ports)) {
                state.SkipWithError("cannot open the sockets");
                close_ports();
                srv_run_mutex.unlock("rtp_loop_bench", 2);
                return;
            }
        } else {
            create_port_table();
        }
        clock_lateness.clear();
        clock_lateness.reserve(2000);
        port_timers.clear();
        port_timers.resize(jitter_ports);
        port_due.assign(jitter_ports, 0);
        const int64_t start = ticks_now() + counter_frequency / 10;
        int n = 0;
        for (timeout& t : port_timers) {
            port_due[size_t(n)] = start + (n % 20) * counter_frequency / 1000;
            t.callback(rtp_timer_queue, at_ticks{port_due[size_t(n)]}, callback_argument(port_tick, n));
            ++n;
        }
        media_clock_due = start;
        media_clock.callback(rtp_timer_queue, at_ticks{media_clock_due}, callback_argument(clock_tick, 0));
        srv_run_mutex.unlock("rtp_loop_bench", 2);

        jitter_stop = false;
        loop_thread_argument argument{fifo};
        plat::thread t;
        t.start(loop_thread, &argument);
        if (!fifo)
            t.set_priority(plat::thread_priority::time_critical, nullptr);
        usleep(useconds_t(state.range(2)) * 1000000u);
        jitter_stop = true;
        t.join();

        srv_run_mutex.lock("rtp_loop_bench", 1);
        media_clock.clear();
        for (timeout& p : port_timers)
            p.clear();
        close_ports();
        srv_run_mutex.unlock("rtp_loop_bench", 2);

        std::vector<int64_t> sorted = clock_lateness;
        std::sort(sorted.begin(), sorted.end());
        auto percentile_us = [&](double q) {
            if (sorted.empty())
                return -1.0;
            const size_t at = std::min(sorted.size() - 1, size_t(q * double(sorted.size())));
            return double(sorted[at]) * 1e6 / double(counter_frequency);
        };
        state.counters["ticks"] = double(sorted.size());
        state.counters["p50_us"] = percentile_us(0.5);
        state.counters["p99_us"] = percentile_us(0.99);
        state.counters["p999_us"] = percentile_us(0.999);
        state.counters["max_us"] = sorted.empty() ? -1.0 : double(sorted.back()) * 1e6 / double(counter_frequency);
        state.counters["fifo_granted"] = argument.priority_granted ? 1 : 0;
    }
}
BENCHMARK(BM_MediaClockJitter_400Ports)
    ->Args({0, 1, 10})
    ->Args({1, 1, 5})
    ->Args({0, 0, 5})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
