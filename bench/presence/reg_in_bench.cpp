// The registrar's hot paths: an unchanged refresh answered on this side
// (bus message 43 and the 200) against a forwarded refresh (bus message 42,
// the request kept pending), among 20,000 live bindings; and the origin of
// a request (find_registration_of_request) among 20,000 bindings against
// 200. The fake bus consumes every posted message; the transport is the
// send path up to the posted packet (no socket).
//
// Baseline (release build on the shared 8-core machine while a test build
// ran; CPU time, three runs; targets in brackets):
//   BM_QuickRefresh/20000         16.1-18.2 us, 55-62k refreshes/s; the
//                                 send path of its 200 alone
//                                 (BM_SendPathOfThe200) 3.4-4.3 us, so the
//                                 registrar's share is about 13 us, 75k/s
//                                 [100k/s: not met; the profile: pool
//                                 allocation, the timer re-insertion, two
//                                 getrandom calls (To tag, spread)]
//   BM_ForwardedRefresh/20000     15.7-23.3 us with the fake control half
//                                 answering at once [quick refresh 3x
//                                 cheaper: not met against a control half
//                                 that does nothing; the paths differ only
//                                 in 42 + the kept copy versus 43]
//   BM_FindRegistrationOfRequest  200: 222-296 ns, 20,000: 233-279 ns,
//                                 ratio 0.9-1.1 [at most 2: met]
//
// BM_RegisterAnew (release build, one core of the shared 15-core machine
// fully loaded by other work, medians of three): 0, 10 and 40 earlier
// Call-IDs of the Contact 19-36, 24-29 and 20-38 us; when every earlier
// Call-ID stayed listed in the 200 (each one parsed, listed and written
// again), 33, 78 and 170 us.
//
// BM_NewCallIdLookup/80000 (release build, one core of the loaded shared
// machine, three runs): 273-293 ns; 390-401 ns with the hash one byte a
// step. BM_CallIdHash 11-13 ns, BM_CallIdHashBytewise 42-49 ns (a
// storm's Call-ID of 39 bytes).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "bus/tlv.h"
#include "core/neighbours.h"
#include "core/encoding.h"
#include "presence/neighbours.h"
#include "presence/packed_texts.h"
#include "presence/registration_msgs.h"
#include "presence/reg_in.h"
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
        clear_registrations();
        clear_pending_packets();
        dialog_ids.clear();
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

std::string address_of(int i)
{
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

// Call-ID "reg-<i><round>@phone".
sip_message request(int i, const char* user_agent = "phone/1.0", const std::string& round = "")
{
    const std::string n = std::to_string(i);
    const std::string address = address_of(i);
    const std::string text = "REGISTER sip:example.com SIP/2.0\r\n"
                             "Via: SIP/2.0/TCP " + address + ":5060;branch=z9hG4bK" + n + "\r\n"
                             "From: <sip:" + n + "@example.com>;tag=f" + n + "\r\n"
                             "To: <sip:" + n + "@example.com>\r\n"
                             "Call-ID: reg-" + n + round + "@phone\r\n"
                             "CSeq: 2 REGISTER\r\n"
                             "Contact: <sip:" + n + "@" + address + ":5060;transport=tcp>;expires=3600\r\n"
                             "User-Agent: " + user_agent + "\r\n"
                             "Content-Length: 0\r\n\r\n";
    sip_message m = sip_message::from_text(shared_string(text.data(), int(text.size())));
    m.transport = 2;
    m.connection = shared_string::concat("tcp:", shared_string(i + 1));
    m.source = address_port(ip_text_to_bytes(shared_string(address.c_str())), 5060);
    return m;
}

// A binding of phone i under the Call-ID of round that needs no digest,
// through its policy to its 200 with a grant of 3600.
void bind(int i, const std::string& round = "")
{
    register_policy policy;
    policy.allowed = true;
    policy.no_challenge = true;
    // The registrar may take the request: its keys are read first.
    sip_message m = request(i, "phone/1.0", round);
    const shared_string call_id = m.call_id();
    const uint32_t cseq = m.cseq();
    take_register_request(m);
    set_register_policy(call_id, policy);
    registration_response(call_id, cseq, 200, "Ok", 3600);
}

// n bindings, each answered once.
void fill(int n)
{
    for (int i = 0; i < n; ++i) {
        bind(i);
        if (i % 512 == 0)
            server_half::tidy();
    }
    server_half::tidy();
}

void BM_QuickRefresh(benchmark::State& state)
{
    server_half half;
    fill(int(state.range(0)));
    const sip_message refresh = request(int(state.range(0)) / 2);
    int n = 0;
    for (auto _ : state) {
        sip_message m = refresh;
        take_register_request(m);
        if (++n == 256) {
            state.PauseTiming();
            server_half::tidy();
            n = 0;
            state.ResumeTiming();
        }
    }
    state.counters["refreshes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QuickRefresh)->Arg(20'000);

void BM_ForwardedRefresh(benchmark::State& state)
{
    server_half half;
    fill(int(state.range(0)));
    const int i = int(state.range(0)) / 2;
    const sip_message first = request(i, "phone/A");
    const sip_message second = request(i, "phone/B");
    int n = 0;
    for (auto _ : state) {
        // A changed User-Agent each time: never a quick refresh. The fake
        // control half answers at once, so that both paths end in the 200.
        sip_message m = (n & 1) ? first : second;
        const shared_string call_id = m.call_id();
        const uint32_t cseq = m.cseq();
        take_register_request(m);
        registration_response(call_id, cseq, 200, "Ok", 3600);
        if (++n == 256) {
            state.PauseTiming();
            server_half::tidy();
            n = 0;
            state.ResumeTiming();
        }
    }
    state.counters["refreshes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ForwardedRefresh)->Arg(20'000);

// The transport's share of a quick refresh: the send path of its 200 up
// to the posted packet.
void BM_SendPathOfThe200(benchmark::State& state)
{
    server_half half;
    fill(1);
    sip_message r = request(0);
    r.to().set_tag("12345");
    sip_message answer = sip_message::make_response(200, "Ok", r);
    answer.contact().push_back(name_addr::from_text("<sip:0@10.0.0.0:5060;transport=tcp>;expires=3601"));
    answer.add_header("Server", "telmond/66.0");
    int n = 0;
    for (auto _ : state) {
        send_packet(answer);
        if (++n == 256) {
            state.PauseTiming();
            server_half::tidy();
            n = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SendPathOfThe200);

// A phone that registers anew under a new Call-ID (a restart) while
// state.range(0) earlier Call-IDs of its Contact live on, among 2,000
// phones: the new binding from its REGISTER through the policy to the 200,
// and its expiry. Baseline Arg(0): the phone's first Call-ID.
void BM_RegisterAnew(benchmark::State& state)
{
    server_half half;
    const int phones = 2000;
    const int earlier = int(state.range(0));
    for (int k = 0; k < earlier; ++k)
        for (int i = 0; i < phones; ++i) {
            bind(i, "-" + std::to_string(k));
            if (i % 512 == 0)
                server_half::tidy();
        }
    server_half::tidy();
    int n = 0;
    for (auto _ : state) {
        const int i = n % phones;
        bind(i, "-new");
        expire_registration(shared_string(("reg-" + std::to_string(i) + "-new@phone").c_str()));
        if (++n % 256 == 0) {
            state.PauseTiming();
            server_half::tidy();
            state.ResumeTiming();
        }
    }
    state.counters["registrations/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegisterAnew)->Arg(0)->Arg(10)->Arg(40);

void BM_FindRegistrationOfRequest(benchmark::State& state)
{
    server_half half;
    const int count = int(state.range(0));
    fill(count);
    sip_message invite = request(count / 2);
    invite.method = "INVITE";
    for (auto _ : state)
        benchmark::DoNotOptimize(find_registration_of_request(invite));
}
BENCHMARK(BM_FindRegistrationOfRequest)->Arg(200)->Arg(20'000);

// A lookup of a Call-ID that has no binding, as every new Call-ID's
// REGISTER makes, among state.range(0) bindings (a storm of phones that
// register under a new Call-ID each time leaves that many), Call-IDs of the
// shape the phones send. Baseline BM_CallIdHashBytewise: the hash one byte
// a step (FNV-1a) of the same Call-ID, against BM_CallIdHash.
std::string storm_call_id(int i) { return std::to_string(i) + "-31337@127.0.0.1-a84b4c76e66710ffe"; }

void BM_NewCallIdLookup(benchmark::State& state)
{
    server_half half;
    const int count = int(state.range(0));
    for (int i = 0; i < count; ++i)
        registration_map.try_emplace(shared_string(storm_call_id(i).c_str()));
    int n = 0;
    std::vector<shared_string> absent;
    for (int i = 0; i < 1024; ++i)
        absent.emplace_back(storm_call_id(count + i).c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(registration_map.find(absent[size_t(n++ & 1023)]) == registration_map.end());
    registration_map.clear();
}
BENCHMARK(BM_NewCallIdLookup)->Arg(80'000);

void BM_CallIdHash(benchmark::State& state)
{
    const shared_string id(storm_call_id(12345).c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(call_id_hash()(id));
}
BENCHMARK(BM_CallIdHash);

void BM_CallIdHashBytewise(benchmark::State& state)
{
    const std::string id = storm_call_id(12345);
    for (auto _ : state) {
        uint64_t h = 0xcbf29ce484222325ull;
        for (const char c : id)
            h = (h ^ uint8_t(c)) * 0x100000001b3ull;
        benchmark::DoNotOptimize(h ^ (h >> 32));
    }
}
BENCHMARK(BM_CallIdHashBytewise);

// A new binding's texts as its first request and its policy store them:
// six texts set in one step (From, To, route, event, connection), then the
// policy's three packed with the Call-ID into a block of exact size.
void BM_BindingTextsPack(benchmark::State& state)
{
    const shared_string from("<sip:u10042@pbx.example.com>;tag=3f7a9c21"), to("<sip:u10042@pbx.example.com>");
    const shared_string route("<sip:u10042@192.0.2.7:5062;transport=udp;rinstance=8a1b2c3d4e5f6071>"),
        socket("udp:0"), none, addresses("192.0.2.0/24"), realm("pbx.example.com");
    shared_string credentials(nullptr, 22);
    const shared_string request_key("3f7a9c21-5e0b-4c1d-9a8e-1b2c3d4e5f60@192.0.2.7");
    for (auto _ : state) {
        packed_texts<11> texts;
        shared_string key = request_key;
        texts.set({{2, &from}, {3, &to}, {0, &route}, {4, &none}, {1, &socket}});
        texts.pack({&key}, {{7, &addresses}, {8, &realm}, {10, &credentials}});
        benchmark::DoNotOptimize(texts.get(3));
    }
}
BENCHMARK(BM_BindingTextsPack);

// Message 74 of a known account with two credentials as the control half
// sends it, read into the policy (the binding it names is not there).
void BM_PolicyMessageRead(benchmark::State& state)
{
    server_half half;
    register_policy policy;
    policy.allowed = true;
    policy.domain = 3;
    policy.realm = "pbx.example.com";
    policy.allowed_addresses = "";
    policy.credentials = {{"u10042", "secret"}, {"10042", "secret"}};
    tlv_builder b;
    b.add(19, "no-such-binding@phone");
    b.add_flag(55, true);
    b.add(148, policy.realm);
    b.add(106, policy.allowed_addresses);
    for (const auto& [user, password] : policy.credentials) {
        b.add(153, user);
        b.add(95, password);
    }
    b.add_int(43, policy.domain);
    const shared_string body = b.body();
    for (auto _ : state)
        soap_register_policy_set(body);
}
BENCHMARK(BM_PolicyMessageRead);

} // namespace
