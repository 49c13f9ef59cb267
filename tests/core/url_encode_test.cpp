#include "core/url_encode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "text_of.h"

using namespace pbx;

namespace {

std::string encode(const std::string& in) { return text_of(url_encode(shared_string(in.data(), int(in.size())))); }

std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

} // namespace

TEST(url_encode, form_encoding_table)
{
    struct case_ {
        std::string in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._", "AZaz09-._"},
        {"a b", "a+b"},
        {"a b&\xc3\xa9", "a+b%26%c3%a9"},
        {"~*'()!", "%7e%2a%27%28%29%21"},
        {"+%", "%2b%25"},
        {std::string("\0\x7f\x80\xff", 4), "%00%7f%80%ff"},
        {"sip:100@pbx.example.com;transport=tls", "sip%3a100%40pbx.example.com%3btransport%3dtls"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.in), c.out) << c.in;
}

// python3's form decoder reads back every byte value and UTF-8 text.
TEST(url_encode, python_unquote_plus_reads_ours)
{
    std::vector<std::string> inputs;
    for (int b = 0; b < 256; ++b)
        inputs.push_back(std::string(1, char(b)));
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    inputs.push_back(all);
    std::vector<std::string> utf8 = {"Grüße aus Köln", "日本語のテキスト", "emoji 😀 + more", "a&b=c d/e?f#g"};

    auto dir = std::filesystem::temp_directory_path() / ("url_encode_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream cases(dir / "cases.txt");
        for (const auto& in : inputs)
            cases << "latin-1 " << hex(in) << ' ' << encode(in) << '\n';
        for (const auto& in : utf8)
            cases << "utf-8 " << hex(in) << ' ' << encode(in) << '\n';
    }
    std::ofstream(dir / "check.py") << R"(import sys, urllib.parse
bad = 0
for line in open(sys.argv[1]):
    codec, want, enc = line.split()
    raw = bytes.fromhex(want)
    got = urllib.parse.unquote_plus(enc, encoding=codec)
    if got != raw.decode(codec):
        bad += 1
        print('mismatch', want, enc)
print('checked' if bad == 0 else 'failed')
sys.exit(1 if bad else 0)
)";
    std::string cmd = "python3 " + (dir / "check.py").string() + " " + (dir / "cases.txt").string() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        output += buf;
    int status = pclose(p);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("checked"), std::string::npos) << output;
}
