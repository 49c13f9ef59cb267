// Desk phones told to resync or reboot: /rest/user/<u>/check-sync and
// /rest/domain/<d>/check-sync.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/domain/check_sync.h"

namespace check_sync_test_cpp {

using namespace pbx;
using namespace rest_test;

class check_sync : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        const std::string a = std::to_string(alice);
        const std::string c = std::to_string(carol);
        own = add_registration({{"fuser", a}, {"tuser", a}, {"user_agent", "Desk/1"}});
        as_target = add_registration({{"fuser", c}, {"tuser", a}, {"user_agent", "Desk/2"}});
        foreign = add_registration({{"fuser", std::to_string(other_user)}, {"tuser", std::to_string(other_user)},
                                    {"user_agent", "Desk/3"}});
        accounts_test::bindings[alice] = {own};
        accounts_test::bindings[carol] = {as_target};
        accounts_test::calls.clear();
    }
    // The NOTIFYs sent and the actions logged, in order.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (const std::string& line : accounts_test::calls)
            if (line.rfind("notify_registration ", 0) == 0 || line.rfind("check_sync ", 0) == 0)
                out.push_back(line);
        accounts_test::calls.clear();
        return out;
    }
    std::string notify(int32_t row, bool reboot)
    {
        return "notify_registration " + std::to_string(domain) + " " + std::to_string(row) +
               " check-sync;reboot=" + (reboot ? "true" : "false") + " '' ''";
    }
    std::string asked(const char* ua, bool reboot) { return std::string("check_sync ") + ua + (reboot ? " 1" : " 0"); }

    int32_t own = 0, as_target = 0, foreign = 0;
};

TEST_F(check_sync, account_resource_acts_on_all_phones_or_on_one_registration_of_the_account)
{
    const std::string r = std::to_string(own);
    struct case_ {
        std::string query;
        std::vector<std::string> expected;
    } const cases[] = {
        {"", {asked("Desk/1", false), notify(own, false)}},
        {"reboot=true", {asked("Desk/1", true), notify(own, true)}},
        {"reboot=TRUE", {asked("Desk/1", false), notify(own, false)}},
        {"reboot=1", {asked("Desk/1", false), notify(own, false)}},
        {"id=0&reboot=true", {asked("Desk/1", true), notify(own, true)}},
        {"id=x", {asked("Desk/1", false), notify(own, false)}},
        {"id=" + std::to_string(as_target) + "&reboot=true", {asked("Desk/2", true), notify(as_target, true)}},
        {"id=" + r, {asked("Desk/1", false), notify(own, false)}},
        {"id=99999", {}},
        // Another tenant's phone is not the account's to restart.
        {"id=" + std::to_string(foreign) + "&reboot=true", {}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.query);
        const answer a = call(user_of(alice), "GET", "/rest/user/40@pbx.test/check-sync?" + k.query);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.body, "true");
        EXPECT_EQ(sent(), k.expected);
    }
    // An account that is no extension: nothing is sent for "id" 0.
    rest_user_check_sync(user_of(queue), queue, text("GET"), text(""));
    EXPECT_EQ(you.only().body, "true");
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(check_sync, domain_resource_skips_disabled_extensions_and_other_types)
{
    const int32_t disabled = add_account(domain, "extensions", "43");
    set_user(disabled, "disabled", "true");
    const int32_t hunt = add_account(domain, "hunts", "85");
    const int32_t disabled_row = add_registration({{"fuser", std::to_string(disabled)}, {"user_agent", "Off"}});
    accounts_test::bindings[disabled] = {disabled_row};
    accounts_test::bindings[hunt] = {disabled_row};
    accounts_test::bindings[other_user] = {foreign};
    struct case_ {
        const char* query;
        bool reboot;
    } const cases[] = {{"reboot=true", true}, {"", false}, {"reboot=True", false}};
    for (const case_& k : cases) {
        SCOPED_TRACE(k.query);
        const answer a = call(domain_admin(), "GET", std::string("/rest/domain/pbx.test/check-sync?") + k.query);
        EXPECT_EQ(a.body, "true");
        EXPECT_EQ(sent(), (std::vector<std::string>{asked("Desk/1", k.reboot), notify(own, k.reboot),
                                                    asked("Desk/2", k.reboot), notify(as_target, k.reboot)}));
    }
}

// Both refuse through the plain answer (no Cache-Control); a method but GET
// is logged and answered 404 after the permission test.
TEST_F(check_sync, refusals_and_unsupported_methods)
{
    struct case_ {
        const char* method;
        const char* path;
        bool allowed;
        int status;
    } const cases[] = {
        {"GET", "/rest/user/40@pbx.test/check-sync", false, 403},
        {"POST", "/rest/user/40@pbx.test/check-sync", false, 403},
        {"GET", "/rest/domain/pbx.test/check-sync", false, 403},
        {"POST", "/rest/domain/pbx.test/check-sync", false, 403},
        {"POST", "/rest/user/40@pbx.test/check-sync", true, 404},
        {"DELETE", "/rest/domain/pbx.test/check-sync", true, 404},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.path);
        const bool user_path = std::string(k.path).find("/user/") != std::string::npos;
        http_request& who = user_path ? (k.allowed ? user_of(alice) : user_of(carol))
                                      : (k.allowed ? domain_admin() : other_admin());
        env->log->clear();
        const answer a = call(who, k.method, k.path);
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(refusal(a), refusal_for(a.status));
        if (k.status == 403) {
            EXPECT_EQ(a.header("Cache-Control"), "") << a.headers;
        } else {
            EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
        }
        EXPECT_EQ(sent(), std::vector<std::string>{});
    }
}

} // namespace check_sync_test_cpp
