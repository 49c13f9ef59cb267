#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prov/buttons/drux_buttons.h"
#include "prov/buttons/maxwell_buttons.h"
#include "prov/button_writers.h"

namespace drux_maxwell_buttons_test_cpp {

using namespace pbx;
using button_writers_test::key;
using button_writers_test::str;

namespace {

std::string fkey(const std::string& idx, const std::string& context, const std::string& label,
                 const std::string& function)
{
    return "<fkey idx=\"" + idx + "\" context=\"" + context + "\" label=\"" + label + "\" perm=\"RW\">" + function +
           "</fkey>";
}

// The elements of key n, each attribute and value in turn, joined by line
// feeds.
std::string params(const std::string& n, const std::vector<std::pair<std::string, std::string>>& attributes)
{
    std::string out;
    for (const auto& [name, value] : attributes) {
        if (!out.empty())
            out += "\n";
        out += "<param name=\"PhoneUI.Keys.FunctionKeys." + n + "." + name + "\" value=\"" + value + "\"/>";
    }
    return out;
}

class drux_maxwell_writers : public button_writers_test::writer_fixture {
protected:
    void SetUp() override
    {
        writer_fixture::SetUp();
        add_paging_group("400", "true", "239.1.1.1:5000");
        add_paging_group("401", "false", "239.1.1.2:5000");
    }
    std::string drux() { return str(drux_buttons(account_, mac_)); }
    std::string maxwell() { return str(maxwell_buttons(account_, mac_)); }
};

TEST_F(drux_maxwell_writers, drux_functions_by_type)
{
    struct case_ {
        phone_button key;
        const char* function;
    };
    const std::string watched = "blf &lt;sip:40@d.example;user=phone&gt;|*87";
    const case_ cases[] = {
        {key("1", "private", "201", "L"), "line"},
        {key("1", "extension", "40", "L"), watched.c_str()},
        {key("1", "park", "40", "L"), watched.c_str()},
        {key("1", "page", "40", "L"), watched.c_str()},
        {key("1", "page", "400", "L"), "multicast 239.1.1.1:5000"},
        {key("1", "page", "401", "L"), "blf &lt;sip:401@d.example;user=phone&gt;|*87"},
        {key("1", "group", "40", "L"), "blf &lt;sip:%2a87@d.example;user=phone&gt;"},
        {key("1", "speed", "555", "L"), "speed 555"},
        {key("1", "intercom", "40", "L"), "blf &lt;sip:%2a9040@d.example;user=phone&gt;"},
        {key("1", "vm", "40", "L"), "blf &lt;sip:%2a9840@d.example;user=phone&gt;"},
        {key("1", "login", "5 6", "L"), "blf &lt;sip:%2a645+6@d.example;user=phone&gt;"},
        {key("1", "cell", "40", "L"), "blf &lt;sip:%2a33@d.example;user=phone&gt;"},
        {key("1", "ldap", "", "L"), "keyevent F_DIRECTORY_SEARCH"},
        {key("1", "dnd", "", "L"), "keyevent F_DND"},
        {key("1", "redirect", "123", "L"), "keyevent F_REDIRECT:123"},
        {key("1", "redirect", "", "L"), "keyevent F_REDIRECT"},
        {key("1", "transfer", "", "L"), "keyevent F_TRANSFER"},
        {key("1", "hold", "", "L"), "keyevent F_HOLD"},
        {key("1", "mute", "", "L"), "keyevent F_MUTE"},
        {key("1", "redial", "", "L"), "keyevent F_REDIAL"},
        {key("1", "record", "", "L"), "keyevent F_REC"},
        {key("1", "url", "http://x/?a=1&b=2", "L"), "url http://x/?a=1&amp;b=2"},
        {key("1", "dtmf", "12#", "L"), "dtmf 12#"},
        {key("1", "drux", "<x>", "L"), "&lt;x&gt;"},
        {key("1", "prefix", "9", "L"), "none"},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(drux(), fkey("1", "active", "L", c.function)) << str(c.key.type) << " " << str(c.key.parameter);
    }
}

TEST_F(drux_maxwell_writers, drux_one_line_per_key)
{
    keys({key("1", "private", "", "A"), key("2", "local", "", "B"), key("3", "extension", "999", "C"),
          key("4", "intercom", "999", "D"), key("5", "bogus", "", "E", "2")});
    EXPECT_EQ(drux(), fkey("1", "active", "A", "line") + "\n\n\n" + fkey("5", "2", "E", "none"));
    keys({key("1", "page", "999", "A")});
    EXPECT_EQ(drux(), "");
    keys({});
    EXPECT_EQ(drux(), "");
}

// The index, the context and the label come from settings and stand in
// attributes: none of them can end the attribute or the element.
TEST_F(drux_maxwell_writers, drux_escapes_attributes)
{
    keys({key("1\" perm=\"RW", "speed", "5", "a&b<c>", "x\"><fkey idx=\"9")});
    EXPECT_EQ(drux(), fkey("1&quot; perm=&quot;RW", "x&quot;&gt;&lt;fkey idx=&quot;9", "a&amp;b&lt;c&gt;", "speed 5"));
}

TEST_F(drux_maxwell_writers, maxwell_elements_by_type)
{
    struct case_ {
        phone_button key;
        std::vector<std::pair<std::string, std::string>> more;  // after Type, DisplayName, Connection
        const char* type;
    };
    const std::vector<std::pair<std::string, std::string>> watched = {{"PhoneNumber", "40"},
                                                                      {"CallPickupCode", "*87|"}};
    const case_ cases[] = {
        {key("1", "private", "201", "L"), {}, "0"},
        {key("1", "extension", "40", "L"), watched, "4"},
        {key("1", "coline", "40", "L"), watched, "4"},
        {key("1", "page", "40", "L"), watched, "4"},
        {key("1", "page", "400", "L"), {{"PhoneNumber", "400"}, {"CallPickupCode", "*87|"}}, "4"},
        {key("1", "park", "40", "L"), {{"PhoneNumber", "40"}, {"CallPickupCode", "*87"}}, "4"},
        {key("1", "group", "40", "L"), {{"PhoneNumber", "*87"}}, "4"},
        {key("1", "speed", "555", "L"), {{"PhoneNumber", "555"}}, "3"},
        {key("1", "intercom", "40", "L"), {{"PhoneNumber", "*9040"}}, "4"},
        {key("1", "vm", "40", "L"), {{"PhoneNumber", "*9840"}}, "4"},
        {key("1", "login", "5", "L"), {{"PhoneNumber", "*645"}}, "4"},
        {key("1", "cell", "40", "L"), {{"PhoneNumber", "*33"}}, "4"},
        {key("1", "url", "http://x/", "L"), {{"URL", "http://x/"}}, "8"},
        {key("1", "dtmf", "12#", "L"), {{"DTMFCode", "12#"}}, "7"},
        {key("1", "redirect", "123", "L"), {{"PhoneNumber", "*72123"}}, "4"},
    };
    for (const case_& c : cases) {
        keys({c.key});
        std::vector<std::pair<std::string, std::string>> all = {
            {"Type", c.type}, {"DisplayName", "L"}, {"Connection", "0"}};
        all.insert(all.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(maxwell(), params("1", all)) << str(c.key.type) << " " << str(c.key.parameter);
    }
}

TEST_F(drux_maxwell_writers, maxwell_connections_skips_and_lines)
{
    struct case_ {
        const char* identity;
        const char* connection;
    };
    const case_ cases[] = {{"1", "0"}, {"3", "2"}, {"", "0"}, {"0", "0"}, {"-4", "0"}};
    for (const case_& c : cases) {
        keys({key("1", "private", "", "A&\"B", c.identity)});
        EXPECT_EQ(maxwell(),
                  params("1", {{"Type", "0"}, {"DisplayName", "A&amp;&quot;B"}, {"Connection", c.connection}}))
            << c.identity;
    }
    keys({key("1", "extension", "999", "A"), key("2", "local", "", "B"), key("3", "hold", "", "C"),
          key("4", "intercom", "999", "D"), key("5", "vm", "999", "E"), key("6", "park", "999", "F"),
          key("7", "page", "999", "G"), key("8", "Private", "", "H")});
    EXPECT_EQ(maxwell(), "");
    keys({key("1", "private", "", "A"), key("2", "local", "", "B"), key("3", "speed", "5", "C")});
    EXPECT_EQ(maxwell(),
              params("1", {{"Type", "0"}, {"DisplayName", "A"}, {"Connection", "0"}}) + "\n" +
                  params("3", {{"Type", "3"}, {"DisplayName", "C"}, {"Connection", "0"}, {"PhoneNumber", "5"}}));
}

} // namespace

} // namespace drux_maxwell_buttons_test_cpp
