/*
 * Pins down how a table behaves in memory and on disk: row ids, pages, column lookups, value
 * indexes, queries, lock reports and row files. Short tests fix single rules with worked cases,
 * while a random test applies the same operations to a table and to store_model, a slow reference
 * made of maps, and compares them after each step. The file tests build on table_files, whose
 * table is loaded from directory "t" and reports changes to record_hook, which appends to the
 * global hook_calls. Tests that compare whole files with encrypted columns first set
 * table_iv_source to fixed_iv, so that equal values encrypt to equal bytes.
 */
#include "db/table.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/encoding.h"
#include "core/run_mutexes.h"
#include "support/log_capture.h"
#include "support/pool_bytes.h"
#include "core/memory_pool.h"
#include "core/mutex.h"
#include "core/text_of.h"
#include "crypto/value_cipher.h"
#include "data_root.h"
#include "db/neighbours.h"
#include "support/run_peer.h"

namespace table_test_cpp {

using namespace pbx;
using db_test::read_file;
using db_test::write_file;

namespace {

// The length is passed along, so cipher bytes that contain a zero are not cut short there as a
// plain C string would be.
shared_string S(const std::string& s) { return shared_string(s.data(), int(s.size())); }

std::vector<int32_t> ids_of(const resultset& s)
{
    std::vector<int32_t> out;
    // The end of a result set shows as a negative id from the iterator, so the loop tests the id
    // instead of comparing with an end iterator.
    for (resultset::iterator it = s.begin(); *it >= 0; it.next())
        out.push_back(*it);
    return out;
}

std::vector<int32_t> iterated(const table& t)
{
    std::vector<int32_t> out;
    // Row ids start at 1, which leaves 0 free to mean that no further row exists, both for an
    // empty table and after the last row.
    for (int32_t id = t.first(); id != 0; id = t.next(id))
        out.push_back(id);
    return out;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// The hook's calls: table, id, and whether the row file existed then.
struct hook_call {
    table* t;
    int32_t id;
    // Taken at the moment of the call. It shows the order of steps: true after a save means the
    // file was written before the notice, false after a removal means it was deleted before the
    // notice.
    bool file_there;
    bool operator==(const hook_call& o) const { return t == o.t && id == o.id && file_there == o.file_there; }
};
std::vector<hook_call> hook_calls;

// Has the plain function form that change_hook takes, so it can keep its findings only in the
// global list. The table's address is stored to tell apart notices from several tables in one
// test.
void record_hook(table& t, int32_t id)
{
    hook_calls.push_back({&t, id, exists(text_of(row_file_path(t.directory, id)))});
}

shared_string fixed_iv(int n)
{
    shared_string iv;
    // Byte i is 0xa0 + i, so a request for 16 bytes gives a0 up to af. A repeatable IV lets a test
    // predict the stored bytes.
    for (int i = 0; i < n; ++i)
        iv.append(char(0xa0 + i));
    return iv;
}

// A persistent table "t" loaded from an empty directory of the data root,
// its hook recording.
class table_files : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        // The list is global and still holds the calls of the test that ran before.
        hook_calls.clear();
        // The first flag asks for a value index, the second for encryption: "name" is indexed,
        // "Zeta" is neither, "pin" is encrypted. The columns are added before load so that the
        // fields of a row file have a place to go.
        t.add_column(S("name"), true, false);
        t.add_column(S("Zeta"), false, false);
        t.add_column(S("pin"), false, true);
        t.load(S("t"));
        t.change_hook = record_hook;
    }
    // true asks for row files. A table built with false writes none, even when it is given a
    // directory.
    table t{true};
};

} // namespace

// ---- row ids ----

TEST(table, row_id_rules)
{
    struct case_ {
        // steps prepares a fresh table, then the loop below makes one more row. created is the id
        // that call must return, with 0 for no id left, and next_id_after is the counter it must
        // leave.
        const char* what;
        std::function<void(table&)> steps;
        int32_t created;
        int32_t next_id_after;
    };
    const shared_string a("a");
    const case_ cases[] = {
        {"rows 1-3 made, row 3 removed",
         [](table& t) {
             // Three creates leave next_id at 4. Removing row 3 does not lower it, so the next row
             // is 4 and the counter goes to 5; a removed id is not handed out again.
             t.create(false), t.create(false), t.create(false);
             t.remove(3);
         },
         4, 5},
        {"after clear",
         [](table& t) {
             // clear does reset the counter, unlike remove, so numbering starts again at 1.
             t.create(false), t.create(false);
             t.clear();
         },
         1, 2},
        {"rows 7 and 8 exist, next_id 7",
         [&](table& t) {
             t.set(7, a, S("x"), false, false);
             t.set(8, a, S("y"), false, false);
             // Putting the counter back to 7 makes it point at used ids. create must step over 7
             // and 8, return 9 and leave 10.
             t.next_id = 7;
         },
         9, 10},
        {"id 0 and negative ids make nothing",
         [&](table& t) {
             t.set(0, a, S("x"), false, false);
             t.set(-5, a, S("x"), false, false);
             t.set(INT_MIN, a, S("x"), false, false);
             t.remove(-1);
         },
         1, 2},
        {"set on missing 5000 with next_id 12",
         [&](table& t) {
             // Writing to missing row 5000 makes it and lifts the counter past it to 5001. The ids
             // from 12 to 4999 are skipped, not filled later by create.
             t.next_id = 12;
             t.set(5000, a, S("x"), false, false);
         },
         5001, 5002},
        {"set on 2^31-1 is refused", [&](table& t) { t.set(INT32_MAX, a, S("x"), false, false); }, 1, 2},
        {"set on 2^31-2 takes the last id", [&](table& t) { t.set(INT32_MAX - 1, a, S("x"), false, false); }, 0,
         INT32_MAX},
        {"next_id 2^31-1 has no id left", [](table& t) { t.next_id = INT32_MAX; }, 0, INT32_MAX},
        {"used ids up to the end", [&](table& t) {
             // The highest usable id is 2^31-2, since the counter must be able to hold the id plus
             // one. Here the last two ids are taken, so create searches from 2^31-3, finds
             // nothing, returns 0 and leaves next_id where it was.
             t.set(INT32_MAX - 2, a, S("x"), false, false);
             t.set(INT32_MAX - 1, a, S("x"), false, false);
             t.next_id = INT32_MAX - 2;
         },
         0, INT32_MAX - 2},
    };
    for (const case_& c : cases) {
        table t(false);
        t.add_column(a, true, false);
        c.steps(t);
        EXPECT_EQ(t.create(false), c.created) << c.what;
        EXPECT_EQ(t.next_id, c.next_id_after) << c.what;
        EXPECT_FALSE(t.exists(INT32_MAX)) << c.what;
        // size is counted separately from the walk over the pages, so the two are compared after
        // each case.
        EXPECT_EQ(t.size(), int32_t(iterated(t).size())) << c.what;
    }
}

TEST(table, ids_of_zero_and_below_name_no_row)
{
    table t(false);
    t.add_column(S("a"), true, false);
    const int32_t id = t.create(false);
    t.set(id, S("a"), S("v"), false, false);
    row_values row;
    // A page holds 1024 slots, so -1024 and -1025 fall on either side of a page border. They would
    // expose a page number computed from a negative id without a check first.
    for (int32_t bad : {0, -1, -1024, -1025, INT_MIN}) {
        EXPECT_FALSE(t.exists(bad));
        EXPECT_TRUE(t.get(bad, S("a")).empty());
        // The map is filled with a stray entry before the call, which shows that get_row empties
        // its output even when there is no such row.
        row[S("x")] = S("y");
        t.get_row(bad, row);
        EXPECT_TRUE(row.empty());
        EXPECT_TRUE(t.get_row_slot(bad).values.empty());
        EXPECT_EQ(t.next(bad), 0);
        EXPECT_EQ(t.next_same(bad, S("a")), 0);
        EXPECT_EQ(t.prev_same(bad, S("a")), 0);
        // These calls return nothing to check. Their effect is judged after the loop, where the
        // table must still hold its one row with its one value.
        t.set_row(bad, row_values{{S("a"), S("v")}}, true);
        t.remove(bad);
        t.read_row(bad);
        t.write_row(bad, true);
    }
    EXPECT_EQ(iterated(t), std::vector<int32_t>{id});
    EXPECT_EQ(t.count(S("a"), S("v")), 1);
}

// Column lookups remember the column of each name's text: names made on the
// spot, names that share their first eight bytes or their slot, and names
// the table does not have, looked up in turns, each find their own column.
TEST(table, every_name_finds_its_own_column_whatever_was_looked_up_before)
{
    table t(false);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back("c" + std::to_string(i));
    // "abcdefgh" is exactly eight bytes long and the next three names continue it, so a comparison
    // that stopped after eight bytes would confuse them.
    for (const char* name : {"abcdefgh", "abcdefgh1", "abcdefgh2", "abcdefghij", "x"})
        names.push_back(name);
    for (const std::string& name : names)
        t.add_column(S(name), false, false);
    // Near misses: a name one byte short, one that shares eight bytes with known columns, and
    // "c300", just past the last generated name "c299".
    const std::vector<std::string> missing = {"abcdefg", "abcdefgh3", "c300", "y", ""};
    const int32_t row = t.create(false);
    for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < names.size(); ++k) {
            // The middle round runs backwards, so each name is looked up after a different
            // neighbour than in the rounds before and after it.
            const size_t i = round == 1 ? names.size() - 1 - k : k;
            EXPECT_EQ(t.column_index(S(names[i])), int32_t(i)) << names[i];
            t.set(row, S(names[i]), S(names[i] + "!"), false, false);
            EXPECT_EQ(text_of(t.get(row, S(names[i]))), names[i] + "!");
            // A miss follows each hit, so neither a remembered column nor a remembered absence may
            // leak into the next lookup.
            EXPECT_EQ(t.column_index(S(missing[k % missing.size()])), -1) << missing[k % missing.size()];
        }
    }
}

TEST(table, write_to_missing_row_without_create_missing_is_logged)
{
    test_support::log_capture log(log_category_general, 2);
    table t(false);
    t.directory = S("users");
    t.add_column(S("a"), false, false);
    // With this switched off, set no longer makes the row it cannot find. The request is dropped
    // as a whole: no row, no change to next_id, just the log line, although saving and notifying
    // were both asked for.
    t.create_missing = false;
    t.set(17, S("a"), S("x"), true, true);
    EXPECT_FALSE(t.exists(17));
    EXPECT_EQ(t.next_id, 1);
    EXPECT_EQ(log.texts(2), std::vector<std::string>{"Writing to row 17 which does not exist in table users, ignoring request"});
}

// ---- pages ----

TEST(table, pages_keep_ascending_order_and_skip_free_slots)
{
    table t(false);
    t.add_column(S("a"), false, false);
    // With 1024 ids to a page, 1030 is slot 6 of page 1 while 5 and 2 are on page 0. They are
    // added from high to low, and the walk must still go upwards.
    for (int32_t id : {1030, 5, 2})
        t.set(id, S("a"), S("x"), false, false);
    EXPECT_EQ(iterated(t), (std::vector<int32_t>{2, 5, 1030}));

    table p(false);
    p.add_column(S("a"), false, false);
    // All three share page 2, in slots 3, 500 and 1000. Removing the middle one leaves a gap that
    // the walk has to jump.
    for (int32_t id : {2048 + 3, 2048 + 500, 2048 + 1000})
        p.set(id, S("a"), S("x"), false, false);
    p.remove(2048 + 500);
    EXPECT_EQ(iterated(p), (std::vector<int32_t>{2051, 3048}));
    // The highest row of a page, and a removed id, lead on to the next row.
    EXPECT_EQ(p.next(2051), 3048);
    // Row 2548 was just removed. next takes any positive id as a starting point, so a loop that
    // removes the row it stands on can carry on from there.
    EXPECT_EQ(p.next(2548), 3048);
    EXPECT_EQ(p.next(3048), 0);
    // 5000 lies on page 4 and page 3 has no rows, so the step from 3048 to 5000 has to cross an
    // empty page.
    p.set(5000, S("a"), S("x"), false, false);
    p.remove(3048);
    EXPECT_EQ(p.next(3048), 5000); // its page is gone
    EXPECT_EQ(p.next(1), 2051);    // from a page that never existed
    p.remove(5000);
    p.remove(2051);
    EXPECT_EQ(p.first(), 0);
    EXPECT_EQ(p.size(), 0);
    p.set(2051, S("a"), S("y"), false, false); // a fresh page
    EXPECT_EQ(iterated(p), std::vector<int32_t>{2051});

    // Rows made during an iteration: a higher one is visited, a lower one not.
    table q(false);
    q.add_column(S("a"), false, false);
    q.set(10, S("a"), S("x"), false, false);
    q.set(20, S("a"), S("x"), false, false);
    std::vector<int32_t> seen;
    // next searches the live table from the current id and works on no snapshot, so 15, added
    // while standing on 10, still lies ahead, while 5 is already behind.
    for (int32_t id = q.first(); id != 0; id = q.next(id)) {
        seen.push_back(id);
        if (id == 10) {
            q.set(15, S("a"), S("x"), false, false);
            q.set(5, S("a"), S("x"), false, false);
        }
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{10, 15, 20}));
}

TEST(table, page_links_match_a_set_after_random_changes)
{
    std::mt19937 rng(7);
    // A page by itself, checked against an ordered set. The fixed seed makes a failing step repeat
    // on the next run.
    row_page page;
    std::set<int> used;
    for (int step = 0; step < 20000; ++step) {
        const int slot = int(rng() % 1024);
        // Each step flips one slot, so mark_free is called only on a used slot and mark_used only
        // on a free one.
        if (used.count(slot)) {
            page.mark_free(slot);
            used.erase(slot);
        } else {
            page.mark_used(slot);
            used.insert(slot);
        }
        ASSERT_EQ(page.used_count, int(used.size()));
        // On an empty page first_used is 1024, one past the last slot, and last_used is 0. Because
        // 0 is also a real slot number, last_used means something only while used_count is above
        // zero.
        ASSERT_EQ(page.first_used, used.empty() ? 1024 : *used.begin());
        ASSERT_EQ(page.last_used, used.empty() ? 0 : *used.rbegin());
        // The probe runs from -1 to 1024, one step outside the page on each side, so a search can
        // start before the first slot or after the last.
        const int probe = int(rng() % 1026) - 1;
        auto up = used.upper_bound(probe);
        ASSERT_EQ(page.next_used(probe), up == used.end() ? 1024 : *up);
        // Both searches exclude the probe itself. With slots 3 and 9 used, next_used(3) is 9,
        // prev_used(9) is 3 and prev_used(3) is -1, the answer for nothing below.
        auto down = used.lower_bound(probe);
        ASSERT_EQ(page.prev_used(probe), down == used.begin() ? -1 : *std::prev(down));
    }
}

// ---- columns ----

TEST(table, columns_added_to_a_filled_table_and_flags_changed)
{
    table t(false);
    t.add_column(S("a"), false, false);
    const int32_t r1 = t.create(false), r2 = t.create(false);
    t.set(r1, S("a"), S("x"), false, false);
    // Existing rows get an empty value in the new column and must be entered in its index under
    // the empty text; otherwise the search for "" below would miss them.
    t.add_column(S("b"), true, false);
    EXPECT_EQ(t.column_index(S("b")), 1);
    EXPECT_EQ(ids_of(t.list(S("b"), S(""))), (std::vector<int32_t>{r1, r2}));
    // The write has to move r2 from the entry for "" to the entry for "v". Left in both places, it
    // would still turn up in the list of empty rows.
    t.set(r2, S("b"), S("v"), false, false);
    EXPECT_EQ(ids_of(t.list(S("b"), S(""))), std::vector<int32_t>{r1});
    EXPECT_EQ(t.find(S("b"), S("v")), r2);

    // Re-adding: same index, encrypted bit replaced, value index built or dropped.
    t.add_column(S("b"), false, true);
    EXPECT_EQ(t.column_index(S("b")), 1);
    EXPECT_TRUE(t.is_encrypted(S("b")));
    EXPECT_EQ(t.index_of(1), nullptr);
    // The index is gone, so the same query is now answered from the rows themselves, with the same
    // result.
    EXPECT_EQ(t.find(S("b"), S("v")), r2);
    t.add_column(S("a"), true, false);
    ASSERT_NE(t.index_of(0), nullptr);
    // The index is built from the values already stored: r1 holds "x" and r2 holds "", which makes
    // two entries.
    EXPECT_EQ(t.index_of(0)->size(), 2u);
    EXPECT_EQ(t.find(S("a"), S("x")), r1);
    // An empty column name is ignored, so the table stays at two columns.
    t.add_column(S(""), true, true);
    EXPECT_EQ(t.columns().size(), 2u);
    EXPECT_FALSE(t.is_encrypted(S("B"))); // names are case-sensitive
    EXPECT_FALSE(t.is_encrypted(S("a")));
    EXPECT_TRUE(t.get(r1, S("A")).empty());
    EXPECT_EQ(text_of(t.get(r1, S("a"))), "x");
    EXPECT_EQ(t.get_row_slot(r1).values.size(), 2u);
}

TEST(table, a_column_is_found_by_the_name_text_whatever_string_held_it_before)
{
    // Column look-ups remember the string they were asked with: a string
    // whose text changed, or another one built where a former one lay,
    // must find its own column (or none), never the one found before.
    table t(false);
    t.add_column(S("alpha"), false, false);
    t.add_column(S("beta"), false, false);
    shared_string name("alpha");
    EXPECT_EQ(t.column_index(name), 0);
    // Asked twice in a row, so that the second answer may come from what was remembered.
    EXPECT_EQ(t.column_index(name), 0);
    name = S("beta");
    EXPECT_EQ(t.column_index(name), 1);
    name = S("gamma");
    EXPECT_EQ(t.column_index(name), -1);
    // "gamma" was looked up just before and not found. Adding the column must also replace that
    // remembered absence.
    t.add_column(S("gamma"), false, false);
    EXPECT_EQ(t.column_index(name), 2);
    name = S("alph");
    EXPECT_EQ(t.column_index(name), -1);

    std::optional<shared_string> in_place;
    for (const auto& [text, column] : std::vector<std::pair<const char*, int32_t>>{
             {"beta", 1}, {"alpha", 0}, {"delta", -1}, {"gamma", 2}, {"alpha", 0}}) {
        // emplace builds each string in the storage of the optional, so the object's address stays
        // the same while its text changes. A memory keyed on the address alone would return the
        // previous column.
        in_place.emplace(text);
        EXPECT_EQ(t.column_index(*in_place), column) << text;
        const int32_t r = t.create(false);
        // For "delta" the write names no column and is dropped, so reading it back gives an empty
        // text.
        t.set(r, *in_place, S("v"), false, false);
        EXPECT_EQ(text_of(t.get(r, *in_place)), column < 0 ? "" : "v") << text;
        in_place.reset();
    }
}

TEST(table, set_marks_only_a_change_and_set_row_marks_on_request)
{
    table t(false);
    t.add_column(S("a"), false, false);
    const int32_t id = t.create(false);
    // The value is empty already, so this is no change and the row stays unmarked; a later save
    // would have nothing to write.
    t.set(id, S("a"), S(""), false, false);
    EXPECT_FALSE(t.get_row_slot(id).modified);
    t.set(id, S("a"), S("x"), false, false);
    EXPECT_TRUE(t.get_row_slot(id).modified);

    table u(false);
    u.add_column(S("a"), false, false);
    const int32_t r = u.create(false);
    // The last argument decides whether the row is marked regardless of changes. With false,
    // writing the same empty value leaves it unmarked, and the unknown column "zz" is passed over
    // without being added.
    u.set_row(r, row_values{{S("a"), S("")}, {S("zz"), S("q")}}, false);
    EXPECT_FALSE(u.get_row_slot(r).modified);
    // The same values with true do mark the row, which forces the next write_row to write its
    // file.
    u.set_row(r, row_values{{S("a"), S("")}}, true);
    EXPECT_TRUE(u.get_row_slot(r).modified);
    EXPECT_EQ(u.columns().size(), 1u);
    // A row made by set with an empty value is not marked; set_row makes rows too.
    u.set(9, S("a"), S(""), false, false);
    EXPECT_FALSE(u.get_row_slot(9).modified);
    u.set_row(12, row_values{{S("a"), S("y")}}, true);
    EXPECT_TRUE(u.exists(12));
    EXPECT_EQ(u.next_id, 13);

    row_values out;
    u.get_row(12, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text_of(out.begin()->second), "y");
}

// ---- a model of the whole store ----

namespace {

// The naive reference: rows as maps, queries by walking everything.
struct store_model {
    std::vector<std::string> columns;
    // Each row has an entry for each column, empty if never written. Lookups with at() rely on
    // this, so adding a column must also extend the rows already there.
    std::map<int32_t, std::map<std::string, std::string>> rows;
    int32_t next_id = 1;

    bool has(const std::string& c) const
    {
        for (const std::string& n : columns)
            if (n == c)
                return true;
        return false;
    }
    // One unknown column makes the whole query find nothing; it is not simply left out of the
    // conditions.
    bool all_known(const std::vector<std::string>& cs) const
    {
        for (const std::string& c : cs)
            if (!has(c))
                return false;
        return true;
    }
    // Uses at() and would throw for an unknown column, so matching checks all_known before it gets
    // here.
    bool match(int32_t id, const std::vector<std::string>& cs, const std::vector<std::string>& vs) const
    {
        const auto& row = rows.at(id);
        for (size_t i = 0; i < cs.size(); ++i)
            if (row.at(cs[i]) != vs[i])
                return false;
        return true;
    }
    // The map is ordered by id, so the result ascends. Its first element is what find must return,
    // its last what find_last must return.
    std::vector<int32_t> matching(const std::vector<std::string>& cs, const std::vector<std::string>& vs) const
    {
        std::vector<int32_t> out;
        if (!all_known(cs))
            return out;
        for (const auto& [id, row] : rows)
            if (match(id, cs, vs))
                out.push_back(id);
        return out;
    }
    // Takes the values that row id holds in the given columns and looks for the nearest other row
    // holding the same ones, below it if down is set and above it if not. An unknown column or a
    // missing start row gives 0.
    int32_t walk(int32_t id, const std::vector<std::string>& cs, bool down) const
    {
        if (!all_known(cs) || !rows.count(id))
            return 0;
        std::vector<std::string> vs;
        for (const std::string& c : cs)
            vs.push_back(rows.at(id).at(c));
        const std::vector<int32_t> m = matching(cs, vs);
        if (down) {
            for (auto it = m.rbegin(); it != m.rend(); ++it)
                if (*it < id)
                    return *it;
        } else {
            for (int32_t other : m)
                if (other > id)
                    return other;
        }
        return 0;
    }
    // Follows the rules of table::set. The column is checked before the row, so a write to an
    // unknown column does not make the row, and next_id moves only when the id is not below it.
    void set(int32_t id, const std::string& c, const std::string& v)
    {
        if (id <= 0 || !has(c))
            return;
        if (!rows.count(id)) {
            if (id >= next_id)
                next_id = id + 1;
            for (const std::string& n : columns)
                rows[id][n] = "";
        }
        rows[id][c] = v;
    }
};

// Few columns, some differing only in case, and few values, so that random queries often match
// several rows.
const std::vector<std::string> column_pool = {"a", "B", "b", "Ab", "domain", "zz"};
const std::vector<std::string> value_pool = {"", "x", "X", "xy", "y"};
// Contains invalid ids, a dense run from 1 to 10, ids beside the page borders at 1024 and 2048,
// and two far away on page 4.
const std::vector<int32_t> id_pool = {-3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1023, 1024, 1025, 2047, 5000, 5001};

} // namespace

TEST(table, queries_and_walks_match_a_naive_model)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        auto pick = [&](const auto& pool) { return pool[rng() % pool.size()]; };
        table t(false);
        store_model m;
        auto check = [&](int step) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            std::vector<int32_t> all;
            for (const auto& [id, row] : m.rows)
                all.push_back(id);
            // Compares the contents first and fatally, since the queries further down would only
            // repeat the same difference many times.
            ASSERT_EQ(iterated(t), all);
            ASSERT_EQ(ids_of(t.list_all()), all);
            ASSERT_EQ(t.size(), int32_t(all.size()));
            ASSERT_EQ(t.next_id, m.next_id);
            for (int q = 0; q < 12; ++q) {
                const int n = 1 + int(rng() % 3);
                std::vector<std::string> cs, vs;
                std::vector<shared_string> c, v;
                for (int i = 0; i < n; ++i) {
                    // A column may be drawn twice in one query. With two different values for it
                    // no row can match, and the table must agree.
                    cs.push_back(pick(column_pool));
                    vs.push_back(pick(value_pool));
                    c.push_back(S(cs.back()));
                    v.push_back(S(vs.back()));
                }
                const std::vector<int32_t> want = m.matching(cs, vs);
                const int32_t first = want.empty() ? 0 : want.front();
                const int32_t last = want.empty() ? 0 : want.back();
                if (n == 1) {
                    EXPECT_EQ(t.find(c[0], v[0]), first) << cs[0] << "=" << vs[0];
                    EXPECT_EQ(t.find_last(c[0], v[0]), last);
                    EXPECT_EQ(ids_of(t.list(c[0], v[0])), want);
                    EXPECT_EQ(t.count(c[0], v[0]), int32_t(want.size()));
                } else if (n == 2) {
                    EXPECT_EQ(t.find2(c[0], v[0], c[1], v[1]), first);
                    EXPECT_EQ(t.find_last2(c[0], v[0], c[1], v[1]), last);
                    EXPECT_EQ(ids_of(t.list2(c[0], v[0], c[1], v[1])), want);
                    EXPECT_EQ(t.count2(c[0], v[0], c[1], v[1]), int32_t(want.size()));
                } else if (n == 3) {
                    EXPECT_EQ(t.find3(c[0], v[0], c[1], v[1], c[2], v[2]), first);
                    EXPECT_EQ(t.find_last3(c[0], v[0], c[1], v[1], c[2], v[2]), last);
                    EXPECT_EQ(ids_of(t.list3(c[0], v[0], c[1], v[1], c[2], v[2])), want);
                }
                // Walks from a random id along the same columns.
                const int32_t from = pick(id_pool);
                const int k = n;
                std::vector<std::string> wc(cs.begin(), cs.begin() + k);
                if (k == 1) {
                    EXPECT_EQ(t.next_same(from, c[0]), m.walk(from, wc, false)) << from << " " << cs[0];
                    EXPECT_EQ(t.prev_same(from, c[0]), m.walk(from, wc, true)) << from << " " << cs[0];
                } else if (k == 2) {
                    EXPECT_EQ(t.next_same2(from, c[0], c[1]), m.walk(from, wc, false));
                    EXPECT_EQ(t.prev_same2(from, c[0], c[1]), m.walk(from, wc, true));
                } else {
                    EXPECT_EQ(t.next_same3(from, c[0], c[1], c[2]), m.walk(from, wc, false));
                    EXPECT_EQ(t.prev_same3(from, c[0], c[1], c[2]), m.walk(from, wc, true));
                }
                // Values read back.
                EXPECT_EQ(text_of(t.get(from, c[0])),
                          m.rows.count(from) && m.has(cs[0]) ? m.rows[from][cs[0]] : std::string());
            }
            // Every value index holds every row under its value.
            for (const auto& [name, ci] : t.columns()) {
                // Columns without a value index give null here. Whether a column has one changes
                // during the run, as columns are added again with random flags.
                const value_index* index = t.index_of(ci);
                if (!index)
                    continue;
                size_t total = 0;
                for (const auto& [value, ids] : *index) {
                    ASSERT_FALSE(ids.empty());
                    for (int32_t id : ids_of(ids))
                        ASSERT_EQ(m.rows.at(id).at(text_of(name)), text_of(value));
                    total += size_t(ids.size());
                }
                // Each id was found under its row's real value, and the entries add up to the
                // number of rows, so no row is missing and no old entry is left. Empty id lists
                // are ruled out above.
                ASSERT_EQ(total, m.rows.size());
            }
        };
        // Column "zz" is never added: queries naming it find nothing.
        for (int step = 0; step < 400; ++step) {
            // Out of 100 draws, 6 add a column, 10 create, 40 set one value, 10 set a row, 14
            // remove by id, 18 remove by query and 2 clear, so rows pile up between clears.
            const unsigned op = rng() % 100;
            const std::string c = pick(column_pool), v = pick(value_pool);
            const int32_t id = pick(id_pool);
            if (op < 6) {
                if (c != "zz") {
                    // Adding a column again only changes its index and encryption flags. The
                    // values must survive, so the model changes for new names only.
                    t.add_column(S(c), rng() % 2, rng() % 2);
                    if (!m.has(c)) {
                        m.columns.push_back(c);
                        for (auto& [rid, row] : m.rows)
                            row[c] = "";
                    }
                }
            } else if (op < 16) {
                // Whether saving is asked for makes no difference here, as this table has no row
                // files.
                const int32_t got = t.create(rng() % 2);
                int32_t i = m.next_id;
                while (m.rows.count(i))
                    ++i;
                m.next_id = i + 1;
                auto& row = m.rows[i];
                for (const std::string& n : m.columns)
                    row[n] = "";
                ASSERT_EQ(got, i);
            } else if (op < 56) {
                t.set(id, S(c), S(v), false, false);
                m.set(id, c, v);
            } else if (op < 66) {
                row_values values;
                const std::string c2 = pick(column_pool), v2 = pick(value_pool);
                values[S(c)] = S(v);
                values[S(c2)] = S(v2);
                t.set_row(id, values, rng() % 2);
                std::map<std::string, std::string> ordered;
                ordered[c] = v;
                ordered[c2] = v2; // a repeated name keeps the later value, as in the table's map
                for (const auto& [k, val] : ordered)
                    m.set(id, k, val);
            } else if (op < 80) {
                t.remove(id);
                m.rows.erase(id);
            } else if (op < 98) {
                std::vector<std::string> cs, vs;
                const int n = 1 + int(rng() % 4);
                for (int i = 0; i < n; ++i)
                    cs.push_back(pick(column_pool)), vs.push_back(pick(value_pool));
                std::vector<shared_string> sc, sv;
                for (int i = 0; i < n; ++i)
                    sc.push_back(S(cs[i])), sv.push_back(S(vs[i]));
                // Only rare queries would remove anything from a full table:
                // half of the time the value comes from an existing row.
                if (!m.rows.empty() && rng() % 2) {
                    // The values are copied from a random row, so that row matches if each column
                    // is known. A column missing from the row, such as "zz", keeps its random
                    // value and the query then removes nothing.
                    auto it = m.rows.begin();
                    std::advance(it, rng() % m.rows.size());
                    for (int i = 0; i < n; ++i)
                        if (it->second.count(cs[i]))
                            vs[i] = it->second[cs[i]], sv[i] = S(vs[i]);
                }
                if (n == 1)
                    t.remove_where(sc[0], sv[0]);
                else if (n == 2)
                    t.remove_where2(sc[0], sv[0], sc[1], sv[1]);
                else if (n == 3)
                    t.remove_where3(sc[0], sv[0], sc[1], sv[1], sc[2], sv[2]);
                else
                    t.remove_where4(sc[0], sv[0], sc[1], sv[1], sc[2], sv[2], sc[3], sv[3]);
                for (int32_t gone : m.matching(cs, vs))
                    m.rows.erase(gone);
            } else {
                t.clear();
                m.rows.clear();
                m.next_id = 1;
            }
            check(step);
            // A fatal assertion inside the lambda leaves only the lambda. Without this test the
            // run would go on with a table and a model that already differ.
            if (HasFatalFailure())
                return;
        }
    }
}

// ---- lock reports ----

namespace {

class table_locks : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        // The mode and the two mutexes are global, so the old mode is kept for TearDown. It has to
        // be off here because no lock reports are written in single-thread mode.
        saved_mode_ = single_thread_mode.load();
        single_thread_mode = false;
        ctrl.name = "ctrl_run_mutex";
        srv.name = "srv_run_mutex";
        ctrl.trace_level = 1;
        srv.trace_level = 1;
    }
    void TearDown() override
    {
        ctrl.trace_level = 0;
        srv.trace_level = 0;
        ctrl.name = nullptr;
        srv.name = nullptr;
        single_thread_mode = saved_mode_;
        data_root::TearDown();
    }
    std::vector<std::string> alerts()
    {
        std::vector<std::string> out;
        const std::string all = read_file("mutex.txt");
        size_t pos = 0;
        // Cuts out the text from each "Must " to the end of its line, dropping whatever the log
        // puts in front. If the last line has no line end, the rest of the file is taken and the
        // next search finds nothing.
        while ((pos = all.find("Must ", pos)) != std::string::npos) {
            const size_t end = all.find("\r\n", pos);
            out.push_back(all.substr(pos, end - pos));
            pos = end;
        }
        return out;
    }
    pbx::mutex& ctrl = pbx::ctrl_run_mutex;
    pbx::mutex& srv = pbx::srv_run_mutex;
    bool saved_mode_ = true;
};

} // namespace

TEST_F(table_locks, callers_without_the_control_lock_or_with_the_server_lock_are_reported)
{
    table t(true);
    t.add_column(S("a"), false, false);
    t.load(S("t"));
    // No lock is held here, so get must be reported. That load ran just as unlocked and adds no
    // report is part of the expectation.
    t.get(1, S("a"));
    EXPECT_EQ(alerts(), std::vector<std::string>{"Must own: table::get 1"});
    std::filesystem::remove("mutex.txt");

    // The control lock alone is the correct state for these calls, so they add no report.
    ctrl.lock("test", 1);
    t.get(1, S("a"));
    t.count(S("a"), S(""));
    t.first();
    EXPECT_TRUE(alerts().empty());
    // Now the server lock is held on top of it. read_row and count each report that, while count2
    // does not, which is why three calls give two lines.
    srv.lock("test", 2);
    t.read_row(1);
    t.count(S("a"), S(""));
    t.count2(S("a"), S(""), S("a"), S(""));
    srv.unlock("test", 3);
    ctrl.unlock("test", 4);
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Must not own: table::read_row 2", "Must not own: table::count 2"}));

    std::filesystem::remove("mutex.txt");
    // In this mode the checks are off: the server lock is held and the control lock is not, yet
    // the report file is not even created.
    single_thread_mode = true;
    srv.lock("test", 5);
    t.get(1, S("a"));
    t.read_row(1);
    t.count(S("a"), S(""));
    t.is_encrypted(S("a"));
    srv.unlock("test", 6);
    EXPECT_FALSE(exists("mutex.txt"));
}

// ---- row files ----

// Every kind of write gives the table a change number it never had, and
// one no other table had: a reader that remembered an answer with the
// number sees it differ after any of them. A write that leaves every value
// as it was may keep the number.
TEST_F(table_files, every_write_gives_a_new_change_number)
{
    const int32_t a = t.create(true);
    t.set(a, S("name"), S("ann"), true, false);
    const int32_t b = t.create(false);
    // The cases run in order and build on each other. The name in row a goes from "ann" to "bob",
    // "cy" and "dee", which is the value that the remove by query looks for.
    struct case_ {
        const char* write;
        std::function<void()> run;
    } const cases[] = {
        {"set a value", [&] { t.set(a, S("name"), S("bob"), false, false); }},
        {"set an unindexed value", [&] { t.set(a, S("Zeta"), S("z"), false, false); }},
        {"set a missing row", [&] { t.set(b + 5, S("Zeta"), S(""), false, false); }},
        {"set values",
         [&] {
             // A cell holds pointers to its name and value, so both strings have to outlive the
             // call.
             const shared_string name("name"), value("cy");
             t.set_values(a, {{&name, &value}});
         }},
        {"set values of a packed row",
         [&] {
             t.compact_row(a);
             const shared_string name("name"), value("dee");
             t.set_values(a, {{&name, &value}});
         }},
        {"set a row", [&] { t.set_row(b, {{S("Zeta"), S("q")}}, false); }},
        {"create", [&] { t.create(false); }},
        {"remove", [&] { t.remove(b); }},
        {"remove where", [&] { t.remove_where(S("name"), S("dee")); }},
        {"read a row again", [&] {
             const int32_t c = t.create(false);
             t.set(c, S("name"), S("eve"), true, false);
             // The number is taken after the row is made and saved, so the difference can come
             // only from read_row.
             const uint64_t before = t.changes();
             t.read_row(c);
             EXPECT_NE(t.changes(), before);
         }},
        {"add a column", [&] { t.add_column(S("new"), false, false); }},
        {"clear", [&] { t.clear(); }},
        {"load", [&] { t.load(S("t")); }},
    };
    // All numbers so far are collected, not just the last one. A table that came back to an old
    // number, for example after clear, would fail the insert.
    std::set<uint64_t> seen{t.changes()};
    for (const case_& c : cases) {
        c.run();
        EXPECT_TRUE(seen.insert(t.changes()).second) << c.write;
    }
    // Writes that change nothing, and reads, keep the number.
    const int32_t d = t.create(false);
    t.set(d, S("name"), S("fay"), false, false);
    const uint64_t now = t.changes();
    t.set(d, S("name"), S("fay"), false, false);
    const shared_string name("name"), same("fay");
    t.set_values(d, {{&name, &same}});
    // The column exists with these same flags, so nothing changes and the number may stay.
    t.add_column(S("name"), true, false);
    t.compact_row(d);
    t.get(d, S("name"));
    t.find(S("name"), S("fay"));
    EXPECT_EQ(t.changes(), now);
    // Another table's writes take numbers of their own.
    table other(false);
    other.add_column(S("x"), false, false);
    EXPECT_FALSE(seen.count(other.changes()));
    // A higher number, not merely a different one, shows that tables draw from a common rising
    // sequence.
    EXPECT_GT(other.changes(), now);
}

TEST_F(table_files, rows_are_written_byte_exact_in_both_forms)
{
    table_iv_source = fixed_iv;
    const int32_t id = t.create(false);
    t.set(id, S("name"), S("a<b>&\"c'"), false, false);
    t.set(id, S("Zeta"), S("z"), false, false);
    t.set(id, S("pin"), S("1234"), false, false);
    t.write_row(id, false);
    // Encrypting here gives the same bytes as the write did, because the IV source is fixed.
    const std::string pin = text_of(table_encrypt(S("1234")));
    const std::string path = "t/" + std::to_string(id) + ".xml";
    // The fields come in byte order of their names, with "Zeta" before "name" since capitals sort
    // first, and not in the order the columns were added. The cipher bytes are stored as base64
    // with a mark on the element.
    EXPECT_EQ(read_file(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                               "<row><Zeta>z</Zeta><name>a&lt;b&gt;&amp;&quot;c&apos;</name><pin encrypted=\"true\">" +
                                   text_of(base64_encode(S(pin), 0)) + "</pin></row>");
    t.binary_rows = true;
    t.set(id, S("Zeta"), S(""), false, false);
    t.write_row(id, false);
    // Each field has a flag byte, 0x80 when encrypted, then the name length, the name, a four-byte
    // length with the high byte first, and the value. The pin takes 0x14 bytes, 16 of IV and 4 of
    // text. The literal is split after \x08 because the following a would be read as another hex
    // digit, and its length is given because it contains zeros.
    EXPECT_EQ(read_file(path), std::string("TLVB\x00\x04name\x00\x00\x00\x08" "a<b>&\"c'\x80\x03pin\x00\x00\x00\x14", 31) + pin);

    // An all-empty row: the encrypted column still stores its IV.
    t.set(id, S("name"), S(""), false, false);
    t.set(id, S("pin"), S(""), false, false);
    t.write_row(id, false);
    EXPECT_EQ(read_file(path), std::string("TLVB\x80\x03pin\x00\x00\x00\x10", 13) + text_of(fixed_iv(16)));
    table plain_table(true);
    plain_table.add_column(S("a"), false, false);
    plain_table.load(S("p"));
    plain_table.create(true);
    EXPECT_EQ(read_file("p/1.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row/>");
    plain_table.binary_rows = true;
    // No value is given, but the row is marked, so the following write really replaces the XML
    // file with a binary one. An empty row is then the four header bytes alone.
    plain_table.set_row(1, row_values{}, true);
    plain_table.write_row(1, false);
    EXPECT_EQ(read_file("p/1.xml"), "TLVB");
}

TEST_F(table_files, rows_read_back_from_either_form_in_one_directory)
{
    for (int i = 0; i < 6; ++i) {
        // Files of both forms end up in one directory, since the flag governs writing only and the
        // reader tells the form from the file.
        t.binary_rows = i % 2;
        const int32_t id = t.create(false);
        // The names repeat with i % 3, so ids 2 and 5 (i = 1 and 4) share the ending 1, which the
        // indexed list below must find. The sixth row has an empty name.
        t.set(id, S("name"), S(i < 5 ? "n<&>\"" + std::to_string(i % 3) : ""), false, false);
        t.set(id, S("Zeta"), S(i == 3 ? "" : "\xc3\xa4 blank "), false, false);
        t.set(id, S("pin"), S(i == 2 ? "" : "p" + std::to_string(i)), true, true);
    }
    table u(true);
    u.add_column(S("name"), true, false);
    u.add_column(S("Zeta"), false, false);
    u.add_column(S("pin"), false, true);
    // No file mentions this column, so it must read as empty in all six rows and be indexed that
    // way.
    u.add_column(S("later"), true, false);
    u.load(S("t"));
    ASSERT_EQ(iterated(u), iterated(t));
    EXPECT_EQ(u.next_id, 7);
    for (int32_t id = t.first(); id != 0; id = t.next(id)) {
        row_values a, b;
        t.get_row(id, a);
        u.get_row(id, b);
        b.erase(S("later"));
        EXPECT_EQ(a, b) << id;
        EXPECT_FALSE(u.get_row_slot(id).modified);
    }
    EXPECT_EQ(ids_of(u.list(S("name"), S("n<&>\"1"))), (std::vector<int32_t>{2, 5}));
    EXPECT_EQ(u.count(S("later"), S("")), 6);
}

TEST_F(table_files, a_marked_record_is_decrypted_whatever_the_column)
{
    const shared_string stored = table_encrypt(S("hidden"));
    // "Zeta" is not an encrypted column of this table. The mark stored with the value decides
    // about decryption, not the column's present setting.
    write_file("t/3.xml", text_of(encode_row_fields({row_field{S("Zeta"), stored, true}}, true)));
    // Besides the marked field, this row has one for a column the table lacks and two for "name".
    // The later one wins, and "n1" must not remain in the index.
    write_file("t/4.xml", "<row><Zeta encrypted=\"true\">" + text_of(base64_encode(stored, 0)) +
                              "</Zeta><gone>x</gone><name>n1</name><name>n2</name></row>");
    // A file that cannot be read as a row still gives a row, with empty values, so its id counts
    // as used.
    write_file("t/5.xml", "not a row file");
    t.load(S("t"));
    EXPECT_EQ(text_of(t.get(3, S("Zeta"))), "hidden");
    EXPECT_EQ(text_of(t.get(4, S("Zeta"))), "hidden");
    EXPECT_EQ(text_of(t.get(4, S("name"))), "n2");
    EXPECT_EQ(t.find(S("name"), S("n1")), 0);
    EXPECT_TRUE(t.exists(5));
    EXPECT_EQ(ids_of(t.list(S("name"), S(""))), (std::vector<int32_t>{3, 5}));
    // Loading is no change to announce, although the hook is set.
    EXPECT_TRUE(hook_calls.empty());
}

TEST_F(table_files, loading_a_directory)
{
    struct case_ {
        const char* index_txt; // null: no file
        int32_t next_id;
    };
    // The number is read like atoi does: leading white space and a sign are accepted and reading
    // stops at the first other character, so "  42abc" gives 42. A missing file, an empty one, or
    // a result below 1 gives 1.
    const case_ cases[] = {{nullptr, 1},     {"", 1},           {"0", 1},
                           {"-3", 1},        {"  42abc", 42},   {"2147483647", INT32_MAX},
                           {"\t+17\r\n", 17}};
    for (const case_& c : cases) {
        std::filesystem::remove_all("d");
        std::filesystem::create_directory("d");
        if (c.index_txt)
            write_file("d/index.txt", c.index_txt);
        table d(true);
        d.load(S("d"));
        EXPECT_EQ(d.next_id, c.next_id) << (c.index_txt ? c.index_txt : "(none)");
        EXPECT_EQ(d.saved_next_id, 0);
    }

    const std::string row = "<row><name>seven</name></row>";
    // Only a positive number followed by exactly ".xml" names a row. All these files hold the same
    // valid text, so one accepted by mistake would show up as an extra row.
    for (const char* name : {"7.xml", "x.xml", "8.txt", "-2.xml", "0.xml", "9.xml.bak"})
        write_file(std::string("t/") + name, row);
    // The digits also amount to 7, but the row must take its text from 7.xml, in whatever order
    // the directory lists the two.
    write_file("t/007.xml", "<row><name>from 007</name></row>");
    test_support::log_capture log(log_category_general, 8);
    t.load(S("t"));
    EXPECT_EQ(iterated(t), std::vector<int32_t>{7});
    EXPECT_EQ(text_of(t.get(7, S("name"))), "seven");
    EXPECT_EQ(ids_of(t.list(S("name"), S("seven"))), std::vector<int32_t>{7});
    bool logged = false;
    for (const std::string& line : log.texts(8))
        logged |= line == "Read table t (2 entries)";
    EXPECT_TRUE(logged);

    // A second load drops the rows first, also those without a file.
    t.set(100, S("name"), S("memory only"), false, false);
    // With its file gone row 7 must vanish too, from the rows as well as from the value index.
    std::filesystem::remove("t/7.xml");
    t.load(S("t"));
    EXPECT_EQ(iterated(t), std::vector<int32_t>{});
    EXPECT_EQ(t.count(S("name"), S("memory only")), 0);
    EXPECT_EQ(t.count(S("name"), S("seven")), 0);
}

TEST_F(table_files, write_row_writes_modified_rows_deletes_removed_ones_and_notifies)
{
    const int32_t id = t.create(false);
    const std::string path = "t/" + std::to_string(id) + ".xml";
    // The counter is saved when the row is made, even though the row itself is not, so a restart
    // cannot hand out the same id again.
    EXPECT_EQ(read_file("t/index.txt"), "2");
    // Asking to notify without saving does not call the hook; the first notice comes with
    // write_row.
    t.set(id, S("name"), S("v"), false, true);
    EXPECT_FALSE(exists(path));
    t.write_row(id, true);
    EXPECT_TRUE(exists(path));
    EXPECT_FALSE(t.get_row_slot(id).modified);
    // Not modified: the file stays as it is, the hook still runs.
    write_file(path, "outside change");
    t.write_row(id, true);
    // The value is the same, so the row stays unmarked and the save leaves the file alone, but the
    // notice is still sent.
    t.set(id, S("name"), S("v"), true, true);
    EXPECT_EQ(read_file(path), "outside change");
    t.write_row(id, false);
    // Two notices come from write_row with true and one from the saving set. The last write_row
    // passes false and sends none.
    EXPECT_EQ((std::vector<hook_call>{{&t, id, true}, {&t, id, true}, {&t, id, true}}), hook_calls);
    hook_calls.clear();

    t.remove(id);
    EXPECT_FALSE(exists(path));
    {
        test_support::log_capture quiet(log_category_general, 9);
        // The row no longer exists, yet a notice goes out, which gives the second entry in the
        // list below.
        t.write_row(id, true); // already gone: nothing logged
        EXPECT_TRUE(quiet.texts(1).empty());
    }
    EXPECT_EQ((std::vector<hook_call>{{&t, id, false}, {&t, id, false}}), hook_calls);
    hook_calls.clear();

    // create, remove and clear always notify; creating with save writes at once.
    const int32_t a = t.create(true), b = t.create(false);
    EXPECT_TRUE(exists("t/" + std::to_string(a) + ".xml"));
    EXPECT_FALSE(exists("t/" + std::to_string(b) + ".xml"));
    t.clear();
    EXPECT_FALSE(exists("t/" + std::to_string(a) + ".xml"));
    // One notice is from create(true) and two are from clear, one for each row, after the file is
    // gone. create(false) sent none.
    EXPECT_EQ((std::vector<hook_call>{{&t, a, true}, {&t, a, false}, {&t, b, false}}), hook_calls);
    EXPECT_EQ(read_file("t/index.txt"), "1");
}

// set_values leaves a row, its index entries, its modified mark and its
// file as the same writes one by one do, and a packed row packed: random
// writes (a column twice, a value put back, values past 255 bytes and past
// the largest packed block) to packed and loose rows of twin tables.
TEST_F(table_files, several_values_written_at_once_leave_the_row_as_writes_one_by_one)
{
    const std::vector<std::string> names = {"domain", "from", "callid", "date", "ad", "Zeta"};
    auto indexed = [](const std::string& name) { return name == "domain" || name == "callid"; };
    table one(true), many(true);
    for (const std::string& name : names) {
        one.add_column(S(name), indexed(name), name == "ad");
        many.add_column(S(name), indexed(name), name == "ad");
    }
    one.load(S("one"));
    many.load(S("many"));
    table_iv_source = fixed_iv;
    // The long values are chosen by size: 300 needs more than one byte for its length, and two of
    // 1500 together exceed 2048 bytes.
    const std::vector<std::string> pool = {"", "x", "y", "7", std::string(300, 'w'), std::string(1500, 'z')};
    std::vector<shared_string> name_texts;
    for (const std::string& name : names)
        name_texts.push_back(S(name));
    const shared_string unknown = S("unknown");
    std::mt19937 random(7);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    for (int trial = 0; trial < 120; ++trial) {
        const int32_t id = one.create(false);
        ASSERT_EQ(many.create(false), id);
        for (size_t c = 0; c < names.size(); ++c) {
            // Only the four short values are used at first, so that the row starts small enough to
            // be packed.
            const shared_string v = S(pool[pick(4)]);
            one.set(id, name_texts[c], v, false, false);
            many.set(id, name_texts[c], v, false, false);
        }
        // Writing the rows clears their modified marks, so the marks compared later come from the
        // batch alone.
        one.write_row(id, false);
        many.write_row(id, false);
        const bool packed = trial % 4 != 0;
        if (packed) {
            one.compact_row(id);
            many.compact_row(id);
        }
        std::vector<shared_string> values;
        std::vector<table::cell_write> cells;
        const size_t count = pick(6);
        // The cells keep pointers to elements of this vector. Without the reserve a later
        // push_back could move the strings and leave those pointers dangling.
        values.reserve(count);
        for (size_t k = 0; k < count; ++k) {
            // One draw past the last name stands for a column that neither table has.
            const size_t c = pick(names.size() + 1);
            const std::string stored = text_of(one.get(id, c < names.size() ? name_texts[c] : unknown));
            // Now and then the value held already.
            values.push_back(S(pick(3) == 0 ? stored : pool[pick(pool.size())]));
            // Every other trial names the known columns by their indexes too.
            const int32_t index = c < names.size() && trial % 2 ? many.column_index(name_texts[c]) : -1;
            cells.push_back({c < names.size() ? &name_texts[c] : &unknown, &values.back(), index});
        }
        for (const table::cell_write& cell : cells)
            one.set(id, *cell.column, *cell.value, false, false);
        many.set_values(id, cells.data(), cells.size());
        size_t bytes = 0;
        // Adds up the text plus two bytes for each column. While the total is within 2048, a
        // packed row has to stay packed; above that, either form is accepted.
        for (const std::string& name : names)
            bytes += size_t(one.get(id, S(name)).length()) + 2;
        if (packed && bytes <= 2048)
            EXPECT_TRUE(many.get_row_slot(id).values.packed()) << trial;
        EXPECT_EQ(many.get_row_slot(id).modified, one.get_row_slot(id).modified) << trial;
        for (const std::string& name : names)
            EXPECT_EQ(text_of(many.get(id, S(name))), text_of(one.get(id, S(name)))) << trial << " " << name;
        for (const std::string& name : {std::string("domain"), std::string("callid")})
            for (const std::string& v : pool)
                EXPECT_EQ(ids_of(many.list(S(name), S(v))), ids_of(one.list(S(name), S(v))))
                    << trial << " " << name << " " << v.size();
        one.write_row(id, false);
        many.write_row(id, false);
        EXPECT_EQ(read_file("many/" + std::to_string(id) + ".xml"), read_file("one/" + std::to_string(id) + ".xml"))
            << trial;
    }
    // A missing row is made as set makes it.
    const shared_string v = S("x");
    many.set_values(9000, {{&name_texts[0], &v}});
    EXPECT_EQ(text_of(many.get(9000, name_texts[0])), "x");
    // List results ascend, so the new and highest id must come last.
    EXPECT_EQ(ids_of(many.list(name_texts[0], v)).back(), 9000);
    EXPECT_EQ(many.next_id, 9001);
}

TEST_F(table_files, rows_without_file_work)
{
    table memory(false);
    memory.add_column(S("a"), false, false);
    memory.change_hook = record_hook;
    // It gets a directory but was built with false, so neither the file nor the directory appears,
    // and the hook is not called either.
    memory.load(S("m"));
    memory.set(1, S("a"), S("x"), true, true);
    memory.remove(1);
    EXPECT_FALSE(exists("m"));

    table unloaded(true);
    unloaded.add_column(S("a"), false, false);
    unloaded.change_hook = record_hook;
    unloaded.set(1, S("a"), S("x"), true, true);
    // There is no directory to write to before load, so the save cannot happen and the row stays
    // marked. The hook is still called, with no file present.
    EXPECT_TRUE(unloaded.get_row_slot(1).modified);
    EXPECT_EQ((std::vector<hook_call>{{&unloaded, 1, false}}), hook_calls);
    hook_calls.clear();

    // A failover standby: memory only, no hook, no reading of row files.
    write_file("t/4.xml", "<row><name>n</name></row>");
    // With an interval set and the state not yet failover_state_failover, the table acts as
    // standby: t/4.xml is ignored, and the calls below touch neither disk nor hook.
    failover_interval = 10;
    failover_state = 1;
    t.load(S("t"));
    EXPECT_EQ(t.size(), 0);
    t.set(2, S("name"), S("x"), true, true);
    t.create(true);
    t.remove(2);
    t.clear();
    EXPECT_TRUE(hook_calls.empty());
    EXPECT_FALSE(exists("t/index.txt"));
    EXPECT_FALSE(exists("t/2.xml"));
    failover_state = failover_state_failover; // taken over
    t.load(S("t"));
    EXPECT_EQ(text_of(t.get(4, S("name"))), "n");
}

TEST_F(table_files, set_on_a_missing_row_saves_the_next_id_at_once)
{
    t.next_id = 12;
    // The row file waits for a later save, but the raised counter goes to disk at once. The new
    // row is also entered in the index of "name" under the empty text.
    t.set(5000, S("Zeta"), S("z"), false, false);
    EXPECT_EQ(t.next_id, 5001);
    EXPECT_EQ(read_file("t/index.txt"), "5001");
    EXPECT_FALSE(exists("t/5000.xml"));
    EXPECT_EQ(t.find(S("name"), S("")), 5000);
    EXPECT_TRUE(hook_calls.empty());
}

TEST_F(table_files, a_failed_write_is_tried_again)
{
    const int32_t id = t.create(false);
    t.set(id, S("name"), S("v"), false, false);
    const std::string path = "t/" + std::to_string(id) + ".xml";
    std::filesystem::create_directories(path); // a directory in the way: the rename fails
    {
        test_support::log_capture log(log_category_general, 0);
        t.write_row(id, false);
    }
    // The mark may be dropped only after the file is in place. Kept here, it makes the next
    // write_row try again instead of skipping the row as unchanged.
    EXPECT_TRUE(t.get_row_slot(id).modified);
    std::filesystem::remove(path);
    t.write_row(id, false);
    EXPECT_FALSE(t.get_row_slot(id).modified);
    EXPECT_NE(read_file(path).find("<name>v</name>"), std::string::npos);

    // The file is replaced, not rewritten in place: a second link to the old
    // file keeps the old text whole.
    std::filesystem::create_hard_link(path, "old_link");
    t.set(id, S("name"), S("w"), true, false);
    EXPECT_NE(read_file("old_link").find("<name>v</name>"), std::string::npos);
    EXPECT_NE(read_file(path).find("<name>w</name>"), std::string::npos);
    std::filesystem::create_hard_link("t/index.txt", "old_index");
    t.create(false);
    EXPECT_EQ(read_file("old_index"), "2");
    EXPECT_EQ(read_file("t/index.txt"), "3");
    // No temporary file may stay behind, not even from the write that failed above.
    for (const auto& e : std::filesystem::directory_iterator("t"))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(table_files, clear_extension_row_empties_and_writes_once)
{
    const int32_t id = t.create(false);
    t.set(id, S("name"), S("n"), false, false);
    t.set(id, S("pin"), S("1"), false, false);
    // Both columns are emptied, but just one notice arrives, with the file already there: the
    // changes are collected and saved together.
    clear_extension_row(t, id);
    EXPECT_TRUE(t.get(id, S("name")).empty());
    EXPECT_TRUE(t.get(id, S("pin")).empty());
    EXPECT_EQ(t.find(S("name"), S("")), id);
    EXPECT_EQ((std::vector<hook_call>{{&t, id, true}}), hook_calls);
    // A missing row is not made, although set would do so, and next_id therefore stays put.
    clear_extension_row(t, 77);
    EXPECT_FALSE(t.exists(77));
    EXPECT_EQ(t.next_id, id + 1);
}

TEST_F(table_files, python_element_tree_reads_our_xml_rows)
{
    struct row_ {
        std::string name, zeta, pin;
    };
    const std::vector<row_> rows = {
        {"plain", "Z", "1234"},
        {"a<b>&\"c'd", "", ""},
        {"\xc3\xa4\xe2\x82\xac unicode", "  blanks  ", "p&<w>"},
        {"", "only zeta", "x"},
    };
    for (const row_& r : rows) {
        const int32_t id = t.create(false);
        t.set(id, S("name"), S(r.name), false, false);
        t.set(id, S("Zeta"), S(r.zeta), false, false);
        t.set(id, S("pin"), S(r.pin), true, false);
    }
    // The values are printed as hex so that blanks and non-ASCII text come through as single words
    // when the output is split below.
    const std::string script =
        "import sys, os, xml.etree.ElementTree as ET\n"
        "d = sys.stdin.read().strip()\n"
        "for f in sorted(os.listdir(d)):\n"
        "    if not f.endswith('.xml'): continue\n"
        "    root = ET.parse(os.path.join(d, f)).getroot()\n"
        "    assert root.tag == 'row'\n"
        "    for c in root:\n"
        "        print(f, c.tag, c.get('encrypted', '-'), (c.text or '').encode('utf-8').hex())\n";
    const std::string py = "/tmp/pbx_table_peer.py";
    write_file(py, script);
    // The directory is handed to the script on its standard input.
    const peer::result r = peer::run("python3 " + py, (std::filesystem::current_path() / "t").string());
    std::filesystem::remove(py);
    ASSERT_TRUE(r.ok) << r.out;
    std::map<int32_t, std::map<std::string, std::string>> seen;
    std::istringstream in(r.out);
    std::string file, tag, encrypted, hex;
    // Reading four words at a time works because no value is empty: empty plain fields are left
    // out of the file, and an encrypted one has at least its IV.
    while (in >> file >> tag >> encrypted >> hex) {
        std::string value = text_of(hex_decode(S(hex)));
        EXPECT_EQ(encrypted, tag == "pin" ? "true" : "-") << file << " " << tag;
        if (tag == "pin")
            value = text_of(table_decrypt(base64_decode(S(value))));
        // stoi stops at the dot, so "1.xml" gives row 1.
        seen[std::stoi(file)][tag] = value;
    }
    ASSERT_EQ(seen.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // The pin is expected in each row, even when empty, because an encrypted column is always
        // written; the other two appear only with a value.
        std::map<std::string, std::string> want = {{"pin", rows[i].pin}};
        if (!rows[i].name.empty())
            want["name"] = rows[i].name;
        if (!rows[i].zeta.empty())
            want["Zeta"] = rows[i].zeta;
        EXPECT_EQ(seen[int32_t(i + 1)], want) << i;
    }
}

namespace {

using test_support::pool_bytes_in_use;

TEST_F(table_files, a_compacted_row_holds_one_block_of_text_and_keeps_its_values_indexes_and_file)
{
    // Rows written cell by cell from a request, as the registrar writes a
    // binding: the cells view the request's text, a bus message whose
    // buffer is pinned; one column is indexed with the same value in every
    // row.
    table r(true);
    const char* names[] = {"domain", "from", "to", "contact", "agent", "adr", "date", "secret", "callid"};
    auto indexed = [](const std::string& name) { return name == "domain" || name == "callid"; };
    for (const char* name : names)
        r.add_column(S(name), indexed(name), std::string(name) == "secret");
    r.load(S("r"));
    auto write = [&](int i, bool compact) {
        const std::string n = std::to_string(i);
        // Nine fields in the order of names, then 600 bytes that are never stored. In a loose row
        // the values view this text and keep all of it in memory.
        const shared_string request = S("7|<sip:201@example.com>;tag=f" + n + "|<sip:201@example.com>|<sip:201-" + n +
                                        "@192.0.2.7:5060;transport=udp>|phone/3.7|udp:192.0.2.7:5060|" + n +
                                        "00000000000000|pw" + n + "|c" + n + "@phone|" + std::string(600, 'x'));
        request.pin();
        const int32_t id = r.create(false);
        for (int k = 0; k < 9; ++k)
            r.set(id, S(names[k]), request.field(k, '|'), false, false);
        if (compact)
            r.compact_row(id);
        return id;
    };
    // These rows stay in the table, so pages and index entries that are set up once exist before
    // the first measurement.
    for (int i = 0; i < 50; ++i)
        write(i, true);
    const int n = 200;
    uint64_t per_row[2];
    // The first pass measures loose rows, the second compacted ones. The bytes are read before the
    // rows are removed, and the removal lets the second pass start from the same state.
    for (int compact = 0; compact < 2; ++compact) {
        const uint64_t before = pool_bytes_in_use();
        std::vector<int32_t> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(write(1000 + i, compact == 1));
        per_row[compact] = (pool_bytes_in_use() - before) / n;
        for (int32_t id : ids)
            r.remove(id);
    }
    // One block of text instead of the whole request; the new index entry
    // of the unique column has its own copy of the value.
    EXPECT_LT(per_row[1] + 500, per_row[0]) << per_row[0] << " " << per_row[1];
    EXPECT_LT(per_row[1], 1600u);

    // The same values, the same index entries, the same file.
    table_iv_source = fixed_iv;
    const int32_t a = write(7, false);
    r.write_row(a, false);
    const std::string file = read_file("r/" + std::to_string(a) + ".xml");
    r.compact_row(a);
    // Compacting does not mark the row, so this writes nothing. The two changes of "date" after it
    // force real writes from the packed row and end at the first value, so the file must match
    // byte for byte.
    r.write_row(a, false);
    r.set(a, S("date"), S("x"), true, false);
    r.set(a, S("date"), S("700000000000000"), true, false);
    EXPECT_EQ(read_file("r/" + std::to_string(a) + ".xml"), file);
    EXPECT_EQ(text_of(r.get(a, S("contact"))), "<sip:201-7@192.0.2.7:5060;transport=udp>");
    EXPECT_EQ(text_of(r.get(a, S("secret"))), "pw7");
    // The rows from the start are still there and share this value, so the lowest of them is
    // found, not row a.
    EXPECT_EQ(r.find(S("domain"), S("7")), r.first());
    // Read back after a restart: the same values, compacted at load.
    const int32_t count = r.size();
    table again(true);
    for (const char* name : names)
        again.add_column(S(name), indexed(name), std::string(name) == "secret");
    again.load(S("r"));
    // Only row a was ever written to a file. The others were made without saving and exist in the
    // first table alone.
    EXPECT_EQ(again.size(), 1);
    EXPECT_EQ(text_of(again.get(a, S("from"))), "<sip:201@example.com>;tag=f7");
    EXPECT_EQ(text_of(again.get(a, S("secret"))), "pw7");
    EXPECT_EQ(again.count(S("domain"), S("7")), 1);
    EXPECT_EQ(again.find(S("callid"), S("c7@phone")), a);
    EXPECT_GT(count, 0);
}

} // namespace

} // namespace table_test_cpp
