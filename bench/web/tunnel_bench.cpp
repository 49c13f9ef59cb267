// The tunnel loop: N datagram frames of 1 KB (a SIP message from a peer)
// arrive in one read of a tunnel connection and are taken one after the
// other from the front of its input. The cost per frame must not grow with
// N (no copying of the rest of the input for each frame): compare the
// per-frame time of N = 10,000 with N = 10 (target: at most 1.3x).
#include "core/settings_reader.h"
#include "net/access_list.h"
#include "net/neighbours.h"
#include "net/tunnel_frame.h"
#include "web/connection_table.h"
#include "web/neighbours.h"
#include "web/tunnel.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace pbx;

namespace {

// Ten thousand frames are 10 MB in one read: the request size limit is
// raised above it, as a tunnel peer that sends in bulk needs.
shared_string read_setting(int index)
{
    if (index == setting_max_tcp_length)
        return shared_string("16777216");
    return default_settings_reader(index);
}

int64_t datagrams_seen = 0;
void count_datagram(const shared_string&, const shared_string&, const address_port&, const address_port&,
                    const shared_string&)
{
    ++datagrams_seen;
}

shared_string frames(int n)
{
    std::string sip = "OPTIONS sip:pbx.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:40000;branch=z9hG4bK1\r\n"
                      "From: <sip:40@pbx.example.com>;tag=1\r\nTo: <sip:pbx.example.com>\r\nCall-ID: abc\r\n"
                      "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n";
    // 28 bytes of frame heads and address records around the message.
    sip += "X-Pad: " + std::string(1024 - 28 - 11 - sip.size(), 'x') + "\r\n\r\n";
    const shared_string inner = shared_string::concat(
        shared_string::concat(make_tunnel_frame(1, shared_string(sip.data(), int(sip.size()))),
                              make_tunnel_frame(2, shared_string("\x0a\x00\x00\x05\x9c\x40", 6))),
        make_tunnel_frame(3, shared_string("\xc0\xa8\x01\x02\x13\xc4", 6)));
    const shared_string one = make_tunnel_frame(1, inner);
    shared_string all;
    for (int i = 0; i < n; ++i)
        all.append(one);
    return all;
}

void tunnel_loop_frames(benchmark::State& state)
{
    const int n = int(state.range(0));
    ctrl_read_registry = read_setting;
    net_neighbours.post_incoming_packet = count_datagram;
    const shared_string data = frames(n);
    if (data.length() != n * 1024)
        state.SkipWithError("frames are not 1 KB");
    http_request& c = create_connection();
    c.kind = connection_tunnel;
    // A trusted source: its datagrams are not counted as failures.
    access_list_add_temporary(address_port(shared_string("\x0a\x00\x00\x05", 4), 40000), 32, true, access_udp, 3600,
                              shared_string("bench"));
    datagrams_seen = 0;
    for (auto _ : state) {
        c.on_input(data, 0);
        benchmark::DoNotOptimize(c.input);
    }
    if (datagrams_seen != int64_t(state.iterations()) * n || !c.input.empty())
        state.SkipWithError("frames lost");
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete_connection(c.id);
}

} // namespace

BENCHMARK(tunnel_loop_frames)->Arg(10)->Arg(10000);

// Baseline (release build, CPU time on a loaded shared 8-core machine):
//   N = 10:      923 ns per frame
//   N = 10,000:  879 ns per frame (ratio 0.95, target at most 1.3)
