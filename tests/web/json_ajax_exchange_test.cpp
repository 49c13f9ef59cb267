// The web pages' JSON requests and AJAX answers against the running
// exchange: curl asks as the main administrator, as a domain administrator
// and without a session (from 127.0.0.2: the loopback address itself is a
// trusted SOAP client, whose requests act as the administrator), python3
// reads the JSON and XML it gets, and headless chromium loads a page whose
// script pages the call history.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "rest/web_answers.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace json_ajax_exchange_test_cpp {

namespace {

class json_ajax_exchange : public exchange::data_test {
protected:
    json_ajax_exchange() : data_test("web_json_ajax") {}

    void TearDown() override
    {
        if (pbx_) {
            EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
            pbx_.reset();
        }
        data_test::TearDown();
    }

    // curl from 127.0.0.2 with the session (none when empty): the whole
    // answer.
    std::string ask(const std::string& session, const std::string& options, const std::string& path)
    {
        return rest_test::curl_web(data_.http,
                                   "--interface 127.0.0.2 " + (session.empty() ? "" : "-b 'session=" + session + "' ") +
                                       options,
                                   path);
    }
    // A JSON request: status line and body.
    std::pair<std::string, std::string> json(const std::string& session, const std::string& body)
    {
        const std::string file = dir_ + "/request.json";
        std::ofstream(file, std::ios::binary) << body;
        const std::string answer =
            ask(session, "-H 'Content-Type: application/json' --data-binary @'" + file + "'", "/");
        EXPECT_EQ(rest_test::header_of(answer, "Content-Type"), "application/json") << answer;
        return {rest_test::status_line(answer), rest_test::body_of(answer)};
    }
    // A session of the web pages: logged in through the session resource,
    // then the variable set ("domain", "id"); empty when refused.
    std::string session_of(const std::string& login, const std::vector<std::pair<std::string, std::string>>& vars)
    {
        const std::string answer =
            ask("", "-X POST -H 'Content-Type: application/json' --data-binary '{\"name\":\"auth\",\"value\":\"" +
                        login + "\"}'",
                "/rest/system/session");
        const std::string quoted = rest_test::body_of(answer);
        if (quoted.size() != 22)
            return std::string();
        const std::string id = quoted.substr(1, 20);
        // As the pages' scripts post them: the Origin is the exchange's.
        const std::string origin = "-H 'Origin: http://127.0.0.1:" + std::to_string(data_.http) + "' ";
        for (const auto& [name, value] : vars)
            EXPECT_EQ(rest_test::body_of(ask(id,
                                             origin + "-X POST -H 'Content-Type: application/json' --data-binary "
                                             "'{\"name\":\"" + name + "\",\"value\":\"" + value + "\"}'",
                                             "/rest/system/session")),
                      "true")
                << name;
        return id;
    }

    std::optional<exchange::running> pbx_;
};

std::string md5(const std::string& text)
{
    return peer::run("python3 -c 'import hashlib,sys; print(hashlib.md5(sys.stdin.read().encode()).hexdigest(), end=\"\")'",
                     text)
        .out;
}

// python3's xml.etree.ElementTree on the text: the N of each L, blank
// separated, or "invalid".
std::string python_suggested(const std::string& xml)
{
    return peer::run("python3 -c 'import sys, xml.etree.ElementTree as E\n"
                     "try:\n r=E.fromstring(sys.stdin.buffer.read())\n"
                     "except E.ParseError:\n print(\"invalid\", end=\"\"); sys.exit(0)\n"
                     "print(r.tag, \" \".join(l.findtext(\"F\") for l in r.findall(\"L\")), end=\"\")'",
                     xml)
        .out;
}

} // namespace

TEST_F(json_ajax_exchange, curl_python_and_chromium_get_the_answers_their_session_allows)
{
    const std::string domain_password = exchange::random_password();
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        using exchange::detail::text;
        const int32_t own = find_domain(text("localhost"));
        const int32_t other = tables::domains.create(false);
        tables::domains.set(other, "name", text("other.test"), true, false);
        table& trunks = tables::trunks;
        for (const auto& [in, name] : {std::pair{own, "carrier"}, std::pair{other, "foreign"}, std::pair{other, "everywhere"}}) {
            const int32_t row = trunks.create(false);
            trunks.set(row, "domain", shared_string(in), false, false);
            trunks.set(row, "reg_account", text(std::string(name) + "-account"), false, false);
            trunks.set(row, "global", text(std::string(name) == "everywhere" ? "true" : ""), false, false);
            trunks.set(row, "name", text(name), true, false);
        }
        const int32_t admin = tables::admins.create(false);
        tables::admins.set(admin, "name", text("domadm"), false, false);
        tables::admins.set(admin, "domain", shared_string(own), false, false);
        tables::admins.set(admin, "password", text(domain_password), true, false);
        for (const char* number : {"40", "41", "42"})
            tables::extensions.set(tables::users.get(find_account(own, text(number)), "id").to_int(), "first_name",
                                   text(std::string("First & ") + number), true, false);
        // Three calls of extension 40.
        const int32_t ext40 = find_account(own, text("40"));
        for (int n = 1; n <= 3; ++n) {
            const shared_string call_id = text("call-" + std::to_string(n) + "@localhost");
            const int32_t call = tables::cdr.create(false);
            tables::cdr.set(call, "i", call_id, false);
            tables::cdr.set(call, "f", text("<sip:4" + std::to_string(n) + "@localhost>"), true);
            const int32_t leg = tables::cdre.create(false);
            tables::cdre.set(leg, "cid", call_id, false);
            tables::cdre.set(leg, "u", shared_string(ext40), false);
            tables::cdre.set(leg, "c", text("1"), true);
        }
        return own > 0 && ext40 > 0 ? 0 : 1;
    }));
    const std::string probe =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>waiting</title>"
        "<link rel=\"icon\" href=\"data:,\"></head><body><p id=\"out\"></p><script>"
        "document.cookie = 'session=' + new URLSearchParams(location.search).get('s') + '; path=/';"
        "fetch('/', {method: 'POST', headers: {'Content-Type': 'application/json'},"
        " body: JSON.stringify({action: 'load-cdr-summary', start: 0, length: 2})})"
        ".then(r => r.json()).then(list => {"
        " document.getElementById('out').textContent = list.map(c => c.call_id).join(' ');"
        " document.title = 'done'; }).catch(e => { document.title = 'failed ' + e; });"
        "</script></body></html>";
    ASSERT_TRUE(exchange::add_system_pages(
        data_.root,
        {{"js/cdr-probe.htm", probe},
         {"dict.json", "{\"en\":{\"dom_adrbook\":{\"title\":\"Address book\"}},"
                       "\"de\":{\"dom_adrbook\":{\"title\":\"Adressbuch\"}}}"}}));
    pbx_.emplace(data_);
    ASSERT_TRUE(pbx_->wait_listening()) << pbx_->output();
    const std::string admin = rest_test::initial_admin(pbx_->output());
    ASSERT_FALSE(admin.empty()) << pbx_->output();

    const std::string as_admin =
        session_of("admin " + md5(admin.substr(6)), {{"domain", "localhost"}, {"lang", "de"}});
    const std::string as_domain = session_of("domadm@localhost " + md5(domain_password), {{"id", "40"}});
    ASSERT_FALSE(as_admin.empty());
    ASSERT_FALSE(as_domain.empty());

    // What python reads: the trunk names of list-trunks, the domain names
    // of load-domains (and the line end between its members), the texts
    // of dict-load.
    const std::string list_trunks = "{\"action\":\"list-trunks\"}";
    const auto [trunks_status, trunks] = json(as_admin, list_trunks);
    EXPECT_EQ(trunks_status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(rest_test::python_json(trunks, "print(\" \".join(v[\"name\"] for v in d.values()), end=\"\")"),
              "Loopback provider carrier foreign everywhere");
    const auto [domains_status, domains] = json(as_admin, "{\"action\":\"load-domains\"}");
    EXPECT_EQ(rest_test::python_json(domains, "print(\" \".join(v[\"name\"] for v in d.values()), end=\"\")"),
              "localhost other.test");
    EXPECT_NE(domains.find("},\n\""), std::string::npos) << domains;
    const auto [dict_status, dict] = json(as_admin, "{\"action\":\"dict-load\",\"id\":\"dom_adrbook.htm#title\"}");
    EXPECT_EQ(rest_test::python_json(dict, "print(d[\"original\"], \"/\", d[\"translation\"], end=\"\")"),
              "Address book / Adressbuch");
    // The domain administrator lists the trunks of the domain and the
    // global one, and its registration accounts.
    EXPECT_EQ(rest_test::python_json(json(as_domain, list_trunks).second,
                                     "print(\" \".join(v[\"name\"] for v in d.values()), end=\"\")"),
              "Loopback provider carrier everywhere");
    EXPECT_EQ(rest_test::python_json(json(as_domain, "{\"action\":\"load-trunks\"}").second,
                                     "print(\" \".join(t[\"account\"] for t in d), end=\"\")"),
              "provider-user@127.0.0.1 carrier-account");

    // The refusals.
    struct refusal {
        const std::string* session;
        const char* body;
        const char* status;
    };
    const std::string none;
    const refusal refusals[] = {
        {&as_admin, "{\"action\":\"dict_load\",\"id\":\"title\"}", "HTTP/1.1 404 Not Found"},
        {&as_domain, "{\"action\":\"dict-load\",\"id\":\"title\"}", "HTTP/1.1 403 Forbidden"},
        {&none, "{\"action\":\"dict-load\",\"id\":\"title\"}", "HTTP/1.1 403 Forbidden"},
        {&as_domain, "{\"action\":\"load-domains\"}", "HTTP/1.1 200 Ok"},
        {&none, "{\"action\":\"list-trunks\"}", "HTTP/1.1 200 Ok"},
        {&none, "{\"action\":\"load-domains\"}", "HTTP/1.1 200 Ok"},
        {&none, "{\"action\":\"load-trunks\"}", "HTTP/1.1 200 Ok"},
    };
    for (const refusal& r : refusals) {
        const auto [status, body] = json(*r.session, r.body);
        EXPECT_EQ(status, r.status) << r.body;
        EXPECT_EQ(body, "") << r.body;
    }

    // The extensions that begin with 4, as XML.
    const std::string suggested = ask(as_domain, "", "/ajax.htm?action=search_suggest&extension=4");
    EXPECT_EQ(rest_test::status_line(suggested), "HTTP/1.1 200 Ok") << suggested;
    EXPECT_EQ(python_suggested(rest_test::body_of(suggested)), "ResultSet First & 40 First & 41 First & 42");

    // The browser pages alice's calls through the domain administrator's
    // session: the newest two, and no console error.
    char profile[] = "/tmp/pbx_json_probe_XXXXXX";
    ASSERT_NE(mkdtemp(profile), nullptr);
    const std::string steps = "[[\"go\",\"http://127.0.0.1:" + std::to_string(data_.http) + "/js/cdr-probe.htm?s=" +
                              as_domain + "\"],[\"wait\",\"document.title !== 'waiting'\",30],"
                              "[\"print\",\"document.title + ': ' + document.getElementById('out').textContent\"]]";
    const peer::result browsed =
        peer::run("timeout 120 python3 " PBX_SOURCE_DIR "/tests/web/peers/page_driver.py " + std::string(profile),
                  steps);
    peer::remove_dir(profile);
    EXPECT_EQ(browsed.out, "ok 0\nok 1\nvalue \"done: call-3@localhost call-2@localhost\"\nok 2\nend\n");
}

} // namespace json_ajax_exchange_test_cpp
