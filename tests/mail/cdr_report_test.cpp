// The domain's CDR report mail and the time texts of the report lists: the
// period and the date text, the rows built from "cdr", "cdrt" and "cdre",
// the three delivery forms as python3's email package reads the queued
// mails, and the escaping of the caller texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/indexed_table.h"
#include "db/schema.h"
#include "mail/reports/report_common.h"
#include "report_mail_fixture.h"
#include "support/log_capture.h"

namespace cdr_report_test_cpp {

using namespace pbx;
using namespace mail_test;
using namespace report_mail_test;

namespace {

TEST(report_time_texts, durations_clock_times_and_times_of_day)
{
    struct duration_case {
        int32_t seconds;
        const char* text;
    };
    for (const duration_case& c : std::vector<duration_case>{
             {3725, "1:02:05"}, {65, "01:05"}, {0, "00:00"}, {3599, "59:59"}, {3600, "1:00:00"},
             {100 * 3600 + 1, "100:00:01"}, {-65, "-1:-5"}})
        EXPECT_EQ(str(format_call_duration(c.seconds)), c.text) << c.seconds;

    struct clock_case {
        bool twelve;
        int hour, minute;
        const char* text;
    };
    for (const clock_case& c : std::vector<clock_case>{{true, 0, 5, "12:05A"},
                                                       {true, 9, 30, "9:30A"},
                                                       {true, 11, 59, "11:59A"},
                                                       {true, 12, 0, "12:00P"},
                                                       {true, 13, 15, "1:15P"},
                                                       {true, 23, 59, "11:59P"},
                                                       {false, 9, 30, " 9:30"},
                                                       {false, 0, 5, " 0:05"},
                                                       {false, 13, 15, "13:15"}})
        EXPECT_EQ(str(format_clock_time(c.twelve, c.hour, c.minute)), c.text) << c.hour << ":" << c.minute;

    test_support::seam_override<decltype(accounts_neighbours.get_localtime3)> zone(accounts_neighbours.get_localtime3,
                                                                                    report_zone_time);
    const uint64_t ms = uint64_t(utc_seconds(2024, 3, 5, 8, 7, 9)) * 1000 + 999;
    EXPECT_EQ(str(format_time_of_day(ss("UTC"), ms)), "8:07");
    EXPECT_EQ(str(format_time_of_day(ss("Zone/Plus1"), ms)), "9:07");
    EXPECT_EQ(str(format_time_of_day(ss("Zone/Plus1"), uint64_t(utc_seconds(2024, 3, 5, 23, 30)) * 1000)), "0:30");
}

class party_text : public report_fixture {};

TEST_F(party_text, display_number_and_host)
{
    struct party_case {
        const char* party;
        const char* text;
    };
    for (const party_case& c : std::vector<party_case>{
             {"\"Alice\" <sip:201@example.test>", "Alice (201)"},
             {"\"Alice\" <sip:201@EXAMPLE.test>;tag=1", "Alice (201)"},
             {"\"Alice\" <sip:201@other.test>", "Alice (201@other.test)"},
             {"<sip:201@other.test>", "201@other.test"},
             {"<sip:+14155550100@gw.test;user=phone>", "+14155550100"},
             {"\"Bob\" <sip:+14155550100@gw.test;user=phone>", "Bob (+14155550100)"},
             {"\"+14155550100\" <sip:+14155550100@gw.test;user=phone>", "+14155550100"},
             {"\"201\" <sip:201@example.test>", "201"},
             {"sip:202@example.test", "202"}})
        EXPECT_EQ(str(cdr_party_text(domain_, ss(c.party))), c.text) << c.party;
}

class cdr_report : public report_fixture {
protected:
    void SetUp() override
    {
        report_fixture::SetUp();
        show_variables("email_cdr.htm",
                       {"date", "lang", "history", "inline", "total_calls", "total_duration", "email_source", "domain"});
    }

    // A call of the domain that started at the UTC time, connected after
    // ring seconds (-1: never) and lasted talk seconds.
    std::string add_call(int64_t start, int ring, int talk, const std::string& from, const std::string& to,
                         int32_t domain = 0)
    {
        if (domain == 0)
            domain = domain_;
        const std::string cid = "call-" + std::to_string(++calls_);
        const int32_t id = tables::cdr.create(false);
        tables::cdr.set(id, "i", ss(cid), false);
        tables::cdr.set(id, "d", ss(id_text(domain)), false);
        tables::cdr.set(id, "f", ss(from), false);
        tables::cdr.set(id, "t", ss(to), false);
        tables::cdr.set(id, "t0", ss(time_text(start, 250)), false);
        tables::cdr.set(id, "t1", ss(ring < 0 ? "" : time_text(start + ring, 250)), false);
        tables::cdr.set(id, "t2", ss(time_text(start + (ring < 0 ? 0 : ring) + talk, 900)), false);
        tables::cdr.set(id, "y", report_detail::date_key(report_detail::local_date_in(shared_string(), start)),
                        false);
        return cid;
    }

    static void add_trunk_leg(const std::string& cid, int32_t trunk)
    {
        const int32_t id = tables::cdrt.create(false);
        tables::cdrt.set(id, "cid", ss(cid), false);
        tables::cdrt.set(id, "i", ss(id_text(trunk)), false);
    }

    static void add_extension_leg(const std::string& cid, int32_t account)
    {
        const int32_t id = tables::cdre.create(false);
        tables::cdre.set(id, "cid", ss(cid), false);
        tables::cdre.set(id, "u", ss(id_text(account)), false);
    }

    static int32_t add_trunk(const std::string& name)
    {
        const int32_t id = tables::trunks.create(false);
        tables::trunks.set(id, "name", ss(name), false, false);
        return id;
    }

    // The report's variables as the inline mail's template showed them.
    std::map<std::string, std::string> report(int32_t days, const std::string& form = "inline")
    {
        send_cdr_report(domain_, ss("Boss <boss@example.test>"), days, ss(form));
        const parsed_mail m = take_one();
        return m.parts.empty() ? std::map<std::string, std::string>{} : shown(m.parts.front().text);
    }

    static std::vector<std::string> lines(const std::string& history)
    {
        std::vector<std::string> out;
        size_t at = 0;
        while (at <= history.size() && !history.empty()) {
            const size_t end = history.find("\r\n", at);
            out.push_back(history.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos)
                break;
            at = end + 2;
        }
        return out;
    }

    int calls_ = 0;
};

TEST_F(cdr_report, date_text_follows_the_setting_and_the_country)
{
    struct date_case {
        const char* dateformat;
        const char* country;
        const char* date;
    };
    for (const date_case& c : std::vector<date_case>{{"", "1", "03/05/2024"},
                                                     {"", "49", "05.03.2024"},
                                                     {"", "", "05.03.2024"},
                                                     {"MM/DD/YYYY", "49", "03/05/2024"},
                                                     {"DD.MM.YYYY", "1", "05.03.2024"}}) {
        set(report_setting::dateformat, c.dateformat);
        tables::domains.set(domain_, "country_code", c.country, false, false);
        EXPECT_EQ(report(1)["date"], c.date) << c.dateformat << " / " << c.country;
    }
}

TEST_F(cdr_report, period_covers_the_days_ending_today)
{
    // Calls at noon on 26 Feb .. 5 Mar 2024 (a leap year), one a day.
    for (int back = 8; back >= 0; --back)
        add_call(utc_seconds(2024, 3, 5, 9, 0) - int64_t(back) * 86400, 1, 60 + back, "<sip:201@example.test>",
                 "<sip:202@example.test>");
    struct period_case {
        int32_t days;
        const char* calls;
        const char* duration;
    };
    // days 7: 28 Feb .. 5 Mar (the seconds 66 .. 60); days 0 and -1 list
    // nothing and still mail.
    for (const period_case& c : std::vector<period_case>{
             {1, "1", "01:00"}, {7, "7", "07:21"}, {9, "9", "09:36"}, {0, "0", "00:00"}, {-1, "0", "00:00"}}) {
        std::map<std::string, std::string> v = report(c.days);
        EXPECT_EQ(v["total_calls"], c.calls) << c.days;
        EXPECT_EQ(v["total_duration"], c.duration) << c.days;
        EXPECT_EQ(lines(v["history"]).size(), size_t(std::stoi(c.calls))) << c.days;
    }
    // Ascending dates: the oldest of the seven first.
    const std::vector<std::string> rows = lines(report(7)["history"]);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_NE(rows.front().find("01:06"), std::string::npos) << rows.front();
    EXPECT_NE(rows.back().find("01:00"), std::string::npos) << rows.back();
}

TEST_F(cdr_report, rows_list_extensions_trunks_and_durations)
{
    const int32_t ext_a = add_account("extensions", "201");
    const int32_t ext_b = add_account("extensions", "202");
    const int32_t trunk_x = add_trunk("TrunkX");
    const int32_t trunk_y = add_trunk("TrunkY");
    const int64_t day = utc_seconds(2024, 3, 5);

    const std::string internal = add_call(day + 8 * 3600 + 5 * 60, 2, 3725, "<sip:201@example.test>",
                                          "<sip:202@example.test>");
    add_extension_leg(internal, ext_a);
    add_extension_leg(internal, ext_b);
    add_extension_leg(internal, ext_a);
    add_extension_leg(internal, 0);

    const std::string outside = add_call(day + 9 * 3600, -1, 0, "<sip:201@example.test>", "<sip:+4930123@gw.test>");
    add_trunk_leg(outside, trunk_y);
    add_trunk_leg(outside, trunk_x);
    add_trunk_leg(outside, trunk_y);
    add_trunk_leg(outside, 0);
    add_extension_leg(outside, ext_a);

    std::map<std::string, std::string> v = report(1, "txt");
    // The txt form is attached: the template says so, and the lines are in
    // the second part; here the body's variables are enough.
    EXPECT_EQ(v["inline"], "false");
    EXPECT_EQ(v["total_calls"], "2");
    EXPECT_EQ(v["total_duration"], "1:02:05");
    std::vector<std::string> rows = lines(v["history"]);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].substr(0, 5), "8:05\t");
    EXPECT_NE(rows[0].find("\t1:02:05\t201 202\t"), std::string::npos) << rows[0];
    EXPECT_EQ(rows[0].substr(rows[0].size() - 1), "\t") << "no trunk";
    EXPECT_NE(rows[1].find("\t\t201\tTrunkY TrunkX"), std::string::npos) << "never connected: empty duration; "
                                                                             << rows[1];

    // Only calls with a trunk when cdr_trunks is "true".
    tables::domains.set(domain_, "cdr_trunks", "true", false, false);
    v = report(1, "txt");
    EXPECT_EQ(v["total_calls"], "1");
    EXPECT_EQ(v["total_duration"], "00:00");
    rows = lines(v["history"]);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].substr(0, 5), "9:00\t");
}

TEST_F(cdr_report, other_domains_stay_out_and_domain_zero_lists_all)
{
    const int32_t other = make_domain({{"name", "other.test"}});
    const int64_t at = utc_seconds(2024, 3, 5, 7);
    add_call(at, 1, 10, "<sip:201@example.test>", "<sip:202@example.test>");
    add_call(at, 1, 20, "<sip:301@other.test>", "<sip:302@other.test>", other);
    EXPECT_EQ(report(1)["total_calls"], "1");
    send_cdr_report(0, ss("root@x.test"), 1, ss("inline"));
    EXPECT_EQ(shown(take_one().parts.front().text)["total_calls"], "2");
}

TEST_F(cdr_report, caller_texts_are_escaped_except_in_txt)
{
    add_call(utc_seconds(2024, 3, 5, 7), 1, 10, "\"<b>Eve & co</b>\" <sip:666@evil.test>", "<sip:202@example.test>");
    for (const char* form : {"html", "inline"}) {
        send_cdr_report(domain_, ss("boss@example.test"), 1, ss(form));
        const parsed_mail m = take_one();
        const std::string& list = std::string(form) == "html" ? m.parts.at(1).text : m.parts.at(0).text;
        EXPECT_EQ(list.find("<b>"), std::string::npos) << form << ": " << list;
        EXPECT_NE(list.find("&#60;b&#62;Eve &#38; co&#60;/b&#62;"), std::string::npos) << form << ": " << list;
    }
    send_cdr_report(domain_, ss("boss@example.test"), 1, ss("txt"));
    const parsed_mail m = take_one();
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_NE(m.parts[1].text.find("<b>Eve & co</b>"), std::string::npos) << m.parts[1].text;
}

TEST_F(cdr_report, delivery_forms)
{
    tables::domains.set(domain_, "display", "Example Inc", false, false);
    add_call(utc_seconds(2024, 3, 5, 7), 1, 10, "<sip:201@example.test>", "<sip:202@example.test>");
    add_call(utc_seconds(2024, 3, 5, 8), 1, 10, "<sip:202@example.test>", "<sip:201@example.test>");
    test_support::log_capture log(log_category_email, 6);
    const std::string title = "Example Inc (example.test): email_cdr.htm";

    // html: the template and the list as two text/html parts, from the
    // system with the system's name in front of the subject; each valid
    // recipient of the list gets one.
    send_cdr_report(domain_, ss(" Boss <boss@example.test>\t;not an address; ops@example.test \r\n"), 1, ss("html"));
    std::vector<parsed_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].to, "Boss<boss@example.test>");
    EXPECT_EQ(mails[1].to, "<ops@example.test>");
    for (const parsed_mail& m : mails) {
        EXPECT_EQ(m.subject, "Tel: " + title);
        EXPECT_EQ(m.from, "PBX<pbx@x.test>");
        EXPECT_EQ(m.content_type, "multipart/mixed");
        ASSERT_EQ(m.parts.size(), 2u);
        for (const mail_part& p : m.parts) {
            EXPECT_EQ(p.type, "text/html");
            EXPECT_EQ(p.charset, "utf-8");
        }
        EXPECT_EQ(shown(m.parts[0].text)["inline"], "false");
        EXPECT_EQ(m.parts[1].text.substr(0, 15), "<html>\r\n<table>");
        EXPECT_EQ(m.parts[1].text.substr(m.parts[1].text.size() - 17), "</table>\r\n</html>");
        EXPECT_EQ(m.parts[1].rows, 2);
    }
    EXPECT_TRUE(log.has("6 Sending CDR email to Boss<boss@example.test>")) << log.all();
    EXPECT_TRUE(log.has("6 Sending CDR email to <ops@example.test>")) << log.all();

    // txt: the list as text/plain.
    send_cdr_report(domain_, ss("boss@example.test"), 1, ss("txt"));
    parsed_mail m = take_one();
    EXPECT_EQ(m.subject, "Tel: " + title);
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].type, "text/html");
    EXPECT_EQ(m.parts[1].type, "text/plain");
    EXPECT_EQ(m.parts[1].charset, "");
    EXPECT_EQ(lines(m.parts[1].text).size(), 2u);

    // Any other form: one HTML mail from the domain, no system name.
    for (const char* form : {"", "true", "HTML"}) {
        send_cdr_report(domain_, ss("boss@example.test"), 1, ss(form));
        m = take_one();
        EXPECT_EQ(m.subject, title) << form;
        EXPECT_EQ(m.from, "Dom<dom@example.test>") << form;
        EXPECT_EQ(m.content_type, "text/html") << form;
        ASSERT_EQ(m.parts.size(), 1u) << form;
        EXPECT_EQ(m.parts[0].charset, "utf-8");
        std::map<std::string, std::string> v = shown(m.parts[0].text);
        EXPECT_EQ(v["inline"], "true");
        EXPECT_EQ(v["email_source"], "dom@example.test");
        EXPECT_EQ(v["domain"], "example.test");
        EXPECT_EQ(v["lang"], "en");
        EXPECT_EQ(m.parts[0].rows, 2) << "the rows reach the body through history";
    }

    // No valid recipient: nothing.
    send_cdr_report(domain_, ss("; nobody ;"), 1, ss("html"));
    EXPECT_TRUE(rows().empty());
}

} // namespace

} // namespace cdr_report_test_cpp
