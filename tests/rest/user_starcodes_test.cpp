// A user's star codes: /rest/user/<user>/starcodes, the code columns of the
// account's domain in their fixed order.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "db/schema.h"
#include "domain_admin_fixture.h"

namespace user_starcodes_test_cpp {

using namespace pbx;
using namespace rest_test;

// Asks for star codes as users of two domains and as a domain administrator, and checks the
// answered JSON object by cutting its text into name and value pairs. The first test reads an
// unset domain, then writes code columns into both domains' rows and reads again, so later
// requests have to show what those writes stored. The second test covers who is refused.
class user_starcodes : public domain_admin_fixture {
protected:
    static std::vector<std::pair<std::string, std::string>> members(const std::string& body)
    {
        std::vector<std::pair<std::string, std::string>> out;
        // The pattern matches just members whose value is a quoted string without inner quotes; a
        // number or null would be passed over and lower the count of 61.
        const std::regex member("\"([a-z0-9_]+)\":\"([^\"]*)\"");
        for (std::sregex_iterator it(body.begin(), body.end(), member), end; it != end; ++it)
            out.emplace_back((*it)[1], (*it)[2]);
        return out;
    }
};

TEST_F(user_starcodes, answers_all_codes_of_the_users_domain_in_order)
{
    const answer unset = call(user_of(alice), "GET", "/rest/user/40@pbx.test/starcodes");
    EXPECT_EQ(unset.status, 200);
    const auto empty = members(unset.body);
    // Asserted, since the fixed positions read below, up to index 56, need a vector of that size.
    ASSERT_EQ(empty.size(), 61u) << unset.body;
    EXPECT_EQ(empty.front().first, "code_park");
    EXPECT_EQ(empty[22].first, "code_roomcleaned");
    EXPECT_EQ(empty[56].first, "record_start");
    EXPECT_EQ(empty.back().first, "code_ob");
    for (const auto& [name, value] : empty)
        EXPECT_EQ(value, "") << name;
    EXPECT_EQ(unset.body.front(), '{');
    EXPECT_EQ(unset.body.back(), '}');

    tables::domains.set(domain, "code_park", "*85", false, false);
    tables::domains.set(domain, "code_ob", "*99", true, false);
    tables::domains.set(other_domain, "code_park", "#7", true, false);
    const std::string alices = call(user_of(alice), "GET", "/rest/user/40@pbx.test/starcodes").body;
    EXPECT_EQ(members(alices).front().second, "*85");
    EXPECT_EQ(members(alices).back().second, "*99");
    EXPECT_EQ(call(user_of(carol), "GET", "/rest/user/42@pbx.test/starcodes").body, alices);
    EXPECT_EQ(members(call(user_of(other_user), "GET", "/rest/user/40@other.test/starcodes").body).front().second,
              "#7");
}

TEST_F(user_starcodes, refuses_strangers_and_other_methods)
{
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/42@pbx.test/starcodes").status, 403);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/user/42@pbx.test/starcodes").status, 200);
    // Emptied so that the message looked for below can come from the POST alone.
    env->log->clear();
    EXPECT_EQ(call(user_of(alice), "POST", "/rest/user/40@pbx.test/starcodes").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for star codes")) << env->log->all();
}

} // namespace user_starcodes_test_cpp
