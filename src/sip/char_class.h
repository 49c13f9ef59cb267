#pragma once
// Sets of bytes tested with one look-up per byte: the characters that SIP
// URIs write as they are in their user, parameter and header parts, and the
// token characters of header parameters. Built at compile time.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A fixed lower-case word for is_word_nocase, as eight-byte words made at
// compile time: the bytes, and bit 5 (which tells a letter's case) where
// the word has a letter.
template <size_t N>
struct lower_word {
    static constexpr size_t size = N - 1;
    static constexpr size_t chunks = (N - 1 + 7) / 8;
    uint64_t bytes[chunks] = {};
    uint64_t letters[chunks] = {};
    consteval lower_word(const char (&word)[N])
    {
        for (size_t i = 0; i < size; ++i) {
            bytes[i / 8] |= uint64_t(static_cast<unsigned char>(word[i])) << (8 * (i % 8));
            if (word[i] >= 'a' && word[i] <= 'z')
                letters[i / 8] |= uint64_t(0x20) << (8 * (i % 8));
        }
    }
};

// Whether text is the word, with ASCII letters compared without their
// case: for the fixed words of header names and versions. Eight bytes of
// the text cost one compare: a lower-case letter has bit 5 set, and of all
// bytes only it and its upper-case form give it with the bit set; the
// word's other bytes are compared as they are.
template <lower_word W>
[[gnu::always_inline]] inline bool is_word_nocase(std::string_view text)
{
    if (text.size() != W.size)
        return false;
    for (size_t c = 0; c < W.chunks; ++c) {
        const size_t k = W.size - 8 * c < 8 ? W.size - 8 * c : 8;
        uint64_t t = 0;
        std::memcpy(&t, text.data() + 8 * c, k);
        if constexpr (std::endian::native == std::endian::big)
            t = __builtin_bswap64(t);
        if ((t | W.letters[c]) != W.bytes[c])
            return false;
    }
    return true;
}

} // namespace pbx
