/*
 * Takes DER apart one element at a time from the front of a string and builds it up again from
 * tag, length and content. The readers share element_bounds, which decodes the length, and
 * take_element, which hands out the content and shortens the text, so a caller's string is also
 * its read position. The writers all end in encode and differ in the length form they ask for.
 * Calendar times are converted to and from seconds in whole-number arithmetic, without the C
 * library's time functions or the local time zone.
 */
#include "crypto/der.h"

#include <climits>

#include "core/format_text.h"
#include "core/logging.h"

namespace pbx {

namespace {

// der_take does not report which of these tags it met, so parse_asn1_time has to tell the two time
// forms apart by their length.
bool is_text_class(int tag)
{
    return tag == der_utf8_string || tag == der_printable_string || tag == der_utc_time ||
           tag == der_generalized_time;
}

// The element at the front of text (at least two bytes there): its content
// start and length, the length clipped to what is there. count_mask picks
// the bits of a long-form length byte that count the length bytes.
void element_bounds(const shared_string& text, int count_mask, int& start, int64_t& declared, int& length)
{
    int first = uint8_t(text.at(1));
    if (first < 0x80) {
        start = 2;
        declared = first;
    } else {
        // The bytes 30 82 01 0A give count 2, start 4 and declared 266.
        int count = first & count_mask;
        start = 2 + count;
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            // A saturated value exceeds INT_MAX again after the next shift and is set back, so
            // even 127 length bytes cannot overflow the 64 bits.
            value = value << 8 | uint8_t(text.at(2 + i));
            if (value > uint64_t(INT_MAX))
                value = uint64_t(INT_MAX) + 1; // saturates: longer than any text
        }
        declared = int64_t(value);
    }
    // start lies past the end when the length bytes themselves are cut off; left is then held at 0
    // so that length cannot become negative.
    int left = text.length() - start;
    if (left < 0)
        left = 0;
    length = declared < left ? int(declared) : left;
}

void take_element(shared_string& text, int count_mask, shared_string& content)
{
    int start = 0, length = 0;
    int64_t declared = 0;
    element_bounds(text, count_mask, start, declared, length);
    // Nothing follows the header: an empty element at the very end, such as 05 00, and a cut-off
    // header both empty the text, which ends a caller's loop over it.
    if (start >= text.length()) {
        content = shared_string();
        text = shared_string();
        return;
    }
    // Both offsets count from the element's first byte, so the content has to be cut out before
    // text is shortened.
    content = text.substr(start, length);
    text = text.substr_from(start + length);
}

void skip_zero_bytes(shared_string& text)
{
    int i = 0;
    while (i < text.length() && text.at(i) == 0)
        ++i;
    if (i > 0)
        text = text.substr_from(i);
}

void log_certificate(const char* format, int value, bool with_value)
{
    if (!log_enabled(log_category_webserver, 4))
        return;
    shared_string line;
    if (with_value)
        format_text(line, format, 1, format_arg_int(value));
    else
        line = format;
    log_add_message_global(0, line, shared_string(), log_category_webserver, 4);
}

// For a length of 200 the shortest form is 81 C8 and the other is 82 00 C8; below 128 and from 256
// up the two forms agree.
void append_length(shared_string& out, int length, bool shortest)
{
    if (length < 128) {
        out.append(char(length));
    } else if (shortest && length < 256) {
        out.append(char(0x81));
        out.append(char(length));
    } else if (length < 65536) {
        out.append(char(0x82));
        out.append(char(length >> 8));
        out.append(char(length));
    } else {
        out.append(char(0x83));
        out.append(char(length >> 16));
        out.append(char(length >> 8));
        out.append(char(length));
    }
}

void encode(shared_string& out, int tag, const shared_string& content, bool shortest)
{
    // Building in a local string lets out and content be the same object. The five extra bytes
    // cover the tag and at most four length bytes.
    shared_string element;
    element.reserve(content.length() + 5);
    element.append(char(tag));
    append_length(element, content.length(), shortest);
    element.append(content);
    out = element;
}

// Two decimal digits at pos; -1 when either is not a digit.
int two_digits(const shared_string& text, int pos)
{
    char a = text.at(pos), b = text.at(pos + 1);
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return (a - '0') * 10 + (b - '0');
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d)
{
    // Years are counted from March, which puts the leap day last. For 1970-01-01 y becomes 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, so the result is 0.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void put_digits(char* out, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

} // namespace

void der_take(shared_string& out, int tag, shared_string& text)
{
    // The zeros stay removed even when the tag does not match, while the element itself remains,
    // so a caller can probe for an optional element and then ask for the next one.
    skip_zero_bytes(text);
    if (text.length() < 2) {
        out = shared_string();
        return;
    }
    int first = uint8_t(text.at(0));
    if (first != tag && !(is_text_class(tag) && is_text_class(first))) {
        out = shared_string();
        return;
    }
    take_element(text, 0x0F, out);
}

void der_take_any(shared_string& text, int& tag, shared_string& content)
{
    skip_zero_bytes(text);
    if (text.length() < 2) {
        tag = 0;
        content = shared_string();
        return;
    }
    tag = uint8_t(text.at(0));
    take_element(text, 0x0F, content);
}

void read_certificate_der(shared_string& text, int& tag, shared_string& content)
{
    tag = 0;
    content = shared_string();
    if (text.length() < 2) {
        log_certificate("Certificate: Cannot read certificate", 0, false);
        text = shared_string();
        return;
    }
    int start = 0, length = 0;
    int64_t declared = 0;
    element_bounds(text, 0x7F, start, declared, length);
    // declared is 64 bits wide, so adding 2 to the saturated value does not wrap.
    if (declared + 2 > text.length()) {
        log_certificate("Certificate: Cannot read %d bytes of certificate",
                        declared > INT_MAX ? INT_MAX : int(declared), true);
        text = shared_string();
        return;
    }
    tag = uint8_t(text.at(0));
    take_element(text, 0x7F, content);
}

void der_encode(shared_string& out, int tag, const shared_string& content) { encode(out, tag, content, false); }

void der_encode16(shared_string& out, int tag, const shared_string& content) { encode(out, tag, content, true); }

shared_string der_element(int tag, const shared_string& content)
{
    shared_string out;
    encode(out, tag, content, true);
    return out;
}

int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second)
{
    static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return -1;
    int last = month_days[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
    if (day > last)
        return -1;
    // Second 60, a leap second, counts as the first second of the next minute: 23:59:60 gives the
    // same value as 00:00:00 of the following day.
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

shared_string asn1_time_element(int64_t seconds)
{
    // Rounds towards minus infinity, which keeps rest within 0 to 86399: for -1 days is -1 and
    // rest 86399, that is 23:59:59 on the day before the epoch.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    // Civil date of a day count (proleptic Gregorian).
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0) to February (11). Day count 0 gives doy 306 and mp 10, hence
    // January 1, and the year is raised by one for January and February.
    int64_t mp = (5 * doy + 2) / 153;
    int day = int(doy - (153 * mp + 2) / 5 + 1);
    int month = int(mp < 10 ? mp + 3 : mp - 9);
    int year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));

    char text[16];
    int pos = 0;
    // The two-digit form makes a text of 13 characters and the four-digit form one of 15, the
    // length by which parse_asn1_time recognises it.
    bool utc = year >= 1950 && year <= 2049;
    if (utc) {
        put_digits(text, year % 100, 2);
        pos = 2;
    } else {
        put_digits(text, year, 4);
        pos = 4;
    }
    put_digits(text + pos, month, 2);
    put_digits(text + pos + 2, day, 2);
    put_digits(text + pos + 4, int(rest / 3600), 2);
    put_digits(text + pos + 6, int(rest / 60 % 60), 2);
    put_digits(text + pos + 8, int(rest % 60), 2);
    text[pos + 10] = 'Z';
    return der_element(utc ? der_utc_time : der_generalized_time, shared_string(text, pos + 11));
}

time_ms parse_asn1_time(const shared_string& text)
{
    int year, pos;
    if (text.length() == 15) {
        int high = two_digits(text, 0), low = two_digits(text, 2);
        if (high < 0 || low < 0)
            return time_ms();
        year = high * 100 + low;
        pos = 4;
    } else {
        int yy = two_digits(text, 0);
        if (yy < 0)
            return time_ms();
        year = yy < 50 ? 2000 + yy : 1900 + yy;
        pos = 2;
    }
    int field[5];
    for (int i = 0; i < 5; ++i) {
        field[i] = two_digits(text, pos + 2 * i);
        if (field[i] < 0)
            return time_ms();
    }
    int64_t seconds = utc_seconds(year, field[0], field[1], field[2], field[3], field[4]);
    // A field out of range (-1), a time before the epoch and the epoch itself all end in the same
    // 0, so a caller cannot tell them apart.
    if (seconds <= 0)
        return time_ms();
    return time_ms(uint64_t(seconds) * 1000u);
}

} // namespace pbx
