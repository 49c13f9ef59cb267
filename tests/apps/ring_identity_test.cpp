#include "apps/common/ring_identity.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "accounts/neighbours.h"
#include "app_fixture.h"

namespace ring_identity_test_cpp {

using namespace pbx;
using namespace apps_test;

// Domain a.example.com (country 1, area 212, web language "de") with the
// member extension 201. The caller +1 212 555 0301 is "Reception" in the
// domain's address book.
class ring_identity : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("a.example.com", {{"country_code", "1"}, {"area_code", "212"}, {"lang_web", "de"}});
        member_ = account(d_, "extensions", "201");
        add(tables::adrbook, {{"domain", num(d_)}, {"number", "+12125550301"}, {"name", "Reception"}});
        accounts_neighbours.dict_translate = [](const shared_string& file, const shared_string& entry,
                                                const shared_string& language) {
            return text(str(file) + ":" + str(entry) + ":" + str(language));
        };
    }

    int32_t call_from(const std::string& from, const std::map<std::string, std::string>& columns = {})
    {
        const int32_t call = call_object(d_, columns);
        tables::cobjs.set(call, "from", text(from), false, false);
        return call;
    }

    int32_t d_ = 0;
    int32_t member_ = 0;
};

TEST_F(ring_identity, each_mode_builds_its_from)
{
    struct case_ {
        const char* mode;
        const char* display;
        std::map<std::string, std::string> call; // cobjs columns besides "from"
        const char* from;
        const char* shown; // the From as the member gets it
        const char* clip;  // the call's `clip` afterwards
    };
    const std::string bob = "\"Bob\" <sip:+12125550301@b.example.com>";
    const std::string stranger = "\"Eve\" <sip:+13105550123@c.example.com>";
    const case_ cases[] = {
        {"display", "Sales", {}, bob.c_str(), "\"Sales (Reception)\" <sip:2125550301@b.example.com>", ""},
        {"display", "Sales", {{"clip", "true"}}, bob.c_str(), "\"Sales\" <sip:2125550301@b.example.com>", ""},
        {"display", "Sales", {}, stranger.c_str(), "\"Sales (Eve)\" <sip:3105550123@c.example.com>", ""},
        {"name", "Sales", {}, bob.c_str(), "\"Sales\" <sip:2125550301@b.example.com>", ""},
        {"number", "Sales", {}, bob.c_str(), "\"Sales (2125550301)\" <sip:2125550301@b.example.com>", ""},
        {"number", "Sales", {{"clip", "true"}}, bob.c_str(), "\"Sales\" <sip:2125550301@b.example.com>", ""},
        {"number", "Sales", {}, "<sip:@b.example.com>", "\"Sales\" <sip:b.example.com>", ""},
        {"cmc1", "Sales", {}, bob.c_str(), "\"Reception\" <sip:2125550301@b.example.com>", ""},
        {"cmc2", "Sales", {{"clip", "true"}}, bob.c_str(), "\"Reception\" <sip:2125550301@b.example.com>", ""},
        {"cmc1", "Sales", {{"cmc", "42"}}, bob.c_str(), "\"Reception (42)\" <sip:2125550301@b.example.com>", ""},
        {"cmc2", "Sales", {{"cmc", "42"}}, bob.c_str(), "\"2125550301 (42)\" <sip:42@b.example.com>", ""},
        {"original", "Sales", {{"clip", "true"}, {"ofrom", "<sip:+12125550301@first.example.com>"}}, bob.c_str(),
         "\"Reception\" <sip:2125550301@first.example.com>", "true"},
        {"anonymous", "Sales", {}, bob.c_str(),
         "\"usr_core_files.htm:anonymous:de\" <sip:anonymous@b.example.com>", ""},
        {"id", "Sales", {{"clip", "true"}}, bob.c_str(), "\"Reception\" <sip:2125550301@b.example.com>", "true"},
        {"", "Sales", {{"clip", "true"}}, bob.c_str(), "\"Reception\" <sip:2125550301@b.example.com>", "true"},
        {"id", "Sales", {}, "<tel:+12125550301>", "\"Reception\" <tel:2125550301>", ""},
        // Templates over the address-book forms of from, to, ofrom, oto.
        {"$g: $f", "Support", {}, "<sip:301@a.example.com>", "\"Support: 301\" <sip:301@a.example.com>", ""},
        {"100$$", "Support", {}, "<sip:301@a.example.com>", "\"100$\" <sip:301@a.example.com>", ""},
        {"a$xb$", "Support", {}, "<sip:301@a.example.com>", "\"ab\" <sip:301@a.example.com>", ""},
        {"$t/$F/$T/$c",
         "Support",
         {{"to", "<sip:+12125550400@a.example.com>"},
          {"ofrom", "<tel:+12125550301>"},
          {"oto", "<sip:800@a.example.com>"},
          {"cmc", "7"},
          {"clip", "true"}},
         bob.c_str(),
         "\"2125550400/2125550301/800/7\" <sip:2125550301@b.example.com>",
         ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string("mode '") + c.mode + "' from " + c.from);
        const int32_t call = call_from(c.from, c.call);
        const name_addr shown = ring_display_name(d_, call, member_, text(c.display), text(c.mode));
        EXPECT_EQ(str(shown.to_string()), c.shown);
        EXPECT_EQ(str(tables::cobjs.get(call, "clip")), c.clip);
    }
}

// Caller-controlled text (the From display name, the client matter code)
// reaches the member's INVITE as one quoted display name: quotes and
// backslashes escaped, no line break.
TEST_F(ring_identity, caller_text_stays_one_header_value)
{
    const int32_t call =
        call_from("\"Ev\\\"il\\\\\" <sip:+13105550123@c.example.com>", {{"cmc", "9\r\nX-Injected: 1"}});
    // A From display name with a line break in it as well.
    const int32_t broken = call_from("\"Ev\\\"il\r\nX-Injected: 2\" <sip:+13105550123@c.example.com>");
    for (const auto& [mode, c] : std::map<std::string, int32_t>{{"display", call}, {"cmc1", call}, {"$g $c", call},
                                                                {"id", broken}, {"original", broken}}) {
        SCOPED_TRACE(mode);
        if (mode == "original")
            tables::cobjs.set(c, "ofrom", tables::cobjs.get(c, "from"), false, false);
        const name_addr shown = ring_display_name(d_, c, member_, text("Sa\"les\\"), text(mode));
        const std::string header = str(shown.to_string());
        EXPECT_EQ(header.find_first_of("\r\n"), std::string::npos) << header;
        // Read back, the value has the same display name and URI.
        const name_addr back = name_addr::from_text(text(header));
        EXPECT_EQ(str(back.display_name()), str(shown.display_name()));
        EXPECT_EQ(str(back.uri().to_string()), "sip:3105550123@c.example.com");
    }
    const name_addr shown = ring_display_name(d_, call, member_, text("Sales"), text("display"));
    EXPECT_EQ(str(shown.to_string()), "\"Sales (Ev\\\"il\\\\)\" <sip:3105550123@c.example.com>");
    // The line break of the code is a blank in the name the member sees.
    EXPECT_EQ(str(ring_display_name(d_, call, member_, text("Sales"), text("cmc1")).display_name()),
              "Ev\"il\\ (9  X-Injected: 1)");
}

TEST(hunt_replace_words, placeholders_expand_from_the_map)
{
    const std::map<char, shared_string> words = {{'a', "one"}, {'b', ""}, {'$', "never"}};
    struct case_ {
        const char* text;
        const char* expanded;
    };
    const case_ cases[] = {
        {"", ""},           {"plain", "plain"},   {"$a", "one"},       {"<$a|$b>", "<one|>"},
        {"$$", "$"},        {"$$a", "$a"},        {"$$$a", "$one"},    {"$x", ""},
        {"x$", "x"},        {"$", ""},            {"$a$", "one"},      {"$A", ""},
        {"a$ab", "aoneb"},  {"$aa$a", "oneaone"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(str(hunt_replace_words(c.text, words)), c.expanded);
    }
}

} // namespace ring_identity_test_cpp
