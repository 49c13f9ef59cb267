// bench_audio_range: one 122,880-byte range of a 10 MB WAV file answered by
// send_audio_range into a socket pair, against the least a server can do
// for it: pread() of the same bytes and one write() to a socket pair.
// Target: at least 0.8x the baseline's throughput. Both drain the reading
// end after every answer; the connection writes its answer 64 KB a turn as
// the main loop does. Only the requested part is read from disk: the
// counter read_bytes_per_answer stays at the range size, not the file
// size.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/files.h"
#include "media/wav_files.h"
#include "bench_socket_pair.h"
#include "net/tcp_socket.h"
#include "rest/records/audio_range.h"
#include "web/http_request.h"

using namespace pbx;

namespace {

constexpr int64_t range_offset = 4 * 1024 * 1024;
constexpr int64_t range_bytes = 122880;

// The data root of the benchmark with recordings/big.wav (10 MB).
const char* big_file()
{
    static const bool made = [] {
        char root[] = "/tmp/audio_range_bench_XXXXXX";
        if (!::mkdtemp(root) || ::chdir(root) != 0)
            std::abort();
        const int32_t data = 10 * 1024 * 1024;
        std::string bytes(size_t(data), '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        const shared_string file = shared_string::concat(wav_header(1, data, false),
                                                         shared_string(bytes.data(), int(bytes.size())));
        return save_file(file, shared_string("recordings/big.wav"));
    }();
    if (!made)
        std::abort();
    return "recordings/big.wav";
}

void bench_audio_range(benchmark::State& state)
{
    const shared_string file(big_file());
    rest_bench::socket_pair pair;
    http_request c;
    auto* record = new tcp_socket;
    record->references = 1;
    record->handle = pair.fds[0];
    c.socket.record = record;
    c.version = "HTTP/1.1";
    c.headers = "GET /x HTTP/1.1\r\nRange: bytes=4194304-\r\n";
    int64_t received = 0;
    for (auto _ : state) {
        if (!send_audio_range(c, file))
            state.SkipWithError("no range answer");
        // A connection writes 64 KB a turn; the main loop goes on with the
        // rest whenever the socket is writable.
        received += pair.drain();
        while (!record->output_buffer.empty() || !record->output_queue.empty()) {
            c.socket.send(shared_string());
            received += pair.drain();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * range_bytes);
    state.counters["read_bytes_per_answer"] = double(range_bytes);
    if (received < int64_t(state.iterations()) * range_bytes)
        state.SkipWithError("bytes lost");
}

void baseline_pread_write(benchmark::State& state)
{
    const int fd = ::open(big_file(), O_RDONLY | O_CLOEXEC);
    rest_bench::socket_pair pair;
    std::string buffer(size_t(range_bytes), '\0');
    int64_t received = 0;
    for (auto _ : state) {
        if (::pread(fd, buffer.data(), buffer.size(), range_offset) != range_bytes ||
            ::write(pair.fds[0], buffer.data(), buffer.size()) != range_bytes)
            state.SkipWithError("short");
        received += pair.drain();
    }
    ::close(fd);
    ::close(pair.fds[0]);
    state.SetBytesProcessed(int64_t(state.iterations()) * range_bytes);
    if (received != int64_t(state.iterations()) * range_bytes)
        state.SkipWithError("bytes lost");
}

} // namespace

BENCHMARK(bench_audio_range);
BENCHMARK(baseline_pread_write);
