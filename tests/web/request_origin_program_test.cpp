// Requests that a logged-in browser sends for pages of other sites, against
// the running exchange: what the session cookie asks to change (a form
// action in a link, a call or a reboot through a REST resource that acts
// on GET) is refused without a page of the exchange behind it, curl
// standing in for the browser that follows another site's link or loads
// its image; the same requests from the exchange's own pages in chromium
// do what they ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_creation.h"
#include "pages_fixture.h"
#include "rest/web_answers.h"

namespace request_origin_program_test_cpp {

using pages_fixture::browser_run;

class request_origin_program : public pages_fixture::pages_test {
protected:
    request_origin_program() : pages_test("web_request_origin", "request_origin") {}

    // A hunt group 70 and an IVR node 60 to dial from, and the domain's
    // administrator "dom".
    void before_start() override
    {
        ASSERT_TRUE(exchange::change_data(data_.root, [] {
            using namespace pbx;
            const int32_t domain = find_domain(shared_string("localhost"));
            // Each with the row of its kind, which writes the account.
            const int32_t hunt =
                create_user(domain, 0, {shared_string("70")}, shared_string("hunts"), true, false).to_int();
            tables::users.set(hunt, shared_string("id"), shared_string(tables::hunts.create(true)), true, false);
            const int32_t node =
                create_user(domain, 0, {shared_string("60")}, shared_string("ivrnodes"), true, false).to_int();
            tables::users.set(node, shared_string("id"), shared_string(tables::ivrnodes.create(true)), true, false);
            const int32_t admin = tables::admins.create(false);
            tables::admins.set(admin, shared_string("name"), shared_string("dom"), false, false);
            tables::admins.set(admin, shared_string("domain"), shared_string(domain), false, false);
            tables::admins.set(admin, shared_string("password"), shared_string(dom_password), true, false);
            return hunt > 0 && node > 0 ? 0 : 1;
        }));
    }
    static constexpr const char* dom_password = "Dom-pass-fixture-1";

    // The request as a browser sends it for another site's page: the
    // session's cookie and the headers given, nothing else.
    std::string as_browser(const std::string& session, const std::string& headers, const std::string& path) const
    {
        return peer::run("curl -s -i --max-time 20 -b 'session=" + session + "' " + headers + " '" + url(path) + "'",
                         "")
            .out;
    }
    // The disabled accounts of the domain, as its account list says.
    std::string disabled_accounts()
    {
        return rest_test::python_json(curl("/rest/domain/localhost/users"),
                                      "print(\" \".join(a[\"name\"] for a in d if a[\"disabled\"]), end=\"\")");
    }
};

TEST_F(request_origin_program, the_session_changes_nothing_for_another_sites_page_and_everything_from_its_own)
{
    const std::string admin = exchange::web_login(data_, "admin", password_);
    const std::string dom = exchange::web_login(data_, "dom@localhost", dom_password);
    ASSERT_FALSE(admin.empty());
    ASSERT_FALSE(dom.empty());

    struct action {
        const char* what;
        const std::string* session;
        std::string path;
    };
    const std::vector<action> actions = {
        {"a system administrator made", &admin,
         "/adm_settings.htm?save=1&save_admin=1&admin_name0=evil&admin_pass0=Evil-pass-1"},
        {"extension 41 disabled", &dom, "/adm_accounts.htm?disable_selected=1&accounts=41"},
        {"the hunt group dials", &dom, "/rest/hunt/70@localhost/dial/5550100"},
        {"the IVR node dials", &dom, "/rest/ivrnode/60@localhost/dial/5550101"},
        {"the phones reboot", &dom, "/rest/domain/localhost/check-sync?reboot=true"},
    };
    struct foreign {
        const char* what;
        std::string headers;
        const char* referer; // the site the refusal's log line names
    };
    const foreign foreigns[] = {
        {"an image of a page without a Referer", "", ""},
        {"a link of another site", "-H 'Referer: http://evil.test/offer.htm?x=1'", "http://evil.test"},
        {"another site's navigation", "-H 'Sec-Fetch-Site: cross-site' -H 'Referer: https://evil.test/'",
         "https://evil.test"},
    };
    std::vector<std::string> refusal_lines;
    for (const action& a : actions) {
        for (const foreign& f : foreigns) {
            SCOPED_TRACE(std::string(a.what) + ", " + f.what);
            const std::string answer = as_browser(*a.session, f.headers, a.path);
            EXPECT_EQ(rest_test::status_line(answer), "HTTP/1.1 403 Forbidden") << answer;
            refusal_lines.push_back("Request GET " + a.path.substr(0, a.path.find('?')) +
                                    " refused: no Origin or Referer of this host (Origin \"\", Referer \"" +
                                    f.referer + "\")");
        }
    }
    EXPECT_EQ(curl("/rest/system/administrators").find("evil"), std::string::npos);
    EXPECT_EQ(disabled_accounts(), "");
    // Credentials on the request decide by themselves, as for a client
    // without a browser.
    const std::string with_credentials =
        peer::run("curl -s -i --max-time 20 -u 'dom:" + std::string(dom_password) + "' '" +
                      url("/rest/hunt/70@localhost/dial/5550102") + "'",
                  "")
            .out;
    EXPECT_EQ(rest_test::status_line(with_credentials), "HTTP/1.1 200 Ok") << with_credentials;

    // From the exchange's own pages, in the browser: each request does
    // what it asks.
    auto statuses = [](const std::vector<std::string>& paths) {
        std::string list;
        for (const std::string& p : paths)
            list += (list.empty() ? "'" : ",'") + p + "'";
        return pages_fixture::print("(async () => { const out = []; for (const p of [" + list +
                                    "]) out.push((await fetch(p)).status); return out; })()");
    };
    const browser_run as_dom = browse(pages_fixture::steps(
        {login("dom@localhost", dom_password, "location.pathname === '/adm_accounts.htm'"),
         statuses({actions[1].path, actions[2].path, actions[3].path, actions[4].path})}));
    ASSERT_TRUE(as_dom.complete) << as_dom.all;
    ASSERT_EQ(as_dom.values.size(), 1u) << as_dom.all;
    EXPECT_EQ(as_dom.values[0], "[200, 200, 200, 200]");
    EXPECT_TRUE(as_dom.problems.empty()) << as_dom.all;
    const browser_run as_admin = browse(pages_fixture::steps({admin_login(), statuses({actions[0].path})}));
    ASSERT_TRUE(as_admin.complete) << as_admin.all;
    ASSERT_EQ(as_admin.values.size(), 1u) << as_admin.all;
    EXPECT_EQ(as_admin.values[0], "[200]");
    EXPECT_TRUE(as_admin.problems.empty()) << as_admin.all;
    EXPECT_NE(curl("/rest/system/administrators").find("\"name\":\"evil\""), std::string::npos);
    EXPECT_EQ(disabled_accounts(), "41");

    EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
    pbx_.reset();
    const std::string log = exchange::read_file(data_.root + "/telmond.log");
    for (const std::string& line : refusal_lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("Evil-pass-1"), std::string::npos);
}

} // namespace request_origin_program_test_cpp
