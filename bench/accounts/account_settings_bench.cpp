// Reading an account setting by column name, against the two direct table
// reads a caller would make knowing where the column lives (the type row's
// id from "users", then the value from "extensions").
//
// Baseline (release build, shared 8-core machine under a load of 10-13,
// medians of 5 repetitions; targets in brackets):
//   BM_GetAccountSetting/0          81-89 ns   (an "extensions" column)
//   BM_GetAccountSetting/1          82-85 ns   (a "users" column of an extension)
//   BM_GetAccountSetting_two_gets   99-131 ns  [at most 2x this, at most 300 ns]
#include "accounts/account_settings.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "db/schema.h"

using namespace pbx;

namespace {

constexpr int accounts = 10000;

// Extension accounts with their "extensions" rows, in memory only.
const std::vector<int32_t>& extension_accounts()
{
    static std::vector<int32_t> ids;
    if (!ids.empty())
        return ids;
    table& users = tables::users;
    table& extensions = tables::extensions;
    for (const char* c : {"type", "id"})
        users.add_indexed_column(c);
    users.add_plain_column("ani");
    extensions.add_plain_column("first_name");
    extensions.add_plain_column("cfb");
    for (int i = 0; i < accounts; ++i) {
        const int32_t row = extensions.create(false);
        extensions.set(row, "first_name", "Ann", false, false);
        const int32_t account = users.create(false);
        users.set(account, "type", "extensions", false, false);
        users.set(account, "id", shared_string(row), false, false);
        users.set(account, "ani", "4930123", false, false);
        ids.push_back(account);
    }
    return ids;
}

void BM_GetAccountSetting(benchmark::State& state)
{
    const std::vector<int32_t>& ids = extension_accounts();
    const shared_string column(state.range(0) == 0 ? "first_name" : "ani");
    size_t n = 0;
    for (auto _ : state) {
        shared_string value = get_account_setting(ids[n % ids.size()], column);
        benchmark::DoNotOptimize(value);
        n += 7;
    }
}
BENCHMARK(BM_GetAccountSetting)->Arg(0)->Arg(1);

void BM_GetAccountSetting_two_gets(benchmark::State& state)
{
    const std::vector<int32_t>& ids = extension_accounts();
    const shared_string column("first_name"), id_column("id");
    size_t n = 0;
    for (auto _ : state) {
        const int32_t row = tables::users.get(ids[n % ids.size()], id_column).to_int();
        shared_string value = tables::extensions.get(row, column);
        benchmark::DoNotOptimize(value);
        n += 7;
    }
}
BENCHMARK(BM_GetAccountSetting_two_gets);

} // namespace
