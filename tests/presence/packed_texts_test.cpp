#include "presence/packed_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace packed_texts_test_cpp {

using namespace pbx;

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

TEST(packed_texts, each_text_reads_back_whatever_was_set_or_packed_around_it)
{
    packed_texts<4> t;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(t.get(i).empty()) << i;

    // Set out of order, replaced by longer, shorter and empty texts, and by
    // a view of the packed buffer itself.
    t.set(2, shared_string("two"));
    t.set(0, shared_string("zero"));
    t.set(3, shared_string("three"));
    t.set(2, shared_string("a longer two"));
    t.set(0, shared_string(""));
    t.set(1, t.get(3));
    t.set(3, shared_string("3"));
    const std::vector<std::string> expected = {"", "three", "a longer two", "3"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(str(t.get(i)), expected[size_t(i)]) << i;

    // Packing takes the owner's other strings along; they read as before,
    // and so do the texts, whatever is set afterwards.
    shared_string address("192.0.2.7"), none, user("201");
    t.pack({&address, &none, &user});
    EXPECT_EQ(str(address), "192.0.2.7");
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(str(user), "201");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(str(t.get(i)), expected[size_t(i)]) << i;
    t.set(1, shared_string("one"));
    EXPECT_EQ(str(t.get(1)), "one");
    EXPECT_EQ(str(t.get(2)), "a longer two");
    EXPECT_EQ(str(address), "192.0.2.7");
    EXPECT_EQ(str(user), "201");
}

TEST(packed_texts, several_texts_set_at_once_read_back_like_one_by_one)
{
    packed_texts<4> t;
    t.set(1, shared_string("one"));
    t.set(3, shared_string("three"));
    const shared_string zero("zero"), same("one"), view = t.get(3), two("2");
    // A null value keeps its text; a value that is a view of the packed
    // buffer itself is read before the buffer goes.
    t.set({{0, &zero}, {1, &same}, {2, &view}, {3, nullptr}});
    const std::vector<std::string> expected = {"zero", "one", "three", "three"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(str(t.get(i)), expected[size_t(i)]) << i;
    EXPECT_FALSE(t.empty(3));
    t.set({{3, &two}, {0, nullptr}});
    EXPECT_EQ(str(t.get(3)), "2");
    EXPECT_EQ(str(t.get(0)), "zero");
    const shared_string nothing;
    t.set({{0, &nothing}, {1, &nothing}, {2, &nothing}, {3, &nothing}});
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(t.empty(i)) << i;
}

// Texts past the 16-bit ends (a long route, say) and back, packed with
// extra strings that are views of the buffer being replaced: every text and
// every extra string reads as before after each step.
TEST(packed_texts, long_texts_and_packed_strings_survive_each_rebuild)
{
    packed_texts<3> t;
    const std::string long_text(70000, 'r');
    const shared_string big(long_text.data(), int(long_text.size())), small("s"), key("call-id@host");
    t.set({{0, &small}, {1, &big}});
    shared_string owner_key = key;
    t.pack({&owner_key});
    EXPECT_EQ(str(t.get(0)), "s");
    EXPECT_EQ(str(t.get(1)), long_text);
    EXPECT_TRUE(t.empty(2));
    EXPECT_EQ(str(owner_key), "call-id@host");

    // The key views the buffer now; a change packs it again from there.
    const shared_string two("two");
    t.pack({&owner_key}, {{2, &two}});
    EXPECT_EQ(str(t.get(1)), long_text);
    EXPECT_EQ(str(t.get(2)), "two");
    EXPECT_EQ(str(owner_key), "call-id@host");

    // Back below the wide form, a value that views the buffer itself.
    const shared_string none, view = t.get(2);
    t.pack({&owner_key}, {{1, &none}, {0, &view}});
    const std::vector<std::string> expected = {"two", "", "two"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(str(t.get(i)), expected[size_t(i)]) << i;
    t.set(1, t.get(0));
    EXPECT_EQ(str(t.get(1)), "two");
    EXPECT_EQ(str(owner_key), "call-id@host");
    EXPECT_EQ(str(key), "call-id@host");
}

// The first bytes of a text stop at its own end, never in the next text,
// for every count from below zero to past the end (an empty text included).
TEST(packed_texts, the_first_bytes_of_a_text_stay_inside_it)
{
    packed_texts<3> t;
    const shared_string first("abc"), last("defg");
    t.set({{0, &first}, {2, &last}});
    for (int n = -1; n <= 6; ++n) {
        EXPECT_EQ(str(t.left(0, n)), std::string("abc").substr(0, size_t(std::max(0, std::min(n, 3))))) << n;
        EXPECT_TRUE(t.left(1, n).empty()) << n;
        EXPECT_EQ(str(t.left(2, n)), std::string("defg").substr(0, size_t(std::max(0, std::min(n, 4))))) << n;
    }
}

} // namespace packed_texts_test_cpp
