#include "rest/json_syntax.h"

#include <cstddef>
#include <cstdint>

namespace pbx {

namespace {

constexpr int json_syntax_max_depth = 256;

class json_syntax_reader {
public:
    explicit json_syntax_reader(std::string_view text) : t_(text) {}

    // One value and nothing but white space after it.
    bool whole()
    {
        blanks();
        if (!value(0))
            return false;
        blanks();
        return at_ == t_.size();
    }

    // Why whole() refuses the text; empty when it takes it.
    std::string refusal()
    {
        blanks();
        if (!value(0)) {
            if (at_ >= t_.size())
                return "the text ends inside a value";
            return "unexpected " + shown(t_[at_]) + " at byte " + std::to_string(at_ + 1);
        }
        blanks();
        if (at_ != t_.size())
            return "more text after the value at byte " + std::to_string(at_ + 1);
        return std::string();
    }

    char first()
    {
        blanks();
        return at_ < t_.size() ? t_[at_] : 0;
    }

private:
    // A byte as the reason shows it: a printable one quoted, any other in
    // hexadecimal.
    static std::string shown(char ch)
    {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7f)
            return std::string("'") + ch + "'";
        static const char hex[] = "0123456789abcdef";
        return std::string("byte 0x") + hex[b >> 4] + hex[b & 15];
    }

    bool more() const { return at_ < t_.size(); }
    char peek() const { return more() ? t_[at_] : 0; }

    void blanks()
    {
        while (more() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r'))
            ++at_;
    }

    bool word(std::string_view w)
    {
        if (t_.substr(at_, w.size()) != w)
            return false;
        at_ += w.size();
        return true;
    }

    bool digits()
    {
        const size_t start = at_;
        while (more() && t_[at_] >= '0' && t_[at_] <= '9')
            ++at_;
        return at_ > start;
    }

    bool number()
    {
        if (peek() == '-')
            ++at_;
        if (peek() == '0')
            ++at_;
        else if (!digits())
            return false;
        if (peek() == '.') {
            ++at_;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-')
                ++at_;
            if (!digits())
                return false;
        }
        return true;
    }

    static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // One UTF-8 sequence of a lead byte of 0x80 or above: the shortest form,
    // no surrogates, nothing above U+10FFFF.
    bool utf8()
    {
        const uint8_t lead = uint8_t(t_[at_]);
        int follow = 0;
        uint32_t code = 0;
        if (lead >= 0xc2 && lead <= 0xdf) {
            follow = 1;
            code = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            follow = 2;
            code = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            follow = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (at_ + size_t(follow) >= t_.size())
            return false;
        for (int i = 1; i <= follow; ++i) {
            const uint8_t b = uint8_t(t_[at_ + size_t(i)]);
            if ((b & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (b & 0x3f);
        }
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[follow] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        at_ += size_t(follow) + 1;
        return true;
    }

    bool string()
    {
        ++at_; // the opening quote
        while (more()) {
            const uint8_t c = uint8_t(t_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                if (!utf8())
                    return false;
                continue;
            }
            ++at_;
            if (c != '\\')
                continue;
            const char e = peek();
            ++at_;
            if (e == 'u') {
                for (int i = 0; i < 4; ++i, ++at_)
                    if (!hex(peek()))
                        return false;
            } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                       e != 't') {
                --at_; // a refusal names the bad escape letter
                return false;
            }
        }
        return false;
    }

    // The members or elements up to the closing byte, separated by commas.
    bool list(int depth, char close, bool members)
    {
        ++at_; // the opening bracket
        blanks();
        if (peek() == close) {
            ++at_;
            return true;
        }
        for (;;) {
            blanks();
            if (members) {
                if (peek() != '"' || !string())
                    return false;
                blanks();
                if (peek() != ':')
                    return false;
                ++at_;
                blanks();
            }
            if (!value(depth + 1))
                return false;
            blanks();
            if (peek() == close) {
                ++at_;
                return true;
            }
            if (peek() != ',')
                return false;
            ++at_;
        }
    }

    bool value(int depth)
    {
        switch (peek()) {
        case '{':
            return depth < json_syntax_max_depth && list(depth, '}', true);
        case '[':
            return depth < json_syntax_max_depth && list(depth, ']', false);
        case '"':
            return string();
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    std::string_view t_;
    size_t at_ = 0;
};

} // namespace

bool is_json_text(std::string_view text) { return json_syntax_reader(text).whole(); }

std::string json_syntax_error(std::string_view text) { return json_syntax_reader(text).refusal(); }

bool is_json_array_text(const shared_string& text)
{
    const std::string_view v(text.data(), size_t(text.length()));
    json_syntax_reader first(v);
    return first.first() == '[' && json_syntax_reader(v).whole();
}

} // namespace pbx
