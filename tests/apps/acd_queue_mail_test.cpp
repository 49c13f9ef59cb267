// The queue report mail of an agent group with the group's own figures:
// queued for sending, read back by python3's email package, its HTML part
// by html.parser; the text form carries tab-separated lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "acd_wired.h"
#include "apps/acd/acd_stats.h"
#include "db/indexed_table.h"
#include "mail/report_mail_fixture.h"
#include "mail/reports/reports.h"

namespace acd_queue_mail_test_cpp {

using namespace pbx;
using namespace report_mail_test;

// Checks the queue report of an agent group from stored call records to the finished mail. The
// fixture's helper writes call rows straight into the table, and the test then sends the same two
// calls once as HTML and once as text. Each mail is taken and parsed before its form is checked.
class acd_queue_mail : public report_fixture {
protected:
    static void record(int32_t group, const std::string& start, const std::string& from, int32_t agent,
                       const std::string& talk_ms, const std::string& code)
    {
        indexed_table& cdri = tables::cdri;
        const int32_t row = cdri.create(false);
        // The day in "ds" is fixed, so a start time passed in has to fall on 5 March 2024 to agree
        // with it. Agent 0 leaves "e" empty, which stands for a call without an agent.
        const std::pair<const char*, std::string> values[] = {
            {"u", std::to_string(group)}, {"ds", "20240305"}, {"s", start},      {"f", from},
            {"e", agent ? std::to_string(agent) : ""},        {"dt", talk_ms},   {"di", "4000"},
            {"r", code},
        };
        for (const auto& [column, value] : values)
            cdri.set(row, shared_string(column), ss(value), false);
        // Written only after the loop has filled every column.
        cdri.write_row(row);
    }
};

TEST_F(acd_queue_mail, html_and_text_forms_read_back)
{
    const apps_test::acd_wired_apps wired;
    const int32_t agent = add_account("extensions", "201");
    tables::users.set(agent, "id", ss(id_text(tables::extensions.create(false))), false, false);
    const int32_t group = add_account("acds", "800");
    tables::users.set(group, "id", ss(id_text(tables::acds.create(false))), false, false);
    // Start times are text in seconds with a fraction, here "1709629200.0".
    const std::string nine = std::to_string(utc_seconds(2024, 3, 5, 9, 0)) + ".0";
    const std::string nine_thirty = std::to_string(utc_seconds(2024, 3, 5, 9, 30)) + ".0";
    record(group, nine, "\"Ann & <Bo>\" <sip:2125550100@example.test>", agent, "65000", "");
    record(group, nine_thirty, "<sip:2125550101@example.test>", 0, "0", "hw");

    send_queue_report(group, ss("boss@example.test"), 1, ss("html"));
    parsed_mail m = take_one();
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[1].type, "text/html");
    EXPECT_EQ(m.parts[1].rows, 2) << m.parts[1].text;
    EXPECT_EQ(m.parts[1].text.find("<Bo>"), std::string::npos) << "the From is escaped: " << m.parts[1].text;

    send_queue_report(group, ss("boss@example.test"), 1, ss("txt"));
    m = take_one();
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[1].type, "text/plain");
    const std::string& text = m.parts[1].text;
    size_t lines = 0;
    // Every line, the last included, must end in CRLF; a missing one stops the test. Five tabs
    // mean at least six fields.
    for (size_t at = 0; at < text.size(); ++lines) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << text;
        const std::string line = text.substr(at, end - at);
        EXPECT_GE(std::count(line.begin(), line.end(), '\t'), 5) << line;
        at = end + 2;
    }
    // Exactly one line per recorded call, so a heading line would fail here.
    EXPECT_EQ(lines, 2u) << text;
    // 65000 ms of talk is 65 s, shown as 01:05; the tabs on both sides make it a whole field.
    EXPECT_NE(text.find("\t01:05\t"), std::string::npos) << text;
}

} // namespace acd_queue_mail_test_cpp
