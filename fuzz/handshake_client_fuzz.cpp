// The client side of the handshake fed what a server may send after our
// Client Hello: Server Hellos of any shape, and, behind a well-formed hello
// (and certificate), any Certificate, Server Key Exchange, Certificate
// Request, Server Hello Done and Finished, framed into records of any size.
#include "crypto/tls/cipher_suite.h"
#include "handshake_fuzz_support.h"

namespace handshake_client_fuzz_cpp {

using namespace pbx;
using namespace handshake_fuzz;

namespace {

shared_string server_hello(int minor, int suite)
{
    shared_string body = shared_string::concat(shared_string("\x03", 1), shared_string(char(minor), 1));
    body.append(shared_string('s', 32));
    body.append(shared_string("\x00", 1));
    body.append(u16(suite));
    body.append(shared_string("\x00", 1));
    return message(2, body);
}

shared_string certificate(const shared_string& der)
{
    const char l3[3] = {char(der.length() >> 16), char(der.length() >> 8), char(der.length())};
    shared_string entry = shared_string::concat(shared_string(l3, 3), der);
    const char l3b[3] = {char(entry.length() >> 16), char(entry.length() >> 8), char(entry.length())};
    return message(11, shared_string::concat(shared_string(l3b, 3), entry));
}

const int suites[4] = {0xC013, 0xC027, 0x002F, 0x0035};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const shared_string& der = fill_store();
    // Byte 0: a well-formed Server Hello first (bit 0) with suite bits 1-2
    // and TLS 1.0 by bit 3, then our certificate (bit 4); verify peer off
    // (bit 5) so that the self-signed certificate is taken; a client
    // certificate domain (bit 6). Byte 1: the record size.
    const uint8_t mode = data[0];
    const int chunk = 1 + data[1] * 64;
    tls_connection client;
    client.set_versions("tls10", "max", "tls10", "max", "tls10", "max", "true", "");
    client.security.role = tls_role_client;
    client.server_name = "fuzz.test";
    client.verify_peer = (mode & 32) ? 0 : 1;
    if (mode & 64)
        client.domain = "fuzz.test";
    client.send_client_hello();
    shared_string out, app;
    client.encrypt(out, shared_string());
    shared_string handshake;
    if (mode & 1)
        handshake = server_hello((mode & 8) ? 1 : 3, suites[(mode >> 1) & 3]);
    if ((mode & 1) && (mode & 16))
        handshake.append(certificate(der));
    shared_string stream = records(handshake, chunk);
    stream.append(records(bytes(data + 2, size - 2), chunk));
    client.decrypt(app, stream);
    client.encrypt(out, shared_string());
    if (client.handshake_complete || !app.empty())
        __builtin_trap();
    return 0;
}

} // namespace handshake_client_fuzz_cpp
