#pragma once
// The tables that call objects and legs touch ("cobjs", "legs", "colines",
// "users"), emptied and given their columns from the schema for one test,
// in memory only, and the call objects' neighbours replaced by recorders;
// what reaches the presence is watched where it comes out (presence_watch.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "call/neighbours.h"
#include "core/shared_string.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/schema.h"
#include "presence_watch.h"
#include "support/seam_override.h"

namespace call_test {

struct recorded_event {
    std::string name;
    int32_t call;
    int32_t leg;
    int32_t account;
    bool operator==(const recorded_event&) const = default;
};

struct recorded_gauges {
    int32_t domain; // -1 for the global gauges
    int32_t calls;
    int32_t legs;
    bool operator==(const recorded_gauges&) const = default;
};

inline std::vector<int32_t> dialog_refreshes;
inline std::vector<int32_t> acd_refreshes;
inline std::vector<recorded_event> events;

// The calls and legs gauges, the global ones (domain -1) and the domain's,
// as the usage counters hold them since they were last emptied.
inline std::vector<recorded_gauges> usage_gauges(int32_t domain)
{
    const int64_t now = pbx::ticks_now();
    const auto last = [now](pbx::resource_usage& counter) {
        std::vector<int32_t> history;
        counter.history(now, history);
        return history.back();
    };
    return {{-1, last(pbx::global_usage_by_name("calls_global")), last(pbx::global_usage_by_name("legs_global"))},
            {domain, last(pbx::domain_usage_by_name(domain, pbx::shared_string("calls"))),
             last(pbx::domain_usage_by_name(domain, pbx::shared_string("legs")))}};
}

inline void define(pbx::table& t, const char* name)
{
    t.clear();
    t.directory = pbx::shared_string();
    t.persistent = false;
    for (const pbx::table_definition& def : pbx::table_catalogue)
        if (std::strcmp(def.name, name) == 0)
            for (int32_t c = 0; c < def.column_count; ++c)
                t.add_column(pbx::shared_string(def.columns[c].name), def.columns[c].indexed,
                             def.columns[c].encrypted);
}

class call_tables : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 4; ++i)
            persistent_[i] = tables_[i]->persistent;
        define(pbx::tables::cobjs, "cobjs");
        define(pbx::tables::legs, "legs");
        define(pbx::tables::colines, "colines");
        define(pbx::tables::users, "users");
        pbx::tables::cobjs.create_missing = false;
        pbx::tables::legs.create_missing = false;
        dialog_refreshes.clear();
        acd_refreshes.clear();
        events.clear();
        pbx::call_neighbours.jsEmitCallEvent = [](const char* name, int32_t call, int32_t leg, int32_t account) {
            events.push_back({name, call, leg, account});
        };
        pbx::reset_resource_usage();
    }

    void TearDown() override
    {
        for (int i = 0; i < 4; ++i) {
            tables_[i]->clear();
            // Later tests of the same process find the tables as the schema
            // makes them.
            tables_[i]->persistent = persistent_[i];
        }
    }

    // A row of t with the given column values.
    static int32_t row(pbx::table& t, std::initializer_list<std::pair<const char*, std::string>> values)
    {
        const int32_t id = t.create(false);
        for (const auto& [column, value] : values)
            t.set(id, pbx::shared_string(column), pbx::shared_string(value.data(), int(value.size())), false, false);
        return id;
    }

    static std::string get(pbx::table& t, int32_t id, const char* column)
    {
        const pbx::shared_string v = t.get(id, pbx::shared_string(column));
        return std::string(v.data(), size_t(v.length()));
    }

    test_support::seam_override<pbx::call_object_services> saved_{pbx::call_neighbours};
    // The busy-lamp states the presence publishes and the domains whose web
    // clients get the agent-group list.
    presence_watch presence_{[](int32_t account) { dialog_refreshes.push_back(account); },
                             [](int32_t domain) { acd_refreshes.push_back(domain); }};
    pbx::table* const tables_[4] = {&pbx::tables::cobjs, &pbx::tables::legs, &pbx::tables::colines,
                                    &pbx::tables::users};
    bool persistent_[4] = {};
};

} // namespace call_test
