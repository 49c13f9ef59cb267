/*
 * Runs a port's send side against a fake clock and checks when packets leave, what audio they
 * carry, and what recordings, listeners and play-end messages get. Most tests call link(), so that
 * port a feeds port b, and queue 10 ms frames on b with feed(). The frames are then consumed
 * either through tick(), which runs the whole clock, or by calling produce_rtp() or mix_audio() on
 * b directly, which leaves the clock out. Tests that run several cases on one clock must let it
 * stop in between, because start_sending() ticks at once only when the clock stands.
 */
#include "callport/rtp_clock.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media/g711.h"
#include "media/play_sources.h"
#include "callport/port_links.h"
#include "control_queue.h"
#include "rtp_support.h"
#include "sip/name_addr.h"

namespace rtp_clock_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

// The ends of play lists the control half was told of (bus message 17).
std::vector<std::pair<int32_t, std::string>> play_ends() { return callport_test::port_messages(17); }

// Call link() before feed() or any use of a and b, which are null until then. The loops call
// link() again for each case, so pointers kept from an earlier case should not be relied on.
class rtp_clock : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        // Play files "a" (2 frames of 100) and "b" (3 frames of 200), in
        // the cache before they play.
        write_pcm_file("a", {100, 100});
        write_pcm_file("b", {200, 200, 200});
        cached_a_.read_open(str(media_path("a")), false);
        cached_b_.read_open(str(media_path("b")), false);
        // The loading has to finish here, and its requests are dropped afterwards, so that a test
        // sees only the file requests its own play list causes.
        work_off_media();
        media_requests.clear();
    }
    // The cached files are closed while the base fixture is still set up, in the reverse order of
    // SetUp().
    void TearDown() override
    {
        cached_a_.read_close();
        cached_b_.read_close();
        rtp_fixture::TearDown();
    }

    // The play list of the files named.
    std::string play_list(const std::vector<std::string>& names) const
    {
        // Paths are joined by single blanks. This is the form set_play_files() takes, and the end
        // message repeats it unchanged.
        std::string out;
        for (const std::string& n : names)
            out += (out.empty() ? "" : " ") + media_path(n);
        return out;
    }
    // The frames the port's recording "tape" took, each as its samples.
    static std::vector<std::vector<int16_t>> recorded(call_port& port)
    {
        write_file& w = port.recordings.at("tape").file;
        std::vector<std::vector<int16_t>> out;
        // A frame is 160 bytes, which is 80 samples of 16 bits or 10 ms at 8000 Hz. An incomplete
        // tail would not be returned, yet the clear below drops it too. Clearing makes the next
        // call return only newer frames.
        for (int at = 0; at + 160 <= w.buffer.length(); at += 160)
            out.push_back(samples_of(w.buffer.substr(at, 160)));
        w.buffer.clear();
        return out;
    }
    // A recording "tape" that takes every frame at once.
    static void start_tape(call_port& port)
    {
        // try_emplace keeps a "tape" that exists already. recorded() looks it up with at(), which
        // throws if this was not called first.
        write_file& w = port.recordings.try_emplace("tape").first->second.file;
        w.file_name = "tape.wav";
        w.delayed = false;
    }

    // Port b fed by port a: the only source of b.
    void link()
    {
        a = &open_port("a");
        b = &open_port("b", 5004);
        a->add_media_target(b->port_index);
    }
    // Queues one frame from a on b. The timestamp moves on by the 80 samples of a frame and keeps
    // running across link() calls.
    void feed(int32_t codec, const shared_string& unit)
    {
        b->queue_source_frame(a->port_index, codec, stamp_, unit);
        stamp_ += 80;
    }

    call_port* a = nullptr;
    call_port* b = nullptr;
    uint32_t stamp_ = 80;

private:
    // Hold the play files' cache entries while the test runs.
    read_file cached_a_, cached_b_;
};

TEST_F(rtp_clock, ports_send_on_every_tick_their_packet_time_fills)
{
    // With a packet time of 30, ticks 1 and 2 only collect 10 and 20 ms, and tick 3 completes the
    // packet, hence "..x..x".
    struct case_ {
        int32_t packet_time;
        std::string pattern;  // per tick: x sent, . nothing
    } cases[] = {{10, "xxxxxx"}, {20, ".x.x.x"}, {30, "..x..x"}, {60, ".....x"}};
    for (const case_& c : cases) {
        link();
        b->packet_time = c.packet_time;
        std::string seen;
        for (size_t t = 0; t < c.pattern.size(); ++t) {
            // One frame per tick keeps the source from running dry. A dry source holds packets
            // back and would spoil the pattern.
            feed(codec_pcmu, shared_string('\xFF', 80));
            sent.clear();
            if (t == 0)
                b->start_sending();  // the standing clock ticks at once
            else
                tick();
            seen += sent.empty() ? '.' : 'x';
        }
        EXPECT_EQ(seen, c.pattern) << c.packet_time;
        // The clock stops only at a tick that finds no active port, so one more tick is needed.
        // Otherwise the next case's start_sending() would meet a running clock and its first tick
        // would be missing.
        b->sending = false;
        tick();
        ASSERT_FALSE(rtp_clock_running());
    }
}

TEST_F(rtp_clock, late_ticks_are_caught_up_or_dropped)
{
    struct case_ {
        int late_ms;
        std::vector<int> next_in_ms;  // next deadline after each on-time tick
    } cases[] = {
        {0, {10, 10, 10}},
        {5, {5, 10, 10}},
        {25, {0, 0, 5, 10}},  // two catch-up ticks at once
        {40, {0, 0, 0, 0, 10}},
        {60, {0, 20, 10, 10}},  // the backlog beyond 40 ms is dropped
        {200, {0, 20, 10}},
    };
    // Example for 25 ms: the late tick was due at D and runs at D+25. The deadlines D+10 and D+20
    // have passed, giving 0 and 0, D+30 is 5 ms away, and from then on the spacing is 10 again.
    // Lateness up to 40 ms thus loses no tick, while 60 and 200 ms both give one immediate tick
    // and then a pause of 20 ms.
    for (const case_& c : cases) {
        link();
        b->start_sending();
        tick();
        tick(ms_ticks(c.late_ms));
        std::vector<int> seen;
        for (size_t i = 0; i < c.next_in_ms.size(); ++i) {
            seen.push_back(int(next_tick_in() * 1000 / counter_frequency));
            tick();
        }
        EXPECT_EQ(seen, c.next_in_ms) << c.late_ms;
        b->sending = false;
        tick();
    }
}

TEST_F(rtp_clock, the_clock_stops_without_active_ports_and_starts_with_sending)
{
    link();
    EXPECT_FALSE(rtp_clock_running());
    b->state_code = 300;  // the call failed: never sends
    b->start_sending();
    EXPECT_FALSE(b->sending);
    EXPECT_FALSE(rtp_clock_running());

    b->state_code = 183;
    b->start_sending();
    EXPECT_TRUE(b->sending);
    EXPECT_TRUE(b->rtcp_active);
    ASSERT_TRUE(rtp_clock_running());
    EXPECT_EQ(next_tick_in(), rtp_clock_interval());

    // A pass-through port is no active port.
    b->rtp_pass_through = true;
    // b still has sending set here, so it is the pass-through flag alone that lets this tick stop
    // the clock and reset the deadline to 0.
    tick();
    EXPECT_FALSE(rtp_clock_running());
    EXPECT_EQ(rtp_clock_due, 0);
    b->rtp_pass_through = false;
    // Starts the clock again without start_sending(), with the first deadline a full interval
    // away.
    restart_rtp_clock();
    EXPECT_EQ(next_tick_in(), rtp_clock_interval());
    tick();
    EXPECT_TRUE(rtp_clock_running());

    // Starting a port that sends already only starts a standing clock.
    b->sending = false;
    // No port sends now, so this tick stops the clock, which the start below needs to find
    // standing.
    tick();
    b->sending = true;
    b->packet_time = 60;
    // The 10 ms already collected must survive the start: the immediate tick adds 10 and gives 20,
    // short of the 60 ms packet, so nothing resets the count.
    b->send_elapsed_ms = 10;
    b->start_sending();
    EXPECT_TRUE(rtp_clock_running());
    EXPECT_EQ(b->send_elapsed_ms, 20);
}

TEST_F(rtp_clock, starting_trims_the_queues_names_the_stream_and_arms_its_report)
{
    // The user part keeps its case, the host is lowered and parameters are dropped. Without a SIP
    // address the name falls back to "PBX". An SDES item has a one-byte length, so 300 characters
    // of user are cut to 255 and no host follows.
    struct case_ {
        const char* local;
        std::string cname;
    } cases[] = {
        {"<sip:Alice@Example.COM;transport=tls>", "Alice@example.com"},
        {"sip:pbx.Example.com", "pbx.example.com"},
        {"<tel:+4930123>", "PBX"},
        {"", "PBX"},
        {"", std::string(255, 'u')},  // a long user is cut for its SDES item
    };
    for (const case_& c : cases) {
        link();
        if (c.cname.size() == 255)
            b->local_party = name_addr::from_text(str("<sip:" + std::string(300, 'u') + "@h.example>"));
        else
            b->local_party = name_addr::from_text(c.local);
        // Each frame is filled with its own number, so the first byte shows which frames the
        // trimming kept.
        for (int i = 0; i < 10; ++i)
            feed(codec_pcmu, str(std::string(80, char(i))));
        // 30 ms keeps the newest three frames, 7, 8 and 9. The immediate tick fills only 10 of the
        // 30 ms, so it takes none of them and all three can still be counted.
        b->packet_time = 30;
        b->start_sending();
        EXPECT_EQ(text_of(b->rtcp_cname), c.cname);
        EXPECT_EQ(queued_entries(b->source_slots[0]), 3);
        EXPECT_EQ(b->source_slots[0].frames[b->source_slots[0].read_position].at(0), 7);
        ASSERT_TRUE(b->rtcp_timer.armed());
        EXPECT_EQ(b->rtcp_timer.position->first - fake_now, ms_ticks(100));
        b->sending = false;
        b->rtcp_timer.clear();
        stop_rtp_clock();
    }
    // The report timer runs the report of its port, which arms the next
    // report 5 s later.
    link();
    b->start_sending();
    // With the clock stopped, only the report timer is left to run when the time is moved to its
    // deadline.
    stop_rtp_clock();
    fake_now = b->rtcp_timer.position->first;
    rtp_timer_queue.next();
    ASSERT_TRUE(b->rtcp_timer.armed());
    EXPECT_EQ(b->rtcp_timer.position->first - fake_now, ms_ticks(5000));
}

TEST_F(rtp_clock, sums_are_limited_symmetrically)
{
    // The lower limit is -32767, not -32768. It holds even when nothing overflows: -32768 plus 0
    // still becomes -32767.
    struct case_ {
        int16_t first, second;
        int16_t mixed;
    } cases[] = {{30000, 30000, 32767}, {-30000, -30000, -32767}, {1000, -400, 600},
                 {-32768, -1, -32767}, {-32768, 0, -32767},     {32767, 1, 32767}};
    for (const case_& c : cases) {
        link();
        call_port& c2 = open_port("c");
        c2.add_media_target(b->port_index);
        feed(codec_linear, linear_frame(c.first));
        b->queue_source_frame(c2.port_index, codec_linear, 80, linear_frame(c.second));
        const std::vector<int16_t> out = samples_of(b->mix_audio(codec_linear));
        ASSERT_EQ(out.size(), 80u);
        EXPECT_EQ(out[0], c.mixed) << c.first << " " << c.second;
        EXPECT_EQ(out[79], c.mixed);
    }
    // A shorter frame adds only what it has.
    int16_t acc[80] = {};
    acc[79] = 5;
    const std::vector<int16_t> three = {1, 2, 3};
    // Six bytes are three samples, so samples 3 to 79 must stay as they were, including the 5 set
    // at the end.
    mix_add(acc, shared_string(reinterpret_cast<const char*>(three.data()), 6));
    EXPECT_EQ(acc[2], 3);
    EXPECT_EQ(acc[3], 0);
    EXPECT_EQ(acc[79], 5);
}

TEST_F(rtp_clock, a_silent_source_sends_one_packet_in_fifty_one)
{
    link();
    std::vector<int> packet_times;
    for (int t = 1; t <= 153; ++t) {
        sent.clear();
        b->produce_rtp();
        if (!sent.empty()) {
            packet_times.push_back(t);
            EXPECT_EQ(sent[0].payload(), std::string(160, '\xFF'));  // µ-law silence
        }
    }
    EXPECT_EQ(packet_times, (std::vector<int>{51, 102, 153}));
    // Each call asks the empty source for two 10 ms frames to fill a 20 ms packet: 153 calls give
    // 306 underruns, whether or not a packet was sent.
    EXPECT_EQ(b->underrun_count, 306);
    // Audio again: sent at once.
    feed(codec_pcmu, shared_string('\x10', 80));
    // Two frames make a full packet, which ends the silent spell at once instead of waiting for
    // the next fifty-first call.
    feed(codec_pcmu, shared_string('\x10', 80));
    sent.clear();
    b->produce_rtp();
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(rtp_clock, frames_in_the_send_codec_pass_unchanged)
{
    // 0x7F is µ-law's negative zero: decoded and coded again it would
    // become 0xFF.
    struct case_ {
        bool listener;
        int32_t unit_codec;
        char out;
    } cases[] = {{false, 0, '\x7F'}, {true, 0, '\xFF'}, {false, 1, 0}};
    cases[0].unit_codec = codec_pcmu;
    cases[1].unit_codec = codec_pcmu;
    cases[2].unit_codec = codec_pcma;  // A-law is coded afresh
    int16_t alaw_sample;
    const uint8_t alaw_byte = 0x55;
    // The expected byte is computed by expanding the A-law byte and coding the sample in µ-law,
    // the way the port has to go for a source in another codec.
    alaw_expand(&alaw_byte, 1, &alaw_sample);
    cases[2].out = char(linear_to_ulaw(alaw_sample));
    for (const case_& c : cases) {
        link();
        // A listener makes the port decode the frame and code it again even though source and send
        // codec match, which turns 0x7F into 0xFF.
        if (c.listener)
            b->add_listen_target(a->port_index);
        feed(c.unit_codec, shared_string(c.unit_codec == codec_pcmu ? '\x7F' : '\x55', 80));
        feed(c.unit_codec, shared_string(c.unit_codec == codec_pcmu ? '\x7F' : '\x55', 80));
        sent.clear();
        b->produce_rtp();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].payload(), std::string(160, c.out)) << c.listener << c.unit_codec;
        EXPECT_EQ(sent[0].payload_type(), 0);
        EXPECT_EQ(b->tx_payload_size, 160);
    }
}

TEST_F(rtp_clock, play_lists_loop_and_report_their_end)
{
    // The first frame is silent in both cases, then come two frames of "a" and three of "b".
    // Looping, twelve frames hold two complete rounds and the start of a third: two end messages,
    // and "a" opened three times. Without the loop the end is reported once and silence follows.
    struct case_ {
        bool loop;
        std::vector<int16_t> heard;
        size_t ends;
    } cases[] = {
        {true, {0, 100, 100, 200, 200, 200, 100, 100, 200, 200, 200, 100}, 2},
        {false, {0, 100, 100, 200, 200, 200, 0, 0, 0, 0, 0, 0}, 1},
    };
    for (const case_& c : cases) {
        link();
        // Drops the source that link() added, so that only the play list is heard.
        b->source_slots[0].release();
        b->state_code = 180;  // plays before the answer
        media_requests.clear();
        callport_test::drain_control_queue();
        b->set_play_files(str(play_list({"a", "b"})), false);
        b->play_loop = c.loop;
        b->play_report_end = true;
        std::vector<int16_t> heard;
        for (size_t i = 0; i < c.heard.size(); ++i)
            heard.push_back(samples_of(b->mix_audio(codec_linear))[0]);
        EXPECT_EQ(heard, c.heard) << c.loop;
        ASSERT_EQ(play_ends().size(), c.ends);
        EXPECT_EQ(play_ends()[0], std::make_pair(b->port_index, play_list({"a", "b"})));
        const std::vector<std::string> opens =
            c.loop ? std::vector<std::string>{"a", "b", "a", "b", "a"} : std::vector<std::string>{"a", "b"};
        EXPECT_EQ(opened_files(), opens);
        // A finished list is cleared, while a looping one stays set for its next round.
        EXPECT_EQ(b->play_files.empty(), !c.loop);
    }
    // A list whose first file did not open (the state set_play_files
    // leaves then) reports its end once, also while one source in the send
    // codec is forwarded as it is.
    link();
    feed(codec_pcmu, shared_string('\xFF', 80));
    feed(codec_pcmu, shared_string('\xFF', 80));
    b->play_files = "missing";
    b->play_end_pending = true;
    b->play_report_end = true;
    callport_test::drain_control_queue();
    // Two calls forward the queued frames and the third finds the source empty. The pending end
    // must be reported once over all three, not per call.
    b->mix_audio(codec_pcmu);
    b->mix_audio(codec_pcmu);
    b->mix_audio(codec_pcmu);
    EXPECT_EQ(play_ends().size(), 1u);
}

TEST_F(rtp_clock, music_ramps_stop_exactly_at_their_target)
{
    // A gain of 65536 is unity, and larger values do not amplify: 70000 leaves 1001 as it is.
    // Products are cut towards zero, so half of -1001 is -500. Sample 0 uses the starting gain and
    // the step applies from sample 1: 10000 * 1000 / 65536 gives 152. A step that would pass the
    // target sets the gain to the target and the step to 0.
    struct case_ {
        int32_t gain, step, target;
        int16_t sample, before;
        std::vector<int16_t> expected;  // samples 0, 1, 2, 79
        int32_t gain_after, step_after;
    } cases[] = {
        {65536, 0, 0, 1001, 0, {1001, 1001, 1001, 1001}, 65536, 0},
        {70000, 0, 0, 1001, 0, {1001, 1001, 1001, 1001}, 70000, 0},
        {0, 0, 0, 1001, 7, {7, 7, 7, 7}, 0, 0},
        {32768, 0, 0, 1001, 0, {500, 500, 500, 500}, 32768, 0},
        {32768, 0, 0, -1001, 0, {-500, -500, -500, -500}, 32768, 0},
        {65536, 0, 0, 30000, 30000, {32767, 32767, 32767, 32767}, 65536, 0},
        // Upwards: 1000 per sample, the 51st step would pass 50000.
        {0, 1000, 50000, 10000, 0, {0, 152, 305, 7629}, 50000, 0},
        // Downwards to 1000.
        {65536, -3000, 1000, 10000, 0, {10000, 9542, 9084, 152}, 1000, 0},
        // A ramp that does not end within the frame goes on.
        {0, 10, 65536, 10000, 0, {0, 1, 3, 120}, 800, 10},
    };
    link();
    for (const case_& c : cases) {
        b->moh_gain = c.gain;
        b->moh_gain_step = c.step;
        b->moh_gain_target = c.target;
        int16_t acc[80];
        for (int16_t& s : acc)
            s = c.before;
        // The music is added to what the frame holds already and the sum is limited, so 30000 on
        // top of 30000 gives 32767.
        b->mix_moh(acc, linear_frame(c.sample));
        EXPECT_EQ((std::vector<int16_t>{acc[0], acc[1], acc[2], acc[79]}), c.expected) << c.gain << " " << c.step;
        EXPECT_EQ(b->moh_gain, c.gain_after);
        EXPECT_EQ(b->moh_gain_step, c.step_after);
    }
}

TEST_F(rtp_clock, recorders_hear_both_directions_and_the_port_sends_its_sources)
{
    link();
    call_port& listener = open_port("listener");
    b->add_listen_target(listener.port_index);
    start_tape(*b);
    // Muting stops only the recording. The listener must get the same mix of 1000 sent and 500
    // received, 1500, in both rounds.
    for (bool muted : {false, true}) {
        b->mute_recording = muted;
        sent.clear();
        for (int i = 0; i < 2; ++i) {
            feed(codec_linear, linear_frame(1000));
            frame_ring& r = b->rx_frame_ring;
            // Puts a received frame straight into the ring, as if it had arrived and been decoded.
            // The write position has to move on, modulo the ring size, or the frame is not seen.
            r.frames[r.write_position] = linear_frame(500);
            r.write_position = (r.write_position + 1) % frame_ring_size;
        }
        b->produce_rtp();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(uint8_t(sent[0].payload()[0]), linear_to_ulaw(1000));  // only what the sources say
        const std::vector<std::vector<int16_t>> taken = recorded(*b);
        EXPECT_EQ(taken.size(), muted ? 0u : 2u);
        for (const std::vector<int16_t>& f : taken)
            EXPECT_EQ(f[0], 1500);
        source_slot& heard = listener.source_slots[0];
        ASSERT_EQ(queued_entries(heard), 2);
        EXPECT_EQ(samples_of(heard.frames[heard.read_position])[0], 1500);
        // Marks the listener's frames as read, so that the second round again counts exactly two.
        heard.read_position = heard.write_position;
    }
}

TEST_F(rtp_clock, a_held_port_sends_keep_alives_only)
{
    // With a limit of 3, every third call sends one comfort noise packet (payload type 13) and the
    // count starts over. A limit of 0 turns keep-alives off. The audio fed on each call must never
    // go out.
    struct case_ {
        int32_t limit;
        bool pass_through;
        std::vector<int> cn_at;
    } cases[] = {{3, false, {3, 6}}, {0, false, {}}, {3, true, {}}};
    for (const case_& c : cases) {
        link();
        // Indexing creates the entry, and having a pass-through destination is enough to suppress
        // the keep-alives.
        if (c.pass_through)
            b->pt_destinations[1];
        b->send_held = true;
        b->keep_alive_limit = c.limit;
        b->tx_timestamp = 0;
        std::vector<int> cn_at;
        for (int t = 1; t <= 7; ++t) {
            feed(codec_pcmu, shared_string('\x10', 80));
            sent.clear();
            b->produce_rtp();
            for (const sent_packet& p : sent) {
                EXPECT_EQ(p.payload_type(), 13);
                EXPECT_TRUE(p.marker());
                cn_at.push_back(t);
            }
        }
        EXPECT_EQ(cn_at, c.cn_at) << c.limit;
    }
    // Held calls over a trunk still feed their recorders with what arrives.
    link();
    b->send_held = true;
    b->trunk_name = "carrier";
    start_tape(*b);
    frame_ring& r = b->rx_frame_ring;
    // Only one received frame is queued although a packet spans two, and the recording must then
    // hold one frame, not a second one of silence.
    r.frames[r.write_position] = linear_frame(321);
    r.write_position = (r.write_position + 1) % frame_ring_size;
    b->produce_rtp();
    const std::vector<std::vector<int16_t>> taken = recorded(*b);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0][0], 321);
}

TEST_F(rtp_clock, a_t38_port_sends_the_fax_receivers_packets)
{
    link();
    // Port 0 lets the system choose a free local port.
    ASSERT_TRUE(b->t38_socket4.open(0, ip_text_to_bytes("127.0.0.1"), false));
    b->t38_destination = address_port(ip_text_to_bytes("127.0.0.1"), 6100);
    // A port whose receiver was not started for T.38 sends no UDPTL.
    EXPECT_FALSE(b->t38_active());
    b->produce_rtp();
    for (const sent_packet& p : sent)
        EXPECT_NE(p.to.port, 6100);
    // In this setup the local id is what makes t38_active() true. The socket and destination set
    // above were not enough.
    b->fax.local_id = "id";
    EXPECT_TRUE(b->t38_active());
    b->t38_destination = address_port();
    sent.clear();
    b->produce_rtp();  // no T.38 destination yet
    EXPECT_TRUE(sent.empty());
    b->t38_destination = address_port(ip_text_to_bytes("127.0.0.1"), 6100);
    // The receiver's first packet leaves on its 21st tick.
    for (int i = 0; i < 20; ++i)
        b->produce_rtp();
    // The earlier call without a destination did not count as a receiver tick: twenty more calls
    // stay silent and the next one sends.
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(b->hung_up);
    b->produce_rtp();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, std::string("\x00\x00\x01\x00\x00\x00", 6));
    EXPECT_EQ(sent[0].to.port, 6100);
    // A failed receiver ends the call.
    sent.clear();
    // The failure is noticed on the next produce_rtp(), which sends nothing more and hangs up with
    // the reason "bye".
    b->fax.state = fax_failed;
    b->produce_rtp();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(b->hung_up);
    EXPECT_EQ(text_of(b->hangup_reason), "bye");
}

} // namespace

} // namespace rtp_clock_test_cpp
