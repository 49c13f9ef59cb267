// Translations are looked up on every page, e-mail and prompt. A dictionary
// of 20 languages x 300 pages x 50 entries answers three kinds of lookup: a
// hit on the page, a hit on the global page "g", and a double fallback
// (neither the page nor "g" in the language, then the page and "g" in
// English). Baseline: a three-level std::map<std::string, ...> taking the
// same steps with std::string keys. Target: at most 1.5x the baseline per
// lookup; the lookups find keys by views of the arguments and build no
// string, so they allocate nothing.
#include "web/forms/dictionary.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

using namespace pbx;

namespace {

constexpr int languages = 20, pages = 300, entries = 50;

std::string language_name(int l) { return l == 0 ? "en" : "l" + std::to_string(l); }
std::string page_name(int p) { return p == 0 ? "g" : "page_" + std::to_string(p); }
std::string entry_name(int e) { return "entry_name_" + std::to_string(e); }

shared_string ss(const std::string& s) { return shared_string(s.data(), int(s.size())); }

using baseline_map = std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>;

// Every language holds every page but for one entry each: "only_en" on "g"
// in English only.
baseline_map& baseline()
{
    static baseline_map* b = [] {
        auto* m = new baseline_map;
        for (int l = 0; l < languages; ++l)
            for (int p = 0; p < pages; ++p)
                for (int e = 0; e < entries; ++e)
                    (*m)[language_name(l)][page_name(p)][entry_name(e)] =
                        "text " + std::to_string(l) + "/" + std::to_string(p) + "/" + std::to_string(e);
        (*m)["en"]["g"]["only_en"] = "English only";
        return m;
    }();
    return *b;
}

void fill_dictionary()
{
    static const bool filled = [] {
        for (const auto& [l, ps] : baseline())
            for (const auto& [p, es] : ps)
                for (const auto& [e, t] : es)
                    dict_set(ss(p), ss(e), ss(l), ss(t));
        return true;
    }();
    (void)filled;
}

const std::string* baseline_find(const std::string& l, const std::string& p, const std::string& e)
{
    const baseline_map& b = baseline();
    const auto li = b.find(l);
    if (li == b.end())
        return nullptr;
    const auto pi = li->second.find(p);
    if (pi == li->second.end())
        return nullptr;
    const auto ei = pi->second.find(e);
    return ei == pi->second.end() ? nullptr : &ei->second;
}

std::string baseline_translate(const std::string& p, const std::string& e, const std::string& l)
{
    static const std::string g = "g", en = "en";
    if (const std::string* t = baseline_find(l, p, e))
        return *t;
    if (const std::string* t = baseline_find(l, g, e))
        return *t;
    if (l == en)
        return std::string();
    if (const std::string* t = baseline_find(en, p, e))
        return *t;
    if (const std::string* t = baseline_find(en, g, e))
        return *t;
    return std::string();
}

struct lookup_case {
    const char* page;
    const char* entry;
};
// 0: on the page, 1: on "g" (an entry the page does not hold), 2: English.
const lookup_case cases[] = {{"page_150", "entry_name_25"}, {"page_150", "entry_only_g"}, {"page_150", "only_en"}};

void add_global_entry()
{
    static const bool added = [] {
        for (int l = 0; l < languages; ++l) {
            baseline()[language_name(l)]["g"]["entry_only_g"] = "global";
            dict_set(ss("g"), ss("entry_only_g"), ss(language_name(l)), ss("global"));
        }
        return true;
    }();
    (void)added;
}

void BM_dict_translate(benchmark::State& state)
{
    fill_dictionary();
    add_global_entry();
    const lookup_case& k = cases[state.range(0)];
    const shared_string page = ss(k.page), entry = ss(k.entry), language = ss("l7");
    if (dict_translate(page, entry, language).empty())
        state.SkipWithError("no text");
    for (auto _ : state)
        benchmark::DoNotOptimize(dict_translate(page, entry, language));
}
BENCHMARK(BM_dict_translate)->Arg(0)->Arg(1)->Arg(2);

void BM_dict_translate_baseline(benchmark::State& state)
{
    baseline();
    add_global_entry();
    const lookup_case& k = cases[state.range(0)];
    const std::string page = k.page, entry = k.entry, language = "l7";
    if (baseline_translate(page, entry, language).empty())
        state.SkipWithError("no text");
    for (auto _ : state)
        benchmark::DoNotOptimize(baseline_translate(page, entry, language));
}
BENCHMARK(BM_dict_translate_baseline)->Arg(0)->Arg(1)->Arg(2);

} // namespace
