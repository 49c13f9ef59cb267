/*
 * Checks the profiling scopes and the resource counters against a clock that the tests move by
 * hand. Both fixtures hold a state object that captures the log, installs that clock and empties
 * the global totals and counters, then undoes this after the test. Scope tests move the clock or
 * the pool's byte count while a scope is open and read the log or the totals after it closes.
 * Counter tests write at chosen slots and compare the 240-value history, whose last element
 * belongs to the slot of the time asked for.
 */
#include "core/usage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/neighbours.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace usage_test_cpp {

using namespace pbx;

namespace {

// The log of the running test.
std::unique_ptr<test_support::log_capture> capture;

// The profiler's clock, moved by the tests.
int64_t fake_now = 0;
// Installed in usage_clock; time stands still for the profiler unless a test changes fake_now.
int64_t read_fake_now() { return fake_now; }

int64_t ms(int64_t n) { return n * counter_frequency / 1000; }
int64_t seconds(int64_t n) { return n * counter_frequency; }

// A fixed origin, well away from 0, and the start of slot n after it.
constexpr int64_t origin_seconds = 1000;
// A slot is 360 seconds long, so 240 of them make a day; slot 1 starts at 1360 seconds on the fake
// clock.
int64_t slot_start(int64_t n) { return seconds(origin_seconds + n * resource_usage::slot_seconds); }

// The stored global lines as "level text|extra".
std::vector<std::string> lines_with_extra()
{
    std::vector<std::string> out;
    // The messages are read in place, so the lock is held for the whole loop. The tests that use
    // this need the extra text, which the capture's own lines do not show.
    log_lock.lock("usage_test", 1);
    for (const log_message& m : global_log.messages)
        out.push_back(std::to_string(m.level) + " " + text_of(m.text) + "|" + text_of(m.extra));
    log_lock.unlock("usage_test", 2);
    return out;
}

// The profiler and the counters on the fake clock, everything off and
// empty, the log captured; put back afterwards.
class usage_state {
public:
    // The members that save the clock and the neighbours are initialised before this body runs, so
    // they hold the values from before the change.
    usage_state()
    {
        capture = std::make_unique<test_support::log_capture>(log_category_general, 1);
        usage_clock = read_fake_now;
        fake_now = seconds(origin_seconds);
        clear();
    }
    // The body runs before the members are destroyed, so the cleanup still works on the fake
    // clock, and only then are the saved clock and neighbours put back.
    ~usage_state()
    {
        clear();
        capture.reset();
    }

private:
    static void clear()
    {
        log_time_threshold = 0;
        log_memory_threshold = 0;
        usage_memory_tracking = false;
        usage_memory_totals.clear();
        reset_resource_usage();
        // Set after the reset, so that slot 0 starts at the fixed origin whatever the reset leaves
        // there. Tests that reset again in a loop must repeat this line, or slot_start() no longer
        // matches the counters.
        usage_origin = seconds(origin_seconds);
    }
    test_support::seam_override<decltype(usage_clock)> saved_clock_{usage_clock};
    test_support::seam_override<core_neighbours> saved_neighbours_{neighbours};
};

// The test framework builds a new fixture object for each test, so the state is set up and undone
// around every single one.
class usage_scope_test : public ::testing::Test {
    usage_state state_;
};
class resource_usage_test : public ::testing::Test {
    usage_state state_;
};

} // namespace

TEST_F(usage_scope_test, units_longer_than_the_time_threshold_are_logged_with_a_safe_detail)
{
    // The threshold itself is not enough: 100 ms logs nothing and 101 ms does. The detail goes
    // into the extra text, as it is when plain, as hex when it holds a tab, and as a byte count
    // when it is too long.
    log_time_threshold = 100;
    struct case_ {
        int elapsed_ms;
        std::string detail;
        std::string line;  // expected, empty for none
    } cases[] = {
        {100, "", ""},
        {101, "", "1 Resource usage: Unit ran for 101ms|"},
        {150, std::string(5000, 'x'), "1 Resource usage: Unit ran for 150ms|(5000 bytes)"},
        {150, "a\tb", "1 Resource usage: Unit ran for 150ms|610962"},
        {150, "GET /\r\n", "1 Resource usage: Unit ran for 150ms|GET /\r\n"},
    };
    for (const case_& c : cases) {
        std::vector<std::string> lines;
        // A scope can be opened with a literal or with a shared string as its label. Both must log
        // the same line, which is why the expected line appears twice below.
        for (bool literal : {true, false}) {
            capture->clear();
            fake_now = seconds(5000);
            {
                // Declared outside the scope's own block, so the detail is still alive when the
                // scope closes and its line is written.
                const shared_string detail(c.detail.data(), int(c.detail.size()));
                if (literal) {
                    usage_scope scope("Unit", detail);
                    fake_now += ms(c.elapsed_ms);
                } else {
                    usage_scope scope(shared_string("Unit"), detail);
                    fake_now += ms(c.elapsed_ms);
                }
            }
            for (const std::string& line : lines_with_extra())
                lines.push_back(line);
        }
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.elapsed_ms;
        } else {
            EXPECT_EQ(lines, (std::vector<std::string>{c.line, c.line})) << c.elapsed_ms;
        }
    }
    // Off: nothing is timed, however long the work.
    log_time_threshold = 0;
    capture->clear();
    {
        usage_scope scope("Unit");
        fake_now += seconds(60);
    }
    EXPECT_TRUE(lines_with_extra().empty());
}

TEST_F(usage_scope_test, memory_the_pool_took_beyond_the_threshold_is_logged)
{
    // The threshold is in bytes and is exclusive, like the one for time: 1024 bytes taken log
    // nothing, 1025 do.
    log_memory_threshold = 1024;  // "--log-memory 1"
    struct case_ {
        uint64_t taken;
        bool logged;
    } cases[] = {{1024, false}, {1025, true}, {0, false}};
    for (const case_& c : cases) {
        capture->clear();
        {
            usage_scope scope("Memory");
            // The pool's count as a refill of that size would move it.
            heap_bytes_taken += c.taken;
        }
        // Taken back only after the scope has closed and compared the counts. Without it the
        // pool's total would stay wrong for the rest of the process.
        heap_bytes_taken -= c.taken;
        if (c.logged)
            EXPECT_EQ(capture->lines(),
                      std::vector<std::string>{"1 Resource usage: Memory added " + std::to_string(c.taken) + " bytes"});
        else
            EXPECT_TRUE(capture->lines().empty()) << c.taken;
    }

    // Work served from blocks the pool already holds takes nothing.
    capture->clear();
    { shared_string warm(nullptr, 3000); }
    {
        // The string freed just before left a block of this size with the pool. Without that
        // warm-up the allocation here could itself cause a refill and a log line.
        usage_scope scope("Reuse");
        shared_string again(nullptr, 3000);
    }
    EXPECT_TRUE(capture->lines().empty());

    // A real large block comes from the heap and is reported.
    {
        usage_scope scope("Large");
        shared_string big(nullptr, 80 * 1024 * 1024);
    }
    const std::vector<std::string> lines = capture->lines();
    // An ASSERT, since the next line indexes the first element. Only the start of that line is
    // compared, because the number of bytes depends on how the pool rounds the request.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("1 Resource usage: Large added ", 0), 0u) << lines[0];
}

TEST_F(usage_scope_test, memory_totals_are_kept_per_label_only_while_tracking)
{
    for (int i = 0; i < 3; ++i) {
        usage_scope scope("Untracked");
        heap_bytes_taken += 100;
    }
    // Takes back the three times 100 bytes added above, which no total has recorded.
    heap_bytes_taken -= 300;
    EXPECT_EQ(text_of(usage_scope_json()), "{}");

    usage_memory_tracking = true;
    // Totals add up per label, so "a" becomes 1025 + 5 = 1030, and "b" is listed although it took
    // nothing. The output is ordered by label, not by first use, and quotes in a label are
    // escaped.
    struct case_ {
        const char* label;
        uint64_t taken;
    } cases[] = {{"b", 0}, {"a", 1025}, {"say \"hi\"", 7}, {"a", 5}};
    for (const case_& c : cases) {
        // The label that starts with 's' takes the shared-string constructor and the others take
        // the literal one; both kinds end up in the same totals.
        if (c.label[0] == 's') {
            usage_scope scope(shared_string(c.label));
            heap_bytes_taken += c.taken;
        } else {
            usage_scope scope(c.label);
            heap_bytes_taken += c.taken;
        }
        heap_bytes_taken -= c.taken;
    }
    EXPECT_EQ(text_of(usage_scope_json()), "{\"a\":1030,\"b\":0,\"say \\\"hi\\\"\":7}");
}

TEST_F(usage_scope_test, the_label_of_the_latest_scope_stays_current)
{
    {
        // Opening a scope sets the current label and closing it leaves the label alone, so after
        // the inner block "inner" remains although the outer scope is still open.
        usage_scope outer("outer");
        EXPECT_EQ(text_of(current_usage_label()), "outer");
        {
            usage_scope inner(shared_string("inner"));
        }
        EXPECT_EQ(text_of(current_usage_label()), "inner") << "not restored on close";
    }
    usage_scope next("next");
    EXPECT_EQ(text_of(current_usage_label()), "next");
}

TEST_F(usage_scope_test, entered_scopes_close_latest_first_and_deep_nesting_stays_balanced)
{
    log_time_threshold = 50;
    fake_now = seconds(100);
    // A opens at 0 ms and B at 10 ms. The first leave comes at 200 ms and closes B after 190 ms,
    // the second at 300 ms closes A after 300 ms. An inner scope's time thus counts in the outer
    // one as well.
    usage_enter("A");
    fake_now += ms(10);
    usage_enter("B");
    fake_now += ms(190);
    usage_leave();
    fake_now += ms(100);
    usage_leave();
    EXPECT_EQ(capture->lines(), (std::vector<std::string>{"1 Resource usage: B ran for 190ms",
                                                               "1 Resource usage: A ran for 300ms"}));

    // Beyond the nesting limit scopes are not opened; every leave still
    // pairs with its enter, and the outermost one closes last.
    capture->clear();
    // Four more enters than the limit allows, so the four innermost open nothing and the first
    // four leaves only balance them.
    const int depth = usage_nesting_limit + 4;
    const int64_t start = fake_now;
    for (int i = 0; i < depth; ++i)
        usage_enter(i == 0 ? "Outer" : "Inner");
    fake_now += ms(60);
    for (int i = 0; i < depth - 1; ++i) {
        usage_leave();
        fake_now += ms(1);  // every line differs
    }
    std::vector<std::string> lines = capture->lines();
    // All the leaves but the last have run: depth - 1 of them, less four without a scope, leaves
    // limit - 1 lines.
    ASSERT_EQ(lines.size(), size_t(usage_nesting_limit - 1)) << "only the scopes that were opened";
    // The first four leaves move the clock from 60 to 64 ms, where the fifth closes the first real
    // scope. The 78 ms below is 60 + depth - 2 and so holds for a limit of 16; a change of the
    // limit needs a new number there.
    EXPECT_EQ(lines.front(), "1 Resource usage: Inner ran for 64ms") << "the first four leaves closed nothing";
    EXPECT_EQ(lines.back(), "1 Resource usage: Inner ran for 78ms");
    usage_leave();
    EXPECT_EQ(capture->lines().back(),
              "1 Resource usage: Outer ran for " + std::to_string(ms_from_ticks(fake_now - start)) + "ms");
    // The unmatched leave must neither log nor upset the nesting count, so the number of lines
    // stays at one per opened scope.
    usage_leave();  // one too many: nothing to close
    EXPECT_EQ(capture->lines().size(), size_t(usage_nesting_limit));
}

TEST_F(usage_scope_test, printable_excerpt_shows_plain_text_and_hides_the_rest)
{
    // The length is checked first: up to 4096 bytes are shown, and beyond that only the count,
    // even for text that would become hex. One byte outside the accepted set turns the whole text
    // into hex, so "a\tb" gives 610962. Line ends, the bell and 0x7f are accepted; a tab, a zero
    // byte and 0x80 are not.
    struct case_ {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"hello\r\n", "hello\r\n"},
        {"bell\a", "bell\a"},
        {"\x7f", "\x7f"},
        {"a\tb", "610962"},
        {std::string("\0\x80", 2), "0080"},
        {std::string(4096, 'a'), std::string(4096, 'a')},
        {std::string(4097, 'a'), "(4097 bytes)"},
        {std::string(5000, '\t'), "(5000 bytes)"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(printable_excerpt(shared_string(c.text.data(), int(c.text.size())))), c.shown)
            << c.text.size();
}

// ---- the counters ----

namespace {

std::vector<int32_t> history_at(resource_usage& counter, int64_t time)
{
    std::vector<int32_t> out;
    counter.history(time, out);
    return out;
}

// 240 values from runs of (count, value).
std::vector<int32_t> runs(std::initializer_list<std::pair<int, int32_t>> parts)
{
    // Each pair is a run length and a value; the run lengths in a call must add up to 240 to match
    // a history.
    std::vector<int32_t> out;
    for (const auto& [count, value] : parts)
        out.insert(out.end(), size_t(count), value);
    return out;
}

} // namespace

TEST_F(resource_usage_test, slots_of_times_round_to_the_second)
{
    // Half a second is added before the division into slots, so a time 500 ms before the start of
    // slot 1 already belongs to it and one 501 ms before does not. Times before the origin count
    // as slot 0 and do not wrap around in the unsigned result.
    struct case_ {
        int64_t time;
        uint32_t slot;
    } cases[] = {
        {slot_start(0), 0},
        {slot_start(1) - ms(501), 0},
        {slot_start(1) - ms(500), 1},
        {slot_start(7) + seconds(359), 7},
        {seconds(origin_seconds) - seconds(10), 0},
    };
    for (const case_& c : cases)
        EXPECT_EQ(resource_usage::slot_of(c.time), c.slot) << c.time;
}

TEST_F(resource_usage_test, a_gauge_keeps_the_largest_value_of_each_slot)
{
    // The later 3 in slot 10 does not lower the 5. With slot 11 as the time asked for, index 239
    // is slot 11 and index 238 is slot 10.
    resource_usage& calls = domain_usage_entry(4, "calls");
    calls.set_max(5, slot_start(10));
    calls.set_max(3, slot_start(10) + seconds(200));
    calls.set_max(3, slot_start(11));
    std::vector<int32_t> h = history_at(calls, slot_start(11));
    ASSERT_EQ(h.size(), 240u);
    EXPECT_EQ(h[238], 5);
    EXPECT_EQ(h[239], 3);

    // Events per slot.
    resource_usage& adds = domain_usage_entry(4, "reg_add");
    // add_max counts calls within a slot: three in slot 11 give 3, and the one in slot 12 starts
    // again at 1.
    for (int i = 0; i < 3; ++i)
        adds.add_max(slot_start(11) + seconds(i));
    adds.add_max(slot_start(12));
    h = history_at(adds, slot_start(12));
    EXPECT_EQ(h[238], 3);
    EXPECT_EQ(h[239], 1);
}

TEST_F(resource_usage_test, histories_across_time_and_gaps)
{
    struct write {
        int64_t slot;
        int32_t value;
    };
    // Index i of a history stands for slot query_slot - 239 + i. Slot 280 seen from slot 300 is
    // therefore index 219; with keep_last its 7 fills the 21 slots up to 300, without it only its
    // own. Seen from slot 250 the window starts at slot 11, so a write in slot 10 shows only as a
    // carried value.
    struct case_ {
        const char* what;
        std::vector<write> writes;
        bool keep_last;
        int64_t query_slot;
        std::vector<int32_t> expected;
    } cases[] = {
        {"written 2 hours ago, keep-last", {{280, 7}}, true, 300, runs({{219, 0}, {21, 7}})},
        {"written 2 hours ago, plain", {{280, 7}}, false, 300, runs({{219, 0}, {1, 7}, {20, 0}})},
        {"slots before the origin", {{0, 4}}, true, 3, runs({{236, 0}, {4, 4}})},
        {"slots before the origin, plain", {{1, 4}}, false, 3, runs({{237, 0}, {1, 4}, {2, 0}})},
        {"one ring later", {{10, 9}}, true, 250, runs({{240, 9}})},
        {"one ring later, plain", {{10, 9}}, false, 250, runs({{240, 0}})},
        {"untouched a day and more, plain", {{5, 6}}, false, 5 + 241, runs({{240, 0}})},
        {"untouched a day and more, keep-last", {{5, 6}}, true, 5 + 1000, runs({{240, 6}})},
        // The newest value is carried, whatever ring positions the two
        // writes took.
        {"long gap after a wrap", {{239, 1}, {241, 2}}, true, 959, runs({{240, 2}})},
        {"long gap after a wrap, plain", {{239, 1}, {241, 2}}, false, 959, runs({{240, 0}})},
        {"carried value leads into later writes", {{10, 9}, {300, 4}}, true, 300, runs({{239, 9}, {1, 4}})},
    };
    for (const case_& c : cases) {
        // Counters are global, so writes of the previous case must go first. The flag is set again
        // after the reset and before the writes.
        reset_resource_usage();
        usage_origin = seconds(origin_seconds);
        resource_usage& counter = global_usage_by_name("calls_global");
        counter.keep_last = c.keep_last;
        for (const write& w : c.writes)
            counter.set_max(w.value, slot_start(w.slot));
        // Asks 30 seconds into the slot, which must give the same history as its start.
        EXPECT_EQ(history_at(counter, slot_start(c.query_slot) + seconds(30)), c.expected) << c.what;
    }
}

TEST_F(resource_usage_test, history_json_is_240_numbers)
{
    resource_usage& counter = global_usage_by_name("cpu_max");
    // The first write of a slot is stored as it is; a comparison with an initial 0 would lose the
    // -3. Together with the largest 32-bit value this covers both signs in the text.
    counter.set_max(-3, slot_start(238));
    counter.set_max(2147483647, slot_start(239));
    std::string expected = "[";
    for (int i = 0; i < 238; ++i)
        expected += "0,";
    expected += "-3,2147483647]";
    EXPECT_EQ(text_of(counter.history_json(slot_start(239))), expected);
}

TEST_F(resource_usage_test, lookups_give_the_spare_counter_for_unknown_names_and_domains)
{
    // Unknown names share one spare counter, so a caller always gets a usable reference. The
    // checks compare addresses, because equal contents would not show which counter was returned.
    resource_usage& spare = global_usage_by_name("no_such_counter");
    EXPECT_EQ(&global_usage_by_name(shared_string("no_such_counter")), &spare);
    EXPECT_NE(&global_usage_by_name("sip_all"), &spare);
    EXPECT_EQ(&global_usage_by_name(shared_string("sip_all")), &global_usage_by_name("sip_all"));
    // The lookup by name does not create a counter: a valid name gives the spare one until that
    // domain has been written. domain_usage_entry does create one, but for an unknown name it
    // returns the spare too.
    EXPECT_EQ(&domain_usage_by_name(7, shared_string("calls")), &spare) << "never had calls";
    EXPECT_EQ(&domain_usage_by_name(7, shared_string("nonsense")), &spare);
    EXPECT_EQ(&domain_usage_entry(7, "nonsense"), &spare);
    EXPECT_EQ(&user_usage_by_name(9, shared_string("registrations")), &spare);
    EXPECT_EQ(&extension_legs_usage(9), &spare);
    EXPECT_EQ(&trunk_legs_usage(9), &spare);
    EXPECT_EQ(history_at(spare, slot_start(3)), runs({{240, 0}}));

    // The value pairs are calls then legs, and subscriptions then registrations; the table below
    // would show a swap, since its six values all differ.
    usage_set_domain_calls(slot_start(2), 7, 3, 5);
    usage_set_domain_registrations(slot_start(2), 7, 1, 4);
    usage_set_user_registrations(slot_start(2), 9, 2, 6);
    struct case_ {
        resource_usage* counter;
        int32_t value;
    } cases[] = {
        {&domain_usage_by_name(7, shared_string("calls")), 3},
        {&domain_usage_by_name(7, shared_string("legs")), 5},
        {&domain_usage_by_name(7, shared_string("subscriptions")), 1},
        {&domain_usage_by_name(7, shared_string("registrations")), 4},
        {&user_usage_by_name(9, shared_string("subscriptions")), 2},
        {&user_usage_by_name(9, shared_string("registrations")), 6},
    };
    for (const case_& c : cases) {
        EXPECT_NE(c.counter, &spare);
        EXPECT_TRUE(c.counter->keep_last);
        // Written in slot 2 and read in slot 4, the kept value fills slots 2 to 4, which are the
        // last three elements.
        EXPECT_EQ(history_at(*c.counter, slot_start(4)), runs({{237, 0}, {3, c.value}})) << c.value;
    }
    EXPECT_EQ(history_at(spare, slot_start(4)), runs({{240, 0}})) << "nothing wrote the spare counter";
}

// The calls' and the registrations' gauges and the removal events land in
// their counters.
TEST_F(resource_usage_test, call_and_registration_gauges_reach_the_counters)
{
    reset_resource_usage();
    // This test takes its time from the real counter. Writes and reads share this one value, so a
    // slot boundary passed meanwhile cannot separate them.
    const int64_t now = ticks_now();
    auto last = [now](resource_usage& counter) {
        std::vector<int32_t> history;
        counter.history(now, history);
        return history.back();
    };
    usage_set_call_gauges(now, 3, 5);
    usage_set_domain_calls(now, 7, 2, 4);
    usage_set_global_gauge("registrations_global", 11, now);
    usage_set_domain_registrations(now, 7, 9, 6);
    usage_set_user_registrations(now, 42, 3, 1);
    // With domain and user both 0 the event goes to a global counter; with domain 7 it goes to
    // that domain's. The same event twice in one slot counts 2.
    usage_add_event(0, 0, "reg_sub_global", now);
    usage_add_event(7, 0, "reg_sub", now);
    usage_add_event(7, 0, "reg_sub", now);
    EXPECT_EQ(last(global_usage_by_name("calls_global")), 3);
    EXPECT_EQ(last(global_usage_by_name("legs_global")), 5);
    EXPECT_EQ(last(domain_usage_by_name(7, shared_string("calls"))), 2);
    EXPECT_EQ(last(domain_usage_by_name(7, shared_string("legs"))), 4);
    EXPECT_EQ(last(global_usage_by_name("registrations_global")), 11);
    EXPECT_EQ(last(domain_usage_by_name(7, shared_string("subscriptions"))), 9);
    EXPECT_EQ(last(domain_usage_by_name(7, shared_string("registrations"))), 6);
    EXPECT_EQ(last(user_usage_by_name(42, shared_string("subscriptions"))), 3);
    EXPECT_EQ(last(user_usage_by_name(42, shared_string("registrations"))), 1);
    EXPECT_EQ(last(global_usage_by_name("reg_sub_global")), 1);
    EXPECT_EQ(last(domain_usage_by_name(7, shared_string("reg_sub"))), 2);
    reset_resource_usage();
}

TEST_F(resource_usage_test, the_sampler_stores_rates_per_five_seconds_on_a_fixed_grid)
{
    // The 6,000 ms sample scales the count down to the 5-second rate.
    struct case_ {
        // The stored value is events * 5000 / elapsed milliseconds: 12 events in 6000 ms give 10,
        // and 12 in 4000 ms give 15.
        int events;
        int64_t after_ms;
        int32_t stored;
    } cases[] = {{12, 5000, 12}, {12, 6000, 10}, {12, 4000, 15}, {0, 5000, 0}, {1, 5000, 1}};
    for (const case_& c : cases) {
        reset_resource_usage();
        usage_origin = seconds(origin_seconds);
        fake_now = slot_start(1);
        resource_usage& sip = global_usage_by_name("sip_all");
        for (int i = 0; i < c.events; ++i)
            sip.add(fake_now);
        if (c.events == 0)
            global_usage_by_name("tftp").add(fake_now);  // arms the sampler
        EXPECT_EQ(ctrl_timer_queue.size(), 1u) << "armed by the first event";
        fake_now += ms(c.after_ms);
        // Called directly, as no thread serves the queue here. Moving the fake clock alone would
        // not run the sampler.
        resource_usage_timer();
        EXPECT_EQ(history_at(sip, fake_now).back(), c.stored) << c.events << " in " << c.after_ms;

        // The next sample is due 5 seconds after this one.
        int64_t now = 0;
        uint32_t id = 0;
        // The queue measures the wait on the real counter, not on the fake clock, so a little of
        // the five seconds has already gone; hence a range and not an exact value.
        const int32_t delay = ctrl_timer_queue.delay(now, id);
        EXPECT_LE(delay, 5000);
        EXPECT_GE(delay, 4000) << "hang guard for a slow machine";
    }

    // From then on the samples keep a 5-second grid: one that runs 700 ms
    // late arms the next for 4.3 seconds.
    fake_now += seconds(5) + ms(700);
    // The sample comes 5700 ms after the last one. Counting 5 seconds from now would let the delay
    // pile up; keeping to the grid leaves 5000 - 700 = 4300 ms.
    resource_usage_timer();
    int64_t now = 0;
    uint32_t id = 0;
    const int32_t delay = ctrl_timer_queue.delay(now, id);
    EXPECT_LE(delay, 4300);
    EXPECT_GE(delay, 3300);

    // The memory gauges follow the pool and the script heap, with keep-last.
    neighbours.script_heap_bytes = [] { return int64_t(5 * 1024 + 1000); };
    fake_now += seconds(5);
    resource_usage_timer();
    resource_usage& memory = global_usage_by_name("memory_all");
    resource_usage& script = global_usage_by_name("memory_javascript");
    EXPECT_TRUE(memory.keep_last);
    EXPECT_TRUE(script.keep_last);
    EXPECT_GT(history_at(memory, fake_now).back(), 0);
    // The script heap reports 5 * 1024 + 1000 = 6120 bytes, and the gauge holds whole units of
    // 1024 bytes, rounded down to 5.
    EXPECT_EQ(history_at(script, fake_now).back(), 5);
}

} // namespace usage_test_cpp
