/*
 * Feeds lists of phone keys to the Panasonic and Polycom writers and compares the whole generated
 * text, so field order, escaping and separators are fixed along with the values. Small builders
 * spell out the expected fragment for one key or one resource, and the tests join them with the
 * line breaks the writers put between entries. The call to keys() comes first and supplies the
 * phone's list; the writers then find it through the account and the MAC address. Number
 * normalisation is replaced by a simple stripping function, so the directory's numbers can be
 * predicted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/neighbours.h"
#include "prov/button_writers.h"
#include "prov/buttons/panasonic_buttons.h"
#include "prov/buttons/polycom_buttons.h"
#include "support/seam_override.h"

namespace panasonic_polycom_buttons_test_cpp {

using namespace pbx;
using button_writers_test::key;
using button_writers_test::str;

namespace {

std::string flex(const char* prefix, const std::string& idx, int facility, const std::string& argument,
                 const std::string& label, int line)
{
    // The two families name their elements differently: KEM1 has FACILITY in the label and line
    // names, FLEX does not. The ACT and ARG names follow one pattern for both. A prefix other than
    // FLEX gets the KEM1 names.
    const std::string p = prefix;
    const std::string label_name = p == "FLEX" ? "FLEX_BUTTON_LABEL" : "KEM1_BUTTON_FACILITY_LABEL";
    const std::string line_name = p == "FLEX" ? "FLEX_BUTTON_LINE" : "KEM1_BUTTON_FACILITY_LINE";
    auto part = [](const std::string& name, const std::string& value) {
        return "  <" + name + " perm=\"RW\" access=\"AU\">" + value + "</" + name + ">\n";
    };
    return "<Button idx=\"" + idx + "\">\n" + part(p + "_BUTTON_FACILITY_ACT", std::to_string(facility)) +
           part(p + "_BUTTON_FACILITY_ARG", argument) + part(label_name, label) +
           part(line_name, std::to_string(line)) + "</Button>\n";
}

// The index follows the name directly, as in FLEX_BUTTON_LINE3="1". Argument and label are
// inserted as given, so callers pass them already stripped of quotes and line breaks.
std::string ut1x(const std::string& index, const char* act, const std::string& argument, const std::string& label,
                 int line)
{
    return "FLEX_BUTTON_FACILITY_ACT" + index + "=\"" + act + "\"\r\nFLEX_BUTTON_FACILITY_ARG" + index + "=\"" +
           argument + "\"\r\nFLEX_BUTTON_LABEL" + index + "=\"" + label + "\"\r\nFLEX_BUTTON_LINE" + index + "=\"" +
           std::to_string(line) + "\"\r\n";
}

std::string resource(int n, const std::string& address, const std::string& label)
{
    // An entry ends in one line feed. The blank line between two resources is added by the tests,
    // and none follows the last resource before the line keys.
    const std::string i = std::to_string(n);
    return "attendant.resourceList." + i + ".address=\"" + address + "\"\nattendant.resourceList." + i +
           ".label=\"" + label + "\"\nattendant.resourceList." + i + ".type=\"normal\"\n";
}

// The fake normalisation drops blanks, brackets and dashes.
shared_string plain_number(int32_t, const shared_string& number)
{
    // For example "(555) 12-34" becomes "5551234"; the domain is ignored.
    return number.replace_all(" ", "").replace_all("(", "").replace_all(")", "").replace_all("-", "");
}

class panasonic_polycom_writers : public button_writers_test::writer_fixture {
protected:
    void SetUp() override
    {
        // The base fixture runs first because domain_ is needed for the extra account. The
        // normaliser is assigned last, so it holds whatever the base set up.
        writer_fixture::SetUp();
        add_account(domain_, "extensions", "204");
        db_neighbours.normalize_phone_number = plain_number;
    }
    std::string panasonic(const char* selector)
    {
        return str(panasonic_buttons(account_, mac_, shared_string(selector)));
    }
    std::string polycom() { return str(polycom_buttons(account_, mac_)); }
    std::string directory() { return str(polycom_adrbook(account_, mac_)); }
    test_support::seam_override<decltype(db_neighbours.normalize_phone_number)> normal_{
        db_neighbours.normalize_phone_number, plain_number};
};

TEST_F(panasonic_polycom_writers, panasonic_facilities_and_arguments)
{
    struct case_ {
        phone_button key;
        int facility;
        const char* argument;
        int line;
    };
    // The facility is 1 for speed, 0 for none and 2 for the other types here. Codes are put in
    // front of the number: intercom 40 becomes *9040, vm 40 becomes *9840, login 5 becomes *645.
    // The unknown number 999 leaves extension and intercom with an empty argument, but group keeps
    // its bare code *87. A line of "0", "x", empty or absent falls back to 1.
    const case_ cases[] = {
        {key("Flex12", "speed", "55", "L", "2"), 1, "55", 2},
        {key("Flex12", "none", "55", "L", "0"), 0, "", 1},
        {key("Flex12", "extension", "204", "L", ""), 2, "204", 1},
        {key("Flex12", "extension", "999", "L", "x"), 2, "", 1},
        {key("Flex12", "intercom", "40", "L"), 2, "*9040", 1},
        {key("Flex12", "intercom", "999", "L"), 2, "", 1},
        {key("Flex12", "vm", "40", "L"), 2, "*9840", 1},
        {key("Flex12", "group", "999", "L"), 2, "*87", 1},
        {key("Flex12", "login", "5", "L"), 2, "*645", 1},
        {key("Flex12", "park", "40", "L"), 2, "40", 1},
    };
    for (const case_& c : cases) {
        keys({c.key});
        EXPECT_EQ(panasonic("Flex"), flex("FLEX", "12", c.facility, c.argument, "L", c.line))
            << str(c.key.type) << " " << str(c.key.parameter);
    }
}

TEST_F(panasonic_polycom_writers, panasonic_selectors)
{
    // A selector picks the keys whose number starts with it and strips it, so Flex12 becomes index
    // 12. "Fl" is too short for the Flex selector and shows up only with the empty one. UT1X4 has
    // type none and is left out of the UT1X text, although the empty selector writes it with
    // facility 0.
    keys({key("Flex12", "speed", "55", "a&b", "2"), key("KEM5", "speed", "56", "K", "1"),
          key("UT1X3", "extension", "204", "a&b", "1"), key("UT1X4", "none", "", "N", "1"),
          key("UT1X5", "speed", "5\"x", "q\"r\ns", "3"), key("Fl", "speed", "1", "S", "1")});
    EXPECT_EQ(panasonic("Flex"), flex("FLEX", "12", 1, "55", "a&amp;b", 2));
    EXPECT_EQ(panasonic("KEM"), flex("KEM1", "5", 1, "56", "K", 1));
    // Text lines end in CR LF, joined by LF; a quote or a line break cannot
    // end the quoted value.
    EXPECT_EQ(panasonic("UT1X"), ut1x("3", "X_PANASONIC_IPTEL_CONTACT", "204", "a&b", 1) + "\n" +
                                     ut1x("5", "X_PANASONIC_IPTEL_ONETOUCH", "5x", "qr s", 3));
    // The empty selector takes the whole list, uses the KEM1 element names and keeps the full key
    // number as index. Here quotes are escaped and the line break stays, unlike in the UT1X text.
    EXPECT_EQ(panasonic(""), flex("KEM1", "Flex12", 1, "55", "a&amp;b", 2) + "\n" +
                                 flex("KEM1", "KEM5", 1, "56", "K", 1) + "\n" +
                                 flex("KEM1", "UT1X3", 2, "204", "a&amp;b", 1) + "\n" +
                                 flex("KEM1", "UT1X4", 0, "", "N", 1) + "\n" +
                                 flex("KEM1", "UT1X5", 1, "5&quot;x", "q&quot;r\ns", 3) + "\n" +
                                 flex("KEM1", "Fl", 1, "1", "S", 1));
    EXPECT_EQ(panasonic("Other"), "");
    keys({});
    EXPECT_EQ(panasonic(""), "");
}

// The line keys and the directory count the speed keys of one list in the
// same order, so a speed-dial line key points at its contact.
TEST_F(panasonic_polycom_writers, polycom_line_keys_resources_and_directory_agree)
{
    keys({key("1", "speed", "(555) 12-34", "Mom"), key("2", "extension", "204", "E&\"x"), key("3", "private", "", "P"),
          key("4", "speed", "777", "a<b"), key("5", "none"), key("6", "intercom", "40", "I"),
          key("7", "private", "", "P", "2"), key("8", "local", "x", "Z")});
    // Resources are numbered over the BLF keys alone: keys 2, 6 and 8 become resources 1, 2 and 3.
    // Speed keys have their own count, so keys 1 and 4 get indexes 1 and 2. The local key has an
    // empty address but still takes a resource.
    EXPECT_EQ(polycom(), resource(1, "204", "E&amp;&quot;x") + "\n" + resource(2, "*9040", "I") + "\n" +
                             resource(3, "", "Z") +
                             "lineKey.1.category=\"SpeedDial\"\nlineKey.1.index=\"1\"\n\n"
                             "lineKey.2.category=\"BLF\"\n\n"
                             "lineKey.3.category=\"Line\"\nlineKey.3.index=\"1\"\n\n"
                             "lineKey.4.category=\"SpeedDial\"\nlineKey.4.index=\"2\"\n\n"
                             "lineKey.5.category=\"Unassigned\"\n\n"
                             "lineKey.6.category=\"BLF\"\n\n"
                             "lineKey.7.category=\"Line\"\nlineKey.7.index=\"2\"\n\n"
                             "lineKey.8.category=\"BLF\"\n");
    // The sd numbers 1 and 2 are the SpeedDial indexes of line keys 1 and 4. Items are joined by a
    // line feed with none after the last.
    EXPECT_EQ(directory(), "<item><sd>1</sd><ct>5551234</ct><lb>Mom</lb></item>\n"
                           "<item><sd>2</sd><ct>777</ct><lb>a&lt;b</lb></item>");
}

TEST_F(panasonic_polycom_writers, polycom_codes_and_defaults)
{
    keys({key("1", "group", "999", "G"), key("2", "login", "5", "L"), key("3", "vm", "999", "V"),
          key("4", "vm", "40", "W")});
    // Mailbox 999 does not resolve, yet its resource is kept with an empty address. Dropping it
    // would shift the number of the resource behind it.
    EXPECT_EQ(polycom(), resource(1, "*87", "G") + "\n" + resource(2, "*645", "L") + "\n" + resource(3, "", "V") +
                             "\n" + resource(4, "*9840", "W") +
                             "lineKey.1.category=\"BLF\"\n\nlineKey.2.category=\"BLF\"\n\n"
                             "lineKey.3.category=\"BLF\"\n\nlineKey.4.category=\"BLF\"\n");
    EXPECT_EQ(directory(), "") << "no speed keys";
    keys({});
    // An empty list still gives the phone one usable line.
    EXPECT_EQ(polycom(), "lineKey.1.category=\"Line\"\nlineKey.1.index=\"1\"\n");
    EXPECT_EQ(directory(), "");
    EXPECT_EQ(str(polycom_buttons(account_, shared_string("001565999999"))),
              "lineKey.1.category=\"Line\"\nlineKey.1.index=\"1\"\n")
        << "a phone that is not in macs gets line key 1";
}

} // namespace

} // namespace panasonic_polycom_buttons_test_cpp
