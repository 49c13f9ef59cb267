// TLS record streams as a peer sends them: record framing split anywhere,
// Change Cipher Spec, alerts, unknown types, bytes of other protocols,
// records longer than allowed and protected records with any padding, MAC
// and length, for every suite and version.
#include <cstddef>
#include <cstdint>

#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/tls_connection.h"

namespace tls_record_fuzz_cpp {

using namespace pbx;

namespace {

const shared_string* const suites[] = {&tls_rsa_with_aes_128_cbc_sha,        &tls_rsa_with_rc4_128_md5,
                                       &tls_ecdhe_rsa_with_aes_128_cbc_sha256, &tls_ecdhe_rsa_with_aes_256_cbc_sha,
                                       &tls_rsa_with_rc4_128_sha,            &tls_null_with_null_null,
                                       &tls_ecdhe_ecdsa_with_aes_128_gcm_sha256, &tls_rsa_with_aes_256_cbc_sha};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Byte 0: suite (3 bits), version (2 bits), role, handshake complete,
    // master secret present. Byte 1: where the stream is cut in two.
    const uint8_t mode = data[0];
    const size_t cut = size_t(data[1]) * 97 % size;
    data += 2;
    size -= 2;

    tls_connection conn;
    conn.security.role = (mode >> 5) & 1;
    const char versions[4][2] = {{3, 1}, {3, 2}, {3, 3}, {3, 0}};
    conn.version = shared_string(versions[(mode >> 3) & 3], 2);
    conn.cipher_suite = *suites[mode & 7];
    conn.handshake_complete = (mode >> 6) & 1;
    if (mode & 0x80) {
        conn.security.client_random = shared_string('c', 32);
        conn.security.server_random = shared_string('s', 32);
        conn.compute_master_secret(shared_string('p', 48));
    }
    shared_string stream(reinterpret_cast<const char*>(data), int(size));
    shared_string app, more, out;
    conn.decrypt(app, stream.left(int(cut)));
    conn.decrypt(more, stream.substr_from(int(cut)));
    // Data is delivered only from protected records of a completed handshake.
    if ((!app.empty() || !more.empty()) && (!conn.handshake_complete || !conn.read_cipher_active))
        __builtin_trap();
    if (conn.read_cipher_active && conn.security.cipher_kind == tls_cipher_none)
        __builtin_trap();
    // At most one record is waiting for its end, and a failed connection
    // keeps nothing of what it will never read.
    if (conn.input.length() >= 5 + tls_max_fragment + tls_max_expansion || (conn.failed && !conn.input.empty()))
        __builtin_trap();
    const bool failed = conn.failed;
    conn.encrypt(out, stream.left(64));
    if (failed) {
        conn.decrypt(app, stream);
        if (!app.empty())
            __builtin_trap();
    }
    return 0;
}

} // namespace tls_record_fuzz_cpp
