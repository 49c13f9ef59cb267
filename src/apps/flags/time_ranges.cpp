// Holiday and hours tests over the administrators' texts, read in place.
#include "apps/flags/time_ranges.h"

#include <cstdint>
#include <string_view>

namespace pbx {

namespace {

using tr_view = std::string_view;

tr_view tr_of(const shared_string& s) { return tr_view(s.data(), size_t(s.length())); }

// Leading blanks and tabs skipped, digits up to the first other character.
int64_t tr_int(tr_view s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000000)
        v = v * 10 + (s[i++] - '0');
    return v;
}

// Splits at c into at most n parts (the last keeps the rest); returns the
// number of parts (0 for an empty text).
int tr_split(tr_view s, char c, tr_view* out, int n)
{
    if (s.empty())
        return 0;
    int count = 0;
    while (count < n - 1) {
        const size_t p = s.find(c);
        if (p == tr_view::npos)
            break;
        out[count++] = s.substr(0, p);
        s = s.substr(p + 1);
    }
    out[count++] = s;
    return count;
}

// The next blank-separated word from pos; empty at the end.
tr_view tr_next_word(tr_view s, size_t& pos)
{
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
    const size_t start = pos;
    while (pos < s.size() && s[pos] != ' ')
        ++pos;
    return s.substr(start, pos - start);
}

struct tr_time {
    int64_t year = 0, month = 0, day = 0, seconds = 0, weekday = 0;
};

tr_time tr_read_time(tr_view s)
{
    tr_time t;
    size_t pos = 0;
    t.year = tr_int(tr_next_word(s, pos));
    t.month = tr_int(tr_next_word(s, pos));
    t.day = tr_int(tr_next_word(s, pos));
    tr_view clock[3];
    const int parts = tr_split(tr_next_word(s, pos), ':', clock, 3);
    t.seconds = (parts > 0 ? tr_int(clock[0]) * 3600 : 0) + (parts > 1 ? tr_int(clock[1]) * 60 : 0) +
                (parts > 2 ? tr_int(clock[2]) : 0);
    t.weekday = tr_int(tr_next_word(s, pos));
    return t;
}

int64_t tr_clock(tr_view text)
{
    tr_view parts[3];
    const int n = tr_split(text, ':', parts, 3);
    if (n == 0)
        return 0;
    const auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    const size_t len = text.size();
    const char last = lower(text[len - 1]);
    const char before = len >= 2 ? lower(text[len - 2]) : '\0';
    int64_t hours = tr_int(parts[0]);
    if ((before == 'a' && last == 'm') || last == 'a')
        hours %= 12;
    else if ((before == 'p' && last == 'm') || last == 'p')
        hours = hours % 12 + 12;
    return hours * 3600 + (n > 1 ? tr_int(parts[1]) * 60 : 0) + (n > 2 ? tr_int(parts[2]) : 0);
}

// The override's date is the time's date: the rest (field 3 on) in rest.
bool tr_override_today(tr_view over, const tr_time& t, tr_view& rest)
{
    size_t pos = 0;
    const tr_view y = tr_next_word(over, pos);
    const tr_view m = tr_next_word(over, pos);
    const tr_view d = tr_next_word(over, pos);
    if (y.empty() || d.empty() || tr_int(y) != t.year || tr_int(m) != t.month || tr_int(d) != t.day)
        return false;
    while (pos < over.size() && over[pos] == ' ')
        ++pos;
    rest = over.substr(pos);
    return true;
}

// Key of a date side "m/d[/y][;clock]".
int64_t tr_date_key(tr_view side, const tr_time& now, bool end)
{
    tr_view halves[2];
    const int h = tr_split(side, ';', halves, 2);
    tr_view date[3];
    const int n = tr_split(h > 0 ? halves[0] : tr_view(), '/', date, 3);
    const int64_t month = n > 0 ? tr_int(date[0]) : 0;
    const int64_t day = n > 1 ? tr_int(date[1]) : 0;
    const int64_t year = n > 2 ? tr_int(date[2]) : now.year;
    const int64_t seconds = h > 1 ? tr_clock(halves[1]) : (end ? 86400 : 0);
    return ((year * 12 + month) * 60 + day) * 86400 + seconds;
}

} // namespace

shared_string weekday_word(int weekday)
{
    static const char* const words[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    if (weekday < 1 || weekday > 7)
        return shared_string();
    return shared_string(words[weekday - 1]);
}

int32_t parse_clock_time(const shared_string& text) { return int32_t(tr_clock(tr_of(text))); }

bool time_in_ranges(const shared_string& time, const shared_string& list, const shared_string& override_day)
{
    const tr_time now = tr_read_time(tr_of(time));
    tr_view rest;
    if (tr_override_today(tr_of(override_day), now, rest)) {
        size_t p = 0;
        const tr_view word = tr_next_word(rest, p);
        if (word == "true")
            return true;
        if (word == "false")
            return false;
    }
    const tr_view text = tr_of(list);
    const int64_t now_key = ((now.year * 12 + now.month) * 60 + now.day) * 86400 + now.seconds;
    size_t pos = 0;
    for (;;) {
        const tr_view entry = tr_next_word(text, pos);
        if (entry.empty())
            return false;
        const size_t dash = entry.find('-');
        if (dash == tr_view::npos) {
            tr_view date[3];
            const int n = tr_split(entry, '/', date, 3);
            if (n >= 2 && tr_int(date[0]) == now.month && tr_int(date[1]) == now.day &&
                (n < 3 || tr_int(date[2]) == now.year))
                return true;
            continue;
        }
        const int64_t from = tr_date_key(entry.substr(0, dash), now, false);
        const int64_t to = tr_date_key(entry.substr(dash + 1), now, true);
        if (from <= now_key && now_key <= to)
            return true;
    }
}

bool time_outside_ranges(const shared_string& time, const shared_string& list, const shared_string& override_day)
{
    const tr_time now = tr_read_time(tr_of(time));
    tr_view text = tr_of(list);
    tr_view rest;
    if (tr_override_today(tr_of(override_day), now, rest) && !rest.empty()) {
        if (rest == "true")
            return false;
        if (rest == "false")
            return true;
        text = rest;
    }
    size_t pos = 0;
    for (;;) {
        tr_view entry = tr_next_word(text, pos);
        if (entry.empty())
            return true;
        const size_t dash = entry.find('-');
        const tr_view from = dash == tr_view::npos ? entry : entry.substr(0, dash);
        const tr_view to = dash == tr_view::npos ? tr_view() : entry.substr(dash + 1);
        if (from.empty() && to.empty())
            continue;
        const int64_t start = from.empty() ? 0 : tr_clock(from);
        // A leading "-" reads as the start: "-17:00" runs from 17:00 on.
        int64_t end = to.empty() ? 86400 : tr_clock(to);
        int64_t begin = start;
        if (from.empty() && !to.empty() && dash == 0) {
            size_t skip = 0;
            while (skip < entry.size() && entry[skip] == '-')
                ++skip;
            const tr_view rest_entry = entry.substr(skip);
            const size_t d2 = rest_entry.find('-');
            begin = tr_clock(d2 == tr_view::npos ? rest_entry : rest_entry.substr(0, d2));
            end = d2 == tr_view::npos || d2 + 1 == rest_entry.size() ? 86400 : tr_clock(rest_entry.substr(d2 + 1));
        }
        if (begin <= now.seconds && now.seconds < end)
            return false;
    }
}

bool week_hours_match(const shared_string& time, const shared_string& holidays, const shared_string (&days)[7],
                      bool invert)
{
    const shared_string none;
    if (time_in_ranges(time, holidays, none))
        return !invert;
    const int64_t weekday = tr_read_time(tr_of(time)).weekday;
    if (weekday < 1 || weekday > 7)
        return !invert;
    const bool outside = time_outside_ranges(time, days[weekday - 1], none);
    return invert ? !outside : outside;
}

bool clock_digits_valid(const shared_string& digits, bool hash)
{
    const tr_view d = tr_of(digits);
    if (d.size() != 3 && d.size() != 4)
        return false;
    for (const char c : d)
        if (c < '0' || c > '9')
            return false;
    if (d[d.size() - 2] > '5')
        return false;
    if (d.size() == 4)
        return (d[0] - '0') * 10 + (d[1] - '0') <= 23;
    return hash || d[0] >= '3';
}

} // namespace pbx
