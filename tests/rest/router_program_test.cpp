// The REST router in the running exchange: telmond of this build on a data
// directory of the exchange fixture (with an agent group "q" and the web
// server's log level at 9), asked by curl over loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace router_program_test_cpp {

namespace {

using exchange::read_file;

// In a forked child on the data directory: the WEBSERVER log level 9, the
// agent group "q" of "localhost" and the system administrator "root" with
// the password.
bool prepare(const std::string& root, const std::string& root_password)
{
    return exchange::change_data(root, [&] {
        using namespace pbx;
        const int index = ctrl_find_setting(shared_string("log_event_webserver"));
        if (index < 0)
            return 10;
        ctrl_write_setting(index, shared_string("9"));
        ctrl_save_settings();
        const int32_t domain = find_domain(shared_string("localhost"));
        const int32_t group =
            create_user(domain, 0, {shared_string("q")}, shared_string("acds"), true, false).to_int();
        const int32_t row = tables::acds.create(true);
        tables::users.set(group, shared_string("id"), shared_string(row), true, false);
        const int32_t admin = tables::admins.create(false);
        tables::admins.set(admin, shared_string("name"), shared_string("root"), false, false);
        tables::admins.set(admin, shared_string("password"), shared_string(root_password.c_str()), true, false);
        return group > 0 && admin > 0 ? 0 : 11;
    });
}

} // namespace

class router_program : public exchange::data_test {
protected:
    router_program() : data_test("rest_router") {}

    std::string curl(const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, arguments, path);
    }
    static std::string status_line(const std::string& answer) { return rest_test::status_line(answer); }
    static std::string body_of(const std::string& answer) { return rest_test::body_of(answer); }
};

TEST_F(router_program, curl_reaches_the_router_with_credentials_cookies_preflights_and_encoded_paths)
{
    const std::string root_password = exchange::random_password();
    ASSERT_TRUE(prepare(data_.root, root_password));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string out = pbx.output();
    const size_t at = out.find("initial admin password: ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string password = out.substr(at + 24, out.find('\n', at) - at - 24);
    ASSERT_FALSE(password.empty());
    const std::string origin = "http://127.0.0.1:" + std::to_string(data_.http);

    // Basic credentials: the ring tones need none, the built-in page the
    // system administrator's.
    const std::string basic = "-u 'admin:" + password + "'";
    EXPECT_EQ(status_line(curl(basic, "/rest/system/ringtones")), "HTTP/1.1 200 Ok");
    EXPECT_EQ(status_line(curl(basic, "/rest/system/pagedefault/login.htm")), "HTTP/1.1 200 Ok");
    EXPECT_EQ(status_line(curl("-u admin:wrong", "/rest/system/pagedefault/login.htm")),
              "HTTP/1.1 403 Permission Denied");

    // A system administrator's session from the administrator login.
    const std::string jar = dir_ + "/cookies";
    curl("-c '" + jar + "'", "/welcome.htm?page=welcome.htm&username=root&password=" + root_password);
    std::string session;
    {
        std::istringstream cookies(read_file(jar));
        for (std::string line; std::getline(cookies, line);)
            if (line.find("\tsession\t") != std::string::npos)
                session = line.substr(line.rfind('\t') + 1);
    }
    ASSERT_EQ(session.size(), 20u) << read_file(jar);
    const std::string cookie = "-b 'session=" + session + "'";
    EXPECT_EQ(status_line(curl(cookie, "/rest/system/pagedefault/login.htm")), "HTTP/1.1 200 Ok");
    // Wrong credentials decide, whatever the session.
    EXPECT_EQ(status_line(curl(cookie + " -u admin:wrong", "/rest/system/pagedefault/login.htm")),
              "HTTP/1.1 403 Permission Denied");

    // Preflights: the session's own origin, then a foreign one.
    EXPECT_EQ(curl("-X OPTIONS " + cookie + " -H 'Origin: " + origin + "'", "/rest/system/pagedefault/x"),
              "HTTP/1.1 200 Ok\r\nAccess-Control-Allow-Origin: " + origin +
                  "\r\nAccess-Control-Allow-Methods: POST, PUT, DELETE, GET, OPTIONS\r\n"
                  "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Credentials: true\r\n"
                  "Access-Control-Max-Age: 3600\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(status_line(curl("-X OPTIONS " + cookie + " -H 'Origin: http://evil.test'", "/rest/system/log")),
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(curl("-X OPTIONS", "/rest/system/log"), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");

    // Segments are split first, then decoded. The group's report is mailed
    // for the session only from a page of the exchange.
    const std::string from_page = cookie + " -H 'Referer: " + origin + "/adm_accounts.htm'";
    const std::string group = curl(from_page, "//rest//acd//q%40localhost//email/");
    EXPECT_EQ(status_line(group), "HTTP/1.1 200 Ok") << group;
    EXPECT_EQ(body_of(group), "true");
    EXPECT_EQ(status_line(curl(cookie, "//rest//acd//q%40localhost//email/")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line(curl(from_page, "/rest/acd/nobody%40localhost/email")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(curl(cookie, "/rest/system%2Fringtones")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(curl(cookie, "/rest/system/ringtones?user=admin&password=" + password)),
              "HTTP/1.1 200 Ok");

    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    // The log file has the request lines, but neither the password nor the
    // session id in them.
    const std::string log = read_file(data_.root + "/telmond.log");
    EXPECT_NE(log.find("REST: GET //rest//acd//q%40localhost//email/"), std::string::npos) << log;
    EXPECT_NE(log.find("REST: GET /rest/system/ringtones?user=admin&password=***"), std::string::npos) << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("REST:") == std::string::npos)
            continue;
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        EXPECT_EQ(line.find(root_password), std::string::npos) << line;
        EXPECT_EQ(line.find(session), std::string::npos) << line;
    }
}

} // namespace router_program_test_cpp
