// Finding an account by name among 100,000 aliases in 10 domains, against a
// walk over every alias row.
//
// Baseline (release build, shared 8-core machine; targets in brackets):
//   BM_FindAccount        302 ns   linear 5.3 ms   [at least 100 times faster, at most 1 us]
#include "accounts/account_accessors.h"

#include <benchmark/benchmark.h>

#include <string>

#include "db/schema.h"

using namespace pbx;

namespace {

// Every domain holds the same 10,000 names, so 10 * 10,000 gives 100,000 aliases and a name alone
// matches ten of them; only name and domain together pick one.
constexpr int domains = 10;
constexpr int per_domain = 10000;

// The alias and account rows, in memory only (no table directory).
void fill_tables()
{
    // Both benchmarks share these rows, and the library may run each function several times, so a
    // second fill would double every alias.
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    table& aliases = tables::user_alias;
    table& users = tables::users;
    for (const char* c : {"user", "domain", "name"})
        aliases.add_indexed_column(c);
    for (const char* c : {"domain", "type", "id"})
        users.add_indexed_column(c);
    for (const char* c : {"alias", "disabled"})
        users.add_plain_column(c);
    for (int d = 1; d <= domains; ++d) {
        for (int i = 0; i < per_domain; ++i) {
            // Both rows must exist before any value is set, since each stores the other's id: the
            // alias in "user", the account in "alias".
            const int32_t account = users.create(false);
            const int32_t alias = aliases.create(false);
            aliases.set(alias, "user", shared_string(account), false, false);
            aliases.set(alias, "domain", shared_string(d), false, false);
            aliases.set(alias, "name", shared_string(("ext" + std::to_string(i)).c_str()), false, false);
            users.set(account, "domain", shared_string(d), false, false);
            users.set(account, "alias", shared_string(alias), false, false);
            users.set(account, "type", "extensions", false, false);
        }
    }
}

void BM_FindAccount(benchmark::State& state)
{
    // Filled before the timed loop, so building the rows isn't measured.
    fill_tables();
    const shared_string names[] = {"ext0", "EXT4711", "ext9999", "ext5000"};
    int n = 0;
    for (auto _ : state) {
        // The pairs repeat every 20 passes: n = 0 asks domain 1 for "ext0", n = 13 asks domain 4
        // for "EXT4711", whose stored name is lower case.
        const int32_t account = find_account(1 + n % domains, names[n % 4]);
        benchmark::DoNotOptimize(account);
        ++n;
    }
}
BENCHMARK(BM_FindAccount);

void BM_FindAccount_linear(benchmark::State& state)
{
    fill_tables();
    const table& aliases = tables::user_alias;
    const shared_string name_column("name"), domain_column("domain"), user_column("user");
    const shared_string names[] = {"ext0", "ext4711", "ext9999", "ext5000"};
    int n = 0;
    for (auto _ : state) {
        const shared_string domain(1 + n % domains);
        const shared_string& name = names[n % 4];
        int32_t account = 0;
        // An id of 0 ends the walk. The name is compared first, so the domain is read only for the
        // few rows whose name matches.
        for (int32_t id = aliases.first(); id != 0; id = aliases.next(id))
            if (aliases.get(id, name_column).equals(name) && aliases.get(id, domain_column).equals(domain)) {
                account = aliases.get(id, user_column).to_int();
                break;
            }
        benchmark::DoNotOptimize(account);
        ++n;
    }
}
BENCHMARK(BM_FindAccount_linear);

} // namespace
