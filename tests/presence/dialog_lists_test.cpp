#include "presence/dialog_lists.h"

#include <gtest/gtest.h>

#include <functional>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "db/schema.h"
#include "dialog_fixture.h"

namespace dialog_lists_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

using dialog_lists = dialog_fixture;

// "id state dir cid | remote display, identity, target, tag | local ... | user
// rendering resume", the fields a busy lamp shows.
std::string describe(const dialog_list_entry& e, int32_t user_base)
{
    static const char* const states[] = {"trying", "early", "confirmed", "terminated"};
    auto party = [](const dialog_party& p) {
        return str(p.display) + "," + str(p.identity) + "," + str(p.target) + "," + str(p.tag);
    };
    return str(e.id) + " " + states[e.state] + " " + str(e.dir) + " " + str(e.cid) + " | " + party(e.remote) +
           " | " + party(e.local) + " | " + (e.user ? (e.user == user_base ? "self" : id(e.user)) : "0") +
           (e.rendering ? "" : " held") + (e.resume ? " resumed" : "");
}

std::vector<std::string> build(int32_t domain, int32_t account)
{
    dialog_list list;
    list.version = 9;
    list.entries.push_back(dialog_list_entry{});
    list.body = "stale";
    dialog_state_for_account_type(domain, account, list);
    EXPECT_EQ(list.version, 9);
    EXPECT_TRUE(list.body.empty());
    std::vector<std::string> out;
    for (const dialog_list_entry& e : list.entries)
        out.push_back(describe(e, account));
    return out;
}

TEST_F(dialog_lists, an_extension_shows_ringing_calls_first_and_busy_calls_after)
{
    const std::string caller = "\"Bob\" <sip:40@pbx.example.org:5070;transport=tcp>;tag=r1";
    const int32_t busy = add_call({{"type", "extcall"}, {"from", "<sip:12@example.com>;tag=l0"},
                                   {"to", "<sip:555@example.com>;tag=r0"}});
    const int32_t busy_leg = add_leg(busy, {{"ext", id(a12_)}, {"state", "connected"}, {"inbound", "true"},
                                            {"cid", "c0"}});
    const int32_t ring = add_call({{"type", "attendant"}, {"is", "ringing"}, {"from", caller},
                                   {"to", "<sip:12@example.com>;tag=l1"}});
    const int32_t ring_leg = add_leg(ring, {{"ext", id(a12_)}, {"state", "alerting"}, {"inbound", "false"},
                                            {"cid", "c1"}});
    const std::string b = id(busy), r = id(ring);
    const std::string busy_text =
        b + " confirmed initiator c0 | ,sip:12@example.com,,l0 | ,sip:555@example.com,,r0 | 0";
    const std::string ring_front = r + " early recipient c1 | Bob,sip:40@pbx.example.org:5070;transport=tcp,"
                                       "sip:*8712@pbx.example.org:5070;transport=tcp,r1 | ,sip:12@example.com,,l1 | self";
    const std::string ring_answered =
        r + " confirmed recipient c1 | Bob,sip:40@pbx.example.org:5070;transport=tcp,,r1 | ,sip:12@example.com,,l1 | 0";
    EXPECT_EQ(build(domain_, a12_), (std::vector<std::string>{ring_front, busy_text}));

    // Answered: confirmed, at the end.
    tables::cobjs.set(ring, "is", "connected", false, false);
    tables::legs.set(ring_leg, "state", "connected", false, false);
    EXPECT_EQ(build(domain_, a12_), (std::vector<std::string>{busy_text, ring_answered}));

    // Held, then resumed.
    tables::legs.set(busy_leg, "state", "holding", false, false);
    EXPECT_EQ(build(domain_, a12_), (std::vector<std::string>{busy_text + " held", ring_answered}));
    tables::legs.set(busy_leg, "state", "connected", false, false);
    tables::legs.set(busy_leg, "prevstate", "holding", false, false);
    EXPECT_EQ(build(domain_, a12_), (std::vector<std::string>{busy_text + " resumed", ring_answered}));

    // Do-not-disturb hides every call behind one confirmed dialog.
    dnd_on = true;
    EXPECT_EQ(build(domain_, a12_), std::vector<std::string>{"dnd confirmed   | Do Not Disturb,,, | ,,, | 0"});
}

TEST_F(dialog_lists, an_extension_blinks_for_group_calls_as_the_group_says)
{
    const int32_t hunt = add_account(domain_, "hunts", "hg");
    const int32_t acd = add_account(domain_, "acds", "ag");
    struct case_ {
        const char* name;
        const char* type;
        int32_t owner;
        const char* blink;
        const char* is;
        const char* leg_state;
        const char* inbound;
        const char* expected; // state and place
    };
    const case_ cases[] = {
        {"hunt, blink on, ringing", "hunt", hunt, "true", "stage1", "alerting", "false", "early front"},
        {"hunt, blink off", "hunt", hunt, "", "stage1", "alerting", "false", "confirmed end"},
        {"hunt, connected", "hunt", hunt, "true", "connected", "connected", "false", "confirmed end"},
        {"agent, blink on, ringing", "acd", acd, "true", "ringing", "alerting", "false", "early front"},
        {"agent, blink on, not ringing", "acd", acd, "true", "connected", "connected", "false", "confirmed end"},
        {"agent, blink off", "acd", acd, "false", "ringing", "alerting", "false", "confirmed end"},
        {"own outgoing call ringing", "extcall", 0, "", "", "ringback", "true", "early end"},
        {"own call from a group", "hunt", hunt, "true", "stage1", "alerting", "true", "confirmed end"},
        {"call of the system's own", "caller", 0, "", "", "connected", "false", "none"},
    };
    for (const case_& c : cases) {
        tables::cobjs.clear();
        tables::legs.clear();
        set_account_setting(hunt, "ext_blink", c.blink);
        set_account_setting(acd, "ext_blink", c.blink);
        const int32_t other = add_call({{"type", "extcall"}, {"to", "<sip:9@x>"}});
        add_leg(other, {{"ext", id(a12_)}, {"state", "connected"}});
        const int32_t call = add_call({{"type", c.type}, {"iu", c.owner ? id(c.owner) : ""}, {"is", c.is},
                                       {"from", "<sip:7@example.com>"}, {"to", "<sip:12@example.com>"}});
        add_leg(call, {{"ext", id(a12_)}, {"state", c.leg_state}, {"inbound", c.inbound}});
        dialog_list list;
        dialog_state_extension(domain_, a12_, list);
        std::string got = "none";
        for (size_t i = 0; i < list.entries.size(); ++i)
            if (list.entries[i].id.equals(shared_string(call))) {
                const dialog_list_entry& e = list.entries[i];
                got = std::string(e.state == dialog_early ? "early" : "confirmed") + (i == 0 ? " front" : " end");
                const bool target = !e.remote.target.empty();
                EXPECT_EQ(target, c.inbound[0] == 'f' && e.state == dialog_early) << c.name;
                if (target) {
                    EXPECT_EQ(str(e.remote.target), "sip:*8712@example.com") << c.name;
                }
                EXPECT_EQ(e.user, e.state == dialog_early ? a12_ : 0) << c.name;
            }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(dialog_lists, two_legs_of_one_call_give_one_entry_from_the_higher_leg)
{
    const int32_t call = add_call({{"type", "attendant"}, {"is", "ringing"}, {"from", "<sip:7@example.com>"}});
    add_leg(call, {{"ext", id(a12_)}, {"state", "connected"}, {"inbound", "true"}, {"cid", "first"}});
    add_leg(call, {{"ext", id(a12_)}, {"state", "alerting"}, {"inbound", "false"}, {"cid", "second"}});
    add_leg(call, {{"ext", id(a12_)}, {"state", "terminated"}, {"inbound", "true"}, {"cid", "ended"}});
    dialog_list list;
    dialog_state_extension(domain_, a12_, list);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(str(list.entries[0].cid), "second");
    EXPECT_EQ(list.entries[0].state, dialog_early);
    EXPECT_EQ(str(list.entries[0].dir), "recipient");
}

TEST_F(dialog_lists, each_kind_of_account_builds_its_list)
{
    const std::string d = "example.com";
    struct case_ {
        const char* name;
        std::function<int32_t()> setup; // makes the account and its calls
        std::vector<std::string> expected;
    };
    // Calls owned by the account, with leg "c<n>" Call-IDs.
    auto owned = [&](int32_t account, const std::string& is, const std::string& ss, const std::string& n) {
        const int32_t call = add_call({{"iu", id(account)}, {"is", is}, {"ss", ss},
                                       {"from", "\"C" + n + "\" <sip:" + n + "@caller.org>;tag=f" + n},
                                       {"to", "<sip:g@example.com>;tag=t" + n}});
        add_leg(call, {{"cid", "c" + n}, {"state", "connected"}});
        return call;
    };
    int32_t c1 = 0, c2 = 0, c3 = 0;
    auto row = [&](int32_t call, const std::string& state, const std::string& target, const std::string& tail) {
        const std::string n = str(tables::legs.get(tables::cobjs.get(call, "leg").to_int(), "cid")).substr(1);
        return id(call) + " " + state + " recipient c" + n + " | C" + n + ",sip:" + n + "@caller.org," + target +
               ",f" + n + " | ,sip:g@example.com,,t" + n + " | " + tail;
    };
    const case_ cases[] = {
        {"agent group",
         [&] {
             const int32_t a = add_account(domain_, "acds", "ag");
             c1 = owned(a, "waiting", "", "1");
             c2 = owned(a, "ringing", "", "2");
             c3 = owned(a, "connected", "", "3");
             return a;
         },
         {}},
        {"hunt group",
         [&] {
             const int32_t a = add_account(domain_, "hunts", "hg");
             c1 = owned(a, "connected", "10.500", "1");
             c2 = owned(a, "stage1", "9.999", "2");
             c3 = owned(a, "stage0", "10.50", "3");
             return a;
         },
         {}},
        {"attendant",
         [&] {
             const int32_t a = add_account(domain_, "attendants", "aa");
             c1 = owned(a, "", "", "1");
             return a;
         },
         {}},
        {"orbit",
         [&] {
             const int32_t a = add_account(domain_, "orbits", "po");
             c1 = owned(a, "", "", "1");
             c2 = owned(a, "", "", "2");
             return a;
         },
         {}},
    };
    for (const case_& c : cases) {
        tables::cobjs.clear();
        tables::legs.clear();
        const int32_t account = c.setup();
        std::vector<std::string> expected;
        const std::string name = c.name;
        if (name == "agent group")
            expected = {row(c2, "early", "sip:*87ag@example.com", "self"), row(c1, "confirmed", "", "0 held"),
                        row(c3, "confirmed", "", "0")};
        else if (name == "hunt group")
            expected = {row(c2, "early", "sip:*87hg@example.com", "self"),
                        row(c3, "early", "sip:*87hg@example.com", "self"),
                        row(c1, "confirmed", "sip:*87hg@example.com", "self")};
        else if (name == "attendant")
            expected = {row(c1, "early", "sip:*87aa@caller.org", "self")};
        else if (name == "orbit")
            expected = {row(c1, "early", "sip:*88po@example.com", "self")};
        EXPECT_EQ(build(domain_, account), expected) << c.name;
    }
}

TEST_F(dialog_lists, rooms_nodes_lines_flags_and_paging_groups)
{
    // Conference: every caller, or one dialog of the room for a
    // "scheduled" or "call" room.
    const int32_t room = add_account(domain_, "conferences", "700", {{"name", "Board"}});
    const int32_t r1 = add_call({{"iu", id(room)}, {"from", "\"Ann\" <sip:41@example.com>;tag=x"}});
    const int32_t r2 = add_call({{"iu", id(room)}, {"from", "<sip:42@example.com>;tag=y"}});
    const std::string room_party = str(account_display_name(room)) + "," + str(account_uri(room)) + ",,";
    EXPECT_EQ(build(domain_, room), (std::vector<std::string>{
                                        id(r1) + " confirmed   | Ann,sip:41@example.com,, | " + room_party + " | 0",
                                        id(r2) + " confirmed   | ,sip:42@example.com,, | " + room_party + " | 0"}));
    for (const char* type : {"scheduled", "call"}) {
        set_account_setting(room, "type", type);
        EXPECT_EQ(build(domain_, room),
                  std::vector<std::string>{id(r1) + " confirmed   | " + room_party + " | " + room_party + " | 0"})
            << type;
    }
    tables::cobjs.clear();
    EXPECT_TRUE(build(domain_, room).empty());

    // IVR node: calls whose leg has a Call-ID; connected ones confirmed.
    const int32_t node = add_account(domain_, "ivrnodes", "ivr");
    const int32_t n1 = add_call({{"iu", id(node)}, {"state", "connected"}, {"from", "<sip:1@a>;tag=1"},
                                 {"to", "<sip:ivr@example.com>;tag=2"}});
    add_leg(n1, {{"cid", "n1"}, {"inbound", "true"}});
    const int32_t n2 = add_call({{"iu", id(node)}, {"state", "ringing"}, {"from", "<sip:3@a>"}});
    add_leg(n2, {{"cid", "n2"}, {"inbound", "false"}});
    const int32_t n3 = add_call({{"iu", id(node)}, {"state", "connected"}});
    add_leg(n3, {{"cid", ""}});
    EXPECT_EQ(build(domain_, node),
              (std::vector<std::string>{id(n1) + " confirmed recipient n1 | ,sip:1@a,, | ,sip:ivr@example.com,, | self",
                                        id(n2) + " early initiator n2 | ,sip:3@a,, | ,,, | self"}));

    // CO line: the leg named by its row, by leg id, from and to swapped.
    const int32_t line = add_account(domain_, "colines", "co1");
    const int32_t seized = add_call({});
    const int32_t leg = add_leg(seized, {{"state", "alerting"}, {"inbound", "false"}, {"cid", "co"},
                                         {"from", "<sip:co1@example.com>;tag=a"}, {"to", "<sip:0301@trunk>;tag=b"}});
    EXPECT_TRUE(build(domain_, line).empty());
    tables::colines.set(tables::users.get(line, "id").to_int(), "leg", shared_string(leg), false, false);
    EXPECT_EQ(build(domain_, line), std::vector<std::string>{id(leg) + " early recipient co | ,sip:0301@trunk,,b | "
                                                                       ",sip:co1@example.com,,a | self"});

    // Service flag: one dialog "1" while it is on.
    const int32_t flag = add_account(domain_, "srvflags", "sf");
    const std::string flag_party = str(account_display_name(flag)) + "," + str(account_uri(flag)) + ",,";
    EXPECT_TRUE(build(domain_, flag).empty());
    service_flag = "true";
    EXPECT_EQ(build(domain_, flag),
              std::vector<std::string>{"1 confirmed   | " + flag_party + " | " + flag_party + " | 0"});

    // Paging group: one dialog while it owns a call object.
    const int32_t hoot = add_account(domain_, "hoots", "pg");
    const std::string hoot_party = str(account_display_name(hoot)) + "," + str(account_uri(hoot)) + ",,";
    EXPECT_TRUE(build(domain_, hoot).empty());
    const int32_t page = add_call({{"iu", id(hoot)}});
    add_call({{"iu", id(hoot)}});
    EXPECT_EQ(build(domain_, hoot),
              std::vector<std::string>{id(page) + " confirmed   | " + hoot_party + " | " + hoot_party + " | 0"});

    // A type without builder leaves the list as it was.
    const int32_t card = add_account(domain_, "callingcards", "cc");
    dialog_list untouched;
    untouched.entries.push_back(dialog_list_entry{});
    dialog_state_for_account_type(domain_, card, untouched);
    EXPECT_EQ(untouched.entries.size(), 1u);
}

} // namespace

} // namespace dialog_lists_test_cpp
