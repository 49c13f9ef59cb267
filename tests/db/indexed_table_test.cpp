/*
 * Runs indexed_table against real files in a fresh working directory and checks both its answers
 * and the bytes it leaves behind. A table is used in a fixed order: add its columns, load a
 * folder, then create, set, write and remove rows. The values of indexed columns go to block files
 * below "index", and each written row has a file of its own. Several tests load a second table
 * from the same folder and compare the two, which shows whether the files carry the whole state.
 * Others put damaged or foreign files in place first and check what loading makes of them.
 */
#include "db/indexed_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "core/text_of.h"
#include "db/neighbours.h"

namespace indexed_table_test_cpp {

using pbx::resultset;
using pbx::shared_string;

namespace {

namespace fs = std::filesystem;

// Counts, ids and value lengths stand in the files in this big-endian form; 3 becomes 00 00 00 03.
std::string be32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A missing file reads as an empty string, just like an empty one, so tests that need the
// difference ask fs::exists as well.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of its statement, so the content is in the file
// before a table loads it.
void write_file(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<int32_t> ids_of(const resultset& set)
{
    std::vector<int32_t> out;
    // Row ids are positive, so a value of 0 or below marks the end of the set.
    for (resultset::iterator it = set.begin(); *it > 0; it.next())
        out.push_back(*it);
    return out;
}

// Every file below the folder with its content.
std::map<std::string, std::string> tree_of(const std::string& folder)
{
    std::map<std::string, std::string> out;
    if (!fs::exists(folder))
        return out;
    // Folders are recorded too, so a comparison of two trees also notices a folder that was added
    // or lost.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out[e.path().string()] = e.is_regular_file() ? read_file(e.path().string()) : "<dir>";
    return out;
}

// Everything the table holds in memory, as text, for comparing two tables.
std::string state_of(const pbx::indexed_table& t)
{
    std::ostringstream s;
    s << "next_id " << t.next_id << "\nrows";
    for (int32_t id : ids_of(t.row_ids))
        s << ' ' << id;
    for (const auto& [c, index] : t.column_indexes) {
        s << "\ncolumn " << text_of(index.column_name) << ':';
        for (const auto& [value, ids] : index.ids_by_value) {
            s << " [" << text_of(value) << "]";
            for (int32_t id : ids_of(ids)) {
                s << ' ' << id;
                // Each index is kept in two directions, value to rows and row to value. If they
                // disagree, the mark enters the text and a comparison with a consistent table
                // fails.
                if (!index.value_by_row.get(id).equals(value))
                    s << "(value_by_row disagrees)";
            }
        }
    }
    // With these counters in the text, two tables are equal only if loading counts the same
    // pending changes as the table that made them.
    for (const auto& [number, block] : t.blocks)
        s << "\nblock " << number << " rows " << block.row_count << " pending " << block.pending_count;
    return s.str();
}

} // namespace

// A fresh data folder (on tmpfs where there is one, so that the atomic
// replace's fsync costs nothing) as the working directory.
class indexed_table : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/pbx_it_XXXXXX");
        // mkdtemp replaces the X characters in place, so afterwards the pattern is the real folder
        // name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Saved before the change of folder, because the tests use relative paths such as "tbl"
        // and TearDown has to find its way back.
        previous_ = fs::current_path();
        fs::current_path(dir_);
        // These are globals. With both at 0 the tables read and write files; the standby test
        // changes them, so they are reset before and after each test.
        pbx::failover_interval = 0;
        pbx::failover_state = 0;
    }
    void TearDown() override
    {
        pbx::failover_interval = 0;
        pbx::failover_state = 0;
        // The process leaves the folder before the folder is deleted, so that it does not keep a
        // working directory that no longer exists.
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // The columns of the examples: "name", "kind" and "day" indexed,
    // "note" not.
    static void define(pbx::indexed_table& t)
    {
        t.add_column("name", true);
        t.add_column("note", false);
        t.add_column("kind", true);
        t.add_column("day", true);
    }
    // Defines the example columns and loads the folder "tbl".
    static void open(pbx::indexed_table& t)
    {
        define(t);
        t.load("tbl");
    }

    std::string dir_;
    fs::path previous_;
};

TEST_F(indexed_table, first_row_gives_byte_exact_block_and_row_files)
{
    pbx::indexed_table t;
    // The columns are defined out of alphabetical order on purpose. The block file below follows
    // the order of definition, z, a, k, and leaves out m, which has no index. The row file has a
    // before m although m was defined first.
    t.add_column("z", true);
    t.add_column("m", false);
    t.add_column("a", true);
    t.add_column("k", true);
    t.load("tbl");
    ASSERT_EQ(t.create(false), 1);
    t.set(1, "a", "x", false);
    t.set(1, "m", "hello", false);
    // Up to here the changes are held in memory; write_row brings both the block file and the row
    // file up to date.
    EXPECT_FALSE(fs::exists("tbl/index/0.bin"));
    t.write_row(1);

    const std::string empty_value = "s" + be32(0);
    // The block file is a log of changes. The creation selects row 1 and gives each indexed column
    // an empty value. That leaves k as the current column, so the later change has to select a
    // again before its value, but not the row, which is still current.
    EXPECT_EQ(read_file("tbl/index/0.bin"), "r" + be32(1) + "c\x01z" + empty_value + "c\x01" "a" + empty_value +
                                                "c\x01k" + empty_value + "c\x01" "a" + "s" + be32(1) + "x");
    // After the four-byte head, each value is a two-byte name length, the name, a four-byte value
    // length and the value. The columns z and k were not set, so they are absent.
    EXPECT_EQ(read_file("tbl/1.xml"), std::string("TLVB") + std::string("\x00\x01", 2) + "a" + be32(1) + "x" +
                                          std::string("\x00\x01", 2) + "m" + be32(5) + "hello");
    // The next id to hand out, as decimal text.
    EXPECT_EQ(read_file("tbl/index.txt"), "2");

    // Blocks are 2048 ids: 2047 is the last of block 0, 2048 the first of 1.
    t.next_id = 2047;
    EXPECT_EQ(t.create(true), 2047);
    EXPECT_EQ(t.create(true), 2048);
    EXPECT_NE(read_file("tbl/index/0.bin").find("r" + be32(2047)), std::string::npos);
    // Each block file stands alone and begins by selecting its own row: the tag and the four id
    // bytes make the five bytes compared here.
    EXPECT_EQ(read_file("tbl/index/1.bin").substr(0, 5), "r" + be32(2048));
    EXPECT_EQ(read_file("tbl/index.txt"), "2049");
    // A row written before any value is set is just the head.
    EXPECT_EQ(read_file("tbl/2048.xml"), "TLVB");
}

TEST_F(indexed_table, create_skips_ids_in_use_and_saves_next_id)
{
    pbx::indexed_table t;
    open(t);
    t.next_id = 5;
    ASSERT_EQ(t.create(false), 5);
    ASSERT_EQ(t.create(false), 6);
    t.next_id = 5;
    // The ids 5 and 6 are taken, so create moves on to 7 and leaves 8 as the next id.
    EXPECT_EQ(t.create(false), 7);
    EXPECT_EQ(t.next_id, 8);
    // The next id is saved even when the row itself is not written, so a restart does not hand out
    // 7 again for a row that was lost.
    EXPECT_EQ(read_file("tbl/index.txt"), "8");

    // Never past the largest id.
    t.next_id = INT32_MAX - 1;
    EXPECT_EQ(t.create(false), INT32_MAX - 1);
    // The largest id is not given out. create answers 0 for "no row", and next_id stays where it
    // is instead of overflowing.
    EXPECT_EQ(t.create(false), 0);
    EXPECT_EQ(t.next_id, INT32_MAX);

    // A table that was never loaded hands out ids from 1 and writes nothing.
    pbx::indexed_table unloaded;
    define(unloaded);
    EXPECT_EQ(unloaded.create(true), 1);
    unloaded.set(1, "note", "n", true);
    unloaded.remove(1);
    // The folder of the first table must be the sole entry, so neither the unloaded table's next
    // id nor its row may have reached the disk.
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_EQ(e.path().filename(), "tbl") << "unloaded table wrote " << e.path();
}

TEST_F(indexed_table, queries_answer_from_the_indexes_only)
{
    pbx::indexed_table t;
    open(t);
    struct row {
        const char* name;
        const char* note;
        const char* kind;
        const char* day;
    } rows[] = {
        {"ann", "n1", "in", "mon"}, {"bob", "n2", "out", "mon"}, {"ann", "n1", "out", "tue"},
        {"cy", "n1", "in", "tue"},  {"ann", "n3", "out", "tue"}, {"Ann", "n1", "in", "mon"},
    };
    for (const auto& r : rows) {
        int32_t id = t.create(false);
        t.set(id, "name", r.name, false);
        t.set(id, "note", r.note, false);
        t.set(id, "kind", r.kind, false);
        // The last of the four calls asks for the write, so a row goes to its file once, complete.
        t.set(id, "day", r.day, true);
    }
    // Rows get the ids 1 to 6 in the order listed. A find gives the smallest matching id, and
    // values compare with case: "ann" is on 1, 3 and 5, "Ann" on 6, "ANN" nowhere.
    EXPECT_EQ(t.find("name", "ann"), 1);
    EXPECT_EQ(t.find("name", "Ann"), 6);
    EXPECT_EQ(t.find("name", "ANN"), 0);
    EXPECT_EQ(t.count("name", "ann"), 3);
    // "ann" is on 1, 3 and 5 and "out" on 2, 3 and 5; the smallest id in both is 3.
    EXPECT_EQ(t.find2("name", "ann", "kind", "out"), 3);
    EXPECT_EQ(t.find3("name", "ann", "kind", "out", "day", "tue"), 3);
    EXPECT_EQ(t.find3("name", "bob", "kind", "in", "day", "mon"), 0);
    EXPECT_EQ(ids_of(t.list("day", "tue")), (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(ids_of(t.list2("name", "ann", "kind", "out")), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(ids_of(t.list3("name", "ann", "kind", "out", "day", "tue")), (std::vector<int32_t>{3, 5}));
    resultset out;
    // The result form of list replaces what the set held: 99 must be gone afterwards, and a search
    // without a match must leave the set empty.
    out.insert(99);
    t.list(out, "kind", "in");
    EXPECT_EQ(ids_of(out), (std::vector<int32_t>{1, 4, 6}));
    t.list2(out, "kind", "none", "day", "mon");
    EXPECT_TRUE(out.empty());

    // A list result is a snapshot that later changes do not reach.
    resultset before = t.list("day", "mon");
    t.set(2, "day", "wed", true);
    EXPECT_EQ(ids_of(before), (std::vector<int32_t>{1, 2, 6}));
    EXPECT_EQ(ids_of(t.list("day", "mon")), (std::vector<int32_t>{1, 6}));

    // Unindexed and unknown columns find nothing, even where rows hold the value.
    EXPECT_EQ(t.get(1, "note"), shared_string("n1"));
    EXPECT_EQ(t.find("note", "n1"), 0);
    EXPECT_EQ(t.count("note", "n1"), 0);
    EXPECT_TRUE(t.list("note", "n1").empty());
    EXPECT_EQ(t.find2("name", "ann", "note", "n1"), 0);
    {
        // Two kinds of unusable column are told apart. "note" is defined without an index and logs
        // nothing; "nothing" is not defined at all and gives one line naming the three columns of
        // the search.
        test_support::log_capture log(pbx::log_category_general, 0);
        EXPECT_TRUE(t.list3("name", "ann", "note", "n1", "day", "tue").empty());
        EXPECT_TRUE(log.texts(0).empty()) << "a known column without index is silent";
        EXPECT_TRUE(t.list3("name", "ann", "nothing", "x", "day", "tue").empty());
        EXPECT_EQ(log.texts(0),
                  std::vector<std::string>{"Search in tbl for name nothing day is not implemented (set index)"});
    }

    // Id 0, negative ids and missing rows.
    EXPECT_FALSE(t.exists(0));
    EXPECT_FALSE(t.exists(-1));
    EXPECT_TRUE(t.get(0, "name").empty());
    EXPECT_TRUE(t.get(-5, "note").empty());
    EXPECT_TRUE(t.get(77, "name").empty());
    // Setting a value on an id that is no row must be dropped entirely: no index entry, no file
    // and no new row.
    t.set(77, "name", "zz", true);
    t.set(-1, "name", "zz", true);
    EXPECT_EQ(t.find("name", "zz"), 0);
    EXPECT_FALSE(fs::exists("tbl/77.xml"));
}

TEST_F(indexed_table, setting_the_same_value_still_queues_a_change)
{
    pbx::indexed_table t;
    open(t);
    int32_t id = t.create(false);
    t.set(id, "kind", "a", true);
    const std::string before = read_file("tbl/index/0.bin");
    t.set(id, "kind", "a", true);
    // Row 1 and the column "kind" are still current from the first call, so the second adds just
    // the tag, the length and the one-byte value, six bytes. The table does not compare with the
    // old value first.
    EXPECT_EQ(read_file("tbl/index/0.bin"), before + "s" + be32(1) + "a");
}

TEST_F(indexed_table, values_set_without_writing_survive_a_switch_of_the_cached_row)
{
    pbx::indexed_table t;
    open(t);
    int32_t a = t.create(true);
    int32_t b = t.create(false);
    t.set(b, "note", "b note", true);
    // Row a is changed in memory without a write, and then row b is read. Its values must outlive
    // that switch, because the write_row further down is expected to bring both of them to the
    // file.
    t.set(a, "note", "x", false);
    t.set(a, "kind", "k", false);
    EXPECT_EQ(t.get(b, "note"), shared_string("b note")); // row b comes into the cache
    t.write_row(a);

    pbx::indexed_table fresh;
    open(fresh);
    EXPECT_EQ(fresh.get(a, "note"), shared_string("x"));
    EXPECT_EQ(fresh.get(a, "kind"), shared_string("k"));
    EXPECT_EQ(fresh.get(b, "note"), shared_string("b note"));

    // A new row starts empty, whatever a stale file of its id holds.
    write_file("tbl/3.xml", std::string("TLVB") + std::string("\x00\x04", 2) + "note" + be32(5) + "stale");
    ASSERT_EQ(t.create(false), 3);
    EXPECT_TRUE(t.get(3, "note").empty());
    // Writing the new row must also replace the stale file; just the head remains.
    t.write_row(3);
    EXPECT_EQ(read_file("tbl/3.xml"), "TLVB");
}

// Rows read or written lately come back without a file read, and always as
// their files hold them: not after a removal, a new row under the same id, a
// failed write, or a load.
TEST_F(indexed_table, recent_rows_answer_what_the_files_hold)
{
    pbx::indexed_table t;
    open(t);
    for (const char* note : {"one", "two", "three"})
        t.set(t.create(false), "note", note, true);
    // The counter goes up with reads of row files, so an unchanged value later proves that the
    // answers came from memory.
    const uint64_t reads = t.row_file_reads;
    // The ids are taken in the order 3, 1, 2, twice, so within the loop no row is asked for twice
    // running and the answers cannot all come from a single current row.
    for (int round = 0; round < 2; ++round)
        for (int32_t id : {3, 1, 2})
            EXPECT_EQ(text_of(t.get(id, "note")), std::vector<std::string>({"one", "two", "three"})[size_t(id - 1)]);
    EXPECT_EQ(t.row_file_reads, reads) << "written rows are read back without a file";

    // The same id again, after the removal of its row: a new, empty row.
    t.remove(2);
    // Setting next_id back makes the table hand out 2 again. If the remembered values of the
    // removed row survived, "two" would show up in the new one.
    t.next_id = 2;
    ASSERT_EQ(t.create(false), 2);
    t.set(2, "name", "again", true);
    // Reading another row first moves row 2 out of the way, so the next read of it has to come
    // from the remembered rows or the file. The same step is used for rows 5 and 6 below.
    t.get(1, "note");
    EXPECT_TRUE(t.get(2, "note").empty());

    // Nor after a file of an id that is no row was read.
    write_file("tbl/5.xml", std::string("TLVB") + std::string("\x00\x04", 2) + "note" + be32(5) + "stale");
    // Id 5 is no row yet, but read_row still reads its file. What it read must not become the
    // content of the row created next.
    t.read_row(5);
    t.next_id = 5;
    ASSERT_EQ(t.create(false), 5);
    t.get(1, "note");
    EXPECT_TRUE(t.get(5, "note").empty());

    // A write that fails (a folder stands where the file goes) leaves what
    // the file holds, so the value set is read as the file gives it.
    ASSERT_EQ(t.create(false), 6);
    t.set(6, "note", "first", true);
    fs::remove("tbl/6.xml");
    fs::create_directories("tbl/6.xml");
    t.set(6, "note", "lost", true);
    t.get(1, "note");
    // Neither "first" nor "lost" may come back. The folder standing at that path yields no values,
    // and the table may not remember a value that did not reach the disk.
    EXPECT_TRUE(t.get(6, "note").empty());
    fs::remove("tbl/6.xml");
    t.remove(6);

    // A file changed behind the table's back is read by read_row, and by
    // every read after a load.
    write_file("tbl/1.xml", std::string("TLVB") + std::string("\x00\x04", 2) + "note" + be32(6) + "edited");
    // An ordinary get may answer from memory, whereas read_row goes to the file and refreshes what
    // later gets return.
    t.read_row(1);
    EXPECT_EQ(t.get(1, "note"), shared_string("edited"));
    write_file("tbl/3.xml", std::string("TLVB") + std::string("\x00\x04", 2) + "note" + be32(4) + "new3");
    t.load("tbl");
    EXPECT_EQ(t.get(3, "note"), shared_string("new3"));

    // Within the budget the oldest rows leave; reading them costs a file
    // again and gives the same values.
    pbx::indexed_table small;
    define(small);
    small.load("small");
    // Fifty values of 40 bytes are 2000 bytes in the values alone, so a budget of 1000 cannot hold
    // them all and older rows have to leave.
    small.recent_rows.set_budget(1000);
    for (int i = 0; i < 50; ++i)
        small.set(small.create(false), "note", shared_string(std::string(40, char('a' + i % 26)).c_str()), true);
    EXPECT_LE(small.recent_rows.bytes(), 1000u);
    EXPECT_GT(small.recent_rows.size(), 0u);
    const uint64_t before = small.row_file_reads;
    // The letters repeat after 26 rows, so row 27 holds "a" again, as does row 1. The expected
    // value follows from the id alone.
    for (int32_t id = small.first(); id > 0; id = small.next(id))
        EXPECT_EQ(text_of(small.get(id, "note")), std::string(40, char('a' + (id - 1) % 26))) << id;
    EXPECT_GT(small.row_file_reads, before);
}

TEST_F(indexed_table, rewrite_past_the_threshold_leaves_a_snapshot)
{
    pbx::indexed_table t;
    t.add_column("v", true);
    t.load("tbl");
    ASSERT_EQ(t.create(true), 1);
    ASSERT_EQ(t.create(true), 2);
    // One column: the file is rewritten when more than 4096 changes are
    // pending; the two creations counted two.
    for (int i = 0; i < 4094; ++i)
        t.set(1, "v", i % 2 ? "b" : "a", false);
    // Two creations with one indexed column count 2, and 2 + 4094 = 4096 is exactly the limit,
    // which is not yet past it. The next change makes 4097 and triggers the rewrite.
    EXPECT_EQ(t.blocks[0].pending_count, 4096u);
    EXPECT_NE(read_file("tbl/index/0.bin").substr(0, 1), "c");
    // The loop ended on an odd number, so the value is "b" already. It still counts as a change,
    // and the rewrite happens although no write is asked for.
    t.set(1, "v", "b", false);

    // A snapshot lists rows by column and value instead of by change: the column v, the empty
    // value with row 2, then "b" with row 1. The thousands of earlier changes to row 1 leave no
    // trace.
    const std::string snapshot = "c\x01v" + std::string("v") + be32(0) + "i" + be32(1) + be32(2) + "v" + be32(1) +
                                 "b" + "i" + be32(1) + be32(1);
    EXPECT_EQ(read_file("tbl/index/0.bin"), snapshot);
    EXPECT_EQ(t.blocks[0].pending_count, 0u);
    // The markers say what a reader would have selected at the end of the file. A snapshot selects
    // no row, hence 0, but its last selected column is v.
    EXPECT_EQ(t.blocks[0].row_marker, 0);
    EXPECT_EQ(t.blocks[0].column_marker, shared_string("v"));
    EXPECT_FALSE(fs::exists("tbl/index/0.bin.tmp"));

    // The next change selects its row again; its column is still current.
    t.set(1, "v", "q", true);
    // The added part therefore begins with a row record and needs no column record. Leaving out
    // the row would make the value belong to no row on the next load.
    EXPECT_EQ(read_file("tbl/index/0.bin"), snapshot + "r" + be32(1) + "s" + be32(1) + "q");

    pbx::indexed_table fresh;
    fresh.add_column("v", true);
    fresh.load("tbl");
    EXPECT_EQ(state_of(fresh), state_of(t));
}

TEST_F(indexed_table, removals_reach_the_block_files)
{
    pbx::indexed_table t;
    open(t);
    t.next_id = 2047;
    ASSERT_EQ(t.create(true), 2047);
    ASSERT_EQ(t.create(true), 2048);
    ASSERT_EQ(t.create(true), 2049);
    {
        test_support::log_capture log(pbx::log_category_general, 1);
        t.remove(2048);
        EXPECT_TRUE(log.texts(1).empty());
    }
    EXPECT_FALSE(fs::exists("tbl/2048.xml"));
    const std::string block1 = read_file("tbl/index/1.bin");
    // A removal is a row selection followed by "x", six bytes at the end of the file. Row 2049
    // still lives in this block, so the file has to stay.
    EXPECT_EQ(block1.substr(block1.size() - 6), "r" + be32(2048) + "x");

    // The last row of a block takes its file along.
    t.remove(2049);
    EXPECT_FALSE(fs::exists("tbl/index/1.bin"));
    EXPECT_EQ(t.blocks.count(1), 0u);
    EXPECT_TRUE(fs::exists("tbl/index/0.bin"));
    t.remove(2047);
    EXPECT_FALSE(fs::exists("tbl/index/0.bin"));
    EXPECT_TRUE(t.blocks.empty());

    // remove_rows with the table's own set empties it and deletes every file.
    for (int i = 0; i < 5; ++i)
        t.set(t.create(false), "note", "n", true);
    // The five rows before this got ids 2050 to 2054 in block 1. Id 5000 falls into block 2, so
    // the removal has to clear more than one block.
    t.next_id = 5000;
    t.create(true);
    // The argument is the very set that the removals shrink, so remove_rows has to cope with its
    // input changing while it works.
    t.remove_rows(t.row_ids);
    EXPECT_TRUE(t.row_ids.empty());
    EXPECT_TRUE(t.blocks.empty());
    // Besides the empty index folder, just the file with the next id may remain, so used ids are
    // not handed out again.
    for (const auto& [path, content] : tree_of("tbl"))
        EXPECT_TRUE(path == "tbl/index.txt" || path == "tbl/index") << path;
}

TEST_F(indexed_table, reading_block_files)
{
    const std::string v_column = "c\x01v";
    // A valid snapshot that puts row 3 at "a". Most cases append something to it, and row 3
    // surviving shows that earlier records are kept.
    const std::string head = v_column + "v" + be32(1) + "a" + "i" + be32(1) + be32(3);
    struct case_ {
        const char* name;
        std::string file;
        // The rows expected after loading, with their value of v. Reading stops at damage: behind
        // the unknown tag "q" stands a removal of row 3 that must not take effect.
        std::map<int32_t, std::string> rows;
        // Value changes that were applied to a row count here: two "s" records for row 5 give 2,
        // while snapshot records give 0. A value behind row id 0 is ignored and not counted.
        uint32_t pending; // of block 0
        // False where loading leaves the block without a row; its file is then deleted.
        bool file_stays;
    } cases[] = {
        {"snapshot", head, {{3, "a"}}, 0, true},
        {"truncated c", head + "c\x05" "ab", {{3, "a"}}, 0, true},
        {"truncated v", head + "v" + be32(4) + "ab", {{3, "a"}}, 0, true},
        {"truncated r", head + std::string("r\x00\x00", 3), {{3, "a"}}, 0, true},
        {"q after valid records", head + "q" + "r" + be32(3) + "x", {{3, "a"}}, 0, true},
        {"s before any r", v_column + "s" + be32(1) + "z", {}, 0, false},
        {"x before any r", head + "x", {{3, "a"}}, 0, true},
        {"ids of 0 and below", v_column + "v" + be32(1) + "a" + "i" + be32(3) + be32(0) + be32(0xFFFFFFFFu) + be32(4),
         {{4, "a"}}, 0, true},
        {"r 0 and negative", head + "r" + be32(0) + "s" + be32(1) + "z" + "r" + be32(0x80000000u) + "x", {{3, "a"}},
         0, true},
        {"r, c, s, s", "r" + be32(5) + v_column + "s" + be32(1) + "a" + "s" + be32(1) + "b", {{5, "b"}}, 2, true},
        {"r 5 x at the end", head + "r" + be32(5) + v_column + "s" + be32(1) + "a" + "r" + be32(5) + "x", {{3, "a"}},
         1, true},
        {"every row removed", head + "r" + be32(3) + "x", {}, 0, false},
        {"count past the end", head + "i" + be32(5) + be32(4), {{3, "a"}}, 0, true},
        {"count of 2^31", head + "i" + be32(0x80000000u) + be32(4), {{3, "a"}}, 0, true},
        {"length past the end", head + "r" + be32(4) + "s" + be32(9) + "ab", {{3, "a"}}, 0, true},
        {"value length of 2^31", head + "v" + be32(0x80000001u) + "i" + be32(1) + be32(4), {{3, "a"}}, 0, true},
        {"unknown column", "c\x02zz" + std::string("v") + be32(1) + "a" + "i" + be32(1) + be32(3), {}, 0, false},
        {"column without index", "c\x04note" + std::string("v") + be32(1) + "a" + "i" + be32(1) + be32(3), {}, 0,
         false},
        {"a row moves between values", head + "v" + be32(1) + "b" + "i" + be32(1) + be32(3), {{3, "b"}}, 0, true},
        {"empty file", "", {}, 0, false},
    };
    for (const auto& c : cases) {
        fs::remove_all("tbl");
        // There are no row files in these cases, so both the row ids and the values of v have to
        // come from the block file alone.
        write_file("tbl/index/0.bin", c.file);
        pbx::indexed_table t;
        t.add_column("v", true);
        t.add_column("note", false);
        t.load("tbl");
        std::map<int32_t, std::string> rows;
        for (int32_t id : ids_of(t.row_ids))
            rows[id] = text_of(t.get(id, "v"));
        EXPECT_EQ(rows, c.rows) << c.name;
        // The count is asked first because indexing the map with a missing key would add an empty
        // block.
        EXPECT_EQ(t.blocks.count(0) ? t.blocks[0].pending_count : 0u, c.pending) << c.name;
        EXPECT_EQ(fs::exists("tbl/index/0.bin"), c.file_stays) << c.name;
        for (const auto& [id, value] : rows)
            EXPECT_EQ(t.find("v", shared_string(value.data(), int(value.size()))) > 0, true) << c.name;
    }
}

TEST_F(indexed_table, only_block_file_names_are_read)
{
    const std::string rows_3 = "c\x01v" + std::string("v") + be32(1) + "a" + "i" + be32(1) + be32(3);
    // The foreign files add row 4 and remove it again, so the row list would be {3} even if one of
    // them were read. The files still being there and the log lines have to tell.
    const std::string rows_4_gone = "c\x01v" + std::string("v") + be32(1) + "b" + "i" + be32(1) + be32(4) + "r" +
                                    be32(4) + "x";
    write_file("tbl/index/0.bin", rows_3);
    for (const char* name : {"007.bin", "notes.txt", "0.bin.bak", ".0.bin"})
        write_file(std::string("tbl/index/") + name, rows_4_gone);
    // A folder with a valid block file name, which must be passed over as well.
    fs::create_directories("tbl/index/5.bin");
    test_support::log_capture log(pbx::log_category_general, 2);
    pbx::indexed_table t;
    t.add_column("v", true);
    t.load("tbl");
    EXPECT_EQ(ids_of(t.row_ids), std::vector<int32_t>{3});
    for (const char* name : {"007.bin", "notes.txt", "0.bin.bak", ".0.bin"})
        EXPECT_TRUE(fs::exists(std::string("tbl/index/") + name)) << name;
    std::vector<std::string> lines = log.texts(2);
    // One line for each of the four foreign files and one for the folder 5.bin.
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Ignoring tbl/index/007.bin in the index of table tbl"),
              lines.end());
}

// A kill during a write leaves "<row>.tmp" beside the rows; a table that
// reads its rows from the index (and so never lists the row files) removes
// them when it loads, and keeps the rows and the index.
TEST_F(indexed_table, loading_from_the_index_removes_the_leftovers_of_an_interrupted_write)
{
    write_file("tbl/index/0.bin", "c\x01v" + std::string("v") + be32(1) + "a" + "i" + be32(1) + be32(3));
    write_file("tbl/3.xml", "x");
    // The file for row 9 belongs to no row in the index. Both must go, so the clean-up cannot
    // depend on the rows that are known.
    for (const char* name : {"3.xml.tmp", "9.xml.tmp"})
        write_file(std::string("tbl/") + name, "x");
    test_support::log_capture log(pbx::log_category_general, 3);
    pbx::indexed_table t;
    t.add_column("v", true);
    t.load("tbl");
    EXPECT_EQ(ids_of(t.row_ids), std::vector<int32_t>{3});
    EXPECT_TRUE(fs::exists("tbl/3.xml"));
    EXPECT_FALSE(fs::exists("tbl/3.xml.tmp"));
    EXPECT_FALSE(fs::exists("tbl/9.xml.tmp"));
    EXPECT_TRUE(fs::exists("tbl/index/0.bin"));
    const std::vector<std::string> lines = log.texts(3);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Removed 2 unfinished files in tbl"), lines.end());
}

TEST_F(indexed_table, unreadable_block_file_is_kept_and_the_index_rebuilt)
{
    // Row files of rows 1 and 2; block file 0 knows only row 1; block file
    // 9 is too large to read.
    {
        pbx::indexed_table t;
        open(t);
        t.set(t.create(false), "kind", "one", true);
        t.set(t.create(false), "kind", "two", true);
    }
    // This replaces the block file with a valid one that lacks row 2. Finding "two" later
    // therefore proves that the index was rebuilt from the row files.
    write_file("tbl/index/0.bin", "c\x04kind" + std::string("v") + be32(3) + "one" + "i" + be32(1) + be32(1));
    {
        // The scope closes the stream before the file is resized.
        std::ofstream big("tbl/index/9.bin", std::ios::binary);
    }
    // 2^31 bytes is one more than a signed 32-bit size can express. Resizing extends the file
    // without writing that much data where the file system supports holes.
    fs::resize_file("tbl/index/9.bin", uintmax_t(1) << 31);

    test_support::log_capture log(pbx::log_category_general, 0);
    pbx::indexed_table t;
    open(t);
    EXPECT_EQ(ids_of(t.row_ids), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(t.find("kind", "two"), 2);
    // The file that could not be read is kept, although the table goes on with a rebuilt index.
    EXPECT_TRUE(fs::exists("tbl/index/9.bin"));
    std::vector<std::string> lines = log.texts(0);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Could not read index file tbl/index/9.bin, rebuilding the index of table tbl"),
              lines.end());
    fs::remove("tbl/index/9.bin");
}

TEST_F(indexed_table, walks)
{
    // Rows 1..6 with kind a b a a b a; day x on 1, 3, 6.
    auto setup = [](pbx::indexed_table& t) {
        t.add_column("kind", true);
        t.add_column("day", true);
        t.load("tbl");
        const char* kinds = "abaaba";
        for (int i = 0; i < 6; ++i) {
            int32_t id = t.create(false);
            t.set(id, "kind", shared_string(kinds + i, 1), false);
            t.set(id, "day", i == 0 || i == 2 || i == 5 ? "x" : "y", true);
        }
    };
    using walk_fn = std::function<std::vector<int32_t>(pbx::indexed_table&)>;
    // Follows a walk from its first id, recording every result, the final 0 included.
    auto follow = [](int32_t id, const std::function<int32_t(int32_t)>& step) {
        std::vector<int32_t> out{id};
        for (int guard = 0; id != 0 && guard < 20; ++guard)
            out.push_back(id = step(id));
        return out;
    };
    struct case_ {
        const char* name;
        walk_fn run;
        std::vector<int32_t> expected;
    } cases[] = {
        {"first, next", [&](pbx::indexed_table& t) { return follow(t.first(), [&](int32_t i) { return t.next(i); }); },
         {1, 2, 3, 4, 5, 6, 0}},
        {"last, prev down to the smallest, then 0",
         [&](pbx::indexed_table& t) { return follow(t.last(), [&](int32_t i) { return t.prev(i); }); },
         {6, 5, 4, 3, 2, 1, 0}},
        {"last_where, prev_where",
         [&](pbx::indexed_table& t) {
             return follow(t.last_where("kind", "a"), [&](int32_t i) { return t.prev_where(i); });
         },
         {6, 4, 3, 1, 0}},
        {"first_where2",
         [&](pbx::indexed_table& t) {
             // Kind "a" is on 1, 3, 4 and 6 and day "x" on 1, 3 and 6. The plain next has to keep
             // following both conditions of the walk that stands at the id.
             return follow(t.first_where2("kind", "a", "day", "x"), [&](int32_t i) { return t.next(i); });
         },
         {1, 3, 6, 0}},
        {"last_where2", [&](pbx::indexed_table& t) { return std::vector<int32_t>{t.last_where2("kind", "b", "day", "x")}; },
         {0}},
        {"first_where keeps its snapshot while values change",
         [&](pbx::indexed_table& t) {
             return follow(t.first_where("kind", "a"), [&](int32_t i) {
                 // Row 4 loses the value before the walk reaches it and row 5 gains it. The walk
                 // still gives 4 and leaves out 5, because its rows were chosen at the start.
                 t.set(4, "kind", "b", true);
                 t.set(5, "kind", "a", true);
                 return t.next(i);
             });
         },
         {1, 3, 4, 6, 0}},
        {"a nested walk leaves the outer filter alone",
         [&](pbx::indexed_table& t) {
             return follow(t.first_where("kind", "b"), [&](int32_t i) {
                 // The inner walks run to their end at each outer step and pass over row 2 too.
                 // With one filter shared by all walks, next(2) would give 3 instead of 5.
                 follow(t.first(), [&](int32_t j) { return t.next(j); });
                 follow(t.last_where("kind", "a"), [&](int32_t j) { return t.prev_where(j); });
                 return t.next(i);
             });
         },
         {2, 5, 0}},
        {"remove at the cursor, then next of that id",
         [&](pbx::indexed_table& t) {
             int32_t id = t.first_where("kind", "a");
             // This moves the walk on to row 3, which is then removed. next(3) gives 0, since 3 is
             // no longer a row.
             t.next(id);
             t.remove(3);
             return std::vector<int32_t>{id, t.next(3)};
         },
         {1, 0}},
        {"a filtered walk skips rows removed meanwhile",
         [&](pbx::indexed_table& t) {
             return follow(t.first_where("kind", "a"), [&](int32_t i) {
                 // Row 4 is removed while the walk stands at 1. It is still in the chosen rows, so
                 // it has to be skipped when its turn comes, and 3 is followed by 6.
                 if (i == 1)
                     t.remove(4);
                 return t.next(i);
             });
         },
         {1, 3, 6, 0}},
        {"an id no walk stands at continues over all rows",
         [&](pbx::indexed_table& t) { return std::vector<int32_t>{t.first_where("kind", "b"), t.next(3), t.next(4)}; },
         {2, 4, 5}},
        {"an id that is no row", [&](pbx::indexed_table& t) { return std::vector<int32_t>{t.next(9), t.prev(0)}; },
         {0, 0}},
        {"prev at the smallest row stays there",
         [&](pbx::indexed_table& t) { return std::vector<int32_t>{t.first(), t.prev(1), t.next(1)}; },
         {1, 0, 2}},
        {"first_where of a value no row holds",
         [&](pbx::indexed_table& t) { return std::vector<int32_t>{t.first_where("kind", "z"), t.last_where("nope", "a")}; },
         {0, 0}},
    };
    for (const auto& c : cases) {
        // Some cases change or remove rows, so each one starts from an empty folder and the same
        // six rows.
        fs::remove_all("tbl");
        pbx::indexed_table t;
        setup(t);
        EXPECT_EQ(c.run(t), c.expected) << c.name;
    }

    // More walks than the table keeps: the oldest goes, the others go on.
    pbx::indexed_table t;
    fs::remove_all("tbl");
    setup(t);
    int32_t at = t.first_where("kind", "b");
    // One walk fewer than the table can keep, so the walk over kind "b" is the oldest but still
    // there, and the step from 2 goes to 5.
    for (int i = 0; i < pbx::indexed_table::walk_count - 1; ++i)
        t.first_where("day", "x");
    EXPECT_EQ(t.next(at), 5);
    // Now enough walks start to push it out. While it stood at 5 it would have answered 0, as "b"
    // has no further row; the plain order gives 6.
    for (int i = 0; i < pbx::indexed_table::walk_count; ++i)
        t.last_where("day", "x");
    EXPECT_EQ(t.next(5), 6) << "the filtered walk was dropped: the id continues over all rows";
}

TEST_F(indexed_table, standby_touches_no_file_until_it_takes_over)
{
    {
        pbx::indexed_table primary;
        open(primary);
        for (int i = 0; i < 3; ++i) {
            int32_t id = primary.create(false);
            primary.set(id, "name", "p", false);
            primary.set(id, "note", "primary", true);
        }
    }
    const auto before = tree_of("tbl");

    // A non-zero interval together with state 1 makes this process a standby. The files of the
    // primary must stay as they are from here until the state changes.
    pbx::failover_interval = 5;
    pbx::failover_state = 1;
    pbx::indexed_table t;
    open(t);
    // Loading on a standby reads nothing, so the table starts empty and hands out id 1 although
    // the primary's files hold a row 1.
    EXPECT_TRUE(t.row_ids.empty());
    EXPECT_EQ(t.next_id, 1);
    int32_t id = t.create(true);
    EXPECT_EQ(id, 1);
    t.set(id, "name", "standby", true);
    // The primary's file for id 1 holds "primary", so any read of it would show here.
    EXPECT_TRUE(t.get(id, "note").empty()) << "a standby reads no row file";
    // Enough changes to cause a rewrite on a table that may write, so this covers that path
    // besides the ordinary writes and removals.
    for (int i = 0; i < 17000; ++i)
        t.set(id, "kind", i % 2 ? "a" : "b", false); // past the rewrite threshold
    t.write_row(id);
    t.remove(id);
    t.set(t.create(false), "day", "d", true);
    t.remove_rows(t.row_ids);
    t.set(t.create(false), "name", "ghost", true);
    EXPECT_EQ(tree_of("tbl"), before);

    // After the take-over, loading gives what a fresh process loads.
    pbx::failover_state = pbx::failover_state_failover;
    // Rows made on standby, such as "ghost", must vanish with the load, and the primary's three
    // rows take their place.
    t.load("tbl");
    pbx::indexed_table fresh;
    open(fresh);
    EXPECT_EQ(state_of(t), state_of(fresh));
    EXPECT_EQ(ids_of(t.row_ids), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(t.get(1, "note"), shared_string("primary"));
    // Both give the same id because each table counts in its own memory. The id saved by one does
    // not reach the other, so the order of the two calls does not matter.
    EXPECT_EQ(t.create(false), fresh.create(false));
}

TEST_F(indexed_table, load_again_gives_a_fresh_state)
{
    pbx::indexed_table t;
    open(t);
    for (int i = 0; i < 4; ++i) {
        int32_t id = t.create(false);
        t.set(id, "kind", i % 2 ? "odd" : "even", true);
    }
    t.remove(2);
    // Row 5 exists in memory only, but its creation has already saved the next id. After the load
    // the row is gone while the id stays used.
    t.set(t.create(false), "kind", "ghost", false); // never written
    int32_t walking = t.first();

    t.load("tbl");
    pbx::indexed_table fresh;
    open(fresh);
    EXPECT_EQ(state_of(t), state_of(fresh));
    EXPECT_EQ(t.find("kind", "ghost"), 0);
    // The walk stood at row 1 when the load came. Row 2 was removed, so the next row is 3.
    EXPECT_EQ(t.next(walking), 3) << "walks start over";
    EXPECT_EQ(t.blocks[0].pending_count, fresh.blocks[0].pending_count);
}

// Random changes, then a fresh table loaded from the folder, then one
// rebuilt from the row files, all answer like a plain model of the rows.
TEST_F(indexed_table, restart_equivalence_against_a_model)
{
    const std::vector<std::string> columns = {"a", "b", "c", "n"}; // n has no index
    // "y" and "Y" check that case counts. The last value has a zero byte inside, so its length of
    // 23 is given explicitly; otherwise the string would end after 19 characters.
    const std::vector<std::string> values = {"", "x", "y", "Y", std::string("a longer value with\0nul", 23)};
    std::map<int32_t, std::map<std::string, std::string>> model;
    // Rows with changes not yet written. They are written before the restart, as a freshly loaded
    // table could not know their values otherwise.
    std::set<int32_t> unwritten;
    // The seed is fixed, so a failure can be repeated. The numbers are reduced with a plain
    // remainder, because the results of the standard distributions may differ between libraries.
    std::mt19937 random(1234);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    auto make = [&](pbx::indexed_table& t) {
        for (const auto& c : columns)
            t.add_column(shared_string(c.data(), int(c.size())), c != "n");
    };
    auto str = [](const std::string& s) { return shared_string(s.data(), int(s.size())); };

    pbx::indexed_table live;
    make(live);
    live.load("tbl");
    live.next_id = 1950; // rows on both sides of a block border
    int sets_in_block0 = 0;
    for (int step = 0; step < 6000; ++step) {
        const size_t op = pick(100);
        // New rows stop at 150, which keeps the checks at the end affordable. An empty model has
        // to create one, since the other operations need a row to pick.
        if (model.empty() || (op < 2 && model.size() < 150)) {
            const bool write = pick(2);
            int32_t id = live.create(write);
            model[id] = {{"a", ""}, {"b", ""}, {"c", ""}, {"n", ""}};
            if (write)
                unwritten.erase(id);
            else
                unwritten.insert(id);
            // A creation counts 3, one empty value for each of the columns a, b and c.
            sets_in_block0 += id < 2048 ? 3 : 0;
            continue;
        }
        // Mostly rows of block 0, so that its changes pass the threshold.
        auto border = model.lower_bound(2048);
        // border is the first row of block 1. A row of block 0 is chosen if there is no other
        // choice, or otherwise in 8 of 10 cases. This guarantees that the range picked from below
        // is not empty.
        const bool low = border != model.begin() && (border == model.end() || pick(10) < 8);
        auto it = low ? model.begin() : border;
        std::advance(it, pick(size_t(std::distance(it, low ? border : model.end()))));
        const int32_t id = it->first;
        // Removals are made rare by the second condition. When it fails, the step falls through to
        // the write below.
        if (op < 5 && pick(8) == 0) {
            live.remove(id);
            model.erase(id);
            unwritten.erase(id);
        } else if (op < 10) {
            live.write_row(id);
            unwritten.erase(id);
        } else if (op < 15) {
            EXPECT_EQ(text_of(live.get(id, "n")), model[id]["n"]);
        } else {
            // Now and then a run of changes to one row, as a call record
            // gets while the call goes on.
            for (int n = pick(4) == 0 ? 40 : 1; n > 0; --n) {
                const std::string& column = columns[pick(columns.size())];
                const std::string& value = values[pick(values.size())];
                const bool write = pick(50) == 0;
                live.set(id, str(column), str(value), write);
                model[id][column] = value;
                if (write)
                    unwritten.erase(id);
                else
                    unwritten.insert(id);
                // Column n has no index, so a change to it adds nothing to the block file.
                sets_in_block0 += id < 2048 && column != "n" ? 1 : 0;
            }
        }
    }
    for (int32_t id : unwritten)
        live.write_row(id);
    // More than 16384 changes went to block 0. If the pending count is lower than that total, the
    // file was rewritten along the way, so the restart below also reads a snapshot with changes
    // behind it.
    ASSERT_GT(sets_in_block0, 4096 * 4);
    ASSERT_LT(live.blocks[0].pending_count, uint32_t(sets_in_block0)) << "block 0 was never rewritten";

    auto check = [&](pbx::indexed_table& t, const char* which) {
        SCOPED_TRACE(which);
        std::vector<int32_t> ids;
        for (const auto& [id, row] : model)
            ids.push_back(id);
        EXPECT_EQ(ids_of(t.row_ids), ids);
        // The range runs over the block border at 2048 and includes ids that are no rows.
        for (int32_t id = 2020; id < 2200; ++id)
            EXPECT_EQ(t.exists(id), model.count(id) > 0) << id;
        // Every walk over all rows, both ways.
        std::vector<int32_t> walked;
        for (int32_t id = t.first(); id; id = t.next(id))
            walked.push_back(id);
        EXPECT_EQ(walked, ids);
        walked.clear();
        for (int32_t id = t.last(); id; id = t.prev(id))
            walked.insert(walked.begin(), id);
        EXPECT_EQ(walked, ids);
        for (const auto& [id, row] : model)
            for (const auto& [column, value] : row)
                EXPECT_EQ(text_of(t.get(id, str(column))), value) << id << " " << column;
        for (const auto& c1 : columns) {
            for (const auto& v1 : values) {
                std::vector<int32_t> expected;
                for (const auto& [id, row] : model)
                    if (c1 != "n" && row.at(c1) == v1)
                        expected.push_back(id);
                EXPECT_EQ(ids_of(t.list(str(c1), str(v1))), expected) << c1 << "=" << v1;
                EXPECT_EQ(t.find(str(c1), str(v1)), expected.empty() ? 0 : expected.front());
                EXPECT_EQ(t.count(str(c1), str(v1)), int32_t(expected.size()));
                walked.clear();
                for (int32_t id = t.first_where(str(c1), str(v1)); id; id = t.next(id))
                    walked.push_back(id);
                EXPECT_EQ(walked, expected);
                walked.clear();
                for (int32_t id = t.last_where(str(c1), str(v1)); id; id = t.prev_where(id))
                    walked.insert(walked.begin(), id);
                EXPECT_EQ(walked, expected);
                // The second column is always b. When the first is b too, different values must
                // give an empty result and equal ones the same rows as a single condition.
                for (const auto& v2 : values) {
                    std::vector<int32_t> both, three;
                    for (const auto& [id, row] : model) {
                        if (c1 != "n" && row.at(c1) == v1 && row.at("b") == v2)
                            both.push_back(id);
                        if (c1 != "n" && row.at(c1) == v1 && row.at("b") == v2 && row.at("c") == v1)
                            three.push_back(id);
                    }
                    EXPECT_EQ(ids_of(t.list2(str(c1), str(v1), "b", str(v2))), both);
                    EXPECT_EQ(t.find2(str(c1), str(v1), "b", str(v2)), both.empty() ? 0 : both.front());
                    EXPECT_EQ(ids_of(t.list3(str(c1), str(v1), "b", str(v2), "c", str(v1))), three);
                    EXPECT_EQ(t.find3(str(c1), str(v1), "b", str(v2), "c", str(v1)), three.empty() ? 0 : three.front());
                    walked.clear();
                    for (int32_t id = t.first_where2(str(c1), str(v1), "b", str(v2)); id; id = t.next(id))
                        walked.push_back(id);
                    EXPECT_EQ(walked, both);
                }
            }
        }
    };
    check(live, "live");
    pbx::indexed_table loaded;
    make(loaded);
    loaded.load("tbl");
    check(loaded, "loaded");
    // The text is cut before the block counters, so the next id, the rows and the indexes have to
    // agree while the pending counts are not compared.
    EXPECT_EQ(state_of(loaded).substr(0, state_of(loaded).find("\nblock")),
              state_of(live).substr(0, state_of(live).find("\nblock")));

    // Without the index folder the table has to build its rows and indexes from the row files
    // alone.
    fs::remove_all("tbl/index");
    test_support::log_capture log(pbx::log_category_general, 8);
    pbx::indexed_table rebuilt;
    make(rebuilt);
    rebuilt.load("tbl");
    check(rebuilt, "rebuilt");
    const std::vector<std::string> lines = log.texts(8);
    // Each row must have exactly one file. A file left over from a removed row would raise the
    // number in this line.
    const std::string found = "Found " + std::to_string(model.size()) + " files for table tbl";
    for (const std::string& expected : {std::string("Rebuilding index for table tbl"), found})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    // The rebuilt index is also written back, one file for each side of the border, so the next
    // load need not rebuild it.
    EXPECT_TRUE(fs::exists("tbl/index/0.bin"));
    EXPECT_TRUE(fs::exists("tbl/index/1.bin"));
}

} // namespace indexed_table_test_cpp
