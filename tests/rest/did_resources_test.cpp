// DIDs through the router: the system administrator's add, list and
// delete, the domain administrator's list and assign, and the refusals of
// both, including a move of an account's own name and a number added to an
// account of another domain.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/wire.h"

namespace did_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Tests of both DID resources on the accounts of the base fixture: alice is extension 40 and carol
// 42 of the domain, while "80" names its agent group. The helpers read the tables directly, so a
// test can compare what an answer says with what was stored.
class did_resources : public domain_admin_fixture {
protected:
    // This override replaces the base set-up, which therefore has to be called by name. It comes
    // before the wiring, and without it the accounts and callers used below would not be set up.
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
    }
    // The domain sent is looked up from the account, so this helper cannot send a mismatched pair;
    // tests of such pairs write their body by hand. The number goes into the JSON unescaped and
    // must not hold a quote or backslash.
    answer add(const std::string& did, int32_t account, const std::string& outbound = "",
               const std::string& trunk = "7")
    {
        return call(system_admin(), "POST", "/rest/system/did",
                    R"({"cmd":"add","did":")" + did + R"(","dom":")" + std::to_string(account_domain(account)) +
                        R"(","user":")" + std::to_string(account) + R"(","outbound":)" + outbound_json(outbound) +
                        R"(,"trunk":")" + trunk + R"("})");
    }
    // The value is raw JSON, so that a test can tell a string from a boolean: "\"true\"" sends the
    // text "true" and "true" sends the boolean. An empty argument would leave a hole in the JSON
    // and becomes an empty string instead.
    static std::string outbound_json(const std::string& v) { return v.empty() ? "\"\"" : v; }
    // Whether a recorded hook call begins with the text; all of them.
    static bool noted(const std::string& prefix)
    {
        // Searching backwards from position 0 can match at the start of the line alone, so the
        // same text further along a recorded call does not count.
        for (const std::string& line : accounts_test::calls)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // Joins the recorded calls, one to a line, for the message of a failed check.
    static std::string noted_all()
    {
        std::string out;
        for (const std::string& line : accounts_test::calls)
            out += line + "\n";
        return out;
    }
    static std::string ani(int32_t account) { return str(tables::users.get(account, "ani")); }
    // Looks the name up without a domain. For a name that several domains use, such as "40", the
    // row found need not be the one meant, so the tests pass numbers that occur once. The result
    // is 0 when no row has the name.
    static int32_t alias_named(const char* name) { return tables::user_alias.find("name", name); }
    // An account that exists only to hold DIDs (its alias is a DID).
    int32_t did_holder(const char* number)
    {
        // The new account gets the number as its own name, and its "alias" column leads to that
        // name's row. Turning the type of that row to "did" leaves an account whose sole name is a
        // DID, which is what the removal of nameless accounts needs.
        const int32_t holder = add_account(domain, "extensions", number);
        tables::user_alias.set(tables::users.get(holder, "alias").to_int(), "type", "did", true, false);
        return holder;
    }
};

TEST_F(did_resources, add_stores_the_normal_form_and_the_typed_text)
{
    // The punctuation and blank are dropped for the stored name, giving 9785550100, while
    // "display" keeps the text as typed.
    const answer created = add("(978) 555-0100", alice, "\"true\"");
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.header("Content-Type"), "application/json");
    EXPECT_EQ(created.body, "{}");
    const int32_t row = alias_named("9785550100");
    ASSERT_GT(row, 0);
    EXPECT_EQ(str(tables::user_alias.get(row, "display")), "(978) 555-0100");
    EXPECT_EQ(str(tables::user_alias.get(row, "type")), "did");
    EXPECT_EQ(ani(alice), "9785550100");

    // Only the text "true" makes the number the caller number.
    set_user(carol, "ani", "42");
    // Each of these numbers is added, as the "{}" shows, but carol keeps the caller number 42:
    // another word, the JSON boolean and the upper-case spelling all fail to replace it.
    struct case_ {
        const char* outbound;
        const char* did;
    } cases[] = {{"\"yes\"", "5550101"}, {"true", "5550102"}, {"\"TRUE\"", "5550103"}};
    for (const case_& k : cases) {
        EXPECT_EQ(add(k.did, carol, k.outbound).body, "{}") << k.outbound;
        EXPECT_EQ(ani(carol), "42") << k.outbound;
    }

    const answer listed = call(system_admin(), "GET", "/rest/system/did");
    const std::string d = std::to_string(domain);
    // Cuts the list after its first object: the position of "}," plus one keeps the closing brace
    // and drops the comma. This relies on a second DID being listed, since without one there is no
    // "}," and the cut text is empty.
    EXPECT_EQ(listed.body.substr(0, listed.body.find("},") + 1),
              R"([{"did":"9785550100","name":"(978) 555-0100","dom":")" + d + R"(","user":")" +
                  std::to_string(alice) + R"(","ani":"9785550100","trunk":"7"})");
    // The accounts' own names are no DIDs.
    EXPECT_EQ(listed.body.find("\"did\":\"40\""), std::string::npos);
}

TEST_F(did_resources, a_number_present_anywhere_is_not_added_again)
{
    // The number of alias rows shows whether something was stored, because a duplicate is also
    // answered with status 200. The body tells them apart: "{}" for a number added, "true" for one
    // already there. "4-0" becomes 40 before the comparison.
    const int32_t before = tables::user_alias.size();
    // "40" is an extension's name in both domains; "80" an agent group's.
    for (const char* number : {"40", "80", "4-0"}) {
        const answer a = add(number, carol, "\"true\"");
        EXPECT_EQ(a.status, 200) << number;
        EXPECT_EQ(a.body, "true") << number;
    }
    // A duplicate has no side effect either: although "true" was sent as outbound, carol gets no
    // caller number.
    EXPECT_EQ(tables::user_alias.size(), before);
    EXPECT_EQ(ani(carol), "");
}

TEST_F(did_resources, add_names_an_account_of_its_domain)
{
    const int32_t before = tables::user_alias.size();
    const std::string d = std::to_string(domain);
    // In order: an account of another domain, an account that does not exist, an empty account, an
    // empty domain, and the right pair sent as JSON numbers instead of strings. The number itself
    // is free in each case, so the refusal comes from the pair.
    const std::string cases[] = {
        R"({"cmd":"add","did":"5550100","dom":")" + std::to_string(other_domain) + R"(","user":")" +
            std::to_string(alice) + "\"}",
        R"({"cmd":"add","did":"5550100","dom":")" + d + R"(","user":"99999"})",
        R"({"cmd":"add","did":"5550100","dom":")" + d + R"(","user":""})",
        R"({"cmd":"add","did":"5550100","dom":"","user":")" + std::to_string(alice) + "\"}",
        R"({"cmd":"add","did":"5550100","dom":)" + d + R"(,"user":)" + std::to_string(alice) + "}",
    };
    for (const std::string& body : cases) {
        // Cleared for each body, or the message logged for an earlier one would satisfy the check.
        env->log->clear();
        EXPECT_EQ(call(system_admin(), "POST", "/rest/system/did", body).status, 404) << body;
        EXPECT_TRUE(env->log->has("4 REST: Unsupported cmd or DID not found.")) << env->log->all();
    }
    EXPECT_EQ(tables::user_alias.size(), before);
}

TEST_F(did_resources, delete_takes_the_stored_form_and_clears_the_caller_number)
{
    // The holder ends up with two names, its own 5550199 and the added 9785550100, so that the
    // first deletion leaves it one and the second leaves it none.
    const int32_t holder = did_holder("5550199");
    ASSERT_EQ(add("(978) 555-0100", holder, "\"true\"").body, "{}");
    // The typed form finds nothing.
    const answer typed = call(system_admin(), "PUT", "/rest/system/did", R"({"cmd":"delete","did":"(978) 555-0100"})");
    EXPECT_EQ(typed.status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported cmd or DID not found.")) << env->log->all();

    // Deleting the number also empties the holder's "ani", which held the same number. The account
    // stays because 5550199 is left.
    const answer gone = call(system_admin(), "POST", "/rest/system/did", R"({"cmd":"delete","did":"9785550100"})");
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.body, "true");
    EXPECT_EQ(alias_named("9785550100"), 0);
    EXPECT_EQ(ani(holder), "");
    EXPECT_TRUE(tables::users.exists(holder));
    // Its last name goes with the account.
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/did", R"({"cmd":"delete","did":"5550199"})").body, "true");
    EXPECT_FALSE(tables::users.exists(holder));
}

TEST_F(did_resources, the_system_resource_refuses_what_it_does_not_serve)
{
    struct case_ {
        const char* method;
        const char* body;
        int status;
    } cases[] = {
        {"DELETE", "", 404},
        {"POST", R"({"cmd":"move","did":"40"})", 404},
        {"POST", "not json", 404},
        {"POST", R"(["add"])", 404},
        {"POST", R"({"cmd":"delete","did":"0000"})", 404},
        {"POST", R"({"cmd":"delete"})", 404},
    };
    // The refused bodies include an unknown number and a delete without a number; comparing the
    // row count shows that none of them removed a name.
    const int32_t before = tables::user_alias.size();
    for (const case_& k : cases)
        EXPECT_EQ(call(system_admin(), k.method, "/rest/system/did", k.body).status, k.status) << k.body;
    EXPECT_EQ(tables::user_alias.size(), before);
    // Being administrator of a domain is not enough for the system-wide list, not even to read it.
    const answer refused = call(domain_admin(), "GET", "/rest/system/did");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refusal(refused), refusal_for(refused.status));
}

TEST_F(did_resources, assign_moves_a_did_and_drops_an_account_left_without_names)
{
    const int32_t holder = did_holder("5550199");
    const std::string path = "/rest/domain/pbx.test/did";
    EXPECT_EQ(call(domain_admin(), "POST", path, R"({"assign":"42","did":"5550199"})").body, "true");
    // The alias row stays and its "user" changes to carol. The former holder had no other name and
    // is removed with the move.
    EXPECT_EQ(str(tables::user_alias.get(alias_named("5550199"), "user")), std::to_string(carol));
    EXPECT_FALSE(tables::users.exists(holder));

    // An extension that keeps its own number stays.
    ASSERT_EQ(add("5550100", alice).body, "{}");
    EXPECT_EQ(call(domain_admin(), "POST", path, R"({"assign":"42","did":"5550100"})").body, "true");
    EXPECT_TRUE(tables::users.exists(alice));
    EXPECT_EQ(str(tables::user_alias.get(alias_named("5550100"), "user")), std::to_string(carol));

    // Only the JSON boolean true sets the caller number and tells the scripts.
    accounts_test::calls.clear();
    // The move itself succeeds, but the string "true" leaves the caller number empty. This is the
    // reverse of the system resource, where the string counts and the boolean does not.
    EXPECT_EQ(call(domain_admin(), "POST", path, R"({"assign":"40","did":"5550100","outbound":"true"})").body, "true");
    EXPECT_EQ(ani(alice), "");
    EXPECT_FALSE(noted("eani_hook")) << noted_all();
    // The number already belongs to alice by now. Assigning it to her again still answers "true"
    // and applies the caller number.
    EXPECT_EQ(call(domain_admin(), "POST", path, R"({"assign":"40","did":"5550100","outbound":true})").body, "true");
    EXPECT_EQ(ani(alice), "5550100");
    EXPECT_TRUE(noted("eani_hook " + std::to_string(domain) + " " + std::to_string(alice) + " 5550100 ani"))
        << noted_all();

    const answer listed = call(domain_admin(), "GET", path);
    // The first name and trunk are empty because did_holder stores neither, while add filled in
    // both for 5550100. Unlike the system list, the objects carry no "dom".
    EXPECT_EQ(listed.body, R"([{"did":"5550199","name":"","user":")" + std::to_string(carol) +
                               R"(","ani":"","trunk":""},{"did":"5550100","name":"5550100","user":")" +
                               std::to_string(alice) + R"(","ani":"5550100","trunk":"7"}])");
}

TEST_F(did_resources, assign_answers_false_and_changes_nothing)
{
    ASSERT_EQ(add("5550100", alice).body, "{}");
    const int32_t other_did = did_holder("5550111");
    // Moves the name's row to the other domain while its account stays in this one, so the case
    // below is about the domain of the number, not that of its holder.
    tables::user_alias.set(tables::users.get(other_did, "alias").to_int(), "domain", std::to_string(other_domain).c_str(),
                           true, false);
    set_user(carol, "disabled", "true");
    const std::string path = "/rest/domain/pbx.test/did";
    // Unlike the system resource, a refused assignment is answered with status 200 and the body
    // "false", even when the text is not valid JSON.
    const char* bodies[] = {
        R"({"assign":"42","did":"5550100"})",  // a disabled account
        R"({"assign":"77","did":"5550100"})",  // no such account
        R"({"assign":"80","did":"5550111"})",  // a number of another domain
        R"({"assign":"80","did":"40"})",       // an extension's own name
        R"({"assign":80,"did":"5550100"})",    // not a string
        R"({"did":"5550100"})",
        "[1,2]",
        "{\"assign\":",
    };
    for (const char* body : bodies) {
        const answer a = call(domain_admin(), "POST", path, body);
        EXPECT_EQ(a.status, 200) << body;
        EXPECT_EQ(a.body, "false") << body;
    }
    // Alice must keep both the DID and her own name 40. Had the name moved, an account without
    // names could have been dropped, as in the test before.
    EXPECT_EQ(str(tables::user_alias.get(alias_named("5550100"), "user")), std::to_string(alice));
    EXPECT_EQ(str(tables::user_alias.get(tables::users.get(alice, "alias").to_int(), "user")), std::to_string(alice));
    EXPECT_TRUE(tables::users.exists(alice));
}

TEST_F(did_resources, the_domain_resource_refuses_plainly_and_logs_globally)
{
    const answer put = call(domain_admin(), "PUT", "/rest/domain/pbx.test/did", R"({"assign":"42","did":"40"})");
    EXPECT_EQ(put.status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain DID")) << env->log->all();
    // Runs twice: first as the administrator of another domain, then as an ordinary user of this
    // one.
    for (int who = 0; who < 2; ++who) {
        const answer refused = call(who == 0 ? other_admin() : user_of(alice), "GET", "/rest/domain/pbx.test/did");
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.header("Cache-Control"), "");
    }
}

} // namespace did_resources_test_cpp
