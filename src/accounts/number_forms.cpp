#include "accounts/number_forms.h"

#include "accounts/number_text.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

using number_text::all_digits;
using number_text::begins_with;
using number_text::begins_with_at;
using number_text::builder;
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

const shared_string& domain_column()
{
    static const shared_string name("domain");
    return name;
}

const shared_string& glob_column()
{
    static const shared_string name("glob");
    return name;
}

// "+" and the bytes of text from index from on.
shared_string plus_and(const shared_string& text, int from)
{
    return builder().add('+').add(text, from).done();
}

// "+", the code and the bytes of text from index from on.
shared_string plus_code_and(const char* code, const shared_string& text, int from)
{
    return builder().add('+').add(code).add(text, from).done();
}

// A prefix and the bytes of text from index from on.
shared_string prefix_and(const char* prefix, const shared_string& text, int from)
{
    return builder().add(prefix).add(text, from).done();
}

void log_not_converted(const shared_string& number, const shared_string& country_code)
{
    if (number.empty() || !log_enabled(log_category_general, 7))
        return;
    shared_string text;
    format_text(text, "Cannot convert number %s into global format (country code %s)", 2,
                format_arg_string(number), format_arg_string(country_code));
    log_add_message_global(0, text, shared_string(), log_category_general, 7);
}

// The codes of a trunk, or of the trunk's domain when the trunk has neither.
struct trunk_codes {
    int32_t domain;
    shared_string country_code;
    shared_string area_code;
};

trunk_codes codes_of_trunk(int32_t trunk)
{
    trunk_codes codes{tables::trunks.get(trunk, domain_column()).to_int(),
                      tables::trunks.get(trunk, country_code_column()),
                      tables::trunks.get(trunk, area_code_column())};
    if (codes.country_code.empty() && codes.area_code.empty()) {
        codes.country_code = tables::domains.get(codes.domain, country_code_column());
        codes.area_code = tables::domains.get(codes.domain, area_code_column());
    }
    return codes;
}

shared_string nanpa_style(const shared_string& number)
{
    return begins_with(number, "+1") ? number.substr_from(2) : prefix_and("011", number, 1);
}

shared_string aus_style(const shared_string& number)
{
    return begins_with(number, "+61") ? prefix_and("0", number, 3) : prefix_and("0011", number, 1);
}

shared_string row3_style(const shared_string& number, const shared_string& country_code)
{
    if (!country_code.empty() && begins_with_at(number, 1, country_code))
        return prefix_and("0", number, 1 + country_code.length());
    return prefix_and("00", number, 1);
}

} // namespace

shared_string to_global_number(int32_t domain, int32_t trunk, const shared_string& number)
{
    if (number.at(0) == '+')
        return number;
    if (trunk != 0) {
        shared_string country_code = tables::trunks.get(trunk, country_code_column());
        if (!country_code.empty())
            return local_to_global_number(
                country_code, less_leading_zero(tables::trunks.get(trunk, area_code_column())), number);
    }
    if (tables::domains.exists(domain) && number.length() >= 6)
        return local_to_global_number(tables::domains.get(domain, country_code_column()),
                                      less_leading_zero(tables::domains.get(domain, area_code_column())),
                                      number);
    return number;
}

shared_string to_global_number_for_domain(int32_t domain, const shared_string& number)
{
    return to_global_number(domain, 0, number);
}

shared_string local_to_global_number(const shared_string& country_code, const shared_string& area_code,
                                     const shared_string& number)
{
    if (number.at(0) == '+' || number.length() < 6 || !all_digits(number))
        return number;
    const int length = number.length();
    if (country_code.equals("1")) {
        if (begins_with(number, "011") && length > 6)
            return plus_and(number, 3);
        if (length == 11 && number.at(0) == '1')
            return plus_and(number, 0);
        if (length == 10)
            return plus_code_and("1", number, 0);
        if (length == 7 && area_code.length() == 3)
            return builder().add("+1").add(area_code).add(number).done();
        log_not_converted(number, country_code);
        return number;
    }
    if (country_code.equals("41")) {
        if (begins_with(number, "00"))
            return plus_and(number, 2);
        if (number.at(0) == '0')
            return plus_code_and("41", number, 1);
        if (length < 9)
            return number;
        return plus_code_and("41", number, length - 9);
    }
    if (country_code.equals("61")) {
        if (begins_with(number, "0011"))
            return plus_and(number, 4);
        if (number.at(0) == '0')
            return plus_code_and("61", number, 1);
        if (area_code.empty() || area_code.equals("-"))
            return number;
        return builder().add("+61").add(area_code).add(number).done();
    }
    if (country_code.equals("39")) {
        if (begins_with(number, "00"))
            return plus_and(number, 2);
        return plus_code_and("39", number, 0);
    }
    if (!country_code.is_number())
        return number;
    if (begins_with(number, "00"))
        return plus_and(number, 2);
    if (number.at(0) == '0')
        return builder().add('+').add(country_code).add(number, 1).done();
    if (area_code.equals("-"))
        return builder().add('+').add(country_code).add(number).done();
    if (!area_code.empty())
        return builder().add('+').add(country_code).add(less_leading_zero(area_code)).add(number).done();
    log_not_converted(number, country_code);
    return number;
}

shared_string global_to_local_number(int32_t domain, const shared_string& number)
{
    if (number.length() < 6 || number.at(0) != '+')
        return number;
    return global_to_dialable(tables::domains.get(domain, country_code_column()),
                              tables::domains.get(domain, area_code_column()), number);
}

shared_string global_to_dialable(const shared_string& country_code, const shared_string& area_code,
                                 const shared_string& number)
{
    if (country_code.equals("1")) {
        if (number.length() == 12 && begins_with(number, "+1"))
            return number.substr_from(2);
        return prefix_and("011", number, 1);
    }
    if (country_code.equals("61")) {
        if (begins_with(number, "+61"))
            return prefix_and("0", number, 3);
        return prefix_and("0011", number, 1);
    }
    if (country_code.equals("39") || country_code.equals("45")) {
        if (begins_with_at(number, 1, country_code))
            return number.substr_from(3);
        return prefix_and("00", number, 1);
    }
    if (!country_code.is_number())
        return number;
    if (number.at(0) != '+' || !begins_with_at(number, 1, country_code))
        return prefix_and("00", number, 1);
    const shared_string area = less_leading_zero(area_code);
    const shared_string national = less_leading_zero(number.substr_from(1 + country_code.length()));
    if (!area.empty() && begins_with_at(national, 0, area))
        return national.substr_from(area.length());
    if (area.equals("-"))
        return national;
    return builder().add('0').add(national).done();
}

shared_string number_format_by_style(const shared_string& number, const shared_string& style,
                                     const shared_string& country_code, const shared_string& area_code)
{
    if (number.at(0) != '+')
        return number;
    if (style.equals("nanpa"))
        return nanpa_style(number);
    if (style.equals("nanpa2"))
        return begins_with(number, "+1") ? number.substr_from(1) : prefix_and("011", number, 1);
    if (style.equals("aus"))
        return aus_style(number);
    if (style.equals("row")) {
        if (!country_code.empty() && begins_with_at(number, 1, country_code)) {
            const int national = 1 + country_code.length();
            if (!area_code.empty() && begins_with_at(number, national, area_code))
                return number.substr_from(national + area_code.length());
            return prefix_and("0", number, national);
        }
        return prefix_and("00", number, 1);
    }
    if (style.equals("row2"))
        return prefix_and("00", number, 1);
    if (style.equals("row3"))
        return row3_style(number, country_code);
    if (style.equals("plus") || style.equals("norewrite"))
        return number;
    if (style.equals("noplus"))
        return number.substr_from(1);
    if (country_code.equals("1"))
        return nanpa_style(number);
    if (country_code.equals("61"))
        return aus_style(number);
    return row3_style(number, country_code);
}

shared_string caller_id_formats(int32_t trunk, const shared_string& style, const shared_string& number)
{
    if (number.empty())
        return number;
    shared_string global = number;
    if (global.at(0) != '+')
        global = to_global_number(tables::trunks.get(trunk, domain_column()).to_int(), trunk, number);
    if (global.at(0) != '+')
        return global;
    const trunk_codes codes = codes_of_trunk(trunk);
    return number_format_by_style(global, style, codes.country_code, codes.area_code);
}

shared_string format_caller_number(int32_t domain, const shared_string& number, const shared_string& style,
                                   const shared_string& country_code, const shared_string& area_code)
{
    if (number.at(0) == '+')
        return number;
    builder collected;
    for (int i = 0; i < number.length(); ++i) {
        const char c = number.at(i);
        if (c == '.' || c == '-' || c == ' ' || c == '(' || c == ')')
            continue;
        if (!number_text::is_digit(c))
            return number;
        collected.add(c);
    }
    if (collected.size() < 6)
        return number;
    const shared_string digits = collected.done();
    const int length = digits.length();
    if (style.equals("nanpa") || style.equals("nanpa2")) {
        if (begins_with(digits, "011"))
            return plus_and(digits, 3);
        if (length == 10)
            return plus_code_and("1", digits, 0);
        if (length == 11)
            return plus_code_and("1", digits, 1);
        if (length == 7 && area_code.length() == 3)
            return builder().add("+1").add(area_code).add(digits).done();
        return number;
    }
    if (style.equals("aus")) {
        if (begins_with(digits, "0011"))
            return plus_and(digits, 4);
        if (digits.at(0) == '0')
            return plus_code_and("61", digits, 1);
        return number;
    }
    if (style.equals("row") || style.equals("row2")) {
        if (begins_with(digits, "00"))
            return plus_and(digits, 2);
        if (country_code.empty())
            return number;
        if (digits.at(0) == '0')
            return builder().add('+').add(country_code).add(digits, 1).done();
        if (area_code.equals("-"))
            return builder().add('+').add(country_code).add(digits).done();
        if (!area_code.empty())
            return builder().add('+').add(country_code).add(area_code).add(digits).done();
        return number;
    }
    if (style.equals("noplus"))
        return plus_and(digits, 0);
    if (country_code.empty())
        return to_global_number(domain, 0, digits);
    return local_to_global_number(country_code, area_code, digits);
}

shared_string trunk_number_to_global(int32_t trunk, const shared_string& number)
{
    const trunk_codes codes = codes_of_trunk(trunk);
    return format_caller_number(codes.domain, number, tables::trunks.get(trunk, glob_column()), codes.country_code,
                                codes.area_code);
}

char number_complete_by_style(const shared_string& digits, const shared_string& style)
{
    const int length = digits.length();
    if (style.equals("nanpa")) {
        if (begins_with(digits, "011"))
            return 'T';
        if (digits.at(0) == '1')
            return length == 11 ? '#' : ' ';
        if (length == 10)
            return '#';
        if (length == 3 && digits.at(1) == '1' && digits.at(2) == '1' && digits.at(0) > '1')
            return '#';
        return ' ';
    }
    if (style.equals("aus")) {
        if (begins_with(digits, "0011"))
            return 'T';
        if (digits.equals("000"))
            return '#';
        if (digits.at(0) == '0')
            return length == 10 ? '#' : ' ';
        if (length == 8)
            return '#';
        return ' ';
    }
    if (style.equals("row"))
        return 'T';
    return ' ';
}

} // namespace pbx
