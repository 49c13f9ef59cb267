// The RTP path: one 172-byte datagram (20 ms of G.711 with its RTP header)
// sent and received on loopback through udp_socket, against raw
// sendto/recvfrom on the same kind of sockets; and the local address a
// wildcard-bound socket presents, answered from its cache.
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

using namespace pbx;

namespace {

const shared_string loopback("\x7f\0\0\x01", 4);

void bm_udp_socket_send_receive_172(benchmark::State& state)
{
    udp_socket a, b;
    a.open(0, loopback, false);
    b.open(0, loopback, false);
    a.destination = address_port(loopback, b.bound.port);
    char payload[172] = {};
    static char buffer[udp_socket::max_datagram];
    shared_string data;
    address_port sender;
    for (auto _ : state) {
        a.send(payload, sizeof payload);
        while (!b.receive(data, sender, buffer, sizeof buffer, false)) {
        }
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(bm_udp_socket_send_receive_172);

void bm_baseline_raw_sendto_recvfrom_172(benchmark::State& state)
{
    int a = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0), b = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(a, reinterpret_cast<sockaddr*>(&address), sizeof address);
    bind(b, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t n = sizeof address;
    getsockname(b, reinterpret_cast<sockaddr*>(&address), &n);
    char payload[172] = {};
    static char buffer[65536];
    for (auto _ : state) {
        sendto(a, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        sockaddr_in from;
        socklen_t from_length;
        ssize_t got;
        do {
            from_length = sizeof from;
            got = recvfrom(b, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        } while (got < 0);
        benchmark::DoNotOptimize(got);
    }
    close(a);
    close(b);
}
BENCHMARK(bm_baseline_raw_sendto_recvfrom_172);

void bm_local_address_for_cache_hit(benchmark::State& state)
{
    udp_socket s;
    s.open(0, ipv4_any_address(), false);
    shared_string d("\xc6\x33\x64\x07", 4);
    s.local_address_for(d);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.local_address_for(d));
}
BENCHMARK(bm_local_address_for_cache_hit);

} // namespace
