#pragma once
// The lines of a SIP message's head as the parser reads them, for the
// readers that look at a received message before it is parsed (its
// soundness check, the refusal of a busy exchange): all of them must see
// the same lines, the same folded continuations and the same end of the
// head as the parser does.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pbx {

// The first of p's bytes from i to n that is one of Bytes (n when none):
// for walks that only the few bytes of a list's syntax stop, sixteen bytes
// a step where the machine has them.
template <char... Bytes>
[[gnu::always_inline]] inline size_t first_of_bytes(const char* p, size_t i, size_t n)
{
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(Bytes)))), ...);
        const unsigned found = unsigned(_mm_movemask_epi8(hits));
        if (found)
            return i + size_t(__builtin_ctz(found));
    }
    // The rest of sixteen or more bytes: the last sixteen at once, the
    // ones before i left out.
    if (i < n && n >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(Bytes)))), ...);
        const unsigned found = unsigned(_mm_movemask_epi8(hits)) >> (i + 16 - n);
        return found ? i + size_t(__builtin_ctz(found)) : n;
    }
#endif
    for (; i < n; ++i)
        if (((p[i] == Bytes) || ...))
            return i;
    return n;
}

// CR or LF ends a line, and the other one of the two right after it belongs
// to the same break. The break found last is kept until the reading passes
// it, so each line's bytes are searched once. Lines are read front to back.
class line_reader {
public:
    explicit line_reader(std::string_view text) : text_(text) {}

    // The line from at: [at, end of line), and next, the start of the one
    // after it.
    size_t line_end(size_t at, size_t& next)
    {
        if (kept_ < int64_t(at))
            kept_ = int64_t(at < text_.size() ? first_of_bytes<'\r', '\n'>(text_.data(), at, text_.size())
                                              : text_.size());
        const size_t i = size_t(kept_);
        next = i;
        if (next < text_.size()) {
            // CR and LF differ in the bits of 7: a pair of the two is one break.
            const char other = char(text_[i] ^ ('\r' ^ '\n'));
            ++next;
            if (next < text_.size() && text_[next] == other)
                ++next;
        }
        return i;
    }

private:
    std::string_view text_;
    // The first break at or behind the position last asked for.
    int64_t kept_ = -1;
};

// The folded continuations of a header line (RFC 3261 7.3.1) whose next
// line starts at next: calls fn(start, end) for each line from there that
// starts with a blank or tab, and moves next past them. A line that does
// not (an empty one included) is no continuation: its first byte tells.
template <class Fn>
void each_continuation(std::string_view text, line_reader& lines, size_t& next, Fn&& fn)
{
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) {
        const size_t start = next;
        const size_t end = lines.line_end(start, next);
        fn(start, end);
    }
}

} // namespace pbx
