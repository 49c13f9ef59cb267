#include "crypto/srtp_cipher.h"

#include "crypto_test_support.h"

namespace srtp_cipher_test_cpp {

using namespace pbx;
using namespace crypto_test;

namespace {

// The stream owner's set-up: master salt and key stored, the master salt in
// the counter and salt blocks, the master key's schedule, then derivation.
srtp_cipher keyed(const bytes& master_key, const bytes& master_salt, bool rtcp)
{
    srtp_cipher c;
    c.salt = str(master_salt);
    c.key = str(master_key);
    aes_fast_load_block(c.counter_block, c.salt);
    c.counter_block[14] = c.counter_block[15] = 0;
    std::memcpy(c.salt_block, c.counter_block, 16);
    aes_fast_expand_key(master_key.data(), c.round_keys);
    c.keystream_position = 0;
    if (rtcp)
        srtp_derive_rtcp_keys(c, c.salt);
    else
        srtp_derive_rtp_keys(c, c.salt);
    return c;
}

// A cipher keyed directly with a session key and a counter block.
srtp_cipher session(const bytes& key, const bytes& counter)
{
    srtp_cipher c;
    aes_fast_expand_key(key.data(), c.round_keys);
    std::memcpy(c.counter_block, counter.data(), 16);
    return c;
}

bytes keystream(srtp_cipher& c, size_t n)
{
    bytes b(n, 0);
    c.keystream_xor(b.data(), b.size());
    return b;
}

const char* const b3_master_key = "e1f97a0d3e018be0d64fa32c06de4139";
const char* const b3_master_salt = "0ec675ad498afeebb6960b3aabe6";

} // namespace

// RFC 3711 appendix B.2: the AES-CM keystream at the first counter values
// and around the carry from byte 15 into byte 14.
TEST(srtp_cipher, rfc3711_keystream)
{
    bytes key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    srtp_cipher c = session(key, unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfd0000"));
    EXPECT_EQ(hex(keystream(c, 48)), "e03ead0935c95e80e166b16dd92b4eb4"
                                     "d23513162b02d0f72a43a2fe4a5f97ab"
                                     "41e95b3bb0a2e8dd477901e4fca894c0");
    EXPECT_EQ(c.keystream_position, 0);
    srtp_cipher late = session(key, unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
    EXPECT_EQ(hex(keystream(late, 48)), "ec8cdf7398607cb0f2d21675ea9ea1e4"
                                        "362b7c3c6773516318a077d7fc5073ae"
                                        "6a2cc3787889374fbeb4c81b17ba6c44");
}

// RFC 3711 appendix B.3 for SRTP (labels 0, 1, 2); for SRTCP (labels 3, 4,
// 5) the expected keys were computed with openssl aes-128-ctr.
TEST(srtp_cipher, rfc3711_key_derivation)
{
    struct case_ {
        bool rtcp;
        const char* key;
        const char* salt;
        const char* auth;
    } cases[] = {
        {false, "c61e7a93744f39ee10734afe3ff7a087", "30cbbc08863d8c85d49db34a9ae1",
         "cebe321f6ff7716b6fd4ab49af256a156d38baa4"},
        {true, "4c1aa45a81f73d61c800bbb00fbb1eaa", "9581c7ad87b3e530bf3e4454a8b3",
         "8d54534feb49ae8e7993a6bd0b844fc323a93dfd"},
    };
    for (const auto& c : cases) {
        srtp_cipher s = keyed(unhex(b3_master_key), unhex(b3_master_salt), c.rtcp);
        EXPECT_EQ(hex(s.encryption_key), c.key);
        EXPECT_EQ(hex(s.derived_salt.left(14)), c.salt);
        EXPECT_EQ(s.derived_salt.length(), 16);
        EXPECT_EQ(hex(s.authentication_key), c.auth);
        EXPECT_EQ(hex(s.key), c.key);
        EXPECT_EQ(hex(s.salt), hex(s.derived_salt));
        // Rekeyed: the counter and salt blocks hold the session salt with
        // zero counter bytes, the schedule is the session key's.
        EXPECT_EQ(hex(s.counter_block, 16), std::string(c.salt) + "0000");
        EXPECT_EQ(hex(s.salt_block, 16), std::string(c.salt) + "0000");
        aes_fast_round_keys expected;
        aes_fast_expand_key(bytes_of(s.encryption_key).data(), expected);
        EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(s.round_keys.w), 176),
                  hex(reinterpret_cast<const uint8_t*>(expected.w), 176));
    }
}

// Each call starts a fresh keystream block: two calls of 10 bytes use the
// first bytes of blocks 0 and 1.
TEST(srtp_cipher, each_call_starts_a_new_block)
{
    bytes key = unhex("2b7e151628aed2a6abf7158809cf4f3c"), counter = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfd0000");
    srtp_cipher one = session(key, counter), two = session(key, counter);
    bytes stream = keystream(one, 32);
    bytes first = keystream(two, 10), second = keystream(two, 10);
    EXPECT_EQ(hex(first), hex(bytes(stream.begin(), stream.begin() + 10)));
    EXPECT_EQ(hex(second), hex(bytes(stream.begin() + 16, stream.begin() + 26)));
    EXPECT_EQ(two.counter_block[15], 2);

    // The string form, under the media code's name, is the same operation.
    srtp_cipher three = session(key, counter);
    bytes data = unhex("000102030405060708090a0b0c0d0e0f1011");
    shared_string out = aes_cm_xor(three, str(data));
    ASSERT_EQ(out.length(), 18);
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(uint8_t(out.at(int(i))), data[i] ^ stream[i]) << i;
    EXPECT_TRUE(aes_cm_xor(three, shared_string()).empty());
}

// The block counter is bytes 14 and 15: more than 256 blocks carry into
// byte 14, and byte 14 wraps without touching byte 13.
TEST(srtp_cipher, block_counter_wraps)
{
    bytes key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    srtp_cipher c = session(key, unhex("000102030405060708090a0b0c0d0000"));
    keystream(c, 4096 + 20);
    EXPECT_EQ(c.counter_block[13], 0x0d);
    EXPECT_EQ(c.counter_block[14], 1);
    EXPECT_EQ(c.counter_block[15], 2);

    srtp_cipher top = session(key, unhex("000102030405060708090a0b0c0dffff"));
    bytes stream = keystream(top, 32);
    EXPECT_EQ(hex(top.counter_block, 16), "000102030405060708090a0b0c0d0001");
    srtp_cipher zero = session(key, unhex("000102030405060708090a0b0c0d0000"));
    EXPECT_EQ(hex(bytes(stream.begin() + 16, stream.end())), hex(keystream(zero, 16)));
}

// A master salt shorter than 14 bytes counts as zero-padded; below 8 bytes
// byte 7 of the counter block is the bare label.
TEST(srtp_cipher, short_master_salts)
{
    bytes master_key = unhex(b3_master_key), full = unhex(b3_master_salt);
    for (size_t n : {size_t(0), size_t(5), size_t(7), size_t(8), size_t(10), size_t(13)}) {
        bytes short_salt(full.begin(), full.begin() + long(n));
        bytes padded = short_salt;
        padded.resize(14, 0);
        for (bool rtcp : {false, true}) {
            srtp_cipher a = keyed(master_key, short_salt, rtcp), b = keyed(master_key, padded, rtcp);
            EXPECT_EQ(hex(a.encryption_key), hex(b.encryption_key)) << n;
            EXPECT_EQ(hex(a.authentication_key), hex(b.authentication_key)) << n;
            EXPECT_EQ(hex(a.derived_salt), hex(b.derived_salt)) << n;
        }
    }
    // No salt at all: the encryption key is E(0...0 label 0 ... 0) = E(0).
    srtp_cipher bare = keyed(master_key, {}, false);
    srtp_cipher zero = session(master_key, bytes(16, 0));
    EXPECT_EQ(hex(bare.encryption_key), hex(keystream(zero, 16)));
}

// The counter-mode keystream of 10 random session keys and IVs, each over
// 100 packets of up to 10,000 bytes, equals openssl aes-128-ctr from the same
// counter block (no packet here runs past 65,536 blocks, where openssl would
// carry into byte 13). A packet of n bytes takes ceil(n / 16) blocks.
TEST(srtp_cipher, openssl_aes_128_ctr_agrees)
{
    REQUIRE_OPENSSL();
    scratch_dir dir;
    std::mt19937 rng(31);
    bytes zeros(100 * 10016, 0);
    write_file(dir.file("zeros"), zeros);
    for (int k = 0; k < 10; ++k) {
        bytes key = random_bytes(rng, 16), counter = random_bytes(rng, 16);
        counter[14] = counter[15] = 0;
        bool ok = false;
        run("openssl enc -aes-128-ctr -K " + hex(key) + " -iv " + hex(counter) + " -in " + dir.file("zeros") +
                " -out " + dir.file("stream"),
            &ok);
        ASSERT_TRUE(ok);
        bytes stream = read_file(dir.file("stream"));
        srtp_cipher c = session(key, counter);
        size_t offset = 0;
        for (int p = 0; p < 100; ++p) {
            bytes packet = random_bytes(rng, rng() % 10001), out(packet.size());
            c.keystream_xor(packet.data(), out.data(), packet.size());
            for (size_t i = 0; i < packet.size(); ++i)
                packet[i] ^= stream[offset + i];
            ASSERT_TRUE(out == packet) << "key " << k << " packet " << p;
            offset += (packet.size() + 15) / 16 * 16;
        }
    }
}

} // namespace srtp_cipher_test_cpp
