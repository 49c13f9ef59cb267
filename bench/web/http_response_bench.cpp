// The REST answer of a 2 KB JSON body into a memory socket.
// Baseline 1: a naive builder (std::string and snprintf) writing the same
// bytes into a std::string; send_rest_response must be at least as fast.
// Baseline 2: deflate_compress_final of the body alone; with deflate
// accepted, send_rest_response must stay within 1.2x of it.
#include "core/deflate.h"
#include "net/neighbours.h"
#include "web/http_request.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace pbx;

namespace {

int64_t bytes_sent = 0;
// The memory socket: a tunnel that takes the bytes.
void take(int, const address_port&, const shared_string& data) { bytes_sent += data.length(); }

std::string json_body()
{
    std::string body = "{\"users\":[";
    for (int i = 0; body.size() < 2000; ++i)
        body += "{\"id\":" + std::to_string(i) + ",\"name\":\"User " + std::to_string(i) +
                "\",\"ext\":\"" + std::to_string(100 + i) + "\"},";
    body.back() = ']';
    body += "}";
    body.resize(2048, ' ');
    return body;
}

void attach_memory_socket(http_request& c)
{
    auto* record = new tcp_socket;
    record->references = 1;
    record->tunnel = 1;
    c.socket.record = record;
    c.version = "HTTP/1.1";
}

void send_rest_response_2k(benchmark::State& state)
{
    net_neighbours.tunnel_send_packet = take;
    const std::string text = json_body();
    const shared_string body(text.data(), int(text.size()));
    const shared_string ok("Ok"), type("application/json");
    http_request c;
    attach_memory_socket(c);
    bytes_sent = 0;
    for (auto _ : state)
        c.send_rest_response(200, ok, type, body);
    state.SetBytesProcessed(bytes_sent);
}

void naive_builder_2k(benchmark::State& state)
{
    const std::string body = json_body();
    std::string socket;
    for (auto _ : state) {
        char head[256];
        const int n = snprintf(head, sizeof head,
                               "%s %d %s\r\nCache-Control: no-cache\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n",
                               "HTTP/1.1", 200, "Ok", "application/json", int(body.size()), "");
        std::string answer(head, size_t(n));
        answer += body;
        socket += answer;
        benchmark::DoNotOptimize(socket.data());
        socket.clear();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size() + 100));
}

void send_rest_response_2k_deflated(benchmark::State& state)
{
    net_neighbours.tunnel_send_packet = take;
    const std::string text = json_body();
    const shared_string body(text.data(), int(text.size()));
    const shared_string ok("Ok"), type("application/json");
    http_request c;
    attach_memory_socket(c);
    c.accept_encoding = "deflate";
    for (auto _ : state)
        c.send_rest_response(200, ok, type, body);
}

void deflate_alone_2k(benchmark::State& state)
{
    const std::string text = json_body();
    const shared_string body(text.data(), int(text.size()));
    for (auto _ : state) {
        shared_string z = deflate_compress_final(body);
        benchmark::DoNotOptimize(z);
    }
}

} // namespace

BENCHMARK(send_rest_response_2k);
BENCHMARK(naive_builder_2k);
BENCHMARK(send_rest_response_2k_deflated);
BENCHMARK(deflate_alone_2k);
