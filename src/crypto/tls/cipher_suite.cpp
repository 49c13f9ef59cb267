#include "crypto/tls/cipher_suite.h"

namespace pbx {

namespace {

enum suite_kex : uint8_t { kex_none, kex_rsa, kex_ecdhe_rsa, kex_ecdhe_ecdsa };

struct suite_info {
    uint16_t code;
    const char* key_log_name;
    const char* match_name;
    suite_kex kex;
    int cipher;
    int mac;
};

// The codes are distinct, so the order of the rows does not change a lookup. The kex column alone
// decides suite_is_rsa, suite_is_ecdsa and suite_is_ecdhe; a new suite needs its row here and its
// id constant below.
constexpr suite_info suites[] = {
    {0x0000, "unknown", "", kex_none, tls_cipher_none, tls_mac_none},
    {0x0004, "TLS_RSA_WITH_RC4_128_MD5", "RSA_WITH_RC4_128_MD5", kex_rsa, tls_cipher_rc4_128, tls_mac_md5},
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA", "RSA_WITH_RC4_128_SHA", kex_rsa, tls_cipher_rc4_128, tls_mac_sha1},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", "RSA_WITH_AES_128_CBC_SHA", kex_rsa, tls_cipher_aes_128_cbc,
     tls_mac_sha1},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", "RSA_WITH_AES_256_CBC_SHA", kex_rsa, tls_cipher_aes_256_cbc,
     tls_mac_sha1},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE_RSA_WITH_AES_128_CBC_SHA", kex_ecdhe_rsa,
     tls_cipher_aes_128_cbc, tls_mac_sha1},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE_RSA_WITH_AES_256_CBC_SHA", kex_ecdhe_rsa,
     tls_cipher_aes_256_cbc, tls_mac_sha1},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE_RSA_WITH_AES_128_CBC_SHA256", kex_ecdhe_rsa,
     tls_cipher_aes_128_cbc, tls_mac_sha256},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE_ECDSA_WITH_AES_128_CBC_SHA", kex_ecdhe_ecdsa,
     tls_cipher_aes_128_cbc, tls_mac_sha1},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE_ECDSA_WITH_AES_256_CBC_SHA", kex_ecdhe_ecdsa,
     tls_cipher_aes_256_cbc, tls_mac_sha1},
    // Named and classified, but without record protection: never offered,
    // never chosen.
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "", kex_ecdhe_ecdsa, tls_cipher_none, tls_mac_none},
};

constexpr suite_info unknown_suite = {0xFFFF, "unknown", "", kex_none, tls_cipher_none, tls_mac_none};

// Returns a reference into constant data, so it stays valid for the whole run. A malformed id has
// the code 0xFFFFFFFF, which no 16-bit row code can equal, and so ends at unknown_suite.
const suite_info& info_of(const shared_string& suite)
{
    uint32_t code = suite_code(suite);
    for (const suite_info& s : suites)
        if (s.code == code)
            return s;
    return unknown_suite;
}

// High byte first, as in the hello messages. The explicit length 2 matters because ids such as
// 0x002F start with a zero byte.
shared_string id(uint16_t code)
{
    const char bytes[2] = {char(code >> 8), char(code & 0xFF)};
    return shared_string(bytes, 2);
}

} // namespace

const shared_string tls_null_with_null_null = id(0x0000);
const shared_string tls_rsa_with_rc4_128_md5 = id(0x0004);
const shared_string tls_rsa_with_rc4_128_sha = id(0x0005);
const shared_string tls_rsa_with_aes_128_cbc_sha = id(0x002F);
const shared_string tls_rsa_with_aes_256_cbc_sha = id(0x0035);
const shared_string tls_ecdhe_rsa_with_aes_128_cbc_sha = id(0xC013);
const shared_string tls_ecdhe_rsa_with_aes_256_cbc_sha = id(0xC014);
const shared_string tls_ecdhe_rsa_with_aes_128_cbc_sha256 = id(0xC027);
const shared_string tls_ecdhe_ecdsa_with_aes_128_cbc_sha = id(0xC009);
const shared_string tls_ecdhe_ecdsa_with_aes_256_cbc_sha = id(0xC00A);
const shared_string tls_ecdhe_ecdsa_with_aes_128_gcm_sha256 = id(0xC02B);

uint32_t suite_code(const shared_string& suite)
{
    if (suite.length() != 2)
        return 0xFFFFFFFFu;
    // The casts to uint8_t stop a signed char from extending its sign: the bytes C0 13 must give
    // 0xC013.
    return uint32_t(uint8_t(suite.at(0))) << 8 | uint8_t(suite.at(1));
}

bool suite_is_rsa(const shared_string& suite) { return info_of(suite).kex == kex_rsa; }

bool suite_is_ecdsa(const shared_string& suite) { return info_of(suite).kex == kex_ecdhe_ecdsa; }

bool suite_is_ecdhe(const shared_string& suite)
{
    suite_kex k = info_of(suite).kex;
    return k == kex_ecdhe_rsa || k == kex_ecdhe_ecdsa;
}

int suite_cipher(const shared_string& suite) { return info_of(suite).cipher; }

int suite_mac(const shared_string& suite) { return info_of(suite).mac; }

// Decided by the cipher column, so 0xC02B, whose row has tls_cipher_none, does not count as a
// block suite.
bool suite_is_block(const shared_string& suite)
{
    int c = info_of(suite).cipher;
    return c == tls_cipher_aes_128_cbc || c == tls_cipher_aes_256_cbc;
}

int suite_block_size(const shared_string& suite) { return suite_is_block(suite) ? 16 : 1; }

const char* suite_key_log_name(const shared_string& suite) { return info_of(suite).key_log_name; }

const char* suite_match_name(const shared_string& suite) { return info_of(suite).match_name; }

// For 0x002F the sizes are 20 for the MAC secret, 16 for the key and 16 for the IV, together 52
// bytes per direction.
int cipher_key_size(int cipher_kind)
{
    switch (cipher_kind) {
    case tls_cipher_rc4_128:
    case tls_cipher_aes_128_cbc: return 16;
    case tls_cipher_aes_256_cbc: return 32;
    default: return 0;
    }
}

int cipher_iv_size(int cipher_kind)
{
    return cipher_kind == tls_cipher_aes_128_cbc || cipher_kind == tls_cipher_aes_256_cbc ? 16 : 0;
}

int mac_size(int mac_kind)
{
    switch (mac_kind) {
    case tls_mac_md5: return 16;
    case tls_mac_sha1: return 20;
    case tls_mac_sha256: return 32;
    default: return 0;
    }
}

} // namespace pbx
