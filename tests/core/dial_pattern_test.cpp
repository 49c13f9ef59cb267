/*
 * Pins down the dial pattern language with a table of pattern, text and expected result, then
 * tests two properties apart. One is that range bounds compare as signed bytes, the other that
 * patterns with many wildcards fail fast on long text. Each call hands the matcher the text first
 * and the pattern second, the reverse of the table's column order.
 */
#include "core/dial_pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace dial_pattern_test_cpp {

using namespace pbx;

namespace {

struct case_ {
    const char* pattern;
    const char* text;
    bool matches;
};

// A match has to cover the whole text: "*1" takes "1" but not "12". '$' stands for one dial
// character (a digit, '*', '#', '+' or '-') and '%' for a run of them, which may be empty, so
// "49%" accepts "49". A backslash makes the next wildcard literal.
const case_ cases[] = {
    {"1?", "12", true},       {"1?", "1", false},        {"1?", "123", false},
    {"1*", "1", true},        {"1*", "123", true},       {"1*", "21", false},
    {"$$$", "1#5", true},     {"$$$", "*12", true},      {"$$$", "12a", false},
    {"$$$", "+-9", true},     {"$$$", "12", false},
    {"49%", "49", true},      {"49%", "4912", true},     {"49%", "49a", false},
    {"49%", "491a2", false},  {"%", "", true},           {"%", "12*#+-", true},
    {"[1-3]00", "200", true}, {"[1-3]00", "400", false}, {"[1-3]00", "100", true},
    {"[0-9-]", "7", true},    {"[0-9-]", "-", true},     {"[0-9-]", "a", false},
    {"[0-9-]", "", false},    {"[0-9-]", "77", false},
    {"[1-]", "1", false},     {"[1-]", "-", false},      {"[5-5]", "5", false},
    {"[]", "", false},        {"[]", "]", false},        {"[12", "1", false},
    {"[12", "[12", false},    {"[ab]", "b", true},       {"[ab]c", "ac", true},
    {"\\*", "*", true},       {"\\*", "1", false},       {"\\*", "", false},
    {"\\?1", "?1", true},     {"\\?1", "x1", false},
    {"", "", true},           {"", "1", false},
    {"*", "", true},          {"*", "anything", true},   {"a*b*c", "aXbYc", true},
    {"a*b*c", "aXbY", false}, {"*1", "1", true},         {"*1", "12", false},
    {"Abc", "abc", false},    {"abc", "abc", true},
    // A run of dial characters ends at a letter; an earlier '*' can still
    // take the letter, which backtracking to the last run alone would miss.
    {"*a%b", "a1yab", true},  {"*%x", "12ab3x", true},   {"%*", "ab", true},
    {"%a", "12a", true},      {"%a", "1ba", false},      {"?%?", "x12y", true},
};

}  // namespace

TEST(dial_pattern, table_of_patterns) {
    for (const case_& c : cases) {
        EXPECT_EQ(dial_pattern_match(shared_string(c.text), shared_string(c.pattern)), c.matches)
            << "pattern '" << c.pattern << "' text '" << c.text << "'";
    }
}

TEST(dial_pattern, ranges_compare_signed_bytes) {
    // A range from a byte above 0x7F is below every ASCII byte as signed.
    const shared_string pattern("[\xF0-a]");
    // As signed bytes 0xF0 is -16 and 'a' is 97, so '0' (48) and 0xF5 (-11) fall inside and 'b'
    // (98) outside. Compared unsigned, the range would run from 240 down to 97 and hold nothing.
    EXPECT_TRUE(dial_pattern_match(shared_string("0"), pattern));
    EXPECT_TRUE(dial_pattern_match(shared_string("\xF5"), pattern));
    EXPECT_FALSE(dial_pattern_match(shared_string("b"), pattern));
}

TEST(dial_pattern, many_runs_against_a_long_text_return_quickly) {
    // The text has no 'b', so the match can fail only after the ways to share 64 characters among
    // 20 runs are ruled out. The '%' pattern below repeats this for runs of dial characters.
    const shared_string pattern(std::string(20, '*').append("b").c_str());
    const shared_string text(std::string(64, 'a').c_str());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(dial_pattern_match(text, pattern));
    const shared_string dial_pattern(std::string(20, '%').append("#").c_str());
    EXPECT_FALSE(dial_pattern_match(shared_string(std::string(64, '1').c_str()), dial_pattern));
    // Hang guard only: exponential backtracking would take years here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

} // namespace dial_pattern_test_cpp
