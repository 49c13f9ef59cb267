#include "crypto/aes_fast.h"

#include "crypto_test_support.h"

#include <thread>

namespace aes_fast_test_cpp {

using namespace pbx;
using namespace crypto_test;

TEST(aes_fast, fips197_and_load_block)
{
    // FIPS 197 A.1: the last schedule word is b6 63 0c a6 (held least
    // significant byte first).
    bytes a1_key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    aes_fast_round_keys rk;
    aes_fast_expand_key(a1_key.data(), rk);
    EXPECT_EQ(rk.w[43], 0xa60c63b6u);

    bytes key = unhex("000102030405060708090a0b0c0d0e0f");
    aes_fast_expand_key(key.data(), rk);
    uint8_t block[16];
    bytes plain = unhex("00112233445566778899aabbccddeeff");
    aes_fast_load_block(block, plain.data(), plain.size());
    aes_fast_encrypt_block(block, rk);
    EXPECT_EQ(hex(block, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");

    aes_fast_load_block(block, plain.data(), 5);
    EXPECT_EQ(hex(block, 16), "00112233440000000000000000000000");
    aes_fast_load_block(block, plain.data(), 0);
    EXPECT_EQ(hex(block, 16), std::string(32, '0'));
}

// Start-up calls the table set-up from the main function and again from the
// RTP thread while other threads already encrypt: the tables are constants,
// so this is race-free (checked under ThreadSanitizer).
TEST(aes_fast, threads_init_while_encrypting)
{
    bytes key = unhex("000102030405060708090a0b0c0d0e0f");
    aes_fast_round_keys rk;
    aes_fast_expand_key(key.data(), rk);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0)
                    aes_build_tables();
                aes_fast_init_tables();
                uint8_t block[16];
                bytes plain = unhex("00112233445566778899aabbccddeeff");
                std::memcpy(block, plain.data(), 16);
                aes_fast_encrypt_block(block, rk);
                if (hex(block, 16) != "69c4e0d86a7b0430d8cdb78070b4c55a")
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace aes_fast_test_cpp
