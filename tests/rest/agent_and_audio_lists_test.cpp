// A user's agent groups, the audio-file lists and the phone dial plans.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "call/dialplan/phone_dialplans.h"
#include "call/neighbours.h"
#include "core/json_value.h"
#include "db/table.h"
#include "presence/feature_neighbours.h"
#include "records_fixture.h"
#include "support/seam_override.h"

namespace agent_and_audio_lists_test_cpp {

using namespace pbx;
using namespace rest_test;

// Pairs of agent and group that the replaced login lookup reports as logged in. The set outlives a
// test, so a test that uses it empties it first.
std::set<std::pair<int32_t, int32_t>> logged_in;

class agent_and_audio_lists : public records_fixture {
protected:
    // The owner is the domain's id as text; an empty owner makes the file one of the whole system.
    // The description is derived from the name, so expected entries can be written out by hand.
    static int32_t add_audio(const std::string& name, const std::string& owner)
    {
        table& t = tables::audiofiles;
        const int32_t row = t.create(false);
        t.set(row, "name", text(name), false, false);
        t.set(row, "atype", "wav", false, false);
        t.set(row, "desc", text("about " + name), false, false);
        t.set(row, "domain", text(owner), true, false);
        return row;
    }

    // Replaces the login lookup for the lifetime of each test, so the login state depends on
    // nothing but the set above.
    test_support::seam_override<decltype(feature_neighbours.acd_agent_logged_in)> login_{
        feature_neighbours.acd_agent_logged_in,
        [](int32_t agent, int32_t group) { return logged_in.count({agent, group}) > 0; }};
};

TEST_F(agent_and_audio_lists, a_user_sees_the_groups_he_is_agent_of)
{
    logged_in.clear();
    // "all_agents" is a list of account names separated by blanks, here with 40 as one of two.
    // Group 82 does not name 40, and group 80 of the other domain means that domain's own 40, so
    // neither may show up for alice.
    const int32_t second = add_account(domain, "acds", "81", {{"all_agents", "40 42"}});
    // The number expected below is built from 4567: the entry with the "sales:" prefix is passed
    // over and the first plain one is taken.
    set_user(second, "ani", "sales:123 4567 89");
    add_account(domain, "acds", "82", {{"all_agents", "42"}});
    add_account(other_domain, "acds", "80", {{"all_agents", "40"}});
    logged_in.insert({alice, second});
    // Holds the id of the group alice calls out for, so "outbound" must be true for this group and
    // false for the other.
    set_user(alice, "acdani", std::to_string(second));
    const answer a = call(user_of(alice), "GET", "/rest/user/40@pbx.test/acd");
    EXPECT_EQ(a.status, 200);
    const json_value list(text(a.body));
    ASSERT_EQ(list.array.size(), 2u) << a.body;
    // The fixture's own queue already has alice as an agent and comes first.
    EXPECT_EQ(int(list.array[0].object.at(text("id")).number), queue);
    EXPECT_EQ(int(list.array[1].object.at(text("id")).number), second);
    EXPECT_EQ(str(list.array[1].object.at(text("name")).string), str(account_name_addr(second)));
    EXPECT_EQ(str(list.array[1].object.at(text("number")).string), str(select_ani_from_list(domain, "4567")));
    EXPECT_FALSE(list.array[0].object.at(text("login")).boolean);
    EXPECT_TRUE(list.array[1].object.at(text("login")).boolean);
    EXPECT_FALSE(list.array[0].object.at(text("outbound")).boolean);
    EXPECT_TRUE(list.array[1].object.at(text("outbound")).boolean);

    // An account that is in no group gets an empty array, not an error.
    add_account(domain, "extensions", "43");
    EXPECT_EQ(call(system_admin(), "GET", "/rest/user/43@pbx.test/acd").body, "[]");
    // Refused as a plain answer, without the REST cache header.
    const answer refused = call(user_of(carol), "GET", "/rest/user/40@pbx.test/acd");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.header("Cache-Control"), "");
    EXPECT_EQ(call(user_of(alice), "DELETE", "/rest/user/40@pbx.test/acd").status, 404);
}

TEST_F(agent_and_audio_lists, audio_files_of_the_system_and_of_a_domain)
{
    const int32_t global = add_audio("hold", "");
    const int32_t own = add_audio("welcome", std::to_string(domain));
    add_audio("theirs", std::to_string(other_domain));
    const std::string own_entry = "{\"id\":" + std::to_string(own) +
                                  ",\"name\":\"welcome\",\"type\":\"wav\",\"description\":\"about welcome\"}";
    const std::string global_entry = "{\"id\":" + std::to_string(global) +
                                     ",\"name\":\"hold\",\"type\":\"wav\",\"description\":\"about hold\"}";
    // The domain's own file comes before the system's, although it was created later, and the
    // other domain's file is left out.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/audiofiles").body,
              "[" + own_entry + "," + global_entry + "]");
    // The system list holds the files of every owner in the order of creation, and its entries
    // also carry the domain id as a string.
    const json_value all(text(call(system_admin(), "GET", "/rest/system/audiofiles").body));
    ASSERT_EQ(all.array.size(), 3u);
    EXPECT_EQ(int(all.array[0].object.at(text("id")).number), global);
    EXPECT_EQ(str(all.array[1].object.at(text("domain")).string), std::to_string(domain));
    EXPECT_EQ(call(other_admin(), "GET", "/rest/domain/pbx.test/audiofiles").status, 403);
    // A domain administrator sees the system's files through the domain list, but the full list is
    // refused because it shows other domains.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/audiofiles").status, 403);
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/audiofiles").status, 404);
}

TEST_F(agent_and_audio_lists, dial_plans_are_named_in_the_language)
{
    // "us" is loaded before "de", so finding "de" first in the answer below can't come from the
    // order of loading.
    load_dialplans(text("<dialplans><plan name=\"us\"><vendor pattern=\"snom\">x</vendor></plan>"
                        "<plan name=\"de\"><vendor pattern=\"snom\">y</vendor></plan></dialplans>"));
    // Knows one text, "de" in German, and returns an empty string for the rest. The plan "us"
    // therefore has no translation and must appear under its own id.
    test_support::seam_override<decltype(call_neighbours.dict_get)> names{
        call_neighbours.dict_get, [](const shared_string&, const shared_string& entry, const shared_string& language) {
            return language.equals("de") && entry.equals("de") ? shared_string("Deutschland") : shared_string();
        }};
    const std::string german = call(domain_admin(), "GET", "/rest/domain/pbx.test/pnp_dialplans/de").body;
    EXPECT_NE(german.find("{\"id\":\"de\",\"name\":\"Deutschland\"}"), std::string::npos) << german;
    EXPECT_NE(german.find("{\"id\":\"us\",\"name\":\"us\"}"), std::string::npos) << german;
    EXPECT_LT(german.find("\"de\""), german.find("\"us\""));
    // With no language in the path the translation is not found, so "de" is also named by its id.
    const std::string plain = call(domain_admin(), "GET", "/rest/domain/pbx.test/pnp_dialplans").body;
    EXPECT_NE(plain.find("{\"id\":\"de\",\"name\":\"de\"}"), std::string::npos) << plain;
    EXPECT_EQ(call(other_admin(), "GET", "/rest/domain/pbx.test/pnp_dialplans").status, 403);
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/pnp_dialplans").status, 404);
}

} // namespace agent_and_audio_lists_test_cpp
