// Dial-plan evaluation with the tables in memory.
//   BM_dialplan_evaluate: a 40-entry plan (35 simple patterns, 5 regular
//     expressions, all on one trunk) against 10,000 numbers, a quarter of
//     them matching no entry, the rest spread over the entries. Target: at
//     most 20 us per evaluation.
//   BM_simple_vs_regex/0: dialplan_simple_match of "9*|1xxx|+49*";
//   BM_simple_vs_regex/1 (the baseline): the same patterns as one regular
//     expression through regex_substitute. Target: /0 at least 5 times as
//     fast as /1.
//   BM_simple_vs_regex/2: only what every answer costs, the result string
//     (a copy of the number) made and dropped: the floor of /0 and /1.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "call/dialplan/evaluate.h"
#include "core/regex.h"
#include "db/settings_store.h"
#include "db/schema.h"
#include "db/table.h"
#include "bench_data.h"

using namespace pbx;

namespace {

// Passes the length explicitly, so nothing has to search for a terminating zero.
shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

void set(table& t, int32_t row, const char* column, const std::string& value)
{
    t.set(row, shared_string(column), text(value), false, false);
}

// Rows and numbers for BM_dialplan_evaluate. Members are constructed in declaration order, so root
// must stay first: it enters the directory and defines the tables before the constructor body adds
// rows to them.
struct plan_data {
    bench_data_directory root;
    int32_t domain = 0;
    int32_t account = 0;
    int32_t plan = 0;
    std::vector<shared_string> numbers;

    plan_data()
    {
        domain = tables::domains.create(false);
        set(tables::domains, domain, "name", "example.com");
        account = tables::users.create(false);
        set(tables::users, account, "domain", std::to_string(domain));
        const int32_t trunk = tables::trunks.create(false);
        set(tables::trunks, trunk, "name", "Carrier");
        set(tables::trunks, trunk, "reg_registrar", "gw.example.net");
        plan = tables::dial_plan.create(false);
        set(tables::dial_plan, plan, "name", "Bench");

        std::vector<std::string> patterns;
        for (int i = 0; i < 35; ++i) {
            // Prefixes 20..54 with ranges and wildcards, most of them with a
            // second alternative.
            const std::string prefix = std::to_string(20 + i);
            // For i = 0 to 3 this gives 20xxxxxx, 21[0-4]xxxx*|219xxxx, +4922* and 23[5-9]x*|230;
            // the cycle repeats up to prefix 54.
            switch (i % 4) {
            case 0: patterns.push_back(prefix + "xxxxxx"); break;
            case 1: patterns.push_back(prefix + "[0-4]xxxx*|" + prefix + "9xxxx"); break;
            case 2: patterns.push_back("+49" + prefix + "*"); break;
            default: patterns.push_back(prefix + "[5-9]x*|" + prefix + "0"); break;
            }
        }
        // Inserted in ascending order, so no later insert shifts an earlier one and the final
        // indexes are 7, 15, 23, 31 and 39. The last is an append: it needs the 35 simple patterns
        // and the four inserts before it.
        patterns.insert(patterns.begin() + 7, "^60[0-9]+@");
        patterns.insert(patterns.begin() + 15, "^61([0-9]*)@example\\.com");
        patterns.insert(patterns.begin() + 23, "^(62|63)[0-9]{3,}");
        patterns.insert(patterns.begin() + 31, "^\\+4964(.*)@");
        patterns.insert(patterns.begin() + 39, "^65.*");
        // Preferences run from 10 to 400. Multiples of 20 get the replacement 0049*, the others an
        // empty one. The regular expressions fall on 80, 160, 240, 320 and 400, so all five have
        // the replacement.
        int preference = 10;
        for (const std::string& pattern : patterns) {
            // The id column holds the row number of the plan, which ties the entry to it.
            const int32_t entry = tables::dial_plan_entry.create(false);
            set(tables::dial_plan_entry, entry, "id", std::to_string(plan));
            set(tables::dial_plan_entry, entry, "preference", std::to_string(preference));
            set(tables::dial_plan_entry, entry, "trunk", std::to_string(trunk));
            set(tables::dial_plan_entry, entry, "pattern", pattern);
            set(tables::dial_plan_entry, entry, "replacement", preference % 20 ? "" : "0049*");
            preference += 10;
        }

        // A fixed seed gives the same numbers in every run, which keeps results comparable.
        std::mt19937 random(11);
        for (int i = 0; i < 10000; ++i) {
            std::string number;
            // Kinds 2 and 3 share the last branch, so half the numbers start with a bare prefix.
            // Prefixes run from 20 to 65, across the simple patterns' 20 to 54 and the regular
            // expressions' 60 to 65.
            const int kind = int(random() % 4);
            if (kind == 0)
                number = "7"; // no entry
            else if (kind == 1)
                number = "+49" + std::to_string(20 + random() % 46);
            else
                number = std::to_string(20 + random() % 46);
            // Fixed before the loop because size() grows inside it. 5 to 8 digits are added, so
            // "7" ends up 6 to 9 digits long.
            const size_t length = number.size() + 5 + random() % 4;
            while (number.size() < length)
                number += char('0' + random() % 10);
            numbers.push_back(text(number));
        }
    }
};

void BM_dialplan_evaluate(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count; the rows must be added only once.
    static plan_data d;
    int64_t found = 0;
    for (auto _ : state) {
        // One iteration is a pass over all 10,000 numbers, so 20 us per evaluation shows as 200
        // ms.
        for (const shared_string& number : d.numbers) {
            int32_t trunk = 0, preference = 0;
            bool loopback = false;
            shared_string uri, coline;
            found += dialplan_evaluate(d.plan, d.domain, d.account, number, 0, trunk, uri, preference, 0, loopback,
                                       coline) == dialplan_trunk_found;
            benchmark::DoNotOptimize(uri);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d.numbers.size()));
    // Numbers that found a trunk in one pass, a check that the plan still matches what it should.
    state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_dialplan_evaluate)->Unit(benchmark::kMillisecond);

void BM_simple_vs_regex(benchmark::State& state)
{
    const shared_string pattern("9*|1xxx|+49*");
    // The same three alternatives, with x written as . and * as .+ between the ! separators. The
    // group spans the whole number, so \1 returns it unchanged.
    const shared_string rule("!^(9.+|1...|\\+49.+)$!\\1!i");
    std::vector<shared_string> numbers;
    std::mt19937 random(5);
    const char* const heads[] = {"9", "1", "+49", "0", "2"};
    for (int i = 0; i < 1000; ++i) {
        std::string number = heads[random() % 5];
        // Adds 2 to 9 digits. Of the numbers starting with 1, only those given exactly three fit
        // 1xxx.
        const size_t length = number.size() + 2 + random() % 8;
        while (number.size() < length)
            number += char('0' + random() % 10);
        numbers.push_back(text(number));
    }
    const regex_replacement_map map;
    const int64_t variant = state.range(0);
    for (auto _ : state) {
        for (const shared_string& number : numbers) {
            if (variant == 2) {
                shared_string match;
                match = number;
                benchmark::DoNotOptimize(match);
            } else if (variant == 0) {
                bool is_simple = false;
                shared_string match;
                dialplan_simple_match(0, pattern, number, is_simple, match);
                benchmark::DoNotOptimize(match);
            } else {
                benchmark::DoNotOptimize(regex_substitute(number, rule, map));
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(numbers.size()));
}
BENCHMARK(BM_simple_vs_regex)->Arg(0)->Arg(1)->Arg(2);

} // namespace
