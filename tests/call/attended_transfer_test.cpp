/*
 * Runs attended_transfer on two calls of one user and compares the messages posted to the
 * control-to-server queue, and the rows left in the tables, with what the leg states call for.
 * SetUp builds the rows and then empties the queue and the list of recorded hook lines, so a test
 * sees the effects of its own steps. A test changes rows to select an outcome, starts the transfer
 * directly or through the wired handle_refer, and drains the queue once it is done. Messages are
 * read by position and their fields by tag number, so the order of the posts is part of what is
 * checked.
 */
#include "call/routing/attended_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bus/incall_msgs.h"
#include "call/incall_ctrl.h"
#include "call/hold_transfer.h"
#include "call/wiring.h"
#include "core/logging.h"
#include "routing_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/ws_neighbours.h"

namespace attended_transfer_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

// Message types of the control-to-server queue that a transfer posts.
constexpr int msg_refer_response = 39;
// Literal numbers, so a type renumbered on the posting side shows up as a failing type list here.
constexpr int msg_move_state = 36;
constexpr int msg_dialog_state = 63;
constexpr int msg_set_moh = 67;
constexpr int msg_connect = 10;
constexpr int msg_dialog_cid = 60;
constexpr int msg_reinvite = 56;

// Columns and message fields hold text, so ids pass through here before they are written to a row
// or compared with one.
std::string num(int32_t v) { return std::to_string(v); }

// The user (extension 201) has two calls. Call 1: an outside party A (port
// 11) and the user's leg (port 12). Call 2: the user's leg (port 21) and a
// party B (port 22). The test sets the leg states.
class attended_transfer_test : public routing_fixture {
protected:
    // The leg states carry the meaning: leg 12 is holding and leg 21 is connected, which tells the
    // transfer which side is held. With both of them connected, and a party on each side, the
    // transfer is refused because no destination can be determined.
    void SetUp() override
    {
        routing_fixture::SetUp();
        // The hook just notes its argument, so a test can tell from "announcement <call>" that the
        // refresh ran and for which call.
        call_control.mailbox_announcement_state = [](int32_t call) { record("announcement " + num(call)); };
        domain_ = domain("example.com");
        user_ = extension(domain_, "201");
        trunk_ = trunk(domain_);
        call1_ = call_object(domain_, {{"from", "\"A\" <sip:+15550001@example.com>"}, {"to", "<sip:201@example.com>"}});
        a_ = leg(call1_, {{"id", "11"}, {"cid", "a@host"}, {"trunk", num(trunk_)}, {"domain", num(domain_)},
                          {"state", "onhold"}});
        leg1_ = leg(call1_, {{"id", "12"}, {"cid", "u1@host"}, {"ext", num(user_)}, {"domain", num(domain_)},
                             {"state", "holding"}});
        // Call and leg refer to each other, so the primary leg is filled in last: the leg needs
        // the call's id for its ref, and its own id is known once its row exists.
        set_row(tables::cobjs, call1_, {{"leg", num(a_)}});
        call2_ = call_object(domain_, {{"from", "<sip:201@example.com>"}, {"to", "<sip:+15550002@example.com>"}});
        leg2_ = leg(call2_, {{"id", "21"}, {"cid", "u2@host"}, {"ext", num(user_)}, {"domain", num(domain_)},
                             {"state", "connected"}});
        b_ = leg(call2_, {{"id", "22"}, {"cid", "b@host"}, {"trunk", num(trunk_)}, {"domain", num(domain_)},
                          {"state", "connected"}});
        // Here the user's own leg is the primary one, while in call 1 it is the outside party, so
        // the tests meet the user in both positions.
        set_row(tables::cobjs, call2_, {{"leg", num(leg2_)}});
        // Leaves both logs empty, so index 0 of a later drain is the first message posted after
        // SetUp.
        drain();
        calls.clear();
    }

    // The call folder's wiring, with hangups and REFER answers on the
    // queue; the web hooks that wire_call replaces come back with the test.
    void wire_refer_front_end()
    {
        wire_call();
    }

    test_support::seam_override<ws_command_neighbours> saved_ws_{ws_neighbours};

public:
    // Reduces the messages to their types, so one assertion covers both their number and their
    // order. Tests assert this list before they index into the messages, because sent[7] on a
    // shorter vector would be undefined.
    static std::vector<int> types(const std::vector<bus_message>& messages)
    {
        std::vector<int> out;
        for (const bus_message& m : messages)
            out.push_back(m.type);
        return out;
    }

    // Public because the prepare functions of the refusal cases reach these through a reference to
    // the fixture class, which a derived test may not do with protected members. Each SetUp
    // assigns them anew, so an id must be read after the last SetUp.
    int32_t domain_ = 0, user_ = 0, trunk_ = 0;
    int32_t call1_ = 0, a_ = 0, leg1_ = 0, call2_ = 0, leg2_ = 0, b_ = 0;
};

} // namespace

// B has answered, so neither old call is kept for the two parties: both legs get the ref of a new
// call with B as its primary leg, and the user's two legs end with 486.
TEST_F(attended_transfer_test, held_party_and_answered_target_meet_in_a_copy_of_the_surviving_call)
{
    // Each hangup of one of the user's legs shows on the user's busy lamp
    // as it happens, which notes the cdrid both calls carry by then.
    static int32_t watched[2];
    // Static because the lambda below captures nothing and could not reach a local array. The ids
    // are assigned rather than given as initialisers, since a static initialiser runs once per
    // process and a repeated test would keep the old ids.
    watched[0] = call1_, watched[1] = call2_;
    const presence_watch lamps{[](int32_t account) {
                                   record("lamp " + num(account) + " cdrid " +
                                          str(tables::cobjs.get(watched[0], "cdrid")) + " " +
                                          str(tables::cobjs.get(watched[1], "cdrid")));
                               },
                               nullptr};
    // Port 12 and handle 7 identify the REFER to answer; both come back in the first message,
    // under tags 19 and 36.
    attended_transfer(call1_, leg1_, call2_, leg2_, ss("12"), 7);
    std::vector<std::string> lamps_seen;
    for (const std::string& line : calls)
        if (line.rfind("lamp", 0) == 0)
            lamps_seen.push_back(line);
    // Both lines show u2@host twice, so call 1 must have received the cdrid of call 2 before the
    // first of the user's legs was hung up. A later copy would show an empty value in the first
    // line.
    const std::string both = "lamp " + num(user_) + " cdrid u2@host u2@host";
    EXPECT_EQ(lamps_seen, (std::vector<std::string>{both, both}));

    const std::vector<bus_message> sent = drain();
    // The REFER is answered first, and the port state moves before the user's legs are told to
    // end. Only then come the music on hold for B, the joining of ports 22 and 11, and the new
    // identities for both sides.
    ASSERT_EQ(types(sent), (std::vector<int>{msg_refer_response, msg_move_state, msg_dialog_state, msg_dialog_state,
                                             msg_set_moh, msg_connect, msg_dialog_cid, msg_reinvite}));
    EXPECT_EQ(sent[0].get(19), "12");
    EXPECT_EQ(sent[0].get(36), "7");
    EXPECT_EQ(sent[0].get(26), "202");
    EXPECT_EQ(sent[0].get(51), "Accepted");
    // The held party's port takes over the state of the user's port in call 2.
    EXPECT_EQ(sent[1].get(57), "21");
    EXPECT_EQ(sent[1].get(144), "11");
    // The user's leg in call 2 first, then the rest of call 1: both 486.
    EXPECT_EQ(sent[2].get(19), "21");
    EXPECT_EQ(sent[3].get(19), "12");
    EXPECT_EQ(column(tables::legs, leg2_, "code"), "486");
    EXPECT_EQ(column(tables::legs, leg1_, "code"), "486");
    EXPECT_EQ(sent[4].get(19), "22");
    // Tag 19 occurs twice in this message, once per port to be joined, so all() is needed to see
    // both; the surviving party's port comes first.
    EXPECT_EQ(sent[5].all(19), (std::vector<std::string>{"22", "11"}));
    EXPECT_EQ(sent[6].get(19), "11");
    // Each party is shown the other one: port 11 gets the To of call 2, and port 22 below gets the
    // From of call 1.
    EXPECT_EQ(sent[6].get(17), "<sip:+15550002@example.com>");
    EXPECT_EQ(sent[7].get(19), "22");
    EXPECT_EQ(sent[7].get(17), "\"A\" <sip:+15550001@example.com>");

    EXPECT_EQ(column(tables::cobjs, call1_, "cdrid"), "u2@host");
    EXPECT_EQ(column(tables::cobjs, call2_, "cdrid"), "u2@host");
    // The transfer does not hand back the new call's id, so it is taken from B's ref. If B had no
    // ref, std::stoi would throw and fail the test.
    const int32_t joined = std::stoi(column(tables::legs, b_, "ref"));
    EXPECT_NE(joined, call1_);
    EXPECT_NE(joined, call2_);
    EXPECT_EQ(column(tables::legs, a_, "ref"), num(joined));
    EXPECT_EQ(column(tables::cobjs, joined, "leg"), num(b_));
    EXPECT_EQ(column(tables::cobjs, joined, "to"), "<sip:+15550002@example.com>");
    EXPECT_EQ(column(tables::cobjs, joined, "cdrid"), "u2@host");
    // With B moved away and the user's leg ended, call 2 has no primary leg left.
    EXPECT_EQ(column(tables::cobjs, call2_, "leg"), "");
    EXPECT_EQ(column(tables::legs, a_, "state"), "connected");
    EXPECT_EQ(column(tables::legs, b_, "state"), "connected");
    EXPECT_EQ(column(tables::legs, leg1_, "state"), "terminated");
    EXPECT_EQ(column(tables::legs, leg2_, "state"), "terminated");
}

// The two calls are passed the other way round, yet the state still moves from port 21 to port 11:
// the direction follows from the leg states, not from the argument order. As B is still ringing, A
// joins call 2 itself and no music or connect message is posted.
TEST_F(attended_transfer_test, a_ringing_target_stays_in_the_surviving_call_with_the_held_caller_identity)
{
    // The REFER comes on the consultation call; the held call is call 2 here.
    set_row(tables::legs, b_, {{"state", "alerting"}});
    set_row(tables::legs, leg2_, {{"state", "connected"}});
    attended_transfer(call2_, leg2_, call1_, leg1_, ss("21"), 3);

    const std::vector<bus_message> sent = drain();
    ASSERT_EQ(types(sent), (std::vector<int>{msg_refer_response, msg_move_state, msg_dialog_state, msg_dialog_state,
                                             msg_dialog_cid, msg_reinvite}));
    EXPECT_EQ(sent[1].get(57), "21");
    EXPECT_EQ(sent[1].get(144), "11");
    EXPECT_EQ(column(tables::legs, a_, "ref"), num(call2_));
    EXPECT_EQ(column(tables::legs, b_, "ref"), num(call2_));
    // R took the user's place as the primary leg.
    EXPECT_EQ(column(tables::cobjs, call2_, "leg"), num(a_));
    // This From held the user's own address; it is overwritten with that of A, who now stands in
    // the user's place towards B.
    EXPECT_EQ(column(tables::cobjs, call2_, "from"), "\"A\" <sip:+15550001@example.com>");
    EXPECT_EQ(column(tables::legs, b_, "state"), "alerting");
    EXPECT_EQ(column(tables::legs, a_, "state"), "connected");
    // The two calls made by SetUp and no third one: a ringing target gets no copy of its call.
    EXPECT_EQ(tables::cobjs.count(ss("domain"), ss(num(domain_))), 2);
}

TEST_F(attended_transfer_test, a_party_moves_into_the_mailbox_call_and_the_announcement_state_is_refreshed)
{
    // Call 1 is the user listening to voicemail: the user's leg is its only leg.
    tables::legs.remove(a_);
    // The primary leg still named A, whose row has just been removed, so it has to point to the
    // user's leg.
    set_row(tables::cobjs, call1_, {{"type", "mailbox"}, {"leg", num(leg1_)}});
    // Both of the user's legs are connected now. With a party on each side that would be refused,
    // but B is the sole party here, so it is clear who moves and no held leg is needed.
    set_row(tables::legs, leg1_, {{"state", "connected"}});
    attended_transfer(call1_, leg1_, call2_, leg2_, shared_string(), 0);

    const std::vector<bus_message> sent = drain();
    // No REFER to answer from the web client.
    ASSERT_EQ(types(sent), (std::vector<int>{msg_move_state, msg_dialog_state, msg_dialog_state}));
    EXPECT_EQ(sent[0].get(57), "12");
    EXPECT_EQ(sent[0].get(144), "22");
    EXPECT_EQ(column(tables::legs, b_, "ref"), num(call1_));
    EXPECT_EQ(column(tables::cobjs, call1_, "leg"), num(b_));
    // Call 1 survives this time, so the cdrid is the Call-ID of the user's leg there and not
    // u2@host as in the first test.
    EXPECT_EQ(column(tables::cobjs, call1_, "cdrid"), "u1@host");
    EXPECT_EQ(column(tables::legs, leg2_, "state"), "terminated");
    std::vector<std::string> announcements;
    for (const std::string& line : calls)
        if (line.rfind("announcement", 0) == 0)
            announcements.push_back(line);
    EXPECT_EQ(announcements, (std::vector<std::string>{"announcement " + num(call1_)}));
}

TEST_F(attended_transfer_test, refusals_answer_only_the_refer_and_change_nothing)
{
    struct refusal {
        const char* name;
        // Takes the fixture as an argument because the table is built once while the row ids
        // change with each SetUp; the ids must be read when the case runs.
        std::function<void(attended_transfer_test&)> prepare;
        int32_t leg1_offset; // 0: leg 1 itself; else a leg id that does not exist
        const char* log_line;
        int code;
    };
    const std::vector<refusal> cases = {
        {"missing leg", [](attended_transfer_test&) {}, 1000, "4 Attended transfer requires two legs", 404},
        {"no party on either side",
         [](attended_transfer_test& t) {
             // A terminated leg does not count as a party, so ending both leaves the transfer with
             // nobody to connect although the rows still exist.
             t.set_row(tables::legs, t.a_, {{"state", "terminated"}});
             t.set_row(tables::legs, t.b_, {{"state", "terminated"}});
         },
         0, "4 Attended transfer requires at least one party", 404},
        {"neither user leg holding",
         [](attended_transfer_test& t) { t.set_row(tables::legs, t.leg1_, {{"state", "connected"}}); }, 0,
         "4 Attended transfer cannot determine transfer destination 1=connected 2=connected", 404},
        {"replaced dialog of another account",
         [](attended_transfer_test& t) {
             // Extension 202 is in the same domain, so sharing a domain is not enough: the
             // replaced leg must belong to the same account.
             t.set_row(tables::legs, t.leg2_, {{"ext", num(t.extension(t.domain_, "202"))}});
         },
         0, "4 Attended transfer not allowed for u2@host", 403},
        {"replaced call in another domain",
         [](attended_transfer_test& t) {
             // Only the call row changes its domain; the leg keeps its extension and its own
             // domain, so the refusal has to come from the call's row.
             t.set_row(tables::cobjs, t.call2_, {{"domain", num(t.domain("other.example"))}});
         },
         0, "4 Attended transfer not allowed for u2@host", 403},
        {"a trunk leg refers a call of another trunk",
         [](attended_transfer_test& t) {
             // Without an extension the trunk is what identifies both legs. The second trunk is in
             // the same domain and still counts as foreign.
             t.set_row(tables::legs, t.leg1_, {{"ext", ""}, {"trunk", num(t.trunk_)}});
             t.set_row(tables::legs, t.leg2_, {{"ext", ""}, {"trunk", num(t.trunk(t.domain_))}});
         },
         0, "4 Attended transfer not allowed for u2@host", 403},
    };
    for (const refusal& c : cases) {
        for (const bool with_refer : {true, false}) {
            // gtest calls SetUp once per test, so each run renews the rows by hand; otherwise a
            // leg ended by one case would stay ended in the next. TearDown comes first to close
            // the SetUp already done, and gtest's own TearDown closes the last one.
            TearDown();
            SetUp();
            test_support::log_capture log(log_category_sip, 4);
            c.prepare(*this);
            // A non-zero entry replaces the id outright and is not added to leg1_: the first case
            // passes 1000.
            const int32_t leg1 = c.leg1_offset ? c.leg1_offset : leg1_;
            attended_transfer(call1_, leg1, call2_, leg2_, with_refer ? ss("12") : shared_string(), with_refer ? 9 : 0);

            const std::vector<bus_message> sent = drain();
            if (with_refer) {
                ASSERT_EQ(types(sent), std::vector<int>{msg_refer_response}) << c.name;
                EXPECT_EQ(sent[0].get(26), std::to_string(c.code)) << c.name;
                EXPECT_EQ(sent[0].get(51), c.code == 403 ? "Forbidden" : "Not Found") << c.name;
            } else {
                // Without a REFER there is nobody to answer, so the log line is the one trace of
                // the refusal.
                EXPECT_TRUE(sent.empty()) << c.name;
            }
            EXPECT_TRUE(log.has(c.log_line)) << c.name << "\n" << log.all();
            EXPECT_EQ(column(tables::cobjs, call1_, "cdrid"), "") << c.name;
            EXPECT_EQ(column(tables::cobjs, call2_, "cdrid"), "") << c.name;
            EXPECT_EQ(column(tables::legs, a_, "ref"), num(call1_)) << c.name;
            EXPECT_EQ(column(tables::legs, b_, "ref"), num(call2_)) << c.name;
            // Checked for leg2_ because no case touches its state, whereas one case ends a_ and b_
            // itself while preparing.
            EXPECT_NE(column(tables::legs, leg2_, "state"), "terminated") << c.name;
            for (const std::string& line : calls)
                EXPECT_EQ(line.rfind("announcement", 0), std::string::npos) << c.name;
        }
    }
}

// Counterpart of the last refusal: with the same trunk on both legs the answer is 202 instead of
// 403.
TEST_F(attended_transfer_test, a_trunk_user_may_join_two_calls_of_its_own_trunk)
{
    set_row(tables::legs, leg1_, {{"ext", ""}, {"trunk", num(trunk_)}});
    set_row(tables::legs, leg2_, {{"ext", ""}, {"trunk", num(trunk_)}});
    attended_transfer(call1_, leg1_, call2_, leg2_, ss("12"), 7);
    const std::vector<bus_message> sent = drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].get(26), "202");
    EXPECT_EQ(column(tables::legs, leg2_, "state"), "terminated");
}

// Decoded, the Replaces value reads u2@host;to-tag=1;from-tag=2. The part before the first
// semicolon is the Call-ID of leg 21, which is how handle_refer finds the second call, while port
// 12 names the first.
TEST_F(attended_transfer_test, the_wired_refer_with_replaces_reaches_the_transfer)
{
    wire_refer_front_end();

    refer_request refer;
    refer.port = ss("12");
    refer.handle = 5;
    refer.refer_to = ss("<sip:+15550002@example.com?Replaces=u2%40host%3Bto-tag%3D1%3Bfrom-tag%3D2>");
    handle_refer(refer);

    const std::vector<bus_message> sent = drain();
    // Guards the two indexes below; the full sequence is covered by the first test.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, msg_refer_response);
    EXPECT_EQ(sent[0].get(26), "202");
    EXPECT_EQ(sent[1].type, msg_move_state);
    EXPECT_EQ(column(tables::cobjs, call1_, "cdrid"), "u2@host");
}

// Through the wired REFER front end: a Replaces naming another domain's call
// is refused with 403 by the transfer and changes nothing; a Call-ID that no
// call has stays 404.
TEST_F(attended_transfer_test, a_wired_refer_naming_another_domains_call_is_forbidden)
{
    wire_refer_front_end();
    const int32_t other = domain("other.example");
    const int32_t foreign_call = call_object(other, {{"from", "<sip:301@other.example>"}});
    const int32_t foreign_account = extension(other, "301");
    const int32_t foreign_user = leg(foreign_call, {{"id", "31"}, {"cid", "f@host"}, {"ext", num(foreign_account)},
                                                    {"domain", num(other)}, {"state", "connected"}});
    // The foreign call is complete, with two connected legs, and leg 12 is still holding. Neither
    // a missing party nor an unclear direction can therefore cause the refusal; what remains is
    // the domain.
    const int32_t foreign_party = leg(foreign_call, {{"id", "32"}, {"cid", "g@host"}, {"domain", num(other)},
                                                     {"state", "connected"}});
    // Level 5 is needed because the line about an unknown Call-ID is written at 5, while the
    // transfer's own refusal is written at 4.
    test_support::log_capture log(log_category_sip, 5);

    struct refer_case {
        const char* replaces;
        const char* code;
        const char* reason;
        const char* log_line;
    };
    // The first Call-ID belongs to an existing leg, so the request gets as far as the transfer and
    // its 403; the second matches no leg and is answered 404 by the lookup. Both lines log the
    // decoded form, f@host for f%40host.
    for (const refer_case& c : {refer_case{"f%40host%3Bto-tag%3D1", "403", "Forbidden",
                                           "4 Attended transfer not allowed for f@host"},
                                refer_case{"none%40host%3Bto-tag%3D1", "404", "Not Found",
                                           "5 Replaces: Call-ID none@host not found"}}) {
        refer_request refer;
        refer.port = ss("12");
        refer.handle = 5;
        refer.refer_to = ss(std::string("<sip:301@other.example?Replaces=") + c.replaces + ">");
        handle_refer(refer);

        const std::vector<bus_message> sent = drain();
        ASSERT_EQ(types(sent), std::vector<int>{msg_refer_response}) << c.replaces;
        EXPECT_EQ(sent[0].get(26), c.code);
        EXPECT_EQ(sent[0].get(51), c.reason);
        EXPECT_TRUE(log.has(c.log_line)) << log.all();
    }
    // Checked once after both requests, so a change left behind by either of them would show.
    for (const int32_t call : {call1_, call2_, foreign_call})
        EXPECT_EQ(column(tables::cobjs, call, "cdrid"), "");
    for (const int32_t l : {a_, leg1_, leg2_, b_, foreign_user, foreign_party})
        EXPECT_NE(column(tables::legs, l, "state"), "terminated");
    EXPECT_EQ(column(tables::legs, foreign_party, "ref"), num(foreign_call));
    EXPECT_EQ(column(tables::legs, a_, "ref"), num(call1_));
}

} // namespace attended_transfer_test_cpp
