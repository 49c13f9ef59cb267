/*
 * Checks the form in which table values are stored: a 16-byte IV followed by AES-128-CFB
 * ciphertext as long as the clear text. The key comes from table_key, which depends on the
 * installation value in setting_random and on a constant that can be replaced. The tests change
 * one of these between calls to see which results follow, and the last one compares the bytes with
 * openssl.
 */
#include "crypto/value_cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "core/encoding.h"
#include "db/data_root.h"
#include "support/run_peer.h"

namespace value_cipher_test_cpp {

using namespace pbx;

namespace {

class value_cipher : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        global_settings.values[setting_random] = "MDEyMzQ1Njc4OWFiY2RlZg==";
    }
};

// Gives n bytes counting up from 0xf0, so the 16 of an IV run from f0 to ff.
shared_string fixed_iv(int n)
{
    shared_string iv;
    for (int i = 0; i < n; ++i)
        iv.append(char(0xf0 + i));
    return iv;
}

std::string hex(const shared_string& s) { return text_of(hex_encode(s, false)); }

TEST_F(value_cipher, stored_form_is_iv_and_ciphertext)
{
    for (int n : {0, 1, 15, 16, 17, 100}) {
        shared_string value('x', n);
        // Equal input must give different stored forms, even for n = 0, where nothing but the IV
        // is stored.
        shared_string a = table_encrypt(value), b = table_encrypt(value);
        EXPECT_EQ(a.length(), n + 16);
        EXPECT_FALSE(a.equals(b)) << n;
        EXPECT_EQ(text_of(table_decrypt(a)), text_of(value));
        EXPECT_EQ(text_of(table_decrypt(b)), text_of(value));
    }
    // Up to 16 bytes leave no room for ciphertext after the IV, so the result is empty.
    for (int n : {0, 1, 16})
        EXPECT_TRUE(table_decrypt(shared_string('y', n)).empty()) << n;
}

TEST_F(value_cipher, first_use_makes_and_saves_the_installation_value)
{
    global_settings.values[setting_random] = shared_string();
    db_test::posts.clear();
    shared_string stored = table_encrypt(shared_string("secret"));
    std::string made = value(setting_random);
    // This is the base64 length of 16 bytes: 15 bytes give 20 characters, and the last byte gives
    // two more and the padding.
    ASSERT_EQ(made.size(), 24u);
    EXPECT_EQ(made.substr(22), "==");
    ASSERT_FALSE(db_test::posts.empty());
    EXPECT_EQ(db_test::posts[0], std::make_pair(std::string("random"), made));
    EXPECT_NE(db_test::read_file("pbx.xml").find("<random>" + made + "</random>"), std::string::npos);

    db_test::posts.clear();
    EXPECT_EQ(text_of(table_decrypt(stored)), "secret");
    EXPECT_EQ(value(setting_random), made);
    EXPECT_TRUE(db_test::posts.empty());
}

TEST_F(value_cipher, before_the_settings_reader_is_installed_nothing_recurses)
{
    settings_reader installed = ctrl_read_registry;
    ctrl_read_registry = default_settings_reader;
    shared_string stored = table_encrypt(shared_string("secret"));
    // The installed reader goes back before the check, as the global outlives this test.
    ctrl_read_registry = installed;
    EXPECT_EQ(stored.length(), 6 + 16);
}

TEST_F(value_cipher, short_installation_value_gives_a_stable_key)
{
    global_settings.values[setting_random] = "AAEC"; // 3 bytes
    shared_string k1 = table_key(), k2 = table_key();
    ASSERT_EQ(k1.length(), 16);
    EXPECT_TRUE(k1.equals(k2));
    // The 3 bytes are filled up with 13 zero bytes to the 16 that AES-128 needs.
    EXPECT_EQ(text_of(k1.substr_from(3)), std::string(13, '\0'));
    EXPECT_EQ(text_of(table_decrypt(table_encrypt(shared_string("pin 1234")))), "pin 1234");
}

TEST_F(value_cipher, other_key_gives_other_bytes_of_the_same_length)
{
    shared_string stored = table_encrypt(shared_string("password"));
    global_settings.values[setting_random] = "ZmVkY2JhOTg3NjU0MzIxMA==";
    shared_string clear = table_decrypt(stored);
    // CFB carries no check value, so decrypting with another key still gives a result: 24 stored
    // bytes less 16 for the IV are 8.
    EXPECT_EQ(clear.length(), 8);
    EXPECT_NE(text_of(clear), "password");
}

TEST_F(value_cipher, key_constant_can_be_replaced)
{
    shared_string built_in = table_key();
    set_table_key_constant(shared_string("another constant"));
    EXPECT_FALSE(table_key().equals(built_in));
    set_table_key_constant(shared_string());
    EXPECT_TRUE(table_key().equals(built_in));
}

// CFB-128 with a short last segment, against openssl in both directions.
TEST_F(value_cipher, openssl_matches_ours)
{
    table_iv_source = fixed_iv;
    const std::string key = hex(table_key());
    const std::string iv = hex(fixed_iv(16));
    // Given -K and -iv, openssl writes no salt header, so its output compares directly with the
    // bytes after our IV.
    const std::string args = " -aes-128-cfb -K " + key + " -iv " + iv;
    for (int n : {0, 1, 15, 16, 17, 100}) {
        SCOPED_TRACE(n);
        std::string clear;
        for (int i = 0; i < n; ++i)
            clear += char('a' + i % 26);
        shared_string stored = table_encrypt(shared_string(clear.data(), int(clear.size())));
        ASSERT_EQ(hex(stored.left(16)), iv);
        std::string ours = text_of(stored.substr_from(16));
        peer::result enc = peer::run("openssl enc" + args, clear);
        ASSERT_TRUE(enc.ok);
        EXPECT_EQ(enc.out, ours);
        peer::result dec = peer::run("openssl enc -d" + args, ours);
        ASSERT_TRUE(dec.ok);
        EXPECT_EQ(dec.out, clear);
    }
}

} // namespace

} // namespace value_cipher_test_cpp
