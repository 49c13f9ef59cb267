// The SIP relay in the running exchange: telmond of this build on a data
// directory of the exchange fixture, where extension 40 of "localhost" has a
// web password. sipp registers as 41 and answers an INVITE with 100, 180
// and 200; curl posts the INVITE of 40 as a JSON string to
// /rest/user/40@localhost/sip, answers the exchange's digest challenge with
// 40's SIP password, and gets the 200 alone, or with async=1 an empty
// answer at once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "crypto/hash.h"
#include "net/client_loop.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace sip_relay_program_test_cpp {

namespace {

// In a forked child on the data directory: the web password of 40.
bool set_web_password(const std::string& root, const std::string& password)
{
    return exchange::change_data(root, [&] {
        using namespace pbx;
        const int32_t domain = find_domain(shared_string("localhost"));
        const int32_t a40 = find_account(domain, shared_string("40"));
        if (a40 <= 0 || !set_account_setting(a40, shared_string("web_pass"), shared_string(password.c_str())))
            return 11;
        return 0;
    });
}

// The text as one JSON string.
std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

// The text of a JSON string (python3's json).
std::string sip_text(const std::string& json)
{
    return peer::run("python3 -c 'import json,sys; sys.stdout.write(json.loads(sys.stdin.read()))'", json).out;
}

// The value of the parameter in the challenge of a response ("" when
// missing).
std::string challenge_value(const std::string& response, const std::string& name)
{
    const size_t at = response.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    const size_t from = at + name.size() + 2;
    return response.substr(from, response.find('"', from) - from);
}

std::string md5_of(const std::string& s)
{
    const pbx::shared_string hex = pbx::md5_hex(pbx::shared_string(s.data(), int(s.size())));
    return std::string(hex.data(), size_t(hex.length()));
}

// The INVITE of 40 to 41 as a client without a SIP stack of its own
// writes it; with a nonce, answering the exchange's challenge with 40's
// SIP password.
std::string invite(const std::string& call_id, const std::string& branch, int cseq = 1,
                   const std::string& nonce = "", const std::string& password = "")
{
    std::string authorization;
    if (!nonce.empty()) {
        const std::string uri = "sip:41@localhost";
        const std::string response = md5_of(md5_of("40:localhost:" + password) + ":" + nonce + ":" +
                                            md5_of("INVITE:" + uri));
        authorization = "Authorization: Digest username=\"40\",realm=\"localhost\",nonce=\"" + nonce +
                        "\",uri=\"" + uri + "\",response=\"" + response + "\",algorithm=MD5\r\n";
    }
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    return "INVITE sip:41@localhost SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=" + branch + "\r\n"
           "From: <sip:40@localhost>;tag=rest-" + call_id + "\r\n"
           "To: <sip:41@localhost>\r\n"
           "Call-ID: " + call_id + "\r\n"
           "CSeq: " + std::to_string(cseq) + " INVITE\r\n"
           "Contact: <sip:40@127.0.0.1:5060;transport=tcp>\r\n" + authorization +
           "Max-Forwards: 70\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The ACK of a response other than 200 to the INVITE (the same branch and
// the To of the response).
std::string ack(const std::string& response, const std::string& call_id, const std::string& branch, int cseq)
{
    const size_t to = response.find("\r\nTo: ");
    const std::string to_line = response.substr(to + 2, response.find("\r\n", to + 2) - to - 2);
    return "ACK sip:41@localhost SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=" + branch + "\r\n"
           "From: <sip:40@localhost>;tag=rest-" + call_id + "\r\n" + to_line + "\r\n"
           "Call-ID: " + call_id + "\r\n"
           "CSeq: " + std::to_string(cseq) + " ACK\r\n"
           "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

} // namespace

class sip_relay_program : public exchange::data_test {
protected:
    sip_relay_program() : data_test("rest_sip_relay") {}

    // curl posts the text as a JSON string as 40 (Basic credentials).
    std::string post(const std::string& sip, const std::string& query)
    {
        const std::string body = dir_ + "/body-" + std::to_string(++posts_);
        std::ofstream(body) << json_string(sip);
        return rest_test::curl_web(data_.http,
                                   "-u '40:" + password40_ + "' -X POST -H 'Content-Type: application/json' "
                                   "--data-binary @'" + body + "'",
                                   "/rest/user/40@localhost/sip" + query);
    }

    // sipp registers 41 from the port the answering sipp takes next.
    bool register_41()
    {
        const std::string users = dir_ + "/users.csv";
        std::ofstream(users) << "SEQUENTIAL\n41;[authentication username=41 password=" << data_.passwords["41"]
                             << "];120\n";
        peer::process sipp("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                           "/tests/rest/peers/register-ua.xml -inf " + users + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(port41_) + " -timeout 8s -timeout_error -nostdin");
        return sipp.wait(20000) && sipp.exited_cleanly();
    }

    std::string password40_ = exchange::random_password();
    int port41_ = net_test::free_port(SOCK_DGRAM);
    int posts_ = 0;
};

// Disabled until the SIP side sends the responses of a request that came
// over a REST connection back on that connection: it routes them by the
// connection's name as if it were a host and port ("Unusable destination
// in route step tcp rest 1"), so no answer ever reaches the HTTP request.
TEST_F(sip_relay_program, relayed_invite_gets_only_its_final_response_and_async_gets_nothing)
{
    ASSERT_TRUE(set_web_password(data_.root, password40_));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    ASSERT_TRUE(register_41());

    const std::string trace = dir_ + "/uas-messages.log";
    peer::process uas("exec sipp -sf " + std::string(PBX_SOURCE_DIR) + "/tests/rest/peers/uas-ringing.xml -m 2 -t u1 "
                      "-i 127.0.0.1 -p " + std::to_string(port41_) + " -trace_msg -message_file '" + trace +
                      "' -timeout 30s -nostdin");

    // A relayed INVITE is authenticated like any other: the challenge comes
    // back as the final response, then the ACK of it is answered at once.
    const std::string call1 = "relay-call-1@127.0.0.1";
    const std::string challenged = post(invite(call1, "z9hG4bK-rest-1"), "");
    EXPECT_EQ(rest_test::status_line(challenged), "HTTP/1.1 200 Ok") << challenged;
    const std::string challenge = sip_text(rest_test::body_of(challenged));
    ASSERT_EQ(challenge.rfind("SIP/2.0 401 ", 0), 0u) << challenged << pbx.output();
    const std::string nonce = challenge_value(challenge, "nonce");
    ASSERT_FALSE(nonce.empty()) << challenge;
    const std::string acked = post(ack(challenge, call1, "z9hG4bK-rest-1", 1), "");
    EXPECT_EQ(rest_test::status_line(acked), "HTTP/1.1 200 Ok") << acked;
    EXPECT_EQ(rest_test::body_of(acked), "");

    // With 40's credentials it rings 41: 100 and 180 stay behind, the 200
    // alone is the answer, as one JSON string.
    const std::string answer =
        post(invite(call1, "z9hG4bK-rest-2", 2, nonce, data_.passwords["40"]), "");
    EXPECT_EQ(rest_test::status_line(answer), "HTTP/1.1 200 Ok") << answer;
    const std::string body = rest_test::body_of(answer);
    ASSERT_EQ(body.front(), '"') << answer;
    const std::string response = sip_text(body);
    EXPECT_EQ(response.substr(0, 12), "SIP/2.0 200 ") << answer << pbx.output();
    EXPECT_NE(response.find("Call-ID: " + call1 + "\r\n"), std::string::npos) << response;
    EXPECT_EQ(response.find("180 Ringing"), std::string::npos) << response;
    EXPECT_EQ(response.find("100 Trying"), std::string::npos) << response;

    // A second call, challenged the same way; its authenticated INVITE goes
    // with async=1.
    const std::string call2 = "relay-call-2@127.0.0.1";
    const std::string challenge2 = sip_text(rest_test::body_of(post(invite(call2, "z9hG4bK-rest-3"), "")));
    ASSERT_EQ(challenge2.rfind("SIP/2.0 401 ", 0), 0u) << challenge2;
    post(ack(challenge2, call2, "z9hG4bK-rest-3", 1), "");
    const auto start = std::chrono::steady_clock::now();
    const std::string async = post(
        invite(call2, "z9hG4bK-rest-4", 2, challenge_value(challenge2, "nonce"), data_.passwords["40"]), "?async=1");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rest_test::status_line(async), "HTTP/1.1 200 Ok") << async;
    EXPECT_EQ(rest_test::body_of(async), "") << async;
    // Immediate: well before the phone's 300 ms of ringing (a generous
    // guard for a busy machine, not a timing figure).
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000);

    // Both INVITEs reached the phone.
    EXPECT_TRUE(uas.wait(30000)) << pbx.output();
    std::ifstream in(trace);
    const std::string messages((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int invites = 0;
    for (size_t at = messages.find("\nINVITE sip:"); at != std::string::npos; at = messages.find("\nINVITE sip:", at + 1))
        ++invites;
    EXPECT_EQ(invites, 2) << pbx.output();
    EXPECT_EQ(pbx.stop(), 0);
}

} // namespace sip_relay_program_test_cpp
