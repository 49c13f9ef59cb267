// Which account settings a user may write (user_setting_allowed), and the
// contact-sync record map.
#include <gtest/gtest.h>

#include <string>

#include "core/callback.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/account_setting_policy.h"
#include "mail/groupware/carddav.h"
#include "rest/wire.h"
#include "support/log_capture.h"
#include "web/neighbours.h"

namespace account_setting_policy_test_cpp {

using namespace pbx;
using namespace rest_test;

// Checks user_setting_allowed as a direct call and through the web_dispatch pointer that wire_rest
// fills, then the life of a contact-sync record. The ani cases first store numbers on accounts and
// on the domain, then change the domain's anipolicy and ask about one number at a time, so a
// verdict depends on tables that earlier steps of the same test wrote. The record test follows one
// carddav object from creation to removal, using the global count of callback arguments to see
// that its timers go with it.
class account_setting_policy : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
    }
    void policy(int32_t of_domain, const char* value)
    {
        tables::domains.set(of_domain, "anipolicy", value, true, false);
    }
    // Asks with the account's own domain, so the policy that decides is the one stored on that
    // domain.
    bool ani(int32_t account, const char* value)
    {
        return user_setting_allowed(account_domain(account), account, "ani", value);
    }
};

TEST_F(account_setting_policy, ani_follows_the_domain_policy)
{
    set_user(alice, "ani", "main:+4930100 +4930101");
    set_user(carol, "ani", "+4930200");
    set_user(other_user, "ani", "+4930300");
    tables::domains.set(domain, "ani", "+4930999", true, false);

    // The nanpa rows fix the shape as +1 and ten digits: +12125550100 passes, while one digit
    // more, another country code or a letter at the end fails. The last two rows use a number
    // alice owns, so the refusal can come only from the policy value: an empty one and one in the
    // wrong case both refuse.
    const struct case_ {
        const char* policy;
        const char* number;
        bool allowed;
    } cases[] = {
        {"ani", "+4412345", true},
        {"nanpa", "+12125550100", true},
        {"nanpa", "+121255501001", false},
        {"nanpa", "+442125550100", false},
        {"nanpa", "+1212555010x", false},
        {"domain", "+4930999", true},   // the domain's own list
        {"domain", "+4930200", true},   // another extension of the domain
        {"domain", "+4930300", false},  // an extension of another domain
        {"own", "+4930101", true},
        {"own", "+4930200", false},
        {"", "+4930100", false},
        {"ANI", "+4930100", false},
    };
    for (const case_& c : cases) {
        policy(domain, c.policy);
        EXPECT_EQ(ani(alice, c.number), c.allowed) << c.policy << " " << c.number;
    }
    // A disabled extension's numbers do not count.
    policy(domain, "domain");
    set_user(carol, "disabled", "true");
    // The same number was allowed under this policy in the table above, so carol's disabled flag
    // alone turns the answer.
    EXPECT_FALSE(ani(alice, "+4930200"));
}

TEST_F(account_setting_policy, permission_flags_are_refused_by_exact_name)
{
    const char* refused[] = {"all_cdr", "all_recs", "barge",   "listen",  "teach",       "mixin",
                             "disturb", "picom",    "pcall",   "pcc",     "predir",      "cleanup",
                             "playrec", "acd_manager", "adrbook_manager"};
    for (const char* name : refused)
        EXPECT_FALSE(user_setting_allowed(domain, alice, name, "true")) << name;
    // Near misses of the refused names must pass: upper case and a trailing blank make a different
    // name, so the comparison neither folds case nor trims.
    for (const char* name : {"ACD_MANAGER", "display", "email", "barge ", "first_name"})
        EXPECT_TRUE(user_setting_allowed(domain, alice, name, "true")) << name;
}

TEST_F(account_setting_policy, wired_policy_is_the_one_the_web_server_asks)
{
    test_support::seam_override<web_dispatch_neighbours> saved(web_dispatch);
    wire_rest();
    // An ASSERT, since the next lines call through the pointer and a null one would crash the test
    // program instead of failing this test.
    ASSERT_NE(web_dispatch.user_setting_allowed, nullptr);
    EXPECT_TRUE(web_dispatch.user_setting_allowed(domain, alice, "display", "x"));
    EXPECT_FALSE(web_dispatch.user_setting_allowed(domain, alice, "barge", "true"));
}

TEST_F(account_setting_policy, contact_sync_records_are_made_once_and_removed)
{
    test_support::log_capture log(log_category_general, 9);
    // Taken before the record exists. Creation must raise the count by three, and removal must
    // bring it back to exactly this value.
    const int64_t callbacks = callback_argument_count.load();
    carddav& record = carddav_get_or_create(alice);
    EXPECT_EQ(callback_argument_count.load(), callbacks + 3);
    EXPECT_EQ(str(record.principal_url).rfind("https://", 0), 0u);
    EXPECT_NE(str(record.principal_url).find("/carddav/v1/principals"), std::string::npos);
    for (const shared_string* field : {&record.domain, &record.account, &record.access_token, &record.refresh_token,
                                       &record.lifetime, &record.token_type, &record.email, &record.sync_token,
                                       &record.collection_tag, &record.display_name, &record.scope, &record.client_id,
                                       &record.client_secret, &record.redirect})
        EXPECT_TRUE(field->empty());
    EXPECT_FALSE(record.initial_timer.armed());
    EXPECT_FALSE(record.sync_timer.armed());
    EXPECT_FALSE(record.refresh_timer.armed());
    EXPECT_TRUE(record.contacts.empty());

    // Recognisable values for the search of the log at the end: neither may appear there, even
    // with the general category captured at level 9.
    record.access_token = "secret-access";
    record.client_secret = "secret-client";
    // Compares addresses: a second request has to return the existing record, with its tokens, and
    // not a fresh one.
    EXPECT_EQ(&carddav_get_or_create(alice), &record);
    EXPECT_EQ(carddav_find(alice), &record);
    EXPECT_EQ(carddav_find(carol), nullptr);

    // A removed record's armed timers leave the queue with it.
    record.sync_timer.callback(ctrl_timer_queue, ticks_from_seconds(60), callback_argument([] {}));
    // From here the reference record is dangling and must not be used; the checks below go through
    // carddav_find and the counter.
    carddav_remove(alice);
    EXPECT_EQ(carddav_find(alice), nullptr);
    EXPECT_EQ(callback_argument_count.load(), callbacks);
    // Moves past the 60 seconds the timer was armed for, so a queue entry that outlived the record
    // would fire here. The second removal then shows that removing an absent record does no harm.
    advance(61);
    carddav_remove(alice);
    EXPECT_EQ(log.all().find("secret"), std::string::npos) << log.all();
}

} // namespace account_setting_policy_test_cpp
