/*
 * Keeps id sets either in the handle itself or in a counted body of 256-bit blocks, and walks both
 * forms with iterators. The changing methods call make_unique first, so a body shared with other
 * handles is copied before it is written. A block is erased with its last bit, so a stored block
 * has at least one, which the walks rely on. Adding or removing blocks renews the body's stamp,
 * which tells iterators to look up their map position again. The reference counts are plain
 * integers, so handles sharing a body need common locking across threads.
 */
#include "core/resultset.h"

#include "core/logging.h"

#include <atomic>
#include <bit>

namespace pbx {

namespace {

// Id 1000 lies in block 3 (ids 768 to 1023) at bit 232, which is word 7, bit 8.
constexpr int32_t block_of(int32_t id) { return id >> 8; }
constexpr int32_t first_id_of(int32_t block) { return block << 8; }

int popcount(const resultset_block& block)
{
    int n = 0;
    for (uint32_t word : block)
        n += std::popcount(word);
    return n;
}

bool is_clear(const resultset_block& block)
{
    for (uint32_t word : block)
        if (word != 0)
            return false;
    return true;
}

// An iterator found its block gone: the set was changed while it was walked.
void report_stale_iterator(const char* label)
{
    if (log_enabled(log_category_general, 2))
        log_add_message_global(0, shared_string(label), shared_string(), log_category_general, 2);
}

} // namespace

int bitset_next(const resultset_block& block, int position)
{
    if (position < 0)
        position = 0;
    if (position > 255)
        return -1;
    int w = position >> 5;
    // The mask hides the bits below position: 40 gives word 1 and drops its bits 0 to 7, that is
    // 32 to 39.
    uint32_t word = block[w] & (~0u << (position & 31));
    for (;;) {
        if (word != 0)
            return (w << 5) + std::countr_zero(word);
        if (++w == 8)
            return -1;
        word = block[w];
    }
}

int bitset_prev(const resultset_block& block, int position)
{
    if (position < 0)
        return -1;
    if (position > 255)
        position = 255;
    int w = position >> 5;
    // Position 40 shifts by 23 and keeps bits 0 to 8 of word 1. The shift stays within 0 to 31;
    // shifting by 32 would be undefined.
    uint32_t word = block[w] & (~0u >> (31 - (position & 31)));
    for (;;) {
        if (word != 0)
            return (w << 5) + 31 - std::countl_zero(word);
        if (--w < 0)
            return -1;
        word = block[w];
    }
}

// ---- resultset ----

uint64_t resultset::new_stamp()
{
    // One counter serves the whole process, so a new body at the address of a deleted one still
    // has a different stamp. Relaxed order is enough, since only uniqueness matters.
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

resultset::resultset() : body(nullptr) {}

resultset::resultset(const resultset& other) : body(other.body)
{
    // A small handle is a tagged number, not an address, and must not be dereferenced; copying the
    // value is the whole copy.
    if (!is_small())
        ++body->references;
}

resultset& resultset::operator=(const resultset& other)
{
    if (body == other.body)
        return *this;
    if (!other.is_small())
        ++other.body->references;
    release();
    body = other.body;
    return *this;
}

resultset::~resultset()
{
    release();
}

void resultset::release()
{
    if (!is_small() && --body->references == 0)
        delete body;
    body = nullptr;
}

void resultset::make_body() const
{
    // Call this only on a small handle, as body is overwritten without a release. The contents
    // stay the same, which is why it can be const.
    auto* own = new body_type;
    own->stamp = new_stamp();
    if (body) {
        const int32_t id = single();
        own->blocks[block_of(id)][(id & 255) >> 5] |= 1u << (id & 31);
        own->size = 1;
    }
    body = own;
}

void resultset::make_unique()
{
    if (is_small() || body->references < 2)
        return;
    auto* own = new body_type;
    own->size = body->size;
    own->blocks = body->blocks;
    // Map positions cached from the old body do not fit the copy, so it needs a stamp of its own.
    own->stamp = new_stamp();
    --body->references;
    body = own;
}

void resultset::insert(int32_t id)
{
    make_unique();
    // Negative ids are refused because -1 is the iterators' end mark.
    if (id < 0)
        return;
    if (body == nullptr) {
        body = small_of(id);
        return;
    }
    if (is_small()) {
        if (single() == id)
            return;
        make_body();
    }
    // A block created here starts with zero bits, so the test below finds the bit clear and counts
    // the id.
    auto [it, created] = body->blocks.try_emplace(block_of(id));
    if (created)
        body->stamp = new_stamp();
    uint32_t& word = it->second[(id & 255) >> 5];
    uint32_t mask = 1u << (id & 31);
    if ((word & mask) == 0) {
        word |= mask;
        ++body->size;
    }
}

void resultset::erase(int32_t id)
{
    make_unique();
    if (id < 0)
        return;
    if (is_small()) {
        if (body && single() == id)
            body = nullptr;
        return;
    }
    auto it = body->blocks.find(block_of(id));
    if (it == body->blocks.end())
        return;
    uint32_t& word = it->second[(id & 255) >> 5];
    uint32_t mask = 1u << (id & 31);
    if ((word & mask) == 0)
        return;
    word &= ~mask;
    --body->size;
    // A body that loses its last id stays a body of size 0 and is not turned back into a handle
    // form.
    if (is_clear(it->second)) {
        body->blocks.erase(it);
        body->stamp = new_stamp();
    }
}

resultset::iterator resultset::find(int32_t id) const
{
    if (id < 0)
        return end();
    if (is_small())
        return body && single() == id ? iterator(this, id) : end();
    auto it = body->blocks.find(block_of(id));
    if (it == body->blocks.end())
        return end();
    if ((it->second[(id & 255) >> 5] & (1u << (id & 31))) == 0)
        return end();
    return iterator(this, id);
}

void resultset::erase_all(const resultset& other)
{
    make_unique();
    // After make_unique a formerly shared body is a separate copy, so equality here means the set
    // itself or two small handles with the same value. The set itself needs its own branch: the
    // loop below would erase blocks from the map it walks.
    if (other.body == body) {
        // Erasing every id of the set itself.
        if (is_small()) {
            body = nullptr;
        } else if (!body->blocks.empty()) {
            body->blocks.clear();
            body->size = 0;
            body->stamp = new_stamp();
        }
        return;
    }
    if (other.is_small()) {
        if (other.body)
            erase(other.single());
        return;
    }
    if (is_small()) {
        if (body && *other.find(single()) >= 0)
            body = nullptr;
        return;
    }
    for (const auto& [number, theirs] : other.body->blocks) {
        auto it = body->blocks.find(number);
        if (it == body->blocks.end())
            continue;
        resultset_block& mine = it->second;
        int before = popcount(mine);
        for (int w = 0; w < 8; ++w)
            mine[w] &= ~theirs[w];
        // Only ids that were really present reduce the size: {1,2,3} without {2,9} counts 3 before
        // and 2 after, so 1 is taken off.
        body->size -= before - popcount(mine);
        if (is_clear(mine)) {
            body->blocks.erase(it);
            body->stamp = new_stamp();
        }
    }
}

void resultset::insert_all(const resultset& other)
{
    make_unique();
    if (other.body == body)
        return;
    if (other.is_small()) {
        if (other.body)
            insert(other.single());
        return;
    }
    if (is_small())
        make_body();
    auto hint = body->blocks.begin();
    for (const auto& [number, theirs] : other.body->blocks) {
        // Gives the block itself or the place before which it belongs, which then serves as the
        // insertion hint.
        hint = body->blocks.lower_bound(number);
        if (hint == body->blocks.end() || hint->first != number) {
            hint = body->blocks.emplace_hint(hint, number, theirs);
            body->size += popcount(theirs);
            body->stamp = new_stamp();
            continue;
        }
        resultset_block& mine = hint->second;
        int before = popcount(mine);
        for (int w = 0; w < 8; ++w)
            mine[w] |= theirs[w];
        body->size += popcount(mine) - before;
    }
}

void resultset::insert_range(iterator first, iterator last)
{
    make_unique();
    // The id test ends the walk even if last is never met, for example when it belongs to another
    // set.
    while (first != last && *first >= 0) {
        insert(*first);
        first.next();
    }
}

resultset resultset::union_of(const resultset& a, const resultset& b)
{
    const bool a_larger = a.size() > b.size();
    // Copying the larger set shares its body until insert_all makes it unique; then only the
    // smaller set's blocks have to be merged.
    resultset result(a_larger ? a : b);
    result.insert_all(a_larger ? b : a);
    return result;
}

resultset resultset::intersection_of(const resultset& a, const resultset& b)
{
    const resultset& smaller = a.size() <= b.size() ? a : b;
    const resultset& larger = a.size() <= b.size() ? b : a;
    resultset result;
    if (smaller.is_small() || larger.is_small()) {
        // At most one id in a handle (a body may be empty).
        const resultset& one = smaller.is_small() ? smaller : larger;
        const resultset& other = &one == &smaller ? larger : smaller;
        // The handle value can be taken over without counting a reference, because one is small
        // here.
        if (one.body && *other.find(one.single()) >= 0)
            result.body = one.body;
        return result;
    }
    result.make_body();
    block_map& out = result.body->blocks;
    const block_map& theirs = larger.body->blocks;
    for (const auto& [number, mine] : smaller.body->blocks) {
        auto it = theirs.find(number);
        if (it == theirs.end())
            continue;
        resultset_block both;
        for (int w = 0; w < 8; ++w)
            both[w] = mine[w] & it->second[w];
        int n = popcount(both);
        if (n == 0)
            continue;
        // The blocks arrive in ascending order, so the end is the right hint.
        out.emplace_hint(out.end(), number, both);
        result.body->size += n;
    }
    return result;
}

resultset::iterator resultset::begin() const
{
    if (is_small())
        return body ? iterator(this, single()) : end();
    if (body->blocks.empty())
        return end();
    const auto& [number, block] = *body->blocks.begin();
    return iterator(this, first_id_of(number) + bitset_next(block, 0));
}

// ---- resultset_iterator ----

bool resultset_iterator::locate(const char* label)
{
    if (set == nullptr)
        return false;
    const resultset::body_type* body = set->body;
    if (set->is_small()) {
        // Only the one id; the walk ends behind it.
        if (!body || set->single() != id)
            report_stale_iterator(label);
        return false;
    }
    // Body and stamp are compared before cached_block is read, since after a change to the map
    // that position may no longer exist.
    if (body == cached_body && body->stamp == cached_stamp && cached_block->first == block_of(id))
        return true;
    // Only the block has to exist: if the current id was erased, the walk goes on while its block
    // holds other ids, and ends with a report once the block is gone.
    auto it = body->blocks.find(block_of(id));
    if (it == body->blocks.end()) {
        report_stale_iterator(label);
        return false;
    }
    cached_body = body;
    cached_stamp = body->stamp;
    cached_block = it;
    return true;
}

void resultset_iterator::step_forward(const char* label)
{
    if (id < 0)
        return;
    if (set != nullptr && set->is_small()) {
        // Called only for its report; a set of one id has no next one.
        locate(label);
        id = -1;
        return;
    }
    if (!locate(label)) {
        id = -1;
        return;
    }
    int bit = id & 255;
    if (bit < 255) {
        int found = bitset_next(cached_block->second, bit + 1);
        if (found >= 0) {
            id = first_id_of(cached_block->first) + found;
            return;
        }
    }
    // With ids 5 and 300, the search from bit 6 of block 0 finds nothing, and block 1 gives bit
    // 44, so 256 + 44 = 300.
    ++cached_block;
    if (cached_block == set->body->blocks.end()) {
        // cached_block is now the map's end and must not be read, so the cache is made invalid.
        cached_body = nullptr;
        id = -1;
        return;
    }
    id = first_id_of(cached_block->first) + bitset_next(cached_block->second, 0);
}

void resultset_iterator::step_backward(const char* label)
{
    if (set == nullptr)
        return;
    const resultset::body_type* body = set->body;
    if (set->is_small()) {
        if (id < 0 && body)
            id = set->single();
        else if (id >= 0)
            locate(label), id = -1;
        return;
    }
    if (id < 0) {
        if (body->blocks.empty())
            return;
        // Stepping back from the end is allowed only in a map with blocks, hence the test above.
        cached_block = std::prev(body->blocks.end());
        cached_body = body;
        cached_stamp = body->stamp;
        id = first_id_of(cached_block->first) + bitset_prev(cached_block->second, 255);
        return;
    }
    if (!locate(label)) {
        id = -1;
        return;
    }
    int bit = id & 255;
    if (bit > 0) {
        int found = bitset_prev(cached_block->second, bit - 1);
        if (found >= 0) {
            id = first_id_of(cached_block->first) + found;
            return;
        }
    }
    // Tested before the decrement, as a map position must not move before the first entry. A
    // further step back from this end reaches the largest id again.
    if (cached_block == body->blocks.begin()) {
        cached_body = nullptr;
        id = -1;
        return;
    }
    --cached_block;
    id = first_id_of(cached_block->first) + bitset_prev(cached_block->second, 255);
}

} // namespace pbx
