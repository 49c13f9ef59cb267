#pragma once
// Digests, HMACs, RSA signatures and the RC4 stream cipher for scripts.
//
// The hash families keep their contexts in process-wide maps under integer
// handles; their Update and Digest are called as methods of an object whose
// property "id" holds the handle (an unknown handle does nothing, Digest
// then answers an empty Uint8Array). createHmac, createSign and
// createCipher answer objects that keep their state in their own properties
// ("data", "secret") and carry native methods.
//
// Byte arguments are strings or buffers; any other value raises the
// engine's type error. RC4 and MD5 are here for existing scripts only.
#include <cstddef>
#include <cstdint>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

int js_crypto_md5_construct(duk_context* ctx);
int js_crypto_md5_update(duk_context* ctx);
int js_crypto_md5_digest(duk_context* ctx);
int js_crypto_md5_destruct(duk_context* ctx);
int js_crypto_sha1_construct(duk_context* ctx);
int js_crypto_sha1_update(duk_context* ctx);
int js_crypto_sha1_digest(duk_context* ctx);
int js_crypto_sha1_destruct(duk_context* ctx);
int js_crypto_sha256_construct(duk_context* ctx);
int js_crypto_sha256_update(duk_context* ctx);
int js_crypto_sha256_digest(duk_context* ctx);
int js_crypto_sha256_destruct(duk_context* ctx);
int js_crypto_sha384_construct(duk_context* ctx);
int js_crypto_sha384_update(duk_context* ctx);
int js_crypto_sha384_digest(duk_context* ctx);
int js_crypto_sha384_destruct(duk_context* ctx);
int js_crypto_sha512_construct(duk_context* ctx);
int js_crypto_sha512_update(duk_context* ctx);
int js_crypto_sha512_digest(duk_context* ctx);
int js_crypto_sha512_destruct(duk_context* ctx);

int js_create_hmac(duk_context* ctx);
int js_create_sign(duk_context* ctx);
int js_create_cipher(duk_context* ctx);

// Live contexts of the five hash maps together (tests: Destruct frees).
size_t crypto_handle_count();

} // namespace pbx
