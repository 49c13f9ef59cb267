// The system's trunk list and the control of the software update, with the
// update process replaced by a recorder of its two entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/resources/neighbours.h"
#include "rest/wire.h"

namespace trunk_update_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Tests the system's trunk list against rows written straight into the table, and the update
// control against two hooks that stand in for the update process. A start request appends its URL
// to a list, and a status request reads back whatever text the test has put into the progress
// variable. Both variables sit at namespace scope, where lambdas without captures can reach them,
// so SetUp() has to empty them before each test.
std::vector<std::string> started;
// The status text that the replaced hook hands out. Empty stands for an update process that has
// nothing to report yet.
std::string progress;

class trunk_update_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        started.clear();
        progress.clear();
        // The recorders are assigned after wire_rest(), so they are the last values written to
        // these two hooks before a test runs.
        rest_resources_hooks.swupdate_start = [](const shared_string& url) { started.push_back(str(url)); };
        rest_resources_hooks.swupdate_status_json = [] { return text(progress); };
    }
    // The owner is passed as text and not as an id, so that a test can store a domain that is not
    // a number.
    static int32_t add_trunk(const char* name, const char* type, const std::string& owner, const char* dis,
                             const char* global)
    {
        table& trunks = tables::trunks;
        const int32_t row = trunks.create(false);
        trunks.set(row, "name", name, false, false);
        trunks.set(row, "type", type, false, false);
        trunks.set(row, "domain", text(owner), false, false);
        trunks.set(row, "dis", dis, false, false);
        trunks.set(row, "global", global, true, false);
        return row;
    }

    // As a member it is constructed before SetUp() runs, and so before the hooks are changed.
    test_support::seam_override<rest_resources_neighbours> saved_resources_{rest_resources_hooks};
};

TEST_F(trunk_update_resources, every_trunk_is_listed_with_its_flags)
{
    // The list is an object keyed by trunk id, so without trunks it is "{}" and not "[]".
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/trunks").body, "{}");
    // The three rows cover the flag and domain forms. "TRUE" and "True" count as set whatever
    // their case, while "yes", "false" and an empty text do not. The owners "" and "x" are both
    // shown as domain 0.
    const int32_t a = add_trunk("carrier", "gateway", std::to_string(domain), "TRUE", "");
    const int32_t b = add_trunk("shared \"out\"", "register", "", "", "True");
    const int32_t c = add_trunk("spare", "gateway", "x", "yes", "false");
    const answer list = call(system_admin(), "GET", "/rest/system/trunks");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.header("Content-Type"), "application/json");
    // The ids are taken from the created rows, and the trunks are expected in the order of
    // creation. The quotes in the second name must come out escaped.
    EXPECT_EQ(list.body, "{\"" + std::to_string(a) + R"(":{"name":"carrier","type":"gateway","domain":)" +
                             std::to_string(domain) + R"(,"disabled":true,"global":false},")" + std::to_string(b) +
                             R"(":{"name":"shared \"out\"","type":"register","domain":0,"disabled":false,"global":true},")" +
                             std::to_string(c) +
                             R"(":{"name":"spare","type":"gateway","domain":0,"disabled":false,"global":false}})");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/trunks").status, 403);
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/trunks").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for system admins")) << env->log->all();
}

TEST_F(trunk_update_resources, an_update_is_started_and_followed)
{
    const std::string path = "/rest/system/swupdate";
    const std::string idle = R"({"total":0,"done":0,"initiated":false,"finished":false,"success":false})";
    // Before any run, and without the update process.
    EXPECT_EQ(call(system_admin(), "GET", path).body, idle);
    // A hook that is null must give the same idle answer as an empty status text. It is set again
    // right afterwards because the later steps read their progress through it.
    rest_resources_hooks.swupdate_status_json = nullptr;
    EXPECT_EQ(call(system_admin(), "GET", path).body, idle);
    rest_resources_hooks.swupdate_status_json = [] { return text(progress); };

    // A POST without a body still starts an update, with an empty URL.
    const answer empty = call(system_admin(), "POST", path);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "true");
    EXPECT_EQ(call(system_admin(), "PUT", path, R"({"url":"https://updates.example/list.xml"})").body, "true");
    // A url that is not a text is treated as absent: the request succeeds and the recorder gets an
    // empty URL instead of "42".
    EXPECT_EQ(call(system_admin(), "POST", path, R"({"url":42})").body, "true");
    // Comparing the whole list proves that three requests made three starts, in order, and that
    // the status requests before them made none.
    EXPECT_EQ(started, (std::vector<std::string>{"", "https://updates.example/list.xml", ""}));

    // The update process writes its flags as 0 and 1; they are shown as booleans.
    progress = R"({"total":5,"done":3,"initiated":1,"finished":0,"success":0})";
    EXPECT_EQ(call(system_admin(), "GET", path).body,
              R"({"total":5,"done":3,"initiated":true,"finished":false,"success":false})");
    // The flags are checked in both states, while total and done stay numbers throughout.
    progress = R"({"total":5,"done":5,"initiated":1,"finished":1,"success":1})";
    EXPECT_EQ(call(system_admin(), "GET", path).body,
              R"({"total":5,"done":5,"initiated":true,"finished":true,"success":true})");

    // Emptied so that the line looked for next can only come from the DELETE.
    env->log->clear();
    EXPECT_EQ(call(system_admin(), "DELETE", path).status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for software update")) << env->log->all();
    EXPECT_EQ(call(domain_admin(), "POST", path, R"({"url":"https://evil.example/"})").status, 403);
    EXPECT_EQ(call(basic("domadm:dom-pw"), "GET", path).status, 403);
    // Still three: neither the DELETE nor the refused POST reached the start hook. A 403 alone
    // would not show that.
    EXPECT_EQ(started.size(), 3u);
}

} // namespace trunk_update_resources_test_cpp
