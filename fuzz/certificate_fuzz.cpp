// Certificates and keys from outside: a DER certificate or a chain of them
// (as a TLS peer sends), and PEM texts of certificates and keys (uploads).
// Nothing may crash, read out of bounds or loop; parsed fields lie inside
// the input.
#include "crypto/certificate_record.h"
#include "crypto/certificate_store.h"

#include <cstdlib>
#include <vector>

namespace certificate_fuzz_cpp {

using namespace pbx;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    shared_string input(reinterpret_cast<const char*>(data + 1), int(size - 1));

    if (mode & 1) {
        // PEM: certificate text, then after the first 0x00 byte the key text.
        int cut = input.find(shared_string("\0", 1));
        shared_string certificate = cut < 0 ? input : input.left(cut);
        shared_string key = cut < 0 ? shared_string() : input.substr_from(cut + 1);
        certificate_record record;
        record.read_pem(mode & 2 ? "server" : "default", certificate, key);
        for (const shared_string& der : record.chain)
            check(der.length() <= input.length());
        return 0;
    }

    // DER: one certificate, then the same bytes cut into a chain at 0xFF
    // 0xFF markers.
    x509_certificate c;
    read_public_key(c, input);
    check(c.tbs.length() <= input.length());
    for (const shared_string& name : c.names)
        check(name.length() <= input.length());
    verify_signature(input);

    std::vector<shared_string> chain;
    shared_string rest = input;
    while (!rest.empty() && chain.size() < 8) {
        int cut = rest.find(shared_string("\xFF\xFF", 2));
        chain.push_back(cut < 0 ? rest : rest.left(cut));
        rest = cut < 0 ? shared_string() : rest.substr_from(cut + 2);
    }
    static bool trusted = false;
    if (!trusted) {
        // The chain's first issuer name may hit a store entry.
        certificate_store[certificate_store_key("server", "a")] = certificate_record(input);
        trusted = true;
    }
    verify_certificate_chain(mode & 2 ? "server" : "client", time_ms::now(), chain, 0, 0);
    shared_string name, der;
    find_chain_root(name, chain, der);
    certificate_record record(mode & 2 ? "server" : "default", chain);
    return 0;
}

} // namespace certificate_fuzz_cpp
