// The administrators' tools and the web interface's support resources in
// the running exchange: telmond of this build on a data directory of the
// exchange fixture, asked by curl with the main administrator's Basic
// credentials; python3 reads the JSON answers, a python3-aiosmtpd relay on
// loopback takes the test mail.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "accounts/account_accessors.h"
#include "core/json_value.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "mail/smtp_relay.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace admin_tools_program_test_cpp {

using pbx::shared_string;

class admin_tools_program : public exchange::data_test {
protected:
    admin_tools_program() : data_test("rest_admin_tools") {}

    void start()
    {
        pbx_.emplace(data_);
        ASSERT_TRUE(pbx_->wait_listening()) << pbx_->output();
        admin_ = rest_test::initial_admin(pbx_->output());
        ASSERT_FALSE(admin_.empty()) << pbx_->output();
    }
    void TearDown() override
    {
        if (pbx_) {
            EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
            pbx_.reset();
        }
        data_test::TearDown();
    }
    // The whole answer to the request as administrator, with the body from
    // a file when there is one.
    std::string send(const std::string& method, const std::string& path, const std::string& body = "",
                     bool with_body = false)
    {
        std::string arguments = "-u '" + admin_ + "' -X " + method;
        if (with_body || !body.empty()) {
            const std::string file = dir_ + "/body";
            std::ofstream(file, std::ios::binary) << body;
            arguments += " -H 'Content-Type: application/json' --data-binary @'" + file + "'";
        }
        return rest_test::curl_web(data_.http, arguments, path);
    }
    std::string body(const std::string& method, const std::string& path, const std::string& content = "")
    {
        return rest_test::body_of(send(method, path, content));
    }
    // Whether a plain request from the source address gets an HTTP answer.
    bool served_from(const std::string& source)
    {
        const peer::result r = peer::run("curl -s -i --max-time 5 --interface " + source + " 'http://127.0.0.1:" +
                                             std::to_string(data_.http) + "/rest/system/visibility'",
                                         "");
        return r.out.rfind("HTTP/1.1 200", 0) == 0;
    }

    std::optional<exchange::running> pbx_;
    std::string admin_;
};

TEST_F(admin_tools_program, a_posted_deny_entry_refuses_its_address_until_it_is_deleted)
{
    start();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(served_from("127.0.0.2"));
    EXPECT_EQ(body("POST", "/rest/system/access", R"({"ip":"127.0.0.2","netmask":"32","type":"false","comment":"lab"})"),
              "true");
    const std::string listed = body("GET", "/rest/system/access");
    const std::string entry = rest_test::python_json(
        listed, "e=[x for x in d if x[\"adr\"]==\"127.0.0.2\"]\n"
                "print(len(e), sorted(e[0].keys()), e[0][\"type\"], e[0][\"mask\"], e[0][\"comment\"], "
                "e[0][\"enabled\"], e[0][\"id\"], end=\"\")");
    std::istringstream fields(entry);
    std::string count;
    fields >> count;
    ASSERT_EQ(count, "1") << listed;
    EXPECT_NE(entry.find("['adr', 'comment', 'enabled', 'id', 'mask', 'type'] manual 32 lab False"), std::string::npos)
        << entry;
    const std::string id = entry.substr(entry.rfind(' ') + 1);

    EXPECT_FALSE(served_from("127.0.0.2"));
    EXPECT_TRUE(served_from("127.0.0.1"));

    EXPECT_EQ(body("DELETE", "/rest/system/access?id=" + id), "true");
    EXPECT_EQ(rest_test::python_json(body("GET", "/rest/system/access"),
                                     "print(len([x for x in d if x[\"adr\"]==\"127.0.0.2\"]), end=\"\")"),
              "0");
    EXPECT_TRUE(served_from("127.0.0.2"));
}

TEST_F(admin_tools_program, textedit_works_on_the_data_directory_only)
{
    start();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(body("POST", "/rest/system/textedit?path=notes/today.txt", "first line\nsecond"), "true");
    EXPECT_TRUE(std::filesystem::exists(data_.root + "/notes/today.txt"));
    const std::string read = send("GET", "/rest/system/textedit?path=notes/today.txt");
    EXPECT_EQ(rest_test::header_of(read, "Content-Type"), "text/plain");
    EXPECT_EQ(rest_test::body_of(read), "first line\nsecond");
    EXPECT_EQ(body("GET", "/rest/system/textedit?path=notes"), "  today.txt      17");

    const std::string root = body("GET", "/rest/system/textedit?path=.");
    EXPECT_NE(root.find("D notes"), std::string::npos) << root;

    EXPECT_EQ(rest_test::body_of(send("POST", "/rest/system/textedit?path=notes/today.txt", "", true)), "true");
    EXPECT_FALSE(std::filesystem::exists(data_.root + "/notes/today.txt"));

    for (const char* path : {"../x", "/etc/passwd", "%2Fetc%2Fpasswd"}) {
        EXPECT_EQ(rest_test::status_line(send("GET", std::string("/rest/system/textedit?path=") + path)),
                  "HTTP/1.1 403 Permission Denied")
            << path;
        EXPECT_EQ(rest_test::status_line(send("POST", std::string("/rest/system/textedit?path=") + path, "x")),
                  "HTTP/1.1 403 Permission Denied")
            << path;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data_.root).parent_path() / "x"));
}

TEST_F(admin_tools_program, page_support_answers_are_json_for_python)
{
    start();
    if (HasFatalFailure())
        return;
    for (const char* path : {"/rest/system/translation/de/g,accounts.htm,login.htm", "/rest/system/visibility",
                             "/rest/system/visibility?domain=localhost&user=40", "/rest/system/localization",
                             "/rest/system/localization/de"}) {
        const std::string json = body("GET", path);
        EXPECT_EQ(rest_test::python_json(json, "print(type(d).__name__, end=\"\")"), "dict") << path << json;
    }
    EXPECT_EQ(rest_test::python_json(body("GET", "/rest/system/visibility"),
                                     "print(d[\"version\"], d[\"ani_dom_admin\"], end=\"\")"),
              "66.0 True");
}

TEST_F(admin_tools_program, aiosmtpd_receives_one_plain_test_mail_for_the_performance_list)
{
    mail_test::relay r("--count 2 --idle 120");
    ASSERT_GT(r.port(), 0) << r.output();
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        const std::pair<const char*, std::string> values[] = {
            {"email_smtp", r.server()},
            {"email_from", "PBX <pbx@example.test>"},
            {"email_list_performance", "ops@example.test"},
            // No start notice: the relay sees only the test mail.
            {"email_restart_system", "false"},
        };
        for (const auto& [name, value] : values)
            ctrl_write_setting(ctrl_find_setting(shared_string(name)), shared_string(value.c_str()));
        ctrl_save_settings();
        return 0;
    }));
    start();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(body("POST", "/rest/system/testemail", R"({"type":"test","subject":"Relay check","body":"It arrives"})"),
              "true");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.messages().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A while longer: no second mail follows.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<pbx::json_value> messages = r.messages();
    ASSERT_EQ(messages.size(), 1u) << r.output() << pbx_->output();
    const pbx::json_value& parsed = messages[0].get_object("parsed");
    EXPECT_EQ(mail_test::str(parsed.get_string("to_addr")), "ops@example.test");
    EXPECT_NE(mail_test::str(parsed.get_object("headers").get_string("subject")).find("Relay check"),
              std::string::npos);
    const std::vector<pbx::json_value>& parts = parsed.object.at(shared_string("parts")).array;
    ASSERT_EQ(parts.size(), 1u) << r.output();
    EXPECT_EQ(mail_test::str(parts[0].get_string("type")), "text/plain");
}

// The performance mail of the built-in emails.js: each address of the
// performance list gets one HTML mail with the day's counters and the
// call-quality chart as its inline picture, from the configured sender.
TEST_F(admin_tools_program, aiosmtpd_receives_the_performance_mail_at_every_address_of_the_list)
{
    mail_test::relay r("--count 2 --idle 120");
    ASSERT_GT(r.port(), 0) << r.output();
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        const std::pair<const char*, std::string> values[] = {
            {"email_smtp", r.server()},
            {"email_from", "PBX <pbx@example.test>"},
            {"email_list_performance", "ops@example.test; Night Shift <night@example.test>"},
            {"sys_name", "Head Office"},
            {"email_restart_system", "false"},
        };
        for (const auto& [name, value] : values)
            ctrl_write_setting(ctrl_find_setting(shared_string(name)), shared_string(value.c_str()));
        ctrl_save_settings();
        return 0;
    }));
    start();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(body("POST", "/rest/system/testemail", R"({"type":"performance"})"), "true");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.messages().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<pbx::json_value> messages = r.messages();
    ASSERT_EQ(messages.size(), 2u) << r.output() << pbx_->output();
    std::vector<std::string> to;
    for (const pbx::json_value& m : messages) {
        const pbx::json_value& parsed = m.get_object("parsed");
        to.push_back(mail_test::str(parsed.get_string("to_name")) + " <" + mail_test::str(parsed.get_string("to_addr")) +
                     ">");
        EXPECT_EQ(mail_test::str(parsed.get_string("from_addr")), "pbx@example.test");
        EXPECT_EQ(mail_test::str(parsed.get_object("headers").get_string("subject")), "Performance of Head Office");
        EXPECT_EQ(parsed.object.at(shared_string("defects")).array.size(), 0u) << mail_test::raw_data(m);
        const std::vector<pbx::json_value>& parts = parsed.object.at(shared_string("parts")).array;
        ASSERT_EQ(parts.size(), 2u) << mail_test::raw_data(m);
        EXPECT_EQ(mail_test::str(parts[0].get_string("type")), "text/html");
        const std::string page = mail_test::str(pbx::base64_decode(parts[0].get_string("data")));
        for (const char* shown : {"<h2>Performance of Head Office</h2>", "<td>Calls</td>", "<td>Registrations</td>",
                                  "src=\"cid:mos.png\""})
            EXPECT_NE(page.find(shown), std::string::npos) << shown << "\n" << page;
        EXPECT_EQ(mail_test::str(parts[1].get_string("type")), "image/png");
        EXPECT_EQ(mail_test::str(pbx::base64_decode(parts[1].get_string("data"))).substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
    std::sort(to.begin(), to.end());
    EXPECT_EQ(to, (std::vector<std::string>{" <ops@example.test>", "Night Shift <night@example.test>"}));
    EXPECT_EQ(exchange::read_file(data_.root + "/telmond.log").find("Script error"), std::string::npos);
}

// A page of the running exchange links the style sheet; headless chromium
// shows it in the sessions of a domain administrator and of the main
// administrator (each logged in by curl; the page puts the session id
// into its cookie): what the sheet hides is hidden by the browser. The
// page is stored as a web template.
TEST_F(admin_tools_program, chromium_hides_the_system_administrators_part_from_a_domain_administrator)
{
    const std::string domain_password = exchange::random_password();
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        const int32_t row = tables::admins.create(false);
        tables::admins.set(row, "name", "domadm", false, false);
        tables::admins.set(row, "domain", shared_string(find_domain(shared_string("localhost"))), false, false);
        tables::admins.set(row, "password", shared_string(domain_password.c_str()), true, false);
        return row > 0 ? 0 : 1;
    }));
    start();
    if (HasFatalFailure())
        return;
    const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>waiting</title>"
        "<link rel=\"icon\" href=\"data:,\"></head><body>"
        "<div id=\"sys\" class=\"pbx-sys-admin\">system</div><div id=\"router\" class=\"pbx-router\">router</div>"
        "<script>"
        "document.cookie = 'session=' + new URLSearchParams(location.search).get('s') + '; path=/';"
        "const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = '/rest/system/css';"
        "const shown = id => getComputedStyle(document.getElementById(id)).display;"
        "l.onload = () => { document.title = 'sys-' + shown('sys') + ' router-' + shown('router') + ' done'; };"
        "l.onerror = () => { document.title = 'sheet-error done'; };"
        "document.head.appendChild(l);"
        "</script></body></html>";
    const std::string stored = dir_ + "/template.json";
    ASSERT_TRUE(peer::run("python3 -c 'import json,sys; print(json.dumps({\"content\": sys.stdin.read()}))' > '" +
                              stored + "'",
                          page)
                    .ok);
    EXPECT_EQ(rest_test::body_of(rest_test::curl_web(data_.http,
                                                     "-u '" + admin_ +
                                                         "' -X PUT -H 'Content-Type: application/json' "
                                                         "--data-binary @'" + stored + "'",
                                                     "/rest/system/webtempl?name=js/css-probe.htm")),
              "true");
    const std::string served = rest_test::curl_web(data_.http, "", "/js/css-probe.htm?s=x");
    ASSERT_EQ(rest_test::status_line(served), "HTTP/1.1 200 Ok") << served;

    const auto md5 = [](const std::string& text) {
        return peer::run("python3 -c 'import hashlib,sys; print(hashlib.md5(sys.stdin.read().encode()).hexdigest(), end=\"\")'",
                         text)
            .out;
    };
    const auto session_of = [&](const std::string& login) {
        const std::string answer = rest_test::curl_web(
            data_.http, "-X POST -H 'Content-Type: application/json' --data-binary '{\"name\":\"auth\",\"value\":\"" +
                            login + "\"}'",
            "/rest/system/session");
        const std::string quoted = rest_test::body_of(answer);
        return quoted.size() == 22 ? quoted.substr(1, 20) : std::string();
    };
    const std::string main_password = admin_.substr(admin_.find(':') + 1);
    const std::string as_main = session_of("admin " + md5(main_password));
    const std::string as_domain = session_of("domadm@localhost " + md5(domain_password));
    ASSERT_FALSE(as_main.empty());
    ASSERT_FALSE(as_domain.empty());

    const auto title_for = [&](const std::string& session) {
        char profile[] = "/tmp/pbx_chromium_XXXXXX";
        EXPECT_NE(mkdtemp(profile), nullptr);
        const std::string title =
            peer::run("timeout 120 python3 " PBX_SOURCE_DIR "/tests/rest/peers/chromium_title.py " +
                          std::string(profile) + " 'http://127.0.0.1:" + std::to_string(data_.http) +
                          "/js/css-probe.htm?s=" + session + "' 60 done",
                      "")
                .out;
        peer::remove_dir(profile);
        return title;
    };
    EXPECT_EQ(title_for(as_domain), "sys-none router-none done");
    EXPECT_EQ(title_for(as_main), "sys-block router-none done");
}

} // namespace admin_tools_program_test_cpp
