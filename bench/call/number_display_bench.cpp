// Display formats over 10,000 German global numbers in a domain of country
// 49 and area code 030, the numbers spread evenly over every German area
// code (so mostly 4- and 5-digit codes).
//   BM_format_phone_number_de: format_phone_number, the area codes looked
//     up in the constant set's bits.
//   BM_format_phone_number_de_naive: the baseline, the same steps (the
//     domain's codes read from the table, the own area, the split) with the
//     code list scanned linearly for each prefix length.
//   BM_split_by_area_codes_de and BM_split_by_area_codes_de_naive: the
//     split alone, on the national digits.
// Targets: at least 20 times the baseline's speed, at most 1 µs per number.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "call/dialplan/area_code_tables.h"
#include "call/dialplan/number_display.h"
#include "db/schema.h"
#include "db/table.h"

using namespace pbx;

namespace {

struct german_numbers {
    int32_t domain;
    std::vector<shared_string> numbers;
    std::vector<shared_string> national;

    german_numbers()
    {
        for (const char* column : {"country_code", "area_code"})
            tables::domains.add_plain_column(column);
        domain = tables::domains.create(false);
        tables::domains.set(domain, "country_code", "49", false, false);
        tables::domains.set(domain, "area_code", "030", false, false);
        const std::span<const int32_t> codes = german_area_codes.codes;
        std::mt19937 random(49);
        for (int i = 0; i < 10000; ++i) {
            std::string number = "+49" + std::to_string(codes[random() % codes.size()]);
            while (number.size() < 14)
                number += char('0' + random() % 10);
            numbers.emplace_back(number.data(), int(number.size()));
            national.emplace_back(number.data() + 3, int(number.size() - 3));
        }
    }
};

const german_numbers& data()
{
    static const german_numbers d;
    return d;
}

std::string bytes_of(const shared_string& s, int from = 0)
{
    std::string out;
    for (int i = from; i < s.length(); ++i)
        out += s.at(i);
    return out;
}

shared_string text(const std::string& s)
{
    return shared_string(s.data(), int(s.size()));
}

// The split with a linear scan of the code list for each prefix length.
shared_string naive_split(const std::string& digits)
{
    const std::span<const int32_t> codes = german_area_codes.codes;
    for (size_t length = 5; length >= 2; --length) {
        const size_t taken = std::min(length, digits.size());
        const int32_t value = int32_t(std::stol("0" + digits.substr(0, taken)));
        if (std::find(codes.begin(), codes.end(), value) != codes.end())
            return text("0" + digits.substr(0, taken) + "-" + (digits.size() > length ? digits.substr(length) : ""));
    }
    return text("0" + digits);
}

// The German rule of format_phone_number with that split.
shared_string naive_format_de(int32_t domain, const shared_string& number)
{
    static const shared_string country_code("country_code");
    static const shared_string area_code("area_code");
    if (number.length() <= 5 || number.at(0) != '+')
        return number;
    const shared_string country = tables::domains.get(domain, country_code);
    if (!country.is_number() || !country.equals("49"))
        return number;
    std::string area = bytes_of(tables::domains.get(domain, area_code));
    if (!area.empty() && area[0] == '0')
        area.erase(0, 1);
    const std::string digits = bytes_of(number, 3);
    if (!area.empty() && digits.compare(0, area.size(), area) == 0)
        return text(digits.substr(area.size()));
    return naive_split(digits);
}

void items(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(data().numbers.size()));
}

void BM_format_phone_number_de(benchmark::State& state)
{
    const german_numbers& d = data();
    for (auto _ : state)
        for (const shared_string& number : d.numbers)
            benchmark::DoNotOptimize(format_phone_number(d.domain, number));
    items(state);
}
BENCHMARK(BM_format_phone_number_de);

void BM_format_phone_number_de_naive(benchmark::State& state)
{
    const german_numbers& d = data();
    for (auto _ : state)
        for (const shared_string& number : d.numbers)
            benchmark::DoNotOptimize(naive_format_de(d.domain, number));
    items(state);
}
BENCHMARK(BM_format_phone_number_de_naive);

void BM_split_by_area_codes_de(benchmark::State& state)
{
    const german_numbers& d = data();
    for (auto _ : state)
        for (const shared_string& digits : d.national)
            benchmark::DoNotOptimize(split_by_area_codes(german_area_codes, digits));
    items(state);
}
BENCHMARK(BM_split_by_area_codes_de);

void BM_split_by_area_codes_de_naive(benchmark::State& state)
{
    const german_numbers& d = data();
    for (auto _ : state)
        for (const shared_string& digits : d.national)
            benchmark::DoNotOptimize(naive_split(bytes_of(digits)));
    items(state);
}
BENCHMARK(BM_split_by_area_codes_de_naive);

} // namespace
