// The actions on ticked rows of the lists and the account list's bulk
// actions: which rows of which domain they reach, what they leave alone,
// and what they write.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_fixture.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "presence/neighbours.h"
#include "presence/reg_policy.h"
#include "support/log_capture.h"
#include "web/forms/account_bulk.h"
#include "web/forms/list_selection.h"
#include "web/forms/neighbours.h"
#include "web/forms/wire.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace list_selection_test_cpp {

using namespace pbx;
using accounts_test::calls;
using accounts_test::id;
using accounts_test::ss;
using accounts_test::str;

namespace {

using fields = std::map<std::string, std::string>;

// Turns a plain map of field names and values into the form type that the handlers take, so that a
// test can write its posted fields as a brace list.
selection_form form_of(const fields& f)
{
    selection_form out;
    for (const auto& [k, v] : f)
        out[ss(k)] = ss(v);
    return out;
}

// Looks for a whole line equal to the text among the calls that the stubs recorded. A part of a
// line does not count, and neither does the order.
bool recorded(const std::string& line)
{
    for (const std::string& l : calls.lines())
        if (l == line)
            return true;
    return false;
}

// Accounts that "playrec" is granted towards: grantee -> owners.
std::map<int32_t, std::set<int32_t>> playrec_grants;

// Gives each test two domains and stubs for the services that the list actions call. Domain own
// has extensions 101 and 102 and hunt group 600, and the other domain has an extension 101 as
// well, so an action that forgets the domain changes the wrong account and is noticed. The stubs
// write what they are asked to do into the shared record calls, which the tests compare with the
// lines they expect.
class list_selection : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        // The grants live at namespace scope and outlast a test, so those of the test before are
        // dropped here.
        playrec_grants.clear();
        own = add_domain("own.test");
        other = add_domain("other.test");
        a101 = add_account(own, "extensions", "101");
        a102 = add_account(own, "extensions", "102");
        hunt = add_account(own, "hunts", "600");
        // Bears the same name as a101 on purpose: a lookup by name alone could hit either of them.
        foreign = add_account(other, "extensions", "101");
        accounts_neighbours.session_variable = [](const web_session& s, const shared_string& name) {
            return s.get(name);
        };
        // Records the call and also removes the row, so a test can check both the order of the
        // calls and what is left in the table.
        accounts_neighbours.message_delete = [](int32_t m) {
            accounts_test::record("message_delete " + id(m));
            tables::messages.remove(m);
        };
        accounts_neighbours.mwi_update = [](int32_t a) { accounts_test::record("mwi_update " + id(a)); };
        // Grants nothing but "playrec", and that only for pairs a test has put into
        // playrec_grants. An account without an entry gets an empty set there and so is refused.
        call_control.check_permission = [](int32_t account, int32_t other_account, const shared_string& word,
                                           int32_t) {
            return word.equals("playrec") && playrec_grants[account].count(other_account) > 0;
        };
        // Carries the domain's id, so that a link built from this address can be told from one
        // built from the host of the request.
        web_forms.web_base_url = [](int32_t d) { return ss("https://configured.example/" + id(d)); };
        web_forms.email_welcome = [](int32_t a, const shared_string& base) {
            accounts_test::record("welcome " + id(a) + " " + str(base));
        };
        // The quotes around the text make an empty one visible: clearing the buttons of phone 7 is
        // recorded as buttons 7 ''.
        web_forms.set_account_buttons = [](int32_t phone, const shared_string& text) {
            accounts_test::record("buttons " + id(phone) + " '" + str(text) + "'");
        };
        // The session that tests pass as the acting one: an administrator of domain own, not of
        // the other domain.
        session.type = session_domain_admin;
        session.set("domain", shared_string(own));
        session.set("login_name", ss("admin"));
    }

    // Any value but "true" counts as enabled, an empty one included.
    static bool disabled(int32_t account) { return tables::users.get(account, "disabled").equals("true"); }
    static std::string setting(int32_t account, const char* name)
    {
        return str(get_account_setting(account, shared_string(name)));
    }
    // The audit texts of the account, oldest first.
    static std::vector<std::string> audits(int32_t account)
    {
        std::vector<std::string> out;
        for (const int32_t row : tables::extlog.list(ss("u"), shared_string(account)))
            out.push_back(str(tables::extlog.get(row, ss("m"))));
        return out;
    }
    // Makes a row from the named columns. The fields are set first and the row is written once at
    // the end; the id returned is what the forms then select.
    static int32_t add_row(table& t, const fields& values)
    {
        const int32_t row = t.create(false);
        for (const auto& [k, v] : values)
            t.set(row, ss(k), ss(v), false, false);
        t.write_row(row, false);
        return row;
    }
    // The same for indexed tables, whose set takes one flag less and whose write_row takes none,
    // so add_row cannot serve both kinds.
    static int32_t add_indexed(indexed_table& t, const fields& values)
    {
        const int32_t row = t.create(false);
        for (const auto& [k, v] : values)
            t.set(row, ss(k), ss(v), false);
        t.write_row(row);
        return row;
    }

    int32_t own = 0, other = 0, a101 = 0, a102 = 0, hunt = 0, foreign = 0;
    web_session session;
    // The tests and SetUp write into these three global service tables. The overrides are members
    // because GoogleTest builds a new fixture for each test, which ties them to the length of one
    // test.
    test_support::seam_override<call_control_services> saved_call_{call_control};
    test_support::seam_override<web_forms_neighbours> saved_forms_{web_forms};
    test_support::seam_override<presence_services> saved_presence_{presence_neighbours};
};

TEST_F(list_selection, account_names_are_split_at_blanks_skip_unknown_names_and_reach_disabled_accounts)
{
    // Two blanks in a row leave an empty piece, and "ghost" is no account. Neither may end the
    // walk, since 102 stands behind both.
    form_disable_selected(own, form_of({{"accounts", "101  ghost 102"}}));
    EXPECT_TRUE(disabled(a101));
    EXPECT_TRUE(disabled(a102));
    EXPECT_FALSE(disabled(foreign)) << "the other domain's 101 is not in the selection";
    // find_account does not return a disabled account, although its row still exists. The enable
    // action below therefore needs a lookup that sees disabled accounts too.
    EXPECT_EQ(find_account(own, ss("101")), 0);

    form_enable_selected(own, form_of({{"accounts", "ghost 101 102"}}));
    EXPECT_EQ(find_account(own, ss("101")), a101);
    EXPECT_EQ(find_account(own, ss("102")), a102);

    // Disabled first, so that the delete has to find an account that find_account would miss.
    form_disable_selected(own, form_of({{"accounts", "102"}}));
    form_delete_selected(own, form_of({{"accounts", "102 nobody"}}));
    EXPECT_FALSE(tables::users.exists(a102)) << "a disabled account is deleted too";
    EXPECT_TRUE(tables::users.exists(a101));
    EXPECT_TRUE(tables::users.exists(foreign));
}

TEST_F(list_selection, trunks_and_dial_plans_change_only_rows_of_the_domain)
{
    const int32_t mine = add_row(tables::trunks, {{"domain", id(own)}, {"dis", "true"}, {"name", "m"}});
    const int32_t theirs = add_row(tables::trunks, {{"domain", id(other)}, {"dis", "true"}, {"name", "t"}});
    // Marked global but owned by the other domain. The flag gives domain own no right to switch
    // the trunk, so it must stay as it is.
    const int32_t global = add_row(tables::trunks,
                                   {{"domain", id(other)}, {"global", "true"}, {"dis", "true"}, {"name", "g"}});
    // Puts a word, a negative number and zero between valid ids. They have to be skipped one by
    // one, because the list goes on behind them.
    const std::string ids = id(mine) + " " + id(theirs) + " x -3 0 " + id(global);
    form_enable_trunks(own, form_of({{"trunk", ids}}));
    EXPECT_EQ(str(tables::trunks.get(mine, "dis")), "false");
    EXPECT_EQ(str(tables::trunks.get(theirs, "dis")), "true");
    EXPECT_EQ(str(tables::trunks.get(global, "dis")), "true");
    // The enable step left this trunk at "false", so "true" here can only come from the disable
    // action.
    form_disable_trunks(own, form_of({{"trunk", ids}}));
    EXPECT_EQ(str(tables::trunks.get(mine, "dis")), "true");

    const int32_t plan = add_row(tables::dial_plan, {{"domain", id(own)}, {"name", "p"}});
    const int32_t their_plan = add_row(tables::dial_plan, {{"domain", id(other)}, {"name", "q"}});
    const int32_t entry = add_row(tables::dial_plan_entry, {{"id", id(plan)}, {"pattern", "1"}});
    const int32_t their_entry = add_row(tables::dial_plan_entry, {{"id", id(their_plan)}, {"pattern", "2"}});
    // Dial plans are picked by check boxes named sel_ and the row id, not by a list of ids in one
    // field. Both plans are ticked, so the domain argument alone decides which one goes.
    form_delete_dialplan(form_of({{"sel_" + id(plan), "on"}, {"sel_" + id(their_plan), "on"}}), shared_string(own));
    EXPECT_FALSE(tables::dial_plan.exists(plan));
    // The entries of a plan carry its row id in their "id" column and are deleted along with it;
    // those of the plan that stays are kept.
    EXPECT_FALSE(tables::dial_plan_entry.exists(entry));
    EXPECT_TRUE(tables::dial_plan.exists(their_plan));
    EXPECT_TRUE(tables::dial_plan_entry.exists(their_entry));
}

TEST_F(list_selection, address_book_selection_domain_and_scope)
{
    // One row for each relation an entry can have to the acting user: his own, a colleague's, one
    // of the domain without a user, and one of another domain.
    struct book {
        int32_t mine, colleague, shared, foreign;
    };
    // Starts each part of the test from the same four rows, as the part before has deleted or
    // changed some of them.
    auto fill = [&] {
        tables::adrbook.clear();
        book b;
        b.mine = add_row(tables::adrbook, {{"domain", id(own)}, {"user", id(a101)}, {"type", ""}});
        b.colleague = add_row(tables::adrbook, {{"domain", id(own)}, {"user", id(a102)}, {"type", ""}});
        b.shared = add_row(tables::adrbook, {{"domain", id(own)}, {"user", ""}, {"type", ""}});
        b.foreign = add_row(tables::adrbook, {{"domain", id(other)}, {"user", id(foreign)}, {"type", ""}});
        return b;
    };
    // Ticks all four rows, so whatever survives was held back by the domain or the scope and not
    // by the selection.
    auto checks = [](const book& b) {
        fields f;
        for (const int32_t r : {b.mine, b.colleague, b.shared, b.foreign})
            f["sel_" + id(r)] = "on";
        return f;
    };
    const shared_string dom(own);

    // Check boxes, as an administrator: every row of the domain.
    book b = fill();
    // Called without a scope, which gives the reach of an administrator: the whole domain, but
    // still not the other one.
    form_delete_address(form_of(checks(b)), dom);
    EXPECT_FALSE(tables::adrbook.exists(b.mine));
    EXPECT_FALSE(tables::adrbook.exists(b.colleague));
    EXPECT_FALSE(tables::adrbook.exists(b.shared));
    EXPECT_TRUE(tables::adrbook.exists(b.foreign));

    // With "adrbook" present the check boxes count for nothing.
    b = fill();
    fields f = checks(b);
    // Names the shared entry alone while all four boxes stay ticked. Were the boxes read as well,
    // the user's own entry would be gone too.
    f["adrbook"] = id(b.shared);
    form_delete_address(form_of(f), dom);
    EXPECT_TRUE(tables::adrbook.exists(b.mine));
    EXPECT_FALSE(tables::adrbook.exists(b.shared));

    // A user reaches only entries of the own account.
    b = fill();
    // The false withholds the reach over the whole domain, and a101 is the account whose entries
    // remain within reach.
    const adrbook_scope user{false, a101};
    form_delete_address(form_of(checks(b)), dom, user);
    EXPECT_FALSE(tables::adrbook.exists(b.mine));
    EXPECT_TRUE(tables::adrbook.exists(b.colleague));
    EXPECT_TRUE(tables::adrbook.exists(b.shared));

    b = fill();
    form_list_add(form_of(checks(b)), dom, ss("black"), user);
    EXPECT_EQ(str(tables::adrbook.get(b.mine, "type")), "black");
    EXPECT_EQ(str(tables::adrbook.get(b.colleague, "type")), "");
    EXPECT_EQ(str(tables::adrbook.get(b.shared, "type")), "");
    // Without the scope a colleague's entry can be changed, yet the id from the other domain is
    // passed over even when it is listed outright.
    form_list_add(form_of({{"adrbook", id(b.colleague) + " " + id(b.foreign)}}), dom, ss("white"));
    EXPECT_EQ(str(tables::adrbook.get(b.colleague, "type")), "white");
    EXPECT_EQ(str(tables::adrbook.get(b.foreign, "type")), "");
}

TEST_F(list_selection, list_action_maps_kind_and_action)
{
    struct row {
        const char* kind;
        const char* action;
        // The part before the colon selects what is read back and the part behind it is the state
        // expected there: "trunk:false" reads the trunk's "dis" column and wants "false".
        std::string expect; // what changed, read back below
    };
    // Some pairs have no action behind them and must change nothing: deleting trunks leaves "x" in
    // place, enabling dial plans or deleting "mohs" keeps the plan, and "reboot_selected" leaves
    // the account on.
    const row rows[] = {
        {"accounts", "disable_selected", "101:off"},
        {"accounts", "enable_selected", "101:on"},
        {"accounts", "delete_selected", "101:gone"},
        {"trunks", "disable_selected", "trunk:true"},
        {"trunks", "enable_selected", "trunk:false"},
        {"trunks", "delete_selected", "trunk:x"},
        {"adrbooks", "enable_selected", "entry:white"},
        {"adrbooks", "disable_selected", "entry:black"},
        {"adrbooks", "delete_selected", "entry:gone"},
        {"dialplans", "delete_selected", "plan:gone"},
        {"dialplans", "enable_selected", "plan:kept"},
        {"accounts", "reboot_selected", "101:on"},
        {"mohs", "delete_selected", "plan:kept"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " " + r.action);
        // The account starts out disabled just for the enable case, so that "101:on" is there a
        // result of the action and not the state it began with.
        const bool start_disabled = std::string(r.kind) == "accounts" && std::string(r.action) == "enable_selected";
        tables::users.set(a101, "disabled", ss(start_disabled ? "true" : "false"), true, false);
        // "x" is neither "true" nor "false", so a write of either value shows, and so does the
        // lack of one.
        const int32_t trunk = add_row(tables::trunks, {{"domain", id(own)}, {"dis", "x"}});
        const int32_t entry = add_row(tables::adrbook, {{"domain", id(own)}, {"type", ""}});
        const int32_t plan = add_row(tables::dial_plan, {{"domain", id(own)}});
        // Holds a valid selection for all four kinds at once. The kind passed to list_action has
        // to pick the right one, and a wrong choice would show in the read-back.
        const fields f = {{"accounts", "101"},          {"trunk", id(trunk)}, {"adrbook", id(entry)},
                          {"sel_" + id(plan), "on"}};
        list_action(own, ss(r.kind), ss(r.action), form_of(f));
        std::string got;
        const std::string what = r.expect.substr(0, r.expect.find(':'));
        if (what == "101")
            got = !tables::users.exists(a101) ? "gone" : disabled(a101) ? "off" : "on";
        else if (what == "trunk")
            got = str(tables::trunks.get(trunk, "dis"));
        else if (what == "entry")
            got = tables::adrbook.exists(entry) ? str(tables::adrbook.get(entry, "type")) : "gone";
        else
            got = tables::dial_plan.exists(plan) ? "kept" : "gone";
        EXPECT_EQ(what + ":" + got, r.expect);
        // The delete case removes the account that later rows of the table need, so it is made
        // anew and a101 takes the new id.
        if (!tables::users.exists(a101))
            a101 = add_account(own, "extensions", "101");
    }
}

TEST_F(list_selection, voicemail_recordings_and_outbound_lists_of_one_account)
{
    const int32_t m1 = add_row(tables::messages, {{"user", id(a101)}});
    const int32_t m2 = add_row(tables::messages, {{"user", id(a102)}});
    // The second message belongs to another account and "junk" is no id, so just the first one is
    // deleted.
    form_delete_voicemail(form_of({{"delete", id(m1) + " " + id(m2) + " junk"}}), a101);
    // An empty selection deletes nothing but still updates the message indication, which is why
    // the expected calls end with two equal lines.
    form_delete_voicemail(form_of({}), a101);
    EXPECT_EQ(calls.lines(), (std::vector<std::string>{"message_delete " + id(m1), "mwi_update " + id(a101),
                                                      "mwi_update " + id(a101)}));
    EXPECT_TRUE(tables::messages.exists(m2));

    // Recordings without the may-manage flag: a party of the call, or
    // "playrec" towards the "a" party.
    playrec_grants[a101].insert(a102);
    std::filesystem::create_directories("recordings");
    struct rec_case {
        std::string e, a, d;
        bool may_manage;
        bool deleted;
    };
    // All cases are tried by a101. The grant towards a102 helps when a102 stands in "a" (third
    // case) but not when it stands in "e" (fifth). The flag overrides the missing grant for the
    // hunt group, but not the foreign domain in the last case.
    const rec_case cases[] = {
        {id(a101), "", id(own), false, true},  {"", id(a101), id(own), false, true},
        {"", id(a102), id(own), false, true},  {"", id(hunt), id(own), false, false},
        {id(a102), "", id(own), false, false}, {"", id(hunt), id(own), true, true},
        {id(a101), "", id(other), true, false},
    };
    for (const rec_case& c : cases) {
        // Some cases share a file name, such as the two with the hunt group, so the file is
        // written again for each case before its row is made.
        const std::string file = "recordings/r" + c.e + "_" + c.a + ".wav";
        db_test::write_file(file, "RIFF");
        const int32_t rec = add_indexed(tables::recs, {{"e", c.e}, {"a", c.a}, {"d", c.d}, {"f", file}});
        // Zero and a negative number come first in the list, and the real recording behind them
        // must still be reached.
        form_delete_recordings(form_of({{"playfile", "0 -1 " + id(rec)}}), shared_string(own), a101, c.may_manage);
        EXPECT_EQ(!tables::recs.exists(rec), c.deleted) << c.e << "/" << c.a << "/" << c.d;
        // The sound file shares the fate of its row: both are deleted or both stay.
        EXPECT_EQ(!std::filesystem::exists(file), c.deleted) << file;
    }

    const int32_t o1 = add_indexed(tables::outbounds, {{"user", id(a101)}, {"status", "done"}});
    const int32_t o2 = add_indexed(tables::outbounds, {{"user", id(a102)}, {"status", "done"}});
    const int32_t o3 = add_indexed(tables::outbounds, {{"user", id(a101)}, {"status", "done"}});
    const selection_form ticked = form_of({{"sel_" + id(o1), "1"}, {"sel_" + id(o2), "1"}, {"sel_" + id(o3), "1"}});
    {
        // With account 0 both actions log an error and leave the rows alone. The block ends the
        // capture before the valid calls below.
        test_support::log_capture log(log_category_webserver, 5);
        form_delete_outbound(ticked, 0);
        form_reset_outbound(ticked, 0);
        EXPECT_TRUE(log.has("5 Error: Trying to delete outbound, User not found")) << log.all();
        EXPECT_TRUE(log.has("5 Error: Trying to reset outbound, User not found")) << log.all();
    }
    EXPECT_EQ(str(tables::outbounds.get(o1, ss("status"))), "done");
    // A reset empties the status of the ticked row of a101. The row of a102 is ticked too and
    // keeps "done".
    form_reset_outbound(form_of({{"sel_" + id(o1), "1"}, {"sel_" + id(o2), "1"}}), a101);
    EXPECT_EQ(str(tables::outbounds.get(o1, ss("status"))), "");
    EXPECT_EQ(str(tables::outbounds.get(o2, ss("status"))), "done");
    form_delete_outbound(ticked, a101);
    EXPECT_FALSE(tables::outbounds.exists(o1));
    EXPECT_TRUE(tables::outbounds.exists(o2));
    EXPECT_FALSE(tables::outbounds.exists(o3));
}

TEST_F(list_selection, audio_moh_and_log_levels)
{
    db_test::write_file("audio/ring.wav", "RIFF");
    const int32_t audio = add_row(tables::audiofiles, {{"name", "audio/ring.wav"}});
    const int32_t kept = add_row(tables::audiofiles, {{"name", ""}});
    const std::string ref = id(audio);
    // The row id is put into several columns of domains and accounts, in both domains, because the
    // delete takes no domain and has to clear each of these references.
    tables::domains.set(own, "rb", ss(ref), true, false);
    tables::domains.set(other, "rbb", ss(ref), true, false);
    tables::users.set(a101, "rf", ss(ref), true, false);
    tables::users.set(a102, "rb", ss(ref), true, false);
    // Refers to the file that is not selected, which shows that references are cleared by their
    // value and not wholesale.
    tables::users.set(hunt, "rb", ss(id(kept)), true, false);
    // The id 999 has no row and "abc" is no number; both are passed over.
    form_delete_audio(form_of({{"audio", ref + " 999 abc"}}));
    EXPECT_FALSE(tables::audiofiles.exists(audio));
    EXPECT_TRUE(tables::audiofiles.exists(kept));
    EXPECT_FALSE(std::filesystem::exists("audio/ring.wav"));
    EXPECT_EQ(str(tables::domains.get(own, "rb")), "");
    EXPECT_EQ(str(tables::domains.get(other, "rbb")), "");
    EXPECT_EQ(str(tables::users.get(a101, "rf")), "");
    EXPECT_EQ(str(tables::users.get(a102, "rb")), "");
    EXPECT_EQ(str(tables::users.get(hunt, "rb")), id(kept));

    db_test::write_file("audio_moh/tune.wav", "RIFF");
    db_test::write_file("audio_moh/stream.wav", "RIFF");
    const int32_t file_src = add_row(tables::mohs, {{"type", "file"}, {"file", "tune.wav"}});
    // Has a file name too, and that file exists, but its type is not "file". Its row is deleted
    // while the file on disk stays.
    const int32_t stream = add_row(tables::mohs, {{"type", "stream"}, {"file", "stream.wav"}});
    form_delete_moh(form_of({{"moh", id(file_src) + " " + id(stream)}}));
    EXPECT_FALSE(tables::mohs.exists(file_src));
    EXPECT_FALSE(tables::mohs.exists(stream));
    EXPECT_FALSE(std::filesystem::exists("audio_moh/tune.wav"));
    EXPECT_TRUE(std::filesystem::exists("audio_moh/stream.wav"));

    // "foo" is no log category and does not appear in the stored text.
    const selection_form levels = form_of({{"sip", "5"}, {"app", "3"}, {"foo", "1"}});
    web_session user;
    user.type = session_user;
    user.set("domain", shared_string(own));
    // The session has the right domain but is a plain user's, so nothing is stored.
    form_domain_log_level(levels, user);
    EXPECT_EQ(str(tables::domains.get(own, "log_level")), "");
    form_domain_log_level(levels, session);
    EXPECT_EQ(str(tables::domains.get(own, "log_level")), "app=3 sip=5");
    // The levels must also reach the store of the running process, not just the domain's row.
    EXPECT_EQ(log_domain_store(own).levels[log_category_sip].load(), 5);
    EXPECT_EQ(log_domain_store(own).levels[log_category_app].load(), 3);
}

TEST_F(list_selection, plug_and_play_window)
{
    // The account is a hunt group, for which no window is opened and no audit text written.
    set_pnp_open(hunt, 30, session);
    EXPECT_TRUE(audits(hunt).empty());

    set_pnp_open(a101, 30, session);
    const std::string stored = setting(a101, "pnp_open");
    // The end of the window is stored as 16 lower-case hex digits.
    ASSERT_EQ(stored.size(), 16u);
    EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos) << stored;
    // Thirty minutes are 1800 seconds; one second of slack allows for the time between storing and
    // reading.
    EXPECT_NEAR(double(provisioning_seconds_left(ss(stored), ticks_now())), 30 * 60, 1);

    // Zero minutes closes the window: the setting becomes empty and the audit gets its own text
    // for it.
    set_pnp_open(a101, 0, session);
    EXPECT_EQ(setting(a101, "pnp_open"), "");
    EXPECT_EQ(audits(a101), (std::vector<std::string>{"Open for plug and play", "Stop plug and play"}));

    // The registration handling reaches the window through its seam.
    wire_web_forms();
    // Called through the service table that wire_web_forms has filled, as the registration side
    // does. Five minutes give 300 seconds.
    presence_neighbours.set_pnp_open(a102, 5);
    EXPECT_NEAR(double(provisioning_seconds_left(get_account_setting(a102, ss("pnp_open")), ticks_now())), 300, 1);
}

class account_bulk : public list_selection {
protected:
    // Replaces all fields of the request and runs one action by its word. Other members, such as
    // host and tls, keep what the test set before.
    void run(const char* word, const fields& f)
    {
        request.vars = form_of(f);
        account_bulk_action(request, own, ss(word));
    }
    http_request request;
};

TEST_F(account_bulk, extension_only_actions_skip_other_account_types)
{
    set_account_setting(a101, ss("dnd"), ss("true"));
    // Mixes an extension, a hunt group and an unknown name. The extension alone is changed and
    // audited.
    run("reset_dnd", {{"accounts", "101 600 ghost"}});
    EXPECT_EQ(setting(a101, "dnd"), "false");
    EXPECT_EQ(audits(a101), std::vector<std::string>{"Reset DND"});
    EXPECT_TRUE(audits(hunt).empty());

    ctrl_write_registry(192, ss("0"), false);
    run("open_pnp", {{"accounts", "102 600"}});
    // The form gives no length for the window; the one expected here is ten minutes, that is 600
    // seconds.
    EXPECT_NEAR(double(provisioning_seconds_left(get_account_setting(a102, ss("pnp_open")), ticks_now())), 600, 1);

    // An unknown word must add no recorded call and no audit text; a101 keeps the single one from
    // the DND reset.
    const size_t before = calls.lines().size();
    run("no_such_action", {{"accounts", "101 102 600"}});
    EXPECT_EQ(calls.lines().size(), before);
    EXPECT_EQ(audits(a101).size(), 1u);
}

TEST_F(account_bulk, set_dialplan_accepts_only_the_domains_plans)
{
    const int32_t mine = add_row(tables::dial_plan, {{"domain", id(own)}});
    const int32_t global = add_row(tables::dial_plan, {{"domain", id(other)}, {"global", "true"}});
    const int32_t theirs = add_row(tables::dial_plan, {{"domain", id(other)}});
    // Both accounts start with a plan, so that clearing it can be seen.
    for (const int32_t a : {a101, hunt})
        tables::users.set(a, "dial_plan", ss(id(mine)), true, false);

    // An empty value is valid and takes the plan away. Unlike the actions above, this one also
    // applies to the hunt group.
    run("set_dialplan", {{"accounts", "101 600"}, {"set_dialplan", ""}});
    EXPECT_EQ(str(tables::users.get(a101, "dial_plan")), "");
    EXPECT_EQ(str(tables::users.get(hunt, "dial_plan")), "");

    // A global plan of another domain may be assigned, although the trunk test shows that a global
    // row of another domain may not be changed.
    run("set_dialplan", {{"accounts", "101"}, {"set_dialplan", id(global)}});
    EXPECT_EQ(str(tables::users.get(a101, "dial_plan")), id(global));

    test_support::log_capture log(log_category_webserver, 3);
    // Another domain's plan, its id with a letter attached, a negative number and an id without a
    // row. Each is refused, logged as it came in, and leaves the plan set before.
    for (const std::string bad : {id(theirs), id(theirs) + "x", std::string("-1"), std::string("999")}) {
        run("set_dialplan", {{"accounts", "101"}, {"set_dialplan", bad}});
        EXPECT_EQ(str(tables::users.get(a101, "dial_plan")), id(global)) << bad;
        EXPECT_TRUE(log.has("3 Dial plan " + bad + " does not belong to domain " + id(own))) << log.all();
    }
}

TEST_F(account_bulk, passwords_and_phone_resets_are_per_account)
{
    run("reset_web_pass", {{"accounts", "101 102"}});
    const std::string p1 = setting(a101, "web_pass"), p2 = setting(a102, "web_pass");
    const std::string alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    // Ten digits, 26 small and 26 capital letters and seven signs make 69. The check guards the
    // string typed above, on which the test of the characters depends.
    ASSERT_EQ(alphabet.size(), 69u);
    for (const std::string& p : {p1, p2}) {
        EXPECT_EQ(p.size(), 16u);
        EXPECT_EQ(p.find_first_not_of(alphabet), std::string::npos) << p;
    }
    EXPECT_NE(p1, p2);

    const int32_t phone1 = add_row(tables::macs, {{"buttons", "b1"}, {"templ", "t1"}, {"pass", "x"}});
    const int32_t phone2 = add_row(tables::macs, {{"buttons", "b2"}, {"templ", "t2"}, {"pass", "x"}});
    // The index from accounts to phones is filled by hand here: the first phone belongs to 101,
    // the second to 101 and 102. The two texts of an update are the old and the new list of
    // accounts.
    clear_phone_account_index();
    update_phone_account_index(phone1, ss(""), ss(id(a101)));
    update_phone_account_index(phone2, ss(""), ss(id(a101) + " " + id(a102)));
    calls.clear();
    // Selecting 101 reaches both of its phones, the one shared with 102 included. The template is
    // emptied along with the buttons, and the seam is called with an empty text.
    run("reset_buttons", {{"accounts", "101"}});
    for (const int32_t p : {phone1, phone2}) {
        EXPECT_EQ(str(tables::macs.get(p, "buttons")), "");
        EXPECT_EQ(str(tables::macs.get(p, "templ")), "");
        EXPECT_TRUE(recorded("buttons " + id(p) + " ''"));
    }
    run("reset_mac_pass", {{"accounts", "101"}});
    // Phone passwords use digits and small letters only, a narrower set than the web passwords,
    // and each phone gets its own.
    const std::string t1 = str(tables::macs.get(phone1, "pass")), t2 = str(tables::macs.get(phone2, "pass"));
    EXPECT_EQ(t1.size(), 16u);
    EXPECT_EQ(t1.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_NE(t1, t2);
    clear_phone_account_index();
}

TEST_F(account_bulk, welcome_mail_links_to_the_address_the_request_came_by)
{
    struct base_case {
        const char* host;
        bool tls;
        std::string base;
    };
    // The flag tls picks the scheme for the host the request came by. "localhost" would be of no
    // use in a mail read elsewhere, so the configured address takes its place even with TLS.
    const base_case cases[] = {
        {"pbx.example", true, "https://pbx.example"},
        {"pbx.example", false, "http://pbx.example"},
        {"localhost", true, "https://configured.example/" + id(own)},
    };
    for (const base_case& c : cases) {
        calls.clear();
        request.host = ss(c.host);
        request.tls = c.tls;
        run("welcome_email", {{"accounts", "101 600"}});
        // Compares the whole record, so it also shows that the hunt group 600 gets no mail.
        EXPECT_EQ(calls.lines(), std::vector<std::string>{"welcome " + id(a101) + " " + c.base}) << c.host;
    }
}

TEST_F(account_bulk, hostile_selections_touch_nothing_outside_them)
{
    std::string many;
    // Ten thousand words from n0 to n9999, none of them an account name or a row id.
    for (int i = 0; i < 10000; ++i)
        many += "n" + std::to_string(i) + " ";
    // The literal is split after \x01 because a hex escape takes in all hex digits that follow and
    // would swallow the 1. The zero byte is added as a string of its own, since it would end a
    // literal converted to std::string. Neither "10", a control character and "1" nor "-101" may
    // be taken for 101.
    const std::string odd = std::string("10\x01" "1 \x7f 0 -101 ") + std::string(1, '\0') + " 102\r\n";
    const int32_t trunk = add_row(tables::trunks, {{"domain", id(own)}, {"dis", "x"}});
    const int32_t entry = add_row(tables::adrbook, {{"domain", id(own)}, {"type", ""}});
    for (const std::string& text : {many, odd}) {
        // The same text serves as names and as row ids. The check boxes add the negated id of an
        // existing row, a letter in place of an id, and a field name without the prefix.
        const selection_form f = form_of({{"accounts", text}, {"trunk", text}, {"adrbook", text},
                                          {"sel_-" + id(entry), "1"}, {"sel_x", "1"}, {"_", "1"}});
        form_disable_selected(own, f);
        form_delete_selected(own, f);
        form_enable_trunks(own, f);
        form_delete_address(f, shared_string(own));
        form_delete_dialplan(f, shared_string(own));
        form_delete_domains(f);
        request.vars = f;
        // The form has no "set_dialplan" field here, so that action runs without its value as
        // well.
        for (const char* word : {"set_dialplan", "reset_adrbook", "reset_dnd", "open_pnp"})
            account_bulk_action(request, own, ss(word));
    }
    EXPECT_FALSE(disabled(a101));
    EXPECT_TRUE(tables::users.exists(a101));
    // Still the value the row was made with, so no piece of either text was taken for this trunk.
    EXPECT_EQ(str(tables::trunks.get(trunk, "dis")), "x");
    EXPECT_TRUE(tables::adrbook.exists(entry));
    EXPECT_TRUE(tables::domains.exists(own));
}

} // namespace

} // namespace list_selection_test_cpp
