/*
 * Tests the three ways a trunk row is changed, namely the web form through pbx::add_trunk,
 * create_trunk, and the settings text through apply_trunk_settings, and also how trunk_form_values
 * fills a session for display. Each call gets a fake session whose "domain" variable says which
 * domain it acts for. Results are read back from the trunks table, from the variables left in the
 * session, and from the shared list calls, to which the hooks installed in SetUp append. That list
 * keeps growing within a test, so it is cleared before an action whose calls are counted.
 */
#include "accounts/trunk_editing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "accounts/trunks.h"
#include "lifecycle_fixture.h"
#include "support/log_capture.h"

namespace trunk_editing_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

class trunk_editing : public lifecycle_fixture {
protected:
    // The base class sets up first, then the two neighbour functions are replaced by recorders
    // that turn each call into one line of text. Tests compare these lines literally, so a change
    // of wording here must be followed in the expectations and in posts().
    void SetUp() override
    {
        lifecycle_fixture::SetUp();
        tables::trunks.change_hook = on_trunk_row_change;
        accounts_neighbours.post_setup_trunk = [](const trunk_setup& v) {
            record("setup_trunk " + id(v.id) + " " + str(v.name));
        };
        // The quotes keep empty names and an empty permission visible in the recorded line. The
        // domain is taken from the session passed in, which shows that the caller's session
        // arrives here.
        accounts_neighbours.update_colines = [](int32_t trunk, const shared_string& names,
                                                const shared_string& permission, web_session& session) {
            record("colines " + id(trunk) + " '" + str(names) + "' '" + str(permission) + "' " +
                   fake_of(session).variables["domain"]);
        };
        domain_ = add_domain("a.example");
        other_ = add_domain("b.example");
    }

    // The session starts with "domain" as its only variable, so tests that count variables start
    // from 1. The type matters for trunks marked global: of types 1, 2 and 3, only 1 may save one
    // through the web form.
    fake_session admin_of(int32_t domain, int type = 2) const
    {
        return fake_session{type, {{"domain", id(domain)}}};
    }

    static std::string column(int32_t trunk, const char* name) { return str(tables::trunks.get(trunk, name)); }

    static int posts()
    {
        // rfind with position 0 can match only at the start, so this is a prefix test and
        // "colines" lines are not counted.
        return int(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("setup_trunk", 0) == 0; }));
    }

    // A field not listed is absent from the form, which is different from a field with an empty
    // value; several tests depend on that difference.
    static form_fields form(const std::map<std::string, std::string>& fields)
    {
        form_fields out;
        for (const auto& [name, value] : fields)
            out[ss(name)] = ss(value);
        return out;
    }

    // What a session's variable holds; "<absent>" when it has none.
    static std::string variable(const fake_session& s, const std::string& name)
    {
        const auto it = s.variables.find(name);
        return it == s.variables.end() ? "<absent>" : it->second;
    }

    // domain_ is the domain the sessions act for in nearly every test; other_ supplies trunks they
    // must not reach and a place where names are still free.
    int32_t domain_ = 0;
    int32_t other_ = 0;
};

TEST_F(trunk_editing, editable_columns_are_the_trunk_columns_but_seven)
{
    std::set<std::string> expected;
    for (const table_definition& t : table_catalogue)
        if (std::string(t.name) == "trunks")
            for (int i = 0; i < t.column_count; ++i)
                expected.insert(t.columns[i].name);
    // A column added to the table fails here first, so that someone decides whether it may be
    // edited or belongs with the seven held back below. 85 - 7 leaves the 78 checked at the end.
    ASSERT_EQ(expected.size(), 85u);
    for (const char* kept : {"domain", "uuid", "status", "minor", "staadr", "contact_hdr", "teams"})
        expected.erase(kept);
    std::set<std::string> columns, keys;
    for (const trunk_column& c : trunk_columns) {
        columns.insert(c.column);
        keys.insert(c.settings_key);
        // Comparing addresses proves that the lookup finds this very entry. If two entries shared
        // a key, the lookup could return only one of them and the other would fail.
        EXPECT_EQ(trunk_settings_column(ss(c.settings_key)), &c);
    }
    EXPECT_EQ(columns, expected);
    EXPECT_EQ(keys.size(), 78u) << "every key names one column";
}

// Letters, digits, inner spaces and the signs - _ + . / & are accepted. White space around the
// name is removed before the check, so a name of spaces alone counts as empty and is rejected. The
// bytes of a UTF-8 umlaut are rejected too.
TEST_F(trunk_editing, names_follow_the_trunk_name_rule)
{
    struct case_ {
        const char* given;
        const char* stored; // null: rejected
    };
    const case_ cases[] = {
        {"Carrier One", "Carrier One"},
        {"a-b_c+d.e/f&g 09", "a-b_c+d.e/f&g 09"},
        {" \tpadded\r\n", "padded"},
        {"sip:carrier", nullptr},
        {"a@b", nullptr},
        {"M\xC3\xBCller", nullptr},
        {"   ", nullptr},
        {"", nullptr},
        {"semi;colon", nullptr},
        {"quote\"", nullptr},
    };
    for (const case_& c : cases) {
        fake_session s = admin_of(domain_);
        // Plants a leftover from an earlier attempt, to show that add_trunk removes it whether or
        // not the new name is accepted.
        s.variables["dom_exists"] = "stale";
        form_fields f = form({{"name", c.given}, {"trunk", ""}});
        const int32_t before = tables::trunks.size();
        pbx::add_trunk(as_session(s), f);
        EXPECT_EQ(variable(s, "dom_exists"), "<absent>") << "the last attempt's errors only";
        if (c.stored != nullptr) {
            EXPECT_EQ(variable(s, "dom_name"), "<absent>") << c.given;
            // add_trunk returns the number of the new row by writing it into the form's "trunk"
            // field, which was empty before the call.
            EXPECT_EQ(column(f[ss("trunk")].to_int(), "name"), c.stored);
        } else {
            EXPECT_EQ(variable(s, "dom_name"), "true") << c.given;
            // The rejected name comes back trimmed, in "tname". A duplicate name comes back in
            // "name" instead, as the test for unique names shows.
            EXPECT_EQ(variable(s, "tname"), str(ss(c.given).trim_set(" \t\r\n")));
            EXPECT_EQ(tables::trunks.size(), before) << c.given;
        }
        // CreateTrunk follows the same rule and answers 0 (another domain,
        // where the name is free).
        fake_session soap = admin_of(other_, 0);
        form_fields p = form({{"name", c.given}});
        EXPECT_EQ(create_trunk(as_session(soap), p) != 0, c.stored != nullptr) << c.given;
        if (c.stored == nullptr) {
            EXPECT_EQ(variable(soap, "dom_name"), "true");
        }
    }
}

TEST_F(trunk_editing, a_new_trunk_is_announced_once_with_its_identity)
{
    test_support::log_capture log(log_category_trunk, 7);
    fake_session s = admin_of(domain_);
    form_fields f = form({{"name", "Carrier"}, {"trunk", ""}, {"type", "gateway"}, {"codecs", "0 8"}});
    pbx::add_trunk(as_session(s), f);
    // An empty field becomes 0, so a failed creation is reported by the assertion below instead of
    // reading columns of a row that was not made.
    const int32_t t = str(f[ss("trunk")]).empty() ? 0 : f[ss("trunk")].to_int();
    ASSERT_GT(t, 0) << "the form shows the new trunk";
    EXPECT_EQ(column(t, "domain"), id(domain_));
    EXPECT_EQ(column(t, "uuid").substr(0, 9), "urn:uuid:");
    // The prefix has 9 characters and the UUID in text form 36, which makes 45.
    EXPECT_EQ(column(t, "uuid").size(), 45u);
    EXPECT_EQ(column(t, "type"), "gateway");
    EXPECT_EQ(column(t, "codecs"), "0 8");
    // The form did not send these three header fields, so they get their defaults. Fields that are
    // sent, such as codecs, are stored as given.
    EXPECT_EQ(column(t, "hru"), "{request-uri}");
    EXPECT_EQ(column(t, "ht"), "{request-uri}");
    EXPECT_EQ(column(t, "hf"), "{trunk}");
    // The domain had no dial plan: "Default" leads to the new trunk.
    const int32_t plan = tables::domains.get(domain_, "default_dialplan").to_int();
    EXPECT_EQ(str(tables::dial_plan.get(plan, "name")), "Default");
    // The "id" column of an entry holds the number of its dial plan, so searching for the plan's
    // number finds the entry that routes to the trunk.
    EXPECT_EQ(str(tables::dial_plan_entry.get(tables::dial_plan_entry.find("id", shared_string(plan)), "trunk")), id(t));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"7 Adding new trunk Carrier (id=" + id(t) +
                                                     ", type=gateway) in domain a.example"}));
    // Comparing the whole list also shows that creating the dial plan adds no further call.
    EXPECT_EQ(calls, (std::vector<std::string>{"setup_trunk " + id(t) + " Carrier"})) << "saved once, posted once";
    EXPECT_EQ(variable(s, "name"), "<absent>");

    // CreateTrunk: a second trunk of the domain keeps the dial plan.
    calls.clear();
    fake_session soap = admin_of(domain_, 0);
    form_fields p = form({{"name", "Backup"}});
    const int32_t second = create_trunk(as_session(soap), p);
    ASSERT_GT(second, t);
    EXPECT_EQ(str(p[ss("trunk")]), id(second));
    EXPECT_EQ(column(second, "uuid").size(), 45u);
    EXPECT_NE(column(second, "uuid"), column(t, "uuid"));
    // The first trunk already gave the domain a default dial plan, so the second one must not
    // replace it or make another.
    EXPECT_EQ(tables::domains.get(domain_, "default_dialplan").to_int(), plan);
    EXPECT_EQ(calls, (std::vector<std::string>{"setup_trunk " + id(second) + " Backup"}));
}

// The comparison leaves out the row being saved, otherwise a trunk could not be saved under its
// own name. It covers one domain only and respects case, so "carrier" may stand beside "Carrier".
TEST_F(trunk_editing, names_are_unique_within_the_domain)
{
    test_support::log_capture log(log_category_trunk, 7);
    const int32_t first = add_trunk(domain_, {{"name", "Carrier"}});
    const int32_t second = add_trunk(domain_, {{"name", "Backup"}});
    const int32_t foreign = add_trunk(other_, {{"name", "Elsewhere"}});
    struct case_ {
        const char* name;
        int32_t trunk; // 0: new
        bool duplicate;
    };
    const case_ cases[] = {
        {"Carrier", 0, true},         // a second trunk of that name
        {"Carrier", second, true},    // renaming to another trunk's name
        {"Carrier", first, false},    // saving under its own name
        {"Elsewhere", 0, false},      // the name of another domain's trunk
        {"carrier", 0, false},        // names compare byte for byte
    };
    for (const case_& c : cases) {
        log.clear();
        calls.clear();
        fake_session s = admin_of(domain_);
        form_fields f = form({{"name", c.name}, {"trunk", c.trunk ? id(c.trunk) : ""}});
        const int32_t before = tables::trunks.size();
        pbx::add_trunk(as_session(s), f);
        EXPECT_EQ(variable(s, "dom_exists"), c.duplicate ? "true" : "<absent>") << c.name << " " << c.trunk;
        if (c.duplicate) {
            EXPECT_EQ(variable(s, "name"), c.name);
            // A refused save must leave no trace: no extra row, no renamed trunk and nothing
            // posted.
            EXPECT_EQ(tables::trunks.size(), before);
            EXPECT_EQ(column(second, "name"), "Backup");
            EXPECT_EQ(posts(), 0);
            EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string("7 Trunk ") + c.name +
                                                             " in domain a.example already exists"}));
        } else {
            EXPECT_EQ(posts(), 1) << c.name;
        }
        // CreateTrunk: the same answers, without a log line.
        log.clear();
        fake_session soap = admin_of(domain_, 0);
        form_fields p = form({{"name", c.name}, {"trunk", c.trunk ? id(c.trunk) : ""}});
        const int32_t made = create_trunk(as_session(soap), p);
        // Only the duplicates are checked here. For a new name that was free, the web form has
        // just created a trunk with it, so this second attempt meets a different state.
        if (c.duplicate) {
            EXPECT_EQ(made, 0);
            EXPECT_EQ(variable(soap, "dom_exists"), "true");
            EXPECT_TRUE(log.lines().empty());
        }
    }
    EXPECT_EQ(column(foreign, "name"), "Elsewhere");
}

// An absent field leaves its column alone, except for hf, hru and ht, which fall back to their
// defaults. An empty field is stored as empty, even for hf. Some form fields are not named after
// their column: reg_global sets global and regular_ani_rules sets ani_regular, while a field with
// the plain column name is ignored there. The fields uuid, status and domain are ignored
// altogether.
TEST_F(trunk_editing, web_form_fields_present_absent_and_empty)
{
    const int32_t t = add_trunk(domain_, {{"name", "Carrier"}, {"codecs", "0 8"}, {"hf", "custom"},
                                          {"hru", "r"}, {"ht", "t"}, {"global", "false"}, {"reg_pass", "secret"},
                                          {"ani_regular", "old"}, {"use_epid", "true"}, {"uuid", "urn:uuid:kept"}});
    // The cases keep plain pointers into these strings, so the strings must live as long as the
    // table does.
    const std::string own_domain = id(domain_), other_domain = id(other_);
    struct case_ {
        const char* field; // the form field
        const char* value; // null: absent
        const char* column;
        const char* stored;
    };
    const case_ cases[] = {
        {"codecs", nullptr, "codecs", "0 8"},
        {"codecs", "", "codecs", ""},
        {"codecs", "9", "codecs", "9"},
        {"hf", nullptr, "hf", "{trunk}"},
        {"hf", "", "hf", ""},
        {"hru", nullptr, "hru", "{request-uri}"},
        {"ht", nullptr, "ht", "{request-uri}"},
        {"ht", "{to}", "ht", "{to}"},
        {"reg_global", "true", "global", "true"},
        {"global", "true", "global", "false"},
        {"regular_ani_rules", "new", "ani_regular", "new"},
        {"ani_regular", "new", "ani_regular", "old"},
        {"emergency_ani_rules", "911", "ani_emergency", "911"},
        {"reg_pass", nullptr, "reg_pass", "secret"},
        {"reg_pass", "fresh", "reg_pass", "fresh"},
        {"use_epid", nullptr, "use_epid", "true"},
        {"uuid", "urn:uuid:forged", "uuid", "urn:uuid:kept"},
        {"status", "forged", "status", ""},
        {"domain", other_domain.c_str(), "domain", own_domain.c_str()},
    };
    for (const case_& c : cases) {
        // Start from the same row each time.
        for (auto [name, value] : std::vector<std::pair<const char*, const char*>>{
                 {"codecs", "0 8"}, {"hf", "custom"}, {"hru", "r"}, {"ht", "t"}, {"global", "false"},
                 {"reg_pass", "secret"}, {"ani_regular", "old"}, {"ani_emergency", ""}, {"use_epid", "true"}})
            tables::trunks.set(t, name, value, false, false);
        // Cleared after the row is reset, so that posts() sees only what the save itself causes.
        calls.clear();
        fake_session s = admin_of(domain_, 1);
        form_fields f = form({{"name", "Carrier"}, {"trunk", id(t)}});
        if (c.value)
            f[ss(c.field)] = ss(c.value);
        pbx::add_trunk(as_session(s), f);
        EXPECT_EQ(column(t, c.column), c.stored) << c.field << "=" << (c.value ? c.value : "<absent>");
        // One save posts once, however many columns it changes; with hf, hru and ht absent, all
        // three return to their defaults in the same save.
        EXPECT_EQ(posts(), 1);
    }
}

// Saving and showing follow different rules. To be saved, a trunk must exist in the session's
// domain, and one marked global also needs session type 1. To be shown, the domain is enough, so
// types 2 and 3 can see the global trunk they cannot save.
TEST_F(trunk_editing, trunks_of_other_domains_are_neither_changed_nor_shown)
{
    test_support::log_capture log(log_category_webserver, 2);
    const int32_t foreign = add_trunk(other_, {{"name", "Theirs"}, {"reg_registrar", "sip.b.example"},
                                               {"reg_user", "b"}, {"outbound_proxy", "proxy.b"}});
    const int32_t global = add_trunk(domain_, {{"name", "Shared"}, {"global", "true"}, {"reg_user", "g"}});
    const int32_t own = add_trunk(domain_, {{"name", "Ours"}});
    struct case_ {
        std::string trunk;
        int type;
        bool allowed;
    };
    const case_ cases[] = {
        {id(foreign), 2, false}, {id(foreign), 0, false}, {"999", 2, false}, {id(global), 2, false},
        {id(global), 3, false},  {id(global), 1, true},   {id(own), 2, true}, {id(own) + "abc", 2, true},
    };
    for (const case_& c : cases) {
        log.clear();
        calls.clear();
        // The number is read from the leading digits, so an id followed by "abc" still means the
        // session's own trunk and is allowed.
        const int32_t t = ss(c.trunk).to_int();
        fake_session s = admin_of(domain_, c.type);
        // Sending the trunk's present name rules out a refusal for an invalid or duplicate name;
        // what remains is the check of the domain.
        form_fields f = form({{"name", tables::trunks.exists(t) ? column(t, "name") : "Renamed"},
                              {"trunk", c.trunk},
                              {"reg_user", "attacker"},
                              {"reg_registrar", "evil.example"}});
        pbx::add_trunk(as_session(s), f);
        EXPECT_EQ(column(t, "reg_user") == "attacker", c.allowed) << c.trunk << " type " << c.type;
        EXPECT_EQ(posts(), c.allowed ? 1 : 0);
        const std::vector<std::string> refused = {"2 Could not save trunk because it affects another domain"};
        if (!c.allowed) {
            EXPECT_EQ(log.lines(), refused) << c.trunk;
        }
        // A refused save must not create the row it was asked to change.
        EXPECT_FALSE(tables::trunks.exists(999));

        // Showing: any trunk of the session's domain, nothing of another.
        log.clear();
        fake_session shown = admin_of(domain_, c.type);
        trunk_form_values(as_session(shown), ss(c.trunk));
        const bool same_domain = tables::trunks.exists(t) && column(t, "domain") == id(domain_);
        // The variable repeats the text as it was given, including a trailing "abc", not the
        // number read from it.
        EXPECT_EQ(variable(shown, "trunk"), same_domain ? c.trunk : "<absent>");
        // The session's own "domain", and "trunk" with the 77 shown columns.
        EXPECT_EQ(shown.variables.size(), same_domain ? 79u : 1u) << c.trunk;
        if (!same_domain) {
            EXPECT_EQ(log.lines(), refused);
        }
        // Two cases in a row use the session's own trunk. Without the reset, the second would find
        // the reg_user of the first and pass even if nothing had been saved.
        if (c.allowed) // put the row back for the next case
            tables::trunks.set(t, "reg_user", "", true, false);
    }
    EXPECT_EQ(column(foreign, "name"), "Theirs");
    EXPECT_EQ(column(foreign, "reg_registrar"), "sip.b.example");
    EXPECT_EQ(column(foreign, "domain"), id(other_));
}

// Unlike the web form, create_trunk treats an absent parameter as empty: codecs and reg_pass are
// lost, and hf becomes empty instead of taking its default. use_epid is the exception and keeps
// its "true" although "false" is sent. Some values end at the first space after leading spaces are
// dropped, so "  first second" gives "first". A tab does not end them, and reg_display keeps its
// space.
TEST_F(trunk_editing, create_trunk_empties_absent_parameters)
{
    const int32_t t = add_trunk(domain_, {{"name", "Carrier"}, {"codecs", "0 8"}, {"reg_pass", "secret"},
                                          {"use_epid", "true"}, {"hf", "custom"}, {"global", "true"}});
    fake_session soap = admin_of(domain_, 0);
    form_fields p = form({{"name", "Carrier"},
                          {"trunk", id(t)},
                          {"reg_user", "  first second"},
                          {"reg_registrar", "sip.example.net extra"},
                          {"outbound_proxy", "proxy:5060 x"},
                          {"icid", "a\tb c"},
                          {"wrtc_dest_name", "Web Gateway"},
                          {"reg_display", "Main Office"},
                          {"global", "false"},
                          {"ani_regular", "rules"},
                          {"use_epid", "false"}});
    EXPECT_EQ(create_trunk(as_session(soap), p), t);
    const std::pair<const char*, const char*> expected[] = {
        {"codecs", ""},          {"reg_pass", ""},         {"hf", ""},
        {"use_epid", "true"},    {"reg_user", "first"},    {"reg_registrar", "sip.example.net"},
        {"outbound_proxy", "proxy:5060"}, {"icid", "a\tb"}, {"wrtc_dest_name", "Web"},
        {"reg_display", "Main Office"},   {"global", "false"}, {"ani_regular", "rules"},
        {"domain", ""},          {"name", "Carrier"},
    };
    // The empty text listed for domain only fills the table; the loop puts the session's domain in
    // its place, which must survive the save.
    for (auto [name, value] : expected)
        EXPECT_EQ(column(t, name), name == std::string("domain") ? id(domain_) : value) << name;
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(variable(soap, "name"), "<absent>");
}

// Keys ignore case and surrounding spaces and colons, and often differ from the column: "ani" sets
// remote_party and "diversion" sets hd. Colons inside the value are kept. A known key without a
// colon stores an empty value, while comments, lines without a key and unknown keys change
// nothing.
TEST_F(trunk_editing, settings_text_applies_line_by_line)
{
    const int32_t t = add_trunk(domain_, {{"name", "Carrier"}, {"reg_pass", "secret"}, {"codecs", "0"}});
    struct case_ {
        const char* line;
        const char* column;
        const char* stored;
    };
    // The cases share one row and depend on their order: the "9 8" expected after the comment
    // lines was stored by the "::codecs::" case. Exactly eight asterisks leave the password as it
    // is; nine are taken as a new password.
    const case_ cases[] = {
        {"WrtcDestName: Gateway", "wrtc_dest_name", "Gateway"},
        {"WRTCDESTNUMBER:123", "wrtc_dest_number", "123"},
        {"RegPass: ********", "reg_pass", "secret"},
        {"regpass: *********", "reg_pass", "*********"},
        {"regpass:new", "reg_pass", "new"},
        {"outboundproxy: sip:proxy.example:5060;lr", "outbound_proxy", "sip:proxy.example:5060;lr"},
        {"::codecs:: 9 8 ", "codecs", "9 8"},
        {"  Display  :  Main Office  ", "reg_display", "Main Office"},
        {"# codecs: 1", "codecs", "9 8"},
        {"#codecs: 1", "codecs", "9 8"},
        {": 1", "codecs", "9 8"},
        {"unknown: 1", "codecs", "9 8"},
        {"ani", "remote_party", ""},
        {"ani: 4930 ", "remote_party", "4930"},
        {"transcodedtmf: true", "dtmf", "true"},
        {"diversion: x", "hd", "x"},
        {"behind_nat: true", "behind_nat", "true"},
        {"useepid: yes", "use_epid", "yes"},
    };
    for (const case_& c : cases) {
        calls.clear();
        fake_session s = admin_of(domain_);
        apply_trunk_settings(t, c.line, as_session(s));
        EXPECT_EQ(column(t, c.column), c.stored) << c.line;
        // The CO lines are handed over even when the text changed nothing, as with a comment or an
        // unknown key.
        EXPECT_EQ(calls.back(), "colines " + id(t) + " '' '' " + id(domain_)) << "always, and last";
    }

    // Ten known lines post ten times; the CO lines go over once at the end.
    calls.clear();
    fake_session s = admin_of(domain_);
    // The text mixes all three line endings: "\r\n", "\n" and a lone "\r". The two colines lines
    // and dialogpermission are not among the ten that post; their values are collected for the
    // closing call, where the later "co3" replaces "co1 co2".
    apply_trunk_settings(t,
                         "colines: co1 co2\r\ntype: gateway\nprack: true\rice: false\r\n"
                         "dialogpermission: 40 41\ncodecs: 0\nexpires: 60\nfraction: 6\nminimum: 1\nrtpbegin: 5000\n"
                         "colines: co3\npcap: true\ndtmfmode: rfc2833\n#comment\n\n",
                         as_session(s));
    EXPECT_EQ(posts(), 10);
    EXPECT_EQ(calls.back(), "colines " + id(t) + " 'co3' '40 41' " + id(domain_));
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("colines", 0) == 0; }), 1);
}

TEST_F(trunk_editing, settings_text_edge_cases)
{
    const int32_t t = add_trunk(domain_, {{"name", "Carrier"}});
    // Drains what creating the trunk has posted, so that the check below sees only the effect of
    // the emptied name.
    take_posted();
    // A bare "tname" empties the name, and the trunk is withdrawn.
    fake_session s = admin_of(domain_);
    apply_trunk_settings(t, "tname", as_session(s));
    EXPECT_EQ(column(t, "name"), "");
    EXPECT_EQ(types_of(take_posted()), (std::vector<int>{13}));

    // A trunk that no longer exists is left alone: no row made, nothing posted.
    calls.clear();
    // Here even the closing colines call is left out, which an existing trunk gets for any text.
    apply_trunk_settings(999, "tname: ghost\ncodecs: 0", as_session(s));
    EXPECT_FALSE(tables::trunks.exists(999));
    EXPECT_TRUE(calls.empty());

    // Binary text, NUL bytes, lone colons and endless keys do no harm.
    const std::string hostile[] = {std::string("codecs\0: 0\0 8\n", 14), std::string(1, '\0'), ":::::",
                                   "\xff\xfe:\x80", std::string(70000, 'k') + ":" + std::string(70000, 'v'),
                                   "\r\r\n\n\r"};
    // The first text is built with its length, 14, because a plain literal would end at the NUL
    // after "codecs". Every text must still reach the closing call, which shows that the parser
    // got to the end.
    for (const std::string& text : hostile) {
        calls.clear();
        apply_trunk_settings(t, ss(text), as_session(s));
        EXPECT_EQ(calls.back(), "colines " + id(t) + " '' '' " + id(domain_));
    }
    EXPECT_EQ(column(t, "codecs"), "") << "\"codecs\\0\" is no key";
}

TEST_F(trunk_editing, form_values_show_every_column_but_the_password)
{
    std::map<std::string, std::string> values;
    // Each column holds a value made from its own name, so a variable filled from the wrong column
    // is noticed. The domain is set separately and must be the session's own, or the trunk would
    // not be shown at all.
    for (const trunk_column& c : trunk_columns)
        values[c.column] = std::string("v_") + c.column;
    values["domain"] = id(domain_);
    const int32_t t = add_trunk(domain_, values);
    fake_session s = admin_of(domain_);
    trunk_form_values(as_session(s), ss(id(t)));
    EXPECT_EQ(variable(s, "trunk"), id(t));
    // Two columns appear under other names: name as "tname" and global as "reg_global".
    // ani_regular keeps its column name here, although the web form sends it back as
    // regular_ani_rules.
    EXPECT_EQ(variable(s, "tname"), "v_name");
    EXPECT_EQ(variable(s, "reg_global"), "v_global");
    EXPECT_EQ(variable(s, "ani_regular"), "v_ani_regular");
    EXPECT_EQ(variable(s, "use_epid"), "v_use_epid");
    EXPECT_EQ(variable(s, "codecs"), "v_codecs");
    EXPECT_EQ(s.variables.size(), 1u + 78u) << "the session's domain, the trunk and 77 columns";
    // Searching the values rather than the names also catches a password that ends up in some
    // other variable.
    for (const auto& [name, value] : s.variables)
        EXPECT_EQ(value.find("v_reg_pass"), std::string::npos) << name;
    EXPECT_EQ(variable(s, "reg_pass"), "<absent>");

    // No trunk: "trunk" as given and every variable empty.
    fake_session fresh = admin_of(domain_);
    // An empty trunk is not refused the way an unknown number is: all the variables are set, so
    // the count is again 1 + 1 + 77 = 79.
    trunk_form_values(as_session(fresh), shared_string());
    EXPECT_EQ(fresh.variables.size(), 79u);
    EXPECT_EQ(variable(fresh, "trunk"), "");
    EXPECT_EQ(variable(fresh, "tname"), "");
}

} // namespace

} // namespace trunk_editing_test_cpp
