// The dial plan form and the trunk form: what they write, for which plan,
// and what they refuse when a plan, an entry or a trunk is another
// domain's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_fixture.h"
#include "core/logging.h"
#include "db/schema.h"
#include "support/log_capture.h"
#include "web/forms/plan_trunk_forms.h"
#include "web/web_session.h"

namespace plan_trunk_forms_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

using fields = std::map<std::string, std::string>;

// Expected when a plan is refused as a whole: neither its columns nor its entries are written. The
// tests compare the full line, so the text must match character for character.
constexpr const char* other_domain_line = "Could not save dial plan because it affects another domain";
// Expected when a single entry is refused because of its row or its trunk. The other entries of
// the same form are still written.
constexpr const char* inconsistent_line = "Received inconsistent input for dial plan, not writing it";

// Builds two domains with plans, trunks and accounts and logs the session in to the first, own. A
// test posts a form through save_plan or save_trunk, then reads the tables back through entries_of
// and plan_column and the log through refusals, so that both a write and a refusal can be seen.
class plan_trunk_forms : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        own = add_domain("own.test");
        other = add_domain("other.test");
        plan7 = add_plan(own, "seven");
        plan9 = add_plan(own, "nine");
        foreign_plan = add_plan(other, "theirs");
        // A trunk of the same name in the other domain comes first.
        their_carrier = add_trunk(other, "carrier", "");
        own_carrier = add_trunk(own, "carrier", "false");
        // This trunk belongs to the other domain but is marked global. Plans of own may therefore
        // use it in their entries, yet the trunk form of own may not edit it.
        global_trunk = add_trunk(other, "globe", "true");
        // The counterpart of the global trunk: same owner, no global mark, so an entry in a plan
        // of own must not name it.
        their_only = add_trunk(other, "foreign", "");
        // One account of the same kind in each domain. An entry of own keeps the first in its sf
        // column, while the second is dropped to an empty value.
        own_flag = add_account(own, "srvflags", "77");
        their_flag = add_account(other, "srvflags", "78");
        // The forms compare the owner of a plan or trunk with this session value, so a test
        // changes it to act for another domain or for none.
        session.set("domain", shared_string(own));
    }

    static int32_t add_plan(int32_t domain, const char* name)
    {
        const int32_t row = tables::dial_plan.create(false);
        tables::dial_plan.set(row, "domain", shared_string(domain), false, false);
        tables::dial_plan.set(row, "name", ss(name), true, false);
        return row;
    }
    static int32_t add_trunk(int32_t domain, const char* name, const char* global)
    {
        const int32_t row = tables::trunks.create(false);
        tables::trunks.set(row, "domain", shared_string(domain), false, false);
        tables::trunks.set(row, "global", ss(global), false, false);
        tables::trunks.set(row, "name", ss(name), true, false);
        return row;
    }
    // Adds an entry directly, without the form. The "id" column holds the row of the plan and not
    // of the entry, which is how entries_of finds it. The other columns stay empty, so the entry
    // reads back as "[100] [-] [pattern] [] [] [] []".
    static int32_t add_entry(int32_t plan, const char* pattern)
    {
        const int32_t row = tables::dial_plan_entry.create(false);
        tables::dial_plan_entry.set(row, "id", shared_string(plan), false, false);
        tables::dial_plan_entry.set(row, "preference", ss("100"), false, false);
        tables::dial_plan_entry.set(row, "trunk", ss("-"), false, false);
        tables::dial_plan_entry.set(row, "pattern", ss(pattern), true, false);
        return row;
    }

    // "preference trunk pattern replacement cmc sf dis" of the plan's
    // entries in row order.
    static std::vector<std::string> entries_of(int32_t plan)
    {
        std::vector<std::string> out;
        const table& t = tables::dial_plan_entry;
        for (const int32_t row : t.list(ss("id"), shared_string(plan))) {
            std::string line;
            // The brackets keep empty columns visible, so a value that lands in the wrong column
            // changes the line. The order here is that of the expected texts and differs from the
            // CSV order, where cmc comes before the pattern.
            for (const char* c : {"preference", "trunk", "pattern", "replacement", "cmc", "sf", "dis"})
                line += (line.empty() ? "" : " ") + std::string("[") + str(t.get(row, c)) + "]";
            out.push_back(line);
        }
        return out;
    }

    // Posts the dial plan form with the fixture's session. Without the system_admin flag the
    // "global" field is left unwritten.
    void save_plan(const fields& form, bool system_admin = false)
    {
        std::map<shared_string, shared_string> f;
        for (const auto& [name, value] : form)
            f[ss(name)] = ss(value);
        save_dialplan_form(session, f, system_admin);
    }
    // Posts the trunk form and always passes false as the last argument, so no test here saves a
    // trunk with that flag set.
    void save_trunk(const fields& form)
    {
        std::map<shared_string, shared_string> f;
        for (const auto& [name, value] : form)
            f[ss(name)] = ss(value);
        save_trunk_form(session, f, false);
    }
    static std::string plan_column(int32_t plan, const char* column)
    {
        return str(tables::dial_plan.get(plan, column));
    }
    std::string id(int32_t row) const { return std::to_string(row); }

    // The WEBSERVER lines of level 2.
    std::vector<std::string> refusals() const
    {
        std::vector<std::string> out;
        // The capture may hold lines of other levels, so these are filtered out. An empty result
        // therefore means that nothing was refused, not that nothing was logged.
        for (const test_support::logged_line& l : log.stored())
            if (l.level == 2)
                out.push_back(l.text);
        return out;
    }

    test_support::log_capture log{log_category_webserver, 2};
    // One session serves all saves of a test, so its "dialplan" and "domain" values last from one
    // save to the next until they are set again.
    web_session session;
    int32_t own = 0, other = 0, plan7 = 0, plan9 = 0, foreign_plan = 0;
    int32_t their_carrier = 0, own_carrier = 0, global_trunk = 0, their_only = 0;
    int32_t own_flag = 0, their_flag = 0;
};

} // namespace

TEST_F(plan_trunk_forms, the_plan_and_its_entries)
{
    // The form names plan 7, the session edits plan 9.
    session.set("dialplan", shared_string(plan9));
    // In entry 0 both dpe and dpf are on and cmc becomes "c"; entry 1 has only dpf and gets "p".
    // The account in dpg1 is the other domain's, so sf ends up empty although the entry is written
    // and nothing is logged. A dpz of "0" or of empty text makes a new row.
    save_plan({{"dialplan", id(plan7)}, {"name", "renamed"}, {"global", "true"},
               {"dpz0", "0"}, {"dpa0", "100"}, {"dpb0", id(own_carrier)}, {"dpc0", "0[1-9]*"}, {"dpd0", "r"},
               {"dpe0", "on"}, {"dpf0", "on"}, {"dpg0", id(own_flag)}, {"dph0", "d"},
               {"dpz1", ""}, {"dpa1", "200"}, {"dpb1", "+"}, {"dpc1", "1*"}, {"dpf1", "on"}, {"dpg1", id(their_flag)},
               // No entry 2: entry 3 is never read.
               {"dpz3", "0"}, {"dpa3", "300"}, {"dpb3", "-"}, {"dpc3", "3*"}});
    EXPECT_EQ(plan_column(plan7, "name"), "renamed");
    EXPECT_EQ(plan_column(plan7, "global"), "") << "only for system administrators";
    // The plan named by the form receives the name, but the entries go to the plan of the session.
    // Both must be checked, since a mix-up would put the entries here.
    EXPECT_TRUE(entries_of(plan7).empty());
    EXPECT_EQ(entries_of(plan9), (std::vector<std::string>{
                                     "[100] [" + id(own_carrier) + "] [0[1-9]*] [r] [c] [" + id(own_flag) + "] [d]",
                                     "[200] [+] [1*] [] [p] [] []"}));
    EXPECT_TRUE(refusals().empty()) << log.all();

    // The form's plan, else the session's; no plan at all is logged.
    session.set("dialplan", ss(""));
    // Neither the form nor the session names a plan now, so the name is not written anywhere and
    // plan 9 is still called "nine".
    save_plan({{"name", "again"}, {"global", "false"}}, true);
    EXPECT_EQ(plan_column(plan9, "name"), "nine");
    // The form names plan 9 this time, so name and global are written, the latter because the flag
    // for system administrators is set. The new entry is dropped, as entries need the plan in the
    // session.
    save_plan({{"dialplan", id(plan9)}, {"name", "again"}, {"global", "false"}, {"dpz0", "0"}, {"dpa0", "1"},
               {"dpb0", "-"}, {"dpc0", "9"}},
              true);
    EXPECT_EQ(plan_column(plan9, "name"), "again");
    EXPECT_EQ(plan_column(plan9, "global"), "false");
    EXPECT_EQ(entries_of(plan9).size(), 2u) << "no session plan: no entries";
    EXPECT_EQ(refusals(), std::vector<std::string>{
                                "Could not save dial plan because some issue in the session. Please try it later..."});
}

TEST_F(plan_trunk_forms, entries_are_changed_removed_and_refused)
{
    session.set("dialplan", shared_string(plan9));
    // One row for each outcome: kept is changed, cleared is removed, theirs belongs to another
    // domain's plan, and unused is named with a trunk that is refused and so must stay as it was.
    const int32_t kept = add_entry(plan9, "1*");
    const int32_t cleared = add_entry(plan9, "2*");
    const int32_t theirs = add_entry(foreign_plan, "3*");
    const int32_t unused = add_entry(plan9, "4*");
    // Refused entries stand before, between and after the good ones, which shows that a refusal
    // does not end the loop. Entry 1 is rewritten with preference 5 and the global trunk, entry 2
    // is deleted because its pattern is empty, and entries 0, 3, 4 and 5 are refused.
    save_plan({{"dpz0", id(theirs)}, {"dpa0", "1"}, {"dpb0", "-"}, {"dpc0", "x"},
               {"dpz1", id(kept)}, {"dpa1", "5"}, {"dpb1", id(global_trunk)}, {"dpc1", "1*"},
               {"dpz2", id(cleared)}, {"dpa2", "5"}, {"dpb2", "-"}, {"dpc2", ""},
               {"dpz3", "0"}, {"dpa3", "7"}, {"dpb3", id(their_only)}, {"dpc3", "7*"},
               {"dpz4", id(unused)}, {"dpa4", "8"}, {"dpb4", "0"}, {"dpc4", "8*"},
               {"dpz5", "99999"}, {"dpa5", "9"}, {"dpb5", "-"}, {"dpc5", "9*"}});
    EXPECT_EQ(entries_of(plan9), (std::vector<std::string>{"[5] [" + id(global_trunk) + "] [1*] [] [] [] []",
                                                           "[100] [-] [4*] [] [] [] []"}));
    EXPECT_EQ(entries_of(foreign_plan), std::vector<std::string>{"[100] [-] [3*] [] [] [] []"});
    // Four entries were refused, yet one line is stored. It cannot tell which of them caused it,
    // hence the single cases below.
    EXPECT_EQ(refusals(), std::vector<std::string>{inconsistent_line});

    // Each refusal on its own (the log folds repeated lines).
    struct case_ {
        const char* what;
        std::string row;
        std::string trunk;
    };
    // A row of "0" asks for a new entry, so those cases test the trunk alone. The form takes
    // trunks by row number: "carrier" is refused here although own has a trunk of that name, which
    // the CSV text would accept.
    const case_ cases[] = {
        {"the other plan's entry", id(theirs), "-"},
        {"a missing row", "99999", "-"},
        {"the other domain's trunk", "0", id(their_only)},
        {"the other domain's trunk of a row", id(kept), id(their_carrier)},
        {"trunk 0", "0", "0"},
        {"a trunk that is no number", "0", "carrier"},
    };
    for (const case_& k : cases) {
        log.clear();
        save_plan({{"dpz0", k.row}, {"dpa0", "1"}, {"dpb0", k.trunk}, {"dpc0", "changed"}});
        EXPECT_EQ(refusals(), std::vector<std::string>{inconsistent_line}) << k.what;
        // The same two entries as after the first save: no case may change a row, add one or
        // delete one, whether it names an existing row or a new one.
        EXPECT_EQ(entries_of(plan9), (std::vector<std::string>{"[5] [" + id(global_trunk) + "] [1*] [] [] [] []",
                                                               "[100] [-] [4*] [] [] [] []"}))
            << k.what;
        EXPECT_EQ(entries_of(foreign_plan), std::vector<std::string>{"[100] [-] [3*] [] [] [] []"}) << k.what;
    }
}

TEST_F(plan_trunk_forms, a_csv_text_replaces_every_entry)
{
    session.set("dialplan", shared_string(plan9));
    add_entry(plan9, "old");
    add_entry(plan7, "other plan");
    save_plan({{"csv", "100;carrier;c;0*;r;" + id(own_flag) + ";d\r\n"
                       "200;-;;1*\n"
                       "300;globe;p;2*;;" + id(their_flag) + "\n"
                       "400;foreign;;3*\n"
                       "500;nowhere;;4*\n"
                       ";-;;5*\n"
                       "600;;;6*\n"
                       "700;-;;\n"
                       "\"800\";\"+\";\"c\";\"8;*\""},
               {"dpz0", "0"}, {"dpa0", "1"}, {"dpb0", "-"}, {"dpc0", "ignored"}});
    EXPECT_EQ(entries_of(plan9),
              (std::vector<std::string>{"[100] [" + id(own_carrier) + "] [0*] [r] [c] [" + id(own_flag) + "] [d]",
                                        "[200] [-] [1*] [] [] [] []",
                                        "[300] [" + id(global_trunk) + "] [2*] [] [p] [] []",
                                        "[800] [+] [8;*] [] [c] [] []"}));
    // Replacing the entries of plan 9 must delete by plan: the entry of plan 7 is still there.
    EXPECT_EQ(entries_of(plan7).size(), 1u);
    EXPECT_TRUE(refusals().empty()) << log.all();

    // The old entries go even if no line of the new text can be used, so the four entries from
    // above are not kept as a fallback.
    save_plan({{"csv", "1;nowhere;;x\n2;foreign;;y"}});
    EXPECT_TRUE(entries_of(plan9).empty()) << "every line skipped: no entries left";
}

TEST_F(plan_trunk_forms, another_domains_plan_is_refused)
{
    struct case_ {
        const char* what;
        std::string form_plan;
        std::string session_plan;
        std::string session_domain;
    };
    // Both the form's plan and the session's plan must belong to the session's domain; one bad
    // plan refuses the whole save. In the first case the entries would go to plan 9, which is
    // allowed by itself, and still nothing is written. A session without a domain does not get
    // access to plans that have one, and a missing row counts as foreign.
    const case_ cases[] = {
        {"the form's plan", id(foreign_plan), id(plan9), id(own)},
        {"the session's plan", "", id(foreign_plan), id(own)},
        {"the entries' plan", id(plan7), id(foreign_plan), id(own)},
        {"a plan of no domain", id(plan7), id(plan9), ""},
        {"a missing plan", "99999", id(plan9), id(own)},
    };
    add_entry(foreign_plan, "theirs");
    for (const case_& k : cases) {
        log.clear();
        session.set("domain", ss(k.session_domain));
        session.set("dialplan", ss(k.session_plan));
        // A CSV text is the strongest probe, as it would delete the existing entries and add "[1]
        // [-] [x]". The checks below would notice either step.
        save_plan({{"dialplan", k.form_plan}, {"csv", "1;-;;x"}});
        EXPECT_EQ(refusals(), std::vector<std::string>{other_domain_line}) << k.what;
        EXPECT_EQ(entries_of(foreign_plan), std::vector<std::string>{"[100] [-] [theirs] [] [] [] []"}) << k.what;
        EXPECT_TRUE(entries_of(plan9).empty()) << k.what;
        EXPECT_EQ(plan_column(foreign_plan, "name"), "theirs") << k.what;
    }
    // A system administrator without a domain edits the plans of no domain.
    const int32_t system_plan = add_plan(0, "system");
    // add_plan stored the number 0 as the domain. It is overwritten with empty text, because the
    // plan has to match the empty domain of the session.
    tables::dial_plan.set(system_plan, "domain", ss(""), true, false);
    session.set("domain", ss(""));
    session.set("dialplan", shared_string(system_plan));
    log.clear();
    // The form has no plan field, so the session's plan receives the new name as well as the
    // entry.
    save_plan({{"name", "renamed"}, {"csv", "1;-;;x"}}, true);
    EXPECT_EQ(plan_column(system_plan, "name"), "renamed");
    EXPECT_EQ(entries_of(system_plan).size(), 1u);
    EXPECT_TRUE(refusals().empty()) << log.all();
}

TEST_F(plan_trunk_forms, accounts_of_the_domain)
{
    struct case_ {
        std::string domain;
        std::string account;
        std::string result;
    };
    // The account comes back unchanged if its domain equals the given one, otherwise as empty
    // text. "0" gives empty text even with an empty domain, where a missing row such as 424242
    // would match.
    const case_ cases[] = {
        {id(own), id(own_flag), id(own_flag)},
        {id(own), id(their_flag), ""},
        {id(own), "0", ""},
        {id(own), "", ""},
        {"", "424242", "424242"}, // a missing account has an empty domain
        {"", "0", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(account_in_domain(ss(k.domain), ss(k.account))), k.result) << k.domain << "/" << k.account;
}

TEST_F(plan_trunk_forms, the_trunk_settings_text)
{
    tables::trunks.set(own_carrier, "reg_pass", ss("stored-secret"), true, false);
    // Each line of the text is a setting name, a colon and a value, and the names differ from the
    // columns: tname is stored as name and regregistrar as reg_registrar. The stars stand for an
    // unchanged password, so the stored one must survive the save.
    save_trunk({{"trunk", id(own_carrier)}, {"text", "tname: renamed\nregpass: ********\nregregistrar: pbx.example"}});
    EXPECT_EQ(str(tables::trunks.get(own_carrier, "name")), "renamed");
    EXPECT_EQ(str(tables::trunks.get(own_carrier, "reg_pass")), "stored-secret");
    EXPECT_EQ(str(tables::trunks.get(own_carrier, "reg_registrar")), "pbx.example");
    EXPECT_TRUE(refusals().empty()) << log.all();

    // Empty text is not a refusal and does not clear the trunk: the name from the save before
    // remains.
    save_trunk({{"trunk", id(own_carrier)}, {"text", ""}});
    EXPECT_EQ(str(tables::trunks.get(own_carrier, "name")), "renamed");
    EXPECT_TRUE(refusals().empty()) << log.all();

    struct case_ {
        const char* what;
        fields form;
    };
    // Only a trunk owned by the session's domain can be edited. Being global lets other domains
    // use a trunk in their plans but not rename it. A form without a trunk, with 0 or with a
    // missing row is refused in the same words.
    const case_ cases[] = {
        {"another domain's trunk", {{"trunk", id(their_carrier)}, {"text", "tname: taken"}}},
        {"a global trunk of another domain", {{"trunk", id(global_trunk)}, {"text", "tname: taken"}}},
        {"no trunk field", {{"text", "tname: taken"}}},
        {"trunk 0", {{"trunk", "0"}, {"text", "tname: taken"}}},
        {"a missing trunk", {{"trunk", "99999"}, {"text", "tname: taken"}}},
    };
    for (const case_& k : cases) {
        log.clear();
        save_trunk(k.form);
        EXPECT_EQ(refusals(), std::vector<std::string>{"Could not save trunk because it affects another domain"})
            << k.what;
        // The trunk of own is checked too, so that a form with a missing or invalid trunk cannot
        // fall back to it unnoticed.
        for (const int32_t t : {own_carrier, their_carrier, global_trunk})
            EXPECT_NE(str(tables::trunks.get(t, "name")), "taken") << k.what;
    }
}

} // namespace plan_trunk_forms_test_cpp
