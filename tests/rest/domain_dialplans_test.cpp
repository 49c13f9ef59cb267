// The dial plans of a domain: /rest/domain/<d>/dialplans (the list, the
// area codes, creating and deleting a plan) and edit_dialplan (one plan of
// the domain with its entries, read and replaced).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/dialplan/phone_dialplans.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"

namespace domain_dialplans_test_cpp {

using namespace pbx;
using namespace rest_test;

// Each test starts from four plans that differ in what the domain pbx.test may do with them: two
// of its own, one of which is in use, and a global and a private one of the other domain. The
// helpers write rows straight into the tables, the tests then send requests through call() under
// different sessions, and the results are checked both in the answer and in the tables. The three
// trunks repeat the same split of own, foreign global and foreign private for the entries of a
// plan.
class domain_dialplans : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        // The order of creation matters: the list test expects Local, Shared, Used in id order, so
        // a plan added between these moves the expected text.
        own = add_plan(domain, "Local", "");
        foreign_global = add_plan(other_domain, "Shared", "true");
        foreign_private = add_plan(other_domain, "Theirs", "");
        used = add_plan(domain, "Used", "");
        // The reference comes from the other domain on purpose: a plan of pbx.test counts as in
        // use even when the domain pointing at it is a different one.
        tables::domains.set(other_domain, "default_dialplan", shared_string(used), true, false);
        own_trunk = add_trunk(domain, "");
        global_trunk = add_trunk(other_domain, "true");
        private_trunk = add_trunk(other_domain, "");
    }
    void TearDown() override
    {
        clear_phone_dialplans();
        // The settings live outside the fixture object, so the "false" that one test stores under
        // 206 would otherwise still be there for the next test.
        web_test::settings.erase(206);
        domain_admin_fixture::TearDown();
    }
    // The owner is stored as the text of the domain's number. An empty global text makes a private
    // plan, "true" a shared one.
    static int32_t add_plan(int32_t in_domain, const char* name, const char* global)
    {
        const int32_t plan = tables::dial_plan.create(false);
        tables::dial_plan.set(plan, "domain", shared_string(in_domain), false, false);
        tables::dial_plan.set(plan, "global", global, false, false);
        tables::dial_plan.set(plan, "name", name, true, false);
        return plan;
    }
    static int32_t add_trunk(int32_t in_domain, const char* global)
    {
        const int32_t trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "domain", shared_string(in_domain), false, false);
        tables::trunks.set(trunk, "global", global, true, false);
        return trunk;
    }
    // The "id" column holds the number of the plan the entry belongs to, not the entry's own
    // number, which is the returned row. entries_of() finds the entries by that column.
    static int32_t add_entry(int32_t plan, const char* pattern, int32_t trunk)
    {
        const int32_t row = tables::dial_plan_entry.create(false);
        tables::dial_plan_entry.set(row, "id", shared_string(plan), false, false);
        tables::dial_plan_entry.set(row, "trunk", shared_string(trunk), false, false);
        tables::dial_plan_entry.set(row, "pattern", pattern, true, false);
        return row;
    }
    std::string plan_col(int32_t plan, const char* column) { return str(tables::dial_plan.get(plan, column)); }
    std::string entry_col(int32_t row, const char* column) { return str(tables::dial_plan_entry.get(row, column)); }
    std::vector<int32_t> entries_of(int32_t plan)
    {
        std::vector<int32_t> out;
        const resultset rows = tables::dial_plan_entry.list(shared_string("id"), shared_string(plan));
        // The end of the result is recognised by a value that is not above zero, so the loop
        // relies on row ids being positive; an empty result ends it at once.
        for (resultset::iterator it = rows.begin(); *it > 0; it.next())
            out.push_back(*it);
        return out;
    }
    // Built on each call because own is still 0 until SetUp() has created the plan.
    std::string edit_path() { return "/rest/domain/pbx.test/edit_dialplan?dialplan=" + std::to_string(own); }

    int32_t own = 0, foreign_global = 0, foreign_private = 0, used = 0;
    int32_t own_trunk = 0, global_trunk = 0, private_trunk = 0;
};

// The whole body is compared, so the test also proves that the private plan "Theirs" is absent and
// fixes the order of the members. With this data "local" is true for the domain's own plans and
// "indomain" for the global plan of the other domain.
TEST_F(domain_dialplans, list_joins_own_and_global_plans_in_id_order_and_shows_the_area_codes_on_request)
{
    // The plan id is expected as quoted text while the flags are bare booleans. Only "Used" has
    // "inuse" true, through the default_dialplan set in SetUp().
    const std::string expected =
        "[{\"name\":\"Local\",\"value\":\"" + std::to_string(own) +
        "\",\"global\":false,\"local\":true,\"indomain\":false,\"inuse\":false},"
        "{\"name\":\"Shared\",\"value\":\"" + std::to_string(foreign_global) +
        "\",\"global\":true,\"local\":false,\"indomain\":true,\"inuse\":false},"
        "{\"name\":\"Used\",\"value\":\"" + std::to_string(used) +
        "\",\"global\":false,\"local\":true,\"indomain\":false,\"inuse\":true}]";
    const answer a = call(domain_admin(), "GET", "/rest/domain/pbx.test/dialplans");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, expected);

    // The areas are loaded with zz before ab and expected back sorted by name. The escaped
    // ampersand has to come out as a plain one, and the codes 9 and 30 are not part of the answer.
    load_area_codes(shared_string("<codes><area name=\"zz\" description=\"Zed\">9</area>"
                                  "<area name=\"ab\" description=\"A &amp; B\">30</area></codes>"));
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/dialplans?area=true").body,
              "[{\"name\":\"ab\",\"description\":\"A & B\"},{\"name\":\"zz\",\"description\":\"Zed\"}]");
    // An ordinary user's session is refused even for reading the list.
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/domain/pbx.test/dialplans").status, 403);
}

// Names have to be unique within one domain only, and a refused request must leave no row behind.
TEST_F(domain_dialplans, create_answers_the_new_id_and_refuses_empty_or_taken_names)
{
    const answer made = call(domain_admin(), "POST", "/rest/domain/pbx.test/dialplans", "{\"name\":\"Theirs\"}");
    ASSERT_EQ(made.status, 200); // the other domain's name is free here
    // The answer to a creation is the bare id, not a JSON object. The ASSERT above stops the test
    // first if the request failed, since std::stoi throws on text that is not a number.
    const int32_t plan = std::stoi(made.body);
    EXPECT_EQ(plan_col(plan, "domain"), std::to_string(domain));
    EXPECT_EQ(plan_col(plan, "name"), "Theirs");
    // A plan made this way starts out private to its domain.
    EXPECT_EQ(plan_col(plan, "global"), "");

    // The bodies are, in order, a name already taken in this domain, an empty name, a name that is
    // not a string, JSON that is not an object, and text that is not JSON. They all get the same
    // 404 and the same log line.
    for (const char* body : {"{\"name\":\"Local\"}", "{\"name\":\"\"}", "{\"name\":7}", "[]", "not json"}) {
        SCOPED_TRACE(body);
        // Without clearing, the message logged for an earlier body would satisfy the check for a
        // later one.
        env->log->clear();
        const int32_t before = tables::dial_plan.size();
        EXPECT_EQ(call(domain_admin(), "PUT", "/rest/domain/pbx.test/dialplans", body).status, 404);
        EXPECT_EQ(tables::dial_plan.size(), before);
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain settings")) << env->log->all();
    }
}

// The status tells whether the plan can be reached from this domain, the body whether it was
// deleted: a plan in use gives 200 with "false", a plan out of reach gives 404.
TEST_F(domain_dialplans, delete_removes_an_unused_plan_and_keeps_one_in_use)
{
    // Having entries does not count as being in use, so this plan can still be deleted.
    add_entry(own, "*", own_trunk);
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/dialplans?id=" + std::to_string(own)).body,
              "true");
    EXPECT_FALSE(tables::dial_plan.exists(own));

    env->log->clear();
    const answer kept = call(domain_admin(), "DELETE", "/rest/domain/pbx.test/dialplans?id=" + std::to_string(used));
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(kept.body, "false");
    EXPECT_TRUE(tables::dial_plan.exists(used));
    // The log names the domain that refers to the plan, other.test, and not pbx.test, which owns
    // it.
    EXPECT_TRUE(env->log->has("1 REST: Cannot delete dial plan because it is still in use: domain other.test"))
        << env->log->all();

    // Another domain's plans: a global one only for a system administrator,
    // a private one never through this domain.
    const std::string global_path = "/rest/domain/pbx.test/dialplans?id=" + std::to_string(foreign_global);
    EXPECT_EQ(call(domain_admin(), "DELETE", global_path).status, 404);
    EXPECT_TRUE(tables::dial_plan.exists(foreign_global));
    // The stronger session is used here to show that the refusal depends on the plan being
    // private, not on missing rights.
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/domain/pbx.test/dialplans?id=" + std::to_string(foreign_private))
                  .status,
              404);
    EXPECT_TRUE(tables::dial_plan.exists(foreign_private));
    // This is the same path that gave the domain administrator 404 above, so the session alone
    // makes the difference.
    EXPECT_EQ(call(system_admin(), "DELETE", global_path).body, "true");
    EXPECT_FALSE(tables::dial_plan.exists(foreign_global));
}

// With setting 206 at "false" a domain administrator can still read the list and a single plan,
// but gets 403 for creating, deleting and editing. The system administrator is not bound by the
// setting.
TEST_F(domain_dialplans, plan_editing_follows_dp_dom_admin_while_reading_stays_open)
{
    web_test::settings[206] = "false";
    struct case_ {
        const char* method;
        std::string path;
        const char* body;
        int domain_admin_status;
    } const cases[] = {
        {"GET", "/rest/domain/pbx.test/dialplans", "", 200},
        {"POST", "/rest/domain/pbx.test/dialplans", "{\"name\":\"New\"}", 403},
        {"DELETE", "/rest/domain/pbx.test/dialplans?id=" + std::to_string(own), "", 403},
        {"GET", edit_path(), "", 200},
        {"POST", edit_path(), "{\"name\":\"Renamed\"}", 403},
        {"PUT", edit_path(), "{\"name\":\"Renamed\"}", 403},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.path);
        EXPECT_EQ(call(domain_admin(), k.method, k.path, k.body).status, k.domain_admin_status);
    }
    // A 403 status alone would not show that nothing happened, so the name and the row are checked
    // after the refused edits and the refused deletion.
    EXPECT_EQ(plan_col(own, "name"), "Local");
    EXPECT_TRUE(tables::dial_plan.exists(own));
    // The request refused in the loop now succeeds, which shows that its path and body were valid
    // and only the session was in the way.
    EXPECT_EQ(call(system_admin(), "POST", edit_path(), "{\"name\":\"Renamed\"}").body, "true");
    EXPECT_EQ(plan_col(own, "name"), "Renamed");
}

// Reading returns the plan's own fields and its entries under "dps", with entry ids and trunks as
// text. "dnc" reads true as long as the column was never set, and an entry may use a global trunk
// of another domain.
TEST_F(domain_dialplans, edit_reads_a_plan_of_the_domain_only)
{
    const int32_t first = add_entry(own, "1*", own_trunk);
    const int32_t second = add_entry(own, "*", global_trunk);
    tables::dial_plan_entry.set(second, "preference", "100", true, false);
    // The quote inside the value checks that the answer escapes it as JSON needs.
    tables::dial_plan.set(own, "glob", "x\"y", true, false);
    const answer a = call(domain_admin(), "GET", edit_path());
    EXPECT_EQ(a.body, "{\"name\":\"Local\",\"global\":false,\"glob\":\"x\\\"y\",\"dnc\":true,\"dps\":["
                      "{\"id\":\"" + std::to_string(first) + "\",\"preference\":\"\",\"trunk\":\"" +
                          std::to_string(own_trunk) +
                          "\",\"pattern\":\"1*\",\"replacement\":\"\",\"cmc\":\"\",\"sf\":\"\",\"dis\":\"\"},"
                          "{\"id\":\"" + std::to_string(second) + "\",\"preference\":\"100\",\"trunk\":\"" +
                          std::to_string(global_trunk) +
                          "\",\"pattern\":\"*\",\"replacement\":\"\",\"cmc\":\"\",\"sf\":\"\",\"dis\":\"\"}]}");
    tables::dial_plan.set(own, "dnc", "false", true, false);
    EXPECT_NE(call(domain_admin(), "GET", edit_path()).body.find("\"dnc\":false"), std::string::npos);

    // The global plan of the other domain appears in the list but cannot be opened here, not even
    // by the system administrator. 0 and 999 stand for ids without a plan, so the fixture must not
    // create enough plans to reach 999.
    for (int32_t plan : {foreign_global, foreign_private, 0, 999}) {
        SCOPED_TRACE(plan);
        env->log->clear();
        const std::string path = "/rest/domain/pbx.test/edit_dialplan?dialplan=" + std::to_string(plan);
        EXPECT_EQ(call(system_admin(), "GET", path).status, 404);
        EXPECT_EQ(call(domain_admin(), "POST", path, "{\"name\":\"Taken\"}").status, 404);
        // The log is looked at after both requests, so a line from either the GET or the POST is
        // enough.
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain userlist")) << env->log->all();
    }
    EXPECT_EQ(plan_col(foreign_global, "name"), "Shared");
    EXPECT_EQ(call(domain_admin(), "PATCH", edit_path()).status, 404);
}

// Saving replaces the whole set of entries: a row named by its text id is updated in place, other
// entries are created anew, and old rows that the body does not name are removed.
TEST_F(domain_dialplans, edit_replaces_the_entries_and_skips_foreign_trunks)
{
    const int32_t kept = add_entry(own, "1*", own_trunk);
    const int32_t renumbered = add_entry(own, "2*", own_trunk);
    const int32_t dropped = add_entry(own, "3*", own_trunk);
    // Four entries are sent: one with a text id, one with a number as id, one on the other
    // domain's private trunk, and one with an empty trunk and a number as preference. The row for
    // "3*" is not mentioned at all.
    const std::string body =
        "{\"name\":\"Renamed\",\"glob\":\"g\",\"dnc\":false,\"global\":true,\"dps\":["
        "{\"id\":\"" + std::to_string(kept) + "\",\"preference\":\"5\",\"trunk\":\"" + std::to_string(own_trunk) +
        "\",\"pattern\":\"1*\",\"replacement\":\"r\",\"cmc\":\"c\",\"sf\":\"s\",\"dis\":\"true\"},"
        "{\"id\":" + std::to_string(renumbered) + ",\"pattern\":\"2*\",\"trunk\":\"" + std::to_string(global_trunk) +
        "\"},"
        "{\"pattern\":\"4*\",\"trunk\":\"" + std::to_string(private_trunk) + "\"},"
        "{\"pattern\":\"5*\",\"trunk\":\"\",\"preference\":7}]}";
    EXPECT_EQ(call(domain_admin(), "POST", edit_path(), body).body, "true");
    EXPECT_EQ(plan_col(own, "name"), "Renamed");
    EXPECT_EQ(plan_col(own, "glob"), "g");
    EXPECT_EQ(plan_col(own, "dnc"), "false");
    EXPECT_EQ(plan_col(own, "global"), ""); // a domain administrator never publishes a plan

    const std::vector<int32_t> rows = entries_of(own);
    // Of the four entries sent only the one on the private trunk is skipped, which leaves three.
    // This has to be an ASSERT because the checks below index up to rows[2].
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], kept);
    EXPECT_FALSE(tables::dial_plan_entry.exists(renumbered)); // a number id counts as new
    EXPECT_FALSE(tables::dial_plan_entry.exists(dropped));
    // The five columns are joined to compare them at once: "5", "r", "c", "s" and "true" give
    // "5rcstrue".
    EXPECT_EQ(entry_col(kept, "preference") + entry_col(kept, "replacement") + entry_col(kept, "cmc") +
                  entry_col(kept, "sf") + entry_col(kept, "dis"),
              "5rcstrue");
    // The content sent for the renumbered entry is not lost: it sits in a new row with the global
    // trunk, while the old row is gone.
    EXPECT_EQ(entry_col(rows[1], "pattern") + "@" + entry_col(rows[1], "trunk"), "2*@" + std::to_string(global_trunk));
    // An empty trunk is accepted, unlike a foreign private one. The preference 7 was sent as a
    // number instead of text and is stored as empty.
    EXPECT_EQ(entry_col(rows[2], "pattern") + "@" + entry_col(rows[2], "trunk") + "@" + entry_col(rows[2], "preference"),
              "5*@@");

    // Members of the wrong type change nothing; "global" is the system
    // administrator's; a body without "dps" empties the plan.
    EXPECT_EQ(call(system_admin(), "PUT", edit_path(), "{\"name\":5,\"dnc\":\"true\",\"global\":true}").body, "true");
    EXPECT_EQ(plan_col(own, "name"), "Renamed");
    EXPECT_EQ(plan_col(own, "dnc"), "false");
    EXPECT_EQ(plan_col(own, "global"), "true");
    // The body above had no "dps", so the three rows left by the first save are gone.
    EXPECT_TRUE(entries_of(own).empty());
}

} // namespace domain_dialplans_test_cpp
