/*
 * Checks the memory pool's statistics text and the files its dumps write. The dumps go to a
 * directory named by a relative path, so the fixture moves the process into a fresh working
 * directory for each test and back again afterwards. Names, contents and permissions of the files
 * are then read back, and the numbers are held against the pool's size classes and live counters.
 */
#include "core/memory_pool.h"
#include "core/shared_string.h"

#include "text_of.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace memory_dump_test_cpp {

using namespace pbx;
namespace fs = std::filesystem;

namespace {


std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs each test in a fresh working directory, where the dumps go.
struct memory_dump : ::testing::Test {
    void SetUp() override
    {
        previous = fs::current_path();
        dir = fs::temp_directory_path() /
              (std::string("memory_dump_test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes what an interrupted earlier run may have left, since old dump files would upset
        // the counts and names checked below.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    void TearDown() override
    {
        // The working directory belongs to the whole process, so it is put back before the
        // directory is removed from under it.
        fs::current_path(previous);
        fs::remove_all(dir);
    }
    fs::path previous, dir;
};

} // namespace

TEST_F(memory_dump, statistics_text_holds_44_numbers)
{
    // A short string takes a block of the smallest class, so that class has had at least one batch
    // of 128 blocks, which is checked below.
    shared_string keep("warm up class 0 at least");
    std::string text = text_of(memory_pool::statistics());
    size_t colon = text.find(':');
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(text.find_first_not_of("0123456789"), colon);

    std::istringstream rest(text.substr(colon + 1));
    std::vector<std::string> words;
    for (std::string w; rest >> w;)
        words.push_back(w);
    // One total, 21 pairs of capacity and blocks created, and the number of large blocks: 1 + 42 +
    // 1 = 44 numbers.
    ASSERT_EQ(words.size(), 22u);
    uint64_t total = 0;
    for (int i = 0; i < pool_class_count; ++i) {
        size_t slash = words[i].find('/');
        ASSERT_NE(slash, std::string::npos) << words[i];
        uint64_t capacity = std::stoull(words[i].substr(0, slash));
        uint64_t created = std::stoull(words[i].substr(slash + 1));
        // Capacities are powers of two less 20 bytes: 64 - 20 = 44 for class 0 and 67108864 - 20 =
        // 67108844 for class 20.
        EXPECT_EQ(capacity, (uint64_t(1) << (6 + i)) - 20) << i;
        total += capacity * created;
    }
    EXPECT_EQ(words[0].substr(0, 3), "44/");
    EXPECT_EQ(words[1].substr(0, 4), "108/");
    EXPECT_EQ(words[20].substr(0, 9), "67108844/");
    EXPECT_GE(std::stoull(words[0].substr(3)), 128u);
    // The first number is the sum over the classes of capacity times blocks created; one batch of
    // class 0 adds 44 * 128 = 5632.
    EXPECT_EQ(std::stoull(text.substr(0, colon)), total);
    EXPECT_EQ(words[21], std::to_string(large_block_count.load()));
    EXPECT_EQ(text.back(), words[21].back()); // no line end
}

TEST_F(memory_dump, quick_dumps_are_numbered)
{
    memory_pool::quick_dump();
    memory_pool::quick_dump();
    EXPECT_TRUE(fs::exists("dump/quickinfo_1.txt"));
    EXPECT_TRUE(fs::exists("dump/quickinfo_2.txt"));
    std::string stats = read_all("dump/quickinfo_2.txt");
    EXPECT_NE(stats.find(": 44/"), std::string::npos) << stats;
    EXPECT_EQ(fs::status("dump").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status("dump/quickinfo_1.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(memory_dump, dump_writes_each_viewed_buffer)
{
    shared_string full("0123456789");
    // The views cover characters 2 to 4, 0 to 2 and 4 to 8 of one buffer. Together they reach from
    // offset 0 to offset 9, and 03, 000 and 009 are the numbers looked for in the file name.
    shared_string a = full.substr(2, 3);
    shared_string b = full.substr(0, 3);
    shared_string c = full.substr(4, 5);
    full.clear(); // the three views keep the block

    memory_pool::dump();
    ASSERT_TRUE(fs::exists("dump/info.txt"));
    EXPECT_NE(read_all("dump/info.txt").find(": 44/"), std::string::npos);
    EXPECT_EQ(fs::status("dump").permissions() & fs::perms::all, fs::perms::owner_all);

    int found = 0;
    for (const auto& entry : fs::directory_iterator("dump")) {
        std::string name = entry.path().filename().string();
        EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << name;
        // The length 32 is one letter, 16 hexadecimal digits and the 15 characters of this ending.
        if (name.size() != 32 || name.compare(name.size() - 15, 15, "-03-000-009.bin") != 0)
            continue;
        std::string content = read_all(entry.path());
        // Other buffers of the process may have the same numbers in their names, so the content
        // decides.
        if (content.compare(0, 10, "0123456789") != 0)
            continue;
        ++found;
        EXPECT_EQ(name[0], 's');
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 1), 17u) << name;
        // The file holds the block's whole capacity, not just the ten characters of text.
        EXPECT_EQ(content.size(), 44u);
    }
    // Three views share the buffer, yet it is written once.
    EXPECT_EQ(found, 1);
    EXPECT_EQ(text_of(a), "234");
}

} // namespace memory_dump_test_cpp
