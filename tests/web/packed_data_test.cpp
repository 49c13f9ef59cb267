// The packed data file of the built-in web files: both layouts, what a
// damaged file keeps, the listing of "--show-dict", the version tag, and
// the packer of the build with the file it made from the asset folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/deflate.h"
#include "crypto/hash.h"
#include "page_fixture.h"
#include "support/run_peer.h"

namespace packed_data_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

using file_list = std::vector<std::pair<shared_string, shared_string>>;

std::string entry(const std::string& name, const std::string& content)
{
    const size_t n = content.size();
    return std::string(1, char(name.size())) + name + char(n >> 16) + char(n >> 8) + char(n) + content;
}

// A file of the magic and the plain bytes behind it, scrambled in place.
std::string scrambled(const std::string& magic, const std::string& plain)
{
    const shared_string placed = text(std::string(4, '\0') + plain);
    return magic + str(packed_data_unscramble(placed, 4, int64_t(plain.size())));
}

std::string pages_text(const std::map<shared_string, shared_string>& pages)
{
    std::string out;
    for (const auto& [name, content] : pages)
        out += str(name) + "=" + str(content) + ";";
    return out;
}

TEST(packed_data, both_layouts_keep_what_the_entries_hold)
{
    const std::string big(70000, 'x');
    struct case_ {
        const char* what;
        std::string plain; // the entries
        std::string pages;
        std::string listing; // of the "ZWDT" layout, offsets in the file
    } cases[] = {
        {"two entries", entry("a.htm", "<p>") + entry("img/b.png", "PNG"), "a.htm=<p>;img/b.png=PNG;",
         "4: a.htm (3)\n16: img/b.png (3)\n"},
        {"a later duplicate wins", entry("a", "1") + entry("b", "2") + entry("a", "3"), "a=3;b=2;",
         "4: a (1)\n10: b (1)\n16: a (1)\n"},
        {"empty content and a long one", entry("e", "") + entry("big", big), "big=" + big + ";e=;",
         "4: e (0)\n9: big (70000)\n"},
        {"content cut short", entry("a", "1") + entry("cut", "abcdef").substr(0, 9), "a=1;cut=ab;",
         "4: a (1)\n10: cut (6)\n"},
        {"length cut short", entry("a", "1") + std::string("\x01z\x00", 3), "a=1;z=;", "4: a (1)\n10: z (0)\n"},
        {"name cut short", std::string("\x09" "ab", 3), "ab=;", "4: ab (0)\n"},
        {"no entries", "", "", ""},
    };
    for (const case_& k : cases) {
        std::map<shared_string, shared_string> pages;
        shared_string listing;
        EXPECT_TRUE(read_packed_data(text(scrambled("ZWDT", k.plain)), pages, &listing)) << k.what;
        EXPECT_EQ(pages_text(pages), k.pages) << k.what;
        EXPECT_EQ(str(listing), k.listing) << k.what;

        // The same entries compressed: offsets count in the inflated bytes.
        std::map<shared_string, shared_string> inflated;
        const std::string stream = str(deflate_compress_final(text(k.plain)));
        EXPECT_TRUE(read_packed_data(text(scrambled("ZWD2", stream)), inflated)) << k.what;
        EXPECT_EQ(pages_text(inflated), k.pages) << k.what;
    }
}

TEST(packed_data, another_magic_reads_nothing_and_says_so)
{
    test_support::log_capture log(log_category_webserver, 1);
    std::map<shared_string, shared_string> pages{{"kept", "1"}};
    for (const std::string& file : {std::string("ZWD3") + entry("a", "1"), std::string("ZW"), std::string()}) {
        log.clear();
        EXPECT_FALSE(read_packed_data(text(file), pages));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"1 Could not read dictionary"});
    }
    EXPECT_EQ(pages_text(pages), "kept=1;");
}

TEST(packed_data, scrambling_uses_the_file_offset_and_is_its_own_inverse)
{
    const shared_string data("0123456789abcdefghij0123456789abcdefghij0123456789abcdefghij0123456789abcdefghij"
                             "0123456789abcdefghij0123456789abcdefghij");
    const shared_string once = packed_data_unscramble(data, 0, data.length());
    EXPECT_FALSE(once.equals(data));
    EXPECT_TRUE(packed_data_unscramble(once, 0, once.length()).equals(data));
    // Offset 100 uses the table byte of offset 0: equal bytes 100 apart
    // scramble alike, and a piece scrambles like the whole at its offset.
    EXPECT_EQ(once.at(0), once.at(100));
    EXPECT_TRUE(packed_data_unscramble(data, 37, 50).equals(once.substr(37, 50)));
    // Offsets outside the data give zero bytes.
    EXPECT_EQ(str(packed_data_unscramble(data, data.length() - 1, 3)).substr(1), std::string(2, '\0'));
    EXPECT_EQ(str(packed_data_unscramble(data, -2, 2)), std::string(2, '\0'));
}

class packed_data_file : public page_fixture {};

TEST_F(packed_data_file, start_up_load_lists_the_entries_and_sets_the_version)
{
    const std::string file = scrambled("ZWDT", entry("a.htm", "A") + entry("b.js", "BB"));
    write_text_file("telmond.dat", file);
    testing::internal::CaptureStdout();
    load_packed_data(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "4: a.htm (1)\n14: b.js (2)\n");
    EXPECT_EQ(pages_text(builtin_pages), "a.htm=A;b.js=BB;");

    // %x of the first four digest bytes: whole bytes in upper case,
    // leading zero bytes left out.
    std::string hex = str(md5_hex(text(file)).to_upper()).substr(0, 8);
    while (hex.size() > 2 && hex.substr(0, 2) == "00")
        hex.erase(0, 2);
    EXPECT_EQ(str(web_pages_version), hex);

    testing::internal::CaptureStdout();
    load_packed_data(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A data directory without its own copy (as "make run" makes one) serves
// the file the build put beside the program; a copy of its own wins.
TEST_F(packed_data_file, a_data_directory_without_a_copy_reads_the_one_beside_the_program)
{
    ASSERT_FALSE(std::filesystem::exists("telmond.dat"));
    builtin_pages.clear();
    load_packed_data(false);
    const std::string assets = std::string(PBX_SOURCE_DIR) + "/src/web/assets/";
    EXPECT_EQ(str(builtin_pages[shared_string("robots.txt")]), db_test::read_file(assets + "robots.txt"));

    write_text_file("telmond.dat", scrambled("ZWDT", entry("own.htm", "O")));
    builtin_pages.clear();
    load_packed_data(false);
    EXPECT_EQ(pages_text(builtin_pages), "own.htm=O;");
}

TEST(packed_data, the_packer_refuses_what_the_layout_cannot_hold)
{
    shared_string out, error;
    EXPECT_FALSE(pack_web_data({{text(std::string(256, 'n')), "x"}}, out, error));
    EXPECT_NE(str(error).find("name too long"), std::string::npos);
    EXPECT_FALSE(pack_web_data({{"big", text(std::string(0x1000000, 'x'))}}, out, error));
    EXPECT_NE(str(error).find("big: content too long"), std::string::npos);
    // The largest of both fits.
    EXPECT_TRUE(packed_entries({{text(std::string(255, 'n')), text(std::string(0xFFFFFF, 'x'))}}, out, error));
    EXPECT_EQ(out.length(), 1 + 255 + 3 + 0xFFFFFF);
    EXPECT_EQ(str(out.substr(256, 3)), "\xFF\xFF\xFF");
}

// The packer program of the build, on a folder of its own, and the file it
// made from the asset folder; python3's zlib checks the stream strictly.
TEST(packed_data, python_zlib_reads_what_the_build_packer_wrote)
{
    const std::string packer = std::string(PBX_BINARY_DIR) + "/telmond-pack";
    ASSERT_TRUE(std::filesystem::exists(packer)) << packer;
    char folder_template[] = "/tmp/pbx_pack_XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    std::string binary;
    for (int i = 0; i < 256; ++i)
        binary += char(i);
    write_text_file(folder + "/assets/index.htm", "<!doctype html><p>{lng hello}</p>");
    write_text_file(folder + "/assets/img/logo.png", binary);
    write_text_file(folder + "/assets/js/deep/x.js", std::string(5000, ';'));
    write_text_file(folder + "/assets/.hidden", "left out");
    const peer::result packed =
        peer::run(packer + " " + folder + "/assets " + folder + "/out.dat", std::string());
    ASSERT_TRUE(packed.ok) << packed.out;

    const std::string file = db_test::read_file(folder + "/out.dat");
    ASSERT_EQ(file.substr(0, 4), "ZWD2");
    std::map<shared_string, shared_string> pages;
    ASSERT_TRUE(read_packed_data(text(file), pages));
    EXPECT_EQ(pages.size(), 3u);
    EXPECT_EQ(str(pages[shared_string("img/logo.png")]), binary);
    EXPECT_EQ(str(pages[shared_string("js/deep/x.js")]), std::string(5000, ';'));
    EXPECT_EQ(str(pages[shared_string("index.htm")]), "<!doctype html><p>{lng hello}</p>");

    // The remainder unscrambled is a complete zlib stream of the entries.
    const std::string stream = str(packed_data_unscramble(text(file), 4, int64_t(file.size()) - 4));
    const peer::result inflated = peer::run(
        "python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'", stream);
    ASSERT_TRUE(inflated.ok);
    EXPECT_EQ(inflated.out, entry("img/logo.png", binary) + entry("index.htm", "<!doctype html><p>{lng hello}</p>") +
                                entry("js/deep/x.js", std::string(5000, ';')));
    std::filesystem::remove_all(folder);

    // The build's own file holds the asset folder.
    const std::string built = db_test::read_file(std::string(PBX_BINARY_DIR) + "/telmond.dat");
    std::map<shared_string, shared_string> shipped;
    ASSERT_TRUE(read_packed_data(text(built), shipped));
    const std::string assets = std::string(PBX_SOURCE_DIR) + "/src/web/assets/";
    for (const char* name : {"robots.txt", "helplinks.txt"})
        EXPECT_EQ(str(shipped[shared_string(name)]), db_test::read_file(assets + name)) << name;
}

} // namespace

} // namespace packed_data_test_cpp
