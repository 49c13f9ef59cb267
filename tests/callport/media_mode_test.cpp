// The media handling mode of a call port (RTP pass-through or media-aware)
// as its sources, targets, files, music, recordings and listeners change,
// and the destinations of relayed extra media lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bus/neighbours.h"
#include "callport/call_port.h"
#include "callport/wiring.h"
#include "core/logging.h"
#include "media/wire_media.h"
#include "rtp_support.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace media_mode_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

// The mode tests change ports directly, not through bus commands. Writing a plain field such as
// play_files or mix_group cannot trigger a decision by itself, so determine_pt_mode() is called
// after each change before the mode is checked.
class media_mode : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        wire_media();
        wire_port_media();
    }
    // Two ports that talk to each other, as the connect command leaves them.
    static void connect(call_port& a, call_port& b)
    {
        // Both directions are needed: b's target entry makes b a source of a, and a port with a
        // target but no source does not go to pass-through.
        a.add_media_target(b.port_index);
        b.add_media_target(a.port_index);
    }

    // As a fixture member this is constructed before SetUp() runs, so it is in place ahead of the
    // wiring done there.
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
};

TEST_F(media_mode, a_two_party_call_passes_through_until_something_else_must_be_heard)
{
    // The mode lines are written at level 7, so a lower capture level would miss them.
    test_support::log_capture log(log_category_media, 7);
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    call_port& c = open_port("c");
    log.clear();
    connect(a, b);
    a.determine_pt_mode();
    const std::string p = "7 Port " + std::to_string(a.port_index) + ": ";
    EXPECT_TRUE(a.rtp_pass_through);
    EXPECT_EQ(log.lines(), std::vector<std::string>{p + "RTP pass-through mode"});
    // Deciding again with nothing changed keeps the mode and logs nothing, hence still one line.
    a.determine_pt_mode();
    EXPECT_EQ(log.lines().size(), 1u);

    struct case_ {
        const char* name;
        std::function<void()> add;
        std::function<void()> remove;
    };
    // The cases share the same ports, so each remove must fully undo its add or the next case
    // starts from the wrong mode. The last two differ in direction: a second target is a sending
    // to b and c, and set_rtp_dest({b}) leaves b alone; a second source is c sending to a, which
    // changes a's mode though a's own targets stay the same.
    const case_ cases[] = {
        {"recording", [&] { a.recordings[str("r1")]; }, [&] { a.recordings.clear(); }},
        {"listener", [&] { a.add_listen_target(c.port_index); }, [&] { a.remove_listen_target(c.port_index); }},
        {"music on hold", [&] { a.moh.source = str("moh.wav"); }, [&] { a.moh.source.clear(); }},
        {"play list", [&] { a.play_files = str("prompt.wav"); }, [&] { a.play_files.clear(); }},
        {"held", [&] { a.send_held = true; }, [&] { a.send_held = false; }},
        {"mixing group", [&] { a.mix_group = 3; }, [&] { a.mix_group = 0; }},
        {"second target", [&] { a.add_media_target(c.port_index); }, [&] { a.set_rtp_dest({b.port_index}); }},
        {"second source", [&] { c.add_media_target(a.port_index); }, [&] { c.set_rtp_dest({}); }},
    };
    for (const case_& k : cases) {
        log.clear();
        // Without this stop, a clock left running by the previous case would satisfy the check
        // below even if leaving pass-through had not started it.
        stop_rtp_clock();
        k.add();
        a.determine_pt_mode();
        EXPECT_FALSE(a.rtp_pass_through) << k.name;
        EXPECT_TRUE(rtp_clock_running()) << k.name;
        k.remove();
        a.determine_pt_mode();
        EXPECT_TRUE(a.rtp_pass_through) << k.name;
        // Exactly one line per switch, in this order; the log was cleared at the top of the loop.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{p + "Media-aware pass-through mode", p + "RTP pass-through mode"}))
            << k.name;
    }
    // A running clock stays as it is.
    stop_rtp_clock();
    restart_rtp_clock();
    // Leaving pass-through starts a stopped clock but must not restart a running one, which would
    // show as a changed due time.
    const int64_t due = rtp_clock_due;
    a.play_files = str("x");
    a.determine_pt_mode();
    EXPECT_EQ(rtp_clock_due, due);
}

TEST_F(media_mode, pass_through_needs_the_setting_and_one_source)
{
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    // One target but no source yet: media-aware.
    a.add_media_target(b.port_index);
    a.determine_pt_mode();
    EXPECT_FALSE(a.rtp_pass_through);
    b.add_media_target(a.port_index);

    // With b now sending to a, the setting is the only thing left that holds a back: the same
    // links give media-aware under false and pass-through under true.
    set_setting("allow_pass_through", "false");
    a.determine_pt_mode();
    EXPECT_FALSE(a.rtp_pass_through);
    set_setting("allow_pass_through", "true");
    a.determine_pt_mode();
    EXPECT_TRUE(a.rtp_pass_through);
    // Switched off later, the setting changes nothing by itself.
    set_setting("allow_pass_through", "false");
    // A play list ended pass-through in the first test. With the setting off, the same change
    // leaves the mode as it was.
    a.play_files = str("x");
    a.determine_pt_mode();
    EXPECT_TRUE(a.rtp_pass_through);
}

TEST_F(media_mode, an_established_pass_through_destination_moves_only_when_forced)
{
    test_support::log_capture log(log_category_media, 8);
    call_port& port = open_port("pt");
    log.clear();
    EXPECT_TRUE(port.pt_destinations.empty());
    // Indexing creates the entry, which is why the map is no longer empty on the next line.
    pt_destination& d = port.pt_destinations[1];
    EXPECT_FALSE(port.pt_destinations.empty());
    const address_port first(ip_text_to_bytes("192.0.2.1"), 6000), second(ip_text_to_bytes("192.0.2.2"), 7000);

    struct case_ {
        const address_port* to;
        bool force;
        const address_port* expected;
    };
    const case_ cases[] = {
        {&first, false, &first},
        {&second, false, &first},
        {&second, true, &second},
        {&first, false, &second},
    };
    for (const case_& c : cases) {
        d.set_passthrough_rtp_dest(port.port_index, *c.to, c.force);
        // RTCP is set by its own call and uses the next port up, 6001 beside 6000.
        d.set_passthrough_rtcp_dest(port.port_index, address_port(c.to->address, c.to->port + 1), c.force);
        EXPECT_EQ(d.rtp_dest, *c.expected);
        // The socket's destination has to move together with the stored one, and stay put with it
        // on a refusal.
        EXPECT_EQ(d.rtp_socket.destination, *c.expected);
        EXPECT_EQ(d.rtcp_dest.port, c.expected->port + 1);
        EXPECT_EQ(d.rtcp_socket.destination.port, c.expected->port + 1);
    }
    const std::string p = "8 Port " + std::to_string(port.port_index) + ": ";
    // Eight calls were made but only the accepted first and third rows log, two lines each; a
    // refused change is silent.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               p + "Setting RTP destination to 192.0.2.1:6000 for passthrough",
                               p + "Setting RTCP destination to 192.0.2.1:6001 for passthrough",
                               p + "Setting RTP destination to 192.0.2.2:7000 for passthrough",
                               p + "Setting RTCP destination to 192.0.2.2:7001 for passthrough",
                           }));
    // A destination with an address but no port is not established yet.
    pt_destination& e = port.pt_destinations[2];
    // The address alone must not count as established, otherwise the unforced call below would be
    // refused.
    e.rtp_dest = address_port(first.address, 0);
    e.set_passthrough_rtp_dest(port.port_index, second, false);
    EXPECT_EQ(e.rtp_dest, second);
    // Clearing the port drops the entries.
    port.clear();
    // The references d and e pointed into this map, so neither may be used after the clear.
    EXPECT_TRUE(port.pt_destinations.empty());
}

} // namespace

} // namespace media_mode_test_cpp
