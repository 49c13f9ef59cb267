// The web interface's support resources through the router: translation,
// visibility, style sheet, localisation, dictionary and help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_value.h"
#include "db/settings_store.h"
#include "domain_admin_fixture.h"
#include "prov/timezone/timezone_values.h"
#include "rest/neighbours.h"
#include "web/forms/dictionary.h"
#include "web/web_pages.h"

namespace web_support_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Sends requests for the web interface's support resources through the router and compares the
// JSON or style sheet answers as text, so the order of members and lines is checked too. What they
// answer comes from state the tests fill beforehand: settings, stored under the number that
// ctrl_find_setting gives for a name, dictionary entries, columns of the domain rows and built-in
// pages. For visibility, style sheet and dictionary the outcome also depends on who asks, so the
// same address is requested as several callers.
void set_named(const char* name, const std::string& value)
{
    web_test::settings[ctrl_find_setting(shared_string(name))] = value;
}

// The dictionary is shared by the whole process, so it is emptied both before and after each test;
// entries of one test would otherwise turn up in the next one's translations.
class web_support_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        dict_clear();
    }
    void TearDown() override
    {
        dict_clear();
        domain_admin_fixture::TearDown();
    }
    // The order is page, entry, language, text. All four have the same type, so swapped arguments
    // would compile and store under the wrong key.
    static void put(const char* page, const char* entry, const char* language, const char* text)
    {
        dict_set(shared_string(page), shared_string(entry), shared_string(language), shared_string(text));
    }
    // Takes the domain's row number, so that a test can give its two domains different values.
    static void set_domain(int32_t d, const char* column, const char* value)
    {
        tables::domains.set(d, column, value, true, false);
    }
};

// ---- translation ----

TEST_F(web_support_resources, translation_answers_english_keys_in_byte_order_with_the_language_where_it_has_them)
{
    // The English keys decide which entries are listed, so only_de never appears. German has a
    // text for a alone; b and B fall back to English. Byte order puts B (66) before a (97).
    put("accounts", "b", "en", "Bee");
    put("accounts", "a", "en", "Ay");
    put("accounts", "B", "en", "Big");
    put("accounts", "a", "de", "Ah");
    put("accounts", "only_de", "de", "Nur");
    put("g", "copyright", "en", "stored");
    put("g", "copyright", "de", "gespeichert");
    set_named("app_copyright", "(c) Telmond \"AG\"");

    struct cse {
        const char* path;
        const char* body;
    } cases[] = {
        {"/rest/system/translation/de/accounts.htm", "{\"accounts.htm#B\":\"Big\",\"accounts.htm#a\":\"Ah\","
                                                     "\"accounts.htm#b\":\"Bee\"}"},
        {"/rest/system/translation/en/accounts", "{\"accounts#B\":\"Big\",\"accounts#a\":\"Ay\",\"accounts#b\":\"Bee\"}"},
        // The first word of a page name decides its page; a page twice
        // appears twice; an unknown page adds nothing.
        {"/rest/system/translation/de/accounts%20x,nowhere,accounts",
         "{\"accounts x#B\":\"Big\",\"accounts x#a\":\"Ah\",\"accounts x#b\":\"Bee\","
         "\"accounts#B\":\"Big\",\"accounts#a\":\"Ah\",\"accounts#b\":\"Bee\"}"},
        {"/rest/system/translation/de/nowhere,alsonot", "{}"},
        // The global page's copyright is the setting in every language.
        {"/rest/system/translation/de/g.htm", "{\"g.htm#copyright\":\"(c) Telmond \\\"AG\\\"\"}"},
    };
    for (const cse& k : cases) {
        // Asked without a session, so translations have to be available before anyone has logged
        // in.
        const answer got = call(no_session(), "GET", k.path);
        EXPECT_EQ(got.status, 200) << k.path;
        EXPECT_EQ(got.header("Content-Type"), "application/json");
        EXPECT_EQ(got.body, k.body) << k.path;
    }
}

TEST_F(web_support_resources, other_methods_log_the_unsupported_call_and_answer_404)
{
    // The logged text differs between the resources: some add the words about domain admins,
    // others stop before them, so each row names its own.
    struct cse {
        const char* method;
        const char* path;
        const char* line;
    } cases[] = {
        {"POST", "/rest/system/translation/en/a", "4 REST: Unsupported call for domain admins"},
        {"POST", "/rest/system/visibility", "4 REST: Unsupported call"},
        {"PUT", "/rest/system/css", "4 REST: Unsupported call"},
        {"POST", "/rest/system/localization", "4 REST: Unsupported call for domain admins"},
        {"DELETE", "/rest/system/dict/de/hello", "4 REST: Unsupported call for domain admins"},
        {"POST", "/rest/system/help/en/a", "4 REST: Unsupported call for domain admins"},
    };
    for (const cse& k : cases) {
        // Emptied for each case, so the count of 1 belongs to this request.
        env->log->clear();
        // Sent with system rights, as the dictionary would answer 403 to others before it looked
        // at the method.
        const answer got = call(system_admin(), k.method, k.path, "{}");
        EXPECT_EQ(got.status_line, "HTTP/1.1 404 Not Found") << k.path;
        EXPECT_EQ(refusal(got), refusal_for(got.status)) << k.path;
        EXPECT_EQ(env->log->count(k.line), 1) << k.path << "\n" << env->log->all();
    }
}

// ---- visibility ----

TEST_F(web_support_resources, visibility_without_a_domain_gives_the_rights_to_system_administrators_only)
{
    set_named("password_policy", "strong");
    set_named("language_web", "fr");
    // The members everyone gets, left without the closing brace so that each expectation can end
    // the object or go on with it.
    const std::string base = "{\"version\":\"66.0\",\"password_policy\":\"strong\"";
    EXPECT_EQ(call(no_session(), "GET", "/rest/system/visibility").body, base + "}");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/visibility").body, base + "}");
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/system/visibility").body, base + "}");
    // Without a domain the four rights are the JSON value true. With a domain, as the next test
    // shows, they are the text of the settings in quotes.
    const std::string admin = base +
                              ",\"lang\":\"fr\",\"ani_dom_admin\":true,\"trunk_dom_admin\":true,"
                              "\"dp_dom_admin\":true,\"ac_dom_admin\":true}";
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/visibility").body, admin);
    // Credentials sent with the request have to count as much as a logged-in session.
    EXPECT_EQ(call(basic("sysadm:sys-pw"), "GET", "/rest/system/visibility").body, admin);
}

TEST_F(web_support_resources, visibility_with_a_domain_shows_its_facts_by_who_asks)
{
    // The four rights get four different texts, among them x and an empty one, to show that they
    // are passed on as they stand and not turned into true or false.
    set_named("password_policy", "medium");
    set_named("ani_dom_admin", "false");
    set_named("trunk_dom_admin", "true");
    set_named("dp_dom_admin", "x");
    set_named("ac_dom_admin", "");
    set_domain(domain, "mb_pinsize", "6");
    set_domain(domain, "country_code", "49");
    set_domain(domain, "area_code", "30");
    set_domain(domain, "spamreject", "true");
    // In capitals on purpose: the flag is true for the exact text true alone, so lastdigits is
    // expected as false while spamreject is true.
    set_domain(domain, "lastdigits", "TRUE");
    set_domain(domain, "lang_web", "de");
    set_ext(alice, "lang_web", "es");
    // Text that does not start with a digit gives a PIN length of 0, the same answer as for an
    // unknown domain.
    set_domain(other_domain, "mb_pinsize", "x4");

    const std::string head = "{\"version\":\"66.0\",\"password_policy\":\"medium\",";
    const std::string facts = "\"pinlength\":6,\"country\":\"49\",\"area\":\"30\",\"spamreject\":true,"
                              "\"lastdigits\":false,";
    const std::string rights =
        "\"ani_dom_admin\":\"false\",\"trunk_dom_admin\":\"true\",\"dp_dom_admin\":\"x\",\"ac_dom_admin\":\"\",";
    // Three levels show here. Strangers to the domain, and alice when she does not name her own
    // account, get the PIN length alone. Alice asking for user 40 gets the facts and her language
    // without the rights. Administrators of the domain or the system get facts and rights. The
    // language is the named user's, es, and without a user the domain's, de.
    struct cse {
        const char* who;
        const char* query;
        std::string rest;
    } cases[] = {
        {"nobody", "domain=pbx.test", "\"pinlength\":6}"},
        {"nobody", "domain=nowhere.test", "\"pinlength\":0}"},
        {"nobody", "domain=other.test", "\"pinlength\":0}"},
        {"domain admin", "domain=pbx.test", facts + rights + "\"lang\":\"de\"}"},
        {"domain admin", "domain=pbx.test&user=40", facts + rights + "\"lang\":\"es\"}"},
        {"domain admin", "domain=other.test", "\"pinlength\":0}"},
        {"system admin", "domain=pbx.test", facts + rights + "\"lang\":\"de\"}"},
        {"system admin", "domain=nowhere.test", "\"pinlength\":0}"},
        {"alice", "domain=pbx.test&user=40", facts + "\"lang\":\"es\"}"},
        {"alice", "domain=pbx.test&user=42", "\"pinlength\":6}"},
        {"alice", "domain=pbx.test", "\"pinlength\":6}"},
        {"alice", "domain=other.test&user=40", "\"pinlength\":0}"},
    };
    for (const cse& k : cases) {
        const std::string who = k.who;
        // Just the branch that is chosen runs, so each case opens a single request.
        http_request& c = who == "nobody"         ? no_session()
                          : who == "domain admin" ? domain_admin()
                          : who == "system admin" ? system_admin()
                                                  : user_of(alice);
        EXPECT_EQ(call(c, "GET", std::string("/rest/system/visibility?") + k.query).body, head + k.rest)
            << k.who << " " << k.query;
    }
}

// ---- style sheet ----

std::vector<std::string> css_lines(const std::string& body)
{
    // Cuts the style sheet into lines without their line feeds, keeping the order, so that a
    // failed comparison shows single rules.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < body.size()) {
        const size_t end = body.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "every line ends with a line feed";
        // The expectation above records the failure but does not stop. Without this break end + 1
        // would wrap to 0 and the loop would start again from the first line.
        if (end == std::string::npos)
            break;
        out.push_back(body.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

TEST_F(web_support_resources, style_sheet_hides_in_order_what_the_settings_switch_off)
{
    // Every setting at the value that hides its line.
    set_named("email_global", "true");
    // The settings do not all work the same way: email_global hides its line when true, this one
    // and the user rights when false, and billing_setup and provuser7 when empty.
    set_named("cdr_url_global", "false");
    for (const char* name : {"usr_change_watch", "usr_change_sippass", "usr_change_webpass", "usr_change_iac",
                             "usr_change_cfnat", "usr_change_mbe", "usr_change_tumpu", "usr_change_mnom",
                             "usr_change_mea", "usr_change_sammbe", "usr_change_asam", "usr_change_adrbook",
                             "usr_del_recs", "perm_sip_pass", "ani_dom_admin", "trunk_dom_admin", "dp_dom_admin",
                             "ac_dom_admin"})
        set_named(name, "false");
    set_named("billing_setup", "");
    set_named("provuser7", "");
    // In capitals this does not count as switched on, so the line is hidden; the second half of
    // the test sets it in small letters and the line goes.
    set_named("provenabled8", "TRUE");
    set_named("sms_default_enabled", "false");

    const answer domain_view = call(domain_admin(), "GET", "/rest/system/css");
    EXPECT_EQ(domain_view.status, 200);
    EXPECT_EQ(domain_view.header("Content-Type"), "text/css");
    // All 28 lines in the order they are sent. The router, iop and sys-admin lines have no setting
    // above; they are there for anyone who is not a system administrator, and the first two even
    // for him.
    const std::vector<std::string> all = {
        ".pbx-router{display:none}",         ".pbx-iop{display:none}",
        ".pbx-email-local{display:none}",    ".pbx-cdr-url-global{display:none}",
        ".pbx-change-watch{display:none}",   ".pbx-change-sippass{display:none}",
        ".pbx-change-webpass{display:none}", ".pbx-change-iac{display:none}",
        ".pbx-change-cfnat{display:none}",   ".pbx-change-mbe{display:none}",
        ".pbx-change-tumpu{display:none}",   ".pbx-change-mnom{display:none}",
        ".pbx-change-mea{display:none}",     ".pbx-change-sammbe{display:none}",
        ".pbx-change-asam{display:none}",    ".pbx-change-adrbook{display:none}",
        ".pbx-del-recs{display:none}",       ".pbx-perm-sip-pass{display:none}",
        ".pbx-sys-admin{display:none}",      ".pbx-ani-dom-admin{display:none}",
        ".pbx-trunk-dom-admin{display:none}", ".pbx-dp-dom-admin{display:none}",
        ".pbx-ac-dom-admin{display:none}",   ".pbx-billing{display:none}",
        ".pbx-counterpath{display:none}",    ".pbx-zoiper{display:none}",
        ".pbx-cpe{display:none}",            ".pbx-sms{display:none}",
    };
    EXPECT_EQ(css_lines(domain_view.body), all);

    // A system administrator never gets the administrators' lines, whatever
    // the settings.
    std::vector<std::string> admin_view;
    // Leaves out the five lines that have admin in their name, sys-admin and the four rights of
    // domain administrators, so 23 of the 28 remain.
    for (const std::string& line : all)
        if (line.find("admin") == std::string::npos)
            admin_view.push_back(line);
    EXPECT_EQ(css_lines(call(system_admin(), "GET", "/rest/system/css").body), admin_view);

    // The opposite values leave only the lines that are always there (and
    // ".pbx-cpe", which depends on the domains).
    set_named("email_global", "false");
    set_named("cdr_url_global", "true");
    for (const char* name : {"usr_change_watch", "usr_change_sippass", "usr_change_webpass", "usr_change_iac",
                             "usr_change_cfnat", "usr_change_mbe", "usr_change_tumpu", "usr_change_mnom",
                             "usr_change_mea", "usr_change_sammbe", "usr_change_asam", "usr_change_adrbook",
                             "usr_del_recs", "perm_sip_pass", "ani_dom_admin", "trunk_dom_admin", "dp_dom_admin",
                             "ac_dom_admin"})
        set_named(name, "False");
    // Any text that is not empty is enough for billing_setup and provuser7. The False given to the
    // settings above likewise does not hide a line, since the exact small-letter false is needed.
    set_named("billing_setup", "x");
    set_named("provuser7", "x");
    set_named("provenabled8", "true");
    set_named("sms_default_enabled", "true");
    EXPECT_EQ(css_lines(call(user_of(alice), "GET", "/rest/system/css").body),
              (std::vector<std::string>{".pbx-router{display:none}", ".pbx-iop{display:none}",
                                        ".pbx-sys-admin{display:none}", ".pbx-cpe{display:none}"}));
}

TEST_F(web_support_resources, style_sheet_sms_follows_the_session_domain_and_cpe_a_single_local_domain)
{
    // The callers pass the class name with its opening brace, so that a longer name starting the
    // same way does not match.
    const auto has = [&](http_request& c, const char* line) {
        return call(c, "GET", "/rest/system/css").body.find(line) != std::string::npos;
    };
    // The domain's column, else the setting.
    set_named("sms_default_enabled", "false");
    EXPECT_TRUE(has(domain_admin(), ".pbx-sms{"));
    EXPECT_TRUE(has(no_session(), ".pbx-sms{"));
    // Set for one domain only: its administrator follows the column, while the other domain's
    // administrator still follows the setting. The same is then tried with both values reversed,
    // so neither a fixed answer nor the setting alone can pass.
    set_domain(domain, "sms_enabled", "true");
    EXPECT_FALSE(has(domain_admin(), ".pbx-sms{"));
    EXPECT_TRUE(has(other_admin(), ".pbx-sms{"));
    set_named("sms_default_enabled", "true");
    set_domain(domain, "sms_enabled", "false");
    EXPECT_TRUE(has(domain_admin(), ".pbx-sms{"));
    EXPECT_FALSE(has(other_admin(), ".pbx-sms{"));

    // Two domains: the line stays even with a "localhost" alias; one domain
    // with it: the line goes.
    add_domain_alias(domain, "localhost");
    EXPECT_TRUE(has(no_session(), ".pbx-cpe{"));
    // Removed only now, since the check before it needs two domains together with the alias to
    // show that the alias alone is not enough.
    tables::domains.remove(other_domain);
    EXPECT_FALSE(has(no_session(), ".pbx-cpe{"));
    // With a single domain left, taking the alias away must bring the line back, so both
    // conditions are needed for it to go.
    tables::domain_alias.remove(tables::domain_alias.find(shared_string("name"), shared_string("localhost")));
    EXPECT_TRUE(has(no_session(), ".pbx-cpe{"));
}

// ---- localisation ----

TEST_F(web_support_resources, localization_lists_the_language_settings_plain_or_named_in_a_language)
{
    // Taken from the function itself, so the test need not hold the list. It is pasted into the
    // expected text unquoted, which is why it is first checked to begin as a JSON array.
    const std::string zones = str(get_timezone_list(shared_string()));
    ASSERT_EQ(zones.front(), '[');
    EXPECT_EQ(call(no_session(), "GET", "/rest/system/localization").body,
              "{\"ivr\":[\"en\"],\"tone\":[\"en\"],\"web\":[\"en\"],\"zones\":" + zones + "}");

    // The answers below tie the numbers to their lists: 223 is web, 224 tone and 225 ivr. Blanks
    // separate languages and extra ones add nothing, so this value gives en and de. A setting that
    // is present but empty gives an empty list, whereas the untouched settings gave en.
    web_test::settings[223] = "  en  de ";
    web_test::settings[224] = "";
    web_test::settings[225] = "fr";
    put("g", "en", "de", "Englisch");
    put("g", "de", "de", "Deutsch");
    // French has a name in English alone, so the German list has to fall back to it.
    put("g", "fr", "en", "French");
    EXPECT_EQ(call(no_session(), "GET", "/rest/system/localization").body,
              "{\"ivr\":[\"fr\"],\"tone\":[],\"web\":[\"en\",\"de\"],\"zones\":" + zones + "}");
    const std::string named = call(no_session(), "GET", "/rest/system/localization/de").body;
    EXPECT_EQ(named.substr(0, named.find(",\"zones\":")),
              "{\"ivr\":[{\"fr\":\"French\"}],\"tone\":[],\"web\":[{\"en\":\"Englisch\"},{\"de\":\"Deutsch\"}]");
    // 9 is the length of the searched text, from its comma to its colon, so the rest begins with
    // the zone list and ends with the object's brace.
    EXPECT_EQ(named.substr(named.find(",\"zones\":") + 9), str(get_timezone_list(shared_string("de"))) + "}");
    // The checks above compare pieces cut at a text; this one makes sure that the whole still
    // parses as one JSON object.
    EXPECT_EQ(json_value(text(named)).type, json_object);
}

// ---- dictionary ----

TEST_F(web_support_resources, dict_is_for_system_administrators_only_whatever_the_method)
{
    for (const char* method : {"GET", "POST", "DELETE"})
        for (int who = 0; who < 4; ++who) {
            // Four callers without system rights, the last one giving a domain administrator's
            // credentials with the request. With three methods each that makes 12 refusals.
            http_request& c = who == 0   ? domain_admin()
                              : who == 1 ? user_of(alice)
                              : who == 2 ? no_session()
                                         : basic("domadm:dom-pw");
            EXPECT_EQ(call(c, method, "/rest/system/dict/de/hello", "\"x\"").status, 403) << method << who;
        }
    // A 403 alone would not show that the POST stored nothing, so the dictionary itself is asked.
    EXPECT_FALSE(dict_has(shared_string("g"), shared_string("hello"), shared_string("de")));
}

TEST_F(web_support_resources, dict_reads_entries_with_the_time_zone_names_normalised)
{
    put("g", "hello", "de", "Hallo");
    // Time zone entries are kept in capitals with a plus sign. Requests for gmt+5 and gmt-5 are
    // both expected to find this one, and europe/berlin the next.
    put("timezones", "GMT+5", "de", "GMT plus fünf");
    put("timezones", "EUROPE/BERLIN", "de", "Berlin");
    put("accounts", "x", "en", "Ex");
    // A path without a page, such as de/hello, reads page g. A text missing in German is taken
    // from English, as for x, and an entry that does not exist gives an empty JSON string.
    struct cse {
        const char* path;
        const char* body;
    } cases[] = {
        {"/rest/system/dict/de/hello", "\"Hallo\""},
        {"/rest/system/dict/de/timezones.xml/gmt+5", "\"GMT plus fünf\""},
        {"/rest/system/dict/de/timezones.xml/gmt-5", "\"GMT plus fünf\""},
        {"/rest/system/dict/de/timezones.xml/europe%2Fberlin", "\"Berlin\""},
        {"/rest/system/dict/de/timezones.xml/gmt", "\"\""},
        {"/rest/system/dict/de/accounts.htm/x", "\"Ex\""},
        {"/rest/system/dict/de/accounts.htm/nothing", "\"\""},
    };
    for (const cse& k : cases)
        EXPECT_EQ(call(system_admin(), "GET", k.path).body, k.body) << k.path;

    // Without an entry: the page server's item list of the session.
    http_request& c = system_admin();
    // Put into the session of this very request, which is then sent. The stored text comes back as
    // it is, without being quoted again.
    c.get_session().set("itemlist", shared_string("[\"a\",\"b\"]"));
    EXPECT_EQ(call(c, "GET", "/rest/system/dict").body, "[\"a\",\"b\"]");
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/dict/de").body, "");
}

TEST_F(web_support_resources, dict_post_stores_and_submits_the_posted_string)
{
    // Static because the function given to the hook below captures nothing and so could not reach
    // an ordinary local variable. It outlives the test body, hence the clearing before use.
    static std::vector<std::string> submitted;
    submitted.clear();
    // Without the dictionary service the text is stored locally.
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/dict/de/accounts.htm/Save", "\"Sichern\"").body, "{}");
    EXPECT_EQ(str(dict_get(shared_string("accounts.htm"), shared_string("Save"), shared_string("de"))), "Sichern");
    EXPECT_EQ(call(system_admin(), "PUT", "/rest/system/dict/de/timezones.xml/gmt 5", "{\"no\":1}").body, "{}");
    // The posted body is an object and not a string, so the entry exists but with an empty text.
    // Its name gmt 5 was brought to the same form as for reading, GMT+5.
    EXPECT_TRUE(dict_has(shared_string("timezones"), shared_string("GMT+5"), shared_string("de")));
    EXPECT_EQ(str(dict_get(shared_string("timezones.xml"), shared_string("GMT+5"), shared_string("de"))), "");

    // Set after the two local cases, which need the hook to be absent. From here on the text goes
    // to this function, which notes its arguments in order.
    rest_hooks.dict_submit_translation = [](const shared_string& page, const shared_string& entry,
                                            const shared_string& language, const shared_string& text, bool submit) {
        submitted.push_back(str(page) + "|" + str(entry) + "|" + str(language) + "|" + str(text) + "|" +
                            (submit ? "submit" : "keep"));
    };
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/dict/fr/hello", "\"Bonjour\"").body, "{}");
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/dict/fr/hello", "not json").body, "{}");
    // A body that is not JSON is still submitted, with an empty text, and both calls have to ask
    // for submission.
    EXPECT_EQ(submitted, (std::vector<std::string>{"g|hello|fr|Bonjour|submit", "g|hello|fr||submit"}));
}

// ---- help ----

TEST_F(web_support_resources, help_gives_the_base_then_each_page_link_in_order)
{
    const shared_string name("helplinks.txt");
    // A path line gives a base address and its language; another line gives a page and the part to
    // put after the base. One base ends in a slash and the other does not, to show that the join
    // yields exactly one.
    builtin_pages[name] = "# links\npath: https://doc.example/en en\npath: https://doc.example/de/ de\n"
                          "welcome.htm: getting-started/login\n";
    EXPECT_EQ(call(no_session(), "GET", "/rest/system/help/en/welcome.htm,,nowhere").body,
              "{\"#\":\"https://doc.example/en\","
              "\"welcome.htm\":\"https://doc.example/en/getting-started/login\",\"nowhere\":\"\"}");
    // The page is found whatever its case, but the answer keeps the name as it was asked for.
    EXPECT_EQ(call(no_session(), "GET", "/rest/system/help/de/WELCOME.htm").body,
              "{\"#\":\"https://doc.example/de\",\"WELCOME.htm\":\"https://doc.example/de/getting-started/login\"}");
    EXPECT_EQ(call(no_session(), "GET", "/rest/system/help/fr/x").body, "{\"#\":\"https://doc.example/en\",\"x\":\"\"}");
    // The setting replaces the base for the language asked for, and its closing slash is cut as
    // well.
    set_named("app_doc", "https://help.test/docs/");
    EXPECT_EQ(call(no_session(), "GET", "/rest/system/help/de/welcome.htm").body,
              "{\"#\":\"https://help.test/docs\",\"welcome.htm\":\"https://help.test/docs/getting-started/login\"}");
    // The page part may not be left out: a language alone is no valid address.
    EXPECT_EQ(call(no_session(), "GET", "/rest/system/help/en").status, 404);
    // The page has to go before the links are loaded again, otherwise the test's own addresses
    // would be read back in and stay for later tests.
    builtin_pages.erase(name);
    load_help_links();
}

} // namespace web_support_resources_test_cpp
