/*
 * Runs the log writer on real files in a fresh temporary directory and compares the bytes it
 * leaves there. Messages carry fixed local times, so changes of day happen without waiting for a
 * clock. The fixture replaces the settings reader with a function that answers from a global
 * string, which lets a test change log_keep by assignment. Most tests call the writer directly;
 * the last one sends lines through the global log, the queue and a running logging thread into the
 * file.
 */
#include "core/log_file.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/neighbours.h"
#include "core/settings_reader.h"
#include "net/syslog.h"
#include "net/udp_socket.h"
#include "net/wire.h"
#include "plat/thread.h"
#include "support/seam_override.h"

namespace log_file_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// Milliseconds of a local date and time.
uint64_t local_ms(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so December 2026 goes in as 126 and 11.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies on that date; a fixed
    // 0 could shift summer times by an hour.
    t.tm_isdst = -1;
    return uint64_t(mktime(&t)) * 1000 + uint64_t(ms);
}

log_message message(uint64_t ms, const char* text, int level = 3, const char* extra = "")
{
    log_message m;
    m.level = level;
    m.time = time_ms(ms);
    m.text = shared_string(text);
    m.extra = shared_string(extra);
    return m;
}

// The replaced settings reader looks here at each call, so an assignment takes effect without
// installing the reader again. SetUp puts back 3 because some tests leave another value behind.
shared_string log_keep_setting("3");
shared_string settings(int index) { return index == setting_log_keep ? log_keep_setting : shared_string(); }

class log_file : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/log_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        log_keep_setting = shared_string("3");
        ctrl_read_registry = settings;
        // The writer sends to syslog through the network base's sender.
        wire_net();
    }
    void TearDown() override
    {
        ctrl_read_registry = default_settings_reader;
        syslog_set_destination(shared_string());
        std::filesystem::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    shared_string name(const std::string& pattern) const { return shared_string(path(pattern).c_str()); }
    // A file that does not exist reads as an empty string, not as an error. The polling loop of
    // the thread test depends on this until the writer has made its file.
    std::string read(const std::string& file) const
    {
        std::ifstream in(path(file), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& file) const { return std::filesystem::exists(path(file)); }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the caller goes on. An existing file is truncated.
    void touch(const std::string& file) const { std::ofstream(path(file)) << "old\n"; }

    std::string dir_;
    // Built with the fixture object, so before SetUp calls wire_net, and destroyed after TearDown
    // has run.
    test_support::seam_override<core_neighbours> saved_{neighbours};
};

} // namespace

TEST_F(log_file, day_files_change_at_midnight_and_drop_the_oldest)
{
    // With log_keep 3, the change to the 13th drops the file of the 10th (13 - 3). The file of the
    // 9th is older still but has to stay, since the writer removes one dated name and does not
    // search the directory.
    touch("log-2026-12-10.txt");
    touch("log-2026-12-09.txt");
    log_writer w;
    w.write(message(local_ms(2026, 12, 12, 10, 0, 0), "first"), name("log-$.txt"));
    w.write(message(local_ms(2026, 12, 12, 23, 59, 59, 900), "late", 5, "EXTRA"), name("log-$.txt"));
    EXPECT_EQ(str(w.open_file_name()), path("log-2026-12-12.txt"));
    EXPECT_TRUE(exists("log-2026-12-10.txt")) << "nothing is deleted before the day changes";

    w.write(message(local_ms(2026, 12, 13, 0, 0, 5), "next day"), name("log-$.txt"));
    EXPECT_EQ(str(w.open_file_name()), path("log-2026-12-13.txt"));
    // The time is cut to whole seconds, not rounded: 23:59:59.900 appears as 235959 and stays on
    // the 12th. An extra text follows on a line of its own, without the level and time.
    EXPECT_EQ(read("log-2026-12-12.txt"),
              "[3] 20261212100000: first\r\n[5] 20261212235959: late\r\nEXTRA\r\n");
    EXPECT_EQ(read("log-2026-12-13.txt"), "[3] 20261213000005: next day\r\n");
    EXPECT_FALSE(exists("log-2026-12-10.txt")) << "log_keep 3";
    EXPECT_TRUE(exists("log-2026-12-09.txt")) << "only the one file log_keep days back";

    struct stat st;
    ASSERT_EQ(stat(path("log-2026-12-13.txt").c_str(), &st), 0);
    // st_mode also holds the file type, which the mask takes off. The owner may write, the group
    // may read and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(log_file, a_message_goes_to_the_file_of_its_own_day)
{
    // The later day is written first, so the writer must go back to the older file for the second
    // line. Going by the file that happens to be open would put both lines in the 13th.
    log_writer w;
    w.write(message(local_ms(2026, 12, 13, 0, 0, 1), "after midnight"), name("d$.log"));
    // Stamped before midnight, written after the first line of the new day.
    w.write(message(local_ms(2026, 12, 12, 23, 59, 59, 900), "stamped before"), name("d$.log"));
    EXPECT_EQ(read("d2026-12-12.log"), "[3] 20261212235959: stamped before\r\n");
    EXPECT_EQ(read("d2026-12-13.log"), "[3] 20261213000001: after midnight\r\n");
}

// A batch gathers its lines into few writes: each line still lands in the
// file of its own day, in order, also past the size of one write.
TEST_F(log_file, a_batch_writes_each_line_to_its_day_in_order)
{
    std::deque<log_message> batch;
    std::string day12, day13;
    const std::string filler(90, 'x');
    for (int i = 0; i < 1500; ++i) {
        const bool next_day = i % 3 == 1;
        const std::string text = std::to_string(i) + " " + filler;
        batch.push_back(next_day ? message(local_ms(2026, 12, 13, 0, 0, 1), text.c_str())
                                 : message(local_ms(2026, 12, 12, 23, 59, 59), text.c_str()));
        (next_day ? day13 : day12) += (next_day ? "[3] 20261213000001: " : "[3] 20261212235959: ") + text + "\r\n";
    }
    // Checks the test's own data: without more than one block for a day, the splitting into
    // several writes would go untested. The shortest line has 114 bytes (20 before the text, 92 of
    // text, 2 for the line end), so the 12th has at least 114,000.
    ASSERT_GT(day12.size(), size_t(log_write_block));
    log_writer w;
    w.write_all(batch, name("b$.log"));
    EXPECT_EQ(read("b2026-12-12.log"), day12);
    EXPECT_EQ(read("b2026-12-13.log"), day13);
    // A line written alone afterwards follows them.
    w.write(message(local_ms(2026, 12, 13, 0, 0, 2), "alone"), name("b$.log"));
    EXPECT_EQ(read("b2026-12-13.log"), day13 + "[3] 20261213000002: alone\r\n");
}

TEST_F(log_file, keep_of_zero_or_less_and_names_without_dollar_delete_nothing)
{
    for (const char* keep : {"0", "-2"}) {
        log_keep_setting = shared_string(keep);
        // The 10th is the file that a keep of 3 would drop on the change to the 13th, so its
        // survival shows that the value 0 or -2 was really used.
        touch("k-2026-12-10.txt");
        log_writer w;
        w.write(message(local_ms(2026, 12, 12, 8, 0, 0), "a"), name("k-$.txt"));
        w.write(message(local_ms(2026, 12, 13, 8, 0, 0), "b"), name("k-$.txt"));
        EXPECT_TRUE(exists("k-2026-12-10.txt")) << keep;
    }
    // A keep of 1 would drop a dated file at each change of day here. Without a dollar sign the
    // name is the same on all four days, so the lines gather in one file.
    log_keep_setting = shared_string("1");
    log_writer w;
    for (int day = 10; day <= 13; ++day)
        w.write(message(local_ms(2026, 12, day, 8, 0, 0), "line"), name("plain.log"));
    EXPECT_EQ(read("plain.log"), "[3] 20261210080000: line\r\n[3] 20261211080000: line\r\n"
                                 "[3] 20261212080000: line\r\n[3] 20261213080000: line\r\n");
}

TEST_F(log_file, emptied_name_closes_the_file_while_syslog_goes_on)
{
    udp_socket receiver;
    // Port 0 lets the system pick a free port, read back from bound below. The loopback address is
    // four raw bytes, and its length is passed because the zero bytes would end a C string.
    ASSERT_TRUE(receiver.open(0, shared_string("\x7f\0\0\x01", 4), false));
    syslog_set_destination(shared_string(("127.0.0.1:" + std::to_string(receiver.bound.port)).c_str()));
    log_writer w;
    w.write(message(local_ms(2026, 12, 12, 8, 0, 0), "to both"), name("s-$.txt"));
    // The empty name closes the file opened by the line before, while the message still goes out
    // to syslog.
    w.write(message(local_ms(2026, 12, 12, 8, 0, 1), "syslog only"), shared_string());
    EXPECT_TRUE(w.open_file_name().empty());
    EXPECT_EQ(read("s-2026-12-12.txt"), "[3] 20261212080000: to both\r\n");
    std::vector<std::string> got;
    shared_string data;
    address_port sender;
    // Datagrams may arrive a little after they are sent. The loop gives them up to 200 waits of 10
    // ms, about 2 seconds, and ends early once both are in.
    for (int tries = 0; got.size() < 2 && tries < 200; ++tries) {
        if (receiver.receive(data, sender))
            got.push_back(str(data));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].find(" syslog only "), std::string::npos) << got[1];
}

TEST_F(log_file, a_second_writer_is_denied)
{
    log_writer first, second;
    first.write(message(local_ms(2026, 12, 12, 8, 0, 0), "one"), name("shared.log"));
    // The first writer still has the file open, so the second gets no file and its line is lost
    // rather than kept for later. The first goes on appending undisturbed.
    second.write(message(local_ms(2026, 12, 12, 8, 0, 1), "two"), name("shared.log"));
    EXPECT_TRUE(second.open_file_name().empty());
    first.write(message(local_ms(2026, 12, 12, 8, 0, 2), "three"), name("shared.log"));
    EXPECT_EQ(read("shared.log"), "[3] 20261212080000: one\r\n[3] 20261212080002: three\r\n");
}

TEST_F(log_file, threads_logging_thread_writes_every_queued_message_in_order)
{
    // The threads are started: the mutexes take their locks from now on.
    const bool saved_mode = single_thread_mode;
    single_thread_mode = false;
    // Messages queued by earlier tests of this process are not this test's.
    log_lock.lock("test", 1);
    // The list and its separate count must stay in step, so both are emptied under one holding of
    // the lock.
    log_queue.messages.clear();
    log_queue.count = 0;
    log_lock.unlock("test", 2);
    log_writer writer;
    std::atomic<bool> stop{false};
    // Stands in for the logging thread. It alone uses the writer until it is joined, and it makes
    // one more pass after stop is set.
    std::thread loop([&] {
        while (!stop)
            logging_pass(writer, 20);
        logging_pass(writer, 0);
    });
    logging_on = true;
    global_log.levels[log_category_general] = 9;
    // Set before the writers start, because a line logged with neither a file nor syslog is not
    // queued and would be missing from the count.
    set_log_file(name("t-$.txt"));
    constexpr int per_thread = 500;
    std::vector<std::thread> writers;
    for (int k = 0; k < 2; ++k)
        writers.emplace_back([k] {
            for (int i = 0; i < per_thread; ++i)
                log_add_message_global(0, shared_string(("w" + std::to_string(k) + " " + std::to_string(i)).c_str()),
                                       shared_string(), log_category_general, 4);
        });
    for (auto& t : writers)
        t.join();
    std::string content;
    plat::broken_time today;
    plat::local_time(time_ms::now().value, today);
    const std::string file = str(log_day_file_name(shared_string("t-$.txt"), today));
    for (int tries = 0; tries < 500; ++tries) {  // hang guard: 5 s
        content = read(file);
        // No message has an extra text, so 1000 line ends mean that both threads' 500 messages
        // have been written out in full.
        if (std::count(content.begin(), content.end(), '\n') >= 2 * per_thread)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The thread is joined before the mode is put back, since it has to keep taking the locks
    // through its last pass.
    stop = true;
    loop.join();
    set_log_file(shared_string());
    logging_on = false;
    single_thread_mode = saved_mode;
    int next[2] = {0, 0};
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        // For a line ending in ": w1 37", the digit at offset 3 is the thread and the number
        // starts at offset 5. stoi stops at the carriage return that getline leaves on the line.
        std::size_t at = line.find(": w");
        ASSERT_NE(at, std::string::npos) << line;
        int k = line[at + 3] - '0';
        // The two threads may interleave freely, but the numbers of one thread must run 0, 1, 2
        // without a gap or a double. The final checks for 500 show that none is missing at the
        // end.
        EXPECT_EQ(std::stoi(line.substr(at + 5)), next[k]++) << "in queue order";
    }
    EXPECT_EQ(next[0], per_thread);
    EXPECT_EQ(next[1], per_thread);
}

} // namespace log_file_test_cpp
