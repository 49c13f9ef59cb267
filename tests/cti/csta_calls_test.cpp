/*
 * Drives the call-control requests of CSTA sessions: XML goes in through ask, and the tests check
 * the XML answer, the legs table, the messages sent to the phones and the log. The fixture sets up
 * one call between extensions 41 and 42 and replaces the dialling functions with fake_dial, which
 * records its arguments. drain hands over the messages gathered so far, so a test also calls it to
 * discard earlier traffic before the step it looks at. Some sessions log in for a whole domain and
 * others for one account, and the last tests compare their reach.
 */
#include "cti/csta/csta_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cti_fixture.h"

namespace csta_calls_test_cpp {

using namespace pbx;
using namespace cti_test;
using test_support::bus_message;

// Types of the bus messages the two helpers below pick out. Field 19 is the port in both; 49 is
// the event of a NOTIFY, 136 and 137 are the code and reason of a hangup.
constexpr int msg_notify_talk = 53;
constexpr int msg_hangup = 63;

// Builds one connection element. The Call-ID names a leg and the device names a user, and several
// tests pair two that do not belong together on purpose. Nothing is escaped, so the arguments must
// hold no XML markup.
std::string conn(const std::string& name, const std::string& call_id, const std::string& device)
{
    return "<" + name + "><callID>" + call_id + "</callID><deviceID>" + device + "</deviceID></" + name + ">";
}

// "port event" of every NOTIFY the phones were sent.
std::vector<std::string> notifies(const std::vector<bus_message>& sent)
{
    std::vector<std::string> out;
    for (const bus_message& m : sent)
        if (m.type == msg_notify_talk)
            out.push_back(m.get(19) + " " + m.get(49));
    return out;
}

// "port code reason" of every leg the server half was told to end.
std::vector<std::string> hangups(const std::vector<bus_message>& sent)
{
    std::vector<std::string> out;
    for (const bus_message& m : sent)
        if (m.type == msg_hangup)
            out.push_back(m.get(19) + " " + m.get(136) + " " + m.get(137));
    return out;
}

// These three are shared between the hooks and the tests and outlive a test case, which is why
// SetUp resets them.
std::vector<std::string> dialled;
std::vector<int32_t> answered_by_node;
bool dial_result = true;

bool fake_dial(const char* form, const shared_string& call_id, int32_t account, const shared_string& name,
               const shared_string& destination, const shared_string& caller)
{
    // Recorded before the result is chosen, so a refused start shows up here too. An entry holds
    // the form, account id, name, destination and caller id, such as c2d2, the id of 41, 41, 300
    // and [555].
    dialled.push_back(std::string(form) + " " + std::to_string(account) + " " + str(name) + " " + str(destination) +
                      " [" + str(caller) + "]");
    if (!dial_result)
        return false;
    // The started call: its object and first leg.
    const int32_t call = tables::cobjs.create(false);
    tables::cobjs.set(call, "id", call_id, false, false);
    const int32_t leg = tables::legs.create(false);
    tables::legs.set(leg, "ref", shared_string(call), false, false);
    // The leg gets a Call-ID that differs from the id of the call object, so a test can tell which
    // of the two an answer carries: MakeCall gives the leg's, ConsultationCall the call's.
    tables::legs.set(leg, "cid", text("first-leg-" + str(call_id)), false, false);
    return true;
}

// Holds the standing call that the tests act on. Its two legs start out connected, with the ports
// p41 and p42 that later show up in the notifies and hangups lists.
class csta_calls : public cti_fixture {
protected:
    void SetUp() override
    {
        cti_fixture::SetUp();
        dialled.clear();
        answered_by_node.clear();
        dial_result = true;
        cti_neighbours.click_to_dial = [](const shared_string& id, int32_t a, const shared_string& n,
                                          const shared_string& d, const shared_string& c) {
            return fake_dial("c2d", id, a, n, d, c);
        };
        cti_neighbours.click_to_dial2 = [](const shared_string& id, int32_t a, const shared_string& n,
                                           const shared_string& d, const shared_string& c) {
            return fake_dial("c2d2", id, a, n, d, c);
        };
        call_applications.ivr_node_on_response = [](int32_t call) { answered_by_node.push_back(call); };
        // A call between 41 (port p41) and 42 (port p42).
        call = add_call("call-1");
        leg41 = add_leg(call, "cid-41", ext41, "p41");
        leg42 = add_leg(call, "cid-42", ext42, "p42");
        // What the setup sent is thrown away, so the first drain in a test shows the effect of its
        // own steps.
        drain();
    }

    // Sends the request on a domain session and gives the one answer.
    std::string request(const std::string& name, const std::string& content)
    {
        // The session is opened by the first request and then kept, so a test may use *session_
        // only after it has called request once.
        if (!session_)
            login_domain(*(session_ = &connect()));
        const std::vector<received> answer = ask(*session_, request_xml(name, content));
        // A missing answer becomes an empty string, which fails the comparison in the test instead
        // of reading past the end of the vector.
        return answer.empty() ? std::string() : answer[0].xml;
    }

    http_request* session_ = nullptr;
    int32_t call = 0;
    int32_t leg41 = 0;
    int32_t leg42 = 0;
};

TEST_F(csta_calls, positive_answers_match_golden_files)
{
    EXPECT_EQ(request("AnswerCall", conn("callToBeAnswered", "cid-41", "41")), golden("answer_call_response.xml"));
    // session_ was set by the request above. The monitor is started on that same session, which
    // then stops it.
    const int32_t id = monitor(*session_, "41");
    ASSERT_GT(id, 0);
    EXPECT_EQ(request("MonitorStop", "<monitorCrossRefID>" + std::to_string(id) + "</monitorCrossRefID>"),
              golden("monitor_stop_response.xml"));
    EXPECT_FALSE(csta_monitors.exists(id));
    // Stopping removes the monitor, so the same number is unknown the second time.
    EXPECT_EQ(request("MonitorStop", "<monitorCrossRefID>" + std::to_string(id) + "</monitorCrossRefID>"),
              error_xml("invalidMonitorCrossRefID"));
}

TEST_F(csta_calls, failures_give_their_error_and_log_line)
{
    const int32_t node_call = add_call("node-call", ivr50);
    add_leg(node_call, "cid-node", 0, "pn");
    // This call does not belong to the IVR node, so AnswerCall for device 50 on cid-other must
    // fail although both the node and the call exist.
    const int32_t other_call = add_call("other-call");
    add_leg(other_call, "cid-other", ext42, "po");
    struct case_ {
        const char* name;
        std::string content;
        const char* error;
        const char* log; // null: none of the AnswerCall lines
    } const cases[] = {
        {"MonitorStop", "<monitorCrossRefID>x</monitorCrossRefID>", "invalidMonitorCrossRefID", nullptr},
        {"MonitorStop", "", "invalidMonitorCrossRefID", nullptr},
        {"AlternateCall", conn("heldCall", "cid-41", "41") + conn("activeCall", "cid-42", "99"), "invalidDeviceID",
         nullptr},
        {"AlternateCall", conn("heldCall", "nope", "41") + conn("activeCall", "cid-42", "42"), "invalidCallID",
         nullptr},
        {"AlternateCall", "", "invalidDeviceID", nullptr},
        {"AnswerCall", conn("callToBeAnswered", "cid-41", "99"), "invalidDeviceID",
         "AnswerCall could not find user 99"},
        {"AnswerCall", conn("callToBeAnswered", "cid-other", "50"), "invalidDeviceID",
         "AnswerCall could not find IVR node 50"},
        {"AnswerCall", conn("callToBeAnswered", "nope", "41"), "invalidCallID", "AnswerCall could not find call nope"},
        {"ClearConnection", conn("connectionToBeCleared", "nope", "41"), "invalidCallID", nullptr},
        {"ClearConnection", "", "invalidCallID", nullptr},
        {"HoldCall", conn("callToBeHeld", "cid-41", "sip:41"), "invalidCallID", nullptr},
        {"ReconnectCall", conn("heldCall", "cid-41", "41") + conn("activeCall", "nope", "42"), "invalidCallID",
         nullptr},
        {"RetrieveCall", "", "invalidCallID", nullptr},
    };
    for (const case_& k : cases) {
        // Cleared for each entry, as a line left by an earlier AnswerCall would satisfy or spoil a
        // later check.
        env->log->clear();
        EXPECT_EQ(request(k.name, k.content), error_xml(k.error)) << k.name << " " << k.content;
        if (k.log)
            EXPECT_TRUE(env->log->has(std::string("4 ") + k.log, log_category_csta)) << k.log;
        else
            for (const std::string& line : env->log->lines(log_category_csta))
                EXPECT_EQ(line.find("AnswerCall could not"), std::string::npos) << k.name;
    }
    // A failed request changed nothing.
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(str(tables::legs.get(leg41, "state")), "connected");
}

TEST_F(csta_calls, hold_call_holds_or_resumes_and_always_says_hold)
{
    // csta_empty_answer puts eight characters in front of the XML; substr_from(8) drops them,
    // since request returns the XML alone.
    EXPECT_EQ(request("HoldCall", conn("callToBeHeld", "cid-41", "41@dom.example")),
              str(csta_empty_answer(text("00000001"), "HoldCallResponse").substr_from(8)));
    EXPECT_EQ(str(tables::legs.get(leg41, "state")), "holding");
    EXPECT_EQ(notifies(drain()).back(), "p41 hold");
    // HoldCall works as a toggle: sent again for a held leg it makes the leg connected, yet the
    // phone gets the hold event and the client gets HoldCallResponse both times.
    EXPECT_EQ(request("HoldCall", conn("callToBeHeld", "cid-41", "41")),
              str(csta_empty_answer(text("00000001"), "HoldCallResponse").substr_from(8)));
    EXPECT_EQ(str(tables::legs.get(leg41, "state")), "connected");
    EXPECT_EQ(notifies(drain()).back(), "p41 hold");

    request("HoldCall", conn("callToBeHeld", "cid-41", "41"));
    drain();
    // RetrieveCall also ends in connected but sends talk, which sets it apart from a second
    // HoldCall.
    request("RetrieveCall", conn("callToBeRetrieved", "cid-41", "41"));
    EXPECT_EQ(str(tables::legs.get(leg41, "state")), "connected");
    EXPECT_EQ(notifies(drain()).back(), "p41 talk");
}

TEST_F(csta_calls, clear_connection_releases_every_leg_with_busy_here)
{
    // A leg without an extension, to show that clearing also reaches parties that are no users of
    // the domain.
    const int32_t third = add_leg(call, "cid-43", 0, "p43");
    EXPECT_NE(request("ClearConnection", conn("connectionToBeCleared", "cid-42", "42")).find("ClearConnectionResponse"),
              std::string::npos);
    for (int32_t leg : {leg41, leg42, third})
        EXPECT_EQ(str(tables::legs.get(leg, "state")), "terminated") << leg;
    // The request named cid-42 alone, but the hangups come for the three legs, in the order in
    // which they were added.
    EXPECT_EQ(hangups(drain()), (std::vector<std::string>{"p41 486 Busy Here", "p42 486 Busy Here", "p43 486 Busy Here"}));
}

TEST_F(csta_calls, answer_call_tells_every_phone_of_the_device)
{
    const int32_t second = add_leg(call, "cid-41b", ext41, "p41b", "ringing");
    // The Call-ID is that of 42's leg. It serves to find the call, and the device then picks the
    // legs to notify: p41 and the ringing p41b, but not p42.
    request("AnswerCall", conn("callToBeAnswered", "cid-42", "41"));
    EXPECT_EQ(notifies(drain()), (std::vector<std::string>{"p41 talk", "p41b talk"}));
    (void)second;

    // An IVR node answers its own call; a call of another owner is refused.
    const int32_t node_call = add_call("node-call", ivr50);
    add_leg(node_call, "cid-node", 0, "pn");
    EXPECT_EQ(request("AnswerCall", conn("callToBeAnswered", "cid-node", "50")), golden("answer_call_response.xml"));
    // The hook receives the id of the call object, not that of its leg.
    EXPECT_EQ(answered_by_node, (std::vector<int32_t>{node_call}));
    const int32_t foreign = add_call("foreign", ext42);
    add_leg(foreign, "cid-foreign", 0, "pf");
    EXPECT_EQ(request("AnswerCall", conn("callToBeAnswered", "cid-foreign", "50")), error_xml("invalidDeviceID"));
    // Still one entry, so the refused request did not reach the node.
    EXPECT_EQ(answered_by_node.size(), 1u);
}

TEST_F(csta_calls, make_call_chooses_caller_form_and_caller_id)
{
    // 41 is registered through a push token; 42 is not.
    const int32_t token = tables::fcmregs.create(false);
    // This row is what makes 41 count as registered. 42 has none, and the request for it further
    // down ends in invalidDeviceState.
    tables::fcmregs.set(token, "user", shared_string(ext41), false, false);
    tables::fcmregs.set(token, "token", text("tok"), false, false);

    http_request& own = connect();
    login(own); // account 41
    // An account login dials as itself: callingDevice says 42, yet the account and name passed on
    // are those of 41, while the answer still repeats 42 as its deviceID. The destination 300@x is
    // cut to 300, and ANI is taken rather than x:ani.
    std::vector<received> answer =
        ask(own, request_xml("MakeCall", "<callingDevice>42</callingDevice><calledDirectoryNumber>300@x"
                                         "</calledDirectoryNumber><autoOriginate>DoNotPrompt</autoOriginate>"
                                         "<privateData><ANI>555</ANI><x:ani>666</x:ani></privateData>"));
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_EQ(dialled.size(), 1u);
    EXPECT_EQ(dialled[0], "c2d2 " + std::to_string(ext41) + " 41 300 [555]");
    const std::string call_id = element(answer[0].xml, "callID");
    EXPECT_EQ(call_id.rfind("first-leg-", 0), 0u);
    EXPECT_EQ(element(answer[0].xml, "deviceID"), "42");

    struct case_ {
        const char* auto_originate;
        const char* form;
    } const forms[] = {{"doNOTprompt", "c2d2"}, {"prompt", "c2d"}, {"", "c2d"}};
    // The value is compared without case, and prompt or an empty element gives the c2d form.
    // callingDevice is left out here, as the account session already settles who calls.
    for (const case_& k : forms) {
        dialled.clear();
        ask(own, request_xml("MakeCall", "<calledDirectoryNumber>300</calledDirectoryNumber><autoOriginate>" +
                                             std::string(k.auto_originate) + "</autoOriginate>"));
        ASSERT_EQ(dialled.size(), 1u);
        EXPECT_EQ(dialled[0].substr(0, dialled[0].find(' ')), k.form) << k.auto_originate;
    }

    // An unregistered extension, an unknown device and a refused start.
    EXPECT_EQ(request("MakeCall", "<callingDevice>42</callingDevice><calledDirectoryNumber>300</calledDirectoryNumber>"),
              error_xml("invalidDeviceState"));
    EXPECT_TRUE(env->log->has("5 User 42 in domain dom.example is not registered", log_category_csta));
    // A device that does not exist and one that is not registered give different errors.
    EXPECT_EQ(request("MakeCall", "<callingDevice>99</callingDevice>"), error_xml("invalidDeviceID"));
    EXPECT_TRUE(env->log->has("5 MakeCall could not find user 99 in domain dom.example", log_category_csta));
    // An IVR node places its call without any registration.
    env->log->clear();
    request("MakeCall", "<callingDevice>50</callingDevice><calledDirectoryNumber>42</calledDirectoryNumber>");
    EXPECT_FALSE(env->log->has("5 User 50 in domain dom.example is not registered", log_category_csta));
    drain();
    // From here on fake_dial refuses. 41 is registered, so the error comes from the failed start
    // and not from the registration check. Both answer invalidDeviceState, and the log line tells
    // them apart.
    dial_result = false;
    EXPECT_EQ(request("MakeCall", "<callingDevice>41</callingDevice><calledDirectoryNumber>300</calledDirectoryNumber>"),
              error_xml("invalidDeviceState"));
    EXPECT_TRUE(env->log->has("5 MakeCall 41 in domain dom.example failed", log_category_csta));
}

TEST_F(csta_calls, deflect_keeps_the_highest_other_leg)
{
    // Added last, so it is the highest of the other legs. It belongs to 42 just as leg42 does, so
    // the user cannot decide which of the two is kept.
    const int32_t third = add_leg(call, "cid-43", ext42, "p43");
    // An empty destination is refused before the call is touched, so leg41 is still connected when
    // the real request follows.
    EXPECT_EQ(request("DeflectCall", conn("callToBeDiverted", "cid-41", "41") + "<newDestination></newDestination>"),
              error_xml("invalidCalledDeviceID"));
    EXPECT_EQ(str(tables::legs.get(leg41, "state")), "connected");
    EXPECT_NE(request("DeflectCall", conn("callToBeDiverted", "cid-41", "41") + "<newDestination>300</newDestination>")
                  .find("DeflectCallResponse"),
              std::string::npos);
    // The call object points to the leg that was kept, while leg41 carries the new destination and
    // the reason.
    EXPECT_EQ(tables::cobjs.get(call, "leg").to_int(), third);
    EXPECT_EQ(str(tables::legs.get(leg41, "redirect")), "300");
    EXPECT_EQ(str(tables::legs.get(leg41, "reason")), "redirected");
    EXPECT_EQ(str(tables::legs.get(leg41, "state")), "terminated");
    EXPECT_EQ(str(tables::legs.get(leg42, "state")), "terminated");
    // The two others were released with 486; the kept leg only by the dial
    // plan, which does not know the destination here.
    const std::vector<std::string> ended = hangups(drain());
    // Guards the two index accesses that follow. More hangups may come after these two, but the
    // loop makes sure that none of them has code 486.
    ASSERT_GE(ended.size(), 2u);
    EXPECT_EQ(ended[0], "p41 486 Busy Here");
    EXPECT_EQ(ended[1], "p42 486 Busy Here");
    for (size_t i = 2; i < ended.size(); ++i)
        EXPECT_EQ(ended[i].find("486"), std::string::npos) << ended[i];
}

TEST_F(csta_calls, single_step_transfer_answers_with_lf_lines)
{
    const int32_t far = add_leg(add_call("far-call"), "far@host", 0, "pfar");
    (void)far;
    EXPECT_EQ(request("SingleStepTransferCall", conn("activeCall", "cid-41", "41") + "<transferredTo></transferredTo>"),
              error_xml("invalidCalledDeviceID"));
    const std::string answer =
        request("SingleStepTransferCall", conn("activeCall", "cid-41", "41") + "<transferredTo>300@x</transferredTo>");
    // The call keeps the other party; the answer names the remaining leg.
    std::string expected = golden("single_step_transfer_call_response.xml");
    // The golden file holds far@host as the Call-ID; its 8 characters are replaced by cid-42, the
    // leg that remains once 41 has left. If the file no longer held that text, find would return
    // npos and replace would throw std::out_of_range.
    expected.replace(expected.find("far@host"), 8, "cid-42");
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(str(tables::legs.get(leg41, "state")), "terminated");
}

TEST_F(csta_calls, transfer_call_refers_with_the_held_call_id)
{
    // The Call-ID becomes a header value inside a SIP URI, so the blank turns into %20 and the @
    // into %40; left as they are, they would change how the URI is parsed.
    EXPECT_EQ(str(csta_transfer_target(domain, text("a b@host"))), "sip:dom.example?Replaces=a%20b%40host");
    const std::string answer =
        request("TransferCall", conn("heldCall", "cid-42", "42") + conn("activeCall", "cid-41", "41"));
    // The answer names the active connection and not the held one.
    EXPECT_EQ(element(answer, "callID"), "cid-41");
    EXPECT_EQ(element(answer, "deviceID"), "41");
    EXPECT_EQ(request("TransferCall", conn("heldCall", "nope", "42") + conn("activeCall", "cid-41", "41")),
              error_xml("invalidCallID"));
}

TEST_F(csta_calls, consultation_answers_the_new_call_or_resumes)
{
    std::string answer =
        request("ConsultationCall", conn("existingCall", "cid-41", "41") + "<consultedDevice>300</consultedDevice>");
    ASSERT_EQ(dialled.size(), 1u);
    // The empty brackets show that a consultation passes no caller id. It uses the c2d2 form
    // although the request has no autoOriginate element.
    EXPECT_EQ(dialled[0], "c2d2 " + std::to_string(ext41) + " 41 300 []");
    const std::string new_call = element(answer, "callID");
    EXPECT_GT(tables::cobjs.find("id", text(new_call)), 0);
    EXPECT_EQ(str(tables::legs.get(leg41, "state")), "holding");
    EXPECT_EQ(notifies(drain()).back(), "p41 hold");

    // Takes the leg out of hold, so the refused consultation starts from the same state as the
    // first one; the drain after it removes the talk event from the comparison below.
    request("RetrieveCall", conn("callToBeRetrieved", "cid-41", "41"));
    drain();
    dial_result = false;
    EXPECT_EQ(request("ConsultationCall", conn("existingCall", "cid-41", "41") + "<consultedDevice>300</consultedDevice>"),
              error_xml("invalidDeviceState"));
    EXPECT_EQ(str(tables::legs.get(leg41, "state")), "connected");
    // The leg is held before the dial and resumed after the refusal, so the phone sees both events
    // although the state ends where it began.
    EXPECT_EQ(notifies(drain()), (std::vector<std::string>{"p41 hold", "p41 talk"}));
}

TEST_F(csta_calls, sessions_reach_only_their_domain_and_account)
{
    // A Call-ID of another domain's call names no connection.
    const int32_t foreign = add_call("foreign", 0, other_domain);
    const int32_t leg61 = add_leg(foreign, "cid-61", ext61, "p61");
    // The error is the same as for a Call-ID that does not exist, so the answer does not tell that
    // another domain has such a leg.
    EXPECT_EQ(request("ClearConnection", conn("connectionToBeCleared", "cid-61", "41")), error_xml("invalidCallID"));
    EXPECT_EQ(str(tables::legs.get(leg61, "state")), "connected");

    // MonitorStop leaves the monitors of other domains alone.
    http_request& other = connect();
    ask(other, login_xml("61@other.example", "secret61"));
    const int32_t id = monitor(other, "61");
    ASSERT_GT(id, 0);
    // The number is valid, but for this session it counts as unknown; the check after it shows
    // that the monitor goes on.
    EXPECT_EQ(request("MonitorStop", "<monitorCrossRefID>" + std::to_string(id) + "</monitorCrossRefID>"),
              error_xml("invalidMonitorCrossRefID"));
    EXPECT_TRUE(csta_monitors.exists(id));

    // An account login controls its own calls only; a trusted peer the
    // whole domain.
    http_request& own = connect();
    login(own);
    // Within the same domain the refusal is privilegeViolation instead of invalidCallID.
    EXPECT_EQ(ask(own, request_xml("HoldCall", conn("callToBeHeld", "cid-42", "42")))[0].xml,
              error_xml("privilegeViolation"));
    EXPECT_EQ(str(tables::legs.get(leg42, "state")), "connected");
    EXPECT_NE(ask(own, request_xml("HoldCall", conn("callToBeHeld", "cid-41", "41")))[0].xml.find("HoldCallResponse"),
              std::string::npos);
    cti_neighbours.csta_trusted_peer = trusted_peer;
    // No login is sent on this connection. The csta_trusted_peer hook set above gives it the reach
    // of the domain, so it may act on 42's leg.
    http_request& peer = connect("127.0.0.1");
    EXPECT_NE(ask(peer, request_xml("RetrieveCall", conn("callToBeRetrieved", "cid-42", "42")))[0].xml.find(
                  "RetrieveCallResponse"),
              std::string::npos);
}

// A session of an account login acts on and watches its own calls and
// device only: every call-control and monitor request on another user's
// call is refused, whether it names that user's device or its own with the
// other call's Call-ID, and nothing reaches the call. A session of the
// whole domain keeps its reach.
TEST_F(csta_calls, an_account_login_reaches_no_other_users_call_or_device)
{
    // 42's call with a party outside, besides the fixture's call of 41
    // and 42 (cid-42 is 42's own leg of that one).
    const int32_t theirs = add_call("call-42");
    const int32_t leg42b = add_leg(theirs, "cid-42b", ext42, "p42b");
    add_leg(theirs, "cid-out", 0, "pout");
    http_request& domain_session = connect();
    login_domain(domain_session);
    // Started by the domain session and kept until the end of the test, where the account session
    // tries to stop it.
    const int32_t domain_monitor = monitor(domain_session, "42");
    ASSERT_GT(domain_monitor, 0);
    // The loop below expects drain to be empty after a request, so the messages of the setup must
    // be gone first.
    drain();

    http_request& own = connect();
    login(own);
    // Three ways to name a leg that is not 41's: with its true device, with 41 on a call that 41
    // has no part in, and with 41 on 42's leg of the shared call. The last is refused although 41
    // takes part in that call, because the named leg itself must belong to the account. A domain
    // session may send that same pair in AnswerCall, as an earlier test shows.
    const struct {
        const char* call_id;
        const char* device;
        const char* line; // the log line of the refusal
    } named[] = {
        {"cid-42b", "42", "4 CSTA: the session may not control the calls of 42"},
        {"cid-42b", "41", "4 CSTA: call cid-42b is not a call of 41"},
        {"cid-42", "41", "4 CSTA: call cid-42 is not a call of 41"},
    };
    for (const auto& n : named) {
        // Puts the foreign connection under the element name that a request expects.
        const auto c = [&](const std::string& name) { return conn(name, n.call_id, n.device); };
        const std::string mine = conn("activeCall", "cid-41", "41");
        // Requests with two connections carry cid-41 as the permitted one. AlternateCall and
        // TransferCall appear twice, with the foreign connection in either place, so a check of
        // just one of the two would not pass. With 3 pairs and 13 requests the inner body runs 39
        // times.
        const std::pair<const char*, std::string> requests[] = {
            {"AlternateCall", c("heldCall") + conn("activeCall", "cid-41", "41")},
            {"AlternateCall", conn("heldCall", "cid-41", "41") + c("activeCall")},
            {"AnswerCall", c("callToBeAnswered")},
            {"ClearConnection", c("connectionToBeCleared")},
            {"ConsultationCall", c("existingCall") + "<consultedDevice>300</consultedDevice>"},
            {"DeflectCall", c("callToBeDiverted") + "<newDestination>300</newDestination>"},
            {"HoldCall", c("callToBeHeld")},
            {"ReconnectCall", c("heldCall") + mine},
            {"RetrieveCall", c("callToBeRetrieved")},
            {"SingleStepTransferCall", c("activeCall") + "<transferredTo>300</transferredTo>"},
            {"TransferCall", conn("heldCall", "cid-41", "41") + c("activeCall")},
            {"TransferCall", c("heldCall") + mine},
            {"PlayMessage", "<overConnection><callID>" + std::string(n.call_id) + "</callID><deviceID>" + n.device +
                                "</deviceID></overConnection><extensions.playMessage>x.wav</extensions.playMessage>"
                                "<messageToBePlayed>m</messageToBePlayed>"},
        };
        for (const auto& [name, content] : requests) {
            SCOPED_TRACE(std::string(name) + " " + content);
            env->log->clear();
            const std::vector<received> answer = ask(own, request_xml(name, content));
            ASSERT_EQ(answer.size(), 1u);
            // The client gets the same error for the three pairs. The reason is in the log line,
            // which differs between a foreign device and a foreign call.
            EXPECT_EQ(answer[0].xml, error_xml("privilegeViolation"));
            EXPECT_TRUE(env->log->has(n.line, log_category_csta)) << env->log->all();
            EXPECT_TRUE(drain().empty()) << "nothing reached a call";
            EXPECT_TRUE(dialled.empty());
            for (const int32_t leg : {leg41, leg42, leg42b}) {
                // Checked before the state is read, as a leg that a request had released could be
                // gone from the table.
                ASSERT_TRUE(tables::legs.exists(leg));
                EXPECT_EQ(str(tables::legs.get(leg, "state")), "connected");
            }
        }
    }

    // It watches its own device only, and stops only its own monitors.
    env->log->clear();
    EXPECT_EQ(ask(own, monitor_xml("42"))[0].xml, error_xml("privilegeViolation"));
    // This refusal is logged at level 6 under log_category_app, unlike the call-control refusals
    // above, which use log_category_csta.
    EXPECT_TRUE(env->log->has("6 MonitorStart request failed because " + str(account_address(ext41)) +
                                  " does not have permission to monitor 42",
                              log_category_app))
        << env->log->all();
    // The answer is the one for an unknown number, although the monitor exists; the log line gives
    // the real reason.
    EXPECT_EQ(ask(own, request_xml("MonitorStop", "<monitorCrossRefID>" + std::to_string(domain_monitor) +
                                                      "</monitorCrossRefID>"))[0]
                  .xml,
              error_xml("invalidMonitorCrossRefID"));
    EXPECT_TRUE(env->log->has("4 CSTA: monitor " + std::to_string(domain_monitor) + " is not one of the session's",
                              log_category_csta))
        << env->log->all();
    EXPECT_TRUE(csta_monitors.exists(domain_monitor));
    // A monitor on the session's own device is the counterpart: the same login may start it and
    // stop it again.
    const int32_t mine = monitor(own, "41");
    ASSERT_GT(mine, 0);
    EXPECT_NE(ask(own, request_xml("MonitorStop", "<monitorCrossRefID>" + std::to_string(mine) +
                                                      "</monitorCrossRefID>"))[0]
                  .xml.find("MonitorStopResponse"),
              std::string::npos);

    // Its own leg of the shared call it controls; the domain's session any.
    EXPECT_NE(ask(own, request_xml("HoldCall", conn("callToBeHeld", "cid-41", "41")))[0].xml.find("HoldCallResponse"),
              std::string::npos);
    // The Call-ID decides here: 41 has no leg in that call, and still the domain session puts 42's
    // leg on hold. The account login was refused this same pair in the loop above.
    EXPECT_NE(ask(domain_session, request_xml("HoldCall", conn("callToBeHeld", "cid-42b", "41")))[0].xml.find(
                  "HoldCallResponse"),
              std::string::npos);
    EXPECT_EQ(str(tables::legs.get(leg42b, "state")), "holding");
}

} // namespace csta_calls_test_cpp
