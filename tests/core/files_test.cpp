/*
 * Exercises the file helpers on a real temporary directory: path mapping, reading, saving,
 * appending, listing and removal. Each test gets its own directory and an empty global log, and
 * many of them check the log as well as the result, since the helpers differ in which failures
 * they report and at what level. Files are set up and inspected through the standard library where
 * a helper under test might hide its own mistake. Tests that log more than one failure clear the
 * log between steps.
 */
#include "core/files.h"

#include "core/logging.h"

#include "text_of.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace files_test_cpp {

using namespace pbx;
namespace fs = std::filesystem;

namespace {

shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct logged_line {
    int level;
    std::string text;
    // Compares both level and text, so a test that expects a message also fixes its level.
    bool operator==(const logged_line&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// logged_line. A failed comparison of logs then prints readable lines and not raw bytes.
void PrintTo(const logged_line& l, std::ostream* os) { *os << "[" << l.level << "] " << l.text; }

// A fresh directory per test, with GENERAL logging on at every level.
struct files : ::testing::Test {
    void SetUp() override
    {
        // The test's name is part of the path, which keeps the tests of one run out of each
        // other's files.
        dir = fs::temp_directory_path() /
              ("files_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left, since TearDown didn't get to run
        // then.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The switch and the log are global, not part of the fixture, so both are set here and
        // TearDown turns logging off again for the tests that follow.
        logging_on = true;
        global_log.levels[log_category_general] = 9;
        clear_log();
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        logging_on = false;
        clear_log();
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // Copies the GENERAL messages out in the order they were logged and leaves the log itself
    // alone; clear_log() is what empties it.
    static std::vector<logged_line> logged()
    {
        std::vector<logged_line> out;
        for (const auto& m : global_log.messages)
            if (m.category == log_category_general)
                out.push_back({m.level, text_of(m.text)});
        return out;
    }
    static void write_raw(const std::string& p, const std::string& content)
    {
        // Replaces any earlier content, and the folder must already exist. The stream is a
        // temporary, so the file is flushed and closed by the end of the statement and the next
        // line can read it.
        std::ofstream(p, std::ios::binary) << content;
    }
    fs::path dir;
};

} // namespace

TEST_F(files, native_path_maps_the_system_form)
{
    struct case_ {
        std::string in;
        std::string out;
    };
    // A backslash becomes a slash, and each of : < > " | ? * becomes an 'x'. The colon of a drive
    // gets no special treatment, so "C:/" turns into "Cx/". A zero byte is dropped; that row gives
    // its length because a plain literal would end at the zero.
    const case_ cases[] = {
        {"a/b", "a/b"},
        {"a\\b\\c.txt", "a/b/c.txt"},
        {":x", "xx"},
        {"C:/data/a:b?.txt", "Cx/data/axbx.txt"},
        {"<>\"|?*", "xxxxxx"},
        {std::string("a\0b", 3), "ab"},
        {"", ""},
        {"/abs/ok-name_1.wav", "/abs/ok-name_1.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(native_path(str(c.in))), c.out) << c.in;
}

TEST_F(files, safe_join_refuses_escapes)
{
    struct case_ {
        std::string name;
        std::string joined; // empty: refused
    };
    // Any component that is exactly ".." is refused, even where the path would stay inside the
    // base, as in "sub\..\x". Names that merely contain two dots pass. A zero byte is refused
    // here, whereas native_path drops it.
    const case_ cases[] = {
        {"a.txt", "base/a.txt"},
        {"sub/a.txt", "base/sub/a.txt"},
        {"..", ""},
        {"../etc/passwd", ""},
        {"sub/../../x", ""},
        {"sub\\..\\x", ""},
        {"/etc/passwd", ""},
        {"\\etc", ""},
        {std::string("a\0b", 3), ""},
        {"", ""},
        {"..hidden", "base/..hidden"},
        {"a..b", "base/a..b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(safe_join(str("base"), str(c.name))), c.joined) << c.name;
    // A base that already ends in a slash gets no second one.
    EXPECT_EQ(text_of(safe_join(str("base/"), str("x"))), "base/x");
}

TEST_F(files, load_file_of_missing_file_logs_unless_quiet)
{
    std::string missing = path("missing.txt");
    EXPECT_TRUE(load_file(str(missing)).empty());
    // Level 6 covers both kinds of missing file. The error name tells them apart: here the folder
    // exists and only the file is absent, while below the folder is absent too.
    EXPECT_EQ(logged(), (std::vector<logged_line>{
                            {6, "Could not read file " + missing + " (error code ERROR_FILE_NOT_FOUND)"}}));
    clear_log();

    std::string no_dir = path("nodir/missing.txt");
    EXPECT_TRUE(load_file(str(no_dir)).empty());
    EXPECT_EQ(logged(), (std::vector<logged_line>{
                            {6, "Could not read file " + no_dir + " (error code ERROR_PATH_NOT_FOUND)"}}));
    clear_log();

    // Nothing is logged when the quiet flag is set, nor for an empty name even without the flag.
    EXPECT_TRUE(load_file(str(missing), true).empty());
    EXPECT_TRUE(load_file(str(""), false).empty());
    EXPECT_TRUE(logged().empty());

    // A directory is not a file.
    EXPECT_TRUE(load_file(str(dir.string())).empty());
    // Stops the test if the message is missing, because the next lines index the first entry. The
    // error name isn't fixed for this case, only the level and the presence of a code.
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].level, 3);
    EXPECT_NE(logged()[0].text.find("(error code "), std::string::npos);
}

TEST_F(files, load_file_reads_whole_content)
{
    write_raw(path("empty.txt"), "");
    EXPECT_TRUE(load_file(str(path("empty.txt"))).empty());
    // An empty file and a missing one both return empty content; only the log tells them apart.
    EXPECT_TRUE(logged().empty());

    // The explicit length of 7 keeps the bytes after the zero. The CR LF at the end has to come
    // back untouched.
    std::string binary("abc\0\xff\r\n", 7);
    write_raw(path("bin.dat"), binary);
    EXPECT_EQ(text_of(load_file(str(path("bin.dat")))), binary);

    // Several megabytes come back whole.
    std::string big(5 * 1024 * 1024 + 3, 'x');
    // Marks 4093 bytes apart drift by three against 4096-byte blocks and change in value, so a
    // block that is lost or read twice shows up in the comparison.
    for (size_t i = 0; i < big.size(); i += 4093)
        big[i] = char(i);
    write_raw(path("big.dat"), big);
    EXPECT_EQ(text_of(load_file(str(path("big.dat")))), big);
}

TEST_F(files, load_file_part_reads_a_window)
{
    write_raw(path("part.txt"), "0123456789");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    struct case_ {
        int64_t offset;
        int32_t count;
        std::string content;
    };
    // A window that runs over the end is cut to what is there, and one that starts at or past the
    // end is empty yet still succeeds. A negative offset reads from the start with the count
    // unchanged: -3 and 2 give "01", not an empty text.
    const case_ cases[] = {
        {0, 4, "0123"}, {3, 4, "3456"}, {8, 100, "89"}, {10, 5, ""}, {50, 5, ""}, {2, 0, ""}, {-3, 2, "01"},
    };
    for (const auto& c : cases) {
        uint32_t size = 0, modified = 0;
        // Starts with other content, so the rows that expect an empty result prove that the call
        // overwrites it.
        shared_string content = str("stale");
        ASSERT_TRUE(load_file_part(str(path("part.txt")), c.offset, c.count, size, modified, content))
            << c.offset;
        // Reports the size of the whole file, whatever the window.
        EXPECT_EQ(size, 10u);
        EXPECT_LE(std::llabs(int64_t(modified) - now), 60) << modified;
        EXPECT_EQ(text_of(content), c.content) << c.offset << " " << c.count;
    }
    uint32_t size = 7, modified = 7;
    shared_string content;
    // A missing file makes the call return false, and unlike load_file it logs nothing.
    EXPECT_FALSE(load_file_part(str(path("none.txt")), 0, 5, size, modified, content));
    EXPECT_TRUE(logged().empty());
}

TEST_F(files, attributes_of_files_and_directories)
{
    write_raw(path("f.txt"), "hello");
    EXPECT_TRUE(file_exists(str(path("f.txt"))));
    EXPECT_FALSE(is_directory(str(path("f.txt"))));
    // file_exists is about plain files only; a directory has to be asked for with is_directory.
    EXPECT_FALSE(file_exists(str(dir.string())));
    EXPECT_TRUE(is_directory(str(dir.string())));
    EXPECT_FALSE(file_exists(str(path("none"))));
    EXPECT_FALSE(file_exists(str("")));
    EXPECT_FALSE(is_directory(str("")));
    EXPECT_EQ(file_size(str(path("f.txt"))), 5u);
    // A missing file reports size 0, just like an empty one, so the size can't serve as a test for
    // existence.
    EXPECT_EQ(file_size(str(path("none"))), 0u);
    EXPECT_EQ(file_time(str(path("none"))), 0u);
    EXPECT_GT(file_time(str(path("f.txt"))), 1577836800u);
}

TEST_F(files, save_file_creates_directories_and_replaces)
{
    std::string target = path("a/b/c.txt");
    // Neither "a" nor "a/b" exists yet; both have to be created on the way.
    EXPECT_TRUE(save_file(str("first"), str(target)));
    EXPECT_TRUE(fs::is_directory(dir / "a"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b"));
    EXPECT_EQ(text_of(load_file(str(target))), "first");
    // The mask keeps only the read, write and execute bits, and these must be exactly owner read
    // and write, and read for group and others.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    EXPECT_TRUE(save_file(str("second, longer"), str(target)));
    EXPECT_EQ(text_of(load_file(str(target))), "second, longer");
    // The temporary file beside the target must be gone after a successful save.
    EXPECT_FALSE(fs::exists(target + ".tmp"));

    // Empty content: an empty file, and false.
    EXPECT_FALSE(save_file(str(""), str(target)));
    // The false result doesn't mean that nothing happened: the earlier content is gone, so a
    // caller can't take it to mean that the old file survived.
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);

    // The system's separators work too.
    EXPECT_TRUE(save_file(str("x"), str(path("d\\e.txt"))));
    EXPECT_TRUE(fs::exists(dir / "d" / "e.txt"));
    EXPECT_TRUE(logged().empty());
}

TEST_F(files, save_file_failure_is_logged_and_keeps_the_old_file)
{
    // A directory stands where the file should go.
    fs::create_directories(dir / "taken");
    EXPECT_FALSE(save_file(str("x"), str(path("taken"))));
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    // The message names the requested path and not the temporary one, and it is logged at level 0.
    EXPECT_EQ(logged(), (std::vector<logged_line>{{0, "Could not open " + path("taken") + " for writing"}}));
    EXPECT_FALSE(fs::exists(path("taken.tmp")));
}

TEST_F(files, append_file_appends)
{
    std::string target = path("x/log.txt");
    EXPECT_TRUE(append_file(str("one"), str(target)));
    EXPECT_TRUE(append_file(str("two"), str(target)));
    // An empty append returns false but leaves the existing text as it was.
    EXPECT_FALSE(append_file(str(""), str(target)));
    EXPECT_EQ(text_of(load_file(str(target))), "onetwo");
    EXPECT_FALSE(append_file(str(""), str(path("y.txt"))));
    // The file is created even though there was nothing to write and the result was false.
    EXPECT_TRUE(fs::exists(path("y.txt")));
}

// The kept file serves while it still has its name: a file renamed over it
// (an index block written whole), its removal, another path or a missing
// folder each make the next append open the path afresh, so nothing is
// appended to a file that no name reaches.
TEST_F(files, kept_append_file_follows_the_name)
{
    const std::string target = path("x/block.bin");
    kept_append_file kept;
    EXPECT_TRUE(kept.append(str("a"), str(target)));
    EXPECT_TRUE(kept.append(str("b"), str(target)));
    // The content is read while the object still holds the file, so each append has to reach the
    // file at once and not wait in a buffer for close().
    EXPECT_EQ(text_of(load_file(str(target))), "ab");

    write_raw(path("x/new.tmp"), "S");
    // The name now leads to a different file, while the one held open still contains "ab". Writing
    // on through the old handle would lose the "c"; "Sc" shows that it went to the new file.
    fs::rename(path("x/new.tmp"), target);
    EXPECT_TRUE(kept.append(str("c"), str(target)));
    EXPECT_EQ(text_of(load_file(str(target))), "Sc");

    fs::remove(target);
    EXPECT_TRUE(kept.append(str("d"), str(target)));
    EXPECT_EQ(text_of(load_file(str(target))), "d");

    const std::string other = path("y/other.bin");
    EXPECT_TRUE(kept.append(str("e"), str(other)));
    // Going back to the first path has to continue its content, so "f" lands after "d". The folder
    // "y" didn't exist before the previous append and was created by it.
    EXPECT_TRUE(kept.append(str("f"), str(target)));
    EXPECT_EQ(text_of(load_file(str(other))), "e");
    EXPECT_EQ(text_of(load_file(str(target))), "df");

    // Takes away the folder as well as the file, so the next append has to create both again.
    fs::remove_all(path("x"));
    EXPECT_TRUE(kept.append(str("g"), str(target)));
    EXPECT_EQ(text_of(load_file(str(target))), "g");
    EXPECT_FALSE(kept.append(str(""), str(target)));

    // The object stays usable after close(). The name hasn't changed hands this time: write_raw
    // only replaces the content, and the next append goes after it.
    kept.close();
    write_raw(target, "T");
    EXPECT_TRUE(kept.append(str("h"), str(target)));
    EXPECT_EQ(text_of(load_file(str(target))), "Th");
}

TEST_F(files, list_directory_skips_dot_entries)
{
    write_raw(path("b.txt"), "12345");
    write_raw(path("a.txt"), "1");
    fs::create_directories(dir / "sub");
    std::vector<directory_entry> list;
    // An entry from before the call shows that results are added to the list. It keeps the first
    // place although "kept" sorts after "b.txt", so only the new entries are in name order.
    list.push_back({str("kept"), false, 0});
    list_directory(list, str(dir.string()));
    // Three entries were created besides the old one, so a count of 4 proves that "." and ".." are
    // left out. It also guards the indexing below.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(text_of(list[0].name), "kept");
    EXPECT_EQ(text_of(list[1].name), "a.txt");
    EXPECT_EQ(list[1].size, 1u);
    EXPECT_EQ(text_of(list[2].name), "b.txt");
    EXPECT_EQ(list[2].size, 5u);
    EXPECT_FALSE(list[2].is_directory);
    EXPECT_EQ(text_of(list[3].name), "sub");
    EXPECT_TRUE(list[3].is_directory);

    std::vector<directory_entry> trailing;
    list_directory(trailing, str(dir.string() + "/"));
    EXPECT_EQ(trailing.size(), 3u);

    std::vector<directory_entry> none;
    // A directory that doesn't exist adds no entries; the call has no other way to show it here.
    list_directory(none, str(path("absent")));
    EXPECT_TRUE(none.empty());
}

TEST_F(files, remove_file_logs_failure_unless_quiet)
{
    write_raw(path("gone.txt"), "x");
    remove_file(str(path("gone.txt")));
    EXPECT_FALSE(fs::exists(path("gone.txt")));
    EXPECT_TRUE(logged().empty());

    // The file is already gone, so both calls fail; only the one without the quiet flag logs, at
    // level 1.
    remove_file(str(path("gone.txt")), true);
    EXPECT_TRUE(logged().empty());
    remove_file(str(path("gone.txt")));
    EXPECT_EQ(logged(), (std::vector<logged_line>{{1, "Cannot remove file " + path("gone.txt")}}));
}

} // namespace files_test_cpp
