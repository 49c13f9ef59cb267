// Script timers on the control timer queue, driven here by a clock of the
// test's own (the queue is served with a chosen "now").
#include "script/script_timers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time_ms.h"
#include "core/timeout.h"
#include "core/usage.h"
#include "script_fixture.h"

namespace script_timers_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

constexpr int64_t ms = 1'000'000;  // ticks

class script_timers : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        eval("var fired = [];");
    }
    void TearDown() override
    {
        while (!pbx::script_timers.empty())
            js_cancel_timer(pbx::script_timers.begin()->first);
        EXPECT_EQ(ctrl_timer_queue.size(), 0u);
        script_fixture::TearDown();
    }

    static bool in_stash(int32_t id)
    {
        duk_context* ctx = script_context;
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, "timeout");
        const bool has = duk_has_prop_index(ctx, -1, duk_uarridx_t(id));
        duk_pop_2(ctx);
        return has;
    }
    static bool known(int32_t id)
    {
        const bool timer = pbx::script_timers.count(id) > 0;
        EXPECT_EQ(timer, script_timer_labels.count(id) > 0) << id;
        EXPECT_EQ(timer, in_stash(id)) << id;
        return timer;
    }
    // Runs every entry due by now; how many ran.
    static int serve(int64_t now)
    {
        int n = 0;
        while (ctrl_timer_queue.next_if_due(now))
            ++n;
        return n;
    }
    static std::string fired() { return eval("fired.join()"); }
};

// First in this file: the suite runs in a process of its own.
TEST_F(script_timers, ids_start_at_1_and_keep_growing)
{
    EXPECT_EQ(eval("system.setTimeout(function () {}, 10)"), "1");
    EXPECT_EQ(eval("system.clearTimeout(1)"), "undefined");
    EXPECT_FALSE(known(1));
    EXPECT_EQ(eval("system.setTimeout(function () {}, 10)"), "2");
    EXPECT_TRUE(known(2));
}

TEST_F(script_timers, delay_drops_its_fraction_and_equal_delays_keep_their_order)
{
    const int64_t before = ticks_now();
    const int32_t id = std::stoi(eval("system.setTimeout(function () { fired.push('late'); }, 1500.9)"));
    const int64_t after = ticks_now();
    EXPECT_TRUE(known(id));
    EXPECT_EQ(serve(before + 1500 * ms - 1), 0);
    EXPECT_EQ(serve(after + 1500 * ms), 1);
    EXPECT_EQ(fired(), "late");
    EXPECT_FALSE(known(id));

    eval("fired = [];"
         "system.setTimeout(function () { fired.push('a'); }, 20);"
         "system.setTimeout(function () { fired.push('b'); }, 20);"
         "system.setTimeout(function () { fired.push('now'); }, -5);"
         "system.setTimeout(function () { fired.push('c'); }, 20);");
    EXPECT_EQ(serve(ticks_now() + 19 * ms), 1);
    EXPECT_EQ(serve(ticks_now() + 21 * ms), 3);
    EXPECT_EQ(fired(), "now,a,b,c");
}

TEST_F(script_timers, arguments_that_do_not_fit_set_nothing)
{
    const int32_t next = next_script_timer_id;
    for (const char* call : {"system.setTimeout('fired.push(1)', 5)", "system.setTimeout(function () {}, '100')",
                             "system.setTimeout(function () {})", "system.setTimeout(null, 1)",
                             "system.setTimeout({}, 1)"}) {
        EXPECT_EQ(eval(call), "undefined") << call;
    }
    EXPECT_EQ(next_script_timer_id, next);
    EXPECT_TRUE(pbx::script_timers.empty());

    const int32_t id = std::stoi(eval("system.setTimeout(function () { fired.push('kept'); }, 5)"));
    for (const char* call : {"system.clearTimeout(999999)", "system.clearTimeout('x')", "system.clearTimeout()"})
        EXPECT_EQ(eval(call), "undefined") << call;
    EXPECT_TRUE(known(id));
    EXPECT_EQ(serve(ticks_now() + 10 * ms), 1);
    EXPECT_EQ(fired(), "kept");
}

TEST_F(script_timers, fired_or_cleared_timers_are_gone)
{
    test_support::log_capture log(log_category_script, 9);
    const int32_t throws = std::stoi(eval("system.setTimeout(function () { fired.push('t'); throw 'x'; }, 1)"));
    const int32_t cleared = std::stoi(eval("system.setTimeout(function () { fired.push('never'); }, 1)"));
    const int32_t self = std::stoi(eval(
        "var self_id = system.setTimeout(function () { fired.push('self'); system.clearTimeout(self_id); }, 1);"
        "self_id"));
    // A timer whose function the script took away fails and goes as well.
    const int32_t taken = std::stoi(eval("system.setTimeout(function () {}, 1)"));
    duk_context* ctx = script_context;
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "timeout");
    duk_push_int(ctx, 5);
    duk_put_prop_index(ctx, -2, duk_uarridx_t(taken));
    duk_pop_2(ctx);

    eval("system.clearTimeout(" + std::to_string(cleared) + ")");
    EXPECT_FALSE(known(cleared));
    EXPECT_EQ(serve(ticks_now() + 5 * ms), 3);
    EXPECT_EQ(fired(), "t,self");
    // The thrown string, then the engine's error for a value that cannot
    // be called (an error made outside any script file).
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"2 Script error Timeout",
                                                     "2 Script error Timeout (undefined:undefined)"}));
    for (int32_t id : {throws, cleared, self, taken})
        EXPECT_FALSE(known(id)) << id;
}

TEST_F(script_timers, a_timer_set_by_a_timer_keeps_the_outer_label)
{
    EXPECT_EQ(str(script_timer_label(ss("setTimeout a b"))), "a b");
    EXPECT_EQ(str(script_timer_label(ss("clearTimeout a"))), "a");
    EXPECT_EQ(str(script_timer_label(ss("timeout timeout a"))), "timeout a");
    EXPECT_EQ(str(script_timer_label(ss("timeouts"))), "timeouts");

    int32_t outer = 0;
    {
        usage_scope scope("system.http example");
        outer = std::stoi(eval("system.setTimeout(function () {"
                               " inner_id = system.setTimeout(function () { fired.push('inner'); }, 1000); }, 1)"));
    }
    EXPECT_EQ(str(script_timer_labels[outer]), "system.http example");
    EXPECT_EQ(serve(ticks_now() + 2 * ms), 1);
    const int32_t inner = std::stoi(eval("inner_id"));
    EXPECT_EQ(str(script_timer_labels[inner]), "system.http example");
    EXPECT_EQ(serve(ticks_now() + 1001 * ms), 1);
    EXPECT_EQ(fired(), "inner");
}

} // namespace

} // namespace script_timers_test_cpp
