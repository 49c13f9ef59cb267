// The personal and domain form actions against the running exchange: the
// administrator logs in with curl, and the session's
// posts re-register the domain's own trunk only and create dial plans with
// valid names only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "core/text_utils.h"
#include "db/schema.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace personal_forms_exchange_test_cpp {

namespace {

int pfx_count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string pfx_file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class personal_forms_exchange : public exchange::data_test {
protected:
    personal_forms_exchange() : data_test("pbx_personal") {}

    std::string curl(const std::string& options, const std::string& path)
    {
        return peer::run("exec curl -s -D - --max-time 10 -H 'Host: localhost' " + options + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }
};

} // namespace

TEST_F(personal_forms_exchange, an_administrator_session_reregisters_own_trunks_and_adds_dial_plans)
{
    const std::string ids_file = data_.root + "/ids.txt";
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using exchange::detail::text;
        const int32_t own = pbx::tables::domains.find("name", text("localhost"));
        const int32_t other = pbx::tables::domains.create(false);
        pbx::tables::domains.set(other, "name", text("other.test"), true, false);
        pbx::table& trunks = pbx::tables::trunks;
        const int32_t carrier = trunks.create(false);
        trunks.set(carrier, "domain", pbx::shared_string(own), false, false);
        trunks.set(carrier, "name", text("carrier"), true, false);
        const int32_t foreign = trunks.create(false);
        trunks.set(foreign, "domain", pbx::shared_string(other), false, false);
        trunks.set(foreign, "name", text("foreign"), true, false);
        pbx::table& admins = pbx::tables::admins;
        const int32_t admin = admins.create(false);
        admins.set(admin, "name", text("root"), false, false);
        admins.set(admin, "password", text("root-pw"), true, false);
        std::ofstream(ids_file) << carrier << " " << foreign << "\n";
        return own > 0 ? 0 : 1;
    }));
    int carrier = 0, foreign = 0;
    std::ifstream(ids_file) >> carrier >> foreign;
    ASSERT_GT(foreign, 0);

    std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    // An administrator's login: the session id is 20 characters of
    // [0-9a-z] and works for the next requests.
    const std::string login = curl("", "/x.htm?page=helplinks.txt&username=root&password=root-pw");
    std::smatch cookie;
    ASSERT_TRUE(std::regex_search(login, cookie, std::regex("Set-Cookie: session=([0-9a-z]+)[;\r]"))) << login;
    EXPECT_EQ(cookie[1].str().size(), 20u);
    const std::string with_session = "-b 'session=" + cookie[1].str() + "' ";

    for (const int trunk : {foreign, carrier}) {
        const std::string answer = curl(with_session + "-d trunkreg=" + std::to_string(trunk), "/helplinks.txt");
        EXPECT_EQ(pfx_count(answer, "HTTP/1.1 200 "), 1) << answer;
    }
    for (const char* name : {"Sales%202", "bad%23name"}) {
        const std::string answer = curl(with_session + "-d adddialplan=1 -d name=" + name, "/helplinks.txt");
        EXPECT_EQ(pfx_count(answer, "HTTP/1.1 200 "), 1) << answer;
        EXPECT_NE(answer.find("welcome.htm: getting-started/login"), std::string::npos) << answer;
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    const std::string logged = pfx_file_text(data_.root + "/telmond.log");
    EXPECT_EQ(pfx_count(logged, "Web interface triggered reregistration of trunk " + std::to_string(carrier)), 1)
        << logged.substr(0, 3000);
    EXPECT_EQ(pfx_count(logged, "Web interface triggered reregistration of trunk " + std::to_string(foreign)), 0);

    const std::string plans_file = data_.root + "/plans.txt";
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        std::ofstream out(plans_file);
        const pbx::table& plans = pbx::tables::dial_plan;
        for (const int32_t row : plans.list_all())
            out << pbx::view_of(plans.get(row, "name")) << "\n";
        return 0;
    }));
    const std::string plans = pfx_file_text(plans_file);
    EXPECT_NE(plans.find("Sales 2\n"), std::string::npos) << plans;
    EXPECT_EQ(plans.find("bad"), std::string::npos) << plans;
}

} // namespace personal_forms_exchange_test_cpp
