// The built-in qrcode.js through its hook: the PNG it answers is read back
// by a real QR reader (zbarimg of Debian's zbar-tools) to the text it was
// given, for texts that need the small versions, the ones with version
// information (7 on), the 16-bit byte count (10 on) and many blocks, up to
// the largest, and for UTF-8 text.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "script/hooks/app_hooks.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace qrcode_script_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class qrcode_script : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        put_file("qrcode.js", asset("qrcode.js"));
        loaded_script_texts[script_context].erase(ss("qrcode.js"));
        char name[] = "/tmp/pbx_qrcode_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override
    {
        EXPECT_EQ(log_.lines(), std::vector<std::string>{}) << log_.all();
        eval("delete system.qrcode;");
        peer::remove_dir(dir_);
        script_fixture::TearDown();
    }
    test_support::log_capture log_{log_category_script, 9};
    std::string dir_;
};

// A text of n bytes: the welcome mail's JSON form, filled up.
std::string filled(size_t n)
{
    std::string out = "{\"url\":\"https://pbx.example.com\",\"user\":\"40@example.com\",\"pass\":\"";
    while (out.size() + 2 < n)
        out += char('a' + out.size() % 26);
    return out + "\"}";
}

TEST_F(qrcode_script, the_reader_reads_back_every_text)
{
    // Byte counts from version 1 at level M up to version 40, with the
    // versions where the symbol gains version information (7) and the
    // byte count its 16 bits (10), and a text beyond ASCII.
    const std::vector<std::string> texts = {
        "40",        std::string(20, 'x'), filled(80),  filled(120),  filled(180),
        filled(200), filled(500),          filled(2300), "{\"user\":\"J\u00fcrgen M\u00fcller\",\"pass\":\"\u00e9t\u00e9\"}",
    };
    std::string files;
    for (size_t i = 0; i < texts.size(); ++i) {
        const shared_string png = jsQrcode(ss(texts[i]));
        ASSERT_GT(png.length(), 8) << texts[i].size() << " bytes";
        EXPECT_EQ(str(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
        const std::string file = dir_ + "/code-" + std::to_string(i) + ".png";
        std::ofstream(file, std::ios::binary) << str(png);
        files += " '" + file + "'";
    }
    // One reader run for all of them: one line each, in order. With
    // --raw zbarimg prints the decoded bytes and a line feed.
    const peer::result read = peer::run("exec zbarimg --quiet --raw -Sdisable -Sqrcode.enable" + files, "");
    ASSERT_TRUE(read.ok) << read.out;
    std::string expected;
    for (const std::string& t : texts)
        expected += t + "\n";
    EXPECT_EQ(read.out, expected);
}

TEST_F(qrcode_script, the_image_size_follows_the_asked_size_and_too_long_texts_give_nothing)
{
    // The welcome mail asks for 128 pixels: a short text's modules (21 and
    // the quiet zone of 8) are four pixels each.
    const std::string png = str(jsQrcode(ss("40")));
    ASSERT_GT(png.size(), 24u);
    const auto be32 = [&](size_t at) {
        return (unsigned char)png[at] << 24 | (unsigned char)png[at + 1] << 16 | (unsigned char)png[at + 2] << 8 |
               (unsigned char)png[at + 3];
    };
    EXPECT_EQ(be32(16), 116u);
    EXPECT_EQ(be32(20), 116u);
    // More than a version-40 symbol holds.
    EXPECT_EQ(str(jsQrcode(ss(std::string(2400, 'x')))), "");
}

} // namespace

} // namespace qrcode_script_test_cpp
