// A call port's in-dialog BYE: route set of 3 entries, 5 identity headers
// and the Contact, through send_request and the send path up to the posted
// message 57; against a baseline that formats the same request text with
// snprintf into a fixed buffer.
//
// Baseline (release build on the shared 8-core machine under load 17-20;
// CPU time, medians of 3; targets in brackets):
//   BM_SendInDialogBye                  12.8 us, 75-78k requests/s [at least
//                                       150k/s: not met]
//   BM_SendInDialogByeSnprintfBaseline  0.70 us: ours is about 18x [at most
//                                       3x: not met]. send_packet alone (the
//                                       send path's own benchmark) takes
//                                       5.5-7.5 us of it; the rest is the
//                                       request's copies (route list, Contact,
//                                       last_request) and the header list.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/neighbours.h"
#include "sip/dialog_keys.h"
#include "sip/neighbours.h"
#include "sip/pending_packets.h"

using namespace pbx;

namespace {

struct server_half {
    server_half()
    {
        neighbours.destroy_pending_packet = destroy_sip_pending_packet;
        sip_neighbours.call_port_info = [](int32_t port, sip_port_info& out) {
            const call_port* p = port_at(port);
            if (!p || p->port_index != port)
                return false;
            out.in_use = true;
            out.call_id = p->call_id;
            return true;
        };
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
    static void tidy()
    {
        clear_pending_packets();
        srv_run_mutex.unlock("bench", 3);
        empty_out_queue();
        srv_run_mutex.lock("bench", 4);
    }
};

call_port& answered_port()
{
    create_port_table();
    const int32_t index = allocate_call_port("9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.44", "a1b2c3");
    call_port& port = port_table[size_t(index)];
    port.port_index = index;
    port.call_id = "9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.44";
    port.local_party = name_addr::from_text("\"Alice\" <sip:201@pbx.example>;tag=a1b2c3");
    port.remote_party = name_addr::from_text("<sip:300@example.net>;tag=x9y8");
    port.route_sets["x9y8"].list = {name_addr::from_text("<sip:192.0.2.7:5060;lr>"),
                                    name_addr::from_text("<sip:192.0.2.8:5060;lr>"),
                                    name_addr::from_text("<sip:300@192.0.2.9:5060>")};
    port.route_sets["x9y8"].fixed = true;
    port.asserted_identity = "\"Alice\" <sip:201@pbx.example>";
    port.preferred_identity = "<sip:201@pbx.example>";
    port.remote_party_id = "\"Alice\" <sip:201@pbx.example>;party=calling;screen=yes";
    port.privacy = "none";
    port.charging_vector = "icid-value=1234bc9876e;icid-generated-at=192.0.2.44";
    port.expand_route();
    register_dialog_id(port.call_id, "a1b2c3", 1);
    return port;
}

void BM_SendInDialogBye(benchmark::State& state)
{
    server_half half;
    call_port& port = answered_port();
    int n = 0;
    for (auto _ : state) {
        port.request_count = 0;
        port.last_request.clear();
        port.send_bye();
        if (++n == 1024) {
            state.PauseTiming();
            server_half::tidy();
            n = 0;
            state.ResumeTiming();
        }
    }
    state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    dialog_ids.clear();
    port_table.clear();
}
BENCHMARK(BM_SendInDialogBye);

// The same request text, formatted into a fixed buffer.
void BM_SendInDialogByeSnprintfBaseline(benchmark::State& state)
{
    char buffer[2048];
    unsigned cseq = 1;
    for (auto _ : state) {
        const int n = std::snprintf(
            buffer, sizeof buffer,
            "BYE %s SIP/2.0\r\nVia: SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-%08x%08x%08x%08x;rport\r\n"
            "Route: %s\r\nRoute: %s\r\nFrom: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %u %s\r\nMax-Forwards: 70\r\n"
            "Contact: <%s>\r\nP-Asserted-Identity: %s\r\nP-Preferred-Identity: %s\r\nRemote-Party-ID: %s\r\n"
            "Privacy: %s\r\nP-Charging-Vector: %s\r\nContent-Length: 0\r\n\r\n",
            "sip:300@192.0.2.9:5060", cseq, cseq * 7, cseq * 13, cseq * 31, "<sip:192.0.2.7:5060;lr>",
            "<sip:192.0.2.8:5060;lr>", "\"Alice\" <sip:201@pbx.example>;tag=a1b2c3",
            "<sip:300@example.net>;tag=x9y8", "9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.44", cseq, "BYE",
            "sip:201@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}", "\"Alice\" <sip:201@pbx.example>",
            "<sip:201@pbx.example>", "\"Alice\" <sip:201@pbx.example>;party=calling;screen=yes", "none",
            "icid-value=1234bc9876e;icid-generated-at=192.0.2.44");
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
        ++cseq;
    }
    state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendInDialogByeSnprintfBaseline);

} // namespace
