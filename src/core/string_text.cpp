// Text operations of shared_string: numbers, fields, lines and parameters,
// trimming, case, replacement and byte masks. Views share the buffer.
#include "core/decimal_int.h"
#include "core/shared_string.h"
#include "core/shared_string_lock.h"
#include "core/string_bytes.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/shared_string_lock.h"

namespace pbx {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool string_text_is_digit(char c) { return c >= '0' && c <= '9'; }
// The first index from i on that holds no blank.
int skip_blanks(const char* p, int len, int i)
{
    while (i < len && is_blank(p[i]))
        ++i;
    return i;
}

// The first index past the leading blanks and one sign byte, if there.
int skip_blanks_and_sign(const char* p, int len, char sign)
{
    int i = skip_blanks(p, len, 0);
    if (i < len && p[i] == sign)
        ++i;
    return i;
}

// The value of the digits from p[i] on, leaving i past them; wraps like
// 32-bit two's complement, without overflow.
uint32_t read_digits(const char* p, int len, int& i)
{
    uint32_t value = 0;
    for (; i < len && string_text_is_digit(p[i]); ++i)
        value = value * 10 + uint32_t(p[i] - '0');
    return value;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool string_text_equal_nocase(const char* a, int na, const char* b, int nb)
{
    if (na != nb)
        return false;
    for (int i = 0; i < na; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Membership table of a separator or trim set.
struct byte_set {
    bool has[256] = {};
    byte_set(const char* p, int n)
    {
        for (int i = 0; i < n; ++i)
            has[static_cast<unsigned char>(p[i])] = true;
    }
    bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
};

struct single_byte {
    char c;
    bool operator()(char x) const { return x == c; }
};

// Start of field n (after at least min_steps steps), or -1 when the field is
// missing.
template <class Sep>
int field_start(const char* p, int len, int n, int min_steps, Sep is_sep)
{
    int i = 0;
    while (i < len && is_sep(p[i]))
        ++i;
    if (i == len)
        return -1;
    for (int step = std::max(n, min_steps); step > 0; --step) {
        while (i < len && !is_sep(p[i]))
            ++i;
        if (i == len)
            return -1;
        while (i < len && is_sep(p[i]))
            ++i;
        if (i == len)
            return -1;
    }
    return i;
}

// Index of the first CR or LF at or after i; len when none.
int find_break(const char* p, int i, int len)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= len; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
        if (hits)
            return i + __builtin_ctz(unsigned(hits));
    }
#endif
    while (i < len && p[i] != '\r' && p[i] != '\n')
        ++i;
    return i;
}

// Position just behind the first line end at or after from; len when none.
int line_end_from(const char* p, int len, int from, bool fold)
{
    int i = from;
    while ((i = find_break(p, i, len)) < len) {
        if (p[i] == '\r') {
            if (i + 1 < len && p[i + 1] == '\n') {
                if (fold && i + 2 < len && is_blank(p[i + 2])) {
                    i += 2;  // folded header line: it goes on
                    continue;
                }
                return i + 2;
            }
            return i + 1;
        }
        return i + 1 < len && p[i + 1] == '\r' ? i + 2 : i + 1;
    }
    return len;
}

// End of a line without its trailing CR and LF bytes.
int strip_line_end(const char* p, int from, int to)
{
    while (to > from && (p[to - 1] == '\r' || p[to - 1] == '\n'))
        --to;
    return to;
}

locale_t c_locale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

} // namespace

shared_string shared_string::slice(int from, int to) const
{
    shared_string result;
    if (from < to)
        under_ring_lock<slice_locked>(*this, this, &result, from, to);
    return result;
}

void shared_string::append_bytes(const char* p, int n)
{
    if (n <= 0)
        return;
    char* out = extend(n);
    std::memcpy(out + (end - start) - n, p, size_t(n));
}

// ---- numbers -------------------------------------------------------------------

int32_t shared_string::to_int() const { return decimal_int(bytes(), length()); }

int32_t decimal_int(const char* p, int len)
{
    int i = skip_blanks(p, len, 0);
    if (i == len)
        return 0;
    if (p[i] == '+' && ++i == len)
        return 0;
    const bool negative = p[i] == '-';
    if (negative)
        ++i;
    const int first_digit = i;
    const uint32_t value = read_digits(p, len, i);
    if (i == first_digit)
        return 0;
    return int32_t(negative ? 0u - value : value);
}

uint32_t shared_string::to_unsigned() const
{
    const char* p = bytes();
    const int len = length();
    int i = skip_blanks_and_sign(p, len, '+');
    return read_digits(p, len, i);
}

double shared_string::to_double() const
{
    const int len = length();
    if (len == 0)
        return 0;
    char small[64];
    std::string large;
    char* text = small;
    if (len >= int(sizeof small)) {
        large.resize(size_t(len));
        text = large.data();
    }
    std::memcpy(text, bytes(), size_t(len));
    text[len] = 0;
    return strtod_l(text, nullptr, c_locale());
}

bool shared_string::is_number() const
{
    const char* p = bytes();
    const int len = length();
    int i = skip_blanks_and_sign(p, len, '-');
    const int first_digit = i;
    while (i < len && string_text_is_digit(p[i]))
        ++i;
    if (i == first_digit)
        return false;
    return skip_blanks(p, len, i) == len;
}

// ---- fields ----------------------------------------------------------------------

shared_string shared_string::field(int n, char c) const
{
    const char* p = bytes();
    const int len = length();
    const int from = field_start(p, len, n, 0, single_byte{c});
    if (from < 0)
        return shared_string();
    int to = from;
    while (to < len && p[to] != c && p[to] != '\r' && p[to] != '\n')
        ++to;
    return slice(from, to);
}

shared_string shared_string::rest(int n, char c) const
{
    const int len = length();
    const int from = field_start(bytes(), len, n, 1, single_byte{c});
    return from < 0 ? shared_string() : slice(from, len);
}

shared_string shared_string::field_by_set(int n, const shared_string& set) const
{
    const char* p = bytes();
    const int len = length();
    const byte_set sep(set.bytes(), set.length());
    const int from = field_start(p, len, n, 0, sep);
    if (from < 0)
        return shared_string();
    int to = from;
    while (to < len && !sep(p[to]))
        ++to;
    return slice(from, to);
}

shared_string shared_string::rest_by_set(int n, const shared_string& set) const
{
    const int len = length();
    const int from = field_start(bytes(), len, n, 1, byte_set(set.bytes(), set.length()));
    return from < 0 ? shared_string() : slice(from, len);
}

// ---- lines -------------------------------------------------------------------------

int shared_string::line_end(int n, bool fold) const
{
    if (n <= 0)
        return 0;
    const char* p = bytes();
    const int len = length();
    int at = 0;
    while (n-- > 0 && at < len)
        at = line_end_from(p, len, at, fold);
    return at;
}

shared_string shared_string::next_line()
{
    shared_string line;
    ring_guard guard(*this);  // this string's offsets change
    const int len = length();
    if (len == 0)
        return line;
    const char* p = bytes();
    const int at = line_end_from(p, len, 0, false);
    const int to = strip_line_end(p, 0, at);
    if (to > 0) {
        line.join_behind(*this);
        line.start = start;
        line.end = start + to;
    }
    if (at == len)
        release();
    else
        start += at;
    return line;
}

namespace {

struct line_match {
    int from = -1;     // line start, -1 when no line matched
    int to = 0;        // line end without CR and LF
    int value_at = 0;  // behind the untrimmed name and its separator
};

line_match match_parameter(const char* p, int len, const char* name, int name_len, const char* alt,
                           int alt_len, char c, const byte_set& trim)
{
    line_match m;
    // Field 0 ends at c, CR or LF, so unless c itself is CR or LF it can be
    // read before the line end is known: lines that do not match are passed
    // over with one search for their end.
    const bool line_first = c == '\r' || c == '\n';
    // A non-empty name also needs the field's first byte to be its first letter.
    const bool quick = !line_first && name_len > 0;
    const char first = name_len > 0 ? lower(name[0]) : 0;
    const char alt_first = alt_len > 0 ? lower(alt[0]) : first;
    for (int at = 0; at < len;) {
        int next = line_first ? line_end_from(p, len, at, true) : -1;
        const int limit = line_first ? strip_line_end(p, at, next) : len;
        int a = at;
        while (a < limit && p[a] == c)
            ++a;
        if (quick) {
            int f = a;
            while (f < len && trim(p[f]) && p[f] != c && p[f] != '\r' && p[f] != '\n')
                ++f;
            const char x = f < len ? lower(p[f]) : 0;
            if (x != first && x != alt_first) {
                at = line_end_from(p, len, at, true);
                continue;
            }
        }
        int b = a;
        while (b < limit && p[b] != c && p[b] != '\r' && p[b] != '\n')
            ++b;
        const int untrimmed = b - a;
        while (a < b && trim(p[a]))
            ++a;
        while (b > a && trim(p[b - 1]))
            --b;
        const bool hit = string_text_equal_nocase(p + a, b - a, name, name_len) ||
                         (alt_len > 0 && string_text_equal_nocase(p + a, b - a, alt, alt_len));
        if (next < 0)
            next = line_end_from(p, len, at, true);
        if (hit) {
            m.from = at;
            m.to = strip_line_end(p, at, next);
            m.value_at = at + untrimmed + 1;
            return m;
        }
        at = next;
    }
    return m;
}

} // namespace

shared_string shared_string::find_parameter(const shared_string& name, const shared_string& alt, char c,
                                            const shared_string& trim) const
{
    const line_match m = match_parameter(bytes(), length(), name.bytes(), name.length(), alt.bytes(),
                                         alt.length(), c, byte_set(trim.bytes(), trim.length()));
    return m.from < 0 ? shared_string() : slice(m.from, m.to);
}

shared_string shared_string::get_parameter(const shared_string& name, const shared_string& alt, char c,
                                           const shared_string& trim) const
{
    const char* p = bytes();
    const byte_set trims(trim.bytes(), trim.length());
    const line_match m =
        match_parameter(p, length(), name.bytes(), name.length(), alt.bytes(), alt.length(), c, trims);
    if (m.from < 0)
        return shared_string();
    int a = m.value_at;
    int b = m.to;
    while (a < b && trims(p[a]))
        ++a;
    while (b > a && trims(p[b - 1]))
        --b;
    return slice(a, b);
}

shared_string shared_string::get_parameter(const shared_string& name, char c, const shared_string& trim) const
{
    return get_parameter(name, shared_string(), c, trim);
}

// ---- trimming -------------------------------------------------------------------

namespace {

// s without the bytes that match at its front and, with both_ends, at its
// back; s itself when none match.
template <class Match>
shared_string trimmed(const shared_string& s, bool both_ends, Match match)
{
    const char* p = string_bytes::of(s);
    const int len = s.length();
    int a = 0;
    int b = len;
    while (a < b && match(p[a]))
        ++a;
    while (both_ends && b > a && match(p[b - 1]))
        --b;
    return a == 0 && b == len ? s : s.substr(a, b - a);
}

} // namespace

shared_string shared_string::trim_set(const shared_string& set) const
{
    return set.empty() ? *this : trimmed(*this, true, byte_set(set.bytes(), set.length()));
}

shared_string shared_string::trim_set_left(const shared_string& set) const
{
    return set.empty() ? *this : trimmed(*this, false, byte_set(set.bytes(), set.length()));
}

shared_string shared_string::trim_char(char c) const
{
    return trimmed(*this, true, [c](char x) { return x == c; });
}

shared_string shared_string::trim_char_left(char c) const
{
    return trimmed(*this, false, [c](char x) { return x == c; });
}

shared_string shared_string::trim_cr() const
{
    const char* p = bytes();
    const int len = length();
    int b = len;
    while (b > 0 && p[b - 1] == '\r')
        --b;
    return b == len ? *this : slice(0, b);
}

// ---- case, replacement, masks, tests ------------------------------------------

namespace {

template <class Map>
shared_string mapped(const shared_string& s, const char* p, Map map)
{
    const int len = s.length();
    int first = 0;
    while (first < len && map(p[first]) == p[first])
        ++first;
    if (first == len)
        return s;
    shared_string out(p, len);
    char* w = out.extend(0);
    for (int i = first; i < len; ++i)
        w[i] = map(w[i]);
    return out;
}

} // namespace

shared_string shared_string::to_lower() const { return mapped(*this, bytes(), lower); }

shared_string shared_string::to_upper() const { return mapped(*this, bytes(), upper); }

shared_string shared_string::replace_all(const shared_string& search, const shared_string& replacement) const
{
    const int n = search.length();
    if (n == 0)
        return *this;
    const std::string_view text(bytes(), size_t(length()));
    const std::string_view needle(search.bytes(), size_t(n));
    size_t hit = text.find(needle);
    if (hit == std::string_view::npos)
        return *this;
    shared_string out;
    size_t at = 0;
    for (; hit != std::string_view::npos; hit = text.find(needle, at)) {
        out.append_bytes(text.data() + at, int(hit - at));
        out.append(replacement);
        at = hit + size_t(n);
    }
    out.append_bytes(text.data() + at, int(text.size() - at));
    return out;
}

namespace {

template <class Op>
shared_string masked(const char* a, int la, const char* b, int lb, Op op)
{
    const int n = std::max(la, lb);
    const int both = std::min(la, lb);
    shared_string out(nullptr, n);
    char* w = out.extend(0);
    for (int i = 0; i < both; ++i)
        w[i] = char(op(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i])));
    if (n > both)
        std::memset(w + both, 0, size_t(n - both));
    return out;
}

} // namespace

shared_string shared_string::bitwise_and(const shared_string& other) const
{
    return masked(bytes(), length(), other.bytes(), other.length(), [](unsigned x, unsigned y) { return x & y; });
}

shared_string shared_string::bitwise_xor(const shared_string& other) const
{
    return masked(bytes(), length(), other.bytes(), other.length(), [](unsigned x, unsigned y) { return x ^ y; });
}

bool shared_string::is_letter() const
{
    if (length() != 1)
        return false;
    const char c = bytes()[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool shared_string::is_dial_string() const
{
    const char* p = bytes();
    const int len = length();
    if (len == 0)
        return false;
    for (int i = 0; i < len; ++i)
        if (!string_text_is_digit(p[i]) && p[i] != '#' && p[i] != '*' && p[i] != '+' && p[i] != '-' && p[i] != '.')
            return false;
    return true;
}

std::size_t shared_string_hash::operator()(const shared_string& text) const
{
    uint64_t h = 0xcbf29ce484222325ull;
    const int n = text.length();
    for (int i = 0; i < n; ++i)
        h = (h ^ uint8_t(text.at(i))) * 0x100000001b3ull;
    return std::size_t(h ^ (h >> 32));
}

} // namespace pbx
