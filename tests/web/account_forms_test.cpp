// The account changes of the web forms: which columns a caller may write
// (account_column_writable), static registrations ("addreg"), the account
// parameter rules of the account page, the hang-up of a call from the web,
// and the music-on-hold and audio uploads with WAV files made by sox.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "call/neighbours.h"
#include "core/files.h"
#include "core/settings_reader.h"
#include "core/usage.h"
#include "db/schema.h"
#include "forms_fixture.h"
#include "support/dialog_states.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "support/sox_waves.h"
#include "web/forms/account_parameters.h"
#include "web/forms/account_policy.h"
#include "web/forms/web_hangup_uploads.h"
#include "web/ws_neighbours.h"

namespace account_forms_test_cpp {

using namespace pbx;
using namespace web_test;
using test_support::sox_wav;

// Audit texts of one account: column "m" of the extlog rows whose column "u" holds its number. The
// order is that of the table's list; the tests below read back() as the newest entry, so they rely
// on rows being listed in the order they were written.
std::vector<std::string> audit_of(int32_t account)
{
    std::vector<std::string> out;
    const resultset rows = tables::extlog.list("u", shared_string(account));
    // The iterator yields row numbers, and a value that is not above zero marks the end, so there
    // is no comparison with an end iterator.
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        out.push_back(str(tables::extlog.get(*it, "m")));
    return out;
}

// The last value of a usage counter.
int32_t last_count(resource_usage& counter)
{
    // An empty history gives -1, so a counter that never recorded anything can't pass for one that
    // stands at 0.
    std::vector<int32_t> history;
    counter.history(usage_clock(), history);
    return history.empty() ? -1 : history.back();
}

// Compares whole lines. The expected text must therefore include the leading number the log puts
// before a message, as in "5 MoH: ...".
bool logged(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Fixture that puts the real add and save actions behind the web forms, so that a posted form ends
// in table rows, usage counters and files the tests can read back.
class account_forms : public forms_fixture {
protected:
    void SetUp() override
    {
        // Must run before the assignments below: they overwrite the recorders the base fixture has
        // put into web_forms.
        forms_fixture::SetUp();
        // What wire_web_forms gives, in place of the fixture's recorders.
        web_forms.addreg = add_registration_action;
        web_forms.savemoh = save_moh_action;
        web_forms.saveaudio = save_audio_action;
    }

    static shared_string t(const std::string& s) { return text(s); }
    // Builds the field map the upload functions take, so a test can call them directly without
    // encoding a request body. Any bytes may go into a value, including a whole WAV file.
    std::map<shared_string, shared_string> form(const std::map<std::string, std::string>& fields)
    {
        std::map<shared_string, shared_string> out;
        for (const auto& [name, value] : fields)
            out[t(name)] = t(value);
        return out;
    }
    // Opened in binary mode so that audio compares byte for byte. A file that can't be opened
    // gives an empty string, which then fails the comparison with a WAV instead of throwing.
    static std::string file_text(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Wraps the global call_applications for the life of a test, because the hang-up test replaces
    // two of its callbacks.
    test_support::seam_override<call_application_services> saved_apps_{call_applications};
};

// ---- the column policy ----

TEST_F(account_forms, column_policy_by_level)
{
    using L = account_caller;
    // One row per column with the expected answer for the three caller levels. In this table
    // rights only grow with the level: what a user may write a domain administrator may write too,
    // and the system administrator may write all of it. An example in between is
    // extensions.max_regs: refused to the user, open to both administrators. The rows with an
    // empty table name cover fields that belong to no table; there a user gets carddav_logout but
    // not an unknown name.
    struct case_ {
        const char* table;
        const char* column;
        bool user, domain_admin, system_admin;
    } cases[] = {
        {"users", "department", true, true, true},
        {"users", "ani", true, true, true},
        {"users", "view_settings", true, true, true},
        {"users", "credit", false, false, true},
        {"users", "id", false, false, true},
        {"users", "type", false, false, true},
        {"users", "domain", false, false, true},
        {"users", "alias", false, false, true},
        {"users", "dial_plan", false, true, true},
        {"users", "sani", false, true, true},
        {"users", "disabled", false, true, true},
        {"extensions", "first_name", true, true, true},
        {"extensions", "cfn_timeout", true, true, true},
        {"extensions", "web_pass", true, true, true},
        {"extensions", "actsync_password", true, true, true},
        {"extensions", "max_regs", false, true, true},
        {"extensions", "all_cdr", false, true, true},
        {"extensions", "acd_manager", false, true, true},
        {"locations", "city", true, true, true},
        {"locations", "id", false, true, true},
        {"", "carddav_logout", true, true, true},
        {"", "whatever", false, true, true},
        {"domains", "max_regs", false, true, true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.table) + "." + k.column);
        EXPECT_EQ(account_column_writable(L::user, t(k.table), t(k.column)), k.user);
        EXPECT_EQ(account_column_writable(L::domain_admin, t(k.table), t(k.column)), k.domain_admin);
        EXPECT_EQ(account_column_writable(L::system_admin, t(k.table), t(k.column)), k.system_admin);
    }
}

// ---- static registrations ----

TEST_F(account_forms, addreg_adds_a_registration_row_and_counts_it)
{
    // The refusal test below shows that "noreg", "mailbox" and "app" in this setting block a
    // registration, so it is emptied before posting.
    set_account_setting(alice, t("euse"), t(""));
    const std::string answer = post_form("s3", "reg_status.htm", "addreg=1&contact=HTTPS%3A%2F%2Fhook.example%2Fx");
    EXPECT_FALSE(answer.empty());
    post_form("s3", "reg_status.htm", "addreg=1&contact=sip%3A40%40192.0.2.7");
    // The same contact a second time on purpose: it makes a second row, so repeated contacts are
    // not merged. With the empty contact that follows, four posts leave three rows.
    post_form("s3", "reg_status.htm", "addreg=1&contact=sip%3A40%40192.0.2.7");
    post_form("s3", "reg_status.htm", "addreg=1&contact=");

    const resultset rows = tables::registrations.list("fuser", shared_string(alice));
    std::vector<std::string> got;
    // Joins the checked columns of a row into one string, so that a single comparison covers
    // content, order and number of rows. An empty column still adds its "|": a SIP row ends in
    // "|||" because event and date after the contact are both empty.
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        std::string row;
        for (const char* column : {"domain", "from", "to", "fuser", "tuser", "contact", "event", "date"})
            row += str(tables::registrations.get(*it, column)) + "|";
        got.push_back(row);
    }
    const std::string d = std::to_string(domain), a = std::to_string(alice);
    EXPECT_EQ(got, (std::vector<std::string>{
                       d + "|40|40|" + a + "|" + a + "|HTTPS://hook.example/x|dialog||",
                       d + "|40|40|" + a + "|" + a + "|sip:40@192.0.2.7|||",
                       d + "|40|40|" + a + "|" + a + "|sip:40@192.0.2.7|||",
                   }));
    // The gauges: three rows of the account, two of them registrations.
    EXPECT_EQ(last_count(user_usage_by_name(alice, t("subscriptions"))), 3);
    // The web contact with event "dialog" counts as a subscription alone, while the two SIP rows
    // with an empty event count in both gauges, hence 2 against 3.
    EXPECT_EQ(last_count(user_usage_by_name(alice, t("registrations"))), 2);
    // Domain and global gauges must show the same numbers as the account, since no other account
    // adds a row in this test.
    EXPECT_EQ(last_count(domain_usage_by_name(domain, t("subscriptions"))), 3);
    EXPECT_EQ(last_count(domain_usage_by_name(domain, t("registrations"))), 2);
    EXPECT_EQ(last_count(global_usage_by_name("subscriptions_global")), 3);
    EXPECT_EQ(last_count(global_usage_by_name("registrations_global")), 2);
}

// Registrations that must not be stored. An empty line in the table means a silent refusal: the
// log has to stay empty, not just lack a certain message.
TEST_F(account_forms, addreg_refusals)
{
    struct case_ {
        const char* what;
        int32_t domain, account;
        const char* use;
        std::string line;
    } cases[] = {
        {"no such domain", 999, alice, "", "1 Add Registration: Domain 999 does not exist"},
        {"account elsewhere", other_domain, alice, "",
         "1 Add Registration: User " + std::to_string(alice) + " is not in domain " + std::to_string(other_domain)},
        {"noreg", domain, alice, "noreg", ""},
        {"mailbox", domain, alice, "mailbox", ""},
        {"app", domain, alice, "app", ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // Cleared per case, otherwise a line from the case before could satisfy this one or break
        // a silent one.
        env->log->clear();
        set_account_setting(alice, t("euse"), t(k.use));
        // Built by hand instead of through session(), so that domain and account can be a pair
        // that doesn't match, such as alice with other_domain.
        web_session s;
        s.type = session_user;
        s.set("domain", shared_string(k.domain));
        s.set("id", shared_string(k.account));
        add_registration_form(s, t("sip:40@192.0.2.7"), t("Dialog"));
        EXPECT_EQ(tables::registrations.size(), 0);
        const std::vector<std::string> lines = env->log->lines();
        // The message after << is evaluated on failure alone. In the first branch a failure means
        // there is at least one line, so front() has an element; in the second the log may be
        // empty, which is why it is tested there.
        if (k.line.empty())
            EXPECT_TRUE(lines.empty()) << lines.front();
        else
            EXPECT_TRUE(logged(lines, k.line)) << (lines.empty() ? "" : lines.front());
    }
    // The event is stored in lower case.
    set_account_setting(alice, t("euse"), t(""));
    add_registration_form(session("s3", session_user, alice), t("http://x"), t("DiaLOG"));
    EXPECT_EQ(str(tables::registrations.get(tables::registrations.first(), "event")), "dialog");
}

// ---- account parameters ----

TEST_F(account_forms, max_regs_by_the_level_of_the_session)
{
    // This is the limit the cases run into when the domain sets none: 6 is refused and 5 is
    // written.
    settings[166] = "5";
    struct case_ {
        int32_t type;
        const char* domain_limit;
        const char* value;
        // What the rows pin down: both administrators of the system get 50 past the limit of 5. A
        // limit of the domain takes the place of the global one in both directions: with "3" the
        // value 4 is refused although it is below 5, with "8" the value 7 is written although it
        // is above. A domain value that is not a number, "x", doesn't stop 5. A session of type
        // session_none can't write even 1.
        bool written;
    } cases[] = {
        {session_builtin_admin, "", "50", true},
        {session_system_admin, "", "50", true},
        {session_domain_admin, "", "6", false},
        {session_domain_admin, "", "5", true},
        {session_user, "", "6", false},
        {session_user, "", "5", true},
        {session_user, "3", "4", false},
        {session_user, "8", "7", true},
        {session_user, "x", "5", true},
        {session_none, "", "1", false},
    };
    // The "id" column of the user row holds the number of the account's row in extensions, which
    // is where max_regs is stored.
    const int32_t row = tables::users.get(alice, "id").to_int();
    for (const case_& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " domain " + k.domain_limit + " value " + k.value);
        // Back to "2" before each case. None of the tried values is 2, so reading "2" afterwards
        // proves the change was refused.
        tables::extensions.set(row, "max_regs", "2", true, false);
        tables::domains.set(domain, "max_regs", k.domain_limit, true, false);
        web_session& s = session("sx", k.type, alice);
        const size_t audited = audit_of(alice).size();
        // True means the parameter was dealt with here, not that it was written: refused values
        // return true as well. The caller must not write the column itself after a true.
        EXPECT_TRUE(change_account_parameter(s, t("extensions"), alice, row, t("max_regs"), t(k.value)));
        EXPECT_EQ(str(tables::extensions.get(row, "max_regs")), k.written ? k.value : "2");
        // A written value adds exactly one audit line and a refused one adds none.
        EXPECT_EQ(audit_of(alice).size(), audited + (k.written ? 1 : 0));
        if (k.written) {
            EXPECT_EQ(audit_of(alice).back(), std::string("Change parameter max_regs to \"") + k.value + "\"");
        }
    }
}

// Covers the audit trail of extension columns: a PIN shows as asterisks, an ordinary value in
// clear, and an unchanged value leaves no entry.
TEST_F(account_forms, extension_columns_are_audited_and_masked)
{
    web_session& s = session("s2", session_domain_admin);
    const int32_t row = tables::users.get(alice, "id").to_int();
    // The row is passed as 0, yet the value must land in alice's extension row, so the row is
    // found from the account when none is given.
    EXPECT_TRUE(change_account_parameter(s, t("extensions"), alice, 0, t("mb_pin"), t("9876")));
    EXPECT_EQ(str(tables::extensions.get(row, "mb_pin")), "9876");
    // The mask has ten asterisks for a PIN of four characters, so it doesn't give away the length.
    EXPECT_EQ(audit_of(alice).back(), "Change parameter mb_pin to \"**********\"");
    const size_t audited = audit_of(alice).size();
    // Writing the value that is already stored still returns true but must not add an audit line.
    EXPECT_TRUE(change_account_parameter(s, t("extensions"), alice, 0, t("mb_pin"), t("9876")));
    EXPECT_EQ(audit_of(alice).size(), audited);
    EXPECT_TRUE(change_account_parameter(s, t("extensions"), alice, 0, t("first_name"), t("Ann")));
    EXPECT_EQ(audit_of(alice).back(), "Change parameter first_name to \"Ann\"");
    EXPECT_EQ(str(tables::extensions.get(row, "first_name")), "Ann");
    // Goes through all lines of the account, not just the newest, so the PIN can't show up in
    // clear in an entry that the checks above didn't look at.
    for (const std::string& line : audit_of(alice))
        EXPECT_EQ(line.find("9876"), std::string::npos);
}

// Two parameters with rules of their own: "epid" must be unique among accounts, and "ani" depends
// on the session type and on a setting.
TEST_F(account_forms, emergency_ids_and_caller_numbers)
{
    web_session& admin = session("s1", session_system_admin);
    // The value "*" asks for a generated id and is not stored as such. Asking twice must give two
    // different ids.
    EXPECT_TRUE(change_account_parameter(admin, t("users"), alice, alice, t("epid"), t("*")));
    const std::string first = str(tables::users.get(alice, "epid"));
    EXPECT_TRUE(change_account_parameter(admin, t("users"), alice, alice, t("epid"), t("*")));
    const std::string second = str(tables::users.get(alice, "epid"));
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second);
    // Bob's id is not taken; a free one is.
    tables::users.set(bob, "epid", "E-BOB", true, false);
    // The call returns true although the id belongs to bob and is not written; alice keeps the one
    // generated second.
    EXPECT_TRUE(change_account_parameter(admin, t("users"), alice, alice, t("epid"), t("E-BOB")));
    EXPECT_EQ(str(tables::users.get(alice, "epid")), second);
    EXPECT_TRUE(change_account_parameter(admin, t("users"), alice, alice, t("epid"), t("E-ALICE")));
    EXPECT_EQ(str(tables::users.get(alice, "epid")), "E-ALICE");

    struct case_ {
        int32_t type;
        const char* ani_dom_admin;
        // True means the change is stopped here, false leaves the writing to the caller. In these
        // cases a domain administrator is stopped by the exact text "false" and not by "False", so
        // case matters. A user and a session_none are stopped even with "true", and the two
        // system-level administrators pass even with "false".
        bool handled;
    } cases[] = {
        {session_builtin_admin, "false", false}, {session_system_admin, "false", false},
        {session_domain_admin, "true", false},   {session_domain_admin, "false", true},
        {session_domain_admin, "False", false},  {session_user, "true", true},
        {session_none, "true", true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " " + k.ani_dom_admin);
        settings[204] = k.ani_dom_admin;
        tables::users.set(alice, "ani", "", true, false);
        EXPECT_EQ(change_account_parameter(session("sx", k.type, alice), t("users"), alice, alice, t("ani"),
                                           t("+12125551234")),
                  k.handled);
        // Empty in both outcomes: a refused number is dropped, and an allowed one is still to be
        // written by the caller, which this test doesn't do.
        EXPECT_EQ(str(tables::users.get(alice, "ani")), "");
    }
    // Anything else is the caller's to write.
    EXPECT_FALSE(change_account_parameter(admin, t("users"), alice, alice, t("department"), t("x")));
    EXPECT_FALSE(change_account_parameter(admin, t("hunts"), alice, 1, t("name"), t("x")));
}

// ---- hang-up from the web ----

TEST_F(account_forms, hang_up_by_the_type_of_the_call)
{
    // Static because the callbacks below capture nothing and so couldn't use an automatic local
    // variable. It outlives a single case and is therefore cleared in the loop.
    static std::vector<std::string> apps;
    call_applications.acd_on_hangup = [](int32_t call, int32_t leg, int32_t main_leg) {
        apps.push_back("acd " + std::to_string(call) + " " + std::to_string(leg) + " " + std::to_string(main_leg));
    };
    // Records how many dialog states had been sent when the callback ran. The expected "mailbox %c
    // 0" thus proves the order: the mailbox is told first, and the leg is hung up afterwards.
    call_applications.mailbox_on_hangup = [](int32_t call) {
        apps.push_back("mailbox " + std::to_string(call) + " " +
                       std::to_string(int(test_support::take_dialog_states().size())));
    };
    // The acd case gets its callback and nothing else: no dialog state, and the leg stays
    // connected. A mailbox call gets both callback and hang-up, hunt and attendant the hang-up
    // alone. The last case has no row behind its call number and checks that no callback runs for
    // it.
    struct case_ {
        const char* type;
        bool row;
        std::vector<std::string> apps; // "%c" the call, "%l" the leg
        bool hung_up;
    } cases[] = {
        {"acd", true, {"acd %c %l %l"}, false},
        {"hunt", true, {}, true},
        {"mailbox", true, {"mailbox %c 0"}, true},
        {"attendant", true, {}, true},
        {"", false, {}, true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.type);
        // Throws away states left over from the case before, so that the count in the mailbox
        // callback and the list at the end belong to this call.
        test_support::take_dialog_states();
        apps.clear();
        const int32_t call = tables::cobjs.create(false);
        tables::cobjs.set(call, "domain", shared_string(domain), false, false);
        const int32_t leg = tables::legs.create(false);
        // Call and leg have to point at each other: "ref" of the leg names the call, and "leg" of
        // the call, set further down, names the leg. As this is the sole leg, the acd callback is
        // expected to get it both as leg and as main leg.
        tables::legs.set(leg, "ref", shared_string(call), false, false);
        tables::legs.set(leg, "state", "connected", false, false);
        tables::legs.set(leg, "id", shared_string(3000 + leg), false, false);
        tables::cobjs.set(call, "leg", shared_string(leg), false, false);
        tables::cobjs.set(call, "type", t(k.type), true, false);
        if (!k.row)
            tables::cobjs.remove(call);

        hang_up_call_from_web(call);

        std::vector<std::string> expected;
        // Taken by copy because the placeholders are replaced in place. With call 2 and leg 5,
        // "acd %c %l %l" becomes "acd 2 5 5". A pattern must contain "%c" once, since replace()
        // throws when find() has no match; "%l" may occur any number of times, also none.
        for (std::string line : k.apps) {
            line.replace(line.find("%c"), 2, std::to_string(call));
            while (line.find("%l") != std::string::npos)
                line.replace(line.find("%l"), 2, std::to_string(leg));
            expected.push_back(line);
        }
        EXPECT_EQ(apps, expected);
        std::vector<std::string> states;
        for (const test_support::dialog_state& d : test_support::take_dialog_states())
            states.push_back(std::to_string(d.code) + " " + d.reason);
        // For a call with a row, a hang-up shows as a single 486 and a terminated leg; without one
        // there must be no state at all and the leg must still be connected.
        if (k.row) {
            EXPECT_EQ(states, k.hung_up ? std::vector<std::string>{"486 Busy Here"} : std::vector<std::string>{});
            // Without the finish flag the call object stays until its legs end.
            EXPECT_TRUE(tables::cobjs.exists(call));
            EXPECT_EQ(str(tables::legs.get(leg, "state")), k.hung_up ? "terminated" : "connected");
        }
    }
}

// ---- uploads ----

TEST_F(account_forms, sox_wavs_accepted_and_refused_by_both_uploads)
{
    // Numbers the files and descriptions, so that find() can't hit a row stored by an earlier
    // round.
    int n = 0;
    for (const test_support::upload_wav& k : test_support::upload_wavs) {
        SCOPED_TRACE(k.options);
        const std::string wav = sox_wav(k.options);
        // A plain WAV header takes 44 bytes, so a larger file has audio behind it. The assertion
        // ends the test here, because without a real sox file the checks below would mean nothing.
        ASSERT_GT(wav.size(), 44u);
        const std::string file = "tone" + std::to_string(++n) + ".wav";
        env->log->clear();
        // An accepted file must leave both a row and the unchanged bytes on disk, a refused one
        // neither of them and a log line.
        save_moh_upload(form({{"name", "Tone"}, {"type", "file"}, {"file", file}, {"upload", wav}, {"domain", "0"}}));
        const int32_t moh = tables::mohs.find("file", t(file));
        EXPECT_EQ(moh != 0, k.accepted);
        EXPECT_EQ(file_exists(t("audio_moh/" + file)), k.accepted);
        if (k.accepted)
            EXPECT_EQ(file_text("audio_moh/" + file), wav);
        else
            EXPECT_TRUE(logged(env->log->lines(), "5 MoH: " + file + " is not a wav file"));

        // Counted before the upload because rows of accepted files from earlier rounds are still
        // in the table.
        const int32_t rows_before = tables::audiofiles.size();
        save_audio_upload(form({{"atype", "ring"}, {"desc", "Tone " + std::to_string(n)}, {"upload", wav}}));
        EXPECT_EQ(tables::audiofiles.size(), rows_before + (k.accepted ? 1 : 0));
        if (k.accepted) {
            const int32_t row = tables::audiofiles.find("desc", t("Tone " + std::to_string(n)));
            // Audio files are named after their row, not after the upload: row 4 is stored as
            // audio_upload/4.wav, and the "name" column holds that same path.
            const std::string path = "audio_upload/" + std::to_string(row) + ".wav";
            EXPECT_EQ(str(tables::audiofiles.get(row, "name")), path);
            EXPECT_EQ(file_text(path), wav);
        } else {
            EXPECT_TRUE(logged(env->log->lines(),
                               "3 Uploading audio failed because Tone " + std::to_string(n) + " is not a wav file"));
        }
    }
}

// The "audio" field picks an existing row: the upload then replaces description, type and file
// content but keeps the row number, and with it the path.
TEST_F(account_forms, an_audio_upload_again_keeps_its_row)
{
    const std::string first = sox_wav("-r 8000 -c 1 -e signed -b 16");
    // A different encoding from the first file, so the bytes differ and the comparison below shows
    // that the file was really overwritten.
    const std::string second = sox_wav("-r 8000 -c 1 -e u-law");
    save_audio_upload(form({{"atype", "ring"}, {"desc", "Bell"}, {"domain", std::to_string(domain)}, {"upload", first}}));
    const int32_t row = tables::audiofiles.find("desc", t("Bell"));
    ASSERT_GT(row, 0);
    save_audio_upload(form({{"audio", std::to_string(row)}, {"atype", "prompt"}, {"desc", "Bell 2"},
                            {"domain", std::to_string(domain)}, {"upload", second}}));
    EXPECT_EQ(tables::audiofiles.size(), 1);
    EXPECT_EQ(str(tables::audiofiles.get(row, "desc")), "Bell 2");
    EXPECT_EQ(str(tables::audiofiles.get(row, "atype")), "prompt");
    EXPECT_EQ(file_text("audio_upload/" + std::to_string(row) + ".wav"), second);
    // Nothing at all without an upload.
    save_audio_upload(form({{"atype", "ring"}, {"desc", "Empty"}}));
    EXPECT_EQ(tables::audiofiles.size(), 1);
}

TEST_F(account_forms, music_on_hold_rows_and_file_names)
{
    const std::string wav = sox_wav("-r 8000 -c 1 -e signed -b 16");
    // A name without a type stores nothing.
    save_moh_upload(form({{"name", "Jazz"}, {"type", ""}, {"file", "jazz.wav"}, {"upload", wav}}));
    EXPECT_EQ(tables::mohs.size(), 0);
    EXPECT_FALSE(file_exists(t("audio_moh/jazz.wav")));

    // A row chosen by name without an upload: stored, with a reminder when
    // the file is missing.
    env->log->clear();
    save_moh_upload(form({{"name", "Jazz"}, {"type", "file"}, {"file", "jazz.wav"}, {"domain", "3"}}));
    // The table was empty until now, so the first row is the one just stored. The rest of the test
    // keeps changing this row through the "moh" field.
    const int32_t row = tables::mohs.first();
    EXPECT_EQ(str(tables::mohs.get(row, "file")), "jazz.wav");
    EXPECT_EQ(str(tables::mohs.get(row, "domain")), "3");
    EXPECT_TRUE(logged(env->log->lines(), "5 MoH: Please verify you have jazz.wav under audio_moh folder"));

    // A non-WAV upload for the row leaves its file alone.
    save_moh_upload(form({{"moh", std::to_string(row)}, {"name", "Jazz 2"}, {"type", "file"}, {"file", "other.wav"},
                          {"upload", "not a wave"}}));
    // The refused upload doesn't stop the rest of the form: the new name is stored, while
    // "other.wav" is not taken over as file.
    EXPECT_EQ(str(tables::mohs.get(row, "name")), "Jazz 2");
    EXPECT_EQ(str(tables::mohs.get(row, "file")), "jazz.wav");

    // Names that would leave the folder, with and without an upload.
    for (const char* name : {"../x", "a/b", "", "..", ".", "a\\b"}) {
        // Both ways matter: with an upload a bad name could write outside the folder, without one
        // it could still end up in the row. The empty name is refused too, and its log line has
        // two spaces after "MoH:" since nothing stands between them.
        for (bool upload : {true, false}) {
            SCOPED_TRACE(std::string(name) + (upload ? " upload" : ""));
            env->log->clear();
            save_moh_upload(form({{"moh", std::to_string(row)}, {"name", "Jazz"}, {"type", "file"}, {"file", name},
                                  {"upload", upload ? wav : ""}}));
            EXPECT_EQ(str(tables::mohs.get(row, "file")), "jazz.wav");
            EXPECT_TRUE(logged(env->log->lines(), "5 MoH: " + std::string(name) + " is not a valid file name"));
        }
    }
    // From audio_moh, "../x" would end up as x in the working directory, so this is where a stray
    // file would show.
    EXPECT_FALSE(file_exists(t("x")));
    EXPECT_FALSE(std::filesystem::exists("a"));
    // The refused names have neither added a row nor removed the one there is.
    EXPECT_EQ(tables::mohs.size(), 1);

    // A valid upload replaces the row's file and writes it.
    env->log->clear();
    save_moh_upload(form({{"moh", std::to_string(row)}, {"name", "Jazz"}, {"type", "file"}, {"file", "jazz.wav"},
                          {"upload", wav}}));
    EXPECT_EQ(file_text("audio_moh/jazz.wav"), wav);
    EXPECT_TRUE(logged(env->log->lines(), "5 MoH: audio_moh/jazz.wav is has been created on the PBX"));
}

// Takes the same upload through a complete multipart request, so parsing, the rights of the
// session and the save action are tested together.
TEST_F(account_forms, uploads_through_the_form_of_a_system_administrator)
{
    const std::string wav = sox_wav("-r 8000 -c 1 -e u-law");
    const std::string boundary = "XyZ";
    // Makes one section of the body: boundary line, headers, an empty line, the value and a line
    // break. With file set it adds a file name and a content type, as a browser does for a file
    // field.
    auto part = [&](const std::string& name, const std::string& value, bool file = false) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
               (file ? "; filename=\"t.wav\"\r\nContent-Type: audio/wav" : "") + "\r\n\r\n" + value + "\r\n";
    };
    // The last boundary carries two more dashes, which end the body. The WAV goes in as raw bytes,
    // so it must not contain the boundary itself.
    const std::string body = part("saveaudio", "1") + part("atype", "ring") + part("desc", "Form") +
                             part("domain", std::to_string(domain)) + part("upload", wav, true) + "--" + boundary +
                             "--\r\n";
    // The same body is sent from two sessions, so nothing but the session can explain the result:
    // s3, the user, stores nothing and s1, the system administrator, stores one row.
    post_multipart("s3", "a", boundary, body);
    EXPECT_EQ(tables::audiofiles.size(), 0);
    post_multipart("s1", "a", boundary, body);
    // An assertion rather than an expectation, because the path below is built from the first row
    // and needs one to exist.
    ASSERT_EQ(tables::audiofiles.size(), 1);
    EXPECT_EQ(file_text("audio_upload/" + std::to_string(tables::audiofiles.first()) + ".wav"), wav);
}

} // namespace account_forms_test_cpp
