#include "crypto/tls/cipher_suite.h"

#include <gtest/gtest.h>

#include <string>

namespace cipher_suite_test_cpp {

using namespace pbx;

TEST(cipher_suite, table_classifies_every_known_suite)
{
    struct case_ {
        const shared_string* suite;
        uint32_t code;
        const char* key_log_name;
        const char* match_name;
        bool rsa, ecdsa, ecdhe;
        int cipher, mac, block_size;
    };
    const case_ cases[] = {
        {&tls_null_with_null_null, 0x0000, "unknown", "", false, false, false, 0, 0, 1},
        {&tls_rsa_with_rc4_128_md5, 0x0004, "TLS_RSA_WITH_RC4_128_MD5", "RSA_WITH_RC4_128_MD5", true, false, false,
         tls_cipher_rc4_128, tls_mac_md5, 1},
        {&tls_rsa_with_rc4_128_sha, 0x0005, "TLS_RSA_WITH_RC4_128_SHA", "RSA_WITH_RC4_128_SHA", true, false, false,
         tls_cipher_rc4_128, tls_mac_sha1, 1},
        {&tls_rsa_with_aes_128_cbc_sha, 0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", "RSA_WITH_AES_128_CBC_SHA", true,
         false, false, tls_cipher_aes_128_cbc, tls_mac_sha1, 16},
        {&tls_rsa_with_aes_256_cbc_sha, 0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", "RSA_WITH_AES_256_CBC_SHA", true,
         false, false, tls_cipher_aes_256_cbc, tls_mac_sha1, 16},
        {&tls_ecdhe_rsa_with_aes_128_cbc_sha, 0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA",
         "ECDHE_RSA_WITH_AES_128_CBC_SHA", false, false, true, tls_cipher_aes_128_cbc, tls_mac_sha1, 16},
        {&tls_ecdhe_rsa_with_aes_256_cbc_sha, 0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA",
         "ECDHE_RSA_WITH_AES_256_CBC_SHA", false, false, true, tls_cipher_aes_256_cbc, tls_mac_sha1, 16},
        {&tls_ecdhe_rsa_with_aes_128_cbc_sha256, 0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256",
         "ECDHE_RSA_WITH_AES_128_CBC_SHA256", false, false, true, tls_cipher_aes_128_cbc, tls_mac_sha256, 16},
        {&tls_ecdhe_ecdsa_with_aes_128_cbc_sha, 0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA",
         "ECDHE_ECDSA_WITH_AES_128_CBC_SHA", false, true, true, tls_cipher_aes_128_cbc, tls_mac_sha1, 16},
        {&tls_ecdhe_ecdsa_with_aes_256_cbc_sha, 0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
         "ECDHE_ECDSA_WITH_AES_256_CBC_SHA", false, true, true, tls_cipher_aes_256_cbc, tls_mac_sha1, 16},
        // Named and classified, but without cipher or MAC.
        {&tls_ecdhe_ecdsa_with_aes_128_gcm_sha256, 0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "", false,
         true, true, 0, 0, 1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.key_log_name);
        const shared_string& s = *c.suite;
        EXPECT_EQ(s.length(), 2);
        EXPECT_EQ(suite_code(s), c.code);
        EXPECT_STREQ(suite_key_log_name(s), c.key_log_name);
        EXPECT_STREQ(suite_match_name(s), c.match_name);
        EXPECT_EQ(suite_is_rsa(s), c.rsa);
        EXPECT_EQ(suite_is_ecdsa(s), c.ecdsa);
        EXPECT_EQ(suite_is_ecdhe(s), c.ecdhe);
        EXPECT_EQ(suite_cipher(s), c.cipher);
        EXPECT_EQ(suite_mac(s), c.mac);
        EXPECT_EQ(suite_block_size(s), c.block_size);
        EXPECT_EQ(suite_is_block(s), c.block_size == 16);
    }
}

TEST(cipher_suite, unknown_ids_have_no_protection)
{
    const shared_string unknown[] = {shared_string("\x00\x2f\x00", 3), shared_string("\xc0\x2c", 2),
                                     shared_string("\x12\x34", 2), shared_string()};
    for (const shared_string& s : unknown) {
        EXPECT_STREQ(suite_key_log_name(s), "unknown");
        EXPECT_STREQ(suite_match_name(s), "");
        EXPECT_FALSE(suite_is_rsa(s) || suite_is_ecdsa(s) || suite_is_ecdhe(s) || suite_is_block(s));
        EXPECT_EQ(suite_cipher(s), 0);
        EXPECT_EQ(suite_mac(s), 0);
        EXPECT_EQ(suite_block_size(s), 1);
    }
}

TEST(cipher_suite, key_block_part_sizes)
{
    EXPECT_EQ(cipher_key_size(tls_cipher_rc4_128), 16);
    EXPECT_EQ(cipher_iv_size(tls_cipher_rc4_128), 0);
    EXPECT_EQ(cipher_key_size(tls_cipher_aes_128_cbc), 16);
    EXPECT_EQ(cipher_iv_size(tls_cipher_aes_128_cbc), 16);
    EXPECT_EQ(cipher_key_size(tls_cipher_aes_256_cbc), 32);
    EXPECT_EQ(cipher_iv_size(tls_cipher_aes_256_cbc), 16);
    EXPECT_EQ(cipher_key_size(tls_cipher_none) + cipher_iv_size(tls_cipher_none), 0);
    EXPECT_EQ(mac_size(tls_mac_md5), 16);
    EXPECT_EQ(mac_size(tls_mac_sha1), 20);
    EXPECT_EQ(mac_size(tls_mac_sha256), 32);
    EXPECT_EQ(mac_size(tls_mac_none), 0);
}

} // namespace cipher_suite_test_cpp
