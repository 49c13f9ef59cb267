#include "db/table_query.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pbx;

namespace {

resultset set_of(const std::vector<int32_t>& ids)
{
    resultset s;
    for (int32_t id : ids)
        s.insert(id);
    return s;
}

std::vector<int32_t> ids_of(const resultset& s)
{
    std::vector<int32_t> out;
    for (resultset::iterator it = s.begin(); *it >= 0; it.next())
        out.push_back(*it);
    return out;
}

} // namespace

TEST(table_query, set_helpers)
{
    struct case_ {
        std::vector<int32_t> a, b, c;
        std::vector<int32_t> first2, first3, both, all3;
    };
    const case_ cases[] = {
        {{2, 5, 9}, {5, 9}, {9, 1000}, {5}, {9}, {5, 9}, {9}},
        {{1}, {2}, {1, 2}, {}, {}, {}, {}},
        {{}, {3}, {3}, {}, {}, {}, {}},
        {{3, 300, 70000}, {70000, 300, 4}, {300, 70000, 5}, {300}, {300}, {300, 70000}, {300, 70000}},
        {{1, 2, 3}, {1, 2, 3}, {2, 3}, {1}, {2}, {1, 2, 3}, {2, 3}},
    };
    for (const case_& c : cases) {
        const resultset a = set_of(c.a), b = set_of(c.b), s3 = set_of(c.c);
        resultset out;
        first_common_id(out, a, b);
        EXPECT_EQ(ids_of(out), c.first2);
        resultset out3;
        first_common_id3(out3, a, b, s3);
        EXPECT_EQ(ids_of(out3), c.first3);
        // The three sets in every order give the same.
        for (int r = 0; r < 3; ++r) {
            const resultset* p[3] = {&a, &b, &s3};
            resultset o;
            first_common_id3(o, *p[r], *p[(r + 1) % 3], *p[(r + 2) % 3]);
            EXPECT_EQ(ids_of(o), c.first3);
            resultset i = set_of({77});
            intersect_sets3(i, *p[r], *p[(r + 1) % 3], *p[(r + 2) % 3]);
            EXPECT_EQ(ids_of(i), c.all3);
        }
        resultset i2 = set_of({77});
        intersect_sets(i2, a, b);
        EXPECT_EQ(ids_of(i2), c.both);
        EXPECT_EQ(ids_of(a), c.a); // operands unchanged
    }
}

TEST(table_query, first_common_id_adds_to_what_out_holds)
{
    resultset out = set_of({1});
    first_common_id(out, set_of({2, 5, 9}), set_of({5, 9}));
    EXPECT_EQ(ids_of(out), (std::vector<int32_t>{1, 5}));
    first_common_id(out, set_of({1}), set_of({2}));
    EXPECT_EQ(ids_of(out), (std::vector<int32_t>{1, 5}));
}

TEST(table_query, intersection_into_an_operand)
{
    resultset a = set_of({1, 2, 3});
    intersect_sets(a, a, set_of({2, 3, 4}));
    EXPECT_EQ(ids_of(a), (std::vector<int32_t>{2, 3}));
    intersect_sets3(a, set_of({3}), a, a);
    EXPECT_EQ(ids_of(a), (std::vector<int32_t>{3}));
}
