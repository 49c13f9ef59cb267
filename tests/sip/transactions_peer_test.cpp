// The transaction layer and the digest code against sipp on loopback: our
// messages leave through send_packet as message 57 and are assembled and
// sent as the control half does; what sipp sends is parsed and handed to
// check_authorization or message_repetition as the receive filter would.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/client_loop.h"
#include "net/udp_socket.h"
#include "sip/dialog_keys.h"
#include "sip/packet_assembly.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "transaction_fixture.h"

namespace transactions_peer_test_cpp {

using namespace pbx;
using sip_test::posted_message;
using sip_test::ss;
using sip_test::str;

namespace {

// Joins the fixture's recorded messages to a real loopback socket. Nothing reaches sipp until a
// test calls deliver, and nothing from sipp is handled until it calls receive, so the tests drive
// both directions by hand in one thread.
class transactions_peer : public sip_test::transaction_fixture {
protected:
    udp_socket socket;
    address_port local;
    // The text of the packets deliver has sent, in sending order. It grows until a test clears it,
    // so tests that loop over cases clear it before each one.
    std::vector<std::string> wire;
    std::string dir;

    void SetUp() override
    {
        transaction_fixture::SetUp();
        // Port 0 lets the system choose a free port; the real one is read from bound and used both
        // for assembling packets and on sipp's command line.
        ASSERT_TRUE(socket.open(0, ip_text_to_bytes("127.0.0.1"), true));
        local = socket.bound;
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a string literal.
        char dir_template[] = "/tmp/pbx_k4_sipp_XXXXXX";
        dir = mkdtemp(dir_template);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        transaction_fixture::TearDown();
    }

    // The control half's side: every message 57 assembled and sent.
    void deliver()
    {
        // Posted messages of other types are taken from the queue too, but dropped. In a message
        // 57, field 73 holds the packet, field 4 the address bytes and field 101 the port as
        // decimal text.
        for (const posted_message& m : take_posted()) {
            if (m.type != 57)
                continue;
            shared_string method;
            const shared_string text = assemble_sip_packet(ss(m.get(73)), local, "20000", "udp", method);
            socket.destination = address_port(ss(m.get(4)), std::stoi(m.get(101)));
            socket.send(text.data(), text.length());
            wire.push_back(str(text));
        }
    }

    // The next datagram as a received message (arrival facts set and the
    // source added to the top Via, as the receive filter does); false after
    // ms without one, or once the peer has ended.
    bool receive(sip_message& out, int ms, peer::process& peer)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // Once the peer has ended, only what it sent before is read.
            const bool ended = peer.wait(0);
            pollfd p{socket.handle, POLLIN, 0};
            // Waiting in slices of 20 ms lets the loop notice soon that the peer has ended. After
            // that the timeout is 0: datagrams already queued are still returned, one per call,
            // and the first empty poll gives false.
            if (poll(&p, 1, ended ? 0 : 20) != 1) {
                if (ended)
                    return false;
                continue;
            }
            shared_string data;
            address_port sender;
            if (!socket.receive(data, sender))
                continue;
            out = sip_message::from_text(data);
            out.source = sender;
            out.local = local;
            out.transport = 1;
            // A message without a Via is passed on as it is, because front() needs at least one
            // entry.
            if (!out.via().empty())
                out.via().front().append(";received=127.0.0.1");
            return true;
        }
        return false;
    }

    std::string write_scenario(const char* name, const std::string& xml)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << xml;
        return path;
    }

    // sipp runs inside dir, so files it writes there go away with TearDown, and exec replaces the
    // shell so that the process watched is sipp itself. -m 1 ends it after one call and -timeout
    // bounds a run that hangs. extra comes last and carries the remote address or trace options.
    std::string sipp_command(const std::string& scenario, int port, const std::string& extra = "")
    {
        return "cd " + dir + " && exec sipp -sf " + scenario + " -m 1 -i 127.0.0.1 -p " + std::to_string(port) +
               " -timeout 20s -nostdin " + extra;
    }
};

// sipp fills in the bracketed words. The text stops after the last common header, so that the
// caller can add an [authentication] line before Content-Length in the second request.
const char* const register_request = R"(
      REGISTER sip:pbx.example SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:201@pbx.example>;tag=[pid]SIPpTag00[call_number]
      To: <sip:201@pbx.example>
      Call-ID: [call_id]
      CSeq: [cseq] REGISTER
      Contact: <sip:201@[local_ip]:[local_port]>
      Max-Forwards: 70
      Expires: 60
)";

// auth="true" makes sipp keep the challenge from the 401, which [authentication] then answers in
// the second REGISTER. The last recv names the status expected, so any other final response makes
// the scenario fail.
std::string uac_register(const char* password, int final_status)
{
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">\n"
                       "<send retrans=\"500\"><![CDATA[") +
           register_request + "      Content-Length: 0\n]]></send>\n"
           "<recv response=\"401\" auth=\"true\"/>\n<send retrans=\"500\"><![CDATA[" + register_request +
           "      [authentication username=201 password=" + password +
           "]\n      Content-Length: 0\n]]></send>\n<recv response=\"" + std::to_string(final_status) +
           "\"/>\n</scenario>\n";
}

} // namespace

// sipp registers with [authentication]: our 401 challenge is answered and
// accepted; with a wrong password the answer gets the 399 Warning and a new
// challenge.
TEST_F(transactions_peer, sipp_uac_answers_our_challenge_and_a_wrong_password_gets_the_warning)
{
    struct case_ {
        const char* password;
        int final_status;
    };
    // The server knows 201 with "secret". The first case is therefore accepted after one
    // challenge, while "guess" is challenged a second time.
    for (const case_& c : {case_{"secret", 200}, case_{"guess", 401}}) {
        SCOPED_TRACE(c.password);
        wire.clear();
        const std::string scenario = write_scenario("register.xml", uac_register(c.password, c.final_status));
        peer::process sipp(sipp_command(scenario, net_test::free_port(SOCK_DGRAM), "127.0.0.1:" +
                                                                                        std::to_string(local.port)));
        // The set must outlive both REGISTERs of a case, since the second one answers a nonce
        // issued for the first; a new case starts with none.
        nonce_set nonces;
        int registers = 0;
        sip_message m;
        while (!sipp.wait(0) && receive(m, 10000, sipp)) {
            if (!m.is_request || !m.method.equals("REGISTER"))
                continue;
            ++registers;
            // A true result means the request was refused and the 401 already posted, so there is
            // nothing more to send. On false the caller has to answer the request itself.
            if (!check_authorization(m, nonces, "pbx.example", {{"201", "secret"}})) {
                sip_message ok = sip_message::make_response(200, "OK", m);
                ok.to().set_tag("reg-tag");
                send_packet(ok);
            }
            // Sends whichever answer was posted above; without it sipp would keep repeating its
            // REGISTER.
            deliver();
        }
        ASSERT_TRUE(sipp.wait(20000)) << sipp.output();
        EXPECT_TRUE(sipp.exited_cleanly()) << sipp.output();
        // Retransmissions are counted as well, so 2 also shows that both requests were answered
        // before sipp repeated them.
        EXPECT_EQ(registers, 2);
        ASSERT_EQ(wire.size(), 2u);
        // rfind with position 0 matches at the start only, which makes it a test for the prefix.
        EXPECT_EQ(wire[0].rfind("SIP/2.0 401 Authentication Required\r\n", 0), 0u) << wire[0];
        EXPECT_NE(wire[0].find("WWW-Authenticate: Digest realm=\"pbx.example\",nonce=\""), std::string::npos);
        if (c.final_status == 200) {
            EXPECT_EQ(wire[1].rfind("SIP/2.0 200 OK\r\n", 0), 0u) << wire[1];
        } else {
            EXPECT_NE(wire[1].find("Warning: 399 pbx.example Password does not match\r\n"), std::string::npos)
                << wire[1];
            EXPECT_NE(wire[1].find("WWW-Authenticate: Digest realm=\"pbx.example\",nonce=\""), std::string::npos)
                << wire[1];
        }
    }
}

namespace {

// A server that challenges each request once with `header` (qop "auth"),
// checks the answer with verifyauth and says 200 when it holds, 403 when
// not.
std::string uas_challenging(const char* method, int status, const char* header, bool then_bye)
{
    // Offering qop makes the client send nc and cnonce in its answer, which the later look at nc
    // depends on.
    const std::string answer_line = "SIP/2.0 " + std::to_string(status) +
                                    " Challenge\n      [last_Via:]\n      [last_From:]\n      [last_To:];tag=sipp-tag\n"
                                    "      [last_Call-ID:]\n      [last_CSeq:]\n      " + header +
                                    ": Digest realm=\"sipp.test\", nonce=\"4a7f3b2c9d\", qop=\"auth\"\n"
                                    "      Content-Length: 0\n";
    auto reply = [](const char* status_line) {
        return std::string("<send><![CDATA[\n      ") + status_line +
               "\n      [last_Via:]\n      [last_From:]\n      [last_To:];tag=sipp-tag\n      [last_Call-ID:]\n"
               "      [last_CSeq:]\n      Contact: <sip:sipp@[local_ip]:[local_port]>\n      Content-Length: 0\n]]></send>\n";
    };
    // verifyauth stores its result in auth<n>. If it holds, the nop jumps to label ok<n> and the
    // 200; if not, the script falls through to the 403 and jumps to end. The number keeps
    // variables and labels apart when the INVITE script uses this block twice.
    auto verified = [&](const char* what, int n) {
        const std::string label = std::string("ok") + std::to_string(n);
        return std::string("<recv request=\"") + what +
               "\"><action><verifyauth assign_to=\"auth" + std::to_string(n) +
               "\" username=\"alice\" password=\"secret\"/></action></recv>\n"
               "<nop test=\"auth" + std::to_string(n) + "\" next=\"" + label + "\"/>\n" + reply("SIP/2.0 403 Bad") +
               "<nop next=\"end\"/>\n<label id=\"" + label + "\"/>\n" + reply("SIP/2.0 200 OK");
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"uas\">\n";
    xml += std::string("<recv request=\"") + method + "\"/>\n<send><![CDATA[\n      " + answer_line + "]]></send>\n";
    // A failed INVITE is acknowledged with an ACK, other methods are not. The script is read in
    // order, so this ACK has to be expected before the repeated INVITE.
    if (std::string(method) == "INVITE")
        xml += "<recv request=\"ACK\"/>\n";
    xml += verified(method, 1);
    // The first ACK belongs to the 200 of the accepted INVITE. The BYE is then checked without a
    // challenge of its own, so it must already carry an answer to the earlier one.
    if (then_bye) {
        xml += "<recv request=\"ACK\"/>\n";
        xml += verified("BYE", 2);
    }
    xml += "<label id=\"end\"/>\n</scenario>\n";
    return xml;
}

} // namespace

// sipp challenges our REGISTER and our INVITE with qop "auth"; its
// verifyauth accepts our Authorization, and the call port's next request
// (nc=00000002) too.
TEST_F(transactions_peer, sipp_uas_verifies_our_answers_to_its_challenges)
{
    struct case_ {
        const char* method;
        bool then_bye;
    };
    for (const case_& c : {case_{"REGISTER", false}, case_{"INVITE", true}}) {
        SCOPED_TRACE(c.method);
        wire.clear();
        // Called to empty the queue, so that packets left from the case before are not sent to the
        // new sipp.
        take_posted();
        const int sipp_port = net_test::free_port(SOCK_DGRAM);
        const std::string scenario = write_scenario("uas.xml", uas_challenging(c.method, 401, "WWW-Authenticate",
                                                                               c.then_bye));
        peer::process sipp(sipp_command(scenario, sipp_port));
        // Over UDP a request sent before sipp has bound its port would be lost, and the case would
        // then depend on a retransmission.
        ASSERT_TRUE(net_test::wait_udp_bound(sipp_port)) << "sipp did not start";

        const std::string call_id = std::string("peer-") + c.method;
        // The tag has to be the one in the From header that the request lambda builds. The entry
        // is taken back at the end of the case.
        register_dialog_id(ss(call_id), "our-tag", 1);
        const std::string target = "sip:sipp@127.0.0.1:" + std::to_string(sipp_port);
        // Requests of a case share Call-ID, tags and target, and port 7 ties them to the entry in
        // w.ports and to the stored challenge in tw.port_challenges.
        auto request = [&](const char* method) {
            sip_message r = sip_message::make_request(method, name_addr::from_text("<sip:alice@pbx.example>;tag=our-tag"),
                                                      name_addr::from_text("<sip:sipp@127.0.0.1>"), ss(call_id), "");
            r.request_uri() = sip_uri::from_text(ss(target));
            r.destination = ss("udp 127.0.0.1 " + std::to_string(sipp_port));
            r.credentials = {{"alice", "secret"}};
            r.port = 7;
            return r;
        };
        w.ports[7] = sip_port_info{true, false, ss(call_id), 0, 0};
        // A challenge left from the case before would bring along its nonce and its count of uses.
        tw.port_challenges.clear();
        send_packet(request(c.method));
        deliver();

        std::vector<int> statuses;
        std::vector<std::string> answered;
        sip_message m;
        // Ends when sipp has exited and its last datagrams are read, or after 10 seconds of
        // silence.
        while (receive(m, 10000, sipp)) {
            if (m.is_request)
                continue;
            // The 401 is consumed here: the transaction layer posts the request again with its
            // Authorization, and deliver sends it. That is why no 401 appears among the statuses.
            const bool consumed = message_repetition(m);
            deliver();
            if (consumed)
                continue;
            // sipp repeats its 200 to the INVITE until our ACK reaches it
            // (late on a loaded machine): each repeat is acknowledged again.
            const std::string key = std::to_string(m.cseq()) + " " + std::to_string(m.status);
            const bool repeat = std::find(answered.begin(), answered.end(), key) != answered.end();
            if (!repeat) {
                answered.push_back(key);
                statuses.push_back(m.status);
            }
            if (m.status == 200 && m.cseq_method().equals("INVITE")) {
                sip_message ack = request("ACK");
                // The To of the response carries sipp's tag, which requests inside the dialog must
                // repeat.
                ack.to() = m.to();
                send_packet(ack);
                // The ACK goes out for repeats too, but a second BYE would not fit the script,
                // which expects one.
                if (c.then_bye && !repeat) {
                    // The call port's sender adds the stored challenge's next answer.
                    sip_message bye = request("BYE");
                    bye.to() = m.to();
                    // Without credentials the request cannot be given an answer from them, so its
                    // Authorization is the one built from the stored challenge below.
                    bye.credentials.clear();
                    // operator[] creates an empty entry when nothing was stored for port 7; the
                    // assertion on auth_header catches that.
                    const sip_auth_challenge& stored = tw.port_challenges[7];
                    ASSERT_FALSE(stored.auth_header.empty());
                    // auth_header is the name of the header to add. The INVITE used the nonce
                    // once, so this second answer from the same challenge counts nc=00000002.
                    bye.add_header(stored.auth_header,
                                   tw.port_challenges[7].make_authorization("BYE", ss(target)));
                    send_packet(bye);
                }
                deliver();
            }
        }
        ASSERT_TRUE(sipp.wait(20000)) << sipp.output();
        EXPECT_TRUE(sipp.exited_cleanly()) << sipp.output();
        // A refused answer would bring a 403 into the list, so the comparison also checks sipp's
        // verdict on our digests.
        const std::vector<int> expected = c.then_bye ? std::vector<int>{200, 200} : std::vector<int>{200};
        EXPECT_EQ(statuses, expected);
        bool nc2 = false;
        // Must be found in the INVITE case and must be missing in the REGISTER case, which sends
        // no BYE.
        for (const std::string& text : wire)
            nc2 = nc2 || (text.rfind("BYE ", 0) == 0 && text.find("nc=00000002") != std::string::npos);
        EXPECT_EQ(nc2, c.then_bye);
        unregister_dialog_id(ss(call_id), "our-tag");
    }
}

// A sipp server that never answers: its message trace shows our OPTIONS at
// 0, 0.5, 1.5 and 3.5 s, served by the SIP timer queue on the real clock.
TEST_F(transactions_peer, sipp_traces_our_retransmissions_of_an_unanswered_request)
{
    // The fixture's clock stands still unless a test moves it, so the retransmissions would never
    // fall due. It is replaced before the first send because deadlines count from it; TearDown
    // puts the saved clock back.
    sip_timer_clock = ticks_now;
    const int sipp_port = net_test::free_port(SOCK_DGRAM);
    // The pause of 3.8 s keeps sipp listening past the fourth send at 3.5 s and ends it well
    // before the next doubling step, at 7.5 s.
    const std::string scenario = write_scenario(
        "silent.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"silent\">\n"
                      "<recv request=\"OPTIONS\"/>\n<pause milliseconds=\"3800\"/>\n</scenario>\n");
    peer::process sipp(sipp_command(scenario, sipp_port, "-trace_msg -message_file " + dir + "/messages.log"));
    ASSERT_TRUE(net_test::wait_udp_bound(sipp_port)) << "sipp did not start";

    sip_message options = sip_message::make_request("OPTIONS", name_addr::from_text("<sip:alice@pbx.example>;tag=t"),
                                                    name_addr::from_text("<sip:sipp@127.0.0.1>"), "silent-1", "");
    options.request_uri() = sip_uri::from_text(ss("sip:sipp@127.0.0.1:" + std::to_string(sipp_port)));
    options.destination = ss("udp 127.0.0.1 " + std::to_string(sipp_port));
    send_packet(options);
    deliver();
    // The SIP timer thread's part: run what is due.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // Normally ends when sipp exits after its pause; the 8 seconds limit the loop if it does not.
    while (!sipp.wait(0) && std::chrono::steady_clock::now() < end) {
        int64_t now = 0;
        uint32_t id = 0;
        // A delay of 0 means the earliest timer is due. next then runs it, and deliver sends what
        // it posted in the same round, so a retransmission leaves without waiting for the sleep.
        // The loop does not use the values put in now and id.
        const int32_t delay = srv_timer_queue.delay(now, id);
        if (delay == 0)
            srv_timer_queue.next();
        deliver();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay == 0 ? 0 : 2));
    }
    ASSERT_TRUE(sipp.wait(10000)) << sipp.output();

    // "----- 2026-12-15 03:58:23.715712" before each "UDP message received".
    std::ifstream in(dir + "/messages.log");
    std::string line, stamp;
    std::vector<double> received;
    while (std::getline(in, line)) {
        // The text after the last space is the time of day, so 03:58:23.715712 becomes 3 * 3600 +
        // 58 * 60 + 23.715712 = 14303.715712 seconds. The size check keeps the substr calls within
        // the stamp.
        if (line.rfind("-----", 0) == 0)
            stamp = line.substr(line.rfind(' ') + 1);
        else if (line.rfind("UDP message received", 0) == 0 && stamp.size() > 6)
            received.push_back(std::stod(stamp.substr(0, 2)) * 3600 + std::stod(stamp.substr(3, 2)) * 60 +
                               std::stod(stamp.substr(6)));
    }
    // Has to stop the test here, since the loop below reads received[3].
    ASSERT_GE(received.size(), 4u) << sipp.output();
    // Doubling from 500 ms. The margin is for a busy machine; it still tells
    // the doubling apart from a fixed 500 ms step (1.0 s, 1.5 s) or a 1 s start.
    const double expected[] = {0.5, 1.5, 3.5};
    // Times are taken relative to the first arrival, so sipp's start-up time does not matter. The
    // gaps of 0.5, 1 and 2 s add up to 0.5, 1.5 and 3.5.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(received[i + 1] - received[0], expected[i], 0.3) << "send " << i + 1;
}

} // namespace transactions_peer_test_cpp
