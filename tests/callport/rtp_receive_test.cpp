// The receive path of call ports: streams accepted by SSRC and source,
// extended sequence numbers, RFC 4733 events and in-band DTMF reported and
// sent by INFO, relaying to pass-through targets and queueing for the
// others, and the decoded-frame ring; the DTMF captures that sipp ships are
// fed in as they are.
#include "callport/rtp_receive.h"
#include "callport/srv_commands.h"
#include "callport/wiring.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "callport/call_port.h"
#include "core/logging.h"
#include "media/dtmf_tones.h"
#include "callport/mixing_group.h"
#include "bus/neighbours.h"
#include "callport/pcap_capture.h"
#include "media/wire_media.h"
#include "media/media_support.h"
#include "control_queue.h"
#include "media/srtp_context.h"
#include "rtp_support.h"
#include "sip/name_addr.h"
#include "sip/sip_message.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace rtp_receive_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

// The keys the control half was told of (bus message 15), with their
// ports, in order; the queue is emptied.
std::vector<std::pair<int32_t, std::string>> take_reported()
{
    const auto out = callport_test::port_messages(15);
    callport_test::drain_control_queue();
    return out;
}

// An RTP packet: version 2, marker, payload type, sequence, timestamp,
// SSRC and payload.
std::string rtp(int pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const std::string& payload, bool marker = false)
{
    // The header is exactly 12 bytes. 0x80 in the first byte is version 2 with no padding, no
    // extension and no contributing sources; tests that want a malformed header overwrite that
    // byte afterwards.
    std::string p(12, '\0');
    p[0] = char(0x80);
    // The marker is the top bit of the second byte and the payload type the lower seven, so a
    // marked packet of type 101 carries 0xE5 here.
    p[1] = char((marker ? 0x80 : 0) | pt);
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    // Both 32-bit fields go out in network order, highest byte first: SSRC 0x1234 becomes 00 00 12
    // 34.
    for (int i = 0; i < 4; ++i) {
        p[size_t(4 + i)] = char(ts >> (24 - 8 * i));
        p[size_t(8 + i)] = char(ssrc >> (24 - 8 * i));
    }
    return p + payload;
}

// The four-byte telephone-event payload: event code, end bit with volume 10, and the duration in
// timestamp units, high byte first. A duration of 1280 becomes 05 00. At 8000 Hz a step of 160
// stands for 20 ms.
std::string event_payload(int event, bool end, int duration)
{
    return std::string{char(event), char(end ? 0x8A : 0x0A), char(duration >> 8), char(duration)};
}

address_port from(const char* address, int port) { return address_port(ip_text_to_bytes(address), port); }

// Two open ports for the tests: a receives what receive() feeds it, b is the target it may relay,
// queue or send INFO to. Time is fake_now and moves when a test moves it, so gaps between packets
// are exact. Targets are not linked here; a test that needs b to get anything calls
// add_media_target first.
class rtp_receive : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        // Done before and after each test, so that what the tone code keeps between calls does not
        // carry from one test into the next.
        forget_tone_gains();
        a = &open_port("a");
        b = &open_port("b", 5004);
        a->rtp_source = peer_a;
        a->rtp_local = from("127.0.0.1", 30000);
        // b's dialog has a route set, so that the requests it is given
        // are sent and the last one is kept.
        b->route_sets[shared_string()].list = {name_addr::from_text("<sip:300@127.0.0.1:5070>")};
        // Requests are counted as a difference from this value, so anything b sent before this
        // point does not show up in infos().
        info_base = b->request_count;
    }
    void TearDown() override
    {
        forget_tone_gains();
        rtp_fixture::TearDown();
    }

    // One datagram to a from source, ms milliseconds after the last one.
    void receive(const std::string& datagram, int64_t ms = 20) { receive(datagram, ms, peer_a); }
    // The clock moves before the datagram is handed over, so ms is the gap to the previous call.
    // With 0 the datagram arrives at the same instant as the one before, whatever source that one
    // came from.
    void receive(const std::string& datagram, int64_t ms, const address_port& source)
    {
        fake_now += ms_ticks(ms);
        a->receive_rtp(str(datagram), source, fake_now);
    }

    // The requests b sent since the last forget_infos, and the last one.
    int32_t infos() const { return b->request_count - info_base; }
    void forget_infos() { info_base = b->request_count; }
    std::string last_info_body() const
    {
        // Gives an empty string when the last request has no body part or the part has no text, so
        // a missing INFO shows as a failed comparison instead of an access past the end.
        const std::vector<sip_body_part>& body = b->last_request.body();
        return body.empty() || body[0].texts.empty() ? std::string() : text_of(body[0].texts[0]);
    }
    int32_t info_base = 0;

    const address_port peer_a = from("192.0.2.10", 4000);
    const address_port peer_b = from("192.0.2.20", 4002);
    call_port* a = nullptr;
    call_port* b = nullptr;
};

TEST_F(rtp_receive, streams_are_taken_over_by_address_or_after_a_pause)
{
    test_support::log_capture log(log_category_media, 5);
    receive(rtp(0, 1, 160, 0x1111, std::string(160, '\xff')));
    // The SSRC is kept as its four wire bytes. The length is given explicitly because the value
    // begins with null bytes, which would otherwise end the string at once.
    EXPECT_EQ(text_of(a->rx_ssrc), std::string("\0\0\x11\x11", 4));
    EXPECT_TRUE(log.lines().empty()) << log.all();

    // The same address restarts with a new SSRC: adopted at once.
    receive(rtp(0, 900, 99999, 0x2222, std::string(160, '\xff')));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"5 Port " + std::to_string(a->port_index) +
                                                    ": Tuning to new SSRC"});
    EXPECT_EQ(a->rx_ext_seq, 900);

    // Another address while the stream keeps going (gaps up to 99 ms): ignored,
    // with one line per 100 ignored packets.
    log.clear();
    // The loop mixes two senders: 0x2222 from the latched address every 10 ms, and 0x3333 from the
    // other address at the same instant. The count of accepted packets must therefore grow by 201
    // and not by 402.
    const uint32_t rx_before = a->rx_packets;
    for (int i = 0; i < 201; ++i) {
        receive(rtp(0, 901 + uint16_t(i), 100000 + 160 * uint32_t(i), 0x2222, std::string(160, '\xff')), 10);
        receive(rtp(0, uint16_t(i), 0, 0x3333, std::string(160, '\xff')), 0, peer_b);
    }
    EXPECT_EQ(a->rx_packets, rx_before + 201);
    EXPECT_EQ(log.count("5 Port " + std::to_string(a->port_index) + ": Ignoring media from 192.0.2.20:4002 (0x00003333)"),
              1);
    // The 201 ignored packets leave one line and a count of 100, so the count starts over when the
    // line is written: 101 packets up to the line and 100 after it.
    EXPECT_EQ(a->ignored_packets, 100);
    EXPECT_TRUE(a->rtp_source == peer_a);

    // 99 ms of silence from the first stream is still not enough.
    receive(rtp(0, 300, 0, 0x3333, std::string(160, '\xff')), 99, peer_b);
    EXPECT_EQ(text_of(a->rx_ssrc), std::string("\0\0\x22\x22", 4));
    // At 100 ms the new stream is taken over and the source latched.
    log.clear();
    // The gaps add up because the clock also moved for the ignored packet: this one comes 100 ms
    // after that packet and 199 ms after the last one of 0x2222.
    receive(rtp(0, 301, 0, 0x3333, std::string(160, '\xff')), 100, peer_b);
    EXPECT_EQ(text_of(a->rx_ssrc), std::string("\0\0\x33\x33", 4));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"5 Port " + std::to_string(a->port_index) +
                                                    ": Tuning to new SSRC from 192.0.2.20:4002"});
    EXPECT_TRUE(a->rtp_source == peer_b);
    // Taking over the stream also clears the count of ignored packets, so the next stranger is
    // counted from zero.
    EXPECT_EQ(a->ignored_packets, 0);
}

TEST_F(rtp_receive, extended_sequence_numbers)
{
    // The extended number keeps the packet's own 16 bits as its low half. In these cases the high
    // half goes up by one whenever the number is lower than the one before: 0 after 65535 gives
    // 65536, 65533 after 1 stays in the same round as 65536 + 65533 = 131069, and 2 after that
    // gives 2 * 65536 + 2 = 131074. The order of the rows matters, since they all run through one
    // stream.
    struct case_ {
        uint16_t seq;
        int32_t ext;
    };
    const case_ cases[] = {
        {65534, 65534},           // a new SSRC starts from its own number
        {65535, 65535}, {0, 65536}, {1, 65537},  // the wrap raises the high half
        {65533, 131069},          // late pre-wrap packet: 65536 ahead
        {2, 131074},              // the next in order raises it once more
    };
    uint32_t ts = 0;
    for (const case_& c : cases) {
        receive(rtp(0, c.seq, ts += 160, 0xABCD, std::string(160, '\xff')));
        EXPECT_EQ(a->rx_ext_seq, c.ext) << c.seq;
    }
    // A duplicate is counted and stops after the statistics: nothing is
    // queued or relayed for the target.
    a->add_media_target(b->port_index);
    receive(rtp(0, 3, ts += 160, 0xABCD, std::string(160, '\xff')));
    // The ring has 16 places and both positions wrap, so the difference is masked with 15. One 20
    // ms packet of 160 PCMU bytes is queued as two units of 80 bytes, hence 2.
    const int32_t queued = (b->source_slots[0].write_position - b->source_slots[0].read_position) & 15;
    EXPECT_EQ(queued, 2);
    const uint32_t packets = a->rx_packets;
    const int32_t transits = a->rx_stats.transit_count;
    // The timestamp is not advanced this time, so number and stamp both repeat. The packet and
    // transit counts still rise, which shows that the duplicate is dropped after the statistics
    // and before the queueing.
    receive(rtp(0, 3, ts, 0xABCD, std::string(160, '\xff')));
    EXPECT_EQ(a->rx_packets, packets + 1);
    EXPECT_EQ(a->rx_stats.transit_count, transits + 1);
    EXPECT_EQ((b->source_slots[0].write_position - b->source_slots[0].read_position) & 15, queued);
}

TEST_F(rtp_receive, an_event_gives_one_report_and_one_info)
{
    set_setting("time_before_dtmf", "0");
    a->add_media_target(b->port_index);
    b->info_dtmf = true;
    b->payloads.clear();
    b->payloads.set(0, codec_pcmu);  // b has no telephone-event: INFO
    a->payloads.set(101, codec_telephone_event);
    uint16_t seq = 10;
    std::vector<std::string> bodies;
    for (int event : {5, 11}) {
        // The timestamp is taken once per event and stays the same through its ten packets, which
        // is what makes them one event. The first event starts at sequence number 10 and gets
        // 80000, the second starts at 20 and gets 160000.
        const uint32_t ts = 8000u * uint32_t(seq);
        for (int i = 0; i < 7; ++i)
            receive(rtp(101, seq++, ts, 0x77, event_payload(event, false, 160 * (i + 1)), i == 0));
        // The end packet is sent three times, as RFC 4733 senders do against loss. The repeats
        // have new sequence numbers, so they are not dropped as duplicates and must be recognised
        // as the same event by other means.
        for (int i = 0; i < 3; ++i)
            receive(rtp(101, seq++, ts, 0x77, event_payload(event, true, 1280)));
        EXPECT_EQ(text_of(b->last_request.method), "INFO");
        ASSERT_EQ(b->last_request.body().size(), 1u);
        EXPECT_EQ(text_of(b->last_request.body()[0].content_type), "application/dtmf-relay");
        bodies.push_back(last_info_body());
    }
    // The payload type of the events is remembered by the receiving port once an event has come
    // in.
    EXPECT_EQ(a->rx_event_payload, 101);
    const std::vector<std::pair<int32_t, std::string>> expected = {{a->port_index, "5"}, {a->port_index, "#"}};
    EXPECT_EQ(take_reported(), expected);
    EXPECT_EQ(infos(), 2);
    // The duration in the INFO body stays 160 although the events lasted 1280 units: the INFO goes
    // out once per event and does not carry the measured length.
    EXPECT_EQ(bodies, (std::vector<std::string>{"Signal= 5\r\nDuration= 160", "Signal= #\r\nDuration= 160"}));
}

TEST_F(rtp_receive, events_before_time_before_dtmf_are_not_reported_but_still_sent)
{
    // With 20 ms per packet, 16 packets come to 320 ms and stay under 330, while 17 come to 340.
    // The 17th is thus the first to be reported, and its event code is 17 % 10 = 7. Every packet
    // has its own timestamp and so counts as a new event.
    set_setting("time_before_dtmf", "330");
    a->add_media_target(b->port_index);
    b->info_dtmf = true;
    b->payloads.clear();
    a->payloads.set(101, codec_telephone_event);
    // Packets 1-16 (320 ms): one event each, none reported.
    for (uint16_t seq = 1; seq <= 17; ++seq)
        receive(rtp(101, seq, 1000u * seq, 0x77, event_payload(seq % 10, false, 160)));
    // The waiting time holds back the report to the control half but not the INFO, so the target
    // gets 17 requests for a single report.
    EXPECT_EQ(infos(), 17);
    const std::vector<std::pair<int32_t, std::string>> expected = {{a->port_index, "7"}};
    EXPECT_EQ(take_reported(), expected);
}

TEST_F(rtp_receive, report_and_info_codes)
{
    // Reports and INFO bodies use different mappings of the same code. A code may be an event
    // number or a character: 7 and '7' are different inputs that both stand for the digit. 12 and
    // 15 go out as A and D but are not reported, while 16 is reported as R and sent as F.
    struct case_ {
        int32_t code;
        const char* reported;  // nullptr: not reported
        const char* signal;
    };
    const case_ cases[] = {
        {0, "0", "0"},  {9, "9", "9"},     {10, "*", "*"},   {11, "#", "#"},     {12, nullptr, "A"},
        {15, nullptr, "D"}, {16, "R", "F"}, {31, "S", "F"}, {'F', "F", "F"},    {'7', "7", "7"},
        {'#', "#", "F"}, {40, nullptr, "F"},
    };
    a->add_media_target(b->port_index);
    b->info_dtmf = true;
    b->payloads.clear();
    for (const case_& c : cases) {
        // The base is moved for each row, so the check below demands exactly one request per code,
        // and the body read afterwards belongs to that code.
        forget_infos();
        a->report_dtmf(c.code);
        a->send_info_dtmf(c.code);
        const std::vector<std::pair<int32_t, std::string>> reported = take_reported();
        if (c.reported) {
            ASSERT_EQ(reported.size(), 1u) << c.code;
            EXPECT_EQ(reported[0].second, c.reported) << c.code;
        } else {
            EXPECT_TRUE(reported.empty()) << c.code;
        }
        ASSERT_EQ(infos(), 1) << c.code;
        EXPECT_EQ(last_info_body(), std::string("Signal= ") + c.signal + "\r\nDuration= 160") << c.code;
    }
    // A target with telephone-event, or without info_dtmf, gets no INFO.
    forget_infos();
    b->payloads.set(101, codec_telephone_event);
    a->send_info_dtmf(5);
    // The table is emptied again so that the second call is refused because of info_dtmf alone.
    // One check at the end is enough for both calls, since neither may add a request.
    b->payloads.clear();
    b->info_dtmf = false;
    a->send_info_dtmf(5);
    EXPECT_EQ(infos(), 0);
}

// µ-law bytes of samples, in 20 ms payloads.
std::vector<std::string> ulaw_packets(const media_test::samples& s)
{
    // One transcoder serves the whole signal, so any state the encoder keeps runs on from packet
    // to packet. Samples at the end that do not fill 160 are left out.
    transcoder t;
    std::vector<std::string> out;
    for (size_t at = 0; at + 160 <= s.size(); at += 160) {
        const media_test::samples part(s.begin() + long(at), s.begin() + long(at + 160));
        out.push_back(text_of(t.encode(codec_pcmu, media_test::as_string(part))));
    }
    return out;
}

// Generates a test signal with sox as raw signed 16-bit mono at 8000 Hz, read from its standard
// output at reduced volume. The result is empty when the command fails, and the tests use that to
// skip themselves on machines without sox.
media_test::samples sox_synth(const std::string& effect)
{
    const peer::result r =
        peer::run("sox -n -r 8000 -e signed -b 16 -c 1 -t raw - synth " + effect + " vol 0.3 2>/dev/null", "");
    return r.ok ? media_test::samples_of(r.out) : media_test::samples();
}

TEST_F(rtp_receive, inband_digits_from_sox_are_reported_once_and_a_single_block_is_not)
{
    // 770 and 1336 Hz together are the key 5; 852 and 1477 Hz are the key 9. The 9 lasts 20 ms,
    // which is 160 samples or one packet, and is expected to leave no trace.
    const media_test::samples five = sox_synth("0.1 sine 770 sine 1336");
    const media_test::samples short_press = sox_synth("0.02 sine 852 sine 1477");
    if (five.empty() || short_press.empty())
        GTEST_SKIP() << "sox did not run";
    set_setting("time_before_dtmf", "0");
    a->inband_dtmf_needed = true;
    a->add_media_target(b->port_index);
    b->info_dtmf = true;
    b->payloads.clear();
    // The silences keep the two presses apart and let each one end. The lengths also put the short
    // press on a packet boundary: 800 + 800 + 2400 = 4000 samples, or 25 whole packets, so the 9
    // falls into a single packet rather than being split over two.
    media_test::samples s(800, 0);
    s.insert(s.end(), five.begin(), five.end());
    s.insert(s.end(), 2400, 0);
    s.insert(s.end(), short_press.begin(), short_press.end());
    s.insert(s.end(), 2400, 0);
    uint16_t seq = 1;
    for (const std::string& payload : ulaw_packets(s))
        {
            receive(rtp(0, seq, 160u * seq, 0x55, payload));
            ++seq;
        }
    const std::vector<std::pair<int32_t, std::string>> expected = {{a->port_index, "5"}};
    EXPECT_EQ(take_reported(), expected);
    ASSERT_EQ(infos(), 1);
    EXPECT_EQ(last_info_body(), "Signal= 5\r\nDuration= 160");

    // Without inband_dtmf_needed the fax tone is still reported with
    // decode_always.
    const media_test::samples cng = sox_synth("0.5 sine 1100");
    forget_infos();
    a->inband_dtmf_needed = false;
    a->decode_always = true;
    for (const std::string& payload : ulaw_packets(cng))
        {
            receive(rtp(0, seq, 160u * seq, 0x55, payload));
            ++seq;
        }
    const std::vector<std::pair<int32_t, std::string>> fax = {{a->port_index, "F"}};
    EXPECT_EQ(take_reported(), fax);
    // The fax tone is reported as F but is not passed on as an INFO, although b would still accept
    // one.
    EXPECT_EQ(infos(), 0);
}

TEST_F(rtp_receive, a_busy_tone_ends_the_call_through_the_audit)
{
    // Four seconds of unbroken 425 Hz make 200 packets. No pauses are needed for this tone to
    // count as busy.
    const media_test::samples steady = sox_synth("4 sine 425");
    if (steady.empty())
        GTEST_SKIP() << "sox did not run";
    a->detect_busy_tone = true;
    // Set to a nonzero value so that the reset to 0 by the detection can be seen below.
    a->rtp_timeout = 120;
    uint16_t seq = 1;
    for (const std::string& payload : ulaw_packets(steady))
        {
            receive(rtp(0, seq, 160u * seq, 0x55, payload));
            ++seq;
        }
    EXPECT_TRUE(a->busy_tone_detected);
    EXPECT_EQ(a->rtp_timeout, 0);
    // The audit runs 10 ms later.
    ASSERT_TRUE(a->audit_timer.armed());
    // The position is the timer's entry in a queue ordered by due time, and its key is that time
    // in ticks. It can be read only while the timer is armed, which is why the check above is an
    // ASSERT.
    EXPECT_LE(a->audit_timer.position->first - ticks_now(), ticks_from_seconds(1) / 100);
    // The audit itself is not run here; the timer is taken off the queue once its due time has
    // been checked.
    a->audit_timer.clear();
}

TEST_F(rtp_receive, pass_through_relays_with_the_targets_own_numbers)
{
    a->add_media_target(b->port_index);
    b->rtp_pass_through = true;
    // Starting values far from those of the source (100 and 16000), so that a number copied from
    // the incoming packet instead of taken from the target would show at once.
    b->tx_seq = 5000;
    b->tx_timestamp = 77777;
    const std::string voice(160, '\x55');
    receive(rtp(0, 100, 16000, 0x1234, voice, true));
    receive(rtp(0, 101, 16160, 0x1234, voice));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload(), voice);
    EXPECT_TRUE(sent[0].marker());
    EXPECT_FALSE(sent[1].marker());
    EXPECT_EQ(sent[0].seq(), 5000);
    EXPECT_EQ(sent[1].seq(), 5001);
    EXPECT_EQ(sent[0].timestamp(), 77777u);
    // The target's timestamp advances by the source's step, 16160 - 16000 = 160, from its own
    // starting point.
    EXPECT_EQ(sent[1].timestamp(), 77777u + 160);
    // Bytes 8 to 11 are the SSRC. The relayed packet carries the target's and not the source's
    // 0x1234.
    EXPECT_EQ(sent[1].bytes.substr(8, 4), "\x11\x22\x33\x44");
    EXPECT_EQ(sent[1].bytes.size(), 12 + voice.size());

    // The target sends packets of its own; the next relayed one continues
    // after them.
    b->send_payload(str(voice), 0);
    b->send_payload(str(voice), 0);
    receive(rtp(0, 102, 16320, 0x1234, voice));
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4].seq(), sent[3].seq() + 1);
    EXPECT_EQ(sent[4].timestamp(), sent[3].timestamp() + 160);
    // A new source SSRC: the numbers still continue.
    receive(rtp(0, 40000, 999, 0x9999, voice));
    // The source jumped from 102 to 40000 and from 16320 back to 999, yet the receiver of b sees
    // one more packet 20 ms later.
    EXPECT_EQ(sent[5].seq(), sent[4].seq() + 1);
    EXPECT_EQ(sent[5].timestamp(), sent[4].timestamp() + 160);
}

TEST_F(rtp_receive, a_different_codec_falls_back_to_queued_units)
{
    // The payload is cut into units of 10 ms, 80 timestamp units apart. For G729 that is 10 bytes,
    // so of 25 bytes two units remain and the last 5 are left out. A GSM frame covers 20 ms and
    // cannot be cut: it goes whole into the first unit and an empty one follows. 66 bytes are two
    // frames of 33, while a 65-byte payload stays together as one block for 40 ms, with three
    // empty units after it.
    struct case_ {
        const char* name;
        int pt;
        int length;
        std::vector<int> unit_lengths;
        std::vector<uint32_t> stamps;
    };
    const case_ cases[] = {
        {"PCMA", 8, 160, {80, 80}, {1000, 1080}},
        {"G729", 18, 25, {10, 10}, {1000, 1080}},
        {"GSM65", 3, 65, {65, 0, 0, 0}, {1000, 1080, 1160, 1240}},
        {"GSM33", 3, 66, {33, 0, 33, 0}, {1000, 1080, 1160, 1240}},
    };
    for (const case_& c : cases) {
        test_support::log_capture log(log_category_media, 6);
        // A new pair of ports for each row, because the fallback switches pass-through off for
        // good on the target and the units would pile up in its slot.
        call_port& source = open_port(std::string("src-") + c.name);
        call_port& target = open_port(std::string("dst-") + c.name);
        source.add_media_target(target.port_index);
        target.rtp_pass_through = true;
        target.send_codec = codec_pcmu;
        target.payloads.clear();
        target.payloads.set(0, codec_pcmu);
        source.receive_rtp(str(rtp(c.pt, 1, 1000, 0x42, std::string(size_t(c.length), 'x'))), peer_a, fake_now);
        // Same timestamp with the next sequence number, so it is no duplicate and its units have
        // to be sorted in among those already queued.
        source.receive_rtp(str(rtp(c.pt, 2, 1000, 0x42, std::string(size_t(c.length), 'x'))), peer_a, fake_now);
        EXPECT_FALSE(target.rtp_pass_through) << c.name;
        const std::string line = "6 Port " + std::to_string(target.port_index) +
                                 ": Different Codecs (local PCMU/8000, remote " +
                                 text_of(codec_name(source.payloads.by_payload_type.at(c.pt))) +
                                 "), falling back to transcoding";
        // Two packets came but the line is written once, since the first one has already turned
        // pass-through off.
        EXPECT_EQ(log.count(line), 1) << log.all();
        const source_slot& slot = target.source_slots[0];
        ASSERT_EQ(slot.holder, source.port_index);
        // The second packet (same stamp) is queued in front of the first.
        std::vector<int> lengths;
        std::vector<uint32_t> stamps;
        for (int i = slot.read_position; i != slot.write_position; i = (i + 1) & 15) {
            lengths.push_back(slot.frames[i].length());
            stamps.push_back(uint32_t(slot.frame_stamps[i]));
        }
        // Units are ordered by their stamps, so the two packets interleave. For PCMA the expected
        // stamps are 1000, 1000, 1080, 1080, and not 1000, 1080, 1000, 1080.
        std::vector<int> expected_lengths;
        std::vector<uint32_t> expected_stamps;
        for (size_t u = 0; u < c.unit_lengths.size(); ++u)
            for (int copy = 0; copy < 2; ++copy) {
                expected_lengths.push_back(c.unit_lengths[u]);
                expected_stamps.push_back(c.stamps[u]);
            }
        EXPECT_EQ(lengths, expected_lengths) << c.name;
        EXPECT_EQ(stamps, expected_stamps) << c.name;
        EXPECT_TRUE(sent.empty()) << c.name;
    }
}

TEST_F(rtp_receive, a_different_packet_time_falls_back_once)
{
    test_support::log_capture log(log_category_media, 6);
    a->add_media_target(b->port_index);
    b->rtp_pass_through = true;
    b->packet_time = 30;
    receive(rtp(0, 1, 160, 0x42, std::string(160, 'x')));
    receive(rtp(0, 2, 320, 0x42, std::string(160, 'x')));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"6 Port " + std::to_string(b->port_index) +
                                                    ": Different packet size (30 and 20), falling back to transcoding"});
    EXPECT_FALSE(b->rtp_pass_through);
    // Two packets of two units each: the packet that caused the fallback is queued as well and not
    // lost.
    EXPECT_EQ((b->source_slots[0].write_position - b->source_slots[0].read_position) & 15, 4);
}

TEST_F(rtp_receive, an_opus_caller_is_heard_by_a_pcmu_target)
{
    a->payloads.set(107, codec_opus);
    a->add_media_target(b->port_index);
    transcoder coder;
    const media_test::samples voice = media_test::tone(440, 8000, 160 * 20);
    uint16_t seq = 1;
    for (size_t at = 0; at < voice.size(); at += 160) {
        const media_test::samples part(voice.begin() + long(at), voice.begin() + long(at + 160));
        const shared_string packet = coder.encode(codec_opus, media_test::as_string(part));
        // The encoder may return nothing for a block. The sequence number then stays as it is, so
        // the receiver sees no gap and has no loss to cover.
        if (!packet.empty())
            {
            // The RTP clock of Opus runs at 48000 Hz whatever the audio rate, so 20 ms are 960
            // units.
            receive(rtp(107, seq, 960u * seq, 0x99, text_of(packet)));
            ++seq;
        }
        // b's clock takes what waits.
        while (b->pop_rx_frame().length() > 0) {
        }
    }
    const source_slot& slot = b->source_slots[0];
    ASSERT_EQ(slot.holder, a->port_index);
    int queued = 0;
    double loudest = 0;
    for (int i = slot.read_position; i != slot.write_position; i = (i + 1) & 15) {
        EXPECT_EQ(slot.frame_codecs[i], codec_linear);
        // 160 bytes of linear audio are 80 samples of 16 bits, which is 10 ms at 8000 Hz.
        EXPECT_EQ(slot.frames[i].length(), 160);
        const media_test::samples f = media_test::samples_of(slot.frames[i]);
        // The loudest frame decides, so a quiet one among those waiting does not fail the test.
        loudest = std::max(loudest, media_test::amplitude_at(f, 440, 0, f.size()));
        ++queued;
    }
    EXPECT_GT(queued, 0);
    EXPECT_GT(loudest, 2000);
    // b sends it as PCMU.
    b->produce_rtp();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().payload_type(), 0);
}

TEST_F(rtp_receive, the_frame_ring_drops_what_finds_15_waiting)
{
    // Naming the entry creates it. A port with a recording has to decode what it receives, and
    // that is what fills the frame ring here.
    a->recordings[str("r")];
    for (uint16_t seq = 1; seq <= 10; ++seq)
        receive(rtp(0, seq, 160u * seq, 0x55, std::string(160, char(0x80 + seq))));
    // The decoder runs four packets behind after the first: six packets
    // (12 frames) came out of it.
    const frame_ring& ring = a->rx_frame_ring;
    EXPECT_EQ((ring.write_position - ring.read_position) & 15, 12);
    receive(rtp(0, 11, 160u * 11, 0x55, std::string(160, 'x')));
    EXPECT_EQ((ring.write_position - ring.read_position) & 15, 14);
    // Of the next packet's two frames one finds 15 waiting.
    receive(rtp(0, 12, 160u * 12, 0x55, std::string(160, 'x')));
    // The ring has 16 places but holds 15 at most: with 16 waiting, both positions would be equal
    // and the ring would look empty. With 14 waiting, the packet's first frame still fits and the
    // second is dropped.
    EXPECT_EQ((ring.write_position - ring.read_position) & 15, 15);
    receive(rtp(0, 13, 160u * 13, 0x55, std::string(160, 'x')));
    EXPECT_EQ((ring.write_position - ring.read_position) & 15, 15);
    int taken = 0;
    while (a->pop_rx_frame().length() == 160)
        ++taken;
    EXPECT_EQ(taken, 15);
    a->recordings.clear();
}

// The bus's call-mute command, once wired, keeps the port out of its
// mixing group while the rest of the receive path goes on.
TEST_F(rtp_receive, a_port_muted_by_the_bus_is_not_heard_in_its_group)
{
    // Wiring replaces hooks in bus_neighbours. The override keeps the old set and puts it back at
    // the end of the test, so later tests find the bus as they expect it.
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    wire_media();
    wire_port_media();
    a->join_mix_group(9);
    ASSERT_NE(find_mix_group(9), nullptr);
    uint16_t seq = 0;
    // The frames of ten packets that reach a's queue in the group.
    auto ten_packets = [&] {
        pbx::group_member& member = find_mix_group(9)->members[a->port_index];
        // The member is reset to a new one, so the count below covers just the ten packets of this
        // call. The sequence number lives outside the lambda and runs on, since a restart would
        // make the later packets look old.
        member = pbx::group_member();
        for (int i = 0; i < 10; ++i, ++seq)
            receive(rtp(0, seq, 160u * seq, 0x55, std::string(160, char(0x80 + i))));
        // The ring size is added before the remainder is taken, so that a write position that has
        // wrapped below the read position does not give a negative count.
        return (member.write_position - member.read_position + member_ring_size) % member_ring_size;
    };
    EXPECT_GT(ten_packets(), 0);
    send_mute(a->port_index, true);
    EXPECT_TRUE(a->muted);
    EXPECT_EQ(ten_packets(), 0);
    send_mute(a->port_index, false);
    // Frames must flow again after unmuting, which shows that the zero before came from the mute
    // and not from a stream that had stopped.
    EXPECT_GT(ten_packets(), 0);
    // A slot not in use is left alone.
    port_at(b->port_index + 1)->muted = false;
    // The slot behind b's has not been opened. The command still finds a port object there and
    // must leave its flag as it was.
    send_mute(b->port_index + 1, true);
    EXPECT_FALSE(port_at(b->port_index + 1)->muted);
    // The groups are global and would otherwise stay behind for the next test.
    clear_mix_groups();
}

TEST_F(rtp_receive, a_relayed_event_becomes_tone_toward_a_target_without_telephone_event)
{
    {
        // Only the media side's own hooks: the bus keeps the fixture's.
        test_support::seam_override<message_bus_neighbours> keep_bus(bus_neighbours);
        wire_media();
        wire_port_media();
    }
    a->add_media_target(b->port_index);
    a->payloads.set(101, codec_telephone_event);
    b->payloads.clear();
    b->payloads.set(0, codec_pcmu);
    b->start_sending();
    // Five packets of one event: the timestamp stays at 4000 while the duration grows from 160 to
    // 800. The target knows only PCMU, so the key has to reach it as audio.
    for (uint16_t i = 0; i < 5; ++i)
        receive(rtp(101, 20 + i, 4000, 0x77, event_payload(2, false, 160 * (i + 1))));
    b->produce_rtp();
    b->produce_rtp();
    ASSERT_GE(sent.size(), 2u);
    media_test::samples heard;
    transcoder t;
    for (const sent_packet& p : sent) {
        EXPECT_EQ(p.payload_type(), 0);
        const media_test::samples s =
            media_test::samples_of(t.decode(codec_pcmu, media_test::as_string(p.payload()), true));
        heard.insert(heard.end(), s.begin(), s.end());
    }
    // 697 and 1336 Hz are the two tones of the key 2. Both have to be present, since one alone is
    // not a key.
    EXPECT_GT(media_test::amplitude_at(heard, 697, 0, heard.size()), 1000);
    EXPECT_GT(media_test::amplitude_at(heard, 1336, 0, heard.size()), 1000);
}

TEST_F(rtp_receive, bad_datagrams_are_counted_or_dropped_without_reading_past_them)
{
    a->add_media_target(b->port_index);
    struct case_ {
        const char* name;
        std::string datagram;
        // The value of rx_packets after this row. It adds up over the table: the first two
        // datagrams are dropped before the count, the last two are counted and raise it to 1 and
        // 2.
        uint32_t counted;
    };
    std::string ext = rtp(0, 1, 160, 0x55, "");
    ext[0] = char(0x90);
    ext += std::string("\0\0\x40\0", 4);  // 64 words of extension, none there
    std::string csrc = rtp(0, 2, 320, 0x55, std::string(8, 'x'));
    // 15 contributing sources would take 60 bytes after the header, and 8 are there.
    csrc[0] = char(0x8F);  // 15 contributing sources
    const case_ cases[] = {
        {"short", std::string(11, '\x80'), 0},
        {"version 1", std::string("\x40") + rtp(0, 1, 1, 1, "x").substr(1), 0},
        {"extension beyond the end", ext, 1},
        {"CSRC count beyond the end", csrc, 2},
    };
    for (const case_& c : cases) {
        receive(c.datagram);
        EXPECT_EQ(a->rx_packets, c.counted) << c.name;
    }
    EXPECT_TRUE(sent.empty());
    // Short event payloads have no duration.
    a->payloads.set(101, codec_telephone_event);
    // Set beforehand so that the two short payloads are taken as events. The duration is in bytes
    // 2 and 3 of the payload, which neither of them has.
    a->rx_event_payload = 101;
    a->decode_always = true;
    receive(rtp(101, 3, 480, 0x55, std::string("\x05\x0a", 2)));
    receive(rtp(101, 4, 640, 0x55, std::string("\x05", 1)));
    EXPECT_EQ(a->rx_event_rendered, 0);
}

TEST_F(rtp_receive, wild_timestamps_wrap_the_transit_sums_without_overflow)
{
    // Transits near 2^31: their squares overflow 64 bits within two packets.
    for (uint16_t seq = 1; seq <= 6; ++seq)
        receive(rtp(0, seq, seq % 2 ? 0x80000000u : 0, 0x55, "x"));
    // Six packets give five transits, as the first packet of a stream is not counted.
    EXPECT_EQ(a->rx_stats.transit_count, 5);
    EXPECT_GT(a->rx_stats.transit_max, 0x7F000000);
}

// The receive key of the SRTP tests, and a packet a sender with it makes:
// the payload encrypted for the counter and sequence number, then the
// 10-byte tag under the counter.
const shared_string srtp_key = shared_string('r', 16);
// 14 bytes of salt follow 16 bytes of key; joined they make the 30-byte form in which a port holds
// its SRTP key.
const shared_string srtp_salt = shared_string('t', 14);

// Encryption comes first because the tag covers the header and the encrypted payload. The packet
// index is the rollover counter followed by the sequence number: counter 3 and number 10 give 3 *
// 65536 + 10 = 196618. The counter is not part of the packet, so a receiver has to work it out.
std::string srtp(uint16_t seq, uint32_t ts, uint32_t ssrc, const std::string& plain, uint32_t roc)
{
    srtp_context sender;
    sender.set_keys(srtp_key, srtp_salt, shared_string());
    std::string p = rtp(0, seq, ts, ssrc, plain);
    srtp_protect_payload(sender, p.data() + 12, int32_t(p.size() - 12), uint64_t(roc) << 16 | seq, p.data() + 8);
    char tag[10];
    srtp_auth_tag(sender, p.data(), int32_t(p.size()), roc, tag);
    return p + std::string(tag, 10);
}

TEST_F(rtp_receive, srtp_packets_are_checked_before_the_source_is_latched)
{
    a->srtp_remote_key = shared_string::concat(srtp_key, srtp_salt);
    a->srtp_rx.set_keys(srtp_key, srtp_salt, shared_string('\0', 4));
    a->add_media_target(b->port_index);
    b->rtp_pass_through = true;
    test_support::log_capture log(log_category_media, 4);

    // Wrong tags, a tag under a counter that is no candidate (ROC + 5) and
    // packets too short for header and tag: MAC failures, the source not
    // latched.
    for (int i = 0; i < 8; ++i)
        receive(rtp(0, uint16_t(i), 0, 0x55, "abcdWRONGWRONG"), 20, peer_b);
    receive(srtp(8, 0, 0x55, "abcd", 5), 20, peer_b);
    // 13 bytes, where header and tag alone need 12 + 10 = 22. Together with the eight wrong tags
    // and the wrong counter this makes the ten failures.
    receive(rtp(0, 9, 0, 0x55, "TA").substr(0, 13), 20, peer_b);
    EXPECT_EQ(a->srtp_mac_failures, 10);
    EXPECT_EQ(log.count("4 Port " + std::to_string(a->port_index) + ": Dropped 10 SRTP packets with wrong MAC"), 1);
    // All ten came from the other address. A source latched before the check would let a sender
    // without the key divert the call's media.
    EXPECT_TRUE(a->rtp_source == peer_a);
    EXPECT_TRUE(sent.empty());

    // The counter is found among the candidates; the payload decrypted.
    receive(srtp(10, 160, 0x55, "UU", 3), 20, peer_b);
    // The port had not been told the counter. It follows from the candidate under which the tag
    // matches, and goes into the high half of the extended number.
    EXPECT_EQ(a->rx_ext_seq, 3 * 65536 + 10);
    EXPECT_TRUE(a->rtp_source == peer_b);
    ASSERT_EQ(sent.size(), 1u);
    // The target has no SRTP key of its own here, so the payload goes out in the clear, as it was
    // before encryption.
    EXPECT_EQ(sent[0].payload(), "UU");
    // The port's receive key was applied when the stream was taken.
    EXPECT_TRUE(a->applied_rx_key.equals(a->srtp_remote_key));
}

// What the RTP thread does with a datagram: the plain relay when it takes
// it, else the whole receive path. True when the plain relay took it.
bool read_datagram(call_port& port, const std::string& datagram, const address_port& source, int64_t ticks)
{
    // The plain relay takes the sender's address as raw bytes with a length, while the whole path
    // takes an address_port; the same address is given in both forms.
    udp_sender from;
    from.length = source.address.length();
    for (int i = 0; i < from.length; ++i)
        from.address[i] = source.address.at(i);
    from.port = source.port;
    // The relay is asked first. When it returns false, the same datagram with the same time goes
    // through the whole path, so each datagram is handled once.
    if (port.relay_plain_rtp(datagram.data(), int32_t(datagram.size()), from, ticks))
        return true;
    port.receive_rtp(str(datagram), source, ticks);
    return false;
}

TEST_F(rtp_receive, a_change_of_a_relayed_call_takes_effect_on_the_next_datagram)
{
    const address_port moved = from("127.0.0.2", 6000);
    const std::string voice(160, '\x55');
    // The changes and checks are plain function pointers, so the lambdas can capture nothing. That
    // is why they are given the ports and the sent packets as arguments, and why the payload is
    // spelled out again where it is compared. The relay also takes a datagram that it then has
    // nobody to send to, so plain can be true with nothing sent.
    struct case_ {
        const char* name;
        // The change, between two datagrams of a call relayed a -> b.
        void (*change)(call_port& a, call_port& b);
        // Whether the plain relay still takes the next datagram.
        bool plain;
        // What must be true after that datagram; sent holds what it sent.
        void (*check)(call_port& a, call_port& b, const std::vector<sent_packet>& sent);
    };
    const case_ cases[] = {
        {"nothing changed", [](call_port&, call_port&) {}, true,
         [](call_port&, call_port& b, const std::vector<sent_packet>& out) {
             ASSERT_EQ(out.size(), 1u);
             // tx_seq is the number of the next packet. The cast brings the difference back to 16
             // bits, so that 0 - 1 becomes 65535.
             EXPECT_EQ(out[0].seq(), uint16_t(b.tx_seq - 1));
         }},
        {"destination moved",
         [](call_port&, call_port& b) { b.rtp_socket4.destination = address_port(ip_text_to_bytes("127.0.0.2"), 6000); },
         true,
         [](call_port&, call_port&, const std::vector<sent_packet>& out) {
             ASSERT_EQ(out.size(), 1u);
             EXPECT_EQ(text_of(ip_port_to_string(out[0].to)), "127.0.0.2:6000");
         }},
        {"SRTP toward the target",
         [](call_port&, call_port& b) {
             b.srtp_local_key = shared_string('k', 30);
             b.srtp_tx.set_keys(shared_string('k', 16), shared_string('k', 14), b.ssrc);
         },
         true,
         [](call_port&, call_port&, const std::vector<sent_packet>& out) {
             ASSERT_EQ(out.size(), 1u);
             // 12 bytes of header, 160 of payload and the 10-byte tag. The relay encrypts by
             // itself, so a key on the target's side does not need the whole path.
             EXPECT_EQ(out[0].bytes.size(), 12u + 160u + 10u);
             EXPECT_NE(out[0].bytes.substr(12, 160), std::string(160, '\x55'));
         }},
        {"SRTP from the source", [](call_port& a, call_port&) { a.srtp_remote_key = shared_string('k', 30); }, false,
         [](call_port& a, call_port&, const std::vector<sent_packet>& out) {
             EXPECT_TRUE(out.empty());
             // The datagram is still unencrypted, so with a key set its last bytes are read as a
             // tag that does not match.
             EXPECT_EQ(a.srtp_mac_failures, 1);
         }},
        {"recording on",
         [](call_port& a, call_port&) { a.recordings[shared_string("rec")]; }, false,
         [](call_port& a, call_port&, const std::vector<sent_packet>& out) {
             EXPECT_EQ(out.size(), 1u);
             // The packet's 20 ms are decoded into two frames for the recording, while the
             // relaying goes on as before.
             EXPECT_EQ(a.rx_frame_ring.write_position - a.rx_frame_ring.read_position, 2);
         }},
        {"a listener", [](call_port& a, call_port& b) { a.add_listen_target(b.port_index); }, false,
         [](call_port& a, call_port&, const std::vector<sent_packet>&) {
             EXPECT_EQ(a.rx_frame_ring.write_position - a.rx_frame_ring.read_position, 2);
         }},
        {"capture on",
         [](call_port& a, call_port&) {
             a.pcap_id = 7;
             pcap_captures[7];
         },
         false,
         [](call_port&, call_port&, const std::vector<sent_packet>& out) {
             EXPECT_EQ(out.size(), 1u);
             EXPECT_EQ(pcap_captures[7].writer.pending.size(), 1u);
         }},
        {"target's codec changed",
         [](call_port&, call_port& b) {
             b.payloads.clear();
             b.payloads.set(8, codec_pcma);
             b.send_codec = codec_pcma;
         },
         false,
         [](call_port&, call_port& b, const std::vector<sent_packet>& out) {
             // Nothing goes out at once: the whole path switches pass-through off, and the
             // target's own clock has to send the audio from then on.
             EXPECT_TRUE(out.empty());
             EXPECT_FALSE(b.rtp_pass_through);
         }},
        {"target's packet time changed", [](call_port&, call_port& b) { b.packet_time = 30; }, false,
         [](call_port&, call_port& b, const std::vector<sent_packet>& out) {
             EXPECT_TRUE(out.empty());
             EXPECT_FALSE(b.rtp_pass_through);
         }},
        {"target closed", [](call_port&, call_port& b) { call_port::erase_call_port(b.port_index); }, true,
         [](call_port&, call_port&, const std::vector<sent_packet>& out) { EXPECT_TRUE(out.empty()); }},
        {"target left", [](call_port& a, call_port&) { a.set_rtp_dest({}); }, true,
         [](call_port&, call_port&, const std::vector<sent_packet>& out) { EXPECT_TRUE(out.empty()); }},
        {"in-band DTMF wanted", [](call_port& a, call_port&) { a.inband_dtmf_needed = true; }, false,
         [](call_port&, call_port&, const std::vector<sent_packet>& out) { EXPECT_EQ(out.size(), 1u); }},
        {"mixing group", [](call_port& a, call_port&) { a.mix_group = 3; }, false,
         [](call_port&, call_port&, const std::vector<sent_packet>&) {}},
    };
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change gets its own pair of ports, so that it has no effect on the rows after it.
        call_port& src = open_port("from-" + std::to_string(n));
        call_port& dst = open_port("to-" + std::to_string(n));
        ++n;
        src.rtp_source = peer_a;
        src.rtp_local = from("127.0.0.1", 30000);
        src.add_media_target(dst.port_index);
        dst.rtp_pass_through = true;
        pcap_captures.clear();
        // The first datagram adopts the stream; the second is plain.
        uint16_t seq = 100;
        uint32_t stamp = 16000;
        EXPECT_FALSE(read_datagram(src, rtp(0, seq, stamp, 0x1234, voice), peer_a, fake_now));
        fake_now += ms_ticks(20);
        EXPECT_TRUE(read_datagram(src, rtp(0, ++seq, stamp += 160, 0x1234, voice), peer_a, fake_now));
        ASSERT_EQ(sent.size(), 2u);
        // Dropped so that the check sees just what the third datagram caused.
        sent.clear();
        c.change(src, dst);
        fake_now += ms_ticks(20);
        EXPECT_EQ(read_datagram(src, rtp(0, ++seq, stamp += 160, 0x1234, voice), peer_a, fake_now), c.plain);
        // The check for the closed target looks at the sent packets alone and does not touch the
        // port that was erased.
        c.check(src, dst, sent);
        sent.clear();
    }
    pcap_captures.clear();

    // A new source address or a new SSRC is latched by the whole path.
    call_port& src = open_port("latching");
    call_port& dst = open_port("latched");
    src.rtp_source = peer_a;
    src.rtp_local = from("127.0.0.1", 30000);
    // The port the local address is presented with once the source moved.
    src.rtp_socket4.bound.port = 30000;
    src.add_media_target(dst.port_index);
    dst.rtp_pass_through = true;
    EXPECT_FALSE(read_datagram(src, rtp(0, 1, 160, 0x1234, voice), peer_a, fake_now));
    EXPECT_TRUE(read_datagram(src, rtp(0, 2, 320, 0x1234, voice), peer_a, fake_now += ms_ticks(20)));
    // The SSRC is unchanged, so the new address is accepted 20 ms after the last datagram, with no
    // pause needed as for a new SSRC from elsewhere. The whole path latches it, and the next
    // datagram from there is plain again.
    EXPECT_FALSE(read_datagram(src, rtp(0, 3, 480, 0x1234, voice), moved, fake_now += ms_ticks(20)));
    EXPECT_TRUE(src.rtp_source == moved);
    EXPECT_TRUE(read_datagram(src, rtp(0, 4, 640, 0x1234, voice), moved, fake_now += ms_ticks(20)));
    EXPECT_FALSE(read_datagram(src, rtp(0, 9000, 99999, 0x7777, voice), moved, fake_now += ms_ticks(20)));
    EXPECT_EQ(text_of(src.rx_ssrc), std::string("\0\0\x77\x77", 4));
    EXPECT_TRUE(read_datagram(src, rtp(0, 9001, 100159, 0x7777, voice), moved, fake_now += ms_ticks(20)));
    // Three datagrams took the plain relay and three the whole path. The loop checks that the
    // receiver of dst cannot tell: numbers go up by 1 and stamps by 160 across both paths, the new
    // address and the new SSRC.
    ASSERT_EQ(sent.size(), 6u);
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].seq(), uint16_t(sent[i - 1].seq() + 1)) << i;
        EXPECT_EQ(sent[i].timestamp(), sent[i - 1].timestamp() + 160) << i;
    }
    // A duplicate is counted and not sent again.
    const uint32_t received = src.rx_packets;
    // Here it is the plain relay that recognises the duplicate. It still returns true, so the
    // datagram does not go on to the whole path and is not counted twice.
    EXPECT_TRUE(read_datagram(src, rtp(0, 9001, 100159, 0x7777, voice), moved, fake_now += ms_ticks(20)));
    EXPECT_EQ(src.rx_packets, received + 1);
    EXPECT_EQ(sent.size(), 6u);
}

// ---- sipp's RFC 4733 captures ----

// The UDP payloads of a classic capture file (Ethernet or Linux cooked,
// IPv4).
std::vector<std::string> udp_payloads(const std::string& file)
{
    std::vector<std::string> out;
    if (file.size() < 24)
        return out;
    // Reads four bytes with the lowest first, the order of a capture written on a little-endian
    // machine.
    const auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 |
               uint32_t(uint8_t(file[at + 2])) << 16 | uint32_t(uint8_t(file[at + 3])) << 24;
    };
    const uint32_t link = u32(20);
    // Link type 1 is Ethernet with 14 bytes before the IP header, 113 is Linux cooked with 16. For
    // other types the IP header is taken to start at once.
    const size_t link_bytes = link == 1 ? 14 : link == 113 ? 16 : 0;
    for (size_t at = 24; at + 16 <= file.size();) {
        const size_t n = u32(at + 8);
        const size_t frame = at + 16;
        // The position moves to the next record before anything is checked, so the continue below
        // skips one packet and does not loop on it. A record that runs past the end of the file,
        // or is too short for 20 bytes of IP and 8 of UDP header, ends the reading.
        at = frame + n;
        if (at > file.size() || n < link_bytes + 28)
            break;
        const size_t ip = frame + link_bytes;
        // The header length is given in words of four bytes; a value of 5 means 20 bytes and no
        // options.
        const size_t ihl = size_t(uint8_t(file[ip]) & 0x0F) * 4;
        if (uint8_t(file[ip + 9]) != 17)
            continue;
        const size_t udp = ip + ihl;
        const size_t length = size_t(uint8_t(file[udp + 4]) << 8 | uint8_t(file[udp + 5]));
        // The UDP length includes its own 8-byte header. A packet of which the capture kept just a
        // part is left out.
        if (length >= 8 && udp + length <= at)
            out.push_back(file.substr(udp + 8, length - 8));
    }
    return out;
}

TEST_F(rtp_receive, real_peer_sipp_dtmf_captures_give_one_report_each)
{
    struct case_ {
        const char* file;
        const char* key;
    };
    const case_ cases[] = {
        {"dtmf_2833_0.pcap", "0"}, {"dtmf_2833_1.pcap", "1"}, {"dtmf_2833_2.pcap", "2"},
        {"dtmf_2833_3.pcap", "3"}, {"dtmf_2833_4.pcap", "4"}, {"dtmf_2833_5.pcap", "5"},
        {"dtmf_2833_6.pcap", "6"}, {"dtmf_2833_7.pcap", "7"}, {"dtmf_2833_8.pcap", "8"},
        {"dtmf_2833_9.pcap", "9"}, {"dtmf_2833_star.pcap", "*"}, {"dtmf_2833_pound.pcap", "#"},
    };
    set_setting("time_before_dtmf", "0");
    for (const case_& c : cases) {
        std::string file;
        if (!media_test::read_file(std::string("/usr/share/sip-tester/") + c.file, file))
            GTEST_SKIP() << "sipp's captures are not installed";
        call_port& port = open_port(std::string("sipp-") + c.file);
        // Emptied after the port is opened, so that the list read below holds what the capture
        // caused and nothing else.
        callport_test::drain_control_queue();
        const std::vector<std::string> packets = udp_payloads(file);
        ASSERT_FALSE(packets.empty()) << c.file;
        for (const std::string& p : packets) {
            // The capture's own times are not used; the packets arrive 20 ms apart.
            fake_now += ms_ticks(20);
            port.receive_rtp(str(p), peer_a, fake_now);
        }
        // One report for the whole file, however many packets the key press takes.
        const std::vector<std::pair<int32_t, std::string>> expected = {{port.port_index, c.key}};
        EXPECT_EQ(take_reported(), expected) << c.file;
    }
}

} // namespace

} // namespace rtp_receive_test_cpp
