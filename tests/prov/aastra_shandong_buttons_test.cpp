/*
 * Checks the text that two button writers produce for a phone's function keys. The fixture stores
 * a list of keys, and each writer is then run for the account and the phone's MAC and compared
 * with the full expected text. The Aastra writer gives four lines a key and translates the key
 * type, while the Shandong writer gives one line a key and ignores the type. Both put an empty
 * line between keys, and both must keep a key to its own lines whatever its fields contain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prov/buttons/aastra_buttons.h"
#include "prov/buttons/shandong_buttons.h"
#include "prov/button_writers.h"

namespace aastra_shandong_buttons_test_cpp {

using namespace pbx;
using button_writers_test::key;
using button_writers_test::str;

namespace {

// The four lines of key n.
std::string aastra_key(const std::string& n, const std::string& type, const std::string& label,
                       const std::string& value, const std::string& line)
{
    return n + " type: " + type + "\n" + n + " label: " + label + "\n" + n + " value: " + value + "\n" + n +
           " line: " + line + "\n";
}

class aastra_shandong_writers : public button_writers_test::writer_fixture {
protected:
    std::string aastra() { return str(aastra_buttons(account_, mac_)); }
    std::string shandong() { return str(shandong_buttons(account_, mac_)); }
};

TEST_F(aastra_shandong_writers, aastra_key_types_and_values)
{
    add_paging_group("400", "true", "239.1.1.1:5000");
    struct case_ {
        phone_button key;
        const char* type;
        const char* value;
    };
    // Feature keys become a busy lamp on a star code with the number appended: "intercom" 40 gives
    // "*9040" and "login" 5 gives "*645". "group" gives its code alone, without the number. A type
    // the writer does not know, including "Private" with a capital, leaves the type empty but
    // keeps the value.
    const case_ cases[] = {
        {key("softkey1", "private", "201", "L"), "line", "201"},
        {key("softkey1", "extension", "40", "L"), "blf", "40"},
        {key("softkey1", "park", "700", "L"), "blf", "700"},
        {key("softkey1", "page", "400", "L"), "blf", "400"},
        {key("softkey1", "speed", "555", "L"), "speeddial", "555"},
        {key("softkey1", "intercom", "40", "L"), "blf", "*9040"},
        {key("softkey1", "vm", "40", "L"), "blf", "*9840"},
        {key("softkey1", "dnd", "", "L"), "dnd", ""},
        {key("softkey1", "login", "5", "L"), "blf", "*645"},
        {key("softkey1", "group", "40", "L"), "blf", "*87"},
        {key("softkey1", "cell", "40", "L"), "blf", "40"},
        {key("softkey1", "redirect", "123", "L"), "", "123"},
        {key("softkey1", "url", "http://x/", "L"), "", "http://x/"},
        {key("softkey1", "Private", "201", "L"), "", "201"},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(aastra(), aastra_key("softkey1", c.type, "L", c.value, "1")) << str(c.key.type);
    }
}

TEST_F(aastra_shandong_writers, aastra_lines_and_plain_labels)
{
    struct case_ {
        const char* identity;
        const char* line;
    };
    const case_ cases[] = {{"2", "2"}, {"", "1"}, {"0", "1"}, {"-3", "1"}, {"x", "1"}, {" 4", "4"}};
    for (const case_& c : cases) {
        keys({key("softkey1", "private", "201", "a&b: c", c.identity)});
        // The label "a&b: c" is written as it stands, without escaping, even though it contains a
        // colon.
        EXPECT_EQ(aastra(), aastra_key("softkey1", "line", "a&b: c", "201", c.line)) << c.identity;
    }
    // The "local" key is skipped whole. Its neighbours are separated by one empty line, not two.
    keys({key("a", "speed", "1", "A"), key("b", "local", "2", "B"), key("c", "speed", "3", "C")});
    EXPECT_EQ(aastra(),
              aastra_key("a", "speeddial", "A", "1", "1") + "\n" + aastra_key("c", "speeddial", "C", "3", "1"));
    keys({});
    EXPECT_EQ(aastra(), "");
}

TEST_F(aastra_shandong_writers, shandong_pairs_every_key_with_its_number)
{
    keys({key("1", "speed", "100"), key("2", "extension", "101")});
    EXPECT_EQ(shandong(), "pb_num1=100\n\npb_num2=101\n");
    // Unlike the Aastra writer, this one also writes a "local" key and a key of an unknown type.
    // An empty number still gives its line.
    keys({key("abc", "local", "7"), key("3", "private", ""), key("4", "no such type", "9")});
    EXPECT_EQ(shandong(), "pb_numabc=7\n\npb_num3=\n\npb_num4=9\n");
    keys({});
    EXPECT_EQ(shandong(), "");
}

// A line break in a label, number or parameter must not add settings to the
// phone's file: each key keeps exactly its lines.
TEST_F(aastra_shandong_writers, line_breaks_cannot_add_settings)
{
    // Breaks are placed in every field that reaches the file: name, number, label and line.
    const phone_button hostile =
        key("k\r\n1", "speed", "1\nsip line1 password: x", "a\r\nsip line1 auth name: evil", "2\n");
    keys({hostile, hostile});
    const std::string a = aastra();
    // Four lines for each key and one empty line between them make nine line feeds.
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 4 + 1 + 4);
    EXPECT_EQ(a.find('\r'), std::string::npos);
    // Cuts out the first key including its last line feed. Each break character becomes one blank,
    // so "\r\n" leaves two, and the line "2\n" is read as 2.
    EXPECT_EQ(a.substr(0, a.find("\n\n") + 1),
              aastra_key("k  1", "speeddial", "a  sip line1 auth name: evil", "1 sip line1 password: x", "2"));
    const std::string s = shandong();
    EXPECT_EQ(s, "pb_numk  1=1 sip line1 password: x\n\npb_numk  1=1 sip line1 password: x\n");
}

} // namespace

} // namespace aastra_shandong_buttons_test_cpp
