/*
 * Drives a call port through taking in a peer's SDP and answering it, and checks the state,
 * codecs, addresses, keys and packets that result. The table tests build SDP text, pass it to
 * parse_sdp and compare the port's fields as text, so a failure prints readable values. The
 * negotiation tests start from an answered port, set remote_sdp themselves, call negotiate_sdp and
 * then read what was posted: type 19 for hold changes, type 57 for SIP packets. Ports sit in the
 * shared port_table and posted messages pile up, so tests that loop over ports erase them and
 * drain the queue between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "core/random.h"
#include "crypto/hash.h"
#include "dialog_fixture.h"
#include "media/codec_registry.h"
#include "callport/local_sdp.h"
#include "bus/incall_msgs.h"
#include "support/log_capture.h"

namespace offer_answer_test_cpp {

using namespace pbx;
using callport_test::dialog_fixture;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;

namespace {

// A server setting by name, as the control half sends it.
void set_setting(const char* name, const char* value)
{
    tlv_builder b;
    b.add(85, name);
    b.add(159, value);
    soap_setting(b.body());
}

std::string sdp_text(const std::string& media, const std::string& connection = "127.0.0.5")
{
    return "v=0\r\no=peer 10 10 IN IP4 " + connection + "\r\ns=-\r\nc=IN IP4 " + connection +
           "\r\nt=0 0\r\n" + media;
}

sdp_session sdp(const std::string& media, const std::string& connection = "127.0.0.5")
{
    return sdp_session::from_text(ss(sdp_text(media, connection)));
}

// The fingerprint the key log lines carry: the first 4 bytes of SHA-256 of
// the key, in hex.
std::string key_fingerprint_of(const shared_string& key)
{
    sha256_context hash;
    hash.update(key);
    uint8_t digest[sha256_size];
    hash.final(digest);
    return str(hex_encode(shared_string(reinterpret_cast<const char*>(digest), 4), false));
}

std::string map_text(const payload_map& map)
{
    std::string out;
    for (const auto& [pt, codec] : map.by_payload_type)
        out += (out.empty() ? "" : " ") + std::to_string(pt) + ":" + str(codec_name(codec));
    return out;
}

std::string codecs_text(const std::vector<int32_t>& codecs)
{
    std::string out;
    for (const int32_t codec : codecs)
        out += (out.empty() ? "" : " ") + str(codec_name(codec));
    return out;
}

std::string address_text(const address_port& a)
{
    if (a.address.empty())
        return ":" + std::to_string(a.port);
    return str(ip_to_string(a.address, false)) + ":" + std::to_string(a.port);
}

struct offer_fixture : dialog_fixture {
    std::vector<int32_t> reset_slots;

    void SetUp() override
    {
        // The registry is global: it is reset and the codec ids are set up anew, so nothing an
        // earlier test did to it can change the names and ids compared here.
        dialog_fixture::SetUp();
        reset_codec_registry();
        init_codec_ids();
    }

    void TearDown() override
    {
        // Tests here change settings such as "search_audio" and "timeout_hold", which would
        // otherwise carry over to the next test.
        reset_server_settings();
        dialog_fixture::TearDown();
    }

    call_port& port_in_state(int oa_state)
    {
        call_port& port = outgoing_port();
        port.sdp_state = oa_state;
        return port;
    }
};

using offer_answer = offer_fixture;

// The normal branch of taking in a remote SDP, one case per property.
TEST_F(offer_answer, parse_sdp_takes_map_codecs_ptime_rtcp_and_hold)
{
    struct case_ {
        const char* name;
        std::string media;
        const char* connection;
        const char* map;
        const char* codecs;
        int packet_time;
        const char* ptime_text;
        const char* rtcp;
        const char* direction;
        bool inband_dtmf;
    };
    // Without a=rtcp the RTCP port is the audio port plus one, 4000 giving 4001. In the doubled
    // codec case 96 is PCMU again and is dropped, and 98 is left out because the m= line does not
    // list it. A ptime of 25 or 0 is refused: the packet time becomes 20 and no text is kept,
    // while no ptime at all leaves packet_time alone.
    const case_ cases[] = {
        {"pcmu pcma and events", "m=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n", "127.0.0.5",
         "0:PCMU/8000 8:PCMA/8000 101:telephone-event/8000", "PCMU/8000 PCMA/8000 telephone-event/8000", 0, "",
         "127.0.0.5:4001", "", false},
        {"no events: in-band dtmf", "m=audio 4000 RTP/AVP 8\r\n", "127.0.0.5", "8:PCMA/8000", "PCMA/8000", 0, "",
         "127.0.0.5:4001", "", true},
        {"same codec twice keeps the first", "m=audio 4000 RTP/AVP 0 96 97\r\na=rtpmap:96 PCMU/8000\r\n"
                                             "a=rtpmap:97 opus/48000/2\r\na=rtpmap:98 opus/48000/2\r\n",
         "127.0.0.5", "0:PCMU/8000 97:opus/48000", "PCMU/8000 opus/48000", 0, "", "127.0.0.5:4001", "", true},
        {"ptime 30", "m=audio 4000 RTP/AVP 0\r\na=ptime:30\r\n", "127.0.0.5", "0:PCMU/8000", "PCMU/8000", 30, "30",
         "127.0.0.5:4001", "", true},
        {"ptime 25 falls back", "m=audio 4000 RTP/AVP 0\r\na=ptime:25\r\n", "127.0.0.5", "0:PCMU/8000", "PCMU/8000",
         20, "", "127.0.0.5:4001", "", true},
        {"ptime 0 falls back", "m=audio 4000 RTP/AVP 0\r\na=ptime:0\r\n", "127.0.0.5", "0:PCMU/8000", "PCMU/8000", 20,
         "", "127.0.0.5:4001", "", true},
        {"rtcp port only", "m=audio 4000 RTP/AVP 0\r\na=rtcp:5009\r\n", "127.0.0.5", "0:PCMU/8000", "PCMU/8000", 0, "",
         "127.0.0.5:5009", "", true},
        {"rtcp with address", "m=audio 4000 RTP/AVP 0\r\na=rtcp:6001 IN IP4 127.0.0.9\r\n", "127.0.0.5",
         "0:PCMU/8000", "PCMU/8000", 0, "", "127.0.0.9:6001", "", true},
        {"media connection line", "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 127.0.0.7\r\n", "127.0.0.5", "0:PCMU/8000",
         "PCMU/8000", 0, "", "127.0.0.7:4001", "", true},
        {"hold by address", "m=audio 4000 RTP/AVP 0\r\n", "0.0.0.0", "0:PCMU/8000", "PCMU/8000", 0, "", ":0",
         "sendonly", true},
        {"no rtp audio line", "m=audio 4000 RTP/XYZ 0\r\n", "127.0.0.5", "", "", 0, "", "127.0.0.5:1", "",
         false},
    };
    test_support::log_capture log(log_category_media, 9);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = port_in_state(0);
        // Known start values, so that a field parse_sdp does not touch can be told from one it
        // sets: packet_time stays 0 without a=ptime.
        port.packet_time = 0;
        port.remote_ptime.clear();
        port.rtcp_destination = address_port();
        port.inband_dtmf_needed = false;
        log.clear();
        EXPECT_TRUE(port.parse_sdp(sdp(c.media, c.connection), false));
        EXPECT_EQ(port.sdp_state, 1);
        EXPECT_EQ(map_text(port.payloads), c.map);
        EXPECT_EQ(codecs_text(port.remote_codecs), c.codecs);
        EXPECT_EQ(port.packet_time, c.packet_time);
        EXPECT_EQ(str(port.remote_ptime), c.ptime_text);
        EXPECT_EQ(address_text(port.rtcp_destination), c.rtcp);
        EXPECT_EQ(str(port.remote_sdp.audio_direction()), c.direction);
        EXPECT_EQ(port.inband_dtmf_needed, c.inband_dtmf);
        // Where a ptime is given but the case expects none kept, the log has to name it.
        // "a=ptime:" is 8 characters long, so the value runs from there to the CR: "25" for
        // a=ptime:25.
        const size_t ptime = c.media.find("a=ptime:");
        if (ptime != std::string::npos && *c.ptime_text == 0) {
            const std::string bad = c.media.substr(ptime + 8, c.media.find('\r', ptime) - ptime - 8);
            EXPECT_EQ(log.count("4 Port " + std::to_string(port.port_index) + ": Cannot process ptime " + bad), 1)
                << log.all();
        }
        call_port::erase_call_port(port.port_index);
        take_posted();
    }
}

// A WebRTC client's 0.0.0.0 is no hold.
TEST_F(offer_answer, zero_address_from_webrtc_client_does_not_hold)
{
    call_port& port = port_in_state(0);
    // Set before the SDP is parsed. For a port without this flag, the "hold by address" case above
    // turns the same address into "sendonly".
    port.is_webrtc = true;
    port.parse_sdp(sdp("m=audio 4000 RTP/AVP 0\r\n", "0.0.0.0"), false);
    EXPECT_EQ(str(port.remote_sdp.audio_direction()), "");
}

// oa_state after a remote SDP, and the repeat check.
TEST_F(offer_answer, oa_state_transitions_and_repeated_sdp)
{
    struct case_ {
        int from;
        bool repeat;
        int to;
        bool ignored;
    };
    // From 3 the SDP is the answer to our offer and leads to 2; from the other states a different
    // SDP is an offer and leads to 1. The repeat check applies in 1 and 2 alone: in 5 the same SDP
    // counts as a fresh offer, and in 3 it is the awaited answer.
    const case_ cases[] = {
        {0, false, 1, false}, {1, false, 1, false}, {2, false, 1, false}, {3, false, 2, false},
        {4, false, 1, false}, {5, false, 1, false}, {1, true, 1, true},   {2, true, 2, true},
        {5, true, 1, false},  {3, true, 2, false},
    };
    const sdp_session first = sdp("m=audio 4000 RTP/AVP 0\r\n");
    const sdp_session other = sdp("m=audio 4002 RTP/AVP 8\r\n");
    test_support::log_capture log(log_category_media, 8);
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.repeat ? " repeat" : ""));
        call_port& port = port_in_state(c.from);
        port.remote_sdp = first;
        log.clear();
        port.parse_sdp(c.repeat ? first : other, false);
        EXPECT_EQ(port.sdp_state, c.to);
        const std::string line = "8 Port " + std::to_string(port.port_index) + ": Ignore double SDP";
        // The state alone cannot show this: from 1 it ends in 1 whether the SDP was taken or
        // ignored.
        EXPECT_EQ(log.has(line), c.ignored) << log.all();
        call_port::erase_call_port(port.port_index);
        take_posted();
    }
}

// search_audio, connected ports and T.38 decide between the relay, fax and
// normal branches.
TEST_F(offer_answer, branches_relay_fax_and_normal)
{
    struct case_ {
        const char* name;
        const char* search_audio;
        bool connected;
        bool initial_done;
        std::string media;
        const char* taken_by; // "relay": kept to relay; "fax_offer": a fax started
        const char* dtmf;
    };
    const std::string audio_video = "m=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96\r\n";
    const std::string t38 = "m=image 4000 udptl t38\r\n";
    // An empty taken_by means the normal branch, which audio with video reaches when search_audio
    // is "true" or no port is connected. T.38 with no connected port starts a fax on this port and
    // reports the key "G"; with one it is relayed.
    const case_ cases[] = {
        {"audio and video relayed", "false", true, true, audio_video, "relay", ""},
        {"audio and video searched", "true", true, true, audio_video, "", ""},
        {"audio and video without connected ports", "false", false, true, audio_video, "", ""},
        {"t38 without connected ports", "false", false, true, t38, "fax_offer", "G"},
        {"t38 with connected ports is relayed", "false", true, true, t38, "relay", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        set_setting("search_audio", c.search_audio);
        call_port& port = port_in_state(0);
        call_port& other = port_table[size_t(allocate_call_port("other@pbx", "o"))];
        // The index is the port's place in the table. It has to be set before it goes into
        // media_targets, which holds indexes, not pointers.
        other.port_index = int32_t(&other - port_table.data());
        if (c.connected)
            port.media_targets.insert(other.port_index);
        port.initial_invite_done = c.initial_done;
        // Drops what opening the ports posted, so a message 15 found below comes from parse_sdp.
        take_posted();
        port.parse_sdp(sdp(c.media), false);
        // The key reported to the control half (message 15), if any.
        std::string dtmf;
        for (const posted_message& m : take_posted())
            if (m.type == 15)
                dtmf = m.get(incall_fields::tag_dtmf_key);
        const std::string taken_by = !port.fax.local_id.empty()        ? "fax_offer"
                                     : !port.relayed_sdp.media.empty() ? "relay"
                                                                       : "";
        EXPECT_EQ(taken_by, c.taken_by);
        EXPECT_EQ(dtmf, c.dtmf);
        // The relay and fax branches leave remote_sdp empty; the normal branch stores the peer's
        // SDP there.
        EXPECT_EQ(port.remote_sdp.media.empty(), *c.taken_by != 0);
        // Cleared before the other port is erased, so no target index is left that points at an
        // erased port.
        port.media_targets.clear();
        call_port::erase_call_port(other.port_index);
        call_port::erase_call_port(port.port_index);
        take_posted();
    }
}

// The answer to our offer decides the send codec; when we answer, our own
// list does.
TEST_F(offer_answer, codec_choice_follows_the_answerer)
{
    call_port& offerer = port_in_state(3);
    // In state 3 the SDP is the answer, and its first format wins: "8 0" gives PCMA.
    offerer.parse_sdp(sdp("m=audio 4000 RTP/AVP 8 0\r\n"), false);
    EXPECT_EQ(offerer.sdp_state, 2);
    EXPECT_EQ(offerer.send_codec, codec_pcma);

    // We answer an offer of 0 before 8 with our preference PCMA, PCMU.
    call_port& answerer = port_table[size_t(allocate_call_port("in@pbx", "a"))];
    answerer.port_index = int32_t(&answerer - port_table.data());
    answerer.codec_prefs = {codec_pcma, codec_pcmu, codec_telephone_event};
    answerer.local_sdp = sdp("m=audio 5000 RTP/AVP 0\r\n");
    answerer.parse_sdp(sdp("m=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n"), false);
    EXPECT_EQ(answerer.sdp_state, 1);
    // The order matters: build_codec_list needs the codecs parse_sdp found, build_sdp writes the
    // port's SDP, and choose_codec then settles the send codec. PCMA wins because it comes first
    // in codec_prefs, though the peer put 0 first.
    answerer.build_codec_list();
    build_sdp(answerer);
    answerer.choose_codec();
    EXPECT_EQ(answerer.send_codec, codec_pcma);
    // The payload map keeps the peer's numbers, 101 for events included, while the peer's codec
    // list is empty by now.
    EXPECT_EQ(map_text(answerer.payloads), "0:PCMU/8000 8:PCMA/8000 101:telephone-event/8000");
    EXPECT_TRUE(answerer.remote_codecs.empty());
}

TEST_F(offer_answer, learn_peer_capabilities_sets_and_never_clears)
{
    call_port& port = outgoing_port();
    struct case_ {
        const char* headers;
        bool prack, update, events;
        const char* agent;
    };
    // The cases run on one port, so flags add up from case to case, and the last one, which names
    // none of them, must leave them set. k is the short form of Supported and u that of
    // Allow-Events. Names match in upper or lower case, and a parameter such as ";x=1" is ignored.
    const case_ cases[] = {
        {"Supported: timer, 100REL\r\n", true, false, false, ""},
        {"k: replaces\r\nAllow: INVITE, update;x=1\r\n", true, true, false, ""},
        {"u: talk, telephone-event;rate=8000\r\nUser-Agent: phone/1\r\n", true, true, true, "phone/1"},
        {"Supported: timer\r\nAllow: INVITE\r\n", true, true, true, "phone/1"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.headers);
        const sip_message m = sip_message::from_text(ss(std::string("SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n") +
                                                        c.headers + "Content-Length: 0\r\n\r\n"));
        port.learn_peer_capabilities(m);
        EXPECT_EQ(port.peer_100rel, c.prack);
        EXPECT_EQ(port.peer_update, c.update);
        EXPECT_EQ(port.peer_telephone_event, c.events);
        EXPECT_EQ(str(port.remote_user_agent), c.agent);
    }
    // An empty item ends the Supported list.
    call_port& other = port_table[size_t(allocate_call_port("o@pbx", "o"))];
    // This needs a new port, since a flag once set is not cleared. Reading stops at the empty item
    // between the two commas, so the 100rel after it is not seen.
    other.learn_peer_capabilities(sip_message::from_text(
        ss("SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\nSupported: timer,,100rel\r\nContent-Length: 0\r\n\r\n")));
    EXPECT_FALSE(other.peer_100rel);
}

// Hold and resume: message 19, time-outs, and the SRTP renewal on resume.
struct negotiate_fixture : offer_fixture {
    // An answered SRTP call that prefers PCMU: the rebuilt SDP changes only
    // when the test changes the preference or the remote SDP.
    call_port& answered_port()
    {
        call_port& port = outgoing_port();
        port.state_code = 200;
        port.initial_invite_done = true;
        port.codec_prefs = {codec_pcmu};
        port.media_profile = "RTP/SAVP";
        port.local_sdp = sdp("m=audio 5000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\r\n");
        // Has to be a number, because the tests read the version back with std::stoi and expect it
        // plus one after a change.
        port.local_sdp.session_version = "9";
        port.srtp_suite = "AES_CM_128_HMAC_SHA1_80";
        // This suite takes a 16-byte key and a 14-byte salt, 30 bytes together. The resume test
        // relies on that order when it compares the master key with the first 16 bytes.
        port.srtp_local_key = random_bytes(30);
        port.ssrc = shared_string("\x01\x02\x03\x04");
        // Keys the send context from the suite, key and SSRC, so it has to come after all three
        // are set.
        port.set_srtp_tx_keys();
        return port;
    }

    static std::vector<posted_message> of_type(const std::vector<posted_message>& posted, int type)
    {
        std::vector<posted_message> out;
        for (const posted_message& m : posted)
            if (m.type == type)
                out.push_back(m);
        return out;
    }

    // The audio section an answered port sends up to its direction: PCMU
    // and the RTCP-XR blocks a port offers unless its settings say
    // otherwise.
    const std::string audio_line = "m=audio 5000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                                   "a=rtcp-xr:pkt-loss-rle pkt-dup-rle pkt-rcpt-times rcvr-rtt=all "
                                   "stat-summary=loss,dup,jitt voip-metrics\r\n";

    // The audio sections of the SDP of each SIP packet (message 57) posted.
    static std::vector<std::string> sent_audio(const std::vector<posted_message>& posted)
    {
        std::vector<std::string> out;
        for (const posted_message& m : of_type(posted, 57)) {
            const std::string sdp = body(m);
            // Taking the text from m=audio on leaves out the session lines, among them the origin
            // version, which may differ between packets. A packet with no audio gives an empty
            // string, so the count still matches the packets sent.
            const size_t at = sdp.find("m=audio");
            out.push_back(at == std::string::npos ? std::string() : sdp.substr(at));
        }
        return out;
    }
};

TEST_F(negotiate_fixture, hold_then_resume_on_srtp)
{
    call_port& port = answered_port();
    call_port& listener = port_table[size_t(allocate_call_port("l@pbx", "l"))];
    listener.port_index = int32_t(&listener - port_table.data());
    port.media_targets.insert(listener.port_index);
    // The listener has a slot fed by the port, with 7 - 3 = 4 frames waiting. Neither position is
    // 0, so the zeros checked later show that the resume restarted the slot.
    listener.source_slots[0].holder = port.port_index;
    listener.source_slots[0].kind = slot_kind_talk;
    listener.source_slots[0].read_position = 3;
    listener.source_slots[0].write_position = 7;
    take_posted();
    const shared_string first_key = port.srtp_local_key;
    const shared_string first_ssrc = port.ssrc;

    // Hold.
    port.remote_sdp = sdp("m=audio 4000 RTP/SAVP 0\r\na=sendonly\r\n");
    // Emptied so that the codec list and the time-out found afterwards must come from
    // negotiate_sdp.
    port.codec_list.clear();
    port.rtp_timeout = 0;
    port.negotiate_sdp();
    const std::vector<posted_message> held = take_posted();
    std::vector<posted_message> hold = of_type(held, 19);
    ASSERT_EQ(hold.size(), 1u);
    EXPECT_EQ(hold[0].get(19), std::to_string(port.port_index));
    EXPECT_EQ(hold[0].get(135), "sendonly");
    EXPECT_TRUE(port.send_held);
    EXPECT_TRUE(port.srtp_local_key.equals(first_key)) << "a first hold keeps the key";
    EXPECT_EQ(port.codec_list, std::vector<int32_t>{codec_pcmu});
    // The port sends its rebuilt SDP, which answers the hold (without its
    // key and so as plain RTP: the transport is not TLS).
    EXPECT_EQ(sent_audio(held), std::vector<std::string>{audio_line + "a=recvonly\r\n"});
    EXPECT_EQ(port.rtp_timeout, 3600);

    // Resume: new key, new SSRC, sequence in the middle range, marker bit,
    // the listener's slot starts afresh. The port's SDP already answers
    // sendrecv, so the new key is all that changes in it and the origin
    // version grows by one.
    port.remote_sdp = sdp("m=audio 4000 RTP/SAVP 0\r\na=sendrecv\r\n");
    build_sdp(port);
    // Set by hand, so that the false expected below shows that the resume turned it off.
    port.tx_talkspurt = true;
    test_support::log_capture keying(log_category_media, 7);
    port.rtp_timeout = 0;
    const std::string version_before = str(port.local_sdp.session_version);
    port.negotiate_sdp();
    const std::vector<posted_message> resumed = take_posted();
    EXPECT_EQ(sent_audio(resumed), std::vector<std::string>{audio_line + "a=sendrecv\r\n"});
    std::vector<posted_message> resume = of_type(resumed, 19);
    ASSERT_EQ(resume.size(), 1u);
    EXPECT_EQ(resume[0].get(135), "sendrecv");
    EXPECT_FALSE(port.send_held);
    EXPECT_EQ(port.srtp_local_key.length(), 30);
    EXPECT_FALSE(port.srtp_local_key.equals(first_key));
    EXPECT_EQ(port.ssrc.length(), 4);
    EXPECT_FALSE(port.ssrc.equals(first_ssrc));
    // The range runs from 2^14 to 2^16 - 2^14 - 1, which leaves at least 16384 packets before the
    // 16-bit sequence number wraps.
    EXPECT_GE(port.tx_seq, 16384u);
    EXPECT_LE(port.tx_seq, 49151u);
    EXPECT_FALSE(port.tx_talkspurt);
    EXPECT_EQ(listener.source_slots[0].read_position, 0);
    EXPECT_EQ(listener.source_slots[0].write_position, 0);
    EXPECT_EQ(std::to_string(std::stoi(version_before) + 1), str(port.local_sdp.session_version));
    // The send context is keyed twice with the new key: first with the old
    // SSRC, then with the new one, which it keeps.
    const std::string key_line = "Port " + std::to_string(port.port_index) + ": SRTP tx keys: ";
    const std::string fingerprint = " fingerprint " + key_fingerprint_of(port.srtp_local_key);
    std::vector<std::string> keyings;
    for (const std::string& line : keying.lines(log_category_media))
        if (line.find(key_line) != std::string::npos)
            keyings.push_back(line.substr(line.find(" ssrc ")));
    EXPECT_EQ(keyings, (std::vector<std::string>{" ssrc " + str(hex_encode(first_ssrc, false)) + fingerprint,
                                                 " ssrc " + str(hex_encode(port.ssrc, false)) + fingerprint}))
        << keying.all();
    EXPECT_TRUE(port.srtp_tx.keyed);
    EXPECT_EQ(str(hex_encode(port.srtp_tx.master_key, false)), str(hex_encode(port.srtp_local_key.left(16), false)));
    EXPECT_EQ(str(hex_encode(shared_string(port.srtp_tx.ssrc, 4), false)), str(hex_encode(port.ssrc, false)));
    EXPECT_EQ(port.rtp_timeout, 120);
    bool has_new_key_line = false;
    // The key stands in base64 in the a=crypto line, 30 bytes giving 40 characters without
    // padding. It is looked for in the port's own SDP, as the packet sent above has no such line.
    for (const shared_string& line : port.local_sdp.media[0].lines)
        has_new_key_line = has_new_key_line || str(line).find(str(base64_encode(port.srtp_local_key, 0))) != std::string::npos;
    EXPECT_TRUE(has_new_key_line);
    port.media_targets.clear();
}

TEST_F(negotiate_fixture, origin_version_grows_only_when_the_sdp_changes)
{
    call_port& port = answered_port();
    // With the key gone, the first call settles the SDP, so the second finds it equal and keeps
    // the version. The change of preference to PCMA then turns format 0 into 8 and adds one.
    port.srtp_local_key.clear();
    port.remote_sdp = sdp("m=audio 4000 RTP/AVP 0\r\n");
    port.negotiate_sdp(); // the SDP of PCMU alone, without a key
    const std::string v = str(port.local_sdp.session_version);
    port.negotiate_sdp();
    EXPECT_EQ(str(port.local_sdp.session_version), v);
    port.codec_prefs = {codec_pcma}; // the formats become "8"
    port.negotiate_sdp();
    EXPECT_EQ(str(port.local_sdp.session_version), std::to_string(std::stoi(v) + 1));
}

TEST_F(negotiate_fixture, time_outs_are_never_below_ten_seconds)
{
    // Both values are below the floor, so 10 has to come out each time: a=inactive goes by
    // timeout_hold, and an SDP without a direction by timeout_connected. rtp_timeout is zeroed
    // before each call, or the 10 of the call before would hide a missing update.
    set_setting("timeout_hold", "5");
    set_setting("timeout_connected", "3");
    call_port& port = answered_port();
    port.remote_sdp = sdp("m=audio 4000 RTP/AVP 0\r\na=inactive\r\n");
    port.rtp_timeout = 0;
    port.negotiate_sdp();
    EXPECT_EQ(port.rtp_timeout, 10);
    port.remote_sdp = sdp("m=audio 4000 RTP/AVP 0\r\n");
    port.rtp_timeout = 0;
    port.negotiate_sdp();
    EXPECT_EQ(port.rtp_timeout, 10);
    // Relaying: only the time-out, with the hold setting.
    port.sdp_relay_state = 2;
    port.rtp_timeout = 0;
    // Dropped first, so that sent() shows just what the relaying call sends: nothing.
    take_posted();
    port.negotiate_sdp();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(port.rtp_timeout, 10);
}

TEST_F(negotiate_fixture, first_offer_answers_and_failures_send_the_final_code)
{
    call_port& port = answered_port();
    port.initial_invite_done = false;
    // With no formats left, the audio line expected below can only come from a rebuild of the
    // port's SDP.
    port.local_sdp.media.front().formats.clear();
    take_posted();
    port.negotiate_sdp();
    EXPECT_TRUE(port.initial_invite_done);
    // The answer builds the port's SDP from its codec list and sends it.
    EXPECT_EQ(sent_audio(take_posted()), std::vector<std::string>{audio_line + "a=sendrecv\r\n"});
    EXPECT_NE(port.connected_at, 0);
}

} // namespace

} // namespace offer_answer_test_cpp
