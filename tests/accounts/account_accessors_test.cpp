/*
 * Runs the account accessors against rows written into test tables and compares the resulting ids,
 * names, addresses, numbers and counts. The fixture replaces two services with fakes, the settings
 * reader and the phone number normaliser, and offers helpers that build rows: a domain first, then
 * accounts in it, then further aliases. Tests then change single columns and ask again, because
 * much of what is checked is which row wins, what the fallback is and whether an earlier answer
 * goes stale. The fakes share two globals, the format text and the list of recorded calls, which
 * set-up clears before each test.
 */
#include "accounts/account_accessors.h"

#include <gtest/gtest.h>

#include <functional>

#include <map>
#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "sip/name_addr.h"
#include "support/seam_override.h"

namespace account_accessors_test_cpp {

using namespace pbx;

namespace {

// Copies the characters, so a result taken from a temporary stays valid and failures print
// readable text.
std::string str(const shared_string& s) { return std::string(view_of(s)); }
shared_string ss(const std::string& s) { return shared_string(s.data(), int(s.size())); }
// Row ids are stored in columns as decimal text, so a reference from one row to another is written
// through this.
shared_string id_text(int32_t id) { return shared_string(id); }

// What the fake settings reader returns for the name format; display_names_by_type_and_format
// changes it between cases.
std::string setting_nameformat_value;
// Any index but the name format reads as empty, so no setting of the machine running the tests can
// change a result.
shared_string read_setting(int index)
{
    return index == setting_nameformat ? ss(setting_nameformat_value) : shared_string();
}

// The calls of the web pages' number service ("norm", domain, number); it
// answers "norm:<number>".
std::vector<std::string> number_calls;
// The prefix shows whether a number went through the service. An empty number would come back as
// "norm:", so an expected "" means that the service's answer was not used.
shared_string fake_normalize(int32_t domain, const shared_string& number)
{
    number_calls.push_back("norm " + std::to_string(domain) + " " + str(number));
    return ss("norm:" + str(number));
}

class account_accessors : public db_test::schema_root {
protected:
    void SetUp() override
    {
        // The base goes first: the fakes are assigned after it, so nothing in its set-up can
        // replace them.
        schema_root::SetUp();
        ctrl_read_registry = read_setting;
        db_neighbours.normalize_phone_number = fake_normalize;
        // These globals outlive the fixture object, so a format or call list left by one test
        // would otherwise reach the next.
        setting_nameformat_value.clear();
        number_calls.clear();
    }
    void TearDown() override
    {
        schema_root::TearDown();
    }

    // A domain with its primary name and further alias names.
    static int32_t add_domain(const char* name, std::vector<const char*> aliases = {})
    {
        const int32_t d = tables::domains.create(false);
        tables::domains.set(d, "name", name, false, false);
        // The primary name gets an alias row as well: add_domain("a.example", {"alias.example"})
        // writes two rows, a.example and then alias.example, both carrying this domain's id.
        aliases.insert(aliases.begin(), name);
        for (const char* a : aliases) {
            const int32_t row = tables::domain_alias.create(false);
            tables::domain_alias.set(row, "domain", id_text(d), false, false);
            tables::domain_alias.set(row, "name", a, false, false);
        }
        return d;
    }

    // Returns the id of the alias row, not of the account. The account's "alias" column is left
    // alone, so the new name is a further one until a caller makes it primary.
    static int32_t add_alias(int32_t account, int32_t domain, const char* name, const char* display = "")
    {
        const int32_t row = tables::user_alias.create(false);
        tables::user_alias.set(row, "user", id_text(account), false, false);
        tables::user_alias.set(row, "domain", id_text(domain), false, false);
        tables::user_alias.set(row, "name", name, false, false);
        tables::user_alias.set(row, "display", display, false, false);
        return row;
    }

    // An account of the type with its type row and its primary alias.
    static int32_t add_account(int32_t domain, const char* type, const char* name,
                               std::map<std::string, std::string> type_row = {})
    {
        const int32_t account = tables::users.create(false);
        tables::users.set(account, "domain", id_text(domain), false, false);
        tables::users.set(account, "type", type, false, false);
        // Null for a type without an entry in type_table, such as "hoots" or "mystery". The
        // account then has no type row, its "id" column stays unset and type_row is ignored.
        table* rows = type_table(type);
        if (rows) {
            const int32_t row = rows->create(false);
            for (const auto& [column, value] : type_row)
                rows->set(row, ss(column), ss(value), false, false);
            // "id" in the users row is the number of the row in the type's own table, so it has a
            // meaning only together with "type".
            tables::users.set(account, "id", id_text(row), false, false);
        }
        // The two rows refer to each other: the alias needs the account's id, so the account is
        // created first and pointed at its primary alias last. The name serves as display text
        // too.
        tables::users.set(account, "alias", id_text(add_alias(account, domain, name, name)), false, false);
        return account;
    }

    // The match is exact, so "Acds" finds no table while "acds" does.
    static table* type_table(const std::string& type)
    {
        static const std::map<std::string, table*> by_type = {
            {"extensions", &tables::extensions}, {"attendants", &tables::attendants}, {"hunts", &tables::hunts},
            {"acds", &tables::acds},             {"conferences", &tables::conferences}, {"orbits", &tables::orbits},
            {"alerts", &tables::alerts},         {"colines", &tables::colines},         {"ivrnodes", &tables::ivrnodes},
        };
        auto it = by_type.find(type);
        return it == by_type.end() ? nullptr : it->second;
    }

    static void set_user(int32_t account, const char* column, const std::string& value)
    {
        tables::users.set(account, column, ss(value), false, false);
    }

    // Members are constructed before SetUp runs and destroyed after TearDown, so these overrides
    // are created while the seams still hold their earlier values. A new fake for another seam
    // needs a member of its own here.
    test_support::seam_override<settings_reader> saved_reader_{ctrl_read_registry};
    test_support::seam_override<account_neighbours> saved_accounts_{accounts_neighbours};
    test_support::seam_override<decltype(db_neighbours.normalize_phone_number)> saved_normalize_{
        db_neighbours.normalize_phone_number};
};

// Domain names match without regard to case, by primary name or alias. An unknown name gives 0 as
// long as no domain carries the alias "localhost".
TEST_F(account_accessors, find_domain_and_its_default)
{
    const int32_t a = add_domain("a.example", {"alias.example"});
    EXPECT_EQ(find_domain("A.Example"), a);
    EXPECT_EQ(find_domain("ALIAS.example"), a);
    EXPECT_EQ(find_domain("unknown.example"), 0);
    EXPECT_EQ(find_domain(""), 0);
    // From here on the domain with the alias "localhost" answers for unknown names. A real match
    // still wins, and an empty name still gives 0 instead of the fallback.
    const int32_t fallback = add_domain("b.example", {"localhost"});
    EXPECT_EQ(find_domain("unknown.example"), fallback);
    EXPECT_EQ(find_domain("a.example"), a);
    EXPECT_EQ(find_domain(""), 0);
}

// The same account name exists in two domains, so a lookup that ignored the domain would return
// the wrong account.
TEST_F(account_accessors, lookups_by_name)
{
    const int32_t d = add_domain("d.example");
    const int32_t other = add_domain("o.example");
    const int32_t alice = add_account(d, "extensions", "alice");
    const int32_t second = add_alias(alice, d, "40");
    // Only the variable is called bob: the account's alias is "alice" in the other domain, which
    // is why looking up "bob" below gives 0.
    const int32_t bob = add_account(other, "extensions", "alice");

    EXPECT_EQ(find_account(d, "ALICE"), alice);
    EXPECT_EQ(find_account(d, "40"), alice);
    EXPECT_EQ(find_account(other, "alice"), bob);
    EXPECT_EQ(find_account(d, "bob"), 0);
    EXPECT_EQ(find_account_by_address("Alice@D.example"), alice);
    EXPECT_EQ(find_account_by_address("alice@o.example"), bob);
    // Without an "@" there is no domain to search in, so a bare name finds nothing.
    EXPECT_EQ(find_account_by_address("alice"), 0);
    EXPECT_EQ(find_alias_in_domain(d, "40").account, alice);
    EXPECT_EQ(find_alias_in_domain(d, "40").alias, second);
    // Unlike find_account, which accepted "ALICE" above, this lookup compares the case exactly.
    EXPECT_EQ(find_alias_in_domain(d, "ALICE").account, 0);
    EXPECT_EQ(find_alias_by_name("alice").account, alice);

    // Disabled: not found by name, but still there for the accessors.
    set_user(alice, "disabled", "true");
    EXPECT_EQ(find_account(d, "alice"), 0);
    EXPECT_EQ(find_account_by_address("alice@d.example"), 0);
    EXPECT_EQ(find_alias_in_domain(d, "alice").account, 0);
    EXPECT_EQ(find_alias_in_domain(d, "alice").alias, 0);
    // The search ends at the first row with the name, even if its account is disabled: the enabled
    // "alice" of the other domain is not returned instead.
    EXPECT_EQ(find_alias_by_name("alice").account, 0); // the first row named alice
    EXPECT_EQ(str(account_name(alice)), "alice");
    EXPECT_EQ(account_domain(alice), d);
    EXPECT_TRUE(is_extension(alice));
    // Searches by column leave out disabled accounts too, and alice is the one account in this
    // domain, so the result is empty.
    const resultset found = find_users("domain", id_text(d));
    EXPECT_EQ(found.size(), 0);
    EXPECT_EQ(search_users("domain", id_text(other), "type", "extensions").size(), 1);
    EXPECT_EQ(*search_users("domain", id_text(other), "type", "extensions").begin(), bob);
    // The text "false" counts as enabled, so both extensions are found again.
    set_user(alice, "disabled", "false");
    EXPECT_EQ(find_users("type", "extensions").size(), 2);
}

// A read that can write: with the "domain" column blank, account_domain takes the domain from the
// primary alias and stores it in the users row.
TEST_F(account_accessors, account_domain_fills_an_empty_row_once)
{
    const int32_t d = add_domain("d.example");
    const int32_t a = add_account(d, "extensions", "100");
    set_user(a, "domain", "");
    EXPECT_EQ(account_domain(a), d);
    EXPECT_EQ(str(tables::users.get(a, "domain")), std::to_string(d));
    // Written to the row file at once.
    const std::string file = db_test::read_file("users/" + std::to_string(a) + ".xml");
    EXPECT_NE(file.find(std::to_string(d)), std::string::npos) << file;
    // From now on the row answers, whatever the alias says.
    tables::user_alias.set(tables::users.get(a, "alias").to_int(), "domain", "999", false, false);
    EXPECT_EQ(account_domain(a), d);
    EXPECT_EQ(account_domain(0), 0);
    EXPECT_EQ(account_domain(12345), 0);
    // Asking about an unknown account must not create its row as a side effect of that write.
    EXPECT_FALSE(tables::users.exists(12345));
}

// One account seen through the different text forms: the plain address keeps the blank in "john
// doe", the URI escapes it as %20, and the name form puts the quoted first and display names in
// front.
TEST_F(account_accessors, names_and_addresses)
{
    const int32_t d = add_domain("pbx.example");
    const int32_t a =
        add_account(d, "extensions", "john doe", {{"first_name", "John"}, {"display_name", "Doe"}});
    const int32_t extra = add_alias(a, d, "41", "(41)");
    (void)extra;
    add_alias(a, d, "+4930", "+49 30");
    EXPECT_EQ(str(domain_name(d)), "pbx.example");
    EXPECT_EQ(str(account_address(a)), "john doe@pbx.example");
    EXPECT_EQ(str(account_uri(a)), "sip:john%20doe@pbx.example");
    EXPECT_EQ(str(account_name_addr(a)), "\"John Doe\" <sip:john%20doe@pbx.example>");
    EXPECT_EQ(str(angle_address(d, "bob")), "<sip:bob@pbx.example>");
    // The list shows the display texts, not the alias names: the primary alias first, then the
    // others in the order they were added.
    EXPECT_EQ(str(account_alias_list(a)), "john doe (41) +49 30");
    // A later primary alias still comes first.
    set_user(a, "alias", std::to_string(extra));
    EXPECT_EQ(str(account_alias_list(a)), "(41) john doe +49 30");
    // The name comes from the alias's "name" column, so it is 41 without the brackets of the
    // display text.
    EXPECT_EQ(str(account_name(a)), "41");

    // Without a display name the value is the bare URI.
    const int32_t node = add_account(d, "ivrnodes", "ivr", {{"display", ""}});
    EXPECT_EQ(str(account_name_addr(node)), "sip:ivr@pbx.example");
    EXPECT_EQ(str(account_name(9999)), "");
    // With neither a name nor a domain the separator remains, so callers get "@" and not an empty
    // text for an unknown account.
    EXPECT_EQ(str(account_address(9999)), "@");
}

// The address given again from what was kept follows every change of the
// rows it was made from: the primary alias's name, which alias is primary,
// the alias's domain, the domain's name, the account gone; an account whose
// number falls on the same place of the kept addresses has its own.
TEST_F(account_accessors, a_kept_address_follows_every_change_of_its_rows)
{
    const int32_t d = add_domain("pbx.example");
    const int32_t other = add_domain("other.example");
    const int32_t a = add_account(d, "extensions", "40");
    const int32_t primary = tables::users.get(a, "alias").to_int();
    const int32_t second = add_alias(a, d, "41", "41");
    // The cases run in order on the same rows and depend on that order: alias 41 has to become
    // primary before its move to the other domain shows, and that move has to precede the renaming
    // of the other domain. Reordering them changes the expected addresses.
    struct case_ {
        const char* change;
        std::function<void()> run;
        const char* address;
    } const cases[] = {
        {"none", [] {}, "40@pbx.example"},
        {"alias renamed", [&] { tables::user_alias.set(primary, "name", "400", false, false); }, "400@pbx.example"},
        {"another primary alias", [&] { set_user(a, "alias", std::to_string(second)); }, "41@pbx.example"},
        {"alias moved", [&] { tables::user_alias.set(second, "domain", shared_string(other), false, false); },
         "41@other.example"},
        {"domain renamed", [&] { tables::domains.set(other, "name", "new.example", false, false); },
         "41@new.example"},
        {"alias removed", [&] { tables::user_alias.remove(second); }, "@"},
        {"account removed", [&] { tables::users.remove(a); }, "@"},
    };
    // Asked once before the first change, so that an address is already kept and could be returned
    // stale.
    EXPECT_EQ(str(account_address(a)), "40@pbx.example");
    for (const case_& c : cases) {
        c.run();
        EXPECT_EQ(str(account_address(a)), c.address) << c.change;
        // The second question may be answered from what was kept after the change, which has to
        // equal the fresh answer.
        EXPECT_EQ(str(account_address(a)), c.address) << c.change << ", asked again";
    }
    // Accounts 256 apart share a place: each still has its own address.
    const int32_t b = add_account(d, "extensions", "50");
    int32_t c = 0;
    // Adds accounts until one has the same remainder modulo 256 as b. With ids rising by one, an
    // account 5 would be met by account 261.
    while ((c = add_account(d, "extensions", "x")) % 256 != b % 256)
        ;
    // The fillers are all named "x"; the one that collides gets a name of its own, so a mix-up
    // with b shows in the text.
    tables::user_alias.set(tables::users.get(c, "alias").to_int(), "name", "60", false, false);
    // In the second round b is asked after c has used the shared place, and c after b, so both
    // must replace the other's entry.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(str(account_address(b)), "50@pbx.example");
        EXPECT_EQ(str(account_address(c)), "60@pbx.example");
    }
}

// Four extensions cover the possible combinations of first and family name, so separators can be
// checked where one part is absent.
TEST_F(account_accessors, display_names_by_type_and_format)
{
    const int32_t d = add_domain("d.example");
    const int32_t both = add_account(d, "extensions", "100", {{"first_name", "Ann"}, {"display_name", "Lee"}});
    const int32_t first = add_account(d, "extensions", "101", {{"first_name", "Ann"}});
    const int32_t family = add_account(d, "extensions", "102", {{"display_name", "Lee"}});
    const int32_t none = add_account(d, "extensions", "103");
    struct case_ {
        const char* domain_format;
        const char* system_format;
        const char *both, *first, *family;
    };
    // The domain's format wins over the system's: "l_space_f" against "l_comma_f" gives "Lee Ann".
    // An empty domain format passes on to the system's, and two empty ones or an unknown word give
    // first name, blank, family name. A single part appears without a separator.
    const case_ cases[] = {
        {"", "", "Ann Lee", "Ann", "Lee"},
        {"l_space_f", "", "Lee Ann", "Ann", "Lee"},
        {"f_comma_l", "", "Ann, Lee", "Ann", "Lee"},
        {"l_comma_f", "", "Lee, Ann", "Ann", "Lee"},
        {"", "l_comma_f", "Lee, Ann", "Ann", "Lee"},
        {"l_space_f", "l_comma_f", "Lee Ann", "Ann", "Lee"},
        {"unknown", "", "Ann Lee", "Ann", "Lee"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.domain_format) + "/" + c.system_format);
        tables::domains.set(d, "display_format", c.domain_format, false, false);
        setting_nameformat_value = c.system_format;
        EXPECT_EQ(str(account_display_name(both)), c.both);
        EXPECT_EQ(str(account_display_name(first)), c.first);
        EXPECT_EQ(str(account_display_name(family)), c.family);
        // With both name columns empty the primary alias stands in; add_account stored "103" as
        // its name and its display text.
        EXPECT_EQ(str(account_display_name(none)), "103");
    }

    // A coline has no name of its own here: its row refers to a trunk, whose name is displayed.
    const int32_t trunk = tables::trunks.create(false);
    tables::trunks.set(trunk, "name", "Carrier", false, false);
    struct type_case {
        const char* type;
        std::map<std::string, std::string> row;
        const char* display;
    };
    // The display text comes from "display" for some types and from "name" for others. "mystery"
    // has no type row and gives an empty text; it does not fall back to its alias, 208.
    const type_case types[] = {
        {"attendants", {{"display", "Reception"}}, "Reception"},
        {"hunts", {{"display", "Sales"}}, "Sales"},
        {"acds", {{"display", "Support"}}, "Support"},
        {"ivrnodes", {{"display", "Menu"}}, "Menu"},
        {"alerts", {{"name", "Fire"}}, "Fire"},
        {"conferences", {{"name", "Room"}}, "Room"},
        {"orbits", {{"name", "Park 1"}}, "Park 1"},
        {"colines", {{"trunk", std::to_string(trunk)}}, "Carrier"},
        {"mystery", {}, ""},
    };
    int n = 200;
    for (const type_case& t : types)
        EXPECT_EQ(str(account_display_name(add_account(d, t.type, std::to_string(n++).c_str(), t.row))), t.display)
            << t.type;
    EXPECT_EQ(str(account_display_name(0)), "");
}

TEST_F(account_accessors, type_predicates)
{
    const int32_t d = add_domain("d.example");
    const int32_t acd = add_account(d, "acds", "q");
    // Types compare exactly, so "Acds" is not an agent group.
    const int32_t upper = add_account(d, "Acds", "q2");
    EXPECT_TRUE(is_acd(acd));
    EXPECT_FALSE(is_acd(upper));
    EXPECT_FALSE(is_extension(acd));
    EXPECT_FALSE(is_acd(0));
    EXPECT_FALSE(is_acd(4711));
    struct case_ {
        const char* type;
        bool (*predicate)(int32_t);
    };
    // Each type is put to each predicate, and the answer must be true just where both belong to
    // the same entry. "hoots" and "srvflags" get no type row from add_account, so their predicates
    // have to work from the users row.
    const case_ cases[] = {
        {"extensions", is_extension}, {"acds", is_acd},         {"orbits", is_orbit},
        {"hunts", is_hunt},           {"hoots", is_hoot},       {"ivrnodes", is_ivrnode},
        {"srvflags", is_srvflag},     {"attendants", is_attendant}, {"conferences", is_conference},
    };
    int n = 300;
    for (const case_& c : cases) {
        const int32_t account = add_account(d, c.type, std::to_string(n++).c_str());
        for (const case_& other : cases)
            EXPECT_EQ(other.predicate(account), &other == &c) << c.type << " as " << other.type;
    }
}

TEST_F(account_accessors, caller_ids)
{
    const int32_t d = add_domain("d.example");
    // The last resort: used when neither the agent group nor the account has a number.
    tables::domains.set(d, "ani", "+4930100", false, false);
    const int32_t group = add_account(d, "acds", "sales");
    const int32_t ext = add_account(d, "extensions", "100");
    // "acdani" names the agent group whose number goes before the extension's own.
    set_user(ext, "acdani", std::to_string(group));
    struct case_ {
        const char* group_ani;
        const char* own_ani;
        const char* answer;
    };
    // The order is group, own, domain. An entry with a colon is skipped, so "sip:x@y 4930200"
    // yields 4930200. A group list with nothing but such entries, "a:b c:d", ends the search with
    // an empty result, though the account has its own number.
    const case_ cases[] = {
        {"+4930200", "+4930300", "norm:+4930200"},
        {"", "+4930300", "norm:+4930300"},
        {"", "", "norm:+4930100"},
        {"sip:x@y 4930200", "", "norm:4930200"},
        {"a:b c:d", "+4930300", ""},
    };
    for (const case_& c : cases) {
        set_user(group, "ani", c.group_ani);
        set_user(ext, "ani", c.own_ani);
        EXPECT_EQ(str(account_ani(ext)), c.answer) << c.group_ani << " / " << c.own_ani;
    }
    // An acdani that names no agent group is not used.
    const int32_t plain = add_account(d, "extensions", "101");
    set_user(plain, "acdani", std::to_string(ext));
    // The extension named by "acdani" gets a number, so the domain's number in the answer proves
    // that it was passed over for its type and not for being empty.
    set_user(ext, "ani", "+1");
    EXPECT_EQ(str(account_ani(plain)), "norm:+4930100");

    struct list_case {
        const char* list;
        const char* answer;
    };
    // Entries are separated by blanks, and leading or doubled blanks produce no empty entry: "
    // 555  666" gives 555, the first one without a colon.
    const list_case lists[] = {
        {"tel:1 555", "norm:555"}, {"  555  666", "norm:555"}, {"a:b c:d", ""}, {"   ", ""}, {"", ""},
    };
    for (const list_case& c : lists)
        EXPECT_EQ(str(select_ani_from_list(d, c.list)), c.answer) << c.list;
    // The last three lists hold no usable number. If one of them had reached the service, its call
    // would stand last instead of the 555 of the second list. This also checks that the domain's
    // id is passed on.
    EXPECT_EQ(number_calls.back(), "norm " + std::to_string(d) + " 555");
}

TEST_F(account_accessors, callers_as_recording_data_and_anonymous_callers)
{
    // A local caller's number is shown in the domain's dialable form (Berlin
    // here); another caller keeps its number, with the domain's name.
    const int32_t d = add_domain("pbx.example", {"alias.example"});
    tables::domains.set(d, "country_code", "49", false, false);
    tables::domains.set(d, "area_code", "030", false, false);
    // Needed by the anonymous callers further down, where "alice" and "ALICE" count as known
    // because this account exists.
    add_account(d, "extensions", "alice");
    struct case_ {
        const char* caller;
        const char* text;
    };
    // A caller is local by a host that is one of the domain's names, or by user=phone in either
    // case. +4930123456 loses country and area code and becomes 123456; +4989123456 lies in
    // another area and becomes 089123456. Without either sign the number stays as sent, followed
    // by the domain's primary name, not the carrier's.
    const case_ cases[] = {
        {"<sip:+4930123456@pbx.example>", "123456"},
        {"\"A\" <sip:0301234@ALIAS.example;user=phone>", "0301234"},
        {"<sip:+4989123456@carrier.example;user=Phone>", "089123456"},
        {"<sip:0301234@carrier.example>", "0301234@pbx.example"},
        {"<tel:+4930123>", "+4930123@pbx.example"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(caller_address_text(d, c.caller)), c.text) << c.caller;
    // Without a country code the domain has no local form: the number stays.
    EXPECT_EQ(str(caller_address_text(0, "<sip:+4930123456@h;user=phone>")), "+4930123456");
    // Parameters inside the URI and after the closing bracket are not part of the user.
    EXPECT_EQ(str(name_addr_user("<tel:+4930123;phone-context=+49>")), "+4930123");
    EXPECT_EQ(str(name_addr_user("\"B\" <sip:bob@h>;tag=1")), "bob");

    struct anonymous_case {
        const char* caller;
        bool anonymous;
    };
    // Known callers are numbers of three or more digits with an optional leading plus, or names of
    // accounts in this domain whatever their host. Hence 12 is anonymous and 123 is not, while
    // 12a4 and 1+23 are neither numbers nor accounts.
    const anonymous_case callers[] = {
        {"<sip:anonymous@anonymous.invalid>", true},
        {"<sip:12@h>", true},
        {"<sip:12a4@h>", true},
        {"<sip:1+23@h>", true},
        {"<sip:+@h>", true},
        {"<sip:123@h>", false},
        {"<sip:+4930123@h>", false},
        {"<tel:+4930123>", false},
        {"<sip:alice@elsewhere>", false},
        {"<sip:ALICE@h>", false},
        {"<sip:h>", true},
    };
    for (const anonymous_case& c : callers)
        EXPECT_EQ(is_anonymous_caller(d, name_addr::from_text(c.caller)), c.anonymous) << c.caller;
}

TEST_F(account_accessors, name_checks)
{
    struct case_ {
        const char* name;
        bool domain;
        bool account;
    };
    // Domain names are the stricter set: no underscore, no empty label except for a closing dot,
    // no hyphen at the edge of a label. Account names allow these, but both refuse capitals,
    // blanks and "@". After a leading plus an account name may hold digits only, so "+49a" fails
    // while "a+b" and a lone "+" pass.
    const case_ cases[] = {
        {"pbx.example", true, true},
        {"pbx.example.", true, true},
        {"a-b.example", true, true},
        {"1pbx", true, true},
        {"-pbx", false, true},
        {"pbx..example", false, true},
        {"pbx-.example", false, true},
        {"pbx.-example", false, true},
        {"pbx-", false, true},
        {"Pbx.example", false, false},
        {"pbx_example", false, true},
        {".pbx", false, true},
        {"", false, false},
        {"+4930", false, true},
        {"+", false, true},
        {"+49a", false, false},
        {"+4-9", false, false},
        {"a+b", false, true},
        {"a b", false, false},
        {"a@b", false, false},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(is_valid_domain_name(c.name), c.domain) << c.name;
        EXPECT_EQ(is_valid_account_name(c.name), c.account) << c.name;
    }
    // A domain name is a DNS name: labels of at most 63 characters, at
    // most 253 in all (a closing dot aside).
    const std::string label63(63, 'a'), label64(64, 'a');
    // Three labels of 63, three dots and a last label of 61: 189 + 3 + 61 = 253.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // One more "b" makes the last label 62 long, still within the label limit, so that name fails
    // for its total of 254 alone. With a closing dot name253 also has 254 characters but passes,
    // since the dot is not counted.
    const struct {
        std::string name;
        bool valid;
    } lengths[] = {
        {label63 + ".example", true},       {label64 + ".example", false},  {"pbx." + label64, false},
        {"pbx." + label63 + ".", true},     {name253, true},                {name253 + ".", true},
        {name253 + "b", false},             {name253 + "b.", false},        {std::string(300, 'a'), false},
    };
    for (const auto& c : lengths)
        EXPECT_EQ(is_valid_domain_name(shared_string(c.name.c_str())), c.valid) << c.name.size() << " " << c.name;
}

TEST_F(account_accessors, legs_and_active_calls)
{
    struct case_ {
        const char* inbound;
        const char* state;
    };
    // A leg is active if "inbound" is exactly "true" or its state is connected, onhold or holding.
    // That makes the first, third, fourth and fifth rows: 4 of 7. "TRUE" is not "true", and idle
    // is no active state.
    const case_ legs[] = {
        {"true", "ringing"},   // counts: inbound
        {"false", "ringing"},  // does not
        {"false", "connected"}, {"", "onhold"}, {"false", "holding"},
        {"false", "Connected"}, // states compare exactly
        {"TRUE", "idle"},
    };
    for (const case_& c : legs) {
        const int32_t row = tables::legs.create(false);
        // No account 7 is created: the counts go by the "ext" column of the legs and need no users
        // row.
        tables::legs.set(row, "ext", "7", false, false);
        tables::legs.set(row, "inbound", c.inbound, false, false);
        tables::legs.set(row, "state", c.state, false, false);
    }
    // A leg of another extension with no state set: it is active through "inbound" alone and must
    // not add to the counts of 7.
    const int32_t other = tables::legs.create(false);
    tables::legs.set(other, "ext", "8", false, false);
    tables::legs.set(other, "inbound", "true", false, false);
    EXPECT_EQ(account_leg_count(7), 7);
    EXPECT_EQ(account_active_calls(7), 4);
    EXPECT_EQ(account_active_calls(8), 1);
    EXPECT_EQ(account_active_calls(9), 0);
}

// Column names belong to one table: "first_name" is a column of extensions and not of users, which
// is why add_account writes such values to the type's row.
TEST_F(account_accessors, tables_know_their_columns)
{
    EXPECT_TRUE(tables::users.has_column("acdani"));
    EXPECT_TRUE(tables::extensions.has_column("first_name"));
    EXPECT_FALSE(tables::users.has_column("first_name"));
    EXPECT_FALSE(tables::users.has_column(""));
}

} // namespace

} // namespace account_accessors_test_cpp
