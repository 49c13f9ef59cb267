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

namespace pbx {

// CR or LF ends a line, and the other one of the two right after it belongs
// to the same break. The next CR and the next LF are each found with one
// memchr and kept until the reading passes them, so a head is searched once
// for each, however its lines end. Lines are read front to back.
class line_reader {
public:
    explicit line_reader(std::string_view text) : text_(text) {}

    // The line from at: [at, end of line), and next, the start of the one
    // after it.
    size_t line_end(size_t at, size_t& next)
    {
        const size_t i = std::min(found(cr_, '\r', at), found(lf_, '\n', at));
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
    // The first c at or behind at (the text's size when none), from the
    // position kept when it still lies ahead.
    size_t found(int64_t& kept, char c, size_t at)
    {
        if (kept < int64_t(at)) {
            const void* hit = at < text_.size() ? std::memchr(text_.data() + at, c, text_.size() - at) : nullptr;
            kept = hit ? static_cast<const char*>(hit) - text_.data() : int64_t(text_.size());
        }
        return size_t(kept);
    }

    std::string_view text_;
    int64_t cr_ = -1;
    int64_t lf_ = -1;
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
