// tcp_connection::send of 16 KB chunks to a loopback peer that drains on a
// thread of its own, against raw send() calls on the same kind of socket.
#include "net/tcp_socket.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pbx;

namespace {

constexpr int chunk_size = 16384;

// A connected pair: ours stays in the connection, the peer's socket is
// drained by a thread until it closes.
struct drained_pair {
    tcp_listener listener;
    tcp_connection ours;
    tcp_connection theirs;
    std::thread drainer;

    drained_pair()
    {
        listener.open(0, shared_string("\x7f\x00\x00\x01", 4));
        ours.connect(address_port(shared_string("\x7f\x00\x00\x01", 4), listener.record->port));
        pollfd p{listener.handle(), POLLIN, 0};
        poll(&p, 1, 2000);
        listener.accept(theirs);
        const int fd = theirs.handle();
        drainer = std::thread([fd] {
            static char buffer[1 << 16];
            for (;;) {
                pollfd q{fd, POLLIN, 0};
                poll(&q, 1, 1000);
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    return;
            }
        });
    }
    ~drained_pair()
    {
        ours.close();
        drainer.join();
    }
};

void wait_writable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 1000);
}

void tcp_connection_send_16k(benchmark::State& state)
{
    drained_pair pair;
    const shared_string chunk(std::string(chunk_size, 'x').c_str());
    for (auto _ : state) {
        while (pair.ours.wants_write()) {
            wait_writable(pair.ours.handle());
            pair.ours.send(shared_string());
        }
        pair.ours.send(chunk);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunk_size);
}
BENCHMARK(tcp_connection_send_16k);

void raw_send_16k_baseline(benchmark::State& state)
{
    drained_pair pair;
    const int fd = pair.ours.handle();
    static char chunk[chunk_size];
    for (auto _ : state) {
        int sent = 0;
        while (sent < chunk_size) {
            const ssize_t n = send(fd, chunk + sent, size_t(chunk_size - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += int(n);
            else
                wait_writable(fd);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunk_size);
}
BENCHMARK(raw_send_16k_baseline);

} // namespace
