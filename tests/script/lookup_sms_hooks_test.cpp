// The caller lookup (when a call waits, how an answer changes and routes
// it, one answer per call, the time-out) and the SMS hooks (what sms.js
// gets and what its answers deliver).
#include "script/hooks/lookup_sms_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/call_setup.h"
#include "bus/tlv.h"
#include "call/call_request.h"
#include "core/timeout.h"
#include "script/neighbours.h"
#include "script/script_loader.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace lookup_sms_hooks_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// These are globals because the recording functions below are a plain function and lambdas without
// captures, which have nowhere else to keep state. Each fixture clears its own list in SetUp, as
// entries would otherwise carry over into the next test.
std::vector<std::string> routed;
std::vector<std::string> delivered;

// Takes the place of lookup_continue_call, so a routed call becomes one line of text: call id,
// score, melody, From and To, separated by single spaces. An empty melody therefore shows as two
// spaces in a row, as in "c5 0  ".
void record_route(const call_request& r, const shared_string& score, const shared_string& melody)
{
    routed.push_back(str(r.call_id) + " " + str(score) + " " + str(melody) + " " + str(r.from.to_string()) + " " +
                     str(r.to.to_string()));
}

// The length 4 is given explicitly because the header is binary: a zero byte in it would end the
// string early.
std::string element(int tag, const std::string& value)
{
    char header[4];
    tlv_put_header(header, tag, int(value.size()));
    return std::string(header, 4) + value;
}

// An incoming call's request as the routing has it.
call_request incoming(const std::string& call_id)
{
    using namespace call_setup_fields;
    call_request r;
    parse_call_event(r, ss(element(tag_call_id, call_id) + element(tag_from, "\"Bob\" <sip:200@carrier>;tag=f") +
                           element(tag_to, "<sip:41@pbx.example>")));
    return r;
}

// The script parks the state and the answer function in globals, so a test can answer later, twice
// or not at all, just by evaluating another line of script.
class lookup_hook : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        routed.clear();
        // The pointer is shared by the whole test program. TearDown has to put it back, or later
        // tests would route into this file's list.
        saved_route_ = lookup_continue_call;
        lookup_continue_call = record_route;
        domain_ = add_domain("pbx.example");
        put_file("lookup.js", "var lookup_state, lookup_answer, lookup_seen, lookup_result = true;"
                              "system.lookup = function (d, p, o, state, answer) {"
                              "  lookup_seen = [d, p, JSON.stringify(o), answer.length].join('|');"
                              "  lookup_state = state; lookup_answer = answer; return lookup_result; };");
    }
    // The order matters: a time-out routes a call that is still pending, so the calls are timed
    // out while record_route is still installed. Only then is the real function restored.
    void TearDown() override
    {
        // Nothing stays pending for the next test.
        for (const char* id : {"c1", "c2", "c3", "c4", "c5"})
            js_lookup_timeout(ss(id));
        lookup_continue_call = saved_route_;
        // The script's function and the remembered text of lookup.js go together, so that the next
        // test starts with neither.
        eval("delete system.lookup;");
        loaded_script_texts[engine()].erase(ss("lookup.js"));
        script_fixture::TearDown();
    }
    bool lookup(const std::string& call_id)
    {
        // The empty text is the To display name, which the script sees as "to-display":"" and not
        // as a missing member.
        return jsLookup(domain_, incoming(call_id), ss("spamcheck"), ss("sip:41@pbx.example"), ss("Bob"), ss("200"),
                        ss(""), ss("41"));
    }

    int32_t domain_ = 0;
    void (*saved_route_)(const call_request&, const shared_string&, const shared_string&) = nullptr;
};

TEST_F(lookup_hook, only_the_boolean_true_makes_the_call_wait)
{
    EXPECT_TRUE(lookup("c1"));
    EXPECT_EQ(eval("lookup_seen"), "pbx.example|spamcheck|{\"uri\":\"sip:41@pbx.example\",\"from-display\":\"Bob\","
                                   "\"from-number\":\"200\",\"to-display\":\"\",\"to-number\":\"41\"}|3");
    // Allows up to two seconds to pass between the start of the lookup and this check.
    EXPECT_GT(lookup_pending_seconds(ss("c1")), lookup_timeout_seconds - 2);
    // The first three values count as true in a JavaScript condition but are not the boolean true.
    // An exception is treated in the same way: the call does not wait and nothing stays pending.
    for (const char* body : {"return 1;", "return {};", "return 'true';", "throw new Error('x');"}) {
        put_file("lookup.js", std::string("system.lookup = function () { ") + body + " };");
        EXPECT_FALSE(lookup("c2")) << body;
        EXPECT_EQ(lookup_pending_seconds(ss("c2")), 0) << body;
    }
    EXPECT_TRUE(routed.empty()) << "the caller routes a call the script did not take";
}

TEST_F(lookup_hook, an_answer_changes_names_and_numbers_and_routes_once)
{
    test_support::log_capture log(log_category_script, 9);
    ASSERT_TRUE(lookup("c3"));
    // The score 7.9 is cut to 7, not rounded. Only the number in the From address changes: the
    // display name "Bob", the host and the tag stay.
    eval("lookup_answer(lookup_state, {score: 7.9, 'from-number': '0301234', melody: 'ring3'});");
    // The first answer used up the pending lookup, so this one is refused with a log line and the
    // score 9 reaches nobody.
    eval("lookup_answer(lookup_state, {score: 9});");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0], "c3 7 ring3 \"Bob\" <sip:0301234@carrier>;tag=f <sip:41@pbx.example>");
    EXPECT_EQ(log.count("3 Lookup answer for c3 refused: no lookup is pending", log_category_script), 1) << log.all();

    ASSERT_TRUE(lookup("c4"));
    // Values of the wrong type are not converted: the string '12' gives score 0, and the number 5
    // leaves 41 in the To address. The display name is a string and is taken over.
    eval("lookup_answer(lookup_state, {score: '12', 'to-display': 'Front desk', 'to-number': 5});");
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[1], "c4 0  \"Bob\" <sip:200@carrier>;tag=f Front desk <sip:41@pbx.example>");
}

TEST_F(lookup_hook, an_unanswered_lookup_times_out_and_routes_with_score_zero)
{
    test_support::log_capture log(log_category_script, 9);
    ASSERT_TRUE(lookup("c5"));
    EXPECT_TRUE(routed.empty());
    // Called directly, so the test need not wait for the time-out. It ends the lookup for good:
    // the answer given afterwards is refused and routes nothing.
    js_lookup_timeout(ss("c5"));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].substr(0, 6), "c5 0  ");
    EXPECT_TRUE(log.has("4 Lookup timeout for c5")) << log.all();
    eval("lookup_answer(lookup_state, {score: 3});");
    EXPECT_EQ(routed.size(), 1u);
    EXPECT_EQ(log.count("3 Lookup answer for c5 refused: no lookup is pending", log_category_script), 1);
    EXPECT_EQ(lookup_pending_seconds(ss("c5")), 0);
}

TEST_F(lookup_hook, an_answer_from_inside_the_call_routes_once)
{
    // The script answers before it returns, and it returns false. The result must still be true,
    // since the answer has already routed the call and false would make the caller route it a
    // second time.
    put_file("lookup.js", "system.lookup = function (d, p, o, state, answer) { answer(state, {score: 2}); return false; };");
    EXPECT_TRUE(lookup("c1")) << "answered already: the caller must not route it again";
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].substr(0, 5), "c1 2 ");
}

// Both directions are cut off at their ends: messages to be delivered land in the C++ list, and
// messages to be sent land in the script's sms_sent.
class sms_hooks : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        delivered.clear();
        script_neighbours.sms_receive = [](const shared_string& from, const shared_string& to, const shared_string& text) {
            delivered.push_back("sms " + str(from) + " " + str(to) + " " + str(text));
        };
        script_neighbours.mms_receive = [](const shared_string& from, const shared_string& to, const shared_string& text,
                                           const shared_string& type, const shared_string& content) {
            // The text is quoted so that an empty one stays visible as '' in the recorded line.
            delivered.push_back("mms " + str(from) + " " + str(to) + " '" + str(text) + "' " + str(type) + " " +
                                str(content));
        };
        // Sent objects are kept as JSON, which shows a member that is absent as well as one that
        // is empty.
        put_file("sms.js", "var sms_sent = [], sms_recv_seen, sms_answer;"
                           "system.sms = {send: function (o) { sms_sent.push(JSON.stringify(o)); },"
                           "  recv: function (m, t, b, answer) { sms_recv_seen = [m, t, b, answer.length].join('|');"
                           "    sms_answer = answer; }};");
    }
    void TearDown() override
    {
        eval("delete system.sms;");
        loaded_script_texts[engine()].erase(ss("sms.js"));
        script_fixture::TearDown();
    }
    test_support::seam_override<script_services> saved_{script_neighbours};
};

TEST_F(sms_hooks, received_messages_are_delivered_as_sms_and_mms)
{
    test_support::log_capture log(log_category_script, 9);
    jsReceiveSms(ss("POST"), ss("/sms/in?x=1"), ss("payload"));
    EXPECT_EQ(eval("sms_recv_seen"), "POST|/sms/in?x=1|payload|1");
    // The presence of content makes a message an MMS. It may be a byte array, where 65 and 66
    // arrive as "AB", or a string; a text that is not given is delivered as empty.
    eval("sms_answer({from: '+1', to: '+2', text: 'hi'});"
         "sms_answer({from: '+1', to: '+2', content: new Uint8Array([65, 66]), 'content-type': 'image/png'});"
         "sms_answer({from: '+1', to: '+2', content: 'CD', 'content-type': 'image/gif', text: 'both'});"
         "sms_answer('no object');");
    EXPECT_EQ(delivered, (std::vector<std::string>{"sms +1 +2 hi", "mms +1 +2 '' image/png AB",
                                                   "mms +1 +2 'both' image/gif CD", "sms +1 +2 both"}));
    EXPECT_TRUE(log.has("3 Received callback for SMS without object")) << log.all();
    // A number is neither a string nor a buffer, so the script gets a TypeError and the count of
    // four deliveries stays as it was.
    EXPECT_EQ(eval("try { sms_answer({from: 'a', content: 5}); 'delivered' } catch (e) { e.name }"), "TypeError");
    EXPECT_EQ(delivered.size(), 4u);
}

TEST_F(sms_hooks, sent_messages_carry_only_their_parts)
{
    // The three senders differ in the members they add: this one gives url and content-type, the
    // plain one neither, and the last one puts its address under wav without a content-type.
    // Members without a value are left out, not sent empty.
    jsSendSms(ss("+1"), ss("+2"), ss("pic"), ss("image/png"), ss("https://pbx/img/1"));
    jsSendSmsNoResult(ss("+1"), ss("+2"), ss("plain"));
    jsSendSmsWav(ss("+1"), ss("+2"), ss("vm"), ss("https://pbx/vm/1"));
    EXPECT_EQ(eval("sms_sent.join(' ')"),
              "{\"from\":\"+1\",\"to\":\"+2\",\"text\":\"pic\",\"url\":\"https://pbx/img/1\",\"content-type\":\"image/png\"} "
              "{\"from\":\"+1\",\"to\":\"+2\",\"text\":\"plain\"} "
              "{\"from\":\"+1\",\"to\":\"+2\",\"text\":\"vm\",\"wav\":\"https://pbx/vm/1\"}");
}

} // namespace

} // namespace lookup_sms_hooks_test_cpp
