// The resolver's two hot paths. A cache hit is asked for every outgoing SIP
// request: it is measured against glibc's getaddrinfo answering from the
// hosts file and a plain std::map look-up with std::string keys as the
// floor. The processing of a 512-byte SRV response (checks, texts and the
// cache entry) is measured against our parse alone, its floor.
#include "net/dns_resolver.h"

#include <map>
#include <string>

#include <netdb.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include "core/shared_string.h"
#include "net/ip_utils.h"

using namespace pbx;

namespace {

void bm_cache_lookup_hit(benchmark::State& state)
{
    dns_resolver& r = the_dns_resolver;
    r.add_cache("pbx.example.test", "192.0.2.10", 3600, dns_type_a);
    shared_string name("pbx.example.test");
    shared_string answer;
    r.cache_lookup(name, dns_type_a, answer);  // the hosts file is read once
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.cache_lookup(name, dns_type_a, answer));
        benchmark::DoNotOptimize(answer);
    }
    r.clear_cache();
}
BENCHMARK(bm_cache_lookup_hit);

void bm_baseline_getaddrinfo_hosts_file(benchmark::State& state)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    for (auto _ : state) {
        addrinfo* result = nullptr;
        benchmark::DoNotOptimize(getaddrinfo("localhost", nullptr, &hints, &result));
        if (result)
            freeaddrinfo(result);
    }
}
BENCHMARK(bm_baseline_getaddrinfo_hosts_file);

void bm_baseline_std_map_cache_lookup(benchmark::State& state)
{
    std::map<std::string, std::string> cache;
    for (int i = 0; i < 64; i++)
        cache["A host" + std::to_string(i) + ".example.test"] = "192.0.2." + std::to_string(i);
    cache["A pbx.example.test"] = "192.0.2.10";
    const std::string name = "pbx.example.test";
    for (auto _ : state) {
        auto it = cache.find("A " + name);
        benchmark::DoNotOptimize(it->second);
    }
}
BENCHMARK(bm_baseline_std_map_cache_lookup);

void put16(std::string& m, unsigned v)
{
    m.push_back(char(v >> 8));
    m.push_back(char(v));
}

// A 512-byte response to "_sip._udp.example.test" SRV: records with
// compressed owners and full targets.
std::string srv_response(int id)
{
    std::string m;
    put16(m, unsigned(id));
    put16(m, 0x8180);
    put16(m, 1);
    put16(m, 0);  // ANCOUNT, set below
    put16(m, 0);
    put16(m, 0);
    m += std::string("\x04_sip\x04_udp\x07" "example\x04test\x00", 24);
    put16(m, 33);
    put16(m, 1);
    int count = 0;
    for (; m.size() < 512 - 40; count++) {
        std::string target = "\x05sip" + std::to_string(10 + count) + std::string("\x07" "example\x04test\x00", 14);
        put16(m, 0xC00C);
        put16(m, 33);
        put16(m, 1);
        put16(m, 0);
        put16(m, 300);
        put16(m, unsigned(6 + target.size()));
        put16(m, 10);
        put16(m, unsigned(count));
        put16(m, 5060);
        m += target;
    }
    m.resize(512, '\0');  // trailing bytes of an additional section, never read
    m[6] = char(count >> 8);
    m[7] = char(count);
    return m;
}

void bm_process_answer_srv_512(benchmark::State& state)
{
    dns_resolver& r = the_dns_resolver;
    r.clear_requests();
    // No DNS server: the request stays pending without a datagram.
    utils_mutex.lock("bench", 1);
    std::vector<shared_string> saved = system_dns_servers;
    system_dns_servers.clear();
    utils_mutex.unlock("bench", 2);
    r.request_dns("_sip._udp.example.test", dns_type_srv, callback_argument());
    const int id = r.pending_by_key.begin()->second;
    std::string m = srv_response(id);
    shared_string message(m.data(), int(m.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(r.process_answer(message, id));
    shared_string answer;
    if (!r.cache_lookup("_sip._udp.example.test", dns_type_srv, answer) || answer.empty())
        state.SkipWithError("no SRV entry");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
    r.clear_requests();
    r.clear_cache();
    utils_mutex.lock("bench", 3);
    system_dns_servers = saved;
    utils_mutex.unlock("bench", 4);
}
BENCHMARK(bm_process_answer_srv_512);

void bm_baseline_parse_srv_512(benchmark::State& state)
{
    std::string m = srv_response(4711);
    shared_string message(m.data(), int(m.size()));
    for (auto _ : state) {
        dns_response response;
        benchmark::DoNotOptimize(dns_parse_response(message, response));
        for (const dns_record& record : response.answers) {
            shared_string text, target;
            dns_record_text(message, record, text, target);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}
BENCHMARK(bm_baseline_parse_srv_512);

} // namespace
