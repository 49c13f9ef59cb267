// The in-memory logs over REST: /rest/system/log, /rest/domain/<d>/log and
// /rest/user/<u>/syslog.
#include <gtest/gtest.h>

#include <string>

#include "core/logging.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/neighbours.h"

namespace system_log_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

class system_log_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        // The REST answers' own log lines stay out of the stores read here.
        env->log->clear();
        global_log.levels[log_category_webserver] = -1;
    }
    void TearDown() override
    {
        clear_domain_log(domain);
        clear_domain_log(other_domain);
        domain_admin_fixture::TearDown();
    }
    static void put(log_store& store, int32_t level, int32_t category, int32_t in_domain, uint64_t ms,
                    const char* text, const char* extra = "")
    {
        log_message m;
        m.level = level;
        m.category = category;
        m.domain = in_domain;
        m.time = time_ms(ms);
        m.text = text;
        m.extra = extra;
        log_lock.lock("system_log_resources::put", 1);
        store.messages.push_back(m);
        ++store.count;
        log_lock.unlock("system_log_resources::put", 2);
    }
    int32_t gone_domain()
    {
        const int32_t d = add_domain("gone.test");
        tables::domains.remove(d);
        return d;
    }
};

TEST_F(system_log_resources, system_log_answers_every_line_oldest_first_with_domain_time_and_tag)
{
    put(global_log, 2, log_category_sip, domain, 12'007, "first \"quoted\"", "att\n");
    put(global_log, 5, 22, 0, 1'609'459'200'123, "crm");
    put(global_log, 1, 23, gone_domain(), 99, "out of range");
    put(global_log, 0, -1, -5, 1'000, "negative");

    const answer got = call(system_admin(), "GET", "/rest/system/log");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.body,
              "[{\"level\":2,\"domain\":\"pbx.test\",\"ts\":12.007,\"group\":\"SIP\",\"msg\":\"first \\\"quoted\\\"\","
              "\"att\":\"att\\n\"},"
              "{\"level\":5,\"domain\":\"\",\"ts\":1609459200.123,\"group\":\"CRM\",\"msg\":\"crm\",\"att\":\"\"},"
              "{\"level\":1,\"domain\":\"\",\"ts\":0.099,\"group\":\"GENERAL\",\"msg\":\"out of range\",\"att\":\"\"},"
              "{\"level\":0,\"domain\":\"\",\"ts\":1.000,\"group\":\"GENERAL\",\"msg\":\"negative\",\"att\":\"\"}]");
}

TEST_F(system_log_resources, domain_log_has_no_domain_member_and_delete_clears_only_its_own_store)
{
    put(global_log, 3, log_category_app, domain, 5'050, "global");
    put(log_domain_store(domain), 3, log_category_app, domain, 5'050, "mine");
    put(log_domain_store(other_domain), 4, log_category_trunk, other_domain, 6'000, "theirs");

    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/log").body,
              "[{\"level\":3,\"ts\":5.050,\"group\":\"APP\",\"msg\":\"mine\",\"att\":\"\"}]");
    const answer cleared = call(domain_admin(), "DELETE", "/rest/domain/pbx.test/log");
    EXPECT_EQ(cleared.status, 200);
    EXPECT_EQ(cleared.body, "{}");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/log").body, "[]");
    // A system administrator reads every domain's log; the others kept theirs.
    EXPECT_NE(call(system_admin(), "GET", "/rest/domain/other.test/log").body.find("theirs"), std::string::npos);
    EXPECT_NE(call(system_admin(), "GET", "/rest/system/log").body.find("global"), std::string::npos);

    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/log").body, "{}");
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/log").body, "[]");
    EXPECT_NE(call(system_admin(), "GET", "/rest/domain/other.test/log").body.find("theirs"), std::string::npos);
}

TEST_F(system_log_resources, refusals_and_unsupported_methods)
{
    env->log->also(log_category_webserver, 4);
    struct case_ {
        const char* who;
        const char* method;
        const char* path;
        int status;
    };
    const case_ cases[] = {
        {"domain", "GET", "/rest/system/log", 403},
        {"other", "GET", "/rest/domain/pbx.test/log", 403},
        {"system", "PUT", "/rest/system/log", 404},
        {"domain", "POST", "/rest/domain/pbx.test/log", 404},
        {"user", "GET", "/rest/user/40@pbx.test/syslog", 403},
        {"domain", "GET", "/rest/user/40@pbx.test/syslog", 403},
        {"system", "DELETE", "/rest/user/40@pbx.test/syslog", 404},
    };
    for (const case_& c : cases) {
        http_request& who = std::string(c.who) == "system" ? system_admin()
                            : std::string(c.who) == "domain" ? domain_admin()
                            : std::string(c.who) == "other"  ? other_admin()
                                                             : user_of(alice);
        const answer got = call(who, c.method, c.path);
        EXPECT_EQ(got.status, c.status) << c.who << " " << c.method << " " << c.path;
        EXPECT_EQ(refusal(got), refusal_for(got.status)) << c.path;
    }
    // The syslog's refusal is the plain answer, without the REST headers.
    const answer plain = call(user_of(alice), "GET", "/rest/user/40@pbx.test/syslog");
    EXPECT_EQ(plain.header("Cache-Control"), "");
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
}

TEST_F(system_log_resources, user_syslog_answers_the_syslog_stores_list_for_the_account)
{
    static int32_t asked = 0;
    rest_hooks.syslog_json = [](shared_string& out, int32_t account) {
        asked = account;
        out = "[{\"time\":1,\"level\":3,\"facility\":1,\"msg\":\"x\"}]";
    };
    const answer got = call(system_admin(), "GET", "/rest/user/40@pbx.test/syslog");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "[{\"time\":1,\"level\":3,\"facility\":1,\"msg\":\"x\"}]");
    EXPECT_EQ(asked, alice);

    rest_hooks.syslog_json = nullptr;
    EXPECT_EQ(call(system_admin(), "GET", "/rest/user/40@pbx.test/syslog").body, "[]");
}

} // namespace system_log_resources_test_cpp
