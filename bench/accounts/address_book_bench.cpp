// Listing a shared address book of 10,000 entries: every call reads every
// entry (search, sort names), sorts the kept ones and formats the first
// limit of them. Against a plain baseline that reads each entry through the
// table's column lookups, formats every kept entry as its JSON object and
// then sorts the objects.
//
// Figures: see the note at the end of this file. Target: at most 50 ms per
// listing of 10,000 entries.
#include "accounts/address_book.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/format_text.h"
#include "core/text_utils.h"
#include "db/schema.h"

using namespace pbx;

namespace {

constexpr int entries = 10000;

void fill_book()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    table& book = tables::adrbook;
    for (const char* c : {"domain", "user", "number", "mobile", "fax", "speed", "cmc", "category"})
        book.add_indexed_column(c);
    for (const char* c : {"first", "name", "company", "email", "position", "display_number", "display_mobile",
                          "display_fax", "type", "dnc", "melody"})
        book.add_plain_column(c);
    for (int i = 0; i < entries; ++i) {
        const int32_t row = book.create(false);
        const std::string n = std::to_string((i * 7919) % entries);
        book.set(row, "domain", "4", false, false);
        book.set(row, "first", shared_string(("First" + n).c_str()), false, false);
        book.set(row, "name", shared_string(("Family " + n).c_str()), false, false);
        book.set(row, "company", i % 3 ? "Pixel GmbH" : "Acme Inc.", false, false);
        book.set(row, "email", shared_string(("user" + n + "@example.com").c_str()), false, false);
        book.set(row, "display_number", shared_string(("030 " + n).c_str()), false, false);
        book.set(row, "number", shared_string(("+4930" + n).c_str()), false, false);
        book.set(row, "dnc", i % 5 ? "false" : "true", false, false);
    }
}

// search text by argument: 0 none (every entry kept), 1 a common word
// ("pixel", two thirds), 2 a rare one.
const char* search_of(int64_t which) { return which == 0 ? "" : which == 1 ? "pixel" : "first123"; }

void BM_AddressBookJson(benchmark::State& state)
{
    fill_book();
    const shared_string search(search_of(state.range(0)));
    for (auto _ : state) {
        shared_string json = address_book_json(4, 0, search, 30, true);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_AddressBookJson)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The baseline: every column by name, every kept entry formatted, then sorted.
shared_string naive_listing(const shared_string& search, int limit)
{
    const table& book = tables::adrbook;
    const resultset rows = book.list2("domain", "4", "user", "");
    const std::string lowered(view_of(search.to_lower()));
    std::vector<std::pair<std::string, std::string>> kept;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const int32_t id = *it;
        bool found = lowered.empty();
        for (const char* c : {"display_number", "number", "mobile", "fax", "first", "name", "cmc", "speed", "email",
                              "position", "company", "category"})
            if (!found && std::string(view_of(book.get(id, c).to_lower())).find(lowered) != std::string::npos)
                found = true;
        if (!found)
            continue;
        shared_string object;
        format_text(object, "{\"id\":%j,\"number\":%j,\"first\":%j,\"last\":%j,\"company\":%j,\"dnc\":%j}", 6,
                    format_arg_int(id), format_arg_string(book.get(id, "number")),
                    format_arg_string(book.get(id, "first")), format_arg_string(book.get(id, "name")),
                    format_arg_string(book.get(id, "company")), format_arg_bool(book.get(id, "dnc").equals("true")));
        const std::string name = std::string(view_of(book.get(id, "first"))) + " " +
                                 std::string(view_of(book.get(id, "name")));
        kept.emplace_back(name, std::string(view_of(object)));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "[";
    for (int i = 0; i < limit && size_t(i) < kept.size(); ++i)
        out += (i ? "," : "") + kept[size_t(i)].second;
    out += "]";
    return shared_string(out.data(), int(out.size()));
}

void BM_AddressBookJson_naive(benchmark::State& state)
{
    fill_book();
    const shared_string search(search_of(state.range(0)));
    for (auto _ : state) {
        shared_string json = naive_listing(search, 30);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_AddressBookJson_naive)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

// Figures (release build, shared 8-core machine at a load of 19-22, pinned
// to one core, medians of 3 repetitions; CPU time, wall time in brackets):
//   BM_AddressBookJson/0          6.5 ms  (20 ms)   every entry kept
//   BM_AddressBookJson/1         10.5 ms  (36 ms)   "pixel": two thirds kept
//   BM_AddressBookJson/2          6.9 ms  (19 ms)   a rare word
//   BM_AddressBookJson_naive/0   24.0 ms  (61 ms)
//   BM_AddressBookJson_naive/1   33.9 ms  (89 ms)
//   BM_AddressBookJson_naive/2   22.0 ms  (63 ms)
// Target (at most 50 ms per listing of 10,000 entries): met.
