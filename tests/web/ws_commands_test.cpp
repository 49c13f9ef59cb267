/*
 * Drives the WebSocket commands of web clients from the JSON text to its effects. A test opens
 * connections, optionally logs them in, sends a command and compares the frames sent back, the SIP
 * texts and messages posted to the server half, and the lines the fixture records in calls.
 * Reading frames or texts also empties them, so many tests read once before the step that matters.
 * Most of the cases are about who may do what: the connection's account, its session type, the
 * call's legs and the domain decide together.
 */
#include "web/ws_commands.h"

#include <gtest/gtest.h>

#include "accounts/account_accessors.h"
#include "call/dial_log.h"
#include "crypto/hash.h"
#include "presence/call_list.h"
#include "web/call_checks.h"
#include "wrtc_fixture.h"

namespace ws_commands_test_cpp {

using namespace wrtc_test;
using pbx::shared_string;

namespace {

class ws_commands : public wrtc_fixture {
protected:
    // A "wrtc" trunk of the domain with a uuid; its line code.
    std::string add_wrtc_trunk(int32_t domain, const std::string& uuid, const std::string& type = "wrtc")
    {
        trunk_ = pbx::tables::trunks.create(false);
        pbx::tables::trunks.set(trunk_, "domain", shared_string(domain), false, false);
        pbx::tables::trunks.set(trunk_, "type", ss(type), false, false);
        pbx::tables::trunks.set(trunk_, "uuid", ss(uuid), false, false);
        pbx::tables::trunks.set(trunk_, "name", "Web line", false, false);
        // The line code is the first 8 hex digits of the MD5 of the trunk's uuid, so it follows
        // from the uuid alone and is stored in no column here.
        return str(pbx::md5_hex(ss(uuid))).substr(0, 8);
    }
    // Number of the trunk made last. A test with several trunks has to copy it before adding the
    // next one.
    int32_t trunk_ = 0;
};

TEST_F(ws_commands, simple_commands_answer_as_the_table_says)
{
    pbx::http_request& c = open(a12_, domain_);
    send(c, R"({"action":"wskeepalive"})");
    EXPECT_EQ(frames(c), std::vector<std::string>{R"({"wskeepalive":"true"})"});
    // A second member whose value is null: the whole message is dropped.
    send(c, R"({"action":"wskeepalive","x":null})");
    EXPECT_TRUE(frames(c).empty());
    // Unknown and unparsable actions are logged and get nothing.
    send(c, R"({"action":"fly"})");
    // Text that does not parse ends up with an empty action, which is why the second log line
    // expected below has nothing after "action".
    send(c, "not json");
    EXPECT_TRUE(frames(c).empty());
    EXPECT_TRUE(web_logged("5 Received unknown action fly")) << all_logs();
    EXPECT_TRUE(web_logged("5 Received unknown action ")) << all_logs();
}

TEST_F(ws_commands, get_users_and_get_calls_need_a_login)
{
    pbx::http_request& c = open(a12_, domain_);
    send(c, R"({"action":"get-users"})");
    // Being bound to an account is not enough for these two commands: without a session the
    // subscription stays empty as well.
    EXPECT_TRUE(c.ws_subscription.empty());
    EXPECT_TRUE(frames(c).empty());

    login(c, pbx::session_user, a12_);
    send(c, R"({"action":"get-users"})");
    EXPECT_EQ(str(c.ws_subscription), "accounts");
    EXPECT_EQ(frames(c), std::vector<std::string>{R"({"action":"domain-state"})"});
    // The fixture records the request for the domain state with the account it is meant for; the
    // frame above carries only the action.
    EXPECT_EQ(calls, std::vector<std::string>{"domain_state " + std::to_string(a12_)});

    send(c, R"({"action":"get-calls"})");
    // A connection has one subscription, so "calls" takes the place of "accounts".
    EXPECT_EQ(str(c.ws_subscription), "calls");
    const std::vector<std::string> got = frames(c);
    // Both frames come at once, the call list even when there are no calls, so a client can draw
    // its page without waiting for an event.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], R"({"action":"call-state","calls":[]})");
    EXPECT_EQ(got[1], R"({"action":"user-state","type":"acds"})");
}

TEST_F(ws_commands, remove_token_deletes_only_the_own_row)
{
    pbx::http_request& c = open(a12_, domain_);
    const int32_t own = pbx::tables::fcmregs.create(false);
    pbx::tables::fcmregs.set(own, "token", "tok-own", false, false);
    const int32_t other = pbx::tables::fcmregs.create(false);
    pbx::tables::fcmregs.set(other, "token", "tok-other", false, false);
    send(c, R"({"action":"remove-token"})");
    // The connection has no registration Call-ID yet, so the command has no row to match and must
    // leave both alone.
    EXPECT_TRUE(pbx::tables::fcmregs.exists(own));
    // Registering with a push token makes the token the Call-ID, so this field is what identifies
    // the connection's own row.
    c.wrtc_reg_callid = "tok-own";
    send(c, R"({"action":"remove-token"})");
    EXPECT_FALSE(pbx::tables::fcmregs.exists(own));
    EXPECT_TRUE(pbx::tables::fcmregs.exists(other));
}

TEST_F(ws_commands, avoid_disconnect_rearms_only_the_ping_timer)
{
    pbx::http_request& c = open(a12_, domain_);
    send(c, R"({"action":"avoid-disconnect"})");
    // The client asks to be kept connected: the ping timer is set, while the idle timer stays off.
    EXPECT_TRUE(c.ws_timer.armed());
    EXPECT_FALSE(c.idle_timer.armed());
}

// Admission of each action for each kind of client, as a table.
TEST_F(ws_commands, admission_follows_the_command_table)
{
    const std::string code = add_wrtc_trunk(domain_, "uuid-1");
    const int32_t call = add_call(domain_, {a12_, a40_});
    // Both legs belong to extension 40, so for a client of extension 12 this is somebody else's
    // call in the same domain.
    const int32_t foreign = add_call(domain_, {a40_, a40_});
    // blind-transfer2 names the call by the cid of a leg, where hold-call and accept-call use the
    // call's number.
    const std::string cid = str(pbx::tables::legs.get(pbx::tables::cobjs.get(call, "leg").to_int(), "cid"));
    // bound_only has an account but no session, and anonymous has neither. The two differ for
    // almost every command in the table.
    enum client { anonymous, user, domain_admin, system_admin, bound_only };
    struct case_ {
        std::string json;
        std::vector<client> admitted;
        // The kind of effect selects which record is inspected after sending: messages posted to
        // the server half, SIP texts, or the dial log.
        std::string effect; // a recorded line, "dialled", or "" for a posted text
    };
    const std::string id = std::to_string(call), fid = std::to_string(foreign);
    // Being an administrator does not always help: a foreign call can be accepted by both kinds of
    // administrator but held by none. web-info is open even to anonymous clients because it proves
    // itself with domain, trunk and line code.
    const std::vector<case_> cases = {
        {R"({"action":"hold-call","id":")" + id + R"("})", {user, domain_admin, system_admin, bound_only}, ""},
        {R"({"action":"hold-call","id":")" + fid + R"("})", {}, ""},
        {R"({"action":"accept-call","id":")" + fid + R"("})", {domain_admin, system_admin}, ""},
        {R"({"action":"sip-busy","callid":"x1","cseq":"1"})", {user, domain_admin, system_admin, bound_only}, "busy"},
        {R"({"action":"sip-ringing","callid":"x1","cseq":"1"})", {user, domain_admin, system_admin, bound_only},
         "ringing"},
        {R"({"action":"web-info","domain":")" + std::to_string(domain_) + R"(","trunk":")" +
             std::to_string(trunk_) + R"(","line":")" + code + R"(","callid":"x1","dtmf":"5"})",
         {anonymous, user, domain_admin, system_admin, bound_only}, "info"},
        {R"({"action":"blind-transfer2","id":")" + cid + R"(","from":"12","to":"40"})",
         {user, domain_admin, system_admin, bound_only}, "dialled"},
    };
    const call_test::dial_log dials;
    for (const case_& tc : cases) {
        for (client who : {anonymous, user, domain_admin, system_admin, bound_only}) {
            SCOPED_TRACE(tc.json + " as client " + std::to_string(int(who)));
            const bool has_account = who != anonymous;
            // A new connection for each pair of command and client, so no login or call record
            // carries over to the next one.
            pbx::http_request& c = open(has_account ? a12_ : 0, has_account ? domain_ : 0);
            if (who == user)
                login(c, pbx::session_user, a12_);
            if (who == domain_admin)
                login(c, pbx::session_domain_admin, a12_);
            if (who == system_admin)
                login(c, pbx::session_system_admin, a12_);
            // A record with parties for the gateway actions.
            pbx::wrtc_call& r = c.wrtc_calls["x1"];
            // The gateway answers are built from these parties. Without them a command could be
            // admitted and still post nothing, which would look like a refusal.
            r.call_id = "x1";
            r.remote_party = "<sip:40@example.com>;tag=r";
            r.local_party = "<sip:12@example.com>;tag=l";
            // Opening and logging in may leave traces of their own. Everything is emptied here, so
            // whatever is found after send() comes from the command.
            calls.clear();
            dials.clear();
            texts();
            std::vector<posted> others;
            send(c, tc.json);
            const std::vector<std::string> posted_texts = texts(&others);
            bool acted = false;
            if (tc.effect.empty())
                acted = !others.empty();
            else if (tc.effect == "busy" || tc.effect == "ringing" || tc.effect == "info")
                acted = !posted_texts.empty();
            else if (tc.effect == "dialled")
                acted = !dials.lines().empty();
            else
                for (const std::string& line : calls)
                    acted = acted || line.rfind(tc.effect, 0) == 0;
            // A client missing from the list has to cause no effect at all, so the comparison
            // works in both directions.
            const bool expected = std::find(tc.admitted.begin(), tc.admitted.end(), who) != tc.admitted.end();
            EXPECT_EQ(acted, expected) << ::testing::PrintToString(calls);
            pbx::delete_connection(c.id);
        }
    }
}

TEST_F(ws_commands, a_numeric_id_reads_as_zero)
{
    const int32_t call = add_call(domain_, {a12_});
    pbx::http_request& c = open(a12_, domain_);
    // A hold reaches the server half as the leg's "hold" notice.
    std::vector<posted> held;
    texts();
    // The id is a bare JSON number here and a quoted string in the second attempt. Only the quoted
    // one is read; the bare one counts as 0 and matches no call.
    send(c, R"({"action":"hold-call","id":)" + std::to_string(call) + "}");
    texts(&held);
    EXPECT_TRUE(held.empty());
    send(c, R"({"action":"hold-call","id":")" + std::to_string(call) + R"("})");
    texts(&held);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].type, pbx::to_server::send_notify_talk);
}

TEST_F(ws_commands, line_check_needs_the_exact_code_of_a_browser_trunk_of_the_domain)
{
    const std::string code = add_wrtc_trunk(domain_, "uuid-1");
    // Saved at once, because the next add_wrtc_trunk overwrites trunk_.
    const int32_t good = trunk_;
    const int32_t other_domain = add_domain("other.com");
    const std::string other_code = add_wrtc_trunk(other_domain, "uuid-2");
    const int32_t foreign = trunk_;
    const std::string sip_code = add_wrtc_trunk(domain_, "uuid-3", "sip");
    const int32_t sip_trunk = trunk_;
    const int32_t empty_domain = add_domain("empty.com");
    // An upper-case copy, to show that the comparison minds letter case. If the code had only
    // digits the copy would equal it, so that row computes its expected result, and the last check
    // of the test insists on a letter.
    std::string upper = code;
    for (char& ch : upper)
        ch = char(toupper(ch));
    struct case_ {
        int32_t domain, trunk;
        std::string code;
        bool match;
    };
    // Each refused row spoils one condition of the good first row: code length, letter case, empty
    // code, owner of the trunk, trunk type, a domain without trunks, or trunk number 0. A prefix
    // of 7 digits and the code with one character added both fail, so the match covers the whole
    // code.
    const std::vector<case_> cases = {
        {domain_, good, code, true},
        {domain_, good, code.substr(0, 7), false},
        {domain_, good, code + "0", false},
        {domain_, good, upper, upper == code},
        {domain_, good, "", false},
        {domain_, foreign, other_code, false},     // a trunk of another domain
        {other_domain, good, code, false},         // the code of this domain's trunk, another domain named
        {domain_, sip_trunk, sip_code, false},     // not a browser trunk
        {empty_domain, good, code, false},         // a domain without trunks
        {domain_, 0, code, false},
    };
    for (const case_& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.domain) + " " + std::to_string(tc.trunk) + " " + tc.code);
        // Domain and trunk go in as text, the form in which a browser's JSON delivers them.
        EXPECT_EQ(pbx::wrtc_trunk_code_matches(shared_string(tc.domain), shared_string(tc.trunk), ss(tc.code)),
                  tc.match);
    }
    EXPECT_NE(upper, code) << "the md5 of uuid-1 should hold letters";
}

TEST_F(ws_commands, call_checks)
{
    const int32_t other_domain = add_domain("other.com");
    const int32_t here = add_call(domain_, {a12_});
    // Extension 12 has a leg in this call too, but the call lies in the other domain. That
    // separates the check of the leg from the check of the domain.
    const int32_t there = add_call(other_domain, {a12_});
    EXPECT_TRUE(pbx::account_in_call(here, a12_, domain_));
    EXPECT_FALSE(pbx::account_in_call(there, a12_, domain_));
    EXPECT_FALSE(pbx::account_in_call(here, a40_, domain_));
    EXPECT_FALSE(pbx::account_in_call(here, 0, domain_));
    EXPECT_TRUE(pbx::call_in_domain(true, here, domain_));
    // With the flag false the answer is no, even for a call that is in the domain.
    EXPECT_FALSE(pbx::call_in_domain(false, here, domain_));
    EXPECT_FALSE(pbx::call_in_domain(true, there, domain_));
}

TEST_F(ws_commands, call_control_commands)
{
    const int32_t call = add_call(domain_, {a12_, a40_}, "\"Twelve\" <sip:12@example.com>");
    // Kept for the accept-call step, where the other leg is found by leaving this one out.
    const int32_t main_leg = pbx::tables::cobjs.get(call, "leg").to_int();
    // The blind transfer gets a call of its own: it makes the other party
    // the call's main leg.
    const int32_t transferred = add_call(domain_, {a12_, a40_});
    pbx::http_request& c = open(a12_, domain_);
    const std::string id = std::to_string(call);
    const call_test::dial_log dials;

    send(c, R"({"action":"make-call","to":"40"})");
    // The call is named by its number here, unlike blind-transfer2 and the two att-transfer
    // commands, which take the cid of a leg.
    send(c, R"({"action":"blind-transfer","id":")" + std::to_string(transferred) + R"(","from":"12","to":"55"})");
    // The account's own leg is released and the other party dials 55, which
    // has no route in the dial plan and ends with 404.
    EXPECT_EQ(calls, (std::vector<std::string>{"click_to_dial2 " + std::to_string(a12_) + " 12 40",
                                               "hangup 486 Busy Here", "hangup 404 Not Found"}));
    // The dialling account is 40, the party that stays, and not 12, who asked for the transfer.
    // The dialled text carries the domain before the number: "n", the domain, ":55".
    EXPECT_EQ(dials.lines(), std::vector<std::string>{"dial_number " + std::to_string(a40_) + " 0 " +
                                                      std::to_string(transferred) + " n" + std::to_string(domain_) +
                                                      ":55"});

    // att-transfer and att-transfer2 join two calls of the account (its leg
    // of the first one holding): the first call's other party moves into
    // the second call.
    for (const char* action : {"att-transfer", "att-transfer2"}) {
        // The 0 makes the second leg one without an account, like an outside party.
        const int32_t held = add_call(domain_, {a12_, 0});
        const int32_t consulted = add_call(domain_, {a12_, 0});
        const int32_t own_held = pbx::tables::cobjs.get(held, "leg").to_int();
        const int32_t own_consulted = pbx::tables::cobjs.get(consulted, "leg").to_int();
        // The transfer is asked for while the first call is on hold, so the own leg has to be in
        // that state before the command.
        pbx::tables::legs.set(own_held, "state", "holding", false, false);
        int32_t party = 0;
        // A call's legs are those whose ref is the call's number; the one that is not the
        // account's own is the party to be moved.
        for (int32_t l : pbx::tables::legs.list("ref", pbx::shared_string(held)))
            if (l != own_held)
                party = l;
        send(c, std::string(R"({"action":")") + action + R"(","id":")" +
                    str(pbx::tables::legs.get(own_held, "cid")) + R"(","id2":")" +
                    str(pbx::tables::legs.get(own_consulted, "cid")) + R"("})");
        // Moving a party means changing its ref, so after the transfer the outside leg of the held
        // call points to the consulted call.
        EXPECT_EQ(str(pbx::tables::legs.get(party, "ref")), std::to_string(consulted)) << action;
    }

    // accept-call: "talk" to the other leg of the call.
    std::vector<posted> others;
    // Empties what the transfers posted, so that exactly one message can be expected from
    // accept-call.
    texts();
    send(c, R"({"action":"accept-call","id":")" + id + R"("})");
    texts(&others);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].type, pbx::to_server::send_notify_talk);
    int32_t other_leg = 0;
    for (int32_t l : pbx::tables::legs.list("ref", shared_string(call)))
        if (l != main_leg)
            other_leg = l;
    // Tag 19 names the leg to be notified, and it has to be the one other than the call's main
    // leg.
    EXPECT_EQ(others[0].get(19), str(pbx::tables::legs.get(other_leg, "cid")));

    // rec-call acts only on "on" and "off".
    calls.clear();
    send(c, R"({"action":"rec-call","id":")" + id + R"(","startstop":"mute"})");
    // Any other value of startstop is ignored: nothing is recorded, not even a stop.
    EXPECT_TRUE(calls.empty());
}

TEST_F(ws_commands, add_to_crm_records_the_direction_for_the_owner)
{
    // The caller is the account's own name and address, which makes the call outbound for it. The
    // next call comes from 99 and so counts as inbound.
    const int32_t outbound = add_call(domain_, {a12_}, str(pbx::account_name_addr(a12_)));
    const int32_t inbound = add_call(domain_, {a12_}, "<sip:99@example.com>");
    const int32_t foreign = add_call(domain_, {a40_}, "<sip:99@example.com>");
    pbx::http_request& c = open(a12_, domain_);
    for (int32_t call : {outbound, inbound, foreign})
        send(c, R"({"action":"add-to-crm","id":")" + std::to_string(call) + R"(","sub":"S","des":"D"})");
    const std::string key = std::to_string(domain_) + ":" + std::to_string(a12_);
    // Two lines for three requests: the call of extension 40 leaves no entry for extension 12. The
    // order is that of the requests.
    EXPECT_EQ(calls, (std::vector<std::string>{"crm " + key + " S Outbound sf", "crm " + key + " S Inbound sf"}));
}

TEST_F(ws_commands, clear_call_by_owner_administrator_and_stranger)
{
    struct case_ {
        int32_t type;    // session type, session_none for a plain bound user
        int32_t account; // the connection's account
        bool cleared;
        std::string log;
        std::string hangup; // code and reason the server half is told
    };
    // The stranger is bound to extension 40 without a session and has no leg in the call. The same
    // account with a domain administrator's session may clear it, and the reason given then tells
    // an administrative end (600) from the owner's own (486).
    const std::vector<case_> cases = {
        {pbx::session_none, a40_, false, "4 No permission to clear call from user ", ""},
        {pbx::session_user, a12_, true, "6 Request to delete call from ", "486 Busy Here"},
        {pbx::session_domain_admin, a40_, true, "6 Request to delete call from ", "600 Administrative"},
    };
    for (const case_& tc : cases) {
        SCOPED_TRACE(tc.log);
        // A new call for each case, since a cleared one cannot serve the next.
        const int32_t call = add_call(domain_, {a12_});
        pbx::http_request& c = open(tc.account, domain_);
        login(c, tc.type, tc.account);
        calls.clear();
        send(c, R"({"action":"clear-call","id":")" + std::to_string(call) + R"("})");
        // The log names the user and the address for refusals as well as for successful requests.
        EXPECT_TRUE(web_logged(tc.log + ("user" + std::to_string(tc.account)) + " (192.0.2.10)")) << all_logs();
        std::vector<std::string> expected;
        // The web hang-up comes first and the server half hears of it second; a refused request
        // leaves calls empty.
        if (tc.cleared)
            expected = {"hang_up_from_web " + std::to_string(call), "hangup " + tc.hangup};
        EXPECT_EQ(calls, expected);
        pbx::delete_connection(c.id);
    }
}

TEST_F(ws_commands, clear_call_of_a_ringing_browser_cancels_it)
{
    const int32_t call = add_call(domain_, {a12_});
    const std::string cid = str(pbx::tables::legs.get(pbx::tables::cobjs.get(call, "leg").to_int(), "cid"));
    pbx::http_request& c = open(a12_, domain_);
    login(c, pbx::session_user, a12_);
    // The record is filed under the cid of the call's leg, which is how clear-call gets from a
    // call number to the browser's SIP dialog.
    pbx::wrtc_call& r = c.wrtc_calls[ss(cid)];
    r.call_id = ss(cid);
    r.remote_party = "<sip:40@example.com>;tag=r";
    r.local_party = "<sip:12@example.com>;tag=l";
    texts();
    // The client says itself that the call was not yet connected, and so the dialog is ended with
    // CANCEL.
    send(c, R"({"action":"clear-call","id":")" + std::to_string(call) + R"(","connected":"false"})");
    const std::vector<std::string> got = texts();
    ASSERT_FALSE(got.empty());
    // The request URI is taken from the remote party without its angle brackets and tag. Only the
    // first text is checked, since others may follow it.
    EXPECT_EQ(got[0].rfind("CANCEL sip:40@example.com SIP/2.0\r\n", 0), 0u);
    // The record goes together with the call, so a later command for the same Call-ID finds
    // nothing.
    EXPECT_TRUE(c.wrtc_calls.empty());
    EXPECT_TRUE(sip_logged("5 Erase WebRTC clear-call " + cid)) << all_logs();
}

TEST_F(ws_commands, chat_and_video_go_to_the_destination_from_the_own_account_only)
{
    pbx::http_request& sender = open(a12_, domain_);
    // Two connections of the same account, as with two open browser windows: both have to get the
    // message.
    pbx::http_request& first = open(a40_, domain_);
    pbx::http_request& second = open(a40_, domain_);
    send(sender, R"({"action":"chat","src":"12","dest":"40","message":"hi"})");
    // In the delivered frame "dest" holds the sender's number, 12, so the receiver can use it as
    // the address of a reply.
    const std::string chat = R"({ "action": "chat", "dest":"12", "message":"hi" })";
    EXPECT_EQ(frames(first), std::vector<std::string>{chat});
    EXPECT_EQ(frames(second), std::vector<std::string>{chat});
    // A forged sender, and a destination that is no account.
    send(sender, R"({"action":"chat","src":"40","dest":"40","message":"forged"})");
    send(sender, R"({"action":"chat","src":"12","dest":"99","message":"lost"})");
    EXPECT_TRUE(frames(first).empty());
    // The src has to be the number of the connection's own account for video too; here it is 40 on
    // a connection of 12.
    send(sender, R"({"action":"video","src":"40","dest":"40","room":"r"})");
    EXPECT_TRUE(frames(first).empty());
    send(sender, R"({"action":"video","src":"12","dest":"40","room":"r1"})");
    const std::vector<std::string> got = frames(second);
    // The second connection was not read since the first chat, so a single frame also proves that
    // none of the three refused messages reached it.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(R"("source":"12", "room":"r1" })"), std::string::npos) << got[0];
}

// What the call side sends to an account's web clients (the recording
// start notice among others) reaches every connection of that account and
// no other.
TEST_F(ws_commands, a_message_to_an_account_reaches_all_its_connections_only)
{
    pbx::http_request& other = open(a12_, domain_);
    pbx::http_request& first = open(a40_, domain_);
    pbx::http_request& second = open(a40_, domain_);
    pbx::send_websocket_to_account(a40_, ss("{\"action\":\"rec-start\"}"));
    EXPECT_EQ(frames(first), std::vector<std::string>{"{\"action\":\"rec-start\"}"});
    EXPECT_EQ(frames(second), std::vector<std::string>{"{\"action\":\"rec-start\"}"});
    EXPECT_TRUE(frames(other).empty());
    // No account: nobody, not even connections not yet bound.
    pbx::http_request& unbound = open(0, domain_);
    // Account 0 is the value an unbound connection holds, so a plain comparison of numbers would
    // reach all visitors. The empty result shows that 0 is treated as no account.
    pbx::send_websocket_to_account(0, ss("{}"));
    EXPECT_TRUE(frames(unbound).empty());
    EXPECT_TRUE(frames(first).empty());
}

TEST_F(ws_commands, fcm_reply_hands_over_only_own_calls)
{
    const int32_t own_call = add_call(domain_, {a12_});
    const int32_t other_call = add_call(domain_, {a40_});
    auto hold = [](int32_t port, int32_t call) {
        pbx::fcm_call& f = pbx::fcm_calls[port];
        f.call_id = pbx::tables::legs.get(pbx::tables::cobjs.get(call, "leg").to_int(), "cid");
    };
    // Port 7 holds the account's own call and 8 somebody else's; 9 is asked for without being held
    // at all. The reply has to deal with all three.
    hold(7, own_call);
    hold(8, other_call);
    pbx::http_request& c = open(a12_, domain_);
    std::vector<posted> others;
    texts();
    // The data member is itself JSON packed into a string, hence the escaped quotes: it is parsed
    // a second time to get the list of ids.
    send(c, R"({"action":"fcm-reply","confirm":"true","data":"[{\"id\":\"7\"},{\"id\":\"8\"},{\"id\":\"9\"}]"})");
    // Each id gets an answer, in the order asked. A foreign call and an unknown one look the same
    // to the client, both "false".
    EXPECT_EQ(frames(c), (std::vector<std::string>{R"({"action":"fcm-confirm","id":"7","confirm":"true"})",
                                                   R"({"action":"fcm-confirm","id":"8","confirm":"false"})",
                                                   R"({"action":"fcm-confirm","id":"9","confirm":"false"})"}));
    texts(&others);
    // One message for three ids: only the confirmed call is handed to this connection.
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].type, pbx::to_server::update_socket);
    EXPECT_EQ(pbx::fcm_calls.count(7), 0u); // not the app: erased
    EXPECT_EQ(pbx::fcm_calls.count(8), 1u);
    // A visitor (not bound) is not admitted at all.
    pbx::http_request& visitor = open(0, 0);
    // The visitor asks for port 8, which is still held, so the silence comes from the missing
    // account and not from a missing call.
    send(visitor, R"({"action":"fcm-reply","confirm":"true","data":"[{\"id\":\"8\"}]"})");
    EXPECT_TRUE(frames(visitor).empty());
}

// Browser-supplied values that would add headers or parameters to a
// trusted SIP text: refused, logged, nothing posted.
TEST_F(ws_commands, injection_is_refused)
{
    const std::string code = add_wrtc_trunk(domain_, "uuid-1");
    // Valid domain, trunk and line code, so the web-sdp-packet case can fail only because of its
    // Call-ID.
    const std::string web = R"("domain":")" + std::to_string(domain_) + R"(","trunk":")" + std::to_string(trunk_) +
                            R"(","line":")" + code + R"(",)";
    // The \r\n in the raw strings is a JSON escape and becomes a real line break only when the
    // message is parsed. The cases with 129 and 33 repeated characters contain nothing forbidden
    // and are refused for their length alone.
    const std::vector<std::string> cases = {
        R"({"action":"sdp-packet","callid":"a\r\nX-Evil: 1","to":"40","sdp":{"sdp":"v=0"}})",
        R"({"action":"sdp-packet","callid":"a1","to":"40>;evil","sdp":{"sdp":"v=0"}})",
        R"({"action":"sdp-packet","callid":")" + std::string(129, 'a') + R"(","to":"40","sdp":{"sdp":"v=0"}})",
        R"({"action":"sip-ringing","callid":"x1","cseq":"1\r\nX: y"})",
        R"({"action":"sip-info","callid":"x1","dtmf":"5\r\nX: y"})",
        R"({"action":"sip-info","callid":"x1","dtmf":")" + std::string(33, '1') + R"("})",
        R"({"action":"sip-register","fcmtoken":"t;evil=1","device":"d"})",
        R"({"action":"sip-register","fcmtoken":"t","device":"d\r\n"})",
        R"({"action":"wrtc-hold","callid":"x1","holdcmd":"sendonly\r\na=evil"})",
        "{\"action\":\"web-sdp-packet\"," + web + R"("callid":"x<1>;a","from":"v","sdp":{"sdp":"v=0"}})",
    };
    for (const std::string& json : cases) {
        SCOPED_TRACE(json);
        pbx::http_request& c = open(a12_, domain_);
        // The record exists and has its parties, so a command for x1 is not dropped merely because
        // the call is unknown.
        pbx::wrtc_call& r = c.wrtc_calls["x1"];
        r.call_id = "x1";
        r.remote_party = "<sip:40@example.com>;tag=r";
        r.local_party = "<sip:12@example.com>;tag=l";
        texts();
        send(c, json);
        EXPECT_TRUE(texts().empty());
        // The register cases have to stop before the push table is written, not just before the
        // REGISTER is sent.
        EXPECT_EQ(pbx::tables::fcmregs.size(), 0);
        pbx::delete_connection(c.id);
    }
    // Each of the ten cases opens one connection, so 10 below the next number is the connection of
    // the first case: with numbers 1 to 10 used, 11 - 10 gives 1. Adding or removing a case means
    // changing the 10.
    EXPECT_TRUE(web_logged("4 WebRTC sdp-packet: refused unsafe values from connection " +
                           std::to_string(pbx::next_connection_id - 10)))
        << all_logs();
}

TEST_F(ws_commands, the_visitor_display_name_is_quoted)
{
    const std::string code = add_wrtc_trunk(domain_, "uuid-1");
    pbx::http_request& c = open(0, 0);
    send(c, R"({"action":"web-sdp-packet","domain":")" + std::to_string(domain_) + R"(","trunk":")" +
                std::to_string(trunk_) + R"(","line":")" + code +
                R"(","callid":"v1","from":"Eve\" <sip:x@y>\r\nX: 1","sdp":{"sdp":"v=0\r\n"}})");
    const std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 1u);
    // The quote inside the name is escaped, and CR and LF each become a blank, hence the two
    // blanks before "X: 1". The whole name stays inside one quoted string and adds no header line.
    EXPECT_NE(got[0].find("From: \"Eve\\\" <sip:x@y>  X: 1\" <sip:webrtc@example.com>\r\n"), std::string::npos)
        << got[0];
    // The visitor has no account, so the call is addressed to the trunk: its line code goes into
    // the request URI and its name into the To header.
    EXPECT_NE(got[0].find("INVITE sip:webrtc@example.com;line=" + code + " SIP/2.0\r\n"), std::string::npos);
    EXPECT_NE(got[0].find("To: \"Web line\" <sip:webrtc@example.com>\r\n"), std::string::npos);

    // Ending before the answer: the record has no parties, nothing is sent.
    send(c, R"({"action":"web-endcall","domain":")" + std::to_string(domain_) + R"(","trunk":")" +
                std::to_string(trunk_) + R"(","line":")" + code + R"(","callid":"v1"})");
    // Nothing can be addressed without the parties, but the record still has to be erased, as the
    // log line shows.
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(sip_logged("5 Erase WebRTC web-endcall v1")) << all_logs();
}

TEST_F(ws_commands, call_list_events_reach_subscribed_clients_of_the_domain)
{
    const int32_t other_domain = add_domain("other.com");
    const int32_t call = add_call(domain_, {a12_});
    pbx::http_request& calls_client = open(a12_, domain_);
    calls_client.ws_subscription = "calls";
    pbx::http_request& unbound = open(0, 0);
    // A connection without account or domain, with the other kind of subscription, to see what
    // reaches it from an event of a domain.
    unbound.ws_subscription = "accounts";
    // Bound to the right domain but never subscribed, so it has to stay silent.
    pbx::http_request& quiet = open(a40_, domain_);
    pbx::http_request& elsewhere = open(0, other_domain);
    elsewhere.ws_subscription = "calls";
    pbx::send_acd_user_state(domain_);
    const std::vector<std::string> got = frames(calls_client);
    ASSERT_EQ(got.size(), 2u);
    // Only the start of the frame is compared, up to the call's number; the remaining members of
    // the entry are left open.
    EXPECT_EQ(got[0].rfind("{\"action\":\"call-state\",\"calls\":[{\"id\":" + std::to_string(call) + ",", 0), 0u);
    EXPECT_EQ(got[1], R"({"action":"user-state","type":"acds"})");
    // The unbound client gets a single frame, the list that call_state_json builds for two zeros,
    // and no "user-state" frame after it.
    EXPECT_EQ(frames(unbound), std::vector<std::string>{str(pbx::call_state_json(0, 0))});
    EXPECT_TRUE(frames(quiet).empty());
    // Subscribed to "calls" like the first client, but in another domain, so the event must not
    // reach it.
    EXPECT_TRUE(frames(elsewhere).empty());
}

} // namespace

} // namespace ws_commands_test_cpp
