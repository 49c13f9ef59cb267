// An extension's audit log, password histories and plug-and-play window
// through the router: the user's own requests, an administrator's and
// another user's.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "accounts/audit_log.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/wire.h"

namespace user_log_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

class user_log_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
    }
    static std::string sha256_of(const char* password) { return str(hex_encode(sha256(shared_string(password)), false)); }
};

TEST_F(user_log_resources, log_lists_the_account_entries_with_bare_times_and_delete_empties_it)
{
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/self/log").body, "[]");

    add_audit_log_entry(alice, "192.0.2.7", "domadm", "Reset extension");
    add_audit_log_entry(carol, "192.0.2.8", "domadm", "Not alice's");
    wall_now_ms += 1005;
    add_audit_log_entry(alice, "192.0.2.9", "Ann \"Q\"", "Set DND to true");
    // A row restored with a time in another form still gives JSON.
    const int32_t odd = tables::extlog.create(false);
    tables::extlog.set(odd, "u", shared_string(alice), false);
    tables::extlog.set(odd, "t", "yesterday", false);
    tables::extlog.set(odd, "m", "restored", true);

    const answer listed = call(domain_admin(), "GET", "/rest/user/40@pbx.test/log");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.header("Content-Type"), "application/json");
    EXPECT_EQ(listed.body, R"([{"time":1609459200.0,"who":"domadm","src":"192.0.2.7","msg":"Reset extension"},)"
                           R"({"time":1609459201.5,"who":"Ann \"Q\"","src":"192.0.2.9","msg":"Set DND to true"},)"
                           R"({"time":"yesterday","who":"","src":"","msg":"restored"}])");

    const answer removed = call(user_of(alice), "DELETE", "/rest/user/self/log");
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, "true");
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/self/log").body, "[]");
    EXPECT_EQ(tables::extlog.count("u", shared_string(carol)), 1);
}

TEST_F(user_log_resources, pwhist_finds_only_the_lower_case_digest_in_the_named_pool)
{
    ASSERT_TRUE(set_account_setting(alice, shared_string("password"), shared_string("sip-Secret-1")));
    ASSERT_TRUE(set_account_setting(alice, shared_string("web_pass"), shared_string("web-Secret-2")));
    const std::string sip = sha256_of("sip-Secret-1");
    const std::string web = sha256_of("web-Secret-2");
    std::string upper = sip;
    for (char& ch : upper)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    struct case_ {
        std::string query;
        const char* answer;
    } cases[] = {
        {"pool=sip&hash=" + sip, "true"},
        {"pool=sip&hash=" + upper, "false"},
        {"hash=" + sip, "false"},
        {"pool=http&hash=" + sip, "false"},
        {"pool=http&hash=" + web, "true"},
        {"pool=sip&hash=", "false"},
        {"pool=sip&hash=" + sip.substr(0, 63), "false"},
    };
    for (const case_& k : cases) {
        const answer a = call(user_of(alice), "GET", "/rest/user/self/pwhist?" + k.query);
        EXPECT_EQ(a.status, 200) << k.query;
        EXPECT_EQ(a.body, k.answer) << k.query;
    }
}

TEST_F(user_log_resources, pnp_opens_only_for_a_positive_string_and_always_answers_true)
{
    struct case_ {
        const char* body;
        bool open;
        const char* audit;
    } cases[] = {
        {R"({"minutes":"10"})", true, "Open for plug and play"},
        {R"({"minutes":10})", false, "Stop plug and play"},
        {R"({"minutes":"2147483647"})", true, "Open for plug and play"},
        {R"({"minutes":"-5"})", false, "Stop plug and play"},
        {"not json", false, "Stop plug and play"},
    };
    for (const case_& k : cases) {
        const answer a = call(user_of(alice), "POST", "/rest/user/self/pnp", k.body);
        EXPECT_EQ(a.status, 200) << k.body;
        EXPECT_EQ(a.body, "true") << k.body;
        const shared_string window = get_account_setting(alice, shared_string("pnp_open"));
        EXPECT_EQ(!window.empty(), k.open) << k.body;
        // A huge number of minutes still gives a deadline ahead of now.
        if (k.open)
            EXPECT_GT(counter_seconds_until(window, ticks_now()), 0) << k.body;
        const int32_t last = tables::extlog.last_where("u", shared_string(alice));
        EXPECT_EQ(str(tables::extlog.get(last, "m")), k.audit) << k.body;
    }
    // Another kind of account is left alone.
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/user/80@pbx.test/pnp", R"({"minutes":"5"})").status, 404);
}

TEST_F(user_log_resources, refusals_are_plain_and_unsupported_methods_log_their_own_text)
{
    struct case_ {
        const char* method;
        const char* path;
        const char* line;
    } cases[] = {
        {"POST", "/rest/user/self/log", "REST: Unsupported call for domain admins"},
        {"DELETE", "/rest/user/self/pwhist", "REST: Unsupported call for password history"},
        {"GET", "/rest/user/self/pnp", "REST: Unsupported call for user admins"},
        {"DELETE", "/rest/user/self/pnp", "REST: Unsupported call for user admins"},
    };
    for (const case_& k : cases) {
        env->log->clear();
        const answer a = call(user_of(alice), k.method, k.path);
        EXPECT_EQ(a.status, 404) << k.path;
        EXPECT_TRUE(env->log->has(std::string("4 ") + k.line)) << env->log->all();
    }
    for (const char* resource : {"log", "pwhist?pool=sip&hash=x", "pnp"}) {
        const answer a = call(user_of(carol), "GET", std::string("/rest/user/40@pbx.test/") + resource);
        EXPECT_EQ(a.status, 403) << resource;
        EXPECT_EQ(a.header("Cache-Control"), "") << resource;
        EXPECT_EQ(refusal(a), refusal_for(a.status)) << resource;
    }
    EXPECT_EQ(call(other_admin(), "DELETE", "/rest/user/40@pbx.test/log").status, 403);
    EXPECT_EQ(tables::extlog.count("u", shared_string(alice)), 0);
}

} // namespace user_log_resources_test_cpp
