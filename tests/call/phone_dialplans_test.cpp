#include "call/dialplan/phone_dialplans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "call/dialplan/evaluate.h"
#include "call/neighbours.h"
#include "call/wiring.h"
#include "routing_fixture.h"
#include "support/log_capture.h"

namespace phone_dialplans_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

// Fills "{prefix}" (the only variable the plans use) as the e-mail
// templates do.
shared_string fill_prefix(const shared_string& text, const variable_list& variables)
{
    std::string out = str(text);
    for (const auto& [name, value] : variables) {
        const std::string key = "{" + str(name) + "}";
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.length()))
            out.replace(at, key.size(), str(value));
    }
    return ss(out);
}

class phone_dialplans : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        clear_phone_dialplans();
        call_neighbours.substitute_variables = fill_prefix;
    }
    void TearDown() override
    {
        clear_phone_dialplans();
        routing_fixture::TearDown();
    }

    static std::string plan(int32_t domain, const std::string& name, const std::string& vendor)
    {
        return str(get_dialplan(domain, ss(name), ss(vendor)));
    }
    // Runs the start-up's two file steps in their order, stopping before
    // the named one; answers the names of the steps run.
    static std::vector<std::string> run_steps_until(const std::string& stop)
    {
        std::vector<std::string> run;
        for (const startup_step* step = startup_sequence; step->name != nullptr; ++step) {
            const std::string name = step->name;
            if (name == stop)
                break;
            if (name != "load_dialplans" && name != "load_area_codes")
                continue;
            step->run();
            run.push_back(name);
        }
        return run;
    }
    static std::vector<std::string> texts(const string_vector& list)
    {
        std::vector<std::string> out;
        for (const shared_string& s : list)
            out.push_back(str(s));
        return out;
    }
    static std::vector<std::string> areas()
    {
        string_vector list;
        list_area_codes(list);
        return texts(list);
    }
    static std::vector<std::string> prefixes(const std::string& area)
    {
        std::vector<std::string> out;
        if (const area_prefix_set* set = find_area_prefixes(ss(area)))
            for (const shared_string& p : *set)
                out.push_back(str(p));
        return out;
    }
};

const char* const germany_file = R"(<?xml version="1.0" encoding="utf-8"?>
<dialplans default="de">
  <comment>not a plan</comment>
  <plan name="DE" style="row">
    <vendor pattern="Snom">([2-8]xx|{prefix}x&amp;T)</vendor>
    <vendor pattern="snom">second snom</vendor>
    <vendor pattern="yealink">{prefix}xxx|0.</vendor>
    <other pattern="snom">skipped</other>
  </plan>
  <plan name="" style="nanpa"><vendor pattern="snom">nameless</vendor></plan>
  <plan name="us" style="nanpa"><vendor pattern="snom">[2-9]xxxxxxxxx</vendor></plan>
</dialplans>)";

} // namespace

TEST_F(phone_dialplans, plans_answer_per_vendor_with_the_mailbox_prefix)
{
    const int32_t d = domain("example.com", {{"mb_prefix", "8"}});
    load_dialplans(ss(germany_file));
    struct case_ {
        const char* plan;
        const char* vendor;
        const char* expected;
    } cases[] = {
        {"de", "snom", "([2-8]xx|8x&T)"},         // first of two entries, decoded, prefix filled
        {"de", "SNOM", "([2-8]xx|8x&T)"},         // vendor case is ignored
        {"de", "snom 360", ""},                   // but the whole text must be equal
        {"de", "yealink", "8xxx|0."},
        {"us", "snom", "[2-9]xxxxxxxxx"},
        {"US", "snom", "([2-8]xx|8x&T)"},         // stored names are lower case: the default plan
        {"missing", "yealink", "8xxx|0."},        // unknown plan: the default plan
        {"", "other", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(plan(d, c.plan, c.vendor), c.expected) << c.plan << " / " << c.vendor;
}

TEST_F(phone_dialplans, missing_plans_and_vendors)
{
    const int32_t d = domain("example.com");
    test_support::log_capture log(log_category_prov, 9);
    log.also(log_category_general, 9);
    // Nothing loaded: empty, and nothing said.
    EXPECT_EQ(plan(d, "de", "snom"), "");
    EXPECT_TRUE(log.stored(test_support::log_capture::every_category).empty()) << log.all();

    load_dialplans(ss("<dialplans default=\"gone\"><plan name=\"de\"><vendor pattern=\"snom\">x</vendor></plan></dialplans>"));
    EXPECT_EQ(plan(d, "fr", "snom"), ""); // default names no loaded plan
    EXPECT_TRUE(log.stored(test_support::log_capture::every_category).empty()) << log.all();

    EXPECT_EQ(plan(d, "de", "Polycom"), "");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"7 Could not find a dial plan for vendor polycom"});
    EXPECT_EQ(plan(d, "de", "snom"), "x");
    EXPECT_TRUE(log.has("8 get_dialplan: Vendor snom, plan name de, string x", log_category_general)) << log.all();
}

TEST_F(phone_dialplans, reloads_replace_vendor_lists_and_keep_other_plans)
{
    const int32_t d = domain("example.com");
    load_dialplans(ss(germany_file));
    load_dialplans(ss("<dialplans default=\"us\"><plan name=\"de\"><vendor pattern=\"yealink\">new</vendor></plan></dialplans>"));
    EXPECT_EQ(plan(d, "de", "snom"), "");       // gone with the old list
    EXPECT_EQ(plan(d, "de", "yealink"), "new");
    EXPECT_EQ(plan(d, "xx", "snom"), "[2-9]xxxxxxxxx"); // new default; "us" stayed
    // Another root changes nothing, the default included.
    load_dialplans(ss("<codes default=\"de\"><plan name=\"de\"/></codes>"));
    EXPECT_EQ(plan(d, "xx", "snom"), "[2-9]xxxxxxxxx");
    EXPECT_EQ(plan(d, "de", "yealink"), "new");
    // A root without "default" leaves no default plan.
    load_dialplans(ss("<dialplans></dialplans>"));
    EXPECT_EQ(plan(d, "xx", "snom"), "");
}

TEST_F(phone_dialplans, lists_plans_in_byte_order_with_dictionary_names)
{
    call_neighbours.dict_get = [](const shared_string& file, const shared_string& entry, const shared_string& lang) {
        if (file.equals("dialplans.xml") && entry.equals("de") && lang.equals("de"))
            return shared_string("Deutschland \"DE\"");
        return shared_string();
    };
    load_dialplans(ss(germany_file));
    load_dialplans(ss("<dialplans><plan name=\"Zz\"/><plan name=\"_a\"/><plan name=\"10\"/></dialplans>"));
    string_vector list;
    list_pnp_dialplans(list, ss("de"));
    EXPECT_EQ(texts(list), (std::vector<std::string>{
                               R"({"id":"10","name":"10"})",
                               R"({"id":"_a","name":"_a"})",
                               R"({"id":"de","name":"Deutschland \"DE\""})",
                               R"({"id":"us","name":"us"})",
                               R"({"id":"zz","name":"zz"})",
                           }));
}

TEST_F(phone_dialplans, areas_gain_prefixes_and_replace_descriptions)
{
    test_support::log_capture log(log_category_app, 1);
    load_area_codes(ss("<?xml version=\"1.0\"?>\n<codes>\n"
                       "  <area name=\"AB\" description=\"Berlin &amp; around\">30 \t33\r\n  331\n</area>\n"
                       "  <area name=\"cd\" description=\"\">40</area>\n"
                       "  <area description=\"nameless\">50</area>\n"
                       "  <zone name=\"ef\" description=\"skipped\">60</zone>\n"
                       "  <area name=\"lines\" description=\"Lines\">10\n20\n30</area>\n"
                       "</codes>"));
    EXPECT_EQ(prefixes("ab"), (std::vector<std::string>{"30", "33", "331"})); // pieces trimmed
    EXPECT_EQ(prefixes("lines"), std::vector<std::string>{"10\n20\n30"}); // a blank is the only separator
    EXPECT_EQ(find_area_prefixes(ss("cd")), nullptr);
    EXPECT_EQ(find_area_prefixes(ss("ef")), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1 Unrecognized area code cd", "1 Unrecognized area code "}));

    load_area_codes(ss("<codes><area name=\"ab\" description=\"Berlin\">33 35</area></codes>"));
    EXPECT_EQ(prefixes("ab"), (std::vector<std::string>{"30", "33", "331", "35"}));
    EXPECT_TRUE(area_has_prefix(ss("ab"), ss("35")));
    EXPECT_FALSE(area_has_prefix(ss("ab"), ss("3")));
    EXPECT_FALSE(area_has_prefix(ss("zz"), ss("35")));
    load_area_codes(ss("<dialplans><area name=\"zz\" description=\"Z\">1</area></dialplans>"));
    EXPECT_EQ(areas(), (std::vector<std::string>{R"({"name":"ab","description":"Berlin"})",
                                                 R"({"name":"lines","description":"Lines"})"}));
}

TEST_F(phone_dialplans, bad_files_change_nothing_and_never_crash)
{
    const int32_t d = domain("example.com");
    load_dialplans(ss(germany_file));
    load_area_codes(ss("<codes><area name=\"ab\" description=\"A\">30</area></codes>"));
    const std::string huge(1 << 20, '<');
    const std::string long_content = "<dialplans default=\"de\"><plan name=\"big\"><vendor pattern=\"snom\">" +
                                     std::string(1 << 20, 'x') + "</vendor></plan></dialplans>";
    const std::string inputs[] = {
        "",
        "<dialplans",
        "<dialplans default=\"de\"><plan name=\"broken\"><vendor pattern=\"snom\">unclosed",
        "<codes><area name=\"ab\" description=\"A\">31",
        "<<<>>></dialplans>",
        "<dialplans default=\"de\"><plan name=\"q\"><vendor pattern=\"a\">&amp</vendor></plan></dialplans>",
        huge,
        long_content,
    };
    for (const std::string& input : inputs) {
        load_dialplans(ss(input));
        load_area_codes(ss(input));
    }
    EXPECT_EQ(plan(d, "de", "yealink"), "xxx|0."); // no mb_prefix in this domain
    EXPECT_EQ(plan(d, "big", "snom").size(), size_t(1) << 20);
    EXPECT_TRUE(area_has_prefix(ss("ab"), ss("30")));
}

// Start-up reads the dial-plan file through the web-page store and then
// "areacodes.xml"; after the call subsystem is wired, those steps fill these
// tables.
TEST_F(phone_dialplans, start_up_reads_both_files_into_the_wired_loaders)
{
    wire_call();
    const int32_t page = tables::webpages.create(false);
    tables::webpages.set(page, "name", ss("dialplans.xml"), false, false);
    tables::webpages.set(page, "content",
                         ss("<dialplans default=\"de\"><plan name=\"de\">"
                            "<vendor pattern=\"snom\">from the store</vendor></plan></dialplans>"),
                         true, false);
    db_test::write_file("areacodes.xml", "<codes><area name=\"ab\" description=\"A\">30 40</area></codes>");
    const int32_t d = domain("example.com");
    run_steps_until("");
    EXPECT_EQ(plan(d, "de", "snom"), "from the store");
    EXPECT_TRUE(area_has_prefix(ss("ab"), ss("40")));
    tables::webpages.clear();
}

// Area names are loaded before any pattern that names one is judged: the
// dial-plan file comes first, then "areacodes.xml", and until that file is
// read "[ab]xxx" is a regular expression.
TEST_F(phone_dialplans, areas_are_loaded_before_patterns_naming_them_are_judged)
{
    wire_call();
    db_test::write_file("areacodes.xml", "<codes><area name=\"ab\" description=\"A\">30 40</area></codes>");
    const int32_t d = domain("example.com");
    struct judged {
        bool simple = false;
        std::string match;
    };
    const auto judge = [d] {
        judged out;
        shared_string match;
        dialplan_simple_match(d, ss("[ab]xxx"), ss("30123"), out.simple, match);
        out.match = str(match);
        return out;
    };
    EXPECT_EQ(run_steps_until("load_area_codes"), std::vector<std::string>{"load_dialplans"});
    const judged before = judge();
    EXPECT_FALSE(before.simple);
    EXPECT_EQ(run_steps_until(""), (std::vector<std::string>{"load_dialplans", "load_area_codes"}));
    const judged after = judge();
    EXPECT_TRUE(after.simple);
    EXPECT_EQ(after.match, "30123");
}

} // namespace phone_dialplans_test_cpp
