#pragma once
// Test helper: certificates of the TLS client tests, made once per test
// tree with openssl: a CA ("N4-Test-CA"), a server certificate for
// "secure.test" that it signed, and a self-signed one for the same name.
#include <string>

#include "core/files.h"
#include "crypto/certificate_store.h"
#include "support/run_peer.h"

namespace net_test {

// The folder holding ca.pem, server.pem/.key and rogue.pem/.key; empty when
// openssl failed.
inline std::string tls_material()
{
    const std::string dir = PBX_BINARY_DIR "/webclient_tls";
    const std::string script =
        "set -e; mkdir -p " + dir + "; cd " + dir + "; exec 9>lock; flock 9;"
        "if [ ! -f done ]; then "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj /CN=N4-Test-CA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=secure.test 2>/dev/null;"
        "printf 'subjectAltName=DNS:secure.test\\nbasicConstraints=CA:FALSE\\n' > ext;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30"
        " -extfile ext 2>/dev/null;"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 30 -subj /CN=secure.test"
        " -addext subjectAltName=DNS:secure.test 2>/dev/null;"
        "touch done; fi";
    return peer::run(script, "").ok ? dir : std::string();
}

// Certificates for a server reached by address: a CA ("Address-Test-CA"),
// ip.pem/.key naming 127.0.0.1 and ::1 as iPAddress entries, and
// dnsip.pem/.key carrying "127.0.0.1" only as a dNSName and commonName.
inline std::string ip_tls_material()
{
    const std::string dir = PBX_BINARY_DIR "/webclient_tls_ip";
    const std::string script =
        "set -e; mkdir -p " + dir + "; cd " + dir + "; exec 9>lock; flock 9;"
        "if [ ! -f done ]; then "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj /CN=Address-Test-CA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
        "for n in ip dnsip; do "
        "openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj /CN=127.0.0.1 2>/dev/null; done;"
        "printf 'subjectAltName=IP:127.0.0.1,IP:::1\\nbasicConstraints=CA:FALSE\\n' > ip.ext;"
        "printf 'subjectAltName=DNS:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > dnsip.ext;"
        "for n in ip dnsip; do "
        "openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 30"
        " -extfile $n.ext 2>/dev/null; done;"
        "touch done; fi";
    return peer::run(script, "").ok ? dir : std::string();
}

// The test CA as a "server" authority of the certificate store while it
// lives.
struct trusted_test_ca {
    explicit trusted_test_ca(const std::string& dir, const char* name = "N4-Test-CA") : name_(name)
    {
        pbx::certificate_record ca;
        pbx::certificate_store_add(ca, pbx::shared_string("server"), pbx::shared_string(name_),
                                   pbx::load_file(pbx::shared_string((dir + "/ca.pem").c_str())), pbx::shared_string());
    }
    ~trusted_test_ca() { pbx::certificate_store_remove(pbx::shared_string("server"), pbx::shared_string(name_)); }
    trusted_test_ca(const trusted_test_ca&) = delete;
    trusted_test_ca& operator=(const trusted_test_ca&) = delete;

private:
    const char* name_;
};

} // namespace net_test
