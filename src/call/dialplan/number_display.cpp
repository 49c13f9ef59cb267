#include "call/dialplan/number_display.h"

#include <algorithm>

#include "call/dialplan/area_code_tables.h"
#include "accounts/number_text.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

using number_text::begins_with;
using number_text::begins_with_at;
using number_text::builder;
using number_text::is_digit;
using number_text::less_leading_zero;

namespace {

const shared_string& country_code_column()
{
    static const shared_string name("country_code");
    return name;
}

const shared_string& area_code_column()
{
    static const shared_string name("area_code");
    return name;
}

// The integer that the count bytes of text from index from on read as:
// blanks and tabs, an optional "+", an optional "-", then digits up to the
// first other byte (0 without a digit), as every integer the tables hold
// is read.
int32_t prefix_value(const shared_string& text, int from, int count)
{
    const int end = from + count;
    int i = from;
    while (i < end && (text.at(i) == ' ' || text.at(i) == '\t'))
        ++i;
    if (i < end && text.at(i) == '+')
        ++i;
    bool negative = false;
    if (i < end && text.at(i) == '-') {
        negative = true;
        ++i;
    }
    uint32_t value = 0;
    for (; i < end && is_digit(text.at(i)); ++i)
        value = value * 10 + uint32_t(text.at(i) - '0');
    return negative ? -int32_t(value) : int32_t(value);
}

// split_by_area_codes of the bytes of text from index from on.
shared_string split_from(const area_code_set& codes, const shared_string& text, int from)
{
    const int available = text.length() - from;
    // The values of the first 0 to 5 bytes when they begin with a digit:
    // then a prefix reads as its leading run of digits.
    int32_t run_values[6] = {};
    int run = 0;
    const bool plain = is_digit(text.at(from));
    if (plain)
        for (; run < 5 && run < available && is_digit(text.at(from + run)); ++run)
            run_values[run + 1] = run_values[run] * 10 + (text.at(from + run) - '0');
    for (int length = 5; length >= 2; --length) {
        const int taken = std::min(length, available);
        const int32_t value = plain ? run_values[std::min(taken, run)] : prefix_value(text, from, taken);
        if (codes.contains(value))
            return builder().add('0').add(text, from, from + taken).add('-').add(text, from + length).done();
    }
    return builder().add('0').add(text, from).done();
}

// P, CC, "-", R: the number written with the international prefix P of the
// domain's country, its country code CC cut by the code-length table.
shared_string international(const shared_string& number, const char* prefix)
{
    int code_length = 0;
    const char first = number.at(1);
    const char second = number.at(2);
    if (number.length() >= 3 && is_digit(first) && is_digit(second))
        code_length = country_code_lengths[(first - '0') * 10 + (second - '0')];
    return builder().add(prefix).add(number, 1, 1 + code_length).add('-').add(number, 1 + code_length).done();
}

// Groups of 3, 3 and 4 characters of text from index from on, joined by "-".
builder& add_three_three_four(builder& out, const shared_string& text, int from)
{
    return out.add(text, from, from + 3).add('-').add(text, from + 3, from + 6).add('-').add(text, from + 6);
}

// The bytes of text from index from on in pairs joined by "-" (a last
// single byte forms its own group).
builder& add_pairs(builder& out, const shared_string& text, int from)
{
    for (int i = from; i < text.length(); i += 2) {
        if (i > from)
            out.add('-');
        out.add(text, i, i + 2);
    }
    return out;
}

shared_string number_display_joined(const std::vector<shared_string>& groups, size_t first)
{
    builder out;
    for (size_t i = first; i < groups.size(); ++i) {
        if (i > first)
            out.add('-');
        out.add(groups[i]);
    }
    return out.done();
}

shared_string format_country_1(const shared_string& number)
{
    if (number.length() == 12 && begins_with(number, "+1")) {
        builder out;
        return add_three_three_four(out, number, 2).done();
    }
    return international(number, "011-");
}

shared_string format_country_49(const shared_string& number, const shared_string& area_code)
{
    if (!begins_with(number, "+49"))
        return international(number, "00");
    // The domain's own area: its code less one leading zero.
    const int zero = area_code.at(0) == '0' ? 1 : 0;
    const int area_length = area_code.length() - zero;
    bool own_area = area_length > 0 && number.length() - 3 >= area_length;
    for (int i = 0; own_area && i < area_length; ++i)
        own_area = number.at(3 + i) == area_code.at(zero + i);
    if (own_area)
        return number.substr_from(3 + area_length);
    return split_from(german_area_codes, number, 3);
}

shared_string format_country_39(const shared_string& number)
{
    if (!begins_with(number, "+39"))
        return international(number, "00");
    if (number.at(3) == '0')
        return split_from(italian_area_codes, number, 4);
    if (number.at(3) == '3')
        return builder().add(number, 3, 6).add('-').add(number, 6).done();
    return number.substr_from(3);
}

shared_string format_country_45(const shared_string& number)
{
    if (!begins_with(number, "+45"))
        return international(number, "00");
    builder out;
    return add_pairs(out, number, 3).done();
}

// Finland: the national digits after "+358" are d1, d2, ...
shared_string format_country_358(const shared_string& number)
{
    if (!begins_with(number, "+358"))
        return international(number, "00");
    const shared_string national = number.substr_from(4);
    const int length = number.length();
    const char d1 = national.at(0);
    const char d2 = national.at(1);
    std::vector<shared_string> groups;
    const bool two_digit_area = d1 == '4' || begins_with(national, "50") ||
                                (length > 6 && d1 == '1' && d2 >= '3' && d2 <= '9');
    const bool excluded = begins_with(national, "20") || begins_with(national, "29") ||
                          begins_with(national, "60") || begins_with(national, "80");
    const bool one_digit_area = !excluded && (d1 == '2' || d1 == '3' || d1 == '5' ||
                                              (length > 6 && national.at(2) == '2') ||
                                              (length > 8 && national.at(4) == '9'));
    if (begins_with(national, "457")) {
        groups.push_back(shared_string("0457"));
        group_subscriber_number(groups, national.substr_from(3));
    } else if (two_digit_area) {
        groups.push_back(builder().add('0').add(national, 0, 2).done());
        group_subscriber_number(groups, national.substr_from(2));
    } else if (one_digit_area) {
        groups.push_back(builder().add('0').add(d1).done());
        group_subscriber_number(groups, national.substr_from(1));
    } else {
        group_subscriber_number(groups, builder().add('0').add(national).done());
    }
    return number_display_joined(groups, 0);
}

// The first UK mask that the national digits match, or -1. A mask's
// characters, dashes left out, are "x" (any digit, also past the end of the
// digits) or a digit that must stand at the same place.
int matching_uk_mask(const shared_string& national)
{
    for (size_t m = 0; m < uk_area_masks.size(); ++m) {
        const char* mask = uk_area_masks[m];
        int place = 0;
        bool match = true;
        for (const char* c = mask; *c && match; ++c) {
            if (*c == '-')
                continue;
            match = *c == 'x' || (place < national.length() && national.at(place) == *c);
            ++place;
        }
        if (match)
            return int(m);
    }
    return -1;
}

shared_string format_country_44(const shared_string& number, const shared_string& area_code)
{
    if (!begins_with(number, "+44"))
        return international(number, "00");
    const shared_string national = number.substr_from(3);
    const int m = matching_uk_mask(national);
    if (m < 0)
        return builder().add('0').add(national).done();
    std::vector<int> lengths;
    int mask_length = 0;
    int group = 0;
    for (const char* c = uk_area_masks[size_t(m)];; ++c) {
        if (*c == '-' || *c == 0) {
            lengths.push_back(group);
            group = 0;
            if (*c == 0)
                break;
            continue;
        }
        ++group;
        ++mask_length;
    }
    if (national.length() > mask_length)
        lengths.push_back(national.length() - mask_length);
    std::vector<shared_string> groups;
    int start = 0;
    for (int n : lengths) {
        groups.push_back(national.substr(start, n));
        start += n;
    }
    const shared_string area = less_leading_zero(area_code);
    if (!area.empty() && groups[0].equals(area))
        return number_display_joined(groups, 1);
    return builder().add('0').add(number_display_joined(groups, 0)).done();
}

shared_string format_country_33(const shared_string& number)
{
    if (!begins_with(number, "+33") || number.length() <= 3)
        return international(number, "00");
    builder out;
    out.add('0').add(number.at(3));
    if (number.length() > 4)
        add_pairs(out.add('-'), number, 4);
    return out.done();
}

shared_string format_country_61(const shared_string& number)
{
    if (!begins_with(number, "+61") || number.length() <= 8)
        return international(number, "0011-");
    if (number.at(3) == '4' || number.at(3) == '5')
        return builder().add('0').add(number, 3, 6).add('-').add(number, 6, 9).add('-').add(number, 9).done();
    return builder().add('0').add(number, 3, 4).add('-').add(number, 4, 8).add('-').add(number, 8).done();
}

shared_string format_country_64(const shared_string& number)
{
    if (!begins_with(number, "+64"))
        return number;
    if (number.length() >= 8 && number.at(3) == '8') {
        builder out;
        return add_pairs(out.add("0800-"), number, 6).done();
    }
    if (number.length() == 11 || number.at(3) == '2')
        return builder().add('0').add(number, 3, 4).add('-').add(number, 4, 7).add('-').add(number, 7).done();
    return builder().add('0').add(number, 3).done();
}

shared_string format_other_country(const shared_string& number, const shared_string& country_code)
{
    if (begins_with_at(number, 1, country_code))
        return builder().add('0').add(number, 1 + country_code.length()).done();
    if (number.length() == 12 && begins_with(number, "+1")) {
        builder out;
        return add_three_three_four(out.add("001-"), number, 2).done();
    }
    return international(number, "00");
}

} // namespace

shared_string format_phone_number(int32_t domain, const shared_string& number)
{
    if (number.length() <= 5 || number.at(0) != '+')
        return number;
    const shared_string country_code = tables::domains.get(domain, country_code_column());
    if (!country_code.is_number())
        return number;
    if (country_code.equals("1"))
        return format_country_1(number);
    if (country_code.equals("49"))
        return format_country_49(number, tables::domains.get(domain, area_code_column()));
    if (country_code.equals("39"))
        return format_country_39(number);
    if (country_code.equals("45"))
        return format_country_45(number);
    if (country_code.equals("358"))
        return format_country_358(number);
    if (country_code.equals("44"))
        return format_country_44(number, tables::domains.get(domain, area_code_column()));
    if (country_code.equals("33"))
        return format_country_33(number);
    if (country_code.equals("61"))
        return format_country_61(number);
    if (country_code.equals("64"))
        return format_country_64(number);
    return format_other_country(number, country_code);
}

shared_string split_by_area_codes(const area_code_set& codes, const shared_string& digits)
{
    return split_from(codes, digits, 0);
}

void group_subscriber_number(std::vector<shared_string>& groups, const shared_string& digits)
{
    const int length = digits.length();
    if (length < 5) {
        groups.push_back(digits);
        return;
    }
    const int first = length <= 7 ? 3 : 4;
    groups.push_back(digits.left(first));
    groups.push_back(digits.substr_from(first));
}

} // namespace pbx
