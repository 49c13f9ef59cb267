/*
 * Exercises password scoring, the policy verdicts on passwords and pins, and the history of hashes
 * kept in an account row. Scoring cases call class_score directly, while the verdict cases write
 * the policy setting first, because password_strength and is_strong_password receive only the
 * text. A second strength test adds up the class scores itself and compares the total with each
 * policy's bound. The history test is one long sequence on a single row, so each step starts from
 * the entries the previous one left.
 */
#include "accounts/password_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "account_fixture.h"
#include "core/time_ms.h"
#include "db/settings_store.h"

namespace password_rules_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

class password_rules : public account_fixture {};

// SHA-256 test vectors: "abc" and the empty text.
constexpr const char* sha256_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* sha256_empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A character of the asked class adds the size of that class, unless its byte lies within 1 of the
// byte before it. In "aca" each step is 2, so all three letters count: 3 * 26 = 78. In "abcd" only
// the "a" counts.
TEST_F(password_rules, class_scores_skip_runs)
{
    struct case_ {
        const char* text;
        const char* character_class;
        int score;
    } cases[] = {
        {"aaaa", password_lower, 26},
        {"abcd", password_lower, 26},
        {"4321", password_digits, 10},
        {"aca", password_lower, 78},
        {"acb", password_lower, 52}, // "b" is within 1 of "c"
        {"A1b", password_upper, 26},
        {"A1b", password_digits, 10},
        {"A1b", password_lower, 26},
        {"a!@", password_specials, 56},
        {"\\|", password_specials, 56},
        {"", password_lower, 0},
        {"\xff\xfd", password_lower, 0},
        // A character that does not count still sets the byte compared next.
        {"bcd", password_lower, 26},
    };
    for (const case_& c : cases)
        EXPECT_EQ(class_score(c.text, c.character_class), c.score) << c.text;
    // The size of the set is also its weight per character, which is where 28 and 56 above come
    // from.
    EXPECT_EQ(std::string(password_specials).size(), 28u);
}

// "Ab3$Xy7!" has no neighbouring bytes within 1 of each other, so all eight count: 4 * 26 + 2 * 10
// + 2 * 28 = 180. A policy other than "medium" and "high" accepts even the empty password.
TEST_F(password_rules, strength_follows_the_policy)
{
    struct case_ {
        const char* policy;
        const char* password;
        bool strong;
    } cases[] = {
        {"medium", "Ab3$Xy7!", true},  // 180
        {"high", "Ab3$Xy7!", false},
        {"high", "Ab3$Xy7!Kq", true},  // 232
        {"medium", "abcdefgh", false}, // one letter counts
        {"medium", "aZ", false},       // 52
        {"medium", "a1!Z", false},     // 26 + 10 + 28 + 26 = 90
        {"low", "", true},
        {"", "a", true},
    };
    for (const case_& c : cases) {
        ctrl_write_setting(setting_password_policy, c.policy);
        EXPECT_EQ(password_strength(c.password), c.strong) << c.policy << " " << c.password;
    }
}

// The strength is the sum of the four class scores against the policy's
// bound, also where a run crosses from one class into the next (':' follows
// '9', '[' follows 'Z', '`' comes before 'a'), where a byte outside the
// classes breaks or continues a run, and at the bounds themselves.
TEST_F(password_rules, strength_is_the_sum_of_the_class_scores)
{
    // The literal before "a" is split because a hex escape takes every hex digit that follows, so
    // "\x80a" would be one escape. The explicit length 5 keeps the NUL bytes in the text.
    const std::string passwords[] = {
        "9:9:9:",       "Z[Z[",         "`a`a",     "@A@A",       "z{|}",  "/0/0",
        "aZ!1357",      "aZ!135",       "Ab3$Xy7!", "Ab3$Xy7!Kq", "\\]^_", "a b c d e",
        "\xff\xfe\x80" "a", std::string("a\0b\0c", 5), "",     "Z",          "aZ!1357aZ!1357aZ!",
    };
    struct bound {
        const char* policy;
        int needed;
    } bounds[] = {{"medium", 120}, {"high", 200}};
    for (const bound& b : bounds) {
        ctrl_write_setting(setting_password_policy, b.policy);
        for (const std::string& p : passwords) {
            const shared_string text(p.data(), int(p.size()));
            int score = 0;
            // Each pass walks the whole text, so bytes of other classes still take part in the
            // comparison. "9:9:9:" gets 10 in all: after the first "9" every byte is 1 away from
            // its neighbour.
            for (const char* c : {password_digits, password_upper, password_lower, password_specials})
                score += class_score(text, c);
            EXPECT_EQ(password_strength(text), score >= b.needed) << b.policy << " " << p << " " << score;
        }
    }
    // 26 + 26 + 28 + 4 * 10: exactly the bound of "medium"; one digit less
    // is below it.
    ctrl_write_setting(setting_password_policy, "medium");
    EXPECT_TRUE(password_strength("aZ!1357"));
    EXPECT_FALSE(password_strength("aZ!135"));
}

// Pins have a rule of their own: "1357" passes "medium" here, though its class score of 40 is far
// below the 120 asked of a password. Repetition alone is no fault, since "1313" passes where
// "1212" with its steps of 1 fails. A run of five passes "medium", but a run of six still fails
// "high".
TEST_F(password_rules, pins_need_variation)
{
    struct case_ {
        const char* policy;
        const char* pin;
        bool strong;
    } cases[] = {
        {"medium", "1111", false}, {"medium", "1357", true},  {"medium", "135", false},
        {"medium", "1234", false}, {"medium", "12345", true}, {"medium", "1212", false},
        {"medium", "1313", true},  {"high", "135791", true},  {"high", "13579", false},
        {"high", "123456", false}, {"other", "", true},       {"medium", "", false},
    };
    for (const case_& c : cases) {
        ctrl_write_setting(setting_password_policy, c.policy);
        EXPECT_EQ(is_strong_password(c.pin), c.strong) << c.policy << " " << c.pin;
    }
}

TEST_F(password_rules, history_keeps_the_newest_entries)
{
    const int32_t d = add_domain("d.example");
    const int32_t row = type_row(add_account(d, "extensions", "100"));
    ctrl_write_setting(setting_password_history, "4");
    ctrl_write_setting(setting_password_duration, "");
    for (const char* p : {"abc", "p2", "p3", "p4"})
        add_password_history(row, "sip_hist", p);
    std::string stored = str(tables::extensions.get(row, "sip_hist"));
    // Four hashes of 64 hex digits with one space between them make 259 characters, so entry n
    // starts at n * 65.
    EXPECT_EQ(stored.size(), 4 * 64 + 3u);
    EXPECT_EQ(stored.substr(3 * 65), sha256_abc); // oldest last, no "/"
    EXPECT_TRUE(password_in_history(row, "sip_hist", "abc"));
    add_password_history(row, "sip_hist", "");
    stored = str(tables::extensions.get(row, "sip_hist"));
    EXPECT_EQ(stored.substr(0, 64), sha256_empty);
    EXPECT_EQ(stored.size(), 4 * 64 + 3u);
    // The fifth entry pushed the oldest one, "abc", out of the limit of four; "p2" is now the
    // last.
    EXPECT_FALSE(password_in_history(row, "sip_hist", "abc"));
    EXPECT_TRUE(password_in_history(row, "sip_hist", "p2"));
    EXPECT_FALSE(password_in_history(row, "web_hist", "p2"));
    // Written to the row file.
    tables::extensions.read_row(row);
    EXPECT_EQ(str(tables::extensions.get(row, "sip_hist")), stored);

    // With a duration each entry carries its expiry; it is not looked at.
    ctrl_write_setting(setting_password_history, "2");
    ctrl_write_setting(setting_password_duration, "3600");
    const uint64_t before = time_ms::now().value;
    add_password_history(row, "sip_hist", "abc");
    const uint64_t after = time_ms::now().value;
    stored = str(tables::extensions.get(row, "sip_hist"));
    const std::string first = stored.substr(0, stored.find(' '));
    // This must stop the test on a mismatch: substr(65) below throws if the entry is shorter than
    // that.
    ASSERT_EQ(first.substr(0, 65), std::string(sha256_abc) + "/");
    const uint64_t expiry = time_ms::parse(ss(first.substr(65))).value;
    // The duration is in seconds and the stamp in milliseconds. Reading the clock on both sides of
    // the call gives a range that holds however long the call takes.
    EXPECT_GE(expiry, before + 3600000);
    EXPECT_LE(expiry, after + 3600000);
    // The lower limit of 2 also trims what was stored under the old one. The surviving entry has
    // no "/" because it was added while the duration was empty.
    EXPECT_EQ(stored.substr(first.size() + 1), sha256_empty);
    EXPECT_TRUE(password_in_history(row, "sip_hist", "abc"));

    // A history of 0 keeps nothing.
    ctrl_write_setting(setting_password_history, "0");
    add_password_history(row, "sip_hist", "x");
    EXPECT_EQ(str(tables::extensions.get(row, "sip_hist")), "");
}

} // namespace

} // namespace password_rules_test_cpp
