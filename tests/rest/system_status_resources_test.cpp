// The read-only views over REST: /rest/system/status, /rest/system/usage,
// /rest/system/dns and /rest/system/audiocache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "core/json_value.h"
#include "core/time_ms.h"
#include "plat/clock.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "links/cdr/cdr_time.h"
#include "rest/system/status_resources.h"

namespace system_status_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Checks the system-wide read-only views by comparing their JSON with values set up in the tables,
// and the two conversion helpers of the status view by calling them directly. The status and usage
// bodies are held to an exact member order, since they are compared as text and not just as parsed
// objects. Across the views a domain administrator gets a 403, while a method that is not
// supported gets a 404 even for the system administrator.
class system_status_resources : public domain_admin_fixture {};

TEST_F(system_status_resources, status_answers_its_members_in_order_with_fixed_kinds)
{
    const answer got = call(system_admin(), "GET", "/rest/system/status");
    ASSERT_EQ(got.status, 200);
    const json_value v{text(got.body)};
    ASSERT_EQ(v.type, json_object) << got.body;
    const char* const order[] = {"version", "build_date", "cwd", "mac", "dns_servers", "pbx_server_ip", "obj_cdrs",
                                 "trunk_cdrs", "ext_cdr", "ivr_cdr", "total_calls", "total_attempts",
                                 "total_duration", "current_calls", "current_legs", "sip_transmit", "sip_receive",
                                 "email_sent", "email_rejected", "email_alert", "fsstat", "http_client", "uptime",
                                 "memstat", "http_sessions", "http_requests", "domains", "users"};
    // Each search starts where the previous name was found, so a member written too early is not
    // found again and fails. Quotes and colon are part of the pattern, so a value with the same
    // word does not match.
    size_t at = 0;
    for (const char* name : order) {
        const size_t found = got.body.find("\"" + std::string(name) + "\":", at);
        ASSERT_NE(found, std::string::npos) << name << " out of order in " << got.body;
        at = found;
    }
    // The loop proves that the listed names are there; the equal size proves that nothing else is.
    EXPECT_EQ(v.object.size(), std::size(order));
    EXPECT_EQ(str(v.get_string("version")), "66.0 (Linux)");
    EXPECT_EQ(v.object.find(std::string_view("email_alert"))->second.number, 0);
    EXPECT_EQ(v.object.find(std::string_view("fsstat"))->second.type, json_string);
    EXPECT_EQ(v.object.find(std::string_view("memstat"))->second.type, json_string);
    // The kinds differ on purpose of the check: http_client is a text "0", while email_alert above
    // is the number 0.
    EXPECT_EQ(str(v.get_string("http_client")), "0");
    // The expected counts are read from the tables, so accounts added to the fixture do not break
    // this test.
    EXPECT_EQ(v.object.find(std::string_view("domains"))->second.number, tables::domains.size());
    EXPECT_EQ(v.object.find(std::string_view("users"))->second.number, tables::users.size());
    EXPECT_EQ(v.get_array("dns_servers").type, json_array);
}

TEST_F(system_status_resources, status_refuses_other_callers_methods_and_paths)
{
    // The caller's rights decide the 403; the longer path and the other method are 404 for a
    // caller who does have the rights.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/status").status, 403);
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/status/x").status, 404);
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/status").status, 404);
}

TEST_F(system_status_resources, numbers_are_the_low_32_bits_signed_and_the_build_date_collapses_padding)
{
    struct case_ {
        int64_t value;
        int32_t expected;
    };
    // 2147483648 has just bit 31 set and so reads as -2147483648, and 4294967296 + 5 loses its
    // high half and leaves 5. Large counters thus wrap and are not clamped.
    for (const case_ c : {case_{0, 0}, case_{2147483647, 2147483647}, case_{2147483648LL, -2147483648},
                          case_{4294967296LL + 5, 5}, case_{-1, -1}})
        EXPECT_EQ(status_number(c.value), c.expected) << c.value;
    // The compiler's date macro pads a one-digit day with a second space. "Dec  4" has to become
    // "Dec 4", while a two-digit day passes unchanged.
    EXPECT_EQ(status_build_date("Dec  4 2025", "10:11:12"), "Dec 4 2025 10:11:12");
    EXPECT_EQ(status_build_date("Dec 14 2025", "00:00:00"), "Dec 14 2025 00:00:00");
}

TEST_F(system_status_resources, usage_counts_enabled_accounts_per_domain)
{
    // A domain without accounts must still get its own row, with zeros in it.
    const int32_t empty = add_domain("empty.test");
    tables::domains.set(domain, "parm1", "gold", true, false);
    // Zone times as UTC, so that the billing month starts on the 1st.
    accounts_neighbours.get_localtime3 = [](uint32_t seconds, const char*, plat::broken_time& out) {
        return plat::utc_time(uint64_t(seconds) * 1000, out);
    };
    // This is worked out after the time hook is replaced, so that the test and the request use the
    // same clock rules. The value must be positive because month - 1 is cast to an unsigned type
    // below.
    const int64_t month = billing_month_start(int64_t(wall_now_ms));
    ASSERT_GT(month, 0);
    const auto lastcall = [](int64_t ms) { return str(time_ms(uint64_t(ms)).to_text()); };
    set_ext(alice, "lastcall", lastcall(month));        // at the start: active
    set_ext(carol, "lastcall", lastcall(month - 1));    // just before: not active
    // A disabled extension with a call inside the month: it must raise neither count, so the
    // domain stays at two extensions and one active.
    const int32_t off = add_account(domain, "extensions", "43");
    set_ext(off, "lastcall", lastcall(month + 1000));
    set_user(off, "disabled", "true");
    // The conference shows up as "conf":1. None of these three accounts may raise the number of
    // extensions.
    add_account(domain, "conferences", "90");
    add_account(domain, "hunts", "91");
    add_account(domain, "attendants", "92");

    const answer got = call(system_admin(), "GET", "/rest/system/usage");
    EXPECT_EQ(got.status, 200);
    // The rows follow the order in which the domains were created, and a parameter that is not set
    // is written as an empty text, not left out.
    EXPECT_EQ(got.body,
              "[{\"name\":\"pbx.test\",\"extensions\":2,\"active-extensions\":1,\"acd\":1,\"conf\":1,"
              "\"parm1\":\"gold\",\"parm2\":\"\",\"parm3\":\"\"},"
              "{\"name\":\"other.test\",\"extensions\":1,\"active-extensions\":0,\"acd\":0,\"conf\":0,"
              "\"parm1\":\"\",\"parm2\":\"\",\"parm3\":\"\"},"
              "{\"name\":\"empty.test\",\"extensions\":0,\"active-extensions\":0,\"acd\":0,\"conf\":0,"
              "\"parm1\":\"\",\"parm2\":\"\",\"parm3\":\"\"}]");
    (void)empty;
}

TEST_F(system_status_resources, cache_lists_pass_through_and_refuse_like_the_others)
{
    // Just the opening bracket is compared, which leaves the entries of the DNS cache open. The
    // audio cache is expected to be empty.
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/dns").body.front(), '[');
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/audiocache").body, "[]");
    for (const char* path : {"/rest/system/usage", "/rest/system/dns", "/rest/system/audiocache"}) {
        EXPECT_EQ(call(domain_admin(), "GET", path).status, 403) << path;
        EXPECT_EQ(call(system_admin(), "DELETE", path).status, 404) << path;
    }
}

} // namespace system_status_resources_test_cpp
