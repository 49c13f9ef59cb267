/*
 * Checks the MD5, SHA-1 and SHA-2 contexts and one-shot functions against published digests,
 * against each other and against the openssl command line. A constant table puts the five context
 * types behind one callable that takes a message and a piece size, so a test can loop over the
 * table or look up one entry by name. Digests are compared as hex text, which keeps failure output
 * readable. Random input comes from generators with fixed seeds, so a failing message is the same
 * on the next run.
 */
#include "crypto/hash.h"

#include "crypto_test_support.h"

#include <functional>

namespace hash_test_cpp {

using namespace pbx;
using namespace crypto_test;

namespace {

// One algorithm behind a uniform face: feed a message in the given pieces
// (through one context) and return the digest.
struct algorithm {
    const char* name; // openssl's name
    size_t size;
    size_t block;
    std::function<bytes(const bytes&, size_t piece)> digest;
};

// The context type needs a default constructor, update(pointer, length) and final(pointer). A
// piece of 0 with a non-empty message would never advance the loop. The size must be that
// context's digest length, because final gets a bare pointer and cannot tell how much room is
// behind it.
template <typename context>
bytes digest_with(const bytes& msg, size_t piece, size_t size)
{
    context c;
    // The last update takes what is left: 1000 bytes in pieces of 129 make seven full updates (903
    // bytes) and one of 97. An empty message makes no update at all, so final then runs on a fresh
    // context.
    for (size_t i = 0; i < msg.size(); i += piece)
        c.update(msg.data() + i, std::min(piece, msg.size() - i));
    bytes out(size);
    c.final(out.data());
    return out;
}

const std::vector<algorithm>& algorithms()
{
    // Built on the first call and kept until the program ends, so the references that find returns
    // stay valid. Each lambda pairs a context type with its digest size, and the two have to
    // change together.
    static const std::vector<algorithm> all = {
        {"md5", md5_size, 64, [](const bytes& m, size_t p) { return digest_with<md5_context>(m, p, md5_size); }},
        {"sha1", sha1_size, 64, [](const bytes& m, size_t p) { return digest_with<sha1_context>(m, p, sha1_size); }},
        {"sha256", sha256_size, 64,
         [](const bytes& m, size_t p) { return digest_with<sha256_context>(m, p, sha256_size); }},
        {"sha384", sha384_size, 128,
         [](const bytes& m, size_t p) { return digest_with<sha384_context>(m, p, sha384_size); }},
        {"sha512", sha512_size, 128,
         [](const bytes& m, size_t p) { return digest_with<sha512_context>(m, p, sha512_size); }},
    };
    return all;
}

const algorithm& find(const std::string& name)
{
    for (auto& a : algorithms())
        if (name == a.name)
            return a;
    // Throwing makes a misspelt name in a test table fail the test that uses it, and leaves no
    // invalid reference to return.
    throw std::runtime_error("no algorithm " + name);
}

// Joins repeat copies of s: "1234567890" eight times gives the 80-byte MD5 message, which no
// longer fits one 64-byte block.
bytes text(const std::string& s, size_t repeat = 1)
{
    bytes b;
    for (size_t i = 0; i < repeat; ++i)
        b.insert(b.end(), s.begin(), s.end());
    return b;
}

} // namespace

TEST(hash, published_vectors)
{
    // These are 56 and 112 characters (448 and 896 bits). With the 0x80 byte and the length field
    // they need 56+1+8 = 65 and 112+1+16 = 129 bytes, one more than a block, so the padding spills
    // into a second block.
    const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string abc896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
                               "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    struct case_ {
        const char* alg;
        std::string input;
        size_t repeat;
        const char* digest;
    } cases[] = {
        // The empty message.
        {"md5", "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
        {"sha1", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha256", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha384", "", 1,
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {"sha512", "", 1,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        // RFC 1321 appendix A.5.
        {"md5", "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
        {"md5", "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5", "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5", "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180 examples.
        {"sha1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", abc448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"sha256", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", abc448, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha256", "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"sha384", "abc", 1,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"sha384", abc896, 1,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {"sha512", "abc", 1,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha512", abc896, 1,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const auto& c : cases) {
        bytes msg = text(c.input, c.repeat);
        // The piece is the whole message, so a non-empty one goes in with a single update. The max
        // keeps the piece at 1 for the empty message, in line with the rule that a piece is not 0.
        EXPECT_EQ(hex(find(c.alg).digest(msg, std::max<size_t>(msg.size(), 1))), c.digest)
            << c.alg << " of " << msg.size() << " bytes";
    }
}

TEST(hash, pieces_of_any_size_equal_one_call)
{
    std::mt19937 rng(7);
    bytes msg = random_bytes(rng, 1000);
    for (const auto& a : algorithms()) {
        bytes whole = a.digest(msg, msg.size());
        // The sizes sit on both sides of the 64- and 128-byte blocks. Pieces of 63 leave a block
        // one byte short, so the next update has to finish it and carry the rest over; pieces of
        // 65 and 129 fill a block and leave a byte behind.
        for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(127), size_t(129)})
            EXPECT_EQ(hex(a.digest(msg, piece)), hex(whole)) << a.name << " in pieces of " << piece;
    }
}

TEST(hash, one_shot_equals_context)
{
    std::mt19937 rng(11);
    bytes msg = random_bytes(rng, 300);
    // One buffer serves four digests because SHA-384, at 48 bytes, is the longest of them. Each
    // comparison reads just the prefix its own function has written; bytes after it may be left
    // from an earlier call.
    uint8_t out[sha384_size];
    md5(msg.data(), msg.size(), out);
    EXPECT_EQ(hex(out, md5_size), hex(find("md5").digest(msg, 300)));
    sha1(msg.data(), msg.size(), out);
    EXPECT_EQ(hex(out, sha1_size), hex(find("sha1").digest(msg, 300)));
    sha256(msg.data(), msg.size(), out);
    EXPECT_EQ(hex(out, sha256_size), hex(find("sha256").digest(msg, 300)));
    sha384(msg.data(), msg.size(), out);
    EXPECT_EQ(hex(out, sha384_size), hex(find("sha384").digest(msg, 300)));
}

// SHA-256/384/512 contexts start over after final and keep their variant;
// a second final is the digest of the empty message.
TEST(hash, sha2_contexts_start_over_after_final)
{
    bytes abc = text("abc");
    uint8_t out[sha512_size];

    sha256_context c256;
    c256.update(abc.data(), abc.size());
    c256.final(out);
    EXPECT_EQ(hex(out, sha256_size), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // No update comes between the two finals, so the expected value is the SHA-256 of no input.
    c256.final(out);
    EXPECT_EQ(hex(out, sha256_size), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    sha384_context c384;
    c384.update(abc.data(), abc.size());
    c384.final(out);
    // Overwrites the digest of "abc"; only the second result is checked. SHA-384 and SHA-512 share
    // a compression function but start from different values, so the expected digest also shows
    // that the context restarted as SHA-384.
    c384.final(out);
    EXPECT_EQ(hex(out, sha384_size),
              "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");

    sha512_context c512;
    c512.update(abc.data(), abc.size());
    c512.final(out);
    c512.final(out);
    // With an empty message the helper calls final on a new context, which gives the value a
    // restarted one must match.
    EXPECT_EQ(hex(out, sha512_size), hex(find("sha512").digest({}, 1)));
}

// Random messages of 0 to 10,000 bytes, every length up to 300 among them
// (so one- and two-block padding at 55/56/63/64 and 111/112/127/128),
// hashed by `openssl dgst` in one run per algorithm.
TEST(hash, openssl_dgst_agrees)
{
    REQUIRE_OPENSSL();
    scratch_dir dir;
    std::mt19937 rng(2024);
    std::vector<bytes> messages = write_messages(dir, rng, 1000, 301);
    for (const auto& a : algorithms()) {
        // The shell expands seq to the message numbers 0 to 999. This range has to follow the
        // count given to write_messages, or the check on the number of digests fails.
        auto digests = openssl_dgst(dir, std::string("-") + a.name, "$(seq 0 999)");
        size_t checked = 0;
        for (const auto& [i, digest] : digests) {
            // The piece size runs from 1 to 97 with the message number: message 96 goes in pieces
            // of 97 and message 97 byte by byte. Adding 1 keeps it from being 0.
            ASSERT_EQ(hex(a.digest(messages[i], 1 + i % 97)), digest) << a.name << " message " << i;
            ++checked;
        }
        // Without this count, empty or cut-off openssl output would pass, since the loop compares
        // only what came back.
        EXPECT_EQ(checked, messages.size()) << a.name;
    }
}

TEST(hash, string_forms)
{
    EXPECT_EQ(md5_hex(shared_string("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex(shared_string()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex(sha1(shared_string("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(sha256(shared_string("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha384(shared_string("abc"))),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");

    // md5_hex is the digest in lower case only, whatever the bytes.
    std::mt19937 rng(13);
    for (int i = 0; i < 200; ++i) {
        shared_string data = str(random_bytes(rng, rng() % 200));
        shared_string text = md5_hex(data);
        // Has to stop the test on a wrong length, because the next line reads 32 characters from
        // the pointer.
        ASSERT_EQ(text.length(), 32);
        EXPECT_EQ(std::string(text.data(), 32), hex(md5(data)));
    }

    // Contexts over strings: empty updates change nothing.
    md5_context m;
    m.update(shared_string("ab"));
    m.update(shared_string());
    m.update(shared_string("c"));
    EXPECT_EQ(m.final_hex(), "900150983cd24fb0d6963f7d28e17f72");
    // A new context is needed here, as an MD5 context cannot be used again after its final.
    md5_context m2;
    m2.update(shared_string("abc"));
    EXPECT_EQ(hex(m2.final()), "900150983cd24fb0d6963f7d28e17f72");
    sha256_context s;
    s.update(shared_string("a"));
    s.update(shared_string("bc"));
    // Holds 64 bytes, enough for the 32 of SHA-256 and the 48 of SHA-384 that are written in turn.
    uint8_t out[sha512_size];
    s.final(out);
    EXPECT_EQ(hex(out, sha256_size), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    sha384_context s384;
    s384.update(shared_string("abc"));
    s384.final(out);
    EXPECT_EQ(hex(out, sha384_size), hex(sha384(shared_string("abc"))));
}

// MD5 and SHA-1 contexts are spent after final: a second final does not
// give a fresh digest (the scripting API relies on the difference from SHA-2).
TEST(hash, md5_and_sha1_contexts_stay_spent)
{
    md5_context m;
    m.update(shared_string("abc"));
    EXPECT_EQ(m.final_hex(), "900150983cd24fb0d6963f7d28e17f72");
    // Kept in a variable so that both checks look at the same second result. The test fixes only
    // what it must not be: neither the digest of "abc" again nor that of the empty message.
    shared_string again = m.final_hex();
    EXPECT_NE(again, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_NE(again, "d41d8cd98f00b204e9800998ecf8427e");

    sha1_context s;
    // The explicit length of 3 leaves the literal's terminating zero out of the hash.
    s.update(reinterpret_cast<const uint8_t*>("abc"), 3);
    uint8_t out[sha1_size];
    s.final(out);
    s.final(out);
    EXPECT_NE(hex(out, sha1_size), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_NE(hex(out, sha1_size), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

} // namespace hash_test_cpp
