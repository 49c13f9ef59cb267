// The option lists of the account pages (/rest/domain/<d>/account/<a>/
// list/<spec>): the items of each list with their "selected" strings, what
// python3's json.loads makes of names with quotes, backslashes and control
// characters, the saving of the pages' forms and the deletion of scheduled
// conferences, and the answers to refused callers and other methods.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "call/neighbours.h"
#include "core/files.h"
#include "core/logging.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "prov/delivery/ring_tones.h"
#include "rest/resources/account_option_lists.h"
#include "rest/wire.h"
#include "sip/neighbours.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/forms/dictionary.h"

namespace account_option_lists_test_cpp {

using namespace pbx;
using namespace rest_test;

// Row ids, as decimal texts in call order, that reached the schedule_remove replacement put in by
// SetUp. It stands at namespace scope because that replacement is a lambda without captures; SetUp
// empties it so that no test sees the removals of an earlier one.
std::vector<std::string> aolt_removed;

// What python3 reads from the answer: one line per item, "name|value|selected"
// (or the item as JSON for other shapes); "invalid" when it is no JSON.
std::vector<std::string> aolt_items(const std::string& body)
{
    // The body goes in on stdin, so its quotes need no shell escaping. An object with a "list"
    // member gives one line per entry; any other document counts as a single item, so "{}" comes
    // back as the one line "{}". A missing "selected" prints as "-". json.loads refuses raw
    // control characters inside strings, so a name holding \x01 is only readable if the answer
    // escaped it.
    const peer::result r = peer::run(
        "python3 -c 'import json,sys\n"
        "d=json.loads(sys.stdin.buffer.read().decode(\"utf-8\"))\n"
        "for i in (d[\"list\"] if isinstance(d, dict) and \"list\" in d else [d]):\n"
        "  print(\"%s|%s|%s\" % (i[\"name\"], i[\"value\"], i.get(\"selected\", \"-\")) if isinstance(i, dict) and \"value\" in i else json.dumps(i, sort_keys=True))'",
        body);
    if (!r.ok)
        return {"invalid"};
    std::vector<std::string> out;
    // Cuts the output at newlines. For "a\nb" the first pass takes "a" and moves to 2; the second
    // finds no newline, takes the rest, "b", and ends the loop by setting the position to the
    // size. Empty output gives no items. A newline inside a name would split its item in two, so
    // the tests use tabs and \x01 instead.
    size_t at = 0;
    while (at < r.out.size()) {
        const size_t end = r.out.find('\n', at);
        out.push_back(r.out.substr(at, end - at));
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return out;
}

// Runs requests through rest_dispatch inside the test process, with table rows, settings, ring
// tones and session values set directly. A test usually fills the tables, takes a connection from
// user_of or domain_admin, calls get or send, and compares aolt_items of the body.
class account_option_lists : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        aolt_removed.clear();
        // Notes the row and then really deletes it, so code that reads the schedules table later
        // in the same request no longer finds it.
        accounts_neighbours.schedule_remove = [](int32_t row) {
            aolt_removed.push_back(std::to_string(row));
            tables::schedules.remove(row);
        };
        ::mkdir("recordings", 0755);
    }
    void TearDown() override
    {
        // The ring tones live outside the fixture object, so tones added by one test would
        // otherwise turn up in the melody lists of the next.
        ring_tones_clear();
        domain_admin_fixture::TearDown();
    }

    std::string path(int32_t account, const std::string& spec) const
    {
        // The URL names the account by its name, such as "40", while the tests hold its numeric
        // id. The spec is put in as it is, commas included, so it must already be fit for a URL.
        return "/rest/domain/pbx.test/account/" + str(account_name(account)) + "/list/" + spec;
    }
    // The request on the connection (which may have answered before); its
    // answer.
    answer send(http_request& c, const char* method, const std::string& p, const std::string& body = "")
    {
        rest_dispatch(c, shared_string(method), text(p), text(body), "application/json", "pbx.test", shared_string());
        // A connection can be used for several requests and the answers pile up, so the last one
        // belongs to the request just sent. With no answer at all the caller gets a
        // default-constructed one instead of a read from an empty vector.
        const std::vector<answer>& all = you.answers();
        return all.empty() ? answer() : all.back();
    }
    answer get(http_request& c, const std::string& spec, int32_t account = 0)
    {
        // Account 0 stands for alice, which is why the tests can leave the argument out, even when
        // the caller is somebody else.
        return send(c, "GET", path(account ? account : alice, spec));
    }
    // An account whose type table the account fixture does not fill.
    int32_t add_typed(int32_t in_domain, const char* type, table& rows, const char* name)
    {
        // Two rows are needed: the account itself, and a row in the table of its type whose number
        // is stored in the account's "id" column. Tests then fill the second row through
        // type_row(account), while the lists show the returned account id or the account's name,
        // not the type row's number.
        const int32_t account = add_account(in_domain, type, name, {});
        const int32_t row = rows.create(false);
        tables::users.set(account, "id", shared_string(row), true, false);
        return account;
    }
    static void setting(const char* name, const std::string& value)
    {
        web_test::settings[ctrl_find_setting(shared_string(name))] = value;
    }

private:
    // These are members so that they are built from the neighbour tables as they stand before
    // SetUp changes them, and are destroyed only after TearDown has finished.
    test_support::seam_override<account_neighbours> saved_accounts_{accounts_neighbours};
    test_support::seam_override<sip_core_neighbours> saved_sip_{sip_neighbours};
    test_support::seam_override<call_object_services> saved_call_{call_neighbours};
};

TEST_F(account_option_lists, languages_mark_the_extensions_choice)
{
    // The spec names the column with the current choice (lang_web), the setting with the offered
    // codes (languages_web), and the dictionary key and page of the leading option. Only "de" gets
    // a text in dictionary section "g", so "en" and "fr" are expected with empty names.
    setting("languages_web", "en de fr");
    set_ext(alice, "lang_web", "de");
    dict_set(shared_string("user"), shared_string("pick"), shared_string("en"), shared_string("Pick \"one\""));
    dict_set(shared_string("g"), shared_string("de"), shared_string("en"), shared_string("German"));
    http_request& c = user_of(alice);
    c.get_session().set("lang", shared_string("en"));
    const answer a = get(c, "list_languages,lang_web,languages_web,pick,user.htm");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(aolt_items(a.body),
              (std::vector<std::string>{"Pick \"one\"||false", "|en|false", "German|de|true", "|fr|false"}));
    // In edit mode each name carries its dictionary key after a colon: ":user.htm#pick" for the
    // leading option and the language code for the others. This shows even where the text is
    // empty, as in ":en".
    c.get_session().set("editmode", shared_string("true"));
    const answer edit = get(c, "list_languages,lang_web,languages_web,pick,user.htm");
    EXPECT_EQ(aolt_items(edit.body),
              (std::vector<std::string>{"Pick \"one\":user.htm#pick||false", ":en|en|false", "German:de|de|true",
                                        ":fr|fr|false"}));
    // Without a language choice the leading option is the selected one.
    set_ext(alice, "lang_web", "");
    // Edit mode must be off again, or the leading name would still carry its key. The unknown
    // setting offers no codes, so the leading option stands alone, and with lang_web empty it is
    // the selected one.
    c.get_session().set("editmode", shared_string());
    EXPECT_EQ(aolt_items(get(c, "list_languages,lang_web,nosuchsetting,pick,user.htm").body),
              (std::vector<std::string>{"Pick \"one\"||true"}));
}

TEST_F(account_option_lists, music_on_hold_lists_shared_and_own_sources)
{
    // Creates a music source and returns its row number as text, which is the value the list gives
    // it. An empty domain makes the source shared by all domains; otherwise the column holds the
    // domain's number.
    auto moh = [](const std::string& d, const std::string& name) {
        const int32_t row = tables::mohs.create(false);
        tables::mohs.set(row, "domain", text(d), false, false);
        tables::mohs.set(row, "name", text(name), true, false);
        return std::to_string(row);
    };
    const std::string shared = moh("", "Jazz \"cool\" \\ \x01");
    moh(std::to_string(other_domain), "Foreign");
    const std::string own = moh(std::to_string(domain), "Own");
    http_request& c = user_of(alice);
    struct case_ {
        std::string source;
        std::vector<std::string> items;
    };
    // "Foreign" belongs to the other domain and must be absent from each case. A source of "0" or
    // one that is no number selects the empty leading option; the row number of "Own" selects that
    // entry and takes the mark off the leading one.
    const case_ cases[] = {
        {"0", {"||true", "Jazz \"cool\" \\ \x01|" + shared + "|false", "Own|" + own + "|false"}},
        {"abc", {"||true", "Jazz \"cool\" \\ \x01|" + shared + "|false", "Own|" + own + "|false"}},
        {own, {"||false", "Jazz \"cool\" \\ \x01|" + shared + "|false", "Own|" + own + "|true"}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.source);
        EXPECT_EQ(aolt_items(get(c, "list_moh," + k.source).body), k.items);
    }
}

TEST_F(account_option_lists, melodies_and_flags_go_out_plain_with_their_current_value)
{
    // Inserted before "alpha" but expected after it, so the check also covers the order of the
    // list. The quote, backslash and tab must survive the way through JSON.
    ring_tones[shared_string("bell\"s \\ \t")] = ring_tone{};
    ring_tones[shared_string("alpha")] = ring_tone{};
    set_ext(alice, "melody", "alpha");
    http_request& c = user_of(alice);
    const answer tones = get(c, "list_melodies,extensions:melody");
    EXPECT_EQ(tones.header("Cache-Control"), "");
    EXPECT_EQ(aolt_items(tones.body), (std::vector<std::string>{"alpha|alpha|true", "bell\"s \\ \t|bell\"s \\ \t|false"}));
    // The extra field adds a leading option to the two tones, hence three items.
    EXPECT_EQ(aolt_items(get(c, "list_melodies,extensions:melody,choose").body).size(), 3u);

    // Of the three service flags only 70 may be listed: 71 is disabled and 72 lies in the other
    // domain.
    const int32_t flag = add_typed(domain, "srvflags", tables::srvflags, "70");
    tables::srvflags.set(type_row(flag), "display", "Night \"mode\" \\", true, false);
    const int32_t off = add_typed(domain, "srvflags", tables::srvflags, "71");
    tables::users.set(off, "disabled", "true", true, false);
    add_typed(other_domain, "srvflags", tables::srvflags, "72");
    const std::string f = std::to_string(flag);
    struct case_ {
        const char* stored;
        std::vector<std::string> items;
    };
    // The stored value decides the mark: the word "specify" marks the second option, an empty
    // value marks none, and the flag's account id marks the flag. The null pointer stands for that
    // id, which is known only at run time.
    const case_ cases[] = {
        {"specify", {"|", "|specify|true", "Night \"mode\" \\|" + f + "|false"}},
        {"", {"|", "|specify|false", "Night \"mode\" \\|" + f + "|false"}},
        {nullptr, {"|", "|specify|false", "Night \"mode\" \\|" + f + "|true"}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.stored ? k.stored : "the flag's id");
        set_ext(alice, "cfn_numbers", k.stored ? k.stored : f);
        const answer flags = get(c, "list_flags,cfn_numbers,none,spec,,");
        EXPECT_EQ(flags.header("Cache-Control"), "");
        std::vector<std::string> items = aolt_items(flags.body);
        // The leading option has no selected flag.
        ASSERT_FALSE(items.empty());
        // The "-" shows that the leading option has no "selected" member at all, which differs
        // from "false". The item is then shortened to "|" to match the first entry of the expected
        // lists.
        EXPECT_EQ(items[0], "||-");
        items[0] = "|";
        EXPECT_EQ(items, k.items);
    }
}

TEST_F(account_option_lists, secret_settings_and_other_rows_are_no_current_value_for_users)
{
    // The tones are named after the values under test, so a marked tone reveals that the list has
    // read that value. A user must not learn pw_pass or another account's department this way, so
    // those cases expect no mark.
    ring_tones[shared_string("s3cret")] = ring_tone{};
    ring_tones[shared_string("Sales")] = ring_tone{};
    setting("pw_pass", "s3cret");
    tables::users.set(queue, "department", "Sales", true, false);
    tables::users.set(alice, "department", "Sales", true, false);
    set_ext(alice, "display_name", "Sales");
    struct case_ {
        const char* source;
        bool admin;
        const char* selected; // the ring tone marked, "" none
    };
    const case_ cases[] = {
        {"pw_pass", false, ""},
        {"pw_pass", true, "s3cret"},
        {"users:department:other", false, ""},
        {"users:department:id", false, "Sales"},
        {"extensions:display_name", false, "Sales"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.source) + (k.admin ? " admin" : " user"));
        http_request& c = k.admin ? domain_admin() : user_of(alice);
        // Points the third part of "users:department:other" at the queue's row. The queue has the
        // same department as alice, so a mark in that case would mean that a foreign row was read.
        // The administrator's session also needs "id", as it does not belong to alice by itself.
        c.get_session().set("other", shared_string(queue));
        if (k.admin)
            c.get_session().set("id", shared_string(alice));
        std::string marked;
        // Keeps the name of the item that ends in "|true": "Sales|Sales|true" gives "Sales". The
        // text stays empty if nothing is marked, which is what the refused cases expect.
        for (const std::string& item : aolt_items(get(c, std::string("list_melodies,") + k.source).body))
            if (item.size() > 5 && item.substr(item.size() - 5) == "|true")
                marked = item.substr(0, item.find('|'));
        EXPECT_EQ(marked, k.selected);
    }
}

TEST_F(account_option_lists, contacts_rooms_identity_and_greetings)
{
    http_request& c = user_of(alice);
    auto contact = [this](const char* first, const char* last, const char* number) {
        const int32_t row = tables::syncedcontacts.create(false);
        tables::syncedcontacts.set(row, "user", shared_string(alice), false, false);
        tables::syncedcontacts.set(row, "first", first, false, false);
        tables::syncedcontacts.set(row, "name", last, false, false);
        tables::syncedcontacts.set(row, "number", number, true, false);
        return std::to_string(row);
    };
    const std::string smith = contact("Ann", "Smith", "123");
    contact("Bob", "Jones", "456");
    // "SMI" has to find "Smith", so the search ignores case and also matches part of a name.
    // Contacts have no "value" member and therefore arrive as JSON with sorted keys and a blank
    // after each colon, the form searched for below.
    const std::vector<std::string> found = aolt_items(get(c, "list_actsync,x,SMI").body);
    ASSERT_EQ(found.size(), 1u) << get(c, "list_actsync,x,SMI").body;
    EXPECT_NE(found[0].find("\"id\": \"" + smith + "\""), std::string::npos) << found[0];
    EXPECT_EQ(aolt_items(get(c, "list_actsync").body).size(), 2u);

    // No scheduled rooms: the placeholder alone; then the room by its name.
    EXPECT_EQ(aolt_items(get(c, "list_confrooms,x,x,none").body), (std::vector<std::string>{"|-|false"}));
    // A room needs both the account and a conferences row of type "scheduled". Its label is the
    // name with the number in brackets, where < and > become &#60; and &#62;, while the value is
    // the account name 88.
    const int32_t room = add_typed(domain, "conferences", tables::conferences, "88");
    tables::conferences.set(type_row(room), "type", "scheduled", false, false);
    tables::conferences.set(type_row(room), "name", "Board <1>", true, false);
    EXPECT_EQ(aolt_items(get(c, "list_confrooms").body), (std::vector<std::string>{"Board &#60;1&#62; (88)|88|false"}));

    const answer identity = get(c, "list_identity");
    EXPECT_EQ(identity.body, "{\"user\":\"40\",\"userid\":\"" + std::to_string(alice) + "\"}");
    EXPECT_EQ(identity.header("Cache-Control"), "no-cache");

    // The list gives the file's name without the account id and the extension, so "name<id>.wav"
    // is reported as "name".
    const std::string name_file = "recordings/name" + std::to_string(alice) + ".wav";
    ASSERT_TRUE(save_file(shared_string("RIFF"), text(name_file)));
    EXPECT_EQ(get(c, "list_greeting_files").body, "{\"list\":[\"name\"]}");
    ::unlink(name_file.c_str());
    EXPECT_EQ(get(c, "list_nosuch").body, "{}");
}

TEST_F(account_option_lists, expired_conferences_are_deleted_unless_recorded)
{
    const test_support::log_capture log(log_category_app, 6);
    // Answers only for 1609455600, which is 1609459200 (the fixed clock) less 3600. Any other
    // second gives "?", so a wrong start time would show in the "display" check, where the text is
    // rearranged to "12/31/2020 23:00:00".
    accounts_neighbours.format_local_time_numeric = [](uint32_t seconds, const shared_string&) {
        // The fixed clock stands at 2021-01-01 00:00:00 UTC; the start an
        // hour earlier.
        return shared_string(seconds == 1609455600u ? "2020 12 31 23:00:00 5" : "?");
    };
    const int32_t room = add_typed(domain, "conferences", tables::conferences, "88");
    const int64_t now = int64_t(wall_now_ms / 1000);
    // An end of 0 leaves the column empty, meaning a conference without an end. The "id" column
    // holds the room's account, from which the answer takes the username 88.
    auto schedule = [&](const char* name, int64_t end, const char* record, const char* mpin) {
        const int32_t row = tables::schedules.create(false);
        tables::schedules.set(row, "moderator", shared_string(alice), false, false);
        tables::schedules.set(row, "name", name, false, false);
        tables::schedules.set(row, "end", end ? shared_string(end) : shared_string(), false, false);
        tables::schedules.set(row, "start", shared_string(now - 3600), false, false);
        tables::schedules.set(row, "record", record, false, false);
        tables::schedules.set(row, "initiate_call", "true", false, false);
        tables::schedules.set(row, "id", shared_string(room), false, false);
        tables::schedules.set(row, "mpin", mpin, true, false);
        return row;
    };
    // "Old" and "Kept" both ended 172800 seconds ago and differ in the record flag, which alone
    // saves "Kept" from deletion. "Open" has no end and so cannot expire.
    const int32_t old = schedule("Old", now - 2 * 86400, "false", "1");
    const int32_t kept = schedule("Kept <b>", now - 2 * 86400, "true", "a b&c");
    const int32_t open = schedule("Open", 0, "false", "3");
    // The recording is looked up by the conference's mpin: "a b&c" leads to "conferencea b&c.wav".
    // In the link the slash becomes %2f, the blank + and the ampersand %26. No file exists for
    // "Open" with mpin 3, so its filelink is empty.
    ASSERT_TRUE(save_file(shared_string("RIFF"), shared_string("recordings/conferencea b&c.wav")));
    const answer a = get(user_of(alice), "list_confs");
    ::unlink("recordings/conferencea b&c.wav");
    EXPECT_EQ(aolt_removed, std::vector<std::string>{std::to_string(old)});
    const std::vector<std::string> lines = log.lines(log_category_app);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "6 Deleting expired conference Old"), lines.end());
    const std::vector<std::string> items = aolt_items(a.body);
    ASSERT_EQ(items.size(), 2u) << a.body;
    EXPECT_NE(items[0].find("\"confid\": \"" + std::to_string(kept) + "\""), std::string::npos);
    EXPECT_NE(items[0].find("\"name\": \"Kept &#60;b&#62;\""), std::string::npos) << items[0];
    EXPECT_NE(items[0].find("\"recording\": \" (R)\""), std::string::npos);
    EXPECT_NE(items[0].find("\"initcall\": \" (A)\""), std::string::npos);
    EXPECT_NE(items[0].find("playback.wav?file=recordings%2fconferencea+b%26c.wav"), std::string::npos) << items[0];
    EXPECT_NE(items[0].find("\"username\": \"88\""), std::string::npos);
    EXPECT_NE(items[0].find("\"display\": \"12/31/2020 23:00:00\""), std::string::npos) << items[0];
    EXPECT_NE(items[1].find("\"confid\": \"" + std::to_string(open) + "\""), std::string::npos);
    EXPECT_NE(items[1].find("\"filelink\": \"\""), std::string::npos);
    EXPECT_NE(items[1].find("\"recording\": \"\""), std::string::npos);
}

TEST_F(account_option_lists, posts_save_forms_and_delete_own_conferences_only)
{
    const test_support::log_capture log(log_category_webserver, 2);
    http_request& c = user_of(alice);
    // Two values of one name are joined with one blank, trimmed first.
    answer a = send(c, "POST", path(alice, "saveform"),
                    "{\"list\":[{\"name\":\"searchadrbook\",\"value\":\"1\"},{\"name\":\"search\",\"value\":\" an\\t\"},"
                    "{\"name\":\"search\",\"value\":\"na\\r\\n\"},{\"name\":\"maxlen\",\"value\":5}]}");
    EXPECT_EQ(a.body, "{}");
    EXPECT_EQ(str(c.get_session().get("search")), "an na");
    // The domain and the account reach the action as decimal texts.
    const int32_t before = tables::adrbook.size();
    // Sent as PUT to show that it saves like POST. The new entry must carry the account and the
    // domain from the path, as the body names neither.
    send(c, "PUT", path(alice, "saveform"),
         "{\"list\":[{\"name\":\"addadrbook\",\"value\":\"1\"},{\"name\":\"first\",\"value\":\"Eve\"}]}");
    ASSERT_EQ(tables::adrbook.size(), before + 1);
    const int32_t entry = tables::adrbook.find("first", "Eve");
    EXPECT_EQ(str(tables::adrbook.get(entry, "user")), std::to_string(alice));
    EXPECT_EQ(str(tables::adrbook.get(entry, "domain")), std::to_string(domain));

    // Bodies of the wrong shape change nothing and answer "{}".
    for (const char* body : {"", "[]", "{\"list\":{}}", "{\"list\":[1,{\"name\":2}]}", "{\"confid\":7}", "nul"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(send(c, "POST", path(alice, "saveform"), body).body, "{}");
        EXPECT_EQ(send(c, "POST", path(alice, "delete_conf"), body).body, "{}");
        EXPECT_EQ(send(c, "POST", path(alice, "nosuch"), body).body, "{}");
    }
    EXPECT_EQ(tables::adrbook.size(), before + 1);
    EXPECT_TRUE(aolt_removed.empty());

    const int32_t own = tables::schedules.create(false);
    tables::schedules.set(own, "moderator", shared_string(alice), true, false);
    const int32_t foreign = tables::schedules.create(false);
    tables::schedules.set(foreign, "moderator", shared_string(carol), true, false);
    // Emptied so that the message found below can only come from the request that follows. The
    // answer is "{}" whether the deletion is refused or done, so the log and aolt_removed have to
    // tell the two apart.
    log.clear();
    EXPECT_EQ(send(c, "POST", path(alice, "delete_conf"), "{\"confid\":\"" + std::to_string(foreign) + "\"}").body,
              "{}");
    EXPECT_TRUE(aolt_removed.empty());
    const std::vector<std::string> lines = log.lines(log_category_webserver);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "2 Cannot delete conference because ID does not match moderator ID"),
              lines.end());
    send(c, "POST", path(alice, "delete_conf"), "{\"confid\":\"" + std::to_string(own) + "\"}");
    EXPECT_EQ(aolt_removed, std::vector<std::string>{std::to_string(own)});
}

TEST_F(account_option_lists, refused_callers_and_other_methods)
{
    // The path is alice's in each request here. Another user and the other administrator get 403,
    // while the domain's own administrator may read the list. DELETE answers 404 even to alice
    // herself, so that refusal is about the method and not the caller.
    const answer refused = get(user_of(carol), "list_identity");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refusal(refused), refusal_for(refused.status));
    const answer other = get(other_admin(), "list_identity");
    EXPECT_EQ(other.status, 403);
    EXPECT_EQ(get(domain_admin(), "list_identity").status, 200);
    const answer wrong = call(user_of(alice), "DELETE", path(alice, "list_identity"));
    EXPECT_EQ(wrong.status, 404);
}

} // namespace account_option_lists_test_cpp
