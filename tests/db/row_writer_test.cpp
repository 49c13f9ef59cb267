#include "db/row_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/text_of.h"
#include "data_root.h"
#include "db/indexed_table.h"
#include "db/table.h"
#include "support/log_capture.h"

namespace row_writer_test_cpp {

using namespace pbx;
using db_test::read_file;

namespace {

shared_string S(const std::string& s) { return shared_string(s.data(), int(s.size())); }

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Holds the writer in its next batch: "held.tmp" is a FIFO, so writing
// "held" blocks in the open until release() reads the other end. Every put
// made while it holds waits in the queue, where it meets the later puts of
// the same file.
class writer_gate {
public:
    writer_gate()
    {
        EXPECT_EQ(::mkfifo("held.tmp", 0600), 0);
        row_writer_put("held", "x", false);
        // The writer has taken the batch once the queue is empty again.
        for (int i = 0; i < 5000 && row_writer_queued() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(row_writer_queued(), 0);
    }
    ~writer_gate() { release(); }
    void release()
    {
        if (released_)
            return;
        released_ = true;
        const int fd = ::open("held.tmp", O_RDONLY);
        char buffer[16];
        while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
    }

private:
    bool released_ = false;
};

// A persistent table "t" whose files go through the started writer.
class row_writer : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        t.add_column(S("name"), true, false);
        t.add_column(S("pin"), false, true);
        t.load(S("t"));
        t.write_behind = true;
        ASSERT_TRUE(row_writer_start());
    }
    void TearDown() override
    {
        row_writer_stop();
        data_root::TearDown();
    }
    std::string path(int32_t id) const { return "t/" + std::to_string(id) + ".xml"; }
    table t{true};
};

} // namespace

TEST_F(row_writer, changes_of_one_row_are_written_once_with_the_latest_values)
{
    int32_t id = 0;
    long batches = 0;
    {
        writer_gate gate;
        batches = row_writer_batches();
        id = t.create(false);
        for (int i = 0; i < 100; ++i)
            t.set(id, S("name"), S("v" + std::to_string(i)), true, false);
        // The row is current in memory at once; its file and the next id
        // wait, one queued state each.
        EXPECT_EQ(text_of(t.get(id, S("name"))), "v99");
        EXPECT_FALSE(t.get_row_slot(id).modified);
        EXPECT_FALSE(exists(path(id)));
        EXPECT_EQ(row_writer_queued(), 2);
    }
    row_writer_flush();
    EXPECT_NE(read_file(path(id)).find("<name>v99</name>"), std::string::npos);
    EXPECT_EQ(read_file("t/index.txt"), std::to_string(id + 1));
    // The held batch, then one batch for both files.
    EXPECT_EQ(row_writer_batches(), batches + 2);
    for (const auto& e : std::filesystem::directory_iterator("t"))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(row_writer, a_row_deleted_before_its_write_never_reappears)
{
    // One row on disk already, one never written; both are changed and
    // removed while the writer is held.
    const int32_t old_row = t.create(false);
    t.set(old_row, S("name"), S("old"), true, false);
    row_writer_flush();
    ASSERT_TRUE(exists(path(old_row)));
    {
        writer_gate gate;
        t.set(old_row, S("name"), S("changed"), true, false);
        const int32_t new_row = t.create(false);
        t.set(new_row, S("name"), S("new"), true, false);
        t.remove(old_row);
        t.remove(new_row);
        gate.release();
        row_writer_flush();
        EXPECT_FALSE(exists(path(old_row)));
        EXPECT_FALSE(exists(path(new_row)));
    }
    // A row written again after its deletion is there with the new values.
    t.set(old_row, S("name"), S("again"), true, false);
    row_writer_flush();
    EXPECT_NE(read_file(path(old_row)).find("<name>again</name>"), std::string::npos);

    table reloaded{true};
    reloaded.add_column(S("name"), true, false);
    reloaded.add_column(S("pin"), false, true);
    reloaded.load(S("t"));
    EXPECT_EQ(reloaded.size(), 1);
    EXPECT_EQ(text_of(reloaded.get(old_row, S("name"))), "again");
}

TEST_F(row_writer, stop_and_load_put_every_queued_file_on_disk)
{
    // Rows queued behind a held batch: the stop waits for them, and a table
    // loaded after the stop (a restart) has every row.
    std::thread releaser;
    {
        writer_gate gate;
        for (int i = 0; i < 50; ++i) {
            const int32_t id = t.create(false);
            t.set(id, S("name"), S("n" + std::to_string(id)), false, false);
            t.set(id, S("pin"), S("1234"), true, false);
        }
        releaser = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.release();
        });
        row_writer_stop();
        releaser.join();
    }
    EXPECT_FALSE(row_writer_running());
    table restarted{true};
    restarted.add_column(S("name"), true, false);
    restarted.add_column(S("pin"), false, true);
    restarted.load(S("t"));
    ASSERT_EQ(restarted.size(), 50);
    for (int32_t id = restarted.first(); id != 0; id = restarted.next(id)) {
        EXPECT_EQ(text_of(restarted.get(id, S("name"))), "n" + std::to_string(id));
        EXPECT_EQ(text_of(restarted.get(id, S("pin"))), "1234");
    }
    EXPECT_EQ(restarted.next_id, 51);

    // Stopped: the table writes at once again.
    t.set(1, S("name"), S("direct"), true, false);
    EXPECT_NE(read_file(path(1)).find("<name>direct</name>"), std::string::npos);

    // A load flushes the queue before it reads the directory.
    ASSERT_TRUE(row_writer_start());
    {
        writer_gate gate;
        t.set(2, S("name"), S("queued"), true, false);
        releaser = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.release();
        });
        restarted.load(S("t"));
        releaser.join();
    }
    EXPECT_EQ(text_of(restarted.get(2, S("name"))), "queued");
}

TEST_F(row_writer, a_failed_write_is_logged_and_tried_again)
{
    const int32_t id = t.create(false);
    // A directory in the way: the rename fails until it is gone.
    std::filesystem::create_directories(path(id));
    {
        test_support::log_capture log(log_category_general, 0);
        t.set(id, S("name"), S("v"), true, false);
        const std::string line = "0 Could not open " + path(id) + " for writing";
        for (int i = 0; i < 5000 && !log.has(line); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(log.has(line)) << log.all();
    }
    std::filesystem::remove(path(id));
    row_writer_flush(); // the retry
    for (int i = 0; i < 5000 && !exists(path(id)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    row_writer_flush();
    EXPECT_NE(read_file(path(id)).find("<name>v</name>"), std::string::npos);
}

TEST_F(row_writer, a_missing_directory_is_made_only_when_needed)
{
    // The table's directory removed behind its back: the writer makes it.
    std::filesystem::remove_all("t");
    t.set(7, S("name"), S("seven"), true, false);
    row_writer_flush();
    EXPECT_NE(read_file(path(7)).find("<name>seven</name>"), std::string::npos);
}

TEST_F(row_writer, an_indexed_table_reads_its_queued_rows_and_keeps_them_over_a_stop)
{
    // Call records: an indexed column and a plain one read from the row file.
    const auto define = [](indexed_table& cdr) {
        cdr.add_column(S("d"), true);
        cdr.add_plain_column(S("f"));
        cdr.load(S("cdr"));
    };
    indexed_table cdr;
    define(cdr);
    cdr.write_behind = true;
    const int32_t kept = cdr.create(false);
    cdr.set(kept, S("d"), S("1"), false);
    cdr.set(kept, S("f"), S("on disk"), true);
    row_writer_flush();
    ASSERT_TRUE(exists("cdr/" + std::to_string(kept) + ".xml"));
    int32_t first = 0, removed = 0;
    std::thread releaser;
    {
        writer_gate gate;
        first = cdr.create(false);
        cdr.set(first, S("d"), S("1"), false);
        cdr.set(first, S("f"), S("<40>"), true);
        removed = cdr.create(false);
        cdr.set(removed, S("f"), S("gone"), true);
        // The cache now holds another row: the first comes back from its
        // queued state, not from a disk that has not got it yet.
        EXPECT_FALSE(exists("cdr/" + std::to_string(first) + ".xml"));
        EXPECT_EQ(text_of(cdr.get(first, S("f"))), "<40>");
        EXPECT_EQ(text_of(cdr.get(removed, S("f"))), "gone");
        cdr.remove(kept);
        cdr.remove(removed);
        EXPECT_TRUE(exists("cdr/" + std::to_string(kept) + ".xml"));
        EXPECT_EQ(text_of(cdr.get(first, S("f"))), "<40>");
        releaser = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.release();
        });
        row_writer_stop();
        releaser.join();
    }
    // A restart reads what was queued at the stop.
    indexed_table restarted;
    define(restarted);
    EXPECT_EQ(restarted.row_ids.size(), 1u);
    EXPECT_EQ(text_of(restarted.get(first, S("f"))), "<40>");
    EXPECT_EQ(restarted.find(S("d"), S("1")), first);
    EXPECT_FALSE(restarted.exists(kept));
    EXPECT_FALSE(restarted.exists(removed));
    EXPECT_EQ(restarted.next_id, removed + 1);
}

TEST_F(row_writer, appends_join_what_is_queued_for_their_file_in_order)
{
    // Each case: the file before ("" = none), then the operations queued
    // while the writer is held, then the file after the flush.
    struct op {
        char kind; // 'a' append, 'w' write, 'r' remove
        const char* content;
    };
    struct case_ {
        const char* before;
        std::vector<op> ops;
        const char* after; // nullptr: the file is gone
    } cases[] = {
        {"ab", {{'a', "c"}}, "abc"},
        {"", {{'a', "new"}}, "new"},
        {"old", {{'w', "x"}, {'a', "y"}}, "xy"},
        {"old", {{'r', ""}, {'a', "z"}}, "z"},
        {"old", {{'a', "1"}, {'a', "2"}, {'a', "3"}}, "old123"},
        {"old", {{'a', "1"}, {'w', "w"}}, "w"},
        {"old", {{'a', "1"}, {'r', ""}}, nullptr},
        {"old", {{'a', "1"}, {'r', ""}, {'a', "2"}, {'a', "3"}}, "23"},
        {"", {{'w', "w"}, {'a', "1"}, {'r', ""}}, nullptr},
    };
    std::filesystem::create_directories("ap");
    int n = 0;
    {
        writer_gate gate;
        for (const case_& c : cases) {
            const std::string file = "ap/" + std::to_string(n++);
            if (*c.before)
                db_test::write_file(file, c.before);
            for (const op& o : c.ops) {
                if (o.kind == 'a')
                    row_writer_append(file, o.content);
                else
                    row_writer_put(file, o.content, o.kind == 'r');
            }
            // Readers see the whole content once a write or removal is
            // queued; appends alone are read from the disk after a flush.
            bool whole = false;
            for (const op& o : c.ops)
                whole = whole || o.kind != 'a';
            std::string pending;
            EXPECT_EQ(row_writer_pending(file, pending), whole) << file;
            if (whole) {
                EXPECT_EQ(pending, c.after ? c.after : "") << file;
            }
        }
        gate.release();
        row_writer_flush();
    }
    n = 0;
    for (const case_& c : cases) {
        const std::string file = "ap/" + std::to_string(n++);
        EXPECT_EQ(exists(file), c.after != nullptr) << file;
        if (c.after) {
            EXPECT_EQ(read_file(file), c.after) << file;
        }
    }
    // Stopped: an append goes to the file at once, its directory made.
    row_writer_stop();
    row_writer_append("ap/sub/now", "n");
    row_writer_append("ap/sub/now", "ow");
    EXPECT_EQ(read_file("ap/sub/now"), "now");
}

TEST_F(row_writer, a_failed_append_is_tried_again_ahead_of_later_ones)
{
    // A directory in the way: the append fails, and the bytes queued
    // meanwhile wait behind it until the directory is gone.
    std::filesystem::create_directories("ap/f");
    {
        test_support::log_capture log(log_category_general, 0);
        row_writer_append("ap/f", "first ");
        const std::string line = "0 Could not open ap/f for writing";
        for (int i = 0; i < 5000 && !log.has(line); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(log.has(line)) << log.all();
    }
    row_writer_append("ap/f", "second");
    std::filesystem::remove("ap/f");
    row_writer_flush(); // the retry
    for (int i = 0; i < 5000 && !exists("ap/f"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    row_writer_flush();
    EXPECT_EQ(read_file("ap/f"), "first second");
}

TEST_F(row_writer, an_indexed_table_writes_the_same_index_files_through_the_writer)
{
    // The same changes to a call record table with and without the writer
    // leave the same index files, byte for byte: appends, a block's rewrite
    // after many changes, and the removal of an emptied block.
    const auto run = [](const std::string& dir, bool behind) {
        indexed_table cdr;
        cdr.add_column(S("d"), true);
        cdr.add_plain_column(S("f"));
        cdr.load(S(dir));
        cdr.write_behind = behind;
        const auto add = [&cdr](int i) {
            const int32_t id = cdr.create(false);
            cdr.set(id, S("d"), S(std::to_string(i % 7)), false);
            cdr.set(id, S("f"), S("x"), true);
            return id;
        };
        for (int i = 0; i < 40; ++i)
            add(i);
        // Enough changes to one block for its rewrite, then appends to it.
        for (int i = 0; i < 8200; ++i)
            cdr.set(40, S("d"), S(std::to_string(i)), false);
        cdr.set(3, S("d"), S("after"), true);
        cdr.remove(5);
        // A second block, emptied (its file removed), then used again.
        cdr.next_id = 2046;
        const int32_t a = add(1), b = add(2), c = add(3);
        cdr.remove(b);
        cdr.remove(c);
        cdr.remove(a);
        add(4);
        row_writer_flush();
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                files[e.path().string().substr(dir.size())] = read_file(e.path().string());
        return files;
    };
    const auto direct = run("direct", false);
    const auto behind = run("behind", true);
    EXPECT_EQ(direct, behind);
    size_t index_files = 0;
    for (const auto& [name, content] : behind)
        index_files += name.find(".xml") == std::string::npos && name != "/index.txt";
    EXPECT_EQ(index_files, 2u);
}

// The control thread changes, extends and removes sixteen files over and
// over while the writer thread takes them in batches: what the queue answers
// is always the state put last, and after every flush the disk holds exactly
// the latest states (make test-tsan runs this under ThreadSanitizer).
TEST_F(row_writer, threads_the_writer_takes_batches_while_the_control_thread_puts)
{
    struct file_state {
        bool present = false;
        std::string content;
    };
    constexpr int files = 16;
    file_state latest[files];
    std::filesystem::create_directories("w");
    const auto file_path = [](int f) { return "w/" + std::to_string(f) + ".xml"; };
    const auto disk_matches = [&] {
        for (int f = 0; f < files; ++f) {
            EXPECT_EQ(exists(file_path(f)), latest[f].present) << f;
            if (latest[f].present) {
                EXPECT_EQ(read_file(file_path(f)), latest[f].content) << f;
            }
        }
    };
    const long batches = row_writer_batches();
    for (int i = 0; i < 3000; ++i) {
        const int f = (i * 7) % files;
        const bool remove = i % 5 == 4;
        if (!remove && i % 3 == 0) {
            const std::string piece = "+" + std::to_string(i);
            latest[f] = {true, latest[f].content + piece};
            row_writer_append(file_path(f), piece);
        } else {
            latest[f] = {!remove, remove ? std::string() : "<v>" + std::to_string(i) + "</v>"};
            row_writer_put(file_path(f), latest[f].content, remove);
        }
        // Queued, being written, or already on disk: never an older state.
        std::string pending;
        if (row_writer_pending(file_path(f), pending)) {
            EXPECT_EQ(pending, latest[f].content) << i;
        }
        if (i % 500 == 499) {
            row_writer_flush();
            disk_matches();
        }
    }
    row_writer_flush();
    disk_matches();
    EXPECT_EQ(row_writer_queued(), 0);
    EXPECT_GT(row_writer_batches(), batches + 5);
    for (const auto& e : std::filesystem::directory_iterator("w"))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// ---- row_batch ----

namespace {

// A table "a" that writes its rows at once and a write_behind table "w",
// with the writer running, as in telmond.
class row_batch_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        for (table* x : {&a, &w}) {
            x->add_column(S("name"), true, false);
            x->add_column(S("pin"), false, true);
        }
        a.load(S("a"));
        w.load(S("w"));
        w.write_behind = true;
        ASSERT_TRUE(row_writer_start());
    }
    void TearDown() override
    {
        row_batch_enable(true);
        row_writer_stop();
        data_root::TearDown();
    }
    static std::string path(const char* folder, int32_t id) { return std::string(folder) + "/" + std::to_string(id) + ".xml"; }
    // The directory's files left by an interrupted write.
    static int temporaries(const char* folder)
    {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            n += e.path().string().find(".tmp") != std::string::npos;
        return n;
    }
    table a{true}, w{true};
};

} // namespace

// Rows made, changed field by field and removed inside a batch (and a scope
// nested in it) reach the disk only when the outer scope ends, each file
// once with its latest state, through one flush; a row read back inside
// the batch is read as it will be stored. A few files take the path of one
// fsync each, many the one sync of the file system; switched off, every
// write goes to disk at once as before.
TEST_F(row_batch_test, gathers_the_rows_a_scope_writes_into_one_flush_at_its_end)
{
    const struct {
        int rows;
        bool enabled;
    } cases[] = {{1, true}, {12, true}, {12, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rows << " rows, batches " << (k.enabled ? "on" : "off"));
        a.clear();
        const int32_t old_row = a.create(false);
        a.set(old_row, S("name"), S("old"), true, false);
        ASSERT_TRUE(exists(path("a", old_row)));
        row_batch_enable(k.enabled);
        const long flushes = row_batch_flushes();
        std::vector<int32_t> ids;
        {
            row_batch batch;
            for (int i = 0; i < k.rows; ++i) {
                const int32_t id = a.create(true);
                ids.push_back(id);
                {
                    row_batch inner;
                    for (int j = 0; j < 5; ++j)
                        a.set(id, S("name"), S("n" + std::to_string(id) + "." + std::to_string(j)), true, false);
                }
                a.set(id, S("pin"), S("12" + std::to_string(id)), true, false);
            }
            const int32_t gone = a.create(true);
            a.set(gone, S("name"), S("gone"), true, false);
            a.remove(gone);
            a.remove(old_row);
            EXPECT_EQ(exists(path("a", ids[0])), !k.enabled);
            EXPECT_EQ(exists(path("a", old_row)), k.enabled);
            // Read back from the batch: the values as stored.
            a.read_row(ids[0]);
            EXPECT_EQ(text_of(a.get(ids[0], S("name"))), "n" + std::to_string(ids[0]) + ".4");
            EXPECT_EQ(text_of(a.get(ids[0], S("pin"))), "12" + std::to_string(ids[0]));
            EXPECT_EQ(row_batch_flushes(), flushes);
        }
        EXPECT_EQ(row_batch_flushes(), flushes + (k.enabled ? 1 : 0));
        EXPECT_FALSE(exists(path("a", old_row)));
        EXPECT_EQ(temporaries("a"), 0);
        table restarted{true};
        restarted.add_column(S("name"), true, false);
        restarted.add_column(S("pin"), false, true);
        restarted.load(S("a"));
        ASSERT_EQ(restarted.size(), k.rows);
        EXPECT_EQ(restarted.next_id, a.next_id);
        for (int32_t id : ids) {
            EXPECT_EQ(text_of(restarted.get(id, S("name"))), "n" + std::to_string(id) + ".4");
            EXPECT_EQ(text_of(restarted.get(id, S("pin"))), "12" + std::to_string(id));
        }
    }
}

// A batch gathers only its own thread's rows: another thread's row is on
// disk at once. A write_behind row is gathered too, and an older state of
// its file queued for the writer before the batch gives way to it.
TEST_F(row_batch_test, gathers_only_its_own_threads_rows_and_takes_over_queued_states)
{
    long batches = 0;
    {
        writer_gate gate;
        batches = row_writer_batches();
        w.set(3, S("name"), S("queued before"), true, false);
        ASSERT_EQ(row_writer_queued(), 2); // the row and "index.txt"
        row_batch batch;
        a.set(1, S("name"), S("mine"), true, false);
        std::thread other([this] { a.set(2, S("name"), S("other"), true, false); });
        other.join();
        w.set(3, S("name"), S("in the batch"), true, false);
        EXPECT_EQ(row_writer_queued(), 1);
        gate.release();
        row_writer_flush();
        EXPECT_FALSE(exists(path("a", 1)));
        EXPECT_FALSE(exists(path("w", 3)));
        EXPECT_NE(read_file(path("a", 2)).find("<name>other</name>"), std::string::npos);
    }
    row_writer_flush();
    EXPECT_NE(read_file(path("a", 1)).find("<name>mine</name>"), std::string::npos);
    EXPECT_NE(read_file(path("w", 3)).find("<name>in the batch</name>"), std::string::npos);
    EXPECT_EQ(read_file("w/index.txt"), "4");
}

// A file of the batch that cannot be written at its end is logged and
// handed to the writer, which writes it once the way is clear; the other
// files of the batch are on disk.
TEST_F(row_batch_test, a_file_that_fails_at_the_end_is_logged_and_written_again_later)
{
    std::filesystem::create_directories(path("a", 5));
    {
        test_support::log_capture log(log_category_general, 0);
        {
            row_batch batch;
            a.set(5, S("name"), S("blocked"), true, false);
            a.set(6, S("name"), S("free"), true, false);
        }
        EXPECT_TRUE(log.has("0 Could not open " + path("a", 5) + " for writing")) << log.all();
    }
    EXPECT_NE(read_file(path("a", 6)).find("<name>free</name>"), std::string::npos);
    std::filesystem::remove(path("a", 5));
    for (int i = 0; i < 5000 && !exists(path("a", 5)); ++i) {
        row_writer_flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(read_file(path("a", 5)).find("<name>blocked</name>"), std::string::npos);
    EXPECT_EQ(temporaries("a"), 0);
}

} // namespace row_writer_test_cpp

// ---- the row journal ----

namespace row_writer_test_cpp {

namespace {

// The batches go through the row journal, as in telmond.
class row_journal_test : public row_batch_test {
protected:
    void SetUp() override
    {
        row_batch_test::SetUp();
        ASSERT_TRUE(row_journal_open("row_journal.bin"));
    }
    // What a restart finds after a kill: the row files as they are now,
    // the journal with the text it had then.
    void restart_with(const std::string& journal)
    {
        row_writer_stop();
        EXPECT_FALSE(row_journal_in_use());
        db_test::write_file("row_journal.bin", journal);
        ASSERT_TRUE(row_journal_open("row_journal.bin"));
        ASSERT_TRUE(row_writer_start());
    }
    // The names of folder's rows as a fresh table reads them, "id=name;".
    static std::string stored(const char* folder)
    {
        table fresh{true};
        fresh.add_column(S("name"), true, false);
        fresh.add_column(S("pin"), false, true);
        fresh.load(S(folder));
        std::string out;
        for (int32_t id = 1; id < 10; ++id)
            if (fresh.exists(id))
                out += std::to_string(id) + "=" + text_of(fresh.get(id, S("name"))) + ";";
        return out + "next " + std::to_string(fresh.next_id);
    }
};

} // namespace

// A batch answers once its record is in the journal: its files are written
// behind. A restart whose row files never got them puts them on disk from
// the journal, every record whole or not at all: the last one torn by the
// kill is left out. Once everything is on disk the journal is emptied, and
// a restart puts nothing back.
TEST_F(row_journal_test, a_restart_puts_on_disk_the_batches_answered_and_not_yet_written)
{
    std::string one, two;
    {
        writer_gate gate;
        const long records = row_journal_records();
        {
            row_batch batch;
            a.set(1, S("name"), S("one"), true, false);
            a.set(2, S("name"), S("two"), true, false);
            a.set(3, S("name"), S("three"), true, false);
        }
        one = read_file("row_journal.bin");
        {
            row_batch batch;
            a.set(2, S("name"), S("two again"), true, false);
            a.remove(3);
            a.set(4, S("name"), S("four"), true, false);
        }
        two = read_file("row_journal.bin");
        EXPECT_EQ(row_journal_records(), records + 2);
        EXPECT_FALSE(exists(path("a", 1)));
        EXPECT_FALSE(exists("a/index.txt"));
    }
    ASSERT_EQ(one.size(), two.size());
    // The second record as a kill (or a power cut) may leave it: its last
    // bytes never came, or a piece in its middle (its lengths still read).
    size_t begin = 0, end = two.size();
    while (begin < end && one[begin] == two[begin])
        ++begin;
    while (end > begin && one[end - 1] == two[end - 1])
        --end;
    ASSERT_GT(end - begin, 100u);
    std::string torn_end = two, torn_middle = two;
    torn_end.replace(end - 10, 10, one, end - 10, 10);
    const size_t middle = two.find("two again", begin);
    ASSERT_LT(middle, end);
    torn_middle.replace(middle, 9, std::string(9, '\0'));
    row_writer_flush();
    EXPECT_EQ(stored("a"), "1=one;2=two again;4=four;next 5");
    const std::string emptied = read_file("row_journal.bin");

    const struct {
        const char* killed;
        const std::string& journal;
        const char* stored;
    } cases[] = {
        {"after both answers", two, "1=one;2=two again;4=four;next 5"},
        {"while the second record's end was written", torn_end, "1=one;2=two;3=three;next 4"},
        {"with a piece of the second record lost", torn_middle, "1=one;2=two;3=three;next 4"},
        {"after the journal was emptied", emptied, "next 1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.killed);
        std::filesystem::remove_all("a");
        restart_with(k.journal);
        EXPECT_EQ(stored("a"), k.stored);
        if (std::filesystem::exists("a"))
            EXPECT_EQ(temporaries("a"), 0);
    }
}

// A file the journal holds gets a later state past the journal: through
// the writer (a write_behind table) the later state joins the journal; at
// once (a table that writes at once), or in a batch too large for the
// journal, the journal is emptied first. Either way a restart does not put
// the older state back.
TEST_F(row_journal_test, a_later_state_of_a_file_is_not_undone_by_a_restart)
{
    const std::string large(size_t(3) << 19, 'x');
    const struct {
        table* x;
        const char* folder;
        bool in_large_batch;
        const char* stored;
    } cases[] = {
        {&w, "w", false, "1=later;next 2"},
        {&a, "a", false, "1=later;next 2"},
        {&a, "a", true, "1=later;2=;next 3"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.folder << (k.in_large_batch ? " in a large batch" : ""));
        k.x->clear();
        {
            row_batch batch;
            k.x->set(1, S("name"), S("in the batch"), true, false);
        }
        if (k.in_large_batch) {
            row_batch batch;
            k.x->set(1, S("name"), S("later"), true, false);
            k.x->set(2, S("pin"), S(large), true, false);
        } else {
            k.x->set(1, S("name"), S("later"), true, false);
        }
        const std::string journal = read_file("row_journal.bin");
        restart_with(journal);
        EXPECT_EQ(stored(k.folder), k.stored);
    }
}

// Batches on the control thread go through the journal while another
// thread queues later states of files the journal holds, and the writer
// syncs the journal and writes behind: each file ends with its latest
// state, on disk and after a restart from the journal as it then is.
TEST_F(row_journal_test, threads_batches_and_later_states_of_journaled_files_meet)
{
    const int files = 5, rounds = 60;
    auto file = [](const char* who, int k) { return std::string("p/") + who + std::to_string(k) + ".xml"; };
    {
        row_batch batch;
        for (int k = 0; k < files; ++k)
            ASSERT_TRUE(row_batch_put(file("other", k), "first", false));
    }
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i)
            row_writer_put(file("other", i % files), "other " + std::to_string(i), false);
    });
    for (int i = 0; i < rounds; ++i) {
        row_batch batch;
        row_batch_put(file("mine", i % files), "mine " + std::to_string(i), false);
    }
    other.join();
    const std::string journal = read_file("row_journal.bin");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "written behind" : "after a restart");
        if (pass == 1)
            restart_with(journal);
        row_writer_flush();
        for (int k = 0; k < files; ++k) {
            const int last = rounds - files + k;
            EXPECT_EQ(read_file(file("mine", k)), "mine " + std::to_string(last));
            EXPECT_EQ(read_file(file("other", k)), "other " + std::to_string(last));
        }
    }
}

} // namespace row_writer_test_cpp
