/*
 * Answers questions about the rows of a table: which ids hold given column values, how many there
 * are, which matching id comes next or before, and which rows to remove. A query first turns its
 * column names into indexes with resolve; an unknown column ends it with 0, false or an empty
 * result. It then goes through the value index of a column, testing the other pairs on each row,
 * or walks every row by id; some queries intersect the index sets when every named column has one.
 * Row ids are positive, so 0 stands for no row, while a negative number marks the end of a set.
 * Walks by id also move the table's cached page, so even const queries change shared state and
 * need the table's lock.
 */
#include "db/table_query.h"

#include <algorithm>
#include <bit>

#include "db/table.h"

namespace pbx {

// Adds at most one id to out, the lowest in both sets, and leaves out as it was when they share
// none; out is not emptied first.
void first_common_id(resultset& out, const resultset& a, const resultset& b)
{
    // Only the smaller set is walked, and each of its ids is looked up in the other: with 3 ids
    // against 5,000 that is at most 3 lookups. Either choice finds the same id, since both sets
    // run in ascending order.
    const resultset& walked = a.size() < b.size() ? a : b;
    const resultset& other = a.size() < b.size() ? b : a;
    for (resultset::iterator it = walked.begin(); *it >= 0; it.next()) {
        if (*other.find(*it) >= 0) {
            out.insert(*it);
            return;
        }
    }
}

// The same for three sets: one is walked and an id counts only when both others hold it. The
// choice of the walked set affects the cost, not the answer, and again out is not emptied.
void first_common_id3(resultset& out, const resultset& a, const resultset& b, const resultset& c)
{
    const resultset* walked = &c;
    const resultset* other1 = &a;
    const resultset* other2 = &b;
    if (a.size() < b.size() && a.size() < c.size()) {
        walked = &a;
        other1 = &b;
        other2 = &c;
    } else if (b.size() < a.size() && b.size() < c.size()) {
        walked = &b;
        other1 = &a;
        other2 = &c;
    }
    for (resultset::iterator it = walked->begin(); *it >= 0; it.next()) {
        if (*other1->find(*it) >= 0 && *other2->find(*it) >= 0) {
            out.insert(*it);
            return;
        }
    }
}

// Replaces the contents of out, unlike first_common_id, which adds to it.
void intersect_sets(resultset& out, const resultset& a, const resultset& b)
{
    out = resultset::intersection_of(a, b);
}

void intersect_sets3(resultset& out, const resultset& a, const resultset& b, const resultset& c)
{
    // The largest set joins last.
    if (a.size() >= b.size() && a.size() >= c.size())
        out = resultset::intersection_of(resultset::intersection_of(b, c), a);
    else if (b.size() >= a.size() && b.size() >= c.size())
        out = resultset::intersection_of(resultset::intersection_of(a, c), b);
    else
        out = resultset::intersection_of(resultset::intersection_of(a, b), c);
}


// ---- queries of a table ----

bool table::resolve(query& q, std::initializer_list<const shared_string*> names,
                    std::initializer_list<const shared_string*> values) const
{
    // q.n doubles as the write position, so after a failure q holds only the pairs before the
    // unknown name and must not be used. Nothing here checks the bound of four: the arrays of
    // query hold no more, so callers must not pass more names.
    q.n = 0;
    for (const shared_string* name : names) {
        const int32_t c = column_index(*name);
        if (c < 0)
            return false;
        q.columns[q.n] = c;
        // walk_same passes no values, gets null pointers here and must fill them in before it
        // calls matches. The pointers refer to the caller's strings, which have to outlive q.
        q.values[q.n] = values.size() > size_t(q.n) ? values.begin()[q.n] : nullptr;
        ++q.n;
    }
    return true;
}

// Tests the pairs from number from on. Callers pass 1 when the index has already proved pair 0,
// and 0 when nothing is proved yet; with no pair left to test the answer is true.
bool table::matches(const table_row& row, const query& q, int from) const
{
    for (int i = from; i < q.n; ++i)
        if (!row.values.equals(size_t(q.columns[i]), *q.values[i]))
            return false;
    return true;
}

int32_t table::find_first(const query& q, bool descending) const
{
    // Only the first pair's index is tried. The order of the pairs does not change the answer but
    // does change the cost: if just the second column is indexed, every row may be walked, so
    // callers do well to name an indexed, selective column first.
    if (const value_index* index = index_of(q.columns[0])) {
        auto it = index->find(*q.values[0]);
        if (it == index->end())
            return 0;
        const resultset& ids = it->second;
        // end() stands behind the last id, so a descending walk has to step back once before its
        // first test.
        resultset::iterator r = descending ? ids.end() : ids.begin();
        if (descending)
            r.prev();
        // The row is looked up only when further pairs must be compared. find_row is dereferenced
        // without a check, which relies on an index listing only ids whose rows exist; whoever
        // removes a row must take it out of the indexes too.
        for (; *r >= 0; descending ? r.prev() : r.next())
            if (q.n == 1 || matches(*find_row(*r), q, 1))
                return *r;
        return 0;
    }
    for (int32_t id = descending ? highest() : lowest(); id != 0; id = descending ? previous(id) : next(id))
        if (matches(*find_row(id), q, 0))
            return id;
    return 0;
}

// Appends to out without emptying it. For a query of a single pair on an indexed column, matches
// has nothing left to compare and every id of the set is taken.
void table::collect(const query& q, std::vector<int32_t>& out) const
{
    if (const value_index* index = index_of(q.columns[0])) {
        auto it = index->find(*q.values[0]);
        if (it == index->end())
            return;
        for (resultset::iterator r = it->second.begin(); *r >= 0; r.next())
            if (matches(*find_row(*r), q, 1))
                out.push_back(*r);
        return;
    }
    for (int32_t id = lowest(); id != 0; id = next(id))
        if (matches(*find_row(id), q, 0))
            out.push_back(id);
}

namespace {

// The ids in both sets: each block of the smaller set against the same
// block of the other.
int32_t count_common(const resultset& a, const resultset& b)
{
    if (a.size() <= 1 || b.size() <= 1) {
        // A set of one id (an entry of a unique value) has no blocks to
        // compare; its id is looked up in the other set.
        const resultset& one = a.size() <= b.size() ? a : b;
        const resultset& other = &one == &a ? b : a;
        // An empty set yields a negative number here, which the next line turns into a count of 0.
        const int32_t id = *one.begin();
        return id >= 0 && *other.find(id) >= 0 ? 1 : 0;
    }
    const resultset::block_map& small = a.blocks().size() <= b.blocks().size() ? a.blocks() : b.blocks();
    // Comparing addresses tells which map was chosen as the small one, so that large is the other
    // one even when both have the same number of blocks.
    const resultset::block_map& large = &small == &a.blocks() ? b.blocks() : a.blocks();
    int32_t n = 0;
    for (const auto& [number, bits] : small) {
        const auto other = large.find(number);
        if (other == large.end())
            continue;
        // A bit stays set only where both sets have the id: 1011 and 0110 leave 0010, which adds
        // 1.
        for (size_t w = 0; w < bits.size(); ++w)
            n += std::popcount(bits[w] & other->second[w]);
    }
    return n;
}

} // namespace

// An unknown column gives 0 even when the value sought is empty, although get answers empty for
// such a column.
int32_t table::find(const shared_string& column, const shared_string& value) const
{
    query q;
    return resolve(q, {&column}, {&value}) ? find_first(q, false) : 0;
}

int32_t table::find2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                     const shared_string& value2) const
{
    query q;
    return resolve(q, {&column1, &column2}, {&value1, &value2}) ? find_first(q, false) : 0;
}

int32_t table::find3(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                     const shared_string& value2, const shared_string& column3, const shared_string& value3) const
{
    query q;
    return resolve(q, {&column1, &column2, &column3}, {&value1, &value2, &value3}) ? find_first(q, false) : 0;
}

int32_t table::find_last(const shared_string& column, const shared_string& value) const
{
    query q;
    return resolve(q, {&column}, {&value}) ? find_first(q, true) : 0;
}

int32_t table::find_last2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                          const shared_string& value2) const
{
    query q;
    return resolve(q, {&column1, &column2}, {&value1, &value2}) ? find_first(q, true) : 0;
}

int32_t table::find_last3(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                          const shared_string& value2, const shared_string& column3,
                          const shared_string& value3) const
{
    query q;
    return resolve(q, {&column1, &column2, &column3}, {&value1, &value2, &value3}) ? find_first(q, true) : 0;
}

resultset table::list_all() const
{
    resultset out;
    for (int32_t id = lowest(); id != 0; id = next(id))
        out.insert(id);
    return out;
}

resultset table::list(const shared_string& column, const shared_string& value) const
{
    query q;
    resultset out;
    if (!resolve(q, {&column}, {&value}))
        return out;
    // A value missing from the index means that no row holds it, so the empty set is returned
    // without walking the rows.
    if (const value_index* index = index_of(q.columns[0])) {
        auto it = index->find(value);
        if (it != index->end())
            out = it->second; // shared with the index until either side changes
        return out;
    }
    for (int32_t id = lowest(); id != 0; id = next(id))
        if (matches(*find_row(id), q, 0))
            out.insert(id);
    return out;
}

resultset table::list2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                       const shared_string& value2) const
{
    query q;
    resultset out;
    if (!resolve(q, {&column1, &column2}, {&value1, &value2}))
        return out;
    const value_index* index1 = index_of(q.columns[0]);
    const value_index* index2 = index_of(q.columns[1]);
    if (index1 && index2) {
        auto it1 = index1->find(value1);
        auto it2 = index2->find(value2);
        // If either value has no entry in its index, no row can hold both, and out stays empty.
        if (it1 != index1->end() && it2 != index2->end())
            intersect_sets(out, it1->second, it2->second);
        return out;
    }
    if (index1 || index2) {
        // Through the one index, compared on the other pair.
        const value_index* index = index1 ? index1 : index2;
        auto it = index->find(index1 ? value1 : value2);
        if (it == index->end())
            return out;
        // Holds just the pair that the index has not proved. If only column2 is indexed, index1 is
        // null and pair 0 is copied, so each row found through value2 is compared with value1;
        // matches starts at 0 because this query has no proved pair.
        query other;
        other.n = 1;
        other.columns[0] = q.columns[index1 ? 1 : 0];
        other.values[0] = q.values[index1 ? 1 : 0];
        for (resultset::iterator r = it->second.begin(); *r >= 0; r.next())
            if (matches(*find_row(*r), other, 0))
                out.insert(*r);
        return out;
    }
    for (int32_t id = lowest(); id != 0; id = next(id))
        if (matches(*find_row(id), q, 0))
            out.insert(id);
    return out;
}

resultset table::list3(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                       const shared_string& value2, const shared_string& column3, const shared_string& value3) const
{
    query q;
    resultset out;
    if (!resolve(q, {&column1, &column2, &column3}, {&value1, &value2, &value3}))
        return out;
    const value_index* index1 = index_of(q.columns[0]);
    const value_index* index2 = index_of(q.columns[1]);
    const value_index* index3 = index_of(q.columns[2]);
    // The sets are intersected only when all three columns are indexed. Otherwise collect uses the
    // first column's index or walks every row; unlike list2, it does not turn to an index on a
    // later column.
    if (index1 && index2 && index3) {
        auto it1 = index1->find(value1);
        auto it2 = index2->find(value2);
        auto it3 = index3->find(value3);
        if (it1 != index1->end() && it2 != index2->end() && it3 != index3->end())
            intersect_sets3(out, it1->second, it2->second, it3->second);
        return out;
    }
    std::vector<int32_t> ids;
    collect(q, ids);
    for (int32_t id : ids)
        out.insert(id);
    return out;
}

int32_t table::count(const shared_string& column, const shared_string& value) const
{
    must_own_ctrl("table::count");
    must_not_own_srv("table::count");
    query q;
    if (!resolve(q, {&column}, {&value}))
        return 0;
    // With an index the count is the size of the entry's set and no row is read; without one,
    // every row is compared.
    if (const value_index* index = index_of(q.columns[0])) {
        auto it = index->find(value);
        return it == index->end() ? 0 : it->second.size();
    }
    int32_t n = 0;
    for (int32_t id = lowest(); id != 0; id = next(id))
        if (matches(*find_row(id), q, 0))
            ++n;
    return n;
}

int32_t table::count2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                      const shared_string& value2) const
{
    must_own_ctrl("table::count");
    query q;
    if (!resolve(q, {&column1, &column2}, {&value1, &value2}))
        return 0;
    // Both columns indexed: the ids the two sets share, counted 256 at a
    // time, without a look at the rows (a domain's bindings among 100,000).
    const value_index* index1 = index_of(q.columns[0]);
    const value_index* index2 = index_of(q.columns[1]);
    if (index1 && index2) {
        const auto set1 = index1->find(value1);
        const auto set2 = index2->find(value2);
        if (set1 == index1->end() || set2 == index2->end())
            return 0;
        return count_common(set1->second, set2->second);
    }
    // Without both indexes the ids are collected and counted. Only an index on column1 helps here:
    // with one on column2 alone, every row is walked.
    std::vector<int32_t> ids;
    collect(q, ids);
    return int32_t(ids.size());
}

// ---- iteration and walks ----

int32_t table::lowest() const
{
    if (pages_.empty())
        return 0;
    // pages_ is ordered by page number, so its first page holds the lowest id. This relies on
    // pages_ keeping no empty page: first_used would then be 1024, and a page starting at 2048
    // would answer 3072, an id outside itself.
    const row_page& page = *pages_.begin()->second;
    return page.first_id + page.first_used;
}

int32_t table::highest() const
{
    if (pages_.empty())
        return 0;
    const row_page& page = *pages_.rbegin()->second;
    return page.first_id + page.last_used;
}

int32_t table::first() const
{
    must_own_ctrl("table::first");
    return lowest();
}

// The id itself need not exist: its page and slot are computed from the number, so a walk can go
// on after its current row was removed. An id of 0 gives 0, so a walk has to begin with first or
// lowest.
int32_t table::next(int32_t id) const
{
    if (id <= 0)
        return 0;
    const int32_t number = id / row_page::slots;
    // Id 2050 lies in page 2, slot 2, and the search starts above that slot. A result of 1024
    // means that the page has no higher row.
    if (const row_page* page = find_page(number)) {
        const int n = page->next_used(id % row_page::slots);
        if (n < row_page::slots)
            return page->first_id + n;
    }
    // The first page with a higher number, whether or not the id's own page exists. For id 1023,
    // slot 1023 of page 0, this steps to the next page present, perhaps several numbers further
    // on.
    auto it = pages_.upper_bound(number);
    if (it == pages_.end())
        return 0;
    // Number and pointer must change together, as a lookup trusts the pair. Remembering the page
    // here spares the row lookup that usually follows a search through the map.
    cached_page_number_ = it->first;
    cached_page_ = it->second.get();
    return cached_page_->first_id + cached_page_->first_used;
}

int32_t table::previous(int32_t id) const
{
    if (id <= 0)
        return 0;
    const int32_t number = id / row_page::slots;
    if (const row_page* page = find_page(number)) {
        const int p = page->prev_used(id % row_page::slots);
        if (p >= 0)
            return page->first_id + p;
    }
    // lower_bound gives the first page with this number or a higher one, so the entry before it is
    // the nearest lower page. For id 2048, slot 0 of page 2, no slot is below and the answer is
    // the last used slot of page 1, or of page 0 if page 1 is absent.
    auto it = pages_.lower_bound(number);
    if (it == pages_.begin())
        return 0;
    --it;
    cached_page_number_ = it->first;
    cached_page_ = it->second.get();
    return cached_page_->first_id + cached_page_->last_used;
}

// Finds the neighbour of row id among the rows with equal values. If rows 3, 7 and 9 agree, going
// up from 3 gives 7, from 9 gives 0, and going down from 9 gives 7. The row supplies the values to
// compare, so it must still exist: a caller that removes rows on the way has to ask for the next
// id before removing the current one.
int32_t table::walk_same(int32_t id, std::initializer_list<const shared_string*> names, bool descending) const
{
    query q;
    if (!resolve(q, names, {}))
        return 0;
    const table_row* row = find_row(id);
    if (!row)
        return 0;
    // Keeps the row's values alive for the whole walk, since q holds only pointers to them.
    shared_string values[4];
    for (int i = 0; i < q.n; ++i) {
        values[i] = row->values[size_t(q.columns[i])];
        q.values[i] = &values[i];
    }
    if (const value_index* index = index_of(q.columns[0])) {
        auto it = index->find(*q.values[0]);
        if (it == index->end())
            return 0;
        // The walk starts from the row's own place in the set of its value, so ids on the other
        // side of it are not visited.
        resultset::iterator r = it->second.find(id);
        if (*r < 0)
            return 0;
        // Steps once before the first test, so the row never finds itself.
        for (descending ? r.prev() : r.next(); *r >= 0; descending ? r.prev() : r.next())
            if (matches(*find_row(*r), q, 1))
                return *r;
        return 0;
    }
    for (int32_t other = descending ? previous(id) : next(id); other != 0;
         other = descending ? previous(other) : next(other))
        if (matches(*find_row(other), q, 0))
            return other;
    return 0;
}

int32_t table::next_same(int32_t id, const shared_string& column) const
{
    return walk_same(id, {&column}, false);
}

int32_t table::next_same2(int32_t id, const shared_string& column1, const shared_string& column2) const
{
    return walk_same(id, {&column1, &column2}, false);
}

int32_t table::next_same3(int32_t id, const shared_string& column1, const shared_string& column2,
                          const shared_string& column3) const
{
    return walk_same(id, {&column1, &column2, &column3}, false);
}

int32_t table::prev_same(int32_t id, const shared_string& column) const
{
    return walk_same(id, {&column}, true);
}

int32_t table::prev_same2(int32_t id, const shared_string& column1, const shared_string& column2) const
{
    return walk_same(id, {&column1, &column2}, true);
}

int32_t table::prev_same3(int32_t id, const shared_string& column1, const shared_string& column2,
                          const shared_string& column3) const
{
    return walk_same(id, {&column1, &column2, &column3}, true);
}

void table::remove_matching(const query& q)
{
    // Collected first: the set or page walked is never changed under the walk.
    std::vector<int32_t> ids;
    collect(q, ids);
    for (int32_t id : ids)
        remove(id);
}

void table::remove_where(const shared_string& column, const shared_string& value)
{
    query q;
    // An unknown column removes nothing. Ignoring just that pair would widen the match and delete
    // rows that the caller meant to keep.
    if (resolve(q, {&column}, {&value}))
        remove_matching(q);
}

void table::remove_where2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                          const shared_string& value2)
{
    query q;
    if (resolve(q, {&column1, &column2}, {&value1, &value2}))
        remove_matching(q);
}

void table::remove_where3(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                          const shared_string& value2, const shared_string& column3, const shared_string& value3)
{
    query q;
    if (resolve(q, {&column1, &column2, &column3}, {&value1, &value2, &value3}))
        remove_matching(q);
}

void table::remove_where4(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                          const shared_string& value2, const shared_string& column3, const shared_string& value3,
                          const shared_string& column4, const shared_string& value4)
{
    query q;
    // Four pairs fill the arrays of query; a fifth would need larger arrays there and in
    // walk_same.
    if (resolve(q, {&column1, &column2, &column3, &column4}, {&value1, &value2, &value3, &value4}))
        remove_matching(q);
}

// ---- lookups bound to particular tables ----

int32_t find_image(const table& images, const shared_string& domain, const shared_string& user,
                   const shared_string& category, const shared_string& resolution)
{
    // Made once and kept, so their addresses stay the same and the table's column hints, which go
    // by the address of the name, can serve repeated calls.
    static const shared_string domain_column("domain"), user_column("user"), category_column("category"),
        resolution_column("resolution");
    // All four values must match, and the lowest such id is returned, 0 when there is none or a
    // column is missing. The domain stands first, so its index is the one used if the column has
    // one.
    table::query q;
    return images.resolve(q, {&domain_column, &user_column, &category_column, &resolution_column}, {&domain, &user, &category, &resolution}) ? images.find_first(q, false) : 0;
}

bool alias_name_exists(const table& user_alias, const shared_string& domain, const shared_string& digits)
{
    static const shared_string domain_column("domain"), name_column("name");
    const int32_t domain_c = user_alias.column_index(domain_column);
    const int32_t name_c = user_alias.column_index(name_column);
    if (domain_c < 0 || name_c < 0)
        return false;
    // True when the name starts with digits, not only when it equals them: for 12 the names 12 and
    // 1234 both count, while 1 is too short. The length is compared first, so left is not asked
    // for more characters than the name has.
    auto begins_with_digits = [&](int32_t id) {
        const shared_string& name = user_alias.find_row(id)->values[size_t(name_c)];
        return name.length() >= digits.length() && name.left(digits.length()).equals(digits);
    };
    // With an index on the domain only that domain's rows are read; the walk further down compares
    // the domain on each row before looking at the name.
    if (const value_index* index = user_alias.index_of(domain_c)) {
        auto it = index->find(domain);
        if (it == index->end())
            return false;
        for (resultset::iterator r = it->second.begin(); *r >= 0; r.next())
            if (begins_with_digits(*r))
                return true;
        return false;
    }
    for (int32_t id = user_alias.lowest(); id != 0; id = user_alias.next(id))
        if (user_alias.find_row(id)->values.equals(size_t(domain_c), domain) && begins_with_digits(id))
            return true;
    return false;
}

// Fills out with the categories, each once and in byte order, that have at least one row for this
// domain and user.
void adrbook_categories(const table& adrbook, const shared_string& domain, const shared_string& user,
                        string_vector& out)
{
    static const shared_string category_column("category"), domain_column("domain"), user_column("user");
    out.clear();
    // The index supplies the list of distinct categories, so without it out stays empty; there is
    // no walk over the rows in its place.
    const value_index* index = adrbook.index_of(adrbook.column_index(category_column));
    if (!index)
        return;
    string_vector categories;
    categories.reserve(index->size());
    for (const auto& [category, ids] : *index)
        categories.push_back(category);
    // The index is hashed and yields its values in no useful order, so the sorting has to happen
    // here; the loop below keeps that order.
    std::sort(categories.begin(), categories.end(),
              [](const shared_string& a, const shared_string& b) { return a.less(b); });
    out.reserve(categories.size());
    for (const shared_string& category : categories)
        if (adrbook.find3(category_column, category, domain_column, domain, user_column, user))
            out.push_back(category);
}

} // namespace pbx
