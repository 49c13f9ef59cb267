#include "crypto/certificate_request.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/der.h"
#include "crypto/hash.h"
#include "crypto/rsa_key.h"
#include "test_pki.h"

namespace certificate_request_test_cpp {

using namespace pbx;

namespace {

std::string text(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

certificate_record signing_key()
{
    const test_pki::pki& p = test_pki::get();
    EXPECT_TRUE(p.ok);
    certificate_record key;
    // Without a certificate the key does not "fit", but its parts are read.
    key.read_pem("default", shared_string(), p.pem("inter.key"));
    EXPECT_EQ(key.rsa_n.length(), 256);
    return key;
}

// openssl's view of the request: verified and printed.
peer::result openssl_reads(const shared_string& der)
{
    return peer::run("openssl req -inform DER -verify -noout -text -nameopt compat 2>&1", text(der));
}

} // namespace

TEST(certificate_request, openssl_verifies_ours_with_names_and_defaults)
{
    certificate_record key = signing_key();
    shared_string der;
    make_certificate_request(key, der, {shared_string("a.test"), shared_string("b.a.test")}, string_map());
    ASSERT_FALSE(der.empty());
    peer::result r = openssl_reads(der);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_NE(r.out.find("verify OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Subject: C=XX, ST=Unknown, L=Unknown, O=telmond, CN=a.test/emailAddress=postmaster@localhost"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("DNS:a.test, DNS:b.a.test"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sha256WithRSAEncryption"), std::string::npos);
}

TEST(certificate_request, subject_values_override_one_by_one)
{
    certificate_record key = signing_key();
    string_map subject;
    subject[shared_string("C")] = shared_string("DE");
    shared_string der;
    make_certificate_request(key, der, {shared_string("a.test")}, subject);
    peer::result r = openssl_reads(der);
    EXPECT_NE(r.out.find("Subject: C=DE, ST=Unknown, L=Unknown, O=telmond, CN=a.test/emailAddress=postmaster@localhost"),
              std::string::npos)
        << r.out;

    // Every value is a UTF8String, the country included.
    peer::result parsed = peer::run("openssl asn1parse -inform DER", text(der));
    EXPECT_NE(parsed.out.find("UTF8STRING        :DE"), std::string::npos) << parsed.out;

    shared_string value;
    string_map_get(value, subject, shared_string("C"), shared_string("XX"));
    EXPECT_EQ(text(value), "DE");
    subject[shared_string("L")] = shared_string();
    string_map_get(value, subject, shared_string("L"), shared_string("Town"));
    EXPECT_TRUE(value.empty());
    string_map_get(value, subject, shared_string("O"), shared_string("Org"));
    EXPECT_EQ(text(value), "Org");
}

TEST(certificate_request, no_names_no_request)
{
    certificate_record key = signing_key();
    shared_string der("left over");
    make_certificate_request(key, der, {}, string_map());
    EXPECT_TRUE(der.empty());
}

TEST(certificate_request, signature_verifies_with_the_public_key)
{
    certificate_record key = signing_key();
    shared_string der;
    make_certificate_request(key, der, {shared_string("a.test")}, string_map());
    shared_string text_der = der, request, before, info, algorithm, signature;
    der_take(request, der_sequence, text_der);
    before = request;
    der_take(info, der_sequence, request);
    shared_string signed_part = before.left(before.length() - request.length());
    der_take(algorithm, der_sequence, request);
    der_take(signature, der_bit_string, request);
    EXPECT_TRUE(oid_sha256_with_rsa.matches(algorithm.left(11).substr_from(2)));
    shared_string block;
    rsa_public_decrypt(block, key.rsa_e, key.rsa_n, signature.substr_from(1));
    shared_string expected("\x01", 1);
    expected.append(shared_string(char(0xFF), key.rsa_n.length() - 3 - 19 - 32));
    expected.append(shared_string("\0", 1));
    expected.append(sha256_digest_info.str());
    expected.append(sha256(signed_part));
    EXPECT_TRUE(block.equals(expected));
}

} // namespace certificate_request_test_cpp
