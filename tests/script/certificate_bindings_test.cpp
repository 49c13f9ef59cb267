// Certificate requests, key parts, certificate import and validity, and the
// local address, from scripts; requests, keys and certificates are checked
// with openssl.
#include "script/bindings/certificate_bindings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <duktape.h>
#include <unistd.h>

#include "core/encoding.h"
#include "core/logging.h"
#include "crypto/certificate_request.h"
#include "crypto/certificate_store.h"
#include "db/row_file.h"
#include "db/schema.h"
#include "script/script_values.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace certificate_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// Keys and certificates made by openssl once for the program.
struct material {
    std::string dir;
    std::string key, other_key, ec_key;
    std::string cert, renewed_cert, wildcard_cert, wildcard_key, nameless_cert, nameless_key, expired_cert,
        expired_key;
};

std::string run_ok(const std::string& command)
{
    const peer::result r = peer::run(command, "");
    EXPECT_TRUE(r.ok) << command << "\n" << r.out;
    return r.out;
}

const material& made()
{
    static const material m = [] {
        material out;
        out.dir = "/tmp/pbx_cert_" + std::to_string(getpid());
        const std::string& d = out.dir;
        const std::string req = "openssl req -x509 -nodes -days 30 ";
        run_ok("mkdir -p " + d + " && cd " + d + " && " + req +
               "-newkey rsa:2048 -keyout key.pem -out cert.pem -subj /CN=import.test "
               "-addext subjectAltName=DNS:import.test 2>/dev/null && " + req +
               "-key key.pem -out renewed.pem -subj /CN=import.test -days 60 2>/dev/null && "
               "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.pem 2>/dev/null && "
               "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem 2>/dev/null && " +
               req + "-newkey rsa:2048 -keyout wkey.pem -out wild.pem -subj /CN=*.wild.test 2>/dev/null && " + req +
               "-newkey rsa:2048 -keyout nkey.pem -out nameless.pem -subj /O=NoName 2>/dev/null");
        // openssl makes no certificate that has already expired; python3's
        // cryptography package does.
        run_ok("cd " + d + " && python3 -c \""
               "import datetime as t\n"
               "from cryptography import x509\n"
               "from cryptography.x509.oid import NameOID\n"
               "from cryptography.hazmat.primitives import hashes, serialization\n"
               "from cryptography.hazmat.primitives.asymmetric import rsa\n"
               "k = rsa.generate_private_key(public_exponent=65537, key_size=2048)\n"
               "n = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'expired.test')])\n"
               "now = t.datetime.utcnow()\n"
               "c = x509.CertificateBuilder().subject_name(n).issuer_name(n).public_key(k.public_key())"
               ".serial_number(7).not_valid_before(now - t.timedelta(days=9))"
               ".not_valid_after(now - t.timedelta(days=1)).sign(k, hashes.SHA256())\n"
               "open('expired.pem', 'wb').write(c.public_bytes(serialization.Encoding.PEM))\n"
               "open('ekey.pem', 'wb').write(k.private_bytes(serialization.Encoding.PEM,"
               " serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))\n\"");
        auto file = [&](const char* name) { return db_test::read_file(d + "/" + name); };
        out.key = file("key.pem");
        out.other_key = file("other.pem");
        out.ec_key = file("ec.pem");
        out.cert = file("cert.pem");
        out.renewed_cert = file("renewed.pem");
        out.wildcard_cert = file("wild.pem");
        out.wildcard_key = file("wkey.pem");
        out.nameless_cert = file("nameless.pem");
        out.nameless_key = file("nkey.pem");
        out.expired_cert = file("expired.pem");
        out.expired_key = file("ekey.pem");
        return out;
    }();
    return m;
}

class certificate_bindings : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        ASSERT_FALSE(made().cert.empty());
        saved_store_ = certificate_store;
        eval("function hexOf(u) { return Array.prototype.map.call(u, function (b) {"
             " return ('0' + b.toString(16)).slice(-2); }).join(''); }");
    }
    void TearDown() override
    {
        certificate_store = saved_store_;
        script_fixture::TearDown();
    }

    static void put_text(const char* name, const std::string& text)
    {
        duk_context* ctx = engine();
        duk_push_lstring(ctx, text.data(), text.size());
        duk_put_global_string(ctx, name);
    }

    // openssl's view of a request the script made from the global "key".
    static std::string request_text(const std::string& call)
    {
        const std::string hex = eval("hexOf(" + call + ")");
        if (hex.empty())
            return "";
        const std::string path = made().dir + "/req.der";
        std::ofstream(path, std::ios::binary) << str(hex_decode(ss(hex)));
        const peer::result r = peer::run("openssl req -inform DER -in " + path + " -verify -noout -text 2>&1", "");
        EXPECT_TRUE(r.ok) << r.out;
        return r.out;
    }

    static double validity(const std::string& name)
    {
        return std::stod(eval("system.certificateValidity('" + name + "')"));
    }

    certificate_map saved_store_;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(certificate_bindings, openssl_verifies_the_request)
{
    put_text("key", made().key);
    const std::string both = request_text("system.generateCsr(['a.test', 'www.a.test'], {C: 'DE', ST: 'Berlin',"
                                          " L: 'Mitte', O: 'Example Org', emailAddress: 'ops@a.test'}, key)");
    EXPECT_TRUE(contains(both, "verify OK")) << both;
    EXPECT_TRUE(contains(both, "C = DE, ST = Berlin, L = Mitte, O = Example Org, CN = a.test")) << both;
    EXPECT_TRUE(contains(both, "DNS:a.test, DNS:www.a.test")) << both;
    EXPECT_TRUE(contains(both, "sha256WithRSAEncryption")) << both;

    // One text is one name; a missing O takes the built-in default.
    const std::string one = request_text("system.generateCsr('solo.test', {C: 'FR'}, key)");
    EXPECT_TRUE(contains(one, "verify OK")) << one;
    EXPECT_TRUE(contains(one, "O = " + str(csr_defaults.organization))) << one;
    EXPECT_TRUE(contains(one, "CN = solo.test")) << one;
    EXPECT_TRUE(contains(one, "DNS:solo.test\n")) << one;

    // The key's modulus is the request's.
    const std::string modulus = peer::run("openssl rsa -noout -modulus -in " + made().dir + "/key.pem", "").out;
    const std::string path = made().dir + "/req.der";
    EXPECT_EQ(peer::run("openssl req -inform DER -in " + path + " -noout -modulus", "").out, modulus);
}

// A key made by generateKey is one openssl checks, signs a request openssl
// verifies, and is new on every call; sizes outside 2048..4096 give none.
TEST_F(certificate_bindings, generated_keys_are_sound_and_new_each_time)
{
    // A size that is no number is the default.
    eval("var made1 = system.generateKey(2048), made2 = system.generateKey('3072');");
    const std::string pem = eval("made1");
    ASSERT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u) << pem;
    const std::string path = made().dir + "/generated.pem";
    std::ofstream(path) << pem;
    const peer::result check = peer::run("openssl rsa -check -noout -text -in " + path + " 2>&1", "");
    EXPECT_TRUE(contains(check.out, "RSA key ok")) << check.out;
    EXPECT_TRUE(contains(check.out, "Private-Key: (2048 bit, 2 primes)")) << check.out;
    EXPECT_TRUE(contains(check.out, "publicExponent: 65537")) << check.out;
    EXPECT_EQ(eval("system.parseKey(made1).n.length + ' ' + system.parseKey(made2).n.length"), "256 256");
    EXPECT_EQ(eval("made1 === made2"), "false");
    put_text("key", pem);
    EXPECT_TRUE(contains(request_text("system.generateCsr('gen.test', {}, key)"), "verify OK"));

    for (const char* refused : {"1024", "2047", "8192", "-2048"})
        EXPECT_EQ(eval(std::string("JSON.stringify(system.generateKey(") + refused + "))"), "\"\"") << refused;
}

TEST_F(certificate_bindings, request_edge_cases)
{
    put_text("key", made().key);
    put_text("ec", made().ec_key);
    test_support::log_capture log(log_category_script, 2);
    struct case_ {
        std::string code;
        std::string expected;
    } cases[] = {
        {"system.generateCsr([], {}, key).length", "0"},
        {"system.generateCsr([], {}, key) instanceof Uint8Array", "true"},
        {"system.generateCsr(['a.test'], 'O=x', key)", "TypeError"},
        {"system.generateCsr(['a.test'], undefined, key)", "TypeError"},
        {"system.generateCsr(['a.test'], {}, ec).length", "0"},
        {"system.generateCsr(['a.test'], {}, 'no key').length", "0"},
        {"system.generateCsr(['a.test'], {get O() { throw new RangeError('boom'); }}, key)", "RangeError: boom"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(eval(c.code).substr(0, c.expected.size()), c.expected) << c.code;
    EXPECT_EQ(log.count("2 Certificate request needs an RSA key", log_category_script), 2) << log.all();
    // Neither an array nor a text: one empty name.
    EXPECT_TRUE(contains(request_text("system.generateCsr(5, {}, key)"), "verify OK"));
}

// "openssl rsa -text" prints each number as hex pairs under its label.
std::string openssl_number(const std::string& text, const std::string& label)
{
    std::istringstream in(text);
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind(label, 0) == 0) {
            const size_t hex = line.find("(0x");
            if (hex != std::string::npos) {
                out = line.substr(hex + 3, line.find(')') - hex - 3);
                return out.size() % 2 ? "0" + out : out;
            }
            inside = true;
            continue;
        }
        if (inside && !line.empty() && line[0] == ' ') {
            for (char c : line)
                if (std::isxdigit(static_cast<unsigned char>(c)))
                    out += c;
        } else if (inside) {
            break;
        }
    }
    while (out.size() > 2 && out.compare(0, 2, "00") == 0)
        out.erase(0, 2);
    return out;
}

TEST_F(certificate_bindings, parse_key_gives_the_numbers_openssl_prints)
{
    const peer::result printed = peer::run("openssl rsa -text -noout -in " + made().dir + "/key.pem", "");
    ASSERT_TRUE(printed.ok);
    put_text("key", made().key);
    struct case_ {
        const char* part;
        const char* label;
    } cases[] = {{"n", "modulus:"}, {"e", "publicExponent:"}, {"d", "privateExponent:"}, {"p", "prime1:"},
                 {"q", "prime2:"}};
    for (const case_& c : cases) {
        const std::string expected = openssl_number(printed.out, c.label);
        ASSERT_FALSE(expected.empty()) << c.label;
        EXPECT_EQ(eval("hexOf(system.parseKey(key)." + std::string(c.part) + ")"), expected) << c.part;
    }
    EXPECT_EQ(eval("Object.keys(system.parseKey(key)).join()"), "e,d,p,q,n");
    for (const char* text : {"'no key here'", "''", "5", "undefined"})
        EXPECT_EQ(eval("var k = system.parseKey(" + std::string(text) +
                       "); ['e','d','p','q','n'].map(function (p) { return (k[p] instanceof Uint8Array) + ':' +"
                       " k[p].length; }).join()"),
                  "true:0,true:0,true:0,true:0,true:0")
            << text;
}

TEST_F(certificate_bindings, import_stores_the_row_and_serves_at_once)
{
    test_support::log_capture log(log_category_tls, 2);
    put_text("cert", made().cert);
    put_text("renewed", made().renewed_cert);
    put_text("key", made().key);
    put_text("other", made().other_key);
    EXPECT_EQ(eval("system.importCertificate(cert, key, 'domain')"), "true");
    const int32_t row = tables::certificates.find("subject", "import.test");
    ASSERT_GT(row, 0);
    EXPECT_EQ(str(tables::certificates.get(row, "type")), "domain");
    EXPECT_EQ(str(tables::certificates.get(row, "private")), made().key);
    EXPECT_EQ(str(tables::certificates.get(row, "public")), made().cert);
    EXPECT_TRUE(certificate_store_has("domain", "import.test"));
    // The key is not in the clear on disk.
    const std::string file = db_test::read_file(str(row_file_path(tables::certificates.directory, row)));
    EXPECT_TRUE(contains(file, "import.test")) << file;
    EXPECT_FALSE(contains(file, "PRIVATE KEY")) << file;
    tables::certificates.load(tables::certificates.directory);
    EXPECT_EQ(str(tables::certificates.get(row, "private")), made().key);

    // The same subject and type again: the same row, the renewed certificate.
    EXPECT_EQ(eval("system.importCertificate(renewed, key, 'domain')"), "true");
    EXPECT_EQ(tables::certificates.size(), 1);
    EXPECT_EQ(str(tables::certificates.get(row, "public")), made().renewed_cert);
    // Another type is another row.
    EXPECT_EQ(eval("system.importCertificate(cert, key, 'client')"), "true");
    EXPECT_EQ(tables::certificates.size(), 2);

    // A key of another certificate, no key, nothing readable: false.
    for (const std::string code : {"system.importCertificate(cert, other, 'domain')",
                                   "system.importCertificate(cert, '', 'domain')",
                                   "system.importCertificate('', key, 'domain')", "system.importCertificate()"})
        EXPECT_EQ(eval(code), "false") << code;
    EXPECT_TRUE(log.has("2 Private and public key don't match")) << log.all();
    EXPECT_EQ(tables::certificates.size(), 2);
    EXPECT_EQ(str(tables::certificates.get(row, "public")), made().renewed_cert);
}

TEST_F(certificate_bindings, a_certificate_without_a_name_is_refused)
{
    put_text("cert", made().nameless_cert);
    put_text("key", made().nameless_key);
    EXPECT_EQ(eval("system.importCertificate(cert, key, 'domain')"), "false");
    EXPECT_EQ(tables::certificates.size(), 0);
}

TEST_F(certificate_bindings, validity_counts_domain_certificates_and_parent_wildcards)
{
    put_text("cert", made().cert);
    put_text("key", made().key);
    put_text("wild", made().wildcard_cert);
    put_text("wkey", made().wildcard_key);
    put_text("expired", made().expired_cert);
    put_text("ekey", made().expired_key);
    ASSERT_EQ(eval("system.importCertificate(cert, key, 'client')"), "true");
    EXPECT_EQ(validity("import.test"), 0);
    ASSERT_EQ(eval("system.importCertificate(cert, key, 'domain')"), "true");
    ASSERT_EQ(eval("system.importCertificate(wild, wkey, 'domain')"), "true");
    ASSERT_EQ(eval("system.importCertificate(expired, ekey, 'domain')"), "true");
    const double day = 86400;
    struct case_ {
        const char* name;
        double low, high;
    } cases[] = {
        {"import.test", 30 * day - 600, 30 * day},
        {"a.wild.test", 30 * day - 600, 30 * day},
        {"wild.test", 0, 0},
        {"expired.test", 0, 0},
        {"missing.test", 0, 0},
        {"", 0, 0},
    };
    for (const case_& c : cases) {
        const double seconds = validity(c.name);
        EXPECT_GE(seconds, c.low) << c.name;
        EXPECT_LE(seconds, c.high) << c.name;
        EXPECT_EQ(seconds, double(int64_t(seconds))) << c.name;
    }
}

TEST_F(certificate_bindings, local_address_toward_a_destination)
{
    struct case_ {
        const char* code;
        const char* expected;
    } cases[] = {
        {"system.getIP('127.0.0.1')", "127.0.0.1"},
        {"system.getIP('::1')", "[::1]"},
        {"system.getIP('[::1]')", "[::1]"},
        {"system.getIP('not an address')", ""},
        {"system.getIP(5)", ""},
        {"system.getIP('')", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

} // namespace

} // namespace certificate_bindings_test_cpp
