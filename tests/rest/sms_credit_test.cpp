// The SMS number lists of the system and of a domain, and the credit of a
// domain or account: reading, replacing, exact decimal addition, the
// month's usage readouts, and values that must not turn into a wrong
// credit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/indexed_table.h"
#include "db/schema.h"
#include "records_fixture.h"
#include "rest/resources/neighbours.h"
#include "rest/resources/sms_credit_resources.h"
#include "rest/wire.h"

namespace sms_credit_test_cpp {

using namespace pbx;
using namespace rest_test;

// Calls the SMS and credit routes as different administrators and compares the answers with what
// the tables hold. Numbers reach the SMS lists from this vector through a hook set in SetUp, and
// their unread marks from the rows add_history writes to tables::chist. The credit tests seed the
// "credit" column of a domain or user, post a JSON body, then read the column back, so the answer
// and the stored text are both checked. The vector stands outside the fixture because the hook
// captures nothing, and so it is cleared before and after each test.
std::vector<std::pair<shared_string, int32_t>> fake_numbers;

class sms_credit : public records_fixture {
protected:
    void SetUp() override
    {
        records_fixture::SetUp();
        wire_rest();
        fake_numbers.clear();
        // Set after wire_rest so that the fake has the last word on this hook. It copies the
        // vector at call time, so a test may fill fake_numbers at any moment before its request.
        rest_resources_hooks.sms_numbers = [](std::vector<std::pair<shared_string, int32_t>>& out) {
            out = fake_numbers;
        };
    }
    void TearDown() override
    {
        fake_numbers.clear();
        records_fixture::TearDown();
    }
    // The exact text "true" in "r" makes the number's list entry say "unread":true. The row is
    // returned so that a test can change the mark later.
    static int32_t add_history(const char* local, const char* read)
    {
        indexed_table& t = tables::chist;
        const int32_t row = t.create(false);
        t.set(row, "e", local, false);
        t.set(row, "r", read, false);
        t.write_row(row);
        return row;
    }
    std::string credit_of_domain() const { return str(tables::domains.get(domain, "credit")); }

    // Built with the fixture object, so it receives the hooks before SetUp changes them.
    test_support::seam_override<rest_resources_neighbours> saved_resources_{rest_resources_hooks};
};

TEST_F(sms_credit, sms_lists_follow_the_numbers_and_the_chat_histories)
{
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/sms").body, "[]");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/sms").body, "[]");
    // alice and carol belong to pbx.test, other_user to other.test, so the domain list has one
    // number to leave out.
    fake_numbers = {{"+15550100", alice}, {"+15550101", other_user}, {"+15550102", carol}};
    const int32_t unread = add_history("+15550100", "true");
    add_history("+15550102", "false");
    // Upper case does not count: this number is listed with "unread":false.
    add_history("+15550101", "TRUE");
    const answer all = call(system_admin(), "GET", "/rest/system/sms");
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.header("Content-Type"), "application/json");
    EXPECT_EQ(all.body, R"([{"number":"+15550100","domain":"pbx.test","account":"40","unread":true},)"
                        R"({"number":"+15550101","domain":"other.test","account":"40","unread":false},)"
                        R"({"number":"+15550102","domain":"pbx.test","account":"42","unread":false}])");
    // The domain's list leaves out the "domain" member as well as the foreign number.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/sms").body,
              R"([{"number":"+15550100","account":"40","unread":true},)"
              R"({"number":"+15550102","account":"42","unread":false}])");
    // Read: no longer "true".
    tables::chist.set(unread, "r", "", true);
    // A search for the bare word is enough, since no other member of these entries contains it.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/sms").body.find("true"), std::string::npos);

    // Refusals are plain answers without the cache header.
    const answer refusals[] = {call(domain_admin(), "GET", "/rest/system/sms"),
                               call(other_admin(), "GET", "/rest/domain/pbx.test/sms")};
    // The first caller has too low a rank for the system list, the second administers a different
    // domain.
    for (const answer& refused : refusals) {
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.status_line, "HTTP/1.1 403 Permission Denied");
        EXPECT_EQ(refused.header("Cache-Control"), "");
        EXPECT_EQ(refusal(refused), refusal_for(refused.status));
    }
    for (const char* path : {"/rest/system/sms", "/rest/domain/pbx.test/sms"}) {
        // Without clearing, the line logged for the first path would satisfy the check for the
        // second.
        env->log->clear();
        EXPECT_EQ(call(system_admin(), "POST", path).status, 404);
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain SMS")) << env->log->all();
    }
}

TEST_F(sms_credit, credit_is_read_replaced_and_added_exactly)
{
    const std::string path = "/rest/domain/pbx.test/credit";
    // A credit that was never set reads as an empty JSON string, not as 0.
    EXPECT_EQ(call(system_admin(), "GET", path).body, "\"\"");
    struct credit_case {
        const char* before;
        const char* body;
        const char* after;
    };
    // Sums drop trailing zeros and a bare point: 0.5 + 0.5 gives "1", and 12.50 + 1.25 gives
    // "13.75". An empty credit counts as 0, so adding 5.00 stores "5". A value that is no number,
    // or is absent, adds nothing and leaves "3". Replacing does not check for a number: the text
    // is stored as given, while a JSON 7 or an unparsable body stores an empty credit.
    const credit_case cases[] = {
        {"10", R"({"add":"true","value":"2.5"})", "12.5"},
        {"12.50", R"({"add":"true","value":"1.25"})", "13.75"},
        {"0.5", R"({"add":"true","value":"0.5"})", "1"},
        {"", R"({"add":"true","value":"5.00"})", "5"},
        {"3", R"({"add":"true","value":".5"})", "3.5"},
        {"3", R"({"add":"true","value":"-1.5"})", "1.5"},
        {"3", R"({"add":"true","value":"abc"})", "3"},
        {"3", R"({"add":"true","value":"--5"})", "3"},
        {"3", R"({"add":"true"})", "3"},
        // Anything but the text "true" replaces, a JSON true too.
        {"10", R"({"add":true,"value":"2.5"})", "2.5"},
        {"10", R"({"add":"yes","value":"not a number"})", "not a number"},
        {"10", R"({"value":7})", ""},
        {"10", "garbage", ""},
    };
    for (const credit_case& k : cases) {
        SCOPED_TRACE(std::string(k.before) + " " + k.body);
        tables::domains.set(domain, "credit", k.before, true, false);
        const answer a = call(system_admin(), "POST", path, k.body);
        EXPECT_EQ(a.status, 200);
        // The answer is "true" in every case of the table, also where the credit did not change or
        // became empty.
        EXPECT_EQ(a.body, "true");
        EXPECT_EQ(credit_of_domain(), k.after);
        EXPECT_EQ(call(system_admin(), "GET", path).body, "\"" + std::string(k.after) + "\"");
    }
}

TEST_F(sms_credit, sums_that_do_not_fit_leave_the_credit_alone)
{
    const std::string path = "/rest/domain/pbx.test/credit";
    struct overflow_case {
        const char* before;
        const char* value;
    };
    // 9223372036854775807 is the largest signed 64-bit number, so adding 1 passes it. In the last
    // pair each operand is less of a problem than the sum: to keep the tiny fraction exact, the
    // large number would need all those decimal places as well.
    const overflow_case cases[] = {
        {"1", "0.000000000000000000000000000001"},
        {"9223372036854775807", "1"},
        {"99999999999999999999", "1"},
        {"1", "99999999999999999999"},
        {"0.000000000000000001", "9223372036854775807"},
    };
    for (const overflow_case& k : cases) {
        SCOPED_TRACE(std::string(k.before) + " + " + k.value);
        tables::domains.set(domain, "credit", k.before, true, false);
        env->log->clear();
        const answer a =
            call(system_admin(), "POST", path, std::string(R"({"add":"true","value":")") + k.value + "\"}");
        // An addition that does not fit is refused as an unsupported call, in contrast to a value
        // like "abc", which is accepted and adds nothing.
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(credit_of_domain(), k.before);
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    }
    // "1e400" reads as far as it fits the form: 1.
    tables::domains.set(domain, "credit", "1", true, false);
    EXPECT_EQ(call(system_admin(), "POST", path, R"({"add":"true","value":"1e400"})").body, "true");
    EXPECT_EQ(credit_of_domain(), "2");
    // What the system writes reads back.
    shared_string out;
    // The sign has to survive although the whole part of the result is 0.
    ASSERT_TRUE(credit_sum("0.05", "-0.10", out));
    EXPECT_EQ(str(out), "-0.05");
    // The same string is operand and result here, so credit_sum must be done with its inputs
    // before it writes. The zero comes out as "0", without a sign or decimals.
    ASSERT_TRUE(credit_sum(out, "0.05", out));
    EXPECT_EQ(str(out), "0");
}

TEST_F(sms_credit, an_account_credit_and_the_month_readouts)
{
    const std::string path = "/rest/domain/pbx.test/credit";
    tables::users.set(alice, "credit", "4.75", true, false);
    EXPECT_EQ(call(system_admin(), "GET", path + "?account=40").body, "\"4.75\"");
    // 4.75 + 0.25 gives "5", by the same rules as for a domain.
    EXPECT_EQ(call(system_admin(), "POST", path + "?account=40", R"({"add":"true","value":"0.25"})").body, "true");
    EXPECT_EQ(str(tables::users.get(alice, "credit")), "5");
    // other_user is account 40 too, but in other.test; the account is looked up within the domain
    // of the path.
    EXPECT_EQ(str(tables::users.get(other_user, "credit")), "");

    // An account that is not found: logged, 404, nothing written.
    tables::domains.set(domain, "credit", "1", true, false);
    for (const char* method : {"GET", "POST"}) {
        env->log->clear();
        EXPECT_EQ(call(system_admin(), method, path + "?account=nobody", R"({"value":"9"})").status, 404);
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    }
    // An unknown account does not fall back to the domain, so the posted 9 is not stored there.
    EXPECT_EQ(credit_of_domain(), "1");

    // Month and year: the readouts, or false without a row; month alone: the credit.
    EXPECT_EQ(call(system_admin(), "GET", path + "?month=3&year=2024").body, "false");
    table& data = tables::billdata;
    const int32_t row = data.create(false);
    // The domain column holds a row number known at run time, so it stays empty in this list of
    // literals and is filled in below.
    for (const auto& [column, value] : std::vector<std::pair<const char*, const char*>>{
             {"domain", ""}, {"month", "3"}, {"year", "2024"}, {"read", "2"}, {"ext", "10"}, {"extm", "1"}, {"acd", "4"}})
        data.set(row, column, value, false, false);
    data.set(row, "domain", shared_string(domain), true, false);
    // Just the start of the answer is compared. March has 31 days, and "extf" is 9, which is the
    // 10 of "ext" less the 1 of "extm".
    const std::string readouts = call(system_admin(), "GET", path + "?month=3&year=2024").body;
    EXPECT_EQ(readouts.rfind(R"({"readouts":2,"prorate":false,"days":{"total":31,"count":31},"sum":{"extf":9,"extm":1,)", 0),
              0u)
        << readouts;
    EXPECT_EQ(call(system_admin(), "GET", path + "?month=3").body, "\"1\"");

    // Domain administrators are refused; other methods are unsupported.
    EXPECT_EQ(call(domain_admin(), "GET", path).status, 403);
    EXPECT_EQ(call(domain_admin(), "POST", path, R"({"value":"1000"})").status, 403);
    EXPECT_EQ(credit_of_domain(), "1");
    // The caller has the rank for this route, so the unsupported method gives 404 and not 403.
    EXPECT_EQ(call(system_admin(), "PUT", path, R"({"value":"1000"})").status, 404);
}

} // namespace sms_credit_test_cpp
