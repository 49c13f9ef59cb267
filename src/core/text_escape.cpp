#include "core/text_escape.h"

#include <cstring>

#include "core/string_bytes.h"

namespace pbx {

namespace {

// Length of the well-formed UTF-8 sequence at p[i], 0 when ill-formed.
int utf8_sequence(const unsigned char* p, int len, int i)
{
    const unsigned char b = p[i];
    if (b < 0x80)
        return 1;
    int n;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > len || p[i + 1] < lo || p[i + 1] > hi)
        return 0;
    for (int k = 2; k < n; ++k)
        if (p[i + k] < 0x80 || p[i + k] > 0xBF)
            return 0;
    return n;
}

// The escape of a byte below 0x20, quote or backslash; null for others.
const char* short_escape(unsigned char b)
{
    switch (b) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case 0x08:
        return "\\b";
    case 0x09:
        return "\\t";
    case 0x0A:
        return "\\n";
    case 0x0C:
        return "\\f";
    case 0x0D:
        return "\\r";
    default:
        return nullptr;
    }
}

void append_unicode_escape(shared_string& out, unsigned char b)
{
    static const char digits[] = "0123456789abcdef";
    const char text[7] = {'\\', 'u', '0', '0', digits[b >> 4], digits[b & 15], 0};
    out.append(text);
}

// The entity that stands for c in XML text; null for a byte that stands
// for itself.
const char* xml_entity(char c)
{
    static constexpr struct {
        char c;
        const char* entity;
    } entities[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
    // All five lie at or below '>': letters and most other bytes are
    // passed at once.
    if (static_cast<unsigned char>(c) > '>')
        return nullptr;
    for (const auto& e : entities)
        if (e.c == c)
            return e.entity;
    return nullptr;
}

// The escaped copy's buffer, starting with the first `clean` bytes of p that
// need no escape. A fresh buffer: a view of the text would let the text move
// when it dies.
shared_string escape_buffer(const void* p, int len, int clean)
{
    shared_string out;
    out.reserve(len + 16);
    std::memcpy(out.extend(clean), p, size_t(clean));
    return out;
}

} // namespace

shared_string json_escape(const shared_string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(string_bytes::of(text));
    const int len = text.length();
    // Most texts need nothing: then the text itself is the answer.
    int i = 0;
    for (; i < len; ++i) {
        if (p[i] < 0x20 || p[i] == '"' || p[i] == '\\')
            break;
        if (p[i] >= 0x80) {
            const int n = utf8_sequence(p, len, i);
            if (n == 0)
                return json_escape_latin1(text);
            i += n - 1;
        }
    }
    if (i == len)
        return text;
    shared_string out = escape_buffer(p, len, i);
    for (; i < len; ++i) {
        const unsigned char b = p[i];
        if (const char* e = short_escape(b)) {
            out.append(e);
        } else if (b < 0x20) {
            append_unicode_escape(out, b);
        } else if (b < 0x80) {
            out.append(char(b));
        } else {
            const int n = utf8_sequence(p, len, i);
            if (n == 0)
                return json_escape_latin1(text);
            for (int k = 0; k < n; ++k)
                out.append(char(p[i + k]));
            i += n - 1;
        }
    }
    return out;
}

shared_string json_escape_latin1(const shared_string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(string_bytes::of(text));
    const int len = text.length();
    shared_string out;
    out.reserve(len);
    for (int i = 0; i < len; ++i) {
        const unsigned char b = p[i];
        if (const char* e = short_escape(b))
            out.append(e);
        else if (b < 0x20 || b >= 0x7F)
            append_unicode_escape(out, b);
        else
            out.append(char(b));
    }
    return out;
}

shared_string xml_escape(const shared_string& text)
{
    const char* p = string_bytes::of(text);
    const int len = text.length();
    int i = 0;
    while (i < len && !xml_entity(p[i]))
        ++i;
    if (i == len)
        return text;
    shared_string out = escape_buffer(p, len, i);
    for (; i < len; ++i) {
        if (const char* e = xml_entity(p[i]))
            out.append(e);
        else
            out.append(p[i]);
    }
    return out;
}

} // namespace pbx
