// The address-book and account imports in the running exchange: python's
// csv.writer writes the files, curl posts them as administrators (the
// built-in one with the password of the first start for the REST account
// import, a system administrator for the web form), sipp registers the imported extensions with the imported passwords, and
// the tables read back after the exchange stopped show where every entry
// went.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/domains.h"
#include "core/text_utils.h"
#include "db/schema.h"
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
    // The session cookie option of a login ("-u" and a query); empty when
    // none was set.
    std::string login(const std::string& options, const std::string& query)
    {
        const std::string answer = curl(options, "/x.htm?" + query);
        const size_t cookie = answer.find("Set-Cookie: session=");
        if (cookie == std::string::npos) {
            ADD_FAILURE() << "no session for " << query << ":\n" << answer.substr(0, 600);
            return "";
        }
        return "-b 'session=" + answer.substr(cookie + 20, answer.find_first_of(";\r", cookie) - cookie - 20) + "' ";
    }
    bool registers(const std::string& number, const std::string& password)
    {
        const std::string users = dir_ + "/users-" + number + ".csv";
        std::ofstream(users) << "SEQUENTIAL\n" << number << ";[authentication username=" << number
                             << " password=" << password << "]\n";
        peer::process sipp("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                           "/tests/presence/peers/register-auth.xml -inf " + users +
                           " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(net_test::free_port(SOCK_DGRAM)) +
                           " -timeout 8s -timeout_error -nostdin");
        return sipp.wait(20000) && sipp.exited_cleanly();
    }
};

} // namespace

TEST_F(adrbook_exchange, imports_reach_the_right_books_and_accounts_register)
{
    ASSERT_TRUE(peer::run("python3 " + std::string(PBX_SOURCE_DIR) + "/tests/web/adrbook_exchange_peer.py " + dir_, "").ok);
    // A system administrator of the web forms beside the built-in one.
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        const int32_t row = pbx::tables::admins.create(false);
        pbx::tables::admins.set(row, "name", pbx::shared_string("root"), false, false);
        pbx::tables::admins.set(row, "password", pbx::shared_string("root-pw"), true, false);
        return 0;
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
    std::map<std::string, std::string> passwords;
    {
        std::ifstream in(dir_ + "/passwords.txt");
        std::string number, password;
        while (in >> number >> password)
            passwords[number] = password;
    }
    ASSERT_EQ(passwords.size(), 3u);
    for (const auto& [number, password] : passwords) {
        EXPECT_TRUE(registers(number, password)) << number;
        EXPECT_FALSE(registers(number, password + "x")) << number;
    }

    // The shared book from the administrator.
    const std::string admin = login("", "page=helplinks.txt&username=root&password=root-pw");
    ASSERT_FALSE(admin.empty());
    const std::string shared_answer =
        curl(admin + "--data loadadrbook=1 --data mode=domain --data-urlencode csv@" + dir_ + "/shared.csv",
             "/helplinks.txt");
    EXPECT_NE(shared_answer.find(" 200 "), std::string::npos) << shared_answer;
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
                                               "shared|Ed|Eck|030 1005|\n")
        << pbx.output();
}

} // namespace adrbook_exchange_test_cpp
