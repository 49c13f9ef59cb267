/*
 * Checks the text that cdr_json_text writes for one call record, a JSON object with fixed members
 * in a fixed order. An array of values, indexed like cdr_json_keys, goes in through text_of. The
 * result is compared with exact text in C++ and also read by python3's json module, which must
 * give back the same keys and values. Records go to python with their length in front and values
 * come back in hex, so line breaks and zero bytes in a value cannot upset the exchange.
 */
#include "call/dialplan/cdr_json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "accounts/account_fixture.h"
#include "support/run_peer.h"

namespace cdr_json_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

using values = std::array<shared_string, cdr_json_member_count>;

std::string text_of(const values& v)
{
    // Starts with old content, so a writer that appended to its output instead of replacing it
    // would fail the comparisons.
    shared_string out("left over");
    cdr_json_text(out, v);
    return str(out);
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string hex_of(const std::string& text)
{
    std::string out;
    // Taken as unsigned, a byte such as 0xC3 prints as "c3" and fits buf with its final zero. A
    // negative char would be widened to eight hex digits.
    for (unsigned char c : text) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

} // namespace

TEST(cdr_json, empty_values_give_the_fixed_layout)
{
    std::string expected = "{\"action\":\"call-data-record\",\r\n";
    for (int i = 0; i < cdr_json_member_count; ++i) {
        const std::string key = cdr_json_keys[size_t(i)];
        expected += "\"" + key + "\":" + (key == "RecordIds" ? "[\"\"]" : "\"\"");
        expected += i + 1 < cdr_json_member_count ? ",\r\n" : "}";
    }
    const std::string text = text_of(values{});
    EXPECT_EQ(text, expected);
    // One line break follows the action and one follows each of the first 31 values. The equal
    // count of line feeds alone shows that none stands without its carriage return.
    EXPECT_EQ(count_of(text, "\r\n"), 32u);
    EXPECT_EQ(count_of(text, "\n"), 32u);
    EXPECT_EQ(count_of(text, " "), 0u);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(std::string(cdr_json_keys.front()), "System");
    EXPECT_EQ(std::string(cdr_json_keys.back()), "Quality");
}

// Python's parser reads every record with the 33 members in order and the
// values as they were given, whatever they hold.
TEST(cdr_json, python_reads_every_record_with_its_values)
{
    const std::vector<std::string> samples = {
        "",
        "plain",
        "quote\"inside",
        "back\\slash",
        "line\r\nbreak",
        std::string("nul\0ctl\x1f\x7f", 9),
        "\"},\"injected\":\"x",
        "caf\xc3\xa9 \xe2\x82\xac",
        "1234,5678 9012",
    };
    std::string input;
    std::string expected;
    // One record per sample. With nine samples, sample 2 lands at members 2, 11, 20 and 29. Member
    // 20 is RecordIds, so the quote is also tried inside the array.
    for (size_t s = 0; s < samples.size(); ++s) {
        values v;
        std::string line;
        for (int i = 0; i < cdr_json_member_count; ++i) {
            // Each sample at a different member, the others named after theirs.
            const std::string value = size_t(i) % samples.size() == s ? samples[s] : cdr_json_keys[size_t(i)];
            v[size_t(i)] = ss(value);
            line += " " + hex_of(value);
        }
        const std::string text = text_of(v);
        input += std::to_string(text.size()) + "\n" + text;
        // The 33 members are the action and the 32 values. The hex follows in key order, which
        // python keeps when it loads an object.
        expected += "33" + line + "\n";
    }
    std::string keys = "action";
    for (const char* key : cdr_json_keys)
        keys += std::string(",") + key;

    // Each record: its length, a line end, the record. Python answers per
    // record the member count, the values' UTF-8 bytes in hex, and the keys.
    const peer::result r = peer::run(
        "python3 -c '\n"
        "import json,sys\n"
        "data=sys.stdin.buffer.read()\n"
        "while data:\n"
        "  n,_,rest=data.partition(b\"\\n\")\n"
        "  text=rest[:int(n)]; data=rest[int(n):]\n"
        "  o=json.loads(text.decode(\"utf-8\"))\n"
        "  assert o.pop(\"action\")==\"call-data-record\"\n"
        "  assert isinstance(o[\"RecordIds\"],list) and len(o[\"RecordIds\"])==1\n"
        "  o[\"RecordIds\"]=o[\"RecordIds\"][0]\n"
        "  print(str(len(o)+1)+\"\".join(\" \"+v.encode(\"utf-8\").hex() for v in o.values()))\n"
        "  print(\",\".join([\"action\"]+list(o.keys())))\n"
        "'",
        input);
    ASSERT_TRUE(r.ok) << r.out;
    // Two lines per record: the values, then the keys.
    std::string counts, key_lines;
    // A line of values begins with "33" and a line of keys with "action", which is enough to sort
    // the output into two texts.
    size_t start = 0;
    while (start < r.out.size()) {
        const size_t end = r.out.find('\n', start);
        const std::string line = r.out.substr(start, end - start);
        (line.rfind("33", 0) == 0 ? counts : key_lines) += line + "\n";
        start = end + 1;
    }
    EXPECT_EQ(counts, expected);
    std::string expected_keys;
    for (size_t s = 0; s < samples.size(); ++s)
        expected_keys += keys + "\n";
    EXPECT_EQ(key_lines, expected_keys);
}

TEST(cdr_json, record_ids_stay_one_string_in_the_array)
{
    values v;
    // Index 20 is RecordIds. The space and the comma in the value must not split it into several
    // array elements.
    v[20] = ss("rec1 rec2,rec3");
    const std::string text = text_of(v);
    EXPECT_NE(text.find("\r\n\"RecordIds\":[\"rec1 rec2,rec3\"],\r\n\"RecordUsers\":\"\","), std::string::npos) << text;
}

} // namespace cdr_json_test_cpp
