/*
 * Checks what deleting, resetting and cleaning up accounts removes and, just as much, what has to
 * stay. The helpers write rows straight into the tables and make the files those rows name; a test
 * then runs an operation and compares tables, files, recorded service calls and log lines. Type
 * row ids have to be read before a deletion, because they are found through the users row that the
 * deletion removes. A second account or row often stands beside the target, so that a deletion
 * that reaches too far fails as well.
 */
#include "accounts/account_deletion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "db/schema.h"
#include "lifecycle_fixture.h"
#include "support/log_capture.h"

namespace account_deletion_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

// The helpers are static and work on the global tables. The id of the domain is the one thing kept
// in the object, and SetUp makes that domain anew for each test.
class account_deletion : public lifecycle_fixture {
protected:
    void SetUp() override
    {
        // The base comes first, since add_domain creates rows and needs the tables to be ready.
        lifecycle_fixture::SetUp();
        d_ = add_domain("pbx.example");
    }

    // An account of any type with its type row holding the values.
    static int32_t add_typed(int32_t domain, const std::string& type, const std::string& name,
                             const std::map<std::string, std::string>& values = {})
    {
        // Wider than type_table of the account fixture, which knows six of these twelve types. A
        // type that is not listed makes at() throw, so a misspelt name ends the test instead of
        // leaving an account without its type row.
        static const std::map<std::string, table*> by_type = {
            {"extensions", &tables::extensions}, {"attendants", &tables::attendants},
            {"hoots", &tables::hoots},           {"ivrnodes", &tables::ivrnodes},
            {"acds", &tables::acds},             {"conferences", &tables::conferences},
            {"colines", &tables::colines},       {"callingcards", &tables::callingcards},
            {"hunts", &tables::hunts},           {"srvflags", &tables::srvflags},
            {"alerts", &tables::alerts},         {"orbits", &tables::orbits},
        };
        const int32_t account = add_account(domain, type, name);
        // add_account leaves the id column empty for a type it has no table for, such as hoots or
        // orbits; the type row is then made and linked here. An extension or a hunt has its row
        // already, and a second one would leave the first without an account.
        if (tables::users.get(account, "id").empty()) {
            table& rows = *by_type.at(type);
            const int32_t row = rows.create(false);
            rows.set(row, "comment", "", true, false);
            tables::users.set(account, "id", shared_string(row), true, false);
        }
        table& rows = *by_type.at(type);
        // The row is looked up through the users row, so this has to follow the linking above. It
        // then works the same whichever of the two ways made the row.
        for (const auto& [column, value] : values)
            rows.set(type_row(account), ss(column), ss(value), true, false);
        return account;
    }

    // Sets the columns one by one and writes the row once at the end. The row id is returned so
    // that a test can look the row up after the operation.
    static int32_t add_row(table& t, const std::map<std::string, std::string>& values)
    {
        const int32_t row = t.create(false);
        for (const auto& [column, value] : values)
            t.set(row, ss(column), ss(value), false, false);
        t.write_row(row, false);
        return row;
    }
    // The counterpart of add_row for an indexed_table, whose set and write_row take one flag less.
    // The login, extlog, chist, chat and cdre tables are filled this way.
    static int32_t add_record(indexed_table& t, const std::map<std::string, std::string>& values)
    {
        const int32_t row = t.create(false);
        for (const auto& [column, value] : values)
            t.set(row, ss(column), ss(value), false);
        t.write_row(row);
        return row;
    }

    // A phone serving the accounts, known to the index of phones.
    static int32_t add_phone(const char* mac, const std::string& users)
    {
        const int32_t row = add_row(tables::macs, {{"adr", mac}, {"user", users}, {"buttons", "[1]"}, {"templ", "5"}});
        // With users "7 8" and nothing before, the phone is entered under both 7 and 8, where
        // phones_of_account looks for it. The call also leaves an index line in calls, which a
        // test has to clear before it compares the list.
        index_update(row, shared_string(), ss(users));
        return row;
    }

    // A voicemail message of the account, with its files made.
    static int32_t add_message(int32_t account, const std::string& file, const std::string& mp3)
    {
        make_file(file);
        // An empty mp3 gives a message that has no such file. The row still gets the blank column,
        // so the code under test has to cope with an empty file name.
        if (!mp3.empty())
            make_file(mp3);
        return add_row(tables::messages, {{"user", id(account)}, {"filename", file}, {"mp3", mp3}});
    }

    // The rows of every per-account table that hold the account.
    static std::map<std::string, int32_t> holdings(int32_t account)
    {
        // The map keys double as failure text. Registrations are counted twice, because an account
        // can stand in tuser or in fuser. The chat table is left out: its rows hold the id of a
        // chist row and not of the account, so a test has to count them on its own.
        const shared_string a(account);
        return {
            {"login", tables::login.count("e", a)},        {"adrbook", tables::adrbook.count("user", a)},
            {"webpages", tables::webpages.count("user", a)}, {"extlog", tables::extlog.count("u", a)},
            {"images", tables::images.count("user", a)},   {"fcmregs", tables::fcmregs.count("user", a)},
            {"messages", tables::messages.count("user", a)}, {"user_alias", tables::user_alias.count("user", a)},
            {"tuser", tables::registrations.count("tuser", a)}, {"fuser", tables::registrations.count("fuser", a)},
            {"chist", tables::chist.count("u", a)},
        };
    }

    // One row of every per-account table for the account.
    static void give_rows(int32_t account)
    {
        const std::string a = id(account);
        add_record(tables::login, {{"e", a}});
        add_row(tables::adrbook, {{"user", a}});
        add_row(tables::webpages, {{"user", a}});
        add_record(tables::extlog, {{"u", a}, {"t", "1.0"}});
        add_row(tables::images, {{"user", a}});
        add_row(tables::fcmregs, {{"user", a}});
        add_registration({{"tuser", a}, {"fuser", a}});
        // The chat rows refer to the history row through r, so its id is needed first. A deletion
        // has to go the same way, from the account to chist to chat; once the history row is gone,
        // nothing leads from the account to its two messages.
        const int32_t history = add_record(tables::chist, {{"u", a}});
        add_record(tables::chat, {{"r", id(history)}, {"m", "hello"}});
        add_record(tables::chat, {{"r", id(history)}, {"m", "again"}});
    }

    static bool called(const std::string& line)
    {
        // Whole lines are compared, so a call for account 12 does not pass for one for account 1.
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    }

    int32_t d_ = 0;
};

TEST_F(account_deletion, extension_goes_with_all_its_data)
{
    // The config log is compared in full at level 1. The general log is taken in up to level 9, so
    // that even a minor complaint about a missing file would be noticed.
    test_support::log_capture log(log_category_config, 1);
    log.also(log_category_general, 9);
    const int32_t e = add_typed(d_, "extensions", "40", {{"personal_greetings", "morning evening"}});
    const int32_t f = add_typed(d_, "extensions", "41");
    add_alias(e, d_, "+4930400");
    give_rows(e);
    give_rows(f);
    const std::string E = id(e), F = id(f);
    make_file("recordings/name" + E + ".wav");
    make_file("recordings/personal" + E + "-morning.wav"); // "evening" has no file: skipped silently
    make_file("recordings/name" + F + ".wav");
    add_message(e, "recordings/msg1.wav", "recordings/msg1.mp3");
    add_message(e, "recordings/msg2.wav", "");
    add_message(f, "recordings/msg3.wav", "");
    // With ids 7 and 8, the list of the shared phone goes from "7 8" to "8" and the phone stays.
    // The list of the other phone would become empty, so that phone has to be removed.
    const int32_t shared_phone = add_phone("000413AAAAAA", E + " " + F);
    const int32_t own_phone = add_phone("000413BBBBBB", E);
    // Read now, as the way to the type row leads through the users row that is about to go.
    const int32_t extension_row = type_row(e);
    calls.clear();

    delete_user(e);

    EXPECT_FALSE(tables::users.exists(e));
    EXPECT_FALSE(tables::extensions.exists(extension_row));
    for (const auto& [table_name, count] : holdings(e))
        EXPECT_EQ(count, 0) << table_name;
    // The other account got the same rows from give_rows, besides a message and the alias that
    // came with it. At least one row in each table therefore has to be left.
    for (const auto& [table_name, count] : holdings(f))
        EXPECT_GE(count, 1) << table_name;
    // Four chat rows were made, two for each account. The total shows that two are gone, and the
    // next check that the two left belong to the history of the other account.
    EXPECT_EQ(tables::chat.row_ids.size(), 2);
    EXPECT_EQ(tables::chat.count("r", shared_string(tables::chist.find("u", ss(F)))), 2)
        << "the other's chat history stays";
    for (const char* gone : {"recordings/msg1.wav", "recordings/msg1.mp3", "recordings/msg2.wav"})
        EXPECT_FALSE(file_there(gone)) << gone;
    EXPECT_FALSE(file_there("recordings/name" + E + ".wav"));
    EXPECT_FALSE(file_there("recordings/personal" + E + "-morning.wav"));
    EXPECT_TRUE(file_there("recordings/name" + F + ".wav"));
    EXPECT_TRUE(file_there("recordings/msg3.wav"));

    // Phones: a shared one keeps the other account, its own one goes.
    EXPECT_EQ(str(tables::macs.get(shared_phone, "user")), F);
    EXPECT_FALSE(tables::macs.exists(own_phone));

    EXPECT_TRUE(called("location " + id(d_) + " revoke " + E));
    EXPECT_TRUE(called("prov_history_erase " + id(d_) + " " + E));
    EXPECT_TRUE(called("feature_states_erase " + E));
    EXPECT_TRUE(called("pickup_state " + E + " " + id(d_)));
    // Exactly one line, although the account has two names: delete_user does not write the line
    // per name that delete_alias writes.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"1 Deleted user with id " + E});
    for (const std::string& l : log.lines(log_category_general))
        EXPECT_EQ(l.find("Cannot remove file"), std::string::npos) << "missing files are no news: " << l;
}

TEST_F(account_deletion, each_type_takes_its_row_and_the_files_it_names)
{
    // The files are listed apart from the values because a row can name a file that still has to
    // stay. For hoots the record column decides: with "static" the wavfile is deleted, with "live"
    // it is left. For acds three of the numbered columns stand in for the row of them. Types with
    // empty lists are there for their type row alone.
    struct case_ {
        const char* type;
        std::map<std::string, std::string> values; // column -> file it names (or other value)
        std::vector<std::string> gone;             // files deleted
        std::vector<std::string> kept;             // files left
    } cases[] = {
        {"attendants",
         {{"wavfile", "a/0.wav"}, {"wf1", "a/1.wav"}, {"wf2", "a/2.wav"}, {"wf3", "a/3.wav"}, {"wf4", "a/4.wav"},
          {"wf5", "a/5.wav"}},
         {"a/0.wav", "a/1.wav", "a/2.wav", "a/3.wav", "a/4.wav", "a/5.wav"},
         {}},
        {"hoots", {{"record", "static"}, {"wavfile", "h/static.wav"}}, {"h/static.wav"}, {}},
        {"hoots", {{"record", "live"}, {"wavfile", "h/live.wav"}}, {}, {"h/live.wav"}},
        {"ivrnodes", {{"wavfile", "i/node.wav"}}, {"i/node.wav"}, {}},
        {"acds",
         {{"wavfile0", "q/0.wav"}, {"wavfile5", "q/5.wav"}, {"wavfile9", "q/9.wav"}},
         {"q/0.wav", "q/5.wav", "q/9.wav"},
         {}},
        {"conferences", {}, {}, {}},
        {"colines", {}, {}, {}},
        {"callingcards", {}, {}, {}},
        {"hunts", {}, {}, {}},
        {"srvflags", {}, {}, {}},
        {"alerts", {}, {}, {}},
        {"orbits", {}, {}, {}},
    };
    // Extensions are not listed, since no case here uses them; the test before this one covers
    // them.
    static const std::map<std::string, table*> by_type = {
        {"attendants", &tables::attendants}, {"hoots", &tables::hoots},       {"ivrnodes", &tables::ivrnodes},
        {"acds", &tables::acds},             {"conferences", &tables::conferences}, {"colines", &tables::colines},
        {"callingcards", &tables::callingcards}, {"hunts", &tables::hunts},   {"srvflags", &tables::srvflags},
        {"alerts", &tables::alerts},         {"orbits", &tables::orbits},
    };
    for (const case_& c : cases) {
        for (const std::string& f : c.gone)
            make_file(f);
        for (const std::string& f : c.kept)
            make_file(f);
        // Each pass deletes its account again, so the number 70 can serve for all the cases.
        const int32_t account = add_typed(d_, c.type, "70", c.values);
        const int32_t row = type_row(account);
        calls.clear();
        delete_user(account);
        // Row ids of different tables have nothing to do with each other, so the id has to be
        // checked in the table of this very type.
        EXPECT_FALSE(by_type.at(c.type)->exists(row)) << c.type;
        EXPECT_FALSE(tables::users.exists(account)) << c.type;
        for (const std::string& f : c.gone)
            EXPECT_FALSE(file_there(f)) << c.type << " " << f;
        for (const std::string& f : c.kept)
            EXPECT_TRUE(file_there(f)) << c.type << " " << f;
    }
}

TEST_F(account_deletion, conference_rooms_drop_their_schedules_first)
{
    const int32_t room = add_typed(d_, "conferences", "800");
    const int32_t row = type_row(room);
    // The id column of a schedule holds the conferences row and not the account, so the schedules
    // have to be found by the type row. The schedule with row + 1 belongs to a different row and
    // has to survive.
    const int32_t s1 = add_row(tables::schedules, {{"id", id(row)}, {"name", "weekly"}});
    const int32_t s2 = add_row(tables::schedules, {{"id", id(row)}, {"name", "daily"}});
    const int32_t other = add_row(tables::schedules, {{"id", id(row + 1)}});
    // Notes the state at the time of the call: this is the only room, so a size of zero would mean
    // that its row went before the schedules, and the line would end in "gone". The schedule row
    // is removed as well, so a lookup repeated after a call finds one schedule less.
    accounts_neighbours.schedule_remove = [](int32_t schedule) {
        record("schedule_remove " + id(schedule) + " room " + (tables::conferences.size() ? "there" : "gone"));
        tables::schedules.remove(schedule);
    };
    calls.clear();
    delete_user(room);
    std::vector<std::string> removals;
    // Other services write to the same list, so the lines are picked by prefix. The recorder of
    // scheduled_calls_remove uses the same prefix; a line from it would land here too and fail the
    // comparison.
    for (const std::string& c : calls)
        if (c.rfind("schedule_remove", 0) == 0)
            removals.push_back(c);
    EXPECT_EQ(removals, (std::vector<std::string>{"schedule_remove " + id(s1) + " room there",
                                                  "schedule_remove " + id(s2) + " room there"}));
    EXPECT_FALSE(tables::conferences.exists(row));
    EXPECT_TRUE(tables::schedules.exists(other));
}

TEST_F(account_deletion, names_go_one_by_one_and_the_last_takes_the_account)
{
    test_support::log_capture log(log_category_config, 1);
    const int32_t o = add_domain("other.example");
    const int32_t u = add_typed(d_, "hunts", "10");
    const int32_t primary = tables::users.get(u, "alias").to_int();
    const int32_t second = add_alias(u, o, "11");
    const int32_t third = add_alias(u, d_, "12");

    delete_alias(third);
    EXPECT_EQ(tables::users.get(u, "alias").to_int(), primary) << "a secondary name changes nothing else";
    // The line shows the primary address of the account, so it reads 10 although 12 is the name
    // being removed.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"1 Deleting user with alias 10@pbx.example"});

    delete_alias(primary);
    EXPECT_EQ(tables::users.get(u, "alias").to_int(), second);
    EXPECT_EQ(tables::users.get(u, "domain").to_int(), o) << "the new primary name's domain";
    EXPECT_EQ(str(account_address(u)), "11@other.example");
    // Written.
    tables::users.load(tables::users.directory);
    // Loading the table again from its directory replaces what was held in memory, so this shows
    // that the new primary name was stored.
    EXPECT_EQ(tables::users.get(u, "alias").to_int(), second);

    log.clear();
    // The last name takes the account with it, so the type row has to be known before the call.
    const int32_t row = type_row(u);
    delete_alias(second);
    EXPECT_FALSE(tables::users.exists(u));
    EXPECT_FALSE(tables::hunts.exists(row));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1 Deleting user with alias 11@other.example",
                                                     "1 Deleted user with id " + id(u)}));

    // A row that is gone logs its line and changes nothing.
    log.clear();
    const int32_t keep = add_typed(d_, "hunts", "20");
    delete_alias(second);
    // With the alias row gone there is neither a name nor a domain to print, which leaves the bare
    // @.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"1 Deleting user with alias @"});
    EXPECT_TRUE(tables::users.exists(keep));
}

TEST_F(account_deletion, all_names_of_an_account)
{
    test_support::log_capture log(log_category_config, 1);
    const int32_t u = add_typed(d_, "extensions", "30");
    add_alias(u, d_, "31");
    add_alias(u, d_, "32");
    const int32_t other = add_typed(d_, "extensions", "33");
    // Three names give three alias lines, and the removal of the last name brings the line for the
    // account. That line therefore has to appear once and at the very end.
    delete_account_aliases(u);
    EXPECT_FALSE(tables::users.exists(u));
    EXPECT_EQ(tables::user_alias.count("user", shared_string(u)), 0);
    EXPECT_TRUE(tables::users.exists(other));
    EXPECT_EQ(log.count("1 Deleted user with id " + id(u)), 1);
    // Counts by prefix, adding each comparison as 0 or 1. The addresses are not compared, so the
    // test does not fix the order in which the names go.
    int alias_lines = 0;
    for (const std::string& l : log.lines())
        alias_lines += l.rfind("1 Deleting user with alias ", 0) == 0;
    EXPECT_EQ(alias_lines, 3) << log.all();
    EXPECT_EQ(log.lines().back(), "1 Deleted user with id " + id(u));
}

TEST_F(account_deletion, reset_and_cleanup_keep_what_they_promise)
{
    struct case_ {
        const char* what;
        bool cleanup;
        // Passed on to reset_extension. cleanup_extension takes no such argument; there the field
        // just tells the check of the password history what to expect.
        bool keep;
        // Expected values of: password web_pass mb_pin euse max_regs ldap_pass dnd
        std::vector<std::string> values;
        const char* audit;
    } cases[] = {
        {"reset", false, false, {"", "", "", "", "", "", ""}, "Reset extension"},
        {"reset keeping", false, true, {"Sip-pass1", "Web-pass2", "1234", "hotel", "3", "", ""}, "Reset extension"},
        {"cleanup", true, true, {"Sip-pass1", "Web-pass2", "1234", "hotel", "", "ldap-pass", ""}, "Cleanup extension"},
    };
    // The order has to match the values in the cases, which are compared by index. Two columns
    // tell the keeping reset from the cleanup: max_regs keeps its 3 in the reset and is emptied by
    // the cleanup, while ldap_pass is emptied by the reset and kept by the cleanup.
    const char* columns[] = {"password", "web_pass", "mb_pin", "euse", "max_regs", "ldap_pass", "dnd"};
    for (const case_& c : cases) {
        // Accounts and phones outlive their pass, so each case takes a number and a phone address
        // of its own.
        const int32_t e = add_typed(d_, "extensions", c.cleanup ? "60" : c.keep ? "61" : "62");
        // The password is set twice to give the history an older entry, which must not be there
        // afterwards. The dnd setting and the greeting are cleared in all three cases.
        for (auto [column, value] : std::vector<std::pair<const char*, const char*>>{
                 {"password", "Old-pass0"}, {"password", "Sip-pass1"}, {"web_pass", "Web-pass2"},
                 {"mb_pin", "1234"}, {"euse", "hotel"}, {"max_regs", "3"}, {"ldap_pass", "ldap-pass"},
                 {"dnd", "true"}, {"personal_greetings", "hello"}})
            set_account_setting(e, column, value);
        const std::string E = id(e);
        make_file("recordings/name" + E + ".wav");
        // The file name contains a word from personal_greetings. The operation empties that
        // setting too, so it has to work out the file names before the words are lost.
        make_file("recordings/personal" + E + "-hello.wav");
        add_message(e, "recordings/m" + E + ".wav", "recordings/m" + E + ".mp3");
        add_record(tables::cdre, {{"u", E}});
        add_row(tables::adrbook, {{"user", E}});
        const int32_t phone = add_phone(c.cleanup ? "000413CCCCCC" : c.keep ? "000413DDDDDD" : "000413EEEEEE", E);
        fake_session session;
        session.variables = {{"ipadr", "192.0.2.9"}, {"login_name", "front-desk"}};
        calls.clear();

        if (c.cleanup)
            cleanup_extension(e, as_session(session));
        else
            reset_extension(e, as_session(session), c.keep);

        for (size_t i = 0; i < std::size(columns); ++i)
            EXPECT_EQ(str(get_account_setting(e, columns[i])), c.values[i]) << c.what << " " << columns[i];
        EXPECT_EQ(str(get_account_setting(e, "personal_greetings")), "") << c.what;
        // The password history holds only what was set back.
        EXPECT_EQ(ext(e, "sip_hist").size(), c.keep ? 64u : 0u) << c.what;
        EXPECT_FALSE(file_there("recordings/name" + E + ".wav")) << c.what;
        EXPECT_FALSE(file_there("recordings/personal" + E + "-hello.wav")) << c.what;
        EXPECT_FALSE(file_there("recordings/m" + E + ".mp3")) << c.what;
        EXPECT_EQ(tables::messages.count("user", ss(E)), 0) << c.what;
        EXPECT_EQ(tables::adrbook.count("user", ss(E)), 0) << c.what;
        // Another difference between the operations: the cdre row survives a cleanup and goes with
        // either kind of reset.
        EXPECT_EQ(tables::cdre.count("u", ss(E)), c.cleanup ? 1 : 0) << c.what;
        EXPECT_TRUE(tables::users.exists(e)) << c.what;

        // Phones: a cleanup empties their button layouts, a reset leaves them.
        EXPECT_EQ(str(tables::macs.get(phone, "buttons")), c.cleanup ? "" : "[1]") << c.what;
        EXPECT_EQ(str(tables::macs.get(phone, "templ")), c.cleanup ? "" : "5") << c.what;
        EXPECT_EQ(called("phone_buttons " + id(phone) + " ''"), c.cleanup) << c.what;

        const int32_t audit = tables::extlog.find("u", ss(E));
        // The reads below need a real row, hence an assertion. If it fails it leaves the whole
        // test, and the remaining cases do not run.
        ASSERT_GT(audit, 0) << c.what;
        EXPECT_EQ(str(tables::extlog.get(audit, "m")), c.audit);
        EXPECT_EQ(str(tables::extlog.get(audit, "w")), "front-desk");
    }
}

TEST_F(account_deletion, recordings_of_an_extension)
{
    const int32_t e = add_typed(d_, "extensions", "90", {{"personal_greetings", "a b"}, {"dnd", "true"}});
    const std::string E = id(e);
    for (const std::string& f : {"recordings/name" + E + ".wav", "recordings/personal" + E + "-a.wav",
                                 "recordings/personal" + E + "-b.wav"})
        make_file(f);
    const int32_t m1 = add_message(e, "recordings/v1.wav", "");
    const int32_t m2 = add_message(e, "recordings/v2.wav", "recordings/v2.mp3");
    // The list is compared as a whole further down, so no line from the setup may be left in it.
    calls.clear();
    delete_extension_recordings(e);
    EXPECT_FALSE(file_there("recordings/name" + E + ".wav"));
    EXPECT_FALSE(file_there("recordings/personal" + E + "-a.wav"));
    EXPECT_FALSE(file_there("recordings/personal" + E + "-b.wav"));
    // Messages go through the mailbox, which keeps what is still needed.
    EXPECT_EQ(calls, (std::vector<std::string>{"message_delete " + id(m1), "message_delete " + id(m2),
                                               "mwi_update " + E}));
    // The message files are not deleted by the function itself: it hands each message on by its
    // row id and asks for one mwi_update after the last. This differs from delete_user and
    // reset_extension, after which the message files are gone.
    EXPECT_TRUE(file_there("recordings/v2.mp3"));
    EXPECT_EQ(ext(e, "dnd"), "true") << "settings untouched";
}

// Values of rows that tenants edit never delete anything outside the data
// directory, whatever the operation.
TEST_F(account_deletion, files_outside_the_data_directory_survive)
{
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char name[] = "/tmp/pbx_outside_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string outside = name;
    const std::string victim = outside + "/victim";
    // For /tmp/pbx_outside_ab12cd this gives ../pbx_outside_ab12cd/victim, which leads to the same
    // file from a data directory that lies directly in /tmp.
    const std::string relative = "../" + std::filesystem::path(outside).filename().string() + "/victim";
    make_file(victim);
    make_file("recordings/inside.wav");
    test_support::log_capture log(log_category_general, 1);

    // wf2 and wf4 name the same file. The spelling with /./ is refused even though it would end up
    // inside, so the file goes because of wf4. wf3 has backslashes in place of slashes and is
    // refused as well.
    const int32_t attendant =
        add_typed(d_, "attendants", "1", {{"wavfile", victim}, {"wf1", relative}, {"wf2", "recordings/./inside.wav"},
                                          {"wf3", "recordings\\..\\..\\victim"}, {"wf4", "recordings/inside.wav"}});
    delete_user(attendant);
    const int32_t e = add_typed(d_, "extensions", "2", {{"personal_greetings", "../../x /etc/passwd ok"}});
    add_row(tables::messages, {{"user", id(e)}, {"filename", victim}, {"mp3", relative}});
    fake_session session;
    // The reset meets the message row and refuses both of its files. The row is gone after that,
    // so delete_user adds no more lines: four from the attendant and two from the message make the
    // six expected below.
    reset_extension(e, as_session(session), false);
    delete_user(e);

    EXPECT_TRUE(file_there(victim));
    EXPECT_FALSE(file_there("recordings/inside.wav")) << "paths the system writes stay deletable";
    std::vector<std::string> refused;
    for (const std::string& l : log.lines())
        if (l.find("Cannot remove file") != std::string::npos)
            refused.push_back(l);
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "1 Cannot remove file " + victim, "1 Cannot remove file " + relative,
                           "1 Cannot remove file recordings/./inside.wav",
                           "1 Cannot remove file recordings\\..\\..\\victim", "1 Cannot remove file " + victim,
                           "1 Cannot remove file " + relative}))
        << "greeting words that hold a path are skipped without a line";
    // The directory is the test's own, so it is removed here. The checks above are EXPECTs, so the
    // run gets this far even when one of them fails.
    std::filesystem::remove_all(outside);
}

TEST_F(account_deletion, ids_that_name_nothing_or_another_type)
{
    // Deleting an account that is gone empties what is left of it.
    add_row(tables::adrbook, {{"user", "999"}});
    // This row has a domain but no account. A deletion that took 0 for an id like any other would
    // remove it, while the row for 999 has to go although no such account exists.
    add_row(tables::adrbook, {{"user", "0"}, {"domain", id(d_)}});
    delete_user(999);
    EXPECT_EQ(tables::adrbook.count("user", "999"), 0);
    delete_user(0);
    delete_user(-4);
    EXPECT_EQ(tables::adrbook.count("user", "0"), 1) << "id 0 is no account";
    // No check follows these calls; they just have to return without an exception or a crash.
    delete_alias(0);
    delete_alias(-1);
    delete_account_aliases(0);

    // A reset of an account that is no extension leaves the extension row
    // that happens to have the same row id alone.
    const int32_t e = add_typed(d_, "extensions", "5", {{"dnd", "true"}});
    const int32_t hunt = add_typed(d_, "hunts", "6");
    // Gives the hunt the row number of the extension. If the operations followed the id without
    // looking at the type first, they would clear dnd of the wrong account.
    tables::users.set(hunt, "id", shared_string(type_row(e)), true, false);
    fake_session session;
    reset_extension(hunt, as_session(session), false);
    cleanup_extension(hunt, as_session(session));
    EXPECT_EQ(ext(e, "dnd"), "true");
}

} // namespace

} // namespace account_deletion_test_cpp
