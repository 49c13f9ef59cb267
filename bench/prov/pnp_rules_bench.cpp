// The web server's test of a request path without a session: a path that
// no rule matches, against a system rule set of 300 rules with 1,000
// patterns, PROV logging below level 9. Baseline: a bare loop of
// pnp_pattern_match over the same patterns with the same path tails.
// Targets: match_pnp_request at most 1.2x the baseline, and under 50 us
// per call (no failure-log bookkeeping while the level is off).
#include "prov/rules/pnp_rules.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/logging.h"
#include "db/schema.h"
#include "db/table.h"

using namespace pbx;

namespace {

struct rules {
    std::vector<shared_string> patterns;
    std::vector<shared_string> tails;
    rules()
    {
        for (const table_definition& t : table_catalogue)
            for (int32_t c = 0; c < t.column_count; ++c) {
                if (t.plain)
                    t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
                else
                    t.indexed->add_column(t.columns[c].name, t.columns[c].indexed);
            }
        std::string text = "<plug-and-play>";
        int made = 0;
        for (int rule = 0; rule < 300; ++rule) {
            text += "<file name=\"r" + std::to_string(rule) + ".cfg\" encoding=\"xml\"><vendor>v</vendor>";
            const int count = rule < 100 ? 4 : 3;  // 100 * 4 + 200 * 3 = 1,000
            for (int p = 0; p < count; ++p, ++made) {
                // Every fourth pattern has a folder, so it meets two segments; the
                // path fails each pattern, the last one at its last digit.
                char number[8];
                snprintf(number, sizeof number, "%03d", made);
                std::string pattern = (made % 4 == 0 ? "cfg" + std::string(number) + "/" : std::string()) +
                                      "m" + number + "############.cfg";
                text += "<pattern mac=\"1\">" + pattern + "</pattern>";
            }
            text += "</file>";
        }
        text += "</plug-and-play>";
        std::set<int32_t> rows;
        load_pnp_xml(0, shared_string(text.data(), int(text.size())), true, rows);
        for (const auto& [name, rule] : pnp_rule_sets[0])
            for (const auto& [pattern, position] : rule.patterns) {
                patterns.push_back(pattern);
                tails.push_back(pattern.find("/") >= 0 ? shared_string("prov/m999001565ABCDEZ.cfg")
                                                       : shared_string("m999001565ABCDEZ.cfg"));
            }
    }
};

rules& set_up()
{
    static rules r;
    global_log.levels[log_category_prov] = 5;
    return r;
}

const shared_string path("phones/prov/m999001565ABCDEZ.cfg");

void match_pnp_request_no_match(benchmark::State& state)
{
    set_up();
    shared_string file;
    for (auto _ : state) {
        const bool matched = match_pnp_request(shared_string("pbx.example"), path, shared_string("Phone/1.0"), file);
        benchmark::DoNotOptimize(matched);
    }
}

void bare_pattern_loop(benchmark::State& state)
{
    rules& r = set_up();
    if (r.patterns.size() != 1000)
        state.SkipWithError("not 1,000 patterns");
    shared_string captured;
    for (auto _ : state) {
        bool any = false;
        for (size_t i = 0; i < r.patterns.size(); ++i)
            any |= pnp_pattern_match(r.tails[i], r.patterns[i], captured);
        benchmark::DoNotOptimize(any);
    }
}

} // namespace

BENCHMARK(match_pnp_request_no_match);
BENCHMARK(bare_pattern_loop);
