// The SDP a call port sends: codec lines, the fixed example answer byte for
// byte through the SDP writer and the placeholder filling, key lines as the
// message writer allows them, packet time, RTCP-XR, direction and ICE.
#include "callport/local_sdp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "callport/call_port.h"
#include "core/encoding.h"
#include "rtp_support.h"
#include "sip/packet_assembly.h"
#include "sip/sip_message.h"
#include "sip/trunk_table.h"
#include "support/run_peer.h"

namespace local_sdp_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

// Fixture for the SDP that build_sdp leaves in port.local_sdp. A test opens a port, sets its
// fields, calls build_sdp, then reads the result through the helpers below, which look at the
// first media section, or through wire_body for the text after the placeholders are filled. The
// trunk map is shared by all tests in the process, so it is emptied on both sides of each test.
// Otherwise an ICE trunk from one test would add lines in the next.
class local_sdp : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        trunk_map_clear();
    }
    void TearDown() override
    {
        trunk_map_clear();
        rtp_fixture::TearDown();
    }

    // A prepared port without key, remote SDP or port-specific payload
    // types; only the default RTCP-XR blocks (receiver reference time and
    // VoIP metrics) on.
    static call_port& plain_port(const std::string& call_id)
    {
        call_port& port = open_port(call_id);
        // The resets have to follow prepare, because prepare gives the port its SRTP key (the key
        // test below finds 30 bytes right after it). Cleared earlier, the key would come back and
        // add a crypto line to every expected list.
        port.prepare(str(call_id));
        port.payloads.clear();
        port.srtp_local_key.clear();
        port.rtcp_loss_rle = port.rtcp_dup_rle = port.rtcp_rcpt_times = port.rtcp_stat_summary = false;
        port.rtcp_rcvr_rtt = port.rtcp_voip_metrics = true;
        port.rtcp_xr_offer = true;
        return port;
    }

    static const sdp_media& audio(const call_port& port) { return port.local_sdp.media.at(0); }
    // Returns copies, so a result taken before another build_sdp can still be compared with the
    // new one, as the ICE test does with its tokens.
    static std::vector<std::string> lines(const call_port& port)
    {
        std::vector<std::string> out;
        for (const shared_string& l : audio(port).lines)
            out.push_back(text_of(l));
        return out;
    }
    static std::string formats(const call_port& port)
    {
        std::string out;
        for (const shared_string& f : audio(port).formats)
            out += (out.empty() ? "" : " ") + text_of(f);
        return out;
    }
    static bool has_line_starting(const call_port& port, const std::string& start)
    {
        // Compares at most start.size() characters, so a line shorter than the prefix simply does
        // not match.
        for (const std::string& l : lines(port))
            if (l.compare(0, start.size(), start) == 0)
                return true;
        return false;
    }

    // The wire text of a message with the port's SDP as body, sent from
    // 192.0.2.10 with media port 50000; its body after the blank line.
    static std::string wire_body(sip_message& message, const char* transport)
    {
        shared_string method;
        const address_port local(ip_text_to_bytes("192.0.2.10"), 5060);
        // Two stages: write(transport) produces the message with placeholders such as
        // {x-pre-lport} and decides by transport whether key lines stay, then the assembly puts in
        // the address and the media port. The method argument is needed for the call but not read
        // here.
        const std::string wire = text_of(assemble_sip_packet(message.write(transport), local, "50000", transport, method));
        // The first empty line ends the SIP headers, and the 4 skips its two line ends. A message
        // without one yields an empty body.
        const size_t blank = wire.find("\r\n\r\n");
        return blank == std::string::npos ? std::string() : wire.substr(blank + 4);
    }
};

TEST_F(local_sdp, codec_lines_follow_the_codec_list)
{
    // An entry in formats is what the m= line lists, and codec_lines are the attribute lines
    // expected ahead of the common tail. A codec that has no payload type must be missing from
    // both, so L16 with PCMA gives just "8" and one rtpmap line.
    struct case_ {
        const char* name;
        std::vector<int32_t*> codecs;
        const char* formats;
        std::vector<std::string> codec_lines;
    };
    const std::string opus = std::string("a=fmtp:97 ") + opus_fmtp;
    const case_ cases[] = {
        {"PCMU and events", {&codec_pcmu, &codec_telephone_event}, "0 101",
         {"a=rtpmap:0 PCMU/8000", "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15"}},
        {"Opus", {&codec_opus}, "97", {"a=rtpmap:97 opus/48000/2", opus}},
        {"G.729 and G.722", {&codec_g729, &codec_g722}, "18 9",
         {"a=rtpmap:18 G729/8000", "a=fmtp:18 annexb=no", "a=rtpmap:9 G722/8000"}},
        // L16 has no default payload type and the remote side gave none.
        {"a codec without payload type", {&codec_l16, &codec_pcma}, "8", {"a=rtpmap:8 PCMA/8000"}},
        {"no codec", {}, "", {}},
    };
    // One port serves all the cases, so each build must also drop what the previous case left
    // behind.
    call_port& port = plain_port("codecs");
    for (const case_& c : cases) {
        port.codec_list.clear();
        for (int32_t* codec : c.codecs)
            port.codec_list.push_back(*codec);
        build_sdp(port);
        // The tail is the same in each case, even with no codec: plain_port turns on exactly two
        // RTCP-XR blocks, and without a remote SDP the direction is sendrecv, which comes last.
        std::vector<std::string> expected = c.codec_lines;
        expected.push_back("a=rtcp-xr:rcvr-rtt=all voip-metrics");
        expected.push_back("a=sendrecv");
        EXPECT_EQ(lines(port), expected) << c.name;
        EXPECT_EQ(formats(port), c.formats) << c.name;
    }
    // Without any codec the m= line carries the format 0 and no rtpmap.
    EXPECT_NE(text_of(port.local_sdp.write(false)).find("m=audio {x-pre-lport} RTP/AVP 0\r\na=rtcp-xr"),
              std::string::npos);

    // The remote side's payload types come first; each run starts afresh.
    port.payloads.set(96, codec_telephone_event);
    port.codec_list = {codec_pcmu, codec_telephone_event};
    build_sdp(port);
    // The second build in a row would expose lines that are appended instead of replaced. Five
    // lines must remain: rtpmap 0, rtpmap 96, fmtp 96, rtcp-xr and sendrecv. Number 96 from the
    // remote side displaces the default 101 of the first case.
    build_sdp(port);
    EXPECT_EQ(formats(port), "0 96");
    EXPECT_EQ(lines(port).at(2), "a=fmtp:96 0-15");
    EXPECT_EQ(lines(port).size(), 5u);
}

TEST_F(local_sdp, the_example_answer_is_written_byte_for_byte)
{
    call_port& port = plain_port("example");
    // Id and version are pinned so that the o= line can be compared literally; build_sdp keeps
    // both.
    port.local_sdp.session_id = "4711";
    port.local_sdp.session_version = "4711";
    port.codec_list = {codec_pcmu, codec_telephone_event};
    build_sdp(port);
    const address_port local(ip_text_to_bytes("192.0.2.10"), 5060);
    const shared_string text = insert_replacement(port.local_sdp.write(true), local, "50000", "udp");
    EXPECT_EQ(text_of(text), "v=0\r\n"
                             "o=- 4711 4711 IN IP4 192.0.2.10\r\n"
                             "s=-\r\n"
                             "c=IN IP4 192.0.2.10\r\n"
                             "t=0 0\r\n"
                             "m=audio 50000 RTP/AVP 0 101\r\n"
                             "a=rtpmap:0 PCMU/8000\r\n"
                             "a=rtpmap:101 telephone-event/8000\r\n"
                             "a=fmtp:101 0-15\r\n"
                             "a=rtcp-xr:rcvr-rtt=all voip-metrics\r\n"
                             "a=sendrecv\r\n");
}

TEST_F(local_sdp, keys_go_where_the_message_writer_allows_them)
{
    // Has to be set before the port is prepared, since the key must already exist when build_sdp
    // writes the crypto line.
    set_setting("sdp_savp", "true");
    call_port& port = open_port("keys");
    port.prepare(str("keys"));
    port.codec_list = {codec_pcmu};
    ASSERT_EQ(port.srtp_local_key.length(), 30);
    const std::string crypto = "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + text_of(base64_encode(port.srtp_local_key, 0));
    // 30 key bytes, 16 of master key and 14 of salt, make 40 base64 characters without padding;
    // the text before them is 42 long. A wrong length here would make the later searches for this
    // line meaningless.
    ASSERT_EQ(crypto.size(), 40u + 42u);
    build_sdp(port);

    sip_message invite = sip_message::make_request("INVITE", port.local_party, port.remote_party, port.call_id, "");
    invite.request_uri() = sip_uri::from_text("sip:bob@192.0.2.20");
    // The same local_sdp goes into all three messages of this part. The differences in the output
    // therefore come from the message writer: a request over UDP loses the key line and says
    // RTP/AVP, a request over TLS keeps it with RTP/SAVP.
    invite.body().emplace_back(port.local_sdp);
    const std::string udp_offer = wire_body(invite, "udp");
    // Finding the m= line first proves that there is a body, so the missing crypto line after it
    // means something.
    EXPECT_NE(udp_offer.find("m=audio 50000 RTP/AVP 0\r\n"), std::string::npos) << udp_offer;
    EXPECT_EQ(udp_offer.find("a=crypto"), std::string::npos) << udp_offer;

    sip_message tls_invite = sip_message::make_request("INVITE", port.local_party, port.remote_party, port.call_id, "");
    tls_invite.request_uri() = sip_uri::from_text("sips:bob@192.0.2.20");
    tls_invite.body().emplace_back(port.local_sdp);
    EXPECT_NE(wire_body(tls_invite, "tls").find("m=audio 50000 RTP/SAVP 0\r\n" + crypto + "\r\n"), std::string::npos);

    // A response keeps the key line and RTP/SAVP even over UDP, unlike the request it answers.
    sip_message ok = sip_message::make_response(200, "OK", invite);
    ok.body().emplace_back(port.local_sdp);
    const std::string answer = wire_body(ok, "udp");
    EXPECT_NE(answer.find("m=audio 50000 RTP/SAVP 0\r\n" + crypto + "\r\n"), std::string::npos) << answer;

    // A trunk that keeps SRTP off gets no key line, even in a response.
    port.srtp_mode = "false";
    // The port's own srtp_mode wins over the sdp_savp setting, which is still on. The line is gone
    // from local_sdp itself, so the writer has nothing to let through.
    build_sdp(port);
    EXPECT_FALSE(has_line_starting(port, "a=crypto:"));
    sip_message plain_ok = sip_message::make_response(200, "OK", invite);
    plain_ok.body().emplace_back(port.local_sdp);
    EXPECT_NE(wire_body(plain_ok, "udp").find("m=audio 50000 RTP/AVP 0\r\n"), std::string::npos);

    // A renegotiation with a new key replaces the first key line only.
    port.srtp_mode = "true";
    // Brings back the key line that the previous build left out; update_sdp_crypto below needs one
    // to replace.
    build_sdp(port);
    port.local_sdp.media.at(0).lines.push_back(str("a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:second"));
    port.srtp_local_key = shared_string(std::string(30, 'k').c_str(), 30);
    port.crypto_tag = 3;
    // Works on the existing lines without a new build_sdp: the first crypto line takes tag 3 and
    // the new key in place. The line pushed to the end stays as it was, which front and back
    // check.
    port.update_sdp_crypto();
    const std::vector<std::string> after = lines(port);
    EXPECT_EQ(after.front(), "a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:" + text_of(base64_encode(port.srtp_local_key, 0)));
    EXPECT_EQ(after.back(), "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:second");
}

TEST_F(local_sdp, packet_time_rtcp_xr_and_direction)
{
    call_port& port = plain_port("other");
    port.codec_list = {codec_pcmu};

    // A null line means that no a=ptime may appear. The remote value wins whenever there is one,
    // so 30 beats our packet_size of 20; our own value is sent only with always_send_ptime on and
    // packet_size not empty.
    struct ptime_case {
        const char* remote;
        const char* always;
        const char* packet_size;
        const char* line;
    };
    const ptime_case ptimes[] = {
        {"30", "false", "20", "a=ptime:30"},
        {"30", "true", "20", "a=ptime:30"},
        {"", "true", "20", "a=ptime:20"},
        {"", "false", "20", nullptr},
        {"", "true", "", nullptr},
    };
    for (const ptime_case& c : ptimes) {
        port.remote_ptime = c.remote;
        set_setting("always_send_ptime", c.always);
        set_setting("packet_size", c.packet_size);
        build_sdp(port);
        const std::vector<std::string> l = lines(port);
        // The a=ptime line follows the single rtpmap line. When it is absent, index 1 holds the
        // a=rtcp-xr line instead, hence the prefix check rather than a check of the line count.
        const bool found = l.size() > 1 && l[1].compare(0, 8, "a=ptime:") == 0;
        EXPECT_EQ(found, c.line != nullptr) << c.remote << "/" << c.always;
        // EXPECT_EQ above does not stop the test, so a null c.line must be kept away from the
        // string comparison.
        if (found && c.line) {
            EXPECT_EQ(l[1], c.line);
        }
    }
    // From here on no a=ptime line is wanted, so that a=rtcp-xr is found at index 1 in the next
    // table.
    port.remote_ptime.clear();
    set_setting("always_send_ptime", "false");

    struct xr_case {
        bool offer;
        bool blocks[6];
        const char* line;
    };
    const xr_case xrs[] = {
        {true, {true, true, true, true, true, true},
         "a=rtcp-xr:pkt-loss-rle pkt-dup-rle pkt-rcpt-times rcvr-rtt=all stat-summary=loss,dup,jitt voip-metrics"},
        {true, {false, false, false, true, false, true}, "a=rtcp-xr:rcvr-rtt=all voip-metrics"},
        {true, {false, true, false, false, false, false}, "a=rtcp-xr:pkt-dup-rle"},
        {true, {false, false, false, false, true, false}, "a=rtcp-xr:stat-summary=loss,dup,jitt"},
        {true, {false, false, false, false, false, false}, nullptr},
        {false, {true, true, true, true, true, true}, nullptr},
    };
    for (const xr_case& c : xrs) {
        port.rtcp_xr_offer = c.offer;
        // The order must match blocks in xr_case, which is also the order of the names in the
        // line. With no block on, or with the offer off, the whole line is left out.
        bool* blocks[6] = {&port.rtcp_loss_rle, &port.rtcp_dup_rle,      &port.rtcp_rcpt_times,
                           &port.rtcp_rcvr_rtt, &port.rtcp_stat_summary, &port.rtcp_voip_metrics};
        for (int i = 0; i < 6; ++i)
            *blocks[i] = c.blocks[i];
        build_sdp(port);
        const std::vector<std::string> l = lines(port);
        if (c.line) {
            EXPECT_EQ(l.at(1), c.line);
        } else {
            EXPECT_FALSE(has_line_starting(port, "a=rtcp-xr")) << l.at(1);
        }
    }
    port.rtcp_xr_offer = false;

    struct direction_case {
        const char* remote;
        const char* answer;
    };
    // The answer mirrors the remote side: if it only sends, we only receive. An inactive side
    // stays inactive, and a missing attribute counts as sendrecv.
    const direction_case directions[] = {
        {"a=sendonly", "a=recvonly"}, {"a=recvonly", "a=sendonly"}, {"a=inactive", "a=inactive"},
        {"a=sendrecv", "a=sendrecv"}, {"", "a=sendrecv"},
    };
    for (const direction_case& c : directions) {
        std::string remote = "v=0\r\no=- 1 1 IN IP4 192.0.2.30\r\ns=-\r\nc=IN IP4 192.0.2.30\r\nt=0 0\r\n"
                             "m=audio 4000 RTP/AVP 0\r\n";
        if (*c.remote)
            remote += std::string(c.remote) + "\r\n";
        port.remote_sdp = sdp_session::from_text(str(remote));
        build_sdp(port);
        EXPECT_EQ(lines(port).back(), c.answer) << c.remote;
        // The parsed direction has no "a=", so substr(2) turns "a=recvonly" into "recvonly".
        EXPECT_EQ(text_of(port.local_sdp.audio_direction()), std::string(c.answer).substr(2));
    }
    // Sections other than audio stay as they were.
    port.local_sdp.media.push_back(sdp_media());
    port.local_sdp.media.back().media_type = "image";
    port.local_sdp.media.back().formats.push_back(str("t38"));
    // Rebuilding with a second section present must touch the audio one alone; a cleared or
    // refilled image section would not have exactly one format.
    build_sdp(port);
    EXPECT_EQ(port.local_sdp.media.back().formats.size(), 1u);
}

TEST_F(local_sdp, an_ice_trunk_gets_fresh_tokens_and_two_candidates)
{
    call_port& port = plain_port("ice");
    port.codec_list = {codec_pcmu};
    // With one codec and no RTCP-XR a section has two lines, rtpmap and direction. ICE lines come
    // after them, which is why ice_lines skips two and why a trunk without ICE must give exactly
    // 2.
    port.rtcp_xr_offer = false;
    trunk_map_find_or_add(str("t1")).ice = true;
    trunk_map_find_or_add(str("t2")).ice = false;

    const auto ice_lines = [&]() {
        std::vector<std::string> l = lines(port);
        return std::vector<std::string>(l.begin() + 2, l.end());
    };
    // Three ways to have no ICE: no trunk name, a trunk with ice off, and a name the map does not
    // hold.
    for (const char* name : {"", "t2", "unknown"}) {
        port.trunk_name = name;
        build_sdp(port);
        EXPECT_EQ(lines(port).size(), 2u) << name;
    }
    port.trunk_name = "t1";
    build_sdp(port);
    const std::vector<std::string> first = ice_lines();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].substr(0, 12), "a=ice-ufrag:");
    EXPECT_EQ(first[0].size(), 12u + 16u);
    EXPECT_EQ(first[1].substr(0, 10), "a=ice-pwd:");
    EXPECT_EQ(first[1].size(), 10u + 24u);
    for (const std::string& token : {first[0].substr(12), first[1].substr(10)})
        EXPECT_EQ(token.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << token;
    // Component 1 is RTP and uses the media port placeholder, component 2 is RTCP with a
    // placeholder of its own. Below, media port 50000 turns the latter into 50001.
    EXPECT_EQ(first[2], "a=candidate:1 1 UDP 1 {x-pre-adrs} {x-pre-lport} typ host");
    EXPECT_EQ(first[3], "a=candidate:1 2 UDP 2 {x-pre-adrs} {x-pre-cport} typ host");
    // A rebuild draws new tokens, so the 16-character ufrag must differ from the one saved in
    // first.
    build_sdp(port);
    EXPECT_NE(ice_lines()[0], first[0]);

    const address_port local(ip_text_to_bytes("192.0.2.10"), 5060);
    const std::string text = text_of(insert_replacement(port.local_sdp.write(false), local, "50000", "udp"));
    EXPECT_NE(text.find("a=candidate:1 2 UDP 2 192.0.2.10 50001 typ host\r\n"), std::string::npos) << text;
}

// A capture file (raw IP link type) of one UDP datagram from 192.0.2.10:5060
// to 192.0.2.20:5060; the checksums are left 0, which the dissectors accept.
std::string capture_of(const std::string& payload)
{
    // Two byte orders are in play: IP and UDP fields are big-endian, while the capture headers are
    // written little-endian, as put32le does.
    const auto put16 = [](std::string& out, size_t v) {
        out.push_back(char(v >> 8));
        out.push_back(char(v));
    };
    const auto put32le = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char(v >> (8 * i)));
    };
    std::string packet("\x45\0", 2);
    // The total length counts 20 bytes of IP header and 8 of UDP header. The field has 16 bits, so
    // a payload above 65507 bytes would wrap.
    put16(packet, payload.size() + 28);
    // The explicit length keeps the embedded zero bytes, at which a plain C string would end.
    // These 16 bytes complete the IP header: don't-fragment flag, TTL 64, protocol 17 for UDP,
    // zero checksum, then the two addresses.
    packet += std::string("\0\0\x40\0\x40\x11\0\0\xc0\0\x02\x0a\xc0\0\x02\x14", 16);
    put16(packet, 5060);
    put16(packet, 5060);
    put16(packet, payload.size() + 8);
    put16(packet, 0);
    packet += payload;
    std::string file;
    // Six words of file header come first: magic, version 2.4 (0x00040002 gives minor and major in
    // little-endian order), two zeros, snapshot length and link type 101. The record header
    // follows with seconds, microseconds and the length twice, as captured and as sent.
    for (uint32_t v : {0xa1b2c3d4u, 0x00040002u, 0u, 0u, 65535u, 101u, 1700000000u, 0u, uint32_t(packet.size()),
                       uint32_t(packet.size())})
        put32le(file, v);
    return file + packet;
}

// A real peer reads our SDP: Wireshark's dissector finds no malformed or
// erroneous field in an answer with every kind of line, and reads the
// formats and attributes as we meant them.
TEST_F(local_sdp, tshark_decodes_our_sdp_real_peer)
{
    set_setting("sdp_savp", "true");
    call_port& port = open_port("tshark");
    port.prepare(str("tshark"));
    port.local_party = name_addr::from_text(str("<sip:41@192.0.2.10>;tag=l1"));
    port.remote_party = name_addr::from_text(str("<sip:42@192.0.2.20>;tag=r1"));
    port.codec_list = {codec_opus, codec_g729, codec_pcmu, codec_telephone_event};
    port.remote_ptime = "20";
    port.rtcp_xr_offer = port.rtcp_rcvr_rtt = port.rtcp_voip_metrics = true;
    // Trunk entry and name must both be in place before build_sdp, or the answer would lack the
    // candidate lines checked at the end.
    trunk_map_find_or_add(str("ice")).ice = true;
    port.trunk_name = "ice";
    build_sdp(port);

    // The parties are swapped compared with our own requests: here the remote side calls, and our
    // port writes the answer.
    sip_message invite = sip_message::make_request("INVITE", port.remote_party, port.local_party, port.call_id, "");
    invite.request_uri() = sip_uri::from_text("sip:41@192.0.2.10");
    invite.cseq() = 1;
    invite.via().push_back("SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-1");
    sip_message ok = sip_message::make_response(200, "OK", invite);
    ok.to().set_tag("l1");
    ok.contact().push_back(name_addr::from_text("<sip:41@{x-pre-adr}:{x-pre-port}>"));
    ok.body().emplace_back(port.local_sdp);
    shared_string method;
    const address_port local(ip_text_to_bytes("192.0.2.10"), 5060);
    const std::string wire = text_of(assemble_sip_packet(ok.write("udp"), local, "50000", "udp", method));

    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/pbx_sdp_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string file = dir + "/answer.pcap";
    {
        // The inner block closes the stream, which flushes the file before tshark opens it.
        std::ofstream out(file, std::ios::binary);
        const std::string bytes = capture_of(wire);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    // The filter prints only packets with a malformed or error-level field, so no output is the
    // good result. As a run that failed could print nothing too, ok is checked as well.
    const peer::result errors =
        peer::run("tshark -n -r " + file + " -Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null", "");
    EXPECT_TRUE(errors.ok);
    EXPECT_EQ(errors.out, "");
    // Prints every occurrence of a field joined by "/", with tabs between fields. That is where
    // the "50000\tRTP/SAVP\t" and "opus/" searched below come from.
    const peer::result fields = peer::run("tshark -n -r " + file +
                                              " -T fields -E occurrence=a -E aggregator=/ -e sdp.media.port "
                                              "-e sdp.media.proto -e sdp.media.format -e sdp.mime.type "
                                              "-e sdp.fmtp.parameter -e sdp.media_attr 2>/dev/null",
                                          "");
    EXPECT_TRUE(fields.ok);
    const std::string& out = fields.out;
    for (const char* part : {"50000\tRTP/SAVP\t", "opus/", "G729", "PCMU", "telephone-event", "annexb=no",
                             "maxplaybackrate=16000", "rcvr-rtt=all voip-metrics", "ptime:20", "sendrecv",
                             "candidate:1 2 UDP 2 192.0.2.10 50001 typ host"})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out << "\n" << wire;
    // The file goes first, because a directory can only be removed when empty. The checks above
    // are non-fatal, so a mismatch still reaches this cleanup.
    std::remove(file.c_str());
    std::remove(dir.c_str());
}

} // namespace

} // namespace local_sdp_test_cpp
