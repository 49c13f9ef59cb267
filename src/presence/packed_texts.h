#pragma once
// N texts kept end to end in one buffer of their own and read as views of
// it: 32 bytes for the buffer and 4 per text, where a string each takes 32
// bytes and, once assigned from a request, keeps that request's buffer.
// Setting a text copies all of them into a new buffer (unless it holds the
// same bytes already); pack also takes other strings of the owner into the
// buffer, each left as a view of it.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

template <int N>
class packed_texts {
public:
    shared_string get(int i) const
    {
        const uint32_t from = start(i);
        return ends_[i] == from ? shared_string() : buffer_.substr(int(from), int(ends_[i] - from));
    }

    bool empty(int i) const { return ends_[i] == start(i); }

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
    // string becomes a view of it.
    void pack(const std::vector<shared_string*>& extra)
    {
        const shared_string* values[N] = {};
        rebuild(values, extra, true);
    }

private:
    uint32_t start(int i) const { return i == 0 ? 0 : ends_[i - 1]; }

    bool holds(int i, const shared_string& value) const
    {
        const uint32_t from = start(i);
        const int n = int(ends_[i] - from);
        if (value.length() != n)
            return false;
        for (int k = 0; k < n; ++k)
            if (buffer_.at(int(from) + k) != value.at(k))
                return false;
        return true;
    }

    // values[i], where not null, replaces text i.
    void rebuild(const shared_string* const* values, const std::vector<shared_string*>& extra, bool exact)
    {
        int total = 0;
        for (int i = 0; i < N; ++i)
            total += values[i] ? values[i]->length() : int(ends_[i] - start(i));
        for (const shared_string* text : extra)
            total += text->length();
        shared_string joined;
        if (total > 0) {
            if (exact)
                joined.reserve_exact(total);
            else
                joined.reserve(total);
            // The kept texts are copied from the old buffer in place (pinned,
            // so no other viewer's leaving moves it meanwhile).
            const char* old = buffer_.empty() ? nullptr : buffer_.data();
            uint32_t ends[N];
            for (int i = 0; i < N; ++i) {
                if (values[i]) {
                    joined.append(*values[i]);
                } else if (const int n = int(ends_[i] - start(i)); n > 0) {
                    char* p = joined.extend(n);
                    std::memcpy(p + joined.length() - n, old + start(i), size_t(n));
                }
                ends[i] = uint32_t(joined.length());
            }
            const int extra_from = joined.length();
            for (const shared_string* text : extra)
                joined.append(*text);
            // Views only once every byte is in: appending to a viewed buffer
            // would copy it.
            int at = extra_from;
            for (shared_string* text : extra) {
                const int n = text->length();
                if (n > 0)
                    *text = joined.substr(at, n);
                at += n;
            }
            for (int i = 0; i < N; ++i)
                ends_[i] = ends[i];
        } else {
            for (int i = 0; i < N; ++i)
                ends_[i] = 0;
        }
        buffer_ = std::move(joined);
    }

    shared_string buffer_;
    uint32_t ends_[N] = {};
};

} // namespace pbx
