// Pipelined requests through http_request::on_input: N GET requests of
// about 300 bytes arrive in one read and are taken one after the other from
// the front of the connection's input. The cost per request must not grow
// with N (no copying of the rest of the input for each request): compare
// the per-request time of N = 1,000 with N = 10 (target: at most 1.3x).
// Each request goes on to the real request dispatch (no session: the
// redirect to the welcome page, sent nowhere), so the figure per request
// includes the dispatcher; the ratio is what counts.
#include "web/connection_table.h"
#include "web/request_dispatch.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace pbx;

namespace {

std::string pipelined(int n)
{
    std::string one = "GET /index.htm?page=1 HTTP/1.1\r\nHost: pbx.example.com\r\n"
                      "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/115.0\r\n"
                      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                      "Accept-Encoding: gzip, deflate\r\nCookie: session=abcdefghij0123456789\r\n";
    // Exactly 300 bytes with the blank line.
    one += "X-Pad: " + std::string(300 - one.size() - 11, 'x') + "\r\n\r\n";
    std::string all;
    for (int i = 0; i < n; ++i)
        all += one;
    return all;
}

void on_input_pipelined(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string text = pipelined(n);
    if (text.size() != size_t(n) * 300)
        state.SkipWithError("requests are not 300 bytes");
    const shared_string data(text.data(), int(text.size()));
    http_request& c = create_connection();
    const uint64_t handled_before = http_requests_handled;
    for (auto _ : state) {
        c.on_input(data, 0);
        benchmark::DoNotOptimize(c.input);
    }
    if (int64_t(http_requests_handled - handled_before) != int64_t(state.iterations()) * n || !c.input.empty())
        state.SkipWithError("requests lost");
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.counters["ns_per_request"] =
        benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete_connection(c.id);
}

} // namespace

BENCHMARK(on_input_pipelined)->Arg(10)->Arg(1000);
