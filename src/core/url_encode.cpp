/*
 * Converts between raw text and form encoding. url_encode measures the result first and then fills
 * a string of exactly that size, while form_decode appends byte by byte in a single pass.
 */
#include "core/url_encode.h"

#include "core/encoding.h"

namespace pbx {

namespace {

bool is_kept(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

} // namespace

shared_string url_encode(const shared_string& text)
{
    static const char digits[] = "0123456789abcdef";
    int n = text.length();
    int size = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text.at(i));
        size += is_kept(c) || c == ' ' ? 1 : 3;
    }
    // Equal sizes mean that no byte needs an escape, but blanks still have to become '+'.
    if (size == n) {
        // Nothing to escape except blanks: often nothing at all.
        bool blanks = false;
        for (int i = 0; i < n && !blanks; ++i)
            blanks = text.at(i) == ' ';
        if (!blanks)
            return text;
    }
    shared_string out(nullptr, size);
    char* p = out.extend(0);
    // Has to class every byte as the counting loop did, or p would run past size.
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text.at(i));
        if (is_kept(c)) {
            *p++ = char(c);
        } else if (c == ' ') {
            *p++ = '+';
        } else {
            *p++ = '%';
            *p++ = digits[c >> 4];
            *p++ = digits[c & 0xF];
        }
    }
    return out;
}

char form_escape_byte(char high, char low)
{
    const int h = hex_value(high);
    const int l = hex_value(low);
    // "%4z" gives 4 * 16 + 32 = 96; "%zz" gives 544, which the mask cuts to 32, a blank.
    return char(((h < 0 ? 32 : h) * 16 + (l < 0 ? 32 : l)) & 0xff);
}

shared_string form_decode(const shared_string& text)
{
    shared_string out;
    const int n = text.length();
    for (int i = 0; i < n; ++i) {
        const char c = text.at(i);
        if (c == '+') {
            out.append(' ');
        } else if (c == '&') {
            out.append('\n');
        } else if (c == '=') {
            out.append(':');
        } else if (c == '%' && i + 2 < n) {
            // The decoded byte is not looked at again, so "%26" yields a plain '&' and no line
            // feed.
            out.append(form_escape_byte(text.at(i + 1), text.at(i + 2)));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace pbx
