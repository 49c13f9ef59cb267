// What a dialled feature code does: the order of the feature tests, the
// settings they change with their audit rows, mails, action URLs and PMS
// lines, the caller's ANI and the address-book marks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "links/pms/pms.h"
#include "star_fixture.h"
#include "support/log_capture.h"

namespace star_feature_test_cpp {

using namespace star_test;
using pbx::tables::adrbook;
using pbx::tables::cobjs;

// Runs single feature codes against extension 40 and checks the state word they return together
// with their side effects: settings, audit rows, address-book rows, log lines and the actions
// collected in `seen`. `run` makes a fresh call for each code and asks `feature` directly, which
// decides and changes settings without the prompt handling of `process`. The extension and its
// domain are shared by the cases of a test, so a value left by one table row is still there for
// the next, and rows set what they depend on. Whether the call comes from the extension's own
// phone matters for forwarding and the call menu, and `run` takes that as a flag.
class star_feature : public star_fixture {
protected:
    // The feature's state word for the code on a fresh call (i1 noted),
    // from the extension's own phone when own is set.
    std::string run(const std::string& code, std::string* i1 = nullptr, bool own = false)
    {
        // The "ext" column on the first leg is what makes the call count as the extension's own
        // phone. Without it, codes that forward to an outside number are refused unless the owner
        // allows the number.
        const int32_t call = own ? star_call({}, {{"ext", num(ext_)}}) : star_call();
        pbx::star_code object(call);
        const std::string state = str(object.feature(text(code), false));
        // Read from the object and not from the row, because the changed slots are stored only
        // when the object is destroyed at the end of `run`.
        if (i1 != nullptr)
            *i1 = str(object.i1);
        return state;
    }
    // The audit texts of extension 40, oldest first.
    std::vector<std::string> audits() const
    {
        std::vector<std::string> out;
        pbx::indexed_table& log = pbx::tables::extlog;
        // Walks the table from its first row, and row number 0 ends the walk, so `back()` of the
        // result is the newest audit text.
        for (int32_t r = log.first(); r != 0; r = log.next(r))
            if (get(log, r, "u") == num(ext_))
                out.push_back(get(log, r, "m"));
        return out;
    }
    void set(const char* name, const std::string& value)
    {
        pbx::set_account_setting(ext_, shared_string(name), text(value));
    }
    // A call record of extension 40 that ended seconds ago, from the caller.
    void last_call(uint64_t seconds_ago, const std::string& from)
    {
        // For 200 seconds the end time is 200000 ms before now.
        const pbx::time_ms ended(pbx::time_ms::now().value - seconds_ago * 1000);
        row(pbx::tables::cdre, {{"u", num(ext_)}, {"e", str(ended.to_text())}, {"f", from}});
    }
};

// ---- the order of the tests ----

TEST_F(star_feature, the_first_feature_that_applies_decides)
{
    // Gives the DND toggle a code of its own for the two "*77" rows, which must switch to the
    // opposite of the value set.
    pbx::tables::domains.set(d_, "code_dndt", shared_string("*77"), false, false);
    struct case_ {
        const char* name;
        std::map<std::string, std::string> settings; // of extension 40 first
        const char* code;
        const char* state;
        // The number taken from behind the code, after clean-up. "*302125550100" leaves
        // "2125550100", noted as "+12125550100", while the short "12345" stays as dialled and
        // "*72-0171" loses its dash. For the room status, 0 and 10 are kept, but 11, a dash or
        // nothing at all become 1.
        const char* i1;
    } cases[] = {
        {"empty code", {}, "", "unavail", ""},
        {"no call record to mail", {}, "*69", "unavail", ""},
        {"white list without a last call goes on", {}, "*30", "unavail", ""},
        {"white list a number", {}, "*302125550100", "white", "+12125550100"},
        {"black list a short number as it is", {}, "*3112345", "black", "12345"},
        {"do-not-call mark", {}, "*32+4930123456", "dnc", "+4930123456"},
        {"block caller id", {}, "*67", "bcide", ""},
        {"block caller id is exact", {}, "*671", "unavail", ""},
        {"unblock caller id", {}, "*68", "bcidd", ""},
        {"hot desking", {}, "*83", "cfr1", ""},
        {"toggle forward all, none set", {{"cfa", ""}}, "*70123", "cfae2", "123"},
        {"toggle forward all, one set", {{"cfa", "55"}}, "*70123", "cfad", ""},
        {"forward all off", {{"cfa", "55"}}, "*73", "cfad", ""},
        {"forward on busy off", {}, "*91", "cfbd", ""},
        {"forward on no answer off", {}, "*93", "cfnd", ""},
        {"dnd on", {}, "*78", "dnde", ""},
        {"dnd off", {{"dnd", "true"}}, "*79", "dndd", ""},
        {"dnd toggle on", {{"dnd", "false"}}, "*77", "dnde", ""},
        {"dnd toggle off", {{"dnd", "true"}}, "*77", "dndd", ""},
        {"room status 11", {}, "*8811", "roomcleaned", "1"},
        {"room status minus", {}, "*88-", "roomcleaned", "1"},
        {"room status minus digits", {}, "*88-3", "roomcleaned", "1"},
        {"room status none", {}, "*88", "roomcleaned", "1"},
        {"room status 0", {}, "*880", "roomcleaned", "0"},
        {"room status 10", {}, "*8810", "roomcleaned", "10"},
        {"clear the indicator", {}, "*99", "clrvm", ""},
        {"anonymous on", {}, "*35", "banoe", ""},
        {"anonymous off", {}, "*36", "banod", ""},
        {"voicemail by mail without an address", {{"email_address", ""}}, "*50", "unavail", ""},
        {"voicemail by mail", {{"email_address", "a@b.example"}}, "*50", "vme", ""},
        {"voicemail by mail off", {}, "*51", "vmd", ""},
        {"redirection without predir goes on", {{"predir", ""}}, "*80", "unavail", ""},
        {"redirection of all", {{"predir", "*"}}, "*80", "cfaa", ""},
        {"redirection of a hunt group", {{"predir", "*"}}, "*80600", "cfaa", ""},
        {"redirection of an extension goes on", {{"predir", "*"}}, "*8041", "unavail", ""},
        {"redirection of nobody goes on", {{"predir", "*"}}, "*80999", "unavail", ""},
        {"forward all asks for the number", {}, "*72", "cfae", ""},
        {"forward all to a number", {}, "*72-0171", "cfae2", "0171"},
        {"forward all to itself clears", {{"cfa", "55"}}, "*7240", "cfad", "40"},
        {"forward on busy asks", {}, "*90", "cfbe", ""},
        {"forward on busy to a number", {}, "*90555", "cfbe2", "555"},
        {"forward on no answer to a number", {}, "*92556", "cfne2", "556"},
        {"retrieve", {}, "*86", "re", ""},
        {"retrieve is exact", {}, "*861", "unavail", ""},
        {"credit", {}, "*44", "credit", ""},
        {"no code applies", {}, "#12", "unavail", ""},
    };
    // With these two accounts the redirection rows can tell three targets apart: 600 is a hunt
    // group and is accepted, 41 is an extension and 999 is nobody, and both of those go on to the
    // later tests.
    account(d_, "hunts", "600");
    account(d_, "extensions", "41");
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Applied on top of what earlier rows left behind. The toggle rows need this: "*70123"
        // forwards to 123 when "cfa" is empty but switches forwarding off when it holds "55".
        for (const auto& [name, value] : c.settings)
            set(name.c_str(), value);
        std::string i1;
        // Runs as the own phone, since rows such as "*72-0171" forward to outside numbers and
        // would otherwise return "not_allowed".
        EXPECT_EQ(run(c.code, &i1, true), c.state);
        EXPECT_EQ(i1, c.i1);
    }
}

TEST_F(star_feature, the_call_and_recording_features_keep_their_place_in_the_order)
{
    // A code no feature claims; an agent prefix whose rest names no agent
    // group goes on to the later codes; the mailbox codes come before
    // blocking anonymous calls, whose code they share a beginning with.
    pbx::tables::domains.set(d_, "code_agent_login", shared_string("*9"), false, false);
    // Makes "*3" the beginning of "*35", so the code for blocking anonymous calls can also be read
    // as this mailbox code followed by a 5.
    pbx::tables::domains.set(d_, "code_readvm", shared_string("*3"), false, false);
    EXPECT_EQ(run("#12"), "unavail");
    // Begins with the agent code "*9" and leaves "9", which is no agent group. The search must go
    // on and find the full code "*99".
    EXPECT_EQ(run("*99"), "clrvm");
    EXPECT_EQ(run("*86"), "re");
    std::string i1;
    EXPECT_EQ(run("*35", &i1), "readvm");
    // The rest behind "*3" is handed on as the number, which shows that the mailbox code matched
    // and not "*35".
    EXPECT_EQ(i1, "5");
}

TEST_F(star_feature, a_refused_redirection_starts_its_prompt_and_goes_on)
{
    set("predir", "");
    const int32_t call = star_call();
    {
        pbx::star_code object(call);
        // Uses `process` because the refusal is only audible. The returned state is "unavail", as
        // for any unknown code, so the extra permission prompt is what tells the two apart.
        object.process(shared_string("*80"), false);
    }
    EXPECT_EQ(lines("play caller-1"),
              (std::vector<std::string>{"play caller-1 [$a/ex_permission.wav] end 200 Ok",
                                        "play caller-1 [$a/code_unavailable.wav] end 200 Ok"}));
    EXPECT_EQ(slot(call, "is"), "unavail");
}

// ---- what the features change ----

TEST_F(star_feature, settings_change_with_their_audit_row_and_status_mail)
{
    struct case_ {
        const char* code;
        const char* setting;
        const char* value;
        const char* audit;
        bool mail;
    } cases[] = {
        {"*67", "block_cid", "true", "Block caller-ID (*67) is on", true},
        {"*68", "block_cid", "false", "Block caller-ID (*68) is off", true},
        {"*72-0171", "cfa", "0171", "Set call redirection (*72-0171)", true},
        {"*7240", "cfa", "", "Call redirection (*7240)", true},
        {"*90555", "cfb", "555", "Call forward on busy (*90555)", true},
        {"*92556", "cfn", "556", "Call forward on no answer (*92556)", true},
        {"*73", "cfa", "", "Call forward off (*73)", true},
        {"*91", "cfb", "", "Call forward on busy off (*91)", true},
        {"*93", "cfn", "", "Call forward on no answer off (*93)", true},
        {"*78", "dnd", "true", "DND on (*78)", true},
        {"*79", "dnd", "false", "DND off (*79)", true},
        {"*35", "anonymous", "true", "Block anonymous calls on (*35)", true},
        {"*36", "anonymous", "false", "Block anonymous calls off (*36)", true},
        {"*50", "email_vmail", "attach", "Activate voicemail (*50)", false},
        {"*51", "email_vmail", "none", "Deactivate voicemail (*51)", false},
        {"*99", "vm_indicator", "", "Clear VM indicator (*99)", false},
    };
    set("email_address", "a@b.example");
    for (const case_& c : cases) {
        SCOPED_TRACE(c.code);
        set(c.setting, "before");
        // Clears the actions of the previous row, so that the mail count below belongs to this
        // code alone.
        seen.clear();
        const std::size_t audit_count = audits().size();
        // Sent from the own phone, as the forwarding rows would be refused from another call and
        // leave the setting at "before".
        run(c.code, nullptr, true);
        EXPECT_EQ(setting(c.setting), c.value);
        // Stops the test if the count is wrong, since `back()` on an empty list in the next line
        // would be undefined.
        ASSERT_EQ(audits().size(), audit_count + 1);
        EXPECT_EQ(audits().back(), c.audit);
        EXPECT_EQ(lines("email_extension_status").size(), c.mail ? 1u : 0u) << all();
    }
    EXPECT_EQ(setting("vmail_option"), "keep");
    // Comes from "*99", the last row of the table: `seen` is cleared before each row, so the lines
    // of earlier codes are gone.
    EXPECT_TRUE(has("mwi_notify_account " + num(ext_) + " 0")) << all();

    // Voicemail by mail without an address changes nothing.
    set("email_address", "");
    set("vmail_option", "keep");
    const std::size_t audit_count = audits().size();
    EXPECT_EQ(run("*50"), "unavail");
    EXPECT_EQ(setting("vmail_option"), "keep");
    // A refused code leaves no audit row, so the log lists only changes that were made.
    EXPECT_EQ(audits().size(), audit_count);
}

TEST_F(star_feature, dnd_and_room_status_reach_action_urls_auto_callback_and_the_pms_link)
{
    pbx::tables::users.set(ext_, "acturl_dnd", shared_string("http://own/dnd"), false, false);
    pbx::tables::users.set(ext_, "acturl_cleardnd", shared_string("http://own/clear"), false, false);
    // The domain gets a URL for DND on but none for DND off. That is why "*79" below yields one
    // action URL and "*78" yields two.
    pbx::tables::domains.set(d_, "acturl_dnd", shared_string("http://dom/dnd"), false, false);
    pbx::tables::domains.set(d_, "acturl_roomcleaned", shared_string("http://dom/room"), false, false);
    const std::string params = "domain=a.example.com&extension=40";

    // DND off without a leg of the account: the auto call-back runs.
    test_support::log_capture log(pbx::log_category_webserver, 8);
    run("*79");
    EXPECT_EQ(lines("action_url"), std::vector<std::string>{"action_url " + num(d_) + " http://own/clear " + params});
    // The call made by `run` carries no "ext" column here, so the account counts as free although
    // a call is dialling its code.
    EXPECT_EQ(lines("check_auto_callback"), std::vector<std::string>{"check_auto_callback " + num(ext_)});
    // No PMS link: no line.
    EXPECT_FALSE(log.has("8 PMS: DND 0 message sent from domain a.example.com")) << log.all();

    // DND on: the account's URL first, then the domain's.
    seen.clear();
    run("*78");
    EXPECT_EQ(lines("action_url"), (std::vector<std::string>{"action_url " + num(d_) + " http://own/dnd " + params,
                                                             "action_url " + num(d_) + " http://dom/dnd " + params}));

    // DND off with a leg of the account: no auto call-back.
    seen.clear();
    // This call stays in place, and its leg belongs to the account. The same "*79" now finds the
    // account busy and must not start the call-back.
    star_call({}, {{"ext", num(ext_)}});
    run("*79");
    EXPECT_TRUE(lines("check_auto_callback").empty()) << all();

    // With a PMS link (that sends nothing: "uhll_dnd" and "uhll_maid_code"
    // are "false") the lines go to the global log.
    pbx::tables::domains.set(d_, "uhll_dnd", shared_string("false"), false, false);
    pbx::tables::domains.set(d_, "uhll_maid_code", shared_string("false"), false, false);
    // Indexing creates the entry in a registry that outlives this test, which is why it is erased
    // at the end. An assertion that returned early in between would leave it behind.
    pbx::pms_registry()[d_].domain = d_;
    log.clear();
    seen.clear();
    run("*78");
    run("*79");
    run("*884");
    EXPECT_TRUE(log.has("8 PMS: DND 1 message sent from domain a.example.com")) << log.all();
    EXPECT_TRUE(log.has("8 PMS: DND 0 message sent from domain a.example.com")) << log.all();
    EXPECT_TRUE(log.has("8 PMS: Room cleaned message sent from domain a.example.com")) << log.all();
    // "*884" ran last, so the last action URL is the one for the cleaned room. It comes from the
    // domain, as the account was given no such URL.
    EXPECT_EQ(lines("action_url").back(), "action_url " + num(d_) + " http://dom/room " + params);
    pbx::pms_registry().erase(d_);
}

// ---- the caller's ANI ----

TEST_F(star_feature, the_callers_ani_by_the_domains_policy)
{
    // The "nanpa" rows accept exactly twelve characters beginning with "+1" and store the ten
    // digits behind it. In the "own" row the chosen number moves to the front, its bare and
    // "cell:" entries are dropped as duplicates, and "home:2125550199" and "a:b:c" stay in their
    // order. Under "ani" and "nanpa" the old "x" does not survive a success, and after
    // "numnotfound" the list is as it was.
    struct case_ {
        const char* name;
        const char* policy;
        const char* own_list;
        const char* code;
        const char* state;
        const char* ani; // afterwards
    } cases[] = {
        {"any number", "ani", "x", "*842125550100", "thanks", "2125550100"},
        {"nanpa 12 characters", "nanpa", "x", "*84+12125550100", "thanks", "2125550100"},
        {"nanpa 11 characters", "nanpa", "x", "*84+1212555010", "numnotfound", "x"},
        {"nanpa 13 characters", "nanpa", "x", "*84+121255501000", "numnotfound", "x"},
        {"nanpa other country", "nanpa", "x", "*84+442071234567", "numnotfound", "x"},
        {"own list holds it", "own", "home:2125550199 2125550100 cell:+12125550100 a:b:c",
         "*842125550100", "thanks", "2125550100 home:2125550199 a:b:c"},
        {"own list without it", "own", "2125550199", "*842125550100", "numnotfound", "2125550199"},
        {"domain's list", "domain", "2125550199", "*84office:2125550177", "numnotfound", "2125550199"},
        {"no policy", "", "x", "*842125550100", "numnotfound", "x"},
        {"unknown policy", "all", "x", "*842125550100", "numnotfound", "x"},
        {"empty rest", "ani", "x", "*84", "numnotfound", "x"},
    };
    pbx::tables::domains.set(d_, "ani", shared_string("main:2125550111"), false, false);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the policy and the own list are set for each row, because a successful row rewrites
        // the list.
        pbx::tables::domains.set(d_, "anipolicy", text(c.policy), false, false);
        pbx::tables::users.set(ext_, "ani", text(c.own_list), false, false);
        EXPECT_EQ(run(c.code), c.state);
        EXPECT_EQ(setting("ani"), c.ani);
    }
    // "domain": the domain's list, or the list of any extension.
    pbx::tables::domains.set(d_, "anipolicy", shared_string("domain"), false, false);
    const int32_t other = account(d_, "extensions", "41");
    // The number stands only in the list of extension 41 and behind a label, so finding it for 40
    // shows that the lists of other extensions are searched too.
    pbx::tables::users.set(other, "ani", shared_string("desk:2125550122"), false, false);
    pbx::tables::users.set(ext_, "ani", shared_string("2125550199"), false, false);
    EXPECT_EQ(run("*842125550111"), "thanks");
    // The number was found as "main:2125550111" in the domain's list and is stored without the
    // label, in front of the old entry.
    EXPECT_EQ(setting("ani"), "2125550111 2125550199");
    EXPECT_EQ(run("*842125550122"), "thanks");
    // The latest choice goes to the front and the earlier ones move back, so the first entry is
    // the number chosen last.
    EXPECT_EQ(setting("ani"), "2125550122 2125550111 2125550199");
}

TEST_F(star_feature, pair_lists_name_numbers_bare_or_behind_one_label)
{
    // A number matches bare or behind one label, so "cell:2125550100" is found and
    // "a:b:2125550100" is not. The search number in "+1" form equals its ten bare digits, and
    // extra spaces between entries do no harm.
    struct case_ {
        const char* list;
        const char* number;
        bool found;
    } cases[] = {
        {"2125550100", "+12125550100", true},
        {"cell:2125550100", "+12125550100", true},
        {"a:b:2125550100", "+12125550100", false},
        {"  x:1  2125550100 ", "+12125550100", true},
        {"", "+12125550100", false},
        {"2125550101", "+12125550100", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(pbx::number_in_pair_list(d_, text(c.list), text(c.number)), c.found);
    }
}

// ---- address-book marks ----

TEST_F(star_feature, the_last_caller_is_marked_within_five_minutes)
{
    // The ages of 200 s and 400 s lie on either side of the 300 s limit. The last three rows are
    // recent enough and fail for the caller alone: too short, not a number, or a plus without
    // digits.
    struct case_ {
        const char* name;
        uint64_t ago;
        const char* from;
        const char* marked; // "" for none
    } cases[] = {
        {"outside number at 200 s", 200, "<sip:+12125550100@trunk.example>", "+12125550100"},
        {"tel URI", 100, "<tel:2125550100>", "2125550100"},
        {"an account of the domain", 50, "<sip:41@a.example.com>", "41"},
        {"at 400 s", 400, "<sip:+12125550100@trunk.example>", ""},
        {"two characters", 10, "<sip:12@trunk.example>", ""},
        {"a name", 10, "<sip:alice@trunk.example>", ""},
        {"plus alone", 10, "<sip:+@trunk.example>", ""},
    };
    // Makes "41" an account of the domain. It is then accepted as a caller, although "12" with the
    // same two characters is not.
    account(d_, "extensions", "41");
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // The records pile up over the rows. In the 400 s row the younger ones of earlier rows are
        // still there, so "unavail" is right only if the record added last is the one looked at.
        last_call(c.ago, c.from);
        const int32_t before = adrbook.size();
        const bool marked = *c.marked != 0;
        EXPECT_EQ(run("*30"), marked ? "white" : "unavail");
        if (!marked) {
            // A refused mark must not leave a new or half-filled address-book row.
            EXPECT_EQ(adrbook.size(), before);
            continue;
        }
        // Looked up by number and owner together, since a mark belongs to one extension and not to
        // the whole domain.
        const int32_t r = adrbook.find2(shared_string("number"), text(c.marked), shared_string("user"),
                                        shared_string(ext_));
        ASSERT_NE(r, 0);
        EXPECT_EQ(get(adrbook, r, "domain"), num(d_));
        EXPECT_EQ(get(adrbook, r, "display_number"), c.marked);
        EXPECT_EQ(get(adrbook, r, "type"), "white");
    }
    // An existing row is marked in place.
    const int32_t r = adrbook.find2(shared_string("number"), shared_string("+12125550100"), shared_string("user"),
                                    shared_string(ext_));
    const int32_t before = adrbook.size();
    EXPECT_EQ(run("*31+12125550100"), "black");
    // The same size shows that the row found for this number and user was reused. A second row
    // would leave two contradicting marks for one caller.
    EXPECT_EQ(adrbook.size(), before);
    EXPECT_EQ(get(adrbook, r, "type"), "black");
    EXPECT_EQ(run("*32+12125550100"), "dnc");
    EXPECT_EQ(get(adrbook, r, "dnc"), "true");
    // The do-not-call mark has a column of its own, so setting it must leave the black-list type
    // alone.
    EXPECT_EQ(get(adrbook, r, "type"), "black");
}

TEST_F(star_feature, the_last_call_record_is_mailed)
{
    // No call record exists yet, so there is nothing to send. In this situation the code "*69"
    // falls through to "unavail", while after the record below it returns "trace".
    EXPECT_FALSE(pbx::send_last_cdr_email(ext_));
    last_call(10, "<sip:+12125550100@trunk.example>");
    EXPECT_EQ(run("*69"), "trace");
}

// A guessed mailbox PIN must not send the owner's calls out on the trunk:
// from a call that is not the extension's own phone (a mailbox reached from
// outside, a trunk call from the owner's cell phone) forwarding reaches an
// outside number only when the extension's "predir" list names it; an
// account of the domain stays reachable, and the own phone may do all.
TEST_F(star_feature, forwarding_to_outside_numbers_from_another_call_needs_the_owners_permission)
{
    test_support::log_capture log(pbx::log_category_app, 3);
    account(d_, "extensions", "41");
    struct case_ {
        const char* name;
        // "$" stands for the number of extension 40, which is known only once the fixture has
        // created it. The loop puts the number in.
        std::map<std::string, std::string> leg; // of the call's first leg
        const char* predir;
        const char* code;
        const char* setting;
        const char* state;
        // "before" means the refused code did not touch the setting. The toggle row expects an
        // empty value, as it has to start from an empty "cfa": with a value there, "*70" would
        // switch forwarding off and never reach the number.
        const char* value; // of the setting after
    } const cases[] = {
        {"outside caller, forward all", {{"ext", "0"}}, "", "*729123456", "cfa", "not_allowed", "before"},
        {"outside caller, toggle", {{"ext", "0"}}, "", "*709123456", "cfa", "not_allowed", ""},
        {"outside caller, on busy", {{"ext", "0"}}, "", "*909123456", "cfb", "not_allowed", "before"},
        {"outside caller, on no answer", {{"ext", "0"}}, "", "*929123456", "cfn", "not_allowed", "before"},
        {"owner's cell phone through a trunk", {{"ext", "$"}, {"trunk", "3"}}, "", "*729123456", "cfa",
         "not_allowed", "before"},
        {"outside caller, to an account", {{"ext", "0"}}, "", "*7241", "cfa", "cfae2", "41"},
        {"outside caller, the owner allows the number", {{"ext", "0"}}, "9*", "*729123456", "cfa", "cfae2",
         "9123456"},
        {"outside caller, the owner allows others", {{"ext", "0"}}, "8* 100-200", "*729123456", "cfa",
         "not_allowed", "before"},
        {"own phone", {{"ext", "$"}}, "", "*729123456", "cfa", "cfae2", "9123456"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.setting, c.setting == std::string("cfa") && std::string(c.code).rfind("*70", 0) == 0 ? "" : "before");
        set("predir", c.predir);
        // A copy, because the table is constant and `operator[]` works only on a map that can be
        // changed.
        std::map<std::string, std::string> columns = c.leg;
        if (columns["ext"] == "$")
            columns["ext"] = num(ext_);
        log.clear();
        // Built by hand and not through `run`, which cannot put a trunk on the leg. The cell phone
        // row needs one: its leg carries the owner's extension and is still refused because of the
        // trunk.
        const int32_t call = star_call({}, columns);
        pbx::star_code object(call);
        EXPECT_EQ(str(object.feature(text(c.code), false)), c.state);
        EXPECT_EQ(setting(c.setting), c.value);
        const bool refused = std::string(c.state) == "not_allowed";
        // Compared in both directions: the line must be there on a refusal and must be absent when
        // forwarding is allowed. The log is cleared for each row, as the text is the same for the
        // refused ones.
        EXPECT_EQ(log.has("3 Forwarding of 40 to the outside number 9123456 refused: the call is not from the "
                          "account's own phone"),
                  refused)
            << log.all();
    }

    // The call menu, which dials out as the account: refused to the
    // outside caller, open to the account's own phones.
    log.clear();
    // Without the "ext" column the call belongs to no phone of the account, so the menu is refused
    // and the caller cannot dial out at the owner's cost.
    EXPECT_EQ(run("*45"), "not_allowed");
    EXPECT_TRUE(log.has("3 Call menu of 40 refused: the call is not from one of the account's own phones"))
        << log.all();
    EXPECT_EQ(run("*45", nullptr, true), "cm");
    // The rule is wider than the one for forwarding: the owner's cell phone over a trunk may open
    // the call menu, although the same leg was refused an outside forwarding target above.
    const int32_t cell = star_call({}, {{"ext", num(ext_)}, {"trunk", "3"}});
    pbx::star_code object(cell);
    EXPECT_EQ(str(object.feature(text("*45"), false)), "cm");
}

} // namespace star_feature_test_cpp
