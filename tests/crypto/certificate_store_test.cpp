#include "crypto/certificate_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/builtin_certificates.h"
#include "crypto/der.h"
#include "crypto/rsa_key.h"
#include "crypto/hash.h"
#include "crypto_test_support.h"
#include "support/log_capture.h"
#include "test_pki.h"

namespace certificate_store_test_cpp {

using namespace pbx;
using crypto_test::hex;

namespace {

std::string text(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

const test_pki::pki& pki()
{
    const test_pki::pki& p = test_pki::get();
    EXPECT_TRUE(p.ok) << "openssl could not make the test certificates";
    return p;
}

// A store holding the test roots as trusted "server" authorities.
struct trusted_roots {
    trusted_roots()
    {
        const test_pki::pki& p = pki();
        certificate_store.clear();
        certificate_record r;
        for (const char* name : {"root", "ecroot", "e3", "p384root"}) {
            std::string file = std::string(name) + ".pem";
            certificate_record root;
            EXPECT_TRUE(root.read_pem("default", p.pem(file), shared_string()));
            if (root.names.empty())
                continue;
            certificate_store_add(r, "server", root.names.at(0), p.pem(file), shared_string());
        }
    }
    ~trusted_roots() { certificate_store.clear(); }
};

} // namespace

TEST(certificate_store, keys_and_wildcards)
{
    const test_pki::pki& p = pki();
    certificate_store.clear();
    EXPECT_EQ(text(certificate_store_key("default", "x")), "default");
    EXPECT_EQ(text(certificate_store_key("domain", "A.B.c")), "domain a.b.c");

    certificate_record r;
    certificate_store_add(r, "domain", "*.b.c", p.pem("ecleaf.pem"), p.pem("ecleaf.key"));
    certificate_store_add(r, "domain", "b.c", p.pem("leaf.pem"), p.pem("leaf.key"));
    EXPECT_EQ(certificate_store.size(), 2u);
    struct case_ {
        const char* name;
        const char* key; // entry found, "" for none
    } cases[] = {
        {"a.b.c", "domain *.b.c"}, {"B.C", "domain b.c"},  {"x.a.b.c", "domain *.b.c"},
        {"c", ""},                 {"", ""},               {"a..b.c", "domain *.b.c"},
        {"a.c", ""},
    };
    for (const case_& c : cases) {
        auto it = wildcard_name_match("domain", c.name);
        EXPECT_EQ(it == certificate_store.end() ? std::string() : text(it->first), c.key) << c.name;
        EXPECT_EQ(certificate_store_has("domain", c.name), *c.key != 0) << c.name;
    }

    // A pair that does not read is not stored.
    certificate_store_add(r, "domain", "bad.test", p.pem("leaf.pem"), p.pem("inter.key"));
    EXPECT_TRUE(r.chain.empty());
    EXPECT_FALSE(certificate_store_has("domain", "bad.test"));
    certificate_store.clear();
}

TEST(certificate_store, find_gives_default_for_domains_only)
{
    const test_pki::pki& p = pki();
    certificate_store.clear();
    certificate_record r;
    certificate_store_add(r, "default", "", p.pem("leaf.pem"), p.pem("leaf.key"));
    certificate_store_find(r, "domain", "unknown.test", false);
    EXPECT_EQ(r.chain.size(), 1u);
    EXPECT_EQ(text(r.names.at(0)), "leaf.test");
    certificate_store_find(r, "server", "unknown.test", false);
    EXPECT_TRUE(r.chain.empty());

    builtin_ec_record = certificate_record();
    ASSERT_TRUE(builtin_ec_record.read_pem("domain", p.pem("ecleaf.pem"), p.pem("ecleaf.key")));
    certificate_store_find(r, "server", "unknown.test", true);
    EXPECT_EQ(r.is_ec, 1);
    EXPECT_EQ(r.is_builtin_ec, 1);
    EXPECT_EQ(r.ec_private.length(), 32);
    builtin_ec_record = certificate_record();
    certificate_store.clear();
}

// Every case is checked by openssl verify as well; the two deliberate
// differences (MD5 and SHA-512 signatures) are marked.
TEST(certificate_store, verify_agrees_with_openssl_verify)
{
    const test_pki::pki& p = pki();
    trusted_roots roots;
    test_support::log_capture log(log_category_tls);
    time_ms now = time_ms::now();
    time_ms later(now.value + 400ull * 86400 * 1000);
    struct case_ {
        std::vector<const char*> chain; // leaf first
        const char* anchor;             // the root openssl trusts
        time_ms at;
        bool ours;
        bool openssl;
        const char* line; // a log line ours writes, "" for none checked
    } cases[] = {
        {{"leaf.pem", "inter.pem"}, "root.pem", now, true, true, ""},
        {{"leaf.pem", "inter.pem", "root.pem"}, "root.pem", now, true, true, ""},
        {{"leaf_sha1.pem", "inter.pem"}, "root.pem", now, true, true, ""},
        {{"leaf_sha384.pem", "inter.pem"}, "root.pem", now, true, true, ""},
        {{"ecleaf.pem"}, "ecroot.pem", now, true, true, ""},
        {{"leaf.pem"}, "root.pem", now, false, false, ""},                       // intermediate missing
        {{"inter.pem"}, "root.pem", now, true, true, ""},
        {{"leaf.pem", "inter.pem"}, "root.pem", later, false, false, "4 Certificate for leaf.test leaf.test \xC0"},
        {{"under_nobc.pem", "nobc.pem"}, "root.pem", now, false, false, ""},
        {{"under_nosign.pem", "nosign.pem"}, "root.pem", now, false, false, ""},
        {{"under_pl1.pem", "pl1.pem", "pl0.pem"}, "root.pem", now, false, false, ""},
        {{"pl1.pem", "pl0.pem"}, "root.pem", now, true, true, ""},
        {{"e3leaf.pem"}, "e3.pem", now, true, true, ""},
        {{"forged.der"}, "e3.pem", now, false, false, ""},
        {{"loopleaf.pem", "loopa.pem", "loopb.pem"}, "root.pem", now, false, false, ""},
        // An EC issuer on another curve is not accepted.
        {{"p384leaf.pem"}, "p384root.pem", now, false, true, "4 Unknown hash algorithm 06082A8648CE3D040303"},
        {{"leaf_md5.pem", "inter.pem"}, "root.pem", now, false, true, "4 Unknown hash algorithm 06092A864886F70D0101040500"},
        {{"leaf_sha512.pem", "inter.pem"}, "root.pem", now, false, true,
         "4 Unknown hash algorithm 06092A864886F70D01010D0500"},
    };
    // One shell runs every openssl verify; it prints one digit per case.
    std::string script;
    for (const case_& c : cases) {
        std::string leaf = p.file(c.chain[0]);
        std::string command = "openssl verify -auth_level 0 -attime " + std::to_string(c.at.value / 1000) +
                              " -CAfile '" + p.file(c.anchor) + "'";
        if (c.chain.size() > 1) {
            std::string bundle = p.file(std::string("untrusted_") + c.chain[0]);
            script += "cat";
            for (size_t i = 1; i < c.chain.size(); ++i)
                script += " '" + p.file(c.chain[i]) + "'";
            script += " > '" + bundle + "'\n";
            command += " -untrusted '" + bundle + "'";
        }
        if (leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".der") == 0)
            command = "openssl x509 -inform DER -in '" + leaf + "' | " + command;
        else
            command += " '" + leaf + "'";
        script += "if " + command + " >/dev/null 2>&1; then printf 1; else printf 0; fi\n";
    }
    std::string openssl_results = peer::run("sh", script).out;
    ASSERT_EQ(openssl_results.size(), std::size(cases));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const case_& c = cases[i];
        std::vector<shared_string> chain;
        for (const char* f : c.chain)
            chain.push_back(p.der(f));
        clear_log();
        global_log.last_text = shared_string();
        EXPECT_EQ(verify_certificate_chain("server", c.at, chain, 0, 0) == 0, c.ours) << c.chain[0];
        if (*c.line) {
            bool found = false;
            for (const std::string& l : log.lines())
                found = found || l.rfind(c.line, 0) == 0;
            EXPECT_TRUE(found) << c.chain[0] << ": " << (log.lines().empty() ? "" : log.lines()[0]);
        }
        // Trusted only under "server".
        if (c.ours) {
            EXPECT_NE(verify_certificate_chain("client", c.at, chain, 0, 0), 0) << c.chain[0];
        }
        EXPECT_EQ(openssl_results[i] == '1', c.openssl) << "openssl verify, case " << c.chain[0];
    }
}

TEST(certificate_store, forged_signature_ends_with_the_right_hash)
{
    const test_pki::pki& p = pki();
    // The forged block really ends with the digest: a check that looks only
    // at the end of the block would take it.
    std::string der = p.text("forged.der");
    x509_certificate forged, issuer;
    read_public_key(forged, shared_string(der.data(), int(der.size())));
    read_public_key(issuer, p.der("e3.pem"));
    EXPECT_EQ(hex(issuer.e), "03");
    shared_string block;
    rsa_public_decrypt(block, issuer.e, issuer.n, forged.signature);
    shared_string digest = sha256(forged.tbs);
    ASSERT_GE(block.length(), 32);
    EXPECT_TRUE(block.right(32).equals(digest));
    // The cube is below 2^768, so the block is far shorter than the 127
    // bytes of real padding (01 FF ... FF 00 DigestInfo digest); its first
    // byte is random and may well be 1.
    EXPECT_LT(block.length(), 127);
}

TEST(certificate_store, wrong_ecdsa_signature_is_rejected)
{
    const test_pki::pki& p = pki();
    trusted_roots roots;
    shared_string der = p.der("ecleaf.pem");
    // The last byte of the certificate is the last byte of s.
    std::string bytes = text(der);
    bytes.back() = char(bytes.back() ^ 1);
    std::vector<shared_string> chain = {shared_string(bytes.data(), int(bytes.size()))};
    EXPECT_NE(verify_certificate_chain("server", time_ms::now(), chain, 0, 0), 0);
    chain[0] = der;
    EXPECT_EQ(verify_certificate_chain("server", time_ms::now(), chain, 0, 0), 0);
}

TEST(certificate_store, expiry_not_enforced_before_the_clock_is_set)
{
    const test_pki::pki& p = pki();
    trusted_roots roots;
    std::vector<shared_string> chain = {p.der("leaf.pem"), p.der("inter.pem")};
    // 1 January 2017: before the leaf's validity, but the clock counts as unset.
    EXPECT_EQ(verify_certificate_chain("server", time_ms(1483228800000ull), chain, 0, 0), 0);
}

TEST(certificate_store, verify_signature_of_self_signed_certificates)
{
    const test_pki::pki& p = pki();
    struct case_ {
        const char* file;
        bool self_signed;
    } cases[] = {{"root.pem", true}, {"ecroot.pem", true}, {"e3.pem", true}, {"leaf.pem", false}, {"inter.pem", false}};
    for (const case_& c : cases)
        EXPECT_EQ(verify_signature(p.der(c.file)), c.self_signed) << c.file;
    for (const char* file : {"root.pem", "ecroot.pem"}) {
        std::string bytes = text(p.der(file));
        bytes[bytes.size() / 3] ^= 0x40; // inside the signed part
        EXPECT_FALSE(verify_signature(shared_string(bytes.data(), int(bytes.size())))) << file;
    }
}

TEST(certificate_store, chain_root_from_store_or_chain)
{
    const test_pki::pki& p = pki();
    certificate_store.clear();
    shared_string name, der;
    std::vector<shared_string> chain = {p.der("leaf.pem"), p.der("inter.pem")};
    find_chain_root(name, chain, der);
    EXPECT_EQ(text(name), "Test RSA Root");
    EXPECT_TRUE(der.equals(chain[1]));

    trusted_roots roots;
    find_chain_root(name, chain, der);
    EXPECT_EQ(text(name), "Test RSA Root");
    EXPECT_TRUE(der.equals(p.der("root.pem")));

    std::vector<shared_string> loop = {p.der("loopleaf.pem"), p.der("loopa.pem"), p.der("loopb.pem")};
    certificate_store.clear();
    find_chain_root(name, loop, der);
    EXPECT_TRUE(name.empty());
}

} // namespace certificate_store_test_cpp
