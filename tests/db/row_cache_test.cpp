#include "db/row_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_of.h"

namespace row_cache_test_cpp {

using pbx::row_cache;
using pbx::shared_string;

std::vector<shared_string> row_of(std::initializer_list<std::string> texts)
{
    std::vector<shared_string> out;
    for (const std::string& t : texts)
        out.emplace_back(t.data(), int(t.size()));
    return out;
}

std::vector<std::string> texts_of(const std::vector<shared_string>& values)
{
    std::vector<std::string> out;
    for (const shared_string& v : values)
        out.push_back(text_of(v));
    return out;
}

TEST(row_cache, values_come_back_as_put_and_the_least_recently_used_leave_first)
{
    row_cache cache;
    cache.put(7, row_of({"a", "", std::string("b\0c", 3), ""}));
    std::vector<shared_string> values = row_of({"old"});
    ASSERT_TRUE(cache.fetch(7, values, 4));
    EXPECT_EQ(texts_of(values), (std::vector<std::string>{"a", "", std::string("b\0c", 3), ""}));
    // A column added since: empty; fewer asked for: cut.
    ASSERT_TRUE(cache.fetch(7, values, 5));
    EXPECT_EQ(texts_of(values).back(), "");
    ASSERT_TRUE(cache.fetch(7, values, 1));
    EXPECT_EQ(texts_of(values), std::vector<std::string>{"a"});
    EXPECT_FALSE(cache.fetch(8, values, 1));
    EXPECT_EQ(texts_of(values), std::vector<std::string>{"a"}) << "a miss leaves the values";

    // The views handed out outlive the entry.
    cache.put(7, row_of({"replaced"}));
    ASSERT_TRUE(cache.fetch(7, values, 1));
    cache.clear();
    EXPECT_EQ(text_of(values[0]), "replaced");
    EXPECT_EQ(cache.bytes(), 0u);

    // Room for about three rows of 100 bytes: a fetched row stays, the one
    // used least recently leaves.
    const std::string hundred(100, 'x');
    cache.put(1, row_of({hundred}));
    const size_t one = cache.bytes();
    cache.set_budget(3 * one);
    cache.put(2, row_of({hundred}));
    cache.put(3, row_of({hundred}));
    ASSERT_TRUE(cache.fetch(1, values, 1));
    cache.put(4, row_of({hundred}));
    EXPECT_TRUE(cache.fetch(1, values, 1));
    EXPECT_FALSE(cache.fetch(2, values, 1));
    EXPECT_TRUE(cache.fetch(3, values, 1));
    EXPECT_TRUE(cache.fetch(4, values, 1));
    EXPECT_EQ(cache.bytes(), 3 * one);

    // A row larger than the whole budget is not held, and drops its older
    // entry; a smaller budget drops rows until it is met.
    cache.put(3, row_of({std::string(4 * one, 'y')}));
    EXPECT_FALSE(cache.fetch(3, values, 1));
    cache.set_budget(one);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_LE(cache.bytes(), one);
}

} // namespace row_cache_test_cpp
