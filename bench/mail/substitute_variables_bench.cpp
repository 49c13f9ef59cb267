// Placeholder substitution as action URLs, dial plans and provisioning
// texts use it: a 300-byte text with 6 placeholders against a map of 8
// variables, against a reference that runs std::regex_replace once per
// variable over the text (regexes compiled once). Both outputs are checked
// equal before timing.
//
// Baseline (release build, shared 8-core machine; targets in brackets):
//   BM_SubstituteVariables   261 ns CPU (3.8 million/s)  regex 37 us CPU (27,000/s)
//   [at least 1,000,000 expansions/s on one core, at least 5 times the
//   regex reference]
#include "mail/templates/template_expansion.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace pbx;

namespace {

const std::vector<std::pair<std::string, std::string>> variables = {
    {"account", "41"},           {"cnam", "Smith+%26+Sons"}, {"domain", "pbx.example.test"},
    {"from", "%2b4930555012"},   {"inbound", "true"},        {"local", "%2b4930555041"},
    {"remote", "%2b4930555012"}, {"to", "%2b4930555041"},
};

std::string make_text()
{
    std::string text = "https://crm.example.test/api/v2/calls/event?type=ring&account={account}&caller={from}"
                       "&callee={to}&name={cnam}&direction-inbound={inbound}&tenant={domain}&source=telephone"
                       "-system&format=json&version=2&";
    while (text.size() < 300)
        text += "x";
    return text;
}

template_variables make_map()
{
    template_variables map;
    for (const auto& [name, value] : variables)
        map[shared_string(name.data(), int(name.size()))] = shared_string(value.data(), int(value.size()));
    return map;
}

struct regex_reference {
    std::vector<std::pair<std::regex, std::string>> rules;
    regex_reference()
    {
        for (const auto& [name, value] : variables)
            rules.emplace_back(std::regex("\\{" + name + "\\}"), value);
    }
    std::string run(std::string text) const
    {
        for (const auto& [rule, value] : rules)
            text = std::regex_replace(text, rule, value);
        return text;
    }
};

void check_equal()
{
    static bool checked = false;
    if (checked)
        return;
    checked = true;
    const std::string text = make_text();
    const shared_string ours = substitute_variables(shared_string(text.data(), int(text.size())), make_map());
    const std::string reference = regex_reference().run(text);
    if (std::string(ours.data(), size_t(ours.length())) != reference || reference == text) {
        std::fprintf(stderr, "outputs differ:\n%s\n%s\n", ours.data(), reference.c_str());
        std::abort();
    }
}

void BM_SubstituteVariables(benchmark::State& state)
{
    check_equal();
    const std::string t = make_text();
    const shared_string text(t.data(), int(t.size()));
    const template_variables map = make_map();
    for (auto _ : state)
        benchmark::DoNotOptimize(substitute_variables(text, map));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubstituteVariables);

void BM_RegexReference(benchmark::State& state)
{
    check_equal();
    const std::string text = make_text();
    const regex_reference reference;
    for (auto _ : state)
        benchmark::DoNotOptimize(reference.run(text));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegexReference);

} // namespace
