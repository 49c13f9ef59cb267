#include "core/format_text.h"

#include <cstring>

#include "core/text_escape.h"
#include "core/url_encode.h"

namespace pbx {

namespace {

enum arg_type : uint32_t {
    type_int = 0,
    type_unsigned = 1,
    type_char = 2,
    type_string = 3,
    type_text = 4,
    type_bool = 5,
    type_int64 = 6,
    type_uint64 = 7,
    type_list = 8,
};

struct format_argument {
    uint32_t type;
    union {
        int64_t i;
        uint64_t u;
        const char* text;
        shared_string* str;
    };
};

constexpr int slot_count = 256;

// Zero when the thread starts; trivially destructible, so it needs no
// thread-exit work.
struct format_slot_table {
    int count;
    format_argument slots[slot_count];
};

thread_local format_slot_table table;

bool owns_string(const format_argument& a) { return a.type == type_string || a.type == type_list; }

void drop_string(format_argument& a)
{
    if (owns_string(a)) {
        delete a.str;
        a.type = type_int;
        a.i = 0;
    }
}

format_argument& take_slot()
{
    if (table.count >= slot_count)
        table.count = slot_count - 1;
    format_argument& a = table.slots[table.count];
    drop_string(a); // a 257th argument overwrites slot 255
    return a;
}

// The index of the slot just filled.
int taken() { return table.count++; }

void release_top(int n)
{
    for (; n > 0 && table.count > 0; --n) {
        --table.count;
        drop_string(table.slots[table.count]);
    }
}

// Widths beyond this gain nothing and would only exhaust memory.
constexpr int max_width = 1 << 20;

void append_bytes(shared_string& out, const char* p, int n)
{
    if (n <= 0)
        return;
    int at = out.length();
    std::memcpy(out.extend(n) + at, p, size_t(n));
}

void append_fill(shared_string& out, char c, int n)
{
    if (n <= 0)
        return;
    int at = out.length();
    std::memset(out.extend(n) + at, c, size_t(n));
}

// Decimal digits of v written backwards ending at end; returns the start.
char* put_unsigned(char* end, uint64_t v)
{
    do {
        *--end = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

char* put_signed(char* end, int64_t v)
{
    uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    char* p = put_unsigned(end, magnitude);
    if (v < 0)
        *--p = '-';
    return p;
}

// Two upper-case hex digits per byte, from the most significant non-zero
// byte down (0 gives no digits).
char* put_hex_bytes(char* end, uint32_t v)
{
    static const char digits[] = "0123456789ABCDEF";
    while (v != 0) {
        *--end = digits[v & 0xF];
        *--end = digits[(v >> 4) & 0xF];
        v >>= 8;
    }
    return end;
}

void append_hex_string(shared_string& out, const shared_string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    int n = s.length();
    if (n == 0)
        return;
    int at = out.length();
    char* p = out.extend(2 * n) + at;
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s.at(i));
        *p++ = digits[c >> 4];
        *p++ = digits[c & 0xF];
    }
}

// Appends text, filled to width: zeros behind a leading minus sign, or
// blanks in front.
void append_padded(shared_string& out, const char* p, int n, int width, bool zero)
{
    int fill = width - n;
    if (fill > 0) {
        if (zero) {
            if (n > 0 && p[0] == '-') {
                append_bytes(out, p, 1);
                ++p;
                --n;
            }
            append_fill(out, '0', fill);
        } else {
            append_fill(out, ' ', fill);
        }
    }
    append_bytes(out, p, n);
}

void append_padded_string(shared_string& out, const shared_string& s, int width, bool zero)
{
    if (width <= s.length()) {
        out.append(s);
        return;
    }
    // A string shorter than its width is short: a private copy is cheap.
    char buf[64];
    int n = s.length();
    if (n > int(sizeof buf)) {
        out.append(s);
        return;
    }
    for (int i = 0; i < n; ++i)
        buf[i] = s.at(i);
    append_padded(out, buf, n, width, zero);
}

void append_text(shared_string& out, const char* text)
{
    if (text)
        append_bytes(out, text, int(std::strlen(text)));
}

void append_bool(shared_string& out, bool b) { append_text(out, b ? "true" : "false"); }

// The decimal of an int or unsigned slot (the common form of %m, %j, %r).
bool append_decimal_32(shared_string& out, const format_argument& a)
{
    char buf[24];
    char* end = buf + sizeof buf;
    char* p;
    if (a.type == type_int)
        p = put_signed(end, int32_t(a.i));
    else if (a.type == type_unsigned)
        p = put_unsigned(end, uint32_t(a.u));
    else
        return false;
    append_bytes(out, p, int(end - p));
    return true;
}

} // namespace

int format_arg_int(int32_t value)
{
    format_argument& a = take_slot();
    a.type = type_int;
    a.i = value;
    return taken();
}

int format_arg_unsigned(uint32_t value)
{
    format_argument& a = take_slot();
    a.type = type_unsigned;
    a.u = value;
    return taken();
}

int format_arg_char(char value)
{
    format_argument& a = take_slot();
    a.type = type_char;
    a.i = static_cast<signed char>(value);
    return taken();
}

int format_arg_text(const char* text)
{
    format_argument& a = take_slot();
    a.type = type_text;
    a.text = text;
    return taken();
}

int format_arg_bool(bool value)
{
    format_argument& a = take_slot();
    a.type = type_bool;
    a.i = value ? 1 : 0;
    return taken();
}

int format_arg_int64(int64_t value)
{
    format_argument& a = take_slot();
    a.type = type_int64;
    a.i = value;
    return taken();
}

int format_arg_uint64(uint64_t value)
{
    format_argument& a = take_slot();
    a.type = type_uint64;
    a.u = value;
    return taken();
}

int format_arg_string(const shared_string& value)
{
    shared_string* s = new shared_string(value);
    format_argument& a = take_slot();
    a.type = type_string;
    a.str = s;
    return taken();
}

int format_arg_list(const std::vector<shared_string>& elements)
{
    shared_string* s = new shared_string();
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i != 0)
            s->append(',');
        s->append(elements[i]);
    }
    format_argument& a = take_slot();
    a.type = type_list;
    a.str = s;
    return taken();
}

int format_slots_in_use() { return table.count; }

void format_placeholder(shared_string& out, char conversion, int width, bool zero, int slot)
{
    if (slot < 0 || slot >= slot_count)
        return;
    const format_argument& a = table.slots[slot];
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;

    switch (conversion) {
    case 'd':
        switch (a.type) {
        case type_int:
        case type_char:
        case type_int64: p = put_signed(end, a.i); break;
        case type_unsigned:
        case type_uint64: p = put_unsigned(end, a.u); break;
        case type_string: append_padded_string(out, *a.str, width, zero); return;
        default: return;
        }
        append_padded(out, p, int(end - p), width, zero);
        return;

    case 'u':
        switch (a.type) {
        case type_int: p = put_unsigned(end, uint32_t(int32_t(a.i))); break;
        case type_char: p = put_unsigned(end, uint8_t(a.i)); break;
        case type_unsigned:
        case type_int64:
        case type_uint64: p = put_unsigned(end, a.u); break;
        default: return;
        }
        append_bytes(out, p, int(end - p));
        return;

    case 'x':
    case 'X':
        switch (a.type) {
        case type_int:
        case type_unsigned: p = put_hex_bytes(end, uint32_t(a.u)); break;
        case type_char:
            p = end - 2;
            p[0] = "0123456789ABCDEF"[uint8_t(a.i) >> 4];
            p[1] = "0123456789ABCDEF"[uint8_t(a.i) & 0xF];
            break;
        case type_string:
            if (width <= 2 * a.str->length()) {
                append_hex_string(out, *a.str);
            } else {
                shared_string hex;
                append_hex_string(hex, *a.str);
                append_padded_string(out, hex, width, zero);
            }
            return;
        default: return;
        }
        append_padded(out, p, int(end - p), width, zero);
        return;

    case 's':
        switch (a.type) {
        case type_string: out.append(*a.str); return;
        case type_text: append_text(out, a.text); return;
        case type_bool: append_bool(out, a.i != 0); return;
        case type_char: out.append(char(a.i)); return;
        case type_int:
            p = put_signed(end, int32_t(a.i));
            append_bytes(out, p, int(end - p));
            return;
        default: return;
        }

    case 'm':
        if (a.type == type_string)
            out.append(xml_escape(*a.str));
        else if (a.type == type_bool)
            append_bool(out, a.i != 0);
        else
            append_decimal_32(out, a);
        return;

    case 'j':
        if (a.type == type_string) {
            out.append('"');
            out.append(json_escape(*a.str));
            out.append('"');
        } else if (a.type == type_list) {
            out.append('[');
            out.append(*a.str);
            out.append(']');
        } else if (a.type == type_bool) {
            append_bool(out, a.i != 0);
        } else {
            append_decimal_32(out, a);
        }
        return;

    case 'r':
        if (a.type == type_string)
            out.append(url_encode(*a.str));
        else if (a.type == type_bool)
            append_bool(out, a.i != 0);
        else
            append_decimal_32(out, a);
        return;

    default: return;
    }
}

namespace {

// The formatting loop shared by both entry points. next_index gives the
// index for the next placeholder, or -1 when none is left.
template <class Next>
void format_into(shared_string& out, const char* p, const char* end, bool keep_trailing_percent,
                 Next next_index)
{
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '%')
            ++p;
        append_bytes(out, run, int(p - run));
        if (p == end)
            return;
        ++p; // the '%'
        if (p == end) {
            if (keep_trailing_percent)
                out.append('%');
            return;
        }
        bool zero = *p == '0';
        int width = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            width = width * 10 + (*p - '0');
            if (width > max_width)
                width = max_width;
            ++p;
        }
        if (p == end)
            return;
        char conversion = *p++;
        switch (conversion) {
        case 'd':
        case 'u':
        case 's':
        case 'x':
        case 'X':
        case 'm':
        case 'j':
        case 'r': format_placeholder(out, conversion, width, zero, next_index()); break;
        case '%': out.append('%'); break;
        default: break; // dropped, and no argument taken
        }
    }
}

} // namespace

shared_string& format_text_list(shared_string& out, const char* format, int n, const int* indices,
                                int count)
{
    out.clear();
    if (format) {
        int next = 0;
        format_into(out, format, format + std::strlen(format), false,
                    [&] { return next < count ? indices[next++] : -1; });
    }
    release_top(n);
    return out;
}

shared_string& format_text_from(shared_string& out, const shared_string& format,
                                const std::vector<int>& indices)
{
    // The format may be out itself: hold on to it before out is emptied.
    // data() pins its buffer, which only keeps it from being relocated.
    shared_string f(format);
    out.clear();
    size_t next = 0;
    const char* p = f.data();
    format_into(out, p, p + f.length(), true,
                [&] { return next < indices.size() ? indices[next++] : -1; });
    for (size_t i = 0; i < indices.size() && table.count > 0; ++i) {
        --table.count;
        int slot = indices[i];
        if (slot >= 0 && slot < slot_count)
            drop_string(table.slots[slot]);
    }
    return out;
}

} // namespace pbx
