// The real telmond of this build mails a domain's CDR report from its own
// midnight job: the domain's report time falls between two runs of the
// job, and the report reaches a relay on loopback (python3-aiosmtpd) where
// python3's email package and html.parser read it.
//
// The job runs every quarter of an hour and a report is due only between
// two runs, so telmond runs on a shifted, faster clock (Debian's
// libfaketime: a known date, twenty times as fast; its timed waits shrink
// alike). The clock of the whole process moves, not a hook of the program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json_value.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "mail/smtp_relay.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace cdr_report_delivery_test_cpp {

namespace {

using mail_test::ss;
using mail_test::str;

// The exchange's clock starts at 10:50 UTC on 5 March 2024 and runs twenty
// times as fast: the job's first run comes at 11:01, its second at 11:16,
// and the domain's report time 11:10 lies between them. Startup may take
// up to ten minutes of that clock (30 s) and still meet the 11:01 run.
constexpr const char* cdr_delivery_clock = "@2024-03-05 10:50:00 x20";
constexpr const char* cdr_delivery_faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
constexpr const char* cdr_delivery_day = "20240305";
constexpr int64_t cdr_delivery_midnight = 1709596800;  // 5 March 2024, 0:00 UTC

struct cdr_delivery_call {
    const char* caller;
    const char* callee;
    int start;      // seconds after midnight
    int connected;  // seconds after start; -1: never connected
    int length;     // seconds after start
    bool trunk;
};

// The day's calls: one inbound through the trunk, one never connected, one
// between extensions, and a caller name that must reach the mail escaped.
const cdr_delivery_call cdr_delivery_calls[] = {
    {"\"Alice\" <sip:+493012345@127.0.0.1;user=phone>", "<sip:40@localhost>", 9 * 3600, 3, 65, true},
    {"<sip:41@localhost>", "<sip:42@localhost>", 9 * 3600 + 600, -1, 20, false},
    {"\"<b>Bob</b>\" <sip:41@localhost>", "<sip:40@localhost>", 10 * 3600, 2, 3727, false},
};

class cdr_report_delivery_test : public exchange::data_test {
protected:
    cdr_report_delivery_test() : data_test("pbx_cdr_mail") {}

    // The relay and the sender in the settings, the report columns of the
    // domain, the report page, and the day's call records with their
    // trunk and extension legs. False when the child failed.
    bool prepare(const std::string& relay)
    {
        if (!exchange::add_system_pages(
                data_.root,
                {{"email_cdr.htm", "<html><head><title>Calls on {ssi variable date}</title></head>"
                                   "<body>{ssi variable total_calls} calls</body></html>"}}))
            return false;
        return exchange::change_data(data_.root, [&] {
            using namespace pbx;
            const std::pair<const char*, std::string> settings[] = {
                {"email_smtp", relay},
                {"smtp_starttls", "false"},
                {"email_from", "PBX <pbx@localhost>"},
                {"sys_name", "Tel"},
            };
            for (const auto& [name, value] : settings)
                ctrl_write_setting(ctrl_find_setting(shared_string(name)), ss(value));
            ctrl_save_settings();

            const int32_t domain = tables::domains.find(shared_string("name"), shared_string("localhost"));
            if (domain <= 0)
                return 10;
            const std::pair<const char*, const char*> columns[] = {
                {"email_cdr", "Boss <boss@localhost>"}, {"cdr_time", "11:10"}, {"cdr_as_att", "html"}};
            for (const auto& [column, value] : columns)
                tables::domains.set(domain, shared_string(column), shared_string(value), true, false);

            const int32_t trunk = tables::trunks.first();
            const int32_t extension = tables::users.find2(shared_string("domain"), shared_string(domain),
                                                          shared_string("type"), shared_string("extensions"));
            if (trunk <= 0 || extension <= 0)
                return 11;
            int n = 0;
            for (const cdr_delivery_call& c : cdr_delivery_calls) {
                const std::string cid = "call-" + std::to_string(++n) + "@127.0.0.1";
                const int64_t start = cdr_delivery_midnight + c.start;
                const int32_t row = tables::cdr.create(false);
                tables::cdr.set(row, "i", ss(cid), false);
                tables::cdr.set(row, "d", shared_string(domain), false);
                tables::cdr.set(row, "f", shared_string(c.caller), false);
                tables::cdr.set(row, "t", shared_string(c.callee), false);
                tables::cdr.set(row, "t0", ss(std::to_string(start) + ".100"), false);
                tables::cdr.set(row, "t1", c.connected < 0 ? shared_string()
                                                           : ss(std::to_string(start + c.connected) + ".100"),
                                false);
                tables::cdr.set(row, "t2", ss(std::to_string(start + c.length) + ".100"), false);
                tables::cdr.set(row, "y", shared_string(cdr_delivery_day), false);
                tables::cdr.write_row(row);
                if (c.trunk) {
                    const int32_t leg = tables::cdrt.create(false);
                    tables::cdrt.set(leg, "cid", ss(cid), false);
                    tables::cdrt.set(leg, "i", shared_string(trunk), false);
                    tables::cdrt.write_row(leg);
                }
                const int32_t leg = tables::cdre.create(false);
                tables::cdre.set(leg, "cid", ss(cid), false);
                tables::cdre.set(leg, "u", shared_string(extension), false);
                tables::cdre.write_row(leg);
            }
            return 0;
        });
    }
};

struct cdr_delivery_part {
    std::string type, charset, text;
    int rows = 0;
};

// The raw mail read by python3's email package and html.parser.
std::vector<cdr_delivery_part> cdr_delivery_parse(const std::string& raw, std::string& content_type,
                                                  std::string& subject)
{
    const peer::result r = peer::run("/usr/bin/python3 " PBX_SOURCE_DIR "/tests/mail/report_mail_parse.py", raw);
    EXPECT_TRUE(r.ok) << raw;
    const pbx::json_value j(ss(r.out));
    content_type = str(j.get_string("content_type"));
    subject = str(j.get_string("subject"));
    std::vector<cdr_delivery_part> parts;
    for (const pbx::json_value& p : j.get_array("parts").array)
        parts.push_back({str(p.get_string("type")), str(p.get_string("charset")), str(p.get_string("text")),
                         int(p.object.at(ss("rows")).number)});
    return parts;
}

TEST_F(cdr_report_delivery_test, the_midnight_job_mails_the_days_report_at_the_domains_time)
{
    mail_test::relay relay("--count 1 --idle 300");
    ASSERT_NE(relay.port(), 0) << relay.output();
    ASSERT_TRUE(prepare(relay.server()));

    // The library is preloaded into telmond itself (the faketime program
    // would stand between the test's signals and telmond). The sanitizer
    // runtime wants to come first in telmond's libraries: the preload now
    // does.
    ASSERT_TRUE(std::filesystem::exists(cdr_delivery_faketime)) << "Debian package libfaketime missing";
    exchange::running pbx(data_, std::string("env TZ=UTC ASAN_OPTIONS=${ASAN_OPTIONS}${ASAN_OPTIONS:+:}"
                                             "verify_asan_link_order=0 LD_PRELOAD=") +
                                     cdr_delivery_faketime + " FAKETIME='" + cdr_delivery_clock + "'");
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (relay.messages().empty() && std::chrono::steady_clock::now() < until && !pbx.ended(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<pbx::json_value> messages = relay.messages();
    ASSERT_EQ(messages.size(), 1u) << relay.output() << "\n"
                                   << pbx.output() << "\n"
                                   << exchange::read_file(data_.root + "/telmond.log");
    EXPECT_EQ(str(messages[0].get_string("from")), "pbx@localhost");
    ASSERT_EQ(messages[0].get_array("to").array.size(), 1u);
    EXPECT_EQ(str(messages[0].get_array("to").array[0].string), "boss@localhost");

    std::string content_type, subject;
    const std::vector<cdr_delivery_part> parts =
        cdr_delivery_parse(mail_test::raw_data(messages[0]), content_type, subject);
    EXPECT_EQ(content_type.rfind("multipart/", 0), 0u) << content_type;
    // The fixture's domain has no country code "1": the day first.
    EXPECT_EQ(subject, "Tel: Calls on 05.03.2024");
    ASSERT_EQ(parts.size(), 2u);
    for (const cdr_delivery_part& p : parts) {
        EXPECT_EQ(p.type, "text/html");
        EXPECT_EQ(p.charset, "utf-8");
    }
    EXPECT_NE(parts[0].text.find("3 calls"), std::string::npos) << parts[0].text;
    // One row per call of the day, in the table the html form frames.
    const std::string& list = parts[1].text;
    EXPECT_EQ(parts[1].rows, 3) << list;
    EXPECT_EQ(list.rfind("<html>\r\n<table>", 0), 0u) << list;
    for (const char* expected : {"provider", "Alice (+493012345)", "01:02", "1:02:05", "Bob"})
        EXPECT_NE(list.find(expected), std::string::npos) << expected << " in " << list;
    // The caller's name is text, not markup.
    EXPECT_EQ(list.find("<b>"), std::string::npos) << list;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace

} // namespace cdr_report_delivery_test_cpp
