// A call port switching to fax: the T.38 sockets (new ones or the RTP
// sockets taken over), the T.38-only re-INVITE, T.38 answers and offers,
// and the source rule of received UDPTL datagrams.
#include "callport/fax_port.h"
#include "callport/wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "callport/dialog_fixture.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "bus/incall_msgs.h"
#include "media/wire_media.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace fax_port_test_cpp {

using namespace pbx;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;

namespace {

void set_setting(const char* name, const char* value)
{
    tlv_builder b;
    b.add(85, name);
    b.add(159, value);
    soap_setting(b.body());
}

const std::string invite_text = "INVITE sip:201@127.0.0.1 SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-in1\r\n"
                                "From: <sip:300@example.net>;tag=peer-1\r\n"
                                "To: \"Fax Office\" <sip:201@pbx.example>\r\n"
                                "Call-ID: fax-1@example.net\r\n"
                                "CSeq: 7 INVITE\r\n"
                                "Contact: <sip:300@127.0.0.1:5080>\r\n"
                                "Content-Length: 0\r\n\r\n";

// A remote session with the media lines behind a session-level c= line.
sdp_session remote(const std::string& media, const std::string& connection = "127.0.0.5")
{
    return sdp_session::from_text(ss("v=0\r\no=peer 10 10 IN IP4 " + connection + "\r\ns=-\r\nc=IN IP4 " +
                                     connection + "\r\nt=0 0\r\n" + media));
}

const std::string t38_media = "m=image 6000 udptl t38\r\na=T38FaxVersion:0\r\na=T38FaxRateManagement:transferredTCF\r\n";

// Every line of a sent packet's fields, the SDP body among them.
std::vector<std::string> all_lines(const posted_message& m)
{
    std::vector<std::string> out;
    for (const auto& f : m.fields) {
        size_t at = 0;
        while (at < f.second.size()) {
            size_t end = f.second.find("\r\n", at);
            if (end == std::string::npos)
                end = f.second.size();
            out.push_back(f.second.substr(at, end - at));
            at = end + 2;
        }
    }
    return out;
}

// The lines from the first that starts with first, count of them.
std::vector<std::string> lines_from(const std::vector<std::string>& lines, const std::string& first, size_t count)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(first, 0) == 0)
            return std::vector<std::string>(lines.begin() + long(i), lines.begin() + long(std::min(lines.size(), i + count)));
    return {};
}

class fax_port : public callport_test::dialog_fixture {
protected:
    void SetUp() override
    {
        dialog_fixture::SetUp();
        ipv6_enabled = false;
    }
    void TearDown() override
    {
        dialog_fixture::TearDown();
    }

    // An answered incoming call with RTP and RTCP sockets on loopback and
    // an audio local SDP of version 5.
    call_port& audio_port()
    {
        call_port& port = incoming_port(invite_text);
        EXPECT_TRUE(port.rtp_socket4.open(0, ip_text_to_bytes("127.0.0.1"), true));
        EXPECT_TRUE(port.rtcp_socket4.open(0, ip_text_to_bytes("127.0.0.1"), true));
        port.rtp_port = port.rtp_socket4.bound.port;
        port.packet_time = 30;
        port.initial_invite_done = true;
        port.local_sdp = sdp_session::from_text(
            ss("v=0\r\no=- 77 5 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"));
        return port;
    }

private:
    test_support::seam_override<media_command_services> saved_cmds_{media_cmd_neighbours};
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
};

const std::vector<std::string> t38_attributes = {"a=T38FaxVersion:0", "a=T38MaxBitRate:14400",
                                                 "a=T38FaxRateManagement:transferredTCF",
                                                 "a=T38FaxUdpEC:t38UDPRedundancy"};

} // namespace

// Without "t38_newport" the RTP sockets carry the fax: the handle moves
// over, RTCP closes, and a re-INVITE offers T.38 alone on that port.
TEST_F(fax_port, start_fax_takes_over_the_rtp_socket_and_offers_t38_only)
{
    test_support::log_capture logs(log_category_media);
    call_port& port = audio_port();
    const int handle = port.rtp_socket4.handle;
    const int rtp = port.rtp_socket4.bound.port;
    port.start_fax("in.pdf", true);

    EXPECT_EQ(port.t38_socket4.handle, handle);
    EXPECT_FALSE(port.rtp_socket4.is_open());
    EXPECT_FALSE(port.rtcp_socket4.is_open());
    EXPECT_EQ(port.t38_local.port, rtp);
    EXPECT_EQ(port.packet_time, 20);
    EXPECT_EQ(str(port.local_sdp.session_version), "6");
    EXPECT_EQ(str(port.fax.local_id), "Fax Office");
    EXPECT_EQ(str(port.fax.file_name), "in.pdf");
    EXPECT_EQ(port.fax.port, port.port_index);

    const auto packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line().rfind("INVITE ", 0), 0u);
    const auto lines = all_lines(packets[0]);
    std::vector<std::string> expected = {"m=image " + std::to_string(rtp) + " udptl t38"};
    expected.insert(expected.end(), t38_attributes.begin(), t38_attributes.end());
    EXPECT_EQ(lines_from(lines, "m=", 5), expected);
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("m=audio", 0), 0u) << line;

    // A running fax only takes the new name.
    port.start_fax("next.pdf", true);
    EXPECT_TRUE(logs.has("6 Port " + std::to_string(port.port_index) + ": Set FAX filename to next.pdf "));
    EXPECT_EQ(str(port.fax.file_name), "next.pdf");
    EXPECT_EQ(port.t38_socket4.handle, handle);
    EXPECT_TRUE(sent().empty());
    call_port::erase_call_port(port.port_index);
}

// With "t38_newport" the fax gets an even port of its own in the port's
// range; with the range taken, the port stays an audio port.
TEST_F(fax_port, start_fax_opens_a_new_even_port_or_stays_audio)
{
    set_setting("t38_newport", "true");
    test_support::log_capture logs(log_category_media);
    {
        call_port& port = audio_port();
        port.rtp_port_begin = 42000;
        port.rtp_port_end = 42400;
        port.start_fax("own.pdf", true);
        ASSERT_TRUE(port.t38_socket4.is_open());
        const int p = port.t38_socket4.bound.port;
        EXPECT_EQ(p % 2, 0);
        EXPECT_GE(p, 42000);
        EXPECT_LT(p, 42400);
        EXPECT_EQ(port.t38_local.port, p);
        EXPECT_TRUE(port.rtp_socket4.is_open());
        EXPECT_EQ(sent().size(), 1u);
        call_port::erase_call_port(port.port_index);
    }
    {
        // The one port of the range is busy.
        udp_socket busy;
        ASSERT_TRUE(busy.open(42500, shared_string(), true));
        call_port& port = audio_port();
        port.rtp_port_begin = 42500;
        port.rtp_port_end = 42502;
        port.start_fax("none.pdf", true);
        EXPECT_FALSE(port.t38_socket4.is_open());
        EXPECT_TRUE(port.fax.local_id.empty());
        EXPECT_TRUE(port.rtp_socket4.is_open());
        EXPECT_EQ(port.packet_time, 30);
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(logs.has("1 Port " + std::to_string(port.port_index) + ": Could not allocate T38 port!"));
        call_port::erase_call_port(port.port_index);
    }
}

// The identity of CSI: display name, else the number, else 20 blanks; a
// fax without T.38 goes to the audio modem with it.
TEST_F(fax_port, identity_falls_back_to_number_then_blanks)
{
    struct case_ {
        const char* local;
        const char* identity;
    };
    const case_ cases[] = {
        {"\"Office\" <sip:201@pbx.example>", "Office"},
        {"<sip:201@pbx.example>", "201"},
        {"<tel:+4930123>", "+4930123"},
        {"<sip:pbx.example>", "                    "},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.local);
        call_port& port = audio_port();
        port.local_party = name_addr::from_text(ss(c.local));
        port.start_fax("audio.pdf", false);
        // The port's own audio fax modem answers with the identity.
        EXPECT_EQ(port.fax_modem_state.state, 1);
        EXPECT_EQ(str(port.fax_modem_state.local_id) + "|" + str(port.fax_modem_state.file_name),
                  std::string(c.identity) + "|audio.pdf");
        EXPECT_TRUE(port.fax.local_id.empty());
        EXPECT_TRUE(port.rtp_socket4.is_open());
        port.start_fax("t38.pdf", true);
        EXPECT_EQ(str(port.fax.local_id), c.identity);
        call_port::erase_call_port(port.port_index);
        take_posted();
    }
}

// A T.38 offer starts a fax into a fresh fax-N.pdf, answers 200 "Ok" with
// the offered media on our port, and takes the remote address; the same
// address again changes nothing, another restarts T.30.
TEST_F(fax_port, t38_offer_starts_a_fax_and_answers_with_our_port)
{
    test_support::log_capture logs(log_category_media);
    call_port& port = audio_port();
    const int ours = port.rtp_socket4.bound.port;
    const std::string prefix = "Port " + std::to_string(port.port_index) + ": ";
    EXPECT_TRUE(port.fax_offer(remote(t38_media + "c=IN IP4 127.0.0.9\r\n")));
    EXPECT_TRUE(logs.has("6 " + prefix + "T38 offer triggers FAX"));
    const std::string file = str(port.fax.file_name);
    EXPECT_EQ(file.rfind("fax-", 0), 0u);
    EXPECT_EQ(file.substr(file.size() - 4), ".pdf");
    EXPECT_EQ(str(ip_port_to_string(port.t38_destination)), "127.0.0.9:6000");
    EXPECT_EQ(str(ip_port_to_string(port.t38_socket4.destination)), "127.0.0.9:6000");

    auto packets = sent();
    ASSERT_EQ(packets.size(), 2u); // the re-INVITE of start_fax, then the answer
    EXPECT_EQ(packets[1].start_line(), "SIP/2.0 200 Ok");
    EXPECT_EQ(lines_from(all_lines(packets[1]), "m=", 3),
              (std::vector<std::string>{"m=image " + std::to_string(ours) + " udptl t38", "a=T38FaxVersion:0",
                                        "a=T38FaxRateManagement:transferredTCF"}));

    // The same address again: a repeat.
    port.fax.set_state(fax_receive_fax);
    EXPECT_FALSE(port.fax_offer(remote(t38_media, "127.0.0.9")));
    EXPECT_TRUE(logs.has("6 " + prefix + "Received FAX Re-INVITE"));
    EXPECT_EQ(port.fax.state, fax_receive_fax);
    EXPECT_EQ(str(port.fax.file_name), file);
    // Another address: T.30 starts over, the document stays.
    EXPECT_TRUE(port.fax_offer(remote(t38_media, "127.0.0.10")));
    EXPECT_EQ(port.fax.state, fax_idle);
    EXPECT_EQ(str(port.fax.file_name), file);
    EXPECT_EQ(str(ip_port_to_string(port.t38_destination)), "127.0.0.10:6000");
    call_port::erase_call_port(port.port_index);
}

TEST_F(fax_port, t38_answer_moves_the_destination_only_when_it_changed)
{
    test_support::log_capture logs(log_category_media);
    call_port& port = audio_port();
    port.start_fax("a.pdf", true);
    const std::string prefix = "Port " + std::to_string(port.port_index) + ": ";
    port.fax_answer(remote(t38_media));
    EXPECT_TRUE(logs.has("6 " + prefix + "Received FAX answer"));
    EXPECT_EQ(str(ip_port_to_string(port.t38_destination)), "127.0.0.5:6000");
    port.fax.set_state(fax_receive_dcs);
    port.fax_answer(remote(t38_media));
    EXPECT_TRUE(logs.has("6 " + prefix + "Received FAX Re-INVITE"));
    EXPECT_EQ(port.fax.state, fax_receive_dcs);
    port.fax_answer(remote("m=image 6002 udptl t38\r\n"));
    EXPECT_EQ(port.fax.state, fax_idle);
    EXPECT_EQ(str(ip_port_to_string(port.t38_socket4.destination)), "127.0.0.5:6002");
    call_port::erase_call_port(port.port_index);
}

// The wired seams: message 77's start_fax, and parse_sdp handing a T.38
// offer to the port's fax ("G" reported) and, while it runs, an answer.
TEST_F(fax_port, wired_start_and_sdp_reach_the_ports_fax)
{
    test_support::seam_override<callport_services> saved(callport_neighbours);
    wire_media();
    wire_port_media();
    call_port& port = audio_port();
    take_posted();
    EXPECT_TRUE(port.parse_sdp(remote(t38_media), false));
    // The key reported to the control half (message 15).
    std::string dtmf;
    for (const posted_message& m : take_posted())
        if (m.type == 15)
            dtmf += m.get(incall_fields::tag_dtmf_key);
    EXPECT_EQ(dtmf, "G");
    EXPECT_FALSE(port.fax.local_id.empty());
    EXPECT_EQ(str(ip_port_to_string(port.t38_destination)), "127.0.0.5:6000");
    test_support::log_capture logs(log_category_media);
    EXPECT_TRUE(port.parse_sdp(remote("m=image 6004 udptl t38\r\n"), false));
    EXPECT_TRUE(logs.has("6 Port " + std::to_string(port.port_index) + ": Received FAX answer"));
    EXPECT_EQ(port.t38_destination.port, 6004);
    media_cmd_neighbours.start_fax(port, "renamed.pdf", true);
    EXPECT_EQ(str(port.fax.file_name), "renamed.pdf");
    call_port::erase_call_port(port.port_index);
    // dialog_fixture restores its own copy of callport_neighbours.
}

// Received datagrams: RTP is refused, the first source is taken, a second
// source is ignored while the first keeps sending and taken after it has
// been quiet for more than 100 ms.
TEST_F(fax_port, receive_t38_latches_a_new_source_only_after_silence)
{
    test_support::log_capture logs(log_category_media);
    call_port& port = audio_port();
    port.start_fax("a.pdf", true);
    const int64_t ms = counter_frequency / 1000;
    const address_port first(ip_text_to_bytes("127.0.0.5"), 6000);
    const address_port other(ip_text_to_bytes("127.0.0.6"), 7000);
    auto udptl = [](int seq) {
        const char bytes[] = {char(seq >> 8), char(seq), 1, 0, 0, 0};
        return shared_string(bytes, 6);
    };
    const shared_string rtp("\x80\x00\x00\x01\x00\x00\x00\xA0\x11\x22\x33\x44\x55", 13);

    EXPECT_FALSE(port.receive_t38(rtp, first, 1000 * ms));
    EXPECT_TRUE(port.t38_destination.empty());
    EXPECT_TRUE(port.receive_t38(udptl(0), first, 1000 * ms));
    EXPECT_TRUE(logs.has("6 Port " + std::to_string(port.port_index) + ": Receiving T.38 from 127.0.0.5:6000"));
    EXPECT_EQ(port.t38_destination, first);
    EXPECT_EQ(port.last_pt_rx_time, 1000 * ms);

    struct case_ {
        const char* name;
        const address_port* source;
        int64_t at_ms;
        int rx_seq_after;
        const address_port* destination_after;
    };
    const case_ cases[] = {
        {"other source 50 ms later is ignored", &other, 1050, 1, &first},
        {"first source goes on", &first, 1060, 2, &first},
        {"other source 100 ms later is still ignored", &other, 1160, 2, &first},
        {"other source after 101 ms of silence takes over", &other, 1161, 3, &other},
        {"the old source is now the stranger", &first, 1170, 3, &other},
    };
    int seq = 1;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(port.receive_t38(udptl(seq), *c.source, c.at_ms * ms));
        if (port.fax.rx_seq > seq)
            ++seq;
        EXPECT_EQ(port.fax.rx_seq, c.rx_seq_after);
        EXPECT_EQ(port.t38_destination, *c.destination_after);
    }
    call_port::erase_call_port(port.port_index);
}

} // namespace fax_port_test_cpp
