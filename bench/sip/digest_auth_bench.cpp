// The registrar's digest steps: the check of a phone's Authorization value
// (its parameters, the three MD5s, the compare) and the challenge (the
// WWW-Authenticate value, and the whole 401 up to the posted message 57),
// each beside a baseline of the form before: the response as a string
// compared as one, the value joined from quote_string pieces.
//
// Figures: see the end of the file.
#include <benchmark/benchmark.h>

#include <string>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "core/neighbours.h"
#include "core/text_utils.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "sip/digest_auth.h"
#include "sip/finished_answers.h"
#include "sip/name_addr.h"
#include "sip/pending_packets.h"
#include "sip/sip_message.h"

using namespace pbx;

namespace {

const shared_string realm("127.0.0.1");
const shared_string uri("sip:127.0.0.1:5060");
const shared_string nonce("5f0e1a9c3b7d42e68a1c0f9e2d4b6a83");
const shared_string user("u10000");
const shared_string password("secret");
const shared_string method("REGISTER");

// The value a phone sends (the shape of sipp's), with the right response.
shared_string phone_authorization()
{
    const shared_string response = digest_response(nonce, user, realm, password, method, uri, shared_string(),
                                                   shared_string(), shared_string());
    std::string v = "Digest username=\"u10000\",realm=\"127.0.0.1\",uri=\"sip:127.0.0.1:5060\",nonce=\"" +
                    std::string(view_of(nonce)) + "\",response=\"" + std::string(view_of(response)) +
                    "\",algorithm=MD5";
    return shared_string(v.data(), int(v.size()));
}

void BM_DigestCheck(benchmark::State& state)
{
    const shared_string value = phone_authorization();
    nonce_set nonces;
    for (auto _ : state) {
        nonces.insert(nonce);
        bool found = false;
        benchmark::DoNotOptimize(
            digest_expected_response(value, method, uri, realm, user, password, nonces, found));
    }
}
BENCHMARK(BM_DigestCheck);

// The check as it was: the expected response made as a string (the two
// inner digests too) and compared as one.
bool baseline_check(const shared_string& value, nonce_set& nonces)
{
    const shared_string parameters = value.substr_from(value.find(" ") + 1);
    static constexpr std::string_view names[] = {"response", "nonce", "username", "uri"};
    shared_string fields[4];
    get_list_parameters(parameters, names, fields, 4, ',');
    if (!fields[2].empty() && !fields[2].equals(user))
        return false;
    const auto it = nonces.find(fields[1]);
    if (it == nonces.end())
        return false;
    auto md5_hex_joined = [](std::initializer_list<const shared_string*> pieces) {
        static const uint8_t colon = ':';
        md5_context c;
        bool first = true;
        for (const shared_string* piece : pieces) {
            if (!first)
                c.update(&colon, 1);
            c.update(*piece);
            first = false;
        }
        return c.final_hex();
    };
    const shared_string ha1 = md5_hex_joined({&user, &realm, &password});
    const shared_string ha2 = md5_hex_joined({&method, &fields[3]});
    const shared_string expected = md5_hex_joined({&ha1, &fields[1], &ha2});
    if (!ct_equals(expected, fields[0]))
        return false;
    nonces.erase(it);
    return true;
}

void BM_DigestCheckBaseline(benchmark::State& state)
{
    const shared_string value = phone_authorization();
    nonce_set nonces;
    for (auto _ : state) {
        nonces.insert(nonce);
        benchmark::DoNotOptimize(baseline_check(value, nonces));
    }
}
BENCHMARK(BM_DigestCheckBaseline);

void BM_ChallengeValue(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(challenge_value(realm, nonce, uri));
}
BENCHMARK(BM_ChallengeValue);

void BM_ChallengeValueBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        shared_string value("Digest realm=");
        value.append(quote_string(realm));
        value.append(",nonce=");
        value.append(quote_string(nonce));
        value.append(",domain=");
        value.append(quote_string(uri));
        value.append(",algorithm=MD5");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ChallengeValueBaseline);

// The whole challenge of a REGISTER without credentials: the nonce, the
// 401 made and sent over UDP to a literal address, its finished record.
void BM_Challenge401(benchmark::State& state)
{
    neighbours.destroy_pending_packet = destroy_sip_pending_packet;
    srv_run_mutex.lock("bench", 1);
    const std::string text = "REGISTER sip:127.0.0.1 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:6300;branch=z9hG4bK-1;received=127.0.0.1;rport=6300\r\n"
                             "From: <sip:u10000@127.0.0.1>;tag=1\r\n"
                             "To: <sip:u10000@127.0.0.1>\r\n"
                             "Call-ID: 1-4242@127.0.0.1\r\n"
                             "CSeq: 1 REGISTER\r\n"
                             "Contact: <sip:u10000@127.0.0.1:6300>\r\n"
                             "Max-Forwards: 70\r\n"
                             "Expires: 3600\r\n"
                             "Content-Length: 0\r\n\r\n";
    const sip_message request = sip_message::from_text(shared_string(text.data(), int(text.size())));
    const sip_credentials credentials = {{user, password}};
    nonce_set nonces;
    auto tidy = [] {
        clear_finished_answers();
        clear_pending_packets();
        srv_run_mutex.unlock("bench", 2);
        const auto saved = bus_handlers.to_control;
        bus_handlers.to_control = {};
        telmond_soap();
        bus_handlers.to_control = saved;
        srv_run_mutex.lock("bench", 3);
    };
    int n = 0;
    for (auto _ : state) {
        sip_message r = request;
        benchmark::DoNotOptimize(check_authorization_taking(r, nonces, realm, credentials));
        if (++n == 1024) {
            state.PauseTiming();
            tidy();
            n = 0;
            state.ResumeTiming();
        }
    }
    tidy();
    srv_run_mutex.unlock("bench", 4);
}
BENCHMARK(BM_Challenge401);

} // namespace

// Figures (release build on the shared machine under other benchmarks,
// one pinned core; CPU time, medians of three; the spread between runs is
// 10-30 %, so compare within one run):
//   BM_DigestCheck             1.15-1.58 us (the same file built on the
//                              code before: 1.79-2.25 us)
//   BM_DigestCheckBaseline     1.40-1.73 us
//   BM_ChallengeValue          111-203 ns
//   BM_ChallengeValueBaseline  208-407 ns
//   BM_Challenge401            3.8-7.0 us, before 4.6-6.8 us: the send
//                              path dominates and the machine's noise
//                              hides the difference (the instruction count
//                              of bench/app/register_instructions.sh is
//                              the figure)
