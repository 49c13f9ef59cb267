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

// Whether text is word, a lower-case word, with ASCII letters compared
// without their case: for the fixed words of header names and versions.
// Inlined, the word's bytes are known: eight bytes of the text cost one
// compare, with bit 5 (which tells a letter's case) set where the word has
// a letter. A lower-case letter has that bit set, and of all bytes only it
// and its upper-case form give it with the bit set; the other bytes are
// compared as they are.
template <size_t N>
[[gnu::always_inline]] inline bool is_word_nocase(std::string_view text, const char (&word)[N])
{
    constexpr size_t n = N - 1;
    if (text.size() != n)
        return false;
    if constexpr (std::endian::native == std::endian::little) {
        for (size_t i = 0; i < n; i += 8) {
            const size_t k = n - i < 8 ? n - i : 8;
            uint64_t t = 0, w = 0, letters = 0;
            std::memcpy(&t, text.data() + i, k);
            for (size_t j = 0; j < k; ++j) {
                const char c = word[i + j];
                w |= uint64_t(static_cast<unsigned char>(c)) << (8 * j);
                if (c >= 'a' && c <= 'z')
                    letters |= uint64_t(0x20) << (8 * j);
            }
            if ((t | letters) != w)
                return false;
        }
        return true;
    } else {
        for (size_t i = 0; i < n; ++i) {
            const char w = word[i];
            const char c = w >= 'a' && w <= 'z' ? char(text[i] | 0x20) : text[i];
            if (c != w)
                return false;
        }
        return true;
    }
}

} // namespace pbx
