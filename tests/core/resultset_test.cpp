/*
 * Exercises resultset, a copy-on-write set of non-negative 32-bit ids kept as numbered blocks of
 * 256 bits, where id = number * 256 + bit. The checks start with the bit searches inside one
 * block, go on to single inserts, erases and iterator steps, and then compare the bulk operations
 * with std::set as a model. Helpers turn a set into a vector in iteration order, so a comparison
 * covers order as well as content. Later tests measure memory through pool and exact-size
 * counters. The last one changes the global log settings and switches logging off when it is done.
 */
#include "core/resultset.h"

#include "core/exact_blocks.h"
#include "core/logging.h"
#include "core/memory_pool.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace resultset_test_cpp {

using namespace pbx;

namespace {

// Iterates forwards and keeps the order found, so comparing the result with a sorted vector also
// proves that the ids come in ascending order without repeats.
std::vector<int32_t> ids_of(const resultset& set)
{
    std::vector<int32_t> out;
    for (auto it = set.begin(); it != set.end(); ++it)
        out.push_back(*it);
    return out;
}

// Sums created minus free blocks over the size classes. Only the difference between two readings
// means anything, since blocks held elsewhere count in both.
uint64_t pool_blocks_in_use()
{
    uint64_t n = 0;
    for (int i = 0; i < pool_class_count; ++i)
        n += pool_classes[i].blocks_created.load() - memory_pool::free_blocks(i);
    return n;
}

resultset make_set(std::initializer_list<int32_t> ids)
{
    resultset set;
    for (int32_t id : ids)
        set.insert(id);
    return set;
}

// Bits must lie in 0 to 255. The upper part of b picks the 32-bit word and the low five bits the
// place in it: 100 goes to word 3, bit 4. The block starts zeroed because bits are only ever or-ed
// in.
resultset_block block_with(std::initializer_list<int> bits)
{
    resultset_block block{};
    for (int b : bits)
        block[b >> 5] |= 1u << (b & 31);
    return block;
}

} // namespace

TEST(resultset, bitset_search_both_ways)
{
    struct case_ {
        std::initializer_list<int> bits;
        int position;
        int next;
        int prev;
    };
    // Both searches include the position itself and give -1 when nothing is found. A position
    // outside the block is allowed: from 300 the search down still finds 100, and from -5 the
    // search up does too. The pairs around 31, 32 and 64 cross from one 32-bit word into another.
    const case_ cases[] = {
        {{}, 0, -1, -1},
        {{0}, 0, 0, 0},
        {{255}, 0, 255, -1},
        {{255}, 255, 255, 255},
        {{0}, 255, -1, 0},
        {{31, 32}, 32, 32, 32},
        {{31, 64}, 32, 64, 31},
        {{100}, 300, -1, 100},
        {{100}, -5, 100, -1},
        {{5, 200}, 6, 200, 5},
    };
    for (const auto& c : cases) {
        resultset_block block = block_with(c.bits);
        EXPECT_EQ(bitset_next(block, c.position), c.next) << "position " << c.position;
        EXPECT_EQ(bitset_prev(block, c.position), c.prev) << "position " << c.position;
    }
}

TEST(resultset, insert_and_erase_keep_size_and_blocks)
{
    resultset set;
    EXPECT_TRUE(set.empty());
    set.insert(700);
    // A repeated insert must leave the size alone, so the size has to follow the bit's change and
    // not the number of calls.
    set.insert(700);
    EXPECT_EQ(set.size(), 1);
    EXPECT_EQ(set.blocks().size(), 1u);
    EXPECT_NE(set.find(700), set.end());
    // 701 falls into block 2 just as 700 does, so find has to test the bit; finding the block is
    // not enough.
    EXPECT_EQ(set.find(701), set.end());

    set.erase(701); // absent: no change
    EXPECT_EQ(set.size(), 1);
    set.erase(700);
    EXPECT_EQ(set.size(), 0);
    // The last id takes its block with it. Iteration relies on this, as every block kept holds at
    // least one id.
    EXPECT_TRUE(set.blocks().empty());
    EXPECT_EQ(set.begin(), set.end());

    // The block stays while another of its ids is left.
    set.insert(10);
    set.insert(11);
    set.erase(10);
    EXPECT_EQ(set.blocks().size(), 1u);
    EXPECT_EQ(ids_of(set), std::vector<int32_t>{11});

    // The largest id fits.
    set.insert(INT32_MAX);
    // INT32_MAX is bit 255 of block 8388607, the very last place an id can have.
    EXPECT_EQ(ids_of(set), (std::vector<int32_t>{11, INT32_MAX}));
}

TEST(resultset, steps_across_block_boundary)
{
    // 255 is the last bit of block 0 and 256 the first of block 1, so each step has to leave one
    // block and enter its neighbour.
    resultset set = make_set({255, 256});
    EXPECT_EQ(set.blocks().size(), 2u);
    auto it = set.find(255);
    it.next();
    EXPECT_EQ(*it, 256);
    it.prev();
    EXPECT_EQ(*it, 255);
    // Stepping down from the smallest id gives the end, the same place that stepping up from the
    // largest leads to.
    it.prev();
    EXPECT_EQ(it, set.end());
}

TEST(resultset, prev_from_end_walks_down)
{
    resultset set = make_set({3, 700});
    auto it = set.end();
    // Stepping down runs in a circle through the end: end, 700, 3, end, 700. The backward loops in
    // the later tests start with this step.
    --it;
    EXPECT_EQ(*it, 700);
    --it;
    EXPECT_EQ(*it, 3);
    --it;
    EXPECT_EQ(it, set.end());
    --it; // from the end again: the largest
    EXPECT_EQ(*it, 700);

    resultset none;
    auto e = none.end();
    // With no largest id to go to, the iterator stays at the end, so a backward loop over an empty
    // set runs zero times.
    e.prev();
    EXPECT_EQ(e, none.end());
}

TEST(resultset, end_iterators_equal_across_sets)
{
    resultset a = make_set({1});
    resultset b = make_set({1});
    // The end carries no tie to its set, whereas an iterator on an id compares equal only within
    // the same set.
    EXPECT_EQ(a.end(), b.end());
    EXPECT_NE(a.find(1), b.find(1)); // same id, different sets
    EXPECT_EQ(a.find(1), a.begin());
}

TEST(resultset, copy_on_write)
{
    resultset original = make_set({1, 2, 3});
    resultset copy(original);
    EXPECT_EQ(original.references(), 2);
    EXPECT_EQ(&original.blocks(), &copy.blocks());

    // The address is kept so that the check after the writes shows it was the writer that moved to
    // a new body, while the other handle kept the old one.
    const auto* body_before = &original.blocks();
    // This first write separates the two handles; the erase that follows already works on the
    // copy's own body.
    copy.insert(1000);
    copy.erase(1);
    EXPECT_EQ(&original.blocks(), body_before);
    EXPECT_EQ(original.references(), 1);
    EXPECT_EQ(ids_of(original), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(ids_of(copy), (std::vector<int32_t>{2, 3, 1000}));

    // Assignment shares; self-assignment changes nothing.
    resultset third;
    third = original;
    third = third;
    EXPECT_EQ(original.references(), 2);
    // Changing the target leaves one body and joins another, so one count falls from 2 to 1 and
    // the other rises from 1 to 2.
    third = copy;
    EXPECT_EQ(original.references(), 1);
    EXPECT_EQ(copy.references(), 2);
}

TEST(resultset, intersection_and_union)
{
    resultset a = make_set({1, 2, 300});
    resultset b = make_set({2, 300, 301});
    resultset both = resultset::intersection_of(a, b);
    EXPECT_EQ(both.size(), 2);
    EXPECT_EQ(ids_of(both), (std::vector<int32_t>{2, 300}));

    // 1 and 2 share block 0, and 700 and 701 share block 2, so the blocks meet but their bits do
    // not. The result must drop such blocks instead of keeping them empty.
    resultset disjoint = resultset::intersection_of(make_set({1, 700}), make_set({2, 701, 5000}));
    EXPECT_EQ(disjoint.size(), 0);
    EXPECT_TRUE(disjoint.blocks().empty());

    // Both operands are the same set here, so no id may be counted twice.
    resultset self = resultset::union_of(a, a);
    EXPECT_EQ(ids_of(self), ids_of(a));
    EXPECT_EQ(self.size(), 3);

    resultset all = resultset::union_of(a, b);
    EXPECT_EQ(ids_of(all), (std::vector<int32_t>{1, 2, 300, 301}));
    EXPECT_EQ(all.size(), 4);
    // The operands keep their ids.
    EXPECT_EQ(ids_of(b), (std::vector<int32_t>{2, 300, 301}));
}

TEST(resultset, bulk_operations_match_a_plain_set)
{
    // The fixed seed gives the same ids on every run, so a failing round can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        std::set<int32_t> model_a, model_b;
        resultset a, b;
        // Odd rounds crowd the ids into blocks 0 to 7, with many repeats and common ids; even
        // rounds scatter them over up to 782 blocks, where many blocks exist in one operand only.
        const int spread = round % 2 ? 2000 : 200000;
        for (int i = 0; i < 500; ++i) {
            int32_t x = int32_t(random() % spread), y = int32_t(random() % spread);
            model_a.insert(x);
            a.insert(x);
            model_b.insert(y);
            b.insert(y);
        }
        resultset inter = resultset::intersection_of(a, b);
        resultset uni = resultset::union_of(a, b);
        std::vector<int32_t> expect_inter, expect_uni;
        std::set_intersection(model_a.begin(), model_a.end(), model_b.begin(), model_b.end(),
                              std::back_inserter(expect_inter));
        std::set_union(model_a.begin(), model_a.end(), model_b.begin(), model_b.end(),
                       std::back_inserter(expect_uni));
        ASSERT_EQ(ids_of(inter), expect_inter);
        ASSERT_EQ(inter.size(), int32_t(expect_inter.size()));
        ASSERT_EQ(ids_of(uni), expect_uni);
        ASSERT_EQ(uni.size(), int32_t(expect_uni.size()));

        // The copy shares its body with a until erase_all writes, so a keeps its ids.
        resultset rest(a);
        rest.erase_all(b);
        std::vector<int32_t> expect_rest;
        std::set_difference(model_a.begin(), model_a.end(), model_b.begin(), model_b.end(),
                            std::back_inserter(expect_rest));
        ASSERT_EQ(ids_of(rest), expect_rest);
        ASSERT_EQ(rest.size(), int32_t(expect_rest.size()));
        for (const auto& [number, block] : rest.blocks())
            ASSERT_NE(bitset_next(block, 0), -1) << "empty block " << number << " kept";

        // Walking backwards gives the same ids in reverse.
        std::vector<int32_t> backwards;
        // The loop begins at the largest id and stops when a step down from the smallest reaches
        // the end.
        for (auto it = --uni.end(); it != uni.end(); --it)
            backwards.push_back(*it);
        ASSERT_EQ(std::vector<int32_t>(backwards.rbegin(), backwards.rend()), expect_uni);
    }
}

TEST(resultset, sets_of_none_one_and_two_ids_match_a_plain_set_in_every_operation)
{
    // Every pair of small sets, held in the handle or in a body (one made
    // from two ids by erasing one, or an emptied body): the operations give
    // what a plain set gives, forwards and backwards.
    struct shape {
        std::vector<int32_t> inserted;
        std::vector<int32_t> erased;
    };
    // Besides plain sets, the shapes cover a repeated insert, a fall from two ids to one or none,
    // erasing an absent id, and a negative id.
    const std::vector<shape> shapes = {
        {{}, {}},          {{5}, {}},         {{0}, {}},         {{300}, {}},
        {{5, 7}, {}},      {{5, 300}, {}},    {{5, 7}, {7}},     {{5, 7}, {5, 7}},
        {{7, 7}, {}},      {{5}, {5}},        {{5}, {6}},        {{-1, 9}, {-1}},
    };
    auto build = [](const shape& s, std::set<int32_t>& model) {
        resultset set;
        for (int32_t id : s.inserted) {
            set.insert(id);
            // The set ignores a negative id, so the model must not receive it: {-1, 9} leaves just
            // 9 in both.
            if (id >= 0)
                model.insert(id);
        }
        for (int32_t id : s.erased) {
            set.erase(id);
            model.erase(id);
        }
        return set;
    };
    auto plain = [](const std::set<int32_t>& m) { return std::vector<int32_t>(m.begin(), m.end()); };
    auto backwards = [](const resultset& set) {
        std::vector<int32_t> out;
        for (auto it = --set.end(); it != set.end(); --it)
            out.insert(out.begin(), *it);
        return out;
    };
    for (size_t i = 0; i < shapes.size(); ++i) {
        // All 144 ordered pairs are run, since the difference depends on which operand comes
        // first. Equal shapes are still built separately and share no body.
        for (size_t j = 0; j < shapes.size(); ++j) {
            std::set<int32_t> ma, mb;
            const resultset a = build(shapes[i], ma);
            const resultset b = build(shapes[j], mb);
            ASSERT_EQ(ids_of(a), plain(ma)) << i;
            ASSERT_EQ(backwards(a), plain(ma)) << i;
            ASSERT_EQ(a.size(), int32_t(ma.size())) << i;
            ASSERT_EQ(a.empty(), ma.empty()) << i;
            // Dereferencing the iterator of an absent id, which is the end, gives -1.
            for (int32_t id : {-1, 0, 5, 6, 7, 300})
                ASSERT_EQ(*a.find(id), ma.count(id) ? id : -1) << i << " " << id;

            std::set<int32_t> m_inter, m_uni, m_rest;
            std::set_intersection(ma.begin(), ma.end(), mb.begin(), mb.end(), std::inserter(m_inter, m_inter.end()));
            std::set_union(ma.begin(), ma.end(), mb.begin(), mb.end(), std::inserter(m_uni, m_uni.end()));
            std::set_difference(ma.begin(), ma.end(), mb.begin(), mb.end(), std::inserter(m_rest, m_rest.end()));
            const resultset inter = resultset::intersection_of(a, b);
            const resultset uni = resultset::union_of(a, b);
            resultset rest(a);
            rest.erase_all(b);
            // Adding b in place has to give the same ids as union_of, which builds a new set.
            resultset more(a);
            more.insert_all(b);
            ASSERT_EQ(ids_of(inter), plain(m_inter)) << i << " " << j;
            ASSERT_EQ(inter.size(), int32_t(m_inter.size())) << i << " " << j;
            ASSERT_EQ(ids_of(uni), plain(m_uni)) << i << " " << j;
            ASSERT_EQ(uni.size(), int32_t(m_uni.size())) << i << " " << j;
            ASSERT_EQ(ids_of(more), plain(m_uni)) << i << " " << j;
            ASSERT_EQ(backwards(more), plain(m_uni)) << i << " " << j;
            ASSERT_EQ(ids_of(rest), plain(m_rest)) << i << " " << j;
            ASSERT_EQ(rest.size(), int32_t(m_rest.size())) << i << " " << j;
            // The originals are untouched by what their copies did.
            ASSERT_EQ(ids_of(a), plain(ma)) << i << " " << j;
            // The blocks of a set held in the handle.
            int32_t counted = 0;
            for (const auto& [number, block] : b.blocks())
                for (int bit = bitset_next(block, 0); bit >= 0; bit = bitset_next(block, bit + 1)) {
                    ASSERT_TRUE(mb.count(number * 256 + bit)) << j;
                    ++counted;
                }
            // The membership check above catches a bit too many, this count a bit too few.
            ASSERT_EQ(counted, int32_t(mb.size())) << j;
            ASSERT_EQ(ids_of(b), plain(mb)) << j;
        }
    }
}

TEST(resultset, no_body_for_the_empty_set_and_one_id)
{
    // A value index of unique values: one handle per value, no set body.
    const uint64_t before = pool_blocks_in_use();
    std::vector<resultset> sets(1000);
    // Set i holds the single id i * 7, so sets[3] holds 21, the id used below.
    for (int i = 0; i < 1000; ++i)
        sets[size_t(i)].insert(i * 7);
    resultset copy(sets[3]);
    // A set of one id is copied by value, so erasing from the copy leaves sets[3] with its id and
    // a reference count of 1.
    copy.erase(21);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(ids_of(sets[3]), (std::vector<int32_t>{21}));
    EXPECT_EQ(sets[3].references(), 1);
    // The vector's own block only.
    EXPECT_EQ(pool_blocks_in_use() - before, 1u);
    // The second id makes a body and a block entry, each at its exact size.
    const size_t exact_before = exact_bytes_in_use();
    // 21 and 22 both lie in block 0, so one block entry of 80 bytes is enough beside the body of
    // 64.
    sets[3].insert(22);
    EXPECT_EQ(ids_of(sets[3]), (std::vector<int32_t>{21, 22}));
    EXPECT_EQ(exact_bytes_in_use() - exact_before, 64u + 80u);
    sets[3].erase(21);
    sets[3].erase(22);
    EXPECT_TRUE(sets[3].empty());
    // Emptying the set frees the block entry but keeps the body, so the set does not go back to
    // the form without one.
    EXPECT_EQ(exact_bytes_in_use() - exact_before, 64u);
    // Assigning an empty set drops the last reference to the body, which gives back its 64 bytes.
    sets[3] = resultset();
    EXPECT_EQ(exact_bytes_in_use(), exact_before);
}

TEST(resultset, erase_all_of_itself_empties)
{
    resultset a = make_set({1, 2, 3000});
    resultset keep(a);
    // The argument is the set being changed, so its blocks disappear while they are also the list
    // of what to erase. The body is shared with keep as well, which must not lose anything.
    a.erase_all(a);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(a.blocks().empty());
    EXPECT_EQ(keep.size(), 3);
}

TEST(resultset, insert_range_copies_between_iterators)
{
    resultset source = make_set({5, 10, 300, 900, 1200});
    resultset target;
    // The range is half open: 10 is copied, 1200 is not.
    target.insert_range(source.find(10), source.find(1200));
    EXPECT_EQ(ids_of(target), (std::vector<int32_t>{10, 300, 900}));

    resultset rest;
    // The end as upper bound takes everything up to and including the largest id.
    rest.insert_range(source.find(900), source.end());
    EXPECT_EQ(ids_of(rest), (std::vector<int32_t>{900, 1200}));

    resultset none;
    none.insert_range(source.end(), source.end());
    EXPECT_TRUE(none.empty());
}

TEST(resultset, stale_iterator_logs_and_ends)
{
    logging_on = true;
    // The stale-iterator messages have level 2, so the category must be set at least that high for
    // them to be stored.
    global_log.levels[log_category_general] = 2;
    struct case_ {
        void (*step)(resultset_iterator&);
        const char* text;
    };
    // Each way of stepping logs its own number, which tells the member functions and the operators
    // apart.
    const case_ cases[] = {
        {[](resultset_iterator& it) { it.next(); }, "resultset #1"},
        {[](resultset_iterator& it) { ++it; }, "resultset #2"},
        {[](resultset_iterator& it) { it.prev(); }, "resultset #3"},
        {[](resultset_iterator& it) { --it; }, "resultset #4"},
    };
    for (const auto& c : cases) {
        clear_log();
        resultset set = make_set({1, 2, 600});
        auto it = set.find(2);
        ++it;
        --it; // the iterator has seen its block
        // Erasing 1 and 2 empties block 0 and removes it under the iterator. 600 in block 2 stays,
        // so the set is not empty, and still the step must go to the end and not on to 600.
        set.erase(1);
        set.erase(2); // block 0 is gone
        c.step(it);
        EXPECT_EQ(it, set.end()) << c.text;
        ASSERT_EQ(global_log.messages.size(), 1u) << c.text;
        const auto& m = global_log.messages.back();
        EXPECT_TRUE(m.text.equals(c.text)) << c.text;
        EXPECT_EQ(m.level, 2);
        EXPECT_EQ(m.category, log_category_general);
    }

    // Below level 2 nothing is logged; the iterator still ends.
    clear_log();
    global_log.levels[log_category_general] = 1;
    // A single id needs no block entry, so this also covers an iterator whose id was held in the
    // handle itself.
    resultset set = make_set({5});
    auto it = set.begin();
    set.erase(5);
    it.next();
    EXPECT_EQ(it, set.end());
    EXPECT_TRUE(global_log.messages.empty());
    logging_on = false;
}

} // namespace resultset_test_cpp
