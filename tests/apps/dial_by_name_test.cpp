// Dial by name: the keypad digits of names, the directory search and the
// caller's keys while spelling and choosing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "app_fixture.h"
#include "apps/attendant/attendant.h"
#include "apps/common/call_app.h"
#include "call/call_timers.h"
#include "support/seam_override.h"

namespace dial_by_name_test_cpp {

using namespace apps_test;
using pbx::shared_string;
using pbx::tables::cobjs;

// Expected digits follow the keypad groups, with 7 and 9 holding four letters each, and both
// letter cases give the same result.
TEST(dial_by_name_keypad, letters_map_by_the_keypad_and_everything_else_is_one)
{
    // Mapping goes byte by byte, so the two-byte é in the third name yields 11 and
    // "J\xc3\xa9r\xc3\xb4me" becomes 5 11 7 11 6 3. The last row takes the neighbours of the
    // letter ranges (@ [ ` {) and bytes above 0x7f, which may be negative as a char.
    const std::pair<std::string, std::string> cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", "22233344455566677778889999"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "22233344455566677778889999"},
        {"0123456789", "0123456789"},
        {"O'Neil-Smith.", "6163451764841"},
        {"J\xc3\xa9r\xc3\xb4me", "51171163"},
        {" \t@[`{~\x7f\x80\xff", "1111111111"},
    };
    for (const auto& [name, digits] : cases) {
        std::string got;
        for (const char c : name)
            got += pbx::attendant_keypad_digit(c);
        EXPECT_EQ(got, digits) << name;
    }
}

// Fixture that builds extensions and an attendant call in one domain, then reads the outcome back
// from the call's row.
class dial_by_name : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("a.example.com");
    }
    // An empty visible leaves that column as account creation set it, so just the tests that hide
    // someone write it.
    int32_t person(const std::string& name, const std::string& first, const std::string& display = "",
                   const std::string& visible = "")
    {
        const int32_t a = account(d_, "extensions", name, {{"first_name", first}, {"display_name", display}});
        if (!visible.empty())
            pbx::tables::users.set(a, "visible", text(visible), false, false);
        return a;
    }
    // Starting the call in search_name skips the menu steps before the name search. aa_ keeps the
    // attendant of the latest call.
    int32_t name_call(const std::map<std::string, std::string>& settings, const std::string& state = "search_name")
    {
        aa_ = account(d_, "attendants", "800", settings);
        const int32_t call = call_object(d_, {{"type", "attendant"}, {"iu", num(aa_)}, {"is", state}});
        leg(call, "caller-" + num(call));
        return call;
    }
    // Each key goes through a new pbx::attendant(call) expression, so what was typed so far has to
    // persist outside press between keys.
    static void press(int32_t call, const std::string& keys)
    {
        for (const char k : keys)
            pbx::attendant(call).on_dtmf(text(std::string(1, k)));
    }
    static std::string state(int32_t call) { return str(cobjs.get(call, "is").field(0, ' ')); }
    static std::string target(int32_t call) { return str(cobjs.get(call, "i1").field(0, ' ')); }
    // Runs the directory search without a call and flattens the map to "name:digits" pairs in map
    // order. Empty settings pass row 0, so no attendant row is added.
    std::string found(const std::string& typed, const std::map<std::string, std::string>& settings = {})
    {
        const int32_t row = settings.empty() ? 0 : add(pbx::tables::attendants, settings);
        pbx::attendant_name_map map;
        pbx::attendant_name_directory(row, d_, map, text(typed));
        std::string out;
        for (const auto& [account, digits] : map)
            out += (out.empty() ? "" : " ") + str(pbx::account_name(account)) + ":" + str(digits);
        return out;
    }
    int32_t d_ = 0;
    int32_t aa_ = 0;
};

// Every word of the first and the display name counts; the last matching
// word gives the digits; hidden, excluded and unlisted extensions are never
// found.
TEST_F(dial_by_name, directory_matches_word_beginnings_and_filters)
{
    person("10", "Anna", "Anna Berg");
    person("11", "  Anne\t", " Bell ");
    person("12", "Ken");
    person("13", "Len", "", "false");
    person("14", "Bo-Ann");
    // A tab and a line break at the ends of the names are trimmed.
    person("15", "\tOla", "Quist\n");
    struct case_ {
        const char* typed;
        std::map<std::string, std::string> settings;
        const char* found;
    };
    // Anna Berg matches 2 with both words, and the later one, Berg, supplies 2374. Bo-Ann is one
    // word whose hyphen is 1, so 266 misses it and 26126 finds it. The tab after Anne lies between
    // the two names and stays as the final 1 of 26631, unlike the outer ones of extension 15. Len
    // shares 536 with Ken but is hidden. Empty input matches everyone the limit lets through.
    const case_ cases[] = {
        {"266", {}, "10:2662 11:26631"},
        {"2", {}, "10:2374 11:2355 14:261266"},
        {"536", {}, "12:536"},
        {"26126", {}, "14:261266"},
        {"266", {{"excluded", "11 99"}, {"excldirect", "true"}}, "10:2662"},
        {"2", {{"limited", "11 14"}}, "11:2355 14:261266"},
        {"9", {}, ""},
        {"65", {}, "15:652"},
        {"784", {}, "15:78478"},
        {"", {{"limited", "12"}}, "12:536"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(found(c.typed, c.settings), c.found) << c.typed;
    // The joined list holds the keys in ascending order, not the digits, and replaces the old
    // content.
    pbx::attendant_name_map map{{12, "1"}, {3, "2"}, {40, "3"}};
    shared_string joined("old");
    pbx::join_words(joined, map);
    EXPECT_EQ(str(joined), "3 12 40");
}

// The caller's letters decide when one name is left, list names the keys
// cannot tell apart, and wait otherwise.
TEST_F(dial_by_name, letters_connect_list_or_wait)
{
    // Anna is 2662 and Anne 2663, so the fourth key separates them; Ken and Len are both 536, so
    // no key can; Zoe is 963.
    const int32_t anna = person("20", "Anna");
    const int32_t anne = person("21", "Anne");
    const int32_t ken = person("22", "Ken");
    const int32_t len = person("23", "Len");
    const int32_t zoe = person("24", "Zoe");
    struct case_ {
        std::map<std::string, std::string> settings;
        const char* keys;
        const char* state;
        int32_t target;
        std::string candidates;
    };
    // A single 5 already lists Ken and Len, so later keys are choices: in 532 the 3 exceeds the
    // two entries and leaves the list standing, then 2 takes Len. 0 returns to the search.
    // min_digits holds back Zoe at 96 although she is the sole match, and name_confirm lists her
    // until 1 accepts. After a 7 that matches nobody, the next key starts a new search, so 72662
    // reaches Anna.
    const case_ cases[] = {
        {{}, "266", "search_name", 0, ""},
        {{}, "2662", "say_name", anna, ""},
        {{}, "5", "select_name", 0, num(ken) + " " + num(len)},
        {{{"min_digits", "3"}}, "96", "search_name", 0, ""},
        {{{"min_digits", "3"}}, "963", "say_name", zoe, ""},
        {{{"name_confirm", "true"}}, "96", "select_name", 0, num(zoe)},
        {{{"name_confirm", "true"}}, "961", "say_name", zoe, ""},
        {{}, "2#", "select_name", 0, num(anna) + " " + num(anne)},
        {{}, "2*", "search_name", 0, ""},
        {{}, "7", "name_not_existing", 0, ""},
        {{}, "75", "select_name", 0, num(ken) + " " + num(len)},
        {{}, "72662", "say_name", anna, ""},
        {{}, "537", "select_name", 0, num(ken) + " " + num(len)},
        {{}, "530", "search_name", 0, ""},
        {{}, "532", "say_name", len, ""},
        {{}, "53#", "ask_extension", 0, ""},
        {{{"name_trigger", "start"}}, "53#", "search_name", 0, ""},
        {{{"name_trigger", "start"}}, "*", "ask_extension", 0, ""},
    };
    for (const case_& c : cases) {
        const int32_t call = name_call(c.settings);
        press(call, c.keys);
        EXPECT_EQ(state(call), c.state) << c.keys;
        // A zero target means the row makes no claim about i1.
        if (c.target != 0)
            EXPECT_EQ(target(call), num(c.target)) << c.keys;
        // Candidates are compared as a whole string, so their order counts too: it decides which
        // key picks whom.
        if (std::string(c.state) == "select_name")
            EXPECT_EQ(get(cobjs, call, "i6"), c.candidates) << c.keys;
        // Timers sit in the shared pbx::call_timers, so each case drops those of its own call
        // before the next one starts.
        pbx::clear_call_timers(call, true);
    }
}

// Letters keep the 3-second pause armed (its expiry acts as "#").
TEST_F(dial_by_name, pause_after_a_letter_lists_the_matches)
{
    // Two names that share the first three digits keep the call waiting after one key, instead of
    // connecting at once.
    person("30", "Anna");
    person("31", "Anne");
    const int32_t call = name_call({});
    press(call, "2");
    const pbx::call_timer* t = pbx::call_timers.first_of_call(call);
    std::vector<std::string> armed;
    // A call can have several timers chained through call_next, so the whole chain is collected
    // and the order of arming does not matter.
    for (; t != nullptr; t = t->call_next)
        armed.push_back(str(t->name) + ":" + str(t->argument));
    EXPECT_NE(std::find(armed.begin(), armed.end(), "press:#"), armed.end());
}

} // namespace dial_by_name_test_cpp
