// The list forms against the running exchange: curl posts the selections
// in sessions logged in as the login page does, the main administrator's
// (with the password of the first start) and extension 40's; a phone of 40 registers
// with its MAC address through sipp; headless chromium logs in through the
// login page and reads the accounts back on the accounts page. The tables
// read back after the exchange stopped show what each selection reached:
// the user's posts reach only his own address-book entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "accounts/account_list.h"
#include "accounts/account_phones.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "rest/web_answers.h"
#include "support/exchange_fixture.h"
#include "support/page_browser.h"
#include "support/run_peer.h"

namespace list_selection_exchange_test_cpp {

namespace {

using exchange::detail::text;

class list_selection_exchange : public exchange::data_test {
protected:
    list_selection_exchange() : data_test("pbx_lists") {}

    std::string curl(const std::string& options, const std::string& path)
    {
        return peer::run("exec curl -s -D - --max-time 10 -H 'Host: localhost' " + options + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }

    // The cookie option of a login as the login page makes it; empty (and
    // a failure) when it did not log in.
    std::string login(const std::string& name, const std::string& password)
    {
        std::string answer;
        const std::string id = exchange::web_login(data_, name, password, &answer);
        if (id.empty()) {
            ADD_FAILURE() << "no session for " << name << ":\n" << answer.substr(0, 600);
            return "";
        }
        return "-b 'session=" + id + "' ";
    }

    std::string ids_file() const { return data_.root + "/ids.txt"; }
};

// The account of the name in the domain (the data's extensions 40 to 42).
int32_t account_named(int32_t domain, const char* name)
{
    const int32_t alias = pbx::tables::user_alias.find2("name", text(name), "domain", pbx::shared_string(domain));
    return alias ? pbx::tables::user_alias.get(alias, "user").to_int() : 0;
}

int32_t add_entry(int32_t domain, int32_t user)
{
    pbx::table& book = pbx::tables::adrbook;
    const int32_t row = book.create(false);
    book.set(row, "domain", pbx::shared_string(domain), false, false);
    book.set(row, "user", user ? pbx::shared_string(user) : pbx::shared_string(), false, false);
    book.set(row, "name", text("entry"), false, false);
    book.set(row, "type", text(""), true, false);
    return row;
}

int32_t add_trunk(int32_t domain, const char* name)
{
    pbx::table& trunks = pbx::tables::trunks;
    const int32_t trunk = trunks.create(false);
    trunks.set(trunk, "domain", pbx::shared_string(domain), false, false);
    trunks.set(trunk, "dis", text("false"), false, false);
    trunks.set(trunk, "name", text(name), true, false);
    return trunk;
}

const char* const phone_mac = "0004F2A1B2C3";

} // namespace

TEST_F(list_selection_exchange, administrator_and_user_posts_change_what_their_rights_reach)
{
    const std::string web_password = exchange::random_password() + "#7Wp";
    const std::string phone_password = exchange::random_password();
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        const int32_t own = tables::domains.find("name", text("localhost"));
        const int32_t a40 = account_named(own, "40"), a41 = account_named(own, "41"), a42 = account_named(own, "42");
        if (own <= 0 || a40 <= 0 || a41 <= 0 || a42 <= 0)
            return 1;
        const int32_t trunk = add_trunk(own, "carrier"), users_trunk = add_trunk(own, "second");
        const int32_t e40 = add_entry(own, a40), e41 = add_entry(own, a41), shared = add_entry(own, 0);
        const int32_t own_entry = add_entry(own, a40), colleagues_entry = add_entry(own, a41);
        std::ofstream(ids_file()) << a40 << " " << a41 << " " << a42 << " " << trunk << " " << e40 << " " << e41
                                  << " " << shared << " " << users_trunk << " " << own_entry << " "
                                  << colleagues_entry << "\n";
        if (!set_account_setting(a40, shared_string("web_pass"), text(web_password)) ||
            !set_account_setting(a41, shared_string("dnd"), shared_string("true")) ||
            !set_account_setting(a40, shared_string("dnd"), shared_string("true")) ||
            !set_account_setting(a40, shared_string("first_name"), shared_string("Forty")))
            return 2;
        const int32_t root = tables::admins.create(false);
        tables::admins.set(root, "name", text("root"), false, false);
        tables::admins.set(root, "password", text("root-pw"), true, false);
        // 40's phone, new to the exchange: no vendor known, no configuration
        // check asked for yet.
        if (!set_account_phones(a40, own, {text(phone_mac)}))
            return 3;
        const int32_t phone = tables::macs.find("adr", text(phone_mac));
        tables::macs.set(phone, "pass", text(phone_password), false, false);
        tables::macs.set(phone, "check-sync", shared_string(), true, false);
        ctrl_write_setting(ctrl_find_setting(shared_string("pnp_after")), shared_string("7"));
        ctrl_save_settings();
        return 0;
    }));
    int32_t a40 = 0, a41 = 0, a42 = 0, trunk = 0, e40 = 0, e41 = 0, shared = 0, users_trunk = 0, own_entry = 0,
            colleagues_entry = 0;
    std::ifstream(ids_file()) >> a40 >> a41 >> a42 >> trunk >> e40 >> e41 >> shared >> users_trunk >> own_entry >>
        colleagues_entry;
    ASSERT_GT(colleagues_entry, 0);
    const std::string t = std::to_string(trunk);

    std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string admin_password = rest_test::initial_admin(pbx.output()).substr(6);
    ASSERT_FALSE(admin_password.empty()) << pbx.output();

    // Extension 40's own session: the account and trunk selections are
    // not his to make, the address book only for his own entry.
    const std::string user = login("40@localhost", web_password);
    ASSERT_FALSE(user.empty()) << pbx.output();
    for (const std::string& post :
         {std::string("-d delete_selected=1 -d accounts=41"), std::string("-d disable_selected=1 -d accounts=41"),
          std::string("-d acc_action=reset_dnd -d accounts=41"), "-d disable_trunks=1 -d trunk=" + std::to_string(users_trunk),
          "-d white_list=1 -d adrbook=" + std::to_string(colleagues_entry),
          "-d delete_address=1 -d sel_" + std::to_string(shared) + "=on",
          "-d white_list=1 -d adrbook=" + std::to_string(own_entry)}) {
        const std::string answer = curl(user + post, "/helplinks.txt");
        EXPECT_NE(answer.find("HTTP/1.1 200 "), std::string::npos) << post << "\n" << answer;
    }

    // A system administrator through the administrators' form login, which
    // gives the session the domain of the host name. (The main
    // administrator's session from the login page has no domain until one
    // is chosen.)
    const std::string admin_login = curl("", "/x.htm?page=helplinks.txt&username=root&password=root-pw");
    const std::string admin_session = exchange::session_cookie_of(admin_login);
    ASSERT_FALSE(admin_session.empty()) << admin_login;
    const std::string admin = "-b 'session=" + admin_session + "' ";
    for (const std::string& post :
         {std::string("-d disable_selected=1 -d 'accounts=42  nobody'"), "-d disable_trunks=1 -d trunk=" + t,
          "-d black_list=1 -d adrbook=" + std::to_string(e41), "-d delete_address=1 -d sel_" + std::to_string(e40) + "=on",
          "-d white_list=1 -d sel_" + std::to_string(shared) + "=on -d adrbook=",
          std::string("-d acc_action=reset_dnd -d accounts=40")}) {
        const std::string answer = curl(admin + post, "/helplinks.txt");
        EXPECT_NE(answer.find("HTTP/1.1 200 "), std::string::npos) << post << "\n" << answer;
    }

    // 40's phone registers under its MAC address: the registration asks it
    // to load its configuration and opens 40 for plug and play for the
    // minutes of "pnp_after".
    EXPECT_TRUE(exchange::registers(data_, dir_, "40", phone_password, phone_mac)) << pbx.output();

    // The pages after the selections, in one browser: the main
    // administrator logs in through the login page, every account is on
    // the accounts page and only 42 is disabled, 40's settings form opens;
    // then 40 logs in and his settings page shows his name.
    const std::string base = "http://127.0.0.1:" + std::to_string(data_.http);
    const browser::run b = browser::browse(
        "[" + browser::login_steps(base, "admin", admin_password, "location.pathname === '/adm_domains.htm'") + ","
        "[\"go\",\"" + base + "/adm_accounts.htm#localhost\"],"
        "[\"wait\",\"document.querySelectorAll('#accounts tr').length > 0\",10],"
        "[\"print\",\"[...document.querySelectorAll('#accounts tr')].map(r => r.dataset.account).join(' ')\"],"
        "[\"print\",\"fetch('/rest/domain/localhost/users').then(r => r.json())"
        ".then(l => l.filter(a => a.disabled).map(a => a.name).join(' '))\"],"
        "[\"click\",\"tr[data-account=\\\"40\\\"] button[data-edit]\"],"
        "[\"wait\",\"!document.getElementById('edit').hidden\",10],"
        "[\"print\",\"document.getElementById('edit_first_name').value\"],"
        "[\"print\",\"fetch('/rest/system/session', {method: 'POST', headers: {'Content-Type': 'application/json'},"
        " body: JSON.stringify({name: 'delete'})}).then(r => r.status)\"]," +
        browser::login_steps(base, "40@localhost", web_password,
                             "location.pathname === '/usr_index.htm' && document.getElementById('first_name').value !== ''") +
        ",[\"print\",\"document.getElementById('first_name').value\"]]");
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 5u) << b.all;
    EXPECT_EQ(b.values[0], "\"40 41 42 800\"");
    EXPECT_EQ(b.values[1], "\"42\"");
    EXPECT_EQ(b.values[2], "\"Forty\"");
    EXPECT_EQ(b.values[3], "200");
    EXPECT_EQ(b.values[4], "\"Forty\"");
    EXPECT_TRUE(b.problems.empty()) << b.all;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    const std::string state_file = data_.root + "/state.txt";
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        std::ofstream out(state_file);
        const table& users = tables::users;
        const table& book = tables::adrbook;
        auto type_of = [&](int32_t row) {
            return book.exists(row) ? std::string(view_of(book.get(row, "type"))) : std::string("gone");
        };
        out << "40:" << view_of(get_account_setting(a40, shared_string("dnd"))) << " 41:" << users.exists(a41) << view_of(users.get(a41, "disabled"))
            << view_of(get_account_setting(a41, shared_string("dnd"))) << " 42:" << view_of(users.get(a42, "disabled"))
            << " trunk:" << view_of(tables::trunks.get(trunk, "dis"))
            << " second:" << view_of(tables::trunks.get(users_trunk, "dis")) << " e40:" << type_of(e40)
            << " e41:" << type_of(e41) << " shared:" << type_of(shared) << " own:" << type_of(own_entry)
            << " colleague's:" << type_of(colleagues_entry) << "\n";
        const int64_t left =
            provisioning_seconds_left(get_account_setting(a40, shared_string("pnp_open")), ticks_now());
        out << "pnp:" << (left > 6 * 60 && left <= 7 * 60 ? "7 minutes" : std::to_string(left)) << "\n";
        const int32_t phone = tables::macs.find("adr", text(phone_mac));
        out << "check-sync:" << view_of(tables::macs.get(phone, "check-sync")) << "\n";
        return 0;
    }));
    EXPECT_EQ(exchange::read_file(state_file),
              "40:false 41:1true 42:true trunk:true second:false e40:gone e41:black shared: own:white colleague's:\n"
              "pnp:7 minutes\n"
              "check-sync:true\n")
        << pbx.output();
}

} // namespace list_selection_exchange_test_cpp
