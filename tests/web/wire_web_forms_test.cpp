// What wire_web_forms hands to the tables, and the forms as the web server
// reaches them: form posts and uploads run their action, and recordings
// without account are for those who may edit accounts.
#include "accounts/account_creation.h"
#include "call/dialplan/languages.h"
#include "call/dialplan/phone_dialplans.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "web/forms/ajax_answers.h"
#include "web/forms/dictionary.h"
#include "web/forms/json_requests.h"
#include "web/forms/page_translations.h"
#include "web/forms/form_dispatch.h"
#include "web/forms/phone_number.h"
#include "web/neighbours.h"
#include "forms_fixture.h"

namespace wire_web_forms_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// Gives each test a connection that already speaks HTTP/1.1 and carries a chosen session, on top
// of what forms_fixture sets up.
class wire_web_forms_test : public forms_fixture {
protected:
    // Only the session id is set here. What the session holds comes from session_map, so a test
    // that needs a language or an account must put it there or use a session of the fixture.
    http_request& bound(const char* session_id)
    {
        http_request& c = connection();
        c.version = shared_string("HTTP/1.1");
        c.set_session(shared_string(session_id));
        return c;
    }
};

} // namespace

// Function addresses are compared, so a field left null or wired to a different function fails
// here. What the functions do is checked by the tests that follow, and only for some of them.
TEST_F(wire_web_forms_test, the_seams_name_the_forms)
{
    EXPECT_EQ(db_neighbours.normalize_phone_number, &normalize_phone_number);
    EXPECT_EQ(web_dispatch.get_account_web_language, &get_account_web_language);
    EXPECT_EQ(web_dispatch.dict_page_key, &dict_page_key);
    EXPECT_EQ(web_dispatch.dict_translate, &dict_translate);
    EXPECT_EQ(web_dispatch.choose_web_language, &select_listed_language);
    EXPECT_EQ(call_neighbours.dict_get, &dict_get);
    // The JSON requests and the AJAX answers.
    EXPECT_EQ(web_dispatch.json_request, &json_request);
    using lookup = shared_string (*)(const shared_string&, const shared_string&);
    // These handlers share one signature, so two of them swapped in the wiring would still
    // compile; comparing pair by pair finds that.
    const std::pair<lookup, lookup> lookups[] = {
        {web_dispatch.ajax_verify_agents, &ajax_verify_agents},
        {web_dispatch.ajax_verify_extension, &ajax_verify_extension},
        {web_dispatch.ajax_verify_service_flag, &ajax_verify_service_flag},
        {web_dispatch.ajax_suggest_extensions, &ajax_suggest_extensions},
        {web_dispatch.ajax_suggest_attendants, &ajax_suggest_attendants},
        {web_dispatch.ajax_suggest_conferences, &ajax_suggest_conferences},
        {web_dispatch.ajax_suggest_service_flags, &ajax_suggest_service_flags},
        {web_dispatch.ajax_suggest_ivrnodes, &ajax_suggest_ivrnodes},
        {web_dispatch.ajax_speed_codes, &ajax_speed_codes},
    };
    for (const auto& [wired, own] : lookups)
        EXPECT_EQ(wired, own);
    EXPECT_EQ(web_dispatch.ajax_suggest_adrbook, &ajax_suggest_adrbook);
    EXPECT_EQ(web_dispatch.ajax_suggest_accounts, &ajax_suggest_accounts);
    EXPECT_EQ(web_dispatch.ajax_acd_calls, &ajax_acd_calls);
    // Field and function have different names here: a call through ajax_remove runs
    // ajax_load_template.
    EXPECT_EQ(web_dispatch.ajax_remove, &ajax_load_template);
    EXPECT_EQ(web_dispatch.ajax_lang, &ajax_lang);
}

// The dictionary as the web pages, the accounts and the phone dial plans
// reach it: a text in the session's language, a file name made a page key,
// and a plan name listed in German.
TEST_F(wire_web_forms_test, the_dictionary_reaches_its_callers)
{
    // The dictionary is shared by the whole process, so it is emptied before the test and again at
    // its end, lest entries leak from or into other tests.
    dict_clear();
    // The arguments are page, key, language and text. This entry is stored under page "g" but
    // asked for under page "any" below, so the lookup must fall back to "g".
    dict_set(text("g"), text("welcome"), text("de"), text("Willkommen"));
    dict_set(text("usr_core_files"), text("title"), text("de"), text("Dateien"));
    dict_set(text("dialplans"), text("zz_plan"), text("de"), text("Deutscher Plan"));
    web_session& s = session_map[text("s3")];
    // translate takes no language argument; "de" can reach it only through the session the
    // connection is bound to.
    s.set("lang", text("de"));
    http_request& c = bound("s3");
    EXPECT_EQ(str(web_dispatch.translate(c, text("any"), text("welcome"))), "Willkommen");
    // The caller passes a file name, and the wiring must cut "usr_core_files.htm" down to the key
    // "usr_core_files" under which the text was stored.
    EXPECT_EQ(str(accounts_neighbours.dict_translate(text("usr_core_files.htm"), text("title"), text("de"))),
              "Dateien");

    load_dialplans(text("<dialplans default=\"zz_plan\"><plan name=\"zz_plan\"><vendor pattern=\"snom\">x.</vendor>"
                        "</plan></dialplans>"));
    string_vector plans;
    list_pnp_dialplans(plans, text("de"));
    // The list is searched for one exact JSON entry, so further plans in it do not disturb the
    // test. The id stays the untranslated plan name.
    bool listed = false;
    for (const shared_string& p : plans)
        listed = listed || str(p) == "{\"id\":\"zz_plan\",\"name\":\"Deutscher Plan\"}";
    EXPECT_TRUE(listed);
    dict_clear();
}

TEST_F(wire_web_forms_test, a_form_and_an_upload_run_their_action)
{
    // The name of the posted field selects the action: "setloc=1" is recorded as "form setloc".
    post_form("s3", "a", "setloc=1");
    // The empty line after the part's header ends it, and the part's name "addob" then selects the
    // action just as a plain form field does. The order in web_calls is the order of the two
    // posts.
    post_multipart("s3", "a", "B", "--B\r\nContent-Disposition: form-data; name=\"addob\"\r\n\r\n1\r\n--B--\r\n");
    EXPECT_EQ(web_calls, (std::vector<std::string>{"form setloc", "form addob"}));
}

TEST_F(wire_web_forms_test, recordings_without_account_are_for_administrators)
{
    struct case_ {
        const char* session;
        bool allowed;
    };
    // The session id is printed with a failure, since the expectation itself would not tell which
    // of the four sessions broke.
    for (const case_& k : {case_{"s1", true}, case_{"s2", true}, case_{"s3", false}, case_{"s4", false}})
        EXPECT_EQ(may_edit_accounts(bound(k.session)), k.allowed) << k.session;
}

// The account creation stores the typed number in its international form.
TEST_F(wire_web_forms_test, a_typed_number_is_stored_international)
{
    const int32_t zurich = add_domain("zurich.test");
    // The country code must be set before create_user, which turns the typed number into its
    // stored form: "044 123 45 67" loses its spaces, and its leading 0 gives way to +41, making
    // +41441234567.
    tables::domains.set(zurich, "country_code", shared_string("41"), true, false);
    const shared_string created = create_user(zurich, 0, {shared_string("044 123 45 67")},
                                              shared_string("extensions"), true, false);
    // A positive number in the returned text is the new user's id; otherwise the text itself is
    // printed. The test stops here because the last comparison needs a real id.
    ASSERT_GT(created.to_int(), 0) << str(created);
    const int32_t alias = tables::user_alias.find("name", shared_string("+41441234567"));
    // find gives 0 when no row matches, so this must hold before the row is read.
    ASSERT_NE(alias, 0);
    EXPECT_EQ(tables::user_alias.get(alias, "user").to_int(), created.to_int());
}

} // namespace wire_web_forms_test_cpp
