#include "accounts/address_book.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/format_text.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"

namespace pbx {

namespace {

struct address_book_names_type {
    shared_string domain{"domain"};
    shared_string user{"user"};
    shared_string first{"first"};
    shared_string name{"name"};
    shared_string number{"number"};
    shared_string mobile{"mobile"};
    shared_string display_number{"display_number"};
    shared_string true_text{"true"};
};

const address_book_names_type& address_book_names()
{
    static const address_book_names_type n;
    return n;
}

// The columns an entry is read from, resolved once per listing.
enum column_slot {
    c_number,
    c_mobile,
    c_fax,
    c_first,
    c_name,
    c_company,
    c_position,
    c_cmc,
    c_speed,
    c_email,
    c_type,
    c_dnc,
    c_melody,
    c_category,
    c_display_number,
    c_display_mobile,
    c_display_fax,
    c_count
};

constexpr const char* column_names[c_count] = {
    "number", "mobile", "fax",  "first",  "name",   "company",  "position",       "cmc",            "speed",
    "email",  "type",   "dnc",  "melody", "category", "display_number", "display_mobile", "display_fax",
};

// The columns a search looks at besides the shown numbers.
constexpr column_slot searched_columns[] = {c_number, c_first,    c_name,    c_cmc,     c_speed,
                                            c_email,  c_position, c_company, c_category};

struct entry_reader {
    int32_t index[c_count];

    explicit entry_reader(const table& book)
    {
        for (int i = 0; i < c_count; ++i)
            index[i] = book.column_index(column_names[i]);
    }

    static const shared_string& empty_text()
    {
        static const shared_string empty;
        return empty;
    }

    shared_string get(const table_row& row, column_slot c) const
    {
        const int32_t i = index[c];
        return i >= 0 && size_t(i) < row.values.size() ? row.values[size_t(i)] : empty_text();
    }

    // The typed form when there is one, else the stored one.
    shared_string shown(const table_row& row, column_slot typed, column_slot stored) const
    {
        shared_string t = get(row, typed);
        return t.empty() ? get(row, stored) : t;
    }
};

// Whether lowered (already in lower case, not empty) occurs in text, with
// text's ASCII letters taken in lower case.
bool contains_lowered(const shared_string& text, std::string_view lowered)
{
    const std::string_view hay = view_of(text);
    if (hay.size() < lowered.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t at = 0; at + lowered.size() <= hay.size(); ++at) {
        size_t i = 0;
        while (i < lowered.size() && lower(hay[at + i]) == lowered[i])
            ++i;
        if (i == lowered.size())
            return true;
    }
    return false;
}

bool matches(const entry_reader& r, const table_row& row, std::string_view lowered)
{
    if (contains_lowered(r.shown(row, c_display_number, c_number), lowered) ||
        contains_lowered(r.shown(row, c_display_mobile, c_mobile), lowered) ||
        contains_lowered(r.shown(row, c_display_fax, c_fax), lowered))
        return true;
    for (column_slot c : searched_columns)
        if (contains_lowered(r.get(row, c), lowered))
            return true;
    return false;
}

struct kept_entry {
    std::string sort_name;
    int32_t id;
};

} // namespace

void store_synced_contact(const shared_string& domain, const shared_string& user, const shared_string& first,
                          const shared_string& last, const shared_string& number, const shared_string& mobile)
{
    const address_book_names_type& n = address_book_names();
    table& book = tables::adrbook;
    int32_t entry = 0;
    const resultset rows = book.list2(n.domain, domain, n.user, user);
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        if (book.get(*it, n.first).equals(first) && book.get(*it, n.name).equals(last))
            entry = *it;
    if (entry == 0) {
        entry = book.create(false);
        if (entry <= 0)
            return;
        book.set(entry, n.domain, domain, false, false);
        book.set(entry, n.user, user, false, false);
        book.set(entry, n.first, first, false, false);
        book.set(entry, n.name, last, false, false);
    }
    const shared_string main = number.empty() ? mobile : number;
    const int32_t d = domain.to_int();
    book.set(entry, n.display_number, main, false, false);
    book.set(entry, n.number, db_neighbours.normalize_phone_number(d, main), false, false);
    book.set(entry, n.mobile, db_neighbours.normalize_phone_number(d, mobile), false, false);
    book.write_row(entry, true);
}

shared_string address_book_json(int32_t domain, int32_t account, const shared_string& search, int limit,
                                bool shared)
{
    const address_book_names_type& n = address_book_names();
    if (limit < 1)
        limit = 10;
    const shared_string lowered_search = search.to_lower();
    const std::string_view lowered = view_of(lowered_search);

    const table& book = tables::adrbook;
    const resultset candidates = shared ? book.list2(n.domain, shared_string(domain), n.user, shared_string())
                                        : book.list(n.user, shared_string(account));
    const entry_reader r(book);

    // Entries are filed by sort name; only those that make the answer are
    // formatted.
    std::vector<kept_entry> kept;
    for (resultset::iterator it = candidates.begin(); *it > 0; it.next()) {
        const table_row& row = book.get_row_slot(*it);
        if (!lowered.empty() && !matches(r, row, lowered))
            continue;
        std::string sort_name(view_of(r.get(row, c_first)));
        sort_name += ' ';
        sort_name += view_of(r.get(row, c_name));
        const size_t begin = sort_name.find_first_not_of(" \t\r\n");
        if (begin == std::string::npos) {
            sort_name.clear();
        } else {
            sort_name.erase(sort_name.find_last_not_of(" \t\r\n") + 1);
            sort_name.erase(0, begin);
        }
        kept.push_back(kept_entry{std::move(sort_name), *it});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const kept_entry& a, const kept_entry& b) { return a.sort_name < b.sort_name; });
    if (kept.size() > size_t(limit))
        kept.resize(size_t(limit));

    shared_string out("[");
    shared_string object;
    for (size_t i = 0; i < kept.size(); ++i) {
        const table_row& row = book.get_row_slot(kept[i].id);
        format_text(object,
                    "{\"id\":%j,\"number\":%j,\"mobile\":%j,\"fax\":%j,\"first\":%j,\"last\":%j,\"company\":%j,"
                    "\"position\":%j,\"cmc\":%j,\"speed\":%j,\"email\":%j,\"type\":%j,\"dnc\":%j,\"melody\":%j,"
                    "\"category\":%j}",
                    15, format_arg_int(kept[i].id), format_arg_string(r.get(row, c_number)),
                    format_arg_string(r.get(row, c_mobile)), format_arg_string(r.get(row, c_fax)),
                    format_arg_string(r.get(row, c_first)), format_arg_string(r.get(row, c_name)),
                    format_arg_string(r.get(row, c_company)), format_arg_string(r.get(row, c_position)),
                    format_arg_string(r.get(row, c_cmc)), format_arg_string(r.get(row, c_speed)),
                    format_arg_string(r.get(row, c_email)), format_arg_string(r.get(row, c_type)),
                    format_arg_bool(r.get(row, c_dnc).equals(n.true_text)), format_arg_string(r.get(row, c_melody)),
                    format_arg_string(r.get(row, c_category)));
        if (i > 0)
            out.append(',');
        out.append(object);
    }
    out.append(']');
    return out;
}

} // namespace pbx
