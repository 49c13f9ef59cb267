// The SIP message on its hot paths: parsing a received INVITE when only the
// transaction's keys are read, writing and assembling it for sending, and
// the packet log when nothing selects the packet. Each against its
// baseline: a naive eager parser (std::string lines in a std::map), and a
// plain snprintf of the same wire text.
//
// Baseline (release build on a shared 8-core machine under load 13-16,
// pinned to one core; targets in brackets). The alternating benchmarks run
// ours and the baseline in turns and keep the fastest round of each, so
// their ratio holds up under the load of other processes:
//   BM_ParseInviteAlternating    ours 345-377 ns, naive 950-1010 ns:
//                                2.6-2.9 times faster [at least 3 times: not met]
//                                (2.7 million messages a second [at least 300k: met])
//   BM_WriteAssembleAlternating  ours 1.35-1.97 us, snprintf 420-700 ns:
//                                2.8-3.1 times its time [at most 1.5 times: not met]
//   BM_LogSipPacketOff           46-55 ns [at most 100 ns: met]
// Medians of 9 repetitions of the plain ones in the same session:
//   BM_ParseInvite 696 ns, naive 1194 ns; BM_WriteAssemble 2800 ns, snprintf
//   927 ns; BM_WriteAssembleSdp (a copy per pass, the offer written from its
//   session each time) 6455 ns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "core/encoding.h"
#include "core/settings_reader.h"
#include "sip/packet_assembly.h"
#include "sip/packet_log.h"
#include "sip/sip_message.h"
#include "sip/sip_settings.h"

using namespace pbx;

namespace {

// 12 header lines and an SDP offer, 1.2 KB.
const char* const invite =
    "INVITE sip:+4930123456@pbx.example.com;user=phone SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.44:5060;branch=z9hG4bK-524287-1---8d3f0a1c2b3e4f50;rport\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:alice@192.0.2.44:5060;transport=udp>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-"
    "AABBCCDDEEFF>\"\r\n"
    "To: <sip:+4930123456@pbx.example.com;user=phone>\r\n"
    "From: \"Alice Example\" <sip:alice@pbx.example.com>;tag=1a2b3c4d5e6f\r\n"
    "Call-ID: 9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.44\r\n"
    "CSeq: 102 INVITE\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE, UPDATE, PRACK\r\n"
    "Supported: replaces, timer, norefersub, path, outbound\r\n"
    "User-Agent: Example Phone 4.2.1 (build 20240101)\r\n"
    "Session-Expires: 1800;refresher=uac\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 435\r\n"
    "\r\n"
    "v=0\r\n"
    "o=alice 3724394400 3724394401 IN IP4 192.0.2.44\r\n"
    "s=Example Phone\r\n"
    "c=IN IP4 192.0.2.44\r\n"
    "t=0 0\r\n"
    "m=audio 40000 RTP/AVP 9 0 8 18 101\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=fmtp:18 annexb=no\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n"
    "a=ptime:20\r\n"
    "a=maxptime:150\r\n"
    "a=rtcp:40001 IN IP4 192.0.2.44\r\n"
    "a=ssrc:2864434397 cname:alice@example\r\n"
    "a=label:main-audio-stream\r\n"
    "a=sendrecv\r\n";

// ---- parsing ----

void BM_ParseInvite(benchmark::State& state)
{
    const shared_string text(invite);
    for (auto _ : state) {
        const sip_message m = sip_message::from_text(text);
        benchmark::DoNotOptimize(m.call_id().length());
        benchmark::DoNotOptimize(m.cseq());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseInvite);

// Every line copied into std::string, the headers into a map by their
// lower-case names, the body copied: what an eager parser does.
struct naive_message {
    std::string start_line;
    std::multimap<std::string, std::string> headers;
    std::string body;

    explicit naive_message(const std::string& text)
    {
        size_t at = 0;
        auto next_line = [&] {
            const size_t end = text.find("\r\n", at);
            std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? text.size() : end + 2;
            return line;
        };
        start_line = next_line();
        while (at < text.size()) {
            std::string line = next_line();
            if (line.empty())
                break;
            const size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            size_t v = colon == std::string::npos ? line.size() : colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            headers.emplace(std::move(name), line.substr(v));
        }
        body = text.substr(at);
    }
};

void BM_ParseInviteNaive(benchmark::State& state)
{
    const std::string text(invite);
    for (auto _ : state) {
        const naive_message m(text);
        benchmark::DoNotOptimize(m.headers.find("call-id")->second.size());
        benchmark::DoNotOptimize(std::stoul(m.headers.find("cseq")->second));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseInviteNaive);

// ---- writing and assembly ----

const address_port& local_socket()
{
    static const address_port local(ip_text_to_bytes("192.0.2.1"), 5060);
    return local;
}

// The INVITE as the server half forwards it: our Via on top, our Contact,
// the offer with the socket's placeholders; written once, so its body is
// text from then on.
sip_message forwarded_invite()
{
    sip_message m = sip_message::from_text(invite);
    m.via().insert(m.via().begin(), shared_string("SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-"
                                                  "0123456789abcdef0123456789abcdef"));
    m.contact().clear();
    m.contact().push_back(name_addr::from_text("<sip:alice@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"));
    sdp_session& offer = m.body().at(0).sdp.at(0);
    offer.origin_address = "{x-pre-adrs}";
    offer.connection_address = "{x-pre-adrs}";
    m.write("udp");
    return m;
}

void BM_WriteAssemble(benchmark::State& state)
{
    sip_message m = forwarded_invite();
    const shared_string media_port("10000"), transport("udp");
    size_t bytes = 0;
    for (auto _ : state) {
        shared_string method;
        const shared_string wire = assemble_sip_packet(m.write(transport), local_socket(), media_port, transport, method);
        bytes = size_t(wire.length());
        benchmark::DoNotOptimize(wire.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_WriteAssemble);

// The same with the offer still a session description: each write turns
// it into text again (a copy of the message per pass).
void BM_WriteAssembleSdp(benchmark::State& state)
{
    sip_message prepared = sip_message::from_text(invite);
    prepared.body();
    const shared_string media_port("10000"), transport("udp");
    for (auto _ : state) {
        sip_message m = prepared;
        shared_string method;
        const shared_string wire = assemble_sip_packet(m.write(transport), local_socket(), media_port, transport, method);
        benchmark::DoNotOptimize(wire.data());
    }
}
BENCHMARK(BM_WriteAssembleSdp);

// The same wire text from values at hand with one snprintf.
const std::string& snprintf_body()
{
    static const std::string body = "v=0\r\n"
                                    "o=alice 3724394400 3724394401 IN IP4 192.0.2.1\r\n"
                                    "s=Example Phone\r\n"
                                    "c=IN IP4 192.0.2.1\r\n"
                                    "t=0 0\r\n"
                                    "m=audio 40000 RTP/AVP 9 0 8 18 101\r\n"
                                    "a=rtpmap:9 G722/8000\r\n"
                                    "a=rtpmap:0 PCMU/8000\r\n"
                                    "a=rtpmap:8 PCMA/8000\r\n"
                                    "a=rtpmap:18 G729/8000\r\n"
                                    "a=fmtp:18 annexb=no\r\n"
                                    "a=rtpmap:101 telephone-event/8000\r\n"
                                    "a=fmtp:101 0-16\r\n"
                                    "a=ptime:20\r\n"
                                    "a=maxptime:150\r\n"
                                    "a=rtcp:40001 IN IP4 192.0.2.44\r\n"
                                    "a=ssrc:2864434397 cname:alice@example\r\n"
                                    "a=label:main-audio-stream\r\n"
                                    "a=sendrecv\r\n";
    return body;
}

int snprintf_invite(char* buffer, size_t size)
{
    const std::string& body = snprintf_body();
    return std::snprintf(
        buffer, size,
        "%s %s SIP/2.0\r\nVia: SIP/2.0/%s %s:%d;branch=%s\r\nVia: %s\r\nFrom: %s\r\nTo: %s\r\nCall-ID: %s\r\n"
        "CSeq: %u %s\r\nMax-Forwards: %d\r\nContact: <sip:alice@%s:%d;transport=%s>\r\nSession-Expires: %s\r\n"
        "User-Agent: %s\r\nSupported: %s\r\nAllow: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n%s",
        "INVITE", "sip:+4930123456@pbx.example.com;user=phone", "udp", "192.0.2.1", 5060,
        "z9hG4bK-0123456789abcdef0123456789abcdef",
        "SIP/2.0/UDP 192.0.2.44:5060;branch=z9hG4bK-524287-1---8d3f0a1c2b3e4f50;rport",
        "\"Alice Example\" <sip:alice@pbx.example.com>;tag=1a2b3c4d5e6f",
        "<sip:+4930123456@pbx.example.com;user=phone>", "9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.44", 102u,
        "INVITE", 70, "192.0.2.1", 5060, "udp", "1800;refresher=uac", "Example Phone 4.2.1 (build 20240101)",
        "replaces, timer, norefersub, path, outbound",
        "INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE, UPDATE, PRACK", "application/sdp",
        int(body.size()), body.c_str());
}

void BM_WriteAssembleSnprintf(benchmark::State& state)
{
    static char buffer[4096];
    int n = 0;
    for (auto _ : state) {
        n = snprintf_invite(buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["bytes"] = double(n);
}
BENCHMARK(BM_WriteAssembleSnprintf);

// ---- both sides in one run ----

// On a shared machine the time of one benchmark depends on what else runs
// meanwhile; these alternate ours and the baseline in short rounds and keep
// the fastest round of each, so that their ratio is measured under the same
// conditions.
template <class Ours, class Baseline>
void alternate(benchmark::State& state, Ours&& ours, Baseline&& baseline)
{
    double best_ours = 1e18, best_baseline = 1e18;
    for (auto _ : state) {
        for (int round = 0; round < 300; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 100; ++i)
                ours();
            const auto t1 = std::chrono::steady_clock::now();
            for (int i = 0; i < 100; ++i)
                baseline();
            const auto t2 = std::chrono::steady_clock::now();
            best_ours = std::min(best_ours, std::chrono::duration<double, std::nano>(t1 - t0).count() / 100);
            best_baseline = std::min(best_baseline, std::chrono::duration<double, std::nano>(t2 - t1).count() / 100);
        }
    }
    state.counters["ours_ns"] = best_ours;
    state.counters["baseline_ns"] = best_baseline;
    state.counters["ratio"] = best_ours / best_baseline;
}

void BM_ParseInviteAlternating(benchmark::State& state)
{
    const shared_string text(invite);
    const std::string copy(invite);
    alternate(
        state,
        [&] {
            const sip_message m = sip_message::from_text(text);
            benchmark::DoNotOptimize(m.call_id().length());
            benchmark::DoNotOptimize(m.cseq());
        },
        [&] {
            const naive_message m(copy);
            benchmark::DoNotOptimize(m.headers.find("call-id")->second.size());
            benchmark::DoNotOptimize(std::stoul(m.headers.find("cseq")->second));
        });
}
BENCHMARK(BM_ParseInviteAlternating)->Iterations(1);

void BM_WriteAssembleAlternating(benchmark::State& state)
{
    sip_message m = forwarded_invite();
    const shared_string media_port("10000"), transport("udp");
    static char buffer[4096];
    alternate(
        state,
        [&] {
            shared_string method;
            const shared_string wire =
                assemble_sip_packet(m.write(transport), local_socket(), media_port, transport, method);
            benchmark::DoNotOptimize(wire.data());
        },
        [&] {
            benchmark::DoNotOptimize(snprintf_invite(buffer, sizeof buffer));
            benchmark::DoNotOptimize(buffer);
        });
}
BENCHMARK(BM_WriteAssembleAlternating)->Iterations(1);

// ---- packet log ----

shared_string default_settings(int index)
{
    static const shared_string off("false"), none;
    return index == setting_log_sip_watchlist ? none : off;
}

void BM_LogSipPacketOff(benchmark::State& state)
{
    const settings_reader saved = ctrl_read_registry;
    ctrl_read_registry = default_settings;
    const shared_string text(invite), method("INVITE");
    const address_port remote(ip_text_to_bytes("198.51.100.7"), 5060);
    for (auto _ : state)
        log_sip_packet(0, 1024, text, method, "Tx", local_socket(), remote);
    ctrl_read_registry = saved;
}
BENCHMARK(BM_LogSipPacketOff);

} // namespace
