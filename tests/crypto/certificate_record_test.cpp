#include "crypto/certificate_record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/encoding.h"
#include "crypto/certificate_store.h"
#include "crypto/der.h"
#include "crypto_test_support.h"
#include "support/log_capture.h"
#include "test_pki.h"

namespace certificate_record_test_cpp {

using namespace pbx;
using crypto_test::hex;
using crypto_test::str;
using crypto_test::unhex;

namespace {

shared_string ss(const std::string& s) { return shared_string(s.data(), int(s.size())); }
std::string text(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

const test_pki::pki& pki()
{
    const test_pki::pki& p = test_pki::get();
    EXPECT_TRUE(p.ok) << "openssl could not make the test certificates";
    return p;
}

// A hex block of `openssl rsa -text` ("modulus:" and the lines after it).
std::string key_block(const std::string& dump, const std::string& label)
{
    std::string hex_digits;
    size_t at = dump.find("\n" + label);
    if (at == std::string::npos)
        return hex_digits;
    std::istringstream in(dump.substr(at + label.size() + 2));
    for (std::string line; std::getline(in, line) && !line.empty() && line[0] == ' ';)
        for (char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex_digits += c;
    return hex_digits;
}

std::string base64url(const std::string& hex_digits)
{
    std::string b64 = text(base64_encode(str(unhex(hex_digits)), 0));
    std::string out;
    for (char c : b64)
        out += c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    return out;
}

} // namespace

TEST(certificate_record, chain_of_three_pem_certificates_leaf_first)
{
    const test_pki::pki& p = pki();
    certificate_record r;
    EXPECT_TRUE(r.read_pem("default", p.pem("chain3.pem"), shared_string()));
    ASSERT_EQ(r.chain.size(), 3u);
    EXPECT_TRUE(r.chain[0].equals(p.der("leaf.pem")));
    EXPECT_TRUE(r.chain[1].equals(p.der("inter.pem")));
    EXPECT_TRUE(r.chain[2].equals(p.der("root.pem")));
    EXPECT_TRUE(r.first_certificate().equals(r.chain[0]));
    ASSERT_FALSE(r.names.empty());
    EXPECT_EQ(text(r.names[0]), "leaf.test");
    EXPECT_FALSE(r.n.empty());
    EXPECT_EQ(hex(r.e), "010001");
    EXPECT_EQ(r.is_ec, 0);

    certificate_record empty;
    EXPECT_TRUE(empty.read_pem("default", shared_string("no markers here\nMIIB\n"), shared_string()));
    EXPECT_TRUE(empty.chain.empty());
    EXPECT_TRUE(empty.subject.empty() && empty.names.empty() && empty.n.empty());
}

TEST(certificate_record, leaf_fields_agree_with_openssl)
{
    const test_pki::pki& p = pki();
    x509_certificate c;
    read_public_key(c, p.der("leaf.pem"));
    peer::result r = peer::run("openssl x509 -in '" + p.file("leaf.pem") + "' -noout -modulus -serial -dates", "");
    ASSERT_TRUE(r.ok);
    std::string expected_modulus = r.out.substr(r.out.find("Modulus=") + 8, 256);
    for (char& ch : expected_modulus)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(hex(c.n), expected_modulus);
    std::string serial = r.out.substr(r.out.find("serial=") + 7, 2);
    EXPECT_EQ(hex(c.serial), std::string(1, char(std::tolower(serial[0]))) + char(std::tolower(serial[1])));
    EXPECT_NE(r.out.find("notAfter="), std::string::npos);
    EXPECT_EQ(c.not_after.length(), 13);
    EXPECT_TRUE(oid_rsa_encryption.matches(c.key_algorithm));
    EXPECT_TRUE(c.curve.empty());
    // The signed part is the certificate's first element, header included.
    shared_string der = p.der("leaf.pem"), outer;
    der_take(outer, der_sequence, der);
    EXPECT_TRUE(outer.left(c.tbs.length()).equals(c.tbs));
    // The signature is kept as a number without leading zero bytes: a
    // 2048-bit signature that starts with a zero byte (one in 256) is shorter.
    EXPECT_LE(c.signature.length(), 256);
    EXPECT_GE(c.signature.length(), 240);
    EXPECT_NE(c.signature.at(0), 0);

    x509_certificate ec;
    read_public_key(ec, p.der("ecleaf.pem"));
    EXPECT_TRUE(ec.is_ec);
    EXPECT_EQ(ec.ec_point.length(), 64);
    EXPECT_TRUE(oid_prime256v1.matches(ec.curve));
    EXPECT_TRUE(ec.n.empty());
}

TEST(certificate_record, names_in_order)
{
    const test_pki::pki& p = pki();
    struct case_ {
        const char* file;
        std::vector<std::string> names;
    } cases[] = {
        // Two commonNames in order before the subjectAltName entries.
        {"twocn.pem", {"first.test", "second.test", "alt.test", std::string("\xC0\x00\x02\x07", 4)}},
        // Only organizationalUnitNames: the last one.
        {"ou.pem", {"unit two"}},
        // A dNSName and an iPAddress (raw bytes).
        {"leaf.pem", {"leaf.test", "leaf.test", std::string("\xC0\x00\x02\x07", 4)}},
        // A subjectAltName marked critical still gives its names.
        {"leaf_crit.pem", {"crit.test", "crit.test", "www.crit.test"}},
    };
    for (const case_& c : cases) {
        x509_certificate cert;
        read_public_key(cert, p.der(c.file));
        std::vector<std::string> names;
        for (const shared_string& n : cert.names)
            names.push_back(text(n));
        EXPECT_EQ(names, c.names) << c.file;
    }
}

TEST(certificate_record, general_names_walk_ends_on_stray_bytes)
{
    struct case_ {
        const char* extensions; // hex of the [3] content
        std::vector<std::string> names;
    } cases[] = {
        // SEQUENCE { Extension { subjectAltName, OCTET STRING { SEQUENCE { [2] "a", stray 0x82 } } } }
        {"300f 300d 0603551d11 0406 3004 820161 82", {"a"}},
        // A GeneralName whose length runs past the end gives what is there.
        {"300d 300b 0603551d11 0404 3002 8205", {""}},
        // Other extensions are passed over.
        {"3018 3009 0603551d13 0402 3000 300b 0603551d11 0404 3002 8200", {""}},
        {"", {}},
        {"30", {}},
    };
    for (const case_& c : cases) {
        std::vector<shared_string> out;
        asn1_parse(out, shared_string(), str(unhex(c.extensions)));
        std::vector<std::string> names;
        for (const shared_string& n : out)
            names.push_back(text(n));
        EXPECT_EQ(names, c.names) << c.extensions;
    }
}

TEST(certificate_record, keys_of_every_form_load_and_must_fit)
{
    const test_pki::pki& p = pki();
    test_support::log_capture log(log_category_tls);
    struct case_ {
        const char* certificate;
        std::string key;
        bool result;
        const char* line; // expected log line, "" for none
    } cases[] = {
        {"leaf.pem", p.text("leaf_pkcs1.key"), true, ""},                 // PKCS #1
        {"leaf.pem", p.text("leaf.key"), true, ""},                       // PKCS #8
        {"ecleaf.pem", p.text("ecleaf_sec1.key"), true, ""},              // SEC 1
        {"ecleaf.pem", p.text("ecleaf.key"), true, ""},                   // PKCS #8 with an EC key
        // Both an RSA PRIVATE KEY and a PRIVATE KEY block: the first kind counts.
        {"leaf.pem", p.text("inter.key") + p.text("leaf_pkcs1.key"), true, ""},
        {"inter.pem", p.text("inter.key") + p.text("leaf_pkcs1.key"), false,
         "2 Private and public key don't match"},
        {"leaf.pem", p.text("inter.key"), false, "2 Private and public key don't match"},
        {"ecroot.pem", p.text("ecleaf.key"), false, "2 Private and public key don't match"},
        {"leaf.pem", p.text("ecleaf.key"), false, "2 Private and public key don't match"},
        {"leaf.pem", "no key here", false, "5 Could not read private key (BEGIN/END RSA/EC PRIVATE KEY)"},
        {"leaf.pem", "", true, ""},
    };
    for (const case_& c : cases) {
        clear_log();
        global_log.last_text = shared_string();
        certificate_record r;
        EXPECT_EQ(r.read_pem("default", p.pem(c.certificate), ss(c.key)), c.result) << c.certificate << c.key;
        if (*c.line)
            EXPECT_TRUE(log.has(c.line)) << c.certificate << c.key;
        else
            EXPECT_TRUE(log.lines().empty() || log.lines()[0].rfind("9 Private key algorithm", 0) == 0);
    }
}

TEST(certificate_record, rsa_key_parts_from_pem_and_json_web_key)
{
    const test_pki::pki& p = pki();
    std::string dump = p.text("leaf_key.txt");
    certificate_record pem;
    ASSERT_TRUE(pem.read_pem("default", p.pem("leaf.pem"), p.pem("leaf_pkcs1.key")));
    auto stripped = [](std::string h) {
        while (h.size() >= 2 && h.compare(0, 2, "00") == 0)
            h.erase(0, 2);
        return h;
    };
    EXPECT_EQ(hex(pem.rsa_n), stripped(key_block(dump, "modulus:")));
    EXPECT_EQ(hex(pem.rsa_d), stripped(key_block(dump, "privateExponent:")));
    EXPECT_EQ(hex(pem.rsa_p), stripped(key_block(dump, "prime1:")));
    EXPECT_EQ(hex(pem.rsa_q), stripped(key_block(dump, "prime2:")));
    EXPECT_EQ(hex(pem.rsa_e), "010001");

    std::string jwk = "{\"kty\":\"RSA\",\"n\":\"" + base64url(key_block(dump, "modulus:")) + "\",\"e\":\"AQAB\",\"d\":\"" +
                      base64url(key_block(dump, "privateExponent:")) + "\",\"p\":\"" +
                      base64url(key_block(dump, "prime1:")) + "\",\"q\":\"" + base64url(key_block(dump, "prime2:")) +
                      "\"}";
    certificate_record json;
    EXPECT_TRUE(json.read_pem("default", p.pem("leaf.pem"), ss(jwk)));
    EXPECT_TRUE(json.rsa_n.equals(pem.rsa_n));
    EXPECT_TRUE(json.rsa_d.equals(pem.rsa_d));
    EXPECT_TRUE(json.rsa_q.equals(pem.rsa_q));

    test_support::log_capture log(log_category_tls);
    certificate_record other;
    EXPECT_FALSE(other.read_pem("default", p.pem("inter.pem"), ss(jwk)));
    EXPECT_TRUE(log.has("2 Private and public key don't match"));
}

TEST(certificate_record, key_of_unknown_version)
{
    test_support::log_capture log(log_category_tls);
    // RSAPrivateKey with version 2.
    shared_string der = str(unhex("3009 020102 020105 020103"));
    std::string pem = "-----BEGIN RSA PRIVATE KEY-----\n" + text(base64_encode(der, 0)) + "\n-----END RSA PRIVATE KEY-----\n";
    certificate_record r;
    r.read_pem("default", shared_string(), ss(pem));
    EXPECT_TRUE(log.has("5 Cannot read private RSA key"));
    EXPECT_TRUE(r.rsa_n.empty());
}

TEST(certificate_record, unverified_chain_keeps_chain_without_leaf_fields)
{
    const test_pki::pki& p = pki();
    certificate_store.clear();
    certificate_record r;
    EXPECT_TRUE(r.read_pem("server", p.pem("chain3.pem"), shared_string()));
    EXPECT_EQ(r.chain.size(), 3u);
    EXPECT_TRUE(r.subject.empty() && r.names.empty() && r.n.empty() && r.e.empty() && r.ec_point.empty());

    // With its root trusted the same chain gives its leaf.
    certificate_record root;
    certificate_store_add(root, "server", "Test RSA Root", p.pem("root.pem"), shared_string());
    certificate_record trusted("server", r.chain);
    EXPECT_FALSE(trusted.names.empty());
    certificate_store.clear();
}

TEST(certificate_record, move_assign_takes_the_lists_and_copies_the_rest)
{
    const test_pki::pki& p = pki();
    certificate_record source;
    ASSERT_TRUE(source.read_pem("default", p.pem("chain3.pem"), p.pem("leaf_pkcs1.key")));
    source.is_builtin_ec = 1;
    certificate_record target(p.der("ecleaf.pem"));
    ASSERT_EQ(target.chain.size(), 1u);

    target.move_assign(source);
    EXPECT_EQ(target.chain.size(), 3u);
    EXPECT_FALSE(target.names.empty());
    EXPECT_TRUE(source.chain.empty());
    EXPECT_TRUE(source.names.empty());
    EXPECT_TRUE(target.rsa_d.equals(source.rsa_d));
    EXPECT_TRUE(target.n.equals(source.n));
    EXPECT_EQ(target.is_ec, 0);
    EXPECT_EQ(target.is_builtin_ec, 1);

    target.move_assign(target);
    EXPECT_EQ(target.chain.size(), 3u);
}

} // namespace certificate_record_test_cpp
