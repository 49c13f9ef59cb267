#include "apps/common/say.h"

#include <string>

#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "call/dialplan/number_display.h"
#include "core/text_utils.h"

namespace pbx {

namespace {

constexpr int32_t largest_said = 999999;

shared_string to_shared(const std::string& text) { return shared_string(text.data(), int(text.size())); }

// Appends the entry with one blank before it when the list is not empty; an
// empty entry adds nothing.
void add(std::string& list, std::string_view entry)
{
    if (entry.empty())
        return;
    if (!list.empty())
        list += ' ';
    list += entry;
}

void add_number_prompt(std::string& list, int32_t n)
{
    add(list, "$a/bi_" + std::to_string(n) + ".wav");
}

// n in 0 .. 999999.
void add_number(std::string& list, int32_t n, bool german)
{
    if (n <= 23) {
        add_number_prompt(list, n);
    } else if (n <= 99) {
        const int32_t tens = n / 10 * 10;
        const int32_t units = n % 10;
        if (german && units != 0) {
            add(list, units == 1 ? "$a/bi_1n.wav" : "$a/bi_" + std::to_string(units) + ".wav");
            add(list, "$a/mb_and.wav");
            add_number_prompt(list, tens);
        } else {
            add_number_prompt(list, tens);
            if (units != 0)
                add_number_prompt(list, units);
        }
    } else if (n <= 999) {
        const int32_t hundreds = n / 100;
        if (hundreds > 1)
            add_number_prompt(list, hundreds);
        add(list, "$a/bi_100.wav");
        if (n % 100 > 0)
            add_number(list, n % 100, german);
    } else if (n >= 2000 && n <= 2098) {
        // Years: "two thousand" and the rest.
        add(list, "$a/bi_2000.wav");
        if (n > 2000)
            add_number(list, n - 2000, german);
    } else {
        add_number(list, n / 1000, german);
        add(list, "$a/bi_1000.wav");
        if (n % 1000 > 0)
            add_number(list, n % 1000, german);
    }
}

std::string folder_of(const shared_string& language)
{
    return language.empty() ? std::string("$a") : "audio_" + std::string(view_of(language));
}

void add_characters(std::string& list, const shared_string& text, const std::string& folder)
{
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.at(i);
        const char digit[2] = {c, 0};
        const char* name = c >= '0' && c <= '9' ? digit
                           : c == '#'           ? "pound"
                           : c == '*'           ? "star"
                           : c == '+'           ? "plus"
                           : c == '-'           ? "minus"
                           : c == '.'           ? "dot"
                                                : nullptr;
        if (name != nullptr)
            add(list, folder + "/bi_" + name + ".wav");
    }
}

// One group of a phone number in chunks: of four when its length is a
// multiple of four; of three with a last chunk of four when the length
// leaves one over when divided by three; else of three with a shorter last
// chunk. "space" stands before every chunk but the first.
void add_group(std::string& list, const shared_string& group)
{
    const int length = group.length();
    int position = 0;
    bool first = true;
    const auto chunk = [&](int count) {
        if (!first)
            add(list, "space");
        first = false;
        add_characters(list, group.substr(position, count), "$a");
        position += count;
    };
    if (length % 4 == 0) {
        while (position < length)
            chunk(4);
    } else if (length % 3 == 1) {
        while (position < length - 4)
            chunk(3);
        chunk(length - position);
    } else {
        while (position < length)
            chunk(length - position < 3 ? length - position : 3);
    }
}

// Year, month, day and time of the numeric local date text.
struct local_date {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    shared_string text;
};

local_date local_date_of(time_ms t, const shared_string& zone)
{
    local_date out;
    out.text = accounts_neighbours.format_local_time_numeric(t.seconds(), zone);
    out.year = out.text.field(0, ' ').to_int();
    out.month = out.text.field(1, ' ').to_int();
    out.day = out.text.field(2, ' ').to_int();
    return out;
}

const shared_string& month_prompt(int32_t month)
{
    static const shared_string months[12] = {
        "$a/bi_jan.wav", "$a/bi_feb.wav", "$a/bi_mar.wav", "$a/bi_apr.wav", "$a/bi_may.wav", "$a/bi_jun.wav",
        "$a/bi_jul.wav", "$a/bi_aug.wav", "$a/bi_sep.wav", "$a/bi_oct.wav", "$a/bi_nov.wav", "$a/bi_dec.wav"};
    return months[month >= 1 && month <= 12 ? month - 1 : 0];
}

} // namespace

shared_string say_number(int32_t number, const shared_string& language)
{
    // Beyond six digits nothing is said, whatever the sign (the magnitude
    // of the lowest 32-bit number has no positive form).
    if (number > largest_said || number < -largest_said)
        return shared_string();
    std::string list;
    if (number < 0)
        add(list, "$a/bi_minus.wav");
    add_number(list, number < 0 ? -number : number, language.equals("de"));
    return to_shared(list);
}

shared_string say_characters(const shared_string& text, const shared_string& language)
{
    std::string list;
    add_characters(list, text, folder_of(language));
    return to_shared(list);
}

shared_string say_phone_number(int32_t domain, const shared_string& number)
{
    const shared_string display = format_phone_number(domain, to_global_number(domain, 0, number));
    std::string list;
    bool first = true;
    for (const shared_string& group : split_words(display, '-')) {
        if (!first)
            add(list, "space");
        first = false;
        add_group(list, group);
    }
    return to_shared(list);
}

shared_string say_decimal(const shared_string& amount, const shared_string& language)
{
    const shared_string whole = amount.field(0, '.');
    const shared_string fraction = amount.field(1, '.');
    if (fraction.empty())
        return say_number(whole.to_int(), language);
    std::string list(view_of(say_number(whole.to_int(), language)));
    add(list, "$a/bi_dot.wav");
    add(list, view_of(say_number(fraction.to_int(), language)));
    return to_shared(list);
}

shared_string press_prompt(int32_t digit)
{
    if (digit < 0 || digit > 9)
        return shared_string();
    return to_shared("$a/bi_press_" + std::to_string(digit) + ".wav");
}

shared_string press_key_prompt(const shared_string& key, const shared_string& language)
{
    const std::string name = key.equals("#")   ? std::string("pound")
                             : key.equals("*") ? std::string("star")
                                               : std::string(view_of(key));
    return to_shared(folder_of(language) + "/bi_press_" + name + ".wav");
}

shared_string say_time(const shared_string& time, const shared_string& language)
{
    const int32_t hour = time.field(0, ':').to_int();
    const int32_t minute = time.field(1, ':').to_int();
    std::string list;
    if (language.equals("en") || language.equals("au") || language.equals("uk")) {
        add(list, view_of(say_number(hour == 0 ? 12 : hour > 12 ? hour - 12 : hour, language)));
        if (minute != 0) {
            // "oh five"
            if (minute < 10)
                add(list, view_of(say_number(0, language)));
            add(list, view_of(say_number(minute, language)));
        } else {
            add(list, "$a/bi_oclock.wav");
        }
        add(list, hour > 11 ? "$a/bi_pm.wav" : "$a/bi_am.wav");
    } else {
        add(list, view_of(say_number(hour, language)));
        add(list, "$a/bi_oclock.wav");
        if (minute > 0)
            add(list, view_of(say_number(minute, language)));
    }
    return to_shared(list);
}

shared_string say_time_field(const shared_string& local_date, const shared_string& language)
{
    return say_time(local_date.field(3, ' '), language);
}

shared_string say_date(time_ms t, time_ms now, const shared_string& language, const shared_string& zone)
{
    constexpr uint64_t day_ms = 24 * 3600 * 1000;
    const local_date when = local_date_of(t, zone);
    const local_date today = local_date_of(now, zone);
    std::string list;
    const auto add_month_and_day = [&] {
        add(list, view_of(month_prompt(when.month)));
        add(list, "$a/bi_" + std::to_string(when.day) + "th.wav");
    };
    if (when.year != today.year) {
        add_month_and_day();
        add(list, view_of(say_number(when.year, language)));
        add(list, "space10");
    } else if (when.day == today.day && when.month == today.month) {
        add(list, "$a/bi_today.wav");
    } else {
        const local_date yesterday = local_date_of(time_ms(now.value >= day_ms ? now.value - day_ms : 0), zone);
        if (when.year == yesterday.year && when.month == yesterday.month && when.day == yesterday.day) {
            add(list, "$a/bi_yesterday.wav");
        } else {
            add_month_and_day();
            add(list, "space10");
        }
    }
    add(list, view_of(say_time_field(when.text, language)));
    return to_shared(list);
}

} // namespace pbx
