// The web interface's own pages in headless chromium against the running
// exchange: the login page, the domains page and the accounts page, driven
// with clicks and typing (tests/web/peers/page_driver.py). Every run checks
// the browser's console and its failed requests; curl and sipp check what
// the pages changed. Screenshots at a desktop and a phone size go into
// test_output/admin_pages in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/page_browser.h"
#include "support/run_peer.h"

namespace admin_pages_program_test_cpp {

using browser_run = browser::run;

class admin_pages_program : public exchange::data_test {
protected:
    admin_pages_program() : data_test("web_admin_pages") {}

    void SetUp() override
    {
        data_test::SetUp();
        out_ = std::string(PBX_BINARY_DIR) + "/test_output/admin_pages";
        std::filesystem::create_directories(out_);
        pbx_.emplace(data_);
        ASSERT_TRUE(pbx_->wait_listening()) << pbx_->output();
        const std::string said = "initial admin password: ";
        const std::string output = pbx_->output();
        const size_t at = output.find(said);
        ASSERT_NE(at, std::string::npos) << output;
        password_ = output.substr(at + said.size(), output.find('\n', at) - at - said.size());
    }
    void TearDown() override
    {
        if (pbx_) {
            EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
            pbx_.reset();
        }
        data_test::TearDown();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(data_.http) + path; }

    static browser_run browse(const std::string& steps) { return browser::browse(steps); }

    // The login steps of the main administrator, ending on the domains page.
    std::string admin_login() const
    {
        return browser::login_steps(
            url(""), "admin", password_,
            "location.pathname === '/adm_domains.htm' && document.querySelectorAll('#domains tr').length > 0");
    }

    std::string curl(const std::string& path)
    {
        return peer::run("curl -s -u 'admin:" + password_ + "' '" + url(path) + "'", "").out;
    }

    // sipp registers number@localhost with the password.
    bool registers(const std::string& number, const std::string& password)
    {
        return exchange::sipp_registers(data_, dir_, number, password);
    }

    std::optional<exchange::running> pbx_;
    std::string password_;
    std::string out_;
};

// The login page: clean in the browser, a wrong password brings its error
// and no session, the printed password leads to the domains page.
TEST_F(admin_pages_program, the_login_page_refuses_a_wrong_password_and_admits_the_printed_one)
{
    const browser_run b = browse(
        "[[\"size\",1280,800],[\"go\",\"" + url("/") + "\"],"
        "[\"wait\",\"!!document.getElementById('login_account')\",10],"
        "[\"shot\",\"" + out_ + "/login-1280.png\"],"
        "[\"type\",\"#login_account\",\"admin\"],[\"type\",\"#login_password\",\"not-the-password\"],"
        "[\"click\",\"#login_button\"],"
        "[\"wait\",\"!document.getElementById('message').hidden\",20],"
        "[\"print\",\"[location.pathname, document.getElementById('message').textContent]\"],"
        "[\"print\",\"fetch('/rest/system/session').then(r => r.json()).then(s => s.type || 'none')\"],"
        "[\"size\",390,844],[\"shot\",\"" + out_ + "/login-wrong-390.png\"],"
        "[\"type\",\"#login_password\",\"" + password_ + "\"],[\"click\",\"#login_button\"],"
        "[\"wait\",\"location.pathname === '/adm_domains.htm' && document.querySelectorAll('#domains tr').length > 0\",20],"
        "[\"print\",\"document.getElementById('logout').textContent\"]]");
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 3u) << b.all;
    EXPECT_EQ(b.values[0], "[\"/\", \"Wrong user name or password.\"]");
    EXPECT_EQ(b.values[1], "\"none\"");
    EXPECT_EQ(b.values[2], "\"Log out\"");
    EXPECT_TRUE(b.problems.empty()) << b.all;
}

// Domains are created and deleted through the page; the REST list agrees.
TEST_F(admin_pages_program, the_domains_page_creates_lists_and_deletes_domains)
{
    const browser_run b = browse(
        "[[\"size\",1280,800]," + admin_login() + ","
        "[\"type\",\"#domain_name\",\"example.test\"],[\"click\",\"#create_button\"],"
        "[\"wait\",\"!!document.querySelector('tr[data-domain=\\\"example.test\\\"]')\",10],"
        "[\"type\",\"#domain_name\",\"gone.test\"],[\"click\",\"#create_button\"],"
        "[\"wait\",\"!!document.querySelector('tr[data-domain=\\\"gone.test\\\"]')\",10],"
        "[\"type\",\"#domain_name\",\"example.test\"],[\"click\",\"#create_button\"],"
        "[\"wait\",\"document.getElementById('message').textContent.includes('exists')\",10],"
        "[\"shot\",\"" + out_ + "/domains-1280.png\"],"
        "[\"click\",\"button[data-delete=\\\"gone.test\\\"]\"],"
        "[\"wait\",\"!document.querySelector('tr[data-domain=\\\"gone.test\\\"]')\",10],"
        "[\"size\",390,844],[\"shot\",\"" + out_ + "/domains-390.png\"],"
        "[\"print\",\"[...document.querySelectorAll('#domains tr')].map(r => r.dataset.domain).join(' ')\"],"
        "[\"click\",\"tr[data-domain=\\\"example.test\\\"] a\"],"
        "[\"wait\",\"location.pathname === '/adm_accounts.htm' && document.getElementById('domain').textContent === 'example.test'\",10]]");
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 1u) << b.all;
    EXPECT_EQ(b.values[0], "\"example.test localhost\"");
    EXPECT_TRUE(b.problems.empty()) << b.all;
    const std::string list = curl("/rest/system/domains");
    EXPECT_NE(list.find("\"example.test\""), std::string::npos) << list;
    EXPECT_EQ(list.find("gone.test"), std::string::npos) << list;
}

// The accounts of a domain: the list with its search, an extension edited
// (its new SIP password is what sipp registers with) and one deleted.
TEST_F(admin_pages_program, the_accounts_page_searches_edits_and_deletes_extensions)
{
    auto in_row = [&](const std::string& account, const std::string& what) {
        return "tr[data-account=\\\"" + account + "\\\"] " + what;
    };
    const browser_run b = browse(
        "[[\"size\",1280,800]," + admin_login() + ","
        "[\"go\",\"" + url("/adm_accounts.htm#localhost") + "\"],"
        "[\"wait\",\"document.querySelectorAll('#accounts tr').length > 0\",10],"
        "[\"print\",\"[...document.querySelectorAll('#accounts tr')].map(r => r.dataset.account).join(' ')\"],"
        "[\"type\",\"#search\",\"41\"],"
        "[\"wait\",\"document.querySelectorAll('#accounts tr').length === 1\",10],"
        "[\"print\",\"document.querySelector('#accounts tr').dataset.account\"],"
        "[\"type\",\"#search\",\"\"],"
        "[\"wait\",\"document.querySelectorAll('#accounts tr').length === 4\",10],"
        "[\"click\",\"" + in_row("41", "button[data-edit]") + "\"],"
        "[\"wait\",\"!document.getElementById('edit').hidden\",10],"
        "[\"type\",\"#edit_first_name\",\"Bea\"],[\"type\",\"#edit_password\",\"page-set-sip-41\"],"
        "[\"click\",\"#save_button\"],"
        "[\"wait\",\"document.getElementById('edit').hidden && document.getElementById('message').textContent.includes('saved')\",10],"
        "[\"click\",\"" + in_row("42", "button[data-delete]") + "\"],"
        "[\"wait\",\"document.querySelectorAll('#accounts tr').length === 3\",10],"
        "[\"shot\",\"" + out_ + "/accounts-1280.png\"],"
        "[\"size\",390,844],[\"shot\",\"" + out_ + "/accounts-390.png\"]]");
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 2u) << b.all;
    EXPECT_EQ(b.values[0], "\"40 41 42 800\"");
    EXPECT_EQ(b.values[1], "\"41\"");
    EXPECT_TRUE(b.problems.empty()) << b.all;

    // The password typed into the page is the one the registrar checks.
    EXPECT_TRUE(registers("41", "page-set-sip-41")) << pbx_->output();
    EXPECT_FALSE(registers("42", data_.passwords.at("42")));
    const std::string users = curl("/rest/domain/localhost/users");
    EXPECT_EQ(users.find("\"42\""), std::string::npos) << users;
    EXPECT_NE(users.find("Bea"), std::string::npos) << users;
}

// The administrator gives 40 a web password on the accounts page; 40 logs
// in with the full address, changes do not disturb and forwarding on the
// user page, and is kept out of the administrator's pages and resources.
TEST_F(admin_pages_program, a_user_changes_own_settings_and_stays_out_of_the_administration)
{
    const browser_run admin = browse(
        "[[\"size\",1280,800]," + admin_login() + ","
        "[\"go\",\"" + url("/adm_accounts.htm#localhost") + "\"],"
        "[\"wait\",\"document.querySelectorAll('#accounts tr').length > 0\",10],"
        "[\"click\",\"tr[data-account=\\\"40\\\"] button[data-edit]\"],"
        "[\"wait\",\"!document.getElementById('edit').hidden\",10],"
        "[\"type\",\"#edit_web_pass\",\"web-40-page\"],[\"click\",\"#save_button\"],"
        "[\"wait\",\"document.getElementById('message').textContent.includes('saved')\",10]]");
    ASSERT_TRUE(admin.complete) << admin.all;
    EXPECT_TRUE(admin.problems.empty()) << admin.all;

    const browser_run user = browse(
        "[[\"size\",390,844],[\"go\",\"" + url("/") + "\"],"
        "[\"wait\",\"!!document.getElementById('login_account')\",10],"
        "[\"type\",\"#login_account\",\"40@localhost\"],[\"type\",\"#login_password\",\"web-40-page\"],"
        "[\"click\",\"#login_button\"],"
        "[\"wait\",\"location.pathname === '/usr_index.htm' && document.getElementById('who').textContent !== ''\",20],"
        "[\"click\",\"#dnd\"],[\"type\",\"#cfa\",\"41\"],[\"click\",\"#save_button\"],"
        "[\"wait\",\"document.getElementById('message').textContent.includes('saved')\",10],"
        "[\"shot\",\"" + out_ + "/user-390.png\"],"
        "[\"print\",\"[document.getElementById('dnd').checked, document.getElementById('cfa').value]\"],"
        "[\"go\",\"" + url("/adm_domains.htm") + "\"],"
        "[\"wait\",\"location.pathname === '/usr_index.htm'\",20],"
        "[\"print\",\"fetch('/rest/system/domains').then(r => r.status)\"],"
        "[\"print\",\"fetch('/rest/domain/localhost/users').then(r => r.status)\"]]");
    ASSERT_TRUE(user.complete) << user.all;
    ASSERT_EQ(user.values.size(), 3u) << user.all;
    EXPECT_EQ(user.values[0], "[true, \"41\"]");
    EXPECT_EQ(user.values[1], "403");
    // The list of the domain's accounts is the user's directory.
    EXPECT_EQ(user.values[2], "200");
    // Only the refused request the test made itself, and the browser's
    // console line about it.
    ASSERT_EQ(user.problems.size(), 2u) << user.all;
    EXPECT_EQ(user.problems[0], "request 403 " + url("/rest/system/domains"));
    EXPECT_EQ(user.problems[1].rfind("console Failed to load resource", 0), 0u) << user.all;

    const std::string settings = curl("/rest/domain/localhost/user_settings/40");
    EXPECT_NE(settings.find("\"dnd\":\"true\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"cfa\":\"41\""), std::string::npos) << settings;
}

// A trunk created on the trunks page is in the domain's list with its
// account; the one of the data folder is deleted there.
TEST_F(admin_pages_program, the_trunks_page_creates_and_deletes_trunks)
{
    const std::string before = curl("/rest/domain/localhost/domain_trunks");
    const std::string name_key = "\"name\":\"";
    const size_t at = before.find(name_key);
    ASSERT_NE(at, std::string::npos) << before;
    const std::string existing = before.substr(at + name_key.size(), before.find('"', at + name_key.size()) - at - name_key.size());

    const browser_run b = browse(
        "[[\"size\",1280,800]," + admin_login() + ","
        "[\"click\",\"#nav a[href^=\\\"/adm_trunks\\\"]\"],"
        "[\"wait\",\"location.pathname === '/adm_trunks.htm' && document.querySelectorAll('#trunks tr').length > 0\",10],"
        "[\"click\",\"#create_box summary\"],"
        "[\"type\",\"#trunk_name\",\"Page Carrier\"],[\"type\",\"#trunk_registrar\",\"sip.carrier.test\"],"
        "[\"type\",\"#trunk_account\",\"5550100\"],[\"type\",\"#trunk_pass\",\"carrier-secret\"],"
        "[\"click\",\"#create_button\"],"
        "[\"wait\",\"!!document.querySelector('tr[data-trunk=\\\"Page Carrier\\\"]')\",10],"
        "[\"click\",\"tr[data-trunk=\\\"" + existing + "\\\"] button[data-delete]\"],"
        "[\"wait\",\"!document.querySelector('tr[data-trunk=\\\"" + existing + "\\\"]')\",10],"
        "[\"shot\",\"" + out_ + "/trunks-1280.png\"],[\"size\",390,844],[\"shot\",\"" + out_ + "/trunks-390.png\"]]");
    ASSERT_TRUE(b.complete) << b.all;
    EXPECT_TRUE(b.problems.empty()) << b.all;
    const std::string after = curl("/rest/domain/localhost/domain_trunks");
    EXPECT_NE(after.find("\"name\":\"Page Carrier\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"account\":\"5550100\""), std::string::npos) << after;
    EXPECT_EQ(after.find("\"name\":\"" + existing + "\""), std::string::npos) << after;
    EXPECT_EQ(after.find("carrier-secret"), std::string::npos) << after;
}

// A dial plan made on its page gets an entry through the editor: the
// plan as the REST resource reads it has the entry with its trunk; a
// second plan is deleted.
TEST_F(admin_pages_program, the_dial_plans_page_creates_edits_and_deletes_plans)
{
    const std::string trunks = curl("/rest/domain/localhost/domain_trunks");
    const std::string id_key = "\"id\":\"";
    const size_t trunk_at = trunks.find(id_key);
    ASSERT_NE(trunk_at, std::string::npos) << trunks;
    const std::string trunk =
        trunks.substr(trunk_at + id_key.size(), trunks.find('"', trunk_at + id_key.size()) - trunk_at - id_key.size());

    const browser_run b = browse(
        "[[\"size\",1280,800]," + admin_login() + ","
        "[\"click\",\"#nav a[href^=\\\"/adm_dialplans\\\"]\"],"
        "[\"wait\",\"location.pathname === '/adm_dialplans.htm' && document.querySelectorAll('#plans tr').length > 0\",10],"
        "[\"type\",\"#plan_name\",\"Page Plan\"],[\"click\",\"#create_button\"],"
        "[\"wait\",\"!!document.querySelector('tr[data-plan=\\\"Page Plan\\\"]')\",10],"
        "[\"type\",\"#plan_name\",\"Spare Plan\"],[\"click\",\"#create_button\"],"
        "[\"wait\",\"!!document.querySelector('tr[data-plan=\\\"Spare Plan\\\"]')\",10],"
        "[\"click\",\"tr[data-plan=\\\"Page Plan\\\"] button[data-edit]\"],"
        "[\"wait\",\"!document.getElementById('edit').hidden\",10],"
        "[\"click\",\"#add_entry\"],"
        "[\"type\",\"#entries tr:last-child [data-field=preference]\",\"100\"],"
        "[\"select\",\"#entries tr:last-child [data-field=trunk]\",\"" + trunk + "\"],"
        "[\"type\",\"#entries tr:last-child [data-field=pattern]\",\"9*\"],"
        "[\"type\",\"#entries tr:last-child [data-field=replacement]\",\"*\"],"
        "[\"shot\",\"" + out_ + "/dialplans-1280.png\"],"
        "[\"click\",\"#save_button\"],"
        "[\"wait\",\"document.getElementById('message').textContent.includes('saved')\",10],"
        "[\"click\",\"tr[data-plan=\\\"Spare Plan\\\"] button[data-delete]\"],"
        "[\"wait\",\"!document.querySelector('tr[data-plan=\\\"Spare Plan\\\"]')\",10],"
        "[\"size\",390,844],[\"shot\",\"" + out_ + "/dialplans-390.png\"]]");
    ASSERT_TRUE(b.complete) << b.all;
    EXPECT_TRUE(b.problems.empty()) << b.all;

    const std::string plans = curl("/rest/domain/localhost/dialplans");
    EXPECT_EQ(plans.find("Spare Plan"), std::string::npos) << plans;
    const std::string key = "\"name\":\"Page Plan\",\"value\":\"";
    const size_t at = plans.find(key);
    ASSERT_NE(at, std::string::npos) << plans;
    const std::string id = plans.substr(at + key.size(), plans.find('"', at + key.size()) - at - key.size());
    const std::string plan = curl("/rest/domain/localhost/edit_dialplan?dialplan=" + id);
    EXPECT_NE(plan.find("\"preference\":\"100\""), std::string::npos) << plan;
    EXPECT_NE(plan.find("\"trunk\":\"" + trunk + "\",\"pattern\":\"9*\",\"replacement\":\"*\""), std::string::npos)
        << plan;
}

// Accounts of every kind the page offers, created through it.
TEST_F(admin_pages_program, the_accounts_page_creates_an_extension_and_a_hunt_group)
{
    // Account creation behind the form is a separate service; without it
    // the page can only report that nothing was created.
    const std::string probe =
        peer::run("curl -s -u 'admin:" + password_ + "' -X POST --data-binary "
                  "'{\"type\":\"extensions\",\"account_ext\":\"77\"}' '" + url("/rest/domain/localhost/addacc") +
                  "' >/dev/null; curl -s -u 'admin:" + password_ + "' '" + url("/rest/domain/localhost/users") + "'",
                  "")
            .out;
    if (probe.find("\"77\"") == std::string::npos)
        GTEST_SKIP() << "account creation is not available in this build";

    const browser_run b = browse(
        "[[\"size\",1280,800]," + admin_login() + ","
        "[\"go\",\"" + url("/adm_accounts.htm#localhost") + "\"],"
        "[\"wait\",\"document.querySelectorAll('#accounts tr').length > 0\",10],"
        "[\"click\",\"#create_box summary\"],"
        "[\"type\",\"#new_number\",\"50\"],[\"type\",\"#new_first\",\"Cleo\"],"
        "[\"type\",\"#new_password\",\"sip-50-page\"],[\"type\",\"#new_web_pass\",\"web-50-page\"],"
        "[\"click\",\"#new_mailbox\"],[\"click\",\"#create_button\"],"
        "[\"wait\",\"!!document.querySelector('tr[data-account=\\\"50\\\"]')\",10],"
        "[\"select\",\"#new_type\",\"hunts\"],[\"type\",\"#new_number\",\"60\"],"
        "[\"click\",\"#create_button\"],"
        "[\"wait\",\"!!document.querySelector('tr[data-account=\\\"60\\\"]')\",10],"
        "[\"print\",\"document.querySelector('tr[data-account=\\\"60\\\"]').children[2].textContent\"],"
        "[\"shot\",\"" + out_ + "/accounts-created-1280.png\"]]");
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 1u) << b.all;
    EXPECT_EQ(b.values[0], "\"Hunt group\"");
    EXPECT_TRUE(b.problems.empty()) << b.all;
    EXPECT_TRUE(registers("50", "sip-50-page")) << pbx_->output();
}

// The settings page shows the stored values; its form post saves the
// typed ones and the page comes back with them, without console errors.
// The empty password field keeps the administrator's password.
TEST_F(admin_pages_program, the_settings_page_saves_its_form_and_shows_the_stored_values)
{
    const browser_run b = browse(
        "[[\"size\",1280,800]," + admin_login() + ","
        "[\"go\",\"" + url("/adm_settings.htm") + "\"],"
        "[\"wait\",\"document.getElementById('pw_user').value === 'admin'\",10],"
        "[\"type\",\"#sys_name\",\"Main office\"],[\"type\",\"#provuser\",\"prov-admin\"],"
        "[\"print\",\"window.before_save = 1\"],[\"click\",\"#save_button\"],"
        "[\"wait\",\"!window.before_save && document.getElementById('sys_name').value === 'Main office'\",20],"
        "[\"shot\",\"" + out_ + "/settings-1280.png\"],"
        "[\"print\",\"[location.pathname, document.getElementById('provuser').value, "
        "document.getElementById('pw_pass').value]\"]]");
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 2u) << b.all;
    EXPECT_EQ(b.values[1], "[\"/adm_settings.htm\", \"prov-admin\", \"\"]");
    EXPECT_TRUE(b.problems.empty()) << b.all;
    const std::string config = curl("/rest/system/config");
    EXPECT_NE(config.find("\"sys_name\":\"Main office\""), std::string::npos) << config;
    EXPECT_NE(config.find("\"provuser\":\"prov-admin\""), std::string::npos) << config;
}

} // namespace admin_pages_program_test_cpp
