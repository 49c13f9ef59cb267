// A new user's first hour with telmond of this build, as the README leads
// it: a fresh start on a data directory that holds only where it listens,
// a domain and two extensions made through the REST API, a look at every
// page (the page and the REST reads its script makes, with a web session
// as the pages have one), a call between the two extensions (baresip on
// both ends) and SIGTERM. The log of it all holds no line at the levels
// 0 to 2 but those a start, a stop and the administrator's own changes
// write: any other names a fault the user did not make.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rest/web_answers.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace first_hour_test_cpp {

using exchange::read_file;

// The lines of the levels 0 to 2 that say what the exchange or its
// administrator did, by their beginning; every other line of these levels
// is a fault.
const char* const expected_lines[] = {
    "Audio: copied ",                                      // the first start fills the data root
    "Starting up version ",        "Starting up took ",
    "Adding DNS server ",          "Working Directory is ",
    "Resync accounts initiated from the web interface ",   // an account written from REST
    "Last message repeated ",
    "Stopping on SIGTERM",         "Stopped",
};

// The log file's lines of the levels 0 to 2 ("[1] 20261229...: text") that
// begin with none of the expected texts.
std::string unexpected_lines(const std::string& log)
{
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 4 || line[0] != '[' || line[2] != ']' || line[1] < '0' || line[1] > '2')
            continue;
        const size_t text = line.find(": ");
        const std::string said = text == std::string::npos ? line : line.substr(text + 2);
        bool expected = false;
        for (const char* start : expected_lines)
            expected = expected || said.rfind(start, 0) == 0;
        if (!expected)
            out += line + "\n";
    }
    return out;
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class first_hour : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = "/tmp/first_hour_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        ldap_ = net_test::free_port(SOCK_STREAM);
        ldaps_ = net_test::free_port(SOCK_STREAM);
        snmp_ = net_test::free_port(SOCK_DGRAM);
        syslog_ = net_test::free_port(SOCK_DGRAM);
        // The ports a default start opens besides SIP and the web, on free
        // ports of this host (the DHCP monitor's port 67 is the one left
        // closed: it belongs to the host's own DHCP client or server).
        data_ = exchange::make_bare_data(dir_, {{"ip_ldap_port", std::to_string(ldap_)},
                                                {"ip_ldaps_port", std::to_string(ldaps_)},
                                                {"ip_snmp_port", std::to_string(snmp_)},
                                                {"ip_syslog_port", std::to_string(syslog_)}});
        ASSERT_FALSE(data_.root.empty());
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }

    // curl's whole answer (headers and body) for the method on the path,
    // with the JSON body unless it is a GET; credentials: curl's options.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& json = "") const
    {
        const std::string body =
            method == "GET" ? std::string() : " -X " + method + " -H 'Content-Type: application/json' --data-binary @-";
        return peer::run("curl -s -i --max-time 20 -H 'Host: localhost' " + credentials + body + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         json)
            .out;
    }

    std::string dir_;
    exchange::data data_;
    int ldap_ = 0, ldaps_ = 0, snmp_ = 0, syslog_ = 0;
};

TEST_F(first_hour, a_fresh_start_a_domain_two_accounts_every_page_and_a_call_leave_a_quiet_log)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string admin = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin.empty()) << pbx.output();
    const std::string as_admin = "-u '" + admin + "' ";

    // The console names every port the exchange opened.
    const std::string where = "Listening on SIP UDP " + std::to_string(data_.sip_udp) + ", SIP TCP " +
                              std::to_string(data_.sip_tcp) + ", SIP TLS " + std::to_string(data_.sip_tls) +
                              ", HTTP " + std::to_string(data_.http) + ", HTTPS " + std::to_string(data_.https) +
                              ", LDAP " + std::to_string(ldap_) + ", LDAPS " + std::to_string(ldaps_) + ", SNMP " +
                              std::to_string(snmp_) + ", syslog " + std::to_string(syslog_) + "\n";
    EXPECT_NE(pbx.output().find(where), std::string::npos) << pbx.output();
    const std::string ss = exchange::listening();
    for (int port : {ldap_, ldaps_, snmp_, syslog_})
        EXPECT_NE(ss.find(":" + std::to_string(port) + " "), std::string::npos) << port << "\n" << ss;

    // The set-up, as the domains and accounts pages send it.
    EXPECT_EQ(rest_test::body_of(curl(as_admin, "POST", "/rest/system/domains", "[\"localhost\"]")), "\"ok\"");
    for (const char* number : {"40", "41"}) {
        data_.passwords[number] = exchange::random_password() + "-5Tq";
        const std::string made =
            curl(as_admin, "POST", "/rest/domain/localhost/addacc",
                 "{\"type\":\"extensions\",\"account_ext\":\"" + std::string(number) + "\",\"first_name\":\"Ext " +
                     number + "\",\"password\":\"" + data_.passwords[number] + "\",\"web_pass\":\"" +
                     data_.passwords[number] + "\"}");
        EXPECT_EQ(rest_test::status_line(made), "HTTP/1.1 200 Ok") << made;
        EXPECT_EQ(rest_test::status_line(curl(as_admin, "POST", "/rest/domain/localhost/user_settings/" +
                                                                  std::string(number),
                                              "{\"mb_enable\":\"false\"}")),
                  "HTTP/1.1 200 Ok");
    }

    // Every page with a web session, and the reads its script makes.
    const std::string admin_session = exchange::web_login(data_, "admin", admin.substr(6));
    ASSERT_FALSE(admin_session.empty());
    const std::string user_session = exchange::web_login(data_, "40@localhost", data_.passwords["40"]);
    ASSERT_FALSE(user_session.empty());
    const struct {
        bool administrator;
        const char* path;
    } looks[] = {
        {true, "/"},
        {true, "/adm_domains.htm"},
        {true, "/rest/system/session"},
        {true, "/rest/system/domains"},
        {true, "/adm_accounts.htm"},
        {true, "/rest/domain/localhost/users"},
        {true, "/rest/domain/localhost/user_settings/41"},
        {true, "/rest/account/41%40localhost/alias"},
        {true, "/adm_calls.htm"},
        {true, "/rest/domain/localhost/calls"},
        {true, "/rest/domain/localhost/cdrs"},
        {true, "/rest/domain/localhost/cdrs?page=0&size=25"},
        {true, "/adm_dialplans.htm"},
        {true, "/rest/domain/localhost/dialplans"},
        {true, "/rest/domain/localhost/domain_trunks"},
        {true, "/adm_trunks.htm"},
        {true, "/adm_registrations.htm"},
        {true, "/rest/domain/localhost/registrations"},
        {true, "/adm_adrbook.htm"},
        {true, "/rest/domain/localhost/adrbook?length=50&search="},
        {true, "/adm_logs.htm"},
        {true, "/rest/domain/localhost/log"},
        {true, "/adm_settings.htm"},
        {true, "/rest/system/administrators"},
        {true, "/adm_system.htm"},
        {true, "/rest/system/config"},
        {true, "/rest/system/certs"},
        {true, "/rest/system/certs?type=server"},
        {true, "/rest/system/certs?type=domain"},
        {true, "/rest/system/log"},
        {false, "/usr_index.htm"},
        {false, "/rest/domain/localhost/account/40/user_settings"},
        {false, "/usr_messages.htm"},
        {false, "/rest/user/self/messages?page=1&size=50"},
        {false, "/usr_history.htm"},
        {false, "/rest/user/self/history?page=0&size=25"},
        {false, "/usr_adrbook.htm"},
        {false, "/rest/user/self/adrbook?size=50&filter="},
        {false, "/usr_conferences.htm"},
        {false, "/usr_phone.htm"},
    };
    for (const auto& look : looks) {
        const std::string got =
            curl("-b 'session=" + (look.administrator ? admin_session : user_session) + "' ", "GET", look.path);
        EXPECT_EQ(rest_test::status_line(got), "HTTP/1.1 200 Ok") << look.path << "\n" << got.substr(0, 400);
    }

    // 40 calls 41, who answers; 40 hangs up when its tone ends.
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/forty.wav", 700, 3));
    exchange_calls::phone forty(dir_, data_, exchange_calls::options("40", dir_ + "/forty.wav"));
    exchange_calls::phone forty_one(dir_, data_, exchange_calls::options("41", ""));
    ASSERT_TRUE(forty.wait_registered() && forty_one.wait_registered()) << forty.output() << forty_one.output();
    // The registrations page counts to each phone's own expiry: never past
    // what the phone asked for (60 s).
    const std::string listed = rest_test::body_of(curl(as_admin, "GET", "/rest/domain/localhost/registrations"));
    EXPECT_EQ(rest_test::python_json(listed, "print(sorted((r[\"user\"], 50 < r[\"expires\"] <= 60) for r in d))"),
              "[('40', True), ('41', True)]\n")
        << listed;
    forty.dial("41");
    EXPECT_TRUE(forty_one.wait_for("Call established", 15000)) << forty_one.output();
    EXPECT_TRUE(forty.wait_call_ended(20000)) << forty.output();
    forty.stop();
    forty_one.stop();

    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    const std::string log = read_file(data_.root + "/telmond.log");
    EXPECT_NE(log.find("Dial number 41 from user 40 and "), std::string::npos) << "no call was dialled";
    EXPECT_EQ(log.find("and dial plan \r\n"), std::string::npos) << "a dial plan without its name";
    EXPECT_NE(log.find("Stopped\r\n"), std::string::npos);
    EXPECT_EQ(unexpected_lines(log), "");
    // The roots whose key cannot be checked are named once, at the start;
    // a look at the certificates page checks no chain and logs nothing of
    // them.
    EXPECT_EQ(occurrences(log, "TLS: Not trusted, as this exchange cannot check signatures"), 1u);
    EXPECT_EQ(occurrences(log, "Unknown hash algorithm"), 0u);
    EXPECT_EQ(occurrences(log, ": Certificate for "), 0u);
}

} // namespace first_hour_test_cpp
