#include "accounts/number_forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/logging.h"
#include "support/number_rows.h"
#include "support/log_capture.h"

namespace number_forms_test_cpp {

using namespace pbx;
using call_test::text;

namespace {

const std::string L = "5550100"; // a 7-digit local number

// The stored log lines as "category level domain text".
std::vector<std::string> log_lines()
{
    std::vector<std::string> out;
    log_lock.lock("number_forms_test", 1);
    for (const log_message& m : global_log.messages)
        out.push_back(std::to_string(m.category) + " " + std::to_string(m.level) + " " +
                      std::to_string(m.domain) + " " + text_of(m.text));
    log_lock.unlock("number_forms_test", 2);
    return out;
}

class number_forms : public call_test::number_rows {
protected:
    // The log lines the code under test stores.
    std::optional<test_support::log_capture> log_;
    void SetUp() override
    {
        number_rows::SetUp();
        log_.emplace(log_category_general, 7);
        global_log.last_text = shared_string(); // no repeat of an earlier test's line
    }
};

} // namespace

TEST_F(number_forms, local_to_global_by_country_rules)
{
    struct case_ {
        const char* country;
        const char* area;
        std::string number;
        std::string expected;
        std::string logged; // the one line logged, or empty
    };
    const case_ cases[] = {
        // Country 1.
        {"1", "212", L, "+1212" + L, ""},
        {"1", "2125", L, L, "Cannot convert number 5550100 into global format (country code 1)"},
        {"1", "", "011442071234567", "+442071234567", ""},
        {"1", "", "12125550100", "+12125550100", ""},
        {"1", "", "2125550100", "+12125550100", ""},
        {"1", "", "12345678", "12345678", "Cannot convert number 12345678 into global format (country code 1)"},
        // Country 41.
        {"41", "", "0441234567", "+41441234567", ""},
        {"41", "", "0041441234567", "+41441234567", ""},
        {"41", "", "441234567", "+41441234567", ""},
        {"41", "", "44123456", "44123456", ""},
        {"41", "", "99441234567", "+41441234567", ""},
        // Country 61: the area code goes in as it stands.
        {"61", "", "0011442071234567", "+442071234567", ""},
        {"61", "", "0212345678", "+61212345678", ""},
        {"61", "2", "12345678", "+61212345678", ""},
        {"61", "02", "12345678", "+610212345678", ""},
        {"61", "-", "12345678", "12345678", ""},
        {"61", "", "12345678", "12345678", ""},
        // Country 39 keeps the leading "0" of the national number.
        {"39", "", "0039061234567", "+39061234567", ""},
        {"39", "", "061234567", "+39061234567", ""},
        // Any other numeric country: the area code less one leading zero.
        {"49", "030", L, "+4930" + L, ""},
        {"49", "30", L, "+4930" + L, ""},
        {"49", "-", L, "+49" + L, ""},
        {"49", "", "030" + L, "+4930" + L, ""},
        {"49", "", "00442071234567", "+442071234567", ""},
        {"49", "", L, L, "Cannot convert number 5550100 into global format (country code 49)"},
        // Not converted, never logged.
        {"49", "30", "", "", ""},
        {"1", "", "", "", ""},
        {"1", "212", "55501", "55501", ""},
        {"49", "30", "555a100", "555a100", ""},
        {"1", "212", "555 0100", "555 0100", ""},
        {"49", "30", "+4930" + L, "+4930" + L, ""},
        {"", "30", L, L, ""},
        {"DE", "30", L, L, ""},
    };
    log_.emplace(log_category_general, 7);
    for (const case_& c : cases) {
        clear_log();
        global_log.last_text = shared_string();
        EXPECT_EQ(text_of(local_to_global_number(c.country, c.area, text(c.number))), c.expected)
            << c.country << " " << c.area << " " << c.number;
        std::vector<std::string> expected_log;
        if (!c.logged.empty())
            expected_log.push_back("0 7 0 " + c.logged);
        EXPECT_EQ(log_lines(), expected_log) << c.country << " " << c.area << " " << c.number;
    }
    // Below level 7 the line is not even built.
    log_.emplace(log_category_general, 6);
    local_to_global_number("1", "2125", text(L));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(number_forms, to_global_by_trunk_or_domain_codes)
{
    const int32_t berlin = add_domain("49", "030");
    const int32_t no_area = add_domain("49", "-");
    const int32_t new_york = add_domain("1", "212");
    const int32_t swiss = add_trunk("41", "", berlin);
    const int32_t munich = add_trunk("49", "089", berlin);
    // A trunk without a country code uses the domain's codes, its own area
    // code left aside.
    const int32_t area_only = add_trunk("", "089", berlin);
    struct case_ {
        int32_t domain;
        int32_t trunk;
        std::string number;
        std::string expected;
    };
    const case_ cases[] = {
        {berlin, 0, L, "+4930" + L},
        {no_area, 0, L, "+49" + L},
        {berlin, 0, "030" + L, "+4930" + L},
        {new_york, 0, L, "+1212" + L},
        {berlin, munich, L, "+4989" + L},
        {berlin, swiss, "0441234567", "+41441234567"},
        {berlin, area_only, L, "+4930" + L},
        {no_area, area_only, L, "+49" + L},
        // Unchanged on every path.
        {berlin, 0, "55501", "55501"},
        {berlin, munich, "55501", "55501"},
        {berlin, 0, "555a100", "555a100"},
        {berlin, swiss, "555a100", "555a100"},
        {berlin, 0, "+4930" + L, "+4930" + L},
        {berlin, munich, "+12125550100", "+12125550100"},
        {9999, 0, L, L},
        {0, 0, L, L},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(to_global_number(c.domain, c.trunk, text(c.number))), c.expected)
            << c.domain << " " << c.trunk << " " << c.number;
    EXPECT_EQ(text_of(to_global_number_for_domain(berlin, text(L))), "+4930" + L);
    EXPECT_EQ(text_of(to_global_number_for_domain(no_area, text(L))), "+49" + L);
}

TEST_F(number_forms, global_to_dialable_and_local)
{
    const std::string berlin_number = "+4930" + L;
    struct case_ {
        const char* country;
        const char* area;
        std::string number;
        std::string expected;
    };
    const case_ cases[] = {
        {"49", "030", berlin_number, L},
        {"49", "30", berlin_number, L},
        {"49", "089", berlin_number, "030" + L},
        {"49", "-", berlin_number, "30" + L},
        {"49", "", berlin_number, "030" + L},
        {"49", "030", "+442071234567", "00442071234567"},
        {"1", "212", "+12125550100", "2125550100"},
        {"1", "", "+121255501000", "0111" + std::string("21255501000")},
        {"1", "", "+442071234567", "011442071234567"},
        {"61", "", "+61212345678", "0212345678"},
        {"61", "", "+442071234567", "0011442071234567"},
        {"39", "", "+39061234567", "061234567"},
        {"39", "", "+393471234567", "3471234567"},
        {"39", "", "+442071234567", "00442071234567"},
        {"45", "", "+4512345678", "12345678"},
        {"45", "", "+4930" + L, "004930" + L},
        {"DE", "030", berlin_number, berlin_number},
        {"", "030", berlin_number, berlin_number},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(global_to_dialable(c.country, c.area, text(c.number))), c.expected)
            << c.country << " " << c.area << " " << c.number;

    // In a domain: the domain's codes as stored; only "+" numbers of at
    // least 6 characters.
    const int32_t berlin = add_domain("49", "030");
    const int32_t munich = add_domain("49", "089");
    EXPECT_EQ(text_of(global_to_local_number(berlin, text(berlin_number))), L);
    EXPECT_EQ(text_of(global_to_local_number(munich, text(berlin_number))), "030" + L);
    EXPECT_EQ(text_of(global_to_local_number(berlin, text("+4930"))), "+4930");
    EXPECT_EQ(text_of(global_to_local_number(berlin, text("4930" + L))), "4930" + L);
    EXPECT_EQ(text_of(global_to_local_number(9999, text(berlin_number))), berlin_number);
}

TEST_F(number_forms, format_by_style)
{
    const std::string us = "+12125550100";
    const std::string uk = "+442071234567";
    const std::string berlin = "+4930" + L;
    const std::string munich = "+4989" + L;
    const std::string sydney = "+61212345678";
    struct case_ {
        std::string number;
        const char* style;
        const char* country;
        const char* area;
        std::string expected;
    };
    const case_ cases[] = {
        {us, "nanpa", "1", "212", "2125550100"},
        {uk, "nanpa", "1", "212", "011442071234567"},
        {us, "nanpa2", "1", "212", "12125550100"},
        {uk, "nanpa2", "1", "212", "011442071234567"},
        {sydney, "aus", "61", "2", "0212345678"},
        {uk, "aus", "61", "2", "0011442071234567"},
        // "row": the area code compared exactly as stored.
        {berlin, "row", "49", "30", L},
        {munich, "row", "49", "30", "089" + L},
        {uk, "row", "49", "30", "00442071234567"},
        {berlin, "row", "49", "030", "030" + L},
        {berlin, "row", "49", "", "030" + L},
        {berlin, "row", "", "30", "004930" + L},
        {berlin, "row2", "49", "30", "004930" + L},
        {berlin, "row3", "49", "30", "030" + L},
        {uk, "row3", "49", "30", "00442071234567"},
        {berlin, "row3", "", "30", "004930" + L},
        {berlin, "plus", "49", "30", berlin},
        {berlin, "norewrite", "49", "30", berlin},
        {berlin, "noplus", "49", "30", "4930" + L},
        // Unknown and empty styles fall back by the country code.
        {us, "", "1", "212", "2125550100"},
        {uk, "unknown", "1", "212", "011442071234567"},
        {sydney, "nonsense", "61", "2", "0212345678"},
        {uk, "", "61", "2", "0011442071234567"},
        {berlin, "", "49", "30", "030" + L},
        {berlin, "NANPA", "49", "30", "030" + L},
        {uk, "", "", "", "00442071234567"},
        // A number without "+" is never touched.
        {"4930" + L, "noplus", "49", "30", "4930" + L},
        {"004930" + L, "row", "49", "30", "004930" + L},
        {L, "nanpa", "1", "212", L},
        {"", "row2", "49", "30", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(number_format_by_style(text(c.number), c.style, c.country, c.area)), c.expected)
            << c.number << " " << c.style << " " << c.country << " " << c.area;
}

TEST_F(number_forms, caller_id_formats_take_domain_codes_only_without_trunk_codes)
{
    const int32_t berlin = add_domain("49", "030");
    const int32_t area_only = add_trunk("", "089", berlin);
    const int32_t no_codes = add_trunk("", "", berlin);
    const int32_t munich = add_trunk("49", "89", berlin);
    const int32_t swiss = add_trunk("41", "", berlin);
    struct case_ {
        int32_t trunk;
        const char* style;
        std::string number;
        std::string expected;
    };
    const case_ cases[] = {
        // The trunk's codes ("" and "089"): no country code to match.
        {area_only, "row", "+4989" + L, "004989" + L},
        // Both trunk codes empty: the domain's (49, "030").
        {no_codes, "row", "+4989" + L, "089" + L},
        {munich, "row", "+4989" + L, L},
        // Not global yet: made global by the trunk (or its domain) first.
        {no_codes, "row3", L, "030" + L},
        {swiss, "noplus", "0441234567", "41441234567"},
        {munich, "row", L, L},
        // What cannot be made global comes back as the conversion left it.
        {munich, "row", "55501", "55501"},
        {munich, "row", "", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(caller_id_formats(c.trunk, c.style, text(c.number))), c.expected)
            << c.trunk << " " << c.style << " " << c.number;
}

TEST_F(number_forms, format_caller_number_by_style)
{
    const int32_t berlin = add_domain("49", "030");
    struct case_ {
        const char* style;
        const char* country;
        const char* area;
        std::string number;
        std::string expected;
    };
    const case_ cases[] = {
        {"nanpa", "1", "212", "(212) 555-0100", "+12125550100"},
        {"nanpa", "1", "212", "(212) 555-0100 x12", "(212) 555-0100 x12"},
        {"nanpa", "1", "212", "212.555.0100", "+12125550100"},
        {"nanpa", "1", "212", "1-212-555-0100", "+12125550100"},
        {"nanpa", "1", "212", "9-212-555-0100", "+12125550100"},
        {"nanpa", "1", "212", "011 44 20 7123 4567", "+442071234567"},
        {"nanpa", "1", "212", "555-0100", "+12125550100"},
        {"nanpa", "1", "2125", "555-0100", "555-0100"},
        {"nanpa", "1", "212", "12345678", "12345678"},
        {"nanpa", "1", "212", "555-01", "555-01"},
        {"nanpa", "1", "212", "+1 212 555", "+1 212 555"},
        {"nanpa2", "1", "212", "(212) 555-0100", "+12125550100"},
        {"aus", "61", "2", "0011 44 20 7123 4567", "+442071234567"},
        {"aus", "61", "2", "(02) 1234 5678", "+61212345678"},
        {"aus", "61", "2", "1234 5678", "1234 5678"},
        // "row": the area code goes in as it stands.
        {"row", "49", "30", "00 44 20 7123 4567", "+442071234567"},
        {"row", "49", "30", "030 555 0100", "+4930" + L},
        {"row", "49", "30", "555 0100", "+4930" + L},
        {"row", "49", "030", "555 0100", "+49030" + L},
        {"row", "49", "-", "555 0100", "+49" + L},
        {"row", "49", "", "555 0100", "555 0100"},
        {"row", "", "30", "030 555 0100", "030 555 0100"},
        {"row2", "49", "30", "(030) 555 0100", "+4930" + L},
        {"noplus", "49", "30", "44 20 7123 4567", "+442071234567"},
        // Other styles convert by the country code, or by the domain without one.
        {"plus", "49", "30", "030-555-0100", "+4930" + L},
        {"", "49", "30", "555-0100", "+4930" + L},
        {"", "", "", "555-0100", "+4930" + L},
        {"norewrite", "49", "30", "555/0100", "555/0100"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(format_caller_number(berlin, text(c.number), c.style, c.country, c.area)), c.expected)
            << c.style << " " << c.country << " " << c.area << " " << c.number;
}

TEST_F(number_forms, trunk_number_to_global_uses_trunk_style_and_codes)
{
    const int32_t berlin = add_domain("49", "030");
    const int32_t new_york = add_domain("1", "212");
    struct case_ {
        int32_t trunk;
        std::string number;
        std::string expected;
    };
    const int32_t munich_row = add_trunk("49", "89", berlin, "row");
    const int32_t us = add_trunk("1", "212", berlin, "nanpa");
    // No codes of its own: the domain's, the area code as stored for "row"
    // and less its zero through the country rules for other styles.
    const int32_t domain_row = add_trunk("", "", berlin, "row");
    const int32_t domain_plain = add_trunk("", "", berlin, "");
    const int32_t domain_us = add_trunk("", "", new_york, "nanpa");
    const case_ cases[] = {
        {munich_row, "0 30 555 0100", "+4930" + L},
        {munich_row, "555 0100", "+4989" + L},
        {us, "555-0100", "+1212" + L},
        {us, "(646) 555-0100", "+1646" + L},
        {domain_row, "555 0100", "+49030" + L},
        {domain_plain, "555 0100", "+4930" + L},
        {domain_us, "555-0100", "+1212" + L},
        {munich_row, "+4930" + L, "+4930" + L},
        // No trunk: no style, no codes, no domain. Other styles hand the
        // collected digits to the conversion, which leaves them as they are.
        {0, "555 0100", "5550100"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(trunk_number_to_global(c.trunk, text(c.number))), c.expected)
            << c.trunk << " " << c.number;
}

TEST_F(number_forms, completion_by_style)
{
    struct case_ {
        const char* style;
        const char* digits;
        char expected;
    };
    const case_ cases[] = {
        {"nanpa", "911", '#'},
        {"nanpa", "211", '#'},
        {"nanpa", "111", ' '},
        {"nanpa", "011", 'T'},
        {"nanpa", "01144207", 'T'},
        {"nanpa", "12125550100", '#'},
        {"nanpa", "1212555010", ' '},
        {"nanpa", "121255501000", ' '},
        {"nanpa", "2125550100", '#'},
        {"nanpa", "212555", ' '},
        {"nanpa", "912", ' '},
        {"aus", "000", '#'},
        {"aus", "0001", ' '},
        {"aus", "0011", 'T'},
        {"aus", "001144", 'T'},
        {"aus", "0412345678", '#'},
        {"aus", "041234567", ' '},
        {"aus", "12345678", '#'},
        {"aus", "1234567", ' '},
        {"row", "", 'T'},
        {"row", "0", 'T'},
        {"row", "12345", 'T'},
        {"nanpa2", "12125550100", ' '},
        {"nanpa2", "911", ' '},
        {"row2", "004930", ' '},
        {"row3", "004930", ' '},
        {"plus", "911", ' '},
        {"", "911", ' '},
        {"ROW", "1", ' '},
    };
    for (const case_& c : cases)
        EXPECT_EQ(number_complete_by_style(c.digits, c.style), c.expected) << c.style << " " << c.digits;
}

} // namespace number_forms_test_cpp
