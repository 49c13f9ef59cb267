/*
 * Runs the plat file layer against real files under /tmp and compares most results with 0 or the
 * exact errno value. Each test works in its own directory from the fixture and usually checks the
 * outcome by reading the file back through the same layer, so trouble in opening or reading shows
 * up in nearly all of them. Some tests change state of the whole process, such as the file size
 * limit, signal handlers and a timer. They put it back before asserting on the outcome, because a
 * failed ASSERT leaves the test function at once.
 */
#include "plat/file_system.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "plat/clock.h"

namespace file_system_test_cpp {

using namespace pbx;

namespace {

// A fresh directory per test, removed with everything in it at the end.
class file_system : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/plat_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Nested names such as "a/b" work too. The result is a temporary, so a c_str() taken from it
    // directly lasts only to the end of that full expression.
    std::string path(const char* name) const { return dir_ + "/" + name; }

    // Whole content of a file through the layer itself.
    std::string read(const std::string& p) const
    {
        plat::file f;
        // Any open error gives "<missing>", not just ENOENT; tests that care about the reason call
        // open_read themselves.
        if (f.open_read(p.c_str()) != 0)
            return "<missing>";
        plat::file_info info;
        // EXPECT and not ASSERT, because ASSERT needs a function returning void.
        EXPECT_EQ(f.info(info), 0);
        std::string content(info.size, '\0');
        std::size_t got = 0;
        EXPECT_EQ(f.read_at(0, content.data(), content.size(), got), 0);
        content.resize(got);
        return content;
    }

    // Masks away the file type and keeps the permission, setuid, setgid and sticky bits. A failed
    // stat also gives 0, so a missing file fails any comparison with a nonzero mode.
    static unsigned mode_of(const std::string& p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    }

    std::string dir_;
};

} // namespace

TEST_F(file_system, replace_read_whole_and_part)
{
    std::string p = path("row.xml");
    ASSERT_EQ(plat::replace_file(p.c_str(), "first version", 13), 0);
    EXPECT_EQ(read(p), "first version");
    // The new content is shorter on purpose: written over the old bytes in place without
    // truncation it would read "secondversion".
    ASSERT_EQ(plat::replace_file(p.c_str(), "second", 6), 0);
    EXPECT_EQ(read(p), "second");
    EXPECT_EQ(access(path("row.xml.tmp").c_str(), F_OK), -1) << "no temporary file left behind";

    plat::file f;
    ASSERT_EQ(f.open_read(p.c_str()), 0);
    // Close-on-exec keeps the descriptor from leaking into programs the process starts.
    int flags = fcntl(f.descriptor(), F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    plat::file_info info;
    ASSERT_EQ(f.info(info), 0);
    EXPECT_EQ(info.size, 6u);
    EXPECT_FALSE(info.is_directory);
    // The file's time stamp and this clock are read separately and in whole seconds, hence a
    // second of slack ahead and a minute behind.
    int64_t now = int64_t(plat::system_time_ms() / 1000);
    EXPECT_LE(info.modified, now + 1);
    EXPECT_GE(info.modified, now - 60);

    // Reading at or past the end is success with no bytes, not an error. With six bytes in the
    // file, offset 4 and count 100 give the two bytes "nd"; offsets 6 and 1000 give none.
    struct case_ {
        uint64_t offset;
        std::size_t count;
        const char* expected;
    } cases[] = {
        {0, 6, "second"}, {2, 3, "con"}, {4, 100, "nd"}, {6, 10, ""}, {1000, 10, ""},
    };
    for (const case_& c : cases) {
        char buf[128] = {};
        // Starts at a wrong value so that a call that never sets the count is noticed; 99 still
        // lies within buf.
        std::size_t got = 99;
        ASSERT_EQ(f.read_at(c.offset, buf, c.count, got), 0) << c.offset;
        EXPECT_EQ(std::string(buf, got), c.expected) << c.offset << "," << c.count;
    }

    // An empty content makes an empty file.
    ASSERT_EQ(plat::replace_file(p.c_str(), "", 0), 0);
    EXPECT_EQ(read(p), "");
}

// Fails the replacement at three stages: creating the temporary file, writing it and renaming it.
// The first two must leave the old content readable, and the last two must leave no temporary
// file.
TEST_F(file_system, failed_replace_leaves_old_file_intact)
{
    std::string p = path("pbx.xml");
    ASSERT_EQ(plat::replace_file(p.c_str(), "old settings", 12), 0);

    // The temporary name cannot be created.
    ASSERT_EQ(mkdir(path("pbx.xml.tmp").c_str(), 0700), 0);
    EXPECT_EQ(plat::replace_file(p.c_str(), "new settings", 12), EISDIR);
    EXPECT_EQ(read(p), "old settings");
    ASSERT_EQ(rmdir(path("pbx.xml.tmp").c_str()), 0);

    // The disk fills up half-way through the write (a file size limit
    // stands in for the full disk).
    std::string big(64 * 1024, 'x');
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with EFBIG instead.
    sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops; an unprivileged process could not raise a lowered hard limit
    // again. Of the 65536 bytes the first 16384 fit, and the write after them fails.
    rlimit small{16 * 1024, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after limit and handler are restored, since the limit
    // applies to every file this process writes.
    int r = plat::replace_file(p.c_str(), big.data(), big.size());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r, EFBIG);
    EXPECT_EQ(read(p), "old settings");
    EXPECT_EQ(access(path("pbx.xml.tmp").c_str(), F_OK), -1) << "the partial temporary file is removed";

    // The rename fails: the target's name is taken by a directory.
    std::string d = path("taken");
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    // Here the temporary file is created and written in full, and only the rename onto the
    // directory fails, so the cleanup after a failed rename is what gets tested.
    EXPECT_EQ(plat::replace_file(d.c_str(), "x", 1), EISDIR);
    EXPECT_EQ(access(path("taken.tmp").c_str(), F_OK), -1);
}

// The private modes carry owner bits only, which a usual umask such as 022 leaves alone, so they
// can be compared exactly.
TEST_F(file_system, modes_for_private_files)
{
    std::string dump = path("dump");
    ASSERT_EQ(plat::make_directories(dump.c_str(), 0700), 0);
    std::string info = dump + "/info.txt";
    ASSERT_EQ(plat::replace_file(info.c_str(), "secret", 6, 0600), 0);
    EXPECT_EQ(mode_of(dump), 0700u);
    EXPECT_EQ(mode_of(info), 0600u);
    std::string quick = dump + "/quickinfo_1.txt";
    ASSERT_EQ(plat::append_file(quick.c_str(), "a", 1, 0600), 0);
    EXPECT_EQ(mode_of(quick), 0600u);
    plat::file f;
    ASSERT_EQ(f.open_write(path("plain").c_str()), 0);
    // No mode was passed here and the umask may clear group and other bits, so only read and write
    // for the owner are checked.
    EXPECT_EQ(mode_of(path("plain")) & 0600u, 0600u);
}

TEST_F(file_system, append_creates_then_extends)
{
    std::string p = path("log.txt");
    ASSERT_EQ(plat::append_file(p.c_str(), "one\n", 4), 0);
    ASSERT_EQ(plat::append_file(p.c_str(), "two\n", 4), 0);
    // Appending nothing is a success and leaves the content as it is.
    ASSERT_EQ(plat::append_file(p.c_str(), "", 0), 0);
    EXPECT_EQ(read(p), "one\ntwo\n");

    // An open file keeps writing at the end, also past what another
    // writer appended meanwhile.
    plat::file f;
    ASSERT_EQ(f.open_append(p.c_str()), 0);
    ASSERT_EQ(f.write_all("three\n", 6), 0);
    // This moves the end from byte 14 to 19 behind f's back. If f wrote at its own remembered
    // position, "five\n" would land exactly on "four\n" and replace it.
    ASSERT_EQ(plat::append_file(p.c_str(), "four\n", 5), 0);
    ASSERT_EQ(f.write_all("five\n", 5), 0);
    EXPECT_EQ(f.close(), 0);
    EXPECT_EQ(read(p), "one\ntwo\nthree\nfour\nfive\n");
}

TEST_F(file_system, errors_are_the_system_errors)
{
    std::string file_path = path("plain");
    ASSERT_EQ(plat::replace_file(file_path.c_str(), "x", 1), 0);
    // Each path is tried with open_read and path_info. Both must agree on the error, except for
    // the directory, which path_info describes without complaint. open(2) itself accepts a
    // directory for reading, so EISDIR has to come from a check in the layer.
    struct case_ {
        std::string path;
        int open_error;
    } cases[] = {
        {path("missing"), ENOENT},
        {path("no/such/dir/file"), ENOENT},
        {file_path + "/below", ENOTDIR},
        {dir_, EISDIR},                     // only files open for reading
    };
    for (const case_& c : cases) {
        plat::file f;
        EXPECT_EQ(f.open_read(c.path.c_str()), c.open_error) << c.path;
        // A refused open must leave the object closed, also for the directory.
        EXPECT_EQ(f.is_open(), c.open_error == 0) << c.path;
        plat::file_info info;
        EXPECT_EQ(plat::path_info(c.path.c_str(), info), c.open_error == EISDIR ? 0 : c.open_error) << c.path;
    }
    plat::file_info info;
    ASSERT_EQ(plat::path_info(dir_.c_str(), info), 0);
    EXPECT_TRUE(info.is_directory);

    EXPECT_EQ(plat::remove_file(path("missing").c_str()), ENOENT);
    // EISDIR is what Linux reports for unlinking a directory; POSIX names EPERM for it.
    EXPECT_EQ(plat::remove_file(dir_.c_str()), EISDIR);
    EXPECT_EQ(plat::rename_file(path("missing").c_str(), path("other").c_str()), ENOENT);
    EXPECT_EQ(plat::append_file((file_path + "/below").c_str(), "x", 1), ENOTDIR);
    // Missing parent directories are reported, not created.
    EXPECT_EQ(plat::replace_file(path("no/dir/file").c_str(), "x", 1), ENOENT);

    EXPECT_EQ(plat::rename_file(file_path.c_str(), path("renamed").c_str()), 0);
    EXPECT_EQ(read(path("renamed")), "x");
    EXPECT_EQ(plat::remove_file(path("renamed").c_str()), 0);
    EXPECT_EQ(read(path("renamed")), "<missing>");
}

TEST_F(file_system, rename_without_replacing_keeps_an_existing_target)
{
    const std::string from = path("from"), taken = path("taken"), free_name = path("free");
    ASSERT_EQ(plat::replace_file(from.c_str(), "new", 3), 0);
    ASSERT_EQ(plat::replace_file(taken.c_str(), "old", 3), 0);

    // The taken name keeps its file and the source stays where it was.
    EXPECT_EQ(plat::rename_file_no_replace(from.c_str(), taken.c_str()), EEXIST);
    EXPECT_EQ(read(taken), "old");
    EXPECT_EQ(read(from), "new");

    EXPECT_EQ(plat::rename_file_no_replace(from.c_str(), free_name.c_str()), 0);
    EXPECT_EQ(read(free_name), "new");
    EXPECT_EQ(read(from), "<missing>");
    // The source moved away above and "other" is free, so ENOENT can only mean the missing source.
    EXPECT_EQ(plat::rename_file_no_replace(from.c_str(), path("other").c_str()), ENOENT);
    // A directory in the way counts as taken as well.
    ASSERT_EQ(plat::make_directory(path("dir").c_str()), 0);
    EXPECT_EQ(plat::rename_file_no_replace(free_name.c_str(), path("dir").c_str()), EEXIST);
    EXPECT_EQ(read(free_name), "new");
}

TEST_F(file_system, update_writes_at_offsets_and_keeps_the_rest)
{
    const std::string p = path("update");
    plat::file f;
    // The exact check works under umask 022, which clears no bit of 0640.
    ASSERT_EQ(f.open_update(p.c_str(), 0640), 0);  // created when absent
    EXPECT_EQ(mode_of(p), 0640u);
    ASSERT_EQ(f.write_at(0, "abcdef", 6), 0);
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(f.open_update(p.c_str()), 0);  // kept when present
    // Starting at the old end, this grows "abcdef" to eight bytes. The next write goes back to
    // offset 1 and changes two bytes in the middle, so order and position of writes are
    // independent.
    ASSERT_EQ(f.write_at(6, "gh", 2), 0);
    ASSERT_EQ(f.write_at(1, "XY", 2), 0);
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(read(p), "aXYdefgh");
    EXPECT_NE(f.write_at(0, "x", 1), 0);  // closed
}

TEST_F(file_system, make_directories_with_parents)
{
    // Every case succeeds, and the later ones run on top of what the earlier ones made.
    // "a/b/c/../e" needs a/b/c to exist and ends up as a/b/e.
    struct case_ {
        std::string path;
        int error;
    } cases[] = {
        {path("a/b/c"), 0},
        {path("a/b/c"), 0},                 // existing is fine
        {path("a//b/d/"), 0},               // doubled and trailing slashes
        {path("a/b/c/../e"), 0},
        {path("f"), 0},
    };
    for (const case_& c : cases)
        EXPECT_EQ(plat::make_directories(c.path.c_str(), 0755), c.error) << c.path;
    // Checks the parents made along the way as well as the last directory of each path.
    for (const char* made : {"a", "a/b", "a/b/c", "a/b/d", "a/b/e", "f"}) {
        plat::file_info info;
        ASSERT_EQ(plat::path_info(path(made).c_str(), info), 0) << made;
        EXPECT_TRUE(info.is_directory) << made;
    }
    // The single-level call is stricter than make_directories: an existing name and a missing
    // parent are both errors.
    EXPECT_EQ(plat::make_directory(path("f").c_str()), EEXIST);
    EXPECT_EQ(plat::make_directory(path("g/h").c_str()), ENOENT);

    ASSERT_EQ(plat::replace_file(path("file").c_str(), "x", 1), 0);
    // An existing name is accepted only if it is a directory; a plain file, as the last part or on
    // the way, gives ENOTDIR.
    EXPECT_EQ(plat::make_directories(path("file").c_str(), 0755), ENOTDIR);
    EXPECT_EQ(plat::make_directories(path("file/sub").c_str(), 0755), ENOTDIR);
}

TEST_F(file_system, list_directory_sorted_without_dots)
{
    ASSERT_EQ(plat::make_directories(path("list/sub").c_str()), 0);
    // Each file holds its own name, so its size is the name's length in bytes: 5 for "b.txt", and
    // 6 for the last one in the expected list, whose first letter takes two bytes in UTF-8.
    for (const char* name : {"b.txt", "a.txt", "B.txt", "\xc3\xa9.txt", "a", ".hidden"})
        ASSERT_EQ(plat::replace_file((path("list/") + name).c_str(), name, strlen(name)), 0);
    // A link without a target cannot be followed to a size or type, yet it must be listed, as a
    // non-directory of size 0.
    ASSERT_EQ(symlink("nowhere", path("list/dangling").c_str()), 0);

    std::vector<plat::directory_item> items;
    // Already in the list before the call, to show that new items are added behind it and that
    // sorting covers just those.
    items.push_back({"kept", false, 7});
    ASSERT_EQ(plat::list_directory(path("list").c_str(), items), 0);
    struct expected_item {
        const char* name;
        bool is_directory;
        uint64_t size;
    } expected[] = {
        {"kept", false, 7},            // what was in the list stays first
        {".hidden", false, 7},
        {"B.txt", false, 5},
        {"a", false, 1},
        {"a.txt", false, 5},
        {"b.txt", false, 5},
        {"dangling", false, 0},
        {"sub", true, 0},
        {"\xc3\xa9.txt", false, 6},    // bytes above 0x7F after ASCII
    };
    ASSERT_EQ(items.size(), std::size(expected));
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].name, expected[i].name) << i;
        EXPECT_EQ(items[i].is_directory, expected[i].is_directory) << expected[i].name;
        EXPECT_EQ(items[i].size, expected[i].size) << expected[i].name;
    }

    // Trailing slash is fine; a missing directory leaves the list alone.
    std::vector<plat::directory_item> again;
    ASSERT_EQ(plat::list_directory((path("list") + "/").c_str(), again), 0);
    // The fresh vector lacks the "kept" entry, so it holds 8 items against 9.
    EXPECT_EQ(again.size(), items.size() - 1);
    EXPECT_EQ(plat::list_directory(path("none").c_str(), items), ENOENT);
    EXPECT_EQ(plat::list_directory(path("list/a.txt").c_str(), items), ENOTDIR);
    // Neither of the two failed calls added or removed an item.
    EXPECT_EQ(items.size(), std::size(expected));
}

TEST_F(file_system, remove_files_in_tree_keeps_folders_and_never_follows_links)
{
    // The tree to clear, and an outside folder that links point to.
    ASSERT_EQ(plat::make_directories(path("tree/sub/deeper").c_str()), 0);
    // A hidden folder is not entered, so the file in it survives, while a hidden file directly in
    // the tree is deleted.
    ASSERT_EQ(plat::make_directories(path("tree/.hidden_dir").c_str()), 0);
    ASSERT_EQ(plat::make_directories(path("outside").c_str()), 0);
    for (const char* name : {"tree/1.bin", "tree/.hidden_file", "tree/sub/2.bin", "tree/sub/deeper/3.bin",
                             "tree/.hidden_dir/kept", "outside/victim"})
        ASSERT_EQ(plat::replace_file(path(name).c_str(), "x", 1), 0);
    // Both links must go as links: the names vanish from the tree and outside/victim stays.
    ASSERT_EQ(symlink(path("outside").c_str(), path("tree/link_to_dir").c_str()), 0);
    ASSERT_EQ(symlink(path("outside/victim").c_str(), path("tree/link_to_file").c_str()), 0);
    ASSERT_EQ(symlink(path("tree").c_str(), path("tree_link").c_str()), 0);

    // A path that is itself a link deletes nothing.
    EXPECT_NE(plat::remove_files_in_tree(path("tree_link").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(path("tree/1.bin")));

    ASSERT_EQ(plat::remove_files_in_tree(path("tree").c_str()), 0);
    std::vector<std::string> left;
    // The iterator does not descend into linked directories by default, so tree_link appears once,
    // without the tree's content repeated below it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
        left.push_back(e.path().string().substr(dir_.size() + 1));
    // Directory iteration has no defined order.
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = {
        "outside", "outside/victim", "tree", "tree/.hidden_dir", "tree/.hidden_dir/kept",
        "tree/sub", "tree/sub/deeper", "tree_link",
    };
    EXPECT_EQ(left, expected);
    EXPECT_EQ(plat::remove_files_in_tree(path("missing").c_str()), ENOENT);
}

TEST_F(file_system, owner_closes_and_moves)
{
    std::string p = path("f");
    // Declared outside the block so that the number can still be probed after the owner is gone.
    int fd;
    {
        plat::file f;
        ASSERT_EQ(f.open_write(p.c_str()), 0);
        fd = f.descriptor();
        plat::file g(std::move(f));
        // The moved-from object must give up the descriptor, or both destructors would close the
        // same number.
        EXPECT_FALSE(f.is_open());
        EXPECT_EQ(g.descriptor(), fd);
        ASSERT_EQ(g.write_all("abc", 3), 0);
        ASSERT_EQ(g.sync(), 0);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed by the owner";
    EXPECT_EQ(read(p), "abc");

    // Reopening through the same owner closes the earlier descriptor.
    plat::file f;
    ASSERT_EQ(f.open_read(p.c_str()), 0);
    int first = f.descriptor();
    ASSERT_EQ(f.open_append(p.c_str()), 0);
    // The kernel hands out the lowest free number, so the new file may get the old one back. The
    // old number can be tested for being closed only if the two differ.
    if (f.descriptor() != first) {
        EXPECT_EQ(fcntl(first, F_GETFD), -1);
    }
    // A failed reopen does not fall back to the file that was open before.
    EXPECT_EQ(f.open_read(path("missing").c_str()), ENOENT);
    EXPECT_FALSE(f.is_open());
}

namespace {
// Empty, but it has to be a real handler: an ignored signal would not interrupt the write, and the
// default action would end the process.
void on_alarm(int) {}
} // namespace

TEST_F(file_system, threads_interrupted_writes_are_continued)
{
    // A pipe writer blocked on a slow reader is interrupted by a signal
    // every millisecond, so the kernel hands back short writes; every byte
    // must still arrive, once and in order.
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // One MiB is far more than a pipe holds by default (64 KiB on Linux), so the writer has to
    // block.
    std::string data(1 << 20, '\0');
    // i * 7 alone repeats every 256 bytes. The i / 251 term shifts it, so bytes 0 and 256 are 0
    // and 1, and a lost or doubled block is noticed.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 251);

    sigset_t alarm_only, saved_mask;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    // A new thread takes over its creator's mask, so blocking comes before the start and
    // unblocking after it. The process-wide alarm then interrupts this thread's writes and not the
    // reader.
    pthread_sigmask(SIG_BLOCK, &alarm_only, &saved_mask); // the reader inherits the block
    std::string received;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        for (;;) {
            // The :: is needed, as the fixture's own read would be found first.
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            received.append(buf, size_t(n));
            // At most 4096 bytes per round means at least 256 rounds and 12.8 ms of sleep, enough
            // for several alarms.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        close(fd);
    });
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);

    struct sigaction action {}, saved_action{};
    action.sa_handler = on_alarm; // no SA_RESTART
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved_action), 0);
    itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

    plat::file f;
    // Opening a FIFO for writing waits for the reader, so the alarm can hit this call as well.
    int r = f.open_write(fifo.c_str());
    if (r == 0)
        r = f.write_all(data.data(), data.size());
    // The timer stops before the old handler returns, since a late SIGALRM under the default
    // action would end the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_action, nullptr);
    // The reader leaves its loop when the last writer closes; joining first would wait forever.
    f.close();
    reader.join();
    ASSERT_EQ(r, 0);
    EXPECT_EQ(received.size(), data.size());
    // Compared as a bool so that a mismatch does not print a megabyte of bytes.
    EXPECT_TRUE(received == data);
}

// Both files are opened by the same process, so the lock must belong to the open file. A lock
// owned by the process, as fcntl's F_SETLK gives, would be granted to the second one too.
TEST_F(file_system, exclusive_lock_refuses_a_second_writer)
{
    plat::file first, second, closed;
    ASSERT_EQ(first.open_append(path("log.txt").c_str(), 0640), 0);
    ASSERT_EQ(second.open_append(path("log.txt").c_str(), 0640), 0);
    EXPECT_EQ(first.try_lock_exclusive(), 0);
    EXPECT_EQ(first.try_lock_exclusive(), 0) << "the holder may ask again";
    EXPECT_EQ(second.try_lock_exclusive(), EWOULDBLOCK);
    first.close();
    EXPECT_EQ(second.try_lock_exclusive(), 0) << "the lock goes with the close";
    EXPECT_EQ(closed.try_lock_exclusive(), EBADF);
}

TEST_F(file_system, exclusive_create_lets_exactly_one_caller_make_the_file)
{
    const std::string p = path("cdr.csv");
    // Racing creators: one wins, every other is told the name exists.
    std::vector<int> results(8, -1);
    std::vector<plat::file> files(results.size());
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it. Each thread writes only its own slots,
    // and nothing is read before the joins, so no lock is needed.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = files[i].open_create_exclusive(p.c_str(), 0640); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), EEXIST), int(results.size()) - 1);
    EXPECT_EQ(mode_of(p), 0640u);

    // The winner appends, also behind what another writer added meanwhile.
    plat::file& winner = files[std::find(results.begin(), results.end(), 0) - results.begin()];
    plat::file other;
    ASSERT_EQ(other.open_append(p.c_str(), 0640), 0);
    ASSERT_EQ(winner.write_all("head\n", 5), 0);
    ASSERT_EQ(other.write_all("one\n", 4), 0);
    // Written at the winner's own position, byte 5, this would overwrite "one\n".
    ASSERT_EQ(winner.write_all("two\n", 4), 0);
    EXPECT_EQ(read(p), "head\none\ntwo\n");
    EXPECT_EQ(plat::file().open_create_exclusive(path("missing/x").c_str()), ENOENT);
}

TEST_F(file_system, mode_resolved_path_and_program_file)
{
    const std::string p = path("x");
    ASSERT_EQ(plat::replace_file(p.c_str(), "x", 1), 0);
    plat::file f;
    ASSERT_EQ(f.open_read(p.c_str()), 0);
    // Works through a descriptor opened only for reading.
    ASSERT_EQ(f.set_mode(0751), 0);
    plat::file_info info;
    ASSERT_EQ(plat::path_info(p.c_str(), info), 0);
    EXPECT_EQ(info.mode, 0751u);

    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(path("sub").c_str(), path("link").c_str()), 0);
    std::string real_dir, resolved;
    // /tmp may itself be a link on some systems, so the expectation is built from the resolved
    // directory and not from dir_.
    ASSERT_EQ(plat::resolved_path(dir_.c_str(), real_dir), 0);
    ASSERT_EQ(plat::resolved_path((dir_ + "/link/../sub/.").c_str(), resolved), 0);
    EXPECT_EQ(resolved, real_dir + "/sub");
    EXPECT_EQ(plat::resolved_path(path("none").c_str(), resolved), ENOENT);

    std::string program;
    ASSERT_EQ(plat::program_file(program), 0);
    EXPECT_EQ(program.front(), '/');
    // Relies on the word "test" in the program's path; a folder name counts as well.
    EXPECT_NE(program.find("test"), std::string::npos) << program;
}

} // namespace file_system_test_cpp
