#pragma once
// What the call-record and recording lists share: their query grammar, the
// day range over a day column, and the newest-first window of a page.
//
// Query: pieces at "&", each split at its first "="; a piece without "=" and
// an unknown name are ignored, names compare exactly and the last
// occurrence counts.
//
//   page, size   decimal, not decoded; size above 500 becomes 500
//   callid, user, start, end
//                texts, form-decoded when the list asks for it
//   id           form-decoded, split at blanks; pieces that are not decimal
//                numbers are dropped; an empty value keeps an earlier list
//
// Any of page, size or id, even empty, asks for a list instead of a count.
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <vector>

#include "core/resultset.h"
#include "core/shared_string.h"

namespace pbx {

class indexed_table;

inline constexpr int32_t record_page_limit = 500;
// The longest day range walked, one day at a time: ten years.
inline constexpr int32_t record_day_range_limit = 3660;

struct record_query {
    int32_t page = 1;
    int32_t size = 0;
    shared_string callid;
    shared_string user;
    shared_string start;
    shared_string end;
    std::vector<int32_t> ids;
    bool listing = false;
};

record_query parse_record_query(const shared_string& query, bool decode_texts);

// Cuts set down to the rows whose day_column lies from start to end, both
// "YYYYMMDD". Both empty: no restriction. One empty: the day of the
// table's oldest (start) or newest (end) row. Either not eight characters
// long: no restriction. End before start: nothing. At most
// record_day_range_limit days are walked back from end.
void restrict_to_days(indexed_table& rows, const char* day_column, const shared_string& start,
                      const shared_string& end, resultset& set);

// The rows of a page, newest (highest id) first: positions size*(page-1)
// up to size*page, counted over the rows for which keep holds. The walk
// stops at the window's end; an empty or negative window visits nothing.
template <class Keep, class Take>
void walk_record_window(const resultset& set, int32_t page, int32_t size, Keep keep, Take take)
{
    const int64_t first = int64_t(size) * (int64_t(page) - 1);
    const int64_t last = first + size;
    if (size <= 0 || first < 0 || set.empty())
        return;
    int64_t position = 0;
    resultset::iterator it = set.end();
    for (--it; *it >= 0 && position < last; --it) {
        if (!keep(*it))
            continue;
        if (position >= first)
            take(*it);
        ++position;
    }
}

} // namespace pbx
