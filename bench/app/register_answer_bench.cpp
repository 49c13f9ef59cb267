// The registrar's two answers on the wire, each against its baseline:
//
// BM_Register200Assembly: the 200 of a REGISTER as the registrar makes it
// (make_response from the parsed request, the Contact echoed with its
// granted expiry, the Server header), written into the bus-encoded packet
// and assembled into wire text for the socket, as the server and control
// halves do for every registration. Baseline BM_Register200Snprintf: the
// same wire text from values at hand with one snprintf.
//
// BM_BusyRefusal: the 503 of a storm's fresh REGISTER (refuse_when_busy
// with a backlog that has lasted) and its assembly. Baseline
// BM_ParsedRefusal: the same 503 the ordinary way, the request parsed,
// make_response, write and assembly.
//
// BM_RegisterParseFields: a received REGISTER parsed and the fields read
// that the receive path and the registrar read.
//
// BM_RegisterSoundness: the soundness check every received REGISTER
// passes (message_fault of the datagram), which reads its head once.
//
// BM_RegisterRequestMove: a received REGISTER, its fields read, moved into
// a waiting list's node and back, as a request that waits for its
// binding's policy or for the control half was kept.
//
// Run: build/release/app_bench --benchmark_filter='Register200|Refusal|Soundness'
//
// Release build on the shared 15-core machine under heavy load from other
// builds, pinned to one core, medians of three runs of five repetitions:
//   BM_Register200Assembly  1.30-1.63 us, snprintf 0.44-0.46 us: 2.9-3.7
//                           times its time (1.82-1.93 us, 4.1-4.3 times,
//                           before the packet was read in place, the fixed
//                           texts appended with known lengths and the
//                           request's From and To split once for all its
//                           answers; what is left: the copied request's
//                           strings shared and released, the write and the
//                           assembly each a pass)
//   BM_RegisterParseFields  1.81-2.07 us (1.98-3.47 us before the header
//                           cuts were taken over rather than copied, list
//                           items cut straight from the line's buffer and
//                           the tag told by its bytes; fastest of three
//                           runs 1.81 against 1.98)
//   BM_RegisterSoundness    0.59-0.86 us (1.27-1.36 us when every line was
//                           scanned twice and addresses byte by byte)
//   BM_BusyRefusal          0.78-1.48 us, parsed 2.30-2.56 us: 1.7-3.1
//                           times cheaper, the assembly included
// Instructions per pass (callgrind, the slope between a short and a long
// run, so the set-up drops out), a figure the machine's load does not
// move:
//   BM_Register200Assembly  14,252 (14,490 before empty strings moved in
//                           line and pinned buffers were read without the
//                           ring lock)
//   BM_RegisterRequestMove  3,861 for the two moves and the shell's end:
//                           a held request now goes on to the pending
//                           requests with its list node, one such move
//                           fewer per new binding
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "core/encoding.h"
#include "sip/busy_refusal.h"
#include "sip/message_soundness.h"
#include "sip/name_addr.h"
#include "sip/packet_assembly.h"
#include "sip/sip_message.h"

using namespace pbx;

namespace {

const char* const register_request = "REGISTER sip:pbx.example.com SIP/2.0\r\n"
                                     "Via: SIP/2.0/UDP 192.0.2.44:5060;branch=z9hG4bK-524287-1---8d3f0a1c;rport\r\n"
                                     "Max-Forwards: 70\r\n"
                                     "Contact: <sip:201@192.0.2.44:5060;transport=udp>\r\n"
                                     "To: <sip:201@pbx.example.com>\r\n"
                                     "From: <sip:201@pbx.example.com>;tag=1a2b3c4d\r\n"
                                     "Call-ID: 9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.44\r\n"
                                     "CSeq: 2 REGISTER\r\n"
                                     "Expires: 3600\r\n"
                                     "User-Agent: Example Phone 4.2.1\r\n"
                                     "Content-Length: 0\r\n"
                                     "\r\n";

const address_port& local_socket()
{
    static const address_port local(ip_text_to_bytes("192.0.2.1"), 5060);
    return local;
}

// The baseline's text, which BM_Register200Assembly must write too.
int snprintf_200(char* buffer, size_t size)
{
    return std::snprintf(buffer, size,
                         "SIP/2.0 %d %s\r\nVia: %s\r\nFrom: %s\r\nTo: %s;tag=%s\r\nCall-ID: %s\r\nCSeq: %u %s\r\n"
                         "Contact: <sip:201@%s:%d;transport=%s>;expires=%s\r\nServer: %s\r\nContent-Length: %d\r\n\r\n",
                         200, "OK", "SIP/2.0/UDP 192.0.2.44:5060;branch=z9hG4bK-524287-1---8d3f0a1c;rport",
                         "<sip:201@pbx.example.com>;tag=1a2b3c4d", "<sip:201@pbx.example.com>", "12345",
                         "9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.44", 2u, "REGISTER", "192.0.2.44", 5060, "udp",
                         "3601", "telmond/66.0", 0);
}

void BM_Register200Assembly(benchmark::State& state)
{
    const sip_message request = sip_message::from_text(register_request);
    const shared_string transport("udp"), no_media, ok("OK"), expires("3601");
    const shared_string server_name("Server"), server("telmond/66.0");
    size_t bytes = 0;
    shared_string last;
    for (auto _ : state) {
        sip_message answer = sip_message::make_response(200, ok, request);
        answer.to().set_tag("12345");
        for (const name_addr& c : request.contact()) {
            name_addr echoed = name_addr::from_uri(c.uri());
            echoed.set_expires(expires);
            answer.contact().push_back(std::move(echoed));
        }
        answer.add_header(server_name, server);
        shared_string method;
        const shared_string wire =
            assemble_sip_packet(answer.write(transport), local_socket(), no_media, transport, method);
        bytes = size_t(wire.length());
        benchmark::DoNotOptimize(wire.data());
        last = wire;
    }
    state.counters["bytes"] = double(bytes);
    char expected[2048];
    const int n = snprintf_200(expected, sizeof expected);
    if (std::string_view(last.data(), size_t(last.length())) != std::string_view(expected, size_t(n)))
        state.SkipWithError("the 200 differs from the baseline's text");
}
BENCHMARK(BM_Register200Assembly);

void BM_Register200Snprintf(benchmark::State& state)
{
    static char buffer[2048];
    int n = 0;
    for (auto _ : state) {
        n = snprintf_200(buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["bytes"] = double(n);
}
BENCHMARK(BM_Register200Snprintf);

// A received REGISTER, its fields read as the registrar reads them, kept
// by moving it (into a waiting list's node and back out): the cost of each
// move of a request on its way to its answer.
void BM_RegisterRequestMove(benchmark::State& state)
{
    sip_message request = sip_message::from_text(register_request);
    request.from().uri();
    request.to().uri();
    request.via();
    request.cseq();
    for (const name_addr& c : request.contact())
        c.uri();
    for (auto _ : state) {
        sip_message kept(std::move(request));
        benchmark::DoNotOptimize(&kept);
        request = std::move(kept);
    }
    if (!request.call_id().equals("9f8e7d6c5b4a39281706f5e4d3c2b1a0@192.0.2.44") ||
        !request.contact().front().uri().host().equals("192.0.2.44"))
        state.SkipWithError("the request lost its fields on the way");
}
BENCHMARK(BM_RegisterRequestMove);

// A received REGISTER parsed and read as the receive path and the
// registrar read it: the transaction's keys, From, To and each Contact
// split down to their URIs' user and host, the Via items and the Expires.
void BM_RegisterParseFields(benchmark::State& state)
{
    const shared_string packet(register_request);
    int32_t read = 0;
    for (auto _ : state) {
        const sip_message request = sip_message::from_text(packet);
        read = request.call_id().length() + int32_t(request.cseq()) + request.cseq_method().length() +
               request.from().uri().user().length() + request.from().tag().length() +
               request.to().uri().host().length() + int32_t(request.via().size()) + request.expires().length();
        for (const name_addr& c : request.contact())
            read += c.uri().host().length() + c.get_parameter("expires").length();
        benchmark::DoNotOptimize(read);
    }
    // Call-ID 43, CSeq 2 and "REGISTER", user "201", tag "1a2b3c4d", host
    // "pbx.example.com", one Via, "3600", Contact host "192.0.2.44".
    if (read != 43 + 2 + 8 + 3 + 8 + 15 + 1 + 4 + 10)
        state.SkipWithError("the fields read differ");
}
BENCHMARK(BM_RegisterParseFields);

void BM_RegisterSoundness(benchmark::State& state)
{
    const shared_string packet(register_request);
    const char* fault = nullptr;
    for (auto _ : state) {
        fault = message_fault(packet, true);
        benchmark::DoNotOptimize(fault);
    }
    if (fault)
        state.SkipWithError(fault);
}
BENCHMARK(BM_RegisterSoundness);

void BM_BusyRefusal(benchmark::State& state)
{
    const shared_string packet(register_request);
    const shared_string transport("udp"), no_media;
    // A backlog that has lasted.
    reset_busy_refusal();
    refuse_when_busy(packet, {busy_refusal_backlog, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(busy_refusal_after_ms + 10));
    for (auto _ : state) {
        shared_string method;
        const shared_string wire = assemble_sip_packet(refuse_when_busy(packet, {busy_refusal_backlog, 0}), local_socket(),
                                                       no_media, transport, method);
        benchmark::DoNotOptimize(wire.data());
    }
    reset_busy_refusal();
}
BENCHMARK(BM_BusyRefusal);

void BM_ParsedRefusal(benchmark::State& state)
{
    const shared_string packet(register_request);
    const shared_string transport("udp"), no_media, reason("Service Unavailable"), retry("Retry-After");
    for (auto _ : state) {
        const sip_message request = sip_message::from_text(packet);
        sip_message answer = sip_message::make_response(503, reason, request);
        answer.to().set_tag("12345");
        answer.add_header(retry, shared_string("17"));
        shared_string method;
        const shared_string wire =
            assemble_sip_packet(answer.write(transport), local_socket(), no_media, transport, method);
        benchmark::DoNotOptimize(wire.data());
    }
}
BENCHMARK(BM_ParsedRefusal);

} // namespace
