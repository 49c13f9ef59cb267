/*
 * Checks how phones are assigned to accounts, how registrations are deleted and how registered
 * time is added up. Tests create rows through the fixture, call the function and then look at two
 * things: the tables, and the "calls" list, where the neighbours' work appears as lines of text in
 * the order it happened. That list is not emptied between steps by the functions under test, so a
 * test clears it before a step whose calls it wants to see alone. Some tests reread a row from
 * disk to show that a change was saved and not just held in memory.
 */
#include "accounts/account_phones.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_fixture.h"
#include "core/string_lists.h"
#include "core/time_ms.h"

namespace account_phones_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

class account_phones : public account_fixture {
protected:
    // Makes the next account id at least next (rows without type).
    static void skip_account_ids_to(int32_t next)
    {
        // Does nothing if the counter is already at or past the wanted id, so a test that needs an
        // exact id has to assert it afterwards.
        while (tables::users.next_id < next)
            tables::users.create(false);
    }

    // A phone row serving the accounts (text as stored), reported to the
    // index as the registrations would have.
    static int32_t add_phone(const char* mac, const std::string& users)
    {
        const int32_t row = tables::macs.create(false);
        tables::macs.set(row, "adr", mac, false, false);
        tables::macs.set(row, "user", ss(users), true, false);
        // The empty first text stands for the users before the change. Setting the column alone
        // would leave the phone index without these accounts.
        index_update(row, shared_string(), ss(users));
        return row;
    }

    static std::string phone_users(const char* mac)
    {
        return str(tables::macs.get(tables::macs.find("adr", mac), "user"));
    }

    static string_vector list(std::vector<const char*> texts)
    {
        string_vector out;
        for (const char* t : texts)
            out.push_back(t);
        return out;
    }

    // start of a binding that began seconds ago (negative: in the future).
    static std::string started(double seconds_ago)
    {
        // The difference is taken in signed ticks, so a negative argument moves the start ahead of
        // the current reading.
        return str(hex_of_8_bytes(uint64_t(ticks_now() - int64_t(seconds_ago * double(counter_frequency)))));
    }
};

TEST_F(account_phones, macs_are_normalised_and_new_phones_created)
{
    const int32_t d = add_domain("d.example");
    const int32_t a = add_account(d, "extensions", "100");
    const std::string A = id(a), D = id(d);

    // Of the five entries, the first and the last are usable, and both name the same phone once
    // the colons are removed and the letters are in upper case. Dashes are not accepted as
    // separators, so a single row results.
    EXPECT_TRUE(set_account_phones(a, d, list({"00:0b:82:aa:bb:cc", "00-0b-82-aa-bb-cd", "short", "", "000b82aabbcc"})));
    ASSERT_EQ(tables::macs.size(), 1);
    const int32_t phone = tables::macs.find("adr", "000B82AABBCC");
    ASSERT_NE(phone, 0);
    const std::string P = id(phone);
    EXPECT_EQ(phone_users("000B82AABBCC"), A);
    EXPECT_EQ(str(tables::macs.get(phone, "domain")), D);
    const std::string pass = str(tables::macs.get(phone, "pass"));
    EXPECT_EQ(pass.size(), 16u);
    EXPECT_EQ(pass.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << pass;
    // The order matters here: the index learns of the new phone before the redirect service does,
    // and "phones" is called once before the change and once after it.
    EXPECT_EQ(calls, (std::vector<std::string>{"phones " + A, "index " + P + " '' '" + A + "'",
                                               "rps " + D + " 000B82AABBCC add", "contacts " + A, "release 0",
                                               "phones " + A}));
    // The row is on disk with its password.
    tables::macs.read_row(phone);
    EXPECT_EQ(str(tables::macs.get(phone, "pass")), pass);

    // The same list again: nothing changes and the redirect service is not
    // contacted, but the phones are still asked to resync.
    calls.clear();
    // The return value tells whether an assignment changed, not whether the call worked. The
    // password must survive, since a new one would no longer match the one already stored for the
    // phone.
    EXPECT_FALSE(set_account_phones(a, d, list({"00:0B:82:AA:BB:CC"})));
    EXPECT_EQ(calls, (std::vector<std::string>{"phones " + A, "contacts " + A, "release 0", "phones " + A}));
    EXPECT_EQ(str(tables::macs.get(phone, "pass")), pass);
    EXPECT_EQ(str(tables::macs.get(phone, "check-sync")), "false"); // no binding reached it
}

// Follows one shared phone and one unshared phone through their life: a row exists as long as at
// least one account uses it, and the redirect service hears of a removal only when the row goes.
TEST_F(account_phones, shared_phones_keep_their_other_accounts)
{
    const int32_t d = add_domain("d.example");
    // Ids 9 and 10 are needed because they sort differently as text and as numbers: "10" comes
    // before "9".
    skip_account_ids_to(9);
    const int32_t nine = add_account(d, "extensions", "109");
    const int32_t ten = add_account(d, "hunts", "110");
    ASSERT_EQ(nine, 9);
    ASSERT_EQ(ten, 10);
    const std::string D = id(d);

    EXPECT_TRUE(set_account_phones(nine, d, list({"001122334455", "00:11:22:33:44:66"})));
    EXPECT_TRUE(set_account_phones(ten, d, list({"001122334455"})));
    EXPECT_EQ(phone_users("001122334455"), "10 9"); // text order
    const int32_t shared = tables::macs.find("adr", "001122334455");
    const int32_t own = tables::macs.find("adr", "001122334466");

    // 9 keeps only the shared phone: its own phone goes.
    calls.clear();
    // The list given is the complete new set, not an addition, so leaving out the second phone
    // removes it from the account.
    EXPECT_TRUE(set_account_phones(nine, d, list({"001122334455"})));
    EXPECT_FALSE(tables::macs.exists(own));
    EXPECT_EQ(calls[0], "phones 9");
    // On deletion the redirect service is told first and the index second, the reverse of the
    // order when a phone is added.
    EXPECT_EQ(calls[1], "rps " + D + " 001122334466 sub");
    EXPECT_EQ(calls[2], "index " + id(own) + " '9' ''");

    // 9 drops the shared phone: the row stays with 10.
    calls.clear();
    EXPECT_TRUE(set_account_phones(nine, d, {}));
    EXPECT_EQ(phone_users("001122334455"), "10");
    EXPECT_EQ(calls[1], "index " + id(shared) + " '10 9' '10'");
    for (const std::string& line : calls)
        EXPECT_EQ(line.rfind("rps", 0), std::string::npos) << line;
    tables::macs.read_row(shared);
    EXPECT_EQ(str(tables::macs.get(shared, "user")), "10");

    // 10 drops it too: the phone is deleted and dropped from the redirect
    // service.
    calls.clear();
    EXPECT_TRUE(set_account_phones(ten, d, {}));
    EXPECT_FALSE(tables::macs.exists(shared));
    EXPECT_EQ(calls[1], "rps " + D + " 001122334455 sub");
    EXPECT_EQ(calls[2], "index " + id(shared) + " '10' ''");
    EXPECT_EQ(tables::macs.size(), 0);
    // Both index entries must be empty as well, or the accounts would still point at deleted rows.
    EXPECT_TRUE(phone_index[9].empty());
    EXPECT_TRUE(phone_index[10].empty());
}

TEST_F(account_phones, phones_of_another_domains_extensions_are_not_taken)
{
    const int32_t d = add_domain("d.example");
    const int32_t e = add_domain("e.example");
    const int32_t a = add_account(d, "extensions", "100");
    const int32_t same_domain_ext = add_account(d, "extensions", "101");
    const int32_t other_ext = add_account(e, "extensions", "100");
    skip_account_ids_to(10);
    const int32_t other_hunt = add_account(e, "hunts", "200"); // id 10 sorts before a one-digit id
    // Ids are compared as text here, so the two-digit hunt group comes first in a stored list. The
    // third case depends on this.
    ASSERT_LT(str(shared_string(other_hunt)), str(shared_string(other_ext)));

    struct case_ {
        const char* mac;
        std::string users;
        bool taken;
    } cases[] = {
        {"AAAAAAAAAA01", id(other_ext), false},
        {"AAAAAAAAAA02", id(other_hunt), true},
        // The first id is a non-extension; a later one is an extension of
        // the other domain: the phone still belongs to that domain.
        {"AAAAAAAAAA03", id(other_hunt) + " " + id(other_ext), false},
        {"AAAAAAAAAA04", id(same_domain_ext), true},
        {"AAAAAAAAAA05", "", true},
    };
    for (const case_& c : cases) {
        add_phone(c.mac, c.users);
        calls.clear();
        EXPECT_EQ(set_account_phones(a, d, list({c.mac})), c.taken) << c.mac;
        // Splitting into a set finds the id as a whole word; a plain text search for "1" would
        // also match inside "10".
        const string_set users = split_set(ss(phone_users(c.mac)), ' ');
        EXPECT_EQ(users.count(shared_string(a)) != 0, c.taken) << c.mac;
        bool contacted = false;
        for (const std::string& line : calls)
            contacted = contacted || line == "rps " + id(d) + " " + c.mac + " add";
        EXPECT_EQ(contacted, c.taken) << c.mac;
        // Takes the phone away again, so that the next case starts with an account that has none.
        set_account_phones(a, d, {});
    }
}

TEST_F(account_phones, lists_without_macs_change_nothing)
{
    const int32_t d = add_domain("d.example");
    const int32_t a = add_account(d, "extensions", "100");
    // Colons alone leave nothing, seven pairs are too long, and dots are not removed as
    // separators. In each case no row may be created.
    for (const string_vector& l : {list({}), list({"::::::::::::::"}), list({"0"}), list({"00:0b:82:aa:bb:cc:dd"}),
                                   list({"00.0b.82.aa.bb.cc"}), list({"\xff\xfe"})}) {
        EXPECT_FALSE(set_account_phones(a, d, l));
        EXPECT_EQ(tables::macs.size(), 0);
    }
    EXPECT_FALSE(set_account_phones(0, d, list({})));
}

TEST_F(account_phones, deleting_a_binding_accounts_for_it)
{
    const int32_t d = add_domain("d.example");
    const int32_t e = add_domain("e.example");
    const int32_t a = add_account(d, "extensions", "100", {{"total_reg", "5"}});
    const int32_t b = add_account(e, "extensions", "200");
    const std::string A = id(a), D = id(d);
    const int32_t r = add_registration({{"fuser", A}, {"tuser", A}, {"domain", D}, {"adr", "udp:192.0.2.1:5060"},
                                        {"contact", "<sip:100@192.0.2.1>"}, {"user_agent", "Desk/1"},
                                        {"start", started(10)}});
    const int32_t r2 = add_registration({{"fuser", A}, {"tuser", A}, {"domain", D}});
    const int32_t s = add_registration({{"fuser", A}, {"tuser", A}, {"domain", D}, {"event", "dialog"}});
    add_registration({{"fuser", id(b)}, {"tuser", id(b)}, {"domain", id(e)}});
    // The binding r gets two index rows, so the checks below can tell whether all of them are
    // removed or just the first.
    for (int32_t reg : {r, r, s, r2}) {
        const int32_t row = tables::regidx.create(false);
        tables::regidx.set(row, "reg", shared_string(reg), false, false);
    }

    // A binding is accounted for while its data is still there: the mail and the history line
    // quote its address, contact and user agent, which are gone once the row is deleted.
    delete_registration(r);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "status_mail " + A +
                             " Delete registration for account 100 contact udp:192.0.2.1:5060 for user-agent Desk/1",
                         "lastcall " + A,
                         "history " + A + " 0 Desk/1 udp:192.0.2.1:5060 <sip:100@192.0.2.1> 1",
                     }));
    // The removal is counted; the gauges follow the rows that are left.
    EXPECT_EQ(usage_now(global_usage_by_name("reg_sub_global")), 1);
    EXPECT_EQ(usage_now(domain_usage_by_name(d, ss("reg_sub"))), 1);
    // Three rows are left: r2, s and the binding in the other domain. The subscription gauge
    // counts all three, while the registration gauge skips s because it has an event and gives 2.
    // Within this domain the same rule gives 2 and 1.
    EXPECT_EQ(usage_now(global_usage_by_name("registrations_global")), 2);
    EXPECT_EQ(usage_now(global_usage_by_name("subscriptions_global")), 3);
    EXPECT_EQ(usage_now(domain_usage_by_name(d, ss("subscriptions"))), 2);
    EXPECT_EQ(usage_now(domain_usage_by_name(d, ss("registrations"))), 1);
    EXPECT_EQ(usage_now(user_usage_by_name(a, ss("subscriptions"))), 2);
    EXPECT_EQ(usage_now(user_usage_by_name(a, ss("registrations"))), 1);
    EXPECT_FALSE(tables::registrations.exists(r));
    EXPECT_EQ(tables::regidx.count("reg", shared_string(r)), 0);
    EXPECT_EQ(tables::regidx.count("reg", shared_string(s)), 1);
    // The stored 5 seconds plus the 10 that the binding lasted. The other binding, r2, has no
    // start and adds nothing.
    EXPECT_EQ(ext(a, "total_reg"), "15");

    // A subscription only loses itself and its index rows.
    calls.clear();
    delete_registration(s);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(tables::registrations.exists(s));
    EXPECT_EQ(tables::regidx.count("reg", shared_string(s)), 0);
    EXPECT_EQ(tables::regidx.count("reg", shared_string(r2)), 1);

    // Deleting a row that is already gone, or passing an id that is zero or negative, has no
    // effect and makes no calls.
    delete_registration(r);
    delete_registration(0);
    delete_registration(-3);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(tables::registrations.size(), 2);

    // By column: every row of the domain, each accounted for.
    delete_registrations_where("domain", ss(D));
    EXPECT_EQ(tables::registrations.size(), 1);
    // The binding r2 has neither address nor user agent, so the empty texts leave two spaces in
    // the middle and one at the end.
    EXPECT_EQ(calls.front(), "status_mail " + A + " Delete registration for account 100 contact  for user-agent ");
    EXPECT_EQ(usage_now(global_usage_by_name("reg_sub_global")), 2) << "both bindings' removals counted";
    EXPECT_EQ(usage_now(domain_usage_by_name(d, ss("reg_sub"))), 2);
    EXPECT_EQ(tables::regidx.size(), 0);
}

// The total grows by what is new since the last update: the rounded elapsed seconds minus those in
// "accounted". An unreadable start or one ahead of the counter adds nothing and leaves "accounted"
// as it was.
TEST_F(account_phones, registered_time_is_rounded_and_never_decreases)
{
    const int32_t d = add_domain("d.example");
    const int32_t a = add_account(d, "extensions", "100", {{"total_reg", "100"}});
    const int32_t other = add_account(d, "extensions", "101");
    const std::string A = id(a);
    // Starts in seconds before now (negative: ahead), or a stored text.
    struct case_ {
        double seconds_ago;
        const char* text;
        const char* accounted;
        const char* event;
        const char* accounted_after;
    } cases[] = {
        {10.2, nullptr, "", "", "10"},            // adds 10
        {3.7, nullptr, "1", "", "4"},             // adds 3
        {-100, nullptr, "", "", ""},              // ahead of the counter: a restart
        {20, nullptr, "50", "", "50"},            // below what it added
        {0, "zz00000000000000", "", "", ""},
        {0, "0102", "", "", ""},
        {0, "0000000000000000", "", "", ""},
        {0, "", "", "", ""},
        {0, "ffffffffffffffff", "", "", ""},
        {100, nullptr, "", "dialog", ""},         // a subscription
    };
    std::vector<int32_t> rows;
    for (const case_& c : cases)
        rows.push_back(add_registration({{"fuser", A}, {"accounted", c.accounted}, {"event", c.event}}));
    const int32_t others = add_registration({{"fuser", id(other)}});
    // The starts last, so that little time passes before the update.
    tables::registrations.set(others, "start", ss(started(100)), false, false);
    for (size_t i = 0; i < rows.size(); ++i)
        tables::registrations.set(rows[i], "start", ss(cases[i].text ? cases[i].text : started(cases[i].seconds_ago)),
                                  false, false);

    // 100 stored, plus 10 from the first row and 3 from the second. The row with 50 accounted but
    // 20 elapsed takes nothing away.
    EXPECT_EQ(update_registered_time(a), 113);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(str(tables::registrations.get(rows[i], "accounted")), cases[i].accounted_after) << i;
    // Twice within the second: the elapsed time counts once.
    EXPECT_EQ(update_registered_time(a), 113);
    tables::extensions.read_row(type_row(a));
    EXPECT_EQ(ext(a, "total_reg"), "113");
    // The binding of the other account is 100 seconds old, yet its total stays empty: an update
    // touches the bindings of the account it was given.
    EXPECT_EQ(ext(other, "total_reg"), "");

    const int32_t hunt = add_account(d, "hunts", "102");
    add_registration({{"fuser", id(hunt)}, {"start", started(100)}});
    // A hunt group has no extensions row to keep a total in, so its binding counts for nothing and
    // the answer is 0, as it is for account 0.
    EXPECT_EQ(update_registered_time(hunt), 0);
    EXPECT_EQ(update_registered_time(0), 0);
    // Without bindings the stored total is the answer.
    const int32_t idle = add_account(d, "extensions", "103", {{"total_reg", "7"}});
    EXPECT_EQ(update_registered_time(idle), 7);
}

} // namespace

} // namespace account_phones_test_cpp
