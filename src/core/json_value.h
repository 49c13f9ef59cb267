#pragma once
// JSON data of REST bodies, WebSocket commands, CDR and CRM answers, scripts
// and provisioning. The parser is lenient and never fails: it logs what it
// cannot use (category GENERAL, level 5) and keeps what it has read. Values
// are written back as compact text without white space; numbers are written
// as integers.

#include "core/shared_string.h"
#include "core/text_utils.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace pbx {

class json_value;

enum json_type : int32_t {
    json_null = 0,
    json_number = 1,
    json_string = 2,
    json_boolean = 3,
    json_array = 4,
    json_object = 5,
};

// Orders member names by their bytes; also finds members by a plain view.
struct json_name_order {
    using is_transparent = void;
    bool operator()(const shared_string& a, const shared_string& b) const { return a.less(b); }
    bool operator()(const shared_string& a, std::string_view b) const { return view_of(a) < b; }
    bool operator()(std::string_view a, const shared_string& b) const { return a < view_of(b); }
};

// Members of an object, one per name, kept and written in name order.
class json_object_map : public std::map<shared_string, json_value, json_name_order> {
public:
    // The member of that name, inserted as null when missing.
    json_value& get(const shared_string& name);
};

// One token of a JSON text: a quoted string (already decoded) or any other
// token as written.
struct json_token {
    uint8_t string_flag = 0;
    shared_string text;
};

// The tokens of a JSON text, produced on demand and consumed from the front.
class json_token_list {
public:
    explicit json_token_list(const shared_string& text);

    bool empty();
    // Valid until the next pop_front; an empty list gives an empty token.
    const json_token& front();
    void pop_front();

private:
    friend class json_parser;
    enum class kind : uint8_t { none, string, escaped_string, number, word, other };
    struct raw_token {
        kind what = kind::none;
        uint32_t begin = 0;  // bytes of the token as written, quotes included
        uint32_t end = 0;
    };

    const raw_token& peek();
    void scan();
    // The front token's text, taken over (front() then gives it empty).
    shared_string take_text();

    shared_string source_;
    std::string_view bytes_;
    size_t position_ = 0;
    raw_token current_;
    bool scanned_ = false;
    json_token token_;
    bool token_made_ = false;
};

class json_value {
public:
    int32_t type = json_null;
    double number = 0;
    shared_string string;
    uint8_t boolean = 0;
    std::vector<json_value> array;
    json_object_map object;

    json_value() = default;
    // Parses a JSON text; tokens after the first complete value are ignored.
    explicit json_value(const shared_string& text);

    json_value(const json_value& other) = default;
    json_value& operator=(const json_value& other) = default;
    // Takes over the array and the members; the source keeps its string and
    // is left with an empty array and no members.
    json_value(json_value&& other) noexcept;
    json_value& operator=(json_value&& other) noexcept;
    ~json_value() = default;

    // Member look-ups of an object; they never insert. A missing member, a
    // member of another type or a value that is no object gives the empty
    // string, or a shared null value that must not be changed.
    shared_string get_string(std::string_view name) const;
    const json_value& get_object(std::string_view name) const;
    const json_value& get_array(std::string_view name) const;

    shared_string to_text() const;

    static json_token_list tokenize(const shared_string& text);
    static json_value parse(json_token_list& tokens);

    // Nesting of arrays and objects beyond this depth is dropped (the value
    // becomes null) so that outside input cannot exhaust the stack.
    static constexpr int max_depth = 256;

private:
    void write(std::string& out) const;
};

// Decoded content of a quoted string token (quotes included in the input).
shared_string json_unescape(const shared_string& token_text);

}  // namespace pbx
