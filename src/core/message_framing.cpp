#include "core/message_framing.h"

#include "core/string_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pbx {

namespace {

// The bytes in place, unpinned: each scan below ends before any view of the
// buffer is made or dropped.
std::string_view message_framing_bytes_of(const shared_string& s) {
    return std::string_view(string_bytes::of(s), static_cast<size_t>(s.length()));
}

bool is_leading_white(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_trim(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skip_leading_white(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_leading_white(text[i])) ++i;
    return i;
}

// Positions of the CR and LF bytes of a header block, in order, as the
// search for its end meets them; the header look-up then needs no second
// search. Blocks with more line breaks than fit are looked up by searching.
struct line_breaks {
    static constexpr size_t capacity = 256;
    uint32_t at[capacity];
    size_t count = 0;
    bool overflow = false;

    void add(size_t p) {
        if (count < capacity)
            at[count++] = static_cast<uint32_t>(p);
        else
            overflow = true;
    }
};

// Calls visit(p) for each CR or LF at or after from, in order, until visit
// returns true; 16 bytes at a time where the processor allows.
template <typename Visit>
void for_each_break(const char* s, size_t n, size_t from, Visit visit) {
    size_t i = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        for (; mask != 0; mask &= mask - 1)
            if (visit(i + static_cast<size_t>(__builtin_ctz(mask)))) return;
    }
#endif
    for (; i < n; ++i)
        if ((s[i] == '\r' || s[i] == '\n') && visit(i)) return;
}

// The first position p behind the leading white space where CR LF CR LF,
// CR CR or LF LF begins gives p + 4 or p + 2; 0 when there is none.
size_t header_end(std::string_view text, line_breaks* breaks) {
    const char* s = text.data();
    const size_t n = text.size();
    size_t end = 0;
    auto add = [&](size_t p) {
        if (breaks) breaks->add(p);
    };
    for_each_break(s, n, skip_leading_white(text), [&](size_t p) {
        add(p);
        if (p + 1 >= n) return false;
        if (s[p] == '\r') {
            if (s[p + 1] == '\r') {
                add(p + 1);
                end = p + 2;
            } else if (p + 3 < n && s[p + 1] == '\n' && s[p + 2] == '\r' && s[p + 3] == '\n') {
                add(p + 1), add(p + 2), add(p + 3);
                end = p + 4;
            }
        } else if (s[p + 1] == '\n') {
            add(p + 1);
            end = p + 2;
        }
        return end != 0;
    });
    return end;
}

// Line ends as the string type's header look-up reads them: CR LF, LF CR, CR
// or LF, where a CR LF followed by a blank or tab continues a folded line.
// Given the break at index k (a CR or LF at i), the position behind the line
// end, or 0 when the break is the CR LF of a fold (then k moves past it).
size_t line_end_at(std::string_view b, size_t i, size_t& k) {
    const size_t n = b.size();
    if (b[i] == '\r') {
        if (i + 1 < n && b[i + 1] == '\n') {
            if (i + 2 < n && (b[i + 2] == ' ' || b[i + 2] == '\t')) {
                k += 2;
                return 0;
            }
            return i + 2;
        }
        return i + 1;
    }
    return i + 1 < n && b[i + 1] == '\r' ? i + 2 : i + 1;
}

// Behind the next line end at or after from, searching; the size when none.
size_t next_line_start(std::string_view b, size_t from) {
    const char* s = b.data();
    const size_t n = b.size();
    for (size_t i = from; i < n;) {
        const void* lf = std::memchr(s + i, '\n', n - i);
        const size_t lf_at = lf ? static_cast<size_t>(static_cast<const char*>(lf) - s) : n;
        const void* cr = std::memchr(s + i, '\r', lf_at - i);
        i = cr ? static_cast<size_t>(static_cast<const char*>(cr) - s) : lf_at;
        if (i == n) return n;
        size_t skip = 0;
        const size_t end = line_end_at(b, i, skip);
        if (end) return end;
        i += skip;
    }
    return n;
}

bool message_framing_equal_nocase(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

struct value_range {
    size_t from = 0, to = 0;
    bool found = false;
};

// Whether the line [at, next) is a "Content-Length" (or "l") line, and where
// its value lies: the header look-up of the string type takes field 0 at ':'
// (leading ':' skipped, ending at ':', CR or LF) trimmed as the name, and the
// text behind that field and its ':' trimmed as the value.
bool content_length_line(std::string_view block, size_t at, size_t next, value_range& v) {
    size_t to = next;
    while (to > at && (block[to - 1] == '\r' || block[to - 1] == '\n')) --to;
    size_t a = at;
    while (a < to && block[a] == ':') ++a;
    // Most lines are told apart by the first letter of their name.
    size_t first = a;
    while (first < to && (block[first] == ' ' || block[first] == '\t')) ++first;
    const char initial = first < to ? static_cast<char>(block[first] | 0x20) : '\0';
    if (initial != 'c' && initial != 'l') return false;
    size_t b = a;
    while (b < to && block[b] != ':' && block[b] != '\r' && block[b] != '\n') ++b;
    const size_t value_at = at + (b - a) + 1;
    while (a < b && is_trim(block[a])) ++a;
    while (b > a && is_trim(block[b - 1])) --b;
    const std::string_view name = block.substr(a, b - a);
    if (!message_framing_equal_nocase(name, "content-length") && !message_framing_equal_nocase(name, "l")) return false;
    v.found = true;
    v.from = std::min(value_at, to);
    v.to = to;
    while (v.from < v.to && is_trim(block[v.from])) ++v.from;
    while (v.to > v.from && is_trim(block[v.to - 1])) --v.to;
    return true;
}

// The value of the first "Content-Length" or "l" line of a header block.
// Kept over the bytes because it runs for every message received on a
// stream; it finds the same line and value as shared_string::get_parameter.
value_range content_length_value(std::string_view block, const line_breaks& breaks) {
    value_range v;
    size_t k = 0;
    for (size_t at = 0; at < block.size();) {
        size_t next = block.size();
        if (breaks.overflow) {
            next = next_line_start(block, at);
        } else {
            while (k < breaks.count && breaks.at[k] < at) ++k;
            while (k < breaks.count) {
                const size_t end = line_end_at(block, breaks.at[k], k);
                if (end) {
                    next = end;
                    break;
                }
            }
        }
        // Most lines are told apart by their first byte.
        const char c = block[at];
        const char lower = static_cast<char>(c | 0x20);
        const bool candidate = lower == 'c' || lower == 'l' || c == ':' || c == ' ' || c == '\t';
        if (candidate && content_length_line(block, at, next, v)) return v;
        at = next;
    }
    return v;
}

// The first message of a stream: where it starts (behind the leading white
// space), how long its header block is (0 while incomplete) and the line
// breaks of that block.
struct frame {
    size_t start = 0;
    size_t header_length = 0;
    line_breaks breaks;
};

void find_frame(std::string_view stream, frame& f) {
    f.start = skip_leading_white(stream);
    f.header_length = header_end(stream.substr(f.start), &f.breaks);
}

// The header block and the announced number of body bytes; a negative or
// non-numeric Content-Length counts as 0, so a message is never shorter than
// its headers.
shared_string cut_message(const shared_string& stream, const frame& f) {
    const value_range v =
        content_length_value(message_framing_bytes_of(stream).substr(f.start, f.header_length), f.breaks);
    const int announced =
        v.found ? stream.substr(static_cast<int>(f.start + v.from), static_cast<int>(v.to - v.from)).to_int() : 0;
    const int64_t total = static_cast<int64_t>(f.header_length) + (announced > 0 ? announced : 0);
    const int64_t available = static_cast<int64_t>(stream.length()) - static_cast<int64_t>(f.start);
    if (available < total) return shared_string();
    return stream.substr(static_cast<int>(f.start), static_cast<int>(total));
}

shared_string header_block(const shared_string& stream, const frame& f) {
    return stream.substr(static_cast<int>(f.start), static_cast<int>(f.header_length));
}

}  // namespace

int find_header_end(const shared_string& text)
{
    return static_cast<int>(header_end(message_framing_bytes_of(text), nullptr));
}

shared_string message_headers(const shared_string& text) {
    frame f;
    find_frame(message_framing_bytes_of(text), f);
    if (f.header_length == 0) return shared_string();
    return header_block(text, f);
}

shared_string message_body(const shared_string& text) {
    frame f;
    find_frame(message_framing_bytes_of(text), f);
    if (f.header_length == 0) return shared_string();
    return text.substr_from(static_cast<int>(f.start + f.header_length));
}

shared_string complete_message(const shared_string& stream) {
    frame f;
    find_frame(message_framing_bytes_of(stream), f);
    if (f.header_length == 0) return shared_string();
    return cut_message(stream, f);
}

shared_string complete_message_expect(const shared_string& stream, shared_string& expect) {
    frame f;
    find_frame(message_framing_bytes_of(stream), f);
    if (f.header_length == 0) return shared_string();
    static const shared_string name("Expect"), trim(" \t\r\n");
    expect = header_block(stream, f).get_parameter(name, ':', trim);
    return cut_message(stream, f);
}

}  // namespace pbx
