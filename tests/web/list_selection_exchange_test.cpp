// The list forms against the running exchange: curl posts the selections
// in sessions logged in as the login page does, the main administrator's
// (with the password of the first start, once it has chosen the domain)
// and extension 40's; a phone of 40 registers with its MAC address
// through sipp; headless chromium logs in through the login page and reads
// the accounts back on the accounts page, then 40 logs in and books,
// deletes and downloads conferences on his conferences page (python3 reads
// the downloaded invitation). The tables read back after the exchange
// stopped show what each selection reached: the user's posts reach only
// his own address-book entry.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "accounts/account_creation.h"
#include "accounts/account_list.h"
#include "accounts/account_phones.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/table_registry.h"
#include "pages_fixture.h"
#include "rest/web_answers.h"
#include "support/exchange_fixture.h"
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

    // The cookie option of a login as the login page makes it, with the
    // Origin that the browser gives the forms of the exchange's own pages;
    // empty (and a failure) when it did not log in.
    std::string login(const std::string& name, const std::string& password)
    {
        std::string answer;
        const std::string id = exchange::web_login(data_, name, password, &answer);
        if (id.empty()) {
            ADD_FAILURE() << "no session for " << name << ":\n" << answer.substr(0, 600);
            return "";
        }
        return "-H 'Origin: http://localhost' -b 'session=" + id + "' ";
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

// An account of the type named name in the domain, with its type row;
// 0 when it was not made.
int32_t add_account(int32_t domain, const char* type, const char* name)
{
    using namespace pbx;
    if (!is_table_name(text(type)))
        return 0;
    const int32_t account = create_user(domain, 0, {text(name)}, text(type), true, false).to_int();
    if (account > 0)
        tables::users.set(account, "id", shared_string(find_table(text(type)).create(true)), true, false);
    return account;
}

// A room of the domain for booked conferences, with a name that HTML
// and the calendar file must carry as it is.
bool add_conference_room(int32_t domain)
{
    using namespace pbx;
    const int32_t room = add_account(domain, "conferences", "88");
    if (room <= 0)
        return false;
    const int32_t row = tables::users.get(room, "id").to_int();
    tables::conferences.set(row, "type", text("scheduled"), false, false);
    tables::conferences.set(row, "name", text("Board \"A\" <1>"), true, false);
    return true;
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
        const int32_t a43 = add_account(own, "extensions", "43");
        std::ofstream(ids_file()) << a40 << " " << a41 << " " << a42 << " " << trunk << " " << e40 << " " << e41
                                  << " " << shared << " " << users_trunk << " " << own_entry << " "
                                  << colleagues_entry << " " << a43 << "\n";
        if (!set_account_setting(a40, shared_string("web_pass"), text(web_password)) ||
            !set_account_setting(a41, shared_string("dnd"), shared_string("true")) ||
            !set_account_setting(a40, shared_string("dnd"), shared_string("true")) ||
            !set_account_setting(a40, shared_string("first_name"), shared_string("Forty")))
            return 2;
        if (!add_conference_room(own))
            return 4;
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
            colleagues_entry = 0, a43 = 0;
    std::ifstream(ids_file()) >> a40 >> a41 >> a42 >> trunk >> e40 >> e41 >> shared >> users_trunk >> own_entry >>
        colleagues_entry >> a43;
    ASSERT_GT(a43, 0);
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

    // The main administrator's session from the login page works on no
    // domain: its selection reaches nobody (41 stays enabled) until the
    // session has chosen the domain.
    const std::string admin = login("admin", admin_password);
    ASSERT_FALSE(admin.empty()) << pbx.output();
    for (const std::string& post :
         {std::string("-d disable_selected=1 -d accounts=41"), std::string("-d gotodomain=localhost")}) {
        const std::string answer = curl(admin + post, "/helplinks.txt");
        EXPECT_NE(answer.find("HTTP/1.1 200 "), std::string::npos) << post << "\n" << answer;
    }
    const std::string chosen = rest_test::body_of(curl(admin, "/rest/system/session"));
    EXPECT_EQ(rest_test::python_json(chosen, "print(d[\"type\"], d[\"cdomain\"], end=\"\")"), "admin localhost")
        << chosen;
    for (const std::string& post :
         {std::string("-d disable_selected=1 -d 'accounts=42  nobody'"),
          std::string("-d delete_selected=1 -d accounts=43"), "-d disable_trunks=1 -d trunk=" + t,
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
    // then 40 logs in and his settings page shows his name. On his
    // conferences page he books two conferences in the domain's room next
    // year, deletes the second and downloads the invitation of the first.
    namespace pf = pages_fixture;
    const std::string base = "http://127.0.0.1:" + std::to_string(data_.http);
    const std::string downloads = dir_ + "/downloads";
    std::filesystem::create_directories(downloads);
    const std::time_t now = std::time(nullptr);
    const std::string date = std::to_string(std::gmtime(&now)->tm_year + 1901) + "-05-04";
    auto booking = [&](const std::string& name, const std::string& start, const std::string& end) {
        return pf::type("#conf_name", name) + "," + pf::choose("#conf_date", date) + "," +
               pf::choose("#conf_start", start) + "," + pf::choose("#conf_end", end) + "," + pf::click("#book_button");
    };
    const std::string rows = "[...document.querySelectorAll('tr[data-booking]')]";
    const std::string conferences = pf::click("#nav a[href=\"/usr_conferences.htm\"]") + "," +
        pf::wait("document.querySelector('#conf_room option')?.value === '88' && "
                 "document.getElementById('bookings').children.length > 0") + "," +
        pf::print("document.querySelector('#conf_room option').textContent") + "," +
        booking("Weekly \"sync\" <1>", "10:00", "11:00") + "," + pf::wait_message("was booked") + "," +
        booking("Spare", "12:00", "13:00") + "," + pf::wait(rows + ".length === 2") + "," +
        pf::print(rows + ".map(r => [0, 1, 2].map(c => r.children[c].textContent).join('|'))") + "," +
        pf::click("tr[data-booking]:nth-child(2) button[data-delete]") + "," + pf::wait(rows + ".length === 1") + "," +
        pf::downloads(downloads) + "," + pf::click("tr[data-booking] button[data-invitation]") + "," +
        pf::downloaded(1) + "," + pf::print("document.querySelector('tr[data-booking]').dataset.booking");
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
        ",[\"print\",\"document.getElementById('first_name').value\"]," + conferences + "]");
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 9u) << b.all;
    EXPECT_EQ(b.values[0], "\"40 41 42 88 800\"");
    EXPECT_EQ(b.values[1], "\"42\"");
    EXPECT_EQ(b.values[2], "\"Forty\"");
    EXPECT_EQ(b.values[3], "200");
    EXPECT_EQ(b.values[4], "\"Forty\"");
    EXPECT_EQ(b.values[5], "\"Board \\\"A\\\" <1> (88)\"");
    const std::string day = date.substr(5, 2) + "/" + date.substr(8, 2) + "/" + date.substr(0, 4);
    EXPECT_EQ(b.values[6],
              "[\"Weekly \\\"sync\\\" <1>|88|" + day + " 10:00:00\", \"Spare|88|" + day + " 12:00:00\"]");
    const std::string kept = b.values[8].substr(1, b.values[8].size() - 2);
    EXPECT_EQ(b.values[7], "[\"conference-" + kept + ".ics\"]");
    EXPECT_TRUE(b.problems.empty()) << b.all;

    // The invitation as the browser saved it: lines ended by CR LF, the
    // calendar's head, and python3-icalendar reads the one-hour event.
    const std::string ics = exchange::read_file(downloads + "/conference-" + kept + ".ics");
    EXPECT_EQ(ics.rfind("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n", 0), 0u) << ics;
    EXPECT_NE(ics.find("\r\nMETHOD:PUBLISH\r\n"), std::string::npos) << ics;
    EXPECT_EQ(std::regex_replace(ics, std::regex("\r\n"), "").find('\n'), std::string::npos) << ics;
    const std::string read =
        peer::run("timeout 60 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/apps/peers/ics_parse.py", ics).out;
    EXPECT_EQ(rest_test::python_json(read, "e = d[\"events\"][0]\n"
                                           "print(d[\"method\"], len(d[\"events\"]), e[\"summary\"], "
                                           "int(e[\"end\"]) - int(e[\"start\"]), end=\"\")"),
              "PUBLISH 1 Weekly \"sync\" <1> 3600")
        << read;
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
            << " 43:" << users.exists(a43)
            << " trunk:" << view_of(tables::trunks.get(trunk, "dis"))
            << " second:" << view_of(tables::trunks.get(users_trunk, "dis")) << " e40:" << type_of(e40)
            << " e41:" << type_of(e41) << " shared:" << type_of(shared) << " own:" << type_of(own_entry)
            << " colleague's:" << type_of(colleagues_entry) << "\n";
        const int64_t left =
            provisioning_seconds_left(get_account_setting(a40, shared_string("pnp_open")), ticks_now());
        out << "pnp:" << (left > 6 * 60 && left <= 7 * 60 ? "7 minutes" : std::to_string(left)) << "\n";
        const int32_t phone = tables::macs.find("adr", text(phone_mac));
        out << "check-sync:" << view_of(tables::macs.get(phone, "check-sync")) << "\n";
        for (const int32_t row : tables::schedules.list_all())
            out << "booked:" << view_of(tables::schedules.get(row, "name")) << " by "
                << (tables::schedules.get(row, "moderator").to_int() == a40 ? "40" : "another") << "\n";
        return 0;
    }));
    EXPECT_EQ(exchange::read_file(state_file),
              "40:false 41:1true 42:true 43:0 trunk:true second:false e40:gone e41:black shared: own:white "
              "colleague's:\n"
              "pnp:7 minutes\n"
              "check-sync:true\n"
              "booked:Weekly \"sync\" <1> by 40\n")
        << pbx.output();
}

} // namespace list_selection_exchange_test_cpp
