// The time zones in the running exchange: telmond started as "make run"
// starts it, on a fresh data directory with a "timezones.xml" in its page
// store, the setting "timezone" empty and the host's TZ rule that of
// central Europe. It picks the matching zone as the default and keeps it,
// and answers sipp's REGISTER with a "Date" that python3 reads as now.
#include <gtest/gtest.h>

#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "db/schema.h"
#include "db/settings_store.h"
#include "db/wire.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "timezone_zones.h"
#include "web/web_pages.h"

namespace timezone_exchange_test_cpp {

namespace {

using exchange::read_file;

// The value of the first header of that name after the first line that
// begins with start; empty when there is none.
std::string header_after(const std::string& text, const std::string& start, const std::string& name)
{
    size_t at = text.find(start);
    if (at == std::string::npos)
        return "";
    std::istringstream in(text.substr(at));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        if (line.rfind(name + ": ", 0) == 0)
            return line.substr(name.size() + 2);
    }
    return "";
}

// python3's e-mail date parser: the UTC seconds of the text, or -1.
long long parsed_by_python(const std::string& date)
{
    const peer::result r = peer::run(
        "python3 -c 'import sys, email.utils\n"
        "print(int(email.utils.parsedate_to_datetime(sys.stdin.read().strip()).timestamp()))'",
        date);
    return r.ok ? std::stoll(r.out) : -1;
}

class timezone_exchange : public exchange::data_test {
protected:
    timezone_exchange() : data_test("pbx_tz") {}

    // "timezones.xml" is the system-wide copy of the page store (a row of
    // "webpages"), as an administrator's upload leaves it.
    void SetUp() override
    {
        data_test::SetUp();
        ASSERT_TRUE(exchange::change_data(data_.root, [&] {
            pbx::table& pages = pbx::tables::webpages;
            const int32_t row = pages.create(false);
            pages.set(row, pbx::shared_string("name"), pbx::shared_string("timezones.xml"), false, false);
            pages.set(row, pbx::shared_string("content"), pbx::shared_string(timezone_test::zones_xml), false,
                      false);
            pages.write_row(row, false);
            return 0;
        }));
    }
};

} // namespace

TEST_F(timezone_exchange, the_default_zone_is_kept_and_sipp_gets_the_current_date)
{
    const std::string settings_before = read_file(data_.root + "/pbx.xml");
    ASSERT_EQ(settings_before.find("<timezone>"), std::string::npos) << settings_before;
    {
        timezone_test::host_zone host("CET-1CEST,M3.5.0,M10.5.0/3");
        exchange::running pbx(data_);
        ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

        // sipp registers 40 and logs the answers it received.
        const std::string users = dir_ + "/users.csv";
        std::ofstream(users) << "SEQUENTIAL\n40;[authentication username=40 password=" << data_.passwords["40"]
                             << "]\n";
        const std::string messages = dir_ + "/messages.txt";
        peer::process sipp("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                           "/tests/presence/peers/register-auth.xml -inf " + users + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(net_test::free_port(SOCK_DGRAM)) +
                           " -timeout 10s -timeout_error -nostdin -trace_msg -message_file " + messages);
        ASSERT_TRUE(sipp.wait(20000)) << "sipp did not end";
        EXPECT_TRUE(sipp.exited_cleanly()) << read_file(messages);
        const long long now = std::time(nullptr);
        const std::string date = header_after(read_file(messages), "SIP/2.0 200", "Date");
        EXPECT_TRUE(std::regex_match(date, std::regex("[A-Z][a-z]{2}, [1-9][0-9]? [A-Z][a-z]{2} 20[0-9]{2} "
                                                      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT")))
            << date;
        const long long registered = parsed_by_python(date);
        EXPECT_LE(std::llabs(registered - now), 5) << date;

        EXPECT_EQ(pbx.stop(), 0) << pbx.output();
        EXPECT_NE(pbx.output().find("Set default timezone to Europe/Berlin"), std::string::npos) << pbx.output();
    }
    EXPECT_NE(read_file(data_.root + "/pbx.xml").find("<timezone>Europe/Berlin</timezone>"), std::string::npos)
        << read_file(data_.root + "/pbx.xml");
}

// curl's HEAD of a file of the admin web directory: its modification time
// as an RFC 1123 text that python3's e-mail date parser reads back.
TEST_F(timezone_exchange, a_web_directory_file_has_a_modification_date_http_clients_read)
{
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        pbx::ctrl_write_setting(pbx::setting_http_content, pbx::shared_string("all"));
        pbx::ctrl_save_settings();
        return 0;
    }));
    std::filesystem::create_directories(data_.root + "/pbxwebai/tz");
    const std::string file = data_.root + "/pbxwebai/tz/probe.txt";
    std::ofstream(file) << "probe";
    const long long stamp = 1719786600; // 2024-06-30 22:30:00 UTC
    const utimbuf times{time_t(stamp), time_t(stamp)};
    ASSERT_EQ(utime(file.c_str(), &times), 0);

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const peer::result head = peer::run(
        "exec curl -s -I --max-time 10 http://127.0.0.1:" + std::to_string(data_.http) + "/tz/probe.txt", "");
    const std::string modified = header_after(head.out, "HTTP/1.1 200", "Last-Modified");
    EXPECT_EQ(modified, "Sun, 30 Jun 2024 22:30:00 GMT") << head.out;
    EXPECT_EQ(parsed_by_python(modified), stamp) << head.out;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace timezone_exchange_test_cpp
