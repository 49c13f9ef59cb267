// The built-in scripts that reach outside services, in the running
// exchange: oauth.js and google.js link accounts, guestlogin.js lets in a
// guest of Google, crm.js and freshbooks.js log finished calls in the
// domain's CRM, stats.js answers a user's agent-group figures and rps.js
// tells the makers' redirect services of phones. python3's http.server
// stands in for every provider, answering as their published APIs do
// (tests/script/outside_services_peer.py); the scripts are pointed at it by
// a site script of the manifest, the redirect services by their settings.
// Every log category is at level 9, and no secret may reach the log.
//
// One exchange and one stand-in serve the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/fresh_exchange.h"
#include "support/run_peer.h"

namespace outside_scripts_exchange_test_cpp {

namespace {

using exchange::read_file;
using fresh_exchange::rest;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The secrets of the suite: none may show in the log.
const char* const secrets[] = {
    "zoho-Secret-31", "google-Secret-42", "fb-Secret-53",  "hs-Token-55",      "rps-Secret-77",
    "snom-Secret-88", "zoho-code-1",      "google-code-1", "calendar-code-1", "fb-code-1",
    "zoho-access-1",  "zoho-refresh-1",   "google-access-1", "google-refresh-1", "calendar-access-2",
    "calendar-refresh-1", "fb-access-1",  "fb-refresh-1", "good-id-token",
};

class outside_scripts_exchange : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string name = "/tmp/pbx_outside_XXXXXX";
        if (!mkdtemp(name.data()))
            return;
        dir_ = name;
        services_ = std::make_unique<peer::process>("exec python3 " PBX_SOURCE_DIR
                                                    "/tests/script/outside_services_peer.py");
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            const std::string out = services_->output();
            if (out.rfind("port ", 0) == 0)
                port_ = std::stoi(out.substr(5));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (port_ == 0) {
            setup_failure_ = "the services' stand-in did not start: " + services_->output();
            return;
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(port_);
        std::vector<std::pair<std::string, std::string>> settings = {
            {"provuser", "rps-user"},       {"provpass", "rps-Secret-77"},   {"provpath", base + "/rps/yealink"},
            {"provprefix", "pbx-"},         {"provuser2", "snom-user"},      {"provpass2", "snom-Secret-88"},
            {"provpath2", base + "/rps/snom"}, {"provprefix2", "snom/"},
        };
        for (const char* category : {"general", "sip", "media", "app", "email", "webserver", "register", "snmp",
                                     "ldap", "config", "trunk", "soap", "tftp", "webclient", "pstn", "tls", "acme",
                                     "dns", "billing", "script", "csta", "crm"})
            settings.emplace_back("log_event_" + std::string(category), "9");
        data_ = fresh_exchange::make_data(dir_, settings);
        if (data_.root.empty())
            return;
        // The providers' addresses, as a site script of the manifest sets
        // them: loaded after the built-in scripts.
        const std::string endpoints =
            "var base = '" + base + "';"
            "OAuth.providers.zoho.token = base + '/zoho/oauth/v2/token';"
            "OAuth.providers.google.token = base + '/google/token';"
            "OAuth.providers.freshbooks.token = base + '/freshbooks/auth/oauth/token';"
            "Google.urls.userinfo = base + '/google/userinfo';"
            "Google.urls.tokeninfo = base + '/google/tokeninfo';"
            "Crm.urls.hubspot = base + '/hubspot';"
            "FreshBooks.urls.api = base + '/freshbooks';";
        if (!exchange::add_system_pages(data_.root, {{"manifest.json", "{\"endpoints.js\": true}"},
                                                     {"endpoints.js", endpoints}})) {
            setup_failure_ = "the site script was not stored";
            return;
        }
        pbx_ = std::make_unique<exchange::running>(data_);
        if (!pbx_->wait_listening()) {
            setup_failure_ = "telmond did not listen:\n" + pbx_->output();
            return;
        }
        admin_ = rest_test::initial_admin(pbx_->output());
        api_ = std::make_unique<rest>(data_.http, admin_, dir_);
        if (api_->send("POST", "/rest/system/domains", "[\"localhost\"]") != "\"ok\"") {
            setup_failure_ = "the domain was not made";
            return;
        }
        for (const char* number : {"40", "41"}) {
            const std::string password = exchange::random_password() + "#7Wp";
            data_.passwords[number] = password;
            api_->send("POST", "/rest/domain/localhost/addacc",
                       std::string("{\"type\":\"extensions\",\"account_ext\":\"") + number +
                           "\",\"first_name\":\"Ann" + number + "\",\"last_name\":\"Lee\",\"password\":\"" + password +
                           "\",\"web_pass\":\"" + password + "\"}");
        }
        ready_ = true;
    }
    static void TearDownTestSuite()
    {
        if (pbx_) {
            EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
        }
        pbx_.reset();
        api_.reset();
        services_.reset();
        if (!dir_.empty())
            peer::remove_dir(dir_);
        if (data_.media_begin > 0)
            net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }
    void SetUp() override
    {
        ASSERT_TRUE(ready_) << setup_failure_;
        seen_ = requests().size();
    }

    // The stand-in's lines of the requests so far.
    static std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        std::istringstream lines(services_->output());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] == '{')
                out.push_back(line);
        return out;
    }

    // The first request since the case began whose line holds every part,
    // waiting for it (a hang guard of 30 s); empty when none came.
    std::string await_request(const std::vector<std::string>& parts) const
    {
        for (int i = 0; i < 600; ++i) {
            const std::vector<std::string> all = requests();
            for (size_t k = seen_; k < all.size(); ++k) {
                bool all_there = true;
                for (const std::string& part : parts)
                    all_there = all_there && contains(all[k], part);
                if (all_there)
                    return all[k];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string();
    }

    // A script run by the exchange as the main administrator posts it.
    static std::string run_script(const std::string& text)
    {
        return rest_test::body_of(api_->call("POST", "/rest/system/script", text));
    }

    // The user 40 stores a setting of its own, as the user page does.
    static std::string post_user_setting(const std::string& name, const std::string& value)
    {
        return rest_test::body_of(rest_test::curl_web(
            data_.http,
            "-u '40:" + data_.passwords["40"] + "' -H 'Content-Type: application/json' --data-binary '"
                "{\"table\":\"users\",\"settings\":[{\"name\":\"" + name + "\",\"value\":\"" + value + "\"}]}'",
            "/rest/domain/localhost/account/40/user_settings"));
    }

    // The linked services of user 40, as the user settings show them.
    static std::string linked()
    {
        const std::string document = rest_test::body_of(
            rest_test::curl_web(data_.http, "-u '40:" + data_.passwords["40"] + "'",
                                "/rest/domain/localhost/account/40/user_settings"));
        return rest_test::python_json(document, "print(json.dumps(d[\"settings\"][\"oauthlist\"][\"value\"],"
                                                " sort_keys=True), end=\"\")");
    }

    // The record of a finished call of user 40 with +4930555, as the
    // exchange emits it (its times in seconds): outbound or inbound,
    // answered 63 s.
    static std::string emit_call(bool outbound)
    {
        const std::string ext = "\"Ann\" <sip:40@localhost>", outside = "<sip:+4930555@localhost>";
        return run_script("system.emit('cdr', {domain: 'localhost', callid: 'call-1', from: " +
                          rest::json_string(outbound ? ext : outside) + ", to: " +
                          rest::json_string(outbound ? outside : ext) +
                          ", wuc: '', rating: '', start: 1700000000, connect: 1700000002, end: 1700000065,"
                          " recordings: [], states: [], trunklegs: [], extensionlegs: [{extension: '40'}]});");
    }

    // A column of the domain, as its settings page stores it.
    static void set_domain(const std::string& column, const std::string& value)
    {
        EXPECT_EQ(api_->send("POST", "/rest/domain/localhost/settings",
                             "{" + rest::json_string(column) + ":" + rest::json_string(value) + "}"),
                  "{}");
    }

    static inline std::string dir_, setup_failure_, admin_;
    static inline exchange::data data_;
    static inline int port_ = 0;
    static inline std::unique_ptr<peer::process> services_;
    static inline std::unique_ptr<exchange::running> pbx_;
    static inline std::unique_ptr<rest> api_;
    static inline bool ready_ = false;
    size_t seen_ = 0;
};

} // namespace

// The user stores Zoho's code: the token endpoint gets the code with the
// domain's client, the user settings show the link, and a finished call
// of the user becomes a Calls record in the user's Zoho CRM, under the
// token in Zoho's own scheme.
TEST_F(outside_scripts_exchange, a_zoho_code_links_the_account_and_its_calls_reach_zoho_crm)
{
    set_domain("crm_system", "zoho");
    set_domain("crm_public", "zoho-client");
    set_domain("crm_secret", "zoho-Secret-31");
    EXPECT_EQ(post_user_setting("zoho_oauth_code", "zoho-code-1"), "{}");
    const std::string grant = await_request({"/zoho/oauth/v2/token", "grant_type=authorization_code",
                                             "code=zoho-code-1", "client_id=zoho-client",
                                             "client_secret=zoho-Secret-31"});
    ASSERT_FALSE(grant.empty()) << services_->output();
    for (int i = 0; i < 100 && linked() != "{\"zoho\": true}"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(linked(), "{\"zoho\": true}");

    EXPECT_EQ(emit_call(true), "true");
    const std::string call = await_request({"/zohoapi/crm/v2/Calls", "Zoho-oauthtoken zoho-access-1"});
    ASSERT_FALSE(call.empty()) << services_->output();
    EXPECT_EQ(rest_test::python_json(call, "r=json.loads(d[\"body\"])[\"data\"][0]\n"
                                           "print(r[\"Call_Type\"], r[\"Call_Duration\"], r[\"Call_Start_Time\"],"
                                           " r[\"Subject\"], end=\"\")"),
              "Outbound 01:03 2023-11-14T22:13:20+00:00 Call to +4930555");

    // A code the provider refuses links nothing more.
    EXPECT_EQ(post_user_setting("zoho_oauth_code", "unknown-code"), "{}");
    ASSERT_FALSE(await_request({"/zoho/oauth/v2/token", "code=unknown-code"}).empty());
    EXPECT_EQ(linked(), "{\"zoho\": true}");
}

// Google: the account (redirect "postmessage" of Google's sign-in popup)
// and its calendar, whose token has run out when it is first used and is
// refreshed; the address of each linked account comes from userinfo.
TEST_F(outside_scripts_exchange, google_links_the_account_and_its_calendar)
{
    set_domain("google_client_id", "google-client");
    set_domain("google_client_secret", "google-Secret-42");
    EXPECT_EQ(post_user_setting("google_oauth_code", "google-code-1"), "{}");
    ASSERT_FALSE(await_request({"/google/token", "code=google-code-1", "redirect_uri=postmessage",
                                "client_id=google-client"})
                     .empty())
        << services_->output();
    ASSERT_FALSE(await_request({"/google/userinfo", "Bearer google-access-1"}).empty());

    EXPECT_EQ(post_user_setting("google_calendar_code", "calendar-code-1"), "{}");
    ASSERT_FALSE(await_request({"/google/token", "grant_type=refresh_token", "refresh_token=calendar-refresh-1"})
                     .empty())
        << services_->output();
    ASSERT_FALSE(await_request({"/google/userinfo", "Bearer calendar-access-2"}).empty());
    for (int i = 0; i < 100 && !contains(linked(), "google-calendar"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(linked(), "{\"google\": true, \"google-calendar\": true, \"zoho\": true}");
    EXPECT_EQ(run_script("system.writeFile('linked.txt', OAuth.entry(system.findUser(parseInt(system.domainGet("
                         "'localhost', '*'), 10), '40'), 'google-calendar').email);"),
              "true");
    EXPECT_EQ(read_file(data_.root + "/linked.txt"), "ann@example.org");
}

// A guest whose Google token names the domain's sign-in client is let in
// with the address Google vouches for; any other guest is not.
TEST_F(outside_scripts_exchange, a_guest_with_a_google_token_of_the_domain_is_let_in)
{
    const auto guest = [](const std::string& body) {
        return rest_test::body_of(rest_test::curl_web(
            data_.http, "-H 'Content-Type: application/json' --data-binary '" + body + "'", "/rest/system/guestlogin"));
    };
    const std::string good = "{\"domain\":\"localhost\",\"credential\":\"good-id-token\"}";
    EXPECT_EQ(guest(good), "{\"result\":false}") << "no sign-in client: no guests";
    set_domain("google_signin_id", "signin-client");
    EXPECT_EQ(guest(good), "{\"result\":true,\"domain\":\"localhost\",\"email\":\"guest@example.org\","
                           "\"name\":\"Gina Guest\",\"picture\":\"https://example.org/g.png\"}");
    for (const char* refused : {"{\"domain\":\"localhost\",\"credential\":\"other-aud-token\"}",
                                "{\"domain\":\"localhost\",\"credential\":\"forged\"}",
                                "{\"domain\":\"elsewhere.test\",\"credential\":\"good-id-token\"}",
                                "{\"domain\":\"localhost\"}", "not json", ""})
        EXPECT_EQ(guest(refused), "{\"result\":false}") << refused;
}

// HubSpot: the caller's contact is looked up by number, and the call is
// logged with it under the domain's private-app token.
TEST_F(outside_scripts_exchange, hubspot_logs_the_call_with_its_contact)
{
    set_domain("crm_system", "hubspot");
    set_domain("hubspot_api_key", "hs-Token-55");
    EXPECT_EQ(emit_call(false), "true");
    const std::string search =
        await_request({"/hubspot/crm/v3/objects/contacts/search", "Bearer hs-Token-55", "+4930555"});
    ASSERT_FALSE(search.empty()) << services_->output();
    const std::string call = await_request({"/hubspot/crm/v3/objects/calls", "Bearer hs-Token-55"});
    ASSERT_FALSE(call.empty()) << services_->output();
    EXPECT_EQ(rest_test::python_json(call, "b=json.loads(d[\"body\"])\np=b[\"properties\"]\n"
                                           "print(p[\"hs_call_direction\"], p[\"hs_call_duration\"], p[\"hs_call_status\"],"
                                           " p[\"hs_call_from_number\"], p[\"hs_timestamp\"],"
                                           " b[\"associations\"][0][\"to\"][\"id\"],"
                                           " b[\"associations\"][0][\"types\"][0][\"associationTypeId\"], end=\"\")"),
              "INBOUND 63000 COMPLETED +4930555 2023-11-14T22:13:20.000Z 501 194");
}

// FreshBooks as the domain's CRM: the CRM's code links the user, and an
// answered call becomes a logged time entry of the user's business.
TEST_F(outside_scripts_exchange, freshbooks_logs_answered_calls_as_time)
{
    set_domain("crm_system", "freshbooks");
    set_domain("crm_public", "fb-client");
    set_domain("crm_secret", "fb-Secret-53");
    EXPECT_EQ(post_user_setting("zoho_oauth_code", "fb-code-1"), "{}");
    const std::string grant = await_request({"/freshbooks/auth/oauth/token"});
    ASSERT_FALSE(grant.empty()) << services_->output();
    EXPECT_EQ(rest_test::python_json(grant, "b=json.loads(d[\"body\"])\n"
                                            "print(b[\"grant_type\"], b[\"code\"], b[\"client_id\"], end=\"\")"),
              "authorization_code fb-code-1 fb-client");
    for (int i = 0; i < 100 && !contains(linked(), "freshbooks"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(emit_call(true), "true");
    ASSERT_FALSE(await_request({"/freshbooks/auth/api/v1/users/me", "Bearer fb-access-1"}).empty());
    const std::string entry = await_request({"/freshbooks/timetracking/business/77/time_entries"});
    ASSERT_FALSE(entry.empty()) << services_->output();
    EXPECT_EQ(rest_test::python_json(entry, "t=json.loads(d[\"body\"])[\"time_entry\"]\n"
                                            "print(t[\"is_logged\"], t[\"duration\"], t[\"started_at\"], t[\"note\"], end=\"\")"),
              "True 63 2023-11-14T22:13:22.000Z Call to +4930555");
    set_domain("crm_system", "");
}

// A user asks for the figures of his agent groups: stats.js answers the
// waiting request with the groups he is logged in to and today's figures.
TEST_F(outside_scripts_exchange, a_user_gets_the_figures_of_his_agent_groups)
{
    api_->send("POST", "/rest/domain/localhost/addacc", "{\"type\":\"acds\",\"account\":\"80\"}");
    EXPECT_EQ(run_script("system.accountSet('localhost', '80', 'all_agents', '40');"
                         " system.accountSet('localhost', '80', 'display', 'Support');"),
              "true");
    const std::string user = "-u '40:" + data_.passwords["40"] + "'";
    const auto info = [&](const std::string& query) {
        return rest_test::body_of(rest_test::curl_web(data_.http, user, "/rest/user/40@localhost/acdinfo" + query));
    };
    // An administrator logs the agent out and in again.
    const std::string login = "/rest/domain/localhost/account/40/acd_login";
    EXPECT_EQ(api_->send("POST", login, "{\"login\":false}"), "true");
    EXPECT_EQ(info(""), "{\"groups\":[],\"statistics\":null}") << "not logged in";
    EXPECT_EQ(api_->send("POST", login, "{\"login\":true}"), "true");
    const std::string all = info("");
    EXPECT_EQ(rest_test::python_json(all, "print(d[\"groups\"], sorted(d[\"statistics\"]), list(d[\"statistics\"][\"acds\"]),"
                                          " end=\"\")"),
              "[{'display': 'Support', 'name': '80'}] ['acds', 'agents', 'current', 'history'] ['80']")
        << all;
    // Only his own groups: another number asks for nothing.
    EXPECT_EQ(rest_test::python_json(info("?acd=99"), "print(d[\"statistics\"], end=\"\")"), "None");
}

// rps.js: a phone given to an account is registered with its maker's
// redirect service (Yealink's: the exchange as a named server, then the
// phone; Snom's: the phone with its address), a phone taken away is
// deregistered, and a full synchronisation registers the server again. A
// service's refusal is logged.
TEST_F(outside_scripts_exchange, redirect_services_learn_of_the_phones)
{
    const auto assign = [](const std::string& mac) {
        return api_->send("POST", "/rest/system/prov_phones",
                          "{\"mac\":\"" + mac + "\",\"domain\":\"localhost\",\"extension\":\"41\"}");
    };
    EXPECT_EQ(assign("001565123456"), "true");
    const std::string https = "https://localhost:" + std::to_string(data_.https) + "/";
    ASSERT_FALSE(await_request({"/rps/yealink", "redirect.registerServer", "pbx-localhost", https}).empty())
        << services_->output();
    const std::string device = await_request({"/rps/yealink", "redirect.registerDevice", "001565123456"});
    ASSERT_FALSE(device.empty());
    EXPECT_TRUE(contains(device, "<boolean>1</boolean>")) << device;
    EXPECT_TRUE(contains(device, "[\"Authorization\", \"Basic cnBzLXVzZXI6cnBzLVNlY3JldC03Nw==\"]")) << device;

    EXPECT_EQ(assign("000413AABBCC"), "true");
    ASSERT_FALSE(await_request({"/rps/snom", "redirect.registerPhone", "000413AABBCC",
                                https + "snom/"})
                     .empty())
        << services_->output();

    EXPECT_EQ(api_->send("POST", "/rest/domain/localhost/macs", "{\"mac\":\"001565123456\",\"password\":false}"),
              "true");
    ASSERT_FALSE(await_request({"/rps/yealink", "redirect.deRegisterDevice", "001565123456"}).empty());

    EXPECT_EQ(api_->send("POST", "/rest/system/syncrpc", ""), "true");
    ASSERT_FALSE(await_request({"/rps/yealink", "redirect.registerServer"}).empty()) << "registered again";

    EXPECT_EQ(assign("001565BADBAD"), "true");
    ASSERT_FALSE(await_request({"/rps/yealink", "001565BADBAD"}).empty());
    for (int i = 0; i < 100 && !contains(read_file(data_.root + "/telmond.log"), "unknown device"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(contains(read_file(data_.root + "/telmond.log"), "refused add of 001565BADBAD: unknown device"));
    // No Snom call for a phone of another maker.
    for (const std::string& r : requests())
        EXPECT_FALSE(contains(r, "/rps/snom") && contains(r, "001565")) << r;
}

// After all of it: no secret in the log at any level, and no script failed.
TEST_F(outside_scripts_exchange, no_secret_reaches_the_log)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string log = read_file(data_.root + "/telmond.log");
    ASSERT_FALSE(log.empty());
    for (const char* secret : secrets) {
        const size_t at = log.find(secret);
        EXPECT_EQ(at, std::string::npos) << secret << " in:\n"
                                         << (at == std::string::npos ? "" : log.substr(at > 400 ? at - 400 : 0, 500));
    }
    EXPECT_FALSE(contains(log, "Script error")) << log;
}

} // namespace outside_scripts_exchange_test_cpp
