#!/usr/bin/python3
"""Writes the constant tables of the phone-number display formats as C++.

Usage: make_area_code_tables.py <output file>
       (normally src/call/dialplan/area_code_tables.cpp, which is committed)

Tables written:
  country_code_lengths  length of the country code of a global number,
                        indexed by its first two digits (00 to 99)
  german_area_codes     German area codes without the trunk prefix "0",
                        ascending
  italian_area_codes    Italian area codes without the leading "0",
                        ascending
  uk_area_masks         masks of UK number ranges (trunk prefix left out),
                        in the order they are tried

Source of the German codes: the German geocoding data of Debian's package
python3-phonenumbers, version 8.12.57-4 (Debian 12), module
phonenumbers.geodata: every prefix of country 49 is a fixed-network area
code (8.12.57 gives 4 of 2 digits, 87 of 3, 3,880 of 4 and 1,231 of 5). The
mobile and service prefixes, which that data does not hold, are added from
GERMAN_MOBILE_AND_SERVICE below. Nothing else is added or left out. Run with
Debian's /usr/bin/python3 so that Debian's package is the one imported; the
script stops when another version of the data is found, so that a rerun
shows a data change in its diff only after this note is brought up to date.

The other three tables are the system's own and stand here literally.
"""
import sys

PHONENUMBERS_VERSION = "8.12.57"

# Rows: first digit after "+"; columns: second digit.
COUNTRY_CODE_LENGTHS = [
    [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    [1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
    [2, 3, 3, 3, 3, 3, 3, 2, 2, 3],
    [2, 2, 2, 2, 2, 3, 2, 3, 3, 2],
    [2, 2, 3, 2, 2, 2, 2, 2, 2, 2],
    [3, 2, 2, 2, 2, 2, 2, 2, 2, 3],
    [2, 2, 2, 2, 2, 2, 2, 3, 3, 3],
    [1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
    [3, 2, 2, 2, 2, 3, 2, 3, 3, 2],
    [2, 2, 2, 2, 2, 2, 3, 3, 2, 3],
]

# Mobile prefixes (160, 162, 163, 170-179; the 4-digit 15xx ones) and the
# service prefixes 700, 800 and 900.
GERMAN_MOBILE_AND_SERVICE = (
    [160, 162, 163] + list(range(170, 180)) + [700, 800, 900]
    + [1511, 1512, 1514, 1515, 1516, 1517, 1520, 1522, 1523, 1525, 1570, 1573, 1575, 1577, 1578, 1590]
)

ITALIAN_AREA_CODES = [
    2, 6, 10, 11, 15, 19, 30, 31, 35, 39, 40, 41, 45, 49, 50, 51, 55, 59, 70, 71, 75, 79, 80, 81, 85,
    89, 90, 91, 95, 99, 122, 123, 124, 125, 131, 141, 161, 163, 165, 166, 171, 183, 184, 185, 187, 321,
    322, 324, 331, 332, 341, 342, 343, 344, 345, 362, 363, 364, 365, 371, 372, 373, 375, 376, 382, 421,
    422, 423, 424, 425, 426, 429, 431, 432, 434, 438, 444, 445, 461, 471, 481, 521, 522, 523, 532, 535,
    536, 541, 543, 544, 545, 547, 549, 564, 565, 566, 571, 572, 573, 574, 575, 577, 578, 583, 584, 585,
    586, 587, 588, 721, 731, 732, 733, 734, 735, 736, 737, 761, 765, 771, 773, 774, 775, 776, 782, 783,
    784, 789, 823, 824, 825, 832, 835, 861, 862, 865, 874, 881, 882, 883, 884, 921, 922, 923, 925, 931,
    932, 933, 934, 941, 942, 961, 962, 963, 965, 974, 975, 984,
]

UK_AREA_MASKS = [
    "113-xxx", "114-xxx", "115-xxx", "116-xxx", "117-xxx", "118-xxx", "1204", "1208", "121-xxx", "1224",
    "1244", "1254", "1276", "1297", "1298", "131-xxx", "1363", "1364", "138-73", "1382", "1384", "1386",
    "1387", "1404", "141-xxx", "1420", "1429", "1452", "1460", "1461", "1472", "1473", "1480", "1482",
    "1488", "151-xxx", "152-42", "1524", "1527", "153-94", "153-95", "153-96", "1539", "1562", "1566",
    "1582", "1595", "1606", "161-xxx", "1629", "1635", "1642", "1647", "1659", "1670", "169-73", "169-74",
    "169-77", "1695", "1697", "171-xxx", "1726", "1733", "1736", "1744", "1750", "176-83", "176-84",
    "176-87", "1768", "1772", "1792", "1793", "181-xxx", "1827", "1837", "1854", "1884", "1900", "1905",
    "191-xxx", "1935", "194-67", "1946", "1947", "1949", "1963", "1995", "2x-xxxx", "3xx-xxx", "500",
    "5x-xxxx", "71xx", "73xx", "74xx", "75xx", "77xx", "78xx", "79xx", "7624", "7x-xxxx", "8xx-xxx",
    "9xx-xxx",
]


def german_area_codes():
    import phonenumbers
    from phonenumbers.geodata import GEOCODE_DATA

    if phonenumbers.__version__ != PHONENUMBERS_VERSION:
        sys.exit(f"phonenumbers {phonenumbers.__version__} found, {PHONENUMBERS_VERSION} expected: "
                 "check the data, then update PHONENUMBERS_VERSION and the note above")
    codes = {int(prefix[2:]) for prefix in GEOCODE_DATA if prefix.startswith("49")}
    return sorted(codes | set(GERMAN_MOBILE_AND_SERVICE))


def int_rows(values, per_line=12):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    german = german_area_codes()
    counts = {n: sum(1 for c in german if len(str(c)) == n) for n in (2, 3, 4, 5)}
    assert ITALIAN_AREA_CODES == sorted(set(ITALIAN_AREA_CODES)) and len(ITALIAN_AREA_CODES) == 158
    assert len(UK_AREA_MASKS) == 103
    lengths = [n for row in COUNTRY_CODE_LENGTHS for n in row]
    assert len(lengths) == 100

    out = f"""// Generated by scripts/make_area_code_tables.py: do not edit; change the
// script and run it again.
//
// German area codes: the geocoding data of python3-phonenumbers
// {PHONENUMBERS_VERSION} (Debian 12), plus the mobile and service prefixes. Codes by
// length: {counts[2]} of 2 digits, {counts[3]} of 3, {counts[4]} of 4, {counts[5]} of 5.
#include "call/dialplan/area_code_tables.h"

#include <algorithm>

namespace pbx {{

namespace {{

constexpr int32_t german_codes[] = {{
{int_rows(german)}
}};

constexpr int32_t italian_codes[] = {{
{int_rows(ITALIAN_AREA_CODES)}
}};

constexpr const char* uk_masks[] = {{
{chr(10).join('    ' + ', '.join(f'"{m}"' for m in UK_AREA_MASKS[i:i + 8]) + ',' for i in range(0, len(UK_AREA_MASKS), 8))}
}};

// The sets are ascending without repeats, every code below the limit.
static_assert(std::adjacent_find(std::begin(german_codes), std::end(german_codes),
                                 [](int32_t a, int32_t b) {{ return a >= b; }}) == std::end(german_codes));
static_assert(std::adjacent_find(std::begin(italian_codes), std::end(italian_codes),
                                 [](int32_t a, int32_t b) {{ return a >= b; }}) == std::end(italian_codes));
static_assert(german_codes[0] >= 0 && std::end(german_codes)[-1] < area_code_limit);
static_assert(italian_codes[0] >= 0 && std::end(italian_codes)[-1] < area_code_limit);

constexpr std::array<uint64_t, area_code_words> german_bits = area_code_bits(german_codes);
constexpr std::array<uint64_t, area_code_words> italian_bits = area_code_bits(italian_codes);

}} // namespace

constinit const uint8_t country_code_lengths[100] = {{
{int_rows(lengths, 10)}
}};

constinit const area_code_set german_area_codes{{german_codes, german_bits.data()}};
constinit const area_code_set italian_area_codes{{italian_codes, italian_bits.data()}};
constinit const std::span<const char* const> uk_area_masks{{uk_masks}};

}} // namespace pbx
"""
    with open(argv[1], "w", encoding="utf-8") as f:
        f.write(out)
    print(f"{argv[1]}: German codes by length {counts}, {len(german)} in all")


if __name__ == "__main__":
    main(sys.argv)
