#pragma once
// A small PKI made by the openssl command-line tool, once per test program:
// RSA and P-256 roots, intermediates with and without the CA flag, leaves
// signed with several hashes, a forged signature under an exponent-3 key,
// and two authorities that name each other as issuer.
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <system_error>

#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "core/shared_string.h"
#include "support/made_once.h"

namespace test_pki {

struct pki {
    std::string dir;
    bool ok = false;

    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string text(const std::string& name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    pbx::shared_string pem(const std::string& name) const
    {
        std::string t = text(name);
        return pbx::shared_string(t.data(), int(t.size()));
    }
    // The DER of a PEM certificate file (of its first certificate), made
    // with the set.
    pbx::shared_string der(const std::string& name) const
    {
        std::string base = name.substr(0, name.rfind('.'));
        return pem(base + ".der");
    }
};

inline const char* script = R"sh(
set -e
cat > ext.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[ca_pathlen0]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
[ca_no_certsign]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature
[no_ca]
keyUsage = digitalSignature,keyEncipherment
[leaf]
basicConstraints = CA:FALSE
keyUsage = digitalSignature,keyEncipherment
subjectAltName = DNS:leaf.test,IP:192.0.2.7
[leaf_critical_san]
subjectAltName = critical,DNS:crit.test,DNS:www.crit.test
CNF
rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$2 $3 -out $1.key 2>/dev/null; }
ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1.key 2>/dev/null; }
root() { openssl req -x509 -new -key $1.key -subj "/CN=$2" -days 3650 -config ext.cnf -extensions ca -out $1.pem; }
# issue <name> <subject> <issuer> <extensions> <digest> [days]
serial=100
issue() {
  serial=$((serial + 1))
  openssl req -new -key $1.key -subj "/CN=$2" -config ext.cnf -out $1.csr
  openssl x509 -req -in $1.csr -CA $3.pem -CAkey $3.key -set_serial $serial -days ${6:-30} \
    -extfile ext.cnf -extensions $4 -$5 -out $1.pem 2>/dev/null
}
rsa root 2048; root root "Test RSA Root"
rsa inter 2048; issue inter "Test RSA Intermediate" root ca sha256 3000
rsa leaf 1024; issue leaf "leaf.test" inter leaf sha256
for d in sha1 sha384 md5 sha512; do cp leaf.key leaf_$d.key; issue leaf_$d "leaf.test" inter leaf $d; done
cp leaf.key leaf_crit.key; issue leaf_crit "crit.test" inter leaf_critical_san sha256
rsa nobc 1024; issue nobc "Test Not A CA" root no_ca sha256
cp leaf.key under_nobc.key; issue under_nobc "under.test" nobc leaf sha256
rsa nosign 1024; issue nosign "Test No Cert Sign" root ca_no_certsign sha256
cp leaf.key under_nosign.key; issue under_nosign "under.test" nosign leaf sha256
rsa pl0 1024; issue pl0 "Test Path Zero" root ca_pathlen0 sha256
rsa pl1 1024; issue pl1 "Test Below Path Zero" pl0 ca sha256
cp leaf.key under_pl1.key; issue under_pl1 "under.test" pl1 leaf sha256
ec ecroot; root ecroot "Test EC Root"
ec ecleaf; issue ecleaf "ec.test" ecroot leaf sha256
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384root.key 2>/dev/null
root p384root "Test P-384 Root"
cp ecleaf.key p384leaf.key; issue p384leaf "p384.test" p384root leaf sha384
rsa e3 1024 "-pkeyopt rsa_keygen_pubexp:3"; root e3 "Test E3 Root"
cp leaf.key e3leaf.key; issue e3leaf "forged.test" e3 leaf sha256
rsa loopb 1024; cp loopb.key loopb0.key; root loopb0 "Loop B"
rsa loopa 1024; issue loopa "Loop A" loopb0 ca sha256
issue loopb "Loop B" loopa ca sha256
cp leaf.key loopleaf.key; issue loopleaf "loop.test" loopa leaf sha256
openssl rsa -in leaf.key -traditional -out leaf_pkcs1.key 2>/dev/null
openssl ec -in ecleaf.key -out ecleaf_sec1.key 2>/dev/null
openssl rsa -in leaf.key -noout -text > leaf_key.txt 2>/dev/null
openssl req -x509 -new -key leaf.key -subj "/CN=first.test/CN=second.test" -config ext.cnf -days 30 \
  -addext "subjectAltName=DNS:alt.test,IP:192.0.2.7" -out twocn.pem
openssl req -x509 -new -key leaf.key -subj "/O=Org/OU=unit one/OU=unit two" -config ext.cnf -days 30 -out ou.pem
cat leaf.pem inter.pem root.pem > chain3.pem
# A digest that is even has no cube root of the forged form: sign again.
for attempt in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
  python3 forge.py . && break
  issue e3leaf "forged.test" e3 leaf sha256
done
test -f forged.der
for f in *.pem; do openssl x509 -in $f -outform DER -out ${f%.pem}.der; done
)sh";

// The leaf signed by the exponent-3 root gets a forged signature s whose
// cube ends with the SHA-256 digest of the certificate body (s^3 < n, so the
// public operation leaves garbage, not PKCS #1 padding, in front of it).
inline const char* forge_script = R"py(
import hashlib, subprocess, sys
d = sys.argv[1]
def der_of(name):
    return subprocess.run(["openssl", "x509", "-in", d + "/" + name, "-outform", "DER"],
                          capture_output=True, check=True).stdout
def element(data, pos):
    tag, length = data[pos], data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return pos, pos + length
def header(tag, length):
    if length < 128:
        return bytes([tag, length])
    b = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(b)]) + b
cert = der_of("e3leaf.pem")
cs, ce = element(cert, 0)
ts, te = element(cert, cs)
tbs = cert[cs:te]
as_, ae = element(cert, te)
algorithm = cert[te:ae]
h = int.from_bytes(hashlib.sha256(tbs).digest(), "big")
if h % 2 == 0:
    sys.exit(3)
s = pow(h, pow(3, -1, 2 ** 254), 2 ** 256)
assert pow(s, 3, 2 ** 256) == h
bits = header(0x03, 129) + b"\x00" + s.to_bytes(128, "big")
body = tbs + algorithm + bits
open(d + "/forged.der", "wb").write(header(0x30, len(body)) + body)
)py";

// The PKI of the test tree, made on first use and kept in the build tree.
// ok is false when openssl failed.
inline const pki& get()
{
    static pki p;
    static std::once_flag once;
    std::call_once(once, [] {
        // Named after the script, so that a changed script makes a new set.
        std::string final_dir = std::string(PBX_BINARY_DIR) + "/crypto_test_pki_" +
                                std::to_string(std::hash<std::string>{}(std::string(script) + forge_script) % 1000000);
        p.dir = final_dir;
        p.ok = made_once::folder(final_dir, "forged.der", {{"make.sh", script}, {"forge.py", forge_script}});
    });
    return p;
}

} // namespace test_pki
