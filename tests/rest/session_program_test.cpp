// Logins through /rest/system/session in the running exchange: telmond of
// this build on a data directory of the exchange fixture, where extension
// 40 of "localhost" has a web password and the web server logs at level 9,
// asked by curl over loopback with a cookie jar.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/exchange_fixture.h"
#include "support/page_browser.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace session_program_test_cpp {

namespace {

using exchange::read_file;

// In a forked child on the data directory: the WEBSERVER log level 9, the
// web password of extension 40, the system administrator "root", and the
// pages given (name -> content) as the system-wide copies of the page store.
bool prepare(const std::string& root, const std::string& web_password, const std::string& root_password,
             const std::map<std::string, std::string>& pages = {})
{
    return exchange::change_data(root, [&] {
        using namespace pbx;
        const int index = ctrl_find_setting(shared_string("log_event_webserver"));
        if (index < 0)
            return 10;
        ctrl_write_setting(index, shared_string("9"));
        ctrl_save_settings();
        for (const auto& [name, content] : pages) {
            const int32_t row = tables::webpages.create(false);
            tables::webpages.set(row, shared_string("name"), shared_string(name.c_str()), false, false);
            tables::webpages.set(row, shared_string("content"), shared_string(content.c_str()), false, false);
            tables::webpages.set(row, shared_string("timestamp"), shared_string("20210101000000"), true, false);
        }
        const int32_t account = find_account(find_domain(shared_string("localhost")), shared_string("40"));
        if (account <= 0 || !set_account_setting(account, shared_string("web_pass"),
                                                 shared_string(web_password.c_str())))
            return 11;
        const int32_t admin = tables::admins.create(false);
        tables::admins.set(admin, shared_string("name"), shared_string("root"), false, false);
        tables::admins.set(admin, shared_string("password"), shared_string(root_password.c_str()), true, false);
        return 0;
    });
}

} // namespace

class session_program : public exchange::data_test {
protected:
    session_program() : data_test("rest_session") {}

    std::string curl(const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, arguments, path);
    }
    static std::string header(const std::string& answer, const std::string& name)
    {
        const size_t at = answer.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "(none)";
        const size_t from = at + 4 + name.size();
        return answer.substr(from, answer.find("\r\n", from) - from);
    }
    static std::string body_of(const std::string& answer) { return rest_test::body_of(answer); }
    static std::string md5_of(const std::string& text)
    {
        return peer::run("python3 -c 'import hashlib,sys; "
                         "print(hashlib.md5(sys.stdin.read().encode()).hexdigest(), end=\"\")'",
                         text)
            .out;
    }
    std::string post(const std::string& arguments, const std::string& json)
    {
        return curl(arguments + " -X POST -H 'Content-Type: application/json' --data-binary '" + json + "'",
                    "/rest/system/session");
    }
};

TEST_F(session_program, curl_logs_in_reads_its_session_and_logs_out)
{
    const std::string web_password = exchange::random_password();
    const std::string root_password = exchange::random_password();
    ASSERT_TRUE(prepare(data_.root, web_password, root_password));
    const peer::result digest = peer::run("python3 -c 'import hashlib,sys; "
                                          "print(hashlib.md5(sys.stdin.read().encode()).hexdigest(), end=\"\")'",
                                          web_password);
    ASSERT_EQ(digest.out.size(), 32u) << digest.out;

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string out = pbx.output();
    const size_t at = out.find("initial admin password: ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string admin_password = out.substr(at + 24, out.find('\n', at) - at - 24);

    const std::string jar = "-c '" + dir_ + "/jar' -b '" + dir_ + "/jar'";
    const std::string login = post(jar, "{\"name\":\"auth\",\"value\":\"40@localhost " + digest.out + "\"}");
    std::smatch id;
    const std::string body = body_of(login);
    ASSERT_TRUE(std::regex_match(body, id, std::regex("\"([0-9a-z]{20})\""))) << login;
    // Over plain HTTP the cookie is not Secure: a browser would drop it.
    EXPECT_EQ(header(login, "Set-Cookie"), "session=" + std::string(id[1]) + "; Path=/; SameSite=Lax; HttpOnly");
    // Over TLS it is.
    const std::string over_tls =
        peer::run("curl -s -i -k --max-time 20 -X POST -H 'Content-Type: application/json' --data-binary "
                  "'{\"name\":\"auth\",\"value\":\"40@localhost " + digest.out + "\"}' 'https://127.0.0.1:" +
                      std::to_string(data_.https) + "/rest/system/session'",
                  "")
            .out;
    EXPECT_TRUE(std::regex_match(header(over_tls, "Set-Cookie"),
                                 std::regex("session=[0-9a-z]{20}; Path=/; SameSite=Lax; HttpOnly; Secure")))
        << over_tls;

    const std::string described = body_of(curl(jar, "/rest/system/session"));
    EXPECT_NE(described.find("\"type\":\"user\""), std::string::npos) << described;
    EXPECT_NE(described.find("\"luser\":\"40\""), std::string::npos) << described;

    // The logout changes the session: only a page of the exchange asks for
    // it with the cookie.
    EXPECT_EQ(rest_test::status_line(curl(jar + " -X DELETE", "/rest/system/session")), "HTTP/1.1 403 Forbidden");
    EXPECT_NE(body_of(curl(jar, "/rest/system/session")).find("\"type\":\"user\""), std::string::npos);
    const std::string own_page = " -H 'Origin: http://127.0.0.1:" + std::to_string(data_.http) + "'";
    EXPECT_EQ(body_of(curl(jar + own_page + " -X DELETE", "/rest/system/session")), "{}");
    const std::string after = body_of(curl(jar, "/rest/system/session"));
    EXPECT_EQ(after.find("\"type\""), std::string::npos) << after;
    EXPECT_EQ(after.rfind("{\"lang\":", 0), 0u) << after;
    EXPECT_NE(after.find("\"app_store_link2\":"), std::string::npos) << after;

    const std::string wrong_digest = std::string(32, '0');
    EXPECT_EQ(body_of(post("", "{\"name\":\"auth\",\"value\":\"40@localhost " + wrong_digest + "\"}")), "\"\"");

    // The administrator form login of the web server is recorded as well.
    curl("", "/welcome.htm?page=welcome.htm&username=root&password=" + root_password);

    // The failure has no domain and is in the system's list; the logins of
    // the domain are in the domain's list.
    const std::string basic = "-u 'admin:" + admin_password + "'";
    const std::string system_list = body_of(curl(basic, "/rest/system/weblogin?page=1"));
    EXPECT_NE(system_list.find("{\"account\":\"40@localhost\",\"domain\":\"\""), std::string::npos) << system_list;
    EXPECT_NE(system_list.find("\"failures\":1,\"success\":\"\"}"), std::string::npos) << system_list;
    const std::string domain_list = body_of(curl(basic, "/rest/domain/localhost/weblogin?page=1&size=10"));
    EXPECT_NE(domain_list.find("{\"account\":\"40@localhost\",\"url\":"), std::string::npos) << domain_list;
    EXPECT_NE(domain_list.find("\"account\":\"[root@localhost]\""), std::string::npos) << domain_list;
    EXPECT_NE(domain_list.find("\"success\":\"true\""), std::string::npos) << domain_list;
    EXPECT_EQ(body_of(curl("", "/rest/system/weblogin")),
              R"({"error":"not_logged_in","reason":"Not logged in: GET /rest/system/weblogin"})");
    EXPECT_EQ(body_of(curl(basic, "/rest/system/weblogin")), "1");

    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    const std::string log = read_file(data_.root + "/telmond.log");
    EXPECT_NE(log.find("Login failed for 40@localhost"), std::string::npos) << log;
    EXPECT_EQ(log.find(digest.out), std::string::npos);
    EXPECT_EQ(log.find(wrong_digest), std::string::npos);
    EXPECT_EQ(log.find(std::string(id[1])), std::string::npos);
}

// A page of the exchange logs in with fetch() and reads the session with
// the cookie the browser kept, over HTTPS and over plain HTTP from a name
// that is not loopback to the browser (as from another machine of the
// LAN): a Secure cookie would be dropped there, so over HTTP it is not.
TEST_F(session_program, chromium_keeps_the_session_cookie_over_https_and_over_http_by_name)
{
    const std::string web_password = exchange::random_password();
    const std::string digest = md5_of(web_password);
    ASSERT_EQ(digest.size(), 32u);
    // The page stands in for the welcome page, which is served without a
    // session, and its script is one of the open scripts.
    const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>login</title></head>"
        "<body><p id=\"out\">waiting</p><script src=\"/js/logintest.js\"></script></body></html>";
    const std::string script =
        "(async () => {\n"
        "  const out = document.getElementById('out');\n"
        "  try {\n"
        "    const login = await fetch('/rest/system/session', {method: 'POST', credentials: 'include',\n"
        "      headers: {'Content-Type': 'application/json'},\n"
        "      body: JSON.stringify({name: 'auth', value: '40@localhost " + digest + "'})});\n"
        "    const id = await login.text();\n"
        "    const state = await (await fetch('/rest/system/session', {credentials: 'include'})).json();\n"
        "    out.textContent = 'login:' + (id.length == 22 ? 'ok' : id) + ' type:' +\n"
        "      (state.type === undefined ? 'none' : state.type);\n"
        "  } catch (e) { out.textContent = 'error:' + e; }\n"
        "})();\n";
    ASSERT_TRUE(prepare(data_.root, web_password, exchange::random_password(),
                        {{"welcome.htm", page}, {"js/logintest.js", script}}));

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    struct case_ {
        std::string url;
        std::string shown;
    } cases[] = {
        {"https://127.0.0.1:" + std::to_string(data_.https) + "/welcome.htm", "login:ok type:user"},
        {"http://pbx.test:" + std::to_string(data_.http) + "/welcome.htm", "login:ok type:user"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.url);
        char dir[] = "/tmp/pbx_chromium_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        peer::process browser(std::string("HOME=") + dir +
                              " exec chromium --headless --no-sandbox --disable-gpu --ignore-certificate-errors"
                              " --host-resolver-rules='MAP pbx.test 127.0.0.1' --virtual-time-budget=20000"
                              " --user-data-dir=" + dir + "/profile --dump-dom '" + k.url + "'");
        EXPECT_TRUE(browser.wait(90000)) << browser.output();
        const std::string out = browser.output();
        EXPECT_NE(out.find("<p id=\"out\">" + k.shown + "</p>"), std::string::npos) << out;
        peer::remove_dir(dir);
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// The login page, by a name of the LAN (mapped to loopback for the
// browser): over HTTP and over HTTPS the right password leads to the
// user's page. Where the browser refuses the cookie, the page says so
// instead of coming back empty: here over HTTP after a login over HTTPS,
// whose Secure cookie a plain page may not replace.
TEST_F(session_program, the_login_page_logs_in_by_name_over_http_and_https_and_says_when_the_cookie_is_refused)
{
    const std::string web_password = exchange::random_password();
    ASSERT_TRUE(prepare(data_.root, web_password, exchange::random_password()));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string http = "http://pbx.test:" + std::to_string(data_.http);
    const std::string https = "https://pbx.test:" + std::to_string(data_.https);
    const std::string landed = "location.pathname === '/usr_index.htm'";
    const std::string type_now =
        "[\"print\",\"fetch('/rest/system/session').then(r => r.json()).then(s => s.type || 'none')\"]";
    const browser::run b = browser::browse(
        "[" + browser::login_steps(http, "40@localhost", web_password, landed) + "," + type_now +
            ",[\"click\",\"#logout\"],[\"wait\",\"location.pathname === '/welcome.htm'\",10]," +
            browser::login_steps(https, "40@localhost", web_password, landed) + "," + type_now + "," +
            browser::login_steps(http, "40@localhost", web_password,
                                 "document.getElementById('message').textContent.includes('did not keep')") +
            ",[\"print\",\"[location.pathname, document.getElementById('message').textContent]\"]," + type_now + "]",
        "--ignore-certificate-errors '--host-resolver-rules=MAP pbx.test 127.0.0.1'");
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 4u) << b.all;
    EXPECT_EQ(b.values[0], "\"user\"");
    EXPECT_EQ(b.values[1], "\"user\"");
    EXPECT_EQ(b.values[2], "[\"/\", \"The password is right, but this browser did not keep the session cookie, so you "
                           "are not logged in. Allow cookies for this address and log in again.\"]");
    EXPECT_EQ(b.values[3], "\"none\"");
    EXPECT_TRUE(b.problems.empty()) << b.all;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace session_program_test_cpp
