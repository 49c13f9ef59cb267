// Identifying the trunk of a request among 500 trunks: by the line token of
// the Request-URI (one look-up), against the full walk that compares every
// trunk's addresses, users, domains and numbers.
//
// Baseline (release build, shared 8-core machine at load 8; targets in
// brackets):
//   BM_FindTrunkByLine       97 ns   [at least 50 times faster than the walk]
//   BM_FindTrunkWalk       88.9 us   [at most 100 us]
#include "presence/trunk_identification.h"

#include <benchmark/benchmark.h>

#include <string>

#include "bus/queues.h"
#include "presence/trunk_registration.h"
#include "sip/sip_message.h"
#include "sip/trunk_table.h"

using namespace pbx;

namespace {

constexpr int trunk_count = 500;

// 500 trunks, each at an address of its own, with an account, a domain and
// a few numbers; the line index holds their tokens.
void fill_trunks()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    for (int i = 1; i <= trunk_count; ++i) {
        const shared_string key(i);
        trunk& t = trunk_map_find_or_add(key);
        t.name = shared_string::concat("Trunk ", key);
        t.reg_account = shared_string::concat("49301", key);
        t.reg_registrar = shared_string::concat(key, ".provider.example");
        t.domain_names.insert(shared_string::concat(key, ".pbx.example"));
        for (int n = 0; n < 3; ++n)
            t.numbers.insert(shared_string::concat("+4930555", shared_string(i * 10 + n)));
        t.trusted.insert(shared_string::concat(shared_string::concat("udp:10.0.", shared_string(i / 250)),
                                               shared_string::concat(".", shared_string::concat(shared_string(i % 250), ":5060"))));
        trunk_ensure_call_id(t);
    }
}

sip_message request(const std::string& ruri)
{
    const std::string text = "INVITE " + ruri +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.1.249;branch=z9hG4bK1\r\n"
                             "From: <sip:caller@elsewhere.example>;tag=1\r\nTo: <sip:4930555@pbx.example>\r\n"
                             "Call-ID: c1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    sip_message m = sip_message::from_text(shared_string(text.data(), int(text.size())));
    m.transport = 1;
    m.source = address_port(shared_string("\x0a\x00\x01\xf9", 4), 5060); // 10.0.1.249: the 499th trunk
    return m;
}

void BM_FindTrunkByLine(benchmark::State& state)
{
    srv_run_mutex.lock("bench", 1);
    fill_trunks();
    const shared_string token = trunk_map_find_or_add(shared_string(499)).line;
    const std::string line(token.data(), size_t(token.length()));
    const sip_message m = request("sip:4930555@pbx.example;line=" + line);
    for (auto _ : state)
        benchmark::DoNotOptimize(find_trunk(m, false));
    srv_run_mutex.unlock("bench", 2);
}
BENCHMARK(BM_FindTrunkByLine);

void BM_FindTrunkWalk(benchmark::State& state)
{
    srv_run_mutex.lock("bench", 3);
    fill_trunks();
    const sip_message m = request("sip:4930555@pbx.example");
    for (auto _ : state)
        benchmark::DoNotOptimize(find_trunk(m, false));
    srv_run_mutex.unlock("bench", 4);
}
BENCHMARK(BM_FindTrunkWalk);

} // namespace
