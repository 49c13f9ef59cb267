// RSA-2048 private operations and P-256 key agreement, signing and
// verification. Baselines in this file: the textbook algorithms (square and
// multiply with Barrett reduction, no CRT and no blinding; double-and-add
// over the scalar's bits with Jacobian points). Compare with
// `openssl speed rsa2048 ecdsap256 ecdhp256` (with and without
// OPENSSL_ia32cap=0) for the reference figures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "core/random.h"
#include "crypto/big_number.h"
#include "crypto/ec_key.h"
#include "crypto/rsa_key.h"

#include "run_command.h"

using namespace pbx;

namespace {

using bench_support::run;

// Gets the bytes of one field out of openssl's text dump, where the label stands on its own line
// and the value follows as indented, colon-separated hex. The label must start a line other than
// the first, because the search includes the newline before it.
shared_string block(const std::string& text, const std::string& label)
{
    size_t at = text.find("\n" + label);
    std::istringstream in(text.substr(at + 1 + label.size()));
    std::string line, bytes;
    std::getline(in, line);
    // Expects a hex digit, which the isxdigit filter below ensures. Digits sort before letters in
    // ASCII, and setting bit 0x20 folds case: 'B' (0x42) becomes 'b' and gives 11.
    auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string hex;
    // The value ends at the first line that is empty or not indented, which is where the next
    // label begins.
    while (std::getline(in, line) && !line.empty() && line[0] == ' ')
        for (char c : line)
            if (isxdigit(static_cast<unsigned char>(c)))
                hex += c;
    // Pairs are formed only after all lines are joined, so line breaks and colons don't matter:
    // "00:c3:" leaves "00c3" and gives the bytes 0x00 and 0xc3.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(val(hex[i]) * 16 + val(hex[i + 1]));
    // The explicit length keeps zero bytes inside the value.
    return shared_string(bytes.data(), int(bytes.size()));
}

// One key for all RSA benchmarks here, generated on the first call. Callers fetch it before their
// timed loop, so running openssl is not measured.
const rsa_key& rsa2048()
{
    static rsa_key key = [] {
        std::string text = run("openssl genrsa 2048 2>/dev/null | openssl rsa -noout -text 2>/dev/null");
        rsa_key k;
        // The exponent is written out as 65537, the genrsa default, instead of being parsed. Its
        // middle byte is zero, hence the length of 3.
        k.set_private(block(text, "privateExponent:"), shared_string("\x01\x00\x01", 3), block(text, "modulus:"),
                      block(text, "prime1:"), block(text, "prime2:"));
        return k;
    }();
    return key;
}

void rsa2048_sign_crt_blinded(benchmark::State& state)
{
    const rsa_key& key = rsa2048();
    // The prefix contains a zero byte, so its length of 19 has to be given.
    shared_string hash = random_bytes(32), prefix("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);
    for (auto _ : state) {
        shared_string sig;
        key.sign(sig, hash, prefix);
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(rsa2048_sign_crt_blinded)->Unit(benchmark::kMillisecond);

// Baseline: x^d mod n by right-to-left square and multiply with Barrett
// reduction on the whole modulus.
void rsa2048_baseline_barrett_no_crt(benchmark::State& state)
{
    const rsa_key& key = rsa2048();
    // 255 bytes stay below 2^2040, so x is smaller than the 2048-bit modulus without a first
    // reduction.
    big_number x = big_number(random_bytes(255));
    // The only long division, done once outside the timing; each reduction in the loop reuses mu.
    big_number mu = big_number::power_of_two(64 * key.n.word_count()) / key.n;
    for (auto _ : state) {
        big_number result = big_number::one(), base = x;
        // At the start of pass i, base is x^(2^i) mod n. With d = 5 (binary 101), pass 0 takes x
        // and pass 2 multiplies by x^4, giving x^5.
        for (int i = 0; i < key.d.bit_length(); i++) {
            if (key.d.bit(i))
                result = barrett_reduce(result * base, key.n, mu);
            base = barrett_reduce(base * base, key.n, mu);
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(rsa2048_baseline_barrett_no_crt)->Unit(benchmark::kMillisecond);

void rsa2048_public_verify(benchmark::State& state)
{
    const rsa_key& key = rsa2048();
    shared_string sig;
    // 51 bytes is the size of the 19-byte prefix plus a 32-byte digest in the signing benchmark.
    key.sign_raw(sig, random_bytes(51));
    shared_string e = key.e.to_bytes(0), n = key.n.to_bytes(0);
    for (auto _ : state) {
        shared_string out;
        rsa_public_decrypt(out, e, n, sig);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(rsa2048_public_verify)->Unit(benchmark::kMicrosecond);

void p256_generate_and_ecdh(benchmark::State& state)
{
    // The peer's key is made once; the loop times our side of an ephemeral exchange, with a fresh
    // key each time.
    ec_key peer;
    peer.generate();
    shared_string peer_point;
    peer.public_point(peer_point);
    for (auto _ : state) {
        ec_key key;
        key.generate();
        shared_string point, secret;
        key.public_point(point);
        key.shared_secret(secret, peer_point);
        benchmark::DoNotOptimize(secret);
    }
}
BENCHMARK(p256_generate_and_ecdh)->Unit(benchmark::kMicrosecond);

void p256_sign(benchmark::State& state)
{
    ec_key key;
    key.signing_d = big_number(random_bytes(32));
    shared_string hash = random_bytes(32);
    for (auto _ : state) {
        shared_string sig;
        key.sign(sig, hash);
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(p256_sign)->Unit(benchmark::kMicrosecond);

void p256_verify(benchmark::State& state)
{
    ec_key key;
    key.generate();
    // The exported point belongs to the generated pair, so signing has to use that same scalar for
    // the signature to match it.
    key.signing_d = key.ephemeral_d;
    shared_string point, hash = random_bytes(32), sig;
    key.public_point(point);
    key.sign(sig, hash);
    for (auto _ : state)
        benchmark::DoNotOptimize(ec_verify(point, hash, sig));
}
BENCHMARK(p256_verify)->Unit(benchmark::kMicrosecond);

// Baseline: right-to-left double-and-add over the scalar's bits (variable
// time) with the Jacobian helpers, then one conversion to affine.
void p256_baseline_double_and_add(benchmark::State& state)
{
    ec_key key;
    key.generate();
    big_number k(random_bytes(32));
    for (auto _ : state) {
        ec_point c = key.ephemeral_q, result;
        // The first set bit copies c instead of adding, so result never has to start as the point
        // at infinity. For k = 6 (binary 110), bit 1 copies 2Q and bit 2 adds 4Q.
        bool first = true;
        for (int i = 0; i < k.bit_length(); i++) {
            if (k.bit(i)) {
                if (first)
                    result = c;
                else
                    result.add(c);
                first = false;
            }
            // Doubling comes after the bit is used, so that bit 0 stands for Q itself.
            c.double_point();
        }
        // Staying in Jacobian form until here means one field inversion per multiplication instead
        // of one per step.
        result.to_affine();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(p256_baseline_double_and_add)->Unit(benchmark::kMicrosecond);

// Takes the same kind of input as the double-and-add baseline, a generated point and a 32-byte
// random scalar fixed before the loop, so the two times compare directly.
void p256_scalar_multiply(benchmark::State& state)
{
    ec_key key;
    key.generate();
    big_number k(random_bytes(32));
    for (auto _ : state)
        benchmark::DoNotOptimize(ec_key::scalar_multiply(key.ephemeral_q, k));
}
BENCHMARK(p256_scalar_multiply)->Unit(benchmark::kMicrosecond);

} // namespace
