// Emergency locations of a domain (list, create, change, delete), the
// extension view and its assignment, the synchronisation request, and the
// action URL settings, through the router with the script hooks recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/resources/neighbours.h"
#include "rest/wire.h"
#include "support/seam_override.h"

namespace location_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Checks the location and action URL requests by three traces: the answer, the rows of the
// locations, users and domains tables, and this list of hook calls. SetUp points the two script
// hooks at lambdas that append a line here, so a test can tell whether a hook ran, with what
// arguments and whether the row existed at that moment. The list is global, as lambdas without a
// capture fill it, and has to be emptied for each test. Most tests send a request as the domain
// administrator and then read the tables directly.
std::vector<std::string> location_hooks;

// Offers two ways to make a location: create() goes through the router and so calls the hook,
// while add_location() writes the table directly.
class location_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        // Without this, entries of an earlier test would show up in the comparisons of whole
        // lists.
        location_hooks.clear();
        // A line reads domain, operation, id, and "present" if a location with that id exists:
        // creating row 7 in domain 1 gives "1 add 7 present". The suffix shows on which side of a
        // table change the hook runs.
        accounts_neighbours.jsLocationChange = [](int32_t d, const shared_string& operation, int32_t id) {
            // What the hook sees of the table when it runs.
            location_hooks.push_back(std::to_string(d) + " " + str(operation) + " " + std::to_string(id) +
                                     (tables::locations.exists(id) ? " present" : ""));
        };
        rest_resources_hooks.jsSyncEani = [] { location_hooks.push_back("sync"); };
    }
    // Posts a location and returns the last row of the table, which is the new one as long as new
    // rows come last in the walk. With a query the request changes a row instead, and the result
    // need not be the changed row.
    int32_t create(const std::string& body, const std::string& query = "")
    {
        const int32_t before = tables::locations.size();
        const answer a = call(domain_admin(), "POST", "/rest/domain/pbx.test/locations" + query, body);
        EXPECT_EQ(a.status, 200) << body;
        EXPECT_EQ(a.body, "true");
        // A plain post must add exactly one row, and a post with an id none.
        EXPECT_EQ(tables::locations.size(), before + (query.empty() ? 1 : 0));
        int32_t last = 0;
        // A row number of 0 or less ends the walk, so an empty table gives 0.
        for (int32_t row = tables::locations.first(); row > 0; row = tables::locations.next(row))
            last = row;
        return last;
    }
    static std::string loc(int32_t row, const char* column) { return str(tables::locations.get(row, column)); }
    // No hook runs here, which the test of refused requests needs for its empty list. It can also
    // place a row in a domain that the administrator under test may not touch.
    static int32_t add_location(int32_t in_domain, const char* name)
    {
        const int32_t row = tables::locations.create(false);
        tables::locations.set(row, "domain", shared_string(in_domain), false, false);
        tables::locations.set(row, "name", name, true, false);
        return row;
    }

    // As a member it is built before SetUp runs, so it is given the hooks before jsSyncEani is
    // replaced.
    test_support::seam_override<rest_resources_neighbours> saved_resources_{rest_resources_hooks};
};

TEST_F(location_resources, post_creates_and_changes_rows_with_string_members_only)
{
    // The numbers 42.5 and 7 are skipped, not converted, so latitude and city stay empty. The zip
    // arrives as a string and keeps its leading zero.
    const int32_t row = create(R"({"name":"HQ","street":"1 Main St","latitude":42.5,"zip":"01810","city":7})");
    EXPECT_EQ(loc(row, "domain"), std::to_string(domain));
    EXPECT_EQ(loc(row, "name"), "HQ");
    EXPECT_EQ(loc(row, "street"), "1 Main St");
    EXPECT_EQ(loc(row, "latitude"), "");
    EXPECT_EQ(loc(row, "city"), "");
    EXPECT_EQ(loc(row, "timestamp"), "1609459200");
    // "present" shows that the row is already in the table when the hook is told of the addition.
    EXPECT_EQ(location_hooks, std::vector<std::string>{std::to_string(domain) + " add " + std::to_string(row) +
                                                       " present"});

    // The same latitude is taken now that it is a string. The street is missing from the body and
    // keeps its value.
    create(R"({"latitude":"42.5","name":"Head office"})", "?id=" + std::to_string(row));
    EXPECT_EQ(loc(row, "latitude"), "42.5");
    EXPECT_EQ(loc(row, "name"), "Head office");
    EXPECT_EQ(loc(row, "street"), "1 Main St");

    // In the listing the id is a string, but the timestamp is a number and active a boolean.
    // Active is false because no request made this row the domain's default.
    const answer listed = call(domain_admin(), "GET", "/rest/domain/pbx.test/locations");
    EXPECT_EQ(listed.body, R"([{"id":")" + std::to_string(row) +
                               R"(","name":"Head office","user":"","comment":"","street":"1 Main St","apartment":"",)"
                               R"("city":"","state":"","zip":"01810","country":"","latitude":"42.5","longitude":"",)"
                               R"("timestamp":1609459200,"active":false}])");
}

TEST_F(location_resources, active_moves_the_default_and_user_links_an_extension)
{
    const int32_t first = create(R"({"name":"A","active":"true"})");
    // Only the string "true" makes a row the default: "yes" creates the row but leaves the default
    // at the first one.
    const int32_t second = create(R"({"name":"B","active":"yes"})");
    EXPECT_EQ(str(tables::domains.get(domain, "default_location")), std::to_string(first));
    // One request changes two other tables: active moves the domain's default_location, and user
    // 40 gets the row in alice's location column.
    create(R"({"active":"true","user":"40"})", "?id=" + std::to_string(second));
    EXPECT_EQ(str(tables::domains.get(domain, "default_location")), std::to_string(second));
    EXPECT_EQ(str(tables::users.get(alice, "location")), std::to_string(second));

    std::string listed = call(domain_admin(), "GET", "/rest/domain/pbx.test/locations").body;
    EXPECT_NE(listed.find(R"("name":"A","user":"",)"), std::string::npos) << listed;
    EXPECT_NE(listed.find(R"("name":"B","user":"40",)"), std::string::npos) << listed;
    // An entry follows the inactive one, so the inactive one is the first row, which lost the
    // default when it moved.
    EXPECT_NE(listed.find(R"("active":false},{"id")"), std::string::npos) << listed;
    // The expected end is 15 characters long, so the last entry, the second row, is the active
    // one.
    EXPECT_EQ(listed.substr(listed.size() - 15), R"("active":true}])");

    // Two accounts on one row: no single user.
    set_user(carol, "location", std::to_string(second));
    listed = call(domain_admin(), "GET", "/rest/domain/pbx.test/locations").body;
    EXPECT_NE(listed.find(R"("name":"B","user":"",)"), std::string::npos) << listed;

    // The extension view: the own location, else the default.
    set_user(carol, "location", "0");
    // The default goes back to the first row so that the two sources differ: alice has the second
    // row of her own, while carol's "0" counts as none and falls back to the first.
    tables::domains.set(domain, "default_location", shared_string(first), true, false);
    // Both extensions are offered the same choices, which are the locations of the domain and not
    // just the assigned one.
    const std::string options = R"("options":[{"id":")" + std::to_string(first) + R"(","name":"A"},{"id":")" +
                                std::to_string(second) + R"(","name":"B"}])";
    const std::string view = call(domain_admin(), "GET", "/rest/domain/pbx.test/location").body;
    EXPECT_NE(view.find(R"({"user":"40",)" + options + R"(,"locid":")" + std::to_string(second) +
                        R"(","locname":"B","comment":"")"),
              std::string::npos)
        << view;
    EXPECT_NE(view.find(R"({"user":"42",)" + options + R"(,"locid":")" + std::to_string(first) +
                        R"(","locname":"A","comment":"")"),
              std::string::npos)
        << view;
}

TEST_F(location_resources, delete_tells_the_hook_first_then_clears_every_reference)
{
    const int32_t row = create(R"({"name":"A","active":"true","user":"40"})");
    // Drops the entry left by the creation, so that the list below holds the deletion alone.
    location_hooks.clear();
    const answer gone = call(domain_admin(), "DELETE", "/rest/domain/pbx.test/locations?id=" + std::to_string(row));
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.body, "true");
    // "present" proves the order: the hook could still read the row, which is gone by the time the
    // answer arrives.
    EXPECT_EQ(location_hooks, std::vector<std::string>{std::to_string(domain) + " delete " + std::to_string(row) +
                                                       " present"});
    EXPECT_FALSE(tables::locations.exists(row));
    // Both references are emptied with the row, as otherwise the extension and the domain would
    // point at a location that no longer exists.
    EXPECT_EQ(str(tables::users.get(alice, "location")), "");
    EXPECT_EQ(str(tables::domains.get(domain, "default_location")), "");
}

TEST_F(location_resources, refused_requests_change_nothing)
{
    const int32_t foreign = add_location(other_domain, "Elsewhere");
    const std::string f = std::to_string(foreign);
    // The bodies fail in different ways: no JSON at all, an array where an object is needed, an id
    // that is foreign, unknown or no number, a missing id, an unknown extension, or a method the
    // path does not take. All end in the same 404 and log line.
    struct case_ {
        const char* method;
        std::string path;
        std::string body;
    } cases[] = {
        {"POST", "/rest/domain/pbx.test/locations", "not json"},
        {"POST", "/rest/domain/pbx.test/locations", R"(["name"])"},
        {"POST", "/rest/domain/pbx.test/locations?id=" + f, R"({"name":"Mine"})"},
        {"POST", "/rest/domain/pbx.test/locations?id=99999", R"({"name":"Mine"})"},
        {"POST", "/rest/domain/pbx.test/locations?id=x", R"({"name":"Mine"})"},
        {"DELETE", "/rest/domain/pbx.test/locations?id=" + f, ""},
        {"DELETE", "/rest/domain/pbx.test/locations", ""},
        {"PUT", "/rest/domain/pbx.test/locations", "{}"},
        // An extension is given only a location of its own domain.
        {"POST", "/rest/domain/pbx.test/location", R"({"user":"40","loc":")" + f + "\"}"},
        {"PUT", "/rest/domain/pbx.test/location", R"({"user":"40","loc":"99999"})"},
        {"POST", "/rest/domain/pbx.test/location", R"({"user":"77","loc":""})"},
        {"DELETE", "/rest/domain/pbx.test/location", ""},
    };
    set_user(alice, "location", "");
    // Counted after the foreign row was added, so a refused POST that created a row or a refused
    // DELETE that removed one would show.
    const int32_t rows = tables::locations.size();
    for (const case_& k : cases) {
        // Emptied for each case, or the line of the first refusal would satisfy all the later
        // ones.
        env->log->clear();
        EXPECT_EQ(call(domain_admin(), k.method, k.path, k.body).status, 404) << k.method << " " << k.path << k.body;
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    }
    EXPECT_EQ(tables::locations.size(), rows);
    EXPECT_EQ(loc(foreign, "name"), "Elsewhere");
    EXPECT_EQ(str(tables::users.get(alice, "location")), "");
    EXPECT_TRUE(location_hooks.empty());
    // An administrator of another domain gets 403 rather than 404, and so it is for the system
    // path.
    for (const char* path : {"/rest/domain/pbx.test/locations", "/rest/domain/pbx.test/location",
                             "/rest/domain/pbx.test/actionurl_settings", "/rest/system/location?sync=1"})
        EXPECT_EQ(call(other_admin(), "GET", path).status, 403) << path;
}

TEST_F(location_resources, assign_stores_the_location_then_tells_the_hook)
{
    const int32_t row = add_location(domain, "A");
    // Clearing is allowed in two spellings, and each is stored as sent: "0" stays "0" and is not
    // turned into an empty text.
    for (const std::string& value : {std::to_string(row), std::string("0"), std::string("")}) {
        location_hooks.clear();
        const answer a = call(domain_admin(), "PUT", "/rest/domain/pbx.test/location",
                              R"({"user":"42","loc":")" + value + "\"}");
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "{}");
        EXPECT_EQ(str(tables::users.get(carol, "location")), value);
        // For "assign" the id is that of the account, not of the location. The lambda still looks
        // it up among the locations, so the missing "present" holds only while no location row has
        // carol's number.
        EXPECT_EQ(location_hooks,
                  std::vector<std::string>{std::to_string(domain) + " assign " + std::to_string(carol)});
    }
}

TEST_F(location_resources, system_sync_runs_only_when_asked)
{
    const answer synced = call(system_admin(), "GET", "/rest/system/location?sync=1");
    EXPECT_EQ(synced.status, 200);
    EXPECT_EQ(synced.body, "true");
    EXPECT_EQ(location_hooks, std::vector<std::string>{"sync"});
    // A missing sync and an empty one both count as not asked.
    for (const char* path : {"/rest/system/location", "/rest/system/location?sync="}) {
        env->log->clear();
        EXPECT_EQ(call(system_admin(), "GET", path).status, 404) << path;
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for system admins")) << env->log->all();
    }
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/location?sync=1").status, 404);
    // The hook list is not emptied in this test, so one entry means that the three refused
    // requests added none.
    EXPECT_EQ(location_hooks.size(), 1u);
}

TEST_F(location_resources, action_urls_are_read_and_written_by_their_twelve_names)
{
    // The order matters, because the expected answer is built from this list and compared as a
    // whole text.
    const char* names[] = {"acturl_call",        "acturl_wakeupcall", "acturl_clearwakeup", "acturl_missedwakeup",
                           "acturl_dnd",         "acturl_cleardnd",   "acturl_roomcleaned", "acturl_emergency",
                           "acturl_newcall",     "acturl_connect",    "acturl_mailbox",     "notification_url"};
    std::string expected;
    for (const char* name : names)
        expected += std::string(expected.empty() ? "" : ",") + R"({"name":")" + name + R"(","value":""})";
    const std::string path = "/rest/domain/pbx.test/actionurl_settings";
    EXPECT_EQ(call(domain_admin(), "GET", path).body, R"({"table":"domains","settings":[)" + expected + "]}");

    tables::domains.set(domain, "acturl_dnd", "http://hotel.test/dnd", true, false);
    // Set as a witness: a domain administrator could otherwise raise the limit by naming this
    // column among the settings.
    tables::domains.set(domain, "max_extensions", "5", true, false);
    // The cases build on each other, and each row gives the state after its own post. The third
    // sets acturl_call, the fourth empties acturl_dnd and leaves the call URL alone, and the fifth
    // empties the call URL because the number 7 is no string.
    struct case_ {
        const char* body;
        const char* dnd;
        const char* call_url;
    } cases[] = {
        {R"({"table":"other","settings":[{"name":"acturl_dnd","value":""}]})", "http://hotel.test/dnd", ""},
        {"not json", "http://hotel.test/dnd", ""},
        {R"({"table":"domains","settings":[{"name":"no_such_column","value":"x"},)"
         R"({"name":"max_extensions","value":"500"},{"name":"acturl_call","value":"http://hotel.test/c"}]})",
         "http://hotel.test/dnd", "http://hotel.test/c"},
        {R"({"table":"domains","settings":[{"name":"acturl_dnd","value":""}]})", "", "http://hotel.test/c"},
        {R"({"table":"domains","settings":[{"name":"acturl_call","value":7},{"value":"x"},{"name":5}]})", "", ""},
    };
    for (const case_& k : cases) {
        const answer a = call(domain_admin(), "POST", path, k.body);
        // A wrong table name or an unreadable body is still answered 200 with "{}", so only the
        // columns tell whether anything was stored.
        EXPECT_EQ(a.status, 200) << k.body;
        EXPECT_EQ(a.body, "{}") << k.body;
        EXPECT_EQ(str(tables::domains.get(domain, "acturl_dnd")), k.dnd) << k.body;
        EXPECT_EQ(str(tables::domains.get(domain, "acturl_call")), k.call_url) << k.body;
        // The domain's limits are not the domain administrator's.
        EXPECT_EQ(str(tables::domains.get(domain, "max_extensions")), "5") << k.body;
    }
    EXPECT_EQ(call(domain_admin(), "DELETE", path).status, 404);
}

} // namespace location_resources_test_cpp

namespace location_resources_test_cpp {

// Long arrays of members that name nothing are walked and ignored.
TEST_F(location_resources, ten_thousand_settings_that_name_nothing_change_nothing)
{
    std::string settings;
    // The values run from "0" to "9999", so nearly every entry would change the 5 if the name were
    // accepted.
    for (int i = 0; i < 10000; ++i)
        settings += std::string(i ? "," : "") + R"({"name":"max_extensions","value":")" + std::to_string(i) + "\"}";
    tables::domains.set(domain, "max_extensions", "5", true, false);
    const answer a = call(domain_admin(), "PUT", "/rest/domain/pbx.test/actionurl_settings",
                          R"({"table":"domains","settings":[)" + settings + "]}");
    EXPECT_EQ(a.body, "{}");
    EXPECT_EQ(str(tables::domains.get(domain, "max_extensions")), "5");
    // Here the same entries form the whole body, an array instead of an object with a user, so the
    // request is refused and no hook runs.
    const answer b = call(domain_admin(), "POST", "/rest/domain/pbx.test/location", "[" + settings + "]");
    EXPECT_EQ(b.status, 404);
    EXPECT_TRUE(location_hooks.empty());
}

} // namespace location_resources_test_cpp
