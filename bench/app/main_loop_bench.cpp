// The main loop's passes.
//
// BM_MainLoopPass_2000Idle: one pass over 2,000 accepted connections and 20
// UDP sockets, none ready, polled with a 0 time-out (flush, set, poll, end).
// Baseline BM_RawPoll_2020: poll over a prebuilt pollfd array of the same
// descriptors. Target: at most 150 us per pass and 1.5x the baseline.
//
// BM_SipUdpDrain: 10,000 queued SIP datagrams drained in one pass, each
// made into a bus message 38 and posted to the server half. Baseline
// BM_RawRecvfromDrain: recvfrom until EAGAIN over the same queue. Target:
// at least 300,000 datagrams/s and at most 2x the baseline's time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/main_loop.h"
#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "core/memory_pool.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/listen_ports.h"
#include "net/neighbours.h"
#include "net/tcp_socket.h"
#include "net/udp_socket.h"
#include "plat/poll_set.h"
#include "web/connection_table.h"

using namespace pbx;

namespace {

const shared_string loopback("\x7f\x00\x00\x01", 4);

void raise_file_limit()
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// 2,000 connection objects on one end of socket pairs, 20 UDP sockets.
struct idle_set {
    std::vector<int> peers;
    std::vector<pollfd> raw;

    idle_set()
    {
        raise_file_limit();
        for (int i = 0; i < 2000; ++i) {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0)
                break;
            http_request& c = create_connection();
            c.socket.record = new tcp_socket;
            c.socket.record->references = 1;
            c.socket.record->handle = pair[0];
            peers.push_back(pair[1]);
            raw.push_back(pollfd{pair[0], POLLIN, 0});
        }
        for (int i = 0; i < 20; ++i) {
            udp_socket& s = sip_udp_sockets[i];
            s.open(0, loopback, false);
            raw.push_back(pollfd{s.handle, POLLIN, 0});
        }
    }
    ~idle_set()
    {
        std::vector<int32_t> ids;
        for (const auto& [id, c] : connection_table)
            ids.push_back(id);
        for (int32_t id : ids)
            delete_connection(id);
        for (int fd : peers)
            close(fd);
        sip_udp_sockets.clear();
    }
};

void BM_MainLoopPass_2000Idle(benchmark::State& state)
{
    idle_set set;
    ctrl_run_mutex.lock("bench", 1);
    for (auto _ : state)
        main_loop_pass(0);
    ctrl_run_mutex.unlock("bench", 2);
    state.counters["sockets"] = double(main_loop_set.size());
}
BENCHMARK(BM_MainLoopPass_2000Idle)->Unit(benchmark::kMicrosecond);

void BM_RawPoll_2020(benchmark::State& state)
{
    idle_set set;
    for (auto _ : state) {
        for (pollfd& p : set.raw)
            p.revents = 0;
        benchmark::DoNotOptimize(poll(set.raw.data(), set.raw.size(), 0));
    }
    state.counters["sockets"] = double(set.raw.size());
}
BENCHMARK(BM_RawPoll_2020)->Unit(benchmark::kMicrosecond);

constexpr int datagrams = 10000;

// A SIP socket with a deep receive buffer and a sender; fill queues the
// datagrams (in rounds when the buffer is smaller than 10,000 of them).
struct udp_burst {
    udp_socket& receiver = sip_udp_sockets[0];
    int sender = socket_with_port();
    sockaddr_in to{};
    std::string packet = std::string("OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch="
                                     "z9hG4bK-1\r\nCall-ID: bench\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");

    static int socket_with_port()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    udp_burst()
    {
        receiver.open(0, loopback, false);
        int size = 64 << 20;
        if (setsockopt(receiver.handle, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(receiver.handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(receiver.bound.port));
    }
    ~udp_burst()
    {
        close(sender);
        sip_udp_sockets.clear();
    }
    void fill(int n)
    {
        for (int i = 0; i < n; ++i)
            sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

long posted = 0;

// The bus as the SIP sockets hand it a datagram: message 38 with the
// packet, the connection name and both ends, counted.
void post_message_38(const shared_string& label, const shared_string& data, const address_port& local,
                     const address_port& remote, const shared_string& transport)
{
    post_packet_received(label, data, local, remote, transport);
    ++posted;
}

void BM_SipUdpDrain(benchmark::State& state)
{
    udp_burst burst;
    const auto saved = net_neighbours.post_incoming_packet;
    net_neighbours.post_incoming_packet = post_message_38;
    access_list_add_manual(address_port(loopback, 0), 32, true, 1);
    ctrl_run_mutex.lock("bench", 1);
    long total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pbxsrv_soap(); // the server half takes the messages of the last round
        burst.fill(datagrams);
        posted = 0;
        state.ResumeTiming();
        main_loop_pass(0);
        total += posted;
    }
    ctrl_run_mutex.unlock("bench", 2);
    net_neighbours.post_incoming_packet = saved;
    pbxsrv_soap();
    state.SetItemsProcessed(total);
    state.counters["per_pass"] = double(total) / double(state.iterations());
}
BENCHMARK(BM_SipUdpDrain)->Unit(benchmark::kMillisecond);

void BM_RawRecvfromDrain(benchmark::State& state)
{
    udp_burst burst;
    char buffer[65536];
    long total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        burst.fill(datagrams);
        state.ResumeTiming();
        for (;;) {
            sockaddr_storage from;
            socklen_t n = sizeof from;
            const ssize_t got =
                recvfrom(burst.receiver.handle, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got < 0)
                break;
            ++total;
        }
    }
    state.SetItemsProcessed(total);
    state.counters["per_pass"] = double(total) / double(state.iterations());
}
BENCHMARK(BM_RawRecvfromDrain)->Unit(benchmark::kMillisecond);

} // namespace
