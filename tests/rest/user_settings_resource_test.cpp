// The account user settings resource (/rest/domain/<d>/account/<a>/
// user_settings): the document a GET gives, in its order and with every
// value a JSON string; what a POST writes under the rules of the caller's
// level; the actions that start the contact and calendar synchronisation;
// and the answers to refused callers and other methods.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/run_mutexes.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "mail/groupware/carddav.h"
#include "rest/resources/neighbours.h"
#include "rest/resources/user_settings_resource.h"
#include "rest/wire.h"
#include "sip/neighbours.h"
#include "call/neighbours.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/forms/account_policy.h"

namespace user_settings_resource_test_cpp {

using namespace pbx;
using namespace rest_test;

// The match is on raw text, so callers pin the exact spacing of the JSON: "value":"60" has no
// blank after the colon, while the two derived items "oauthlist" and "emergency_numbers" have one.
bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

// What the synchronisation and script hooks were given.
std::vector<std::string> sync_calls;

// Replaces the hooks that start synchronisation, scripts and the location store with recorders
// that append one text line per call to sync_calls. A test posts a body and compares those lines,
// so both the arguments and the number of calls are checked. The seam_override members are
// constructed before SetUp runs, and so before wire_rest can change what they hold.
class user_settings_resource : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        // The vector is global to the namespace and outlives a test, so lines of the previous test
        // would otherwise be counted in this one.
        sync_calls.clear();
        // The router reaches the handler as the program wires it.
        wire_rest();
        // Empties the whole set of hooks after wire_rest, so that nothing set there earlier takes
        // part. Done before wire_rest, this would not guard against hooks which that call may set.
        rest_resources_hooks = {};
        rest_resources_hooks.jsEmitOAuthCode = [](const shared_string& event, int32_t account, int32_t d,
                                                  const shared_string& data) {
            sync_calls.push_back("emit " + str(event) + " user=" + std::to_string(account) +
                                 " domain=" + std::to_string(d) + " authdata=" + str(data));
        };
        // The ten fields are joined in a fixed order and empty ones keep their bar, so a value in
        // the wrong field shows. A city alone gives [||||Springfield|||||], with four empty fields
        // before it and five after.
        rest_resources_hooks.store_location = [](int32_t d, int32_t account, const user_location_fields& f) {
            sync_calls.push_back("location " + std::to_string(d) + " " + std::to_string(account) + " [" +
                                 str(f.name) + "|" + str(f.comment) + "|" + str(f.street) + "|" + str(f.apartment) +
                                 "|" + str(f.city) + "|" + str(f.state) + "|" + str(f.zip) + "|" + str(f.country) +
                                 "|" + str(f.latitude) + "|" + str(f.longitude) + "]");
        };
        rest_resources_hooks.carddav_request_token = [](int32_t d, int32_t account, const shared_string& code) {
            sync_calls.push_back("token " + std::to_string(d) + " " + std::to_string(account) + " " + str(code));
        };
        rest_resources_hooks.carddav_sync_collection = [](int32_t d, int32_t account) {
            sync_calls.push_back("sync " + std::to_string(d) + " " + std::to_string(account));
        };
        // valid_key is read when the hook is called, not when it is installed, so a test can make
        // a key valid after SetUp has run.
        rest_resources_hooks.activesync_is_valid = [](const shared_string& key) { return key.equals(valid_key); };
        // The copy flag appears as the word "copy" or "new" in the recorded line, which tells
        // whether the restart took over an existing valid client key.
        rest_resources_hooks.activesync_start = [](const shared_string& key, bool copy, const activesync_login& l) {
            sync_calls.push_back("activesync " + str(key) + (copy ? " copy " : " new ") + str(l.domain) + ":" +
                                 str(l.account) + " " + str(l.username) + "/" + str(l.password) + "@" +
                                 str(l.address) + " verify=" + (l.verify_certificate ? "1" : "0") +
                                 " calendar=" + (l.calendar ? "1" : "0") + " room=" + str(l.room) +
                                 " timer=" + str(l.timer));
        };
        // The records are global as well. They are cleared here and again in TearDown, so a
        // contact record neither enters a test nor leaves it.
        carddav_records.clear();
    }
    void TearDown() override
    {
        carddav_records.clear();
        domain_admin_fixture::TearDown();
    }

    // Takes the account's row id but puts its name in the URL, because the resource is addressed
    // by name. The domain is fixed, so this serves accounts of pbx.test.
    std::string path(int32_t account) const
    {
        return "/rest/domain/pbx.test/account/" + str(account_name(account)) + "/user_settings";
    }
    // The method is a parameter so that a PUT can be sent through the same path and body as a
    // POST.
    answer post(http_request& c, int32_t account, const std::string& body, const char* method = "POST")
    {
        return call(c, method, path(account), body);
    }
    // One {"name", "value"} element of table "users".
    static std::string one(const std::string& name, const std::string& value_json)
    {
        // value_json goes in unquoted, so the caller decides the JSON type: 20 sends a number,
        // while "\"Ann\"" sends a string. The name and value are not escaped here and must already
        // be valid JSON text.
        return "{\"table\":\"users\",\"settings\":[{\"name\":\"" + name + "\",\"value\":" + value_json + "}]}";
    }
    // Collects the audit texts of one account in the order the table lists them. Tests take back()
    // as the newest line, so they depend on later entries being listed later.
    static std::vector<std::string> audit(int32_t account)
    {
        std::vector<std::string> out;
        const resultset rows = tables::extlog.list("u", shared_string(account));
        // The iteration ends at the first id that is not positive, which also covers an account
        // without any audit row.
        for (resultset::iterator it = rows.begin(); *it > 0; it.next())
            out.push_back(str(tables::extlog.get(*it, "m")));
        return out;
    }
    // The member names of "settings" in their order, each with its value
    // as python3 reads it: the document must be JSON to get any.
    static std::vector<std::string> parsed_settings(const std::string& body)
    {
        // The pairs hook keeps each object as a list of pairs, so the member order and any
        // repeated name survive; a dict for "settings" would merge repeated names. Each member is
        // printed as one JSON array of key, inner name and value. json.dumps escapes line breaks
        // inside values, so one output line is exactly one member.
        const peer::result r = peer::run(
            "python3 -c 'import json,sys\n"
            "d=json.loads(sys.stdin.buffer.read().decode(\"utf-8\"), object_pairs_hook=lambda p: p)\n"
            "s=dict(d)[\"settings\"]\n"
            "for k,v in s: print(json.dumps([k, dict(v)[\"name\"], dict(v)[\"value\"] if not isinstance(dict(v)[\"value\"], list) else dict(dict(v)[\"value\"])]))'",
            body);
        EXPECT_TRUE(r.ok) << body;
        std::vector<std::string> out;
        size_t at = 0;
        while (at < r.out.size()) {
            // If the last line has no line break, end is npos: substr then takes the rest, and the
            // position moves to the end of the text, which finishes the loop.
            const size_t end = r.out.find('\n', at);
            out.push_back(r.out.substr(at, end - at));
            at = end == std::string::npos ? r.out.size() : end + 1;
        }
        return out;
    }

    // Static because the hook lambda captures nothing and must still reach it. It keeps its value
    // from test to test, so a test that sets it has to reset it.
    static inline shared_string valid_key;

private:
    // What wire_rest gives the layers below besides the router's handler.
    test_support::seam_override<sip_core_neighbours> saved_sip_{sip_neighbours};
    test_support::seam_override<call_object_services> saved_call_{call_neighbours};
};

// ---- GET ----

TEST_F(user_settings_resource, get_gives_the_document_in_its_order_with_string_values)
{
    // The values are picked for their effect on the document: web_recover "true" brings the
    // change_password item, and the display name holds a quote, a backslash, a tab and a control
    // character, which JSON requires to be escaped.
    set_ext(alice, "cfn_timeout", "60");
    set_ext(alice, "web_recover", "true");
    set_ext(alice, "display_name", "Ann \"A\" \\ back\ttab\x01");
    set_user(alice, "department", "Sales");
    // The stored list holds tokens, but the answer gives just the vendor in lower case and whether
    // its token is non-empty: "Google" with "tok" becomes google true, "zoho" with an empty token
    // becomes false.
    set_user(alice, "oauth_list",
             "[{\"vendor\":\"Google\",\"access_token\":\"tok\"},{\"vendor\":\"zoho\",\"access_token\":\"\"}]");
    tables::domains.set(domain, "e911", "911 112", true, false);

    const answer a = call(user_of(alice), "GET", path(alice));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_TRUE(has(a.body, "\"cfn_timeout\":{\"name\":\"cfn_timeout\",\"value\":\"60\"}")) << a.body;
    EXPECT_TRUE(has(a.body, "\"oauthlist\":{\"name\":\"oauthlist\",\"value\": {\"google\": true,\"zoho\": false}}"));
    EXPECT_TRUE(has(a.body, "\"emergency_numbers\":{\"name\":\"emergency_numbers\",\"value\": \"911 112\"}"));

    std::vector<std::string> expected;
    // The expected order comes from the same name lists the program declares. A name without a
    // column in the users table is expected to be missing from the document, not to appear with an
    // empty value.
    for (const char* name : account_row_settings)
        if (tables::users.has_column(name))
            expected.push_back(name);
    for (const char* name : extension_settings)
        expected.push_back(name);
    // change_password is counted here because web_recover was set to "true" above. Without that
    // the document would be one item shorter and the size check below would fail.
    expected.insert(expected.end(), {"change_password", "oauthlist", "emergency_numbers"});
    const std::vector<std::string> got = parsed_settings(a.body);
    // An ASSERT, since the loop below indexes got by the positions of expected and would run past
    // its end if the document were shorter.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        // rfind with position 0 is a prefix test: the line must start with the key and the same
        // inner name, as in ["cfn_timeout", "cfn_timeout", and so on.
        EXPECT_EQ(got[i].rfind("[\"" + expected[i] + "\", \"" + expected[i] + "\", ", 0), 0u) << got[i];
        // Every stored value comes back as a string, the password flag as true.
        const bool flag = expected[i] == "change_password", list = expected[i] == "oauthlist";
        // A string value makes the line end in a quote and a bracket. The flag ends in true] and
        // the vendor list in }], so these two are left out.
        if (!flag && !list) {
            EXPECT_EQ(got[i].substr(got[i].size() - 2), "\"]") << got[i];
        }
    }
    EXPECT_EQ(got[expected.size() - 3], "[\"change_password\", \"change_password\", true]");
    EXPECT_NE(std::find(got.begin(), got.end(),
                        "[\"display_name\", \"display_name\", \"Ann \\\"A\\\" \\\\ back\\ttab\\u0001\"]"),
              got.end());
}

TEST_F(user_settings_resource, change_password_only_for_the_exact_flag)
{
    // The comparison is case-sensitive: "True" must not give the item any more than an empty value
    // or "false" does.
    for (const char* stored : {"true", "True", "", "false"}) {
        SCOPED_TRACE(stored);
        set_ext(alice, "web_recover", stored);
        const answer a = call(user_of(alice), "GET", path(alice));
        EXPECT_EQ(has(a.body, "\"change_password\":{\"name\":\"change_password\",\"value\":true}"),
                  std::string(stored) == "true");
    }
}

TEST_F(user_settings_resource, a_non_extension_gets_the_account_row_and_the_two_derived_items)
{
    // A stored vendor list that cannot be parsed must come out as an empty object, so that the
    // rest of the document stays readable JSON.
    set_user(queue, "oauth_list", "not json");
    const answer a = call(domain_admin(), "GET", path(queue));
    ASSERT_EQ(a.status, 200);
    std::vector<std::string> names;
    // Each line starts with a bracket and a quote, so the name begins at index 2 and runs to the
    // next quote. For ["sani", ... that quote is at index 6, which gives a length of 4.
    for (const std::string& item : parsed_settings(a.body))
        names.push_back(item.substr(2, item.find('"', 2) - 2));
    std::vector<std::string> expected;
    for (const char* name : account_row_settings)
        if (tables::users.has_column(name))
            expected.push_back(name);
    // Compared with an extension, the extension_settings names and change_password are both
    // missing.
    expected.insert(expected.end(), {"oauthlist", "emergency_numbers"});
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(has(a.body, "\"oauthlist\":{\"name\":\"oauthlist\",\"value\": {}}"));
}

// ---- answers and access ----

TEST_F(user_settings_resource, refusals_and_other_methods)
{
    // Another extension's user: the plain 403, without the REST headers.
    const answer refused = call(user_of(carol), "GET", path(alice));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.status_line, "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(refused.header("Cache-Control"), "");
    EXPECT_EQ(refusal(refused), refusal_for(refused.status));
    for (const std::string& line : env->log->lines())
        EXPECT_FALSE(has(line, "REST: Return")) << line;
    const answer refused_post = post(user_of(carol), alice, one("department", "\"X\""));
    // The status alone would not show that the write was stopped, so the column is read back as
    // well: the access check has to come before any change.
    EXPECT_EQ(refused_post.status, 403);
    EXPECT_EQ(str(tables::users.get(alice, "department")), "");

    // Cleared so that the line looked for below can come from the DELETE alone and not from the
    // refused calls before it.
    env->log->clear();
    const answer deleted = call(domain_admin(), "DELETE", path(alice));
    EXPECT_EQ(deleted.status, 404);
    EXPECT_EQ(refusal(deleted), refusal_for(deleted.status));
    const std::vector<std::string> lines = env->log->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "4 REST: Unsupported call for domain admins"), lines.end());
}

// ---- POST and PUT ----

TEST_F(user_settings_resource, values_are_trimmed_strings_and_unchanged_ones_leave_no_audit)
{
    set_ext(alice, "cfn_timeout", "30");
    // The value is the JSON number 20, not a string. It is taken as an empty text, so the stored
    // "30" is cleared rather than kept or replaced by "20".
    EXPECT_EQ(post(user_of(alice), alice, one("cfn_timeout", "20")).body, "{}");
    EXPECT_EQ(ext(alice, "cfn_timeout"), "");

    // Blanks, tabs and line breaks are stripped at both ends before the value is stored, and the
    // audit line shows the stripped text. PUT follows the same rules as POST.
    EXPECT_EQ(post(user_of(alice), alice, one("first_name", "\" \\tAnn\\r\\n \""), "PUT").body, "{}");
    EXPECT_EQ(ext(alice, "first_name"), "Ann");
    const size_t audited = audit(alice).size();
    EXPECT_EQ(audit(alice).back(), "Change first_name: Ann");

    // Again with the same value: no audit line, but the row is written.
    std::vector<int32_t> written;
    // The hook lambda captures nothing, so it reaches the local vector through this static
    // pointer, which has to be set before the hook can fire.
    static std::vector<int32_t>* seen;
    seen = &written;
    test_support::seam_override<table_change_hook> listener{
        tables::users.change_hook, [](table&, int32_t id) { seen->push_back(id); }};
    set_user(alice, "department", "Sales");
    // set_user writes the same row itself, so the list is emptied after it; what remains is the
    // one write made by the POST.
    written.clear();
    post(user_of(alice), alice, one("department", "\"Sales\""));
    EXPECT_EQ(audit(alice).size(), audited);
    EXPECT_EQ(written, std::vector<int32_t>{alice});
}

TEST_F(user_settings_resource, a_text_longer_than_an_account_takes_is_refused_with_nothing_written)
{
    set_ext(alice, "first_name", "Ann");
    // The limit is inclusive: 101 characters are refused with 400 and the old "Ann" stays, while
    // the 100 characters posted below are stored in full.
    const answer a = post(user_of(alice), alice, one("first_name", "\"" + std::string(101, 'n') + "\""));
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_NE(a.body.find("\"error\":\"too_long\""), std::string::npos) << a.body;
    EXPECT_EQ(ext(alice, "first_name"), "Ann");
    EXPECT_EQ(post(user_of(alice), alice, one("first_name", "\"" + std::string(100, 'n') + "\"")).body, "{}");
    EXPECT_EQ(ext(alice, "first_name"), std::string(100, 'n'));
}

TEST_F(user_settings_resource, secrets_in_audit_lines_are_masked)
{
    post(user_of(alice), alice, one("web_pass", "\"new-secret\""));
    // The mask has a fixed form of eight asterisks, so it does not give away the length:
    // "new-secret" has ten characters.
    EXPECT_EQ(audit(alice).back(), "Change web_pass: ********");
    // An encrypted column of the account row, written by its administrator.
    post(domain_admin(), alice, one("acturl_call", "\"https://hook.example/?key=s3cret\""));
    // The column reads back in plain text through the table, so the masking concerns the audit
    // line and not the stored value.
    EXPECT_EQ(str(tables::users.get(alice, "acturl_call")), "https://hook.example/?key=s3cret");
    EXPECT_EQ(audit(alice).back(), "Change acturl_call: ********");
    for (const std::string& line : audit(alice))
        EXPECT_FALSE(has(line, "secret")) << line;
}

// Who writes which column, and what the columns that point at something
// of a domain (a dial plan, a location, an SMS number) may point at: the
// account's own domain (or a global plan), whoever writes. A value that
// points into another domain refuses the whole request with 403 and its
// log line, and writes nothing.
TEST_F(user_settings_resource, who_writes_which_column)
{
    // Creates a row of the given table in the given domain and returns its id as text, the form in
    // which a setting refers to it. An empty third argument leaves the "global" column unset.
    auto row_in = [](table& rows, int32_t in_domain, const char* global) {
        const int32_t row = rows.create(false);
        rows.set(row, "domain", shared_string(in_domain), false, false);
        if (*global)
            rows.set(row, "global", shared_string(global), false, false);
        rows.write_row(row, false);
        return std::to_string(row);
    };
    const std::string own_plan = row_in(tables::dial_plan, domain, "");
    const std::string foreign_plan = row_in(tables::dial_plan, other_domain, "");
    // This plan belongs to the other domain but is global, so pointing at it is allowed. It
    // differs from foreign_plan in that one column.
    const std::string global_plan = row_in(tables::dial_plan, other_domain, "true");
    const std::string own_location = row_in(tables::locations, domain, "");
    const std::string foreign_location = row_in(tables::locations, other_domain, "");
    const int32_t stranger = add_account(other_domain, "extensions", "77");
    // Gives an account of the other domain a number that is already in use. The case "+1 (555)
    // 777-0000" is the same number in another notation and must be refused too, so the comparison
    // cannot be on the raw text.
    tables::users.set(stranger, "sani", "+15557770000", true, false);
    // written and status are separate expectations: a column the caller may not write is passed
    // over with 200 and "{}", while a reference into another domain answers 403.
    struct case_ {
        const char* who;
        // Tells where the test reads the value back, from the account row or from the extension
        // settings. The request itself names "users" in every case.
        const char* table;
        const char* name;
        std::string value;
        bool written;
        int status;
    } cases[] = {
        {"user", "users", "credit", "1000", false, 200},
        {"user", "users", "domain", "77", false, 200},
        {"user", "users", "type", "acds", false, 200},
        {"user", "users", "dial_plan", own_plan, false, 200},
        {"user", "users", "sani", "+15551234567", false, 200},
        {"user", "users", "disabled", "false", false, 200},
        {"user", "users", "department", "R&D", true, 200},
        {"user", "extensions", "mb_pin", "4321", true, 200},
        {"user", "extensions", "max_regs", "99", false, 200},
        {"user", "users", "location", own_location, true, 200},
        {"user", "users", "location", foreign_location, false, 403},
        {"domain admin", "users", "dial_plan", own_plan, true, 200},
        {"domain admin", "users", "dial_plan", global_plan, true, 200},
        {"domain admin", "users", "dial_plan", foreign_plan, false, 403},
        {"domain admin", "users", "dial_plan", "9", false, 403},
        {"domain admin", "users", "sani", "+15551234567", true, 200},
        {"domain admin", "users", "sani", "+1 (555) 777-0000", false, 403},
        {"domain admin", "users", "location", foreign_location, false, 403},
        {"domain admin", "users", "credit", "1000", false, 200},
        {"domain admin", "users", "type", "acds", false, 200},
        {"domain admin", "extensions", "max_regs", "7", true, 200},
        {"system admin", "users", "credit", "1000", true, 200},
        {"system admin", "users", "dial_plan", foreign_plan, false, 403},
        // The permission flags: nobody.
        {"user", "extensions", "all_cdr", "true", false, 200},
        {"domain admin", "extensions", "all_cdr", "true", false, 200},
        {"system admin", "extensions", "all_cdr", "true", false, 200},
        {"system admin", "extensions", "barge", "true", false, 200},
    };
    test_support::log_capture log(log_category_webserver, 4);
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.who) + " " + k.table + "." + k.name + " " + k.value);
        log.clear();
        // k refers to an element of the array, so &k - cases is its index. Each case gets a new
        // account, "50", "51" and so on, and no earlier write can affect it.
        const int32_t account = add_account(domain, "extensions", "5" + std::to_string(&k - cases));
        const std::string who = k.who;
        http_request& c = who == "user" ? user_of(account) : who == "domain admin" ? domain_admin() : system_admin();
        const std::string before = std::string(k.table) == "users" ? str(tables::users.get(account, k.name))
                                                                   : ext(account, k.name);
        // A refused reference keeps the other member of the request out too.
        const answer a = post(c, account,
                              "{\"table\":\"users\",\"settings\":[{\"name\":\"department\",\"value\":\"Desk\"},"
                              "{\"name\":\"" + std::string(k.name) + "\",\"value\":\"" + k.value + "\"}]}");
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(k.status == 200 ? a.body : refusal(a), k.status == 200 ? "{}" : refusal_for(k.status));
        const std::string after = std::string(k.table) == "users" ? str(tables::users.get(account, k.name))
                                                                  : ext(account, k.name);
        // A value that must not be written is compared with what was there before, not with an
        // empty text, because columns such as the type already have one.
        EXPECT_EQ(after, k.written ? k.value : before);
        // In the department case the second member overwrites "Desk" with "R&D", so this check
        // does not apply. In a refused request department comes first and must still be empty: no
        // member may be stored before all references have been checked.
        if (std::string(k.name) != "department") {
            EXPECT_EQ(str(tables::users.get(account, "department")), k.status == 200 ? "Desk" : "");
        }
        // The log line is required for a 403 and forbidden otherwise. The case with plan "9" is at
        // index 14 and expects "4 Account 514: dial_plan 9 is not of domain pbx.test".
        EXPECT_EQ(log.has("4 Account " + std::to_string(5) + std::to_string(&k - cases) + ": " + k.name + " " +
                          k.value + " is not of domain pbx.test"),
                  k.status == 403)
            << log.all();
    }
}

TEST_F(user_settings_resource, caller_numbers_follow_the_domain_policy)
{
    std::vector<std::string> eani;
    static std::vector<std::string>* seen;
    seen = &eani;
    test_support::seam_override<account_neighbours> saved{accounts_neighbours};
    // Records the calls that announce a changed caller number. An emergency number would add "
    // e911" to the line, so the exact comparison below also proves that the flag is off for "ani".
    accounts_neighbours.jsEaniChange = [](int32_t d, int32_t account, const shared_string& value, bool emergency) {
        seen->push_back(std::to_string(d) + " " + std::to_string(account) + " " + str(value) +
                        (emergency ? " e911" : ""));
    };
    tables::domains.set(domain, "anipolicy", "nanpa", true, false);
    // The policy takes +1 followed by exactly ten digits. The refused numbers have eleven digits
    // after the +1, nine digits, another country code, and a letter at the end.
    struct case_ {
        const char* number;
        bool taken;
    } cases[] = {
        {"+12125551234", true}, {"+121255512345", false}, {"+1212555123", false},
        {"+442071234567", false}, {"+1212555123x", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.number);
        // All cases share one account, so the number taken in the first case must be removed or
        // the refused ones would seem to be stored. The recorder is emptied after this write, not
        // before it.
        set_user(alice, "ani", "");
        eani.clear();
        post(user_of(alice), alice, one("ani", "\"" + std::string(k.number) + "\""));
        EXPECT_EQ(str(tables::users.get(alice, "ani")), k.taken ? k.number : "");
        EXPECT_EQ(eani.size(), k.taken ? 1u : 0u);
        if (k.taken) {
            EXPECT_EQ(eani[0], std::to_string(domain) + " " + std::to_string(alice) + " " + k.number);
        }
    }
}

TEST_F(user_settings_resource, sms_numbers_rebuild_the_map_when_written)
{
    int rebuilt = 0;
    static int* count;
    count = &rebuilt;
    test_support::seam_override<database_neighbours> saved{db_neighbours};
    db_neighbours.sms_number_map_rebuild = [] { ++*count; };
    // An extension user may not write "sani", so the value is passed over and the map is not
    // rebuilt. The same body from the domain administrator is stored and rebuilds it once.
    post(user_of(alice), alice, one("sani", "\"+15550001111\""));
    EXPECT_EQ(rebuilt, 0);
    post(domain_admin(), alice, one("sani", "\"+15550001111\""));
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(str(tables::users.get(alice, "sani")), "+15550001111");
}

TEST_F(user_settings_resource, actions_start_the_synchronisation_and_the_scripts)
{
    struct case_ {
        const char* name;
        const char* value;
        bool record_before;
        std::vector<std::string> calls;
        bool record_after;
    };
    const std::string d = std::to_string(domain), a = std::to_string(alice);
    // A non-empty carddav_authcode requests a token and creates a missing record; an empty one
    // synchronises, but not without a record. carddav_logout removes the record for the exact text
    // "logout" and makes no call. The three OAuth codes just emit an event, whose name has hyphens
    // in place of the underscores, and leave the record alone.
    const case_ cases[] = {
        {"carddav_authcode", "code1", true, {"token " + d + " " + a + " code1"}, true},
        {"carddav_authcode", "", true, {"sync " + d + " " + a}, true},
        {"carddav_authcode", "code2", false, {"token " + d + " " + a + " code2"}, true},
        {"carddav_authcode", "", false, {}, false},
        {"carddav_logout", "logout", true, {}, false},
        {"carddav_logout", "Logout", true, {}, true},
        {"carddav_logout", "", true, {}, true},
        {"zoho_oauth_code", "z1", false, {"emit zoho-oauth-code user=" + a + " domain=" + d + " authdata=z1"}, false},
        {"google_oauth_code", "g1", false,
         {"emit google-oauth-code user=" + a + " domain=" + d + " authdata=g1"}, false},
        {"google_calendar_code", "c1", false,
         {"emit google-calendar-code user=" + a + " domain=" + d + " authdata=c1"}, false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.name) + "=" + k.value + (k.record_before ? " with record" : ""));
        carddav_records.clear();
        if (k.record_before)
            carddav_get_or_create(alice);
        sync_calls.clear();
        post(user_of(alice), alice, one(k.name, "\"" + std::string(k.value) + "\""));
        EXPECT_EQ(sync_calls, k.calls);
        EXPECT_EQ(carddav_find(alice) != nullptr, k.record_after);
    }
}

TEST_F(user_settings_resource, activesync_restarts_after_every_change_with_credentials)
{
    // The client key is made of the row ids of the domain and the account, not of their names. The
    // same text is expected as the login's domain and account.
    const std::string key = std::to_string(domain) + ":" + std::to_string(alice);
    // Without a password nothing starts.
    set_ext(alice, "actsync_username", "ann");
    // An empty settings array still runs the restart step at the end of a POST, so this shows that
    // a user name alone is not enough to start the client.
    post(user_of(alice), alice, "{\"table\":\"users\",\"settings\":[]}");
    EXPECT_TRUE(sync_calls.empty());

    set_ext(alice, "actsync_password", "pw");
    set_ext(alice, "actsync_address", "mail.example");
    // Certificate checking is turned off by the exact text "false" alone. "False" therefore leaves
    // verify=1 here, and the later POST of "false" gives verify=0.
    set_ext(alice, "actsync_cert", "False");
    set_ext(alice, "actsync_calendar", "true");
    set_ext(alice, "actsync_timer", "5m");
    // Another table: nothing written, the client still restarts.
    post(user_of(alice), alice, "{\"table\":\"extensions\",\"settings\":[{\"name\":\"first_name\",\"value\":\"X\"}]}");
    EXPECT_EQ(ext(alice, "first_name"), "");
    EXPECT_EQ(sync_calls, std::vector<std::string>{"activesync " + key + " new " + key +
                                                   " ann/pw@mail.example verify=1 calendar=1 room= timer=0"});

    sync_calls.clear();
    // With this key the validity hook answers true, and the restart is recorded as "copy" instead
    // of "new". It is reset right after the POST because the member is static.
    valid_key = text(key);
    post(user_of(alice), alice, one("actsync_cert", "\"false\""));
    valid_key = shared_string();
    EXPECT_EQ(sync_calls, std::vector<std::string>{"activesync " + key + " copy " + key +
                                                   " ann/pw@mail.example verify=0 calendar=1 room= timer=0"});
}

TEST_F(user_settings_resource, the_activesync_restart_asserts_the_control_mutex)
{
    set_ext(alice, "actsync_username", "ann");
    set_ext(alice, "actsync_password", "pw");
    // The mutex report is written to mutex.txt in the current directory, so the test moves to a
    // directory of its own and has to come back whatever the report says.
    const std::filesystem::path previous = std::filesystem::current_path();
    // mkdtemp writes the generated name over the six X characters, so this must be a writable
    // array and not a pointer to a literal.
    char dir[] = "/tmp/pbx_usrs_mutex_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::filesystem::current_path(dir);
    const bool was_single = single_thread_mode.load();
    // The ownership report is wanted from a caller that does not hold the control mutex, so
    // single-thread mode is switched off and tracing on for this one call. Both are global and are
    // put back before the report is read.
    single_thread_mode = false;
    ctrl_run_mutex.trace_level = 1;
    http_request& c = user_of(alice);
    // Calls the handler directly instead of through the router, so that the test itself decides
    // that the mutex is not held.
    rest_user_settings(c, domain, alice, shared_string("POST"), shared_string("{\"table\":\"users\",\"settings\":[]}"));
    ctrl_run_mutex.trace_level = 0;
    single_thread_mode = was_single;
    std::stringstream report;
    {
        std::ifstream in("mutex.txt");
        report << in.rdbuf();
    }
    // The process leaves the temporary directory before it is deleted, and the inner block above
    // has already closed the file.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(has(report.str(), "Must own: http_request::rest_user_settings 1\r\n")) << report.str();
    // Not owning the mutex is reported but does not stop the work: the client is still started
    // once.
    EXPECT_EQ(sync_calls.size(), 1u);
}

TEST_F(user_settings_resource, location_fields_are_stored_together)
{
    // One field is enough to call the store, and the other nine are passed as empty texts.
    post(user_of(alice), alice, one("city", "\"Springfield\""));
    EXPECT_EQ(sync_calls,
              std::vector<std::string>{"location " + std::to_string(domain) + " " + std::to_string(alice) +
                                       " [||||Springfield|||||]"});
    sync_calls.clear();
    // Three fields in one request give a single call, not three: street is the third place, zip
    // the seventh and latitude the ninth.
    post(user_of(alice), alice,
         "{\"table\":\"users\",\"settings\":[{\"name\":\"street\",\"value\":\"Main St\"},"
         "{\"name\":\"zip\",\"value\":\"12345\"},{\"name\":\"latitude\",\"value\":\"1.5\"}]}");
    EXPECT_EQ(sync_calls, std::vector<std::string>{"location " + std::to_string(domain) + " " +
                                                   std::to_string(alice) + " [||Main St||||12345||1.5|]"});
    // Without a store the location is only logged.
    rest_resources_hooks.store_location = nullptr;
    env->log->clear();
    post(user_of(alice), alice, one("city", "\"Shelbyville\""));
    const std::vector<std::string> lines = env->log->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "5 User settings: location of account " + std::to_string(alice) + " not stored"),
              lines.end());
}

TEST_F(user_settings_resource, malformed_bodies_answer_and_change_only_what_the_rules_allow)
{
    // Ten thousand elements: refused names and stray values, then one the
    // user may write.
    std::string many = "{\"table\":\"users\",\"settings\":[";
    // The elements rotate through a refused flag, a refused column and a bare number, 3333 of
    // each. The last one, added after the loop without a comma, makes 10000 and shows that none of
    // them ends the processing early.
    for (int i = 0; i < 9999; ++i)
        many += i % 3 == 0 ? "{\"name\":\"barge\",\"value\":\"true\"}," : i % 3 == 1 ? "{\"name\":\"credit\",\"value\":\"9\"}," : "17,";
    many += "{\"name\":\"first_name\",\"value\":\"n9999\"}]}";
    struct case_ {
        const char* what;
        std::string body;
        std::string first_name;
    } cases[] = {
        {"not JSON", "first_name=Ann", ""},
        {"an array", "[{\"name\":\"first_name\",\"value\":\"Ann\"}]", ""},
        {"settings an object", "{\"table\":\"users\",\"settings\":{\"name\":\"first_name\",\"value\":\"Ann\"}}", ""},
        {"table a number", "{\"table\":1,\"settings\":[{\"name\":\"first_name\",\"value\":\"Ann\"}]}", ""},
        {"non-string values",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"first_name\",\"value\":{\"a\":1}},{\"name\":7,\"value\":\"x\"},"
         "\"plain\",null,[1]]}",
         ""},
        {"cut short", "{\"table\":\"users\",\"settings\":[{\"name\":\"first_name\",\"value\":\"Ann", ""},
        {"10000 elements", many, "n9999"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // Reset for every case, so that a name stored by one body cannot pass for the result of
        // the next.
        set_ext(alice, "first_name", "");
        const answer a = post(user_of(alice), alice, k.body);
        // A body that cannot be used is answered just like a successful one, with 200 and "{}", so
        // the stored values are what tells the cases apart.
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "{}");
        EXPECT_EQ(ext(alice, "first_name"), k.first_name);
        EXPECT_EQ(str(tables::users.get(alice, "type")), "extensions");
        EXPECT_EQ(str(tables::users.get(alice, "credit")), "");
        EXPECT_EQ(ext(alice, "barge"), "");
    }
}

} // namespace user_settings_resource_test_cpp
