#include "core/format_text.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/string_bytes.h"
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
    // A string argument of up to short_string_bytes, its bytes copied into
    // the slot: taking and releasing it changes no shared string, so it
    // costs no pool lock once the threads run. Formatted as type 3.
    type_short_string = 9,
};

constexpr int short_string_bytes = 64;

struct format_argument {
    uint32_t type;
    uint32_t length; // type 9: bytes in storage
    union {
        int64_t i;
        uint64_t u;
        const char* text;
        shared_string* str; // types 3 and 8: the string built in storage
    };
    // The string of types 3 and 8 lives in the slot itself, which saves an
    // allocation per argument: slots never move while their thread runs,
    // and every slot taken is released by the formatting call that uses it.
    alignas(shared_string) unsigned char storage[short_string_bytes];
};
static_assert(sizeof(shared_string) <= short_string_bytes);

constexpr int slot_count = 256;

// Zero when the thread starts; trivially destructible, so it needs no
// thread-exit work (no slot is in use between formatting calls).
struct format_slot_table {
    int count;
    format_argument slots[slot_count];
};

thread_local format_slot_table table;

bool owns_string(const format_argument& a) { return a.type == type_string || a.type == type_list; }

bool is_string(const format_argument& a) { return a.type == type_string || a.type == type_short_string; }

// The bytes of a string argument (types 3 and 9) and of a list (type 8).
struct arg_bytes {
    const char* p;
    int n;
};
arg_bytes format_text_bytes_of(const format_argument& a)
{
    if (a.type == type_short_string)
        return {reinterpret_cast<const char*>(a.storage), int(a.length)};
    return {string_bytes::of(*a.str), a.str->length()};
}

// The argument's string itself (a new string for type 9).
shared_string string_of(const format_argument& a)
{
    if (a.type == type_short_string)
        return shared_string(reinterpret_cast<const char*>(a.storage), int(a.length));
    return *a.str;
}

void drop_string(format_argument& a)
{
    if (owns_string(a)) {
        a.str->~shared_string();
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

// Collects a formatted text in a small buffer of its own and hands it to the
// output string in few pieces: once the threads run, every change of a
// shared string takes the pool lock, so a short text reaches its string in
// one step at the end. String arguments are this thread's own views, so
// their bytes are read without the lock.
class text_sink {
public:
    enum mode { replace, append };
    // With replace, out is emptied when the first bytes reach it (or by
    // finish); estimate sizes its block then.
    text_sink(shared_string& out, mode m, int estimate = 0) : out_(out), emptied_(m == append), estimate_(estimate) {}
    text_sink(const text_sink&) = delete;
    text_sink& operator=(const text_sink&) = delete;

    void put(const char* p, int n)
    {
        if (n <= 0)
            return;
        if (used_ + n > int(sizeof buf_)) {
            flush();
            if (n > int(sizeof buf_)) {
                write_out(p, n);
                return;
            }
        }
        std::memcpy(buf_ + used_, p, size_t(n));
        used_ += n;
    }
    void put(char c)
    {
        if (used_ == int(sizeof buf_))
            flush();
        buf_[used_++] = c;
    }
    void put(const shared_string& s) { put(string_bytes::of(s), s.length()); }
    void fill(char c, int n)
    {
        while (n > 0) {
            if (used_ == int(sizeof buf_))
                flush();
            int k = std::min(n, int(sizeof buf_) - used_);
            std::memset(buf_ + used_, c, size_t(k));
            used_ += k;
            n -= k;
        }
    }
    void flush()
    {
        if (used_ == 0)
            return;
        write_out(buf_, used_);
        used_ = 0;
    }
    // Everything to out (emptied even when nothing was written).
    void finish()
    {
        flush();
        if (!emptied_)
            out_.clear();
        emptied_ = true;
    }

private:
    void write_out(const char* p, int n)
    {
        if (!emptied_) {
            out_.clear();
            out_.reserve(std::max(n, estimate_));
            emptied_ = true;
        }
        int at = out_.length();
        std::memcpy(out_.extend(n) + at, p, size_t(n));
    }

    shared_string& out_;
    bool emptied_;
    int estimate_;
    int used_ = 0;
    char buf_[256];
};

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

void append_hex_string(text_sink& out, arg_bytes s)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < s.n; ++i) {
        unsigned char c = static_cast<unsigned char>(s.p[i]);
        out.put(digits[c >> 4]);
        out.put(digits[c & 0xF]);
    }
}

// Appends text, filled to width: zeros behind a leading minus sign, or
// blanks in front.
void append_padded(text_sink& out, const char* p, int n, int width, bool zero)
{
    int fill = width - n;
    if (fill > 0) {
        if (zero) {
            if (n > 0 && p[0] == '-') {
                out.put(p, 1);
                ++p;
                --n;
            }
            out.fill('0', fill);
        } else {
            out.fill(' ', fill);
        }
    }
    out.put(p, n);
}

// Whether the conversion (j, m or r) leaves these bytes as they are, so that
// no string need be made to escape them.
bool format_text_needs_no_escape(char conversion, arg_bytes s)
{
    for (int i = 0; i < s.n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s.p[i]);
        if (c < 0x20 || c >= 0x80)
            return false;
        if (conversion == 'j' && (c == '"' || c == '\\'))
            return false;
        if (conversion == 'm' && (c == '&' || c == '<' || c == '>' || c == '"' || c == '\''))
            return false;
        if (conversion == 'r' && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '-' || c == '.' || c == '_'))
            return false;
    }
    return true;
}

void format_text_append_text(text_sink& out, const char* text)
{
    if (text)
        out.put(text, int(std::strlen(text)));
}

void append_bool(text_sink& out, bool b) { format_text_append_text(out, b ? "true" : "false"); }

// The decimal of an int or unsigned slot; nothing for other types.
void append_decimal_32(text_sink& out, const format_argument& a)
{
    char buf[24];
    char* end = buf + sizeof buf;
    char* p;
    if (a.type == type_int)
        p = put_signed(end, int32_t(a.i));
    else if (a.type == type_unsigned)
        p = put_unsigned(end, uint32_t(a.u));
    else
        return;
    out.put(p, int(end - p));
}

} // namespace

namespace {

// Fills the next slot with a plain value; returns its index.
int take_value(uint32_t type, uint64_t bits)
{
    format_argument& a = take_slot();
    a.type = type;
    a.u = bits;
    return taken();
}

} // namespace

int format_arg_int(int32_t value) { return take_value(type_int, uint64_t(int64_t(value))); }
int format_arg_unsigned(uint32_t value) { return take_value(type_unsigned, value); }
int format_arg_char(char value) { return take_value(type_char, uint64_t(int64_t(static_cast<signed char>(value)))); }
int format_arg_bool(bool value) { return take_value(type_bool, value ? 1 : 0); }
int format_arg_int64(int64_t value) { return take_value(type_int64, uint64_t(value)); }
int format_arg_uint64(uint64_t value) { return take_value(type_uint64, value); }

int format_arg_text(const char* text)
{
    format_argument& a = take_slot();
    a.type = type_text;
    a.text = text;
    return taken();
}

int format_arg_string(const shared_string& value)
{
    format_argument& a = take_slot();
    const int n = value.length();
    if (n <= short_string_bytes) {
        if (n > 0)
            std::memcpy(a.storage, string_bytes::of(value), size_t(n));
        a.length = uint32_t(n);
        a.type = type_short_string;
    } else {
        a.str = new (a.storage) shared_string(value);
        a.type = type_string;
    }
    return taken();
}

int format_arg_list(const std::vector<shared_string>& elements)
{
    format_argument& a = take_slot();
    shared_string* s = new (a.storage) shared_string();
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i != 0)
            s->append(',');
        s->append(elements[i]);
    }
    a.str = s;
    a.type = type_list;
    return taken();
}

int format_slots_in_use() { return table.count; }

namespace {

void placeholder(text_sink& out, char conversion, int width, bool zero, int slot)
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
        case type_string:
        case type_short_string: {
            const arg_bytes s = format_text_bytes_of(a);
            append_padded(out, s.p, s.n, width, zero);
            return;
        }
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
        out.put(p, int(end - p));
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
        case type_short_string: {
            // Hex digits never start with a minus sign: any fill goes in front.
            const arg_bytes s = format_text_bytes_of(a);
            out.fill(zero ? '0' : ' ', width - 2 * s.n);
            append_hex_string(out, s);
            return;
        }
        default: return;
        }
        append_padded(out, p, int(end - p), width, zero);
        return;

    case 's':
        switch (a.type) {
        case type_string:
        case type_short_string: {
            const arg_bytes s = format_text_bytes_of(a);
            out.put(s.p, s.n);
            return;
        }
        case type_text: format_text_append_text(out, a.text); return;
        case type_bool: append_bool(out, a.i != 0); return;
        case type_char: out.put(char(a.i)); return;
        case type_int:
            p = put_signed(end, int32_t(a.i));
            out.put(p, int(end - p));
            return;
        default: return;
        }

    // The escaping placeholders: strings escaped, booleans as true or false,
    // int and unsigned as decimal.
    case 'm':
    case 'r':
    case 'j':
        if (is_string(a)) {
            if (conversion == 'j')
                out.put('"');
            const arg_bytes s = format_text_bytes_of(a);
            if (format_text_needs_no_escape(conversion, s))
                out.put(s.p, s.n);
            else if (conversion == 'j')
                out.put(json_escape(string_of(a)));
            else
                out.put(conversion == 'm' ? xml_escape(string_of(a)) : url_encode(string_of(a)));
            if (conversion == 'j')
                out.put('"');
        } else if (a.type == type_list && conversion == 'j') {
            out.put('[');
            out.put(*a.str);
            out.put(']');
        } else if (a.type == type_bool) {
            append_bool(out, a.i != 0);
        } else {
            append_decimal_32(out, a);
        }
        return;

    default: return;
    }
}

// A first guess at the length of the text, so that the output string grows
// once at most.
int estimated_length(int format_length, const int* indices, int count)
{
    int64_t n = format_length;
    for (int i = 0; i < count; ++i) {
        int slot = indices[i];
        if (slot >= 0 && slot < slot_count && (owns_string(table.slots[slot]) || is_string(table.slots[slot])))
            n += format_text_bytes_of(table.slots[slot]).n + 2;
        else
            n += 20;
    }
    return int(std::min<int64_t>(n, 1 << 16));
}

// The formatting loop shared by both entry points. next_index gives the
// index for the next placeholder, or -1 when none is left.
template <class Next>
void format_into(text_sink& out, const char* p, const char* end, bool keep_trailing_percent,
                 Next next_index)
{
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '%')
            ++p;
        out.put(run, int(p - run));
        if (p == end)
            return;
        ++p; // the '%'
        if (p == end) {
            if (keep_trailing_percent)
                out.put('%');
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
        case 'r': placeholder(out, conversion, width, zero, next_index()); break;
        case '%': out.put('%'); break;
        default: break; // dropped, and no argument taken
        }
    }
}

} // namespace

void format_placeholder(shared_string& out, char conversion, int width, bool zero, int slot)
{
    text_sink sink(out, text_sink::append);
    placeholder(sink, conversion, width, zero, slot);
    sink.finish();
}

shared_string& format_text_list(shared_string& out, const char* format, int n, const int* indices,
                                int count)
{
    int length = format ? int(std::strlen(format)) : 0;
    text_sink sink(out, text_sink::replace, estimated_length(length, indices, count));
    if (format) {
        int next = 0;
        format_into(sink, format, format + length, false, [&] { return next < count ? indices[next++] : -1; });
    }
    sink.finish();
    release_top(n);
    return out;
}

shared_string& format_text_from(shared_string& out, const shared_string& format,
                                const std::vector<int>& indices)
{
    // The format may be out itself: hold on to it before out is emptied.
    // data() pins its buffer, which only keeps it from being relocated.
    shared_string f(format);
    text_sink sink(out, text_sink::replace);
    size_t next = 0;
    const char* p = f.data();
    format_into(sink, p, p + f.length(), true, [&] { return next < indices.size() ? indices[next++] : -1; });
    sink.finish();
    for (size_t i = 0; i < indices.size() && table.count > 0; ++i) {
        --table.count;
        int slot = indices[i];
        if (slot >= 0 && slot < slot_count)
            drop_string(table.slots[slot]);
    }
    return out;
}

} // namespace pbx
