// The strength of a password against the policy "medium", as each
// registration's credential list asks it of the web password, against the
// four class scores summed one walk per class (how the strength was found
// before: the same answer).
//
// Release build, one core (12) of the shared machine, medians of 5
// repetitions (standard deviation):
//   BM_PasswordStrength/8             47 ns (3)    the policy read included
//   BM_PasswordStrength/32            60 ns (3)
//   BM_PasswordStrength_by_class/8   188 ns (17)
//   BM_PasswordStrength_by_class/32  608 ns (63)
#include "accounts/password_rules.h"

#include <benchmark/benchmark.h>

#include <string>

#include "core/settings_reader.h"

using namespace pbx;

namespace {

shared_string medium_policy(int index) { return index == setting_password_policy ? "medium" : shared_string(); }

// Passwords of the length given, of all four classes.
shared_string password_of_length(int length)
{
    static const char chars[] = "aZ3!kQ7$mX1?";
    std::string out;
    for (int i = 0; i < length; ++i)
        out.push_back(chars[size_t(i) % (sizeof chars - 1)]);
    return shared_string(out.data(), int(out.size()));
}

void BM_PasswordStrength(benchmark::State& state)
{
    ctrl_read_registry = medium_policy;
    const shared_string password = password_of_length(int(state.range(0)));
    for (auto _ : state) {
        bool strong = password_strength(password);
        benchmark::DoNotOptimize(strong);
    }
    ctrl_read_registry = default_settings_reader;
}
BENCHMARK(BM_PasswordStrength)->Arg(8)->Arg(32);

void BM_PasswordStrength_by_class(benchmark::State& state)
{
    const shared_string password = password_of_length(int(state.range(0)));
    for (auto _ : state) {
        int score = 0;
        for (const char* c : {password_digits, password_upper, password_lower, password_specials})
            score += class_score(password, c);
        bool strong = score >= 120;
        benchmark::DoNotOptimize(strong);
    }
}
BENCHMARK(BM_PasswordStrength_by_class)->Arg(8)->Arg(32);

} // namespace
