/*
 * Compares the display form of phone numbers with expected text, from whole numbers down to the
 * two helpers that split and group digits. Whole numbers go through a domain row, whose country
 * code picks the layout and whose area code can be left out of the result. The helpers are called
 * directly, one with a set of area codes and one with a list it appends to. The last two tests
 * feed malformed and very long input, and run the splitting from two threads over the same code
 * sets.
 */
#include "call/dialplan/number_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "call/dialplan/area_code_tables.h"
#include "support/number_rows.h"

namespace number_display_test_cpp {

using namespace pbx;
using call_test::text;

namespace {

class number_display : public call_test::number_rows {};

std::vector<std::string> texts_of(const std::vector<shared_string>& list)
{
    std::vector<std::string> out;
    for (const shared_string& s : list)
        out.push_back(text_of(s));
    return out;
}

} // namespace

TEST_F(number_display, formats_by_the_domain_country)
{
    // Domains by country code and area code.
    struct domain_ {
        const char* name;
        const char* country;
        const char* area;
    };
    // Area codes are stored with their leading 0. A domain with an area shows its own numbers
    // without it: +49305550100 is "5550100" for berlin but "030-5550100" for de, which has no
    // area. An empty or lettered country leaves numbers unchanged, whereas "-1" is still a number
    // and takes the layout of any other country.
    const domain_ domain_list[] = {
        {"us", "1", "212"},      {"berlin", "49", "030"}, {"de", "49", ""},      {"it", "39", "06"},
        {"dk", "45", ""},        {"fi", "358", "09"},     {"london", "44", "020"}, {"leeds", "44", "0113"},
        {"uk", "44", ""},        {"fr", "33", "01"},      {"au", "61", "02"},    {"nz", "64", "09"},
        {"nl", "31", "020"},     {"none", "", ""},        {"letters", "DE", ""}, {"minus", "-1", ""},
    };
    std::map<std::string, int32_t> domains;
    for (const domain_& d : domain_list)
        domains[d.name] = add_domain(d.country, d.area);

    struct case_ {
        const char* domain;
        std::string number;
        std::string expected;
    };
    // Adjacent literals join into one number. Length matters as well as prefix: +1 with ten digits
    // is grouped 3-3-4, but with eleven it is shown like a foreign number, "011-1-21255501000".
    // One digit can move the split too: +441387312345 gives "0138-73-12345", +441387412345 gives
    // "01387-412345". For nz, +6491234567 is grouped while +649123456, a digit shorter, only gets
    // its 0.
    const case_ cases[] = {
        // Country 1.
        {"us", "+12125550100", "212-555-0100"},
        {"us", "+442012345678", "011-44-2012345678"},
        {"us", "+74951234567", "011-7-4951234567"},
        {"us", "+121255501000", "011-1-21255501000"},
        // Germany: own area ungrouped, the longest known code, else "0".
        {"berlin", "+49305550100", "5550100"},
        {"berlin", "+49895550100", "089-5550100"},
        {"de", "+49305550100", "030-5550100"},
        {"berlin", "+492129123456", "02129-123456"},
        {"berlin", "+4933051123456", "033051-123456"},
        {"berlin", "+491701234567", "0170-1234567"},
        {"berlin", "+4915112345678", "01511-2345678"},
        {"berlin", "+491234567", "01234567"},
        {"berlin", "+442071234567", "0044-2071234567"},
        // Italy: codes of two or more digits; 02 and 06 are never found.
        {"it", "+390111234567", "011-1234567"},
        {"it", "+39061234567", "061234567"},
        {"it", "+39021234567", "021234567"},
        {"it", "+393471234567", "347-1234567"},
        {"it", "+39551234567", "551234567"},
        {"it", "+4930" "5550100", "0049-305550100"},
        // Denmark: pairs, no trunk prefix.
        {"dk", "+4512345678", "12-34-56-78"},
        {"dk", "+451234567", "12-34-56-7"},
        {"dk", "+4930" "5550100", "0049-305550100"},
        // Finland.
        {"fi", "+358401234567", "040-123-4567"},
        {"fi", "+3584571234567", "0457-123-4567"},
        {"fi", "+358501234567", "050-123-4567"},
        {"fi", "+358131234567", "013-123-4567"},
        {"fi", "+35821234567", "02-123-4567"},
        {"fi", "+35891234567", "09-123-4567"},
        {"fi", "+35861234567", "06-123-4567"},
        {"fi", "+358201234567", "0201-234567"},
        {"fi", "+358291234567", "0291-234567"},
        {"fi", "+35860234567", "0602-34567"},
        {"fi", "+358712345", "07-123-45"},
        {"fi", "+358713345", "071-3345"},
        {"fi", "+4930" "5550100", "0049-305550100"},
        // United Kingdom: the first matching mask gives the groups.
        {"london", "+442012345678", "1234-5678"},
        {"uk", "+442012345678", "020-1234-5678"},
        {"leeds", "+441131234567", "123-4567"},
        {"london", "+441131234567", "0113-123-4567"},
        {"uk", "+441204123456", "01204-123456"},
        {"uk", "+447911123456", "07911-123456"},
        {"uk", "+447012345678", "070-1234-5678"},
        {"uk", "+441387312345", "0138-73-12345"},
        {"uk", "+441387412345", "01387-412345"},
        {"uk", "+446123456789", "06123456789"},
        {"uk", "+44500123456", "0500-123456"},
        {"uk", "+4930" "5550100", "0049-305550100"},
        // France.
        {"fr", "+33123456789", "01-23-45-67-89"},
        {"fr", "+3312345678", "01-23-45-67-8"},
        {"fr", "+4930" "5550100", "0049-305550100"},
        // Australia.
        {"au", "+61412345678", "0412-345-678"},
        {"au", "+61512345678", "0512-345-678"},
        {"au", "+61212345678", "02-1234-5678"},
        {"au", "+6112345", "0011-61-12345"},
        {"au", "+442071234567", "0011-44-2071234567"},
        // New Zealand: foreign numbers stay as they are.
        {"nz", "+6480012345", "0800-12-34-5"},
        {"nz", "+6421234567", "02-123-4567"},
        {"nz", "+6491234567", "09-123-4567"},
        {"nz", "+649123456", "09123456"},
        {"nz", "+442071234567", "+442071234567"},
        // Any other country (31).
        {"nl", "+31201234567", "0201234567"},
        {"nl", "+12125550100", "001-212-555-0100"},
        {"nl", "+442071234567", "0044-2071234567"},
        {"nl", "+3581234567", "00358-1234567"},
        {"nl", "+abcdef", "00-abcdef"},
        {"minus", "+442071234567", "0044-2071234567"},
        // Unchanged: short, no "+", no numeric country code.
        {"us", "+1212", "+1212"},
        {"berlin", "+4930", "+4930"},
        {"berlin", "4930" "5550100", "4930" "5550100"},
        {"nl", "", ""},
        {"nl", "+", "+"},
        {"none", "+49305550100", "+49305550100"},
        {"letters", "+49305550100", "+49305550100"},
    };
    // The lookup uses at(), so a misspelt domain name in a case throws instead of quietly adding a
    // domain with id 0.
    for (const case_& c : cases)
        EXPECT_EQ(text_of(format_phone_number(domains.at(c.domain), text(c.number))), c.expected)
            << c.domain << " " << c.number;
    // A missing domain has no country code.
    EXPECT_EQ(text_of(format_phone_number(9999, text("+49305550100"))), "+49305550100");
}

TEST_F(number_display, split_by_area_codes_takes_the_longest_code)
{
    // The codes 30, 303 and 30312 begin one another, so a number can match several and the result
    // shows which one won.
    static constexpr int32_t list[] = {2, 30, 303, 30312};
    static constexpr auto bits = area_code_bits(list);
    // The set is built from a pointer into bits, so that array has to outlive it, which static
    // storage ensures.
    const area_code_set codes{list, bits.data()};
    struct case_ {
        const char* digits;
        const char* expected;
    };
    // "303129999" matches 30, 303 and 30312 and is cut after the last. "303" is a code with
    // nothing behind it and keeps the dash. "21234" gets no dash although 2 is listed, so a
    // one-digit code is not found. In "3a3129" the letter stops the match before a two-digit code
    // is complete.
    const case_ cases[] = {
        {"303129999", "030312-9999"},
        {"303999", "0303-999"},
        {"3099", "030-99"},
        {"303", "0303-"},
        {"21234", "021234"},
        {"991234", "0991234"},
        {"3a3129", "03a3129"},
        {"", "0"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(split_by_area_codes(codes, c.digits)), c.expected) << c.digits;
    // The real sets: Solingen (212) also begins Haan's 2129.
    EXPECT_EQ(text_of(split_by_area_codes(german_area_codes, "2129123456")), "02129-123456");
    // Here 212 is followed by digits that continue no longer code, so the cut falls after three
    // digits, not four as in the line before.
    EXPECT_EQ(text_of(split_by_area_codes(german_area_codes, "212123456")), "0212-123456");
    EXPECT_EQ(text_of(split_by_area_codes(italian_area_codes, "1234567")), "0123-4567");
}

TEST_F(number_display, group_subscriber_number_by_length)
{
    struct case_ {
        const char* digits;
        std::vector<std::string> groups;
    };
    // Five and seven digits are cut after the third, eight and twelve after the fourth, with the
    // whole remainder in the second group. Four digits stay in one group, and empty input still
    // appends one empty group.
    const case_ cases[] = {
        {"", {"x", ""}},
        {"1234", {"x", "1234"}},
        {"12345", {"x", "123", "45"}},
        {"1234567", {"x", "123", "4567"}},
        {"12345678", {"x", "1234", "5678"}},
        {"123456789012", {"x", "1234", "56789012"}},
    };
    for (const case_& c : cases) {
        // The list starts with an entry so that the test shows groups being added behind it and
        // not replacing it.
        std::vector<shared_string> groups = {shared_string("x")};
        group_subscriber_number(groups, c.digits);
        EXPECT_EQ(texts_of(groups), c.groups) << c.digits;
    }
}

TEST_F(number_display, bad_input_stays_inside_the_tables)
{
    const char* const countries[] = {"1", "49", "39", "45", "358", "44", "33", "61", "64", "31", "-1", "0"};
    const std::string long_digits(10000, '7');
    // The last number holds a zero byte, so its length of 8 is given explicitly; without it the
    // string would end after "+9". Its literal is in two parts because "\012" in one piece would
    // be read as a single octal escape.
    const std::string numbers[] = {"",     "+",       "+abcdefgh", "+4", "+49",        "+" + long_digits,
                                   "+49" + long_digits, "+39" + long_digits, "+4930", "+00000000", std::string("+9\0" "12345", 8)};
    for (const char* country : countries) {
        const int32_t domain = add_domain(country, "030");
        for (const std::string& number : numbers) {
            // The bound for "+49" with 10000 digits is 2 * 10003 + 8 = 20014 characters, and for
            // the empty number it is 8.
            const std::string shown = text_of(format_phone_number(domain, text(number)));
            // A shown number never grows by more than its separators and prefixes.
            EXPECT_LE(shown.size(), 2 * number.size() + 8) << country << " " << number.size();
        }
    }
    // No German code begins with 1 but the mobile and service prefixes.
    const std::string ones(10000, '1');
    // With no code matched there is no dash: all 10000 digits come back behind a single 0.
    EXPECT_EQ(text_of(split_by_area_codes(german_area_codes, text(ones))), "0" + ones);
}

TEST_F(number_display, threads_format_with_the_area_codes_at_once)
{
    // Numbers of German and Italian areas; each thread formats them all and
    // must get what one thread alone gets.
    std::vector<std::string> numbers;
    // Every seventh German code is enough for a spread over the set; the Italian codes are all
    // used.
    for (size_t i = 0; i < german_area_codes.codes.size(); i += 7)
        numbers.push_back(std::to_string(german_area_codes.codes[i]) + "1234567");
    for (int32_t code : italian_area_codes.codes)
        numbers.push_back(std::to_string(code) + "7654321");
    // The reference is worked out on this thread before the others start. Each number is put to
    // both sets, and the two answers are joined with "|" into one entry.
    std::vector<std::string> expected;
    for (const std::string& n : numbers)
        expected.push_back(text_of(split_by_area_codes(german_area_codes, text(n))) + "|" +
                           text_of(split_by_area_codes(italian_area_codes, text(n))));
    // Each thread appends to its own vector, so the results need no lock.
    std::vector<std::string> results[2];
    auto work = [&](int t) {
        for (int round = 0; round < 20; ++round)
            for (const std::string& n : numbers) {
                // Each pass makes its own string, so what the threads share is the list of numbers
                // and the code sets, which they only read.
                shared_string digits = text(n);
                std::string got = text_of(split_by_area_codes(german_area_codes, digits)) + "|" +
                                  text_of(split_by_area_codes(italian_area_codes, digits));
                // One round is stored, to match the length of expected; the other nineteen keep
                // the two threads overlapping for longer.
                if (round == 0)
                    results[t].push_back(got);
            }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    // Both joins must come before the results are read, and a std::thread destroyed while still
    // joinable ends the program.
    first.join();
    second.join();
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected);
}

} // namespace number_display_test_cpp
