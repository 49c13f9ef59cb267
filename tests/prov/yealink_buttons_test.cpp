/*
 * Stores lists of phone keys in a test database's phone and compares the configuration text that
 * yealink_buttons() returns with the expected text, character by character. The fixture supplies
 * what the writer looks up on the way: a domain with star codes, an account, two paging groups and
 * the phone's row. A test sets its list with keys() and then reads the result with written(); the
 * order matters, since both work on the shared phone_buttons lists. The last test needs no
 * database and tries the line helpers line_value() and append_line() directly.
 */
#include "prov/buttons/yealink_buttons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account_fixture.h"
#include "call/neighbours.h"
#include "db/schema.h"
#include "prov/buttons/phone_buttons.h"
#include "prov/buttons/writer_frame.h"
#include "support/seam_override.h"

namespace yealink_buttons_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

// Answers each lookup with an empty string, so the expected labels are exactly those the tests put
// into the keys.
shared_string no_dictionary(const shared_string&, const shared_string&, const shared_string&) { return {}; }

// The six lines of one key.
std::string block(const std::string& n, const std::string& line, const std::string& value,
                  const std::string& pickup, const std::string& type, const std::string& phonebook,
                  const std::string& label)
{
    // The last line ends in a newline too. The blank line between two keys is not part of a block,
    // so a test with several keys adds it itself.
    return n + ".line = " + line + "\n" + n + ".value = " + value + "\n" + n + ".pickup_value = " + pickup + "\n" +
           n + ".type = " + type + "\n" + n + ".xml_phonebook = " + phonebook + "\n" + n + ".label = " + label +
           "\n";
}

// Extension 201 of d.example with star codes, a multicast paging group 400
// and a plain one 401; the phone "001565000001" has the keys the test sets.
class yealink_buttons_writer : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        // phone_buttons lives outside the fixture object; without this reset and the one in
        // TearDown, a list left by one test could show up in another.
        phone_buttons_reset();
        domain_ = add_domain("d.example");
        // The codes reappear in the expected values: intercom to 202 becomes "*90202", voice mail
        // "*98202", login of 5 "*645", and a group pickup is the bare "*87".
        for (const auto& [column, value] : std::vector<std::pair<const char*, const char*>>{
                 {"code_pickup", "*87"}, {"code_intercom", "*90"}, {"code_govm", "*98"},
                 {"code_agent_toggle", "*64"}})
            tables::domains.set(domain_, column, value, true, false);
        account_ = add_account(domain_, "extensions", "201");
        add_paging_group("400", "true", "239.1.1.1:5000");
        add_paging_group("401", "false", "239.1.1.2:5000");
        phone_ = tables::macs.create(false);
        tables::macs.set(phone_, "adr", mac_, true, false);
    }
    void TearDown() override
    {
        phone_buttons_reset();
        account_fixture::TearDown();
    }

    void add_paging_group(const char* number, const char* p2p, const char* ip)
    {
        const int32_t group = add_account(domain_, "hoots", number);
        const int32_t row = tables::hoots.create(false);
        tables::hoots.set(row, "p2p", p2p, false, false);
        tables::hoots.set(row, "ip", ip, true, false);
        // The account's "id" column holds the number of its hoots row as text; it ties the number
        // 400 or 401 to the address stored there.
        tables::users.set(group, "id", shared_string(row), true, false);
    }

    // Replaces the phone's whole list, so a loop can call it for one case after another without
    // clearing first.
    void keys(const std::vector<phone_button>& list) { phone_buttons[phone_] = list; }

    std::string written(const char* model = "T46S")
    {
        return str(yealink_buttons(account_, mac_, model));
    }

    // The pickup text comes last here but fourth in block(); arguments left out stay empty and are
    // written as %NULL%, apart from an empty identity, which selects a default line.
    static phone_button key(const char* number, const char* type, const char* parameter = "",
                            const char* label = "", const char* identity = "", const char* pickup = "")
    {
        phone_button k;
        k.number = number;
        k.type = type;
        k.parameter = parameter;
        k.label = label;
        k.identity = identity;
        k.pickup = pickup;
        return k;
    }

    static constexpr const char* mac_ = "001565000001";
    // As a member it is in place before SetUp() runs.
    test_support::seam_override<shared_string (*)(const shared_string&, const shared_string&, const shared_string&)>
        dictionary_{call_neighbours.dict_get, no_dictionary};
    int32_t domain_ = 0;
    int32_t account_ = 0;
    int32_t phone_ = 0;
};

TEST_F(yealink_buttons_writer, one_block_per_key)
{
    // The expected text holds the seven arguments of block() in their order, joined by '|': key,
    // line, value, pickup, type, phonebook, label.
    struct case_ {
        phone_button key;
        const char* expected;
    };
    // Type names are case-sensitive: "Private" ends up like the unknown "hold", with "null" as
    // line and type. A "yealink" key carries its own fields: "type=16;value=101;pickup=77" gives
    // value 101, pickup 77, type 16. Without "type" it is treated as unknown; without "value" the
    // whole parameter is the value, and the key's own pickup fills in for a missing one.
    const case_ cases[] = {
        {key("linekey.1", "private", "201", "Me", "2"), "linekey.1|2|201|%NULL%|15|%NULL%|Me"},
        {key("k", "extension", "202", "B", "", "**"), "k|1|202|**|16|%NULL%|B"},
        {key("k", "park", "700", "P"), "k|1|700|%NULL%|10|%NULL%|P"},
        {key("k", "prefix", "9", "P"), "k|1|9|%NULL%|40|%NULL%|P"},
        {key("k", "url", "http://x/", "U"), "k|1|http://x/|%NULL%|17|%NULL%|U"},
        {key("k", "speed", "5550123", "S"), "k|1|5550123|%NULL%|13|%NULL%|S"},
        {key("k", "intercom", "202", "I"), "k|1|*90202|%NULL%|16|%NULL%|I"},
        {key("k", "vm", "202", "V"), "k|1|*98202|%NULL%|16|%NULL%|V"},
        {key("k", "login", "5", "L"), "k|1|*645|%NULL%|16|%NULL%|L"},
        {key("k", "group", "ignored", "G"), "k|1|*87|%NULL%|16|%NULL%|G"},
        {key("k", "page", "400", "Pg"), "k|1|239.1.1.1:5000|%NULL%|24|%NULL%|Pg"},
        {key("k", "page", "401", "Pg"), "k|1|401|%NULL%|16|%NULL%|Pg"},
        {key("k", "page", "999", "Pg"), "k|1|999|%NULL%|16|%NULL%|Pg"},
        {key("k", "ldap", "", "D"), "k|1|%NULL%|%NULL%|38|%NULL%|D"},
        {key("k", "dnd", "", "D"), "k|1|%NULL%|%NULL%|5|%NULL%|D"},
        {key("k", "redirect", "1", "R"), "k|1|1|%NULL%|2|%NULL%|R"},
        {key("k", "dtmf", "123", "T"), "k|1|123|%NULL%|11|%NULL%|T"},
        {key("k", "record", "", "R"), "k|1|%NULL%|%NULL%|25|%NULL%|R"},
        {key("k", "cell", "", "C"), "k|1|%NULL%|%NULL%|16|%NULL%|C"},
        {key("k", "hold", "x", ""), "k|null|x|%NULL%|null|%NULL%|%NULL%"},
        {key("k", "Private", "", "", "3"), "k|null|%NULL%|%NULL%|null|%NULL%|%NULL%"},
        {key("k", "yealink", "type=16;value=101;pickup=77", "Y"), "k|1|101|77|16|%NULL%|Y"},
        {key("k", "yealink", "value=101", "Y"), "k|null|101|%NULL%|null|%NULL%|Y"},
        {key("k", "yealink", "phonebook=2;type=3=x;type=38;junk;x=1", "Y", "", "p"),
         "k|1|phonebook=2;type=3=x;type=38;junk;x=1|p|38|2|Y"},
    };
    for (const case_& c : cases) {
        keys({c.key});
        std::vector<std::string> f;
        std::string text = c.expected;
        // Each round cuts off the text up to the next '|'. The label has no '|' after it, so it is
        // left over and added below the loop.
        for (size_t at; (at = text.find('|')) != std::string::npos; text = text.substr(at + 1))
            f.push_back(text.substr(0, at));
        f.push_back(text);
        EXPECT_EQ(written(), block(f[0], f[1], f[2], f[3], f[4], f[5], f[6])) << c.expected;
    }
}

TEST_F(yealink_buttons_writer, models_counting_lines_from_zero)
{
    struct case_ {
        const char* model;
        const char* identity;
        const char* line;
    };
    // T38G and T32G write the identity less one: "3" becomes 2. An empty identity counts as the
    // first line, and "0" or "x" gives 0, not a negative number. The model name is matched by
    // case, so "t38g" counts from one.
    const case_ cases[] = {
        {"T38G", "1", "0"}, {"T38G", "", "0"},  {"T38G", "0", "0"}, {"T32G", "3", "2"},
        {"T46S", "1", "1"}, {"T46S", "", "1"}, {"t38g", "1", "1"}, {"T38G", "x", "0"},
    };
    for (const case_& c : cases) {
        keys({key("k", "private", "201", "L", c.identity)});
        EXPECT_EQ(written(c.model), block("k", c.line, "201", "%NULL%", "15", "%NULL%", "L"))
            << c.model << " " << c.identity;
    }
}

TEST_F(yealink_buttons_writer, local_keys_leave_no_trace)
{
    keys({});
    EXPECT_EQ(written(), "");
    // The skipped middle key must not leave its separator behind: exactly one blank line stands
    // between a and c.
    keys({key("a", "speed", "1", "A"), key("b", "local", "2", "B"), key("c", "speed", "3", "C")});
    EXPECT_EQ(written(), block("a", "1", "1", "%NULL%", "13", "%NULL%", "A") + "\n" +
                             block("c", "1", "3", "%NULL%", "13", "%NULL%", "C"));
    keys({key("b", "local")});
    EXPECT_EQ(written(), "");
    // The phone's list is still stored; the empty result comes from the address alone, although
    // the account exists.
    EXPECT_EQ(str(yealink_buttons(account_, "001565FFFFFF", "T46S")), "") << "unknown phone";
}

// A display name with a line break must not add settings to the files of
// the phones that watch it.
TEST_F(yealink_buttons_writer, line_breaks_cannot_add_settings)
{
    keys({key("k\n1", "speed", "1\r\naccount.1.sip_server.1.address = evil", "a\rb\nc")});
    const std::string text = written();
    // Six is the line count of a single key, so any line break that got through from a value would
    // raise it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Each carriage return and each line feed becomes one blank, hence two blanks where "\r\n"
    // stood. The key's name, its value and its label are treated alike.
    EXPECT_EQ(text, block("k 1", "1", "1  account.1.sip_server.1.address = evil", "%NULL%", "13", "%NULL%", "a b c"));
}

TEST(writer_frame, lines_and_values)
{
    struct case_ {
        const char* value;
        const char* expected;
    };
    const case_ cases[] = {
        {"plain = value", "plain = value"}, {"", ""}, {"a\r\nb", "a  b"}, {"\n", " "}, {"tab\tstays", "tab\tstays"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(line_value(c.value)), c.expected) << c.value;
    shared_string entry("x\n");
    // Only the inserted values are cleaned: the line feed in "a\nb" turns into a blank, while the
    // format's own one stays. The '%' of "100%" is copied as text, and what entry held before is
    // kept.
    append_line(entry, "%s.%s = %s;\n", {shared_string("a\nb"), shared_string("c"), shared_string("100%")});
    EXPECT_EQ(str(entry), "x\na b.c = 100%;\n");
}

} // namespace

} // namespace yealink_buttons_test_cpp
