// The strict test of stored JSON texts, checked case by case against
// python3's json reader (strict about constants, reading the bytes as
// UTF-8).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/encoding.h"
#include "core/text_utils.h"
#include "rest/json_syntax.h"
#include "support/run_peer.h"

namespace json_syntax_test_cpp {

using namespace pbx;

// Runs one table of JSON texts through is_json_text and through python3, and compares both with
// the expected verdicts, so that neither a wrong table nor a wrong reader goes unnoticed. Further
// cases cover the array test, the nesting limit and the reason that json_syntax_error gives. Where
// python3 judges the reasons too, only the byte position is compared, not the wording.
struct case_ {
    std::string text;
    bool valid;
};

// The invalid UTF-8 cases differ in kind: c3 lacks its second byte, c0 af is an overlong form, ed
// a0 80 encodes a surrogate, and f5 starts a code above U+10FFFF.
const case_ cases[] = {
    {"[]", true},
    {" [ 1 , -0.5e+3 , \"a\\u00e9\\n\" , true , false , null , { \"k\" : [ ] } ] ", true},
    {"[\"caf\xc3\xa9 \xf0\x9f\x93\x9e\"]", true},
    {"{\"a\":{\"b\":[{}]}}", true},
    {"\"text\"", true},
    {"0", true},
    {"", false},
    {"[", false},
    {"[1,]", false},
    {"[,1]", false},
    {"[01]", false},
    {"[1.]", false},
    {"[.5]", false},
    {"[1e]", false},
    {"[-]", false},
    {"[+1]", false},
    {"[NaN]", false},
    {"[Infinity]", false},
    {"[tru]", false},
    {"[\"\x01\"]", false},
    {"[\"tab\there\"]", false},
    {"[\"\\x41\"]", false},
    {"[\"\\u12\"]", false},
    {"[\"open]", false},
    {"[\"\xc3\"]", false},
    {"[\"\xc0\xaf\"]", false},
    {"[\"\xed\xa0\x80\"]", false},
    {"[\"\xf5\x80\x80\x80\"]", false},
    {"{\"a\" 1}", false},
    {"{1:2}", false},
    {"{\"a\":1,}", false},
    {"[1] [2]", false},
    {"[1] x", false},
    {"[1]\n", true},
};

TEST(json_syntax, python3_json_agrees_on_every_case)
{
    // Hex keeps each text on one line whatever bytes it holds: "[1]\n" travels as 5b315d0a.
    // Python's decoding error is a ValueError too, so bad UTF-8 prints 0 like bad syntax.
    std::string hex_lines;
    for (const case_& k : cases)
        hex_lines += std::string(view_of(hex_encode(shared_string(k.text.data(), int(k.text.size())), false))) + "\n";
    // An empty line stands for the empty text.
    const peer::result r = peer::run(
        "python3 -c 'import json,sys\n"
        "def bad(x): raise ValueError(x)\n"
        "for line in sys.stdin.read().split(\"\\n\")[:-1]:\n"
        " try:\n  json.loads(bytes.fromhex(line).decode(\"utf-8\"), parse_constant=bad); print(1)\n"
        " except ValueError:\n  print(0)\n'",
        hex_lines);
    ASSERT_TRUE(r.ok) << r.out;
    // Both strings hold one line per case in table order, so the number of the differing line
    // leads to the case.
    std::string expected, ours;
    for (const case_& k : cases) {
        expected += k.valid ? "1\n" : "0\n";
        ours += is_json_text(k.text) ? "1\n" : "0\n";
    }
    EXPECT_EQ(r.out, expected) << "python3";
    EXPECT_EQ(ours, expected) << "ours";
}

TEST(json_syntax, only_arrays_pass_as_arrays_and_depth_is_bounded)
{
    EXPECT_TRUE(is_json_array_text(shared_string(" [1]")));
    EXPECT_FALSE(is_json_array_text(shared_string("{\"a\":[]}")));
    // The brackets are inside a string, so the value is a string and no array.
    EXPECT_FALSE(is_json_array_text(shared_string("\"[]\"")));
    EXPECT_FALSE(is_json_array_text(shared_string()));
    // 256 open arrays are the deepest text taken, and one more is refused although its brackets
    // match.
    const std::string deep_ok = std::string(256, '[') + std::string(256, ']');
    const std::string too_deep = std::string(257, '[') + std::string(257, ']');
    EXPECT_TRUE(is_json_text(deep_ok));
    EXPECT_FALSE(is_json_text(too_deep));
    // This text is invalid in any case, as nothing is closed. It matters that the reader returns:
    // recursing once per bracket without a limit could exhaust the stack.
    EXPECT_FALSE(is_json_text(std::string(100000, '[')));
}

// The reason of a refusal names the byte where reading stopped; python3's
// reader stops at the same place (its pos counts from 0).
TEST(json_syntax, a_refusal_names_where_python3_stops_too)
{
    // Bytes count from 1 and spaces count too: in "  [true] [" the array ends at byte 8 and the
    // second bracket is byte 10.
    const struct {
        std::string text;
        std::string reason;
    } refusals[] = {
        {"hello", "unexpected 'h' at byte 1"},
        {"[1,]", "unexpected ']' at byte 4"},
        {"[01]", "unexpected '1' at byte 3"},
        {"{\"a\" 1}", "unexpected '1' at byte 6"},
        {"{1:2}", "unexpected '1' at byte 2"},
        {"[1] x", "more text after the value at byte 5"},
        {"  [true] [", "more text after the value at byte 10"},
        {"{\"name\":\"a\",}", "unexpected '}' at byte 13"},
    };
    std::string texts;
    for (const auto& k : refusals) {
        EXPECT_EQ(json_syntax_error(k.text), k.reason) << k.text;
        // These texts travel unencoded, one per line, so none may contain a newline.
        texts += k.text + "\n";
    }
    const peer::result r = peer::run("python3 -c 'import json,sys\n"
                                     "for line in sys.stdin.read().split(\"\\n\")[:-1]:\n"
                                     " try:\n  json.loads(line); print(\"taken\")\n"
                                     " except ValueError as e:\n  print(e.pos + 1)\n'",
                                     texts);
    ASSERT_TRUE(r.ok) << r.out;
    std::string ours;
    // The position is what follows the last space of the reason: "unexpected 'h' at byte 1" gives
    // "1".
    for (const auto& k : refusals)
        ours += k.reason.substr(k.reason.rfind(' ') + 1) + "\n";
    EXPECT_EQ(r.out, ours);

    // Texts whose end comes too soon, and what python3 and we both take.
    for (const char* cut : {"", "[", "{\"type\":", "\"open", "[1,"})
        EXPECT_EQ(json_syntax_error(cut), "the text ends inside a value") << cut;
    // The byte named is the letter after the backslash, not the backslash at byte 3.
    EXPECT_EQ(json_syntax_error("[\"\\q\"]"), "unexpected 'q' at byte 4");
    // A byte that is no readable character is given in hex instead of in quotes.
    EXPECT_EQ(json_syntax_error("[\"\xff\"]"), "unexpected byte 0xff at byte 3");
    // An empty reason means that the text is valid.
    EXPECT_EQ(json_syntax_error(" {\"a\":[1,2,{}]}\n"), "");
}

} // namespace json_syntax_test_cpp
