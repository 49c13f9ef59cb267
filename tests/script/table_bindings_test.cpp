// The table, domain, account and number functions of system, called from
// scripts through the table handles of internals.js.
#include "script/bindings/table_bindings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/number_forms.h"
#include "call/dialplan/languages.h"
#include "call/dialplan/rule_sets.h"
#include "db/neighbours.h"
#include "db/row_file.h"
#include "db/schema.h"
#include "script_fixture.h"
#include "support/seam_override.h"

namespace table_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class table_bindings : public script_fixture {
protected:
    // The base class goes first, then the counter is zeroed, as static members outlive the fixture
    // object of a single test. Without that, the exact counts in the accountSet test would depend
    // on which tests ran before.
    void SetUp() override
    {
        script_fixture::SetUp();
        rebuilds = 0;
        db_neighbours.sms_number_map_rebuild = [] { ++rebuilds; };
    }

    // Looks at the disk only. A row can exist in memory without a file, and the addRow test relies
    // on telling the two apart.
    static bool row_file_exists(const table& t, int32_t id)
    {
        return std::filesystem::exists(str(row_file_path(t.directory, id)));
    }

    // Static, so that the hook can count without capturing the fixture object.
    static inline int rebuilds = 0;
    // Members are constructed before SetUp runs, so this one takes hold of db_neighbours before
    // the counting hook is put in.
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
};

std::string n(int32_t value) { return std::to_string(value); }

// Goes through the full life of a row for each name: add, find by id, find in the list, remove,
// and gone again. A table that can be reached but does not support one of these steps fails with
// its name in the message.
TEST_F(table_bindings, every_script_table_is_reached_through_a_handle)
{
    // Each table takes a row, shows it and gives it back.
    const char* names[] = {
        "domains", "domain_alias", "users", "user_alias", "registrations", "regidx", "fcmregs", "dial_plan",
        "dial_plan_entry", "extensions", "attendants", "callingcards", "autocallback", "trunks", "hunts", "hoots",
        "srvflags", "ivrnodes", "alerts", "acds", "conferences", "orbits", "schedules", "wipers", "adrbook",
        "cobjs", "messages", "colines", "mohs", "pnp_parms", "accesslist", "webpages", "macs", "btmpl", "cells",
        "certificates", "legs", "locations", "images", "billcfg", "billdata", "syncedcontacts",
        // indexed
        "billcdr", "gstatm", "astatm", "gstatw", "astatw", "gstatd", "astatd", "gstath", "astath", "login",
        "weblogin", "extlog", "emails"};
    // Guards the list itself: a name lost or added by accident changes the size. Whoever adds a
    // table here has to raise the number too.
    ASSERT_EQ(std::size(names), 55u);
    for (const char* name : names) {
        const std::string t = "Table('" + std::string(name) + "')";
        const std::string id = eval(t + ".addRow(true)");
        // Zero is the answer for a table that scripts cannot reach, so the id must be above it.
        // The assertion ends the test at once, since the steps below make no sense without a row.
        ASSERT_GT(std::stoi(id), 0) << name;
        EXPECT_EQ(eval(t + ".has(" + id + ")"), "true") << name;
        EXPECT_EQ(eval(t + ".search().indexOf(" + id + ") >= 0"), "true") << name;
        eval(t + ".removeRow(" + id + ")");
        EXPECT_EQ(eval(t + ".has(" + id + ")"), "false") << name;
    }
}

TEST_F(table_bindings, other_tables_give_the_empty_results)
{
    // A real row in admins gives the refusals a meaning: has answers false and get answers ""
    // although the row and its name exist.
    const int32_t admin = tables::admins.create(true);
    tables::admins.set(admin, "name", "root", true, false);
    for (const char* name : {"admins", "audiofiles", "cdr", "cdre", "cdri", "cdrt", "chat", "outbounds", "recs", "",
                             "no_such_table"}) {
        const std::string t = "Table('" + std::string(name) + "')";
        EXPECT_EQ(eval(t + ".addRow(true)"), "0") << name;
        EXPECT_EQ(eval(t + ".get(" + n(admin) + ", 'name')"), "") << name;
        EXPECT_EQ(eval(t + ".has(" + n(admin) + ")"), "false") << name;
        EXPECT_EQ(eval(t + ".count()"), "0") << name;
        EXPECT_EQ(eval(t + ".search().length"), "0") << name;
        // A refused set still returns the handle, so a chain of calls in a script does not break
        // off.
        EXPECT_EQ(eval("var h = " + t + "; h.set(" + n(admin) + ", 'name', 'x') === h"), "true") << name;
        eval(t + ".removeRow(" + n(admin) + ")");
    }
    // Read on the C++ side, the name is still root: neither the set nor the removeRow from the
    // loop got through. The table name is checked on each call and not when the handle is made, as
    // the hand-made handle below gets nothing either.
    EXPECT_EQ(str(tables::admins.get(admin, "name")), "root");
    // A handle is any object with a name.
    EXPECT_EQ(eval("system.tableGet.call({name: 'admins'}, " + n(admin) + ", 'name')"), "");
}

// Conditions are pairs of column and value. Both functions take none, one or two pairs; search
// takes a third, where count gives 0. An odd number of arguments, or more than three pairs, yields
// the empty result and no error.
TEST_F(table_bindings, search_and_count_by_argument_count)
{
    const int32_t d = add_domain("a.test");
    const int32_t e1 = add_account(d, "extensions", "41");
    const int32_t e2 = add_account(d, "extensions", "42");
    // A third account of another type, so that a search for extensions has something to leave out.
    add_account(d, "hunts", "50");
    // Results are expected in ascending order of id, joined by commas as join() writes them.
    const std::string ids = n(e1) + "," + n(e2);
    const std::string dom = "'domain', '" + n(d) + "'";
    struct case_ {
        std::string arguments;
        std::string search;
        std::string count;
    } cases[] = {
        {dom + ", 'type', 'extensions'", ids, "2"},
        {dom + ", 'type', 'extensions', 'alias'", "", "0"},
        {"'type', 'extensions', 'domain'", "", "0"},
        {"'type'", "", "0"},
        {dom + ", 'type', 'extensions', 'id', '" + str(tables::users.get(e2, "id")) + "'", n(e2), "0"},
        {dom + ", 'type', 'extensions', 'id', '1', 'x'", "", "0"},
        {dom + ", 'type', 'extensions', 'id', '1', 'x', 'y'", "", "0"},
        {"'type', 'hunts'", n(tables::users.find("type", "hunts")), "1"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(eval("Table('users').search(" + c.arguments + ").join()"), c.search) << c.arguments;
        EXPECT_EQ(eval("Table('users').count(" + c.arguments + ")"), c.count) << c.arguments;
    }
    // Without conditions all rows count: two extensions and one hunt group.
    EXPECT_EQ(eval("Table('users').count()"), "3");
    // The hunts account was created right after e2, so its row in users has the next id. Adding
    // another account between the two would break this expectation.
    EXPECT_EQ(eval("Table('users').search().join()"), n(e1) + "," + n(e2) + "," + n(e2 + 1));

    // Four arguments on an indexed table count nothing; two do.
    const int32_t mail = tables::emails.create(true);
    tables::emails.set(mail, "adr", "x@a.test", true);
    tables::emails.set(mail, "domain", "a", true);
    EXPECT_EQ(eval("Table('emails').count('adr', 'x@a.test')"), "1");
    // The same true condition given twice matches the row both times, so the 0 comes from the
    // number of arguments and not from the values.
    EXPECT_EQ(eval("Table('emails').count('adr', 'x@a.test', 'adr', 'x@a.test')"), "0");
    EXPECT_EQ(eval("Table('emails').count()"), "1");
    EXPECT_EQ(eval("Table('emails').search('adr', 'x@a.test').join()"), n(mail));
}

TEST_F(table_bindings, set_stores_text_and_chains)
{
    const int32_t d = add_domain("a.test");
    const int32_t e = add_account(d, "extensions", "41");
    // The row in extensions has an id of its own, apart from e, which is the row in users. The
    // table handle needs the former.
    const int32_t row = type_row(e);
    const std::string t = "Table('extensions')";
    // Comparing with h shows that each set returns the very same handle and not a new one. The
    // second value is a number on purpose.
    EXPECT_EQ(eval("var h = " + t + "; h.set(" + n(row) + ", 'first_name', 'Ann').set(" + n(row) +
                   ", 'display_name', 7) === h"),
              "true");
    EXPECT_EQ(ext(e, "first_name"), "Ann");
    // The 7 was not turned into the text "7". Only strings are stored as given; the chain goes on
    // regardless.
    EXPECT_EQ(ext(e, "display_name"), "");
    EXPECT_EQ(eval(t + ".get(" + n(row) + ", 'first_name')"), "Ann");
    // The column left out is the empty name.
    EXPECT_EQ(eval(t + ".get(" + n(row) + ")"), "");
    // tableSet wrote the row file: a reload shows the value.
    tables::extensions.load(tables::extensions.directory);
    EXPECT_EQ(ext(e, "first_name"), "Ann");

    // A missing row stays missing.
    EXPECT_EQ(eval(t + ".set(" + n(row + 100) + ", 'first_name', 'Bo') && " + t + ".has(" + n(row + 100) + ")"),
              "false");
    // The handle returned by set is truthy, so the && above went on to has, and its false became
    // the result. The same is checked here past the script layer: no row was created by writing to
    // it.
    EXPECT_FALSE(tables::extensions.exists(row + 100));
}

TEST_F(table_bindings, set_temp_changes_memory_only)
{
    const int32_t d = add_domain("a.test");
    // The fixture leaves Ann in the row file, which is what the reload below brings back.
    const int32_t e = add_account(d, "extensions", "41", {{"first_name", "Ann"}});
    const int32_t row = type_row(e);
    const std::string t = "Table('extensions')";
    // Only tells that something is returned, so that setTemp can be chained like set.
    EXPECT_EQ(eval(t + ".setTemp(" + n(row) + ", 'first_name', 'Bo') === undefined"), "false");
    EXPECT_EQ(eval(t + ".get(" + n(row) + ", 'first_name')"), "Bo");
    // Loading replaces the rows in memory with those on disk. Bo was never written, so Ann
    // returns; after a plain set the new value would have survived this step.
    tables::extensions.load(tables::extensions.directory);
    EXPECT_EQ(eval(t + ".get(" + n(row) + ", 'first_name')"), "Ann");
}

TEST_F(table_bindings, add_row_writes_its_file_only_when_asked)
{
    const int32_t unsaved = std::stoi(eval("Table('adrbook').addRow(false)"));
    const int32_t saved = std::stoi(eval("Table('adrbook').addRow(true)"));
    ASSERT_GT(unsaved, 0);
    // The row without a file takes up its id all the same, so the next row does not get it again.
    EXPECT_NE(saved, unsaved);
    EXPECT_TRUE(tables::adrbook.exists(unsaved));
    EXPECT_FALSE(row_file_exists(tables::adrbook, unsaved));
    EXPECT_TRUE(row_file_exists(tables::adrbook, saved));
    // Anything but true is no save.
    const int32_t truthy = std::stoi(eval("Table('adrbook').addRow(1)"));
    // 1 is truthy in JavaScript, yet only the boolean true saves.
    EXPECT_FALSE(row_file_exists(tables::adrbook, truthy));
}

// The domain can be given by name or by id. The column '*' asks for the id itself, with 0 for an
// unknown domain, so a script can use it to test for existence; an unknown column or domain
// otherwise gives "".
TEST_F(table_bindings, domain_functions)
{
    const int32_t d = add_domain("a.test");
    tables::domains.set(d, "display", "Alpha", true, false);
    struct case_ {
        std::string code;
        std::string expected;
    } cases[] = {
        {"system.domainGet('a.test', '*')", n(d)},
        {"system.domainGet('nowhere.test', '*')", "0"},
        {"system.domainGet(" + n(d) + ", '*')", n(d)},
        {"system.domainGet('a.test', 'display')", "Alpha"},
        {"system.domainGet(" + n(d) + ", 'display')", "Alpha"},
        {"system.domainGet('a.test', 'no_column')", ""},
        {"system.domainGet('nowhere.test', 'display')", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(eval(c.code), c.expected) << c.code;

    eval("system.domainSet('a.test', 'display', 'Beta')");
    EXPECT_EQ(str(tables::domains.get(d, "display")), "Beta");
    // The reload proves that domainSet wrote the file and did not just change memory.
    tables::domains.load(tables::domains.directory);
    EXPECT_EQ(str(tables::domains.get(d, "display")), "Beta");
    // A domain that does not exist gets no row.
    eval("system.domainSet(" + n(d + 50) + ", 'display', 'Gamma')");
    EXPECT_FALSE(tables::domains.exists(d + 50));
}

TEST_F(table_bindings, account_get_serves_derived_names_then_users_then_type_row)
{
    const int32_t d = add_domain("a.test");
    const int32_t other = add_domain("b.test");
    const int32_t e = add_account(d, "extensions", "41", {{"first_name", "Ann"}, {"display_name", "Smith"}});
    // The same account name in another domain. Were the lookup by name not bound to the domain, or
    // the numeric id accepted from outside it, Bea would turn up in the results.
    const int32_t foreign = add_account(other, "extensions", "41", {{"first_name", "Bea"}});
    tables::users.set(e, "sani", "+15550100", true, false);
    tables::users.set(e, "ani", "+15550111", true, false);

    shared_string eani_number, eani_name;
    // The expected eani values come from the same function and arguments directly in C++, so the
    // table checks what the binding passes through and not the rules themselves.
    apply_rule_set(d, e, 0, 0, true, false, shared_string(), eani_number, eani_name);
    // The names with a hyphen are computed; the ones with an underscore are columns. So
    // display-name is compared with account_display_name, although the row also has a
    // display_name. sani sits in the users row, first_name in the row of the account's type.
    struct case_ {
        std::string account;
        std::string setting;
        std::string expected;
    } cases[] = {
        {"'41'", "alias-name", str(account_name(e))},
        {"'41'", "display-name", str(account_display_name(e))},
        {"'41'", "language", str(get_account_web_language(e))},
        {"'41'", "eani-number", str(eani_number)},
        {"'41'", "eani-name", str(eani_name)},
        {"'41'", "sani", "+15550100"},
        {"'41'", "first_name", "Ann"},
        {n(e), "first_name", "Ann"},
        {"'41'", "no_column", ""},
        // A numeric account of another domain is none.
        {n(foreign), "first_name", ""},
        {n(foreign), "alias-name", ""},
        {"'99'", "first_name", ""},
    };
    // Pins one derived value to a literal, so that the comparison of alias-name cannot succeed
    // with two empty strings.
    EXPECT_EQ(str(account_name(e)), "41");
    for (const case_& c : cases)
        EXPECT_EQ(eval("system.accountGet('a.test', " + c.account + ", '" + c.setting + "')"), c.expected)
            << c.account << " " << c.setting;
}

TEST_F(table_bindings, account_set_writes_users_or_type_row)
{
    const int32_t d = add_domain("a.test");
    const int32_t e = add_account(d, "extensions", "41");
    const int32_t foreign = add_account(add_domain("b.test"), "extensions", "41");

    eval("system.accountSet('a.test', '41', 'sani', '+15550199')");
    EXPECT_EQ(str(tables::users.get(e, "sani")), "+15550199");
    // Writing sani rebuilds the number map exactly once. The write of ani that follows must leave
    // the counter at 1, although both are columns of the same users row.
    EXPECT_EQ(rebuilds, 1);
    eval("system.accountSet('a.test', '41', 'ani', '+15550198')");
    EXPECT_EQ(rebuilds, 1);

    eval("system.accountSet('a.test', '41', 'first_name', 'Cy')");
    EXPECT_EQ(ext(e, "first_name"), "Cy");
    // As with sani, the caller does not say where the value belongs; first_name ends up in the
    // extensions row and, as the reload shows, in its file.
    tables::extensions.load(tables::extensions.directory);
    EXPECT_EQ(ext(e, "first_name"), "Cy");

    // Derived names are no columns; another domain's account is none.
    eval("system.accountSet('a.test', '41', 'alias-name', '77')");
    EXPECT_EQ(str(account_name(e)), "41");
    // Checked from both sides: the account keeps its name 41, and nothing in the domain answers to
    // 77.
    EXPECT_EQ(find_account(d, "77"), 0);
    eval("system.accountSet('a.test', " + n(foreign) + ", 'first_name', 'Dee')");
    // The foreign account was created without a first name, so any text here would mean the write
    // had crossed the domain border.
    EXPECT_EQ(ext(foreign, "first_name"), "");
}

TEST_F(table_bindings, number_functions_take_the_number_first)
{
    const int32_t d = add_domain("a.test");
    // Must be set before the table below is filled: to_global_number and global_to_local_number
    // run while the array is initialised, and take the codes from the domain.
    tables::domains.set(d, "country_code", "49", true, false);
    tables::domains.set(d, "area_code", "30", true, false);
    // The expected values come from direct calls with the operands in the C++ order, number last,
    // whereas the scripts pass the number first. A mix-up in the binding therefore gives a
    // different result.
    struct case_ {
        std::string code;
        shared_string expected;
    } cases[] = {
        {"system.globalNumber('12345678', '49', '30')", local_to_global_number("49", "30", "12345678")},
        {"system.globalNumber('030123456', '49', '89')", local_to_global_number("49", "89", "030123456")},
        {"system.localNumber('+493012345678', '49', '30')", global_to_dialable("49", "30", "+493012345678")},
        {"system.localNumber('+498912345678', '49', '30')", global_to_dialable("49", "30", "+498912345678")},
        {"system.domainGlobalNumber('a.test', '12345678')", to_global_number(d, 0, "12345678")},
        {"system.domainGlobalNumber(" + n(d) + ", '+1555')", shared_string("+1555")},
        {"system.domainLocalNumber('a.test', '+493012345678')", global_to_local_number(d, "+493012345678")},
    };
    for (const case_& c : cases)
        EXPECT_EQ(eval(c.code), str(c.expected)) << c.code;
    // The conversions do convert here, so the order of operands shows.
    EXPECT_EQ(eval("system.globalNumber('12345678', '49', '30')"), "+493012345678");
    // The way back from the line above: 49 and 30 in front of 12345678 make +493012345678, and
    // with the same two codes the prefix falls away again.
    EXPECT_EQ(eval("system.localNumber('+493012345678', '49', '30')"), "12345678");
}

} // namespace

} // namespace table_bindings_test_cpp
