// The bus: reading and building a typical new-call message (12 fields, about
// 600 bytes), and the hand-off of a server-side post to the control timer
// thread.
//
// Baselines: a reader that copies every value into a std::string, a builder
// that re-wraps the whole message after every field, and a bare
// std::condition_variable hand-off between two threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/dispatch.h"
#include "bus/catalogue.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/memory_pool.h"
#include "core/timeout.h"

using namespace pbx;

namespace {

// The fields of a message 32 as a phone's INVITE produces them.
const std::vector<std::pair<int, std::string>>& call_fields()
{
    static const std::vector<std::pair<int, std::string>> fields = {
        {19, "17"},
        {64, "c0a8010a-5060-udp"},
        {132, "udp:0"},
        {57, "\"Desk 100\" <sip:100@pbx.example.com>;tag=1928301774"},
        {144, "<sip:200@pbx.example.com>"},
        {145, "udp:192.168.1.10:5060"},
        {4, std::string("\xc0\xa8\x01\x0a", 4)},
        {101, "5060"},
        {43, "3"},
        {88, "a84b4c76e66710@pc33.example.com"},
        {15, "INVITE sip:200@pbx.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK-"
             "524287-1---abcdef0123456789;rport\r\nMax-Forwards: 70\r\nContact: <sip:100@192.168.1.10:5060>\r\n"
             "To: <sip:200@pbx.example.com>\r\nFrom: \"Desk 100\" <sip:100@pbx.example.com>;tag=1928301774\r\n"
             "Call-ID: a84b4c76e66710@pc33.example.com\r\nCSeq: 1 INVITE\r\nUser-Agent: Desk phone 7.1.2\r\n"
             "Content-Type: application/sdp\r\n"},
        {99, "true"},
    };
    return fields;
}

shared_string built_message()
{
    tlv_builder b(700);
    for (const auto& [tag, value] : call_fields())
        b.add(tag, shared_string(value.data(), int(value.size())));
    return b.message(to_control::incoming_call);
}

// Free blocks on the pool's lists, all classes.
long free_blocks()
{
    long n = 0;
    for (int i = 0; i < pool_class_count; ++i)
        for (pool_block* b = pool_classes[i].free_head; b; b = b->free_next)
            ++n;
    return n;
}

void BM_TlvReadMessage(benchmark::State& state)
{
    const shared_string message = built_message();
    state.counters["bytes"] = message.length();

    // Allocations of one read: blocks taken off the free lists while every
    // value is still held, plus values that are not views of the message.
    {
        const char* begin = message.data();
        const char* end = begin + message.length();
        std::vector<shared_string> held;
        held.reserve(16);
        const long before = free_blocks();
        shared_string rest(message), body, value;
        int tag = 0;
        tlv_read(rest, tag, body);
        shared_string fields(body);
        while (tlv_read(fields, tag, value))
            held.push_back(value);
        long copies = 0;
        for (const shared_string& v : held)
            if (!v.empty() && (v.data() < begin || v.data() >= end))
                ++copies;
        state.counters["allocations"] = double(before - free_blocks() + copies);
    }

    long fields_seen = 0;
    for (auto _ : state) {
        shared_string rest(message), body, value;
        int tag = 0;
        tlv_read(rest, tag, body);
        while (tlv_read(body, tag, value)) {
            benchmark::DoNotOptimize(value);
            ++fields_seen;
        }
    }
    benchmark::DoNotOptimize(fields_seen);
}
BENCHMARK(BM_TlvReadMessage);

void BM_TlvReadMessage_StdStringBaseline(benchmark::State& state)
{
    const shared_string built = built_message();
    const std::string message(built.data(), size_t(built.length()));
    for (auto _ : state) {
        std::vector<std::pair<int, std::string>> fields;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(message.data()) + 4;
        const unsigned char* end = reinterpret_cast<const unsigned char*>(message.data()) + message.size();
        while (p + 4 <= end) {
            const size_t length = size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
            const size_t n = std::min<size_t>(length, size_t(end - p - 4));
            fields.emplace_back(p[0], std::string(reinterpret_cast<const char*>(p + 4), n));
            p += 4 + n;
        }
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(BM_TlvReadMessage_StdStringBaseline);

// A handler's record of the twelve fields: each field read as the tag's
// last value. With threads about (as in the exchange), every view taken or
// given up takes its ring lock: a thread is started once so that these
// figures count the locks.
struct call_record {
    shared_string v[12];
};
constexpr int record_tags[12] = {19, 64, 132, 57, 144, 145, 4, 101, 43, 88, 15, 99};

void start_a_thread_once()
{
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    benchmark::DoNotOptimize(started);
}

// The earlier form: every element a view, copied into its field.
void BM_TlvRecordEachElement(benchmark::State& state)
{
    start_a_thread_once();
    shared_string rest(built_message()), body;
    int type = 0;
    tlv_read(rest, type, body);
    for (auto _ : state) {
        call_record r;
        tlv_each(body, [&](int tag, const shared_string& v) {
            for (int k = 0; k < 12; ++k)
                if (record_tags[k] == tag) {
                    r.v[k] = v;
                    break;
                }
        });
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_TlvRecordEachElement);

// One walk over the bytes, one view per field.
void BM_TlvRecordSpans(benchmark::State& state)
{
    start_a_thread_once();
    shared_string rest(built_message()), body;
    int type = 0;
    tlv_read(rest, type, body);
    for (auto _ : state) {
        const tlv_spans f(body);
        call_record r{{f.value(19), f.value(64), f.value(132), f.value(57), f.value(144), f.value(145), f.value(4),
                       f.value(101), f.value(43), f.value(88), f.value(15), f.value(99)}};
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_TlvRecordSpans);

void BM_TlvBuildMessage(benchmark::State& state)
{
    std::vector<std::pair<int, shared_string>> fields;
    for (const auto& [tag, value] : call_fields())
        fields.emplace_back(tag, shared_string(value.data(), int(value.size())));
    for (auto _ : state) {
        tlv_builder b;
        for (const auto& [tag, value] : fields)
            b.add(tag, value);
        shared_string message = b.message(to_control::incoming_call);
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_TlvBuildMessage);

std::string header(int tag, size_t length)
{
    return std::string{char(tag), char(length >> 16), char(length >> 8), char(length)};
}

void BM_TlvBuildMessage_StdStringBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        std::string body, message;
        for (const auto& [tag, value] : call_fields()) {
            body += header(tag, value.size());
            body += value;
            message = header(to_control::incoming_call, body.size()) + body;
        }
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_TlvBuildMessage_StdStringBaseline);

// ---- hand-off to the control timer thread ----

std::atomic<long> delivered{0};

// Argument 1: between two hand-offs the receiving thread finishes its pass
// and goes back to sleep, as it does between the events of a running
// system (the pause is not measured). Argument 0: back to back, the next
// post meets the receiver still finishing the last one.
void let_receiver_sleep(const benchmark::State& state)
{
    if (state.range(0) == 0)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    while (std::chrono::steady_clock::now() < until) {
    }
}

double median_us(std::vector<double>& samples)
{
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + long(samples.size() / 2), samples.end());
    return samples[samples.size() / 2] * 1e6;
}

void BM_QueueRoundTrip(benchmark::State& state)
{
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    const auto saved = bus_handlers.to_control;
    bus_handlers.to_control[to_control::packet_send] = [](const shared_string&) { delivered.fetch_add(1, std::memory_order_release); };
    std::atomic<bool> stop{false};
    std::thread control([&] { ctrl_timer_queue.serve(ctrl_run_mutex, "cthread_func", nullptr, &stop); });

    const shared_string message = tlv_encode(to_control::packet_send, shared_string("x"));
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        let_receiver_sleep(state);
        const long seen = delivered.load(std::memory_order_acquire);
        const auto start = std::chrono::steady_clock::now();
        srv_run_mutex.lock("BM_QueueRoundTrip", 1);
        out_post(message);
        srv_run_mutex.unlock("BM_QueueRoundTrip", 2);
        while (delivered.load(std::memory_order_acquire) == seen) {
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        samples.push_back(took.count());
    }
    state.counters["median_us"] = median_us(samples);

    stop = true;
    timeout wake;
    wake.callback(ctrl_timer_queue, 0, callback_argument());
    control.join();
    wake.clear();
    bus_handlers.to_control = saved;
    single_thread_mode = was_single;
}
BENCHMARK(BM_QueueRoundTrip)->Arg(1)->Arg(0)->UseManualTime();

void BM_QueueRoundTrip_ConditionVariableBaseline(benchmark::State& state)
{
    std::mutex m;
    std::condition_variable cv;
    bool posted = false;
    bool stop = false;
    std::atomic<long> acked{0};
    std::thread waiter([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return posted || stop; });
            if (stop)
                return;
            posted = false;
            acked.fetch_add(1, std::memory_order_release);
        }
    });
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        let_receiver_sleep(state);
        const long seen = acked.load(std::memory_order_acquire);
        const auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(m);
            posted = true;
        }
        cv.notify_one();
        while (acked.load(std::memory_order_acquire) == seen) {
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        samples.push_back(took.count());
    }
    state.counters["median_us"] = median_us(samples);
    {
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_one();
    waiter.join();
}
BENCHMARK(BM_QueueRoundTrip_ConditionVariableBaseline)->Arg(1)->Arg(0)->UseManualTime();

} // namespace
