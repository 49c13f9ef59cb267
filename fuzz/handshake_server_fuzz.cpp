// The server side of the handshake fed what a client may send: Client
// Hellos of any shape, and, behind a well-formed hello, any Certificate,
// Client Key Exchange, Certificate Verify and Finished, framed into records
// of any size.
#include "crypto/tls/cipher_suite.h"
#include "handshake_fuzz_support.h"

namespace handshake_server_fuzz_cpp {

using namespace pbx;
using namespace handshake_fuzz;

namespace {

// A well-formed TLS 1.2 Client Hello with the given suite first.
shared_string client_hello(int suite)
{
    shared_string body("\x03\x03", 2);
    body.append(shared_string('r', 32));
    body.append(shared_string("\x00", 1));
    shared_string suites = shared_string::concat(u16(suite), u16(0x002F));
    body.append(shared_string::concat(u16(suites.length()), suites));
    body.append(shared_string("\x01\x00", 2));
    shared_string ext("\x00\x0a\x00\x04\x00\x02\x00\x17\xff\x01\x00\x01\x00", 13);
    body.append(shared_string::concat(u16(ext.length()), ext));
    return message(1, body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    fill_store();
    // Byte 0: a well-formed hello first (bit 0, with ECDHE by bit 1), the
    // session cache (bit 2), a certificate request (bit 3), the server
    // minimum TLS 1.2 (bit 4), input as raw records (bit 5). Byte 1: the
    // record size for framed input.
    const uint8_t mode = data[0];
    const int chunk = 1 + data[1] * 64;
    tls_connection server;
    server.set_versions("tls10", "max", (mode & 16) ? "tls12" : "tls10", "max", "tls10", "max", "true", "");
    server.use_session_cache = (mode >> 2) & 1;
    server.request_client_certificate = (mode >> 3) & 1;
    shared_string input = bytes(data + 2, size - 2);
    shared_string stream;
    if (mode & 1)
        stream = records(client_hello((mode & 2) ? 0xC013 : 0x0035), chunk);
    stream.append((mode & 32) ? input : records(input, chunk));
    shared_string app, out;
    server.decrypt(app, stream);
    server.encrypt(out, shared_string());
    // No Finished can be right without the keys: the handshake never
    // completes, no data is delivered and no client certificate is named.
    if (server.handshake_complete || !app.empty() || !server.client_certificate_name.empty())
        __builtin_trap();
    // Neither a record nor a message longer than allowed is ever held.
    if (server.input.length() >= 5 + tls_max_fragment + tls_max_expansion ||
        server.handshake_input.length() > 4 + 131072)
        __builtin_trap();
    return 0;
}

} // namespace handshake_server_fuzz_cpp
