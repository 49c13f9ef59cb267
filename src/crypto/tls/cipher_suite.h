#pragma once
// The cipher suites the TLS engine knows, and what each one means for the
// record layer: key exchange, bulk cipher, MAC and the sizes of the keys
// cut from the key block.
//
// A suite id is the two-byte string of the hello messages. Any other id (or
// a string that is not two bytes long) is unknown: named "unknown", with
// cipher and MAC kind 0.
#include "core/shared_string.h"

#include <cstdint>

namespace pbx {

// Bulk cipher kinds.
constexpr int tls_cipher_none = 0;
constexpr int tls_cipher_rc4_128 = 1;
constexpr int tls_cipher_aes_128_cbc = 2;
constexpr int tls_cipher_aes_256_cbc = 3;

// MAC kinds.
constexpr int tls_mac_none = 0;
constexpr int tls_mac_md5 = 1;
constexpr int tls_mac_sha1 = 2;
constexpr int tls_mac_sha256 = 3;

// The suite ids, in the order of the engine's table.
extern const shared_string tls_null_with_null_null;                 // 0x0000
extern const shared_string tls_rsa_with_rc4_128_md5;                // 0x0004
extern const shared_string tls_rsa_with_rc4_128_sha;                // 0x0005
extern const shared_string tls_rsa_with_aes_128_cbc_sha;            // 0x002F
extern const shared_string tls_rsa_with_aes_256_cbc_sha;            // 0x0035
extern const shared_string tls_ecdhe_rsa_with_aes_128_cbc_sha;      // 0xC013
extern const shared_string tls_ecdhe_rsa_with_aes_256_cbc_sha;      // 0xC014
extern const shared_string tls_ecdhe_rsa_with_aes_128_cbc_sha256;   // 0xC027
extern const shared_string tls_ecdhe_ecdsa_with_aes_128_cbc_sha;    // 0xC009
extern const shared_string tls_ecdhe_ecdsa_with_aes_256_cbc_sha;    // 0xC00A
extern const shared_string tls_ecdhe_ecdsa_with_aes_128_gcm_sha256; // 0xC02B (named, never used)

// The id as a number; 0xFFFF... for a string that is not two bytes long
// (reads as unknown).
uint32_t suite_code(const shared_string& suite);

// RSA key transport: 0x0004, 0x0005, 0x002F, 0x0035.
bool suite_is_rsa(const shared_string& suite);
// ECDSA signatures: 0xC009, 0xC00A, 0xC02B.
bool suite_is_ecdsa(const shared_string& suite);
// ECDHE key agreement: 0xC009, 0xC00A, 0xC013, 0xC014, 0xC027, 0xC02B.
bool suite_is_ecdhe(const shared_string& suite);
// tls_cipher_* of the suite.
int suite_cipher(const shared_string& suite);
// tls_mac_* of the suite.
int suite_mac(const shared_string& suite);
// 16 for the AES suites, 1 otherwise.
int suite_block_size(const shared_string& suite);
// The AES (CBC) suites.
bool suite_is_block(const shared_string& suite);
// The name of the key log ("TLS_RSA_WITH_AES_128_CBC_SHA"); "unknown" for
// 0x0000 and every id outside the table.
const char* suite_key_log_name(const shared_string& suite);
// The name of the match log line ("RSA_WITH_AES_128_CBC_SHA"); empty for
// 0x0000 and every id outside the table.
const char* suite_match_name(const shared_string& suite);

// Sizes of the key-block parts. Key and IV by cipher kind: RC4-128 16 and 0,
// AES-128 16 and 16, AES-256 32 and 16. MAC secret (and MAC) by MAC kind:
// MD5 16, SHA-1 20, SHA-256 32. Kind 0 and unknown kinds: 0.
int cipher_key_size(int cipher_kind);
int cipher_iv_size(int cipher_kind);
int mac_size(int mac_kind);

} // namespace pbx
