#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/schema.h"
#include "prov/button_writers.h"
#include "prov/buttons/fanvil_buttons.h"
#include "prov/buttons/grandstream_buttons.h"

namespace fanvil_grandstream_buttons_test_cpp {

using namespace pbx;
using button_writers_test::key;
using button_writers_test::str;

namespace {

std::string fanvil_element(const std::string& name, const std::string& index, const std::string& type,
                           const std::string& value, const std::string& title)
{
    return "<" + name + " index=\"" + index + "\">\n <Type>" + type + "</Type>\n <Value>" + value +
           "</Value>\n <Title>" + title + "</Title>\n <ICON>Green</ICON>\n</" + name + ">\n";
}

std::string gs_block(int mode_p, int mode, int account_p, int account, int name_p, const std::string& name,
                     int value_p, const std::string& value)
{
    auto p = [](int n, const std::string& text) {
        return "<P" + std::to_string(n) + ">" + text + "</P" + std::to_string(n) + ">";
    };
    return p(mode_p, std::to_string(mode)) + "\n" + p(account_p, std::to_string(account)) + "\n" + p(name_p, name) +
           "\n" + p(value_p, value);
}

std::string gs_item(const std::string& number, const std::string& mode, const std::string& account,
                    const std::string& description, const std::string& value)
{
    return "<item name=\"pks." + number + "\">\n  <part name=\"keyMode\">" + mode +
           "</part>\n  <part name=\"account\">Account" + account + "</part>\n  <part name=\"description\">" +
           description + "</part>\n  <part name=\"value\">" + value + "</part>\n</item>\n";
}

phone_button with_mode(phone_button k, const char* mode)
{
    k.mode = mode;
    return k;
}

class fanvil_grandstream_writers : public button_writers_test::writer_fixture {
protected:
    void SetUp() override
    {
        writer_fixture::SetUp();
        add_account(domain_, "extensions", "204");
        add_paging_group("402", "true", "239.1.1.1:5000");
        add_paging_group("403", "false", "239.1.1.3:5000");
        tables::macs.set(phone_, "pass", "s&cret", true, false);
    }
    std::string fanvil2(const char* group, const char* base = "https://pbx.example/",
                        std::map<int32_t, int32_t>* spans = nullptr)
    {
        return str(fanvil2_buttons(account_, mac_, shared_string(group), shared_string(base), spans));
    }
    std::string fanvil1(const char* group) { return str(fanvil1_buttons(account_, mac_, shared_string(group))); }
    std::string grandstream() { return str(grandstream_buttons(account_, mac_)); }
    std::string grandstream2() { return str(grandstream2_buttons(account_, mac_)); }
};

TEST_F(fanvil_grandstream_writers, fanvil_xml_types_and_values)
{
    struct case_ {
        phone_button key;
        const char* type;
        const char* value;
    };
    const case_ cases[] = {
        {key("Fkey 3 1", "private", "", "L", ""), "2", "SIP1"},
        {key("Fkey 3 1", "private", "", "L", "0"), "2", "SIP1"},
        {key("Fkey 3 1", "private", "", "L", "-4"), "2", "SIP1"},
        {key("Fkey 3 1", "private", "", "L", "x"), "2", "SIP1"},
        {key("Fkey 3 1", "private", "", "L", "2"), "2", "SIP2"},
        {key("Fkey 3 1", "dtmf", "12#", "L"), "4", "12#"},
        {key("Fkey 3 1", "page", "402", "L"), "14", "239.1.1.1:5000/PCMU"},
        {key("Fkey 3 1", "page", "403", "L"), "1", "403@1/bc*87"},
        {key("Fkey 3 1", "page", "999", "L"), "0", "999"},
        {key("Fkey 3 1", "group", "40", "L", "3"), "1", "*87@3/bc"},
        {key("Fkey 3 1", "extension", "204", "L", "1"), "1", "204@1/bb*87"},
        {key("Fkey 3 1", "hunt", "40", "L", "2"), "1", "40@2/bb*87"},
        {key("Fkey 3 1", "extension", "999", "L"), "0", "999"},
        {key("Fkey 3 1", "park", "40", "L"), "1", "40@1/c"},
        {key("Fkey 3 1", "park", "999", "L"), "0", "999"},
        {key("Fkey 3 1", "speed", "55", "L", "2"), "1", "55@2/f"},
        {key("Fkey 3 1", "intercom", "40", "L"), "1", "*9040@1/bc"},
        {key("Fkey 3 1", "vm", "40", "L"), "1", "*9840@1/bc"},
        {key("Fkey 3 1", "vm", "999", "L"), "0", "999"},
        {key("Fkey 3 1", "ldap", "", "L", "2"), "3", "F_LDAPCONTACTS:2"},
        {key("Fkey 3 1", "record", "x", "L"), "3", "F_RECORD"},
        {key("Fkey 3 1", "hold", "a<b", "L"), "0", "a&lt;b"},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(fanvil2("1"), fanvil_element("Fkey", "3", c.type, c.value, "L"))
            << str(c.key.type) << " " << str(c.key.parameter) << " " << str(c.key.identity);
    }
}

// The number's third word is the group; an empty group argument takes only
// an empty third word. Local keys leave no trace.
TEST_F(fanvil_grandstream_writers, fanvil_groups_and_the_join)
{
    keys({key("Fkey 3 1", "speed", "1", "A"), key("Fkey 4", "speed", "2", "B"), key("Fkey 5 ", "speed", "3", "C"),
          key("Fkey 6 2", "speed", "4", "D"), key("Fkey 7 1 more", "speed", "5", "E"),
          key("Fkey 8 1", "local", "6", "F"), key("Fkey 9 1", "speed", "7", "x&<y")});
    EXPECT_EQ(fanvil2("1"), fanvil_element("Fkey", "3", "1", "1@1/f", "A") + "\n" +
                                fanvil_element("Fkey", "7", "1", "5@1/f", "E") + "\n" +
                                fanvil_element("Fkey", "9", "1", "7@1/f", "x&amp;&lt;y"));
    EXPECT_EQ(fanvil2(""), fanvil_element("Fkey", "5", "1", "3@1/f", "C"));
    EXPECT_EQ(fanvil2("2"), fanvil_element("Fkey", "6", "1", "4@1/f", "D"));
    EXPECT_EQ(fanvil2("3"), "");
    EXPECT_EQ(str(fanvil2_buttons(account_, shared_string("001565999999"), shared_string("1"),
                                  shared_string("https://pbx.example/"))),
              "")
        << "a phone that is not in macs has no keys";
}

// The element name is written as it stands, so a name that is not an XML
// name would break the file: such a key is left out.
TEST_F(fanvil_grandstream_writers, fanvil_element_names_must_be_xml_names)
{
    keys({key("1key 1 1", "speed", "1", "A"), key("F<x 2 1", "speed", "2", "B"), key("F/x 3 1", "speed", "3", "C"),
          key("_k-1.a 4 1", "speed", "4", "D"), key("Fkey 5<\" 1", "speed", "5", "E")});
    EXPECT_EQ(fanvil2("1"), fanvil_element("_k-1.a", "4", "1", "4@1/f", "D") + "\n" +
                                fanvil_element("Fkey", "5&lt;&quot;", "1", "5@1/f", "E"));
}

// The minibrowser URL carries the phone's own password; its place in the
// text is handed back so that stored copies can mask it.
TEST_F(fanvil_grandstream_writers, fanvil_minibrowser_records_the_password)
{
    struct case_ {
        const char* base;
        const char* value;
    };
    const case_ cases[] = {
        {"https://pbx.example:8443/", "https://001565000001:s&amp;cret@pbx.example:8443/app/fanvil"},
        {"http://pbx.example/", "http://001565000001:s&amp;cret@pbx.example/app/fanvil"},
        {"ftp://pbx.example/", "001565000001:s&amp;cret@app/fanvil"},
    };
    for (const case_& c : cases) {
        keys({key("Fkey 1 1", "speed", "5", "A"), key("Fkey 2 1", "minibrowser", "p", "M")});
        std::map<int32_t, int32_t> spans;
        const std::string text = fanvil2("1", c.base, &spans);
        EXPECT_EQ(text, fanvil_element("Fkey", "1", "1", "5@1/f", "A") + "\n" +
                            fanvil_element("Fkey", "2", "21", c.value, "M"))
            << c.base;
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(text.substr(size_t(spans.begin()->first), size_t(spans.begin()->second)), "s&amp;cret");
    }
}

TEST_F(fanvil_grandstream_writers, fanvil_text_lines)
{
    auto block = [](const std::string& id, const std::string& type, const std::string& value,
                    const std::string& title) {
        return id + " Type         :" + type + "\n" + id + " Value        :" + value + "\n" + id +
               " Title        :" + title;
    };
    struct case_ {
        phone_button key;
        const char* type;
        const char* value;
    };
    const case_ cases[] = {
        {key("Fkey 3 1", "extension", "204", "L", "2"), "1", "204@2/bc*87"},
        {key("Fkey 3 1", "extension", "204", "L", "02"), "1", "204@02/bc*87"},
        {key("Fkey 3 1", "extension", "204", "L", ""), "1", "204@1/bc*87"},
        {key("Fkey 3 1", "park", "40", "L"), "1", "40@1/bc*87"},
        {key("Fkey 3 1", "extension", "999", "L"), "0", ""},
        {key("Fkey 3 1", "private", "201", "L"), "2", ""},
        {key("Fkey 3 1", "dtmf", "1#", "L"), "4", "1#"},
        {key("Fkey 3 1", "page", "402", "L"), "14", "239.1.1.1:5000/0"},
        {key("Fkey 3 1", "page", "403", "L"), "1", "403@1/bc*87"},
        {key("Fkey 3 1", "group", "", "L"), "1", "*87@1/bc"},
        {key("Fkey 3 1", "speed", "55", "L", "2"), "1", "55@2/f"},
        {key("Fkey 3 1", "intercom", "40", "L"), "1", "*9040@1/bc"},
        {key("Fkey 3 1", "vm", "40", "L"), "1", "*9840@1/bc"},
        {key("Fkey 3 1", "ldap", "", "L", "2"), "3", "F_LDAP@2"},
        {key("Fkey 3 1", "record", "", "L"), "3", "F_REC"},
        {key("Fkey 3 1", "minibrowser", "u", "L"), "0", ""},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(fanvil1("1"), block("Fkey3", c.type, c.value, "L")) << str(c.key.type) << " " << str(c.key.identity);
    }
    // Colons leave the title; blocks follow without empty lines and without
    // a final line feed; a line break cannot start a setting of its own.
    keys({key("Fkey 3 1", "speed", "5", "a:b::c"), key("Fkey 4 2", "speed", "6", "x"),
          key("Fkey 5 1", "local", "6", "x"), key("Fkey 6 1", "speed", "7\nFkey1 Type :9", "t\r\nu")});
    EXPECT_EQ(fanvil1("1"), block("Fkey3", "1", "5@1/f", "abc") + "\n" +
                                block("Fkey6", "1", "7 Fkey1 Type :9@1/f", "t  u"));
    EXPECT_EQ(fanvil1("9"), "");
}

TEST_F(fanvil_grandstream_writers, grandstream_modes_by_family)
{
    struct case_ {
        phone_button key;
        int mode;
        const char* value;
    };
    const case_ cases[] = {
        {with_mode(key("323", "extension", "204", "N", "1"), "1"), 11, "204"},
        {with_mode(key("323", "extension", "204", "N", "1"), "2"), 1, "204"},
        {with_mode(key("323", "extension", "204", "N", "1"), "9"), 0, "204"},
        {with_mode(key("323", "extension", "204", "N", "1"), ""), 0, "204"},
        {with_mode(key("323", "page", "402", "N", "1"), "1"), 23, "239.1.1.1:5000"},
        {with_mode(key("323", "page", "402", "N", "1"), "4"), 13, "239.1.1.1:5000"},
        {with_mode(key("323", "page", "402", "N", "1"), "5"), 1, "239.1.1.1:5000"},
        {with_mode(key("323", "page", "402", "N", "1"), "0"), 0, "239.1.1.1:5000"},
        {with_mode(key("323", "page", "403", "N", "1"), "2"), 1, "403"},
        {with_mode(key("323", "speed", "55", "N", "1"), "6"), 10, "55"},
        {with_mode(key("323", "dtmf", "1#", "N", "1"), "7"), 5, "1#"},
        {with_mode(key("323", "ldap", "", "N", "1"), "5"), 21, ""},
        {with_mode(key("323", "transfer", "", "N", "1"), "8"), 8, ""},
        {with_mode(key("323", "record", "", "N", "1"), "3"), 24, ""},
        {with_mode(key("323", "record", "", "N", "1"), "1"), 0, ""},
        {with_mode(key("323", "private", "", "N", "1"), "4"), -1, ""},
        {with_mode(key("323", "hold", "x", "N", "1"), "6"), -1, ""},
        {with_mode(key("323", "hold", "x", "N", "1"), "5"), 0, ""},
        {with_mode(key("323", "group", "40", "N", "1"), "3"), 11, "*87"},
        {with_mode(key("323", "group", "40", "N", "1"), "6"), 1, "*87"},
        {with_mode(key("323", "intercom", "40", "N", "1"), "1"), 11, "*9040"},
        {with_mode(key("323", "vm", "999", "N", "1"), "1"), 11, "*98999"},
        {with_mode(key("323", "login", "5", "N", "1"), "1"), 11, "*645"},
        {with_mode(key("323", "redirect", "77", "N", "1"), "1"), 0, "*7277"},
        {with_mode(key("323", "dnd", "whatever", "N", "1"), "1"), 11, "*78"},
        {with_mode(key("323", "cell", "x", "N", "1"), "2"), 1, "*33"},
        {with_mode(key("323", "grandstream", "type=7;account=42;x=1", "N", "1"), "1"), 7, "42"},
        {with_mode(key("323", "grandstream", "account=42=9;junk;type", "N", "1"), "1"), 0, "42"},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(grandstream(), gs_block(323, c.mode, 324, 0, 325, "N", 326, c.value))
            << str(c.key.type) << " mode " << str(c.key.mode);
    }
}

TEST_F(fanvil_grandstream_writers, grandstream_numbers_accounts_and_the_join)
{
    keys({with_mode(key("323", "speed", "1", "a&<b", "1"), "1"), with_mode(key("323 301", "speed", "2", "B", "2"), "1"),
          with_mode(key("323 301 302", "speed", "3", "C", "0"), "1"),
          with_mode(key("1 5 9 20", "speed", "4", "D", "-2"), "1"),
          with_mode(key("323", "speed", "5", "E", ""), "1")});
    EXPECT_EQ(grandstream(), gs_block(323, 10, 324, 0, 325, "a&amp;&lt;b", 326, "1") + "\n" +
                                 gs_block(323, 10, 301, 1, 302, "B", 303, "2") + "\n" +
                                 gs_block(323, 10, 301, 0, 302, "C", 303, "3") + "\n" +
                                 gs_block(1, 10, 5, -2, 9, "D", 20, "4") + "\n" +
                                 gs_block(323, 10, 324, 0, 325, "E", 326, "5"));
    keys({});
    EXPECT_EQ(grandstream(), "");
}

TEST_F(fanvil_grandstream_writers, grandstream_items_by_type)
{
    auto bare = [](const std::string& mode) {
        return "<item name=\"pks.1\">\n  <part name=\"keyMode\">" + mode + "</part>\n</item>\n";
    };
    const std::string record =
        "<item name=\"pks.1\">\n  <part name=\"keyMode\">Record</part>\n  <part name=\"account\">Account0</part>\n"
        "  <part name=\"description\">N</part>\n</item>\n";
    struct case_ {
        phone_button key;
        std::string expected;
    };
    const case_ cases[] = {
        {key("1", "speed", "55", "N", "1"), gs_item("1", "SpeedDial", "0", "N", "55")},
        {key("1", "speed", "55", "N", "3"), gs_item("1", "SpeedDial", "2", "N", "55")},
        {key("1", "grandstream", "type=Monitor;account=204;label=Desk", "N", "1"),
         gs_item("1", "Monitor", "0", "Desk", "204")},
        {key("1", "grandstream", "account=204=1", "N", "1"), gs_item("1", "", "0", "N", "204")},
        {key("1", "grandstream", "type=A<B", "N", "1"), gs_item("1", "A&lt;B", "0", "N", "")},
        {key("1", "local", "x", "N"), bare("None")},
        {key("1", "ldap", "x", "N"), bare("None")},
        {key("1", "private", "x", "N"), bare("Line")},
        {key("1", "record", "x", "N"), record},
        {key("1", "group", "40", "N"), gs_item("1", "BLF", "0", "N", "*87")},
        {key("1", "page", "402", "N"), gs_item("1", "MulticastPaging", "0", "N", "239.1.1.1:5000")},
        {key("1", "page", "403", "N"), gs_item("1", "BLF", "0", "N", "403")},
        {key("1", "extension", "204", "N"), gs_item("1", "BLF", "0", "N", "204")},
        {key("1", "intercom", "40", "N"), gs_item("1", "BLF", "0", "N", "*9040")},
        {key("1", "vm", "40", "N"), gs_item("1", "VoiceMail", "0", "N", "*9840")},
        {key("1", "dtmf", "1&2", "N"), gs_item("1", "DialDTMF", "0", "N", "1&amp;2")},
        {key("1", "login", "5", "N"), gs_item("1", "BLF", "0", "N", "*645")},
        {key("1", "redirect", "5", "N"), gs_item("1", "BLF", "0", "N", "*725")},
        {key("1", "dnd", "5", "N"), gs_item("1", "BLF", "0", "N", "*78")},
        {key("1", "cell", "5", "N"), gs_item("1", "BLF", "0", "N", "*33")},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(grandstream2(), c.expected) << str(c.key.type) << " " << str(c.key.parameter);
    }
    keys({key("1", "speed", "5", "A", "1"), key("a&b", "local"), key("1", "dnd", "", "C", "1")});
    EXPECT_EQ(grandstream2(), gs_item("1", "SpeedDial", "0", "A", "5") + "\n" +
                                  "<item name=\"pks.a&amp;b\">\n  <part name=\"keyMode\">None</part>\n</item>\n\n" +
                                  gs_item("1", "BLF", "0", "C", "*78"));
}

} // namespace

} // namespace fanvil_grandstream_buttons_test_cpp
