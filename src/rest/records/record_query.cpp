#include "rest/records/record_query.h"

#include "core/url_encode.h"
#include "db/indexed_table.h"
#include "prov/timezone/date_formats.h"

namespace pbx {

namespace {

void record_query_ids(const shared_string& value, std::vector<int32_t>& ids)
{
    ids.clear();
    for (int i = 0;; ++i) {
        const shared_string piece = value.field(i, ' ');
        if (piece.empty())
            break;
        if (piece.is_number())
            ids.push_back(piece.to_int());
    }
}

// The day column's value of the table's oldest or newest row.
shared_string record_query_edge_day(indexed_table& rows, const char* day_column, bool newest)
{
    if (rows.row_ids.empty())
        return shared_string();
    resultset::iterator it = newest ? rows.row_ids.end() : rows.row_ids.begin();
    if (newest)
        --it;
    return *it < 0 ? shared_string() : rows.get(*it, shared_string(day_column));
}

} // namespace

record_query parse_record_query(const shared_string& query, bool decode_texts)
{
    record_query q;
    int from = 0;
    while (from <= query.length()) {
        int amp = query.substr_from(from).find("&");
        const shared_string piece = amp < 0 ? query.substr_from(from) : query.substr(from, amp);
        from = amp < 0 ? query.length() + 1 : from + amp + 1;
        const int eq = piece.find("=");
        if (eq < 0)
            continue;
        const shared_string name = piece.left(eq);
        const shared_string value = piece.substr_from(eq + 1);
        const auto text = [&](shared_string& out) { out = decode_texts ? form_decode(value) : value; };
        if (name.equals("page")) {
            q.page = value.to_int();
            q.listing = true;
        } else if (name.equals("size")) {
            q.size = value.to_int();
            if (q.size > record_page_limit)
                q.size = record_page_limit;
            q.listing = true;
        } else if (name.equals("id")) {
            q.listing = true;
            if (!value.empty())
                record_query_ids(form_decode(value), q.ids);
        } else if (name.equals("callid")) {
            text(q.callid);
        } else if (name.equals("user")) {
            text(q.user);
        } else if (name.equals("start")) {
            text(q.start);
        } else if (name.equals("end")) {
            text(q.end);
        }
    }
    return q;
}

void restrict_to_days(indexed_table& rows, const char* day_column, const shared_string& start,
                      const shared_string& end, resultset& set)
{
    if (start.empty() && end.empty())
        return;
    const shared_string first = start.empty() ? record_query_edge_day(rows, day_column, false) : start;
    const shared_string last = end.empty() ? record_query_edge_day(rows, day_column, true) : end;
    if (first.length() != 8 || last.length() != 8)
        return;
    resultset days;
    if (!last.less(first)) {
        const shared_string column(day_column);
        shared_string day = last;
        for (int32_t n = 0; n < record_day_range_limit; ++n) {
            days.insert_all(rows.list(column, day));
            if (day.equals(first))
                break;
            const shared_string before = previous_day_yyyymmdd(day);
            // A text that is no date may not step back at all.
            if (!before.less(day) || before.less(first))
                break;
            day = before;
        }
    }
    set = resultset::intersection_of(set, days);
}

} // namespace pbx
