// The personal and domain form actions against the running exchange: the
// main administrator logs in as the login page does and its cookie carries
// the next request; curl downloads a 50 MB capture from the exchange's
// folder; extension 40's session sends an instant message that 41's phone
// (sipp) receives; a system administrator's session re-registers the
// domain's own trunk only and creates dial plans with valid names only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "accounts/account_settings.h"
#include "apps/apps_sipp.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "rest/web_answers.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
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

class personal_forms_exchange : public apps_sipp::sipp_test {
protected:
    personal_forms_exchange() : sipp_test("pbx_personal") {}

    std::string curl(const std::string& options, const std::string& path)
    {
        return peer::run("exec curl -s -D - --max-time 10 -H 'Host: localhost' " + options + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }
};

} // namespace

TEST_F(personal_forms_exchange, logins_a_download_a_message_and_the_domain_forms)
{
    const std::string ids_file = data_.root + "/ids.txt";
    const std::string web_password = exchange::random_password() + "#7Wp";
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
        const int32_t forty = pbx::find_account(own, pbx::shared_string("40"));
        if (!pbx::set_account_setting(forty, pbx::shared_string("web_pass"), text(web_password)))
            return 2;
        return own > 0 ? 0 : 1;
    }));
    int carrier = 0, foreign = 0;
    std::ifstream(ids_file) >> carrier >> foreign;
    ASSERT_GT(foreign, 0);

    // A capture of 50 MB in the exchange's folder for the phones' files.
    const std::string capture = data_.root + "/tftp/capture.pcap";
    std::filesystem::create_directories(data_.root + "/tftp");
    ASSERT_TRUE(peer::run("head -c 52428800 /dev/urandom > '" + capture + "'", "").ok);
    const std::string capture_sum = peer::run("sha256sum < '" + capture + "'", "").out;

    std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(data_.http);

    // The main administrator with the password of the first start: curl's
    // cookie jar carries the session to the next request.
    const std::string admin_password = rest_test::initial_admin(pbx.output()).substr(6);
    ASSERT_FALSE(admin_password.empty()) << pbx.output();
    std::string admin_answer;
    const std::string admin_session = exchange::web_login(data_, "admin", admin_password, &admin_answer);
    EXPECT_TRUE(std::regex_match(admin_session, std::regex("[0-9a-z]{20}"))) << admin_answer;
    const std::string jar = dir_ + "/jar.txt";
    std::ofstream(jar) << "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\t" << admin_session << "\n";
    const std::string who = rest_test::body_of(
        peer::run("exec curl -s -i -c '" + jar + "' -b '" + jar + "' '" + base + "/rest/system/session'", "").out);
    EXPECT_EQ(rest_test::python_json(who, "print(d[\"type\"], end=\"\")"), "admin") << who;

    // The capture through the streamed download, byte for byte, under the
    // header of the file answers.
    const std::string downloaded = dir_ + "/downloaded.pcap";
    const std::string head = peer::run("exec curl -s -D - --max-time 60 -o '" + downloaded + "' '" + base +
                                           "/tftp/capture.pcap'",
                                       "")
                                 .out;
    EXPECT_EQ(peer::run("sha256sum < '" + downloaded + "'", "").out, capture_sum);
    EXPECT_TRUE(std::regex_match(head, std::regex("HTTP/1\\.1 200 Ok\r\nDate: [^\r]+ GMT\r\nContent-Length: 52428800\r\n"
                                                  "Server: [^\r]+\r\n(?:[^\r]+\r\n)*Content-Type: [^\r]+\r\n\r\n")))
        << head;
    EXPECT_EQ(head.find("Connection:"), std::string::npos) << head;
    EXPECT_EQ(head.find("Keep-Alive:"), std::string::npos) << head;
    std::filesystem::remove(downloaded);

    // 40's session sends an instant message to every other extension: 41's
    // phone receives it.
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("41", port_41)) << exchange::read_file(dir_ + "/reg41.txt");
    const std::string forty = exchange::web_login(data_, "40@localhost", web_password);
    ASSERT_FALSE(forty.empty());
    const std::string received = dir_ + "/im-41.txt";
    {
        peer::process phone(sipp("-sf " PBX_SOURCE_DIR "/tests/web/peers/im-receiver.xml", port_41, received, "20s"));
        const std::string sent = curl("-H 'Origin: http://localhost' -b 'session=" + forty + "' -d sendim=1 -d 'im_dest=*' --data-urlencode "
                                      "'im_msg=Meeting at three'",
                                      "/helplinks.txt");
        EXPECT_EQ(pfx_count(sent, "HTTP/1.1 200 "), 1) << sent;
        ASSERT_TRUE(phone.wait(30000));
        EXPECT_TRUE(phone.exited_cleanly()) << pfx_file_text(received) << "\n---\n" << pbx.output();
    }
    const std::string message = pfx_file_text(received);
    EXPECT_EQ(pfx_count(message, "MESSAGE sip:41@"), 1) << message;
    EXPECT_NE(message.find("From: \"40\" <sip:40@localhost>"), std::string::npos) << message;

    // A system administrator through the administrators' form login (its
    // session has the domain of the host name): the session id is 20
    // characters of [0-9a-z] and works for the next requests.
    const std::string login = curl("", "/x.htm?page=helplinks.txt&username=root&password=root-pw");
    std::smatch cookie;
    ASSERT_TRUE(std::regex_search(login, cookie, std::regex("Set-Cookie: session=([0-9a-z]+)[;\r]"))) << login;
    EXPECT_EQ(cookie[1].str().size(), 20u);
    // Its forms are the exchange's own pages, as the browser's Origin says.
    const std::string with_session = "-H 'Origin: http://localhost' -b 'session=" + cookie[1].str() + "' ";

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
