/*
 * Feeds SDP texts to sdp_session::from_text and checks the resulting record, the text that write
 * makes of it, and the calls that read or change directions and attributes. Small literal texts
 * cover the parsing rules, while bodies from captured messages check that written text parses back
 * to the same content. The tests share no mutable state, so they can run in any order. Values pass
 * through the string helpers below before comparison, so a mismatch is printed as readable text.
 */
#include "sip/sdp_session.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "captured_messages.h"
#include "core/text_utils.h"

namespace sdp_session_test_cpp {

using namespace pbx;

namespace {

// Copies the bytes, so the result stays valid after a temporary such as the one write returns is
// gone.
std::string str(const shared_string& s) { return std::string(view_of(s)); }
shared_string ss(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Joins the entries with "|" so that one comparison covers content and order. An empty list and a
// list holding one empty string both give "", so a test that needs the count must check size() as
// well.
std::string words(const std::vector<shared_string>& list)
{
    std::string out;
    for (const shared_string& w : list)
        out += (out.empty() ? "" : "|") + str(w);
    return out;
}

// The direction stands before the m= line, which makes it a session-level one.
const char* const example = "v=0\r\n"
                            "o=- 4711 4712 IN IP4 192.0.2.1\r\n"
                            "s=call\r\n"
                            "c=IN IP4 192.0.2.1\r\n"
                            "t=0 0\r\n"
                            "a=sendrecv\r\n"
                            "m=audio 4000 RTP/AVP 0 8 101\r\n"
                            "a=rtpmap:101 telephone-event/8000\r\n";

TEST(sdp_session, parses_the_fields_it_keeps)
{
    const sdp_session s = sdp_session::from_text(example);
    EXPECT_EQ(str(s.origin_user), "-");
    EXPECT_EQ(str(s.session_id), "4711");
    EXPECT_EQ(str(s.session_version), "4712");
    EXPECT_EQ(str(s.origin_address), "192.0.2.1");
    EXPECT_EQ(str(s.connection_address), "192.0.2.1");
    EXPECT_EQ(str(s.session_name), "call");
    EXPECT_EQ(str(s.timing), "0 0");
    EXPECT_EQ(str(s.bandwidth), "");
    EXPECT_EQ(str(s.role), "");
    // The session-level a=sendrecv is not kept here: it has moved to the first section's
    // direction, checked below.
    EXPECT_TRUE(s.attributes.empty());
    // ASSERT rather than EXPECT, since indexing media[0] on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(s.media.size(), 1u);
    const sdp_media& m = s.media[0];
    EXPECT_EQ(str(m.media_type), "audio");
    EXPECT_EQ(str(m.port), "4000");
    EXPECT_EQ(str(m.protocol), "RTP/AVP");
    EXPECT_EQ(words(m.formats), "0|8|101");
    EXPECT_EQ(str(m.direction), "a=sendrecv");
    EXPECT_EQ(words(m.lines), "a=rtpmap:101 telephone-event/8000");
}

TEST(sdp_session, writes_back_without_family_and_direction)
{
    const sdp_session s = sdp_session::from_text(example);
    const std::string expected = "v=0\r\n"
                                 "o=- 4711 4712 IN {x-pre-ipv} 192.0.2.1\r\n"
                                 "s=call\r\n"
                                 "c=IN {x-pre-ipv} 192.0.2.1\r\n"
                                 "t=0 0\r\n"
                                 "m=audio 4000 RTP/AVP 0 8 101\r\n"
                                 "a=rtpmap:101 telephone-event/8000\r\n";
    EXPECT_EQ(str(s.write(true)), expected);
    // With no crypto line and a plain RTP/AVP profile, the flag has nothing to change.
    EXPECT_EQ(str(s.write(false)), expected);
}

TEST(sdp_session, sections_and_session_values)
{
    // Session values come from the first line of their name anywhere; the
    // session-level direction goes to the first section only; lines that
    // are no "x=" lines are dropped.
    const sdp_session s = sdp_session::from_text("v=0\n"
                                                 "o=alice  1 2 IN IP6 2001:db8::1\r"
                                                 "s=\r\n"
                                                 "a=sendonly\r\n"
                                                 "a=group:BUNDLE 0 1\r\n"
                                                 "a=ice-lite\r\n"
                                                 "m=audio 4000 RTP/AVP 0 \t 8\r\n"
                                                 "c=IN IP4 198.51.100.7\r\n"
                                                 "b=AS:64\r\n"
                                                 "garbage\r\n"
                                                 "x\r\n"
                                                 "a=recvonly\r\n"
                                                 "a=inactive\r\n"
                                                 "m=video 0/2 RTP/AVPF 96\r\n"
                                                 "a=rtpmap:96 VP8/90000\r\n"
                                                 "m=audio 5000 RTP/AVP 0\r\n");
    // Two spaces follow "alice" in the input, yet the session id is still "1": a run of blanks
    // counts as one separator. The line also ends in a bare CR.
    EXPECT_EQ(str(s.origin_user), "alice");
    EXPECT_EQ(str(s.session_id), "1");
    EXPECT_EQ(str(s.origin_address), "2001:db8::1");
    // There is no session-level c= line, so the address comes from the first section, whose own
    // lines still keep it as well.
    EXPECT_EQ(str(s.connection_address), "198.51.100.7");
    EXPECT_EQ(str(s.bandwidth), "AS:64");
    EXPECT_EQ(str(s.session_name), "");
    EXPECT_EQ(words(s.attributes), "a=group:BUNDLE 0 1|a=ice-lite");
    ASSERT_EQ(s.media.size(), 3u);
    EXPECT_EQ(words(s.media[0].formats), "0|8");
    EXPECT_EQ(words(s.media[0].lines), "c=IN IP4 198.51.100.7|b=AS:64");
    // Three directions compete here: the inherited sendonly, then recvonly, then inactive. The
    // last one read wins.
    EXPECT_EQ(str(s.media[0].direction), "a=inactive");
    EXPECT_EQ(str(s.media[1].port), "0/2");
    EXPECT_EQ(str(s.media[1].direction), "");
    EXPECT_EQ(str(s.media[2].direction), "");
    // The value comes without the "a=" that the direction field carries, and from the first audio
    // section, not the later one whose direction is empty.
    EXPECT_EQ(str(s.audio_direction()), "inactive");
    EXPECT_EQ(str(s.get_attribute("group")), "BUNDLE 0 1");
    // An attribute without a value reads as "", just like an absent one, so this result cannot
    // prove presence.
    EXPECT_EQ(str(s.get_attribute("ice-lite")), "");

    const sdp_session empty = sdp_session::from_text("");
    EXPECT_TRUE(empty.media.empty());
    EXPECT_EQ(str(empty.session_id), "");
}

TEST(sdp_session, key_lines_only_with_the_flag)
{
    struct case_ {
        const char* section;
        bool keep;
        const char* written;
    };
    // RTP/SAVP survives only when the flag is set and the section has a crypto line. Without the
    // flag the crypto line goes and the profile drops to RTP/AVP; with the flag but no crypto line
    // it drops too.
    const case_ cases[] = {
        {"m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\r\na=ptime:20\r\n", true,
         "m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\r\na=ptime:20\r\n"},
        {"m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\r\na=ptime:20\r\n", false,
         "m=audio 4000 RTP/AVP 0\r\na=ptime:20\r\n"},
        {"m=audio 4000 RTP/SAVP 0\r\n", true, "m=audio 4000 RTP/AVP 0\r\n"},
        {"m=audio 4000 RTP/AVP 0\r\na=crypto\r\n", true, "m=audio 4000 RTP/AVP 0\r\na=crypto\r\n"},
        {"m=audio 4000 RTP/AVP 0\r\na=crypto\r\n", false, "m=audio 4000 RTP/AVP 0\r\n"},
        // Other profiles are written as they are.
        {"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=crypto:1 x\r\n", false, "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"},
        // An empty format list is written as " 0".
        {"m=image 6000 udptl\r\n", true, "m=image 6000 udptl 0\r\n"},
    };
    for (const case_& c : cases) {
        const sdp_session s = sdp_session::from_text(ss(std::string("v=0\r\n") + c.section));
        const std::string written = str(s.write(c.keep));
        // Compares from the m= line to the end, leaving out the session lines that write puts in
        // front.
        EXPECT_EQ(written.substr(written.find("m=")), c.written) << c.section << " keep=" << c.keep;
    }
    const sdp_session s = sdp_session::from_text("m=audio 1 RTP/SAVP 0\r\na=crypto:1 A\r\na=crypto:2 B\r\n");
    EXPECT_EQ(words(s.media[0].crypto_attributes()), "1 A|2 B");
}

TEST(sdp_session, directions_and_attributes)
{
    sdp_session none = sdp_session::from_text("m=video 1 RTP/AVP 96\r\na=sendonly\r\n");
    // Without an audio section the answer is sendrecv; the video section's sendonly is ignored.
    EXPECT_EQ(str(none.audio_direction()), "sendrecv");
    sdp_session audio = sdp_session::from_text("m=audio 1 RTP/AVP 0\r\nm=audio 2 RTP/AVP 0\r\na=sendonly\r\n");
    // An audio section that has no direction gives "", not the sendrecv default, and the second
    // section's sendonly is not consulted.
    EXPECT_EQ(str(audio.audio_direction()), "");
    audio.set_audio_direction("recvonly");
    EXPECT_EQ(str(audio.audio_direction()), "recvonly");
    // Setting the direction reaches the second audio section too, replacing its sendonly.
    EXPECT_EQ(str(audio.media[1].direction), "a=recvonly");
    // Never written: a direction the call ports want goes among the lines.
    EXPECT_EQ(str(audio.write(true)).find("recvonly"), std::string::npos);

    const sdp_session s = sdp_session::from_text("m=audio 1 RTP/AVP 0\r\n"
                                                 "a=rtpmap:0 PCMU/8000\r\n"
                                                 "a=fmtp:::101 0-15\r\n"
                                                 "a=\r\n"
                                                 "a=rtcp-mux\r\n");
    struct case_ {
        const char* name;
        const char* value;
    };
    // Names match whole and by case, so "rtp" and "RTPMAP" find nothing. Extra colons before a
    // value are skipped: "fmtp:::101 0-15" gives "101 0-15".
    const case_ cases[] = {
        {"rtpmap", "0 PCMU/8000"}, {"RTPMAP", ""}, {"fmtp", "101 0-15"}, {"rtcp-mux", ""}, {"", ""}, {"rtp", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(s.media[0].get_attribute(c.name)), c.value) << c.name;
}

TEST(sdp_session, reset_makes_a_fresh_local_session)
{
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        sdp_session s = sdp_session::from_text(example);
        // Parsing leaves the role empty, so it is filled first; otherwise the check after reset
        // would prove nothing.
        s.role = "offer";
        s.reset();
        EXPECT_EQ(str(s.role), "");
        EXPECT_TRUE(s.media.empty());
        const std::string written = str(s.write(true));
        // The expected text runs to the end of the output, so a leftover m= or attribute line
        // would fail it. The cleared address leaves a blank before the line end.
        EXPECT_EQ(written.substr(written.find("\r\ns=")), "\r\ns=-\r\nc=IN {x-pre-ipv} \r\nt=0 0\r\n");
        // "o=- N N IN {x-pre-ipv} " and nothing behind.
        const std::string line = written.substr(written.find("o="), written.find("s=") - written.find("o="));
        const std::string id = str(s.session_id);
        // Stops here on an empty id, because std::stoi would throw on it.
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
        EXPECT_LE(std::stoi(id), 65535);
        EXPECT_EQ(line, "o=- " + id + " " + id + " IN {x-pre-ipv} \r\n");
        ids.insert(id);
    }
    // Repeats among the 20 ids are allowed; this fails only if all of them are equal.
    EXPECT_GT(ids.size(), 1u);
}

// The offers that sipp, baresip and linphone sent parse, and what is
// written from them reads back to the same record.
TEST(sdp_session, sipp_baresip_linphone_offers_read_and_write_back)
{
    int offers = 0;
    for (const sip_test::captured_message& m : sip_test::captured_messages()) {
        const std::string body = m.body();
        // rfind with position 0 tests the start only, so messages with another body or none are
        // skipped.
        if (body.rfind("v=0", 0) != 0)
            continue;
        SCOPED_TRACE(m.file);
        ++offers;
        const sdp_session s = sdp_session::from_text(ss(body));
        ASSERT_FALSE(s.media.empty());
        EXPECT_EQ(str(s.media[0].media_type), "audio");
        EXPECT_FALSE(s.media[0].formats.empty());
        EXPECT_FALSE(s.session_id.empty());
        EXPECT_FALSE(s.connection_address.empty());
        const sdp_session again = sdp_session::from_text(s.write(true));
        // Compares two written texts rather than the captured body, because writing replaces the
        // address family and leaves out directions.
        EXPECT_EQ(str(again.write(true)), str(s.write(true)));
        ASSERT_EQ(again.media.size(), s.media.size());
        for (size_t i = 0; i < s.media.size(); ++i) {
            EXPECT_EQ(words(again.media[i].formats), words(s.media[i].formats));
            EXPECT_EQ(words(again.media[i].lines), words(s.media[i].lines));
        }
    }
    // Keeps the test from passing when the loop skipped nearly everything.
    EXPECT_GE(offers, 3);
}

} // namespace

namespace {

TEST(sdp_session, long_lines_stay_in_bounds)
{
    // 65536 does not fit in 16 bits: a length held in such a field would wrap to 0 and fail the
    // port check below.
    const std::string big(65536, '9');
    // Mixes CRLF, bare CR and bare LF, and ends without a line end. The empty "m=" still opens a
    // second section, which receives the crypto line.
    const sdp_session s = sdp_session::from_text(ss("o=" + big + "\r\nm=audio " + big + " RTP/AVP " + big +
                                                    "\r\na=" + big + "\rm=\n" + "a=crypto:" + big));
    ASSERT_EQ(s.media.size(), 2u);
    EXPECT_EQ(s.media[0].port.length(), 65536);
    EXPECT_EQ(s.media[0].formats.size(), 1u);
    EXPECT_EQ(s.media[1].crypto_attributes().size(), 1u);
    // The first run of nines must start right behind "o=", so the long user name is written whole
    // and in its place.
    EXPECT_EQ(s.write(false).find(ss(big)), s.write(false).find(ss("o=")) + 2);
}

} // namespace

} // namespace sdp_session_test_cpp
