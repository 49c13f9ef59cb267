/*
 * Checks the queries of a table against small sets of rows whose answers can be worked out by
 * hand. The lower layer is the resultset, a set of row ids, with functions that intersect two or
 * three of them. On top of it are the table's find, list, count, walk and remove calls, run with
 * different columns indexed, because an index may change the speed but not the answer. Id 0 stands
 * for "no row" throughout. The last test covers three lookups written for particular tables.
 */
#include "db/table_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/table.h"

namespace table_query_test_cpp {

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
    // The end of the set is recognised by a negative id, not by comparing with an end iterator.
    // Ids come out in ascending order whatever the order of insertion.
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
    // In the first row, a and b share 5 and 9, so the first common id is 5; only 9 is also in c,
    // so the first of all three is 9. The fourth row inserts ids out of order and far apart.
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
            // r rotates the operands through abc, bca and cab, so each set stands once in each
            // position.
            first_common_id3(o, *p[r], *p[(r + 1) % 3], *p[(r + 2) % 3]);
            EXPECT_EQ(ids_of(o), c.first3);
            // No operand contains 77, so it must be gone afterwards: the intersections replace
            // what the output held, whereas first_common_id adds to it.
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
    // Without a common id nothing is added and nothing is cleared, so a caller who wants only the
    // new result has to pass an empty set.
    first_common_id(out, set_of({1}), set_of({2}));
    EXPECT_EQ(ids_of(out), (std::vector<int32_t>{1, 5}));
}

TEST(table_query, intersection_into_an_operand)
{
    resultset a = set_of({1, 2, 3});
    // The output is also an operand here. Clearing it before reading would lose 2 and 3 and leave
    // an empty result.
    intersect_sets(a, a, set_of({2, 3, 4}));
    EXPECT_EQ(ids_of(a), (std::vector<int32_t>{2, 3}));
    intersect_sets3(a, set_of({3}), a, a);
    EXPECT_EQ(ids_of(a), (std::vector<int32_t>{3}));
}

// ---- queries of a table ----

namespace {

shared_string S(const char* s) { return shared_string(s); }

// A table with columns a, b, c, each indexed or not by the mask (bit 0: a).
std::unique_ptr<table> make_table(int indexed_mask)
{
    // The masked bits turn into the bool that asks for a value index: mask 5, for example, indexes
    // a and c but not b.
    auto t = std::make_unique<table>(false);
    t->add_column(S("a"), indexed_mask & 1, false);
    t->add_column(S("b"), indexed_mask & 2, false);
    t->add_column(S("c"), indexed_mask & 4, false);
    return t;
}

// Creates the row by setting its columns under an id chosen by the caller. Every column is set, so
// a column left at "" can be found by searching for the empty text.
void put(table& t, int32_t id, const char* a, const char* b, const char* c = "")
{
    t.set(id, S("a"), S(a), false, false);
    t.set(id, S("b"), S(b), false, false);
    t.set(id, S("c"), S(c), false, false);
}

} // namespace

TEST(table_query, lookups_with_and_without_value_indexes)
{
    // The eight masks cover every combination of indexed columns, so queries on several columns
    // meet all, some or none of them indexed.
    for (int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE("indexed mask " + std::to_string(mask));
        auto t = make_table(mask);
        // Ids are added out of order, so that "first" can only mean the lowest id and not the
        // earliest added. Rows 3 and 7 share "v"; row 5 differs from them in letter case alone.
        put(*t, 7, "v", "x");
        put(*t, 3, "v", "y");
        put(*t, 5, "V", "x");
        put(*t, 9, "", "x");
        EXPECT_EQ(t->find(S("a"), S("v")), 3);
        EXPECT_EQ(t->find_last(S("a"), S("v")), 7);
        EXPECT_EQ(t->count(S("a"), S("v")), 2);
        EXPECT_EQ(ids_of(t->list(S("a"), S("v"))), (std::vector<int32_t>{3, 7}));
        EXPECT_EQ(t->find(S("a"), S("")), 9);
        EXPECT_EQ(t->find(S("a"), S("V")), 5);
        EXPECT_EQ(t->find(S("a"), S("w")), 0);
        // a = "v" holds for 3 and 7, b = "x" for 5, 7 and 9; only 7 is in both.
        EXPECT_EQ(t->find2(S("a"), S("v"), S("b"), S("x")), 7);
        EXPECT_EQ(t->find_last2(S("b"), S("x"), S("c"), S("")), 9);
        EXPECT_EQ(t->count2(S("b"), S("x"), S("a"), S("v")), 1);
        EXPECT_EQ(ids_of(t->list2(S("b"), S("x"), S("c"), S(""))), (std::vector<int32_t>{5, 7, 9}));
        EXPECT_EQ(ids_of(t->list2(S("a"), S("nobody"), S("b"), S("x"))), std::vector<int32_t>{});
        EXPECT_EQ(ids_of(t->list3(S("a"), S("v"), S("b"), S("x"), S("c"), S(""))), std::vector<int32_t>{7});
        // An empty text is an ordinary value to match and not a wildcard: 5, 7 and 9 satisfy the
        // first two conditions, but a = "" leaves only 9.
        EXPECT_EQ(t->find3(S("c"), S(""), S("b"), S("x"), S("a"), S("")), 9);
        EXPECT_EQ(t->find_last3(S("c"), S(""), S("b"), S("x"), S("a"), S("v")), 7);

        // A column the table lacks, in any position, gives the empty result.
        const shared_string none("A");
        EXPECT_EQ(t->find(none, S("v")), 0);
        EXPECT_EQ(t->find2(S("a"), S("v"), none, S("")), 0);
        EXPECT_EQ(t->find3(S("a"), S("v"), S("b"), S("x"), none, S("")), 0);
        EXPECT_EQ(t->find_last2(none, S("v"), S("a"), S("v")), 0);
        EXPECT_TRUE(t->list2(S("a"), S("v"), none, S("")).empty());
        EXPECT_TRUE(t->list3(none, S(""), S("a"), S("v"), S("b"), S("x")).empty());
        EXPECT_EQ(t->count(none, S("")), 0);
        EXPECT_EQ(t->count2(S("a"), S("v"), none, S("")), 0);
        EXPECT_EQ(t->next_same2(3, S("a"), none), 0);
        // An unknown column makes the whole condition fail. Were it simply ignored, rows 3 and 7
        // would be removed here.
        t->remove_where2(S("a"), S("v"), none, S(""));
        EXPECT_EQ(t->size(), 4);
    }
}

TEST(table_query, a_list_keeps_its_ids_when_the_table_changes)
{
    // Column a once without and once with an index, since a result could be tied to the table's
    // own index in the second case only.
    for (int mask : {0, 1}) {
        auto t = make_table(mask);
        put(*t, 3, "v", "");
        put(*t, 7, "v", "");
        resultset before = t->list(S("a"), S("v"));
        // One row stops matching by a change of value and the other by removal; the list taken
        // before must show neither.
        t->set(3, S("a"), S("w"), false, false);
        t->remove(7);
        EXPECT_EQ(ids_of(before), (std::vector<int32_t>{3, 7}));
        EXPECT_EQ(ids_of(t->list(S("a"), S("v"))), std::vector<int32_t>{});
        // Changing the result does not reach the table either.
        resultset w = t->list(S("a"), S("w"));
        w.insert(99);
        EXPECT_EQ(ids_of(t->list(S("a"), S("w"))), std::vector<int32_t>{3});
    }
}

TEST(table_query, walks_through_rows_with_equal_values)
{
    for (int mask = 0; mask < 4; ++mask) {
        SCOPED_TRACE("indexed mask " + std::to_string(mask));
        auto t = make_table(mask);
        put(*t, 3, "p", "q");
        put(*t, 5, "p", "other");
        put(*t, 8, "p", "q");
        put(*t, 12, "p", "q");
        put(*t, 2000, "", "");
        // The walk takes the values to match from the row it is given: from 3 it looks for "p" and
        // "q", passes over 5, whose b differs, and stops at 8.
        EXPECT_EQ(t->next_same2(3, S("a"), S("b")), 8);
        EXPECT_EQ(t->next_same2(8, S("a"), S("b")), 12);
        EXPECT_EQ(t->next_same2(12, S("a"), S("b")), 0);
        EXPECT_EQ(t->prev_same2(12, S("a"), S("b")), 8);
        EXPECT_EQ(t->prev_same2(3, S("a"), S("b")), 0);
        EXPECT_EQ(t->next_same(3, S("a")), 5);
        EXPECT_EQ(t->prev_same(12, S("a")), 8);
        // Row 2000 is the only one with an empty a, so it has no neighbour in either direction.
        EXPECT_EQ(t->next_same(2000, S("a")), 0);
        EXPECT_EQ(t->next_same3(3, S("a"), S("b"), S("c")), 8);
        EXPECT_EQ(t->prev_same3(2000, S("a"), S("b"), S("c")), 0);
        // Id 4 lies between existing rows and 99999 beyond them. A row that does not exist has no
        // values to compare, so the answer is 0 and not the nearest row.
        for (int32_t missing : {0, 4, 99999}) {
            EXPECT_EQ(t->next_same(missing, S("a")), 0);
            EXPECT_EQ(t->prev_same2(missing, S("a"), S("b")), 0);
            EXPECT_EQ(t->next_same3(missing, S("a"), S("b"), S("c")), 0);
        }
        // Stepping through from the find.
        std::vector<int32_t> seen;
        // The usual way to visit matching rows: start with a find and step until 0. Going
        // backwards, start with find_last and use the prev calls with the same columns.
        for (int32_t id = t->find2(S("a"), S("p"), S("b"), S("q")); id != 0; id = t->next_same2(id, S("a"), S("b")))
            seen.push_back(id);
        EXPECT_EQ(seen, (std::vector<int32_t>{3, 8, 12}));
        seen.clear();
        for (int32_t id = t->find_last(S("a"), S("p")); id != 0; id = t->prev_same(id, S("a")))
            seen.push_back(id);
        EXPECT_EQ(seen, (std::vector<int32_t>{12, 8, 5, 3}));
    }
}

TEST(table_query, removal_by_value)
{
    for (int mask = 0; mask < 2; ++mask) {
        // Column b is always indexed here and column a only in the second round.
        auto t = make_table(mask | 2);
        put(*t, 1, "p", "q");
        put(*t, 2, "p", "r");
        put(*t, 3, "p", "q");
        put(*t, 4, "s", "q");
        // Rows 1 and 3 meet both conditions. Row 2 fails on b and row 4 on a, so those two remain.
        t->remove_where2(S("a"), S("p"), S("b"), S("q"));
        EXPECT_EQ(ids_of(t->list_all()), (std::vector<int32_t>{2, 4}));
        t->remove_where(S("a"), S("p"));
        EXPECT_EQ(t->find(S("a"), S("p")), 0);
        // Only the round with column a indexed gets here. The index must forget the value along
        // with the rows, or later lookups could return ids that are gone.
        if (const value_index* index = t->index_of(0)) {
            EXPECT_EQ(index->count(S("p")), 0u);
        }
        // Row 4 meets the first two conditions but its c is empty, so it stays.
        t->remove_where3(S("a"), S("s"), S("b"), S("q"), S("c"), S("x"));
        EXPECT_EQ(t->size(), 1);
        // The same column may be named twice; the repeated condition on a changes nothing, and row
        // 4 goes.
        t->remove_where4(S("a"), S("s"), S("b"), S("q"), S("c"), S(""), S("a"), S("s"));
        EXPECT_EQ(t->size(), 0);
    }
}

namespace {
// Kept outside the function because the hook receives only the table and a row id, with no place
// for a counter of the test.
int hook_count = 0;
void count_hook(table&, int32_t) { ++hook_count; }
} // namespace

TEST(table_query, removal_of_a_value_no_row_holds_touches_no_file)
{
    // The process id in the name keeps simultaneous runs out of each other's directory; what an
    // earlier run left there is deleted first.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pbx_table_query_remove_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    table t(true);
    t.add_column(S("a"), true, false);
    t.load(shared_string(dir.c_str()));
    t.change_hook = count_hook;
    const int32_t id = t.create(true);
    t.set(id, S("a"), S("x"), true, true);
    // Reset after the row has been set up, so that only the removals below are counted.
    hook_count = 0;
    const auto stamp = std::filesystem::last_write_time(dir / "1.xml");
    // A default-constructed directory iterator is the end iterator, so the distance is the number
    // of entries. With the time stamp of the row's file it shows whether anything was written.
    const auto listing = std::distance(std::filesystem::directory_iterator(dir), {});
    t.remove_where(S("a"), S("y"));
    // An unknown column is treated like a value that no row has: no hook call and no change on
    // disk.
    t.remove_where(S("zz"), S("x"));
    EXPECT_EQ(hook_count, 0);
    EXPECT_EQ(std::filesystem::last_write_time(dir / "1.xml"), stamp);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), listing);
    // The counterpart to the checks above: a removal that does find a row calls the hook once and
    // deletes the row's file.
    t.remove_where(S("a"), S("x"));
    EXPECT_EQ(hook_count, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "1.xml"));
    std::filesystem::remove_all(dir);
}

TEST(table_query, lookups_of_particular_tables)
{
    for (bool indexed : {false, true}) {
        table alias(false);
        alias.add_column(S("domain"), indexed, false);
        alias.add_column(S("name"), false, false);
        const auto add_alias = [&](const char* domain, const char* name) {
            const int32_t id = alias.create(false);
            alias.set(id, S("domain"), S(domain), false, false);
            alias.set(id, S("name"), S(name), false, false);
        };
        add_alias("d1", "1");
        add_alias("d2", "123");
        // In domain d1 only "1" exists, which is shorter than "12". In d2 the longer "123"
        // satisfies it, so an equal name is not required.
        EXPECT_FALSE(alias_name_exists(alias, S("d1"), S("12")));
        EXPECT_TRUE(alias_name_exists(alias, S("d2"), S("12")));
        // The empty text is met by any name, but the domain still needs a row: d3 has none.
        EXPECT_TRUE(alias_name_exists(alias, S("d1"), S("")));
        EXPECT_FALSE(alias_name_exists(alias, S("d3"), S("")));
        add_alias("d1", "123");
        EXPECT_TRUE(alias_name_exists(alias, S("d1"), S("12")));
        // The given text may not be longer than the stored name: "123" does not satisfy "1234".
        EXPECT_FALSE(alias_name_exists(alias, S("d1"), S("1234")));

        table images(false);
        for (const char* c : {"domain", "user", "category", "resolution"})
            images.add_column(S(c), indexed, false);
        const auto add_image = [&](int32_t id, const char* d, const char* u, const char* c, const char* r) {
            images.set(id, S("domain"), S(d), false, false);
            images.set(id, S("user"), S(u), false, false);
            images.set(id, S("category"), S(c), false, false);
            images.set(id, S("resolution"), S(r), false, false);
        };
        add_image(4, "d", "u", "logo", "hi");
        add_image(2, "d", "", "logo", "hi");
        add_image(6, "d", "", "logo", "hi");
        // Rows 2 and 6 are equal in all four columns; the lower id wins, although row 4 was added
        // before both.
        EXPECT_EQ(find_image(images, S("d"), S(""), S("logo"), S("hi")), 2);
        EXPECT_EQ(find_image(images, S("d"), S("u"), S("logo"), S("hi")), 4);
        EXPECT_EQ(find_image(images, S("d"), S("u"), S("logo"), S("lo")), 0);
        // An empty domain is compared like any other value, and no image has one.
        EXPECT_EQ(find_image(images, S(""), S(""), S("logo"), S("hi")), 0);
    }

    table book(false);
    book.add_column(S("category"), false, false);
    book.add_column(S("domain"), true, false);
    book.add_column(S("user"), false, false);
    // The old entry shows that the output is cleared even when the function has nothing to
    // deliver.
    string_vector categories = {S("stale")};
    adrbook_categories(book, S("d"), S("u"), categories);
    EXPECT_TRUE(categories.empty()); // no value index on "category"
    // Adding the column again under the same name, now with the index flag, gives it the value
    // index that adrbook_categories needs.
    book.add_column(S("category"), true, false);
    const auto add_entry = [&](const char* category, const char* user) {
        const int32_t id = book.create(false);
        book.set(id, S("category"), S(category), false, false);
        book.set(id, S("domain"), S("d"), false, false);
        book.set(id, S("user"), S(user), false, false);
    };
    for (const char* c : {"b", "a", "b", ""})
        add_entry(c, "u");
    add_entry("c", "other");
    adrbook_categories(book, S("d"), S("u"), categories);
    std::vector<std::string> got;
    for (const shared_string& c : categories)
        got.push_back(std::string(c.data(), size_t(c.length())));
    // Each category appears once and in sorted order, the empty one included; "c" is left out
    // because it belongs to another user.
    EXPECT_EQ(got, (std::vector<std::string>{"", "a", "b"}));
    adrbook_categories(book, S("e"), S("u"), categories);
    EXPECT_TRUE(categories.empty());
}

} // namespace table_query_test_cpp
