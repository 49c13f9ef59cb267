#include "apps/common/call_app.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "app_fixture.h"
#include "call/call_timers.h"
#include "call/neighbours.h"
#include "core/logging.h"

namespace call_app_test_cpp {

using namespace pbx;
using namespace apps_test;

const char* const slot_names[] = {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8"};

// Domain a.example.com with an account of each application type; a call
// object whose primary leg is port "caller-1".
class call_app : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("a.example.com");
        other_domain_ = domain("b.example.com");
        written_before_ = call_application_rows_written;
    }

    // A call of the domain owned by the account, with its slots.
    int32_t call_with(int32_t owner, const std::map<std::string, std::string>& slots)
    {
        const int32_t call = call_object(d_, slots);
        tables::cobjs.set(call, "iu", shared_string(owner), false, false);
        leg(call, "caller-1");
        return call;
    }
    std::map<std::string, std::string> slots_of(int32_t call)
    {
        std::map<std::string, std::string> out;
        for (const char* name : slot_names)
            out[name] = str(tables::cobjs.get(call, name));
        return out;
    }
    uint64_t rows_written() const { return call_application_rows_written - written_before_; }

    int32_t d_ = 0;
    int32_t other_domain_ = 0;
    uint64_t written_before_ = 0;
};

// Slots in the form the classes write them, so that an object built and
// let go without a change finds nothing to write (each case puts its own
// forms over these).
const std::map<std::string, std::string> written_form = {
    {"is", "welcome"}, {"if", "a.wav b.wav"}, {"i1", "12 345 6"}, {"i2", "0"}, {"i3", "name.wav"},
    {"i4", "0"},       {"i5", "0"},           {"i6", "false"},    {"i7", "12"},       {"i8", "x"}};

// Per class: what one event changes, the slots that change shows in, and
// whether the class writes its row on every event.
TEST_F(call_app, each_class_writes_back_what_its_slot_table_says)
{
    struct case_ {
        const char* type;
        const char* account_type;
        // Slots in this class's own written form.
        std::map<std::string, std::string> own_form;
        // Builds the object on the call, lets the method change what it
        // changes (nothing when change is false), and lets it go.
        std::function<void(int32_t call, bool change)> event;
        // The slots the change is written to, with their new text.
        std::map<std::string, std::string> changed;
        bool writes_every_event;
    };
    const case_ cases[] = {
        {"attendant", "attendants", {},
         [](int32_t c, bool change) {
             attendant a(c);
             if (change) {
                 a.state = "ask_extension";
                 a.number = "";
                 a.loop_count = 3;
             }
         },
         {{"is", "ask_extension"}, {"i1", "12  6"}, {"i7", "3"}}, false},
        {"hunt", "hunts", {},
         [](int32_t c, bool change) {
             hunt h(c);
             if (change)
                 h.click_number = "5551234";
         },
         {{"i2", "5551234"}}, false},
        {"acd", "acds", {{"i7", "12.5"}},
         [](int32_t c, bool change) {
             acd q(c, 0);
             if (change) {
                 q.agent_prompt = true;
                 q.outbound_entry = 4;
             }
         },
         {{"i5", "4"}, {"i6", "true"}}, true},
        {"ivr_node", "ivrnodes", {},
         [](int32_t c, bool change) {
             ivr_node n(c);
             if (change)
                 n.input.append("7");
         },
         {{"i1", "12 345 67"}}, false},
        {"alert", "alerts", {},
         [](int32_t c, bool change) {
             alert a(c);
             if (change)
                 a.play_list = "b.wav";
         },
         {{"if", "b.wav"}}, false},
        {"caller", "extensions", {{"i1", "0"}},
         [](int32_t c, bool change) {
             caller k(c);
             if (change) {
                 k.owner = 77;
                 k.party = "bob";
             }
         },
         {{"i1", "77"}, {"i3", "bob"}}, false},
        {"mailbox", "extensions", {{"i6", "0"}},
         [](int32_t c, bool change) {
             mailbox m(c);
             if (change) {
                 m.message_id = 9;
                 m.prompts = "";
                 m.pin_failures = 1;
             }
         },
         {{"i4", "9"}, {"if", ""}, {"i6", "1"}}, false},
        {"conference", "conferences", {{"i3", "chair 12"}},
         [](int32_t c, bool change) {
             conference x(c);
             if (change) {
                 x.schedule = 0;
                 x.name_file = "n.wav";
             }
         },
         {{"i3", "chair"}, {"i6", "n.wav"}}, false},
        {"hoot", "hoots", {},
         [](int32_t c, bool change) {
             hoot x(c);
             if (change)
                 x.pending = 2;
         },
         {{"i2", "2"}}, false},
        {"orbit", "orbits", {},
         [](int32_t c, bool change) {
             orbit x(c, 0);
             if (change)
                 x.slot_i8 = "y";
         },
         {{"i8", "y"}}, false},
        {"service_flag", "srvflags", {},
         [](int32_t c, bool change) {
             service_flag x(c);
             if (change)
                 x.digits = "12";
         },
         {{"i1", "12"}}, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.type);
        const int32_t owner = account(d_, c.account_type, "800");
        std::map<std::string, std::string> slots = written_form;
        for (const auto& [slot, value] : c.own_form)
            slots[slot] = value;
        const int32_t call = call_with(owner, slots);

        // No change: nothing set, no row written (the agent group sets
        // its slots to what they were and writes the row all the same).
        const uint64_t before = rows_written();
        c.event(call, false);
        EXPECT_EQ(slots_of(call), slots);
        EXPECT_EQ(rows_written() - before, c.writes_every_event ? 1u : 0u);

        // A change: the changed slots are set, the row written once.
        c.event(call, true);
        std::map<std::string, std::string> expected = slots;
        for (const auto& [slot, value] : c.changed)
            expected[slot] = value;
        EXPECT_EQ(slots_of(call), expected);
        EXPECT_EQ(rows_written() - before, c.writes_every_event ? 2u : 1u);
    }
}

// The agent group's object sets all nine of its slots (not the orbit's
// `i8`), formatted from its fields, whatever they held.
TEST_F(call_app, the_agent_group_rewrites_all_its_slots)
{
    const int32_t group = account(d_, "acds", "700");
    const int32_t call = call_with(group, {{"is", "waiting"}, {"i4", " 42x"}, {"i5", ""}, {"i6", "yes"}, {"i7", "12.05"}});
    {
        acd q(call, 0);
        EXPECT_EQ(q.contact_row, 42);
        EXPECT_EQ(q.outbound_entry, 0);
        EXPECT_FALSE(q.agent_prompt);
        EXPECT_EQ(q.entry_time.value, 12005u);
    }
    const std::map<std::string, std::string> expected = {{"is", "waiting"}, {"if", ""}, {"i1", ""}, {"i2", ""},
                                                         {"i3", ""},        {"i4", "42"}, {"i5", "0"},
                                                         {"i6", "false"},   {"i7", "12.5"},  {"i8", ""}};
    EXPECT_EQ(slots_of(call), expected);
}

// A call that ended during the event, or that the event handed to another
// owner, is never written: its row is not made again and the new owner's
// slots stay as that owner wrote them.
TEST_F(call_app, a_removed_or_handed_on_call_is_not_written)
{
    const int32_t owner = account(d_, "attendants", "800");
    struct case_ {
        const char* what;
        std::function<void(int32_t call)> event;
    };
    const case_ cases[] = {
        {"attendant, row removed",
         [](int32_t c) {
             attendant a(c);
             a.state = "busy";
             tables::cobjs.remove(c);
         }},
        {"agent group, row removed",
         [](int32_t c) {
             acd q(c, 0);
             q.state = "rw";
             tables::cobjs.remove(c);
         }},
        {"caller, row removed",
         [](int32_t c) {
             caller k(c);
             k.kind = "cb";
             tables::cobjs.remove(c);
         }},
        {"attendant, handed on",
         [](int32_t c) {
             attendant a(c);
             a.state = "busy";
             tables::cobjs.set(c, "is", "stage1", false, false);
             a.cobj = 0;
         }},
        {"agent group, handed on",
         [](int32_t c) {
             acd q(c, 0);
             q.state = "rw";
             tables::cobjs.set(c, "is", "stage1", false, false);
             q.cobj = 0;
         }},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t call = call_with(owner, {{"is", "welcome"}});
        const uint64_t before = rows_written();
        c.event(call);
        EXPECT_EQ(rows_written(), before);
        if (std::string(c.what).find("removed") != std::string::npos)
            EXPECT_FALSE(tables::cobjs.exists(call));
        else
            EXPECT_EQ(str(tables::cobjs.get(call, "is")), "stage1");
    }
}

// The common fields: the primary leg (or the agent group's given leg) with
// its Call-ID, the owning account, the domain and settings row of each
// class.
TEST_F(call_app, objects_read_their_common_fields_from_the_row)
{
    const int32_t node = account(d_, "ivrnodes", "600");
    const int32_t call = call_with(node, {});
    const int32_t agent_leg = leg(call, "agent-2");
    {
        ivr_node n(call);
        EXPECT_EQ(n.cobj, call);
        EXPECT_EQ(str(n.call_id), "caller-1");
        EXPECT_EQ(n.account, node);
        EXPECT_EQ(n.settings_row, tables::users.get(node, "id").to_int());
        EXPECT_NE(n.settings_row, 0);
    }
    {
        acd q(call, agent_leg);
        EXPECT_EQ(q.leg, agent_leg);
        EXPECT_EQ(str(q.call_id), "agent-2");
        EXPECT_EQ(q.domain, d_);
    }
    {
        caller k(call);
        EXPECT_EQ(k.account, 0); // the caller object reads no account
        EXPECT_EQ(str(k.call_id), "caller-1");
    }
    // An attendant without an account takes the call's domain; with one,
    // the account's.
    const int32_t ownerless = call_object(other_domain_, {});
    {
        attendant a(ownerless);
        EXPECT_EQ(a.account, 0);
        EXPECT_EQ(a.domain, other_domain_);
        EXPECT_EQ(a.settings_row, 0);
        EXPECT_EQ(a.leg, 0);
        EXPECT_EQ(str(a.call_id), "");
    }
    const int32_t other_attendant = account(d_, "attendants", "801");
    tables::cobjs.set(ownerless, "iu", shared_string(other_attendant), false, false);
    {
        attendant a(ownerless);
        EXPECT_EQ(a.domain, d_);
        EXPECT_NE(a.settings_row, 0);
    }
}

// The attendant's packed `i1` and its state word read back as written;
// slots holding other text read as 0 or empty.
TEST_F(call_app, packed_and_garbled_slots_read_back)
{
    const int32_t owner = account(d_, "attendants", "800");
    struct case_ {
        const char* is;
        const char* i1;
        const char* i7;
        // state, target account, number, alias, loop count as read
        const char* state;
        int32_t target;
        const char* number;
        int32_t alias;
        int32_t loops;
        // `is` and `i1` after an event that changed nothing
        const char* is_after;
        const char* i1_after;
    };
    const case_ cases[] = {
        {"welcome", "12  6", "2", "welcome", 12, "", 6, 2, "welcome", "12  6"},
        {"ask_extension extra", "3 55 1 9", "0", "ask_extension", 3, "55 1", 9, 0, "ask_extension", "3 55 1 9"},
        {"", "", "", "", 0, "", 0, 0, "", "0  0"},
        {"  ", "x y", "many", "", 0, "", 0, 0, "", "0  0"},
        {"\x01\xff", "7", "-3", "\x01\xff", 7, "", 0, -3, "\x01\xff", "7  0"},
        {"ok", "4 five", "99999999999", "ok", 4, "", 0, 1215752191, "ok", "4  0"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.is) + "|" + c.i1);
        const int32_t call = call_with(owner, {{"is", c.is}, {"i1", c.i1}, {"i7", c.i7}});
        {
            attendant a(call);
            EXPECT_EQ(str(a.state), c.state);
            EXPECT_EQ(a.target_account, c.target);
            EXPECT_EQ(str(a.number), c.number);
            EXPECT_EQ(a.alias, c.alias);
            EXPECT_EQ(a.loop_count, c.loops);
        }
        EXPECT_EQ(str(tables::cobjs.get(call, "is")), c.is_after);
        EXPECT_EQ(str(tables::cobjs.get(call, "i1")), c.i1_after);
    }
    // Written with an empty middle field, read back the same.
    for (const char* number : {"", "5", "5 6", " "}) {
        SCOPED_TRACE(std::string("number '") + number + "'");
        const attendant_target back = read_attendant_target(write_attendant_target({21, number, 8}));
        EXPECT_EQ(back.target_account, 21);
        EXPECT_EQ(str(back.number), number);
        EXPECT_EQ(back.alias, 8);
    }
}

// Named call timers as the applications use them: a name armed again
// replaces the earlier timer, clearing the call's timers spares a kept
// one, and a timer of a call that went away only logs.
TEST_F(call_app, named_timers_replace_keep_and_outlive_their_call)
{
    const int32_t owner = account(d_, "attendants", "800");
    const int32_t call = call_with(owner, {{"type", "attendant"}});
    set_call_timer(call, 1000, "wait", "first");
    set_call_timer(call, 2000, "wait", "second");
    set_leg_timer(call, tables::cobjs.get(call, "leg").to_int(), 3000, "keep", "kept", true);
    EXPECT_EQ(queued(), 2u);
    fire_next();
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.end()),
              std::vector<std::string>{"attendant_on_timeout " + num(call) + " wait second"});

    set_call_timer(call, 1000, "operator", "");
    clear_call_timers(call, false);
    EXPECT_EQ(queued(), 1u); // the kept one
    seen.clear();

    test_support::log_capture log(log_category_general, 2);
    const int32_t kept_id = call_timers.first_of_call(call)->id;
    tables::cobjs.remove(call);
    fire_next();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(log.has("2 Call object callback " + std::to_string(kept_id) + " could not be executed")) << log.all();
}

} // namespace call_app_test_cpp
