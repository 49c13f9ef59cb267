#pragma once
// Sets of bytes tested with one look-up per byte: the characters that SIP
// URIs write as they are in their user, parameter and header parts, and the
// token characters of header parameters. Built at compile time.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pbx {

class char_class {
public:
    // Letters, digits and the bytes of extra.
    constexpr explicit char_class(const char* extra) : bits_{}
    {
        for (int c = 0; c < 256; ++c)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                add(c);
        for (const char* p = extra; *p; ++p)
            add(static_cast<unsigned char>(*p));
    }

    constexpr bool has(char c) const
    {
        const unsigned u = static_cast<unsigned char>(c);
        return (bits_[u >> 6] >> (u & 63)) & 1;
    }

private:
    constexpr void add(unsigned c) { bits_[c >> 6] |= uint64_t{1} << (c & 63); }

    uint64_t bits_[4];
};

// User and password of a URI.
inline constexpr char_class uri_user_chars("-_.!~*'()&=+$,;?/");
// Names and values of URI parameters.
inline constexpr char_class uri_param_chars("-_.!~*'()[]/:&+$");
// Names and values of URI headers.
inline constexpr char_class uri_header_chars("-_.!~*'()[]/?:+$");
// Header parameter names and unquoted values.
inline constexpr char_class token_chars("-.!%*_+`'~");

// Whether text is word, a lower-case word, with ASCII letters compared
// without their case: for the fixed words of header names and versions.
// Inlined, the word's bytes are known and each byte of the text costs one
// compare.
template <size_t N>
[[gnu::always_inline]] inline bool is_word_nocase(std::string_view text, const char (&word)[N])
{
    if (text.size() != N - 1)
        return false;
    for (size_t i = 0; i + 1 < N; ++i) {
        const char w = word[i];
        // A lower-case letter has bit 5 set: of all bytes only it and its
        // upper-case form give it with that bit set.
        const char c = w >= 'a' && w <= 'z' ? char(text[i] | 0x20) : text[i];
        if (c != w)
            return false;
    }
    return true;
}

} // namespace pbx
