// The start notice of the running exchange: telmond on a fresh data
// directory with its relay at a python3-aiosmtpd listener and one system
// administrator with an address mails "PBX Start" when it starts, and
// nothing when the restart notices are switched off.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "core/encoding.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "mail/smtp_relay.h"
#include "support/exchange_fixture.h"

namespace notice_mail_test_cpp {

using namespace pbx;
using mail_test::str;

namespace {

class notice_mail : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = "/tmp/pbx_notice_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    // The data directory with the relay, the sender, the system name and
    // a system administrator with an address; restart_notices: the value of
    // email_restart_system.
    exchange::data make(const mail_test::relay& r, const std::string& restart_notices)
    {
        exchange::data d = exchange::make_data(dir_, 0, false, {},
                                               {{"email_smtp", r.server()},
                                                {"email_from", "PBX <pbx@example.test>"},
                                                {"sys_name", "Head Office"},
                                                {"email_restart_system", restart_notices}});
        const bool added = exchange::change_data(d.root, [] {
            const int32_t id = tables::admins.create(false);
            tables::admins.set(id, "name", "root", false, false);
            tables::admins.set(id, "email", "Root <root@example.test>", true, false);
            return id > 0 ? 0 : 1;
        });
        EXPECT_TRUE(added);
        return d;
    }

    std::string dir_;
};

} // namespace

TEST_F(notice_mail, python_email_reads_the_start_notice_of_the_running_exchange)
{
    mail_test::relay r("--count 1 --idle 120");
    ASSERT_GT(r.port(), 0) << r.output();
    const exchange::data d = make(r, "true");
    ASSERT_FALSE(d.root.empty());
    exchange::running pbx(d);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (r.messages().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<json_value> messages = r.messages();
    ASSERT_EQ(messages.size(), 1u) << r.output() << pbx.output();
    const json_value& parsed = messages[0].get_object("parsed");
    EXPECT_EQ(str(parsed.get_object("headers").get_string("subject")), "Head Office: PBX Start");
    EXPECT_EQ(str(parsed.get_string("to_addr")), "root@example.test");
    EXPECT_EQ(str(parsed.get_string("from_addr")), "pbx@example.test");
    const std::vector<json_value>& parts = parsed.object.at(shared_string("parts")).array;
    ASSERT_EQ(parts.size(), 1u) << r.output();
    EXPECT_EQ(str(parts[0].get_string("type")), "text/plain");
    // The start text of this build, wrapped to 72 columns (the line ends
    // at the end are the transport's).
    const auto without_final_breaks = [](std::string s) {
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
            s.pop_back();
        return s;
    };
    EXPECT_EQ(without_final_breaks(str(base64_decode(parts[0].get_string("data")))),
              without_final_breaks(str(wrap_text(start_text()))));
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

TEST_F(notice_mail, no_start_notice_when_restart_notices_are_off)
{
    mail_test::relay r("--count 1 --idle 60");
    ASSERT_GT(r.port(), 0) << r.output();
    const exchange::data d = make(r, "false");
    ASSERT_FALSE(d.root.empty());
    exchange::running pbx(d);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    // The notice would be queued before the ports open and sent at once;
    // a while later the relay still has seen no connection.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_TRUE(r.commands().empty()) << r.output();
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    // Nor the stop notice.
    EXPECT_TRUE(r.commands().empty()) << r.output();
}

} // namespace notice_mail_test_cpp
