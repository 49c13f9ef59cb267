#include "crypto/rc4.h"

#include "crypto_test_support.h"

namespace rc4_test_cpp {

using namespace pbx;
using namespace crypto_test;

namespace {

bytes keystream(const bytes& key, size_t n)
{
    rc4 r;
    r.set_key(key.data(), key.size());
    bytes out(n, 0);
    r.process(out.data(), out.size(), out.data());
    return out;
}

bytes counting_key(size_t n)
{
    bytes k(n);
    for (size_t i = 0; i < n; ++i)
        k[i] = uint8_t(i + 1);
    return k;
}

} // namespace

// RFC 6229: the first 32 keystream bytes for the keys 01 02 03 ... of 40 to
// 256 bits, and offset 240 for the 40-bit key.
TEST(rc4, rfc6229_vectors)
{
    struct case_ {
        size_t key_bytes;
        const char* first32;
    } cases[] = {
        {5, "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
        {7, "293f02d47f37c9b633f2af5285feb46be620f1390d19bd84e2e0fd752031afc1"},
        {8, "97ab8a1bf0afb96132f2f67258da15a88263efdb45c4a18684ef87e6b19e5b09"},
        {10, "ede3b04643e586cc907dc2185170990203516ba78f413beb223aa5d4d2df6711"},
        {16, "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
        {24, "0595e57fe5f0bb3c706edac8a4b2db11dfde31344a1af769c74f070aee9e2326"},
        {32, "eaa6bd25880bf93d3f5d1e4ca2611d91cfa45c9f7e714b54bdfa80027cb14380"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(keystream(counting_key(c.key_bytes), 32)), c.first32) << c.key_bytes * 8 << " bits";
    bytes long_run = keystream(counting_key(5), 272);
    EXPECT_EQ(hex(bytes(long_run.begin() + 240, long_run.end())),
              "28cb1132c96ce286421dcaadb8b69eae1cfcf62b03eddb641d77dfcf7f8d8c93");
}

TEST(rc4, pieces_round_trip_and_empty_key)
{
    std::mt19937 rng(17);
    bytes key = random_bytes(rng, 16), msg = random_bytes(rng, 1000);
    rc4 once;
    once.set_key(key.data(), key.size());
    bytes whole(msg.size());
    once.process(msg.data(), msg.size(), whole.data());
    for (size_t piece : {1, 7, 255, 256, 999}) {
        rc4 r;
        r.set_key(key.data(), key.size());
        bytes out(msg.size());
        for (size_t i = 0; i < msg.size(); i += piece)
            r.process(msg.data() + i, std::min(piece, msg.size() - i), out.data() + i);
        EXPECT_EQ(hex(out), hex(whole)) << piece;
    }
    rc4 back;
    back.set_key(key.data(), key.size());
    back.process(whole.data(), whole.size(), whole.data());
    EXPECT_EQ(hex(whole), hex(msg));

    EXPECT_EQ(hex(keystream({}, 64)), hex(keystream({0}, 64)));
}

// openssl's rc4 (the legacy provider) with 128-bit keys, and rc4-40.
TEST(rc4, openssl_rc4_agrees)
{
    REQUIRE_OPENSSL();
    scratch_dir dir;
    std::mt19937 rng(23);
    struct cipher_ {
        const char* name;
        size_t key_bytes;
    } ciphers[] = {{"rc4", 16}, {"rc4-40", 5}};
    for (const auto& c : ciphers) {
        for (int k = 0; k < 4; ++k) {
            bytes key = random_bytes(rng, c.key_bytes);
            rc4 r;
            r.set_key(key.data(), key.size());
            bytes plain, ours;
            for (int m = 0; m < 125; ++m) {
                bytes msg = random_bytes(rng, rng() % 10001), out(msg.size());
                r.process(msg.data(), msg.size(), out.data());
                plain.insert(plain.end(), msg.begin(), msg.end());
                ours.insert(ours.end(), out.begin(), out.end());
            }
            bool ok = false;
            bytes theirs = openssl_enc(
                dir, "-" + std::string(c.name) + " -K " + hex(key) + " -provider legacy -provider default", plain, &ok);
            ASSERT_TRUE(ok) << c.name;
            EXPECT_TRUE(theirs == ours) << c.name << " key " << k;
        }
    }
}

TEST(rc4, string_forms)
{
    rc4 r;
    r.set_key(str(counting_key(16)));
    shared_string out = r.process(shared_string('\0', 32));
    EXPECT_EQ(hex(out), "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c");
    EXPECT_TRUE(r.process(shared_string()).empty());
    rc4 empty_key;
    empty_key.set_key(shared_string());
    EXPECT_EQ(hex(empty_key.process(shared_string('\0', 16))), hex(keystream({0}, 16)));
}

} // namespace rc4_test_cpp
