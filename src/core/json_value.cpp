#include "core/json_value.h"

#include "core/encoding.h"
#include "core/text_escape.h"
#include "core/logging.h"
#include "core/text_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace pbx {

namespace {

bool json_value_is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with(std::string_view text, size_t at, std::string_view word) {
    return text.size() - at >= word.size() && text.compare(at, word.size(), word) == 0;
}

void log_rejected(const char* what, const shared_string& got) {
    if (!log_enabled(log_category_general, 5)) return;
    shared_string line(what);
    line.append(got);
    log_add_message_global(0, line, shared_string(), log_category_general, 5);
}

// The number rule: an optional '-' in front, digits, at most one '.', and at
// least one digit; then optionally an exponent: 'e' or 'E', an optional sign
// and at least one digit.
bool read_number(std::string_view token, double& value) {
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && token[i] == '-') {
        negative = true;
        ++i;
    }
    // The decimal order of the first significant digit (0 for 1..9,
    // -1 for 0.1..0.9), to tell an overflow from an underflow.
    bool digits = false, dot = false, significant = false;
    int64_t order = 0;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        if (json_value_is_digit(c)) {
            digits = true;
            if (!dot) {
                if (significant) ++order;
                else if (c != '0') significant = true;
            } else if (!significant) {
                --order;
                if (c != '0') significant = true;
            }
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            break;
        }
    }
    if (!digits) return false;
    if (i < token.size()) {
        if (token[i] != 'e' && token[i] != 'E') return false;
        ++i;
        bool exponent_negative = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) exponent_negative = token[i++] == '-';
        if (i == token.size()) return false;
        int64_t exponent = 0;
        for (; i < token.size(); ++i) {
            if (!json_value_is_digit(token[i])) return false;
            if (exponent < 100000) exponent = exponent * 10 + (token[i] - '0');
        }
        order += exponent_negative ? -exponent : exponent;
    }
    double v = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), v, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: infinite when the first significant
        // digit stands left of the point, else too small to tell from zero.
        v = significant && order >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) v = -v;
    }
    value = v;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- tokens

json_token_list::json_token_list(const shared_string& text) : source_(text), bytes_(view_of(source_)) {}

void json_token_list::scan() {
    scanned_ = true;
    current_ = raw_token{};
    const std::string_view s = bytes_;
    while (position_ < s.size()) {
        const size_t i = position_;
        const char c = s[i];
        if (c == '"' || c == '\'') {
            // The closing quote is the first one not escaped by a backslash:
            // a backslash escapes the next character, so a quote is escaped
            // when an odd number of backslashes stands right before it. Each
            // byte is looked at by one search for the quote and at most once
            // more when counting backslashes.
            size_t j = i + 1;
            size_t quote = s.find(c, j);
            while (quote != std::string_view::npos) {
                size_t before = quote;
                while (before > i + 1 && s[before - 1] == '\\') --before;
                if ((quote - before) % 2 == 0) break;
                quote = s.find(c, quote + 1);
            }
            j = quote;
            const bool escaped =
                j != std::string_view::npos && std::memchr(s.data() + i + 1, '\\', j - i - 1) != nullptr;
            if (j == std::string_view::npos) {
                // Unterminated: the rest of the text is dropped.
                position_ = s.size();
                return;
            }
            current_ = {escaped ? kind::escaped_string : kind::string, static_cast<uint32_t>(i),
                        static_cast<uint32_t>(j + 1)};
            position_ = j + 1;
            return;
        }
        if (c == '-' || json_value_is_digit(c)) {
            // Digits, '.', 'e' and 'E', and a sign right behind an 'e' or 'E'.
            size_t j = i + 1;
            while (j < s.size()) {
                const char d = s[j];
                if (json_value_is_digit(d) || d == '.' || d == 'e' || d == 'E')
                    ++j;
                else if ((d == '+' || d == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))
                    ++j;
                else
                    break;
            }
            current_ = {kind::number, static_cast<uint32_t>(i), static_cast<uint32_t>(j)};
            position_ = j;
            return;
        }
        if (c == 't' || c == 'f' || c == 'n') {
            for (const std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
                if (starts_with(s, i, word)) {
                    current_ = {kind::word, static_cast<uint32_t>(i), static_cast<uint32_t>(i + word.size())};
                    position_ = i + word.size();
                    return;
                }
            }
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++position_;
            continue;
        }
        current_ = {kind::other, static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1)};
        position_ = i + 1;
        return;
    }
}

const json_token_list::raw_token& json_token_list::peek() {
    if (!scanned_) scan();
    return current_;
}

bool json_token_list::empty() { return peek().what == kind::none; }

const json_token& json_token_list::front() {
    const raw_token& t = peek();
    if (!token_made_) {
        token_made_ = true;
        token_ = json_token{};
        if (t.what == kind::string) {
            // Without a backslash the text is the view between the quotes.
            token_.string_flag = 1;
            token_.text = source_.substr(static_cast<int>(t.begin + 1), static_cast<int>(t.end - t.begin - 2));
        } else if (t.what == kind::escaped_string) {
            token_.string_flag = 1;
            token_.text = json_unescape(source_.substr(static_cast<int>(t.begin), static_cast<int>(t.end - t.begin)));
        } else if (t.what != kind::none) {
            token_.text = source_.substr(static_cast<int>(t.begin), static_cast<int>(t.end - t.begin));
        }
    }
    return token_;
}

shared_string json_token_list::take_text() {
    const raw_token& t = peek();
    if (t.what == kind::string && !token_made_)
        return source_.substr(static_cast<int>(t.begin + 1), static_cast<int>(t.end - t.begin - 2));
    front();
    return std::move(token_.text);
}

void json_token_list::pop_front() {
    peek();
    scanned_ = false;
    token_made_ = false;
}

// ---------------------------------------------------------------- parser

// Values are built where they end up (array element, object member), so
// that no string or member changes hands on the way.
class json_parser {
public:
    explicit json_parser(json_token_list& tokens) : tokens_(tokens) {}

    // Parses one value into result, which is null on entry.
    void value(json_value& result, int depth) {
        using kind = json_token_list::kind;
        const json_token_list::raw_token t = tokens_.peek();
        switch (t.what) {
        case kind::none: return;
        case kind::string:
        case kind::escaped_string:
            result.type = json_string;
            result.string = tokens_.take_text();
            tokens_.pop_front();
            return;
        case kind::word: {
            const std::string_view w = text_of(t);
            if (w == "true" || w == "false") {
                result.type = json_boolean;
                result.boolean = w == "true" ? 1 : 0;
            }
            tokens_.pop_front();
            return;
        }
        case kind::number:
            // A number that cannot be read stays null; it is used up all
            // the same, so that the members and elements behind it are read.
            if (read_number(text_of(t), result.number)) result.type = json_number;
            tokens_.pop_front();
            return;
        case kind::other: {
            const char c = tokens_.bytes_[t.begin];
            if (c != '[' && c != '{') return;
            if (depth >= json_value::max_depth) {
                skip_nested();
                return;
            }
            tokens_.pop_front();
            if (c == '[')
                read_array(result, depth + 1);
            else
                read_object(result, depth + 1);
            return;
        }
        }
    }

private:
    std::string_view text_of(const json_token_list::raw_token& t) const {
        return tokens_.bytes_.substr(t.begin, t.end - t.begin);
    }

    // A punctuation token (never a quoted string) equal to c.
    bool is_mark(char c) {
        const auto& t = tokens_.peek();
        return t.what == json_token_list::kind::other && tokens_.bytes_[t.begin] == c;
    }

    bool is_string() {
        const auto what = tokens_.peek().what;
        return what == json_token_list::kind::string || what == json_token_list::kind::escaped_string;
    }

    void read_array(json_value& result, int depth) {
        result.type = json_array;
        bool want_value = true;
        while (!tokens_.empty()) {
            if (is_mark(']')) {
                tokens_.pop_front();
                return;
            }
            if (want_value) {
                value(result.array.emplace_back(), depth);
                want_value = false;
            } else if (is_mark(',')) {
                tokens_.pop_front();
                want_value = true;
            } else {
                log_rejected("JSON: Expect comma but got ", tokens_.front().text);
                return;
            }
        }
    }

    void read_object(json_value& result, int depth) {
        result.type = json_object;
        enum { name, colon, member, comma } state = name;
        shared_string member_name;
        while (!tokens_.empty()) {
            switch (state) {
            case name:
                if (is_string()) {
                    member_name = tokens_.take_text();
                    tokens_.pop_front();
                    state = colon;
                } else if (is_mark('}')) {
                    tokens_.pop_front();
                    return;
                } else {
                    log_rejected("JSON: Expect name but got ", tokens_.front().text);
                    return;
                }
                break;
            case colon:
                if (!is_mark(':')) {
                    log_rejected("JSON: Expect colon but got ", tokens_.front().text);
                    return;
                }
                tokens_.pop_front();
                state = member;
                break;
            case member: {
                // A later member of the same name replaces the earlier one.
                auto [at, inserted] = result.object.try_emplace(std::move(member_name));
                if (!inserted) at->second = json_value();
                value(at->second, depth);
                state = comma;
                break;
            }
            case comma:
                if (is_mark('}')) {
                    tokens_.pop_front();
                    return;
                }
                if (!is_mark(',')) {
                    log_rejected("JSON: Expect comma but got ", tokens_.front().text);
                    return;
                }
                tokens_.pop_front();
                state = name;
                break;
            }
        }
    }

    // Consumes one array or object that lies too deep, with everything inside
    // it, without recursion.
    void skip_nested() {
        if (log_enabled(log_category_general, 5))
            log_add_message_global(0, shared_string("JSON: Nesting too deep, value dropped"), shared_string(),
                                   log_category_general, 5);
        int open = 0;
        do {
            if (is_mark('[') || is_mark('{'))
                ++open;
            else if (is_mark(']') || is_mark('}'))
                --open;
            tokens_.pop_front();
        } while (open > 0 && !tokens_.empty());
    }

    json_token_list& tokens_;
};

// ---------------------------------------------------------------- values

json_value& json_object_map::get(const shared_string& name) {
    auto it = lower_bound(name);
    if (it == end() || !it->first.equals(name)) it = emplace_hint(it, name, json_value());
    return it->second;
}

json_value::json_value(const shared_string& text) {
    json_token_list tokens(text);
    json_parser(tokens).value(*this, 0);
}

json_value::json_value(json_value&& other) noexcept
    : type(other.type),
      number(other.number),
      string(other.string),
      boolean(other.boolean),
      array(std::move(other.array)),
      object(std::move(other.object)) {
    other.array.clear();
    other.object.clear();
}

json_value& json_value::operator=(json_value&& other) noexcept {
    if (this == &other) return *this;
    type = other.type;
    number = other.number;
    string = other.string;
    boolean = other.boolean;
    array = std::move(other.array);
    object = std::move(other.object);
    other.array.clear();
    other.object.clear();
    return *this;
}

json_token_list json_value::tokenize(const shared_string& text) { return json_token_list(text); }

json_value json_value::parse(json_token_list& tokens) {
    json_value result;
    json_parser(tokens).value(result, 0);
    return result;
}

namespace {

const json_value& shared_null() {
    static const json_value null_value;
    return null_value;
}

}  // namespace

shared_string json_value::get_string(std::string_view name) const {
    if (type != json_object) return shared_string();
    const auto it = object.find(name);
    if (it == object.end() || it->second.type != json_string) return shared_string();
    return it->second.string;
}

const json_value& json_value::get_object(std::string_view name) const {
    if (type != json_object) return shared_null();
    const auto it = object.find(name);
    if (it == object.end() || it->second.type != json_object) return shared_null();
    return it->second;
}

const json_value& json_value::get_array(std::string_view name) const {
    if (type != json_object) return shared_null();
    const auto it = object.find(name);
    if (it == object.end() || it->second.type != json_array) return shared_null();
    return it->second;
}

namespace {

// Truncation toward zero, clamped to the 64-bit range; NaN gives 0.
int64_t to_int64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Bytes that a JSON string can hold as they are.
bool json_value_needs_no_escape(std::string_view s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

void write_string(std::string& out, const shared_string& s) {
    out.push_back('"');
    const std::string_view v = view_of(s);
    if (json_value_needs_no_escape(v))
        out.append(v);
    else
        out.append(view_of(json_escape(s)));
    out.push_back('"');
}

}  // namespace

void json_value::write(std::string& out) const {
    switch (type) {
    case json_number: {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof(digits), to_int64(number));
        out.append(digits, r.ptr);
        return;
    }
    case json_string: write_string(out, string); return;
    case json_boolean: out.append(boolean ? "true" : "false"); return;
    case json_array: {
        out.push_back('[');
        bool first = true;
        for (const json_value& element : array) {
            if (!first) out.push_back(',');
            first = false;
            element.write(out);
        }
        out.push_back(']');
        return;
    }
    case json_object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [name, member] : object) {
            if (!first) out.push_back(',');
            first = false;
            write_string(out, name);
            out.push_back(':');
            member.write(out);
        }
        out.push_back('}');
        return;
    }
    default: out.append("null"); return;
    }
}

shared_string json_value::to_text() const {
    std::string out;
    write(out);
    return shared_string(out.data(), static_cast<int>(out.size()));
}

// ---------------------------------------------------------------- strings

namespace {

unsigned hex4(const char* p) {
    unsigned code = 0;
    // A character that is no hex digit counts as 0.
    for (int k = 0; k < 4; ++k) code = code * 16 + static_cast<unsigned>(std::max(hex_value(p[k]), 0));
    return code;
}

// UTF-8 of a code point up to U+10FFFF; returns the bytes written (1 to 4).
int put_utf8(char* out, unsigned c) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

constexpr unsigned replacement_character = 0xFFFD;

// The byte of each one-character escape, -1 for the others.
struct simple_escapes {
    int16_t byte[256];
    constexpr simple_escapes() : byte() {
        for (int16_t& b : byte) b = -1;
        byte[uint8_t('b')] = 0x08;
        byte[uint8_t('f')] = 0x0C;
        byte[uint8_t('n')] = 0x0A;
        byte[uint8_t('r')] = 0x0D;
        byte[uint8_t('t')] = 0x09;
        byte[uint8_t('v')] = 0x0B;
        byte[uint8_t('\'')] = '\'';
        byte[uint8_t('"')] = '"';
        byte[uint8_t('\\')] = '\\';
        byte[uint8_t('O')] = 0;
    }
};

bool is_high_surrogate(unsigned c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(unsigned c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

shared_string json_unescape(const shared_string& token_text) {
    const std::string_view s = view_of(token_text);
    const size_t n = s.size();
    if (n < 2 || s.front() != s.back()) return shared_string();
    const size_t last = n - 1;  // the closing quote; escapes reach no further
    const char* const p = s.data();
    if (std::memchr(p + 1, '\\', last - 1) == nullptr) return token_text.substr(1, static_cast<int>(n - 2));

    // No escape gives more bytes than it takes, so the inner length bounds
    // the result. Runs without a backslash are copied whole.
    static constexpr simple_escapes simple;
    std::string out(last - 1, '\0');
    char* o = out.data();
    size_t i = 1;
    while (i < last) {
        if (p[i] != '\\') {
            const char* b = static_cast<const char*>(std::memchr(p + i, '\\', last - i));
            const size_t run = (b ? static_cast<size_t>(b - p) : last) - i;
            std::memcpy(o, p + i, run);
            o += run;
            i += run;
            continue;
        }
        if (i + 1 >= last) break;  // a last backslash has nothing left to escape
        const char e = p[++i];
        const size_t inside = last - (i + 1);  // characters behind the escaped one
        ++i;                                   // behind the escaped character
        if (const int16_t v = simple.byte[static_cast<unsigned char>(e)]; v >= 0) {
            *o++ = static_cast<char>(v);
            continue;
        }
        if (e == 'x' && inside >= 2) {
            *o++ = static_cast<char>(std::max(hex_value(p[i]), 0) * 16 + std::max(hex_value(p[i + 1]), 0));
            i += 2;
        } else if (json_value_is_digit(e) && inside >= 2) {
            const int v = 64 * (e - '0') + 8 * (p[i] - '0') + (p[i + 1] - '0');
            *o++ = static_cast<char>(static_cast<uint8_t>(v & 0xFF));
            i += 2;
        } else if (e == 'u' && inside >= 4) {
            // A high surrogate and the low one right behind it are one
            // character; a half without its partner is U+FFFD.
            unsigned code = hex4(p + i);
            i += 4;
            if (is_high_surrogate(code)) {
                const unsigned low = last - i >= 6 && p[i] == '\\' && p[i + 1] == 'u' ? hex4(p + i + 2) : 0;
                if (is_low_surrogate(low)) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                } else {
                    code = replacement_character;
                }
            } else if (is_low_surrogate(code)) {
                code = replacement_character;
            }
            o += put_utf8(o, code);
        } else {
            *o++ = e;
        }
    }
    return shared_string(out.data(), static_cast<int>(o - out.data()));
}

}  // namespace pbx
