// The transaction layer's look at a received message, and the server-side
// digest check.
//
// BM_FinishedAnswerFiling: the answers of a storm filed as finished
// transactions, from an empty table to range(0) records (a million: 32 s
// of 31,000 answers/s, one REGISTER's 200 each); "longest_us" is the
// longest single filing, the pause the table's growth makes on the SIP
// timer thread, the time per iteration the whole filing of one record.
// BM_MessageRepetition: 20,000 Call-IDs with 3 pending packets each (an
// INVITE, a 200 and an ACK); a received 180 matches the INVITE of one of
// them (rotating), stops its retransmission and goes on to the owner.
// BM_CheckAuthorization: a REGISTER with one correct Authorization against
// one credential; the nonce is put back into the set before each check (a
// set insert of one entry is counted in). BM_ThreeMd5Baseline: three
// one-block MD5s of the core's hash, the floor of a digest check.
//
// Baseline (release build on the shared 8-core machine under load 17-21;
// CPU time, median of 3; targets in brackets):
//   BM_MessageRepetition    1.43-1.53 us [at most 1 us: not met; the
//                           Call-ID look-up among 60,000 entries, the From
//                           tag of each stored message and the trace call]
//   BM_CheckAuthorization   1.48-1.50 us [at most 3 us: met]
//   BM_ThreeMd5Baseline     0.58-0.59 us: the check costs 2.6x three MD5s
//                           [within 1.5x: not met; the parameter reads,
//                           hex texts and the nonce set account for the rest]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "core/neighbours.h"
#include "crypto/hash.h"
#include "core/text_utils.h"
#include "crypto/hmac.h"
#include "sip/digest_auth.h"
#include "sip/finished_answers.h"
#include "sip/pending_packets.h"
#include "sip/sip_message.h"
#include "sip/transactions.h"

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
        const auto saved = bus_handlers.to_control;
        bus_handlers.to_control = {};
        telmond_soap();
        bus_handlers.to_control = saved;
    }
};

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

void file(const std::string& call_id, const std::string& first_line, const char* cseq)
{
    sip_pending_packet* p = sip_pending_packet::make();
    p->message = sip_message::from_text(text(first_line + "\r\nFrom: <sip:201@pbx.example>;tag=our-tag\r\n"
                                                          "To: <sip:300@example.net>;tag=peer\r\nCall-ID: " +
                                             call_id + "\r\nCSeq: " + cseq + "\r\n\r\n"));
    p->transport = 1;
    link_pending_packet(p, text(call_id));
}

void BM_MessageRepetition(benchmark::State& state)
{
    server_half half;
    const int calls = 20000;
    std::vector<sip_message> received;
    for (int i = 0; i < calls; ++i) {
        const std::string call_id = "call-" + std::to_string(i * 7919) + "@pbx.example";
        file(call_id, "INVITE sip:300@example.net SIP/2.0", "5 INVITE");
        file(call_id, "SIP/2.0 200 OK", "5 INVITE");
        file(call_id, "ACK sip:300@example.net SIP/2.0", "5 ACK");
        if (i % 97 == 0) {
            received.push_back(sip_message::from_text(
                text("SIP/2.0 180 Ringing\r\nFrom: <sip:201@pbx.example>;tag=our-tag\r\nTo: <sip:300@example.net>"
                     ";tag=peer\r\nCall-ID: " + call_id + "\r\nCSeq: 5 INVITE\r\n\r\n")));
            // The fields are read once, as the receive filter does.
            message_repetition(received.back());
        }
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(message_repetition(received[i]));
        if (++i == received.size())
            i = 0;
    }
}
BENCHMARK(BM_MessageRepetition);

void BM_CheckAuthorization(benchmark::State& state)
{
    server_half half;
    const shared_string nonce = "0123456789abcdef0123456789abcdef";
    const shared_string response = digest_response(nonce, "201", "pbx.example", "secret-password", "REGISTER",
                                                   "sip:pbx.example", "", "", "");
    sip_message request = sip_message::from_text(text(
        "REGISTER sip:pbx.example SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.20;received=192.0.2.20\r\n"
        "From: <sip:201@pbx.example>;tag=1\r\nTo: <sip:201@pbx.example>\r\nCall-ID: reg-1\r\nCSeq: 1 REGISTER\r\n"
        "Authorization: Digest username=\"201\",realm=\"pbx.example\",nonce=\"" + std::string(view_of(nonce)) +
        "\",uri=\"sip:pbx.example\",response=\"" + std::string(view_of(response)) + "\",algorithm=MD5\r\n\r\n"));
    const sip_credentials credentials = {{"201", "secret-password"}};
    nonce_set nonces;
    for (auto _ : state) {
        nonces.insert(nonce);
        if (check_authorization(request, nonces, "pbx.example", credentials))
            state.SkipWithError("refused");
    }
}
BENCHMARK(BM_CheckAuthorization);

void BM_ThreeMd5Baseline(benchmark::State& state)
{
    const std::string a = "201:pbx.example:secret-password";
    const std::string b = "REGISTER:sip:pbx.example";
    const std::string c = "0123456789abcdef0123456789abcdef:0123456789abcdef0123456789abcdef:"
                          "0123456789abcdef0123456789abcdef";
    uint8_t out[md5_size];
    for (auto _ : state) {
        md5(reinterpret_cast<const uint8_t*>(a.data()), a.size(), out);
        md5(reinterpret_cast<const uint8_t*>(b.data()), b.size(), out);
        md5(reinterpret_cast<const uint8_t*>(c.data()), c.size(), out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ThreeMd5Baseline);

void BM_FinishedAnswerFiling(benchmark::State& state)
{
    server_half half;
    const int records = int(state.range(0));
    sip_message m = sip_message::from_text(
        text("REGISTER sip:pbx.example SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-1;received=192.0.2.20\r\n"
             "From: <sip:201@pbx.example>;tag=1\r\nTo: <sip:201@pbx.example>;tag=2\r\nCall-ID: reg-1\r\n"
             "CSeq: 1 REGISTER\r\n\r\n"));
    const shared_string address = "\xc0\x00\x02\x14";
    const shared_string bytes(std::string(420, 'a').c_str());
    std::vector<shared_string> call_ids;
    call_ids.reserve(size_t(records));
    for (int i = 0; i < records; ++i)
        call_ids.push_back(text("storm-" + std::to_string(i) + "@192.0.2.20"));
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clear_finished_answers();
        state.ResumeTiming();
        for (int i = 0; i < records; ++i) {
            m.call_id() = call_ids[size_t(i)];
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(keep_sent_answer(m, 1, address, 5060, shared_string(), bytes));
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
            longest = std::max(longest, took.count());
        }
    }
    clear_finished_answers();
    state.SetItemsProcessed(int64_t(state.iterations()) * records);
    state.counters["longest_us"] = longest;
}
BENCHMARK(BM_FinishedAnswerFiling)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
