/*
 * Checks prf_tls12 and prf_tls10, which stretch a secret, label and seed to a requested number of
 * bytes. A fixed vector pins the TLS 1.2 output, a length test covers empty and partial-block
 * requests, and the last test compares both functions with the openssl tool. That one gathers
 * expected values and shell commands in a first loop, runs the commands in one go, and matches
 * output lines to values by position.
 */
#include "crypto/tls/tls_prf.h"

#include "tls_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace tls_prf_test_cpp {

using namespace pbx;
using tls_test::unhex;

namespace {

std::string hex_of(const shared_string& s) { return crypto_test::hex(s); }

} // namespace

// The TLS 1.2 PRF test vector published on the IETF TLS list (P_SHA256,
// secret 9bbe..., label "test label", 100 bytes).
TEST(tls_prf, published_tls12_vector)
{
    shared_string out = prf_tls12(unhex("9bbe436ba940f017b17652849a71db35"), "test label",
                                  unhex("a0ba9f936cda311827a6f796ffd5198c"), 100);
    EXPECT_EQ(hex_of(out), "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a4"
                           "6b4e14baf9af0fa022f7077def17abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d1"
                           "22ee42c5a72e5a5110fff70187347b66");
}

TEST(tls_prf, lengths_and_empty_requests)
{
    shared_string secret = unhex(std::string(96, '5'));
    EXPECT_TRUE(prf_tls12(secret, "x", "y", 0).empty());
    EXPECT_TRUE(prf_tls10(secret, "x", "y", -1).empty());
    // SHA-256 yields 32 bytes a block, so 48 ends inside the second block and 128 exactly at the
    // end of the fourth.
    for (int n : {1, 12, 48, 104, 128, 200}) {
        EXPECT_EQ(prf_tls12(secret, "key expansion", "seed", n).length(), n);
        EXPECT_EQ(prf_tls10(secret, "key expansion", "seed", n).length(), n);
    }
    // A longer request extends a shorter one.
    EXPECT_EQ(prf_tls10(secret, "a", "b", 104).left(40), prf_tls10(secret, "a", "b", 40));
}

// openssl's TLS1-PRF (MD5-SHA1 for TLS 1.0 and 1.1, SHA256 for 1.2) computes
// the same bytes, odd-length secrets included (their halves share a byte).
TEST(tls_prf, openssl_kdf_agrees)
{
    REQUIRE_OPENSSL();
    struct case_ {
        bool tls12;
        int secret_len;
        int out_len;
    };
    // For TLS 1.0 the 13-byte secret splits into two 7-byte halves that share the middle byte; TLS
    // 1.2 uses the secret whole.
    const case_ cases[] = {{false, 48, 48}, {false, 48, 104}, {false, 47, 12}, {false, 13, 72},
                           {true, 48, 48},  {true, 32, 128},  {true, 47, 12}};
    std::mt19937 rng(4711);
    std::vector<std::string> expected;
    std::string command;
    for (const case_& c : cases) {
        crypto_test::bytes secret = crypto_test::random_bytes(rng, size_t(c.secret_len));
        crypto_test::bytes seed = crypto_test::random_bytes(rng, 64);
        shared_string label = "key expansion";
        expected.push_back(hex_of((c.tls12 ? prf_tls12 : prf_tls10)(crypto_test::str(secret), label,
                                                                    crypto_test::str(seed), c.out_len)));
        // The tool takes no separate label, so the label's bytes lead the seed. The && stops at
        // the first failing command, and the closing true completes the last one.
        command += "openssl kdf -keylen " + std::to_string(c.out_len) + " -kdfopt digest:" +
                   (c.tls12 ? "SHA256" : "MD5-SHA1") + " -kdfopt hexsecret:" + crypto_test::hex(secret) +
                   " -kdfopt hexseed:" + hex_of(label) + crypto_test::hex(seed) + " TLS1-PRF && ";
    }
    bool ok = false;
    std::string out = crypto_test::run(command + "true", &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    for (const std::string& want : expected) {
        std::string line, got;
        // Skips blank lines; if the output runs out, line stays empty and the comparison fails.
        while (line.empty() && std::getline(lines, line)) {
        }
        // Brings a form such as A3:4F to a34f, as hex_of writes it.
        for (char ch : line)
            if (ch != ':' && ch != '\n' && ch != '\r')
                got += char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(got, want);
    }
}

} // namespace tls_prf_test_cpp
