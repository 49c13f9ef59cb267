// The in-call commands of the server half on the real port table: the
// dialog state of a port (message 63), REFER answers and REFERs, and
// re-INVITEs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/incall_msgs.h"
#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "callport/incall_msgs.h"
#include "callport/travel_fixture.h"
#include "core/logging.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace incall_msgs_test_cpp {

using namespace pbx;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::travel_fixture;

namespace {

using field_list = std::vector<std::pair<int, std::string>>;

class incall_msgs : public travel_fixture {
protected:
    void SetUp() override
    {
        travel_fixture::SetUp();
        register_incall_commands();
    }

    static void command(int type, const field_list& fields)
    {
        tlv_builder b;
        for (const auto& [tag, value] : fields)
            b.add(tag, ss(value));
        pbxsrv_dispatch(b.message(type));
    }

    static std::string ref(const call_port& p) { return std::to_string(p.port_index); }

    // The hangups (message 18) posted since the last call: "19 107".
    std::vector<std::string> hangups()
    {
        std::vector<std::string> out;
        for (const posted_message& m : take_posted())
            if (m.type == to_control::hangup)
                out.push_back(m.get(19) + " " + m.get(107));
        return out;
    }

private:
    test_support::seam_override<std::array<bus_handler, 256>> saved_srv_{bus_handlers.to_server};
};

} // namespace

// Message 63 on an incoming call: ringback with a looping list, without
// SDP, then the group of the port follows field 31.
TEST_F(incall_msgs, dialog_state_rings_plays_and_joins_the_group)
{
    call_port& port = incoming_port(invite_text("ring@x"));
    take_posted();
    command(to_server::dialog_state_set, {{19, ref(port)}, {48, "3600"}, {99, "audio_en/ringback.wav"},
                                          {100, "True"}, {98, "false"}, {31, "5"}, {16, "true"}, {136, "180"},
                                          {121, "true"}, {137, "Ringing"}, {32, "true"}});
    EXPECT_TRUE(port.dialog_taken);
    EXPECT_TRUE(port.ringing_without_media);
    EXPECT_TRUE(port.play_loop);
    EXPECT_FALSE(port.play_report_end);
    EXPECT_EQ(str(port.play_files), "audio_en/ringback.wav");
    EXPECT_EQ(port.mix_group, 5);
    EXPECT_TRUE(port.group_talk);
    EXPECT_EQ(port.state_code, 180);

    // An empty 31 leaves the group; an empty list stops playing.
    command(to_server::dialog_state_set, {{19, ref(port)}, {31, ""}, {136, "180"}, {137, "Ringing"}});
    EXPECT_EQ(port.mix_group, 0);
    EXPECT_TRUE(port.play_files.empty());
    EXPECT_FALSE(port.group_talk);
}

// Message 63 with 180 on an incoming call whose INVITE offered SDP: field
// 121 decides whether the 180 carries our SDP; the ringback list loops.
TEST_F(incall_msgs, dialog_state_180_with_or_without_sdp)
{
    struct case_ {
        const char* ringing_without_media;
        std::vector<std::string> sent;
    };
    const case_ cases[] = {{"true", {"SIP/2.0 180 Ringing"}}, {"false", {"SIP/2.0 180 Ringing sdp"}}};
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.ringing_without_media);
        call_port& port = incoming_port(invite_text("ring-sdp-" + std::to_string(++n) + "@x"));
        port.codec_list = {codec_pcmu};
        port.local_sdp = sdp_session::from_text(ss("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                                                   "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"));
        port.sdp_state = 1;
        take_posted();
        command(to_server::dialog_state_set, {{19, ref(port)}, {99, "audio_en/ringback.wav"}, {100, "true"},
                                              {136, "180"}, {121, c.ringing_without_media}, {137, "Ringing"}});
        std::vector<std::string> sent;
        for (const posted_message& m : take_posted())
            if (m.type == 57)
                sent.push_back(m.start_line() + (headers(m, "Content-Type").empty() ? "" : " sdp"));
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(port.play_loop);
        EXPECT_EQ(port.state_code, 180);
    }
}

// Message 63 for a reference that names no port: an error code ends the
// leg ("nomedia"), a redirect does nothing, a provisional code only logs.
TEST_F(incall_msgs, dialog_state_of_a_vanished_port)
{
    struct case_ {
        const char* code;
        std::vector<std::string> hangups;
        std::vector<std::string> log;
    };
    const case_ cases[] = {
        {"486", {"gone@x nomedia"}, {"5 Cannot terminate non-existing call port (call-id=gone@x)"}},
        {"302", {}, {}},
        {"183", {}, {"5 Not setting dialog state of non-existing call port (call-id=gone@x)"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.code);
        test_support::log_capture log(log_category_general, 5);
        command(to_server::dialog_state_set, {{19, "gone@x"}, {136, c.code}});
        EXPECT_EQ(hangups(), c.hangups);
        std::vector<std::string> lines;
        for (const std::string& line : log.lines())
            if (line.find("lookup_index") == std::string::npos)
                lines.push_back(line);
        EXPECT_EQ(lines, c.log);
    }
}

// A port without a dialog (media only) is freed by an error code and its
// end reported as "bye"; a lower code leaves it.
TEST_F(incall_msgs, dialog_state_ends_a_media_only_port)
{
    const int32_t index = allocate_call_port("rtp-only@pbx", "t");
    ASSERT_GE(index, 0);
    call_port& port = port_table[size_t(index)];
    port.port_index = index;
    port.call_id = "rtp-only@pbx";
    take_posted();

    command(to_server::dialog_state_set, {{19, std::to_string(index)}, {136, "200"}});
    EXPECT_TRUE(hangups().empty());
    EXPECT_EQ(port.port_index, index);

    command(to_server::dialog_state_set, {{19, std::to_string(index)}, {136, "487"}});
    EXPECT_EQ(hangups(), std::vector<std::string>{std::to_string(index) + " bye"});
    EXPECT_NE(port.port_index, index);
}

// Message 56 records a new caller id and re-INVITEs only a port whose media
// goes to exactly one answered port.
TEST_F(incall_msgs, reinvite_needs_one_answered_media_target)
{
    call_port& a = incoming_port(invite_text("a@x"));
    call_port& b = incoming_port(invite_text("b@x"));
    call_port& c = incoming_port(invite_text("c@x"));
    a.state_code = b.state_code = c.state_code = 200;
    a.media_targets = {b.port_index, c.port_index};
    sent();

    // The caller id is kept for the port's next requests, not sent on its
    // own.
    command(to_server::send_reinvite, {{19, ref(a)}, {17, "\"New\" <sip:9@x>"}});
    EXPECT_EQ(str(a.asserted_identity), "\"New\" <sip:9@x>");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(a.calling_port, -1);

    a.media_targets = {b.port_index};
    b.state_code = 180;
    command(to_server::send_reinvite, {{19, ref(a)}});
    EXPECT_EQ(a.calling_port, -1);

    b.state_code = 200;
    command(to_server::send_reinvite, {{19, ref(a)}});
    EXPECT_EQ(a.calling_port, b.port_index);
    // Without a caller id field the one kept stays.
    EXPECT_EQ(str(a.asserted_identity), "\"New\" <sip:9@x>");
    a.media_targets.clear();
}

// Message 55 sends a REFER in the dialog with the target as Refer-To.
TEST_F(incall_msgs, send_refer_names_the_target)
{
    call_port& port = outgoing_port();
    take_posted();
    command(to_server::send_refer, {{19, ref(port)}, {144, "<sip:500@pbx.example>"}});
    const std::vector<posted_message> packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line().rfind("REFER ", 0), 0u) << packets[0].start_line();
    EXPECT_EQ(headers(packets[0], "Refer-To"), std::vector<std::string>{"<sip:500@pbx.example>"});
}

} // namespace incall_msgs_test_cpp
