// The web interface's own pages in headless chromium against the running
// exchange: the login page, the domains page and the accounts page, driven
// with clicks and typing (tests/web/peers/page_driver.py). Every run checks
// the browser's console and its failed requests; curl and sipp check what
// the pages changed. Screenshots at a desktop and a phone size go into
// test_output/admin_pages in the build folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "pages_fixture.h"
#include "support/exchange_calls.h"
#include "support/free_ports.h"

namespace admin_pages_program_test_cpp {

using pages_fixture::browser_run;

class admin_pages_program : public pages_fixture::pages_test {
protected:
    admin_pages_program() : pages_test("web_admin_pages", "admin_pages") {}

    // 40 has a web password to log in with; the dictionary of the pages
    // knows a few German texts besides its English ones.
    void before_start() override
    {
        ASSERT_TRUE(exchange::change_data(data_.root, [] {
            using pbx::shared_string;
            const int32_t forty = pbx::find_account(pbx::find_domain(shared_string("localhost")), shared_string("40"));
            return pbx::set_account_setting(forty, shared_string("web_pass"), shared_string(web_40)) ? 0 : 1;
        }));
        const std::string english = exchange::read_file(PBX_SOURCE_DIR "/src/web/assets/dict.json");
        ASSERT_EQ(english.substr(0, 1), "{");
        ASSERT_TRUE(exchange::add_system_pages(
            data_.root, {{"dict.json", "{\"de\":{\"texts\":{\"nav_accounts\":\"Nebenstellen\"},"
                                       "\"adm_domains\":{\"domains\":\"Dom\u00e4nen\"}}," + english.substr(1)}}));
    }
    static constexpr const char* web_40 = "web-40-fixture";

    // sipp registers number@localhost with the password.
    bool registers(const std::string& number, const std::string& password)
    {
        return exchange::sipp_registers(data_, dir_, number, password);
    }

    // sipp from 127.0.0.1:port, one call of the scenario of the apps' or
    // the exchange's tests with its options; its messages go into
    // dir_/trace. It runs in dir_, where call-tone.xml finds tone.pcap.
    std::string sipp(const std::string& scenario_and_options, int port, const std::string& trace) const
    {
        const std::string scenario = scenario_and_options.substr(0, scenario_and_options.find(' '));
        const std::string folder = scenario.rfind("hunt-", 0) == 0     ? "/tests/apps/peers/"
                                   : scenario.rfind("caller-", 0) == 0 ? "/tests/web/peers/"
                                                                       : "/tests/app/peers/";
        return "cd '" + dir_ + "' && exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " PBX_SOURCE_DIR +
               folder + scenario_and_options + " -mp " + std::to_string(net_test::free_udp_range(4)) +
               " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
               " -timeout 40s -timeout_error -nostdin -trace_msg -message_file '" + dir_ + "/" + trace + "'";
    }
    // The extension's phone registered from the port (its messages in
    // dir_/reg-<number>.txt), where its sipp then waits for calls.
    bool phone_registers(const std::string& number, int port)
    {
        peer::process reg(sipp("register-digest.xml -inf " +
                                   exchange::register_users(dir_, number, data_.passwords.at(number), ""),
                               port, "reg-" + number + ".txt"));
        return reg.wait(25000) && reg.exited_cleanly();
    }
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
// (its new SIP password is what sipp registers with; a further number
// stays, one added and removed again does not) and one deleted.
TEST_F(admin_pages_program, the_accounts_page_searches_edits_and_deletes_extensions)
{
    auto in_row = [&](const std::string& account, const std::string& what) {
        return "tr[data-account=\\\"" + account + "\\\"] " + what;
    };
    // 41 has its voicemail on, which the refused creation below leaves.
    curl("/rest/domain/localhost/user_settings/41",
         "-X POST -H 'Content-Type: application/json' --data-binary '{\"mb_enable\":\"true\"}'");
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
        "[\"type\",\"#new_alias\",\"4141\"],[\"click\",\"#add_alias\"],"
        "[\"wait\",\"!!document.querySelector('#aliases [data-alias=\\\"4141\\\"]')\",10],"
        "[\"type\",\"#new_alias\",\"4100\"],[\"click\",\"#add_alias\"],"
        "[\"wait\",\"!!document.querySelector('#aliases [data-alias=\\\"4100\\\"]')\",10],"
        "[\"click\",\"#aliases button[data-remove-alias=\\\"4100\\\"]\"],"
        "[\"wait\",\"!document.querySelector('#aliases [data-alias=\\\"4100\\\"]')\",10],"
        "[\"click\",\"#save_button\"],"
        "[\"wait\",\"document.getElementById('edit').hidden && document.getElementById('message').textContent.includes('saved')\",10],"
        // An extension created under a number in use, or under names that
        // are none, is refused whole and the page says why.
        + pages_fixture::click("#create_box summary") + "," +
        pages_fixture::type("#new_number", "41") + "," + pages_fixture::click("#create_button") + "," +
        pages_fixture::wait_message("Account 41 was not created: the name is already in use.") + "," +
        pages_fixture::type("#new_number", "<b>45</b>") + "," + pages_fixture::click("#create_button") + "," +
        pages_fixture::wait_message("Account <b>45</b> was not created: that is not a valid account name") + "," +
        pages_fixture::type("#new_number", "4 6") + "," + pages_fixture::click("#create_button") + "," +
        pages_fixture::wait_message("Account 4 6 was not created: that is not a valid account name") + "," +
        pages_fixture::shot(out_ + "/accounts-refused-1280.png") + ","
        "[\"click\",\"" + in_row("42", "button[data-delete]") + "\"],"
        "[\"wait\",\"document.querySelectorAll('#accounts tr').length === 3\",10],"
        "[\"shot\",\"" + out_ + "/accounts-1280.png\"],"
        "[\"size\",390,844],[\"shot\",\"" + out_ + "/accounts-390.png\"]]");
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 2u) << b.all;
    EXPECT_EQ(b.values[0], "\"40 41 42 800\"");
    EXPECT_EQ(b.values[1], "\"41\"");
    // The refusals are the only answers that were no success.
    using pages_fixture::other_than;
    EXPECT_TRUE(other_than(other_than(other_than(b.problems, 409, "addacc"), 400, "addacc"), 400, "addacc").empty())
        << b.all;

    // The password typed into the page is the one the registrar checks.
    EXPECT_TRUE(registers("41", "page-set-sip-41")) << pbx_->output();
    EXPECT_FALSE(registers("42", data_.passwords.at("42")));
    const std::string users = curl("/rest/domain/localhost/users");
    EXPECT_EQ(users.find("\"42\""), std::string::npos) << users;
    EXPECT_NE(users.find("Bea"), std::string::npos) << users;
    const std::string aliases = curl("/rest/account/41@localhost/alias");
    EXPECT_NE(aliases.find("\"4141\""), std::string::npos) << aliases;
    EXPECT_EQ(aliases.find("4100"), std::string::npos) << aliases;
    // Nothing of the refused accounts was written.
    EXPECT_NE(curl("/rest/domain/localhost/user_settings/41").find("\"mb_enable\":\"true\""), std::string::npos);
    for (const char* name : {"\"<b>45<\"", "\"<b>45</b>\"", "\"46\"", "\"4 6\""})
        EXPECT_EQ(users.find(name), std::string::npos) << name << " " << users;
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
        "[\"wait\",\"location.pathname === '/usr_index.htm' && document.getElementById('dnd').matches(':enabled')\",20],"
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

// The settings page shows the stored values; its form post saves the
// typed ones and the page comes back with them, without console errors.
// The empty password field keeps the administrator's password. A further
// system administrator added there is listed again after the save and
// logs in with the password typed for him; saved once more with his
// password field left empty, he keeps it.
TEST_F(admin_pages_program, the_settings_page_saves_its_form_and_shows_the_stored_values)
{
    const std::string row = "#admins tr:last-child [data-field=";
    const browser_run b = browse(
        "[[\"size\",1280,800]," + admin_login() + ","
        "[\"go\",\"" + url("/adm_settings.htm") + "\"],"
        "[\"wait\",\"document.getElementById('pw_user').value === 'admin'\",10],"
        "[\"type\",\"#sys_name\",\"Main office\"],[\"type\",\"#provuser\",\"prov-admin\"],"
        "[\"click\",\"#add_admin\"],[\"type\",\"" + row + "admin_name]\",\"deputy\"],"
        "[\"type\",\"" + row + "admin_pass]\",\"Deputy-pass-7\"],"
        "[\"type\",\"" + row + "admin_email]\",\"deputy@example.test\"],"
        "[\"print\",\"window.before_save = 1\"],[\"click\",\"#save_button\"],"
        "[\"wait\",\"!window.before_save && document.getElementById('sys_name').value === 'Main office' && "
        "document.querySelectorAll('#admins tr').length === 1\",20],"
        "[\"shot\",\"" + out_ + "/settings-1280.png\"],"
        "[\"print\",\"[location.pathname, document.getElementById('provuser').value, "
        "document.getElementById('pw_pass').value]\"],"
        "[\"print\",\"[...document.querySelectorAll('#admins input')].map(i => i.value)\"],"
        "[\"type\",\"" + row + "admin_phone]\",\"+49301234\"],"
        "[\"print\",\"window.before_save = 1\"],[\"click\",\"#save_button\"],"
        "[\"wait\",\"!window.before_save && document.querySelectorAll('#admins tr').length === 1\",20],"
        "[\"click\",\"#logout\"],[\"wait\",\"location.pathname === '/welcome.htm'\",10]," +
        login("deputy", "Deputy-pass-7", "location.pathname === '/adm_domains.htm' && "
              "document.querySelectorAll('#domains tr').length > 0") + "]");
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 4u) << b.all;
    EXPECT_EQ(b.values[1], "[\"/adm_settings.htm\", \"prov-admin\", \"\"]");
    EXPECT_EQ(b.values[2], "[\"deputy\", \"\", \"deputy@example.test\", \"\", \"\"]");
    EXPECT_TRUE(b.problems.empty()) << b.all;
    const std::string config = curl("/rest/system/config");
    EXPECT_NE(config.find("\"sys_name\":\"Main office\""), std::string::npos) << config;
    EXPECT_NE(config.find("\"provuser\":\"prov-admin\""), std::string::npos) << config;
    EXPECT_EQ(curl("/rest/system/administrators"),
              "[{\"name\":\"deputy\",\"email\":\"deputy@example.test\",\"phone\":\"+49301234\",\"adr\":\"\"}]");
}

} // namespace admin_pages_program_test_cpp
namespace admin_pages_program_test_cpp {

using namespace pages_fixture;

// The same exchange for the longer runs through many pages: a suite of
// their own, which runs beside the other.
using admin_pages_sweep = admin_pages_program;

// A domain gets a new main name and further names on the domains page; a
// name that is no domain name is refused with a message. The archive the
// page links to is a tar file with the domain's document (tar reads it);
// after an account was deleted, restoring that archive through the page
// brings the account back.
TEST_F(admin_pages_program, the_domains_page_renames_a_domain_and_restores_it_from_its_archive)
{
    const std::string archive = dir_ + "/localhost.tar";
    curl("/rest/system/domains/localhost", "-o '" + archive + "'");
    const std::string members = peer::run("tar -tf '" + archive + "'", "").out;
    ASSERT_NE(members.find("domain.xml"), std::string::npos) << members;
    const std::string gone = curl("/rest/domain/localhost/addacc/42", "-X DELETE");
    ASSERT_EQ(curl("/rest/domain/localhost/users").find("\"42\""), std::string::npos) << gone;

    const std::string row = "tr[data-domain=\"example.test\"] ";
    const browser_run b = browse(steps({
        size(1280, 800), admin_login(),
        print("document.querySelector('tr[data-domain=\"localhost\"] a[data-archive]').getAttribute('href')"),
        type("#domain_name", "example.test"), click("#create_button"),
        wait("!!document.querySelector('" + row + "')"),
        click(row + "button[data-names]"), wait("!document.getElementById('names').hidden"),
        type("#names_list", "bad..name\nexample.test"), click("#names_save"), wait_message("not a valid"),
        type("#names_list", "Sales.Test\nexample.test\nshop.test"), click("#names_save"), wait_message("were saved"),
        wait("!!document.querySelector('tr[data-domain=\"sales.test\"]')"),
        print("document.querySelector('tr[data-domain=\"sales.test\"]').children[1].textContent"),
        click("tr[data-domain=\"localhost\"] button[data-restore]"), wait("!document.getElementById('restore').hidden"),
        file("#restore_file", archive), click("#restore_button"), wait_message("was restored"),
        shot(out_ + "/domains-restored-1280.png"),
    }));
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 2u) << b.all;
    EXPECT_EQ(b.values[0], "\"/rest/system/domains/localhost\"");
    EXPECT_EQ(b.values[1], "\"example.test, shop.test\"");
    EXPECT_TRUE(b.problems.empty()) << b.all;

    const std::string config = curl("/rest/domain/sales.test/config");
    EXPECT_NE(config.find("\"primary\":\"sales.test\",\"alias\":[\"sales.test\",\"example.test\",\"shop.test\"]"),
              std::string::npos)
        << config;
    const std::string users = curl("/rest/domain/localhost/users");
    EXPECT_NE(users.find("\"42\""), std::string::npos) << users;
}

// A setting found by its name on the system page is changed there (the
// public part of the settings shows it to anybody); the backup it links
// to is a tar archive; a certificate made by
// openssl is pasted with its key and listed with its issuer, one with a
// key of another certificate is refused with a message, the stored one is
// what openssl reads back from the page's download link, and it is
// deleted on the page.
TEST_F(admin_pages_program, the_system_page_changes_a_setting_and_keeps_a_certificate)
{
    ASSERT_TRUE(peer::run("cd '" + dir_ + "' && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=pages.test "
                          "-days 30 -keyout key.pem -out cert.pem 2>&1 && openssl genrsa -out other.pem 2048 2>&1",
                          "")
                    .ok);
    const std::string cert = exchange::read_file(dir_ + "/cert.pem");
    const std::string key = exchange::read_file(dir_ + "/key.pem");
    const std::string other = exchange::read_file(dir_ + "/other.pem");
    const std::string row = "tr[data-cert=\"pages.test\"]";
    const browser_run b = browse(steps({
        size(1280, 800), admin_login(), click("#nav a[href=\"/adm_system.htm\"]"),
        wait("location.pathname === '/adm_system.htm' && document.querySelectorAll('#setting_rows tr').length > 0"),
        type("#setting_search", "app_product"), wait("document.querySelectorAll('#setting_rows tr').length === 1"),
        type("#setting_app_product", "Page Exchange"), click("#settings_save"), wait_message("app_product saved"),
        click("#cert_box summary"), type("#cert_public", cert), type("#cert_private", other), click("#cert_add"),
        wait_message("was not saved"),
        type("#cert_private", key), click("#cert_add"), wait_message("was saved"), wait("!!document.querySelector('" + row + "')"),
        print("[...document.querySelector('" + row + "').children].slice(0, 3).map(c => c.textContent)"),
        print("document.querySelector('" + row + " a').getAttribute('href')"),
        // The backup the page links to, as the browser gets it.
        print("fetch(document.getElementById('backup').href).then(async r => [r.status, "
              "r.headers.get('content-type'), btoa(Array.from(new Uint8Array(await r.arrayBuffer()), "
              "b => String.fromCharCode(b)).join(''))])"),
        shot(out_ + "/system-1280.png"), size(390, 844), shot(out_ + "/system-390.png"),
    }));
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 3u) << b.all;
    EXPECT_EQ(b.values[0], "[\"pages.test\", \"domain\", \"pages.test\"]");
    // The refused key is the server's 404.
    EXPECT_TRUE(other_than(b.problems, 404, "/rest/system/certs").empty()) << b.all;
    const std::string visible = peer::run("curl -s '" + url("/rest/system/config") + "'", "").out;
    EXPECT_NE(visible.find("\"app_product\":\"Page Exchange\""), std::string::npos) << visible;

    // The backup is a tar archive with the configuration document.
    const std::string backup = b.values[2], answer = "[200, \"application/x-tar\", \"";
    ASSERT_EQ(backup.rfind(answer, 0), 0u) << backup.substr(0, 200);
    const std::string base64 = backup.substr(answer.size(), backup.rfind('"') - answer.size());
    std::ofstream(dir_ + "/backup.b64") << base64;
    const std::string members =
        peer::run("base64 -d '" + dir_ + "/backup.b64' > '" + dir_ + "/backup.tar' && tar -tf '" + dir_ +
                      "/backup.tar' 2>&1",
                  "")
            .out;
    EXPECT_NE(members.find("pbx.xml\n"), std::string::npos) << members;

    // The link's certificate, read by openssl.
    const std::string link = b.values[1].substr(1, b.values[1].size() - 2);
    curl(link, "-o '" + dir_ + "/stored.pem'");
    const std::string subject = peer::run("openssl x509 -noout -subject -in '" + dir_ + "/stored.pem' 2>&1", "").out;
    EXPECT_NE(subject.find("CN = pages.test"), std::string::npos) << subject;

    const browser_run gone = browse(steps({
        size(1280, 800), admin_login(), go("/adm_system.htm", "!!document.querySelector('" + row + "')"),
        click(row + " button[data-delete]"), wait_message("deleted"), wait("!document.querySelector('" + row + "')"),
    }));
    ASSERT_TRUE(gone.complete) << gone.all;
    EXPECT_TRUE(gone.problems.empty()) << gone.all;
    EXPECT_EQ(curl("/rest/system/certs").find("pages.test"), std::string::npos);
}

// Accounts of other kinds made and set up on the page, then called: hunt
// group 60 rings 42 alone for a second (its phone keeps a missed call),
// then 41, which answers; agent group 61 rings both its agents at once, 41
// answers and 42 is cancelled as completed elsewhere. An IVR node's rules,
// typed one a line, a service flag switched on, a paging group's members,
// a conference room's kind and an attendant's menu entry are stored as the
// exchange reads them.
TEST_F(admin_pages_program, the_accounts_page_sets_up_groups_whose_members_ring_when_sipp_calls)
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

    // Creating an account of another kind opens its settings.
    auto make = [](const std::string& kind, const std::string& number, const std::string& name) {
        return choose("#new_type", kind) + "," + type("#new_number", number) + "," + type("#new_name", name) + "," +
               click("#create_button") + "," +
               wait("!!document.querySelector('tr[data-account=\"" + number + "\"]') && "
                    "!document.getElementById('edit').hidden && "
                    "document.getElementById('edit_account').textContent === '" + number + "'");
    };
    const browser_run b = browse(steps({
        size(1280, 800), admin_login(), go("/adm_accounts.htm#localhost", "document.querySelectorAll('#accounts tr').length > 0"),
        click("#create_box summary"),
        type("#new_number", "50"), type("#new_first", "Cleo"), type("#new_name", "Clay"),
        type("#new_password", "sip-50-page"), type("#new_web_pass", "web-50-page"), click("#new_mailbox"),
        click("#create_button"), wait("!!document.querySelector('tr[data-account=\"50\"]')"),
        wait_message("Account 50 created."),
        make("hunts", "60", "Sales"),
        type("#edit_hunts_st1_ext", "42"), type("#edit_hunts_st1_dur", "1"), click("#edit_hunts_st1_miss"),
        type("#edit_hunts_st2_ext", "41"), type("#edit_hunts_st2_dur", "20"),
        click("#save_button"), wait_message("Hunt group 60 saved"),
        make("acds", "61", "Support"),
        type("#edit_acds_all_agents", "41 42"), type("#edit_acds_speed_limit", "2"), type("#edit_acds_delay", "2"),
        shot(out_ + "/agent-group-1280.png"),
        click("#save_button"), wait_message("Agent group 61 saved"),
        make("ivrnodes", "62", "Menu"),
        type("#edit_ivrnodes_match", "/^1$/41/\n\n/^2$/42/"), click("#edit_ivrnodes_mute"),
        click("#save_button"), wait_message("IVR node 62 saved"),
        make("srvflags", "63", "Night"), click("#edit_srvflags_state"), shot(out_ + "/service-flag-1280.png"),
        click("#save_button"), wait_message("Service flag 63 saved"),
        make("hoots", "64", "Floor"), type("#edit_hoots_ext", "41 42"), click("#save_button"), wait_message("Paging 64 saved"),
        make("conferences", "65", "Board"), choose("#edit_conferences_type", "call"),
        type("#edit_conferences_numbers", "41 42"), click("#save_button"), wait_message("Conference 65 saved"),
        // The data folder's auto attendant gets a menu entry.
        click("tr[data-account=\"800\"] button[data-edit]"),
        wait("document.getElementById('edit_account').textContent === '800' && !document.getElementById('edit').hidden"),
        type("#edit_attendants_input_1", "1"), type("#edit_attendants_code_1", "41"), shot(out_ + "/attendant-1280.png"),
        click("#save_button"), wait_message("Auto attendant 800 saved"),
        // Read back as the page shows them again.
        click("tr[data-account=\"62\"] button[data-edit]"), wait("document.getElementById('edit_account').textContent === '62'"),
        print("[document.getElementById('edit_ivrnodes_match').value, document.getElementById('edit_ivrnodes_mute').checked]"),
        print("[...document.querySelectorAll('#accounts tr')].filter(r => ['50', '60', '61', '62', '63', '64', '65'].includes(r.dataset.account))"
              ".map(r => [...r.children].slice(0, 3).map(c => c.textContent).join(' '))"),
        shot(out_ + "/accounts-created-1280.png"), size(390, 844), shot(out_ + "/accounts-ivr-390.png"),
    }));
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 2u) << b.all;
    EXPECT_EQ(b.values[0], "[\"/^1$/41/\\n/^2$/42/\", true]");
    EXPECT_EQ(b.values[1], "[\"50 Cleo Clay Extension\", \"60 Sales Hunt group\", \"61 Support Agent group\", "
                           "\"62 Menu IVR node\", \"63 Night Service flag\", \"64 Floor Paging\", \"65 Board Conference\"]");
    EXPECT_TRUE(b.problems.empty()) << b.all;
    EXPECT_TRUE(registers("50", "sip-50-page")) << pbx_->output();
    const struct {
        const char* account;
        std::vector<std::string> stored;
    } settings[] = {
        {"60", {"\"st1_ext\":\"42\"", "\"st1_dur\":\"1\"", "\"st1_miss\":\"true\"", "\"st2_ext\":\"41\""}},
        {"61", {"\"all_agents\":\"41 42\"", "\"speed_limit\":\"2\"", "\"display\":\"Support\""}},
        {"62", {"\"match\":\"/^1$/41/ /^2$/42/\"", "\"mute\":\"false\""}},
        {"63", {"\"state\":\"true\""}},
        {"64", {"\"ext\":\"41 42\"", "\"display\":\"Floor\""}},
        {"65", {"\"type\":\"call\"", "\"numbers\":\"41 42\"", "\"name\":\"Board\""}},
        {"800", {"\"input_1\":\"1\"", "\"code_1\":\"41\""}},
    };
    for (const auto& c : settings) {
        const std::string stored = curl(std::string("/rest/domain/localhost/user_settings/") + c.account);
        for (const std::string& setting : c.stored)
            EXPECT_NE(stored.find(setting), std::string::npos) << c.account << " " << setting << ": " << stored;
    }

    // sipp phones 41 and 42 registered; 40 calls each group, the agent
    // group first: after a call an agent is not offered the next for a
    // few seconds.
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 2));
    const int port_41 = net_test::free_port(SOCK_DGRAM), port_42 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(phone_registers("41", port_41)) << exchange::read_file(dir_ + "/reg-41.txt");
    ASSERT_TRUE(phone_registers("42", port_42)) << exchange::read_file(dir_ + "/reg-42.txt");
    for (const std::string group : {"61", "60"}) {
        peer::process answers(sipp("hunt-member-answer.xml", port_41, group + "-41.txt"));
        peer::process cancelled(sipp("hunt-member-cancelled.xml", port_42, group + "-42.txt"));
        peer::process caller(sipp("call-tone.xml -inf " + exchange::register_users(dir_, "40", data_.passwords.at("40"), "") +
                                      " -s " + group + " -d " + (group == "60" ? "2000" : "4000") + " -aa",
                                  net_test::free_port(SOCK_DGRAM), group + "-40.txt"));
        EXPECT_TRUE(caller.wait(50000) && caller.exited_cleanly())
            << exchange::read_file(dir_ + "/" + group + "-40.txt") << pbx_->output();
        EXPECT_TRUE(answers.wait(10000) && answers.exited_cleanly())
            << group << ": 41 was not connected\n" << exchange::read_file(dir_ + "/" + group + "-41.txt");
        EXPECT_TRUE(cancelled.wait(10000) && cancelled.exited_cleanly())
            << group << ": 42 did not ring\n" << exchange::read_file(dir_ + "/" + group + "-42.txt");
        // The hunt group's missed stage cancels plainly, the agent group
        // as completed elsewhere.
        const std::string rung = exchange::read_file(dir_ + "/" + group + "-42.txt");
        EXPECT_EQ(rung.find("Call completed elsewhere") != std::string::npos, group == "61") << rung;
    }
}

// The registrations page lists the phone sipp registered; the logs page
// shows the system log, searches it and clears it; the domain's address
// book gets an entry, a changed one and a deleted one, and 40 sees the
// shared entry in its own address book beside the one it adds there.
TEST_F(admin_pages_sweep, the_registrations_logs_and_address_book_pages_show_and_change_what_they_hold)
{
    ASSERT_TRUE(registers("40", data_.passwords.at("40"))) << pbx_->output();
    const std::string lines_before = curl("/rest/system/log");
    const std::string dora = "tr[data-entry=\"Dora Door\"] ";
    const std::string sam = "tr[data-entry=\"Sam Spare\"] ";
    const browser_run admin = browse(steps({
        size(1280, 800), admin_login(),
        go("/adm_registrations.htm#localhost", "document.querySelectorAll('#registrations tr[data-user]').length > 0"),
        print("[...document.querySelectorAll('#registrations tr')].map(r => r.dataset.user + ' ' + "
              "r.children[2].textContent.includes('127.0.0.1'))"),
        go("/adm_logs.htm#localhost", "document.getElementById('log_info').textContent !== ''"),
        choose("#scope", "system"),
        wait("document.getElementById('log_name').textContent === 'the system' && "
             "document.querySelectorAll('#lines tr').length > 0"),
        // Kept in the page too: the list is read again only after the
        // message, so the count after clearing is waited for.
        print("(window.lines_before = document.querySelectorAll('#lines tr').length)"),
        type("#log_search", "no line has this text"), wait("document.querySelectorAll('#lines tr').length === 0"),
        type("#log_search", ""), click("#clear"), wait_message("was cleared"),
        wait("document.querySelectorAll('#lines tr').length < window.lines_before"),
        print("document.querySelectorAll('#lines tr').length"),
        go("/adm_adrbook.htm#localhost", "document.getElementById('list_info').textContent !== ''"),
        click("#new_entry"), type("#entry_first", "Dora"), type("#entry_last", "Door"),
        type("#entry_number", "0301234567"), click("#save_button"), wait("!!document.querySelector('" + dora + "')"),
        click("#new_entry"), type("#entry_first", "Sam"), type("#entry_last", "Spare"), click("#save_button"),
        wait("!!document.querySelector('" + sam + "')"),
        click(dora + "button[data-edit]"), type("#entry_company", "Doors Ltd"), click("#save_button"),
        wait("document.querySelector('" + dora + "').children[1].textContent === 'Doors Ltd'"),
        click(sam + "button[data-delete]"), wait("!document.querySelector('" + sam + "')"),
        shot(out_ + "/adrbook-1280.png"),
    }));
    ASSERT_TRUE(admin.complete) << admin.all;
    ASSERT_EQ(admin.values.size(), 3u) << admin.all;
    EXPECT_EQ(admin.values[0], "[\"40 true\"]");
    // Cleared: what is left are the lines of the requests since.
    EXPECT_GT(std::stoi(admin.values[1]), std::stoi(admin.values[2])) << admin.all;
    EXPECT_TRUE(admin.problems.empty()) << admin.all;
    const std::string shared = curl("/rest/domain/localhost/adrbook");
    EXPECT_NE(shared.find("\"first\":\"Dora\",\"last\":\"Door\",\"company\":\"Doors Ltd\""), std::string::npos) << shared;
    EXPECT_EQ(shared.find("Spare"), std::string::npos) << shared;

    const browser_run user = browse(steps({
        size(390, 844), login("40@localhost", web_40, "location.pathname === '/usr_index.htm' && document.getElementById('nav').textContent !== ''"),
        // On the phone the bar's links are behind its menu button.
        click("#nav_toggle"), click("#nav a[href=\"/usr_adrbook.htm\"]"), wait("!!document.querySelector('" + dora + "')"),
        print("document.querySelector('" + dora + "').children[4].textContent"),
        click("#new_entry"), type("#entry_first", "Evan"), type("#entry_last", "Own"), type("#entry_mobile", "0170555"),
        click("#save_button"), wait("!!document.querySelector('tr[data-entry=\"Evan Own\"] button[data-edit]')"),
        shot(out_ + "/user-adrbook-390.png"),
    }));
    ASSERT_TRUE(user.complete) << user.all;
    ASSERT_EQ(user.values.size(), 1u) << user.all;
    EXPECT_EQ(user.values[0], "\"shared\"");
    EXPECT_TRUE(user.problems.empty()) << user.all;
    const std::string own = curl("/rest/user/40@localhost/adrbook");
    EXPECT_NE(own.find("\"first\":\"Evan\",\"name\":\"Own\""), std::string::npos) << own;
}

// The configuration backup restored on the system page: a file that is no
// archive is refused with the reason and changes nothing; the backup taken
// before extension 42 was deleted brings it back, the exchange restarts
// with it and the page, reloaded, says so. Then sipp registers as 42.
TEST_F(admin_pages_sweep, the_system_page_restores_a_backup_and_the_exchange_restarts_with_it)
{
    const std::string backup = dir_ + "/backup.tar", wrong = dir_ + "/notes.tar";
    // The page's download, with a session of the administrator.
    const std::string session = exchange::web_login(data_, "admin", password_);
    ASSERT_FALSE(session.empty());
    peer::run("curl -s -b 'session=" + session + "' -o '" + backup + "' '" + url("/pbx.tar") + "'", "");
    ASSERT_NE(peer::run("tar -tf '" + backup + "'", "").out.find("pbx.xml"), std::string::npos);
    std::ofstream(wrong) << "these are notes, not an archive\n";
    curl("/rest/domain/localhost/addacc/42", "-X DELETE");
    ASSERT_EQ(curl("/rest/domain/localhost/users").find("\"42\""), std::string::npos);

    const browser_run b = browse(steps({
        size(1280, 800), admin_login(), click("#nav a[href=\"/adm_system.htm\"]"),
        wait("location.pathname === '/adm_system.htm' && document.querySelectorAll('#setting_rows tr').length > 0"),
        file("#restore_file", wrong), click("#restore_button"), wait_message("was not restored", 30),
        print("document.getElementById('message').textContent"),
        print("window.before_restore = 1"),
        file("#restore_file", backup), click("#restore_button"),
        wait("!window.before_restore && document.getElementById('message').textContent.includes('restarted')", 60),
        print("document.getElementById('message').textContent"),
        shot(out_ + "/system-restored-1280.png"),
    }));
    ASSERT_TRUE(b.complete) << b.all << pbx_->output();
    ASSERT_EQ(b.values.size(), 3u) << b.all;
    // The reason is the restore's own line: the file's first bytes are
    // read as a member's name.
    EXPECT_EQ(b.values[0].rfind("\"notes.tar was not restored: This is not a tar file", 0), 0u) << b.values[0];
    EXPECT_NE(b.values[0].find(". The configuration is unchanged.\""), std::string::npos) << b.values[0];
    EXPECT_EQ(b.values[2], "\"The configuration was restored from backup.tar and the exchange restarted with it.\"");
    EXPECT_TRUE(b.problems.empty()) << b.all;

    EXPECT_NE(curl("/rest/domain/localhost/users").find("\"42\""), std::string::npos);
    EXPECT_TRUE(exchange::sipp_registers(data_, dir_, "42", data_.passwords.at("42"), 3)) << pbx_->output();
}

// The boxes of the page's visible buttons, links of buttons, table cells,
// headings, message and navigation bar that lie beyond the viewport's
// width, or a scrolling box holds out of view (a JSON list, each its
// element and box); empty when everything stands in view.
const std::string out_of_view =
    "[...document.querySelectorAll('button, a.btn, td, th, h1, #message, #nav, #nav a, #who, input')]"
    ".filter(e => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden')"
    ".filter(e => { const r = e.getBoundingClientRect(); let box = e.parentElement;"
    "  for (; box; box = box.parentElement) { const b = box.getBoundingClientRect();"
    "    if (getComputedStyle(box).overflowX !== 'visible' && (r.left < b.left - 1 || r.right > b.right + 1)) return true; }"
    "  return r.left < -1 || r.right > innerWidth + 1; })"
    ".map(e => e.tagName + '#' + e.id + ' ' + (e.textContent || '').slice(0, 20) + ' ' + "
    "Math.round(e.getBoundingClientRect().left) + '..' + Math.round(e.getBoundingClientRect().right))"
    ".concat(document.documentElement.scrollWidth > innerWidth ? ['page ' + document.documentElement.scrollWidth] : [])";

// Before the first domain: every domain page says there is no domain yet
// and links to the domains page, where one is made; a page of a domain
// that is gone says so. Nothing offers to create accounts or anything
// else of a domain, and no script fails.
TEST_F(admin_pages_sweep, the_domain_pages_before_the_first_domain_say_so_and_link_to_the_domains_page)
{
    curl("/rest/system/domains/localhost", "-X DELETE");
    ASSERT_EQ(curl("/rest/system/domains"), "{}");
    std::vector<std::string> list = {
        size(1280, 800),
        login("admin", password_, "location.pathname === '/adm_domains.htm' && document.getElementById('nav').textContent !== ''"),
        idle()};
    const std::vector<std::string> pages = {"adm_accounts.htm", "adm_trunks.htm", "adm_dialplans.htm", "adm_adrbook.htm",
                                            "adm_calls.htm", "adm_registrations.htm", "adm_logs.htm",
                                            "adm_accounts.htm#localhost"};
    const std::string shown = "[document.querySelector('h1').textContent, document.getElementById('no_domain').textContent, "
                              "document.getElementById('domains_link').getAttribute('href'), "
                              "document.querySelectorAll('main form, main details, main table').length]";
    for (const std::string& page : pages) {
        list.push_back(go("/" + page, "!!document.getElementById('no_domain')"));
        list.push_back(idle());
        list.push_back(print(shown));
    }
    list.push_back(size(390, 844));
    list.push_back(shot(out_ + "/no-domain-390.png"));
    list.push_back(print(out_of_view));
    list.push_back(click("#domains_link"));
    list.push_back(wait("location.pathname === '/adm_domains.htm' && document.getElementById('nav').textContent !== ''"));
    list.push_back(type("#domain_name", "first.test"));
    list.push_back(click("#create_button"));
    list.push_back(wait("!!document.querySelector('tr[data-domain=\"first.test\"]')"));
    list.push_back(go("/adm_accounts.htm", "document.getElementById('domain').textContent === 'first.test'"));
    list.push_back(idle());
    const browser_run b = browse(steps(list));
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), pages.size() + 1) << b.all;
    const char* titles[] = {"Accounts", "Trunks", "Dial plans", "Address book", "Calls", "Registrations", "Logs", "Accounts"};
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string note = i + 1 < pages.size() ? "There is no domain yet." : "There is no domain localhost.";
        EXPECT_EQ(b.values[i], "[\"" + std::string(titles[i]) + "\", \"" + note +
                                   " Create one on the page Domains.\", \"/adm_domains.htm\", 0]")
            << pages[i];
    }
    EXPECT_EQ(b.values.back(), "[]");
    EXPECT_TRUE(b.problems.empty()) << b.all;
}

// Names as long as the exchange takes them: a domain of two labels of 63
// characters, an extension of a 64-digit number with a first name and a
// name of 100 characters. Longer ones are refused with the reason, on the
// server and in the page. On every page, at a desktop's and at a phone's
// width, the buttons, cells and messages stay within the viewport (long
// texts are cut), "Log out" stays on the navigation bar's row at the
// desktop's width and the bar folds behind its menu button on the phone;
// every page has the same width, and no password field shows what is
// typed into it.
TEST_F(admin_pages_sweep, long_names_are_cut_and_every_page_keeps_its_content_in_view_at_both_sizes)
{
    const std::string label63(63, 'd'), label64(64, 'd');
    const std::string long_domain = label63 + "." + label63 + ".test", number(64, '7');
    const struct {
        std::string name;
        const char* answer;
    } domains[] = {{label64 + ".test", "\"name\""}, {std::string(300, 'a'), "\"name\""}, {long_domain, "\"ok\""}};
    for (const auto& d : domains)
        EXPECT_EQ(curl("/rest/system/domains", "-X POST --data-binary '[\"" + d.name + "\"]'"), d.answer) << d.name;
    const std::string created = "-w ' %{http_code}' -X POST -H 'Content-Type: application/json' --data-binary ";
    const struct {
        std::string body;
        const char* answer;
    } accounts[] = {
        {"{\"type\":\"extensions\",\"account_ext\":\"" + std::string(120, '7') + "\"}",
         "\"error\":\"too_long\",\"account\":\"account_ext\"} 400"},
        {"{\"type\":\"extensions\",\"account_ext\":\"43\",\"first_name\":\"" + std::string(400, 'F') + "\"}",
         "\"error\":\"too_long\",\"account\":\"first_name\"} 400"},
        {"{\"type\":\"extensions\",\"account_ext\":\"" + number + "\",\"first_name\":\"" + std::string(100, 'F') +
             "\",\"last_name\":\"" + std::string(100, 'L') + "\"}",
         "{} 200"},
    };
    for (const auto& a : accounts) {
        const std::string answer = curl("/rest/domain/localhost/addacc", created + "'" + a.body + "'");
        EXPECT_NE(answer.find(a.answer), std::string::npos) << a.body.substr(0, 60) << ": " << answer;
    }
    const std::string users = curl("/rest/domain/localhost/users");
    EXPECT_NE(users.find("\"" + number + "\""), std::string::npos) << users;
    EXPECT_EQ(users.find("\"43\""), std::string::npos) << users;

    // Each page: its address, what lies out of view, the width of its
    // content, whether "Log out" and every link stand on the bar's one row
    // (or are folded away), the password fields that show their text.
    const std::string check =
        "[location.pathname, " + out_of_view + ", Math.round(document.querySelector('main').getBoundingClientRect().width), "
        "(() => { const l = document.getElementById('logout').getBoundingClientRect(), "
        "b = document.querySelector('#nav .navbar-brand').getBoundingClientRect(); "
        "return l.height === 0 || (l.top < b.bottom && l.bottom > b.top && [...document.querySelectorAll('#nav .nav-link')]"
        ".every(a => { const r = a.getBoundingClientRect(); return r.top < l.bottom && r.bottom > l.top; })); })(), "
        "[...document.querySelectorAll('input')].filter(i => /pass/.test([i.id, i.name, i.dataset.setting, "
        "i.dataset.field, i.dataset.column].join(' ')) && i.type !== 'password').map(i => i.id)]";
    const std::vector<std::string> admin_pages = {
        "adm_domains.htm", "adm_accounts.htm#localhost", "adm_accounts.htm#" + long_domain, "adm_trunks.htm#localhost",
        "adm_dialplans.htm#localhost", "adm_adrbook.htm#localhost", "adm_calls.htm#localhost",
        "adm_registrations.htm#localhost", "adm_logs.htm#localhost", "adm_system.htm", "adm_settings.htm"};
    const std::vector<std::string> user_pages = {"usr_index.htm", "usr_messages.htm", "usr_history.htm",
                                                 "usr_conferences.htm", "usr_adrbook.htm", "usr_phone.htm"};
    auto sweep = [&](const std::vector<std::string>& pages, std::vector<std::string>& list) {
        for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{390, 844}}) {
            list.push_back(size(width, height));
            for (const std::string& page : pages) {
                list.push_back(go("/" + page, "document.getElementById('nav').textContent !== ''"));
                list.push_back(idle());
                list.push_back(print(check));
            }
        }
    };
    std::vector<std::string> admin_steps = {size(1280, 800), admin_login()};
    sweep(admin_pages, admin_steps);
    const std::string row = "tr[data-account=\"" + number + "\"]";
    for (const std::string& s : {
             // The domains page checks a name before it sends it.
             size(1280, 800), go("/adm_domains.htm", "document.querySelectorAll('#domains tr').length > 0"),
             type("#domain_name", label64 + ".test"), click("#create_button"), wait_message("more than 63 characters"),
             type("#domain_name", std::string(300, 'a')), click("#create_button"),
             wait_message("more than 253 characters"), print("document.querySelectorAll('#domains tr').length"),
             go("/adm_accounts.htm#localhost", "!!document.querySelector('" + row + "')"),
             type("#search", number), wait("document.querySelectorAll('#accounts tr').length === 1"),
             print("document.getElementById('page_info').textContent"),
             click("#create_box summary"), type("#new_number", std::string(120, '7')), click("#create_button"),
             wait_message("more than 64 characters"), print(out_of_view), shot(out_ + "/accounts-long-1280.png"),
             size(390, 844), shot(out_ + "/accounts-long-390.png"), print(out_of_view),
             // The menu button opens the folded bar.
             print("[getComputedStyle(document.getElementById('nav_menu')).display, "
                   "document.getElementById('nav_toggle').getClientRects().length > 0]"),
             click("#nav_toggle"), wait("getComputedStyle(document.getElementById('nav_menu')).display !== 'none'"),
             shot(out_ + "/nav-open-390.png"), print(out_of_view),
             click("#nav a[href^=\"/adm_trunks\"]"), wait("location.pathname === '/adm_trunks.htm'"),
         })
        admin_steps.push_back(s);
    const browser_run admin = browse(steps(admin_steps));
    ASSERT_TRUE(admin.complete) << admin.all;
    const size_t swept = 2 * admin_pages.size();
    ASSERT_EQ(admin.values.size(), swept + 6) << admin.all;
    // The refused account is the only answer that was no success.
    EXPECT_TRUE(other_than(admin.problems, 400, "/addacc").empty()) << admin.all;

    std::vector<std::string> user_steps = {
        size(1280, 800), login("40@localhost", web_40, "location.pathname === '/usr_index.htm' && "
                                                        "document.getElementById('nav').textContent !== ''")};
    sweep(user_pages, user_steps);
    const browser_run user = browse(steps(user_steps));
    ASSERT_TRUE(user.complete) << user.all;
    ASSERT_EQ(user.values.size(), 2 * user_pages.size()) << user.all;
    EXPECT_TRUE(user.problems.empty()) << user.all;

    // Every page as the checks saw it: nothing out of view, no password in
    // clear, "Log out" on the row at 1280 px; the administrator's pages
    // have one width of content per size (a user's pages each their own:
    // the phone's keypad is narrow).
    auto judge = [](const std::vector<std::string>& values, size_t pages, bool one_width) {
        for (size_t i = 0; i < 2 * pages; ++i) {
            const std::string& v = values[i];
            SCOPED_TRACE((i < pages ? "1280 px " : "390 px ") + v.substr(0, v.find(',')));
            EXPECT_NE(v.find(", [], "), std::string::npos) << v;
            EXPECT_EQ(v.substr(v.size() - 5), ", []]") << v;
            EXPECT_NE(v.find(", true, ["), std::string::npos) << v;
            const auto width = [](const std::string& w) {
                const size_t at = w.find(", [], ");
                return at == std::string::npos ? std::string() : w.substr(at + 6, w.find(',', at + 6) - at - 6);
            };
            if (one_width)
                EXPECT_EQ(width(v), width(values[i < pages ? 0 : pages])) << v;
        }
    };
    judge(admin.values, admin_pages.size(), true);
    judge(user.values, user_pages.size(), false);
    EXPECT_EQ(admin.values[swept], "2");
    EXPECT_EQ(admin.values[swept + 1], "\"1 account, page 1 of 1\"");
    for (const size_t i : {swept + 2, swept + 3, swept + 5})
        EXPECT_EQ(admin.values[i], "[]") << i;
    EXPECT_EQ(admin.values[swept + 4], "[\"none\", true]");
}

// 40 calls 42 and gives up while 42's phone rings: 42's call history
// lists the call as missed (marked until read) with no talk time, and the
// domain's calls page as not answered.
TEST_F(admin_pages_sweep, a_call_given_up_while_ringing_is_missed_in_the_history_and_not_answered_in_the_calls)
{
    curl("/rest/domain/localhost/user_settings/42",
         "-X POST -H 'Content-Type: application/json' --data-binary '{\"web_pass\":\"web-42-fixture\"}'");
    const int port_42 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(phone_registers("42", port_42)) << exchange::read_file(dir_ + "/reg-42.txt");
    peer::process rung(sipp("hunt-member-cancelled.xml", port_42, "42-rung.txt"));
    peer::process caller(sipp("caller-cancels.xml -inf " +
                                  exchange::register_users(dir_, "40", data_.passwords.at("40"), "") + " -s 42 -d 2000",
                              net_test::free_port(SOCK_DGRAM), "40-gives-up.txt"));
    ASSERT_TRUE(caller.wait(30000) && caller.exited_cleanly())
        << exchange::read_file(dir_ + "/40-gives-up.txt") << pbx_->output();
    EXPECT_TRUE(rung.wait(10000) && rung.exited_cleanly()) << exchange::read_file(dir_ + "/42-rung.txt");

    const std::string history =
        "[...document.querySelectorAll('#calls tr')].map(r => [r.dataset.kind, r.className, "
        "...[...r.children].slice(0, 4).map(c => c.textContent)].join('|'))";
    const auto user_history = [&](const std::string& name, const std::string& password) {
        return browse(steps({
            size(1280, 800),
            login(name + "@localhost", password, "location.pathname === '/usr_index.htm' && "
                                                 "document.getElementById('nav').textContent !== ''"),
            go("/usr_history.htm", "document.querySelectorAll('#calls tr').length > 0"), idle(), print(history),
            print("document.getElementById('page_info').textContent"), shot(out_ + "/history-" + name + "-1280.png"),
        }));
    };
    const browser_run called = user_history("42", "web-42-fixture");
    ASSERT_TRUE(called.complete) << called.all;
    ASSERT_EQ(called.values.size(), 2u) << called.all;
    const std::string row = called.values[0];
    EXPECT_EQ(row.rfind("[\"missed|table-warning|missed|40|", 0), 0u) << row;
    EXPECT_EQ(row.substr(row.size() - 3), "|\"]") << "a talk time: " << row;
    EXPECT_EQ(called.values[1], "\"1 call, page 1 of 1\"");
    EXPECT_TRUE(called.problems.empty()) << called.all;

    const browser_run calls = browse(steps({
        size(1280, 800), admin_login(),
        go("/adm_calls.htm#localhost", "document.querySelectorAll('#cdrs tr').length > 0"), idle(),
        print("[...document.querySelectorAll('#cdrs tr')].map(r => [...r.children].slice(1, 4).map(c => c.textContent).join('|'))"),
        print("document.getElementById('page_info').textContent"),
    }));
    ASSERT_TRUE(calls.complete) << calls.all;
    ASSERT_EQ(calls.values.size(), 2u) << calls.all;
    EXPECT_EQ(calls.values[0], "[\"40 (40@localhost)|42 (42@localhost)|not answered\"]");
    EXPECT_EQ(calls.values[1], "\"1 call, page 1 of 1\"");
    EXPECT_TRUE(calls.problems.empty()) << calls.all;
}

// Every page of the administrator and of a user, at a desktop's and at a
// phone's size, loads without a console error or a failed request (their
// screenshots are in the test's output folder); the pages' texts come from
// the dictionary in the session's language, English where it has none. In a user's session every
// administrator's page leads back to the user's own page, and the
// administrator's resources answer 403.
TEST_F(admin_pages_sweep, every_page_loads_cleanly_at_both_sizes_and_a_user_reaches_no_administrator_page)
{
    const std::vector<std::string> admin_pages = {
        "adm_domains.htm",       "adm_accounts.htm#localhost", "adm_trunks.htm#localhost",
        "adm_dialplans.htm#localhost", "adm_adrbook.htm#localhost", "adm_calls.htm#localhost",
        "adm_registrations.htm#localhost", "adm_logs.htm#localhost", "adm_system.htm", "adm_settings.htm"};
    const std::vector<std::string> user_pages = {"usr_index.htm",       "usr_messages.htm", "usr_history.htm",
                                                 "usr_conferences.htm", "usr_adrbook.htm",  "usr_phone.htm"};
    auto sweep = [&](const std::vector<std::string>& pages) {
        std::vector<std::string> list;
        for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{390, 844}}) {
            list.push_back(size(width, height));
            for (const std::string& page : pages) {
                const std::string name = page.substr(0, page.find('.'));
                list.push_back(go("/" + page, "document.getElementById('nav').textContent !== ''"));
                list.push_back(idle());
                list.push_back(shot(out_ + "/" + name + "-" + std::to_string(width) + ".png"));
            }
        }
        return list;
    };
    std::vector<std::string> admin_steps = {admin_login()};
    for (const std::string& s : sweep(admin_pages))
        admin_steps.push_back(s);
    // In German, as far as the dictionary has German texts.
    admin_steps.push_back(print("fetch('/rest/system/session', {method: 'POST', body: JSON.stringify({name: 'lang', "
                                "value: 'de'})}).then(r => r.status)"));
    admin_steps.push_back(go("/adm_domains.htm", "document.getElementById('nav').textContent !== ''"));
    admin_steps.push_back(print("[document.title, document.querySelector('h1').textContent, "
                                "document.querySelector('#nav a[href^=\"/adm_accounts\"]').textContent, "
                                "document.getElementById('create_button').textContent]"));
    const browser_run admin = browse(steps(admin_steps));
    ASSERT_TRUE(admin.complete) << admin.all;
    EXPECT_TRUE(admin.problems.empty()) << admin.all;
    ASSERT_EQ(admin.values.size(), 2u) << admin.all;
    EXPECT_EQ(admin.values[1], "[\"Dom\\u00e4nen\", \"Dom\\u00e4nen\", \"Nebenstellen\", \"Create domain\"]");

    std::vector<std::string> user_steps = {login("40@localhost", web_40, "location.pathname === '/usr_index.htm' && document.getElementById('nav').textContent !== ''")};
    for (const std::string& s : sweep(user_pages))
        user_steps.push_back(s);
    // A domain without conference rooms: the room list holds only its
    // placeholder, from the dictionary, and nothing can be booked.
    user_steps.push_back(go("/usr_conferences.htm", "document.getElementById('conf_room').options.length > 0"));
    user_steps.push_back(print("[document.getElementById('conf_room').textContent, "
                               "document.getElementById('book_button').disabled]"));
    for (const std::string& page : admin_pages)
        user_steps.push_back(go("/" + page, "location.pathname === '/usr_index.htm'"));
    const std::vector<std::string> refused = {"system/domains", "system/config", "system/certs", "system/log",
                                              "domain/localhost/log", "domain/localhost/cdrs",
                                              "domain/localhost/registrations", "domain/localhost/adrbook",
                                              "domain/localhost/domain_trunks", "domain/localhost/calls"};
    std::string fetches;
    for (const std::string& r : refused)
        fetches += (fetches.empty() ? "" : ",") + ("fetch('/rest/" + r + "', {method: '") +
                   (r == "system/config" ? "POST', body: '{}'" : "GET'") + "}).then(r => r.status)";
    user_steps.push_back(print("Promise.all([" + fetches + "])"));
    const browser_run user = browse(steps(user_steps));
    ASSERT_TRUE(user.complete) << user.all;
    ASSERT_EQ(user.values.size(), 2u) << user.all;
    EXPECT_EQ(user.values[0], "[\"No conference room\", true]");
    EXPECT_EQ(user.values[1], "[403, 403, 403, 403, 403, 403, 403, 403, 403, 403]") << user.all;
    std::vector<std::string> problems = user.problems;
    for (const std::string& r : refused)
        problems = other_than(problems, 403, "/rest/" + r);
    EXPECT_TRUE(problems.empty()) << user.all;
}

} // namespace admin_pages_program_test_cpp
