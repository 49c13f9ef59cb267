#pragma once
// Helpers of the handshake tests and benchmarks: a throw-away test CA with
// server and client certificates made by the openssl tool (once per build
// tree), the certificate store filled from it, and a pump that moves
// records between two of our connections in memory.
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "crypto/certificate_store.h"
#include "crypto/tls/tls_connection.h"
#include "support/made_once.h"
#include "support/run_peer.h"

namespace handshake_test {

using namespace pbx;

struct tls_pki {
    std::string dir;
    bool ok = false;
    std::string file(const std::string& name) const { return dir + "/" + name; }
    shared_string text(const std::string& name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string t = s.str();
        return shared_string(t.data(), int(t.size()));
    }
};

inline const char* pki_script = R"sh(
set -e
cat > ext.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[server]
basicConstraints = CA:FALSE
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:server.test,DNS:*.wild.test
[other]
basicConstraints = CA:FALSE
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.test
[default]
basicConstraints = CA:FALSE
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:default.test
[client]
basicConstraints = CA:FALSE
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = clientAuth
subjectAltName = DNS:client.test
[ec]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
subjectAltName = DNS:ec.test
CNF
rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $1.key 2>/dev/null; }
root() { openssl req -x509 -new -key $1.key -subj "/CN=$2" -days 3650 -config ext.cnf -extensions ca -out $1.pem; }
serial=200
issue() {
  serial=$((serial + 1))
  openssl req -new -key $1.key -subj "/CN=$2" -config ext.cnf -out $1.csr
  openssl x509 -req -in $1.csr -CA $3.pem -CAkey $3.key -set_serial $serial -days 365 \
    -extfile ext.cnf -extensions $4 -sha256 -out $1.pem 2>/dev/null
}
rsa ca; root ca "Test TLS Root"
rsa rogue; root rogue "Test Rogue Root"
rsa server; issue server "server.test" ca server
rsa other; issue other "other.test" ca other
rsa default; issue default "default.test" ca default
rsa client; issue client "client.test" ca client
cp client.key rogue_client.key; issue rogue_client "client.test" rogue client
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key 2>/dev/null
issue ec "ec.test" ca ec
printf '<html><body>telmond test page</body></html>' > index.html
)sh";

// Made on first use and kept in the build tree.
inline const tls_pki& pki()
{
    static tls_pki p;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string final_dir = std::string(PBX_BINARY_DIR) + "/tls_handshake_pki";
        p.dir = final_dir;
        p.ok = made_once::folder(final_dir, "index.html", {{"make.sh", pki_script}});
    });
    return p;
}

// The store as a server and client of these tests see it: the test root
// trusted for servers and clients, domain certificates for server.test,
// other.test, client.test and ec.test, and default.test as the default.
inline void fill_store(const tls_pki& p)
{
    certificate_store.clear();
    certificate_record r;
    certificate_store_add(r, "server", "Test TLS Root", p.text("ca.pem"), shared_string());
    certificate_store_add(r, "client", "Test TLS Root", p.text("ca.pem"), shared_string());
    for (const char* name : {"server", "other", "client", "ec"}) {
        const std::string n = name;
        certificate_store_add(r, "domain", shared_string((n + ".test").c_str()), p.text(n + ".pem"),
                              p.text(n + ".key"));
    }
    certificate_store_add(r, "default", "", p.text("default.pem"), p.text("default.key"));
}

// All versions allowed, RC4 as given, no key log.
inline void allow_all(tls_connection& c, const char* rc4 = "false")
{
    c.set_versions("tls10", "max", "tls10", "max", "tls10", "max", rc4, "");
}

// Both ends of an in-memory connection. The client starts with its hello.
struct pair {
    tls_connection client, server;
    // Applied to every chunk from the client to the server (and back):
    // tests tamper with or drop records here.
    std::function<shared_string(const shared_string&)> to_server, to_client;

    explicit pair(const char* server_name = "server.test")
    {
        allow_all(client);
        allow_all(server);
        client.security.role = tls_role_client;
        client.server_name = server_name;
    }
    void start() { client.send_client_hello(); }
    // Moves bytes until neither end has anything to send (bounded).
    void pump(int rounds = 16)
    {
        for (int i = 0; i < rounds; ++i) {
            shared_string wire, app;
            client.encrypt(wire, shared_string());
            if (to_server && !wire.empty())
                wire = to_server(wire);
            const bool c_sent = !wire.empty();
            if (c_sent)
                server.decrypt(app, wire);
            server_received.append(app);
            server.encrypt(wire, shared_string());
            if (to_client && !wire.empty())
                wire = to_client(wire);
            const bool s_sent = !wire.empty();
            if (s_sent)
                client.decrypt(app, wire);
            client_received.append(app);
            if (!c_sent && !s_sent)
                return;
        }
    }
    bool complete() const { return client.handshake_complete && server.handshake_complete; }
    shared_string server_received, client_received;
};

} // namespace handshake_test
