/*
 * Compares the key sections that spa_buttons and ale_buttons render for one phone with text built
 * here, character by character. A test first stores a list with the fixture's keys(), then calls
 * spa() or ale(), which render for the fixture's account_ and mac_; a new keys() call replaces the
 * list, so one test can run through a table of keys. spa_line_key and ale_key supply the fixed
 * markup around the parts that vary. The tables pin how a key's type picks its code or function
 * string, and the remaining tests cover separators, skipped keys and escaping.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prov/buttons/ale_buttons.h"
#include "prov/buttons/spa_buttons.h"
#include "prov/button_writers.h"

namespace spa_ale_buttons_test_cpp {

using namespace pbx;
using button_writers_test::key;
using button_writers_test::str;

namespace {

// The four elements of line key k.
std::string spa_line_key(const std::string& k, const std::string& extension, const std::string& label,
                         const std::string& function)
{
    // Arguments go in as they are, so a caller passes text that is already escaped. An empty
    // function still gives an Extended_Function element with nothing in it, not a missing one.
    return "<Extension_" + k + "_ ua=\"na\">" + extension + "</Extension_" + k + "_>\n" + "<Short_Name_" + k +
           "_ ua=\"na\">" + label + "</Short_Name_" + k + "_>\n" + "<Share_Call_Appearance_" + k +
           "_ ua=\"na\">private</Share_Call_Appearance_" + k + "_>\n" + "<Extended_Function_" + k + "_ ua=\"na\">" +
           function + "</Extended_Function_" + k + "_>\n";
}

// The three settings of key n.
std::string ale_key(const std::string& n, const std::string& value, const std::string& label,
                    const std::string& type)
{
    // Number, label and type come in this order, each on a line of its own; the tests compare
    // whole strings, so a writer that reorders them fails. The caller escapes the arguments, the
    // key number included.
    return "<setting id=\"PhoneProgKey" + n + "Number\" value=\"" + value + "\"/>\n" + "<setting id=\"PhoneProgKey" +
           n + "Label\" value=\"" + label + "\"/>\n" + "<setting id=\"PhoneProgKey" + n + "Type\" value=\"" + type +
           "\"/>\n";
}

class spa_ale_writers : public button_writers_test::writer_fixture {
protected:
    void SetUp() override
    {
        writer_fixture::SetUp();
        // The two groups differ in mode as well as address: a page key for 400 is expected to
        // carry the multicast address itself, one for 401 just its number.
        add_paging_group("400", "true", "239.1.1.1:5000");
        add_paging_group("401", "false", "239.1.1.2:5000");
    }
    // Renders anew on each call from the keys stored last, so keys() has to run before it.
    std::string spa() { return str(spa_buttons(account_, mac_)); }
    std::string ale() { return str(ale_buttons(account_, mac_)); }
};

TEST_F(spa_ale_writers, spa_line_keys_by_type)
{
    struct case_ {
        phone_button key;
        const char* extension;
        const char* function;
    };
    const std::string lamp = "fnc=blf+cp+sd;sub=";
    // A private key puts its fifth argument into the Extension element, here 1 when that is empty,
    // and its parameter 201 appears nowhere. The other types give Disabled and put their work into
    // the function: intercom 40 becomes *9040 and login 5 becomes *645, both in sub and ext, while
    // group has no ext. dnd and cell ignore their parameter 9. Types are matched in exact case, so
    // "Extension" yields an empty function like an unsupported type.
    const case_ cases[] = {
        {key("1", "private", "", "Me", ""), "1", ""},
        {key("1", "private", "201", "Me", "2"), "2", ""},
        {key("1", "extension", "40", "Me"), "Disabled", "fnc=blf+cp+sd;sub=40@$PROXY;ext=40@$PROXY"},
        {key("1", "page", "400", "Me"), "Disabled", "fnc=blf+cp+sd;sub=400@$PROXY;ext=400@$PROXY"},
        {key("1", "coline", "", "Me"), "Disabled", "fnc=blf+cp+sd"},
        {key("1", "intercom", "40", "Me"), "Disabled", "fnc=blf+cp+sd;sub=*9040@$PROXY;ext=*9040@$PROXY"},
        {key("1", "vm", "40", "Me"), "Disabled", "fnc=blf+cp+sd;sub=*9840@$PROXY;ext=*9840@$PROXY"},
        {key("1", "group", "40", "Me"), "Disabled", "fnc=blf+cp+sd;sub=*87@$PROXY"},
        {key("1", "speed", "", "Me"), "Disabled", "fnc=sd"},
        {key("1", "speed", "5550123", "Me"), "Disabled", "fnc=sd;ext=5550123@$PROXY"},
        {key("1", "login", "5", "Me"), "Disabled", "fnc=blf+cp+sd;sub=*645@$PROXY;ext=*645@$PROXY"},
        {key("1", "redirect", "123", "Me"), "Disabled", "fnc=blf+cp+sd;sub=*72123@$PROXY;ext=*72123@$PROXY"},
        {key("1", "dnd", "9", "Me"), "Disabled", "fnc=blf+cp+sd;sub=*78@$PROXY;ext=*78@$PROXY"},
        {key("1", "cell", "9", "Me"), "Disabled", "fnc=blf+cp+sd;sub=*33@$PROXY;ext=*33@$PROXY"},
        {key("1", "local", "9", "Me"), "Disabled", ""},
        {key("1", "hold", "9", "Me"), "Disabled", ""},
        {key("1", "Extension", "40", "Me"), "Disabled", ""},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(spa(), spa_line_key("1", c.extension, "Me", c.function)) << str(c.key.type);
    }
}

TEST_F(spa_ale_writers, spa_unit_keys_carry_the_label_in_the_function)
{
    struct case_ {
        phone_button key;
        const char* expected;
    };
    // The number names key and unit: "5-1" is key 5 of unit 1, and "--12--3" is key 12 of unit 3,
    // so runs of dashes count as one and leading ones are skipped. A unit key has no label
    // element, hence the ";nme=" part; a private key has no function, so its value starts with
    // that semicolon.
    const case_ cases[] = {
        {key("5-1", "extension", "40", "Anna"),
         "<Unit_1_Key_5_ ua=\"na\">fnc=blf+cp+sd;sub=40@$PROXY;ext=40@$PROXY;nme=Anna</Unit_1_Key_5_>\n"},
        {key("5-1", "private", "", "Anna"), "<Unit_1_Key_5_ ua=\"na\">;nme=Anna</Unit_1_Key_5_>\n"},
        {key("--12--3", "speed", "7", "S"), "<Unit_3_Key_12_ ua=\"na\">fnc=sd;ext=7@$PROXY;nme=S</Unit_3_Key_12_>\n"},
        {key("5-1", "speed", "<x>", "A&B"),
         "<Unit_1_Key_5_ ua=\"na\">fnc=sd;ext=&lt;x&gt;@$PROXY;nme=A&amp;B</Unit_1_Key_5_>\n"},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(spa(), c.expected) << str(c.key.number);
    }
}

// Values that come from users' settings cannot leave their element.
TEST_F(spa_ale_writers, spa_escapes_every_value)
{
    // The fifth argument tries to close the Extension element and the label carries all five
    // special characters; both must come out as entities.
    keys({key("2", "private", "", "<b>&\"'", "</Extension_2_>")});
    EXPECT_EQ(spa(), spa_line_key("2", "&lt;/Extension_2_&gt;", "&lt;b&gt;&amp;&quot;&apos;", ""));
    // The parameter is written twice, after sub= and after ext=, and both places need the
    // escaping.
    keys({key("2", "extension", "40</Extended_Function_2_><Admin_Passwd>x", "L")});
    EXPECT_EQ(spa(), spa_line_key("2", "Disabled", "L",
                                  "fnc=blf+cp+sd;sub=40&lt;/Extended_Function_2_&gt;&lt;Admin_Passwd&gt;x@$PROXY;"
                                  "ext=40&lt;/Extended_Function_2_&gt;&lt;Admin_Passwd&gt;x@$PROXY"));
}

TEST_F(spa_ale_writers, spa_keys_are_separated_by_an_empty_line)
{
    // Without keys the section is empty: no separator and no default keys.
    keys({});
    EXPECT_EQ(spa(), "");
    // The blank line stands between keys and not after the last. A local key keeps its four
    // elements here, and the unknown type "bogus" on a unit still gives an element with its label.
    keys({key("1", "private", "", "A"), key("2", "local", "", "B"), key("3-1", "bogus", "", "C")});
    EXPECT_EQ(spa(), spa_line_key("1", "1", "A", "") + "\n" + spa_line_key("2", "Disabled", "B", "") + "\n" +
                         "<Unit_1_Key_3_ ua=\"na\">;nme=C</Unit_1_Key_3_>\n");
    // The three keys are still stored, but this MAC belongs to no phone of the fixture, so nothing
    // is written.
    EXPECT_EQ(str(spa_buttons(account_, "001565FFFFFF")), "") << "unknown phone";
}

TEST_F(spa_ale_writers, ale_codes_and_values_by_type)
{
    struct case_ {
        phone_button key;
        const char* value;
        const char* type;
    };
    // A page key gets type 24 and the multicast address just for group 400; 401, 999 and 40 fall
    // back to their own number with type 59. intercom, vm and login put a star code before the
    // parameter, while group sends *87 alone. url, prefix and yealink pass their parameter through
    // with type 0.
    const case_ cases[] = {
        {key("2", "extension", "40", "L"), "40", "59"},
        {key("2", "private", "201", "L"), "201", "23"},
        {key("2", "attendant", "40", "L"), "40", "59"},
        {key("2", "park", "700", "L"), "700", "17"},
        {key("2", "ivrnode", "40", "L"), "40", "59"},
        {key("2", "page", "400", "L"), "239.1.1.1:5000", "24"},
        {key("2", "page", "401", "L"), "401", "59"},
        {key("2", "page", "999", "L"), "999", "59"},
        {key("2", "page", "40", "L"), "40", "59"},
        {key("2", "speed", "555", "L"), "555", "1"},
        {key("2", "intercom", "40", "L"), "*9040", "59"},
        {key("2", "vm", "40", "L"), "*9840", "59"},
        {key("2", "ldap", "", "L"), "", "38"},
        {key("2", "dnd", "", "L"), "", "5"},
        {key("2", "redirect", "123", "L"), "123", "2"},
        {key("2", "dtmf", "12#", "L"), "12#", "11"},
        {key("2", "login", "5", "L"), "*645", "59"},
        {key("2", "record", "", "L"), "", "25"},
        {key("2", "group", "40", "L"), "*87", "59"},
        {key("2", "cell", "40", "L"), "40", "59"},
        {key("2", "url", "http://x/?a=1", "L"), "http://x/?a=1", "0"},
        {key("2", "prefix", "9", "L"), "9", "0"},
        {key("2", "yealink", "type=16", "L"), "type=16", "0"},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(ale(), ale_key("2", c.value, "L", c.type)) << str(c.key.type) << " " << str(c.key.parameter);
    }
}

TEST_F(spa_ale_writers, ale_local_keys_leave_nothing_and_values_are_escaped)
{
    // The local key in the middle vanishes together with its separator, so keys 1 and 3 are one
    // blank line apart. The SPA writer, by contrast, keeps such a key as Disabled.
    keys({key("1", "speed", "1", "A&B"), key("2", "local", "2", "B"), key("3", "speed", "3", "<C>")});
    EXPECT_EQ(ale(), ale_key("1", "1", "A&amp;B", "1") + "\n" + ale_key("3", "3", "&lt;C&gt;", "1"));
    keys({key("2", "local")});
    EXPECT_EQ(ale(), "");
    // Even the key number comes from stored data and lands inside the id attribute, so it is
    // escaped like the value and the label.
    keys({key("9\"/><x y=\"", "speed", "\"'", "Q")});
    EXPECT_EQ(ale(), ale_key("9&quot;/&gt;&lt;x y=&quot;", "&quot;&apos;", "Q", "1"));
}

} // namespace

} // namespace spa_ale_buttons_test_cpp
