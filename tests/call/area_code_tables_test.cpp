/*
 * Compares the numbering tables with copies written out here or, for the long German list, with
 * named codes and the ranges the rest must fall into. The Italian and German sets hold their codes
 * twice, as a sorted list and as lookup bits, and a shared helper walks the whole value range to
 * show that both agree. The tests share no changing state, so they can run in any order.
 */
#include "call/dialplan/area_code_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace area_code_tables_test_cpp {

using namespace pbx;

namespace {

// Counts the characters of the decimal text, so 2041 gives 4. A minus sign would count as well;
// the caller passes only listed codes.
int digits_of(int32_t code)
{
    return int(std::to_string(code).size());
}

// The binary search needs ascending codes; in an unsorted list it could miss one that is there.
bool has(std::span<const int32_t> codes, int32_t code)
{
    return std::binary_search(codes.begin(), codes.end(), code);
}

// The lookup bits say yes exactly for the listed codes.
void expect_bits_match_codes(const area_code_set& set)
{
    // Counts all differences but reports only the first five by value, so a badly broken table
    // does not flood the log.
    int mismatches = 0;
    // Starts below zero and includes the limit itself, so the lookup is also tried at both ends of
    // its range.
    for (int32_t value = -1; value <= area_code_limit; ++value)
        if (set.contains(value) != has(set.codes, value) && ++mismatches <= 5)
            ADD_FAILURE() << "lookup of " << value;
    EXPECT_EQ(mismatches, 0);
}

} // namespace

TEST(area_code_tables, country_code_lengths_follow_the_country_code_assignment)
{
    // Row: first digit after "+"; column: second digit.
    const int expected[10][10] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 3, 3, 3, 3, 3, 3, 2, 2, 3},
        {2, 2, 2, 2, 2, 3, 2, 3, 3, 2}, {2, 2, 3, 2, 2, 2, 2, 2, 2, 2}, {3, 2, 2, 2, 2, 2, 2, 2, 2, 3},
        {2, 2, 2, 2, 2, 2, 2, 3, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 2, 2, 2, 2, 3, 2, 3, 3, 2},
        {2, 2, 2, 2, 2, 2, 3, 3, 2, 3},
    };
    // The table is flat, with the first two digits as a decimal index: "+49" reads entry 49 and
    // expects 2, "+35" reads entry 35 and expects 3.
    for (int first = 0; first < 10; ++first)
        for (int second = 0; second < 10; ++second)
            EXPECT_EQ(country_code_lengths[first * 10 + second], expected[first][second]) << first << second;
}

TEST(area_code_tables, italian_area_codes_are_the_listed_ones)
{
    const std::vector<int32_t> expected = {
        2,   6,   10,  11,  15,  19,  30,  31,  35,  39,  40,  41,  45,  49,  50,  51,  55,  59,  70,  71,
        75,  79,  80,  81,  85,  89,  90,  91,  95,  99,  122, 123, 124, 125, 131, 141, 161, 163, 165, 166,
        171, 183, 184, 185, 187, 321, 322, 324, 331, 332, 341, 342, 343, 344, 345, 362, 363, 364, 365, 371,
        372, 373, 375, 376, 382, 421, 422, 423, 424, 425, 426, 429, 431, 432, 434, 438, 444, 445, 461, 471,
        481, 521, 522, 523, 532, 535, 536, 541, 543, 544, 545, 547, 549, 564, 565, 566, 571, 572, 573, 574,
        575, 577, 578, 583, 584, 585, 586, 587, 588, 721, 731, 732, 733, 734, 735, 736, 737, 761, 765, 771,
        773, 774, 775, 776, 782, 783, 784, 789, 823, 824, 825, 832, 835, 861, 862, 865, 874, 881, 882, 883,
        884, 921, 922, 923, 925, 931, 932, 933, 934, 941, 942, 961, 962, 963, 965, 974, 975, 984,
    };
    // Guards the list typed above: an entry lost or added while editing it stops the test before
    // the comparison.
    ASSERT_EQ(expected.size(), 158u);
    // The comparison covers order as well as content, so this also shows that the list is
    // ascending, as the binary search in the next check requires.
    EXPECT_EQ(std::vector<int32_t>(italian_area_codes.codes.begin(), italian_area_codes.codes.end()), expected);
    expect_bits_match_codes(italian_area_codes);
}

TEST(area_code_tables, uk_area_masks_in_order)
{
    // The order is part of the expectation and is not plain text order: "79xx" stands before
    // "7624", and "7x-xxxx" follows both. Sorting the table again would fail the test.
    const std::vector<std::string> expected = {
        "113-xxx", "114-xxx", "115-xxx", "116-xxx", "117-xxx", "118-xxx", "1204",    "1208",    "121-xxx",
        "1224",    "1244",    "1254",    "1276",    "1297",    "1298",    "131-xxx", "1363",    "1364",
        "138-73",  "1382",    "1384",    "1386",    "1387",    "1404",    "141-xxx", "1420",    "1429",
        "1452",    "1460",    "1461",    "1472",    "1473",    "1480",    "1482",    "1488",    "151-xxx",
        "152-42",  "1524",    "1527",    "153-94",  "153-95",  "153-96",  "1539",    "1562",    "1566",
        "1582",    "1595",    "1606",    "161-xxx", "1629",    "1635",    "1642",    "1647",    "1659",
        "1670",    "169-73",  "169-74",  "169-77",  "1695",    "1697",    "171-xxx", "1726",    "1733",
        "1736",    "1744",    "1750",    "176-83",  "176-84",  "176-87",  "1768",    "1772",    "1792",
        "1793",    "181-xxx", "1827",    "1837",    "1854",    "1884",    "1900",    "1905",    "191-xxx",
        "1935",    "194-67",  "1946",    "1947",    "1949",    "1963",    "1995",    "2x-xxxx", "3xx-xxx",
        "500",     "5x-xxxx", "71xx",    "73xx",    "74xx",    "75xx",    "77xx",    "78xx",    "79xx",
        "7624",    "7x-xxxx", "8xx-xxx", "9xx-xxx",
    };
    ASSERT_EQ(expected.size(), 103u);
    EXPECT_EQ(std::vector<std::string>(uk_area_masks.begin(), uk_area_masks.end()), expected);
}

TEST(area_code_tables, german_area_codes_hold_the_named_codes_within_their_ranges)
{
    const std::span<const int32_t> codes = german_area_codes.codes;
    expect_bits_match_codes(german_area_codes);
    // Ascending, without repeats.
    EXPECT_TRUE(std::adjacent_find(codes.begin(), codes.end(), [](int32_t a, int32_t b) { return a >= b; }) ==
                codes.end());

    // Codes that must be present and are exempt from the range checks below; 160, for example,
    // lies under the three-digit range that starts at 201.
    std::vector<int32_t> named = {30, 40, 69, 89, 160, 162, 163, 700, 800, 900};
    for (int32_t code = 170; code <= 179; ++code)
        named.push_back(code);
    const std::vector<int32_t> mobile_4 = {1511, 1512, 1514, 1515, 1516, 1517, 1520, 1522,
                                           1523, 1525, 1570, 1573, 1575, 1577, 1578, 1590};
    named.insert(named.end(), mobile_4.begin(), mobile_4.end());
    for (int32_t code : named)
        EXPECT_TRUE(has(codes, code)) << code;

    // Every other code is a fixed-network area code within its range.
    std::map<int, int> by_length;
    for (int32_t code : codes) {
        const int length = digits_of(code);
        // Counted before named codes are skipped, because the check for four two-digit codes
        // relies on the named ones being included.
        ++by_length[length];
        if (std::find(named.begin(), named.end(), code) != named.end())
            continue;
        switch (length) {
        case 3:
            EXPECT_TRUE(code >= 201 && code <= 991) << code;
            break;
        case 4:
            EXPECT_TRUE(code >= 2041 && code <= 9978) << code;
            break;
        case 5:
            EXPECT_TRUE(code >= 33051 && code <= 39999) << code;
            break;
        // An unnamed two-digit code ends up here too. Together with the count of four below, that
        // leaves 30, 40, 69 and 89 as the only ones.
        default:
            ADD_FAILURE() << "code " << code << " outside 2 to 5 digits";
        }
    }
    EXPECT_EQ(by_length[2], 4);
    // The two-digit codes are exactly the four big cities; each length has
    // its codes, the ends of the ranges among them.
    for (int32_t code : {201, 991, 2041, 9978, 33051, 39999})
        EXPECT_TRUE(has(codes, code)) << code;
    // Only records the counts in the test report; no check depends on them, so the German list may
    // grow within its ranges.
    RecordProperty("codes_by_length", std::to_string(by_length[2]) + "/" + std::to_string(by_length[3]) + "/" +
                                          std::to_string(by_length[4]) + "/" + std::to_string(by_length[5]));
}

} // namespace area_code_tables_test_cpp
