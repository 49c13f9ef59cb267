#pragma once
// Small text helpers shared by the number conversions and display formats.
// Bytes are read through at(), so no input buffer is pinned.
#include <cstdint>
#include <string>

#include "core/shared_string.h"

namespace pbx::number_text {

// The text begins with prefix (a zero-terminated literal).
inline bool begins_with(const shared_string& text, const char* prefix)
{
    for (int i = 0; prefix[i]; ++i)
        if (text.at(i) != prefix[i])
            return false;
    return true;
}

// The bytes of text from offset on begin with prefix.
inline bool begins_with_at(const shared_string& text, int offset, const shared_string& prefix)
{
    if (offset < 0 || text.length() - offset < prefix.length())
        return false;
    for (int i = 0; i < prefix.length(); ++i)
        if (text.at(offset + i) != prefix.at(i))
            return false;
    return true;
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// At least one byte, and every byte "0" to "9".
inline bool all_digits(const shared_string& text)
{
    if (text.empty())
        return false;
    for (int i = 0; i < text.length(); ++i)
        if (!is_digit(text.at(i)))
            return false;
    return true;
}

// The text with a first "0" removed once.
inline shared_string less_leading_zero(const shared_string& text)
{
    return text.at(0) == '0' ? text.substr_from(1) : text;
}

// A result assembled from pieces, made into one shared string at the end.
// Short results (every phone number) stay in the builder's own bytes.
class builder {
public:
    builder& add(const char* text)
    {
        while (*text)
            add(*text++);
        return *this;
    }
    builder& add(char c)
    {
        if (size_ < inline_size)
            inline_[size_] = c;
        else
            spill(c);
        ++size_;
        return *this;
    }
    // The bytes of text from index from (clamped) to to (exclusive; -1:
    // the end).
    builder& add(const shared_string& text, int from = 0, int to = -1)
    {
        const int end = to < 0 || to > text.length() ? text.length() : to;
        for (int i = from < 0 ? 0 : from; i < end; ++i)
            add(text.at(i));
        return *this;
    }
    int size() const { return size_; }
    shared_string done() const
    {
        return size_ <= inline_size ? shared_string(inline_, size_) : shared_string(more_.data(), size_);
    }

private:
    static constexpr int inline_size = 48;

    void spill(char c)
    {
        if (more_.empty())
            more_.assign(inline_, inline_size);
        more_ += c;
    }

    char inline_[inline_size];
    int size_ = 0;
    std::string more_; // every byte once the inline bytes are full
};

} // namespace pbx::number_text
