// The forms that write one account's or one domain's own data: the account
// pages' actions for an explicit account (save_form_data), the account
// settings form with its hint fields and uploads, the new-account form and
// the domain settings form, each with the rights of the session behind it.
#include "web/forms/account_edit_forms.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "accounts/server_messages.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "presence/dialog_state.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "support/sox_waves.h"
#include "forms_fixture.h"

namespace account_edit_forms_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// What the replaced activesync_start hook received, one "activesync <key>" string per call. The
// hook is a lambda without captures, so it needs a variable of file scope to write to; SetUp
// empties it, so a test sees only its own calls.
std::vector<std::string> aeft_seen;
std::string aeft_domain_config_text;
// Trunk whose posts count as normalisations in the domain form test. It stands at file scope
// because the lambda that compares against it captures nothing and is passed as a plain function
// pointer. Zero until that test sets it.
int32_t aeft_trunk = 0;

// The accounts, domains and sessions come from forms_fixture; added here are the wiring of the
// forms under test, two replaced hooks, an administrator of another domain ("s6") and short
// readers for table columns. Tests go in either through a posted form or by calling an action
// directly with a request from request_of().
class account_edit_forms_test : public forms_fixture {
protected:
    void SetUp() override
    {
        // The base comes first: session() and other_domain, used further down, belong to it.
        forms_fixture::SetUp();
        wire_account_edit_forms();
        // Both hooks are assigned after the wiring call, so nothing the wiring stores in web_forms
        // can replace them.
        web_forms.activesync_start = [](const shared_string& key, bool, const activesync_login&) {
            aeft_seen.push_back("activesync " + str(key));
        };
        // With this hook just two columns count as reserved. "credit" is not among them, yet the
        // domain form test expects it refused to the domain administrator too, so that refusal
        // rests on another rule than this hook.
        web_forms.domain_setting_reserved = [](const shared_string& column) {
            return column.equals("max_conferences") || column.equals("cdr_keep");
        };
        aeft_seen.clear();
        // Same role as the administrator behind "s2"; only the session's "domain" variable
        // differs. A difference in the results of "s2" and "s6" therefore comes from the domain
        // check, not from the role.
        foreign_admin_ = &session("s6", session_domain_admin);
        foreign_admin_->set("domain", shared_string(other_domain));
        ::mkdir("recordings", 0755);
    }

    // A request bound to the stored session.
    http_request& request_of(const char* session_id)
    {
        // The session is bound by its id text, so it must be stored under that id before the
        // action runs. This is the way in for tests that hand over a form_map themselves instead
        // of posting a body.
        http_request& c = connection();
        c.set_session(shared_string(session_id));
        return c;
    }

    // Adds an address book row to the test domain. An empty user makes it an entry of the domain's
    // shared book; otherwise user is the account number as text, the form in which the column is
    // compared later.
    int32_t add_entry(const std::string& user, const std::string& speed, const std::string& type = "")
    {
        const int32_t row = tables::adrbook.create(false);
        tables::adrbook.set(row, "domain", shared_string(domain), false, false);
        tables::adrbook.set(row, "user", text(user), false, false);
        tables::adrbook.set(row, "speed", text(speed), false, false);
        tables::adrbook.set(row, "type", text(type), true, false);
        return row;
    }

    std::string entry(int32_t row, const char* column) { return str(tables::adrbook.get(row, column)); }
    // Takes two steps, because an account id is a row of users, while the extension's settings sit
    // in the extensions row whose number the users column "id" holds. Passing the account id
    // straight to extensions would read some other row.
    std::string ext(int32_t account, const char* column)
    {
        return str(tables::extensions.get(tables::users.get(account, "id").to_int(), column));
    }

    web_session* foreign_admin_ = nullptr;
    // Given the seam without a replacement, since the tests that need particular settings assign
    // their own reader to ctrl_read_registry.
    test_support::seam_override<settings_reader> saved_settings_{ctrl_read_registry};
};

// Builds the parsed form without a request body. A name given twice keeps its last value. Callers
// pass c_str() of temporaries, which is valid here because these live until the end of the full
// expression, the whole save_form_data call.
form_map aeft_form(std::initializer_list<std::pair<const char*, const char*>> fields)
{
    form_map form;
    for (const auto& [name, value] : fields)
        form[shared_string(name)] = shared_string(value);
    return form;
}

} // namespace

TEST_F(account_edit_forms_test, the_first_action_word_runs_alone)
{
    const std::string a = std::to_string(alice);
    const int32_t own = add_entry(a, "");
    http_request& c = request_of("s3");
    // "white_list" comes before "addadrbook": the entry is listed and no new
    // entry appears.
    const int32_t before = tables::adrbook.size();
    // "adrbook" names the existing entry and "first" carries a new name, so if addadrbook ran as
    // well, either the entry would become "Eve" or the table would grow. The checks below cover
    // both.
    save_form_data(c, aeft_form({{"white_list", "1"}, {"addadrbook", "1"}, {"adrbook", std::to_string(own).c_str()},
                                 {"first", "Eve"}}),
                   shared_string(domain), shared_string(alice));
    EXPECT_EQ(entry(own, "type"), "white");
    EXPECT_EQ(entry(own, "first"), "");
    EXPECT_EQ(tables::adrbook.size(), before);
    // Words that are absent or empty change nothing; "searchadrbook" fills
    // the session's search.
    save_form_data(c, aeft_form({{"black_list", ""}, {"searchadrbook", "1"}, {"search", "mü"}, {"maxlen", "7"}}),
                   shared_string(domain), shared_string(alice));
    EXPECT_EQ(str(c.get_session().get("search")), "mü");
    EXPECT_EQ(str(c.get_session().get("maxlen")), "7");
    EXPECT_EQ(entry(own, "type"), "white");
}

// The session is alice's in every case, while the account handed to save_form_data varies: her own
// number, or empty for the domain's book.
TEST_F(account_edit_forms_test, address_book_entries_stay_with_their_owner)
{
    const std::string a = std::to_string(alice), b = std::to_string(bob);
    // Has to exist before the cases run: the last one asks for the same code 77 in a personal
    // entry and expects the entry to be created with its speed left empty.
    add_entry("", "77"); // the domain book's speed code
    struct case_ {
        const char* name;
        std::string account;     // the account text
        // When set, the form carries "adrbook" and so asks for an edit. The refused edit must not
        // turn into a new entry either, which is why created is false for that case.
        bool existing_of_bob;    // "adrbook" names bob's entry
        const char* speed;
        bool created;
        std::string owner;       // of the new entry
        const char* stored_speed;
    };
    const case_ cases[] = {
        {"another account's entry", a, true, "", false, "", ""},
        {"a new personal entry", a, false, "12", true, a, "12"},
        {"a new domain entry", "", false, "13", true, "", "13"},
        {"a code of the domain book", a, false, "77", true, a, ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name);
        // Each round adds a fresh entry of bob's, so the row count is taken after it; otherwise
        // the expected difference of 0 or 1 would be off by one.
        const int32_t bobs = add_entry(b, "5");
        const int32_t before = tables::adrbook.size();
        form_map form = aeft_form({{"addadrbook", "save"}, {"first", "Eve"}, {"last", "Example"}, {"number", "0301234"}});
        form[shared_string("speed")] = shared_string(k.speed);
        if (k.existing_of_bob)
            form[shared_string("adrbook")] = shared_string(bobs);
        save_form_data(request_of("s3"), form, shared_string(domain), text(k.account));
        EXPECT_EQ(entry(bobs, "first"), "");
        EXPECT_EQ(entry(bobs, "speed"), "5");
        // An ASSERT, because the search for the newest row below would pick an unrelated entry if
        // none had been created.
        ASSERT_EQ(tables::adrbook.size(), before + (k.created ? 1 : 0));
        if (!k.created)
            continue;
        // Walks the table to its last row. No row is deleted in this test, so the last one is the
        // entry just created; next() yields 0 at the end, which stops the loop.
        int32_t row = 0;
        for (int32_t id = tables::adrbook.first(); id; id = tables::adrbook.next(id))
            row = id;
        EXPECT_EQ(entry(row, "user"), k.owner);
        EXPECT_EQ(entry(row, "domain"), std::to_string(domain));
        EXPECT_EQ(entry(row, "first"), "Eve");
        // Form names and columns differ here: "last" is stored in the column "name" and "number"
        // shows up in "display_number".
        EXPECT_EQ(entry(row, "name"), "Example");
        EXPECT_EQ(entry(row, "display_number"), "0301234");
        EXPECT_EQ(entry(row, "speed"), k.stored_speed);
    }
}

TEST_F(account_edit_forms_test, a_user_lists_and_deletes_only_his_own_entries)
{
    const int32_t own = add_entry(std::to_string(alice), "");
    const int32_t bobs = add_entry(std::to_string(bob), "");
    const int32_t shared = add_entry("", "");
    // One field with three ids separated by blanks. Each id is judged on its own: an entry the
    // session may not touch is passed over without stopping the others.
    const std::string ids = std::to_string(own) + " " + std::to_string(bobs) + " " + std::to_string(shared);
    save_form_data(request_of("s3"), aeft_form({{"black_list", "1"}, {"adrbook", ids.c_str()}}), shared_string(domain),
                   shared_string(alice));
    EXPECT_EQ(entry(own, "type"), "black");
    EXPECT_EQ(entry(bobs, "type"), "");
    EXPECT_EQ(entry(shared, "type"), "");
    // The same list again, now for deletion: the limit to the user's own entries has to hold for
    // both actions.
    save_form_data(request_of("s3"), aeft_form({{"delete_address", "1"}, {"adrbook", ids.c_str()}}),
                   shared_string(domain), shared_string(alice));
    EXPECT_FALSE(tables::adrbook.exists(own));
    EXPECT_TRUE(tables::adrbook.exists(bobs));
    EXPECT_TRUE(tables::adrbook.exists(shared));
    // The domain's administrator reaches every entry.
    save_form_data(request_of("s2"), aeft_form({{"delete_address", "1"}, {"adrbook", ids.c_str()}}),
                   shared_string(domain), shared_string(alice));
    // The list still begins with alice's entry, which is already gone by then; the two ids after
    // it are deleted all the same.
    EXPECT_FALSE(tables::adrbook.exists(bobs));
    EXPECT_FALSE(tables::adrbook.exists(shared));
}

// The account handed over is alice in every round, so only the session decides. For "s6" alice's
// recording is reachable through that explicit account, while bob's would need rights over the
// whole domain.
TEST_F(account_edit_forms_test, recordings_are_deleted_with_the_rights_of_the_session)
{
    struct case_ {
        const char* session_id;
        bool alices_gone, bobs_gone;
    };
    const case_ cases[] = {
        {"s2", true, true},   // the domain's administrator manages them all
        {"s6", true, false},  // another domain's administrator: the account's own only
        {"s3", false, false}, // a user has no account right here
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.session_id);
        auto rec = [this](int32_t party) {
            const int32_t row = tables::recs.create(false);
            tables::recs.set(row, shared_string("d"), shared_string(domain), false);
            tables::recs.set(row, shared_string("e"), shared_string(party), false);
            tables::recs.set(row, shared_string("a"), shared_string(party), true);
            return row;
        };
        // New recordings for each round, since the round before may have deleted its own. Both ids
        // go into one "playfile" field, so a single request shows what is allowed and what is
        // refused.
        const int32_t alices = rec(alice), bobs = rec(bob);
        const std::string ids = std::to_string(alices) + " " + std::to_string(bobs);
        save_form_data(request_of(k.session_id), aeft_form({{"delete_recording", "1"}, {"playfile", ids.c_str()}}),
                       shared_string(domain), shared_string(alice));
        EXPECT_EQ(!tables::recs.exists(alices), k.alices_gone);
        EXPECT_EQ(!tables::recs.exists(bobs), k.bobs_gone);
    }
}

TEST_F(account_edit_forms_test, activesync_and_location_need_an_account)
{
    // With an empty account text the hook must not be called at all; a key without an account part
    // would be the sign of a missing check.
    save_form_data(request_of("s3"), aeft_form({{"activesync", "1"}}), shared_string(domain), shared_string());
    EXPECT_TRUE(aeft_seen.empty());
    // A browser submits an image button as name.x and name.y with the click position, so
    // "activesync.x" has to count as the word "activesync". The key the hook gets is
    // "<domain>:<account>".
    save_form_data(request_of("s3"), aeft_form({{"activesync.x", "4"}}), shared_string(domain), shared_string(alice));
    EXPECT_EQ(aeft_seen, std::vector<std::string>{"activesync " + std::to_string(domain) + ":" + std::to_string(alice)});

    const test_support::log_capture log(log_category_webserver, 3);
    const int32_t place = tables::locations.create(false);
    tables::locations.set(place, "domain", shared_string(domain), true, false);
    // The account text "0" counts as no account, just like an empty one: a log line is written and
    // alice's location stays empty, although the session is hers.
    save_form_data(request_of("s3"), aeft_form({{"setloc", "1"}, {"location", std::to_string(place).c_str()}}),
                   shared_string(domain), shared_string("0"));
    const std::vector<std::string> lines = log.lines(log_category_webserver);
    // The leading "3 " is the level of the line. The whole list is searched, so other lines in the
    // log do not disturb the check.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "3 locations: A user id must be set in the session"), lines.end());
    EXPECT_EQ(str(tables::users.get(alice, "location")), "");
    save_form_data(request_of("s3"), aeft_form({{"setloc", "1"}, {"location", std::to_string(place).c_str()}}),
                   shared_string(domain), shared_string(alice));
    EXPECT_EQ(str(tables::users.get(alice, "location")), std::to_string(place));
}

TEST_F(account_edit_forms_test, the_account_form_writes_the_sessions_own_row)
{
    // Every setting reads as empty, so the results do not depend on a configuration on the
    // machine.
    ctrl_read_registry = [](int) { return shared_string(); };
    // Starts as "true", so the "false" expected later can only come from the form's check_hint.
    tables::extensions.set(tables::users.get(alice, "id").to_int(), "dnd", "true", true, false);
    // An unticked checkbox is not submitted, so check_hint tells which fields to expect. Decoded
    // it is "false dnd cw": the first word is the off value, the rest are field names. "dnd" is
    // missing from the form and becomes "false"; "cw" is there and keeps its "true". "nocolumn"
    // matches no column, and the other fields are stored regardless.
    const std::string answer =
        post_form("s3", "a", "editaccount=1&check_hint=false%20dnd%20cw&cw=true&first_name=Alice&password=*&mb_pin=*"
                             "&all_cdr=true&nocolumn=1");
    EXPECT_NE(answer.find("200"), std::string::npos);
    EXPECT_EQ(ext(alice, "dnd"), "false");   // not submitted: the off value
    EXPECT_EQ(ext(alice, "cw"), "true");     // submitted: kept
    EXPECT_EQ(ext(alice, "first_name"), "Alice");
    const std::string pin = ext(alice, "mb_pin"), password = ext(alice, "password");
    // The form sent "*" for both secrets, which asks for a generated value: 16 characters for the
    // password, 10 decimal digits for the mailbox PIN.
    EXPECT_EQ(password.size(), 16u);
    ASSERT_EQ(pin.size(), 10u);
    EXPECT_TRUE(std::all_of(pin.begin(), pin.end(), [](char ch) { return ch >= '0' && ch <= '9'; }));
    EXPECT_EQ(ext(alice, "all_cdr"), ""); // a permission flag is no user's to set
    // The administrator of the domain sets it.
    web_session& admin = session("s2", session_domain_admin);
    // The form has no field for the account; editaccount writes the one the session's "id" names.
    // That is how the administrator comes to edit alice.
    admin.set("id", shared_string(alice));
    post_form("s2", "a", "editaccount=1&all_cdr=true");
    EXPECT_EQ(ext(alice, "all_cdr"), "true");
    // A session whose "id" names an account of another domain stores nothing.
    const int32_t stranger = add_account(other_domain, "extensions", "44", {});
    session("s7", session_user, stranger);
    post_form("s7", "a", "editaccount=1&first_name=Mallory");
    EXPECT_EQ(ext(stranger, "first_name"), "");
}

TEST_F(account_edit_forms_test, the_alias_hint_renames_the_account_and_the_update_hint_recalculates_it)
{
    // Sorted, so that the comparison does not depend on the order of the alias rows.
    auto names_of = [](int32_t account) {
        std::vector<std::string> out;
        for (const int32_t row : tables::user_alias.list("user", shared_string(account)))
            out.push_back(str(tables::user_alias.get(row, "name")));
        std::sort(out.begin(), out.end());
        return out;
    };
    web_session& s = session("s3", session_user, alice);
    struct case_ {
        const char* name;
        const char* form;
        std::vector<std::string> alice_names;
        const char* marker; // the session variable set "true" ("" none)
    };
    // The cases build on each other: the first gives alice the names "40" and "ally", and the
    // later ones expect them unchanged. "names%3Arest" decodes to "names:rest", where the part
    // before the colon names the field. The two blanks between "40" and "ally" do not produce an
    // empty name. In the second case "41" belongs to bob, so the session gets "user_exists"
    // instead of "user_created".
    const case_ cases[] = {
        {"a second name", "alias_hint=names%3Arest&names=40%20%20ally", {"40", "ally"}, "user_created"},
        {"a name of bob's", "alias_hint=names&names=40%20ally%2041", {"40", "ally"}, "user_exists"},
        {"no field of that name", "alias_hint=missing&missing_not=1", {"40", "ally"}, ""},
        {"only blanks", "alias_hint=names&names=%20%20", {"40", "ally"}, ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name);
        // Cleared in every round, or a marker left by the case before would pass for one set by
        // this case.
        for (const char* marker : {"user_created", "user_exists", "user_primary"})
            s.set(marker, shared_string());
        post_form("s3", "a", std::string("editaccount=1&") + k.form);
        EXPECT_EQ(names_of(alice), k.alice_names);
        EXPECT_EQ(names_of(bob), std::vector<std::string>{"41"});
        for (const char* marker : {"user_created", "user_exists"})
            EXPECT_EQ(str(s.get(marker)), std::string(marker) == k.marker ? "true" : "") << marker;
    }
    EXPECT_EQ(str(s.get("user_primary")), "");

    // The dialog state: recalculated (a first state of the account) only
    // when the form asks for it with "true".
    clear_dialog_states();
    // The comparison is exact and case-sensitive: an absent hint, "yes" and "TRUE" all leave the
    // account without a dialog state.
    for (const char* hint : {"", "&update_hint=yes", "&update_hint=TRUE"}) {
        post_form("s3", "a", std::string("editaccount=1&first_name=A") + hint);
        EXPECT_EQ(dialog_states.count(alice), 0u) << hint;
    }
    post_form("s3", "a", "editaccount=1&first_name=A&update_hint=true");
    // Checked with count() first, because operator[] in the next check would create the missing
    // state itself.
    ASSERT_EQ(dialog_states.count(alice), 1u);
    EXPECT_EQ(dialog_states[alice].version, 1);
    EXPECT_EQ(dialog_states.count(bob), 0u);
    clear_dialog_states();
}

// A field name of the form table:column:variable writes the column in the row whose number the
// session variable holds. "users:department:id", for example, takes alice's number from "id" and
// stores "Sales" in her users row.
TEST_F(account_edit_forms_test, references_reach_only_the_accounts_own_rows)
{
    const test_support::log_capture log(log_category_webserver, 3);
    tables::users.set(alice, "credit", "10", true, false);
    const int32_t admin_row = tables::admins.create(false);
    tables::admins.set(admin_row, "password", "old", true, false);
    const int32_t alice_row = tables::users.get(alice, "id").to_int();
    web_session& s = session("s3", session_user, alice);
    // The row numbers are planted in the session, so each of these variables resolves to an
    // existing row. A refusal then comes from the check of the row or column, not from an unset
    // variable.
    s.set("row", shared_string(alice_row));
    s.set("bob", shared_string(bob));
    s.set("admin", shared_string(admin_row));
    // A field per (table, column, variable): the user's own rows take his
    // settings; everything else is refused.
    post_form("s3", "a",
              "editaccount=1&users:credit:id=999&users:department:id=Sales&users:department:bob=Stolen"
              "&extensions:display_name:row=Ally&domains:anipolicy:domain=x&admins:password:admin=pw"
              "&extensions:all_recs:row=true&users%3A%3A%3A%3Acredit=5");
    // Alice owns this row, so ownership is not enough: her credit is closed to her even though the
    // department next to it is open.
    EXPECT_EQ(str(tables::users.get(alice, "credit")), "10");
    EXPECT_EQ(str(tables::users.get(alice, "department")), "Sales");
    EXPECT_EQ(str(tables::users.get(bob, "department")), "");
    EXPECT_EQ(ext(alice, "display_name"), "Ally");
    // The variable "row" is the same one that let display_name through, so the refusal is about
    // the column, a permission flag.
    EXPECT_EQ(ext(alice, "all_recs"), "");
    EXPECT_EQ(str(tables::domains.get(domain, "anipolicy")), "");
    EXPECT_EQ(str(tables::admins.get(admin_row, "password")), "old");
    EXPECT_FALSE(log.lines(log_category_webserver).empty());
}

TEST_F(account_edit_forms_test, uploads_land_under_checked_names_only)
{
    const std::string wav = test_support::sox_wav("-r 8000 -c 1 -e u-law");
    const std::string wide = test_support::sox_wav("-r 16000 -c 1 -e signed -b 16");
    ASSERT_FALSE(wav.empty());
    // Without this check an empty wave would make the 16 kHz case pass for the wrong reason: the
    // "grt" part is left out when the data is empty, and nothing would be stored because nothing
    // was uploaded.
    ASSERT_FALSE(wide.empty());
    const std::string a = std::to_string(alice);
    struct case_ {
        const char* name;
        std::string wav_hint, image_hint, ext, greeting, picture;
        const char* column;     // checked afterwards
        std::string stored;     // its value
        std::string file;       // that must exist ("" none)
        std::string absent;     // that must not exist
    };
    // A hint has three parts: upload field, column, file name prefix. The account number and the
    // extension are appended, so "grt:picture:name" gives recordings/name<alice>.wav, and the
    // column holds that path. A picture without "file_ext" gets ".bmp"; its file also lands in
    // recordings, but the column holds an images URL. Refused uploads leave both the column and
    // the disk as they were.
    const case_ cases[] = {
        {"an 8 kHz greeting", "grt:picture:name", "", "", wav, "", "picture", "recordings/name" + a + ".wav",
         "recordings/name" + a + ".wav", ""},
        {"a 16 kHz greeting", "grt:picture:wide", "", "", wide, "", "picture", "", "", "recordings/wide" + a + ".wav"},
        {"a text as greeting", "grt:picture:txt", "", "", "hello", "", "picture", "", "", "recordings/txt" + a + ".wav"},
        {"a climbing prefix", "grt:picture:../../x", "", "", wav, "", "picture", "", "", "x" + a + ".wav"},
        {"a picture without extension", "", "img:picture:pic", "", "", "GIF89a", "picture",
         "http://{x-pre-http}/images/pic" + a + ".bmp", "recordings/pic" + a + ".bmp", ""},
        {"a picture as a script", "", "img:picture:pic", ".php", "", "<?php", "picture", "", "",
         "recordings/pic" + a + ".php"},
        {"a picture with a climbing prefix", "", "img:picture:..%2Fx", ".png", "", "GIF89a", "picture", "", "",
         "recordings/../x" + a + ".png"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name);
        // Emptied for each case, so a value stored by the case before cannot be taken for this
        // one's.
        tables::extensions.set(tables::users.get(alice, "id").to_int(), "picture", "", true, false);
        const std::string boundary = "aeftboundary";
        std::string body;
        // Appends one multipart section; file adds the file name and content type that make it an
        // upload. The value is a std::string, so the zero bytes of a wave survive. Each section
        // starts with "--" and the boundary, and the line after the loop of parts closes the body
        // with a trailing "--".
        auto part = [&](const std::string& name, const std::string& value, bool file) {
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
                    (file ? "; filename=\"f.bin\"\r\nContent-Type: application/octet-stream" : "") + "\r\n\r\n" +
                    value + "\r\n";
        };
        part("editaccount", "1", false);
        if (!k.wav_hint.empty())
            part("wav_hint", k.wav_hint, false);
        if (!k.image_hint.empty())
            part("image_hint", k.image_hint, false);
        if (!k.ext.empty())
            part("file_ext", k.ext, false);
        if (!k.greeting.empty())
            part("grt", k.greeting, true);
        if (!k.picture.empty())
            part("img", k.picture, true);
        body += "--" + boundary + "--\r\n";
        post_multipart("s3", "a", boundary, body);
        EXPECT_EQ(ext(alice, k.column), k.stored);
        if (!k.file.empty()) {
            // The file is removed right after the check, so it cannot satisfy a later case or
            // another run in the same directory.
            EXPECT_TRUE(file_exists(text(k.file)));
            ::unlink(k.file.c_str());
        }
        if (!k.absent.empty())
            EXPECT_FALSE(file_exists(text(k.absent)));
    }
}

TEST_F(account_edit_forms_test, a_refused_caller_id_is_logged)
{
    // Only index 204 answers "false"; all other settings are empty. The row written to is alice's
    // own, so with this reader the refusal cannot be a matter of ownership.
    ctrl_read_registry = [](int index) { return shared_string(index == 204 ? "false" : ""); };
    const test_support::log_capture log(log_category_webserver, 3);
    tables::users.set(alice, "ani", "", true, false);
    post_form("s3", "a", "editaccount=1&users:ani:id=0301234");
    EXPECT_EQ(str(tables::users.get(alice, "ani")), "");
    const std::vector<std::string> lines = log.lines(log_category_webserver);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "3 No permission to assign the ANI"), lines.end());
}

TEST_F(account_edit_forms_test, new_accounts_need_the_account_right)
{
    struct case_ {
        const char* session_id;
        const char* ac_dom_admin;
        const char* name;
        bool created;
    };
    // Static, so that the reader lambda can use it without a capture. It is assigned in each round
    // before the post that reads it.
    static const char* setting = "";
    // For the domain administrator only the explicit "false" closes account creation; an empty
    // setting leaves it open. The user is refused even with the empty setting, and the system
    // administrator succeeds despite "false". Each case has its own name, because accounts created
    // in one round are still there in the next.
    const case_ cases[] = {
        {"s2", "false", "60", false},
        {"s2", "", "61", true},
        {"s3", "", "62", false},
        {"s1", "false", "63", true},
    };
    ctrl_read_registry = [](int index) { return shared_string(index == 207 ? setting : ""); };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name);
        setting = k.ac_dom_admin;
        post_form(k.session_id, "a", std::string("addacc=1&type=extensions&account_ext=") + k.name + "&first_name=N");
        const int32_t made = find_account(domain, shared_string(k.name));
        EXPECT_EQ(made != 0, k.created);
        if (made) {
            // Empty passwords were made random before the account was saved.
            EXPECT_EQ(ext(made, "password").size(), 16u);
            EXPECT_EQ(ext(made, "web_pass").size(), 16u);
            EXPECT_EQ(ext(made, "first_name"), "N");
        }
    }
}

// Every field of the new-account form reaches its own place: a field
// handed on in another's slot shows in the wrong column.
TEST_F(account_edit_forms_test, the_new_account_form_hands_each_field_to_its_place)
{
    ctrl_read_registry = [](int) { return shared_string(); };
    // Plan and location are given the test domain as theirs, and the form refers to both by row
    // number.
    const int32_t plan = tables::dial_plan.create(false);
    tables::dial_plan.set(plan, "domain", shared_string(domain), false, false);
    tables::dial_plan.set(plan, "name", "office", true, false);
    const int32_t place = tables::locations.create(false);
    tables::locations.set(place, "domain", shared_string(domain), true, false);
    post_form("s1", "a",
              "addacc=1&type=extensions&account_ext=64%2Fsixtyfour&account=65&first_name=F&last_name=L&position=P"
              "&department=D&building=B&password=sip-pw-64&web_pass=web-pw-64&mb_pin=6464&cell=0170%201"
              "&email=e%40pbx.test&mac=00%3A04%3Af2%3Aaa%3Abb%3Acc&pnp=true&dialplan=" + std::to_string(plan) +
                  "&location=" + std::to_string(place) + "&csv=type%2Calias%0Aextensions%2C68&csv1=x");
    // "64%2Fsixtyfour" decodes to "64/sixtyfour", two names for one account, so both lookups must
    // give the same id. For this type neither "account" (65) nor the CSV text (68) may create
    // anything.
    const int32_t made = find_account(domain, shared_string("64"));
    ASSERT_NE(made, 0);
    EXPECT_EQ(find_account(domain, shared_string("sixtyfour")), made);
    EXPECT_EQ(find_account(domain, shared_string("65")), 0);
    EXPECT_EQ(find_account(domain, shared_string("68")), 0);
    // All columns are joined into one string, so a swapped pair of fields shows at a glance in the
    // failure message. The last name "L" is expected in display_name, and the cell number keeps
    // its blank in cell_dis.
    const std::string got = ext(made, "first_name") + "|" + ext(made, "display_name") + "|" + ext(made, "position") +
                            "|" + str(tables::users.get(made, "department")) + "|" +
                            str(tables::users.get(made, "building")) + "|" + ext(made, "password") + "|" +
                            ext(made, "web_pass") + "|" + ext(made, "mb_pin") + "|" + ext(made, "cell_dis") + "|" +
                            ext(made, "email_address") + "|" + str(tables::users.get(made, "dial_plan")) + "|" +
                            str(tables::users.get(made, "location"));
    EXPECT_EQ(got, "F|L|P|D|B|sip-pw-64|web-pw-64|6464|0170 1|e@pbx.test|" + std::to_string(plan) + "|" +
                       std::to_string(place));
    // The address was sent as 00:04:f2:aa:bb:cc and is found without colons and in capitals.
    EXPECT_NE(tables::macs.find("adr", shared_string("0004F2AABBCC")), 0);
    // The other types take the names of "account", the empty type the CSV
    // text of "csv", "modify" that of "csv1".
    post_form("s1", "a", "addacc=1&type=hunts&account_ext=69&account=65%20%2066");
    // "65%20%2066" is a list separated by blanks: one post creates two accounts, and the name in
    // account_ext is ignored for this type.
    EXPECT_NE(find_account(domain, shared_string("65")), 0);
    EXPECT_NE(find_account(domain, shared_string("66")), 0);
    EXPECT_EQ(find_account(domain, shared_string("69")), 0);
    post_form("s1", "a", "addacc=1&type=&csv=type%2Calias%0Aextensions%2C68&csv1=type%2Calias%0Aextensions%2C70");
    EXPECT_NE(find_account(domain, shared_string("68")), 0);
    EXPECT_EQ(find_account(domain, shared_string("70")), 0);
    post_form("s1", "a",
              "addacc=1&type=modify&csv=type%2Calias%0Aextensions%2C70"
              "&csv1=type%2Calias%2Cfirst_name%0Aextensions%2C68%2CRenamed");
    EXPECT_EQ(find_account(domain, shared_string("70")), 0);
    // Depends on the account 68 that the post with the empty type created above: "modify" finds it
    // by its alias and changes the first name.
    EXPECT_EQ(ext(find_account(domain, shared_string("68")), "first_name"), "Renamed");
}

TEST_F(account_edit_forms_test, the_domain_form_keeps_limits_and_hosting_settings)
{
    // A normalisation of the domain's numbers posts its trunk again: the
    // posts of this domain's trunk count the normalisations.
    static int normalized = 0;
    // A static keeps its value when the test is run again in the same process, so it is reset
    // here.
    normalized = 0;
    // Counts only the posts that carry this domain's trunk. The id is read through aeft_trunk,
    // which therefore has to be set before the first form is posted.
    const test_support::seam_override<void (*)(const trunk_setup&)> setups(
        accounts_neighbours.post_setup_trunk, [](const trunk_setup& values) {
            if (values.id == aeft_trunk)
                ++normalized;
        });
    aeft_trunk = trunk;
    ctrl_read_registry = [](int) { return shared_string(); };
    table& d = tables::domains;
    // Known values to start from: a refused field shows as its old value, not as an empty column.
    // max_regs is left unset on purpose and must stay empty.
    d.set(domain, "country_code", "49", true, false);
    d.set(domain, "max_calls", "5", true, false);
    d.set(domain, "max_conferences", "2", true, false);
    d.set(domain, "credit", "3", true, false);
    // The same country code leaves the numbers; another one, also under a
    // prefixed name and twice in one form, normalises them once.
    post_form("s2", "a", "editdomain=1&country_code=49&max_calls=99&max_regs=9&max_conferences=9&credit=100"
                         "&mb_prefix=7&nothing=1");
    EXPECT_EQ(normalized, 0);
    EXPECT_EQ(str(d.get(domain, "max_calls")), "5");
    EXPECT_EQ(str(d.get(domain, "max_regs")), "");
    EXPECT_EQ(str(d.get(domain, "max_conferences")), "2");
    EXPECT_EQ(str(d.get(domain, "credit")), "3");
    EXPECT_EQ(str(d.get(domain, "mb_prefix")), "7");
    post_form("s2", "a", "editdomain=1&x%3Acountry_code=1&y%3Amax_calls=99");
    // The part before the colon is dropped, so "x:country_code" writes country_code and triggers
    // the normalisation. The same stripping must not open a way around a refusal: "y:max_calls" is
    // turned down like the plain name.
    EXPECT_EQ(normalized, 1);
    EXPECT_EQ(str(d.get(domain, "country_code")), "1");
    EXPECT_EQ(str(d.get(domain, "max_calls")), "5");
    post_form("s2", "a", "editdomain=1&country_code=33&x%3Acountry_code=44");
    // Up by one from 1, although the form holds two codes, 33 and 44, for the same column. The
    // value under the prefixed name is the one that stays.
    EXPECT_EQ(normalized, 2);
    EXPECT_EQ(str(d.get(domain, "country_code")), "44");
    post_form("s2", "a", "editdomain=1&x%3Acountry_code=44");
    // The code is already 44, so sending it again leaves the count at 2.
    EXPECT_EQ(normalized, 2);
    // The system administrator sets the hosting settings.
    post_form("s1", "a", "editdomain=1&max_conferences=9&credit=100&max_calls=99");
    EXPECT_EQ(str(d.get(domain, "max_conferences")), "9");
    EXPECT_EQ(str(d.get(domain, "credit")), "100");
    // Not even the system administrator changes max_calls through this form, while the other two
    // columns of the same post are taken.
    EXPECT_EQ(str(d.get(domain, "max_calls")), "5");
    // The caller id stays closed to the domain administrator, also under a
    // prefixed name.
    post_form("s2", "a", "editdomain=1&ani=0301&x%3Aani=0302");
    EXPECT_EQ(str(d.get(domain, "ani")), "");
    // A user's session never writes the domain.
    post_form("s3", "a", "editdomain=1&mb_prefix=8");
    // Still the "7" from the first post of this test; the "8" from the user's session was dropped.
    EXPECT_EQ(str(d.get(domain, "mb_prefix")), "7");
}

TEST_F(account_edit_forms_test, odd_hints_and_huge_values_write_nothing_outside_the_rules)
{
    const std::string big(1 << 20, 'v');
    // Malformed on purpose: hints with too few or too many parts, an off value without field
    // names, names made of colons only. Posting them has to come through without a crash, and the
    // checks at the end show that credit is untouched.
    const std::string forms[] = {
        "editaccount=1&check_hint=%20%20&wav_hint=%20:%20::::&image_hint=::::::",
        "editaccount=1&check_hint=off&wav_hint=a&image_hint=a",
        "editaccount=1&a%3Ab%3Ac%3Ad%3Ae%3Af%3Ag=1&%3A%3A%3A%3A=2&users%3A=3&%3Acredit%3Aid=4",
        "editaccount=1&alias_hint=%3A%3A",
        "editdomain=1&%3A%3A%3A%3A=1",
    };
    for (const std::string& f : forms)
        post_form("s3", "a", f);
    // A value of a megabyte, past the size limit of a request, straight
    // into the actions.
    http_request& c = request_of("s2");
    // editaccount_action takes its account from the session's "id", so it has to be set before the
    // call.
    session("s2", session_domain_admin).set("id", shared_string(alice));
    // Setting vars directly bypasses the parsing of a request. "x first_name" makes "x" the off
    // value; first_name is not in the form, so the column ends up as "x".
    c.vars = aeft_form({{"editaccount", "1"}, {"check_hint", "x first_name"}, {"a:b:c:d:e", "1"}});
    c.vars[text(big)] = text(big);
    c.vars[shared_string("display_name")] = text(big);
    editaccount_action(c);
    // Replaces the whole map, so the megabyte fields of the account form do not reach the domain
    // form.
    c.vars = aeft_form({{"editdomain", "1"}, {"x:y:z", "1"}});
    c.vars[shared_string("mb_prefix")] = text(big);
    editdomain_action(c);
    EXPECT_EQ(str(tables::users.get(alice, "credit")), "");
    EXPECT_EQ(ext(alice, "first_name"), "x");
    // Stored in full, all 1048576 bytes: the action itself does not shorten a value.
    EXPECT_EQ(ext(alice, "display_name").size(), big.size());
    EXPECT_EQ(str(tables::domains.get(domain, "mb_prefix")).size(), big.size());
}

} // namespace account_edit_forms_test_cpp
