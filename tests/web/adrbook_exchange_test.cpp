// The address-book and account imports in the running exchange: python's
// csv.writer writes the files, curl posts them: the built-in administrator
// (with the password of the first start) to the REST account import, and
// in its session from the login page, once that has chosen the domain, to
// the new-account form ("csv" and "csv1") and to the address-book import;
// extension 40 to the address-book import of its own book. sipp registers
// the imported extensions with the imported passwords; the address books
// are read back through the REST resources the pages use, on the address
// book pages in headless chromium and, after the exchange stopped, from
// the tables.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "pages_fixture.h"
#include "rest/web_answers.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace adrbook_exchange_test_cpp {

namespace {

class adrbook_exchange : public exchange::data_test {
protected:
    adrbook_exchange() : data_test("pbx_adrbook") {}

    std::string curl(const std::string& options, const std::string& path)
    {
        return peer::run("exec curl -s -D - --max-time 10 -H 'Host: localhost' " + options + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }
    bool registers(const std::string& number, const std::string& password)
    {
        return exchange::registers(data_, dir_, number, password);
    }
    std::map<std::string, std::string> passwords_of(const std::string& file) const
    {
        std::map<std::string, std::string> out;
        std::ifstream in(dir_ + "/" + file);
        std::string number, password;
        while (in >> number >> password)
            out[number] = password;
        return out;
    }
};

} // namespace

TEST_F(adrbook_exchange, imports_reach_the_right_books_and_accounts_register)
{
    ASSERT_TRUE(peer::run("python3 " + std::string(PBX_SOURCE_DIR) + "/tests/web/adrbook_exchange_peer.py " + dir_, "").ok);
    const std::string web_password = exchange::random_password() + "#7Wp";
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        const int32_t forty = pbx::find_account(pbx::find_domain(pbx::shared_string("localhost")), pbx::shared_string("40"));
        return pbx::set_account_setting(forty, pbx::shared_string("web_pass"), exchange::detail::text(web_password)) ? 0 : 1;
    }));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string output = pbx.output();
    const std::string said = "initial admin password: ";
    const size_t at = output.find(said);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string admin_password = output.substr(at + said.size(), output.find('\n', at) - at - said.size());

    // The accounts through the account form's REST call.
    const std::string made = curl("-u 'admin:" + admin_password +
                                      "' -X POST -H 'Content-Type: application/json' --data-binary @" + dir_ +
                                      "/accounts.json",
                                  "/rest/domain/localhost/addacc");
    EXPECT_NE(made.find(" 200 "), std::string::npos) << made;
    const std::map<std::string, std::string> passwords = passwords_of("passwords.txt");
    ASSERT_EQ(passwords.size(), 3u);
    for (const auto& [number, password] : passwords) {
        EXPECT_TRUE(registers(number, password)) << number;
        EXPECT_FALSE(registers(number, password + "x")) << number;
    }

    // The shared book from the administrator's session, which first
    // chooses the domain.
    const std::string admin_session = exchange::web_login(data_, "admin", admin_password);
    ASSERT_FALSE(admin_session.empty());
    // The forms of the exchange's own pages, as the browser's Origin says.
    const std::string admin = "-H 'Origin: http://localhost' -b 'session=" + admin_session + "' ";
    EXPECT_NE(curl(admin + "--data gotodomain=localhost", "/helplinks.txt").find(" 200 "), std::string::npos);
    const std::string shared_answer =
        curl(admin + "--data loadadrbook=1 --data mode=domain --data-urlencode csv@" + dir_ + "/shared.csv",
             "/helplinks.txt");
    EXPECT_NE(shared_answer.find(" 200 "), std::string::npos) << shared_answer;

    // The new-account form: the empty type imports "csv", "modify" updates
    // from "csv1". The accounts register with the passwords of the files;
    // 504's old password no longer does.
    const std::string form_import = curl(admin + "--data addacc=1 --data type= --data-urlencode csv@" + dir_ +
                                             "/form_accounts.csv",
                                         "/helplinks.txt");
    EXPECT_NE(form_import.find(" 200 "), std::string::npos) << form_import;
    const std::map<std::string, std::string> form_passwords = passwords_of("form_passwords.txt");
    ASSERT_EQ(form_passwords.size(), 3u);
    for (const auto& [number, password] : form_passwords)
        EXPECT_TRUE(registers(number, password)) << number << "\n" << pbx.output();
    // The fields as python's csv.reader reads them from the file.
    const std::string read_back = peer::run("/usr/bin/python3 -c 'import csv,sys; "
                                            "print(list(csv.reader(open(sys.argv[1], newline=\"\")))[2][3], end=\"\")' " +
                                                dir_ + "/form_accounts.csv",
                                            "")
                                      .out;
    const std::string settings =
        rest_test::body_of(curl("-u 'admin:" + admin_password + "'", "/rest/domain/localhost/user_settings/505"));
    EXPECT_EQ(rest_test::python_json(settings, "print(d[\"first_name\"], end=\"\")"), read_back) << settings;
    EXPECT_EQ(read_back, "Sales, \"East\"\nfloor 2");
    const std::string form_update = curl(admin + "--data addacc=1 --data type=modify --data-urlencode csv1@" + dir_ +
                                             "/update.csv",
                                         "/helplinks.txt");
    EXPECT_NE(form_update.find(" 200 "), std::string::npos) << form_update;
    EXPECT_TRUE(registers("504", exchange::read_file(dir_ + "/new_password.txt")));
    EXPECT_FALSE(registers("504", form_passwords.at("504")));

    // Extension 40 asks for the domain's book and fills its own.
    const std::string forty = exchange::web_login(data_, "40@localhost", web_password);
    ASSERT_FALSE(forty.empty());
    const std::string personal_answer =
        curl("-H 'Origin: http://localhost' -b 'session=" + forty + "' --data loadadrbook=1 --data mode=domain --data-urlencode csv@" + dir_ +
                 "/personal.csv",
             "/helplinks.txt");
    EXPECT_NE(personal_answer.find(" 200 "), std::string::npos) << personal_answer;

    // The books as the pages read them: the shared one for the
    // administrator, 40's own for 40.
    const std::string shared_list =
        rest_test::body_of(curl("-u 'admin:" + admin_password + "'", "/rest/domain/localhost/adrbook"));
    EXPECT_EQ(rest_test::python_json(shared_list, "print(sorted(e[\"last\"] for e in d), end=\"\")"),
              "['Dee', 'Eck', 'Kay', 'Lee', 'Multi\\nline']")
        << shared_list;
    const std::string own_list = rest_test::body_of(curl("-b 'session=" + forty + "'", "/rest/user/40@localhost/adrbook"));
    EXPECT_EQ(rest_test::python_json(own_list, "print(d[\"total\"], sorted(e[\"name\"] for e in d[\"data\"] if e[\"write\"]), "
                                               "end=\"\")"),
              "7 ['Fox', 'Gray; Jr.']")
        << own_list;

    // The address-book pages in one browser: the administrator logs in on
    // the login page and the domain's page lists the shared entries; then
    // 40 logs in and his page lists his own entries beside the shared ones.
    namespace pf = pages_fixture;
    const std::string base = "http://127.0.0.1:" + std::to_string(data_.http);
    const std::string entries = "[...document.querySelectorAll('#entries tr[data-entry]')]";
    const browser::run b = browser::browse(pf::steps({
        browser::login_steps(base, "admin", admin_password, "location.pathname === '/adm_domains.htm'"),
        "[\"go\"," + pf::quoted(base + "/adm_adrbook.htm#localhost") + "]",
        pf::wait(entries + ".length === 5"),
        pf::print(entries + ".map(r => r.dataset.entry).sort()"),
        pf::click("#logout"), pf::wait("location.pathname === '/welcome.htm'"),
        browser::login_steps(base, "40@localhost", web_password,
                             "location.pathname === '/usr_index.htm' && document.getElementById('nav').textContent !== ''"),
        pf::click("#nav a[href=\"/usr_adrbook.htm\"]"), pf::wait(entries + ".length === 7"),
        pf::print(entries + ".map(r => r.dataset.entry + (r.querySelector('[data-edit]') ? ' own' : ' shared')).sort()"),
    }));
    ASSERT_TRUE(b.complete) << b.all;
    ASSERT_EQ(b.values.size(), 2u) << b.all;
    EXPECT_EQ(b.values[0], "[\"Ann Lee\", \"Bob\\tJr. Kay\", \"Cy Multi\\nline\", \"Di Dee\", \"Ed Eck\"]");
    EXPECT_EQ(b.values[1], "[\"Ann Lee shared\", \"Bob\\tJr. Kay shared\", \"Cy Multi\\nline shared\", \"Di Dee shared\", "
                           "\"Ed Eck shared\", \"Fay Fox own\", \"Gus Gray; Jr. own\"]");
    EXPECT_TRUE(b.problems.empty()) << b.all;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    const std::string state_file = dir_ + "/state.txt";
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        std::ofstream out(state_file);
        const int32_t domain = find_domain(shared_string("localhost"));
        const int32_t a40 = find_account(domain, shared_string("40"));
        const int32_t a501 = find_account(domain, shared_string("501"));
        out << "501:" << (a501 > 0 && find_account(domain, shared_string("x501")) == a501) << "\n";
        for (int32_t row : tables::adrbook.list("domain", shared_string(domain))) {
            const shared_string user = tables::adrbook.get(row, "user");
            out << (user.empty() ? "shared" : user.to_int() == a40 ? "40" : "other") << "|"
                << view_of(tables::adrbook.get(row, "first")) << "|" << view_of(tables::adrbook.get(row, "name"))
                << "|" << view_of(tables::adrbook.get(row, "display_number")) << "|"
                << view_of(tables::adrbook.get(row, "speed")) << "\n";
        }
        return 0;
    }));
    EXPECT_EQ(exchange::read_file(state_file), "501:1\n"
                                               "shared|Ann|Lee|030 1001|*11\n"
                                               "shared|Bob\tJr.|Kay|030 1002|\n"
                                               "shared|Cy|Multi\nline|030 1003|\n"
                                               "shared|Di|Dee|030 1004|\n"
                                               "shared|Ed|Eck|030 1005|\n"
                                               "40|Fay|Fox|030 2001|*21\n"
                                               "40|Gus|Gray; Jr.|030 2002|\n")
        << pbx.output();
}

} // namespace adrbook_exchange_test_cpp
