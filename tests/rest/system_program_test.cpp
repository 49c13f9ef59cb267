// The system administration resources in the running exchange: telmond of
// this build on a data directory of the exchange fixture, asked by curl
// with the main administrator's Basic credentials. openssl makes, reads
// and connects with certificates, python3 parses the JSON answers and the
// failover file, logger sends device syslog messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "db/settings_store.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace system_program_test_cpp {

namespace {

std::string system_read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The JSON text given on stdin as python3's json.loads reads it, put
// through the expression (d is the value).
std::string with_python(const std::string& json, const std::string& expression)
{
    return peer::run("python3 -c 'import json,sys; d=json.loads(sys.stdin.read()); " + expression + "'", json).out;
}

} // namespace

class system_program : public exchange::data_test {
protected:
    system_program() : data_test("rest_system") {}

    void start()
    {
        pbx_.emplace(data_);
        ASSERT_TRUE(pbx_->wait_listening()) << pbx_->output();
        const std::string out = pbx_->output();
        const size_t at = out.find("initial admin password: ");
        ASSERT_NE(at, std::string::npos) << out;
        admin_ = "admin:" + out.substr(at + 24, out.find('\n', at) - at - 24);
    }
    void TearDown() override
    {
        if (pbx_) {
            EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
            pbx_.reset();
        }
        data_test::TearDown();
    }
    // The answer to the request as administrator; the body from a file when
    // body_file is not empty.
    std::string send(const std::string& method, const std::string& path, const std::string& body_file = "")
    {
        std::string arguments = "-u '" + admin_ + "' -X " + method;
        if (!body_file.empty())
            arguments += " -H 'Content-Type: application/json' --data-binary @'" + body_file + "'";
        return rest_test::curl_web(data_.http, arguments, path);
    }
    std::string body_file(const std::string& name, const std::string& content)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::optional<exchange::running> pbx_;
    std::string admin_;
};

TEST_F(system_program, openssl_certificates_are_stored_served_and_used_for_tls)
{
    ASSERT_TRUE(peer::run("cd '" + dir_ + "' && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=pbx.test -days 30 "
                          "-keyout key.pem -out cert.pem && openssl genrsa -out other.pem 2048",
                          "")
                    .ok);
    const std::string make_body =
        "python3 -c 'import json,sys; print(json.dumps({\"type\":\"domain\",\"public\":open(sys.argv[1]).read(),"
        "\"private\":open(sys.argv[2]).read()}))' ";
    const std::string good = body_file("good.json", peer::run(make_body + dir_ + "/cert.pem " + dir_ + "/key.pem", "").out);
    const std::string bad = body_file("bad.json", peer::run(make_body + dir_ + "/cert.pem " + dir_ + "/other.pem", "").out);
    start();
    if (HasFatalFailure())
        return;

    EXPECT_EQ(rest_test::status_line(send("POST", "/rest/system/certs", bad)), "HTTP/1.1 404 Not Found");
    const std::string stored = send("POST", "/rest/system/certs", good);
    EXPECT_EQ(rest_test::body_of(stored), "{}") << stored;

    const std::string typed = rest_test::body_of(send("GET", "/rest/system/certs?type=domain"));
    const std::string row = with_python(typed, "r=[o for o in d if o[\"subject\"]==\"pbx.test\"][0]; "
                                               "print(r[\"id\"], r[\"until\"], r[\"issuer\"], end=\"\")");
    std::istringstream fields(row);
    std::string id, until, issuer;
    fields >> id >> until >> issuer;
    ASSERT_FALSE(id.empty()) << typed;
    EXPECT_EQ(issuer, "pbx.test");

    const std::string file = send("GET", "/rest/system/certs?id=" + id);
    EXPECT_NE(file.find("Content-Type: application/x-x509-ca-cert"), std::string::npos) << file;
    const std::string downloaded = body_file("download.pem", rest_test::body_of(file));
    const peer::result read = peer::run("openssl x509 -in '" + downloaded + "' -noout -subject -enddate", "");
    ASSERT_TRUE(read.ok) << read.out;
    EXPECT_NE(read.out.find("CN = pbx.test"), std::string::npos) << read.out;
    const std::string end_date = read.out.substr(read.out.find("notAfter=") + 9);
    EXPECT_EQ(peer::run("date -u -d '" + end_date.substr(0, end_date.find('\n')) + "' +%s", "").out, until + "\n");

    // The TLS service presents it for its name.
    const std::string shown = peer::run("openssl s_client -connect 127.0.0.1:" + std::to_string(data_.https) +
                                            " -servername pbx.test 2>&1 </dev/null",
                                        "")
                                  .out;
    EXPECT_NE(shown.find("subject=CN = pbx.test"), std::string::npos) << shown << pbx_->output();

    // No answer and no file of the data directory holds the private key.
    const std::string key = system_read_file(dir_ + "/key.pem");
    const std::string key_line = key.substr(key.find('\n') + 1, 64);
    ASSERT_EQ(key_line.size(), 64u);
    EXPECT_EQ(rest_test::body_of(send("GET", "/rest/system/certs")).find("PRIVATE"), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.root))
        if (entry.is_regular_file())
            EXPECT_EQ(system_read_file(entry.path().string()).find(key_line), std::string::npos) << entry.path();
}

TEST_F(system_program, config_and_status_stay_json_and_failover_writes_its_file)
{
    start();
    if (HasFatalFailure())
        return;
    const std::string odd = body_file("odd.json", "{\"app_doc\":\"say \\\"hi\\\"\\u0001\\t\\\\ end\"}");
    EXPECT_EQ(rest_test::body_of(send("POST", "/rest/system/config", odd)), "{}");
    const std::string config = rest_test::body_of(send("GET", "/rest/system/config"));
    EXPECT_EQ(with_python(config, "print(repr(d[\"app_doc\"]), d[\"pw_pass\"], end=\"\")"),
              "'say \"hi\"\\x01\\t\\\\ end' False")
        << config;
    const std::string status = rest_test::body_of(send("GET", "/rest/system/status"));
    EXPECT_EQ(with_python(status, "print(d[\"version\"], d[\"email_alert\"], repr(d[\"fsstat\"]), "
                                  "type(d[\"memstat\"]).__name__, d[\"domains\"], end=\"\")"),
              "66.0 (Linux) 0 '' str 1")
        << status;

    const std::string failover = body_file("failover.json", "{\"interval\":\"30\",\"primary\":\"http://192.0.2.1/\"}");
    EXPECT_EQ(rest_test::body_of(send("POST", "/rest/system/failover", failover)), "true");
    EXPECT_EQ(peer::run("python3 -c 'import sys,xml.etree.ElementTree as E; r=E.parse(sys.argv[1]).getroot(); "
                        "print(r.tag, r.find(\"Interval\").text, r.find(\"Primary\").text, end=\"\")' '" +
                            data_.root + "/telmond-failover.xml'",
                        "")
                  .out,
              "Failover 30 http://192.0.2.1/");
    const std::string now = rest_test::body_of(send("GET", "/rest/system/failover"));
    EXPECT_EQ(with_python(now, "print(d[\"interval\"], d[\"primary\"], end=\"\")"), "30 http://192.0.2.1/") << now;
}

TEST_F(system_program, logger_messages_of_a_registered_device_show_in_its_syslog)
{
    const int syslog_port = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        ctrl_write_setting(ctrl_find_setting(shared_string("ip_syslog_port")),
                           shared_string(std::to_string(syslog_port).c_str()));
        ctrl_save_settings();
        const int32_t account = find_account(find_domain(shared_string("localhost")), shared_string("40"));
        return account > 0 && set_account_setting(account, shared_string("syslog"), shared_string("true")) ? 0 : 1;
    }));
    start();
    if (HasFatalFailure())
        return;

    // Extension 40 registers from 127.0.0.1.
    const std::string users = dir_ + "/users.csv";
    std::ofstream(users) << "SEQUENTIAL\n40;[authentication username=40 password=" << data_.passwords["40"] << "]\n";
    peer::process sipp("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                       "/tests/presence/peers/register-auth.xml -inf " + users + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                       std::to_string(net_test::free_port(SOCK_DGRAM)) + " -timeout 8s -timeout_error -nostdin");
    ASSERT_TRUE(sipp.wait(20000) && sipp.exited_cleanly()) << sipp.output();

    ASSERT_TRUE(peer::run("logger -n 127.0.0.1 -P " + std::to_string(syslog_port) +
                              " -d -p local0.warning 'phone says hello'",
                          "")
                    .ok);
    std::string list;
    for (int i = 0; i < 50; ++i) {
        list = rest_test::body_of(send("GET", "/rest/user/40@localhost/syslog"));
        if (list.find("phone says hello") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // local0 is facility 16; warning is level 4.
    EXPECT_EQ(with_python(list, "m=[o for o in d if \"phone says hello\" in o[\"msg\"]][0]; "
                                "print(m[\"facility\"], m[\"level\"], m[\"time\"] > 0, end=\"\")"),
              "16 4 True")
        << list;
    // Only system administrators read it.
    const std::string user = rest_test::curl_web(data_.http, "-u '40:wrong'", "/rest/user/40@localhost/syslog");
    EXPECT_EQ(rest_test::status_line(user), "HTTP/1.1 403 Permission Denied") << user;
}

} // namespace system_program_test_cpp
