// The CSTA dispatcher on pipelined input, logging off, one connection with a
// session and an output queue that is emptied after each pass.
//   BM_pipelined/N: one input holding N SnapshotDevice frames, cut, parsed,
//     dispatched and answered. Target: N = 10,000 takes at most 12 times
//     N = 1,000 (linear), and at least 100,000 requests/s on one core.
//   BM_erase_front_baseline/N: the same input cut into frames by erasing
//     each frame from the front of a std::string, the quadratic way.
// Release build, one core: BM_pipelined 1.18 ms (1,000) and 12.4 ms
// (10,000), 10.5 times, about 810,000 requests/s; the baseline 1.22 ms and
// 149 ms, 122 times.
#include "cti/csta/csta_dispatch.h"

#include <benchmark/benchmark.h>

#include <string>

#include "net/tcp_socket.h"
#include "web/connection_table.h"
#include "web/web_session.h"

using namespace pbx;

namespace {

std::string frames(int n)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SnapshotDevice "
                            "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">"
                            "<snapshotObject>41</snapshotObject></SnapshotDevice>";
    const size_t length = 8 + xml.size();
    std::string one;
    one += '\0';
    one += '\0';
    one += char(length >> 8);
    one += char(length & 0xFF);
    one += "0001" + xml;
    std::string out;
    for (int i = 0; i < n; ++i)
        out += one;
    return out;
}

http_request& bench_connection()
{
    static http_request* c = nullptr;
    if (!c) {
        c = &create_connection();
        auto* record = new tcp_socket;
        record->references = 1;
        record->handle = -1;
        c->socket.record = record;
        c->kind = connection_csta;
        c->session_id = "benchsession00000000";
        find_or_create_session(c->session_id).set("domain", shared_string("0"));
    }
    return *c;
}

void BM_pipelined(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string bytes = frames(n);
    const shared_string input(bytes.data(), int(bytes.size()));
    http_request& c = bench_connection();
    for (auto _ : state) {
        c.input = input;
        csta_process_request(c);
        c.socket.record->output_queue.clear();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_pipelined)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_erase_front_baseline(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string bytes = frames(n);
    for (auto _ : state) {
        std::string buffer = bytes;
        size_t total = 0;
        while (buffer.size() > 8) {
            const size_t length = (size_t(uint8_t(buffer[2])) << 8) | uint8_t(buffer[3]);
            std::string xml = buffer.substr(8, length - 8);
            total += xml.size();
            buffer.erase(0, length);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_erase_front_baseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
