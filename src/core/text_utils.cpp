/*
 * Splits, joins, tests, wraps and converts texts, with no state kept between calls beyond one
 * constant set of blanks. Most functions read their input in place through view_of and build a new
 * text for the result. List work runs on a few private helpers: for_each_field finds the field
 * borders for the splitters and word tests, and join_with and join_skipping_leading build the
 * joined texts. The address tests, e-mail wrapping, UTF-8 conversions and number helpers stand
 * apart from one another, except that ip_in_network_list walks its list with split.
 */
#include "core/string_lists.h"
#include "core/text_utils.h"

#include "core/encoding.h"
#include "core/logging.h"

#include <string>
#include <string_view>

namespace pbx {

namespace {

int as_int(size_t i) { return static_cast<int>(i); }

// The length goes along explicitly, so zero bytes inside the result survive; utf8_to_utf16
// produces them for every ASCII character.
shared_string text_utils_from_bytes(const std::string& bytes)
{
    return shared_string(bytes.data(), as_int(bytes.size()));
}

// Calls emit(begin, end) for each field between separator bytes.
template <typename Emit>
void for_each_field(std::string_view s, char c, Emit emit) {
    // A text with n separators gives n + 1 calls, so the empty text still gives one call with (0,
    // 0). Callers that want no empty fields test end > begin themselves.
    size_t begin = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == c) {
            emit(begin, i);
            begin = i + 1;
        }
    }
    // The last field has no separator behind it and is emitted here; it is empty when the text
    // ends in a separator.
    emit(begin, s.size());
}

// The non-empty fields between separator bytes, in a container of any kind.
template <typename Fields>
Fields non_empty_fields(const shared_string& text, char c) {
    Fields out;
    for_each_field(view_of(text), c, [&](size_t b, size_t e) {
        // Inserting at end() is a form that sequences and sets both offer, so one template serves
        // the vector, list and set results.
        if (e > b) out.insert(out.end(), text.substr(as_int(b), as_int(e - b)));
    });
    return out;
}

// Field n at dots (a run counts as one, leading ones skipped), as
// field_by_set cuts it; empty when there is none.
std::string_view dot_field(std::string_view s, int n) {
    // For "..a..b", field 0 is "a" and field 1 is "b". When the fields run out, i stops at the end
    // of the text and the substr below yields an empty view.
    size_t i = 0;
    while (i < s.size() && s[i] == '.') ++i;
    for (int step = n; step > 0 && i < s.size(); --step) {
        while (i < s.size() && s[i] != '.') ++i;
        while (i < s.size() && s[i] == '.') ++i;
    }
    size_t to = i;
    while (to < s.size() && s[to] != '.') ++to;
    return s.substr(i, to - i);
}

// A number (is_number) whose value (to_int) is at most 255.
bool octet_text(std::string_view f) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    while (i < f.size() && blank(f[i])) ++i;
    const bool negative = i < f.size() && f[i] == '-';
    if (negative) ++i;
    const size_t first_digit = i;
    uint32_t value = 0;  // wraps as to_int does
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) value = value * 10 + uint32_t(f[i] - '0');
    // At least one digit is required. An empty field from dot_field fails here, which is how
    // is_host_name notices fewer than four fields.
    if (i == first_digit) return false;
    while (i < f.size() && blank(f[i])) ++i;
    return i == f.size() && int32_t(negative ? 0u - value : value) <= 255;
}

}  // namespace

// ---------------------------------------------------------------- lists

string_vector split(const shared_string& text, char c) {
    const std::string_view s = view_of(text);
    // Counting the separators first gives the exact number of fields, so the vector is allocated
    // once.
    size_t count = 1;
    for (const char ch : s) count += ch == c;
    string_vector out;
    out.reserve(count);
    for_each_field(s, c, [&](size_t b, size_t e) { out.push_back(text.substr(as_int(b), as_int(e - b))); });
    return out;
}

string_vector split_by(const shared_string& text, const shared_string& separator) {
    const std::string_view s = view_of(text);
    const std::string_view sep = view_of(separator);
    string_vector out;
    // This test comes before the one for an empty separator: the empty text gives one empty field
    // whatever the separator is.
    if (s.empty()) {
        out.emplace_back();
        return out;
    }
    // An empty separator has to leave here. find would match it at the same position again and
    // again, and the counting loop below would never end.
    if (sep.empty()) {
        out.reserve(s.size());
        for (const char ch : s) out.emplace_back(&ch, 1);
        return out;
    }
    size_t count = 1;
    // Matches do not overlap, since each search resumes behind the previous match: "aaa" split by
    // "aa" gives an empty field and "a". The second loop searches the same way, so the count fits.
    for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, at + sep.size())) ++count;
    out.reserve(count);
    size_t begin = 0;
    for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, begin)) {
        out.push_back(text.substr(as_int(begin), as_int(at - begin)));
        begin = at + sep.size();
    }
    out.push_back(text.substr(as_int(begin), as_int(s.size() - begin)));
    return out;
}

string_vector split_words(const shared_string& text, char c) { return non_empty_fields<string_vector>(text, c); }

string_list split_list(const shared_string& text, char c) { return non_empty_fields<string_list>(text, c); }

string_set split_set(const shared_string& text, char c) { return non_empty_fields<string_set>(text, c); }

namespace {

// Empty elements keep their separators here, unlike in join_skipping_leading. The total length is
// added up first so that the result's buffer is reserved in one step.
shared_string join_with(const string_vector& elements, std::string_view separator) {
    if (elements.empty()) return shared_string();
    if (elements.size() == 1) return elements.front();
    size_t total = separator.size() * (elements.size() - 1);
    for (const shared_string& e : elements) total += static_cast<size_t>(e.length());
    shared_string out;
    out.reserve(as_int(total));
    bool first = true;
    for (const shared_string& e : elements) {
        if (!first) out.append(shared_string(separator.data(), as_int(separator.size())));
        first = false;
        out.append(e);
    }
    return out;
}

template <typename Container>
shared_string join_skipping_leading(const Container& elements, char c) {
    shared_string out;
    for (const shared_string& e : elements) {
        // The test is on the text built so far, not on the position. Empty elements at the front
        // therefore leave no separator, while later ones do: "", "a", "", "b" joined with ','
        // gives "a,,b".
        if (!out.empty()) out.append(c);
        out.append(e);
    }
    return out;
}

}  // namespace

// The view points at the parameter c, which lives until join_with has returned.
shared_string join(const string_vector& elements, char c) { return join_with(elements, std::string_view(&c, 1)); }

// The elements go in as they are, without quoting or escaping. An empty vector gives "[]".
shared_string json_array_of(const string_vector& elements)
{
    shared_string out("[");
    out.append(join(elements, ','));
    out.append(']');
    return out;
}

shared_string join_by(const string_vector& elements, const shared_string& separator) {
    return join_with(elements, view_of(separator));
}

shared_string join_list(const string_list& elements, char c) { return join_skipping_leading(elements, c); }
shared_string join_set(const string_set& elements, char c) { return join_skipping_leading(elements, c); }

// ---------------------------------------------------------------- words

namespace {

// Whole words are compared, never parts of one. An empty word is not found in any list, because
// the empty fields between blanks are skipped.
bool has_word(std::string_view list, std::string_view word) {
    bool found = false;
    for_each_field(list, ' ', [&](size_t b, size_t e) {
        if (e > b && list.substr(b, e - b) == word) found = true;
    });
    return found;
}

}  // namespace

bool word_in_list(const shared_string& list, const shared_string& word) {
    return has_word(view_of(list), view_of(word));
}

// The arguments stand in the opposite order to word_in_list. Only a list of length zero accepts
// every word; one made of blanks alone holds no word and gives false.
bool word_in_set(const shared_string& word, const shared_string& list) {
    return list.empty() || has_word(view_of(list), view_of(word));
}

// ---------------------------------------------------------------- addresses

bool ip_in_network_list(const shared_string& address, const shared_string& list) {
    // The address is raw bytes in network order, not text, so each entry is converted to bytes
    // before it is compared.
    const std::string_view a = view_of(address);
    bool found = false;
    for (const shared_string& item : split(list, ' ')) {
        if (item.empty()) continue;
        const shared_string entry = item.to_lower();
        const shared_string prefix = entry.field(1, '/');
        const int bits = prefix.to_int();
        const shared_string net_bytes = ip_text_to_bytes(entry.field(0, '/'));
        const std::string_view net = view_of(net_bytes);
        // Equal sizes keep an IPv4 network from being compared with an IPv6 address and keep
        // net[i] in range. The prefix must be present and no longer than the address: at most 32
        // bits for 4 bytes, 128 for 16.
        if (net.size() == a.size() && !prefix.empty() && bits >= 0 && bits <= 8 * static_cast<int>(a.size())) {
            bool same = true;
            for (size_t i = 0; i < a.size() && same; ++i) {
                // take is the number of prefix bits that fall into byte i, and the cast keeps the
                // low byte of the shifted value. For /12 the masks are 0xFF, 0xF0, 0x00, 0x00; for
                // /0 they are all zero, so every address of that size matches.
                const int take = std::min(8, std::max(0, bits - 8 * static_cast<int>(i)));
                const auto mask = static_cast<unsigned char>(0xFF00u >> take);
                same = (static_cast<unsigned char>(net[i]) & mask) == (static_cast<unsigned char>(a[i]) & mask);
            }
            found = same;
        } else {
            found = (entry.equals("localhost") && a == std::string_view("\x7F\x00\x00\x01", 4)) || net == a;
        }
        if (found) break;
    }
    return found;
}

bool is_host_name(const shared_string& text) {
    const std::string_view s = view_of(text);
    if (s.size() > 2 && s.front() == '[' && s.back() == ']') return false;

    size_t colons = 0;
    bool hex_and_colons = true;
    for (const char c : s) {
        if (c == ':')
            ++colons;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            hex_and_colons = false;
    }
    // Two colons are required, so a plain word of hex letters such as "cafe" goes on to the dotted
    // test and counts as a name.
    if (hex_and_colons && colons >= 2) return false;

    for (int n = 0; n < 4; ++n)
        if (!octet_text(dot_field(s, n))) return true;
    return !dot_field(s, 4).empty();
}

// ---------------------------------------------------------------- shaping

shared_string fold_line(const shared_string& text) {
    shared_string out;
    shared_string rest = text;
    while (rest.length() >= 60) {
        const std::string_view r = view_of(rest);
        size_t blank = 0;
        // Looks for the last blank within the first 60 bytes. Positions 0 and 1 are left out
        // because a continuation line starts with two blanks; breaking there would not shorten the
        // rest, and the loop would not end.
        for (size_t p = 59; p >= 2; --p) {
            if (r[p] == ' ') {
                blank = p;
                break;
            }
        }
        if (blank != 0) {
            out.append(rest.left(as_int(blank)));
            out.append("\r\n");
            // The rest still begins with the blank it was broken at, so with the one added here it
            // starts with two, as in the unbroken case below. r views the old rest and must not be
            // read after this assignment.
            rest = shared_string::concat(shared_string(" "), rest.substr_from(as_int(blank)));
        } else {
            // Without a blank the line is cut hard: 100 bytes become a line of 60 and a rest of
            // 42, two of them blanks.
            out.append(rest.left(60));
            out.append("\r\n");
            rest = shared_string::concat(shared_string("  "), rest.substr_from(60));
        }
    }
    out.append(rest);
    return out;
}

namespace {

const shared_string& trim_white() {
    static const shared_string set(" \t\r\n");
    return set;
}
constexpr int wrap_columns = 72;

void warn_no_break(const shared_string& s) {
    // Tested first so that the message is not put together when nobody will log it.
    if (!log_enabled(log_category_general, 9)) return;
    shared_string line("Warning: Line break for ");
    line.append(s);
    line.append(" was not possible");
    log_add_message_global(0, line, shared_string(), log_category_general, 9);
}

// Where the piece in front of an indent of k columns ends.
size_t break_position(const shared_string& piece, int k) {
    const std::string_view s = view_of(piece);
    // Columns left for text behind the indent: 68 for an indent of 4. A piece of up to that many
    // bytes goes out whole.
    const int room = wrap_columns - k;
    if (room < 0) {
        // An indent beyond the width: the rest goes out unbroken.
        warn_no_break(piece);
        return s.size();
    }
    for (size_t a = static_cast<size_t>(room); a >= 1; --a) {
        // When the piece fits, the result is room itself, which can exceed the length of the
        // piece; wrap_text hands it to left and substr_from as it is. Zero is never returned here,
        // since a break there would take nothing off the piece.
        if (a >= s.size() || s[a] == ' ') return a;
    }
    warn_no_break(piece);
    // No blank lies within the width, so the line runs over it up to the next blank, or to the end
    // of the piece. Words are never cut.
    const size_t blank = s.find(' ', static_cast<size_t>(room));
    return blank == std::string_view::npos ? s.size() : blank;
}

}  // namespace

shared_string wrap_text(const shared_string& text) {
    shared_string out;
    shared_string lines = text;
    while (!lines.empty()) {
        const shared_string line = lines.next_line();
        const std::string_view v = view_of(line);
        size_t i = 0;
        while (i < v.size() && v[i] == ' ') ++i;
        shared_string s = line.substr_from(as_int(i));
        const std::string_view sv = view_of(s);
        // A line starting with "- " or "o " is a list item. Its further lines are indented two
        // more columns, under the item's text: an item indented by 2 continues at 4.
        const bool list_item = sv.size() >= 2 && (sv[0] == '-' || sv[0] == 'o') && sv[1] == ' ';
        const size_t hanging = list_item ? i + 2 : i;
        if (s.empty()) {
            out.append("\r\n");
            continue;
        }
        size_t indent = i;
        while (!s.empty()) {
            // The cap keeps the conversion to int in range; any indent above 72 already makes
            // break_position return the whole piece.
            const size_t a = break_position(s, static_cast<int>(std::min<size_t>(indent, 1u << 20)));
            out.append(shared_string(' ', as_int(indent)));
            out.append(s.left(as_int(a)).trim_set(trim_white()));
            out.append("\r\n");
            // Trimming the rest matters for the next round: break_position expects a piece that
            // does not start with a blank.
            s = s.substr_from(as_int(a)).trim_set(trim_white());
            indent = hanging;
        }
    }
    return out;
}

// Works from the lead byte alone, up to the old six-byte forms. ASCII passes unchanged, markup
// characters such as '&' and '<' included, as do stray continuation bytes, 0xFE and 0xFF.
shared_string html_char_refs(const shared_string& text) {
    const std::string_view s = view_of(text);
    std::string out;
    out.reserve(s.size());
    // Bytes past the end of the text count as 0.
    auto byte_at = [&](size_t i) -> unsigned { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    for (size_t i = 0; i < s.size();) {
        const unsigned c = byte_at(i);
        size_t length = 1;
        unsigned lead_bits = 0;
        if (c >= 0xC0 && c <= 0xDF) {
            if ((byte_at(i + 1) & 0xC0) != 0x80) {
                i += 2;  // the lead and the byte behind it are dropped
                continue;
            }
            length = 2, lead_bits = 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, lead_bits = 0x0F;
        } else if (c >= 0xF0 && c <= 0xF7) {
            length = 4, lead_bits = 0x07;
        } else if (c >= 0xF8 && c <= 0xFB) {
            length = 5, lead_bits = 0x03;
        } else if (c >= 0xFC && c <= 0xFD) {
            length = 6, lead_bits = 0x01;
        }
        if (length == 1) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The lead byte gives the top bits and each further byte six more: C3 A9 gives (3 << 6) |
        // 0x29 = 233, written as "&#233;". Only two-byte sequences have their continuation byte
        // checked.
        uint32_t code = c & lead_bits;
        for (size_t k = 1; k < length; ++k) code = (code << 6) | (byte_at(i + k) & 0x3F);
        out.append("&#");
        out.append(std::to_string(code));
        out.push_back(';');
        i += length;
    }
    return text_utils_from_bytes(out);
}

// ---------------------------------------------------------------- UTF-8

shared_string utf8_to_utf16(const shared_string& text) {
    const std::string_view s = view_of(text);
    std::string out;
    // An upper bound: no input byte yields more than one unit of two bytes.
    out.reserve(2 * s.size());
    auto unit = [&](unsigned u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    auto continuation = [&](size_t i) {
        return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    };
    for (size_t i = 0; i < s.size();) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        if (c >= 0xC0 && c <= 0xDF) {
            // A sequence with a bad or missing continuation byte yields no unit, yet its full
            // length is skipped. i may then pass the end, which the loop condition allows for.
            if (continuation(i + 1)) unit(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // E2 82 AC gives the unit 0x20AC, stored as AC 20.
            if (continuation(i + 1) && continuation(i + 2))
                unit(((c & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                     (static_cast<unsigned char>(s[i + 2]) & 0x3F));
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF7) {
            i += 4;
        } else if (c >= 0xF8 && c <= 0xFB) {
            i += 5;
        } else if (c >= 0xFC && c <= 0xFD) {
            i += 6;
        } else {
            // ASCII bytes, stray continuation bytes, 0xFE and 0xFF become a unit of their own
            // value.
            unit(c);
            ++i;
        }
    }
    return text_utils_from_bytes(out);
}

bool is_utf8(const shared_string& text) {
    const std::string_view s = view_of(text);
    for (size_t i = 0; i < s.size();) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // C0 and C1 could only begin overlong forms and are refused below, like stray continuation
        // bytes and leads above F4.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) lo = 0xA0;       // overlong
            if (c == 0xED) hi = 0x9F;       // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) lo = 0x90;       // overlong
            if (c == 0xF4) hi = 0x8F;       // above U+10FFFF
        } else {
            return false;
        }
        // Checked before any further byte is read. i is below the size here, so the subtraction
        // cannot wrap.
        if (s.size() - i < length) return false;
        const unsigned second = static_cast<unsigned char>(s[i + 1]);
        if (second < lo || second > hi) return false;
        for (size_t k = 2; k < length; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

shared_string utf8_encode(unsigned code_point) {
    // Higher bits are dropped, so three bytes always suffice: 0x1F600 is encoded as 0xF600.
    const unsigned c = code_point & 0xFFFF;
    char bytes[3];
    int n;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    }
    return shared_string(bytes, n);
}

// ---------------------------------------------------------------- numbers

shared_string increment_digits(const shared_string& text) {
    std::string digits(view_of(text));
    for (size_t i = digits.size(); i-- > 0;) {
        const char c = digits[i];
        // The work is done on a copy, so the text can be returned untouched even after some nines
        // were turned to zeros: "a9" stays "a9". A non-digit the carry does not reach does no
        // harm: "a1" becomes "a2".
        if (c < '0' || c > '9') return text;
        if (c != '9') {
            digits[i] = static_cast<char>(c + 1);
            return text_utils_from_bytes(digits);
        }
        digits[i] = '0';
    }
    // The carry ran out of the front, so the text grows by a digit: "999" becomes "1000".
    // Otherwise the width and leading zeros are kept, "099" giving "100". An empty text becomes
    // "1".
    digits.insert(digits.begin(), '1');
    return text_utils_from_bytes(digits);
}

shared_string uint_to_bytes(uint32_t value, int n) {
    if (n <= 0) return shared_string();
    // Keeps the writes inside the four-byte array and the shifts at 24 or less. 0x1234 gives 12 34
    // for n = 2 and 00 12 34 for n = 3.
    if (n > 4) n = 4;
    char bytes[4];
    for (int k = 0; k < n; ++k) bytes[k] = static_cast<char>((value >> (8 * (n - 1 - k))) & 0xFF);
    return shared_string(bytes, n);
}

}  // namespace pbx
