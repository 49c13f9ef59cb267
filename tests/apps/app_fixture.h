#pragma once
// The fixture of the call application tests: a fresh database in a
// temporary data root (call_test::call_rows) with the real tables, call
// objects, legs, call timers and routing. Builders make the domains,
// accounts, call objects and legs the applications read; what was posted to
// the server half is read back with drain(), the dialog states among the
// recorded lines of call_test::seen. Fakes stand only for the services of
// subsystems not built yet: the applications' own entries in
// call_applications record into `seen` (call_rows), and the hook records of
// the accounts and of the applications are put back after every test, so a
// test may set a member of them freely.
//
//     const int32_t d = domain("a.example.com", {{"country_code", "1"}, {"area_code", "212"}});
//     const int32_t a = account(d, "attendants", "800");
//     const int32_t call = call_object(d, {{"type", "attendant"}, {"iu", num(a)}});
//     const int32_t caller = leg(call, "port-1");
//     { pbx::attendant x(call); x.state = "welcome"; }
//     EXPECT_EQ(get(pbx::tables::cobjs, call, "is"), "welcome");
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "apps/mailbox/pin_lock.h"
#include "apps/neighbours.h"
#include "call/call_rows.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_registry.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "support/server_queue.h"

namespace apps_test {

using call_test::num;
using call_test::seen;
using call_test::str;
using call_test::text;

// One message to the server half: its type and fields.
using test_support::bus_message;

class app_fixture : public call_test::call_rows {
protected:
    void SetUp() override
    {
        call_rows::SetUp();
        drain();
        seen.clear();
        // Account ids start again with every database.
        pbx::mailbox_pin_records_clear();
    }
    void TearDown() override
    {
        drain();
        call_rows::TearDown();
    }

    // ---- builders ----

    static void set_columns(pbx::table& t, int32_t row, const std::map<std::string, std::string>& values)
    {
        for (const auto& [column, value] : values)
            t.set(row, text(column), text(value), false, false);
    }
    static int32_t add(pbx::table& t, const std::map<std::string, std::string>& values)
    {
        const int32_t row = t.create(false);
        set_columns(t, row, values);
        return row;
    }

    // A domain reached by its name, with further "domains" columns.
    static int32_t domain(const std::string& name, const std::map<std::string, std::string>& values = {})
    {
        const int32_t d = add(pbx::tables::domains, values);
        pbx::tables::domains.set(d, "name", text(name), false, false);
        add(pbx::tables::domain_alias, {{"domain", num(d)}, {"name", name}});
        return d;
    }
    // An account of the type ("extensions", "attendants", "hunts", "acds",
    // "ivrnodes", "alerts", ...) in the domain, with its primary alias and
    // a row of the type's table holding the settings (users "id").
    static int32_t account(int32_t domain, const std::string& type, const std::string& name,
                           const std::map<std::string, std::string>& settings = {})
    {
        const int32_t a = add(pbx::tables::users, {{"domain", num(domain)}, {"type", type}});
        if (pbx::is_table_name(text(type))) {
            const int32_t row = add(pbx::find_table(text(type)), settings);
            pbx::tables::users.set(a, "id", pbx::shared_string(row), false, false);
        }
        const int32_t alias = add(pbx::tables::user_alias, {{"user", num(a)}, {"domain", num(domain)}, {"name", name}});
        pbx::tables::users.set(a, "alias", pbx::shared_string(alias), false, false);
        return a;
    }
    // A call object of the domain with further "cobjs" columns.
    static int32_t call_object(int32_t domain, const std::map<std::string, std::string>& values = {})
    {
        const int32_t call = add(pbx::tables::cobjs, values);
        pbx::tables::cobjs.set(call, "domain", pbx::shared_string(domain), false, false);
        return call;
    }
    // A leg of the call whose dialog is the call port; the first leg of a
    // call becomes its primary leg.
    static int32_t leg(int32_t call, const std::string& port, const std::map<std::string, std::string>& values = {})
    {
        const int32_t l = add(pbx::tables::legs, values);
        pbx::tables::legs.set(l, "ref", pbx::shared_string(call), false, false);
        pbx::tables::legs.set(l, "id", text(port), false, false);
        if (pbx::tables::cobjs.get(call, "leg").empty())
            pbx::tables::cobjs.set(call, "leg", pbx::shared_string(l), false, false);
        return l;
    }

    // ---- what the code did ----

    // The messages posted to the server half since the last drain.
    static std::vector<bus_message> drain() { return test_support::drain_server_queue<bus_message>(); }

    test_support::seam_override<pbx::account_neighbours> saved_accounts_{pbx::accounts_neighbours};
    test_support::seam_override<pbx::app_neighbours> saved_apps_{pbx::apps_neighbours};
};

} // namespace apps_test
