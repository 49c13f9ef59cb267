#include "core/json_value.h"

#include "support/log_capture.h"
#include "support/run_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace json_value_test_cpp {

using namespace pbx;

namespace {

shared_string text(const std::string& s) { return shared_string(s.data(), static_cast<int>(s.size())); }

std::string round_trip(const std::string& in) { return std::string(view_of(json_value(text(in)).to_text())); }

}  // namespace

TEST(json_value, lenient_parse_table) {
    struct case_ {
        std::string in, out;
    } cases[] = {
        {"", "null"},
        {"  \r\n\t ", "null"},
        {"[1,2,]", "[1,2]"},
        {"[,1]", "[null,1]"},
        {"{\"a\":1,}", "{\"a\":1}"},
        {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"['x', \"y\"]", "[\"x\",\"y\"]"},
        {"2.9", "2"},
        {"-2.9", "-2"},
        {"-0.5", "0"},
        {"1.", "1"},
        {"-.5", "0"},
        {"1.2.3", "null"},
        {"--1", "null"},
        {"-", "null"},
        {"1e5", "100000"},
        {"1E+2", "100"},
        {"[1e,2]", "[null,2]"},
        {"[1e+,7]", "[null,7]"},
        {"[1e2e3,7]", "[null,7]"},
        {"{\"a\":1.2.3,\"b\":2}", "{\"a\":null,\"b\":2}"},
        {"truex", "true"},
        {"false", "false"},
        {"null", "null"},
        {"[true,false,null]", "[true,false,null]"},
        {"{\"k\":[{\"n\":{}},[]]}", "{\"k\":[{\"n\":{}},[]]}"},
        {"\"unterminated", "null"},
        {"[1,\"open", "[1]"},
        {"[\"a\\\"b\",1]", "[\"a\\\"b\",1]"},        // an escaped quote does not close
        {"[\"a\\\\\",1]", "[\"a\\\\\",1]"},        // an escaped backslash does not escape the quote
        {"[\"\\\\\\\"\",2]", "[\"\\\\\\\"\",2]"},
        {"[\"a\\\"]", "[]"},                         // the only quote is escaped
        {"\"ab\\", "null"},
        {"[1,2", "[1,2]"},
        {"{\"a\":1", "{\"a\":1}"},
        {"]", "null"},
        {"[1] 2", "[1]"},
        {"  12  ", "12"},
        {"{ \"a\" : [ 1 , 2 ] }", "{\"a\":[1,2]}"},
    };
    for (const case_& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(json_value, rejected_tokens_are_logged) {
    struct case_ {
        std::string in, out, line;
    } cases[] = {
        {"[1 2]", "[1]", "JSON: Expect comma but got 2"},
        {"{1:2}", "{}", "JSON: Expect name but got 1"},
        {"{\"a\" 1}", "{}", "JSON: Expect colon but got 1"},
        {"{\"a\":1 \"b\":2}", "{\"a\":1}", "JSON: Expect comma but got b"},
        {"[1,:]", "[1,null]", "JSON: Expect comma but got :"},
    };
    for (const case_& c : cases) {
        test_support::log_capture log(log_category_general, 5);
        EXPECT_EQ(round_trip(c.in), c.out) << c.in;
        EXPECT_EQ(log.texts(5), std::vector<std::string>{c.line}) << c.in;
    }
}

TEST(json_value, string_escapes) {
    struct case_ {
        std::string token, decoded;
    } cases[] = {
        {"\"plain\"", "plain"},
        {"'it''s'", "it''s"},
        {"\"a\\O b\"", std::string("a\0 b", 4)},
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
        {"\"\\b\\f\\n\\r\\t\\v\"", "\b\f\n\r\t\v"},
        {"\"\\'\\\"\\\\\"", "'\"\\"},
        {"\"\\x41\\x4g\"", "A@"},
        {"\"\\101\\0a\"", "A0a"},       // \0 lacks two characters inside the quotes
        {"\"\\1a9\"", "\xD1"},           // 64 + 8 * ('a' - '0') + 9, kept to 8 bits
        {"\"\\q\"", "q"},
        {"\"\\x4\"", "x4"},                                      // too short for \x: the x is kept
        {"\"\\u12\"", "u12"},
        {"\"ab", ""},
        {"x", ""},
    };
    for (const case_& c : cases) EXPECT_EQ(view_of(json_unescape(text(c.token))), c.decoded) << c.token;
}

TEST(json_value, written_strings_are_escaped) {
    json_value v;
    v.type = json_object;
    v.object.get("q\"").type = json_string;
    v.object.get("q\"").string = "line\nbreak \xC3\xA9";
    EXPECT_EQ(view_of(v.to_text()), "{\"q\\\"\":\"line\\nbreak \xC3\xA9\"}");
}

TEST(json_value, deep_nesting_is_bounded) {
    test_support::log_capture log(log_category_general, 5);
    const std::string deep(100000, '[');
    const json_value v(text(deep));
    EXPECT_EQ(v.type, json_array);
    EXPECT_EQ(log.texts(5).size(), 1u);
    // Nesting just inside the bound survives whole.
    const int inside = json_value::max_depth;
    const std::string ok = std::string(inside, '[') + std::string(inside, ']');
    EXPECT_EQ(round_trip(ok), ok);
    // One level more: the innermost array is dropped, its siblings stay.
    const std::string over = std::string(inside, '[') + "[1],2" + std::string(inside, ']');
    const std::string expected = std::string(inside, '[') + "null,2" + std::string(inside, ']');
    EXPECT_EQ(round_trip(over), expected);
}

TEST(json_value, numbers_outside_int64_are_clamped) {
    struct case_ {
        double number;
        const char* written;
    } cases[] = {
        {1e30, "9223372036854775807"},
        {-1e30, "-9223372036854775808"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "9223372036854775807"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const case_& c : cases) {
        json_value v;
        v.type = json_number;
        v.number = c.number;
        EXPECT_EQ(view_of(v.to_text()), c.written);
    }
    EXPECT_EQ(round_trip("1234567890123456789012345"), "9223372036854775807");
    EXPECT_EQ(round_trip("-" + std::string(400, '9')), "-9223372036854775808");
    EXPECT_EQ(round_trip("0." + std::string(400, '0') + "1"), "0");
}

TEST(json_value, lookups_never_insert) {
    json_value v(text("{\"s\":\"x\",\"n\":1,\"o\":{\"k\":\"v\"},\"a\":[1]}"));
    EXPECT_EQ(view_of(v.get_string("s")), "x");
    EXPECT_TRUE(v.get_string("n").empty());  // numbers are not converted
    EXPECT_TRUE(v.get_string("missing").empty());
    EXPECT_EQ(view_of(v.get_object("o").get_string("k")), "v");
    EXPECT_EQ(v.get_object("a").type, json_null);
    EXPECT_EQ(v.get_array("a").array.size(), 1u);
    EXPECT_EQ(v.get_array("o").type, json_null);
    EXPECT_EQ(&v.get_object("missing"), &v.get_array("other"));  // the one shared null
    EXPECT_EQ(v.object.size(), 4u);
    const json_value not_object(text("[1]"));
    EXPECT_TRUE(not_object.get_string("s").empty());
    EXPECT_EQ(not_object.get_object("s").type, json_null);
}

TEST(json_value, copy_shares_and_move_takes_over) {
    json_value v(text("{\"a\":[1,2],\"b\":\"s\"}"));
    json_value copy = v;
    copy.object.get("a").array.clear();
    EXPECT_EQ(view_of(v.to_text()), "{\"a\":[1,2],\"b\":\"s\"}");
    json_value moved = std::move(v);
    EXPECT_EQ(view_of(moved.to_text()), "{\"a\":[1,2],\"b\":\"s\"}");
    EXPECT_TRUE(v.object.empty());  // NOLINT: the moved-from value is left without members
    EXPECT_EQ(v.type, json_object);
}

TEST(json_value, token_list_is_consumed_from_the_front) {
    json_token_list tokens = json_value::tokenize(text("[1, 'a\\tb'] tail"));
    std::vector<std::string> seen;
    std::vector<int> flags;
    while (!tokens.empty()) {
        seen.emplace_back(view_of(tokens.front().text));
        flags.push_back(tokens.front().string_flag);
        tokens.pop_front();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"[", "1", ",", "a\tb", "]", "t", "a", "i", "l"}));
    EXPECT_EQ(flags, (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 0, 0}));

    json_token_list again = json_value::tokenize(text("[1] [2]"));
    EXPECT_EQ(view_of(json_value::parse(again).to_text()), "[1]");
    EXPECT_EQ(view_of(json_value::parse(again).to_text()), "[2]");
}

// ---------------------------------------------------------------- python3 json

namespace {

// python3 reads its program from standard input; data goes in as hex.
std::string python_with_data(const std::string& program, const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : data) hex += {digits[c >> 4], digits[c & 15]};
    return "data = bytes.fromhex('" + hex + "').decode('utf-8')\n" + program;
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(s.substr(start, nl - start));
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

}  // namespace

TEST(json_value, python_json_loads_ours) {
    // Values built here, written by to_text; python reads each line and writes
    // it back in its canonical form, which must be our text again.
    json_value root;
    root.type = json_object;
    root.object.get("zeta").type = json_number;
    root.object.get("zeta").number = -42.7;
    json_value& list = root.object.get("list");
    list.type = json_array;
    for (const char* s : {"plain", "quote\" back\\slash", "tab\tnl\n\x01", "caf\xC3\xA9 \xE2\x82\xAC", ""}) {
        json_value e;
        e.type = json_string;
        e.string = s;
        list.array.push_back(e);
    }
    json_value flag;
    flag.type = json_boolean;
    flag.boolean = 1;
    list.array.push_back(flag);
    list.array.push_back(json_value());
    root.object.get("nested").type = json_object;
    root.object.get("nested").object.get("b").type = json_array;
    root.object.get("nested").object.get("a").type = json_object;

    std::string input;
    const std::vector<std::string> values = {std::string(view_of(root.to_text())), "[]", "{}", "0",
                                             std::string(view_of(json_value(text("[1,'x',{\"k\":true}]")).to_text()))};
    for (const std::string& v : values) input += v + "\n";
    const std::string program =
        "import json, sys\n"
        "sys.stdout.reconfigure(encoding='utf-8')\n"
        "for line in data.splitlines():\n"
        "    print(json.dumps(json.loads(line), separators=(',', ':'), sort_keys=True, ensure_ascii=False))\n";
    const peer::result r = peer::run("python3 -", python_with_data(program, input));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(lines_of(r.out), values);
}

TEST(json_value, python_json_dumps_parse_here) {
    // python writes data (escaped and unescaped); each line is followed by its
    // canonical sorted form, which our to_text of the parsed line must equal.
    const std::string program =
        "import json, sys\n"
        "sys.stdout.reconfigure(encoding='utf-8')\n"
        "data = [\n"
        "  {'b': 1, 'a': [1, -2, 3000000000, 0], 'c': {'y': 'caf\\u00e9', 'x': 'q\"\\\\\\n\\t\\u0001'}},\n"
        "  ['', 'euro \\u20ac', {'': []}, [[[]]], {'k': {'k': {}}}],\n"
        "  'just a string', 12345, [True, False, None],\n"
        "]\n"
        "for d in data:\n"
        "    for ascii in (True, False):\n"
        "        print(json.dumps(d, separators=(',', ':'), ensure_ascii=ascii))\n"
        "        print(json.dumps(d, separators=(',', ':'), ensure_ascii=False, sort_keys=True))\n";
    const peer::result r = peer::run("python3 -", program);
    ASSERT_TRUE(r.ok) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 20u) << (lines.empty() ? "" : lines[0]);
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        EXPECT_EQ(std::string(view_of(json_value(text(lines[i])).to_text())), lines[i + 1]) << lines[i];
}

// Numbers with exponents, also inside arrays and objects: our text of each
// document is python's reading of it, each number truncated toward zero and
// clamped to the 64-bit range.
TEST(json_value, python_json_agrees_on_exponents) {
    const std::vector<std::string> documents = {
        "1E2", "1.5e3", "-0.5e-2", "0e+1", "2.5E+3", "12345678.9e-3", "-7e0",
        "1e400", "-1e400", "1e-400", "9.3e18", "-9.3e18", "0.000001e6",
        "{\"a\":1E2,\"b\":2}", "[[1.5e3],7]", "[1e2,1E-2,-3e1]", "{\"x\":[1e1,{\"y\":2E1}],\"z\":3}",
    };
    std::string input;
    for (const std::string& d : documents) input += d + "\n";
    const std::string program =
        "import json, math\n"
        "def whole(v):\n"
        "    if isinstance(v, bool) or v is None or isinstance(v, str): return v\n"
        "    if isinstance(v, (int, float)):\n"
        "        f = float(v)\n"
        "        if math.isnan(f): return 0\n"
        "        if not math.isfinite(f): return 2 ** 63 - 1 if f > 0 else -2 ** 63\n"
        "        return max(-2 ** 63, min(2 ** 63 - 1, int(f)))\n"
        "    if isinstance(v, list): return [whole(x) for x in v]\n"
        "    return {k: whole(x) for k, x in v.items()}\n"
        "for line in data.splitlines():\n"
        "    print(json.dumps(whole(json.loads(line)), separators=(',', ':'), sort_keys=True))\n";
    const peer::result r = peer::run("python3 -", python_with_data(program, input));
    ASSERT_TRUE(r.ok) << r.out;
    const std::vector<std::string> expected = lines_of(r.out);
    ASSERT_EQ(expected.size(), documents.size());
    for (size_t i = 0; i < documents.size(); ++i) EXPECT_EQ(round_trip(documents[i]), expected[i]) << documents[i];
}

// Surrogate pairs become one character, lone halves U+FFFD; what we write
// is UTF-8 JSON that python reads back to the same text.
TEST(json_value, surrogate_pairs_and_lone_halves) {
    struct case_ {
        std::string literal, utf8;
    } cases[] = {
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud83d\\ude00!\"", "\xF0\x9F\x98\x80!"},
        {"\"\\uDBFF\\uDFFE\"", "\xF4\x8F\xBF\xBE"},  // U+10FFFE
        {"\"\\uD83F\\uDFFE\"", "\xF0\x9F\xBF\xBE"},  // U+1FFFE
        {"\"\\uD800\\uDC00\"", "\xF0\x90\x80\x80"},  // U+10000
        {"\"\\uD83D\"", "\xEF\xBF\xBD"},
        {"\"\\uD83Dx\"", "\xEF\xBF\xBDx"},
        {"\"\\uDE00\"", "\xEF\xBF\xBD"},
        {"\"\\uDE00\\uD83D\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\\uD83D\\uD83D\\uDE00\"", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"\"a\\uD83D\\u0041\"", "a\xEF\xBF\xBD" "A"},
        {"\"\\uD83D\\n\"", "\xEF\xBF\xBD\n"},
        {"\"\\uD83D\\uDE0\"", "\xEF\xBF\xBDu" "DE0"},  // the low half is cut short
    };
    std::string input;
    for (const case_& c : cases) {
        const json_value v(text(c.literal));
        EXPECT_EQ(view_of(v.string), c.utf8) << c.literal;
        input += std::string(view_of(v.to_text())) + "\n";
    }
    const std::string program =
        "import json\n"
        "for line in data.splitlines():\n"
        "    print(json.loads(line).encode('utf-8').hex())\n";
    const peer::result r = peer::run("python3 -", python_with_data(program, input));
    ASSERT_TRUE(r.ok) << r.out;
    const std::vector<std::string> read_back = lines_of(r.out);
    ASSERT_EQ(read_back.size(), std::size(cases));
    for (size_t i = 0; i < read_back.size(); ++i) {
        std::string hex;
        for (const unsigned char c : cases[i].utf8) hex += {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
        EXPECT_EQ(read_back[i], hex) << cases[i].literal;
    }
}

} // namespace json_value_test_cpp
