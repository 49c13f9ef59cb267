/*
 * Pins down the tar writer and reader in three ways: by exact header bytes and sizes, by feeding
 * the writer's output to read_tar, and by exchanging archives with python3 and the tar program
 * through peer::run. A typical test adds members to a tar_writer, calls finish, joins the chunks
 * into one std::string, then slices it or wraps it in a shared_string for the reader. The last two
 * tests start real processes, so they need those programs installed, and the last one also needs a
 * writable /tmp.
 */
#include "db/tar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/text_of.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace tar_test_cpp {

using namespace pbx;

namespace {

std::string joined(const std::vector<shared_string>& chunks)
{
    std::string out;
    for (const shared_string& c : chunks)
        out += text_of(c);
    return out;
}

// finish appends the 1024 zero bytes that end the archive, so call this after the last member has
// been added. A writer that holds no members yields just those 1024 bytes.
std::string archive_of(tar_writer& w)
{
    std::vector<shared_string> out;
    w.finish(out);
    return joined(out);
}

shared_string bytes_of(const std::string& s)
{
    // The explicit length keeps embedded NULs, which tar headers and padding are full of.
    return shared_string(s.data(), int(s.size()));
}

std::string hex(const std::string& s)
{
    std::string out;
    char b[3];
    // The loop variable must be unsigned: a negative char such as 0x85 would print as ffffff85 and
    // be cut to "ff" by the three-byte buffer.
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

} // namespace

TEST(tar, header_bytes_are_exact)
{
    tar_writer w(01234567, 0);
    w.add_directory("cdr");
    w.add_file("cdr/1.xml", "x");
    std::string a = archive_of(w);
    // One directory header, one file header and one padded data block, then the 1024-byte end:
    // 1536 + 1024 = 2560.
    ASSERT_EQ(a.size(), 512u * 3 + 1024);
    for (int m = 0; m < 2; m++) {
        std::string h = a.substr(size_t(m) * 512, 512);
        bool folder = m == 0;
        EXPECT_EQ(h.substr(0, 100), std::string(folder ? "cdr/" : "cdr/1.xml") + std::string(folder ? 96 : 91, '\0'));
        EXPECT_EQ(h.substr(100, 8), std::string(folder ? "0040755" : "0100644") + '\0');
        EXPECT_EQ(h.substr(108, 8), std::string("0000764") + '\0');
        EXPECT_EQ(h.substr(116, 8), std::string("0000144") + '\0');
        EXPECT_EQ(h.substr(124, 12), std::string(folder ? "00000000000" : "00000000001") + '\0');
        // The constructor argument is an octal literal, so its digits reappear unchanged in the
        // time field.
        EXPECT_EQ(h.substr(136, 12), std::string("00001234567") + '\0');
        EXPECT_EQ(h[156], folder ? '5' : '0');
        EXPECT_EQ(h.substr(157), std::string(355, '\0')); // no magic, no owner names
        std::string blanked = h;
        // The checksum is taken over the header with its own eight bytes read as spaces, then
        // stored as six octal digits, a NUL and a space.
        blanked.replace(148, 8, "        ");
        unsigned sum = 0;
        for (unsigned char c : blanked)
            sum += c;
        char expected[9];
        std::snprintf(expected, sizeof expected, "%06o", sum);
        EXPECT_EQ(h.substr(148, 8), std::string(expected) + '\0' + ' ');
    }
    EXPECT_EQ(a.substr(1024, 512), "x" + std::string(511, '\0'));
    EXPECT_EQ(a.substr(1536), std::string(1024, '\0'));
}

TEST(tar, sizes_padding_and_limit)
{
    // A limit of 0 means no limit. The end blocks count too: one byte of data needs 512 + 512 +
    // 1024 = 2048, so 2048 passes and 2047 gives nothing.
    struct case_ {
        int length;
        int64_t limit;
        size_t archive; // 0: finish hands out nothing
    } cases[] = {
        {1, 0, 2048},    {512, 0, 2048},  {513, 0, 2560}, {0, 0, 1536},
        {1, 2048, 2048}, {1, 2047, 0},    {600, 1000, 0},
    };
    for (const case_& c : cases) {
        tar_writer w(0, c.limit);
        w.add_file("f", shared_string('a', c.length));
        // The old chunk proves that finish replaces the list's content, even when it has no
        // archive to hand out.
        std::vector<shared_string> out = {"stale"};
        w.finish(out);
        EXPECT_EQ(joined(out).size(), c.archive) << c.length << " " << c.limit;
    }
    // The member that does not fit is left out, logged and counted.
    test_support::log_capture log(log_category_webserver, 5);
    tar_writer w(0, 1500);
    w.add_file("a", shared_string('a', 900));
    w.add_directory("d");
    // The file is accepted because 512 + 900 = 1412 is within 1500, although 124 bytes of padding
    // then take the size to 1536. The directory header no longer fits.
    EXPECT_EQ(w.size, 512 + 900 + 124);
    EXPECT_EQ(w.left_out, 1);
    EXPECT_TRUE(log.has("5 tar: Cannot add file because it would exceed the total size"));
}

TEST(tar, names_the_reader_accepts_are_written)
{
    struct case_ {
        std::string name;
        bool written;
    } cases[] = {
        {std::string(98, 'n'), true}, {std::string(99, 'n'), false}, {"a b", false},
        {"caf\xc3\xa9", false},       {"", false},                    {"~!x/y", true},
    };
    for (const case_& c : cases) {
        tar_writer w(0, 0);
        w.add_file(bytes_of(c.name), "data");
        std::string a = archive_of(w);
        tar_members m;
        read_tar(bytes_of(a), m);
        EXPECT_EQ(m.count(c.name), c.written ? 1u : 0u) << c.name;
        // A refused name leaves no trace in the archive, only the 1024 end bytes; an accepted one
        // adds a header and one data block.
        EXPECT_EQ(a.size(), c.written ? 2048u : 1024u) << c.name;
    }
    EXPECT_EQ(text_of(tar_entry_name("abc", 3)), "");      // ends before its NUL
    EXPECT_EQ(text_of(tar_entry_name("ab\x01", 4)), "");   // control byte
    EXPECT_EQ(text_of(tar_entry_name("ab\0x", 4)), "ab");
}

TEST(tar, octal_fields)
{
    struct case_ {
        std::string text;
        int64_t value;
    } cases[] = {
        {"   00000012", 10}, {"", 0}, {"77777777777", 077777777777}, {"0000000001a", -1},
        {std::string("00\0", 3), -1}, {"8", -1},
    };
    // Leading spaces are skipped and an empty field counts as 0, while a letter, an 8 or a NUL
    // after the digits gives -1. The length is passed separately so that the NUL case reaches the
    // parser.
    for (const case_& c : cases)
        EXPECT_EQ(tar_parse_octal(c.text.data(), int(c.text.size())), c.value) << c.text;
    EXPECT_EQ(text_of(tar_octal(8, 3)), "010");
    EXPECT_EQ(text_of(tar_octal(01234, 2)), "34"); // only the lowest digits
    // Eleven octal digits hold 33 bits, so bit 40 is dropped and zeros remain.
    EXPECT_EQ(text_of(tar_octal(uint64_t(1) << 40, 11)), "00000000000");
}

TEST(tar, read_tar_stops_at_what_it_cannot_use)
{
    test_support::log_capture log(log_category_general, 0);
    tar_writer w(0, 0);
    w.add_file("a", "one");
    w.add_file("b", shared_string('b', 700));
    w.add_file("a", "two");
    w.add_directory("dir");
    w.add_file("c", "three");
    std::string a = archive_of(w);
    tar_members m;
    read_tar(bytes_of(a), m);
    // The second "a" replaces the first, and reading ends at the directory, so "c" is never
    // reached.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(text_of(m["a"]), "two");
    EXPECT_EQ(text_of(m["b"]), std::string(700, 'b'));
    EXPECT_TRUE(log.has("0 Configuration: Cannot read tar file dir/"));

    // A forged size near the largest field value skips past the end.
    tar_writer big(0, 0);
    big.add_file("x", "1");
    std::string forged = archive_of(big);
    // Offset 124 is the size field; the new value is 8589934591.
    forged.replace(124, 11, "77777777777");
    tar_members n;
    read_tar(bytes_of(forged), n);
    EXPECT_EQ(n.size(), 1u);
    // The data is cut to what follows the header: 2048 - 512 = 1536 bytes, end blocks included.
    EXPECT_EQ(n["x"].length(), 1536);

    // Trailing garbage after the members read.
    tar_members g;
    // The first 2560 bytes are exactly "a" (1024) and "b" (512 + 1024), so the reader meets seven
    // stray bytes where a header would start.
    read_tar(bytes_of(a.substr(0, 512 * 4 + 512) + "garbage"), g);
    EXPECT_TRUE(log.has("0 Configuration: This is not a tar file"));
}

TEST(tar, python_tarfile_and_gnu_tar_read_ours)
{
    tar_writer w(1700000000, 0);
    w.add_directory("cdr");
    w.add_file("cdr/1.xml", "<a/>");
    std::string binary;
    // 1300 bytes end partway through a block and include NULs and newlines; the 512-byte member
    // below needs no padding at all.
    for (int i = 0; i < 1300; i++)
        binary += char(i * 7);
    w.add_file("cdr/index/blk", bytes_of(binary));
    w.add_file("pbx.xml", shared_string('s', 512));
    std::string a = archive_of(w);

    peer::result py = peer::run("python3 -c \"import sys, tarfile\n"
                                "t = tarfile.open(fileobj=sys.stdin.buffer, mode='r:')\n"
                                "for m in t.getmembers():\n"
                                "    d = t.extractfile(m).read().hex() if m.isfile() else 'dir'\n"
                                "    print(m.name, m.mtime, d)\"",
                                a);
    ASSERT_TRUE(py.ok) << py.out;
    // Python drops the directory's trailing slash, whereas the tar listing further down keeps it.
    // Hex keeps binary content on one line of output.
    EXPECT_EQ(py.out, "cdr 1700000000 dir\ncdr/1.xml 1700000000 " + hex("<a/>") + "\ncdr/index/blk 1700000000 " +
                          hex(binary) + "\npbx.xml 1700000000 " + hex(std::string(512, 's')) + "\n");

    peer::result list = peer::run("tar -tf -", a);
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.out, "cdr/\ncdr/1.xml\ncdr/index/blk\npbx.xml\n");
    peer::result content = peer::run("tar -xOf - cdr/index/blk", a);
    ASSERT_TRUE(content.ok);
    EXPECT_EQ(content.out, binary);
}

TEST(tar, gnu_tar_writes_what_we_read)
{
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char name[] = "/tmp/pbx_tar_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string dir = name;
    std::string big(5000, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char(i * 13 + 1);
    {
        FILE* f = std::fopen((dir + "/a.xml").c_str(), "wb");
        std::fwrite("<x/>", 1, 4, f);
        std::fclose(f);
        f = std::fopen((dir + "/big.bin").c_str(), "wb");
        std::fwrite(big.data(), 1, big.size(), f);
        std::fclose(f);
    }
    // Both files are closed by now, so their buffered bytes are on disk. With -C the members get
    // bare names, without the temporary path.
    peer::result made = peer::run("tar -cf - -C " + dir + " a.xml big.bin", "");
    // Cleanup comes before the assertions, which would leave the test early, and the files go
    // first because rmdir needs an empty directory.
    std::remove((dir + "/a.xml").c_str());
    std::remove((dir + "/big.bin").c_str());
    rmdir(name);
    ASSERT_TRUE(made.ok);
    tar_members m;
    read_tar(bytes_of(made.out), m);
    // GNU tar fills its output with zero blocks up to a full record; these must not show up as
    // members.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(text_of(m["a.xml"]), "<x/>");
    EXPECT_EQ(text_of(m["big.bin"]), big);
}

} // namespace tar_test_cpp
