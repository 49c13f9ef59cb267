/*
 * Checks how log lines are kept in memory: the global store, the stores of single domains, and the
 * queue that feeds the logging thread. No logging thread runs here, so the tests take messages off
 * the queue and consume its wake-ups themselves. Stores, levels, file name and queue are
 * process-wide, which is why the fixture resets them before and after each test. Further tests
 * cover levels, category tags, the form of a line, console output and many threads logging at
 * once.
 */
#include "core/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_pool.h"
#include "core/neighbours.h"

#include "support/seam_override.h"
#include "text_of.h"

namespace logging_test_cpp {

using namespace pbx;

namespace {

shared_string str(const char* s) { return shared_string(s); }

// Resets the logging globals around each test, with logging on, every level
// 5, no limit on the global store, no file and no console.
class logging : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_mode_ = single_thread_mode;
        // Set before the first logging call, so that the locks are really taken during the test.
        single_thread_mode = false;
        logging_on = true;
        console_output = false;
        for (int c = 0; c < log_category_count; ++c)
            log_set_level(c, str("5"));
        log_set_length(-1);
        set_log_file(shared_string());
        clear_log();
        // The last line is remembered apart from the stored messages. If it were left in place, a
        // test that starts with the same text would have its first line counted as a repeat.
        reset_repeat_state(global_log);
        drain_queue();
    }
    void TearDown() override
    {
        // The small domain numbers that the tests use. Deleting them drops their levels and
        // lengths as well as their lines; tests with other domains delete those themselves.
        for (int d : {1, 2, 3, 7, 8, 9})
            log_delete_domain(d);
        // The name is emptied before the drain, so that a file no longer causes lines to be
        // queued.
        set_log_file(shared_string());
        drain_queue();
        clear_log();
        reset_repeat_state(global_log);
        log_set_length(100);
        logging_on = false;
        // Comes last because the calls above still have to run with the locking they had during
        // the test.
        single_thread_mode = saved_mode_;
    }

    // Clears the fields that a new line is compared with, and the count, so that no repeat line is
    // still waiting to go out. It takes no lock, so no other thread may be logging.
    static void reset_repeat_state(log_store& s)
    {
        s.last_text = shared_string();
        s.last_extra = shared_string();
        s.repeat_count = 0;
        s.last_level = s.last_category = s.last_domain = 0;
    }

    // Takes every message off log_queue, as the logging thread does.
    static std::vector<std::string> drain_queue()
    {
        std::vector<std::string> out;
        log_lock.lock("test", 1);
        while (!log_queue.messages.empty()) {
            out.push_back(text_of(log_queue.messages.front().text));
            log_queue.messages.pop_front();
            // The count is kept apart from the list and has to follow each removal; texts checks
            // the same agreement for a store.
            --log_queue.count;
            // Takes back a wake-up without waiting. One wake-up can stand for several messages, so
            // after three lines the first call gets it and the other two find nothing, which is
            // fine. When the queue is empty this is not reached, and the semaphore stays as it
            // was.
            log_semaphore.wait(0);
        }
        log_lock.unlock("test", 2);
        return out;
    }

    static std::vector<std::string> texts(const log_store& s)
    {
        std::vector<std::string> out;
        log_lock.lock("test", 1);
        for (const auto& m : s.messages)
            out.push_back(text_of(m.text));
        EXPECT_EQ(int(s.messages.size()), s.count);
        log_lock.unlock("test", 2);
        return out;
    }

    bool saved_mode_ = false;
    // Tests assign neighbours.syslog_is_on and TearDown does not touch it. This member is built
    // before SetUp and destroyed after TearDown, so the cleanup still runs with the test's own
    // function in place.
    test_support::seam_override<decltype(neighbours.syslog_is_on)> saved_syslog_{neighbours.syslog_is_on};
};

using strings = std::vector<std::string>;

} // namespace

TEST_F(logging, repeats_collapse_into_one_line)
{
    // The first line is stored and the next two are just counted. The different line after the
    // loop ends the run and brings out the count, which includes the first line: 3, not 2.
    for (int i = 0; i < 3; ++i)
        log_add_message_global(0, str("same"), str("x"), log_category_sip, 4);
    log_add_message_global(0, str("other"), shared_string(), log_category_sip, 4);
    EXPECT_EQ(texts(global_log), (strings{"same", "Last message repeated 3 times", "other"}));
    // The repeat line takes the level and category of the line it counts, but not its extra text,
    // and has a time of its own. The reference points into the store, so it must not be used after
    // clear_log below.
    const log_message& repeat = global_log.messages[1];
    EXPECT_EQ(repeat.level, 4);
    EXPECT_EQ(repeat.category, log_category_sip);
    EXPECT_TRUE(repeat.extra.empty());
    EXPECT_FALSE(repeat.time.is_zero());

    // The same text at another level, in another category or with another
    // extra text is not a repeat; a single repeat is reported as 2 times.
    clear_log();
    // Level, category and extra text change one after another, which gives four separate lines.
    // The fifth call equals the fourth in full, so it is counted, and "u" then brings out the 2.
    log_add_message_global(0, str("t"), shared_string(), 0, 1);
    log_add_message_global(0, str("t"), shared_string(), 0, 2);
    log_add_message_global(0, str("t"), shared_string(), 1, 2);
    log_add_message_global(0, str("t"), str("e"), 1, 2);
    log_add_message_global(0, str("t"), str("e"), 1, 2);
    log_add_message_global(0, str("u"), shared_string(), 1, 2);
    EXPECT_EQ(texts(global_log), (strings{"t", "t", "t", "t", "Last message repeated 2 times", "u"}));
}

TEST_F(logging, domain_messages_keep_their_own_repeat_state)
{
    // The global store's repeat check counts the domain of a line: the same
    // text about another domain is no repeat.
    log_add_message_global(7, str("d"), shared_string(), 0, 1);
    log_add_message_global(7, str("d"), shared_string(), 0, 1);
    log_add_message_global(0, str("d"), shared_string(), 0, 1);
    log_add_message_global(7, str("d"), shared_string(), 0, 1);
    log_add_message_global(7, str("e"), shared_string(), 0, 1);
    EXPECT_EQ(texts(global_log), (strings{"d", "Last message repeated 2 times", "d", "d", "e"}));
    // The repeat line belongs to the domain whose lines it counts, 7, and not to domain 0, whose
    // line brought it out.
    EXPECT_EQ(global_log.messages[1].domain, 7);
    EXPECT_EQ(global_log.messages[2].domain, 0);

    // A line written to the global log and then to its domain's log, as
    // the callers of both do, reaches both, repeats included; neither
    // store's repeat check sees the other's lines.
    clear_log();
    log_domain_store(9).max_count = 500;
    // Each text reaches the two stores back to back. With a shared repeat state the second store
    // would take its own copy for a repeat; here both end up with the same three lines.
    for (const char* text : {"call", "call", "call", "hangup"}) {
        log_add_message_global(9, str(text), shared_string(), log_category_app, 5);
        log_add_message_domain(9, str(text), shared_string(), log_category_app, 5);
    }
    const strings both = {"call", "Last message repeated 3 times", "hangup"};
    EXPECT_EQ(texts(global_log), both);
    EXPECT_EQ(texts(log_domain_store(9)), both);
    EXPECT_EQ(log_domain_store(9).messages[1].domain, 9);
    clear_log();

    // Domain stores keep nothing until the domain code sets a length.
    log_add_message_domain(8, str("kept?"), shared_string(), 0, 0);
    EXPECT_TRUE(texts(log_domain_store(8)).empty());
    // A length set now does not bring back the line dropped before it. The dropped text also
    // differs from "kept", so it cannot affect the repeat count.
    log_domain_store(8).max_count = 500;
    log_add_message_domain(8, str("kept"), shared_string(), 0, 0);
    log_add_message_domain(8, str("kept"), shared_string(), 0, 0);
    log_add_message_domain(8, str("next"), shared_string(), 0, 0);
    EXPECT_EQ(texts(log_domain_store(8)), (strings{"kept", "Last message repeated 2 times", "next"}));
    EXPECT_TRUE(texts(global_log).empty()); // untouched

    // Clearing removes the lines but leaves the length at 500, as the next message shows by being
    // kept. Deleting the domain below also takes the length back to 0.
    clear_domain_log(8);
    EXPECT_TRUE(texts(log_domain_store(8)).empty());
    log_add_message_domain(8, str("again"), shared_string(), 0, 0);
    EXPECT_EQ(texts(log_domain_store(8)), strings{"again"});
    log_delete_domain(8);
    EXPECT_EQ(log_domain_store(8).max_count, 0); // a fresh store
    EXPECT_TRUE(texts(log_domain_store(8)).empty());
}

TEST_F(logging, log_length_bounds_the_global_store_not_the_queue)
{
    // A positive length keeps the newest lines, so with 2 the line "one" falls out; -1 keeps them
    // all and 0 keeps none.
    struct case_ {
        int length;
        strings kept;
    } cases[] = {
        {2, {"two", "three"}},
        {-1, {"one", "two", "three"}},
        {0, {}},
    };
    // A file name is needed for lines to be queued at all. The queue gets the three lines in each
    // case, even when the store keeps nothing.
    set_log_file(str("log-$.txt"));
    for (const auto& c : cases) {
        clear_log();
        log_set_length(c.length);
        for (const char* t : {"one", "two", "three"})
            log_add_message_global(0, str(t), shared_string(), 0, 1);
        EXPECT_EQ(texts(global_log), c.kept) << c.length;
        // Draining here also empties the queue for the next case; otherwise its lines would add to
        // these.
        EXPECT_EQ(drain_queue(), (strings{"one", "two", "three"})) << c.length;
    }
}

TEST_F(logging, queue_is_fed_only_with_a_file_or_syslog)
{
    log_add_message_global(0, str("nowhere"), shared_string(), 0, 1);
    EXPECT_TRUE(drain_queue().empty());
    // Draining an empty queue leaves the semaphore alone, so this really shows that the unqueued
    // line caused no wake-up.
    EXPECT_FALSE(log_semaphore.wait(0));

    neighbours.syslog_is_on = [] { return true; };
    log_add_message_global(0, str("to syslog"), str("extra"), 0, 1);
    EXPECT_TRUE(log_semaphore.wait(0));
    log_lock.lock("test", 1);
    ASSERT_EQ(log_queue.messages.size(), 1u);
    EXPECT_EQ(text_of(log_queue.messages[0].extra), "extra");
    log_lock.unlock("test", 2);
    EXPECT_EQ(drain_queue(), strings{"to syslog"});

    // Domain messages never reach the queue.
    log_domain_store(9).max_count = -1;
    log_add_message_domain(9, str("domain"), shared_string(), 0, 1);
    EXPECT_TRUE(drain_queue().empty());
}

TEST_F(logging, set_level_reads_numbers_and_true)
{
    // The word true gives 5 in upper or lower case. Numbers may be negative and have spaces around
    // them; a plus sign, trailing letters, other words and an empty text give 0.
    struct case_ {
        const char* value;
        int level;
    } cases[] = {
        {"TRUE", 5}, {"true", 5}, {"7", 7}, {" -3 ", -3}, {"yes", 0}, {"", 0}, {"+7", 0}, {"9x", 0},
    };
    for (const auto& c : cases) {
        // Starts from a level that no case expects, so a 0 must have been written by the second
        // call and cannot be left over from before.
        log_set_level(log_category_dns, str("1"));
        log_set_level(log_category_dns, str(c.value));
        EXPECT_EQ(global_log.levels[log_category_dns], c.level) << c.value;
    }
    // Categories outside 0..22 are ignored.
    log_set_level(23, str("9"));
    log_set_level(-1, str("9"));
    for (int c = 0; c < log_category_count; ++c)
        EXPECT_NE(global_log.levels[c], 9) << c;
}

TEST_F(logging, enabled_tests_category_and_level)
{
    // A line passes when its level is not above that of its category: 3 and -2 pass against 3,
    // while 4 does not. Category numbers outside the range are refused even at level 0.
    log_set_level(log_category_tls, str("3"));
    EXPECT_TRUE(log_enabled(log_category_tls, 3));
    EXPECT_TRUE(log_enabled(log_category_tls, -2));
    EXPECT_FALSE(log_enabled(log_category_tls, 4));
    EXPECT_FALSE(log_enabled(-1, 0));
    EXPECT_FALSE(log_enabled(23, 0));
    EXPECT_FALSE(log_enabled(INT32_MIN, 0));

    // Domain stores enable nothing until their levels are set.
    EXPECT_TRUE(log_domain_enabled(3, log_category_sip, 0));
    EXPECT_FALSE(log_domain_enabled(3, log_category_sip, 1));
    log_set_domain_level(3, log_category_sip, str("true"));
    EXPECT_TRUE(log_domain_enabled(3, log_category_sip, 5));
    EXPECT_FALSE(log_domain_enabled(3, -5, 0));

    // This switch comes before the levels: with it off, even level 0 is refused.
    logging_on = false;
    for (int c = 0; c < log_category_count; ++c) {
        EXPECT_FALSE(log_enabled(c, 0)) << c;
        EXPECT_FALSE(log_domain_enabled(3, c, 0)) << c;
    }
}

// A domain's levels, read with and without the lock (domains from 4096 on
// are looked up under it), and its store after the domain is deleted: as
// when it was made, levels and all.
TEST_F(logging, domain_levels_follow_their_setting_and_go_with_the_domain)
{
    // 4095 and 4096 lie on either side of the change to lookups under the lock, and 70000 lies far
    // above it. For 4095 the check of domain + 1 crosses that border too.
    for (const int domain : {7, 4095, 4096, 70000}) {
        EXPECT_FALSE(log_domain_enabled(domain, log_category_sip, 1)) << domain;
        log_set_domain_level(domain, log_category_sip, str("4"));
        log_domain_store(domain).max_count = 10;
        log_add_message_domain(domain, str("kept"), shared_string(), log_category_sip, 1);
        EXPECT_TRUE(log_domain_enabled(domain, log_category_sip, 4)) << domain;
        EXPECT_FALSE(log_domain_enabled(domain, log_category_sip, 5)) << domain;
        EXPECT_FALSE(log_domain_enabled(domain + 1, log_category_sip, 1)) << domain;
        EXPECT_FALSE(log_domain_enabled(domain, log_category_app, 1)) << domain;
        log_set_domain_level(domain, log_category_sip, str("0"));
        EXPECT_FALSE(log_domain_enabled(domain, log_category_sip, 1)) << domain;

        // Leaves a high level and a stored line in place, so that the deletion has something to
        // remove.
        log_set_domain_level(domain, log_category_sip, str("9"));
        log_delete_domain(domain);
        EXPECT_FALSE(log_domain_enabled(domain, log_category_sip, 1)) << domain;
        EXPECT_TRUE(log_domain_enabled(domain, log_category_sip, 0)) << domain;
        // The store is asked for again because a reference from before the deletion would point to
        // a store that is gone.
        log_store& again = log_domain_store(domain);
        EXPECT_TRUE(texts(again).empty()) << domain;
        EXPECT_EQ(again.max_count.load(), 0) << domain;
        // The repeat state went too: the same line again is a line, not a
        // repeat of the deleted one.
        again.max_count = 10;
        log_add_message_domain(domain, str("kept"), shared_string(), log_category_sip, 1);
        EXPECT_EQ(texts(again), strings{"kept"}) << domain;
        // TearDown does not cover the large numbers. The round for 4096 also needs its domain
        // untouched, as do the checks of domain + 1.
        log_delete_domain(domain);
    }
}

// The logging thread is woken once for each filling of its queue: it takes
// the whole queue when it wakes.
TEST_F(logging, the_queue_wakes_its_thread_once_for_each_filling)
{
    neighbours.syslog_is_on = [] { return true; };
    EXPECT_FALSE(log_semaphore.wait(0));
    for (const char* text : {"one", "two", "three"})
        log_add_message_global(0, str(text), shared_string(), 0, 1);
    // Three lines give one wake-up, for the change from empty to filled. Code that takes the queue
    // must therefore empty it, since no further wake-up comes for lines left behind.
    EXPECT_TRUE(log_semaphore.wait(0));
    EXPECT_FALSE(log_semaphore.wait(0));
    EXPECT_EQ(drain_queue(), (strings{"one", "two", "three"}));
    // The queue was emptied just before, so this line fills it anew and wakes again.
    log_add_message_global(0, str("four"), shared_string(), 0, 1);
    EXPECT_TRUE(log_semaphore.wait(0));
    EXPECT_EQ(drain_queue(), strings{"four"});
}

TEST_F(logging, platform_lines_are_general_messages)
{
    // Platform lines are held against the level of the general category before they are stored:
    // with 2 set, the level 2 line stays and the level 3 line is dropped.
    log_set_level(log_category_general, str("2"));
    log_platform_line(2, "thread priority refused");
    log_platform_line(3, "too detailed");
    EXPECT_EQ(texts(global_log), strings{"thread priority refused"});
    EXPECT_EQ(global_log.messages[0].category, log_category_general);
}

TEST_F(logging, category_tags)
{
    EXPECT_STREQ(log_category_tag(0), "GENERAL");
    EXPECT_STREQ(log_category_tag(log_category_webclient), "WEBCLIENT");
    EXPECT_STREQ(log_category_tag(log_category_prov), "PROV");
    EXPECT_STREQ(log_category_tag(log_category_lync), "LYNC");
    EXPECT_STREQ(log_category_tag(22), "CRM");
    // Numbers just outside the range on both sides get the tag of category 0.
    EXPECT_STREQ(log_category_tag(23), "GENERAL");
    EXPECT_STREQ(log_category_tag(-1), "GENERAL");
}

TEST_F(logging, log_line_form)
{
    // Unlike std::tm, this time holds the full year and counts months from 1, as the expected text
    // shows. Hour 9 and second 5 are filled up to two digits.
    plat::broken_time t;
    t.year = 2026;
    t.month = 12;
    t.day = 12;
    t.hour = 9;
    t.minute = 30;
    t.second = 5;
    EXPECT_EQ(text_of(format_log_line(3, str("text"), shared_string(), t)), "[3] 20261212093005: text");
    // The extra text follows after a line end, but the result has none at its own end; whoever
    // writes the line out has to add it.
    EXPECT_EQ(text_of(format_log_line(-1, str("text"), str("INVITE sip:x SIP/2.0"), t)),
              "[-1] 20261212093005: text\r\nINVITE sip:x SIP/2.0");
}

TEST_F(logging, console_output_goes_to_standard_error)
{
    FILE* capture = tmpfile();
    ASSERT_NE(capture, nullptr);
    // Text still buffered from earlier would otherwise come out after the switch and land in the
    // capture.
    fflush(stderr);
    // Keeps the real standard error alive while descriptor 2 points to the temporary file, so that
    // it can be put back below.
    int saved = dup(2);
    dup2(fileno(capture), 2);
    console_output = true;
    log_add_message_global(0, str("to the console"), str("more"), 0, 2);
    // A repeat is counted, and its count goes out before the next line.
    log_add_message_global(0, str("to the console"), str("more"), 0, 2);
    log_add_message_global(0, str("next"), shared_string(), 0, 2);
    console_output = false;
    dup2(saved, 2);
    close(saved);

    std::string written;
    // The duplicated descriptor shares its file position with the capture, which stands at the end
    // after the writes. Without going back to the start nothing would be read.
    rewind(capture);
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, capture)) > 0)
        written.append(buf, n);
    fclose(capture);
    std::vector<std::string> lines;
    for (size_t at = 0; at < written.size();) {
        const size_t end = written.find("\r\n", at);
        if (end == std::string::npos)
            break;
        lines.push_back(written.substr(at, end - at));
        at = end + 2;
    }
    // Four lines come from three calls: the first text, its extra text, the repeat count and the
    // last text. The second call prints nothing by itself.
    ASSERT_EQ(lines.size(), 4u) << written;
    for (const size_t i : {size_t(0), size_t(2), size_t(3)})
        ASSERT_EQ(lines[i].rfind("[2] ", 0), 0u) << written;
    // The time is the current one and cannot be compared, so the check skips 18 characters: 4 for
    // the level in brackets with its space and 14 digits of time.
    EXPECT_EQ(lines[0].substr(18), ": to the console");
    EXPECT_EQ(lines[1], "more");
    EXPECT_EQ(lines[2].substr(18), ": Last message repeated 2 times");
    EXPECT_EQ(lines[3].substr(18), ": next");
}

TEST_F(logging, set_log_file_checks_it_is_not_called_under_the_lock)
{
    set_log_file(str("telmond-$.log"));
    log_lock.lock("test", 1);
    // The name is stored as given, with the dollar sign still in it; the date is put in when a
    // file name is made for a day.
    EXPECT_EQ(text_of(log_file_name), "telmond-$.log");
    log_lock.unlock("test", 2);
}

// Writers of both kinds, domain stores created on the fly, a reader of the
// global store and a drain of the queue, all at once.
TEST_F(logging, threads_log_while_domain_stores_appear)
{
    set_log_file(str("log.txt"));
    log_set_length(50);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        // Writers 0 and 3 share domain 1, while 1 and 2 have domains 2 and 3, so there is
        // contention inside a domain store as well as on the global one.
        threads.emplace_back([w] {
            for (int i = 0; i < 2000; ++i) {
                shared_string text("message from a writer thread with some length to it");
                if (i % 2)
                    log_add_message_global(w % 3 + 1, text, shared_string(), w, 3);
                else
                    log_add_message_domain(w % 3 + 1, text.substr(0, 20 + i % 10), shared_string(), w, 3);
            }
        });
    }
    for (int c = 0; c < 2; ++c) {
        // One thread takes the even domains from 100 to 498 and the other the odd ones up to 499,
        // so neither deletes a domain the other is asking about. Deletions go back to domains
        // visited earlier: at i = 50 the first thread asks about 200 and deletes 102.
        threads.emplace_back([c] {
            for (int i = 0; i < 2000; ++i) {
                log_domain_enabled(100 + (i % 200) * 2 + c, log_category_sip, 1);
                if (i % 50 == 0)
                    log_delete_domain(100 + ((i / 50) % 200) * 2 + c);
            }
        });
    }
    std::thread reader([&] {
        while (!stop) {
            log_lock.lock("reader", 1);
            size_t bytes = 0;
            for (const auto& m : global_log.messages)
                bytes += size_t(m.text.length());
            while (!log_queue.messages.empty()) {
                // The message is moved out under the lock and read after its release, while other
                // threads go on logging. The lock is taken again before the loop looks at the
                // queue once more.
                log_message m = std::move(log_queue.messages.front());
                log_queue.messages.pop_front();
                --log_queue.count;
                log_lock.unlock("reader", 2);
                for (int i = 0; i < m.text.length(); ++i)
                    bytes += size_t(m.text.at(i) != 0);
                log_lock.lock("reader", 3);
            }
            log_lock.unlock("reader", 4);
            (void)bytes;
        }
    });
    for (auto& t : threads)
        t.join();
    // The reader runs until the writers and the deleting threads are done. What is still queued
    // after that is removed by TearDown.
    stop = true;
    reader.join();
    for (int d = 100; d < 500; ++d)
        log_delete_domain(d);
    // The global store is held to the length of 50 even though the writers sent it 4000 lines.
    EXPECT_LE(texts(global_log).size(), 50u);
}

} // namespace logging_test_cpp
