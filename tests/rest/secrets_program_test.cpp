// What users and system administrators can read or raise in the running
// exchange: telmond of this build on a data directory of the exchange
// fixture, asked by curl as the main administrator, as a system
// administrator of the table "admins" and as the user of extension 40 (each
// with Basic credentials), fetched by curl as a phone would, with a
// python3 http.server as the far end of an outbound request.
// - The table key and the password digests that the login takes stay in
//   the exchange: the road from the key in the configuration over the
//   backup to the main administrator's login ends at its first step.
// - A system administrator stores no script (a script runs with every
//   right of the system); the main administrator does.
// - A user's own template and template-parameter values are data: the
//   phone gets the administrators' copy, nothing reads a setting or writes
//   a column.
// - With every log category at its finest level, the log file holds none
//   of the secrets of a provisioning run, a signed mailbox link or an
//   outbound request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace secrets_program_test_cpp {

namespace {

constexpr const char* web_pass_40 = "Wp40-secret-5173";
constexpr const char* sysadm = "sysadm:Sys-pw-8426";
constexpr const char* sysadm_password = "Sys-pw-8426";
constexpr const char* smtp_password = "Smtp-pw-3390";
// The phone: its MAC stands at the end of its User-Agent.
constexpr const char* phone_agent = "Yealink SIP-T46S 66.84.0.15 00:15:65:ab:cd:ef";

// The rules: t.cfg for a phone that proves an account's web password in
// its URL, with one declared template parameter.
const char rules[] = "<plug-and-play><file name=\"t.cfg\"><vendor>Yealink</vendor><pattern>t.cfg</pattern>"
                     "<uamac>1</uamac><uri-username>user</uri-username><uri-password>pass</uri-password>"
                     "<protocol>http</protocol>"
                     "<parameter name=\"ring\"><value>r-{account}</value><display>Ring</display></parameter>"
                     "</file></plug-and-play>";
const char system_template[] = "user={account}\nsip={password}\nring={parameter ring}\n";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string base64(const std::string& text)
{
    return peer::run("base64 -w0", text).out;
}

class secrets_program : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = "/tmp/rest_secrets_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
    }
    void TearDown() override
    {
        if (pbx_) {
            EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
            pbx_.reset();
        }
        std::filesystem::remove_all(dir_);
        net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }

    // The exchange with the extra settings; extension 40 has its web
    // password.
    void start(const std::vector<std::pair<std::string, std::string>>& settings = {})
    {
        data_ = exchange::make_data(dir_, 0, false, {}, settings, {{"40", {{"web_pass", web_pass_40}}}});
        ASSERT_FALSE(data_.root.empty());
        pbx_.emplace(data_);
        ASSERT_TRUE(pbx_->wait_listening()) << pbx_->output();
        admin_ = rest_test::initial_admin(pbx_->output());
        ASSERT_FALSE(admin_.empty()) << pbx_->output();
    }

    // The whole answer to the request with the credentials ("user:password").
    std::string send(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        std::string arguments = "-u '" + credentials + "' -X " + method;
        if (!body.empty()) {
            const std::string file = dir_ + "/body-" + std::to_string(++bodies_);
            std::ofstream(file, std::ios::binary) << body;
            arguments += " -H 'Content-Type: application/json' --data-binary @'" + file + "'";
        }
        return rest_test::curl_web(data_.http, arguments, path);
    }
    static std::string json_string(const std::string& text)
    {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            if (c == '\n')
                out += "\\n";
            else
                out += c;
        }
        return out + "\"";
    }

    // The rules, the system's template and the SMTP password, as the main
    // administrator stores them.
    void provisioning()
    {
        ASSERT_EQ(rest_test::body_of(send(admin_, "POST", "/rest/system/pagetemplate/pnp.xml", json_string(rules))),
                  "{}");
        ASSERT_EQ(rest_test::body_of(
                      send(admin_, "POST", "/rest/system/pagetemplate/t.cfg", json_string(system_template))),
                  "{}");
        ASSERT_EQ(rest_test::body_of(send(admin_, "POST", "/rest/system/config",
                                          "{\"email_pass\":\"" + std::string(smtp_password) + "\"}")),
                  "{}");
    }
    // What the phone gets for t.cfg with its URL credentials, and a Basic
    // header of the same account.
    std::string fetch_as_phone()
    {
        const std::string basic = base64("40:" + std::string(web_pass_40));
        return peer::run("curl -s --max-time 20 -A '" + std::string(phone_agent) + "' -H 'Authorization: Basic " +
                             basic + "' 'http://127.0.0.1:" + std::to_string(data_.http) + "/t.cfg?user=40&pass=" +
                             web_pass_40 + "'",
                         "")
            .out;
    }
    std::string settings_of_40()
    {
        return rest_test::body_of(send(admin_, "GET", "/rest/domain/localhost/account/40/user_settings"));
    }

    std::string dir_;
    exchange::data data_;
    std::optional<exchange::running> pbx_;
    std::string admin_;
    int bodies_ = 0;
};

TEST_F(secrets_program, no_user_or_system_administrator_raises_his_rights)
{
    start();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(rest_test::body_of(send(admin_, "POST", "/rest/system/administrators",
                                      "[{\"name\":\"sysadm\",\"password\":\"" + std::string(sysadm_password) +
                                          "\",\"email\":\"\",\"phone\":\"\",\"adr\":\"\"}]")),
              "{}");

    // The road from the table key to the main administrator's login: the
    // key is not in the configuration a system administrator reads...
    for (const std::string& who : {std::string(sysadm), admin_}) {
        const std::string config = rest_test::body_of(send(who, "GET", "/rest/system/config"));
        EXPECT_EQ(rest_test::python_json(config, "print(d[\"random\"], d[\"pw_pass\"], end=\"\")"), "False False")
            << config.substr(0, 300);
    }
    // ...nor can it be set to one he knows, and the backup that holds it
    // is the main administrator's alone; the digest of a web password,
    // which the login takes in its place, is handed out to nobody.
    EXPECT_EQ(rest_test::status_line(send(sysadm, "POST", "/rest/system/config", "{\"random\":\"a25vd24ga2V5\"}")),
              "HTTP/1.1 403 Permission Denied");
    const std::string sysadm_session = exchange::web_login(data_, "sysadm", sysadm_password);
    ASSERT_FALSE(sysadm_session.empty());
    const std::string refused = rest_test::curl_web(data_.http, "-b 'session=" + sysadm_session + "'", "/pbx.tar");
    EXPECT_EQ(rest_test::status_line(refused), "HTTP/1.1 403 Permission Denied") << refused.substr(0, 300);
    EXPECT_EQ(refused.find("application/x-tar"), std::string::npos);
    const std::string main_session =
        exchange::web_login(data_, "admin", admin_.substr(admin_.find(':') + 1));
    ASSERT_FALSE(main_session.empty());
    const std::string backup = rest_test::curl_web(data_.http, "-b 'session=" + main_session + "'", "/pbx.tar");
    EXPECT_EQ(rest_test::header_of(backup, "Content-Type"), "application/x-tar") << backup.substr(0, 300);
    for (const std::string& who : {std::string("40:") + web_pass_40, admin_}) {
        const std::string answer = send(who, "GET", "/rest/domain/localhost/account/40/login_cred");
        EXPECT_EQ(rest_test::status_line(answer), "HTTP/1.1 403 Permission Denied") << answer;
        EXPECT_EQ(answer.find("loginhash"), std::string::npos) << answer;
    }

    // A script that a system administrator would store runs with the main
    // administrator's rights: he stores none, by either resource.
    const std::string script =
        "system.restApi({method: 'POST', path: '/rest/system/config', body: '{\"pw_pass\":\"taken\"}'});";
    EXPECT_EQ(rest_test::status_line(send(sysadm, "POST", "/rest/system/pagetemplate/own.js", json_string(script))),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(rest_test::status_line(send(sysadm, "PUT", "/rest/system/webtempl?name=own.js",
                                          "{\"content\":" + json_string(script) + "}")),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(rest_test::status_line(send(admin_, "GET", "/rest/system/config")), "HTTP/1.1 200 Ok")
        << "the main administrator's password is his own still";
    EXPECT_EQ(rest_test::body_of(send(admin_, "POST", "/rest/system/pagetemplate/own.js", json_string("var own = 1;"))),
              "{}");

    // A user's own copy of the phone's template and his own parameter
    // value: stored, but the phone gets the administrators' text, and the
    // user's text is written as it stands.
    provisioning();
    if (HasFatalFailure())
        return;
    const std::string user = std::string("40:") + web_pass_40;
    const std::string own_template = "leak={global pw_pass}|{global email_pass}{set barge true}{set all_recs true}";
    EXPECT_EQ(rest_test::body_of(send(user, "PUT", "/rest/user/40@localhost/webtempl?name=t.cfg",
                                      "{\"content\":" + json_string(own_template) + "}")),
              "true");
    const std::string own_value = "{global email_pass}{set listen true}";
    EXPECT_EQ(rest_test::body_of(send(user, "POST", "/rest/user/40@localhost/parameters",
                                      "{\"name\":\"ring\",\"value\":" + json_string(own_value) + "}")),
              "true");
    const std::string file = fetch_as_phone();
    EXPECT_EQ(file, "user=40\nsip=" + data_.passwords["40"] + "\nring=" + own_value + "\n");
    EXPECT_EQ(file.find(smtp_password), std::string::npos);
    const std::string settings = settings_of_40();
    for (const char* column : {"barge", "all_recs", "listen"})
        EXPECT_EQ(settings.find("\"" + std::string(column) + "\":\"true\""), std::string::npos)
            << column << " " << settings;
}

TEST_F(secrets_program, no_log_level_shows_the_secrets_of_a_phone_a_mailbox_link_or_an_outbound_request)
{
    std::vector<std::pair<std::string, std::string>> finest;
    for (const char* category : {"general", "sip", "media", "app", "email", "webserver", "register", "snmp", "ldap",
                                 "config", "trunk", "soap", "tftp", "webclient", "pstn", "tls", "acme", "dns",
                                 "billing", "script", "csta", "crm"})
        finest.emplace_back("log_event_" + std::string(category), "9");
    start(finest);
    if (HasFatalFailure())
        return;
    provisioning();
    if (HasFatalFailure())
        return;
    const std::string file = fetch_as_phone();
    EXPECT_EQ(file, "user=40\nsip=" + data_.passwords["40"] + "\nring=r-40\n");

    // A signed mailbox link, as the voicemail mail carries it.
    const std::string expiry = "20991231000000";
    const std::string signature =
        peer::run("python3 -c 'import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest(), "
                  "end=\"\")'",
                  "40@localhost:" + std::string(web_pass_40) + ":1:" + expiry)
            .out;
    ASSERT_EQ(signature.size(), 64u);
    rest_test::curl_web(data_.http, "", "/rest/user/40@localhost/message/1/" + expiry + "/" + signature);

    // An outbound request with secrets in its query and its header.
    const int port = net_test::free_port();
    peer::process far_end("exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1 --directory '" +
                          dir_ + "'");
    for (int i = 0; i < 100 && !net_test::port_accepts(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string outbound = rest_test::body_of(
        send(admin_, "POST", "/rest/system/http",
             "{\"url\":\"http://127.0.0.1:" + std::to_string(port) +
                 "/hook?token=Tok-7720&password=Out-pw-6631&x=1\",\"header\":\"Authorization: Bearer Bearer-4410\"}"));
    EXPECT_NE(outbound.find("\"code\":404"), std::string::npos) << outbound;

    EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
    pbx_.reset();
    const std::string log = read_file(data_.root + "/telmond.log");
    // The log saw all three.
    EXPECT_NE(log.find("t.cfg"), std::string::npos);
    EXPECT_NE(log.find("/message/1/" + expiry + "/***"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("/hook?token=***&password=***&x=1"), std::string::npos);
    for (const std::string& secret :
         {std::string(web_pass_40), base64("40:" + std::string(web_pass_40)), data_.passwords["40"], signature,
          std::string("Tok-7720"), std::string("Out-pw-6631"), std::string("Bearer-4410"), std::string(smtp_password)}) {
        const size_t at = log.find(secret);
        EXPECT_EQ(at, std::string::npos)
            << secret << " in: " << (at == std::string::npos ? "" : log.substr(at < 300 ? 0 : at - 300, 600));
    }
}

} // namespace

} // namespace secrets_program_test_cpp
