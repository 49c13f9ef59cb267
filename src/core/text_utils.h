#pragma once
// Text helpers shared by the whole system: lists split from and joined into
// settings texts, word tests, the address test against a list of networks,
// line folding and wrapping for e-mail texts, HTML character references,
// UTF-8 helpers, decimal counters and big-endian bytes of an integer.

#include "core/shared_string.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace pbx {

using string_vector = std::vector<shared_string>;

// The bytes of a string for reading in place. Pins the buffer (data()), so
// the view stays valid while the string lives, whatever other viewers of the
// buffer do.
inline std::string_view view_of(const shared_string& s) {
    return std::string_view(s.data(), static_cast<size_t>(s.length()));
}

// Equal texts when ASCII letters are compared without their case.
inline bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Splitting at one byte (or a separator text); the fields are views of the
// text. split and split_by keep empty fields (the empty text gives one empty
// field); split_words (and split_list and split_set, string_lists.h) keep
// only the non-empty ones. An empty separator text splits into single
// bytes.
string_vector split(const shared_string& text, char c);
string_vector split_by(const shared_string& text, const shared_string& separator);
string_vector split_words(const shared_string& text, char c);

// join puts the separator between every two elements (empty ones included).
shared_string join(const string_vector& elements, char c);
shared_string join_by(const string_vector& elements, const shared_string& separator);
// The elements, each already a JSON text, as one JSON array: "[a,b]".
shared_string json_array_of(const string_vector& elements);

// True when the word is one of the non-empty blank-separated words of the
// list; false for an empty list.
bool word_in_list(const shared_string& list, const shared_string& word);
// True when the list is empty or holds the word among its blank-separated words.
bool word_in_set(const shared_string& word, const shared_string& list);

// Tests 4 or 16 address bytes against a blank-separated list of addresses,
// networks in prefix notation (10.0.0.0/8, 2001:db8::/32) and "localhost".
bool ip_in_network_list(const shared_string& address, const shared_string& list);

// False for IPv4 dotted quads, IPv6 texts and bracketed addresses: true when
// the text has to be resolved through DNS.
bool is_host_name(const shared_string& text);

// Folds a header line at 60 bytes (continuation lines start with a blank).
shared_string fold_line(const shared_string& text);
// Wraps plain text to 72 columns with hanging indents for list items.
shared_string wrap_text(const shared_string& text);
// UTF-8 sequences as "&#<decimal>;".
shared_string html_char_refs(const shared_string& text);

// 16-bit code units, low byte first, of UTF-8 text (one- to three-byte
// sequences; longer ones are skipped).
shared_string utf8_to_utf16(const shared_string& text);
// Well-formed UTF-8: no overlong forms, surrogates, code points above
// U+10FFFF or cut-off sequences.
bool is_utf8(const shared_string& text);
// One to three bytes for the low 16 bits of the code point.
shared_string utf8_encode(unsigned code_point);

// The decimal text plus one; a text with a non-digit in the carry comes back
// unchanged.
shared_string increment_digits(const shared_string& text);
// The low n bytes (1..4) of the value, most significant first.
shared_string uint_to_bytes(uint32_t value, int n);

}  // namespace pbx
