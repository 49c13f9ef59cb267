/*
 * Follows phone keys from stored text to finished lists: JSON is parsed into lists per phone,
 * template and model, build_phone_buttons merges them for one phone, and labels, JSON output and
 * the migration of legacy rows are checked beside it. Substitution, dictionary, normalisation and
 * the upgrade script are replaced by fakes, several of which echo their inputs, so a wrong
 * argument becomes visible in the compared text. The parsed lists live in global maps, which is
 * why they are reset both before and after a test. Legacy rows are files read once, so a test must
 * write them before the first lookup that needs them.
 */
#include "prov/buttons/phone_buttons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account_fixture.h"
#include "accounts/account_settings.h"
#include "call/dialplan/number_display.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "db/data_root.h"
#include "db/neighbours.h"
#include "db/row_file.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "prov/neighbours.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace phone_buttons_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

// "{name}" replaced by each variable's value.
shared_string fake_substitute(const shared_string& text, const variable_list& variables)
{
    // Variables are applied one after another to the text so far. A name missing from the list
    // keeps its braces, so an expanded but empty {cell} proves that the variable was passed with
    // an empty value.
    shared_string out = text;
    for (const auto& [name, value] : variables)
        out = out.replace_all(shared_string::concat(shared_string::concat("{", name), "}"), value);
    return out;
}

// "<file:entry:language>"
shared_string fake_dictionary(const shared_string& file, const shared_string& entry, const shared_string& language)
{
    // Echoing the three arguments lets a label test check file, entry and language at once, as in
    // "<g:mailbox:en>".
    return ss("<" + str(file) + ":" + str(entry) + ":" + str(language) + ">");
}

// Local numbers of the test domain gain its "+1212" prefix.
shared_string fake_normalize(int32_t, const shared_string& number)
{
    // A number that already starts with a plus is left alone, so a second pass changes nothing:
    // 5550123 becomes +12125550123 and stays so.
    return number.at(0) == '+' ? number : shared_string::concat("+1212", number);
}

// The fakes are installed as plain function pointers and can carry no state, so their record and
// answers sit at namespace level. SetUp clears them to keep tests apart.
std::vector<std::string> calls_of_upgrade;
std::string upgrade_answer;
std::string old_model_name;

shared_string fake_upgrade(int32_t domain, const std::vector<phone_button>& keys, const shared_string& vendor,
                           const shared_string& model)
{
    // One call becomes one line such as "1 acme T1 [1|speed|*1|#1|L1]", led by the domain id. The
    // fourth field is the pickup, which is filled from a legacy row's prefix.
    std::string line = std::to_string(domain) + " " + str(vendor) + " " + str(model);
    for (const phone_button& k : keys)
        line += " [" + str(k.number) + "|" + str(k.type) + "|" + str(k.parameter) + "|" + str(k.pickup) + "|" +
                str(k.label) + "]";
    calls_of_upgrade.push_back(line);
    return ss(upgrade_answer);
}

shared_string fake_old_name(const shared_string&, const shared_string&) { return ss(old_model_name); }

// The values are pasted in without JSON escaping, so they must hold no quotes, backslashes or
// control characters.
std::string key_json(const std::string& number, const std::string& type, const std::string& parameter = "",
                     const std::string& label = "")
{
    return R"({"number":")" + number + R"(","type":")" + type + R"(","parameter":")" + parameter +
           R"(","label":")" + label + R"("})";
}

std::string list_json(const std::vector<std::string>& keys)
{
    std::string out = R"({"buttons":[)";
    // The comma goes before an entry except the first, so one key or none still gives valid JSON.
    for (size_t i = 0; i < keys.size(); ++i)
        out += (i ? "," : "") + keys[i];
    return out + "]}";
}

// The keys as "number:type:parameter:label" joined by " ".
std::string keys_text(const phone_button_list& keys)
{
    std::string out;
    // Pickup, identity and mode are not shown, so tests that care about them compare them
    // separately. A key with empty fields appears as ":::".
    for (const phone_button& k : keys)
        out += (out.empty() ? "" : " ") + str(k.number) + ":" + str(k.type) + ":" + str(k.parameter) + ":" +
               str(k.label);
    return out;
}

// Domain d.example (country code 1) with extension 201 and its phone
// "001565000001" (vendor acme, model T1).
class phone_buttons_model : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        // After the fixture's own recorders.
        db_neighbours.normalize_phone_number = fake_normalize;
        // Clears lists left in the global maps by other tests; row ids could otherwise meet an old
        // list.
        phone_buttons_reset();
        calls_of_upgrade.clear();
        upgrade_answer.clear();
        old_model_name.clear();
        domain_ = add_domain("d.example");
        // The country code matters for the cell test, where +12125550199 must lose its "+1" to
        // become dialable.
        tables::domains.set(domain_, "country_code", "1", true, false);
        account_ = add_account(domain_, "extensions", "201");
        tables::extensions.set(type_row(account_), "first_name", "Ann", true, false);
        phone_ = add_phone(mac_, "acme", "T1");
    }
    void TearDown() override
    {
        phone_buttons_reset();
        account_fixture::TearDown();
    }

    // Returns the row id in macs, which is also the key under which phone_buttons holds that
    // phone's list.
    static int32_t add_phone(const char* mac, const char* vendor, const char* model)
    {
        const int32_t phone = tables::macs.create(false);
        tables::macs.set(phone, "adr", mac, false, false);
        tables::macs.set(phone, "vendor", vendor, false, false);
        tables::macs.set(phone, "model", model, true, false);
        return phone;
    }

    // Template keys 1 to 5, "t<n>" everywhere.
    static std::string template_1_to_5(const std::vector<int>& numbers = {1, 2, 3, 4, 5})
    {
        // Parameter, pickup, label, identity and mode of key n carry the same text "tn", so a
        // field taken from the wrong key or not copied is easy to spot. The type is speed
        // throughout.
        std::vector<std::string> keys;
        for (int n : numbers) {
            const std::string t = "t" + std::to_string(n);
            keys.push_back(R"({"number":")" + std::to_string(n) +
                           R"(","type":"speed","parameter":")" + t + R"(","pickup":")" + t + R"(","label":")" +
                           t + R"(","identity":")" + t + R"(","mode":")" + t + R"("})");
        }
        return list_json(keys);
    }

    // Declares the template's keys as the default of vendor acme model T1.
    void declare_defaults(int32_t templ, const std::string& numbers)
    {
        // The text is an array of models, each with a "buttons" object that again holds a
        // "buttons" array. The numbers argument is pasted in as raw key objects separated by
        // commas.
        set_default_buttons(domain_, templ,
                            ss(R"([{"vendor":"acme","model":"T1","buttons":{"buttons":[)" + numbers + "]}}]"));
    }

    // The fields are taken by value because they are sorted by name here, so callers may list them
    // in any order. The row ends up as directory/id.xml.
    static void write_row(const std::string& directory, int id,
                          std::vector<std::pair<std::string, std::string>> fields)
    {
        std::sort(fields.begin(), fields.end());
        row_fields row;
        for (const auto& [name, value] : fields)
            row.push_back(row_field{ss(name), ss(value), false});
        db_test::write_file(directory + "/" + std::to_string(id) + ".xml", str(encode_row_fields(row, false)));
    }

    // Legacy key n of list n: speed dial "*n", prefix "#n", label "Ln".
    static void write_legacy_key_for_list(int n)
    {
        // One number runs through the profile and the other fields, so a recorded key tells which
        // legacy list it came from.
        const std::string t = std::to_string(n);
        write_row("buttons", n,
                  {{"profile", t}, {"number", t}, {"type", "speed"}, {"parameter", "*" + t}, {"prefix", "#" + t},
                   {"label", "L" + t}});
    }

    // Starts from an empty list, so the text shows just what build_phone_buttons put there.
    std::string built(const char* mac = mac_)
    {
        phone_button_list keys;
        build_phone_buttons(domain_, account_, mac, keys);
        return keys_text(keys);
    }

    std::string label(const char* type, const char* parameter, const char* own = "")
    {
        phone_button key;
        key.type = type;
        key.parameter = parameter;
        key.label = own;
        // The output starts with a leftover text. A type without a label must clear it, or the
        // rows expecting an empty label fail.
        shared_string out("stale");
        resolve_button(out, account_, domain_, key);
        return str(out);
    }

    // Static because built() uses it as a default argument, which may not name a non-static
    // member.
    static constexpr const char* mac_ = "001565000001";
    test_support::seam_override<shared_string (*)(const shared_string&, const variable_list&)> substitute_{
        call_neighbours.substitute_variables, fake_substitute};
    test_support::seam_override<shared_string (*)(const shared_string&, const shared_string&, const shared_string&)>
        dictionary_{call_neighbours.dict_get, fake_dictionary};
    test_support::seam_override<shared_string (*)(int32_t, const shared_string&)> normalize_{
        db_neighbours.normalize_phone_number, fake_normalize};
    // Covers the whole struct, since tests assign its upgrade and old-name functions as they need
    // them.
    test_support::seam_override<prov_neighbour_services> prov_{prov_neighbours};
    int32_t domain_ = 0;
    int32_t account_ = 0;
    int32_t phone_ = 0;
};

TEST_F(phone_buttons_model, key_lists_are_read_leniently)
{
    // Entry one has its number as a JSON number, entry two is a string instead of an object, entry
    // three has a boolean type. None is dropped; a field that is not a string just reads as empty.
    set_account_buttons(phone_, ss(R"({"buttons":[{"number":1,"type":"speed","parameter":"12","pickup":"p",)"
                                   R"("label":"L","identity":"2","mode":"3"},"text",{"number":"4","type":true}]})"));
    // This reference and the one to the second key are read before the next set_account_buttons,
    // which empties or removes the list.
    const phone_button_list& keys = phone_buttons[phone_];
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys_text(keys), ":speed:12:L ::: 4:::");
    EXPECT_EQ(str(keys[0].pickup) + str(keys[0].identity) + str(keys[0].mode), "p23");
    const phone_button& empty = keys[1];
    for (const shared_string* field : {&empty.number, &empty.type, &empty.parameter, &empty.pickup, &empty.label,
                                       &empty.identity, &empty.mode})
        EXPECT_TRUE(field->empty());

    // A text that does not parse leaves an entry with no keys, while an empty text removes the
    // entry altogether. Templates are removed by an empty text in the same way.
    set_account_buttons(phone_, ss("{broken"));
    EXPECT_TRUE(phone_buttons.count(phone_) == 1 && phone_buttons[phone_].empty()) << "a broken text: empty list";
    set_account_buttons(phone_, shared_string());
    EXPECT_EQ(phone_buttons.count(phone_), 0u);

    set_button_template(7, ss(template_1_to_5({1})));
    EXPECT_EQ(template_buttons[7].size(), 1u);
    set_button_template(7, shared_string());
    EXPECT_EQ(template_buttons.count(7), 0u);
}

TEST_F(phone_buttons_model, model_defaults_belong_to_their_latest_template)
{
    test_support::log_capture log(log_category_app, 8);
    // Both templates hold the same keys, so who owns a model can only be told from template_id.
    set_button_template(1, ss(template_1_to_5()));
    set_button_template(2, ss(template_1_to_5()));
    // Template 1 declares T1 and T2; an array in place of the "buttons"
    // object is skipped after its line.
    set_default_buttons(domain_, 1, ss(R"([{"vendor":"acme","model":"T1","buttons":{"buttons":[{"number":"1"}]}},)"
                                       R"({"vendor":"acme","model":"T9","buttons":[{"number":"1"}]},)"
                                       R"({"vendor":"acme","model":"T2","buttons":{"buttons":[{"number":"2"}]}}])"));
    EXPECT_TRUE(log.has("8 Set defaults for acme T9")) << log.all();
    EXPECT_TRUE(log.has("8 Set defaults for acme T1")) << log.all();
    // The reference is used to the end of the test, so it relies on the domain's own entry staying
    // in model_defaults while the models inside it change. Models are keyed by vendor and model
    // joined with a blank.
    auto& models = model_defaults[domain_];
    EXPECT_EQ(models.count(ss("acme T9")), 0u);
    ASSERT_EQ(models.count(ss("acme T1")), 1u);

    // Template 2 takes T1 over.
    set_default_buttons(domain_, 2, ss(R"([{"vendor":"acme","model":"T1","buttons":{"buttons":[{"number":"3"}]}}])"));
    EXPECT_EQ(models[ss("acme T1")].template_id, 2);
    // Template 1 again, empty: only T2, still its own, goes.
    set_default_buttons(domain_, 1, shared_string());
    // T1 was also declared by template 1 at first, but the removal goes by the current owner and
    // leaves it alone.
    EXPECT_EQ(models.count(ss("acme T2")), 0u);
    ASSERT_EQ(models.count(ss("acme T1")), 1u);
    EXPECT_EQ(models[ss("acme T1")].template_id, 2);
    phone_button_list keys;
    // The declaration gave nothing but the number 3; type, parameter and label are filled in from
    // key 3 of template 2.
    find_default_buttons(domain_, "acme", "T1", keys);
    EXPECT_EQ(keys_text(keys), "3:speed:t3:t3");
}

TEST_F(phone_buttons_model, default_keys_take_the_fields_of_their_source)
{
    // Key 1 has a type of its own and must pass through untouched. Key 3 is of type default and
    // asks for a source.
    const std::string own = list_json({key_json("1", "private", "201"), key_json("3", "default")});
    struct case_ {
        const char* what;
        std::vector<int> template_keys;  // of template 5, named by the phone
        bool template_loaded;
        std::vector<int> model_keys;     // of template 6, the model default
        const char* expected;
    };
    // A loaded template settles the matter: in the second row it lacks key 3, and the model
    // default is not tried although it has one. When the phone's template is not loaded, the model
    // default is used. With neither, the key stays as default with empty fields.
    const case_ cases[] = {
        {"template key 3", {1, 2, 3, 4, 5}, true, {}, "1:private:201: 3:speed:t3:t3"},
        {"no template key 3", {1, 2, 4, 5}, true, {3}, "1:private:201: 3:default::"},
        {"template not loaded", {}, false, {3}, "1:private:201: 3:speed:t3:t3"},
        {"no source at all", {}, false, {}, "1:private:201: 3:default::"},
    };
    for (const case_& c : cases) {
        // The reset drops the phone's own list too, so it must be set again in each round. It also
        // removes the model default of the round before.
        phone_buttons_reset();
        set_account_buttons(phone_, ss(own));
        tables::macs.set(phone_, "templ", "5", true, false);
        if (c.template_loaded)
            set_button_template(5, ss(template_1_to_5(c.template_keys)));
        if (!c.model_keys.empty()) {
            set_button_template(6, ss(template_1_to_5()));
            declare_defaults(6, R"({"number":"3"})");
        }
        EXPECT_EQ(built(), c.expected) << c.what;
    }
    // All seven fields, not only those shown above.
    phone_button_list keys;
    // The last round left no template loaded, so this build still finds no source. Loading
    // template 5 afterwards is enough for the next build to resolve key 3, which shows that
    // sources are looked up at build time.
    build_phone_buttons(domain_, account_, mac_, keys);
    set_button_template(5, ss(template_1_to_5()));
    keys.clear();
    build_phone_buttons(domain_, account_, mac_, keys);
    ASSERT_EQ(keys.size(), 2u);
    // The remaining three fields, which keys_text leaves out, must come from template key 3 as
    // well.
    EXPECT_EQ(str(keys[1].pickup) + str(keys[1].identity) + str(keys[1].mode), "t3t3t3");
}

TEST_F(phone_buttons_model, phones_without_keys_get_model_defaults_then_migration)
{
    set_button_template(6, ss(template_1_to_5()));
    // Number 9 is not in the template and is dropped, while the repeated 2 is kept twice.
    declare_defaults(6, R"({"number":"2"},{"number":"9"},{"number":"2"})");
    EXPECT_EQ(built(), "2:speed:t2:t2 2:speed:t2:t2") << "no own list";
    set_account_buttons(phone_, ss(R"({"buttons":[]})"));
    EXPECT_EQ(built(), "2:speed:t2:t2 2:speed:t2:t2") << "an empty own list";

    // Without model defaults: migration of the legacy list, only with
    // "true" exactly.
    set_default_buttons(domain_, 6, shared_string());
    // The model default was removed just before, because it would win over the migration and the
    // script would not be asked.
    prov_neighbours.jsUpgradeButtons = fake_upgrade;
    set_account_setting(account_, "profile", "4");
    // List 4 is found through the account's profile setting. It is written before migration is
    // first tried, since rows added after the first read are not seen.
    write_legacy_key_for_list(4);
    upgrade_answer = list_json({key_json("7", "speed", "{account}")});
    struct case_ {
        const char* setting;
        const char* expected;
    };
    // The {account} in the script's answer comes out as 201, so migrated keys go through the same
    // variable expansion as stored ones.
    const case_ cases[] = {{"true", "7:speed:201:"}, {"TRUE", ""}, {"1", ""}};
    for (const case_& c : cases) {
        ctrl_write_setting(ctrl_find_setting("migrate_buttons"), c.setting);
        EXPECT_EQ(built(), c.expected) << c.setting;
    }
    ctrl_write_setting(ctrl_find_setting("migrate_buttons"), "true");
    upgrade_answer.clear();
    EXPECT_EQ(built(), "") << "a failing script gives no keys";

    // A list that already has content is used, so clearing it for an unknown phone would be
    // noticed.
    phone_button_list unchanged(1);
    unchanged[0].number = "x";
    build_phone_buttons(domain_, account_, "001565FFFFFF", unchanged);
    EXPECT_EQ(keys_text(unchanged), "x:::") << "an unknown phone leaves the list as it was";
}

TEST_F(phone_buttons_model, variables_expand_in_parameters_only)
{
    // The same variables stand in parameters and labels, so the result shows that labels keep
    // their braces.
    const std::string own =
        list_json({key_json("1", "speed", "{cell}", "{cell}"), key_json("2", "speed", "*{account}#", "{account}")});
    set_account_buttons(phone_, ss(own));
    EXPECT_EQ(built(), "1:speed::{cell} 2:speed:*201#:{account}") << "no cell row";
    // Two rows for one user: the first created is chosen, although the second has the smaller
    // number. Its +12125550199 comes out as 2125550199, without the country code.
    for (const char* number : {"+12125550199", "+12125550100"}) {
        const int32_t cell = tables::cells.create(false);
        tables::cells.set(cell, "user", ss(std::to_string(account_)), false, false);
        tables::cells.set(cell, "number", number, true, false);
    }
    EXPECT_EQ(built(), "1:speed:2125550199:{cell} 2:speed:*201#:{account}") << "the lowest row, dialable";
}

TEST_F(phone_buttons_model, labels_by_type)
{
    // This group has no name, so its label is the number and a trailing blank.
    add_account(domain_, "hunts", "300");
    struct case_ {
        const char* type;
        const char* parameter;
        const char* own;
        const char* expected;
    };
    // A known account gives number and name; an unknown number stands alone. A label of the key's
    // own wins over a computed one, as for "Mum". Types are matched exactly, so "Private" is
    // unknown and gives empty text, just as yealink and local do here.
    const case_ cases[] = {
        {"intercom", "777", "", "> 777"},
        {"intercom", "201", "", "> 201 Ann"},
        {"hunt", "300", "", "300 "},
        {"extension", "201", "", "201 Ann"},
        {"page", "999", "", "999"},
        {"vm", "123", "", "<g:mailbox:en> 123"},
        {"login", "", "", "<g:login:en>"},
        {"login", "201", "", "<g:login:en> 201 Ann"},
        {"speed", "5550123", "", "grouped +12125550123"},
        {"speed", "5550123", "Mum", "Mum"},
        {"private", "201", "Line", "Line"},
        {"default", "", "Own", "Own"},
        {"ldap", "", "", "<dom_adrbook.htm:3:en>"},
        {"redial", "", "", "<usr_core_feature_codes.htm:10:en>"},
        {"url", "", "", "<dom_header.htm:acturl:en>"},
        {"group", "", "", "<buttons:group:en>"},
        {"yealink", "type=16", "", ""},
        {"local", "", "", ""},
        {"Private", "201", "", ""},
        {"no-such-type", "1", "", ""},
    };
    // Set before the labels are resolved; the "en" in the expected dictionary texts comes from
    // here.
    set_account_setting(account_, "lang_web", "en");
    // Speed dials: normalised, then grouped by the domain's conventions.
    const std::string grouped = str(format_phone_number(domain_, "+12125550123"));
    // If formatting left the number unchanged, the speed row could not tell whether grouping had
    // taken place.
    EXPECT_NE(grouped, "+12125550123");
    for (const case_& c : cases) {
        const std::string expected = c.expected;
        // "grouped " at the start of an expected text is a marker: the whole text is then replaced
        // by the formatted number, which depends on the domain's conventions. The other rows are
        // compared as written.
        EXPECT_EQ(label(c.type, c.parameter, c.own), expected.rfind("grouped ", 0) == 0 ? grouped : expected)
            << c.type << " " << c.parameter;
    }
}

TEST_F(phone_buttons_model, line_labels_and_their_count)
{
    const int32_t guest = add_account(domain_, "extensions", "301");
    tables::extensions.set(type_row(guest), "first_name", "Guest", true, false);
    // For an existing account the parameter "x" plays no part; number and name come from the
    // account.
    EXPECT_EQ(label("private", "x"), "201 Ann");
    // Extension 201 is hot-desked by 301.
    tables::extensions.set(type_row(account_), "cfr", "301", true, false);
    // The label is asked for guest 301 but shows the host, found through its cfr column holding
    // 301, with the guest's number in brackets.
    shared_string out;
    button_private_label(out, domain_, guest, "x");
    EXPECT_EQ(str(out), "201 Ann (@301)");
    button_private_label(out, domain_, 9999, "param");
    EXPECT_EQ(str(out), "param") << "no such account";

    // Of the four keys only 1 and 3 count, because "Private" in key 2 is a different type.
    set_account_buttons(phone_, ss(list_json({key_json("1", "private"), key_json("2", "Private"),
                                              key_json("3", "private"), key_json("4", "speed")})));
    // The count starts at -1 and later still holds 2, so both calls must write their result even
    // when it is zero.
    int32_t count = -1;
    count_private_buttons(account_, mac_, count);
    EXPECT_EQ(count, 2);
    count_private_buttons(account_, "001565FFFFFF", count);
    EXPECT_EQ(count, 0);
}

TEST_F(phone_buttons_model, template_keys_as_json)
{
    shared_string out;
    // An unknown phone gives the JSON value false, while a known phone with a template that is not
    // loaded gives an empty array.
    get_buttons_json(out, domain_, account_, 5, "001565FFFFFF");
    EXPECT_EQ(str(out), "false");
    get_buttons_json(out, domain_, account_, 5, mac_);
    EXPECT_EQ(str(out), "[]");
    // Parameters are expanded here, but a default key stays default and an empty label is not
    // filled in from the type.
    set_button_template(5, ss(list_json({key_json("1", "speed", "*{account}"), key_json("2", "default", "x", "L")})));
    get_buttons_json(out, domain_, account_, 5, mac_);
    EXPECT_EQ(str(out), R"([{"number":"1","type":"speed","parameter":"*201","pickup":"","label":"","identity":"",)"
                        R"("mode":""},{"number":"2","type":"default","parameter":"x","pickup":"","label":"L",)"
                        R"("identity":"","mode":""}])");
}

// Labels come from other accounts' names: whatever bytes they hold, the
// list is JSON that a standard parser reads back.
TEST_F(phone_buttons_model, python_json_loads_hostile_labels)
{
    // The length of 10 takes in the literal's closing zero byte after its nine characters, so a
    // zero byte inside a label is covered too. One label is deliberately not UTF-8.
    const std::vector<std::string> labels = {
        "plain", "quote \" back \\ slash", std::string("ctl \x01\x1f\r\n\t", 10), "ümlaut €", "bad \xff\xfe utf",
        "</script>"};
    phone_button_list keys;
    for (const std::string& l : labels) {
        phone_button k;
        k.number = "1";
        k.type = "speed";
        k.label = ss(l);
        keys.push_back(k);
    }
    // Stored straight into the map, past the JSON reader, so the bytes reach the writer exactly as
    // listed.
    template_buttons[5] = keys;
    shared_string json;
    get_buttons_json(json, domain_, account_, 5, mac_);
    // The script prints each label in hex on its own line, so control characters and line breaks
    // inside a label cannot disturb the comparison.
    const peer::result r = peer::run(
        "python3 -c \"import json,sys\n"
        "for k in json.loads(sys.stdin.buffer.read()):\n"
        "    print(k['label'].encode('utf-8').hex())\"",
        str(json));
    ASSERT_TRUE(r.ok) << str(json);
    std::string expected;
    for (const std::string& l : labels) {
        // An ill-formed text is written as Latin-1 code points.
        std::string as_read = l;
        // One bad byte turns the whole label into Latin-1. Bytes from 0x80 up become two: 0xff
        // splits into 0xC3 and 0xBF. Labels that are already UTF-8 are expected unchanged.
        if (!is_utf8(ss(l))) {
            as_read.clear();
            for (unsigned char c : l) {
                if (c < 0x80) {
                    as_read += char(c);
                } else {
                    as_read += char(0xC0 | (c >> 6));
                    as_read += char(0x80 | (c & 0x3F));
                }
            }
        }
        static const char* hex = "0123456789abcdef";
        // High digit first and in lower case, to match Python's hex().
        for (unsigned char c : as_read)
            expected += std::string{hex[c >> 4], hex[c & 15]};
        expected += "\n";
    }
    EXPECT_EQ(r.out, expected);
}

TEST_F(phone_buttons_model, legacy_lists_are_read_once_and_chosen_in_order)
{
    prov_neighbours.jsUpgradeButtons = fake_upgrade;
    prov_neighbours.jsOldModelName = fake_old_name;
    upgrade_answer = "{}";
    // Lists 1 (by account), 2 (by profile), 3 (by old model name "old").
    for (int list : {1, 2, 3})
        write_legacy_key_for_list(list);
    // Profile 0 belongs to no list, so this row must not appear in any recorded call.
    write_row("buttons", 9, {{"profile", "0"}, {"number", "9"}, {"type", "speed"}});
    // List 1 is tied to the account and list 3 to the domain by name. List 2 has no row here and
    // is reached by the profile number alone.
    write_row("button_lists", 1, {{"user", std::to_string(account_)}, {"domain", "0"}, {"name", "x"}});
    write_row("button_lists", 3, {{"user", "0"}, {"domain", std::to_string(domain_)}, {"name", "old"}});
    shared_string out;
    get_account_buttons(out, domain_, account_, "acme", "T1");
    EXPECT_EQ(str(out), "{}");

    // Written after the first read: never seen.
    write_row("button_lists", 2, {{"user", "55"}, {"domain", "0"}, {"name", "late"}});
    // This account has no list of its own and no profile yet, so the search runs through to the
    // old model name, which is still empty.
    const int32_t other = add_account(domain_, "extensions", "202");
    get_account_buttons(out, domain_, other, "acme", "T1");
    EXPECT_EQ(str(out), "") << "no list, and no old model name";
    set_account_setting(other, "profile", "2");
    get_account_buttons(out, domain_, other, "acme", "T1");
    // The profile is taken before the old model name, so it must be emptied for list 3 to be
    // reached.
    set_account_setting(other, "profile", "");
    old_model_name = "old";
    get_account_buttons(out, domain_, other, "acme", "T1");
    const std::string d = std::to_string(domain_);
    // Four lookups leave three calls: the one that found no list returned empty text without
    // running the script.
    EXPECT_EQ(calls_of_upgrade,
              (std::vector<std::string>{d + " acme T1 [1|speed|*1|#1|L1]", d + " acme T1 [2|speed|*2|#2|L2]",
                                        d + " acme T1 [3|speed|*3|#3|L3]"}));
    // The late row would have added the name "late" to the domain and a list for user 55; neither
    // may exist.
    EXPECT_TRUE(legacy_named_lists[domain_].count(ss("late")) == 0 && legacy_account_lists.count(55) == 0);
}

} // namespace

} // namespace phone_buttons_test_cpp
