#include "core/text_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "support/run_peer.h"
#include "text_of.h"

namespace text_escape_test_cpp {

using namespace pbx;

namespace {

shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

} // namespace

TEST(text_escape, json)
{
    struct case_ {
        std::string in;
        const char* escaped;
        const char* latin1;
    };
    const std::vector<case_> cases = {
        {"\xE9", "\\u00e9", "\\u00e9"},
        {"\xC3\xA9", "\xC3\xA9", "\\u00c3\\u00a9"},
        {"\x7F", "\x7F", "\\u007f"},
        {"\x0B", "\\u000b", "\\u000b"},
        {std::string(1, '\0'), "\\u0000", "\\u0000"},
        {"\t\b\n\f\r", "\\t\\b\\n\\f\\r", "\\t\\b\\n\\f\\r"},
        {"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye", "say \\\"hi\\\" \\\\ bye"},
        {"plain / text", "plain / text", "plain / text"},
        // one bad byte anywhere: the whole text in the Latin-1 form
        {"\xC3\xA9 ok \xFF", "\\u00c3\\u00a9 ok \\u00ff", "\\u00c3\\u00a9 ok \\u00ff"},
        {"\xE2\x82\xAC\n", "\xE2\x82\xAC\\n", "\\u00e2\\u0082\\u00ac\\n"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\\u00f0\\u009f\\u0098\\u0080"},
        {"\xE0\x80\x80", "\\u00e0\\u0080\\u0080", "\\u00e0\\u0080\\u0080"},      // overlong
        {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080", "\\u00ed\\u00a0\\u0080"},      // surrogate
        {"\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080", "\\u00f4\\u0090\\u0080\\u0080"},  // above U+10FFFF
        {"\xC0\xAF", "\\u00c0\\u00af", "\\u00c0\\u00af"},
        {"ab\xE2\x82", "ab\\u00e2\\u0082", "ab\\u00e2\\u0082"},  // cut off by the end
        {"", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(text_of(json_escape(str(c.in))), c.escaped);
        EXPECT_EQ(text_of(json_escape_latin1(str(c.in))), c.latin1);
    }
}

TEST(text_escape, xml)
{
    EXPECT_EQ(text_of(xml_escape("a&b<c>d\"e'f")), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(text_of(xml_escape("nothing special \xE9")), "nothing special \xE9");
    EXPECT_EQ(text_of(xml_escape(str(std::string("\0<", 2)))), std::string("\0&lt;", 5));
    EXPECT_EQ(text_of(xml_escape("")), "");
}

TEST(text_escape, python_json_loads_ours)
{
    // Each line: the sample in hex, a tab, and our escape of it. Python reads
    // the escape as a JSON string and compares it with the sample read as
    // UTF-8 when that works, else byte by byte as Latin-1.
    std::vector<std::string> samples = {
        "plain",
        "quote \" and backslash \\ and / slash",
        "controls \x01\x02\x1f\x7f\t\n\r\b\f",
        std::string("nul \0 inside", 12),
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF",
        "latin-1 caf\xE9",
        "cut \xE2\x82",
        "surrogate \xED\xA0\x80",
        "\xC0\x80 overlong",
    };
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    samples.push_back(all);
    samples.push_back(all.substr(0, 128));

    std::string input;
    for (const std::string& s : samples)
        input += text_of(hex_encode(str(s), false)) + "\t" + text_of(json_escape(str(s))) + "\n";
    const peer::result checked = peer::run(
        "python3 -c '\n"
        "import sys, json\n"
        "for n, line in enumerate(sys.stdin.buffer.read().split(b\"\\n\")[:-1]):\n"
        "    sample_hex, escaped = line.split(b\"\\t\", 1)\n"
        "    sample = bytes.fromhex(sample_hex.decode())\n"
        "    try:\n"
        "        want = sample.decode(\"utf-8\")\n"
        "    except UnicodeDecodeError:\n"
        "        want = sample.decode(\"latin-1\")\n"
        "    got = json.loads(b\"\\x22\" + escaped + b\"\\x22\")\n"
        "    print(n, \"ok\" if got == want else \"differs\")\n"
        "'",
        input);
    ASSERT_TRUE(checked.ok);
    std::string expected;
    for (size_t n = 0; n < samples.size(); ++n)
        expected += std::to_string(n) + " ok\n";
    EXPECT_EQ(checked.out, expected);
}

} // namespace text_escape_test_cpp
