#include "core/url_encode.h"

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

} // namespace pbx
