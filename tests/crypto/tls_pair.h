#pragma once
// A TLS client and server brought to protected records by the record
// layer's own Change Cipher Spec exchange, from fixed handshake values.
// Shared by the TLS tests and the record benchmark (no test framework).
#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/tls_connection.h"

#include <string>

namespace tls_test {

using namespace pbx;

inline shared_string from_hex(const std::string& hex)
{
    std::string out;
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(digit(hex[i]) << 4 | digit(hex[i + 1]));
    return shared_string(out.data(), int(out.size()));
}

// Fixed handshake values, so that every key is known in advance.
inline shared_string client_random() { return from_hex(std::string(64, 'c').replace(0, 8, "5f5e5d5c")); }
inline shared_string server_random() { return from_hex(std::string(64, 'a').replace(0, 8, "01020304")); }
inline shared_string pre_master_secret() { return from_hex("0303" + std::string(92, '7')); }

// Gives both ends what the handshake would have agreed on: version, suite,
// randoms and the master secret.
inline void agree(tls_connection& c, int role, const shared_string& version, const shared_string& suite)
{
    c.security.role = role;
    c.version = version;
    c.cipher_suite = suite;
    c.security.client_random = client_random();
    c.security.server_random = server_random();
    c.compute_master_secret(pre_master_secret());
}

inline shared_string version_bytes(int major, int minor)
{
    const char v[2] = {char(major), char(minor)};
    return shared_string(v, 2);
}

// A client and a server with protected records in both directions and the
// handshake marked complete (as the Finished messages would).
struct tls_pair {
    tls_connection client, server;

    explicit tls_pair(const shared_string& suite, int major = 3, int minor = 3)
    {
        agree(client, tls_role_client, version_bytes(major, minor), suite);
        agree(server, tls_role_server, version_bytes(major, minor), suite);
        // Client: Change Cipher Spec, keys; the server installs its keys on
        // it and answers with its own (as it would after a Finished).
        client.send_change_cipher_spec();
        client.change_cipher_spec();
        shared_string wire, app;
        client.encrypt(wire, shared_string());
        server.decrypt(app, wire);
        server.send_change_cipher_spec();
        server.encrypt(wire, shared_string());
        client.decrypt(app, wire);
        client.handshake_complete = 1;
        server.handshake_complete = 1;
    }

    // Data from one end to the other; what the receiver delivered.
    static shared_string send(tls_connection& from, tls_connection& to, const shared_string& data)
    {
        shared_string wire, app;
        from.encrypt(wire, data);
        to.decrypt(app, wire);
        return app;
    }
};

} // namespace tls_test
