/*
 * Gives scripts hashing, HMAC, RSA signatures and RC4, with state kept in two different ways. Hash
 * contexts live in native maps, one per algorithm, and a script object refers to its context by
 * the number in its "id" property: construct makes the entry, update and digest look it up, and
 * destruct alone removes it. HMAC, signature and cipher objects hold their state in script
 * properties instead and need no release call. For HMAC and signatures, update gathers input in
 * "data" until digest or sign processes it in one go; for RC4, update transforms the bytes at once
 * and stores the advanced cipher state in "data".
 */
#include "script/bindings/crypto_bindings.h"

#include <cmath>
#include <cstring>
#include <map>

#include <duktape.h>

#include "core/encoding.h"
#include "core/random.h"
#include "crypto/certificate_record.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/rc4.h"
#include "crypto/rsa_key.h"
#include "script/script_values.h"

namespace pbx {

namespace {

// ---- arguments ----

// The bytes of a string or buffer argument, without a copy; any other
// value raises the type error ("buffer" required). Strings and fixed
// buffers do not move while they are reachable.
const uint8_t* require_bytes(duk_context* ctx, int index, size_t& n)
{
    duk_size_t length = 0;
    // Strings are tested first because duk_require_buffer_data accepts buffers only and would
    // raise the type error for a string.
    const void* p = duk_is_string(ctx, index) ? static_cast<const void*>(duk_get_lstring(ctx, index, &length))
                                              : duk_require_buffer_data(ctx, index, &length);
    n = size_t(length);
    return static_cast<const uint8_t*>(p);
}

enum class encoding { raw, hex, base64 };

// A non-empty string, lower-cased: "hex" or "base64"; anything else raw.
encoding encoding_argument(duk_context* ctx, int index)
{
    const shared_string name = js_get_string(ctx, index).to_lower();
    if (name.equals("hex"))
        return encoding::hex;
    if (name.equals("base64"))
        return encoding::base64;
    return encoding::raw;
}

// The encoding also decides the script type: raw gives a Uint8Array, the other two a string. A
// 32-byte SHA-256 digest becomes 32 array elements or 64 hex characters.
void push_encoded(duk_context* ctx, const uint8_t* bytes, size_t n, encoding form)
{
    if (form == encoding::raw) {
        js_push_buffer(ctx, reinterpret_cast<const char*>(bytes), int(n));
        return;
    }
    const shared_string raw(reinterpret_cast<const char*>(bytes), int(n));
    js_push_string(ctx, form == encoding::hex ? hex_encode(raw, false) : base64_encode(raw, 0));
}

void push_empty_buffer(duk_context* ctx)
{
    js_push_buffer(ctx, nullptr, 0);
}

// The handle in the property "id" of `this`; false when there is none.
bool this_handle(duk_context* ctx, uint32_t& handle)
{
    duk_push_this(ctx);
    bool found = false;
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "id");
        if (duk_is_number(ctx, -1)) {
            const double v = duk_get_number(ctx, -1);
            // Range and wholeness are tested before the cast, because converting a double outside
            // the range of uint32_t is undefined. 4294967295 passes; 4294967296, -1, 7.5 and NaN
            // are refused, and the caller's handle then keeps its old value.
            if (v >= 0 && v < 4294967296.0 && std::trunc(v) == v) {
                handle = uint32_t(v);
                found = true;
            }
        }
        duk_pop(ctx);
    }
    // Both pops leave the stack as it was found, so callers can go on using their own indexes.
    duk_pop(ctx);
    return found;
}

// ---- the hash families ----

// Algorithm traits: the context type and the digest length.
template <typename Context, size_t Size>
struct family {
    // Each instantiation has its own map, made on first use and living until the process ends. A
    // handle is therefore unique only within one algorithm: the same number may name an MD5
    // context and a SHA-1 context at once.
    static std::map<uint32_t, Context>& handles()
    {
        static std::map<uint32_t, Context> map;
        return map;
    }

    static int construct(duk_context* ctx)
    {
        std::map<uint32_t, Context>& map = handles();
        // The search starts at a random number and steps upward past handles in use: if 70 and 71
        // are taken, a start at 70 yields 72. Unsigned arithmetic wraps 4294967295 to 0, so the
        // search also continues past the top.
        uint32_t handle = uint32_t(random_int());
        while (map.count(handle))
            ++handle;
        map.emplace(handle, Context());
        // A double holds every 32-bit integer exactly, so the number comes back unchanged when
        // this_handle reads it from "id".
        duk_push_number(ctx, double(handle));
        return 1;
    }

    // Feeds the argument's bytes to the context named by `this`. A wrong argument type raises the
    // type error even without a valid handle, whereas a missing or unknown handle is ignored
    // silently. The script gets undefined in either of the silent cases and after success.
    static int update(duk_context* ctx)
    {
        size_t n = 0;
        const uint8_t* p = require_bytes(ctx, 0, n);
        uint32_t handle = 0;
        if (!this_handle(ctx, handle))
            return 0;
        auto it = handles().find(handle);
        if (it != handles().end() && n > 0)
            it->second.update(p, n);
        return 0;
    }

    static int digest(duk_context* ctx)
    {
        const encoding form = encoding_argument(ctx, 0);
        uint32_t handle = 0;
        // The end iterator stands for both failures, no usable "id" and an id without an entry, so
        // one test below answers both with an empty Uint8Array, whatever encoding was asked for.
        auto it = handles().end();
        if (this_handle(ctx, handle))
            it = handles().find(handle);
        if (it == handles().end()) {
            push_empty_buffer(ctx);
            return 1;
        }
        uint8_t out[Size];
        // This finishes the stored context itself, not a copy, and the entry stays in the map
        // until destruct.
        it->second.final(out);
        push_encoded(ctx, out, Size, form);
        return 1;
    }

    // Takes the handle from argument 0, unlike update and digest, which read it from `this`.
    // Erasing a number that has no entry does nothing, so a second call with the same handle is
    // harmless.
    static int destruct(duk_context* ctx)
    {
        if (duk_is_number(ctx, 0)) {
            const double v = duk_get_number(ctx, 0);
            // The range test must precede the cast, which is undefined for doubles outside
            // uint32_t; NaN fails it too.
            if (v >= 0 && v < 4294967296.0)
                handles().erase(uint32_t(v));
        }
        return 0;
    }
};

using md5_family = family<md5_context, md5_size>;
using sha1_family = family<sha1_context, sha1_size>;
using sha256_family = family<sha256_context, sha256_size>;
using sha384_family = family<sha384_context, sha384_size>;
using sha512_family = family<sha512_context, sha512_size>;

// ---- objects with a growing "data" ----

// this.data + the argument's bytes, stored back as a new Uint8Array.
int append_data(duk_context* ctx)
{
    size_t n = 0;
    const uint8_t* p = require_bytes(ctx, 0, n);
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, "data");
    duk_size_t old_n = 0;
    // A "data" property that is missing or is no buffer raises the type error here, before
    // anything is changed.
    const void* old = duk_require_buffer_data(ctx, -1, &old_n);
    const size_t total = size_t(old_n) + n;
    // Every call allocates a fresh buffer for old and new bytes together: with "ab" stored and
    // "cde" added, 2 + 3 = 5 bytes are allocated and both parts copied. Many small updates
    // therefore copy the earlier bytes again each time.
    uint8_t* out = static_cast<uint8_t*>(duk_push_fixed_buffer(ctx, total));
    if (old_n > 0)
        std::memcpy(out, old, old_n);
    if (n > 0)
        std::memcpy(out + old_n, p, n);
    duk_push_buffer_object(ctx, -1, 0, total, DUK_BUFOBJ_UINT8ARRAY);
    // The stack is now this, old data, plain buffer, Uint8Array, so -4 is `this`. Storing pops the
    // array, and the three values left are popped next.
    duk_put_prop_string(ctx, -4, "data");
    duk_pop_3(ctx);
    return 0;
}

void put_method(duk_context* ctx, const char* name, duk_c_function fn, int arguments)
{
    duk_push_c_function(ctx, fn, arguments);
    duk_put_prop_string(ctx, -2, name);
}

void put_empty_data(duk_context* ctx)
{
    push_empty_buffer(ctx);
    duk_put_prop_string(ctx, -2, "data");
}

// ---- HMAC ----

using hmac_function = shared_string (*)(const shared_string& key, const shared_string& data);

// Reads "data" and "secret" of `this`; false (nothing pushed) when one is
// missing. Raises the type error when one is no string or buffer.
bool hmac_inputs(duk_context* ctx, const uint8_t*& data, size_t& data_n, const uint8_t*& secret,
                 size_t& secret_n)
{
    duk_push_this(ctx);
    if (!duk_is_object(ctx, -1)) {
        duk_pop(ctx);
        return false;
    }
    // The two reads use -1 and -2 for the same object, since the first one pushes "data" on top of
    // it. Afterwards "secret" is at -1 and "data" at -2.
    duk_get_prop_string(ctx, -1, "data");
    duk_get_prop_string(ctx, -2, "secret");
    if (duk_is_undefined(ctx, -1) || duk_is_undefined(ctx, -2)) {
        duk_pop_3(ctx);
        return false;
    }
    // Both stay reachable from `this` on the stack until the caller's return.
    data = require_bytes(ctx, -2, data_n);
    secret = require_bytes(ctx, -1, secret_n);
    return true;
}

// The algorithm is a template argument because a Duktape C function receives only the context.
// Each instantiation is a separate function that js_create_hmac can attach as "digest". The MAC is
// computed from the whole gathered "data" on each call and changes nothing in the object, so a
// script may digest, update and digest again.
template <hmac_function Mac>
int hmac_digest(duk_context* ctx)
{
    const encoding form = encoding_argument(ctx, 0);
    const uint8_t* data = nullptr;
    const uint8_t* secret = nullptr;
    size_t data_n = 0, secret_n = 0;
    if (!hmac_inputs(ctx, data, data_n, secret, secret_n))
        return 0;
    const shared_string mac = Mac(shared_string(reinterpret_cast<const char*>(secret), int(secret_n)),
                                  shared_string(reinterpret_cast<const char*>(data), int(data_n)));
    push_encoded(ctx, reinterpret_cast<const uint8_t*>(mac.data()), size_t(mac.length()), form);
    return 1;
}

// These wrappers have exactly the signature of hmac_function, as the template argument of
// hmac_digest requires.
shared_string mac_md5(const shared_string& key, const shared_string& data) { return hmac_md5(key, data); }
shared_string mac_sha1(const shared_string& key, const shared_string& data) { return hmac_sha1(key, data); }
shared_string mac_sha256(const shared_string& key, const shared_string& data) { return hmac_sha256(key, data); }

// ---- RSA signatures ----

// The DigestInfo header of SHA-256 (PKCS #1).
constexpr char sha256_digest_info[] = "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20";

// Hashes the gathered "data" with SHA-256 and signs the hash with the private key in argument 0. A
// key text that yields no modulus or private exponent gives an empty Uint8Array instead of an
// error; a missing "data" gives undefined.
int sign_sign(duk_context* ctx)
{
    size_t key_n = 0, second_n = 0;
    const uint8_t* key = require_bytes(ctx, 0, key_n);
    // An argument 1 that is neither string nor buffer raises the type error here, before any C++
    // object with a destructor exists in this function.
    require_bytes(ctx, 1, second_n);
    duk_push_this(ctx);
    if (!duk_is_object(ctx, -1))
        return 0;
    duk_get_prop_string(ctx, -1, "data");
    if (duk_is_undefined(ctx, -1))
        return 0;
    size_t data_n = 0;
    const uint8_t* data = require_bytes(ctx, -1, data_n);
    shared_string signature;
    {
        certificate_record record;
        // The result of the read is not consulted, since no certificate is passed along; the test
        // of the key parts below decides whether signing is possible.
        record.read_pem(shared_string(), shared_string(), shared_string(reinterpret_cast<const char*>(key), int(key_n)));
        if (!record.rsa_n.empty() && !record.rsa_d.empty()) {
            rsa_key rsa;
            rsa.set_private_key(record.rsa_d, record.rsa_e, record.rsa_n, record.rsa_p, record.rsa_q);
            uint8_t hash[sha256_size];
            sha256(data, data_n, hash);
            // The header contains a zero byte, so its length must come from sizeof, less the
            // terminating zero: 20 - 1 = 19 bytes. A length found by strlen would stop at 16.
            signature = rsa.sign_pkcs1(shared_string(reinterpret_cast<const char*>(hash), int(sha256_size)),
                                       shared_string(sha256_digest_info, int(sizeof sha256_digest_info - 1)));
        }
    }
    js_push_buffer(ctx, signature);
    return 1;
}

// ---- RC4 ----

constexpr size_t rc4_state_size = 1032;

// Assembling single bytes makes the result independent of the host's byte order and of alignment:
// 78 56 34 12 reads as 0x12345678. The cast before each shift keeps a high top byte from
// overflowing a signed int.
uint32_t read_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The state's words, each kept to its low byte: a state a script wrote
// itself cannot index outside the permutation.
void load_state(rc4& out, const uint8_t* state)
{
    // The layout must match save_state: i at offset 0, j at 4, and s[n] at 8 + 4 * n. The last
    // word, s[255], starts at 1028 and ends the state at 1032 bytes, which is rc4_state_size. A
    // word of 0x105 is loaded as 5.
    out.i = int32_t(read_le32(state) & 0xFF);
    out.j = int32_t(read_le32(state + 4) & 0xFF);
    for (int n = 0; n < 256; ++n)
        out.s[n] = int32_t(read_le32(state + 8 + 4 * n) & 0xFF);
}

void save_state(const rc4& in, uint8_t* state)
{
    write_le32(state, uint32_t(in.i));
    write_le32(state + 4, uint32_t(in.j));
    for (int n = 0; n < 256; ++n)
        write_le32(state + 8 + 4 * n, uint32_t(in.s[n]));
}

// Transforms the argument and returns the result as a new Uint8Array of equal length. The state is
// loaded from "data", advanced and written back into the same buffer, so successive calls continue
// one key stream and their order matters.
int cipher_update(duk_context* ctx)
{
    size_t n = 0;
    const uint8_t* in = require_bytes(ctx, 0, n);
    duk_push_this(ctx);
    if (!duk_is_object(ctx, -1))
        return 0;
    duk_get_prop_string(ctx, -1, "data");
    if (!duk_is_buffer_data(ctx, -1))
        return 0;
    duk_size_t state_n = 0;
    uint8_t* state = static_cast<uint8_t*>(duk_get_buffer_data(ctx, -1, &state_n));
    // Anything but the state leaves the text untransformed: no result.
    if (!state || state_n != rc4_state_size)
        return 0;
    // The state's buffer object stays on the stack below this one, so the state pointer remains
    // valid across the allocation.
    uint8_t* out = static_cast<uint8_t*>(duk_push_fixed_buffer(ctx, n));
    rc4 cipher;
    load_state(cipher, state);
    if (n > 0)
        cipher.process(in, n, out);
    // Without this write the next update would repeat the same key stream bytes.
    save_state(cipher, state);
    duk_push_buffer_object(ctx, -1, 0, n, DUK_BUFOBJ_UINT8ARRAY);
    return 1;
}

// RC4 is a stream cipher without padding or a held-back block, so update has already returned
// everything and nothing remains to be given out.
int cipher_final(duk_context* ctx)
{
    duk_push_string(ctx, "");
    return 1;
}

} // namespace

// ---- bindings ----

int js_crypto_md5_construct(duk_context* ctx) { return md5_family::construct(ctx); }
int js_crypto_md5_update(duk_context* ctx) { return md5_family::update(ctx); }
int js_crypto_md5_digest(duk_context* ctx) { return md5_family::digest(ctx); }
int js_crypto_md5_destruct(duk_context* ctx) { return md5_family::destruct(ctx); }
int js_crypto_sha1_construct(duk_context* ctx) { return sha1_family::construct(ctx); }
int js_crypto_sha1_update(duk_context* ctx) { return sha1_family::update(ctx); }
int js_crypto_sha1_digest(duk_context* ctx) { return sha1_family::digest(ctx); }
int js_crypto_sha1_destruct(duk_context* ctx) { return sha1_family::destruct(ctx); }
int js_crypto_sha256_construct(duk_context* ctx) { return sha256_family::construct(ctx); }
int js_crypto_sha256_update(duk_context* ctx) { return sha256_family::update(ctx); }
int js_crypto_sha256_digest(duk_context* ctx) { return sha256_family::digest(ctx); }
int js_crypto_sha256_destruct(duk_context* ctx) { return sha256_family::destruct(ctx); }
int js_crypto_sha384_construct(duk_context* ctx) { return sha384_family::construct(ctx); }
int js_crypto_sha384_update(duk_context* ctx) { return sha384_family::update(ctx); }
int js_crypto_sha384_digest(duk_context* ctx) { return sha384_family::digest(ctx); }
int js_crypto_sha384_destruct(duk_context* ctx) { return sha384_family::destruct(ctx); }
int js_crypto_sha512_construct(duk_context* ctx) { return sha512_family::construct(ctx); }
int js_crypto_sha512_update(duk_context* ctx) { return sha512_family::update(ctx); }
int js_crypto_sha512_digest(duk_context* ctx) { return sha512_family::digest(ctx); }
int js_crypto_sha512_destruct(duk_context* ctx) { return sha512_family::destruct(ctx); }

// Counts the contexts of all five algorithms that were constructed and not yet destructed. A
// digest does not lower the number.
size_t crypto_handle_count()
{
    return md5_family::handles().size() + sha1_family::handles().size() + sha256_family::handles().size() +
           sha384_family::handles().size() + sha512_family::handles().size();
}

// createHmac(algorithm, secret): "md5", "sha1" or "sha256" in any case.
int js_create_hmac(duk_context* ctx)
{
    const shared_string algorithm = js_get_string(ctx, 0).to_lower();
    duk_c_function digest = nullptr;
    if (algorithm.equals("md5"))
        digest = hmac_digest<mac_md5>;
    else if (algorithm.equals("sha1"))
        digest = hmac_digest<mac_sha1>;
    else if (algorithm.equals("sha256"))
        digest = hmac_digest<mac_sha256>;
    // An unknown algorithm returns undefined before any object is made.
    if (!digest)
        return 0;
    duk_push_object(ctx);
    put_empty_data(ctx);
    // With both arguments present the top is 3. With the algorithm alone it is 2, and index 1 is
    // then the new object itself, which would become its own secret. An undefined secret makes
    // digest return undefined.
    if (duk_get_top(ctx) > 2) // the object is on top of the arguments
        duk_dup(ctx, 1);
    else
        duk_push_undefined(ctx);
    duk_put_prop_string(ctx, -2, "secret");
    put_method(ctx, "update", append_data, 1);
    put_method(ctx, "digest", digest, 1);
    return 1;
}

// createSign(algorithm): "rsa-sha256" in any case.
int js_create_sign(duk_context* ctx)
{
    if (!js_get_string(ctx, 0).to_lower().equals("rsa-sha256"))
        return 0;
    duk_push_object(ctx);
    put_empty_data(ctx);
    put_method(ctx, "update", append_data, 1);
    put_method(ctx, "sign", sign_sign, 2);
    return 1;
}

// createCipher(algorithm, key): "rc4" exactly.
int js_create_cipher(duk_context* ctx)
{
    duk_size_t name_n = 0;
    // A name that is no string raises the type error here, while a string other than "rc4" returns
    // undefined.
    const char* name = duk_require_lstring(ctx, 0, &name_n);
    if (name_n != 3 || std::memcmp(name, "rc4", 3) != 0)
        return 0;
    size_t key_n = 0;
    const uint8_t* key = require_bytes(ctx, 1, key_n);
    duk_push_object(ctx);
    uint8_t* state = static_cast<uint8_t*>(duk_push_fixed_buffer(ctx, rc4_state_size));
    rc4 cipher;
    // The key is used up here: the object keeps only the state derived from it, and cipher_update
    // never needs the key again.
    cipher.set_key(key, key_n);
    save_state(cipher, state);
    duk_push_buffer_object(ctx, -1, 0, rc4_state_size, DUK_BUFOBJ_UINT8ARRAY);
    // The object lies under the plain buffer and the Uint8Array, hence -3. The pop that follows
    // removes the plain buffer, so that put_method finds the object on top.
    duk_put_prop_string(ctx, -3, "data");
    duk_pop(ctx);
    put_method(ctx, "update", cipher_update, 1);
    put_method(ctx, "final", cipher_final, 1);
    return 1;
}

} // namespace pbx
