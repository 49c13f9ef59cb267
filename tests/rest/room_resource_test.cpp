// Hotel rooms through the router: check-in with guest data, check-out
// with the reset that keeps the credentials, do-not-disturb and wake-up,
// and the failed answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resultset.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/wire.h"
#include "support/log_capture.h"

namespace room_resource_test_cpp {

using namespace pbx;
using namespace rest_test;

// Keeps one extension, room 101, in the fixture's domain and drives it by commands posted as the
// domain administrator. A test stores the fields it cares about, posts, then reads back the
// answer, the room's fields and the audit lines. A command that fails still answers 200 and says
// so in the body, so a check of the HTTP status alone does not tell success from failure; 404 and
// 403 come up here for a wrong method and for another administrator.
class room_resource : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        room = add_account(domain, "extensions", "101");
    }
    // The room is addressed by its name, not by its row id, and the command is the last segment:
    // post("setdnd", "{}", "80") asks for /rest/domain/pbx.test/room/80/setdnd. The body goes out
    // as given, so a test can send broken JSON.
    answer post(const std::string& command, const std::string& body, const char* room_name = "101")
    {
        return call(domain_admin(), "POST", std::string("/rest/domain/pbx.test/room/") + room_name + "/" + command,
                    body);
    }
    // The list is pasted in unchanged: the caller writes the commas between the objects and any
    // escapes.
    static std::string parameters(const std::string& list) { return R"({"parameters":[)" + list + "]}"; }
    // Reads the texts of the account's audit rows in the order the table lists them. The tests
    // compare whole vectors, or front and back, so they depend on that order being the order of
    // writing.
    static std::vector<std::string> audit(int32_t account)
    {
        std::vector<std::string> out;
        const resultset rows = tables::extlog.list("u", shared_string(account));
        // The end shows as a row id that is not positive, so the loop tests the id itself.
        for (resultset::iterator it = rows.begin(); *it > 0; it.next())
            out.push_back(str(tables::extlog.get(*it, "m")));
        return out;
    }
    int32_t room = 0;
};

TEST_F(room_resource, checkin_applies_the_guest_data)
{
    // The plan must exist in this domain before the post: check-in receives the name "guests" and
    // stores the row id it finds.
    const int32_t plan = tables::dial_plan.create(false);
    tables::dial_plan.set(plan, "domain", shared_string(domain), false, false);
    tables::dial_plan.set(plan, "name", "guests", true, false);
    set_user(room, "credit", "2.25");
    const answer a = post("checkin", parameters(R"({"name":"name","value":"Family,Given"},)"
                                                R"({"name":"email","value":"guest@hotel.test"},)"
                                                R"({"name":"dialplan","value":"guests"},)"
                                                R"({"name":"credit","value":"10.5"},)"
                                                R"({"name":"unknown","value":"x"},{"name":"email","value":""})"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.body, R"({"status":"ok"})");
    EXPECT_EQ(ext(room, "display_name"), "Family");
    EXPECT_EQ(ext(room, "first_name"), "Given");
    EXPECT_EQ(ext(room, "email_address"), "guest@hotel.test");
    EXPECT_EQ(str(tables::users.get(room, "dial_plan")), std::to_string(plan));
    // The credit is added to the stored one, not put in its place: 2.25 + 10.5 = 12.75.
    EXPECT_EQ(str(tables::users.get(room, "credit")), "12.75");
    EXPECT_EQ(audit(room), (std::vector<std::string>{"Setting name from ActionURL", "Setting email from ActionURL",
                                                     "Setting dialplan from ActionURL", "Add credit from ActionURL"}));

    // A name without a comma leaves the given name empty.
    EXPECT_EQ(post("checkin", parameters(R"({"name":"name","value":"Solo"})")).body, R"({"status":"ok"})");
    EXPECT_EQ(ext(room, "display_name"), "Solo");
    // The first check-in left "Given" here, so the empty text proves that the old guest's name is
    // overwritten.
    EXPECT_EQ(ext(room, "first_name"), "");
}

TEST_F(room_resource, a_missing_dial_plan_fails_but_the_rest_applies)
{
    // A value other than empty, so that a plan left alone can be told from one that was cleared.
    set_user(room, "dial_plan", "3");
    const answer a = post("checkin", parameters(R"({"name":"dialplan","value":"nosuch"},)"
                                                R"({"name":"email","value":"g@hotel.test"})"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"status":"failed","errors":[{"reason":"Requested dial plan not found."}]})");
    EXPECT_EQ(str(tables::users.get(room, "dial_plan")), "3");
    // The e-mail follows the failing parameter in the list, so finding it stored shows that the
    // error does not end the loop.
    EXPECT_EQ(ext(room, "email_address"), "g@hotel.test");
}

// A credit that cannot be summed is left as it was and reported; only a
// credit written is audited.
TEST_F(room_resource, a_credit_that_cannot_be_summed_stays_and_is_reported)
{
    // Twenty digits, more than a signed 64-bit integer holds (at most 9223372036854775807). The
    // reason depends on the side it stands on: stored, it cannot be read; sent, it cannot be
    // added.
    const std::string huge = "99999999999999999999";
    // The failing rows expect the stored text back unchanged. In the fourth, each number is fine
    // alone, but their exact sum needs 19 digits before the point and 18 after it. An empty stored
    // credit counts as zero, and 1.5 + 1.50 gives "3.0" with one decimal.
    struct case_ {
        std::string stored;
        std::string value;
        std::string credit; // afterwards
        const char* reason;  // null: added
    } cases[] = {
        {huge, "10", huge, "Stored credit cannot be read."},
        {"9223372036854775807", "1", "9223372036854775807", "Credit cannot be added."},
        {"1", huge, "1", "Credit cannot be added."},
        {"0.000000000000000001", "9223372036854775807", "0.000000000000000001", "Credit cannot be added."},
        {"", "4", "4", nullptr},
        {"1.5", "1.50", "3.0", nullptr},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.stored + " + " + k.value);
        // A new capture for each case, opened before the post, so that a line logged for an
        // earlier case cannot satisfy the check.
        test_support::log_capture log(log_category_soap, 4);
        set_user(room, "credit", k.stored);
        // The room and its audit rows are shared by all the cases, so the checks count from here:
        // one more row when the credit fails, two when it is added.
        const size_t audited = audit(room).size();
        const answer a = post("checkin", parameters(R"({"name":"credit","value":")" + k.value + R"("},)"
                                                    R"({"name":"email","value":"g@hotel.test"})"));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(str(tables::users.get(room, "credit")), k.credit);
        EXPECT_EQ(ext(room, "email_address"), "g@hotel.test") << "the other parameters apply";
        if (k.reason) {
            EXPECT_EQ(a.body, std::string(R"({"status":"failed","errors":[{"reason":")") + k.reason + R"("}]})");
            EXPECT_EQ(audit(room).size(), audited + 1) << "only the e-mail";
            EXPECT_TRUE(log.has("4 Command checkin: Credit " + k.value + " not added to " + k.stored + " of 101"))
                << log.all();
        } else {
            EXPECT_EQ(a.body, R"({"status":"ok"})");
            EXPECT_EQ(audit(room).back(), "Setting email from ActionURL");
            EXPECT_EQ(audit(room).size(), audited + 2);
        }
    }
}

TEST_F(room_resource, commands_set_and_clear_dnd_and_wakeup)
{
    // dnd and wakeup are the state after the command, and each row builds on the one before, so
    // the order of the rows matters. A wakeuptime sent as a number is refused like a missing one,
    // and "CheckIn" is unknown because command names are matched by case. Clearing leaves "false"
    // for dnd but an empty text for wakeup.
    struct case_ {
        const char* command;
        const char* body;
        const char* answer;
        const char* dnd;
        const char* wakeup;
    } cases[] = {
        {"setdnd", "", R"({"status":"ok"})", "true", ""},
        {"setwakeup", R"({"wakeuptime":"6:30"})", R"({"status":"ok"})", "true", "6:30"},
        {"setwakeup", R"({"wakeuptime":630})", R"({"status":"failed","errors":[{"reason":"Could not find wakeuptime."}]})",
         "true", "6:30"},
        {"setwakeup", "garbage", R"({"status":"failed","errors":[{"reason":"Could not find wakeuptime."}]})", "true",
         "6:30"},
        {"CheckIn", "{}", R"({"status":"failed","errors":[{"reason":"Command not found."}]})", "true", "6:30"},
        {"cleardnd", "", R"({"status":"ok"})", "false", "6:30"},
        {"clearwakeup", "", R"({"status":"ok"})", "false", ""},
    };
    for (const case_& k : cases) {
        const answer a = post(k.command, k.body);
        EXPECT_EQ(a.status, 200) << k.command;
        EXPECT_EQ(a.body, k.answer) << k.command << " " << k.body;
        EXPECT_EQ(ext(room, "dnd"), k.dnd) << k.command;
        EXPECT_EQ(ext(room, "wakeup"), k.wakeup) << k.command;
    }
    // Seven posts, four lines: the three refused commands leave no trace in the audit.
    EXPECT_EQ(audit(room), (std::vector<std::string>{"Set DND to true", "Set wakeup time to 6:30", "Set DND to false",
                                                     "Clear wakeup time"}));
}

TEST_F(room_resource, checkout_resets_with_the_credentials_kept)
{
    // The first two fields must survive the reset; the e-mail is there to be wiped.
    set_ext(room, "password", "sip-secret");
    set_ext(room, "web_pass", "web-secret");
    set_ext(room, "email_address", "old@hotel.test");
    set_ext(room, "dnd", "true");
    const answer a = post("checkout", parameters(R"({"name":"name","value":"Next,Guest"})"));
    EXPECT_EQ(a.body, R"({"status":"ok"})");
    EXPECT_EQ(ext(room, "password"), "sip-secret");
    EXPECT_EQ(ext(room, "web_pass"), "web-secret");
    EXPECT_EQ(ext(room, "email_address"), "");
    EXPECT_EQ(ext(room, "display_name"), "Next");
    const std::vector<std::string> texts = audit(room);
    // front and back of an empty vector are undefined, so the test has to stop here if nothing was
    // audited.
    ASSERT_FALSE(texts.empty());
    // The reset comes first and the parameters after it; the other way round, the new guest's name
    // would be wiped again.
    EXPECT_EQ(texts.front(), "Reset extension");
    EXPECT_EQ(texts.back(), "Setting name from ActionURL");
}

TEST_F(room_resource, ten_thousand_parameters_without_values_are_skipped)
{
    std::string list;
    // Each round adds two parameters, 20,000 in all: a credit with an empty text and a name with a
    // number for its value. Neither carries a usable text, so neither may change the credit, write
    // an audit line or turn the answer into a failure.
    for (int i = 0; i < 10000; ++i)
        list += std::string(i ? "," : "") + R"({"name":"credit","value":""},{"name":"check-sync)" +
                std::to_string(i) + R"(","value":7})";
    set_user(room, "credit", "1");
    EXPECT_EQ(post("checkin", parameters(list)).body, R"({"status":"ok"})");
    EXPECT_EQ(str(tables::users.get(room, "credit")), "1");
    EXPECT_TRUE(audit(room).empty());
}

TEST_F(room_resource, lookups_methods_and_rights)
{
    EXPECT_EQ(post("checkin", "{}", "999").body, R"({"status":"failed","errors":[{"reason":"User not found."}]})");
    // 80 is an account of the domain, but of another type, and so gets a different reason than the
    // unknown 999.
    EXPECT_EQ(post("setdnd", "{}", "80").body, R"({"status":"failed","errors":[{"reason":"User is not extension."}]})");
    // GET never looks the room up.
    const answer got = call(domain_admin(), "GET", "/rest/domain/pbx.test/room/999/checkin");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "{}");
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/room/101/checkin").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    EXPECT_EQ(call(other_admin(), "POST", "/rest/domain/pbx.test/room/101/setdnd").status, 403);
    // Still empty, as no setdnd has reached room 101; a cleared flag would read "false".
    EXPECT_EQ(ext(room, "dnd"), "");
}

} // namespace room_resource_test_cpp
