/*
 * Checks the configuration text that two phone-button writers make from a list of keys, one in
 * "pfk" lines and one in numbered P elements. A test puts keys into the fixture, calls vtech() or
 * htek(), and compares the whole text, so the order of lines and the blank line between keys count
 * as well. The two writers treat the same key differently, above all in the account number and in
 * the codes put before a parameter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prov/buttons/htek_buttons.h"
#include "prov/buttons/vtech_buttons.h"
#include "prov/button_writers.h"

namespace vtech_htek_buttons_test_cpp {

using namespace pbx;
using button_writers_test::key;
using button_writers_test::str;

namespace {

// The five lines of a key with consecutive ids from first.
std::string htek_key(const std::string& name, long long first, const std::string& code, const std::string& value,
                     const std::string& label, const std::string& account)
{
    // The id stands in both the opening and the closing tag. The name and the text go in
    // unchanged, so a test of escaping has to pass them already escaped.
    auto p = [&](long long id, const char* setting, const std::string& text) {
        const std::string n = std::to_string(id);
        return "<P" + n + " para=\"" + name + "." + setting + "\">" + text + "</P" + n + ">\n";
    };
    // For "k" and 10 the ids run from 10 to 14. They are long long because a first id of
    // 2147483647 would pass the 32-bit range on the second line. The pickup line is built by hand
    // as it is an empty element.
    return p(first, "KeyType", code) + p(first + 1, "Value", value) + p(first + 2, "Label", label) +
           p(first + 3, "Account", account) + "<P" + std::to_string(first + 4) + " para=\"" + name +
           ".PickupCode\" />\n";
}

// Both helpers write the keys that were last given to keys(), for the account and the phone
// address that the base fixture holds.
class vtech_htek_writers : public button_writers_test::writer_fixture {
protected:
    std::string vtech() { return str(vtech_buttons(account_, mac_)); }
    std::string htek() { return str(htek_buttons(account_, mac_)); }
};

TEST_F(vtech_htek_writers, vtech_features_and_attributes_by_type)
{
    // Added with "false", unlike the groups of the multicast test: a page key for it gives a busy
    // lamp field and not a multicast page.
    add_paging_group("401", "false", "239.1.1.2:5000");
    struct case_ {
        phone_button key;
        const char* expected;  // the lines after "pfk.1.account = 1"
    };
    // Intercom, vm and login put a code before the parameter: *90 and 40 give *9040. Group and
    // cell write a code without the key's 40, and page 999 gives an empty feature. The "vtech"
    // type takes name=value pairs split at semicolons: "junk" has no equals sign and is dropped,
    // "a=b=c" is cut to b, and the later quick_dial wins. The feature comes first, then the others
    // sorted by name.
    const case_ cases[] = {
        {key("1", "private", "201"), "pfk.1.feature = line\n"},
        {key("1", "extension", "40"), "pfk.1.feature = busy lamp field\npfk.1.blf = 40@d.example\n"},
        {key("1", "park", "700"), "pfk.1.feature = busy lamp field\npfk.1.blf = 700@d.example\n"},
        {key("1", "prefix", "9"), "pfk.1.feature = prefix dial\npfk.1.prefix = 9%N\n"},
        {key("1", "page", "40"), "pfk.1.feature = busy lamp field\npfk.1.blf = 40@d.example\n"},
        {key("1", "page", "401"), "pfk.1.feature = busy lamp field\npfk.1.blf = 401@d.example\n"},
        {key("1", "page", "999"), "pfk.1.feature = \n"},
        {key("1", "speed", "555"), "pfk.1.feature = quick dial\npfk.1.quick_dial = 555\n"},
        {key("1", "intercom", "40"), "pfk.1.feature = busy lamp field\npfk.1.blf = *9040@d.example\n"},
        {key("1", "vm", "40"), "pfk.1.feature = busy lamp field\npfk.1.blf = *9840@d.example\n"},
        {key("1", "ldap"), "pfk.1.feature = dir\n"},
        {key("1", "dnd"), "pfk.1.feature = dnd\n"},
        {key("1", "login", "5"), "pfk.1.feature = busy lamp field\npfk.1.blf = *645@d.example\n"},
        {key("1", "redirect", "123"), "pfk.1.feature = cfwd all\n"},
        {key("1", "group", "40"), "pfk.1.feature = busy lamp field\npfk.1.blf = *87@d.example\n"},
        {key("1", "cell", "40"), "pfk.1.feature = busy lamp field\npfk.1.blf = *33201@d.example\n"},
        {key("1", "redial"), "pfk.1.feature = redial\n"},
        {key("1", "dtmf", "12#"), "pfk.1.feature = in call dtmf\npfk.1.incall_dtmf = 12#\n"},
        {key("1", "hold", "1"), "pfk.1.feature = unassigned\n"},
        {key("1", "local", "1"), "pfk.1.feature = unassigned\n"},
        {key("1", "vtech", "quick_dial=5;zz=last;feature=speed dial;junk;a=b=c;quick_dial=6"),
         "pfk.1.feature = speed dial\npfk.1.a = b\npfk.1.quick_dial = 6\npfk.1.zz = last\n"},
        {key("1", "vtech", "blf=1"), "pfk.1.feature = \npfk.1.blf = 1\n"},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(vtech(), std::string("pfk.1.account = 1\n") + c.expected)
            << str(c.key.type) << " " << str(c.key.parameter);
    }
}

TEST_F(vtech_htek_writers, vtech_accounts_and_the_join)
{
    // The account written is the key's identity plus one: 2 gives 3 and -1 gives 0. An identity
    // that is not a number counts as 0 and gives 1.
    keys({key("1", "private", "", "", "2"), key("2", "speed", "5", "", "x"), key("3", "dnd", "", "", "-1")});
    // A blank line separates the keys, and none follows the last.
    EXPECT_EQ(vtech(), "pfk.1.account = 3\npfk.1.feature = line\n\n"
                       "pfk.2.account = 1\npfk.2.feature = quick dial\npfk.2.quick_dial = 5\n\n"
                       "pfk.3.account = 0\npfk.3.feature = dnd\n");
    // The largest 32-bit identity plus one has to be computed in a wider type, or it would turn
    // negative.
    keys({key("1", "private", "", "", "2147483647")});
    EXPECT_EQ(vtech(), "pfk.1.account = 2147483648\npfk.1.feature = line\n") << "no overflow";
    keys({});
    EXPECT_EQ(vtech(), "");
}

// Zones count the multicast groups of the domain in account order; a group
// in another mode comes after all of them.
TEST_F(vtech_htek_writers, vtech_multicast_zones)
{
    add_paging_group("500", "true", "239.1.1.1:5000");
    // In unicast mode, so it takes no number in the count: 502 gets zone 2 although this group was
    // added before it.
    add_paging_group("501", "true", "239.1.1.9:5000", "unicast");
    add_paging_group("502", "true", "239.1.1.2:5000");
    add_paging_group("503", "true", "239.1.1.3:5000");
    // A multicast group of another domain. If it were counted, group 501 would get zone 5 and not
    // 4, the number after the three of its own domain.
    const int32_t other = add_domain("other.example");
    const int32_t foreign = add_account(other, "hoots", "600");
    const int32_t foreign_row = tables::hoots.create(false);
    tables::hoots.set(foreign_row, "mode", "multicast", false, false);
    tables::users.set(foreign, "id", shared_string(foreign_row), true, false);
    struct case_ {
        const char* group;
        const char* zone;
    };
    const case_ cases[] = {{"500", "1"}, {"502", "2"}, {"503", "3"}, {"501", "4"}};
    for (const case_& c : cases) {
        keys({key("7", "page", c.group)});
        EXPECT_EQ(vtech(), std::string("pfk.7.account = 1\npfk.7.feature = multicast page\npfk.7.multicast_zone = ") +
                               c.zone + "\n")
            << c.group;
    }
}

TEST_F(vtech_htek_writers, vtech_line_breaks_cannot_add_settings)
{
    // The parameter tries to start a line of its own for key 2. Its text is split at the semicolon
    // first, and the first value ends at its second equals sign, which is why the 9 is gone from
    // the result.
    keys({key("1\n", "vtech", "feature=line\npfk.2.account = 9;blf\r\n=x"), key("2", "speed", "5\r\nsip.pass = x")});
    const std::string text = vtech();
    // Three lines for the first key, the blank line between, and three for the second. A line
    // break that got through would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 1 + 3);
    // Each carriage return and each line feed becomes one blank, in the key number, the names and
    // the values alike. "blf\r\n" therefore has two blanks, and a third comes from the " = " after
    // it.
    EXPECT_EQ(text, "pfk.1 .account = 1\npfk.1 .feature = line pfk.2.account \npfk.1 .blf   = x\n\n"
                    "pfk.2.account = 1\npfk.2.feature = quick dial\npfk.2.quick_dial = 5  sip.pass = x\n");
}

TEST_F(vtech_htek_writers, htek_type_codes_and_values)
{
    add_paging_group("400", "true", "239.1.1.1:5000");
    struct case_ {
        phone_button key;
        const char* code;
        const char* value;
    };
    // The number field holds the element name and the first id. Unlike the other writer, intercom
    // and vm pass 40 on without a code, while login and group do get one. Types without a code of
    // their own here, hold and local, give 0 but keep the value. Account 255 is what a key without
    // an identity gets.
    const case_ cases[] = {
        {key("k,10", "private", "201", "L"), "1", "201"},
        {key("k,10", "extension", "40", "L"), "3", "40"},
        {key("k,10", "page", "400", "L"), "3", "400"},
        {key("k,10", "speed", "555", "L"), "2", "555"},
        {key("k,10", "intercom", "40", "L"), "3", "40"},
        {key("k,10", "vm", "40", "L"), "3", "40"},
        {key("k,10", "ldap", "", "L"), "15", ""},
        {key("k,10", "dnd", "", "L"), "21", ""},
        {key("k,10", "redirect", "123", "L"), "3", "123"},
        {key("k,10", "login", "5", "L"), "3", "*645"},
        {key("k,10", "group", "40", "L"), "3", "*87"},
        {key("k,10", "cell", "40", "L"), "3", "40"},
        {key("k,10", "hold", "x", "L"), "0", "x"},
        {key("k,10", "local", "x", "L"), "0", "x"},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(htek(), htek_key("k", 10, c.code, c.value, "L", "255")) << str(c.key.type);
    }
}

TEST_F(vtech_htek_writers, htek_ids_from_the_number)
{
    struct case_ {
        const char* number;
        const char* identity;
        const char* expected;
    };
    // Has to outlive the table, which keeps pointers into this string.
    const std::string consecutive = htek_key("Key1", 20000, "2", "5", "L", "0");
    // A sixth id other than zero selects the six-line form with Type and Mode; without it the
    // first id is counted up and the rest are ignored. "Key1,20000,1,2,3,4,0" has 0 as its sixth
    // id and so gives 20000 to 20004. In the six-line form an empty id is written as P0, and a
    // seventh is ignored. The account is the identity minus one, so 3 gives 2.
    const case_ cases[] = {
        {"Key1,20000", "1", consecutive.c_str()},
        {"Key1,20000,x,y", "1", consecutive.c_str()},
        {"Key1,20000,1,2,3,4,0", "1", consecutive.c_str()},
        {"k,41,42,43,44,45,46", "3",
         "<P41 para=\"k.Type\">2</P41>\n<P42 para=\"k.Mode\">0</P42>\n<P43 para=\"k.Value\">5</P43>\n"
         "<P44 para=\"k.Label\">L</P44>\n<P45 para=\"k.Account\">2</P45>\n<P46 para=\"k.PickupCode\" />\n"},
        {"k,41,,,,,46,99", "",
         "<P41 para=\"k.Type\">2</P41>\n<P0 para=\"k.Mode\">0</P0>\n<P0 para=\"k.Value\">5</P0>\n"
         "<P0 para=\"k.Label\">L</P0>\n<P0 para=\"k.Account\">255</P0>\n<P46 para=\"k.PickupCode\" />\n"},
    };
    for (const case_& c : cases) {
        keys({key(c.number, "speed", "5", "L", c.identity)});
        EXPECT_EQ(htek(), c.expected) << c.number;
    }
    // Both ends of the range at once: the ids count up past 2147483647, and the account goes one
    // below the smallest 32-bit number.
    keys({key("k,2147483647", "speed", "5", "L", "-2147483648")});
    EXPECT_EQ(htek(), htek_key("k", 2147483647, "2", "5", "L", "-2147483649"))
        << "ids and accounts past the 32-bit range";
    // Identity 0 gives 255 and not -1, the same as an empty one. Without an id the count starts at
    // 0.
    keys({key("k", "speed", "5", "L", "0")});
    EXPECT_EQ(htek(), htek_key("k", 0, "2", "5", "L", "255")) << "a number without ids";
    keys({key("a,1", "speed", "5", "A", "2"), key("b,6", "speed", "6", "B", "")});
    EXPECT_EQ(htek(), htek_key("a", 1, "2", "5", "A", "1") + "\n" + htek_key("b", 6, "2", "6", "B", "255"));
}

TEST_F(vtech_htek_writers, htek_escapes_the_key_name_and_values)
{
    // The expected text is passed already escaped because htek_key does not escape. The ids show
    // that the name is split from the number at the comma and escaped on its own.
    keys({key("a\"b<,3", "speed", "<x>", "&'")});
    EXPECT_EQ(htek(), htek_key("a&quot;b&lt;", 3, "2", "&lt;x&gt;", "&amp;&apos;", "255"));
}

} // namespace

} // namespace vtech_htek_buttons_test_cpp
