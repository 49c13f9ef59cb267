#include "call/call_timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "bus/queues.h"
#include "bus_message.h"
#include "call_rows.h"
#include "core/memory_pool.h"
#include "core/logging.h"
#include "db/settings_store.h"
#include "support/log_capture.h"

namespace call_timers_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

class call_timers_test : public call_rows {
protected:
    void SetUp() override
    {
        call_rows::SetUp();
        call_ = row(tables::cobjs, {{"domain", "1"}, {"type", "attendant"}});
    }

    // (leg, argument) of every timer of the call, in arming order.
    std::vector<std::pair<int32_t, std::string>> timers() const
    {
        std::vector<std::pair<int32_t, std::string>> out;
        for (const call_timer* t = call_timers.first(); t; t = t->next)
            if (t->call == call_)
                out.emplace_back(t->leg, str(t->argument));
        return out;
    }

    int32_t call_ = 0;
};

using pairs = std::vector<std::pair<int32_t, std::string>>;

} // namespace

TEST_F(call_timers_test, arming_again_replaces_the_timer)
{
    set_leg_timer(call_, 3, 2000, "hang-up", "first", false);
    set_leg_timer(call_, 3, 1000, "hang-up", "second", false);
    EXPECT_EQ(timers(), (pairs{{3, "second"}}));
    ASSERT_EQ(queued(), 1u);
    fire_next();
    EXPECT_EQ(seen, (std::vector<std::string>{"attendant_on_timeout " + num(call_) + " hang-up second"}));
    EXPECT_EQ(call_timers.size(), 0u);
    EXPECT_EQ(queued(), 0u);
}

// Which timers named "x" stay when a new one is armed: a call timer takes
// the name from every leg, a leg timer only from its own leg; kept timers
// and other names always stay.
TEST_F(call_timers_test, a_call_timer_clears_the_name_on_every_leg_a_leg_timer_on_its_own)
{
    struct case_ {
        const char* what;
        void (*arm)(int32_t call);
        pairs expected;
    } cases[] = {
        {"leg timer on leg 1", [](int32_t c) { set_leg_timer(c, 1, 500, "x", "new", false); },
         {{0, "call"}, {2, "leg2"}, {3, "kept"}, {1, "other"}, {1, "new"}}},
        {"call timer", [](int32_t c) { set_call_timer(c, 500, "x", "new"); },
         {{3, "kept"}, {1, "other"}, {0, "new"}}},
        {"clear on leg 2", [](int32_t c) { clear_leg_timer(c, 2, "x"); },
         {{0, "call"}, {1, "leg1"}, {3, "kept"}, {1, "other"}}},
        {"clear on the call", [](int32_t c) { clear_call_timer(c, "x"); }, {{3, "kept"}, {1, "other"}}},
        {"clear all but kept", [](int32_t c) { clear_call_timers(c, false); }, {{3, "kept"}}},
        {"clear all", [](int32_t c) { clear_call_timers(c, true); }, {}},
    };
    const int32_t other_call = row(tables::cobjs, {{"domain", "1"}});
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        cancel_all_call_timers();
        set_call_timer(call_, 900, "x", "call");
        set_leg_timer(call_, 1, 900, "x", "leg1", false);
        set_leg_timer(call_, 2, 900, "x", "leg2", false);
        set_leg_timer(call_, 3, 900, "x", "kept", true);
        set_leg_timer(call_, 1, 900, "y", "other", false);
        set_call_timer(other_call, 900, "x", "elsewhere");
        c.arm(call_);
        EXPECT_EQ(timers(), c.expected);
        // The other call's timer is never touched.
        EXPECT_EQ(call_timers.size(), c.expected.size() + 1);
        EXPECT_EQ(queued(), c.expected.size() + 1);
    }
}

// A charge tick fires on its leg's call port: the first carries the debit
// flag, so only it takes the price from the credit; each adds the price to
// the cost, beeps on the port and arms the next tick with its own flag.
TEST_F(call_timers_test, a_kept_timer_is_never_replaced_and_each_fires)
{
    const int32_t domain = row(tables::domains, {{"charge_beep", "always"}});
    tables::cobjs.set(call_, "domain", shared_string(domain), false, false);
    const int32_t account = row(tables::users, {{"domain", num(domain)}, {"credit", "1"}});
    const int32_t leg = row(tables::legs, {{"ref", num(call_)}, {"id", "17"}, {"trunk", "3"}, {"cu", num(account)},
                                           {"cp", "0.10"}, {"cd", "60"}});
    set_leg_timer(call_, leg, 1000, "tocrg", "true", true);
    set_leg_timer(call_, leg, 2000, "tocrg", "false", true);
    EXPECT_EQ(timers(), (pairs{{leg, "true"}, {leg, "false"}}));
    // Clearing the call's timers but the kept ones leaves the charge ticks.
    clear_call_timers(call_, false);
    EXPECT_EQ(timers().size(), 2u);
    drain_posted(0);

    fire_next();
    fire_next();
    EXPECT_EQ(get(tables::users, account, "credit"), "0.9");
    EXPECT_EQ(get(tables::legs, leg, "cc"), "0.2");
    std::vector<std::string> beeped;
    for (const bus_message& m : drain_posted(to_server::set_playfile))
        beeped.push_back(m.get(tag_reference));
    EXPECT_EQ(beeped, (std::vector<std::string>{"17", "17"}));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(timers(), (pairs{{leg, "true"}, {leg, "false"}}));
}

TEST_F(call_timers_test, a_timer_whose_call_is_gone_only_logs)
{
    test_support::log_capture log(log_category_general, 2);
    set_call_timer(call_, 1000, "max_call_duration", "");
    const int32_t id = call_timers.first()->id;
    tables::cobjs.remove(call_);
    fire_next();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"2 Call object callback " + num(id) + " could not be executed"}));
    // Its record goes with it: it could never run.
    EXPECT_EQ(call_timers.size(), 0u);
}

// At expiry the owner of the call, by its type, gets the timer.
TEST_F(call_timers_test, expiry_reaches_the_owner_of_the_call)
{
    struct case_ {
        const char* type;
        const char* state_word;
        const char* name;
        const char* expected; // with the call id behind the operation; "" when nothing runs
        bool ends = false;    // the call object ends (and goes with its CDR)
    } cases[] = {
        {"attendant", "", "noinput", "attendant_on_timeout @ noinput arg"},
        {"hunt", "ringing", "next_hunt", "hunt_next_stage @"},
        {"hunt", "connected", "next_hunt", ""},
        {"hunt", "ringing", "other", ""},
        {"hoot", "", "t", "hoot_on_timeout @ 5 t arg"},
        // A trunk call at its longest duration ends (here without legs).
        {"extcall", "", "max_call_duration", "", true},
        {"conference", "", "t", "conference_on_timeout @"},
        {"acd", "", "t", "acd_on_timeout @ t arg"},
        {"mailbox", "", "t", "mailbox_on_timeout @ t"},
        {"caller", "", "t", "caller_on_timeout @ 5"},
        {"ivrnode", "", "ivrto", "ivr_node_on_event @ arg"},
        {"ivrnode", "", "other", ""},
        {"orbit", "", "t", "orbit_on_timeout @ t"},
        {"alert", "", "t", ""},
        {"", "", "t", ""},
        {"somethingelse", "", "t", ""},
    };
    test_support::log_capture log(log_category_general, 9);
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        seen.clear();
        log.clear();
        const int32_t call = row(tables::cobjs, {{"domain", "0"}, {"type", c.type}, {"is", c.state_word}});
        call_timeout(call, 5, shared_string(c.name), shared_string("arg"));
        std::string expected = c.expected;
        if (const size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, num(call));
        EXPECT_EQ(seen, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
        EXPECT_EQ(tables::cobjs.exists(call), !c.ends);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"9 Port " + num(call) + ": Timeout type=" + c.type +
                                                         " arg1=" + c.name + " arg2=arg"}));
    }
}

// A service flag's timer ends its call as busy.
TEST_F(call_timers_test, a_service_flag_timer_hangs_up_busy)
{
    const int32_t call = row(tables::cobjs, {{"type", "srvflag"}});
    const int32_t leg = row(tables::legs, {{"ref", num(call)}, {"id", "9"}, {"state", "connected"}});
    set_call_timer(call, 10, "t", "");
    fire_next();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0], "post_dialog_state " + num(leg) + " port=9 file= noflags group= 486 Busy Here");
    EXPECT_EQ(get(tables::legs, leg, "state"), "terminated");
}

// An eight-hour charged call with a tick every second keeps one record for
// its tick, and a call timer beside it stays as it is.
TEST_F(call_timers_test, a_long_charged_call_keeps_one_record_per_tick)
{
    // An account without a credit has no limit; a trunk leg gets no advice
    // of charge.
    const int32_t account = row(tables::users, {{"domain", "1"}});
    const int32_t leg = row(tables::legs, {{"ref", num(call_)}, {"id", "4"}, {"trunk", "3"}, {"cu", num(account)},
                                           {"cp", "0.01"}, {"cd", "1"}});
    set_call_timer(call_, 8 * 3600 * 1000 + 500, "max_call_duration", "");
    set_leg_timer(call_, leg, 1000, "tocrg", "true", true);
    for (int tick = 0; tick < 8 * 3600; ++tick) {
        fire_next();
        ASSERT_EQ(call_timers.size(), 2u) << "tick " << tick;
    }
    EXPECT_EQ(queued(), 2u);
    EXPECT_EQ(timers(), (pairs{{0, ""}, {leg, "true"}}));
    EXPECT_EQ(get(tables::legs, leg, "cc"), "288");
}

TEST_F(call_timers_test, ids_start_again_at_1_and_skip_ids_in_use)
{
    set_call_timer(call_, 1000, "a", "");
    set_call_timer(call_, 1000, "b", "");
    call_timers.next_id = INT32_MAX - 1;
    set_call_timer(call_, 1000, "c", "");
    set_call_timer(call_, 1000, "d", "");
    set_call_timer(call_, 1000, "e", "");
    std::vector<int32_t> ids;
    for (const call_timer* t = call_timers.first(); t; t = t->next)
        ids.push_back(t->id);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, INT32_MAX - 1, INT32_MAX, 3}));

    // The id of a timer that is gone is free again; an id finds the record
    // that holds it now.
    clear_call_timer(call_, "a");
    call_timers.next_id = 1;
    set_call_timer(call_, 1000, "f", "");
    EXPECT_EQ(str(call_timers.find(1)->name), "f");
    EXPECT_EQ(call_timers.find(2)->call, call_);
    EXPECT_EQ(call_timers.find(4), nullptr);
}

TEST_F(call_timers_test, maximum_call_duration_of_a_domain)
{
    struct case_ {
        const char* own;
        const char* system; // "" keeps the default 7200
        bool domain_exists;
        int32_t expected;
    } cases[] = {
        {"0", "", true, 7200}, {"600", "", true, 600}, {"", "", true, 7200},
        {"-5", "3600", true, 3600}, {"600", "3600", false, 3600}, {"abc", "", true, 7200},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.own) + "/" + c.system);
        if (*c.system)
            ctrl_write_setting(setting_max_call_duration, shared_string(c.system));
        else
            ctrl_write_setting(setting_max_call_duration, shared_string("7200"));
        const int32_t domain = row(tables::domains, {{"max_call_duration", c.own}});
        if (!c.domain_exists)
            tables::domains.remove(domain);
        EXPECT_EQ(get_max_call_duration(domain), c.expected);
    }
}

TEST_F(call_timers_test, dial_plan_usage_names_the_first_user)
{
    const int32_t domain = row(tables::domains, {{"name", "berlin.example"}, {"default_dialplan", "1"}});
    row(tables::domains, {{"name", "hotel.example"}, {"roomdp1", "2"}});
    row(tables::domains, {{"name", "suites.example"}, {"roomdp0", "5"}});
    const int32_t account = row(tables::users, {{"domain", num(domain)}, {"dial_plan", "3"}});
    const int32_t alias = row(tables::user_alias, {{"name", "40"}, {"user", num(account)}, {"domain", num(domain)}});
    tables::users.set(account, "alias", shared_string(alias), false, false);
    row(tables::users, {{"domain", num(domain)}, {"dial_plan", "1"}});
    row(tables::trunks, {{"name", "carrier"}, {"dialplan", "4"}});
    row(tables::trunks, {{"name", "second"}, {"dialplan", "2"}});

    struct case_ {
        int32_t plan;
        const char* expected;
    } cases[] = {
        {1, "domain berlin.example"}, {2, "rooms hotel.example"}, {5, "rooms suites.example"},
        {3, "user 40@berlin.example"}, {4, "trunk carrier"}, {6, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.plan);
        EXPECT_EQ(str(dial_plan_usage_text(c.plan)), c.expected);
    }
}

namespace {

std::atomic<int> fired{0};

} // namespace

// The control timer thread runs the expiries while another thread arms
// timers; both hold the control mutex, which is all the list relies on.
TEST_F(call_timers_test, threads_arm_while_the_control_timer_thread_expires)
{
    const bool was_single = single_thread_mode;
    single_thread_mode = false;
    fired = 0;
    call_applications.attendant_on_timeout = [](int32_t, const shared_string&, const shared_string&) { ++fired; };
    std::atomic<bool> stop{false};
    std::thread control([&] { ctrl_timer_queue.serve(ctrl_run_mutex, "cthread_func", nullptr, &stop); });

    constexpr int rounds = 500;
    for (int i = 1; i <= rounds; ++i) {
        ctrl_run_mutex.lock("test arm", 1);
        set_leg_timer(call_, i, i % 3, "t", "", false);
        // Replaced in every round; only the last one stays.
        set_call_timer(call_, 3600000, "never", "");
        ctrl_run_mutex.unlock("test arm", 2);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fired < rounds && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    stop = true;
    timeout wake;
    wake.callback(ctrl_timer_queue, 0, callback_argument());
    control.join();
    wake.clear();
    single_thread_mode = was_single;

    EXPECT_EQ(fired.load(), rounds);
    EXPECT_EQ(timers(), (pairs{{0, ""}}));
    EXPECT_EQ(queued(), 1u);
}

} // namespace call_timers_test_cpp
