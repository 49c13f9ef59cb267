// The registrations over REST: /rest/domain/<d>/registrations,
// /rest/user/<u>/registration (GET, POST, DELETE) and /rest/user/<u>/reghist.
#include <gtest/gtest.h>

#include <string>

#include "core/time_ms.h"
#include "core/usage.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "presence/registration_history.h"
#include "rest/domain/registration_resources.h"

namespace registration_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Adds what the registration tests need beyond the domain fixture: times in the stored counter
// form, rows for push registrations, and a registration history that is cleared after each test.
class registration_resources : public domain_admin_fixture {
protected:
    void TearDown() override
    {
        // The history is a global and not a table of the fixture, so it is emptied here. Account
        // numbers can repeat from test to test, and entries left behind would then turn up in
        // another test's /reghist answer.
        registration_history.clear();
        domain_admin_fixture::TearDown();
    }
    // A counter reading ms milliseconds from the fixture's now, as stored.
    static std::string at_ms(int64_t ms) { return str(hex_of_8_bytes(uint64_t(ticks + counter_frequency * ms / 1000))); }
    // Creates a push registration for the account and returns its row number, which GET shows as
    // "id" and DELETE takes as its id parameter. The "user" column holds the account number as
    // text.
    static int32_t add_push(int32_t account, const char* token, const char* ua)
    {
        const int32_t row = tables::fcmregs.create(false);
        tables::fcmregs.set(row, "user", shared_string(account), false, false);
        tables::fcmregs.set(row, "token", token, false, false);
        tables::fcmregs.set(row, "ua", ua, true, false);
        return row;
    }
    std::string id_of(int32_t row) { return std::to_string(row); }
};

// GET on an account's registrations both lists and cleans up. The time left is rounded to whole
// seconds: 400 ms gives 0 and the row is deleted, 600 ms gives 1 and the row is listed with the
// duration "1".
TEST_F(registration_resources, account_list_drops_bindings_under_a_second_and_appends_push_registrations)
{
    const std::string a = std::to_string(alice);
    const int32_t gone = add_registration({{"fuser", a}, {"tuser", a}, {"date", at_ms(400)}, {"domain", "1"}});
    // "fuser" and "tuser" hold account numbers, not extension numbers. The list turns carol's
    // number into her extension, hence "to":"42" below, and shows a row without an event as
    // "REGISTER".
    const int32_t kept = add_registration({{"fuser", a}, {"tuser", std::to_string(carol)}, {"date", at_ms(600)},
                                           {"adr", "192.0.2.5:5060"}, {"contact", "<sip:40@192.0.2.5>"},
                                           {"user_agent", "Desk/1"}});
    // Without a "date" the row has no expiry: its duration comes out empty and it is not dropped.
    // "ext-0" is no account number and is shown unchanged.
    const int32_t endless = add_registration({{"fuser", a}, {"tuser", "ext-0"}, {"event", "presence"}});
    // Alice is only the target of this row. The list goes by "fuser", so the row must not appear,
    // although DELETE accepts "tuser" as well.
    add_registration({{"fuser", std::to_string(carol)}, {"tuser", a}});
    // The quote inside the token checks the escaping in both members that carry it, "contact" and
    // "token".
    const int32_t push = add_push(alice, "tok\"1", "App/2");

    const answer got = call(user_of(alice), "GET", "/rest/user/40@pbx.test/registration");
    EXPECT_EQ(got.status, 200);
    // The whole body is compared, so the order of rows and members counts. Push rows come after
    // the bindings and have neither "adr" nor "duration".
    EXPECT_EQ(got.body, "[{\"id\":" + id_of(kept) +
                            ",\"event\":\"REGISTER\",\"to\":\"42\",\"adr\":\"192.0.2.5:5060\",\"contact\":\"<sip:40@"
                            "192.0.2.5>\",\"user-agent\":\"Desk/1\",\"duration\":\"1\"},"
                            "{\"id\":" + id_of(endless) +
                            ",\"event\":\"presence\",\"to\":\"ext-0\",\"adr\":\"\",\"contact\":\"\",\"user-agent\":\"\","
                            "\"duration\":\"\"},"
                            "{\"id\":" + id_of(push) +
                            ",\"event\":\"wakeup\",\"to\":\"40\",\"contact\":\"tok\\\"1\",\"user-agent\":\"App/2\","
                            "\"token\":\"tok\\\"1\"}]");
    // The expiring binding went through the registrar's deletion (history
    // entry included); the others stay.
    EXPECT_FALSE(tables::registrations.exists(gone));
    EXPECT_TRUE(tables::registrations.exists(kept));
    EXPECT_TRUE(tables::registrations.exists(endless));
    bool history = false;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    for (const std::string& line : accounts_test::calls)
        history = history || line.rfind("history " + a + " 0", 0) == 0;
    EXPECT_TRUE(history);
}

TEST_F(registration_resources, domain_list_shows_bindings_only_with_their_times_and_removes_nothing)
{
    const std::string a = std::to_string(alice);
    const std::string d = std::to_string(domain);
    // Worked through: 89.6 s left rounds to a duration of 90, "expires" is 90 - 15 = 75, and a
    // start 30.4 s ago gives a total of 30. These are JSON numbers, while the account list writes
    // its duration as a string.
    add_registration({{"domain", d}, {"fuser", a}, {"tuser", a}, {"start", at_ms(-30'400)}, {"date", at_ms(89'600)},
                      {"user_agent", "Desk/1"}, {"www", "w"}, {"un", "0004F2000001"}, {"contact", "<sip:40@h>"},
                      {"adr", "udp:192.0.2.5:5060"}});
    // The event makes this row a subscription and not a binding, so the domain list leaves it out.
    add_registration({{"domain", d}, {"fuser", a}, {"event", "dialog"}});
    // 5 s past its expiry: (-5 F + F / 2) / F truncates to -4. "expires"
    // leaves out the registrar's grace of 15 s.
    const int32_t past = add_registration({{"domain", d}, {"fuser", std::to_string(carol)}, {"date", at_ms(-5000)}});
    // The other domain has an extension "40" too, so a list that did not filter by domain would
    // show that user twice.
    add_registration({{"domain", std::to_string(other_domain)}, {"fuser", std::to_string(other_user)}});

    const answer got = call(domain_admin(), "GET", "/rest/domain/pbx.test/registrations");
    EXPECT_EQ(got.status, 200);
    // Here "id" is the account number, not the registration's row number as in the account list.
    // Carol's row has no start, which gives the total 0, and its "expires" is -4 - 15 = -19.
    EXPECT_EQ(got.body, "[{\"id\":" + a +
                            ",\"user\":\"40\",\"ua\":\"Desk/1\",\"duration\":90,\"expires\":75,\"total\":30,\"www\":\"w\","
                            "\"username\":\"0004F2000001\",\"contact\":\"<sip:40@h>\",\"adr\":\"udp:192.0.2.5:5060\"},"
                            "{\"id\":" + std::to_string(carol) +
                            ",\"user\":\"42\",\"ua\":\"\",\"duration\":-4,\"expires\":-19,\"total\":0,\"www\":\"\",\"username\":\"\","
                            "\"contact\":\"\",\"adr\":\"\"}]");
    // The account list would have deleted a row this far past its expiry.
    EXPECT_TRUE(tables::registrations.exists(past));
    // No row carries this domain number. The result must still be a valid JSON array.
    EXPECT_EQ(str(domain_registrations_json(other_domain + 100, ticks)), "[]");
}

TEST_F(registration_resources, post_stores_a_safe_record_once_and_refuses_unsafe_or_empty_ones)
{
    // The first three cases are stored, the others refused. The scheme is matched without regard
    // to case but the address is kept as sent, while the event is lower-cased. The third event
    // holds the punctuation that SIP permits in a token; a blank, a colon and a line feed are
    // outside that set.
    struct case_ {
        const char* what;
        const char* body;
        const char* answer;
        const char* contact;  // stored when the answer is "true"
        const char* event;
    } const cases[] = {
        {"sip, event lower-cased", "{\"adr\":\"sip:40@192.0.2.5:5060\",\"event\":\"Message-Summary\"}", "true",
         "sip:40@192.0.2.5:5060", "message-summary"},
        {"web hook", "{\"adr\":\"http://127.0.0.1:8080/hook\",\"event\":\"x\",\"other\":1}", "true",
         "http://127.0.0.1:8080/hook", "x"},
        {"upper-case scheme", "{\"adr\":\"HTTPS://h/p\",\"event\":\"reg!%*_+`'~.-\"}", "true", "HTTPS://h/p",
         "reg!%*_+`'~.-"},
        {"empty adr", "{\"adr\":\"\",\"event\":\"x\"}", "false", "", ""},
        {"no adr", "{\"event\":\"x\"}", "false", "", ""},
        {"adr not a string", "{\"adr\":5,\"event\":\"x\"}", "false", "", ""},
        {"not json", "adr=sip:x", "false", "", ""},
        {"CR LF in adr", "{\"adr\":\"sip:x\\r\\nVia: y\",\"event\":\"x\"}", "false", "", ""},
        {"LF in event", "{\"adr\":\"sip:x\",\"event\":\"x\\nVia: y\"}", "false", "", ""},
        {"blank in event", "{\"adr\":\"sip:x\",\"event\":\"a b\"}", "false", "", ""},
        {"colon in event", "{\"adr\":\"sip:x\",\"event\":\"a:b\"}", "false", "", ""},
        {"empty event", "{\"adr\":\"sip:x\",\"event\":\"\"}", "false", "", ""},
        {"other scheme", "{\"adr\":\"ftp://h/\",\"event\":\"x\"}", "false", "", ""},
        {"no scheme", "{\"adr\":\"192.0.2.5\",\"event\":\"x\"}", "false", "", ""},
        {"DEL in adr", "{\"adr\":\"sip:x\\u007f\",\"event\":\"x\"}", "false", "", ""},
    };
    const std::string a = std::to_string(alice);
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // Stored rows stay from case to case, so the size is taken anew each time and only the
        // difference is checked.
        const int32_t before = tables::registrations.size();
        const answer got = call(user_of(alice), "POST", "/rest/user/40@pbx.test/registration", k.body);
        // A refused record is no HTTP error here: only the body, "true" or "false", tells the
        // outcome.
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, k.answer);
        const bool stored = std::string(k.answer) == "true";
        EXPECT_EQ(tables::registrations.size(), before + (stored ? 1 : 0));
        if (!stored)
            continue;
        // The posted "adr" ends up in the "contact" column. The accepted cases use different
        // addresses, so the search finds the row of this case.
        const int32_t row = tables::registrations.find(shared_string("contact"), text(k.contact));
        ASSERT_GT(row, 0);
        const auto get = [&](const char* column) { return str(tables::registrations.get(row, column)); };
        EXPECT_EQ(get("event"), k.event);
        EXPECT_EQ(get("domain"), std::to_string(domain));
        // "from" and "to" hold the extension number, "fuser" and "tuser" the account number.
        EXPECT_EQ(get("from") + " " + get("to") + " " + get("fuser") + " " + get("tuser"), "40 40 " + a + " " + a);
        // The joined text is empty only if both columns are.
        EXPECT_EQ(get("start") + get("date"), "");
    }
    // The gauges count the three records: all of them subscriptions, none a
    // binding.
    using accounts_test::usage_now;
    // Usage is counted for the whole system, the domain and the user. The twelve refused cases
    // must not have raised any of these counters.
    EXPECT_EQ(usage_now(global_usage_by_name("subscriptions_global")), 3);
    EXPECT_EQ(usage_now(global_usage_by_name("registrations_global")), 0);
    EXPECT_EQ(usage_now(domain_usage_by_name(domain, shared_string("subscriptions"))), 3);
    EXPECT_EQ(usage_now(user_usage_by_name(alice, shared_string("subscriptions"))), 3);
    // The record has no expiry: GET keeps it.
    EXPECT_NE(call(user_of(alice), "GET", "/rest/user/40@pbx.test/registration").body.find("\"duration\":\"\""),
              std::string::npos);
}

TEST_F(registration_resources, post_refuses_extensions_without_registration_and_other_accounts)
{
    // The values are compared with regard to case: "app" bars the extension from registering,
    // "APP" does not.
    struct case_ {
        const char* euse;
        int status;
    } const cases[] = {{"noreg", 404}, {"mailbox", 404}, {"app", 404}, {"APP", 200}, {"", 200}};
    for (const case_& k : cases) {
        SCOPED_TRACE(k.euse);
        set_ext(alice, "euse", k.euse);
        // Emptied for each case, so that the search for "Unsupported" below sees only the lines of
        // this call.
        env->log->clear();
        const answer got =
            call(user_of(alice), "POST", "/rest/user/40@pbx.test/registration", "{\"adr\":\"sip:a\",\"event\":\"b\"}");
        EXPECT_EQ(got.status, k.status);
        // This 404 comes from the extension's setting, not from an unknown method, so it must not
        // be logged as an unsupported call.
        if (k.status == 404) {
            EXPECT_EQ(refusal(got), refusal_for(got.status));
            EXPECT_EQ(env->log->all().find("Unsupported"), std::string::npos) << env->log->all();
        }
    }
    // An agent group is no extension: the unsupported call, logged. (The
    // router sends only extensions here; the handler refuses others itself.)
    env->log->clear();
    // Taken after the loop, because the two accepted cases above have added rows.
    const int32_t before = tables::registrations.size();
    // The queue is both the session's account and the account addressed, so the refusal cannot
    // come from a missing right to someone else's account.
    rest_user_registration(user_of(queue), queue, text("POST"), text(""), text("{\"adr\":\"sip:a\",\"event\":\"b\"}"));
    const answer group = you.only();
    EXPECT_EQ(group.status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
    EXPECT_EQ(tables::registrations.size(), before);
}

TEST_F(registration_resources, delete_removes_only_rows_of_the_account_and_always_answers_true)
{
    const std::string a = std::to_string(alice);
    const std::string c = std::to_string(carol);
    // Alice is only the target here, and that is enough for DELETE to treat the row as hers.
    const int32_t as_target = add_registration({{"fuser", c}, {"tuser", a}});
    const int32_t foreign = add_registration({{"fuser", c}, {"tuser", c}});
    const int32_t my_push = add_push(alice, "t1", "");
    const int32_t their_push = add_push(carol, "t2", "");
    // The order matters for my_push: "Wakeup" must leave the row in place before "wakeup" removes
    // it. Only the exact lower-case event selects the push table.
    struct case_ {
        std::string query;
        int32_t row;
        bool registration;  // else fcmregs
        bool removed;
    } const cases[] = {
        {"id=" + std::to_string(foreign), foreign, true, false},
        {"id=" + std::to_string(their_push) + "&event=wakeup", their_push, false, false},
        {"id=" + std::to_string(my_push) + "&event=Wakeup", my_push, false, false},
        {"id=" + std::to_string(my_push) + "&event=wakeup", my_push, false, true},
        {"id=" + std::to_string(as_target), as_target, true, true},
        {"id=99999", 99999, true, false},
        {"", 0, true, false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.query);
        const answer got = call(user_of(alice), "DELETE", "/rest/user/40@pbx.test/registration?" + k.query);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, "true");
        // The last two cases name no existing row, so there is nothing to look up; their answer
        // alone is checked.
        if (k.row > 0 && k.row != 99999) {
            const table& t = k.registration ? tables::registrations : tables::fcmregs;
            // Since the answer is "true" even when nothing was removed, only the table shows what
            // happened.
            EXPECT_EQ(t.exists(k.row), !k.removed);
        }
    }
}

TEST_F(registration_resources, reghist_passes_its_fields_on_and_answers_an_empty_window_unregistered)
{
    // The handler reads the same fixed clock. If time moved between here and the request, the
    // expected window would differ from the answered one.
    const uint64_t now = wall_now_ms;
    // Registered 100 s ago, lost 60 s ago and back 58 s ago, which leaves an outage of 2 s.
    registration_history_add(alice, now - 100'000, true, text("Desk/1"), text("a"), text("c"), 1);
    registration_history_add(alice, now - 60'000, false, text("Desk/1"), text("a"), text("c"), 0);
    registration_history_add(alice, now - 58'000, true, text("Desk/1"), text("a"), text("c"), 1);
    // A field missing from the query must reach the statistics as 0 or as an empty format.
    struct case_ {
        const char* query;
        int64_t duration, gap;
        const char* format;
    } const cases[] = {
        {"duration=80&gap=5&format=summary", 80, 5, "summary"},
        {"duration=80&format=summary", 80, 0, "summary"},
        {"format=summary", 0, 0, "summary"},
        {"duration=70", 70, 0, ""},
        {"", 0, 0, ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.query);
        shared_string expected;
        // The expectation comes from the statistics function itself, so this test checks that the
        // fields are passed on, not the figures.
        registration_statistics_json(expected, alice, k.duration, k.gap, text(k.format), now);
        const answer got = call(user_of(alice), "GET", std::string("/rest/user/40@pbx.test/reghist?") + k.query);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, str(expected));
    }
    // Carol has no history entries. The summary is then an object with zeros, the plain form an
    // empty array.
    EXPECT_EQ(call(user_of(carol), "GET", "/rest/user/42@pbx.test/reghist?format=summary").body,
              "{\"registered\":false,\"total\":0,\"percent\":0}");
    EXPECT_EQ(call(user_of(carol), "GET", "/rest/user/42@pbx.test/reghist").body, "[]");
}

// The refusals: the account's registration list answers with the plain
// answer (no Cache-Control), the domain list and the history with the REST
// answer; every unsupported method is logged with its text.
TEST_F(registration_resources, refusals_and_unsupported_methods)
{
    // A null "logged" means that the log is not checked for that case.
    struct case_ {
        const char* method;
        const char* path;
        bool stranger;  // else the account's own user or the domain admin
        int status;
        bool no_cache;
        const char* logged;
    } const cases[] = {
        {"GET", "/rest/user/40@pbx.test/registration", true, 403, false, nullptr},
        {"DELETE", "/rest/user/40@pbx.test/registration", true, 403, false, nullptr},
        {"GET", "/rest/domain/pbx.test/registrations", true, 403, true, nullptr},
        {"GET", "/rest/user/40@pbx.test/reghist", true, 403, true, nullptr},
        {"PUT", "/rest/user/40@pbx.test/registration", false, 404, true, "4 REST: Unsupported call"},
        {"POST", "/rest/domain/pbx.test/registrations", false, 404, true,
         "4 REST: Unsupported call for domain admins"},
        {"POST", "/rest/user/40@pbx.test/reghist", false, 404, true, "4 REST: Unsupported call"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.path);
        const bool domain_path = std::string(k.path).find("/domain/") != std::string::npos;
        // The stranger to a domain path is a plain user of that same domain, the stranger to an
        // account path another extension of the domain. Only the chosen operand is evaluated, so
        // one caller is set up per case.
        http_request& who = k.stranger ? (domain_path ? user_of(alice) : user_of(carol))
                                       : (domain_path ? domain_admin() : user_of(alice));
        env->log->clear();
        const answer got = call(who, k.method, k.path);
        EXPECT_EQ(got.status, k.status);
        EXPECT_EQ(refusal(got), refusal_for(got.status));
        // Comparing two truth values checks both directions: the header must be there when
        // expected and absent otherwise.
        EXPECT_EQ(got.header("Cache-Control") == "no-cache", k.no_cache) << got.headers;
        if (k.logged) {
            EXPECT_TRUE(env->log->has(k.logged)) << env->log->all();
        }
    }
}

} // namespace registration_resources_test_cpp
