// Relayed SDP: the socket pairs opened per media line on the port and its
// connected port, the SDP the connected port sends on, refused lines, T.38,
// the cap on relayed lines, and the opening of a pair.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "bus/queues.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "callport/relay_sdp.h"
#include "core/encoding.h"
#include "core/text_of.h"
#include "net/udp_socket.h"
#include "sip/sdp_session.h"

namespace relay_sdp_test_cpp {

using namespace pbx;

namespace {

shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

sdp_session sdp_of(const std::string& body) { return sdp_session::from_text(str(body)); }

const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";

class relay_sdp : public ::testing::Test {
protected:
    void SetUp() override
    {
        create_port_table();
        srv_run_mutex.lock("relay_sdp test", 1);
        p_ = open_port("relay-p");
        q_ = open_port("relay-q");
        p().listen_targets.insert(q_);
        q().listen_targets.insert(p_);
    }
    void TearDown() override
    {
        port_table.clear();
        port_callid_map.clear();
        srv_run_mutex.unlock("relay_sdp test", 2);
    }
    static int32_t open_port(const std::string& call_id)
    {
        const int32_t index = allocate_call_port(str(call_id), str("tag-" + call_id));
        call_port& port = *port_at(index);
        port.port_index = index;
        port.call_id = str(call_id);
        return index;
    }
    call_port& p() { return *port_at(p_); }
    call_port& q() { return *port_at(q_); }
    static std::vector<int32_t> pair_keys(const call_port& port)
    {
        std::vector<int32_t> out;
        for (const auto& [key, pair] : port.pt_destinations)
            if (pair.rtp_socket.is_open() && pair.rtcp_socket.is_open())
                out.push_back(key);
        return out;
    }
    int32_t p_ = -1, q_ = -1;
};

TEST_F(relay_sdp, audio_and_video_open_a_pair_per_line_on_both_ports)
{
    take_relayed_sdp(p(), sdp_of(head + "m=audio 9000 RTP/AVP 0\r\na=rtcp:9001\r\n"
                                        "m=video 9000 RTP/AVP 96\r\na=rtcp:9001\r\n"));
    EXPECT_EQ(p().sdp_relay_state, 2);
    EXPECT_EQ(q().sdp_relay_state, 2);
    EXPECT_EQ(pair_keys(p()), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(pair_keys(q()), (std::vector<int32_t>{0, 1}));
    const pt_destination& video = p().pt_destinations[1];
    EXPECT_TRUE(video.rtp_dest == address_port(ip_text_to_bytes(str("127.0.0.1")), 9000));
    EXPECT_TRUE(video.rtcp_dest == address_port(ip_text_to_bytes(str("127.0.0.1")), 9001));

    const pt_destination& theirs = q().pt_destinations[1];
    EXPECT_EQ(theirs.rtp_socket.bound.port % 2, 0);
    EXPECT_EQ(theirs.rtcp_socket.bound.port, theirs.rtp_socket.bound.port + 1);
    const std::string text = text_of(pbx::relay_sdp(q()).write(true));
    EXPECT_NE(text.find("m=audio {x-pre-lport} RTP/AVP 0\r\na=rtcp:{x-pre-cport}\r\n"), std::string::npos) << text;
    const std::string video_lines = "m=video " + std::to_string(theirs.rtp_socket.bound.port) +
                                    " RTP/AVP 96\r\na=rtcp:" + std::to_string(theirs.rtcp_socket.bound.port) + "\r\n";
    EXPECT_NE(text.find(video_lines), std::string::npos) << text;
    EXPECT_NE(text.find("{x-pre-adrs}"), std::string::npos) << text;
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;

    // The answer taken in by the connected port moves both to 3.
    take_relayed_sdp(q(), sdp_of(head + "m=audio 7000 RTP/AVP 0\r\nm=video 7002 RTP/AVP 96\r\n"));
    EXPECT_EQ(q().sdp_relay_state, 3);
    EXPECT_EQ(p().sdp_relay_state, 3);
    // A video line without a=rtcp: RTCP at the RTP port plus 1.
    EXPECT_TRUE(q().pt_destinations[1].rtcp_dest == address_port(ip_text_to_bytes(str("127.0.0.1")), 7003));
}

TEST_F(relay_sdp, a_line_with_port_0_is_refused_and_later_lines_keep_their_pairs)
{
    take_relayed_sdp(p(), sdp_of(head + "m=audio 9000 RTP/AVP 0\r\nm=video 0 RTP/AVP 96\r\n"
                                        "m=video 9004 RTP/AVP 97\r\n"));
    EXPECT_EQ(pair_keys(p()), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(pair_keys(q()), (std::vector<int32_t>{0, 2}));
    const std::string text = text_of(pbx::relay_sdp(q()).write(true));
    EXPECT_NE(text.find("m=video 0 RTP/AVP 96\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("m=video " + std::to_string(q().pt_destinations[2].rtp_socket.bound.port) + " RTP/AVP 97"),
              std::string::npos)
        << text;
}

TEST_F(relay_sdp, t38_in_a_relayed_offer_stops_the_audio)
{
    for (call_port* port : {&p(), &q()}) {
        port->rtp_destination = address_port(ip_text_to_bytes(str("127.0.0.1")), 5000);
        port->rtcp_destination = address_port(ip_text_to_bytes(str("127.0.0.1")), 5001);
        port->sending = true;
    }
    take_relayed_sdp(p(), sdp_of(head + "m=image 9000 udptl t38\r\n"));
    for (call_port* port : {&p(), &q()}) {
        EXPECT_TRUE(port->rtp_destination.empty());
        EXPECT_TRUE(port->rtcp_destination.empty());
        EXPECT_FALSE(port->sending);
    }
    EXPECT_EQ(pair_keys(q()), (std::vector<int32_t>{0}));
}

TEST_F(relay_sdp, hundreds_of_media_lines_open_no_more_than_the_cap)
{
    std::string body = head;
    for (int i = 0; i < 500; ++i)
        body += "m=video " + std::to_string(10000 + 2 * i) + " RTP/AVP 96\r\n";
    take_relayed_sdp(p(), sdp_of(body));
    EXPECT_EQ(int32_t(pair_keys(p()).size()), relayed_media_line_limit);
    EXPECT_EQ(int32_t(pair_keys(q()).size()), relayed_media_line_limit);
    const std::string text = text_of(pbx::relay_sdp(q()).write(true));
    EXPECT_NE(text.find("m=video 0 RTP/AVP 96"), std::string::npos);
}

TEST_F(relay_sdp, a_pair_opens_on_an_even_port_with_the_tos_or_stays_closed)
{
    // A range of one pair: open when free, closed after the tries when taken.
    udp_socket rtp, rtcp;
    p().tos = str("EF");
    p().rtp_port_begin = 50000;
    p().rtp_port_end = 50002;
    udp_socket blocker;
    if (!blocker.open(50000, shared_string(), false))
        GTEST_SKIP() << "port 50000 is in use here";
    EXPECT_FALSE(open_transparent_ports(p(), p_, shared_string('\0', 4), rtp, rtcp));
    EXPECT_FALSE(rtp.is_open());
    blocker.close();
    ASSERT_TRUE(open_transparent_ports(p(), p_, shared_string('\0', 4), rtp, rtcp));
    EXPECT_EQ(rtp.bound.port, 50000);
    EXPECT_EQ(rtcp.bound.port, 50001);
    int tos = 0;
    socklen_t n = sizeof tos;
    ASSERT_EQ(getsockopt(rtp.handle, IPPROTO_IP, IP_TOS, &tos, &n), 0);
    EXPECT_EQ(tos, parse_tos(str("EF")));
    // An open pair is left alone.
    EXPECT_TRUE(open_transparent_ports(p(), p_, shared_string('\0', 4), rtp, rtcp));
    EXPECT_EQ(rtp.bound.port, 50000);
}

TEST(relay_sdp_addresses, media_line_addresses)
{
    struct case_ {
        const char* name;
        std::vector<std::string> lines;
        std::string rtp, rtcp;
        int rtcp_port;
    } cases[] = {
        {"session address, next port", {}, "10.0.0.1", "10.0.0.1", 9001},
        {"media c= line", {"c=IN IP4 192.0.2.7"}, "192.0.2.7", "192.0.2.7", 9001},
        {"a=rtcp with port", {"a=rtcp:9005"}, "10.0.0.1", "10.0.0.1", 9005},
        {"a=rtcp with address", {"a=rtcp:9007 IN IP4 192.0.2.9"}, "10.0.0.1", "192.0.2.9", 9007},
    };
    for (const case_& c : cases) {
        std::vector<shared_string> lines;
        for (const std::string& l : c.lines)
            lines.push_back(str(l));
        shared_string rtp = ip_text_to_bytes(str("10.0.0.1")), rtcp;
        int32_t rtcp_port = -1;
        parse_media_address(rtp, rtcp, rtcp_port, 9000, lines);
        EXPECT_TRUE(rtp.equals(ip_text_to_bytes(str(c.rtp)))) << c.name;
        EXPECT_TRUE(rtcp.equals(ip_text_to_bytes(str(c.rtcp)))) << c.name;
        EXPECT_EQ(rtcp_port, c.rtcp_port) << c.name;
    }
}

} // namespace

} // namespace relay_sdp_test_cpp
