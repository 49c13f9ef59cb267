// Digests, HMACs, signatures and RC4 of scripts, checked against published
// test vectors and against openssl on random data.
#include "script/bindings/crypto_bindings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <duktape.h>

#include "core/encoding.h"
#include "plat/secure_random.h"
#include "script/script_values.h"
#include "script_fixture.h"
#include "support/run_peer.h"

namespace crypto_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// The script name of each algorithm's family.
std::string family(const std::string& algorithm)
{
    std::string out = algorithm;
    out[0] = char(out[0] - 'a' + 'A');
    return "system.crypto" + out;
}

class crypto_bindings : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        eval("function hexOf(u) { return Array.prototype.map.call(u, function (b) {"
             " return ('0' + b.toString(16)).slice(-2); }).join(''); }");
    }

    // A global Uint8Array holding the bytes.
    static void put_bytes(const char* name, const std::string& bytes)
    {
        duk_context* ctx = engine();
        js_push_buffer(ctx, bytes.data(), int(bytes.size()));
        duk_put_global_string(ctx, name);
    }

    static std::string random_bytes(size_t n)
    {
        std::string out(n, '\0');
        plat::random_fill(out.data(), n);
        return out;
    }

    // The script's digest of the global "input" fed in chunks.
    static std::string script_digest(const std::string& algorithm, const std::string& encoding)
    {
        const std::string f = family(algorithm);
        return eval("(function () { var h = {id: " + f + "Construct()};"
                    " for (var i = 0; i < input.length; i += 1000) " + f + "Update.call(h, input.subarray(i, i + 1000));"
                    " var d = " + f + "Digest.call(h, '" + encoding + "'); " + f + "Destruct(h.id);"
                    " return typeof d === 'string' ? d : hexOf(d); })()");
    }

    static std::string first_word(const std::string& text) { return text.substr(0, text.find(' ')); }

    static std::string temp_file(const std::string& name, const std::string& content)
    {
        const std::string path = "/tmp/pbx_crypto_" + std::to_string(getpid()) + "_" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(crypto_bindings, digests_match_the_published_vectors_in_every_form)
{
    struct case_ {
        const char* algorithm;
        const char* message;
        const char* hex;
    } cases[] = {
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a"},
        {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha384", "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {"sha384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"sha384", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
        {"sha512", "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a"
         "81a538327af927da3e"},
        {"sha512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
         "0e2a9ac94fa54ca49f"},
        {"sha512", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd7"
         "0354ec631238ca3445"},
    };
    const size_t handles = crypto_handle_count();
    for (const case_& c : cases) {
        const std::string f = family(c.algorithm);
        const std::string expected_base64 = str(base64_encode(hex_decode(c.hex), 0));
        const std::string digest = "(function (e, m) { var h = {id: " + f + "Construct()}; " + f +
                                   "Update.call(h, m); " + f + "Update.call(h, ''); var d = " + f +
                                   "Digest.call(h, e); " + f + "Destruct(h.id); return d; })";
        const std::string m = "'" + std::string(c.message) + "'";
        EXPECT_EQ(eval(digest + "('hex', " + m + ")"), c.hex) << c.algorithm << " " << c.message;
        EXPECT_EQ(eval(digest + "('HEX', " + m + ")"), c.hex) << c.algorithm;
        EXPECT_EQ(eval(digest + "('base64', " + m + ")"), expected_base64) << c.algorithm;
        // Raw bytes for anything else, also from a buffer.
        for (const char* raw : {"undefined", "'raw'", "5"})
            EXPECT_EQ(eval("(function () { var d = " + digest + "(" + raw + ", " + m +
                           "); return (d instanceof Uint8Array) + ' ' + hexOf(d); })()"),
                      "true " + std::string(c.hex))
                << c.algorithm << " " << raw;
        put_bytes("input", c.message);
        EXPECT_EQ(script_digest(c.algorithm, "hex"), c.hex) << c.algorithm;
    }
    EXPECT_EQ(crypto_handle_count(), handles);
}

TEST_F(crypto_bindings, bad_data_and_unknown_handles)
{
    for (const char* algorithm : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
        const std::string f = family(algorithm);
        struct case_ {
            std::string code;
            std::string expected;
        } cases[] = {
            {"var h = {id: " + f + "Construct()}; " + f + "Update.call(h, 5)", "TypeError"},
            {f + "Update.call({id: -1}, 'x')", "undefined"},
            {f + "Update.call({}, 'x')", "undefined"},
            {f + "Update.call(undefined, 'x')", "undefined"},
            {"hexOf(" + f + "Digest.call({id: 1.5}, 'hex')) + '|'", "|"},
            {"hexOf(" + f + "Digest.call({}, 'hex')) + '|'", "|"},
            {f + "Digest.call({id: 7}) instanceof Uint8Array", "true"},
            {f + "Destruct(12345)", "undefined"},
        };
        for (const case_& c : cases) {
            const std::string got = eval(c.code);
            EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.code;
        }
        eval(f + "Destruct(h.id)");
    }
}

TEST_F(crypto_bindings, openssl_digests_random_data_as_the_bindings_do)
{
    const std::string data = random_bytes(4099);
    put_bytes("input", data);
    for (const char* algorithm : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
        const peer::result r = peer::run("openssl dgst -" + std::string(algorithm) + " -r", data);
        ASSERT_TRUE(r.ok) << algorithm;
        EXPECT_EQ(script_digest(algorithm, "hex"), first_word(r.out)) << algorithm;
        EXPECT_EQ(script_digest(algorithm, "base64"), str(base64_encode(hex_decode(ss(first_word(r.out))), 0)));
    }
}

TEST_F(crypto_bindings, hmac_against_openssl)
{
    const std::string data = random_bytes(777);
    put_bytes("input", data);
    struct case_ {
        const char* name;
        const char* openssl;
    } cases[] = {{"md5", "md5"}, {"SHA1", "sha1"}, {"sha256", "sha256"}, {"SHA256", "sha256"}};
    for (const case_& c : cases) {
        const peer::result r = peer::run("openssl dgst -" + std::string(c.openssl) + " -hmac s3cr3t -r", data);
        ASSERT_TRUE(r.ok) << c.name;
        // Updates append; digest leaves the data for another call.
        EXPECT_EQ(eval("(function () { var m = system.createHmac('" + std::string(c.name) +
                       "', 's3cr3t'); m.update(input.subarray(0, 100)); m.update(input.subarray(100));"
                       " var a = m.digest('hex'); return a === hexOf(m.digest()) ? a : 'differs'; })()"),
                  first_word(r.out))
            << c.name;
    }
    // A buffer secret and base64.
    EXPECT_EQ(eval("var m = system.createHmac('sha1', new Uint8Array([115, 51, 99, 114, 51, 116])); m.update(input);"
                   " m.digest('base64')"),
              str(base64_encode(hex_decode(ss(first_word(peer::run("openssl dgst -sha1 -hmac s3cr3t -r", data).out))),
                                0)));
    for (const char* name : {"'sha512'", "'sha384'", "''", "5", "undefined"})
        EXPECT_EQ(eval("typeof system.createHmac(" + std::string(name) + ", 'k')"), "undefined") << name;
    EXPECT_EQ(eval("typeof system.createHmac('md5').digest('hex')"), "undefined");
    EXPECT_EQ(eval("system.createHmac('md5', 'k').update(5)").substr(0, 9), "TypeError");
}

TEST_F(crypto_bindings, sign_equals_openssl)
{
    const std::string dir = "/tmp/pbx_sign_" + std::to_string(getpid());
    ASSERT_TRUE(peer::run("mkdir -p " + dir + " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                              dir + "/pkcs8.pem 2>/dev/null && openssl rsa -traditional -in " + dir +
                              "/pkcs8.pem -out " + dir + "/pkcs1.pem 2>/dev/null",
                          "")
                    .ok);
    const std::string data = random_bytes(1500);
    put_bytes("input", data);
    const peer::result expected = peer::run("openssl dgst -sha256 -sign " + dir + "/pkcs8.pem", data);
    ASSERT_TRUE(expected.ok);
    ASSERT_EQ(expected.out.size(), 256u);
    const std::string expected_hex = str(hex_encode(ss(expected.out), false));
    for (const char* form : {"pkcs8.pem", "pkcs1.pem"}) {
        put_bytes("key", db_test::read_file(dir + "/" + form));
        EXPECT_EQ(eval("var s = system.createSign('RSA-SHA256'); s.update(input.subarray(0, 9));"
                       " s.update(input.subarray(9)); hexOf(s.sign(key, 'base64'))"),
                  expected_hex)
            << form;
    }
    peer::remove_dir(dir);
    EXPECT_EQ(eval("var s = system.createSign('rsa-sha256'); s.update('x'); s.sign('no key', '').length"), "0");
    EXPECT_EQ(eval("typeof system.createSign('rsa-sha1')"), "undefined");
    EXPECT_EQ(eval("system.createSign('rsa-sha256').sign(5, '')").substr(0, 9), "TypeError");
}

TEST_F(crypto_bindings, rc4_streams_as_openssl_does)
{
    const std::string key = "0123456789abcdef";
    const std::string text = random_bytes(3000);
    put_bytes("input", text);
    const peer::result expected = peer::run("openssl enc -rc4 -K " + str(hex_encode(ss(key), false)) +
                                                " -nosalt -provider legacy -provider default",
                                            text);
    ASSERT_TRUE(expected.ok) << expected.out;
    ASSERT_EQ(expected.out.size(), text.size());
    // The state runs on across updates, and a second cipher with the key
    // turns the output back.
    EXPECT_EQ(eval("var c = system.createCipher('rc4', '" + key + "'); var d = system.createCipher('rc4', '" + key +
                   "'); var parts = [c.update(input.subarray(0, 1)), c.update(input.subarray(1, 700)),"
                   " c.update(input.subarray(700))]; var out = parts.map(hexOf).join('');"
                   " var back = hexOf(d.update(parts[0])) + hexOf(d.update(parts[1])) + hexOf(d.update(parts[2]));"
                   " (back === hexOf(input) ? '' : 'not back ') + out"),
              str(hex_encode(ss(expected.out), false)));
    struct case_ {
        std::string code;
        std::string expected;
    } cases[] = {
        {"system.createCipher('rc4', 'k').data.length", "1032"},
        {"var a = system.createCipher('rc4', 'k'), b = system.createCipher('rc4', 'k');"
         " hexOf(a.update('same')) === hexOf(b.update('same'))", "true"},
        // The schedule leaves both indices 0; entries are little-endian.
        {"var s = system.createCipher('rc4', '').data, high = 0; for (var k = 8; k < 1032; k++) if (k % 4) high += s[k];"
         " [s[0], s[4], high].join()", "0,0,0"},
        {"typeof system.createCipher('RC4', 'k')", "undefined"},
        {"typeof system.createCipher('arc4', 'k')", "undefined"},
        {"system.createCipher(5, 'k')", "TypeError"},
        {"system.createCipher('rc4', 5)", "TypeError"},
        {"system.createCipher('rc4', 'k').final('x') === ''", "true"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(eval(c.code).substr(0, c.expected.size()), c.expected) << c.code;
}

} // namespace

} // namespace crypto_bindings_test_cpp
