// A large download streamed from disk to a loopback reader the way the main
// loop drives it: one piece of at most 30000 bytes whenever the socket has
// no pending output, and only then.
//
// Baseline in this file: a plain read()/send() loop with 30000-byte buffers
// over the same file and the same kind of socket. Target: the connection's
// streaming reaches at least 70 % of the baseline's throughput, and the
// resident memory grows by no more than two pieces while 1 GiB goes out,
// counted from the first piece on (the first piece of the process's first
// download, which touches the pool's block and the stack buffer for the
// first time, is shown apart as rss_first_piece_pieces). The file is sparse (its pages are zeros from the page cache), so both
// loops measure the copying and the socket, not the disk.
#include "web/connection_table.h"
#include "web/forms/session_files.h"
#include "web/http_request.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/run_mutexes.h"
#include "net/tcp_socket.h"

using namespace pbx;

namespace {

constexpr int64_t bench_file_bytes = int64_t(1) << 30;

const std::string& bench_file()
{
    static const std::string path = [] {
        std::string p = "/tmp/pbx_send_file_chunk_" + std::to_string(getpid()) + ".bin";
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (ftruncate(fd, bench_file_bytes) != 0)
                p.clear();
            ::close(fd);
        }
        return p;
    }();
    return path;
}

// A connected loopback TCP pair: the sending end and a thread that reads
// and counts everything until the peer closes.
struct loopback_pair {
    int sender = -1;
    int receiver = -1;
    std::atomic<int64_t> received{0};
    std::thread reader;

    bool open()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return false;
        sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        receiver = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        reader = std::thread([this] {
            // The reader is part of this process: its buffer is touched
            // before anything is measured, so that the pages the kernel
            // fills over the first reads do not count as the sender's.
            static char buffer[1 << 16];
            std::memset(buffer, 0, sizeof buffer);
            ssize_t n;
            while ((n = ::recv(receiver, buffer, sizeof buffer, 0)) > 0)
                received += n;
        });
        return receiver >= 0;
    }
    void finish()
    {
        if (sender >= 0)
            ::shutdown(sender, SHUT_WR);
        if (reader.joinable())
            reader.join();
        if (receiver >= 0)
            ::close(receiver);
    }
};

int64_t resident_bytes()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

void BM_read_send_baseline(benchmark::State& state)
{
    if (bench_file().empty()) {
        state.SkipWithError("no file");
        return;
    }
    int64_t sent = 0;
    for (auto _ : state) {
        loopback_pair pair;
        if (!pair.open()) {
            state.SkipWithError("no loopback pair");
            return;
        }
        const int fd = ::open(bench_file().c_str(), O_RDONLY | O_CLOEXEC);
        static char buffer[30000];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const ssize_t w = ::send(pair.sender, buffer + at, size_t(n - at), MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                at += w;
            }
        }
        ::close(fd);
        pair.finish();
        sent += pair.received;
    }
    state.SetBytesProcessed(sent);
}

void BM_send_file_chunk(benchmark::State& state)
{
    if (bench_file().empty()) {
        state.SkipWithError("no file");
        return;
    }
    int64_t sent = 0;
    int64_t growth = 0, first_piece = 0;
    for (auto _ : state) {
        loopback_pair pair;
        if (!pair.open()) {
            state.SkipWithError("no loopback pair");
            return;
        }
        ::fcntl(pair.sender, F_SETFL, O_NONBLOCK);
        http_request& c = create_connection();
        auto* record = new tcp_socket;
        record->references = 1;
        record->handle = pair.sender;
        c.socket.record = record;
        c.version = shared_string("HTTP/1.1");
        ctrl_run_mutex.lock("BM_send_file_chunk", 1);
        if (!send_disk_file(c, shared_string(bench_file().c_str()), shared_string("application/octet-stream")))
            state.SkipWithError("not opened");
        const int64_t opened = resident_bytes();
        int64_t before = opened;
        int64_t peak = before;
        int pieces = 0;
        // The main loop's duty: flush pending output, else the next piece.
        for (;;) {
            if (c.socket.wants_write()) {
                pollfd p{pair.sender, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                c.socket.send(shared_string());
                continue;
            }
            if (!send_download_piece(c))
                break;
            // The first piece of the process's first download touches the
            // pool block of its size and the piece's stack buffer for the
            // first time: counted apart, the growth is what the download
            // holds on to while it runs.
            if (++pieces == 1) {
                first_piece = std::max(first_piece, resident_bytes() - opened);
                before = peak = resident_bytes();
            }
            if (pieces % 1000 == 0) {
                const int64_t now = resident_bytes();
                if (now > peak)
                    peak = now;
            }
        }
        growth = std::max(growth, peak - before);
        const int32_t id = c.id;
        ctrl_run_mutex.unlock("BM_send_file_chunk", 2);
        // The connection's end closes its socket; the reader sees the end.
        ctrl_run_mutex.lock("BM_send_file_chunk", 3);
        delete_connection(id);
        ctrl_run_mutex.unlock("BM_send_file_chunk", 4);
        pair.sender = -1;
        pair.finish();
        sent += pair.received;
    }
    state.SetBytesProcessed(sent);
    state.counters["rss_growth_pieces"] = double(growth) / 30000.0;
    state.counters["rss_first_piece_pieces"] = double(first_piece) / 30000.0;
}

BENCHMARK(BM_read_send_baseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_send_file_chunk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
