/*
 * Runs the upgrade steps on tables, settings and files prepared in the older form, then checks the
 * cells, files and log lines they leave behind. Account settings pass through fake_get and
 * fake_set, which follow an account's row in the users table to the row of its own type. Steps
 * that depend on the version need it written to the settings and then loaded with
 * read_stored_version before they run. Helpers return row ids, and an account's id must not be
 * confused with the id of its extension or agent group row.
 */
#include "db/migrations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/logging.h"
#include "data_root.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "db/table_registry.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace migrations_test_cpp {

using namespace pbx;
using db_test::read_file;
using db_test::write_file;

namespace {

constexpr int setting_version = 65;
// Gets one entry for each write fake_set sees to cell_dis or cell_in, whatever the value, so a
// test can count writes that leave the cell unchanged.
std::vector<std::string> cell_updates;

shared_string bytes_of(const std::string& s)
{
    return shared_string(s.data(), int(s.size()));
}

std::string get(table& t, int32_t id, const char* column)
{
    return text_of(t.get(id, column));
}

int32_t add_row(table& t, std::vector<std::pair<const char*, std::string>> values)
{
    int32_t id = t.create(true);
    for (const auto& [column, value] : values)
        t.set(id, column, bytes_of(value), true, false);
    return id;
}

// The counterpart of add_row for indexed tables, whose set takes one flag less.
int32_t add_record(indexed_table& t, std::vector<std::pair<const char*, std::string>> values)
{
    int32_t id = t.create(true);
    for (const auto& [column, value] : values)
        t.set(id, column, bytes_of(value), true);
    return id;
}

// The account's per-type row when its table has the column, else its
// "users" row.
table& account_table(int32_t account, const shared_string& column, int32_t& row)
{
    // Account ids and per-type row ids are counted separately, so both ways out must set row. For
    // account 4 of type "extensions" with id 2, a column of that table gives row 2 there, and a
    // column it lacks gives row 4 of users.
    table& typed = find_table(tables::users.get(account, "type"));
    if (typed.column_index(column) >= 0) {
        row = tables::users.get(account, "id").to_int();
        return typed;
    }
    row = account;
    return tables::users;
}

shared_string fake_get(int32_t account, const shared_string& column)
{
    int32_t row = 0;
    table& t = account_table(account, column, row);
    return t.get(row, column);
}

void fake_set(int32_t account, const shared_string& column, const shared_string& value)
{
    // Noted before the write and without comparing old and new values.
    if (column.equals("cell_dis") || column.equals("cell_in"))
        cell_updates.push_back(std::to_string(account) + " " + text_of(column));
    int32_t row = 0;
    table& t = account_table(account, column, row);
    t.set(row, column, value, true, true);
}

class migrations : public db_test::data_root {
protected:
    // The log lines the code under test stores.
    std::optional<test_support::log_capture> log_;
    void SetUp() override
    {
        data_root::SetUp();
        cell_updates.clear();
        db_neighbours.get_account_setting = fake_get;
        db_neighbours.set_account_setting = fake_set;
        define_tables();
        // log_ is optional so that it can be created here, as the last step of the setup, and not
        // together with the fixture.
        log_.emplace(log_category_general, 9);
    }

    void TearDown() override
    {
        data_root::TearDown();
    }

    // Creates the extension row and the users row that points to it, and returns the id of the
    // users row, which is what migrate_account takes.
    int32_t extension(std::vector<std::pair<const char*, std::string>> values)
    {
        int32_t ext = add_row(tables::extensions, values);
        return add_row(tables::users, {{"type", "extensions"}, {"id", std::to_string(ext)}});
    }

    // Goes from the account back to its extension row, so callers pass the id that extension()
    // returned.
    std::string ext_value(int32_t account, const char* column)
    {
        return get(tables::extensions, tables::users.get(account, "id").to_int(), column);
    }

    // Lives from before SetUp until after TearDown, so it is in place before the two account
    // functions are replaced.
    test_support::seam_override<database_neighbours> saved_{db_neighbours};
};

} // namespace

// The number is the first part times 100 plus the second times 10 plus the third, with absent
// parts as 0: "4.9" gives 400 + 90 = 490 and "5.10.0" gives 500 + 100 = 600. Markers below 510 are
// raised to "5.1.0"; equal or higher ones stay.
TEST_F(migrations, version_number_and_marker)
{
    struct case_ {
        const char* stored;
        int number;
        const char* after;
    } cases[] = {
        {"2.0.4", 204, "5.1.0"}, {"5.10.0", 600, "5.10.0"}, {"", 0, "5.1.0"},
        {"5.1.0", 510, "5.1.0"}, {"1", 100, "5.1.0"},       {"4.9", 490, "5.1.0"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(version_number(c.stored), c.number) << c.stored;
        ctrl_write_setting(setting_version, c.stored);
        // Has to follow the write, since this call turns the stored text into stored_version.
        read_stored_version();
        EXPECT_EQ(stored_version, c.number);
        upgrade_version_marker();
        EXPECT_EQ(value(setting_version), c.after) << c.stored;
    }
}

// The first word moves to first_name and the rest stays, so "Ann Lee Smith" becomes "Ann" and "Lee
// Smith", while "Bob" leaves display_name empty. A row that already has a first name is not split.
TEST_F(migrations, version_1_display_names)
{
    int32_t three = add_row(tables::extensions, {{"display_name", "Ann Lee Smith"}});
    int32_t one = add_row(tables::extensions, {{"display_name", "Bob"}});
    int32_t named = add_row(tables::extensions, {{"display_name", "X Y"}, {"first_name", "Z"}});
    ctrl_write_setting(setting_version, "1.2.0");
    read_stored_version();
    upgrade_version_marker();
    EXPECT_EQ(get(tables::extensions, three, "first_name"), "Ann");
    EXPECT_EQ(get(tables::extensions, three, "display_name"), "Lee Smith");
    EXPECT_EQ(get(tables::extensions, one, "first_name"), "Bob");
    EXPECT_EQ(get(tables::extensions, one, "display_name"), "");
    EXPECT_EQ(get(tables::extensions, named, "display_name"), "X Y");
    EXPECT_TRUE(log_->has("0 Upgrading from 1.x to 2.0"));
    EXPECT_EQ(value(setting_version), "5.1.0");
}

TEST_F(migrations, extension_settings)
{
    struct case_ {
        // With bob empty, cfb decides: "Busy" turns bob on and is cleared, while a number or
        // nothing turns it off and stays. A bob that is already set leaves both alone, as the
        // fourth case shows.
        const char* cfb;
        const char* bob;
        // A "*" here, in password or in mb_pin is replaced by a newly made value.
        const char* web_pass;
        const char* password;
        const char* mb_pin;
        // Decides about an empty web_pass: at 2.0.3 it is filled from password, from 2.0.4 on it
        // stays empty.
        const char* version;
        // expected
        const char* bob_after;
        const char* cfb_after;
        const char* web_pass_after; // "16": a new password
        const char* password_after;
        const char* mb_pin_after; // "10": a new PIN
    } cases[] = {
        {"Busy", "", "w", "p", "1", "5.1.0", "true", "", "w", "p", "1"},
        {"", "", "w", "p", "1", "5.1.0", "false", "", "w", "p", "1"},
        {"123", "", "w", "p", "1", "5.1.0", "false", "123", "w", "p", "1"},
        {"busy", "false", "w", "p", "1", "5.1.0", "false", "busy", "w", "p", "1"},
        {"", "true", "*", "*", "*", "5.1.0", "true", "", "16", "16", "10"},
        {"", "true", "", "secret", "1", "2.0.3", "true", "", "secret", "secret", "1"},
        {"", "true", "", "secret", "1", "2.0.4", "true", "", "", "secret", "1"},
    };
    for (const case_& c : cases) {
        // Written and read anew in each round, because stored_version would otherwise keep the
        // value of the case before.
        ctrl_write_setting(setting_version, c.version);
        read_stored_version();
        int32_t a = extension({{"cfb", c.cfb}, {"bob", c.bob}, {"web_pass", c.web_pass}, {"password", c.password},
                               {"mb_pin", c.mb_pin}, {"dial_plan", "7"}, {"cell_dis", "x"}});
        migrate_account(a);
        std::string what = std::string(c.cfb) + "/" + c.web_pass + "/" + c.version;
        EXPECT_EQ(ext_value(a, "bob"), c.bob_after) << what;
        EXPECT_EQ(ext_value(a, "cfb"), c.cfb_after) << what;
        // "16" and "10" are markers for a length, not values to compare, because the text of a new
        // password or PIN is not known beforehand.
        auto check = [&](const char* column, const char* expected) {
            std::string v = ext_value(a, column);
            if (std::string(expected) == "16" || std::string(expected) == "10") {
                EXPECT_EQ(v.size(), std::string(expected) == "16" ? 16u : 10u) << what << " " << column;
                EXPECT_NE(v, "*");
            } else {
                EXPECT_EQ(v, expected) << what << " " << column;
            }
        };
        check("web_pass", c.web_pass_after);
        check("password", c.password_after);
        check("mb_pin", c.mb_pin_after);
        // The dial plan moves to the account row.
        EXPECT_EQ(get(tables::users, a, "dial_plan"), "7");
        EXPECT_EQ(ext_value(a, "dial_plan"), "");
    }
    // Two writes for each migrated account, 14 for the seven cases, though no case expects a
    // certain value in those cells.
    EXPECT_EQ(cell_updates.size(), 2 * std::size(cases));
}

// Three starting points: a greeting file without a number, no file but a number already set, and a
// full file name in the cell. The first is renamed to end in "-1", the second keeps its 3, and the
// third is cut down to the number 4.
TEST_F(migrations, personal_greetings)
{
    int32_t with_file = extension({{"name_use", "personal"}});
    int32_t without = extension({{"name_use", "personal"}, {"personal", "3"}});
    int32_t old_name = extension({});
    write_file("recordings/personal" + std::to_string(with_file) + ".wav", "RIFF1");
    write_file("recordings/name" + std::to_string(with_file) + ".wav", "NAME");
    // Set afterwards because the name contains the account id, which is known only once
    // extension() has returned. The file itself is never created, so the 4 has to come from the
    // text.
    tables::extensions.set(tables::users.get(old_name, "id").to_int(), "personal",
                           bytes_of("recordings/personal" + std::to_string(old_name) + "-4.wav"), true, true);
    for (int32_t a : {with_file, without, old_name})
        migrate_account(a);
    EXPECT_EQ(read_file("recordings/personal" + std::to_string(with_file) + "-1.wav"), "RIFF1");
    EXPECT_FALSE(std::filesystem::exists("recordings/personal" + std::to_string(with_file) + ".wav"));
    EXPECT_EQ(ext_value(with_file, "personal"), "1");
    EXPECT_EQ(ext_value(with_file, "name_use"), "true");
    EXPECT_EQ(ext_value(without, "personal"), "3");
    // The same "personal" becomes "true" for the account with files and "false" for the one
    // without.
    EXPECT_EQ(ext_value(without, "name_use"), "false");
    EXPECT_EQ(ext_value(old_name, "personal"), "4");
}

TEST_F(migrations, agent_groups_and_trunks)
{
    // "10/5" is split at the slash into limit 10 and delay 5. Without a slash both cells stay as
    // they are, so the existing delay of 2 survives.
    int32_t split = add_row(tables::acds, {{"speed_limit", "10/5"}});
    int32_t plain = add_row(tables::acds, {{"speed_limit", "10"}, {"delay", "2"}});
    for (int32_t acd : {split, plain})
        migrate_account(add_row(tables::users, {{"type", "acds"}, {"id", std::to_string(acd)}}));
    EXPECT_EQ(get(tables::acds, split, "speed_limit"), "10");
    EXPECT_EQ(get(tables::acds, split, "delay"), "5");
    EXPECT_EQ(get(tables::acds, plain, "speed_limit"), "10");
    EXPECT_EQ(get(tables::acds, plain, "delay"), "2");

    int32_t empty = add_row(tables::trunks, {{"hpai", "p"}, {"user_defined_hdr", "X: 1"}});
    // One header template that is already filled is enough to leave the whole row alone: hpai
    // keeps "p" and hru stays empty, whereas the row above gets its templates and loses both old
    // cells.
    int32_t set = add_row(tables::trunks, {{"hf", "{from}"}, {"hpai", "p"}});
    fill_trunk_header_templates();
    // Reading the row again replaces what is in memory, so the checks that follow look at the
    // stored values.
    tables::trunks.read_row(empty); // saved
    EXPECT_EQ(get(tables::trunks, empty, "hru"), "{request-uri}");
    EXPECT_EQ(get(tables::trunks, empty, "hf"), "{from}");
    EXPECT_EQ(get(tables::trunks, empty, "ht"), "{to}");
    EXPECT_EQ(get(tables::trunks, empty, "hpai"), "");
    EXPECT_EQ(get(tables::trunks, empty, "user_defined_hdr"), "");
    EXPECT_EQ(get(tables::trunks, set, "hpai"), "p");
    EXPECT_EQ(get(tables::trunks, set, "hru"), "");
}

TEST_F(migrations, retired_settings_move_into_domains)
{
    write_file("pbx.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config><record_start>*81</record_start>"
                          "<mailbox_call>*97</mailbox_call><max_tar>5</max_tar></pbx-config>");
    ctrl_load_settings();
    int32_t a = add_row(tables::domains, {{"name", "a"}});
    // record_end does not occur in the file, yet its empty value has to replace "old": the domain
    // takes over the setting even when it is empty.
    int32_t b = add_row(tables::domains, {{"name", "b"}, {"record_end", "old"}});
    move_retired_settings();
    for (int32_t d : {a, b}) {
        EXPECT_EQ(get(tables::domains, d, "record_start"), "*81");
        EXPECT_EQ(get(tables::domains, d, "record_end"), "");
        EXPECT_EQ(get(tables::domains, d, "mailbox_call"), "*97");
    }
    // Read from disk again, to show that the moved settings have left the file while max_tar,
    // which is not moved, is still in it.
    std::string file = read_file("pbx.xml");
    EXPECT_EQ(file.find("<record_start>"), std::string::npos);
    EXPECT_EQ(file.find("<mailbox_call>"), std::string::npos);
    EXPECT_NE(file.find("<max_tar>5</max_tar>"), std::string::npos);
}

TEST_F(migrations, days_of_records_and_recordings)
{
    // A day has 86400 seconds, so 86400.5 falls on the second day, 19700102. The next record shows
    // that a day already present is not computed again.
    int32_t cdre = add_record(tables::cdre, {{"u", "3"}, {"s", "86400.5"}});
    int32_t dated = add_record(tables::cdre, {{"u", "3"}, {"s", "86400.5"}, {"sd", "20200101"}});
    fill_cdre_days();
    EXPECT_EQ(text_of(tables::cdre.get(cdre, "sd")), "19700102");
    EXPECT_EQ(text_of(tables::cdre.get(dated, "sd")), "20200101");

    int32_t d1 = add_row(tables::domains, {{"name", "a"}});
    std::string d = std::to_string(d1);
    add_record(tables::cdri, {{"cid", "c1"}, {"d", d}, {"f", "from1"}, {"t", "to1"}});
    add_record(tables::cdri, {{"cid", "c2"}, {"d", "99"}});
    write_file("recordings/r1.wav", "1");
    write_file("recordings/r2.wav", "2");
    write_file("recordings/r3.wav", "3");
    int32_t placed = add_record(tables::recs, {{"c", "c1"}, {"d", d}, {"t", "172800.0"}, {"f", "recordings/r1.wav"}});
    // Names c2, whose cdri record carries 99 and not the domain given here, so this recording
    // cannot be upgraded and is deleted together with its file.
    int32_t foreign = add_record(tables::recs, {{"c", "c2"}, {"d", d}, {"t", "1.0"}, {"f", "recordings/r2.wav"}});
    int32_t zero = add_record(tables::recs, {{"c", "c1"}, {"d", d}, {"t", "1.0"}, {"r", "00000000"},
                                             {"f", "recordings/r3.wav"}});
    // 259200 is three full days, hence 19700104. In this table "00000000" is replaced even with
    // one domain, unlike in recs.
    int32_t call = add_record(tables::cdr, {{"d", d}, {"t0", "259200.0"}});
    int32_t zero_call = add_record(tables::cdr, {{"d", d}, {"t0", "259200.0"}, {"y", "00000000"}});

    upgrade_recordings(); // one domain: the "00000000" recording stays
    EXPECT_EQ(text_of(tables::recs.get(placed, "r")), "19700103");
    EXPECT_EQ(text_of(tables::recs.get(placed, "F")), "from1");
    EXPECT_EQ(text_of(tables::recs.get(placed, "T")), "to1");
    EXPECT_FALSE(tables::recs.exists(foreign));
    EXPECT_FALSE(std::filesystem::exists("recordings/r2.wav"));
    EXPECT_TRUE(log_->has("0 Could not upgrade call recording recordings/r2.wav, deleting it"));
    EXPECT_EQ(text_of(tables::recs.get(zero, "r")), "00000000");
    EXPECT_EQ(text_of(tables::cdr.get(call, "y")), "19700104");
    EXPECT_EQ(text_of(tables::cdr.get(zero_call, "y")), "19700104");

    // The second domain is what changes the outcome for the "00000000" recording: 1.0 lies on the
    // first day, so it now gets 19700101 and keeps its file.
    add_row(tables::domains, {{"name", "b"}});
    upgrade_recordings(); // two domains: placed again
    EXPECT_EQ(text_of(tables::recs.get(zero, "r")), "19700101");
    EXPECT_TRUE(std::filesystem::exists("recordings/r3.wav"));
}

} // namespace migrations_test_cpp
