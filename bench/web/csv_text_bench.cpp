// Every CSV import takes its text apart with split_lines and
// split_csv_line. A text of 10,000 lines of 10 fields, against a naive
// splitter that reads lines with std::getline and copies every field into
// a std::string. Target: at least 2x faster (the fields here are views of
// the text).
#include "web/forms/csv_text.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

using namespace pbx;

namespace {

const std::string& csv_input()
{
    static const std::string text = [] {
        std::string t;
        for (int line = 0; line < 10000; ++line) {
            for (int f = 0; f < 10; ++f) {
                if (f)
                    t += ';';
                t += f % 3 == 0 ? "\"quoted field " + std::to_string(f) + "\"" : "value" + std::to_string(line * f);
            }
            t += "\r\n";
        }
        return t;
    }();
    return text;
}

void BM_csv_split(benchmark::State& state)
{
    const shared_string input(csv_input().data(), int(csv_input().size()));
    int64_t fields = 0;
    for (auto _ : state) {
        shared_string text = input, line, field;
        while (!text.empty()) {
            split_lines(line, text);
            do {
                split_csv_line(field, line, ';');
                ++fields;
                benchmark::DoNotOptimize(field);
            } while (!line.empty());
        }
    }
    if (fields != int64_t(state.iterations()) * 100000)
        state.SkipWithError("fields lost");
    state.SetItemsProcessed(fields);
}
BENCHMARK(BM_csv_split);

void BM_csv_split_baseline(benchmark::State& state)
{
    int64_t fields = 0;
    for (auto _ : state) {
        std::istringstream in(csv_input());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields_in(line);
            std::string field;
            while (std::getline(fields_in, field, ';')) {
                ++fields;
                benchmark::DoNotOptimize(field);
            }
        }
    }
    state.SetItemsProcessed(fields);
}
BENCHMARK(BM_csv_split_baseline);

} // namespace
