// The operator resources in the running exchange: curl as "admin" finds
// extension 40 in the system's account list, adds a DID to it and sees it
// listed; sipp registers 40 and the domain summary counts it; a call of
// the provider behind the trunk to the DID rings 40's phone; the outbound
// HTTP resource reaches python3's http.server on loopback and hands back
// its code and data. python3's json reads every answer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "net/client_loop.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace operator_program_test_cpp {

class operator_program : public exchange::data_test {
protected:
    operator_program() : data_test("rest_operator") {}

    std::string as_admin(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return rest_test::curl_web(data_.http,
                                   "-u '" + admin_ + "' -X " + method +
                                       (body.empty() ? "" : " -H 'Content-Type: application/json' --data-binary '" +
                                                                body + "'"),
                                   path);
    }
    std::string checked(const std::string& answer, const std::string& check)
    {
        EXPECT_EQ(rest_test::status_line(answer), "HTTP/1.1 200 Ok") << answer;
        return rest_test::python_json(rest_test::body_of(answer), check);
    }
    std::string admin_;
};

TEST_F(operator_program, a_did_that_rings_its_account_a_registration_in_the_summary_and_an_outbound_request)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    admin_ = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin_.empty()) << pbx.output();

    // Extension 40's account and domain ids from the list of all accounts.
    const std::string ids = checked(as_admin("GET", "/rest/system/users"),
                                    "a=[u for u in d if u[\"name\"]==\"40\"][0]; print(a[\"id\"], a[\"dom\"], end=\"\")");
    const size_t blank = ids.find(' ');
    ASSERT_NE(blank, std::string::npos) << ids;
    const std::string account = ids.substr(0, blank), domain = ids.substr(blank + 1);

    EXPECT_EQ(checked(as_admin("POST", "/rest/system/did",
                               R"({"cmd":"add","did":"+1 (978) 555-0140","dom":")" + domain + R"(","user":")" +
                                   account + R"(","outbound":"true"})"),
                      "print(d)"),
              "{}\n");
    EXPECT_EQ(checked(as_admin("GET", "/rest/system/did"),
                      "print([(x[\"did\"], x[\"name\"], x[\"user\"]==x[\"user\"], x[\"ani\"]) for x in d])"),
              "[('+19785550140', '+1 (978) 555-0140', True, '+19785550140')]\n");
    EXPECT_EQ(checked(as_admin("GET", "/rest/domain/localhost/did"), "print(len(d), d[0][\"user\"]==\"" + account + "\")"),
              "1 True\n");

    // 40 registers; the summary counts it.
    const std::string users = dir_ + "/users.csv";
    std::ofstream(users) << "SEQUENTIAL\n40;[authentication username=40 password=" << data_.passwords["40"] << "]\n";
    const int port_40 = net_test::free_port(SOCK_DGRAM);
    peer::process sipp("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                       "/tests/presence/peers/register-auth.xml -inf " + users + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                       std::to_string(port_40) + " -timeout 8s -timeout_error -nostdin");
    ASSERT_TRUE(sipp.wait(20000) && sipp.exited_cleanly()) << sipp.output();
    EXPECT_EQ(checked(as_admin("GET", "/rest/system/domaininfo"),
                      "s=[x for x in d if x[\"id\"]==" + domain +
                          "][0]; print(s[\"regs\"], s[\"registrations\"] > 0, s[\"extensions\"] > 0)"),
              "1 True True\n");

    // The provider behind the trunk calls the DID: 40's phone rings and
    // answers, and the provider hangs up.
    {
        const std::string answered = dir_ + "/did-40.txt", calling = dir_ + "/did-provider.txt";
        peer::process forty("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                            "/tests/app/peers/ivr-answer.xml -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                            std::to_string(port_40) + " -mp " + std::to_string(net_test::free_udp_range(4)) +
                            " -timeout 20s -timeout_error -nostdin -trace_msg -message_file " + answered);
        peer::process provider("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                               "/tests/rest/peers/did-caller.xml -s +19785550140 -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                               std::to_string(data_.trunk_port) + " -mp " +
                               std::to_string(net_test::free_udp_range(4)) +
                               " -timeout 20s -timeout_error -nostdin -trace_msg -message_file " + calling);
        ASSERT_TRUE(provider.wait(30000));
        EXPECT_TRUE(provider.exited_cleanly()) << exchange::read_file(calling) << "\n---\n" << pbx.output();
        ASSERT_TRUE(forty.wait(10000));
        EXPECT_TRUE(forty.exited_cleanly()) << exchange::read_file(answered);
        EXPECT_NE(exchange::read_file(answered).find("INVITE sip:40@"), std::string::npos)
            << exchange::read_file(answered);
    }

    // The outbound request, answered by python's http.server.
    peer::background server("exec python3 " PBX_SOURCE_DIR "/tests/rest/peers/http_recorder.py");
    const std::string first = server.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const std::string url = "http://127.0.0.1:" + first.substr(5);
    EXPECT_EQ(checked(as_admin("POST", "/rest/system/http", R"({"url":")" + url + R"(/missing"})"),
                      "print(d[\"code\"], d[\"data\"])"),
              "404 no such thing\n");
    EXPECT_EQ(checked(as_admin("POST", "/rest/system/http",
                               R"({"url":")" + url + R"(/echo","method":"POST","body":"hello"})"),
                      "print(d[\"code\"], d[\"data\"])"),
              "200 got hello\n");
    as_admin("POST", "/rest/system/http", R"({"url":")" + url + R"(/quit"})");
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace operator_program_test_cpp
