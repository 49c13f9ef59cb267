#include "core/regex.h"

#include "core/logging.h"

#include "text_of.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>

namespace regex_test_cpp {

using namespace pbx;

namespace {

shared_string to_shared(const std::string& s) { return shared_string(s.data(), int(s.size())); }

} // namespace

TEST(regex, search_follows_the_engines_own_rules)
{
    struct case_ {
        const char* expression;
        std::string text;
        std::string expected;
    } cases[] = {
        // An element repeats only until the rest of its sequence matches.
        {"a*b", "aaab", "aaab"},
        {".*x", "axbxc", "ax"},
        {"a*a", "aaa", "a"},
        {"a?b", "ab", "ab"},
        {"a?b", "b", "b"},
        // The last element of a group repeats as far as it can and the
        // group is never retried; the first matching alternative stays.
        {"^(.*)x(.*)$", "axb", ""},
        {"(a*)a", "aaa", ""},
        {"(a|ab)c", "abc", ""},
        {"(ab|a)c", "abc", "abc"},
        {"(a|b)+", "xbaby", "bab"},
        {"a|b|c", "xxc", "c"},
        {"(ab)+", "xababx", "abab"},
        // Case is ignored, except for escaped characters.
        {"ABC", "xxabcxx", "abc"},
        {"\\A", "a", ""},
        {"\\A", "bA", "A"},
        {"[A-C]+", "xbcay", "bca"},
        // Braces.
        {"ba{3}", "baaaa", "baaa"},
        {"ba{3}", "baa", ""},
        {"ba{2,}", "baaaaa", "baaaaa"},
        {"ba{2,}", "ba", ""},
        {"ba{2,0}", "baaaa", "baa"},
        {"ba{2,3}", "baaaa", "baaa"},
        {"a{", "a{", "a{"},
        // Classes: ']' first is a member, ranges compare signed bytes.
        {"[0-9]+", "ab123c", "123"},
        {"[^0-9]+", "12ab3", "ab"},
        {"[]a]+", "x]a]y", "]a]"},
        {"[^]]+", "]]ab]", "ab"},
        {"[\\]]", "a]]", ""}, // the class is "[\]" (empty), then a literal ']'
        {"[\x01-\xff]", "abc", ""},
        {"[\x80-\xff]+", std::string("ab\xe9\xfc") + "cd", "\xe9\xfc"},
        // Anchors, any, escapes.
        {"^0([1-9][0-9]*)$", "0301234", "0301234"},
        {"^0([1-9][0-9]*)$", "00301234", ""},
        {"a.c", "xabcx", "abc"},
        {"\\.", "a.b", "."},
        {"*a", "x*a", "*a"},
        // Nothing but markers, or nothing at all, is no match.
        {"^", "abc", ""},
        {"$", "abc", ""},
        {"^$", "", ""},
        {"x*", "abc", ""},
        // Unterminated classes and groups, and a trailing backslash.
        {"[abc", "abc", ""},
        {"(abc", "abc", ""},
        {"a|[b", "a", ""},
        {"(a\\)", "a)", ""},
        {"a\\", "a\\", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(regex_search(to_shared(c.text), shared_string(c.expression))), c.expected)
            << c.expression << " on " << c.text;
}

TEST(regex, every_group_entry_takes_a_new_number)
{
    regex_captures plus;
    EXPECT_EQ(text_of(regex_find(shared_string("aaa"), shared_string("(a)+"), plus)), "aaa");
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(text_of(plus.group[i]), "a") << i;
    EXPECT_EQ(plus.group[4].length(), 0);

    // The trial of the rest at 'b' enters the group once, the match itself
    // once more.
    regex_captures trial;
    EXPECT_EQ(text_of(regex_find(shared_string("aab"), shared_string("a*(b)"), trial)), "aab");
    EXPECT_EQ(text_of(trial.group[1]), "b");
    EXPECT_EQ(text_of(trial.group[2]), "b");

    // Entries are not undone when the attempt fails later on.
    regex_captures failed;
    EXPECT_EQ(regex_find(shared_string("ab"), shared_string("(a)x"), failed).length(), 0);
    EXPECT_EQ(text_of(failed.group[1]), "a");

    regex_captures nested;
    EXPECT_EQ(text_of(regex_find(shared_string("+4930"), shared_string("^\\+(49)((30))$"), nested)), "+4930");
    EXPECT_EQ(text_of(nested.group[1]), "49");
    EXPECT_EQ(text_of(nested.group[2]), "30");
    EXPECT_EQ(text_of(nested.group[3]), "30");
}

TEST(regex, substitute_returns_the_expanded_replacement)
{
    regex_replacement_map map;
    map['d'] = shared_string("0049");
    struct case_ {
        const char* rule;
        const char* text;
        const char* expected;
    } cases[] = {
        {"!^(.*)$!sip:\\1@host!", "4930123", "sip:4930123@host"},
        {"!(.*)!\\1!", "hello world", "hello world"},
        {"!^0([1-9][0-9]*)$!+49\\1!", "0301234", "+49301234"},
        {"!^0([1-9][0-9]*)$!+49\\1!", "00301234", ""},
        {"!b!X!", "abc", "X"},
        {"!^(1)(2)(3)$!\\3\\2\\1\\4!", "123", "321"},
        {"!^(.*)$!\\d\\1!", "123", "0049123"},
        {"!^(.*)$!\\z\\1!", "123", "z123"},
        {"!a!x\\!", "a", "x\\"},
        {"/^([0-9]+)$/tel:\\1/", "42", "tel:42"},
        // An empty replacement: the whole rule is the expression.
        {"!a!", "x!a!y", "!a!"},
        {"!a!", "a", ""},
        {"!(.*)", "x!abc", "!abc"},
        {"", "abc", ""},
        // Flags: case only with 'i'; escaped characters stay exact.
        {"!ABC!x!", "abc", ""},
        {"!ABC!x!i", "abc", "x"},
        {"!\\A!x!i", "a", ""},
        {"!\\A!x!i", "A", "x"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(regex_substitute(shared_string(c.text), shared_string(c.rule), map)), c.expected)
            << c.rule << " on " << c.text;
    EXPECT_EQ(text_of(regex_substitute_plain(shared_string("0301234"), shared_string("!^0(.*)$!+49\\1!"))),
              "+49301234");
}

TEST(regex, substitute_precheck_needs_the_leading_literal_run)
{
    // The text must hold the expression's leading run of letters, digits,
    // '-', '/' and '_' byte for byte, even where the expression itself would
    // match without it.
    struct case_ {
        const char* rule;
        const char* text;
        const char* expected;
        const char* expression_alone; // what regex_search finds
    } cases[] = {
        {"!ab?c!X!", "ac", "", "ac"},
        {"!x|abc!X!", "abc", "", "abc"},
        {"!abc.*!X!i", "ABCdef", "", "ABCdef"},
        {"!abc.*!X!i", "xabcdef", "X", "abcdef"},
        {"!abc!X!i", "ABC", "X", "ABC"}, // the run is the whole expression: no pre-check
    };
    for (const case_& c : cases) {
        EXPECT_EQ(text_of(regex_substitute_plain(shared_string(c.text), shared_string(c.rule))), c.expected)
            << c.rule << " on " << c.text;
        shared_string expression = shared_string(c.rule).substr(1, shared_string(c.rule).length()).field(0, '!');
        EXPECT_EQ(text_of(regex_search(shared_string(c.text), expression)), c.expression_alone) << c.rule;
    }
}

namespace {

struct bound_case {
    std::string expression;
    std::string text;
    std::string result;
    double seconds = 0;
};

void* run_bound_case(void* arg)
{
    bound_case& c = *static_cast<bound_case*>(arg);
    auto start = std::chrono::steady_clock::now();
    c.result = text_of(regex_search(to_shared(c.text), to_shared(c.expression)));
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return nullptr;
}

int count_too_complex()
{
    int n = 0;
    for (const log_message& m : global_log.messages)
        n += m.text.equals("Regular expression too complex") ? 1 : 0;
    return n;
}

} // namespace

TEST(regex, complexity_bound_on_a_small_stack_threads)
{
    logging_on = true;
    log_set_level(log_category_general, shared_string("5"));
    log_set_length(-1);

    std::string nested_200 = std::string(200, '(') + "a" + std::string(200, ')');
    std::string nested_40 = std::string(40, '(') + "a" + std::string(40, ')');
    std::string stars;
    for (int i = 0; i < 20; ++i)
        stars += "(a*)*";
    std::string few_stars = "(a*)*(a*)*(a*)*(a*)*(a*)*";
    std::string optionals;
    for (int i = 0; i < 150; ++i)
        optionals += "a?";
    struct case_ {
        std::string expression;
        std::string text;
        std::string expected;
        int logged;
    } cases[] = {
        {nested_200, "a", "", 1},
        {stars + "b", std::string(10000, 'a'), "", 1},
        {"(a|b)*(c|d)*(a|b)*(c|d)*(a|b)*(c|d)*x", std::string(10000, 'a') + "b", "", 1},
        {optionals + "b", "aab", "", 1}, // each a? tries the rest: too deep
        // Well inside the bound: answers as usual, nothing logged.
        {nested_40, "a", "a", 0},
        {few_stars + "b", "aaab", "aaab", 0},
    };
    for (const case_& c : cases) {
        clear_log();
        bound_case run{c.expression, c.text, "x", 0};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, run_bound_case, &run), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(run.result, c.expected) << c.expression.substr(0, 40);
        EXPECT_LT(run.seconds, 5.0) << "hang guard; the benchmark measures the real time";
        EXPECT_EQ(count_too_complex(), c.logged) << c.expression.substr(0, 40);
    }
}

TEST(regex, enum_domain_reverses_the_digits)
{
    struct case_ {
        const char* number;
        const char* suffix;
        const char* expected;
    } cases[] = {
        {"+49 30 1234", "e164.arpa", "4.3.2.1.0.3.9.4.e164.arpa"},
        {"0049-(30)/1234", "e164.org", "4.3.2.1.0.3.9.4.0.0.e164.org"},
        {"+49 30 12a4", "e164.arpa", ""},
        {"Z1", "e164.arpa", ""},
        {"+-() ", "e164.arpa", "e164.arpa"},
        {"", "e164.arpa", "e164.arpa"},
        {"+1", "", "1."},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(enum_domain(shared_string(c.number), shared_string(c.suffix))), c.expected) << c.number;
}

} // namespace regex_test_cpp
