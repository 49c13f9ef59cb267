#pragma once
// N texts kept end to end in one buffer of their own and read as views of
// it: 32 bytes for the buffer and 2 per text, where a string each takes 32
// bytes and, once assigned from a request, keeps that request's buffer.
// Setting a text copies all of them into a new buffer (unless it holds the
// same bytes already); pack also takes other strings of the owner into the
// buffer, each left as a view of it.
//
// The ends of the texts are kept here as 16-bit offsets while the texts
// end before 65,535 bytes; longer texts put 4-byte ends (little-endian) in
// front of them in the buffer, and the first end here says so (wide).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "core/shared_string.h"
#include "core/string_bytes.h"

namespace pbx {

// How many bytes substr(at, n) views of a text of length bytes.
inline int substr_length(int length, int at, int n)
{
    int64_t c = n;
    if (at < 0) {
        c += at;
        at = 0;
    }
    if (at > length || c <= 0)
        return 0;
    return int(std::min<int64_t>(c, length - at));
}

template <int N>
class packed_texts {
public:
    shared_string get(int i) const
    {
        const uint32_t from = start(i);
        const uint32_t to = end(i);
        return to == from ? shared_string() : buffer_.substr(int(from), int(to - from));
    }

    // The first n bytes of text i (all of it when shorter), in one cut.
    shared_string left(int i, int n) const
    {
        const uint32_t from = start(i);
        const uint32_t to = std::min(end(i), from + uint32_t(n > 0 ? n : 0));
        return to == from ? shared_string() : buffer_.substr(int(from), int(to - from));
    }
    bool empty(int i) const { return end(i) == start(i); }
    // Text i's bytes read in place; valid while the texts are unchanged.
    std::string_view view(int i) const
    {
        const uint32_t from = start(i);
        const uint32_t to = end(i);
        return to == from ? std::string_view() : std::string_view(string_bytes::of(buffer_) + from, to - from);
    }
    // get(i).substr(at, n) made in place in out, a string without buffer (a
    // new one): cut from the buffer at once, without the copy of the whole
    // text (clamped as substr clamps), joining the buffer's ring once with
    // no view made first and moved in.
    void part_into(int i, int at, int n, shared_string& out) const
    {
        const uint32_t from = start(i);
        const int length = int(end(i) - from);
        const int cut = substr_length(length, at, n);
        if (cut > 0)
            out.assign_substr(buffer_, int(from) + std::max(at, 0), cut);
    }
    // Whether text i holds the value's bytes, read in place.
    bool holds(int i, const shared_string& value) const
    {
        const uint32_t from = start(i);
        const int n = int(end(i) - from);
        if (value.length() != n)
            return false;
        return n == 0 || std::memcmp(string_bytes::of(buffer_) + from, string_bytes::of(value), size_t(n)) == 0;
    }

    // Whether text i begins with the n bytes of value from at (with whole:
    // is exactly those bytes), read in place.
    bool holds_bytes(int i, const shared_string& value, int at, int n, bool whole) const
    {
        const uint32_t from = start(i);
        const int length = int(end(i) - from);
        if (whole ? length != n : length < n)
            return false;
        return n == 0 || std::memcmp(string_bytes::of(buffer_) + from, string_bytes::of(value) + at, size_t(n)) == 0;
    }

    void set(int i, const shared_string& value)
    {
        if (holds(i, value))
            return;
        const shared_string* values[N] = {};
        values[i] = &value;
        rebuild(values, {}, false);
    }

    // Several texts at once: (slot, value) pairs, a null value leaving its
    // slot alone; one rebuild for all that change.
    void set(std::initializer_list<std::pair<int, const shared_string*>> changes)
    {
        const shared_string* values[N] = {};
        bool any = false;
        for (const auto& [i, value] : changes)
            if (value && !holds(i, *value)) {
                values[i] = value;
                any = true;
            }
        if (any)
            rebuild(values, {}, false);
    }

    // The texts, then the extra strings, in a new buffer of the exact size
    // (the one that stays, memory_pool::alloc_exact); each non-empty extra
    // string becomes a view of it (shared_string::rebase: its text does not
    // change, so it may be a map's key). Nothing when the texts are packed
    // so already; changes as for set, a null value leaving its slot alone.
    void pack(std::initializer_list<const shared_string*> extra,
              std::initializer_list<std::pair<int, const shared_string*>> changes = {})
    {
        const shared_string* values[N] = {};
        bool any = false;
        for (const auto& [i, value] : changes)
            if (value && !holds(i, *value)) {
                values[i] = value;
                any = true;
            }
        if (!any && packed(extra))
            return;
        rebuild(values, extra, true);
    }

private:
    // The first of ends_ in a wide buffer; never a narrow end, which is
    // below it.
    static constexpr uint16_t wide = 0xffff;
    static constexpr uint32_t wide_prefix = 4 * N;

    bool is_wide() const { return ends_[0] == wide; }
    uint32_t end(int i) const
    {
        if (!is_wide())
            return ends_[i];
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | uint8_t(buffer_.at(4 * i + k));
        return v;
    }
    uint32_t start(int i) const { return i == 0 ? (is_wide() ? wide_prefix : 0) : end(i - 1); }
    // Every end at once, and the start of the first text.
    uint32_t read_ends(uint32_t* ends) const
    {
        if (!is_wide()) {
            for (int i = 0; i < N; ++i)
                ends[i] = ends_[i];
            return 0;
        }
        const unsigned char* p = reinterpret_cast<const unsigned char*>(string_bytes::of(buffer_));
        for (int i = 0; i < N; ++i, p += 4)
            ends[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        return wide_prefix;
    }

    // Whether the buffer is an exact one and every non-empty extra views it.
    bool packed(std::initializer_list<const shared_string*> extra) const
    {
        bool any_text = !buffer_.empty();
        for (const shared_string* text : extra) {
            if (text->empty())
                continue;
            if (!text->shares_buffer(buffer_))
                return false;
            any_text = true;
        }
        return !any_text || buffer_.in_exact_block();
    }

    // values[i], where not null, replaces text i.
    void rebuild(const shared_string* const* values, std::initializer_list<const shared_string*> extra, bool exact)
    {
        // The old texts' places, read once.
        uint32_t old_ends[N];
        uint32_t old_starts[N];
        old_starts[0] = read_ends(old_ends);
        for (int i = 1; i < N; ++i)
            old_starts[i] = old_ends[i - 1];
        uint32_t lengths[N];
        int64_t texts = 0;
        for (int i = 0; i < N; ++i) {
            lengths[i] = values[i] ? uint32_t(values[i]->length()) : old_ends[i] - old_starts[i];
            texts += lengths[i];
        }
        const bool wide_now = texts >= wide;
        const uint32_t first = wide_now ? wide_prefix : 0;
        int64_t total = first + texts;
        for (const shared_string* text : extra)
            total += text->length();
        shared_string joined;
        uint32_t ends[N] = {};
        if (total > 0) {
            if (exact)
                joined.reserve_exact(int(total));
            else
                joined.reserve(int(total));
            // Every byte written in one pass into room made at once. The
            // values, the kept texts of the old buffer and the extra strings
            // are read in place: nothing changes a viewer of their buffers
            // until all are copied (a value may view the old buffer itself).
            char* p = joined.extend(int(total));
            if (first > 0)
                std::memset(p, 0, first);
            const char* old = string_bytes::of(buffer_);
            uint32_t at = first;
            for (int i = 0; i < N; ++i) {
                const uint32_t n = lengths[i];
                if (n > 0)
                    std::memcpy(p + at, values[i] ? string_bytes::of(*values[i]) : old + old_starts[i], n);
                at += n;
                ends[i] = at;
            }
            const uint32_t extra_from = at;
            for (const shared_string* text : extra) {
                const uint32_t n = uint32_t(text->length());
                if (n > 0)
                    std::memcpy(p + at, string_bytes::of(*text), n);
                at += n;
            }
            if (wide_now)
                for (int i = 0; i < N; ++i)
                    for (int k = 0; k < 4; ++k)
                        p[4 * i + k] = char(ends[i] >> (8 * k));
            // Views only once every byte is in: a view taken earlier would
            // make the room above a copy.
            at = extra_from;
            for (const shared_string* text : extra) {
                const int n = text->length();
                if (n > 0)
                    text->rebase(joined.substr(int(at), n));
                at += uint32_t(n);
            }
        }
        for (int i = 0; i < N; ++i)
            ends_[i] = wide_now ? (i == 0 ? wide : 0) : uint16_t(ends[i]);
        buffer_ = std::move(joined);
    }

    shared_string buffer_;
    uint16_t ends_[N] = {};
};

} // namespace pbx
