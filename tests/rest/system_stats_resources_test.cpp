// The usage histories and call-quality charts over REST: /rest/system/stats,
// /rest/domain/<d>/stats, /rest/user/<u>/stats and
// /rest/domain/<d>/trunk-stats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/usage.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "links/neighbours.h"
#include "web/forms/form_dispatch.h"

namespace system_stats_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Drives the REST usage figures through the router as four kinds of caller and checks which scope
// serves which type. Every test goes through the fixture's call(), and answers that should be
// histories pass through expect_history(), which fixes their shape at 240 numbers. A type that a
// scope does not have is a 404, while a caller without rights over the domain or user gets a 403.
// Two process-wide settings are shared with the server code and can be changed by a request, so
// the fixture saves them around each test.
class system_stats_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        // Both values are globals that a script-memory request may change, so they are kept here
        // and put back in TearDown(). Without that, the threshold of 65536 left by one test would
        // still apply to the next.
        saved_threshold_ = log_memory_threshold;
        saved_tracking_ = usage_memory_tracking;
    }
    void TearDown() override
    {
        // This runs even when an ASSERT ended the test early, so the restore does not depend on
        // how far the test body got.
        log_memory_threshold = saved_threshold_;
        usage_memory_tracking = saved_tracking_;
        domain_admin_fixture::TearDown();
    }
    static int32_t add_trunk(int32_t of_domain)
    {
        const int32_t row = tables::trunks.create(false);
        // A domain of 0 is stored as an empty text and not as "0", which gives a trunk that
        // belongs to no domain.
        tables::trunks.set(row, "domain", of_domain ? shared_string(of_domain) : shared_string(), true, false);
        return row;
    }
    // Whether the answer is a history: 240 integers, as an uncached file
    // without the REST log line.
    static void expect_history(const answer& got, const std::string& label)
    {
        EXPECT_EQ(got.status, 200) << label;
        EXPECT_EQ(got.header("Content-Type"), "application/json") << label;
        EXPECT_EQ(got.header("Cache-Control"), "no-cache") << label;
        const json_value v{text(got.body)};
        // A failed ASSERT leaves this helper but not the calling test, so the caller goes on with
        // its next request. The label therefore has to say which scope and type went wrong.
        ASSERT_EQ(v.type, json_array) << label << " " << got.body;
        EXPECT_EQ(v.array.size(), 240u) << label;
        for (const json_value& n : v.array)
            ASSERT_EQ(n.type, json_number) << label;
    }
    int64_t saved_threshold_ = 0;
    bool saved_tracking_ = false;
};

TEST_F(system_stats_resources, every_cell_of_the_matrix_answers_a_history_or_404)
{
    // Type, and whether the domain and the user scope have it (the system
    // has every one).
    struct case_ {
        // The type is the literal value of the query parameter. A false flag means that the scope
        // must answer 404, not an empty history.
        const char* type;
        bool domain;
        bool user;
    };
    const case_ cases[] = {
        {"cpu-max", false, false},      {"cpu-avg", false, false},     {"memory-all", false, false},
        {"memory-script", false, false}, {"calls", true, true},         {"legs", true, false},
        {"registrations", true, true},  {"subscriptions", true, true}, {"reg-add", true, true},
        {"reg-sub", true, true},        {"sip-udp", false, false},     {"sip-tcp", false, false},
        {"sip-tls", false, false},      {"http", false, false},        {"https", false, false},
        {"tcpsyn", false, false},       {"tftp", false, false},        {"ftp", false, false},
        {"csta", false, false},         {"ldap", false, false},        {"ldaps", false, false},
    };
    // The log is emptied so that the check after the loop sees just the 63 requests of the matrix,
    // 21 types in three scopes.
    env->log->clear();
    // The row "legs" is the one where the two flags differ: the domain answers a history and the
    // user a 404, so neither scope can simply borrow the list of the other.
    for (const case_& c : cases) {
        const std::string q = std::string("?type=") + c.type;
        expect_history(call(system_admin(), "GET", "/rest/system/stats" + q), std::string("system ") + c.type);
        const answer d = call(domain_admin(), "GET", "/rest/domain/pbx.test/stats" + q);
        if (c.domain)
            expect_history(d, std::string("domain ") + c.type);
        else
            EXPECT_EQ(d.status, 404) << c.type;
        const answer u = call(user_of(alice), "GET", "/rest/user/40@pbx.test/stats" + q);
        if (c.user)
            expect_history(u, std::string("user ") + c.type);
        else
            EXPECT_EQ(u.status, 404) << c.type;
    }
    EXPECT_FALSE(env->log->has("5 REST: Return", log_category_webserver)) << env->log->all();
    // A missing type is refused like an unknown one. The type fcmtoken is refused for a domain
    // although the system scope answers it, as the next test shows.
    for (const char* path : {"/rest/system/stats", "/rest/system/stats?type=nothing", "/rest/domain/pbx.test/stats",
                             "/rest/domain/pbx.test/stats?type=fcmtoken"}) {
        const answer got = call(system_admin(), "GET", path);
        EXPECT_EQ(got.status, 404) << path;
        EXPECT_EQ(refusal(got), refusal_for(got.status)) << path;
    }
    // The type is valid here, so the 404 comes from the method alone.
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/stats?type=calls").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for stats")) << env->log->all();
    // Both requests name a type that the scope does have, so the 403 stems from the caller: an
    // administrator of another domain, then another user of the same domain.
    EXPECT_EQ(call(other_admin(), "GET", "/rest/domain/pbx.test/stats?type=calls").status, 403);
    EXPECT_EQ(call(user_of(carol), "GET", "/rest/user/40@pbx.test/stats?type=calls").status, 403);
}

TEST_F(system_stats_resources, charts_tokens_and_memory_totals)
{
    // The chart's image writer: the size before the pixels.
    test_support::seam_override<link_service_neighbours> saved_links{links_neighbours};
    // The replacement ignores both texts and returns the PNG signature followed by the dimensions,
    // so the body shows what size was asked for without decoding an image.
    links_neighbours.write_gray_png = [](int width, int height, const shared_string&, const shared_string&) {
        return text("\x89PNG\r\n\x1a\n" + std::to_string(width) + "x" + std::to_string(height));
    };
    for (const char* path : {"/rest/system/stats?type=mos", "/rest/domain/pbx.test/stats?type=mos",
                             "/rest/user/40@pbx.test/stats?type=mos"}) {
        const answer png = call(system_admin(), "GET", path);
        EXPECT_EQ(png.status, 200) << path;
        EXPECT_EQ(png.header("Content-Type"), "image/png") << path;
        EXPECT_EQ(png.body, "\x89PNG\r\n\x1a\n240x41") << path;
    }

    // With no registrations stored the list is an empty array, not a 404.
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/stats?type=fcmtoken").body, "[]");
    const int32_t row = tables::fcmregs.create(false);
    tables::fcmregs.set(row, "token", "tok-abcdefghijkl", false, false);
    tables::fcmregs.set(row, "device", "dev\"1", false, false);
    // The time is set in milliseconds and answered in whole seconds: 1609459200500 becomes
    // 1609459200, the half second being dropped.
    tables::fcmregs.set(row, "ts", time_ms(1'609'459'200'500).to_text(), false, false);
    // The row holds the account's id, while the answer is expected to show the account's name "40"
    // and its domain, so the resource has to look both up.
    tables::fcmregs.set(row, "user", shared_string(alice), true, false);
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/stats?type=fcmtoken").body,
              "[{\"token\":\"tok-abcdefghijkl\",\"device\":\"dev\\\"1\",\"timestamp\":1609459200,\"user\":\"40\","
              "\"domain\":\"pbx.test\"}]");

    // The 7 is a marker value: it must survive a request without a report parameter, while
    // tracking must be switched on by that same request.
    log_memory_threshold = 7;
    usage_memory_tracking = false;
    const answer kept = call(system_admin(), "GET", "/rest/system/stats?type=script-memory");
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(kept.body.front(), '{');
    EXPECT_EQ(log_memory_threshold, 7);
    EXPECT_TRUE(usage_memory_tracking);
    // The report parameter counts in units of 1024, so 64 becomes a threshold of 65536. The answer
    // itself is not looked at, just the side effect.
    call(system_admin(), "GET", "/rest/system/stats?type=script-memory&report=64");
    EXPECT_EQ(log_memory_threshold, 65536);
}

TEST_F(system_stats_resources, trunk_stats_serve_only_the_domains_own_trunks)
{
    const int32_t own = add_trunk(domain);
    const int32_t foreign = add_trunk(other_domain);
    // A trunk without a domain is not served under a domain either, even to the system
    // administrator.
    const int32_t global = add_trunk(0);
    expect_history(call(system_admin(), "GET", "/rest/domain/pbx.test/trunk-stats?type=calls&trunk=" +
                                                   std::to_string(own)),
                   "own trunk");
    EXPECT_EQ(call(system_admin(), "GET",
                   "/rest/domain/pbx.test/trunk-stats?type=mos&trunk=" + std::to_string(own))
                  .header("Content-Type"),
              "image/png");
    // Four refusals: a trunk of another domain, one of no domain, the type legs for a trunk that
    // is otherwise served, and a request without a trunk.
    for (const std::string& q : std::vector<std::string>{"type=calls&trunk=" + std::to_string(foreign),
                                 "type=calls&trunk=" + std::to_string(global), "type=legs&trunk=" + std::to_string(own),
                                 std::string("type=calls")})
        EXPECT_EQ(call(system_admin(), "GET", "/rest/domain/pbx.test/trunk-stats?" + q).status, 404) << q;

    // The trunk test's own refusal is the only answer.
    web_test::settings[setting_trunk_dom_admin] = "false";
    call(domain_admin(), "GET", "/rest/domain/pbx.test/trunk-stats?type=calls&trunk=" + std::to_string(own));
    // The count guards against a second answer being sent after the 403, which the status alone
    // would not reveal.
    EXPECT_EQ(you.count(), 1);
    EXPECT_EQ(you.answers().front().status, 403);
}

} // namespace system_stats_resources_test_cpp
