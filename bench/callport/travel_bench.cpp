// The new-call path of the call ports' entry, which every new INVITE takes.
//   BM_NewInvitePath: a parsed INVITE through travel_forward: the rate
//     window, the CPU check, port allocation, prepare, message 31 and the
//     100 "Trying"; the port is freed after each iteration (message 16).
//     Parsing is not measured. Target: at least 30,000 per second.
//   BM_RateWindow: the rate-window check alone. Target: at most 50 ns.
//   BM_CopyInvite: the copy of the parsed INVITE each iteration makes, the
//     floor under BM_NewInvitePath.
//
// Baseline (release build, shared 8-core machine; targets in brackets):
//   BM_NewInvitePath   (see the closing note of the change)
//   BM_RateWindow
//   BM_CopyInvite
//
// BM_RegisterToTag (release build, one core of the loaded shared 15-core
// machine, medians of three repetitions, three runs): 364-399 ns; its
// baseline BM_RegisterToTagFormatted 505-560 ns.
#include "callport/travel.h"

#include <benchmark/benchmark.h>

#include <string>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "callport/requests.h"
#include "core/format_text.h"
#include "core/neighbours.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "media/codec_registry.h"
#include "net/dns_resolver.h"
#include "sip/dialog_keys.h"
#include "sip/pending_packets.h"
#include "sip/sip_message.h"

using namespace pbx;

namespace {

int64_t fake_now = 0;
// Each INVITE arrives a second after the one before: the window always has
// room and drops one stamp per check.
int64_t one_second_later()
{
    fake_now += counter_frequency > 0 ? counter_frequency : 1000;
    return fake_now;
}

void setting(const char* name, const char* value)
{
    tlv_builder b;
    b.add(85, name);
    b.add(159, value);
    soap_setting(b.body());
}

void drain_out_queue()
{
    const auto saved = bus_handlers.to_control;
    bus_handlers.to_control = {};
    srv_run_mutex.unlock("travel_bench", 2);
    telmond_soap();
    srv_run_mutex.lock("travel_bench", 3);
    bus_handlers.to_control = saved;
}

const char invite_text[] = "INVITE sip:201@192.0.2.1 SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 192.0.2.17:5060;branch=z9hG4bK-776asdhds\r\n"
                           "Max-Forwards: 70\r\n"
                           "From: \"Bob\" <sip:300@example.net>;tag=1928301774\r\n"
                           "To: <sip:201@pbx.example>\r\n"
                           "Call-ID: a84b4c76e66710@192.0.2.17\r\n"
                           "CSeq: 314159 INVITE\r\n"
                           "Contact: <sip:300@192.0.2.17:5060>\r\n"
                           "Content-Length: 0\r\n\r\n";

struct setup_scope {
    setup_scope()
    {
        neighbours.destroy_pending_packet = destroy_sip_pending_packet;
        dns_hosts_path = "/nonexistent/hosts";
        the_dns_resolver.current_dns_server = shared_string("\x7f\0\0\1", 4);
        invite_window_clock = one_second_later;
        srv_run_mutex.lock("travel_bench", 1);
        reset_codec_registry();
        init_codec_ids();
        setting("max_udp_invite", "10");
        setting("performance_limit", "50");
        create_port_table();
    }
    ~setup_scope()
    {
        clear_pending_packets();
        drain_out_queue();
        srv_run_mutex.unlock("travel_bench", 4);
    }
};

void BM_NewInvitePath(benchmark::State& state)
{
    setup_scope scope;
    sip_message parsed = sip_message::from_text(invite_text);
    parsed.source = address_port(shared_string("\xc0\0\2\x11", 4), 5060);
    parsed.transport = 1;
    parsed.connection = "udp:1";
    // Every header the path reads is cut out once, as the receive filter's
    // reads would have done.
    parsed.via();
    parsed.from();
    parsed.to();
    parsed.contact();
    parsed.request_uri();
    int n = 0;
    for (auto _ : state) {
        sip_message m = parsed;
        travel_forward(m);
        if (!is_port_index(m.port))
            state.SkipWithError("the INVITE got no port");
        call_port::erase_call_port(m.port);
        if (++n % 256 == 0) {
            state.PauseTiming();
            clear_pending_packets();
            drain_out_queue();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewInvitePath);

void BM_RateWindow(benchmark::State& state)
{
    invite_rate_window window;
    int64_t now = 0;
    const int64_t step = counter_frequency > 0 ? counter_frequency / 100 : 10;
    for (auto _ : state) {
        now += step;
        benchmark::DoNotOptimize(window.admit(now, counter_frequency, 253));
    }
}
BENCHMARK(BM_RateWindow);

void BM_CopyInvite(benchmark::State& state)
{
    sip_message parsed = sip_message::from_text(invite_text);
    parsed.via();
    parsed.from();
    parsed.to();
    parsed.contact();
    for (auto _ : state) {
        sip_message m = parsed;
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_CopyInvite);

// The To tag of a REGISTER that came without one (BM_RegisterToTag), hashed
// where its text is built. Baseline BM_RegisterToTagFormatted: the text
// written by format_text, md5_hex of it and its first ten digits.
const char register_text[] = "REGISTER sip:pbx.example SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK-1\r\n"
                             "From: <sip:201@pbx.example>;tag=f1\r\nTo: <sip:201@pbx.example>\r\n"
                             "Call-ID: 9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.7\r\nCSeq: 1234 REGISTER\r\n"
                             "Contact: <sip:201@192.0.2.7:5060>\r\nContent-Length: 0\r\n\r\n";

void BM_RegisterToTag(benchmark::State& state)
{
    const sip_message m = sip_message::from_text(register_text);
    m.request_uri();
    for (auto _ : state)
        benchmark::DoNotOptimize(register_to_tag(m));
}
BENCHMARK(BM_RegisterToTag);

void BM_RegisterToTagFormatted(benchmark::State& state)
{
    const sip_message m = sip_message::from_text(register_text);
    m.request_uri();
    for (auto _ : state) {
        shared_string text;
        format_text(text, "%s %s %d", 3, format_arg_string(m.request_uri().to_string()),
                    format_arg_string(m.call_id()), format_arg_int(int32_t(m.cseq())));
        benchmark::DoNotOptimize(md5_hex(text).left(10));
    }
}
BENCHMARK(BM_RegisterToTagFormatted);

} // namespace
