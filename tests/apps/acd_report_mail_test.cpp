// The queue report's variables of an agent group: dates and clock forms by
// the settings and the country, the days covered, the calls as text lines
// and HTML rows, the counts and the agents' rows with their periods.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "apps/acd/acd.h"
#include "apps/acd/acd_stats.h"
#include "acd_wired.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/settings_store.h"
#include "mail/neighbours.h"
#include "mail/reports/reports.h"
#include "support/run_peer.h"

namespace acd_report_mail_test_cpp {

using namespace apps_test;
using pbx::shared_string;
using pbx::time_ms;

constexpr int timeformat_setting = 243;
constexpr int dateformat_setting = 244;
// 2026-03-10 00:00 UTC.
constexpr uint64_t midnight_ms = 1773100800ull * 1000;
time_ms at(double hours) { return time_ms(uint64_t(int64_t(midnight_ms) + int64_t(hours * 3600000.0))); }
std::string t(time_ms v) { return str(v.to_text()); }

uint64_t report_now_ms = 0;
uint64_t report_now() { return report_now_ms; }

class acd_report_mail : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("q.example.com", {{"country_code", "49"}});
        report_now_ms = at(12).value;
    }
    void TearDown() override
    {
        pbx::ctrl_write_setting(timeformat_setting, shared_string());
        pbx::ctrl_write_setting(dateformat_setting, shared_string());
        app_fixture::TearDown();
    }
    int32_t extension(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "extensions", name, settings);
    }
    int32_t group(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "acds", name, settings);
    }
    static void record(int32_t group, const std::string& date, const std::map<std::string, std::string>& values)
    {
        pbx::indexed_table& cdri = pbx::tables::cdri;
        const int32_t row = cdri.create(false);
        cdri.set(row, shared_string("u"), shared_string(group), false);
        cdri.set(row, shared_string("ds"), text(date), false);
        for (const auto& [column, value] : values)
            cdri.set(row, text(column), text(value), false);
        cdri.write_row(row);
    }
    static void login_row(int32_t agent, const char* kind, bool available, time_ms when)
    {
        pbx::indexed_table& login = pbx::tables::login;
        const int32_t row = login.create(false);
        login.set(row, shared_string("e"), shared_string(agent), false);
        login.set(row, shared_string("r"), shared_string(kind), false);
        login.set(row, shared_string("a"), shared_string(available ? "true" : "false"), false);
        login.set(row, shared_string("t"), when.to_text(), false);
        login.write_row(row);
    }
    std::map<std::string, std::string> report(int32_t group, int32_t days, const char* form)
    {
        pbx::template_variables v;
        v[shared_string("name")] = shared_string("kept");
        pbx::acd_statistics_report(group, v, days, shared_string(form));
        std::map<std::string, std::string> out;
        for (const auto& [name, value] : v)
            out[str(name)] = str(value);
        return out;
    }
    test_support::seam_override<uint64_t (*)()> saved_clock_{pbx::report_clock_ms, report_now};
    int32_t d_ = 0;
};

TEST(acd_report_texts, durations_and_clock_times)
{
    const std::pair<int64_t, const char*> durations[] = {
        {0, ""}, {-5, ""}, {1, "00:01"}, {59, "00:59"}, {61, "01:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
        {36000 + 59, "10:00:59"},
    };
    for (const auto& [seconds, expected] : durations)
        EXPECT_EQ(str(pbx::format_duration_hms(seconds)), expected) << seconds;

    const struct {
        int32_t minutes;
        const char* h24;
        const char* h12;
    } clocks[] = {
        {0, "00:00", "12:00A"},   {59, "00:59", "12:59A"},   {570, "09:30", " 9:30A"}, {719, "11:59", "11:59A"},
        {720, "12:00", "12:00P"}, {795, "13:15", " 1:15P"}, {1439, "23:59", "11:59P"}, {1440, "24:00", "12:00P"},
    };
    for (const auto& c : clocks) {
        EXPECT_EQ(str(pbx::acd_clock_time(c.minutes, false)), c.h24) << c.minutes;
        EXPECT_EQ(str(pbx::acd_clock_time(c.minutes, true)), c.h12) << c.minutes;
    }
}

// The date and the clock follow the settings, and the country code "1"
// when they are empty.
TEST_F(acd_report_mail, date_and_clock_forms)
{
    const int32_t g = group("700");
    record(g, "20260310", {{"s", t(at(13.25))}, {"f", "<sip:1@q.example.com>"}, {"r", "hw"}});
    const struct {
        const char* timeformat;
        const char* dateformat;
        const char* country;
        const char* date;
        const char* clock;
    } cases[] = {
        {"", "", "1", "03/10/2026", "1:15P"},
        {"", "", "49", "10.03.2026", "13:15"},
        {"", "", "", "10.03.2026", "13:15"},
        {"12", "MM/DD/YYYY", "49", "03/10/2026", "1:15P"},
        {"24", "DD.MM.YYYY", "1", "10.03.2026", "13:15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.timeformat) + "/" + c.dateformat + "/" + c.country);
        pbx::ctrl_write_setting(timeformat_setting, text(c.timeformat));
        pbx::ctrl_write_setting(dateformat_setting, text(c.dateformat));
        pbx::tables::domains.set(d_, "country_code", text(c.country), false, false);
        const auto v = report(g, 1, "txt");
        EXPECT_EQ(v.at("date"), c.date);
        EXPECT_NE(v.at("calls").find("\t" + std::string(c.clock) + "\t"), std::string::npos) << v.at("calls");
    }
}

// Half an hour after midnight the report still covers the day before; a
// report over three days interleaves their calls by start second and is
// dated by its latest day.
TEST_F(acd_report_mail, days_covered)
{
    test_support::log_capture log(pbx::log_category_app, 5);
    const int32_t g = group("700");
    record(g, "20260311", {{"s", t(at(24.2))}, {"f", "<sip:11@q.example.com>"}});
    record(g, "20260310", {{"s", t(at(9))}, {"f", "<sip:10@q.example.com>"}});
    record(g, "20260309", {{"s", t(at(-1))}, {"f", "<sip:9@q.example.com>"}});
    record(g, "20260308", {{"s", t(at(-30))}, {"f", "<sip:8@q.example.com>"}});
    record(g, "20260310", {{"s", t(at(8))}, {"f", "<sip:101@q.example.com>"}});

    report_now_ms = at(24 + 10.0 / 60).value;
    auto v = report(g, 1, "txt");
    EXPECT_EQ(v.at("date"), "10.03.2026");
    EXPECT_EQ(v.at("total_calls"), "2");
    EXPECT_TRUE(log.has("5 Get ACD statistics for 20260310")) << log.all();

    report_now_ms = at(24 + 40.0 / 60).value;
    v = report(g, 1, "txt");
    EXPECT_EQ(v.at("date"), "11.03.2026");
    EXPECT_EQ(v.at("total_calls"), "1");

    v = report(g, 3, "txt");
    EXPECT_EQ(v.at("date"), "11.03.2026");
    EXPECT_EQ(v.at("total_calls"), "4");
    std::vector<std::string> callers;
    for (size_t at_line = 0; at_line < v.at("calls").size();) {
        const size_t end = v.at("calls").find("\r\n", at_line);
        callers.push_back(v.at("calls").substr(at_line, v.at("calls").find('\t', at_line) - at_line));
        at_line = end + 2;
    }
    EXPECT_EQ(callers, (std::vector<std::string>{"9", "101", "10", "11"}));
    EXPECT_EQ(v.at("name"), "kept") << "other variables stay";
}

// The call lines of both forms, the counts, sums and averages.
TEST_F(acd_report_mail, call_rows_and_figures)
{
    const int32_t a201 = extension("201");
    const int32_t a202 = extension("202");
    const int32_t a203 = extension("a&b");
    const int32_t g = group("700", {{"all_agents", "201 202 a&b"}});
    const std::string missed = num(a201) + " " + num(a202);
    const std::string date = "20260310";
    record(g, date, {{"s", t(at(9))}, {"f", "<sip:2125550100@q.example.com>"}, {"t", "<sip:700@q.example.com>"},
                     {"e", num(a203)}, {"di", "59000"}, {"dr", "5000"}, {"dt", "3725000"}, {"dh", "0"},
                     {"dl", "400"}, {"im", missed}, {"r", "hc"}});
    record(g, date, {{"s", t(at(10))}, {"f", "\"<x>\" <sip:5@q.example.com>"}, {"di", "12000"}, {"im", missed},
                     {"r", "hw"}});
    for (const char* code : {"rw", "rr", "ra", "hr", "user", "admin", "max", "soap", "odd"})
        record(g, date, {{"s", t(at(11))}, {"r", code}});
    // A completed call of an agent whose account is gone.
    record(g, date, {{"s", t(at(11.5))}, {"e", "99999"}, {"dt", "61000"}, {"di", "1000"}});

    const auto txt = report(g, 1, "txt");
    const std::string& lines = txt.at("calls");
    EXPECT_NE(lines.find("\t 9:00\ta&b\t00:59\t00:05\t1:02:05\t\t\r\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\t10:00\t\t00:12\t\r\n"), std::string::npos) << "never connected: " << lines;

    const auto html = report(g, 1, "html");
    const std::string& rows = html.at("calls");
    EXPECT_NE(rows.find("<td> 9:00</td><td>a&#38;b (201 202)</td><td style=\"text-align:right\">00:59</td>"),
              std::string::npos)
        << rows;
    EXPECT_NE(rows.find("<td>10:00</td><td>(201 202)</td><td style=\"text-align:right\">00:12</td>"
                        "<td style=\"text-align:right\"></td></tr>\r\n"),
              std::string::npos)
        << rows;
    EXPECT_EQ(rows.find("<x>"), std::string::npos) << "From texts are escaped: " << rows;

    const std::map<std::string, std::string> expected = {
        {"num_talk", "2"},           {"redirect_waiting", "1"},  {"redirect_ringing", "1"},
        {"redirect_anonymous", "1"}, {"hangup_waiting", "1"},    {"hangup_ringing", "1"},
        {"user_interaction", "1"},   {"admin_interaction", "1"}, {"max_calls", "1"},
        {"reason_soap", "1"},        {"reason_other", "1"},      {"total_calls", "12"},
        // 12 records less rw, rr, hw, hr, user, admin and max.
        {"total_completed", "5"},    {"total_ivr", "01:00"},     {"total_ring", "00:05"},
        {"total_talk", "1:03:06"},   {"total_hold", ""},         {"total_idle", ""},
        {"avg_ivr", "00:30"},        {"avg_ring", "00:02"},      {"avg_talk", "31:33"},
        {"avg_hold", ""},            {"avg_idle", ""},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(txt.at(name), value) << name;
        EXPECT_EQ(html.at(name), value) << name;
    }
}

// The agents' rows: in the byte order of their names, escaped, with their
// figures and the periods in which they were away.
TEST_F(acd_report_mail, agent_rows)
{
    const int32_t a30 = extension("30", {{"first_name", "<Zed>"}});
    const int32_t a201 = extension("201");
    const int32_t a2010 = extension("2010");
    const int32_t g = group("700", {{"all_agents", "30 2010 201"}});
    record(g, "20260310", {{"s", t(at(9))}, {"e", num(a201)}, {"dt", "125000"}, {"dh", "4000"}, {"im", num(a30)}});
    record(g, "20260310", {{"s", t(at(9.5))}, {"e", num(a201)}, {"dt", "5000"}});
    login_row(a30, "login", false, at(10));
    login_row(a30, "login", true, at(11.5));
    login_row(a30, "dnd", false, at(17));
    login_row(a2010, "login", false, at(-3));

    const std::string r = "<td style=\"text-align:right\">";
    const std::string expected =
        "<tr><td>201</td><td>201</td><td></td>" + r + "2</td>" + r + "0</td>" + r + "02:10</td>" + r + "00:04</td>" +
        r + "</td>" + r + "01:05</td>" + r + "00:02</td>" + r + "</td></tr>\r\n" +
        "<tr><td>2010</td><td>2010</td><td>00:00</td>" + r + "0</td>" + r + "0</td>" + r + "</td>" + r + "</td>" + r +
        "</td>" + r + "</td>" + r + "</td>" + r + "</td></tr>\r\n" +
        "<tr><td>30</td><td>&#60;Zed&#62;</td><td>10:00-11:30 17:00</td>" + r + "0</td>" + r + "1</td>" + r +
        "</td>" + r + "</td>" + r + "</td>" + r + "</td>" + r + "</td>" + r + "</td></tr>\r\n";
    EXPECT_EQ(report(g, 1, "html").at("agents"), expected);

    pbx::ctrl_write_setting(timeformat_setting, shared_string("12"));
    EXPECT_NE(report(g, 1, "txt").at("agents").find("<td>10:00A-11:30A  5:00P</td>"), std::string::npos);

    // A deleted agent leaves the list; its calls stay in the totals.
    pbx::tables::users.remove(a201);
    const auto after = report(g, 1, "txt");
    EXPECT_EQ(after.at("agents").find("<td>201</td>"), std::string::npos) << after.at("agents");
    EXPECT_EQ(after.at("num_talk"), "2");
}

// The queue-report mail calls this report through its seam once wired.
TEST_F(acd_report_mail, wired_for_the_queue_report_mail)
{
    const acd_wired_apps wired;
    const int32_t g = group("700");
    record(g, "20260310", {{"s", t(at(9))}, {"r", "rw"}});
    pbx::template_variables v;
    pbx::mail_neighbours.acd_statistics_report(g, v, 1, shared_string("txt"));
    EXPECT_EQ(str(v[shared_string("redirect_waiting")]), "1");
}

} // namespace acd_report_mail_test_cpp
