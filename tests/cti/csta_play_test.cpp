/*
 * Drives the PlayMessage request from a logged-in CSTA connection and checks its visible results:
 * the bus messages that tell ports to play, the mark left on monitors, and the events pushed back
 * to clients. Requests travel as XML through one connection, while stop and DTMF events enter
 * through the function pointers of the neighbour tables. Bus traffic is read by draining it, so
 * leftovers must be drained before the step under test. The second connection shows that events
 * and marks reach monitors that never sent the request.
 */
#include "cti/csta/csta_play.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cti_fixture.h"

namespace csta_play_test_cpp {

using namespace pbx;
using namespace cti_test;
using test_support::bus_message;

constexpr int msg_play_file = 72;

// The ports that were told to play a file.
std::vector<std::string> played(const std::vector<bus_message>& sent)
{
    // Keeps the order of sending, and the tests compare whole vectors, so a change in the order of
    // the legs played to fails them. Field 19 yields the port name that was given to add_leg, such
    // as "pc".
    std::vector<std::string> out;
    for (const bus_message& m : sent)
        if (m.type == msg_play_file)
            out.push_back(m.get(19));
    return out;
}

// The values are spliced in without XML escaping, so callers must pass text that needs none. The
// message name is fixed to msg-1, which is what the monitor marks and stop events are compared
// with.
std::string play_xml(const std::string& call_id, const std::string& device, const std::string& file,
                     const std::string& termination = "")
{
    return request_xml("PlayMessage", "<overConnection><callID>" + call_id + "</callID><deviceID>" + device +
                                          "</deviceID></overConnection><extensions.playMessage>" + file +
                                          "</extensions.playMessage><messageToBePlayed>msg-1</messageToBePlayed>"
                                          "<termination>" +
                                          termination + "</termination>");
}

class csta_play : public cti_fixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the connections, the domain login and ivr50 used
        // below rest on it. Each connection logs in before it starts its monitor on 50.
        cti_fixture::SetUp();
        c_ = &connect();
        login_domain(*c_);
        second_ = &connect();
        login_domain(*second_);
        m1_ = monitor(*c_, "50");
        m2_ = monitor(*second_, "50");
        node_call_ = add_call("node-call", ivr50);
        add_leg(node_call_, "caller@host", 0, "pc");
        // Discards whatever the setup put on the bus, so a test's first drain() shows just its own
        // messages.
        drain();
    }
    // Gives the first frame's XML, or an empty string when nothing came back, so a missing answer
    // fails the comparison instead of reading past the end of the vector.
    std::string answer(const std::string& xml)
    {
        const std::vector<received> got = ask(*c_, xml);
        return got.empty() ? std::string() : got[0].xml;
    }

    http_request* c_ = nullptr;
    http_request* second_ = nullptr;
    int32_t m1_ = 0;
    int32_t m2_ = 0;
    int32_t node_call_ = 0;
};

TEST_F(csta_play, node_call_plays_marks_and_stops_once_per_monitor)
{
    EXPECT_EQ(answer(play_xml("caller@host", "50", "audio_en/hello.wav", "DTMFDigitDetected")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PlayMessageResponse "
              "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\"/>");
    EXPECT_EQ(played(drain()), std::vector<std::string>{"pc"});
    // Both monitors carry the message name, although only the first connection asked for the
    // playback.
    EXPECT_EQ(str(csta_monitors.get(m1_, "m")), "msg-1");
    EXPECT_EQ(str(csta_monitors.get(m2_, "m")), "msg-1");
    EXPECT_EQ(str(tables::cobjs.get(node_call_, "dtmf")), "true");

    // The key: through the wired seam, one StopEvent per monitor.
    EXPECT_EQ(call_neighbours.csta_stop_event, &csta_stop_event);
    call_neighbours.csta_stop_event(node_call_);
    // The repeated call must be silent: the first one clears the mark, so each connection reads
    // one event below and not two.
    call_neighbours.csta_stop_event(node_call_);
    for (http_request* c : {c_, second_}) {
        const std::vector<received> got = frames_of(read(c->id));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(element(got[0].xml, "cause"), "End of Message Detected");
        EXPECT_EQ(element(got[0].xml, "message"), "msg-1");
        // The request named the leg's Call-ID, caller@host, but the event names the call itself,
        // node-call.
        EXPECT_NE(got[0].xml.find("<callID>node-call</callID><deviceID>50</deviceID>"), std::string::npos);
    }
    EXPECT_EQ(str(csta_monitors.get(m1_, "m")), "");
}

TEST_F(csta_play, node_needs_its_own_call_in_the_domain)
{
    EXPECT_EQ(answer(play_xml("nobody@host", "50", "a.wav")), error_xml("invalidCallID"));
    // A call of the node with that Call-ID but in another domain, and a
    // call of another owner, are not the node's.
    add_leg(add_call("foreign", ivr50, other_domain), "foreign@host", 0, "pf");
    // This call fails on its owner alone: it belongs to ext42, whereas the call named foreign is
    // owned by ivr50 and fails on its domain.
    add_leg(add_call("others", ext42), "others@host", 0, "po");
    EXPECT_EQ(answer(play_xml("foreign@host", "50", "a.wav")), error_xml("invalidCallID"));
    EXPECT_EQ(answer(play_xml("others@host", "50", "a.wav")), error_xml("invalidCallID"));
    // A refused request must leave no trace, neither a play message on the bus nor a mark on the
    // monitor.
    EXPECT_TRUE(played(drain()).empty());
    EXPECT_EQ(str(csta_monitors.get(m1_, "m")), "");
}

TEST_F(csta_play, extension_plays_to_the_other_parties_and_the_barged_call)
{
    const int32_t call = add_call("ext-call");
    add_leg(call, "own@host", ext41, "p41");
    add_leg(call, "peer@host", 0, "ppeer");
    const int32_t barged = add_call("barged");
    const int32_t target = add_leg(barged, "b1@host", 0, "pb1");
    add_leg(barged, "b2@host", 0, "pb2");
    const int32_t listener = add_leg(add_call("barge"), "bar@host", ext42, "pbar");
    // The leg of ext42 points at one leg of the barged call by row id, stored as text. Playback
    // from it must reach both pb1 and pb2, so the target leg serves to find its whole call.
    tables::legs.set(listener, "tap", "barge", false, false);
    tables::legs.set(listener, "listener", shared_string(target), false, false);
    drain();

    answer(play_xml("own@host", "41", "x.wav"));
    // The extension's own port p41 is left out; only the other party hears the file.
    EXPECT_EQ(played(drain()), std::vector<std::string>{"ppeer"});
    answer(play_xml("bar@host", "42", "x.wav"));
    EXPECT_EQ(played(drain()), (std::vector<std::string>{"pb1", "pb2"}));
    // No leg: nothing plays, the answer is still positive.
    EXPECT_NE(answer(play_xml("none@host", "41", "x.wav")).find("PlayMessageResponse"), std::string::npos);
    EXPECT_TRUE(played(drain()).empty());
}

TEST_F(csta_play, file_names_that_leave_their_folder_are_refused)
{
    // Dots are refused only as a whole path part: a..b.wav passes, while audio/.. fails even with
    // nothing after it. The name with an embedded NUL is built with an explicit length of 3,
    // because a plain literal would end at "a".
    struct case_ {
        std::string name;
        bool allowed;
    } const cases[] = {
        {"audio_en/hello.wav", true}, {"hello.wav", true},         {"a..b.wav", true},
        {"/etc/passwd", false},       {"../secret.wav", false},    {"audio/../../x", false},
        {"audio/..", false},          {std::string("a\0b", 3), false}, {"\\x.wav", false},
    };
    for (const case_& k : cases)
        EXPECT_EQ(csta_file_name_allowed(text(k.name)), k.allowed) << k.name;
    // The same rule seen through a full request: the call and device are valid here, so the file
    // name alone causes the error, and nothing is played.
    EXPECT_EQ(answer(play_xml("caller@host", "50", "../../etc/passwd")), error_xml("privilegeViolation"));
    EXPECT_TRUE(env->log->has("4 PlayMessage: refused file name ../../etc/passwd", log_category_csta));
    EXPECT_TRUE(played(drain()).empty());
}

TEST_F(csta_play, dtmf_goes_to_every_node_monitor)
{
    EXPECT_EQ(apps_neighbours.csta_dtmf_detected_event, &csta_dtmf_detected_event);
    apps_neighbours.csta_dtmf_detected_event(ivr50, node_call_, text("#"));
    EXPECT_TRUE(env->log->has("5 DTMF node-call # (2)", log_category_csta));
    // No request precedes this event, so each connection must find exactly one frame, pushed
    // through its own monitor on 50.
    for (http_request* c : {c_, second_}) {
        const std::vector<received> got = frames_of(read(c->id));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(element(got[0].xml, "dtmfChar"), "#");
        EXPECT_NE(got[0].xml.find("<DtmfDetectedEvent "), std::string::npos);
    }
}

} // namespace csta_play_test_cpp
