// The trunks of a domain: /rest/domain/<d>/domain_trunks (the list, the
// re-registration, creating, changing and deleting a trunk) and edit_trunk
// (every setting of one trunk).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "accounts/trunks.h"
#include "bus/catalogue.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "support/server_queue.h"

namespace domain_trunks_test_cpp {

using namespace pbx;
using namespace rest_test;

// The four trunks cover each relation to the domain: two of its own, one of another domain that is
// global and one of another domain that is private.
class domain_trunks : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        // The base class must run first, because the trunks below need the domains it sets up.
        domain_admin_fixture::SetUp();
        // The trunks of the two domains are made in turn, so a list sorted by row mixes them, and
        // a list that put the domain's own trunks first would be noticed.
        first = add_trunk(domain, "First", "");
        foreign_global = add_trunk(other_domain, "Carrier", "true");
        second = add_trunk(domain, "Second", "");
        foreign_private = add_trunk(other_domain, "Private", "");
        // Messages left over from the set-up are thrown away, so a test finds only those its own
        // requests caused.
        test_support::drain_server_queue<test_support::bus_message>();
    }
    void TearDown() override
    {
        // One test sets this value in a map that outlives the fixture. Leaving it there would take
        // the domain administrators' write access away in later tests.
        web_test::settings.erase(205);
        test_support::drain_server_queue<test_support::bus_message>();
        domain_admin_fixture::TearDown();
    }
    // An empty text for global leaves the trunk private to its domain; "true" makes it appear in
    // the lists of others.
    static int32_t add_trunk(int32_t in_domain, const char* name, const char* global)
    {
        const int32_t trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "domain", shared_string(in_domain), false, false);
        tables::trunks.set(trunk, "name", name, false, false);
        tables::trunks.set(trunk, "global", global, true, false);
        return trunk;
    }
    std::string col(int32_t trunk, const char* column) { return str(tables::trunks.get(trunk, column)); }
    std::string path(const std::string& query = "") { return "/rest/domain/pbx.test/domain_trunks" + query; }
    // Reading empties the queue, so each call returns what was posted since the last one. Messages
    // of other types are lost with it.
    std::vector<std::string> reregistered()
    {
        std::vector<std::string> out;
        for (const auto& m : test_support::drain_server_queue<test_support::bus_message>())
            if (m.type == to_server::reregister_trunk)
                out.push_back(m.get(85));
        // Field 85 of the message carries the trunk's number as text, which the callers compare
        // with std::to_string of the row.
        return out;
    }
    // The DIDs are not stored in the trunk's row: they are user_alias rows that point to it by its
    // number.
    int32_t dids_of(int32_t trunk) { return tables::user_alias.count("trunk", shared_string(trunk)); }

    int32_t first = 0, foreign_global = 0, second = 0, foreign_private = 0;
};

TEST_F(domain_trunks, list_joins_own_and_global_trunks_and_links_a_web_trunk)
{
    // For type "wrtc" the three status members come from other sources: the first is a link, the
    // second the "minor" column and the third "staadr". The stored status must not show up.
    tables::trunks.set(second, "type", "wrtc", false, false);
    tables::trunks.set(second, "uuid", "11111111-2222-4333-8444-555555555555", false, false);
    tables::trunks.set(second, "status", "unused for wrtc", false, false);
    tables::trunks.set(second, "minor", "m", false, false);
    tables::trunks.set(second, "staadr", "192.0.2.1", true, false);
    // This is the contrast to the web trunk: an ordinary one shows its own status as status1 and
    // reg_account as "account".
    tables::trunks.set(first, "reg_account", "acc", false, false);
    tables::trunks.set(first, "status", "200 OK", true, false);
    // The lambda writes one entry exactly as the answer must hold it, members in order. "own" is a
    // bare JSON boolean, while "global" beside it is a string.
    const auto object = [](int32_t id, const char* name, const char* type, const char* account, const char* global,
                           bool own, const std::string& status1, const char* status2, const char* status3) {
        return "{\"id\":\"" + std::to_string(id) + "\",\"name\":\"" + name + "\",\"type\":\"" + type +
               "\",\"disabled\":\"\",\"account\":\"" + account +
               "\",\"proxy\":\"\",\"registrar\":\"\",\"direction\":\"\",\"ani\":\"\",\"global\":\"" + global +
               "\",\"own\":" + (own ? "true" : "false") + ",\"status1\":\"" + status1 + "\",\"status2\":\"" +
               status2 + "\",\"status3\":\"" + status3 + "\"}";
    };
    // The link stands inside a JSON string, so its quotes must arrive escaped. The numbers of the
    // domain and the trunk are put in because rows get theirs at run time.
    const std::string link = "<a href=\\\"dom_gencode.htm?domain=" + std::to_string(domain) +
                             "&trunkreg=" + std::to_string(second) + "&line=26ba3821\\\">Web Code</a>";
    const answer a = call(domain_admin(), "GET", path());
    EXPECT_EQ(a.status, 200);
    // The whole body is compared, so the private trunk of the other domain must be missing, and
    // the global one must stand between the two own trunks with "own" false.
    EXPECT_EQ(a.body, "[" + object(first, "First", "", "acc", "", true, "200 OK", "", "") + "," +
                          object(foreign_global, "Carrier", "", "", "true", false, "", "", "") + "," +
                          object(second, "Second", "wrtc", "", "", true, link, "m", "192.0.2.1") + "]");
    EXPECT_EQ(call(user_of(alice), "GET", path()).status, 403);
}

TEST_F(domain_trunks, register_posts_the_trunk_of_the_domain_only)
{
    // Being listed does not give the right to re-register: the other domain's global trunk is
    // visible to the domain administrator but is not posted. A system administrator may name a
    // trunk of another domain even under this domain's path.
    struct case_ {
        const char* what;
        bool system;
        int32_t trunk;
        bool posted;
    } const cases[] = {
        {"own trunk", false, first, true},
        {"global trunk of another domain", false, foreign_global, false},
        {"private trunk of another domain", false, foreign_private, false},
        {"system admin, any trunk", true, foreign_private, true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        const answer a = call(k.system ? system_admin() : domain_admin(), "GET",
                              path("?do=register&trunk=" + std::to_string(k.trunk)));
        // The answer is "true" in the refused cases too, so only the queue shows whether something
        // happened.
        EXPECT_EQ(a.body, "true");
        // Reading the queue here also empties it for the next case.
        EXPECT_EQ(reregistered(), k.posted ? std::vector<std::string>{std::to_string(k.trunk)}
                                           : std::vector<std::string>{});
    }
}

TEST_F(domain_trunks, trunk_dom_admin_false_leaves_domain_admins_reading_only)
{
    // With this setting the domain administrator keeps the two plain GET requests and loses the
    // rest.
    web_test::settings[205] = "false";
    EXPECT_EQ(call(domain_admin(), "GET", path()).status, 200);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/edit_trunk/" + std::to_string(first)).status, 200);
    // Re-registering is refused although it comes as a GET, so the right cannot be decided by the
    // method alone.
    EXPECT_EQ(call(domain_admin(), "GET", path("?do=register&trunk=" + std::to_string(first))).status, 403);
    EXPECT_EQ(call(domain_admin(), "POST", path(), "{\"name\":\"x\"}").status, 403);
    EXPECT_EQ(call(domain_admin(), "DELETE", path("?trunk=" + std::to_string(first))).status, 403);
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/edit_trunk/" + std::to_string(first),
                   "{\"name\":\"x\"}")
                  .status,
              403);
    // A status of 403 does not prove that nothing was done, so the queue, the trunk's existence
    // and its name are checked as well.
    EXPECT_TRUE(reregistered().empty());
    EXPECT_TRUE(tables::trunks.exists(first));
    EXPECT_EQ(col(first, "name"), "First");
}

TEST_F(domain_trunks, create_makes_a_trunk_with_a_v4_uuid_its_default_plan_and_its_new_dids)
{
    // Two names are occupied beforehand: one without "+" in this domain and one with "+" in the
    // other. They stand for the two ways in which a posted DID can already exist.
    const int32_t taken_here = tables::user_alias.create(false);
    tables::user_alias.set(taken_here, "domain", shared_string(domain), false, false);
    tables::user_alias.set(taken_here, "name", "5551000", true, false);
    const int32_t taken_elsewhere = tables::user_alias.create(false);
    tables::user_alias.set(taken_elsewhere, "domain", shared_string(other_domain), false, false);
    tables::user_alias.set(taken_elsewhere, "name", "+15551000", true, false);

    // Besides the name, the body tries to move the trunk to another domain and to publish it, and
    // it brings an unknown column, a number instead of a text and a DID given twice. None of this
    // fails the request.
    const answer a = call(domain_admin(), "POST", path(),
                          "{\"name\":\"New\",\"domain\":\"99\",\"global\":\"true\",\"reg_pass\":\"s3cret\","
                          "\"nosuchcolumn\":\"x\",\"dir\":5,"
                          "\"dids\":[\"+15552000\",\"5551000\",\"+15551000\",\"5553000\",\"5553000\"]}");
    ASSERT_EQ(a.status, 200);
    // The answer is the bare number of the new row, with no JSON object round it.
    const int32_t trunk = std::stoi(a.body);
    EXPECT_EQ(col(trunk, "name"), "New");
    // The domain comes from the path; the "99" in the body is ignored.
    EXPECT_EQ(col(trunk, "domain"), std::to_string(domain));
    EXPECT_EQ(col(trunk, "global"), ""); // not the domain administrator's to publish
    // The value 5 was posted as a JSON number, and the column stays empty.
    EXPECT_EQ(col(trunk, "dir"), "");
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant bits of a random UUID.
    EXPECT_TRUE(std::regex_match(col(trunk, "uuid"),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << col(trunk, "uuid");

    // The domain had no dial plan: "Default" sends everything to the trunk.
    const int32_t plan = tables::dial_plan.find2("domain", shared_string(domain), "name", "Default");
    // The lookup gives no positive row when the plan is missing, and the checks below would then
    // read from nowhere.
    ASSERT_GT(plan, 0);
    // In this table the "id" column holds the number of the plan the entry belongs to, not the
    // entry's own row number.
    const int32_t entry = tables::dial_plan_entry.find("id", shared_string(plan));
    EXPECT_EQ(str(tables::dial_plan_entry.get(entry, "pattern")) + " " +
                  str(tables::dial_plan_entry.get(entry, "preference")) + " " +
                  str(tables::dial_plan_entry.get(entry, "trunk")),
              "* 100 " + std::to_string(trunk));

    // Names that exist are skipped: the "+" one of another domain too.
    std::vector<std::string> made;
    // The rows are found through the trunk, so a skipped name must also not have been handed over
    // from its present holder.
    const resultset rows = tables::user_alias.list("trunk", shared_string(trunk));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        EXPECT_EQ(str(tables::user_alias.get(*it, "type")), "did");
        EXPECT_EQ(str(tables::user_alias.get(*it, "domain")), std::to_string(domain));
        made.push_back(str(tables::user_alias.get(*it, "name")));
    }
    // Of the five posted, "+15552000" is made. "5551000" exists in this domain and "+15551000" in
    // the other one. "5553000" is made once, and by its second turn it exists already.
    EXPECT_EQ(made, (std::vector<std::string>{"+15552000", "5553000"}));

    // A system administrator may publish; a second trunk makes no second plan.
    const int32_t published = std::stoi(call(system_admin(), "POST", path(), "{\"global\":\"true\"}").body);
    EXPECT_EQ(col(published, "global"), "true");
    // The first trunk brought the "Default" plan, so the domain is no longer without one, and the
    // count stays at 1.
    EXPECT_EQ(tables::dial_plan.count("domain", shared_string(domain)), 1);
}

TEST_F(domain_trunks, change_touches_only_a_trunk_of_the_domain)
{
    // A successful change answers with the trunk's number; "0" is the answer for a trunk that may
    // not be changed.
    EXPECT_EQ(call(domain_admin(), "PUT", path("?trunk=" + std::to_string(first)), "{\"name\":\"Renamed\"}").body,
              std::to_string(first));
    EXPECT_EQ(col(first, "name"), "Renamed");
    // The global trunk is tried too, since it is in the domain's list and could be mistaken for
    // one the domain may edit.
    for (int32_t trunk : {foreign_global, foreign_private}) {
        EXPECT_EQ(call(domain_admin(), "POST", path("?trunk=" + std::to_string(trunk)),
                       "{\"name\":\"Hijacked\",\"dids\":[\"777\"]}")
                      .body,
                  "0");
        EXPECT_NE(col(trunk, "name"), "Hijacked");
        // The DIDs are made by a separate step from the columns, so it must be shown that this
        // step is skipped as well.
        EXPECT_EQ(dids_of(trunk), 0);
    }
}

// A trunk made or changed through REST reaches the server half as the trunk
// form's do (the trunks' change hook posts its set-up, message 59), with the
// DIDs made beside it in its number list: without that the server half
// never learns a new trunk, and "register" re-registers nothing.
TEST_F(domain_trunks, created_and_changed_trunks_are_handed_to_the_server_half)
{
    // The hook belongs to the table, which outlives this test, so the present one is kept for
    // putting back at the end.
    const table_change_hook kept = tables::trunks.change_hook;
    tables::trunks.change_hook = on_trunk_row_change;
    // Each set-up message becomes "trunk registrar [numbers]". The queue is emptied on reading, so
    // every later comparison sees only the request just made.
    auto setups = [] {
        std::vector<std::string> out;
        for (const auto& m : test_support::drain_server_queue<test_support::bus_message>())
            if (m.type == to_server::setup_trunk)
                out.push_back(m.get(85) + " " + m.get(114) + " [" + m.get(37) + "]");
        return out;
    };
    const std::string made =
        call(domain_admin(), "POST", path(), "{\"name\":\"New\",\"reg_registrar\":\"127.0.0.1:5090\","
                                             "\"dids\":[\"5554000\"]}")
            .body;
    // One request writes several columns and a DID, but exactly one message may come out of it.
    // The number in brackets shows that it is posted after the DID was made.
    EXPECT_EQ(setups(), std::vector<std::string>{made + " 127.0.0.1:5090 [5554000]"});
    EXPECT_EQ(call(domain_admin(), "PUT", path("?trunk=" + made), "{\"reg_registrar\":\"127.0.0.1:5091\"}").body,
              made);
    // The change names no DIDs. The one made earlier must still be in the message, so the list is
    // read from the table and not from the body.
    EXPECT_EQ(setups(), std::vector<std::string>{made + " 127.0.0.1:5091 [5554000]"});
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/edit_trunk/" + made,
                   "{\"reg_registrar\":\"127.0.0.1:5092\"}")
                  .body,
              "{}");
    // edit_trunk answers "{}" instead of the number but must post the same message as the other
    // path.
    EXPECT_EQ(setups(), std::vector<std::string>{made + " 127.0.0.1:5092 [5554000]"});
    // Nothing changed, nothing posted.
    EXPECT_EQ(call(domain_admin(), "POST", path("?trunk=" + std::to_string(foreign_private)), "{\"name\":\"X\"}").body,
              "0");
    EXPECT_EQ(setups(), std::vector<std::string>{});
    // Later tests would otherwise post set-ups for every trunk they write. A failed EXPECT does
    // not leave the test, so this line is reached after one too.
    tables::trunks.change_hook = kept;
}

TEST_F(domain_trunks, delete_removes_co_lines_entries_and_dids_of_an_own_trunk_only)
{
    // A CO line is an account with a row of its own type, and that row points to the trunk.
    // Deleting the trunk has to take the whole account along, as the check on users shows.
    const int32_t line = add_account(domain, "colines", "co1");
    tables::colines.set(type_row(line), "trunk", shared_string(first), true, false);
    const int32_t plan = tables::dial_plan.create(false);
    const int32_t entry = tables::dial_plan_entry.create(false);
    tables::dial_plan_entry.set(entry, "id", shared_string(plan), false, false);
    tables::dial_plan_entry.set(entry, "trunk", shared_string(first), true, false);
    // This entry points to the other domain's trunk and is the counter-check: it must outlive the
    // refused deletion.
    const int32_t other_entry = tables::dial_plan_entry.create(false);
    tables::dial_plan_entry.set(other_entry, "trunk", shared_string(foreign_private), true, false);
    // The trunk's number is part of the DID's name, so the two names differ.
    for (int32_t trunk : {first, foreign_private}) {
        const int32_t did = tables::user_alias.create(false);
        tables::user_alias.set(did, "type", "did", false, false);
        tables::user_alias.set(did, "name", text("555" + std::to_string(trunk)), false, false);
        tables::user_alias.set(did, "trunk", shared_string(trunk), true, false);
    }

    // The refused deletion answers "true" just like the successful one, so the rows must be looked
    // at to tell the two apart.
    EXPECT_EQ(call(domain_admin(), "DELETE", path("?trunk=" + std::to_string(foreign_private))).body, "true");
    EXPECT_TRUE(tables::trunks.exists(foreign_private));
    EXPECT_TRUE(tables::dial_plan_entry.exists(other_entry));
    EXPECT_EQ(dids_of(foreign_private), 1);

    EXPECT_EQ(call(domain_admin(), "DELETE", path("?trunk=" + std::to_string(first))).body, "true");
    EXPECT_FALSE(tables::trunks.exists(first));
    EXPECT_FALSE(tables::users.exists(line));
    EXPECT_FALSE(tables::dial_plan_entry.exists(entry));
    EXPECT_EQ(dids_of(first), 0);
    // The domain's other trunk must stay, which a deletion by domain instead of by trunk would not
    // respect.
    EXPECT_TRUE(tables::trunks.exists(second));

    // The log is emptied first, so the line found below can only come from the PATCH request.
    env->log->clear();
    EXPECT_EQ(call(domain_admin(), "PATCH", path()).status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain userlist")) << env->log->all();
}

TEST_F(domain_trunks, edit_trunk_answers_every_column_but_the_password_with_switch_defaults)
{
    // The three values prepare three outcomes: the password must be left out, the stored "true"
    // must be kept, and the empty prack must be replaced by its default.
    tables::trunks.set(first, "reg_pass", "s3cret", false, false);
    tables::trunks.set(first, "dis", "true", false, false);
    tables::trunks.set(first, "prack", "", true, false);
    // Both kinds of administrator are tried because the password is withheld from the system
    // administrator too, whatever the other columns show.
    for (bool system : {false, true}) {
        SCOPED_TRACE(system);
        const std::string body =
            call(system ? system_admin() : domain_admin(), "GET", "/rest/domain/pbx.test/edit_trunk/" +
                                                                   std::to_string(first))
                .body;
        // Name and value are searched separately, so neither an empty member nor the password
        // under another name would pass.
        EXPECT_EQ(body.find("reg_pass"), std::string::npos);
        EXPECT_EQ(body.find("s3cret"), std::string::npos);
        // prack is stored empty and answered as "true", while failover and ice, never set here,
        // come out as "never" and "false". outbound_proxy has no default and stays empty.
        for (const char* member : {"\"prack\":\"true\"", "\"failover\":\"never\"", "\"dis\":\"true\"",
                                   "\"ice\":\"false\"", "\"name\":\"First\"", "\"outbound_proxy\":\"\""})
            EXPECT_NE(body.find(member), std::string::npos) << member << " in " << body;
        // Names in byte order.
        std::vector<std::string> names;
        // The pattern takes a name only together with the colon and the opening quote of its
        // value, so plain values are not collected.
        const std::regex name_re("\"([a-z0-9_]+)\":\"");
        for (std::sregex_iterator it(body.begin(), body.end(), name_re), end; it != end; ++it)
            names.push_back((*it)[1]);
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        // One member is missing against the table's columns, and that is reg_pass. A column added
        // to the table is expected in the answer without a change here.
        EXPECT_EQ(int(names.size()), int(tables::trunks.columns().size()) - 1);
    }
    // The number 0 and a missing number both mean no trunk, which is answered with an empty object
    // and not with 404.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/edit_trunk/0").body, "{}");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/edit_trunk").body, "{}");

    const std::string foreign = "/rest/domain/pbx.test/edit_trunk/" + std::to_string(foreign_private);
    // A trunk of another domain is answered like an unknown one, with 404 and not 403. The system
    // administrator gets the same path with 200.
    EXPECT_EQ(call(domain_admin(), "GET", foreign).status, 404);
    EXPECT_EQ(call(domain_admin(), "POST", foreign, "{\"name\":\"Hijacked\"}").status, 404);
    EXPECT_EQ(col(foreign_private, "name"), "Private");
    EXPECT_EQ(call(system_admin(), "GET", foreign).status, 200);

    const std::string own = "/rest/domain/pbx.test/edit_trunk/" + std::to_string(first);
    // The protected members are passed over silently: the name is changed and the answer is the
    // usual "{}", while domain and global keep their values.
    EXPECT_EQ(call(domain_admin(), "POST", own, "{\"name\":\"Renamed\",\"domain\":\"99\",\"global\":\"true\"}").body,
              "{}");
    EXPECT_EQ(col(first, "name"), "Renamed");
    EXPECT_EQ(col(first, "domain"), std::to_string(domain));
    EXPECT_EQ(col(first, "global"), "");
    EXPECT_EQ(call(domain_admin(), "PATCH", own).status, 404);
}

} // namespace domain_trunks_test_cpp
