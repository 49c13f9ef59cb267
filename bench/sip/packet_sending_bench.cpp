// The send path on its hot paths: send_packet of an in-dialog BYE to an IP
// literal up to the posted message 57; linking and erasing a pending packet
// with 50,000 live entries, with the sweep's cost per link; and the CSeq
// number of a dialog among 100,000 keys against a std::map<std::string, ...>
// baseline.
//
// Baseline (release build on the shared 8-core machine under load 20-23;
// CPU time, medians of 3; targets in brackets):
//   BM_SendPacketLiteral          5.5-7.5 us, 130-180k packets/s [at most
//                                 3 us: not met; the profile is flat:
//                                 allocation, the message copy, the writer]
//   BM_PendingTable               343-397 ns [at most 1 us: met]
//   BM_PendingTableSweepEveryLink 379-423 ns: the sweep adds about 40 ns to
//                                 a link, 3 ns per link in service [at most
//                                 5 us: met]; a walk over all 50,000 entries
//                                 (BM_PendingSweepFullWalkBaseline) costs
//                                 14-16 ms, about 1 ms per link
//   BM_NextDialogCseqAlternating  ours/baseline 1.10-1.51 over six runs
//                                 [at most 1.2: met in three of six]
//
// BM_FinalUdpAnswer (release build, one core of the loaded shared 15-core
// machine, CPU time, medians of three repetitions, three runs): 1.77-1.91
// us (2.07-2.28 us while its host and port were strings of their own); its
// baseline BM_FinalUdpAnswerGeneralVia, the same answer read the general
// way, 2.20-2.36 us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "core/neighbours.h"
#include "core/random.h"
#include "core/time_ms.h"
#include "net/dns_resolver.h"
#include "sip/dialog_keys.h"
#include "sip/packet_sending.h"
#include "sip/pending_packets.h"
#include "sip/sip_message.h"

using namespace pbx;

namespace {

struct server_half {
    server_half()
    {
        neighbours.destroy_pending_packet = destroy_sip_pending_packet;
        srv_run_mutex.lock("bench", 1);
    }
    ~server_half()
    {
        clear_pending_packets();
        srv_run_mutex.unlock("bench", 2);
        empty_out_queue();
    }
    static void empty_out_queue()
    {
        const auto saved = bus_handlers.to_control;
        bus_handlers.to_control = {};
        telmond_soap();
        bus_handlers.to_control = saved;
    }
    // Between batches: the table emptied, the queue drained.
    static void tidy()
    {
        clear_pending_packets();
        srv_run_mutex.unlock("bench", 3);
        empty_out_queue();
        srv_run_mutex.lock("bench", 4);
    }
};

shared_string call_id_of(int i) { return shared_string::concat(shared_string(i), "-9f8e7d6c5b4a3928@192.0.2.44"); }

void BM_SendPacketLiteral(benchmark::State& state)
{
    server_half half;
    sip_message bye = sip_message::make_request("BYE", name_addr::from_text("\"Alice\" <sip:201@pbx.example>;tag=a1b2c3"),
                                                name_addr::from_text("<sip:300@192.0.2.7>;tag=x9y8"),
                                                "9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.44", shared_string());
    bye.request_uri() = sip_uri::from_text("sip:300@192.0.2.7:5060");
    register_dialog_id(bye.call_id(), bye.from().tag(), 1);
    int n = 0;
    for (auto _ : state) {
        send_packet(bye);
        if (++n == 1024) {
            state.PauseTiming();
            server_half::tidy();
            n = 0;
            state.ResumeTiming();
        }
    }
    state.counters["packets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    dialog_ids.clear();
}
BENCHMARK(BM_SendPacketLiteral);

// The 401 of a REGISTER over UDP to the address it came from, the most
// common answer: its top Via of the plain form is read in one walk
// (BM_FinalUdpAnswer). Baseline BM_FinalUdpAnswerGeneralVia: the same
// answer whose Via has a blank before its parameters, which the general
// reading (split, parameter search, host and port parts) takes to the same
// destination.
void final_udp_answer(benchmark::State& state, const char* via)
{
    server_half half;
    const std::string text = std::string("REGISTER sip:pbx.example SIP/2.0\r\nVia: ") + via +
                             "\r\nFrom: <sip:201@pbx.example>;tag=f1\r\nTo: <sip:201@pbx.example>;tag=0123456789\r\n"
                             "Call-ID: 9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.7\r\nCSeq: 1 REGISTER\r\n"
                             "Contact: <sip:201@192.0.2.7:5060>\r\nContent-Length: 0\r\n\r\n";
    sip_message request = sip_message::from_text(shared_string(text.data(), int(text.size())));
    request.transport = 1;
    request.connection = "udp:1";
    sip_message answer = sip_message::make_response(401, "Unauthorized", request);
    answer.add_header("WWW-Authenticate", "Digest realm=\"pbx.example\",nonce=\"0123456789abcdef\",algorithm=MD5");
    int n = 0;
    for (auto _ : state) {
        send_packet(answer);
        if (++n == 1024) {
            state.PauseTiming();
            server_half::tidy();
            n = 0;
            state.ResumeTiming();
        }
    }
}

void BM_FinalUdpAnswer(benchmark::State& state)
{
    final_udp_answer(state, "SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK-1;rport=5062;received=192.0.2.7");
}
BENCHMARK(BM_FinalUdpAnswer);

void BM_FinalUdpAnswerGeneralVia(benchmark::State& state)
{
    final_udp_answer(state, "SIP/2.0/UDP 10.0.0.2:5060 ;branch=z9hG4bK-1;rport=5062;received=192.0.2.7");
}
BENCHMARK(BM_FinalUdpAnswerGeneralVia);

// 50,000 records filed under their own Call-IDs; one more is linked and
// erased each pass (the sweep runs on every 16th link, as in service).
struct live_table {
    live_table()
    {
        for (int i = 0; i < 50'000; ++i) {
            sip_pending_packet* p = sip_pending_packet::make();
            link_pending_packet(p, call_id_of(i * 7919 % 50'000));
        }
    }
};

void BM_PendingTable(benchmark::State& state)
{
    server_half half;
    live_table table;
    sip_pending_packet* p = sip_pending_packet::make();
    const shared_string call_id = call_id_of(25'001);
    for (auto _ : state) {
        link_pending_packet(sip_pending_packet::of(pending_packet::add_reference(p)), call_id);
        erase_pending_packet(sip_pending_packet::of(pending_packet::add_reference(p)), call_id);
    }
    pending_packet* head = p;
    pending_packet::release(head);
}
BENCHMARK(BM_PendingTable);

// The same with the sweep on every link: its cost per link in service is
// a sixteenth of the difference to BM_PendingTable.
void BM_PendingTableSweepEveryLink(benchmark::State& state)
{
    server_half half;
    live_table table;
    sip_pending_packet* p = sip_pending_packet::make();
    const shared_string call_id = call_id_of(25'001);
    for (auto _ : state) {
        reset_pending_sweep_counter();
        link_pending_packet(sip_pending_packet::of(pending_packet::add_reference(p)), call_id);
        erase_pending_packet(sip_pending_packet::of(pending_packet::add_reference(p)), call_id);
    }
    pending_packet* head = p;
    pending_packet::release(head);
}
BENCHMARK(BM_PendingTableSweepEveryLink);

// Baseline of the sweep: one walk over the whole table computing every
// entry's age, as a sweep without the index by age would.
void BM_PendingSweepFullWalkBaseline(benchmark::State& state)
{
    server_half half;
    live_table table;
    for (auto _ : state) {
        const int64_t now = ticks_now(), f = counter_frequency;
        int old = 0;
        for (const auto& [key, entry] : pending_packets)
            old += (now - entry.packet->created + f / 2) / f > 600;
        benchmark::DoNotOptimize(old);
    }
}
BENCHMARK(BM_PendingSweepFullWalkBaseline);

// 100,000 dialogs; each pass numbers a BYE of one of them.
constexpr int dialog_count = 100'000;

void BM_NextDialogCseq(benchmark::State& state)
{
    dialog_ids.clear();
    std::vector<shared_string> call_ids;
    for (int i = 0; i < dialog_count; ++i) {
        call_ids.push_back(call_id_of(i));
        register_dialog_id(call_ids.back(), "a1b2c3d4", 1);
    }
    const shared_string tag("a1b2c3d4"), method("BYE");
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(next_dialog_cseq(method, call_ids[i], tag));
        i = (i + 7919) % dialog_count;
    }
    dialog_ids.clear();
}
BENCHMARK(BM_NextDialogCseq);

struct plain_entry {
    uint32_t next_cseq = 0;
    uint32_t invite_cseq = 0;
    uint8_t kind = 0;
};

void BM_NextDialogCseqStdMapBaseline(benchmark::State& state)
{
    std::map<std::string, plain_entry> map;
    std::vector<std::string> call_ids;
    for (int i = 0; i < dialog_count; ++i) {
        const shared_string id = call_id_of(i);
        call_ids.emplace_back(id.data(), size_t(id.length()));
        map[call_ids.back() + " a1b2c3d4"] = plain_entry{uint32_t(random_int() & 0x7fff), 0, 1};
    }
    const std::string tag("a1b2c3d4"), method("BYE");
    uint32_t i = 0;
    for (auto _ : state) {
        std::string key = call_ids[i];
        key += ' ';
        key += tag;
        auto it = map.find(key);
        uint32_t result = 0;
        if (it != map.end()) {
            if (method == "ACK" || method == "CANCEL")
                result = it->second.invite_cseq;
            else {
                result = it->second.next_cseq++;
                if (method == "INVITE")
                    it->second.invite_cseq = result;
            }
        }
        benchmark::DoNotOptimize(result);
        i = (i + 7919) % dialog_count;
    }
}
BENCHMARK(BM_NextDialogCseqStdMapBaseline);

// Ours and the baseline in short turns, the fastest round of each kept, so
// that their ratio holds up under the load of other processes.
void BM_NextDialogCseqAlternating(benchmark::State& state)
{
    dialog_ids.clear();
    std::map<std::string, plain_entry> map;
    std::vector<shared_string> ids;
    std::vector<std::string> plain_ids;
    for (int i = 0; i < dialog_count; ++i) {
        ids.push_back(call_id_of(i));
        register_dialog_id(ids.back(), "a1b2c3d4", 1);
        plain_ids.emplace_back(ids.back().data(), size_t(ids.back().length()));
        map[plain_ids.back() + " a1b2c3d4"] = plain_entry{1, 0, 1};
    }
    const shared_string tag("a1b2c3d4"), method("BYE");
    const std::string plain_tag("a1b2c3d4"), plain_method("BYE");
    constexpr int per_round = 20'000;
    double best_ours = 1e30, best_base = 1e30;
    uint32_t i = 0, sink = 0;
    for (auto _ : state) {
        int64_t t0 = ticks_now();
        for (int k = 0; k < per_round; ++k) {
            sink += next_dialog_cseq(method, ids[i], tag);
            i = (i + 7919) % dialog_count;
        }
        int64_t t1 = ticks_now();
        for (int k = 0; k < per_round; ++k) {
            std::string key = plain_ids[i];
            key += ' ';
            key += plain_tag;
            auto it = map.find(key);
            if (it != map.end())
                sink += plain_method == "ACK" || plain_method == "CANCEL" ? it->second.invite_cseq : it->second.next_cseq++;
            i = (i + 7919) % dialog_count;
        }
        int64_t t2 = ticks_now();
        best_ours = std::min(best_ours, double(t1 - t0) / per_round);
        best_base = std::min(best_base, double(t2 - t1) / per_round);
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ours_ns"] = best_ours;
    state.counters["baseline_ns"] = best_base;
    state.counters["ratio"] = best_ours / best_base;
    dialog_ids.clear();
}
BENCHMARK(BM_NextDialogCseqAlternating)->Iterations(40);

} // namespace
