// Certificates: loading the compiled-in public roots at start and checking a
// three-certificate RSA-2048 chain. Baselines in this file: the Base64
// decoding of the same PEM texts (the floor of reading them), and the two
// bare RSA public operations with the SHA-256 digests that the chain check
// cannot avoid. Compare with `openssl verify` on the same files for the
// reference figure (dominated by its start-up).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "crypto/certificate_record.h"
#include "crypto/certificate_store.h"
#include "crypto/hash.h"
#include "crypto/rsa_key.h"
#include "crypto/trusted_authorities.h"

#include "run_command.h"

using namespace pbx;

namespace {

using bench_support::run;

// A root, an intermediate and a leaf, all RSA-2048 with SHA-256, made by
// openssl; the root is trusted under "server".
struct rsa_chain {
    std::vector<shared_string> chain;
    rsa_chain()
    {
        std::string dir = run("mktemp -d | tr -d '\\n'");
        std::string script = "cd '" + dir + "' && "
            "printf '[req]\\ndistinguished_name=dn\\n[dn]\\n[ca]\\nbasicConstraints=critical,CA:TRUE\\n"
            "keyUsage=critical,keyCertSign\\n[leaf]\\nsubjectAltName=DNS:leaf.test\\n' > x.cnf && "
            "for k in root inter leaf; do openssl genrsa -out $k.key 2048 2>/dev/null; done && "
            "openssl req -x509 -new -key root.key -subj /CN=BenchRoot -days 30 -config x.cnf -extensions ca "
            "-out root.pem && "
            "openssl req -new -key inter.key -subj /CN=BenchInter -config x.cnf | openssl x509 -req -CA root.pem "
            "-CAkey root.key -set_serial 2 -days 30 -extfile x.cnf -extensions ca -out inter.pem 2>/dev/null && "
            "openssl req -new -key leaf.key -subj /CN=leaf.test -config x.cnf | openssl x509 -req -CA inter.pem "
            "-CAkey inter.key -set_serial 3 -days 30 -extfile x.cnf -extensions leaf -out leaf.pem 2>/dev/null";
        run(script);
        auto pem = [&](const char* name) {
            std::string t = run("cat '" + dir + "/" + name + "'");
            return shared_string(t.data(), int(t.size()));
        };
        certificate_record root, inter, leaf;
        root.read_pem("default", pem("root.pem"), shared_string());
        inter.read_pem("default", pem("inter.pem"), shared_string());
        leaf.read_pem("default", pem("leaf.pem"), shared_string());
        certificate_record stored;
        certificate_store_add(stored, "server", "BenchRoot", pem("root.pem"), shared_string());
        chain = {leaf.first_certificate(), inter.first_certificate(), root.first_certificate()};
        run("rm -rf '" + dir + "'");
    }
};

const rsa_chain& bench_chain()
{
    static rsa_chain c;
    return c;
}

void load_public_roots(benchmark::State& state)
{
    for (auto _ : state) {
        for (const char* pem : public_root_authorities) {
            certificate_record r;
            r.read_pem("default", shared_string(pem), shared_string());
            benchmark::DoNotOptimize(r.names);
        }
    }
    state.counters["roots"] = double(public_root_authorities.size());
}
BENCHMARK(load_public_roots)->Unit(benchmark::kMillisecond);

void baseline_base64_of_public_roots(benchmark::State& state)
{
    for (auto _ : state)
        for (const char* pem : public_root_authorities)
            benchmark::DoNotOptimize(base64_decode(shared_string(pem)));
}
BENCHMARK(baseline_base64_of_public_roots)->Unit(benchmark::kMillisecond);

void verify_three_certificate_rsa2048_chain(benchmark::State& state)
{
    const rsa_chain& c = bench_chain();
    if (verify_certificate_chain("server", time_ms::now(), c.chain, 0, 0) != 0) {
        state.SkipWithError("the chain does not verify");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(verify_certificate_chain("server", time_ms::now(), c.chain, 0, 0));
}
BENCHMARK(verify_three_certificate_rsa2048_chain)->Unit(benchmark::kMicrosecond);

void baseline_two_rsa2048_public_operations(benchmark::State& state)
{
    const rsa_chain& c = bench_chain();
    x509_certificate leaf, inter, root;
    read_public_key(leaf, c.chain[0]);
    read_public_key(inter, c.chain[1]);
    read_public_key(root, c.chain[2]);
    for (auto _ : state) {
        shared_string a, b;
        rsa_public_decrypt(a, inter.e, inter.n, leaf.signature);
        rsa_public_decrypt(b, root.e, root.n, inter.signature);
        benchmark::DoNotOptimize(sha256(leaf.tbs));
        benchmark::DoNotOptimize(sha256(inter.tbs));
    }
}
BENCHMARK(baseline_two_rsa2048_public_operations)->Unit(benchmark::kMicrosecond);

} // namespace
