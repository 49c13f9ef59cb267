/*
 * Runs create_user and its session form create_user_json against the account tables of the
 * fixture, and checks the answers, the alias rows, the log lines and the bus messages they leave.
 * create_user answers with one text, which is the account id on success and a refusal word such as
 * user_exists otherwise. An account argument of 0 makes a new account, while an existing id
 * replaces the names of that account. Several tests walk a table of cases in which later rows rely
 * on accounts or names left by earlier ones, so the order of those rows matters.
 */
#include "accounts/account_creation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "lifecycle_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace account_creation_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

// Each test starts with two domains: d_ is where the accounts under test are created, and o_ holds
// names and trunks that belong to somebody else.
class account_creation : public lifecycle_fixture {
protected:
    void SetUp() override
    {
        lifecycle_fixture::SetUp();
        d_ = add_domain("pbx.example");
        o_ = add_domain("other.example");
    }

    // "name type display" of the account's aliases, in row order.
    static std::vector<std::string> aliases_of(int32_t account)
    {
        // The type column separates plain names (acc) from telephone numbers (did), and display
        // keeps the text as it was typed.
        table& aliases = tables::user_alias;
        std::vector<std::string> out;
        const resultset rows = aliases.list("user", shared_string(account));
        // The walk stops at the first value that is not above zero; there is no comparison with an
        // end iterator.
        for (resultset::iterator it = rows.begin(); *it > 0; it.next())
            out.push_back(str(aliases.get(*it, "name")) + " " + str(aliases.get(*it, "type")) + " " +
                          str(aliases.get(*it, "display")));
        return out;
    }

    static string_vector names(std::initializer_list<const char*> list)
    {
        string_vector out;
        for (const char* n : list)
            out.push_back(n);
        return out;
    }

    // Both are 0 until SetUp has run, and 0 is no usable domain id here.
    int32_t d_ = 0, o_ = 0;
};

TEST_F(account_creation, new_account_with_its_names)
{
    test_support::log_capture log(log_category_config, 5);
    // The four names cover a short extension, a number typed with separators, a bare six-digit
    // number and a word.
    const shared_string answer = create_user(d_, 0, names({"42", "030 1234-56", "123456", "abc"}), "extensions",
                                             false, false);
    // A refusal word gives no positive number, so a value above zero marks success.
    const int32_t u = answer.to_int();
    ASSERT_GT(u, 0) << str(answer);
    EXPECT_EQ(str(answer), id(u));
    EXPECT_EQ(str(tables::users.get(u, "type")), "extensions");
    EXPECT_EQ(str(tables::users.get(u, "domain")), id(d_));
    // For example, 030 1234-56 loses its separators, and the leading 0 gives way to +49, which
    // makes +4930123456. The short 42 stays an acc name, while the six digits of 123456 make a did
    // without any prefix. The rows must also keep the order in which the names were given.
    EXPECT_EQ(aliases_of(u), (std::vector<std::string>{"42 acc 42", "+4930123456 did 030 1234-56",
                                                       "123456 did 123456", "abc acc abc"}));
    EXPECT_EQ(str(account_name(u)), "42") << "the first name is the primary one";
    // Written: the rows are in their files.
    tables::users.load(tables::users.directory);
    tables::user_alias.load(tables::user_alias.directory);
    // Read after both tables were loaded again, so the name and the domain in the address come
    // from what was stored.
    EXPECT_EQ(str(account_address(u)), "42@pbx.example");

    // The expected log counts on the four alias rows getting consecutive ids, beginning with the
    // row of 42.
    const int32_t first = tables::user_alias.find("name", "42");
    // The type line stands between the first alias and the others, and the whole list is compared,
    // so a moved or an additional line at this level fails the test.
    const std::vector<std::string> expected = {
        "5 Creating new user with id " + id(u),
        "3 Add user alias with id " + id(first),
        "5 Set type extensions for user id " + id(u),
        "3 Add user alias with id " + id(first + 1),
        "3 Add user alias with id " + id(first + 2),
        "3 Add user alias with id " + id(first + 3),
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(account_creation, refusals_write_nothing)
{
    // This number sits in the other domain and 77 in the own one, which gives the cases below one
    // conflict across domains and one within the domain.
    const int32_t owner = add_account(o_, "extensions", "+4930555");
    add_account(d_, "extensions", "77");
    struct case_ {
        const char* what;
        std::vector<const char*> names;
        const char* type;
        const char* answer;
        const char* logged; // at level 5
    } cases[] = {
        {"singular type", {"10"}, "extension", "invalid_user_type", nullptr},
        {"empty type", {"10"}, "", "invalid_user_type", nullptr},
        {"blanks only", {"  ", ""}, "extensions", "no_username", "5 No username provided"},
        {"no names", {}, "hunts", "no_username", "5 No username provided"},
        {"name of the domain", {"10", "77"}, "extensions", "user_exists", "5 Create user: The name 77 is already in use"},
        {"+ number of another domain", {"+4930555"}, "extensions", "user_exists",
         "5 Create user: The name +4930555 is already in use"},
        {"typed form of it", {"030 555"}, "extensions", "user_exists",
         "5 Create user: The name 030 555 is already in use"},
        // An invalid name refuses the whole account, whatever comes after it.
        {"capital letters", {"10", "Abc", "11"}, "extensions", "invalid_username",
         "5 Create user: Invalid username Abc"},
        {"markup", {"<b>45<", "b>"}, "extensions", "invalid_username", "5 Create user: Invalid username <b>45<"},
        {"a blank", {"ann lee"}, "hunts", "invalid_username", "5 Create user: Invalid username ann lee"},
        {"an invalid name before a taken one", {"a/b", "77"}, "extensions", "invalid_username",
         "5 Create user: Invalid username a/b"},
    };
    // In the case with 10 and 77 the first name is free and only the second is taken. The table
    // sizes must still be unchanged, so a name that passes may not be written before the rest have
    // been checked.
    for (const case_& c : cases) {
        test_support::log_capture log(log_category_config, 5);
        string_vector list;
        for (const char* n : c.names)
            list.push_back(n);
        const int users = tables::users.size();
        const int aliases = tables::user_alias.size();
        // The fifth argument is true so that the refused "+" numbers fail because they are taken,
        // not for want of the right to assign them.
        EXPECT_EQ(str(create_user(d_, 0, list, c.type, true, false)), c.answer) << c.what;
        EXPECT_EQ(tables::users.size(), users) << c.what;
        EXPECT_EQ(tables::user_alias.size(), aliases) << c.what;
        // A null entry demands an empty log, not merely an unchecked one.
        if (c.logged)
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged}) << c.what;
        else
            EXPECT_TRUE(log.lines().empty()) << c.what;
    }
    // The number still has its one row, and the owner its one alias, after the refused attempts to
    // take it.
    EXPECT_EQ(tables::user_alias.count("name", "+4930555"), 1);
    EXPECT_EQ(tables::user_alias.count("user", shared_string(owner)), 1);

    // With the local flag only the own domain counts.
    const int32_t local = create_user(d_, 0, names({"+4930555"}), "extensions", true, true).to_int();
    EXPECT_GT(local, 0);
    // The same call is refused the second time because the first one has put the number into d_
    // itself.
    EXPECT_EQ(str(create_user(d_, 0, names({"+4930555"}), "extensions", true, true)), "user_exists");
}

// A name is taken as typed or not at all: cleaning it into another name is
// for telephone numbers only, which the directory keeps in their normal
// form. The normalisation here cleans separators out of numbers, as it
// does in a domain without a country code.
TEST_F(account_creation, a_name_is_never_cleaned_into_another_one)
{
    // Constructed before the assignment below, so it is handed the original function and not the
    // replacement.
    test_support::seam_override<decltype(db_neighbours.normalize_phone_number)> saved{
        db_neighbours.normalize_phone_number};
    // Digits and a leading plus are kept, and blanks, hyphens and brackets are dropped: "+49 30
    // 1234" gives "+49301234" and "(46)" gives "46". At any other character, a later plus
    // included, the whole text comes back in lower case, so "Bob" gives "bob".
    db_neighbours.normalize_phone_number = [](int32_t, const shared_string& text) {
        std::string digits;
        for (const char c : str(text)) {
            if ((c >= '0' && c <= '9') || (c == '+' && digits.empty()))
                digits += c;
            else if (c != ' ' && c != '-' && c != '(' && c != ')')
                return text.to_lower();
        }
        return ss(digits);
    };
    // "4 6" would be cleaned to 46, a different short name, and is refused, whereas "030 1234-56"
    // is long enough to count as a telephone number and is stored cleaned. Blanks around a name
    // are no obstacle: " 47 " is stored as 47. As 46 follows its three refused spellings, its
    // success also shows that none of them took the name.
    struct case_ {
        const char* given;
        const char* stored; // the name, or null when refused
    } cases[] = {
        {"4 6", nullptr},         {"4-6", nullptr},       {"(46)", nullptr},
        {"46", "46"},             {" 47 ", "47"},         {"Bob", "bob"},
        {"030 1234-56", "030123456"}, {"+49 30 1234", "+49301234"}, {"12 34", nullptr},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.given);
        test_support::log_capture log(log_category_config, 5);
        const int users = tables::users.size();
        const shared_string answer = create_user(d_, 0, names({c.given}), "extensions", true, false);
        if (c.stored == nullptr) {
            EXPECT_EQ(str(answer), "invalid_username");
            EXPECT_EQ(tables::users.size(), users);
            EXPECT_EQ(log.lines(), std::vector<std::string>{"5 Create user: Invalid username " + std::string(c.given)});
        } else {
            ASSERT_GT(answer.to_int(), 0) << str(answer);
            // The length stands in for the type in this table: "030123456" has nine characters and
            // is a did, "46" has two and is an acc. The display part is the given text untouched,
            // so " 47 " keeps its blanks there.
            EXPECT_EQ(aliases_of(answer.to_int()), std::vector<std::string>{
                                                       std::string(c.stored) + (strlen(c.stored) > 5 ? " did " : " acc ") +
                                                       c.given});
        }
    }

    // A backup restores the names an earlier version stored: an invalid
    // one is logged and kept.
    test_support::log_capture log(log_category_config, 5);
    // The seventh argument turns the refusal into a log line. The name is still put in lower case,
    // and the display keeps the capitals.
    const int32_t restored = create_user(d_, 0, names({"Ann B"}), "extensions", true, true, true).to_int();
    ASSERT_GT(restored, 0);
    EXPECT_EQ(aliases_of(restored), std::vector<std::string>{"ann b acc Ann B"});
    EXPECT_TRUE(log.has("5 Create user: Invalid username Ann B")) << log.all();
}

TEST_F(account_creation, plus_numbers_need_the_right_to_hand_them_out)
{
    ctrl_write_setting(setting_ani_dom_admin, "false");
    // The account already owns 20, so in the first call the "+" number is the only name that is
    // new.
    const int32_t u = add_account(d_, "extensions", "20");
    {
        test_support::log_capture log(log_category_config, 5);
        // A missing right gives the same answer as a taken name; only the log line tells the two
        // apart.
        EXPECT_EQ(str(create_user(d_, u, names({"20", "+4930200"}), "extensions", false, false)), "user_exists");
        EXPECT_EQ(log.lines(), std::vector<std::string>{"5 No permission to setup +4930200"});
        EXPECT_EQ(aliases_of(u).size(), 1u) << "nothing written";
    }
    // A system administrator may.
    EXPECT_EQ(str(create_user(d_, u, names({"20", "+4930200"}), "extensions", true, false)), id(u));
    // Saving again the "+" number the account owns needs no right.
    EXPECT_EQ(str(create_user(d_, u, names({"21", "+4930200"}), "extensions", false, false)), id(u));
    // The name 20 is gone, since saving replaces the list instead of adding to it.
    EXPECT_EQ(aliases_of(u), (std::vector<std::string>{"21 acc 21", "+4930200 did +4930200"}));
    // Nor does a new account without "+" numbers.
    EXPECT_GT(create_user(d_, 0, names({"22"}), "extensions", false, false).to_int(), 0);

    ctrl_write_setting(setting_ani_dom_admin, "true");
    EXPECT_GT(create_user(d_, 0, names({"+4930300"}), "extensions", false, false).to_int(), 0);
}

TEST_F(account_creation, renaming_replaces_the_names_and_reposts_trunks_on_plus_changes)
{
    // Both trunks of d_ are expected in the messages; the one in o_ must never appear there.
    const int32_t t1 = add_trunk(d_);
    const int32_t t2 = add_trunk(d_);
    add_trunk(o_);
    const int32_t u = add_account(d_, "hunts", "10");
    // Drops whatever the setup has posted, so that the first step sees its own messages only.
    take_posted();

    // Each step starts from the names of the one before. Swapping plain names posts nothing,
    // gaining +4930111 posts both trunks, changing 11 to 13 beside it posts nothing, and losing it
    // posts both again.
    struct case_ {
        std::vector<const char*> names;
        std::vector<int> posted; // trunks posted again
    } steps[] = {
        {{"11", "12"}, {}},
        {{"11", "+4930111"}, {t1, t2}},
        {{"13", "+4930111"}, {}},
        {{"13"}, {t1, t2}},
    };
    for (const case_& c : steps) {
        string_vector list;
        for (const char* n : c.names)
            list.push_back(n);
        test_support::log_capture log(log_category_config, 5);
        // Must be read before the call, because saving deletes the row and the log line names its
        // id.
        const int32_t before = tables::user_alias.find("user", shared_string(u));
        EXPECT_EQ(str(create_user(d_, u, list, "hunts", true, false)), id(u));
        EXPECT_TRUE(log.has("5 Deleting existing alias " + id(before) + " of user " + id(u))) << log.all();
        EXPECT_EQ(str(account_name(u)), c.names[0]);
        EXPECT_EQ(aliases_of(u).size(), c.names.size());
        std::vector<int> posted;
        for (const bus_message& m : take_posted()) {
            EXPECT_EQ(m.type, 59);
            posted.push_back(std::stoi(m.field(85)));
        }
        // The order counts as well: t1 has to be posted before t2.
        EXPECT_EQ(posted, c.posted) << c.names.back();
    }
    EXPECT_EQ(tables::users.size(), 1) << "the same account throughout";
}

TEST_F(account_creation, session_form_reports_through_its_variables)
{
    // The second row repeats the name 50 and is refused only because the first row has created it.
    struct case_ {
        int type;
        std::vector<const char*> names;
        const char* account_type;
        const char* marker; // null: created
    } cases[] = {
        {2, {"50"}, "extensions", nullptr},
        {2, {"50"}, "extensions", "user_exists"},
        {1, {"51"}, "extension", "invalid_user_type"},
        {3, {" "}, "extensions", "no_username"},
        {2, {"x y"}, "extensions", "invalid_username"},
    };
    for (const case_& c : cases) {
        // A new session for each case keeps a marker set by one case from showing up in the next.
        fake_session session;
        session.type = c.type;
        session.variables = {{"domain", id(d_)}, {"id", "abc"}};
        string_vector list;
        for (const char* n : c.names)
            list.push_back(n);
        const int32_t u = create_user_json(as_session(session), list, c.account_type);
        if (c.marker) {
            // The session form returns 0 on refusal and leaves the reason as a variable named
            // after the refusal word.
            EXPECT_EQ(u, 0);
            EXPECT_EQ(session.variables[c.marker], "true");
            // Uses count because indexing a map would add the missing entry.
            EXPECT_EQ(session.variables.count("user_created"), 0u);
        } else {
            EXPECT_GT(u, 0);
            EXPECT_EQ(session.variables["user_created"], "true");
            EXPECT_EQ(session.variables["user_primary"], "50");
        }
    }

    // A system administrator's session hands out "+" numbers whatever the
    // setting says; a domain administrator's does not.
    ctrl_write_setting(setting_ani_dom_admin, "false");
    for (int type : {0, 1, 2}) {
        fake_session session;
        session.type = type;
        session.variables = {{"domain", id(d_)}};
        // The type goes into the number, giving +4930700 to +4930702, so no round can be refused
        // because an earlier one took its number.
        const std::string number = "+4930" + id(700 + type);
        const int32_t u = create_user_json(as_session(session), names({number.c_str()}), "extensions");
        EXPECT_EQ(u > 0, type < 2) << type;
    }
    ctrl_write_setting(setting_ani_dom_admin, "true");
}

} // namespace

} // namespace account_creation_test_cpp
