// The domain status mail, the call history mails of extensions and of the
// other accounts, and the agent-group report mail, read back through
// python3's email package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "report_mail_fixture.h"
#include "support/log_capture.h"

namespace history_report_test_cpp {

using namespace pbx;
using namespace mail_test;
using namespace report_mail_test;

namespace {

// Tests of send_domain_status, which mails a domain's account counts as an attached text file.
// Local time goes through report_zone_time, so a test picks the local date by setting
// report_fake_now and, where it matters, the domain's zone.
class domain_status : public report_fixture {
protected:
    void SetUp() override
    {
        report_fixture::SetUp();
        accounts_neighbours.get_localtime3 = report_zone_time;
    }
};

TEST_F(domain_status, text_counts_and_label)
{
    tables::domains.set(domain_, "display", "Example Inc", false, false);
    // Thirteen accounts over eleven types, two types twice, so that a type counted under the wrong
    // label changes a number. The table names differ from the printed labels: hoots are counted as
    // Paging, orbits as Park Orbits and srvflags as ServiceFlags.
    for (const char* type : {"extensions", "extensions", "attendants", "conferences", "orbits", "hunts", "acds",
                             "callingcards", "hoots", "srvflags", "ivrnodes", "colines", "colines"})
        add_account(type, type);
    // Neither this disabled extension nor the one in other.test below may be counted: Extensions
    // stays at 2 and Total at 13.
    const int32_t disabled = add_account("extensions", "299");
    tables::users.set(disabled, "disabled", "true", false, false);
    add_account("extensions", "301", make_domain({{"name", "other.test"}}));
    // The fake clock is in milliseconds, hence the factor 1000 on the seconds.
    report_fake_now = uint64_t(utc_seconds(2024, 3, 5, 14, 0)) * 1000;
    test_support::log_capture log(log_category_email, 6);

    // Two recipients separated by a semicolon and a space give two separate mails, in the order of
    // the list.
    send_domain_status(domain_, ss("ops@x.test; host@x.test"));
    std::vector<parsed_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 2u);
    const parsed_mail& m = mails[0];
    EXPECT_EQ(m.subject, "Tel: Status of Example Inc (example.test)");
    EXPECT_EQ(m.from, "PBX<pbx@x.test>");
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].type, "text/plain");
    EXPECT_EQ(m.parts[0].text,
              "Please find the attached text file for the accounts & registration status on 2024/03/05");
    EXPECT_EQ(m.parts[1].type, "text/plain");
    // The whole attachment is compared, so label order and line ends matter too: the title ends in
    // two bare newlines, while the lines below it end in CR LF. The registrations line is printed
    // even at zero.
    EXPECT_EQ(m.parts[1].text, "Status of Example Inc (example.test) on 2024/03/05\n\n"
                               "Domain Name: Example Inc (example.test)\r\n\r\n"
                               "Total: 13\r\n\r\n"
                               "Extensions: 2\r\n"
                               "Attendants: 1\r\n"
                               "Conferences: 1\r\n"
                               "Park Orbits: 1\r\n"
                               "HuntGroups: 1\r\n"
                               "ACDs: 1\r\n"
                               "CallingCards: 1\r\n"
                               "Paging: 1\r\n"
                               "ServiceFlags: 1\r\n"
                               "IVRnodes: 1\r\n"
                               "COlines: 2\r\n\r\n"
                               "Registrations: 0\r\n");
    EXPECT_TRUE(log.has("6 Sending CDR email to <ops@x.test>")) << log.all();
}

TEST_F(domain_status, date_is_twelve_hours_back_and_an_empty_domain_is_mailed)
{
    // The domain's zone is one hour ahead of UTC, so both instants below are local times close to
    // midnight, one on each side of the day.
    db_neighbours.get_domain_timezone = [](int32_t) { return shared_string("Zone/Plus1"); };
    struct status_case {
        int64_t utc;
        const char* date;
    };
    // Local times (one hour ahead) 0:03 and 23:58 on 5 March.
    for (const status_case& c : std::vector<status_case>{{utc_seconds(2024, 3, 4, 23, 3), "2024/03/04"},
                                                         {utc_seconds(2024, 3, 5, 22, 58), "2024/03/05"}}) {
        report_fake_now = uint64_t(c.utc) * 1000;
        // The date is that of local time less twelve hours. 23:03 UTC on 4 March is 0:03 on the
        // 5th, and twelve hours earlier it is 12:03 on the 4th. 22:58 UTC on 5 March is 23:58,
        // which goes back to 11:58 on the same day. A mail sent shortly before or shortly after
        // midnight thus names the day that is ending or has just ended.
        send_domain_status(domain_, ss("ops@x.test"));
        const parsed_mail m = take_one();
        EXPECT_EQ(m.subject, "Tel: Status of example.test") << "no display: the name alone";
        ASSERT_EQ(m.parts.size(), 2u);
        const std::string first = std::string("Status of example.test on ") + c.date + "\n\n";
        EXPECT_EQ(m.parts[1].text.substr(0, first.size()), first);
        EXPECT_NE(m.parts[1].text.find("Total: 0\r\n"), std::string::npos);
    }
}

// Tests of send_history_reports for extensions, whose legs are in cdre, and for other accounts,
// whose legs are in cdri. The clock stands five minutes past midnight, so a report over one day
// covers 5 March and a leg on 6 March is already outside it.
class history : public report_fixture {
protected:
    void SetUp() override
    {
        report_fixture::SetUp();
        accounts_neighbours.get_localtime3 = report_zone_time;
        accounts_neighbours.timezone_parameter = report_zone_parameter;
        // Each page prints the listed variables, and shown() reads them back from the mail by
        // name. A variable that a test wants to check must be in this list.
        show_variables("email_usr_cdr.htm", {"date", "lang", "history", "inline", "acd", "total_calls",
                                             "total_duration", "total_idle", "email_source", "domain"});
        show_variables("email_ivr_cdr.htm", {"date", "lang", "history", "inline", "acd", "total_calls",
                                             "total_duration", "total_idle", "email_source", "domain"});
        // 0:05 on 6 March 2024 (UTC).
        report_fake_now = uint64_t(utc_seconds(2024, 3, 6, 0, 5)) * 1000;
    }

    // An extension leg on the UTC date at hh:mm, connected after 1 s (or
    // never) and talking for talk seconds.
    static void add_extension_leg(int32_t account, int y, int mo, int d, int h, int mi, bool connected, int talk,
                                  int idle, const std::string& from = "<sip:201@example.test>",
                                  const std::string& to = "<sip:202@example.test>")
    {
        // The connection comes one second after the start and the end talk seconds after that, so
        // the talking time is exactly talk while the whole leg is a second longer. A duration
        // taken from the start would show 66 seconds instead of 65.
        const int64_t start = utc_seconds(y, mo, d, h, mi);
        char key[16];
        // The date key is eight digits taken from the arguments, that is the UTC date, and it has
        // to agree with the start time because the reports pick their days by date.
        std::snprintf(key, sizeof key, "%04d%02d%02d", y, mo, d);
        const int32_t id = tables::cdre.create(false);
        tables::cdre.set(id, "sd", ss(key), false);
        tables::cdre.set(id, "u", ss(id_text(account)), false);
        tables::cdre.set(id, "s", ss(time_text(start)), false);
        // An empty connect time marks a leg that was never answered; its row then shows no
        // duration at all, not 00:00.
        tables::cdre.set(id, "c", ss(connected ? time_text(start + 1) : ""), false);
        // The extra 999 on the end must not round the duration up: 65 seconds of talk still read
        // 01:05.
        tables::cdre.set(id, "e", ss(time_text(start + 1 + talk, 999)), false);
        tables::cdre.set(id, "idle", ss(std::to_string(idle)), false);
        tables::cdre.set(id, "f", ss(from), false);
        tables::cdre.set(id, "t", ss(to), false);
    }

    // Splits at CR LF and drops whatever follows the last one, so a final row without its line end
    // goes missing and the comparison fails: "a\r\nb" gives only "a".
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            out.push_back(text.substr(at, end - at));
        return out;
    }
};

TEST_F(history, extension_lists_the_previous_days_newest_first)
{
    const int32_t ext = add_account("extensions", "201");
    const int32_t other = add_account("extensions", "202");
    add_extension_leg(ext, 2024, 3, 5, 13, 15, true, 65, 10);
    add_extension_leg(ext, 2024, 3, 5, 9, 30, false, 0, 7);
    add_extension_leg(ext, 2024, 3, 4, 8, 0, true, 3600, 0);
    add_extension_leg(ext, 2024, 2, 28, 8, 0, true, 1, 0);
    add_extension_leg(ext, 2024, 2, 27, 8, 0, true, 1, 0);  // eight days back
    add_extension_leg(ext, 2024, 3, 6, 0, 1, true, 1, 0);   // today
    add_extension_leg(other, 2024, 3, 5, 8, 0, true, 1, 0); // another account

    // One day back means 5 March alone, which leaves two of the seven legs. Their idle times 10
    // and 7 add up to 00:17, and only the connected one adds to the duration. The hour is padded
    // to two places, hence the blank before 9:30.
    send_history_reports(domain_, ext, ss("me@example.test"), 1, ss("txt"));
    parsed_mail m = take_one();
    EXPECT_EQ(m.subject, "Tel: 201@example.test: email_usr_cdr.htm");
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[1].type, "text/plain");
    std::vector<std::string> rows = lines(m.parts[1].text);
    EXPECT_EQ(rows, (std::vector<std::string>{"13:15\t201\t202\t01:05", " 9:30\t201\t202\t"}));
    std::map<std::string, std::string> v = shown(m.parts[0].text);
    EXPECT_EQ(v["date"], "2024/03/05");
    EXPECT_EQ(v["total_calls"], "2");
    EXPECT_EQ(v["total_duration"], "01:05");
    EXPECT_EQ(v["total_idle"], "00:17") << "the never-connected leg's idle time counts";
    EXPECT_EQ(v["acd"], "false");
    EXPECT_EQ(v["inline"], "false");

    // Seven days back from 6 March reach 28 February, since 2024 has a 29 February; the leg of the
    // 27th is the first one outside. Four legs remain, with 65 + 0 + 3600 + 1 = 3666 seconds,
    // printed as 1:01:06. The inline form has no attachment to read: the rows are in the page's
    // history variable.
    send_history_reports(domain_, ext, ss("me@example.test"), 7, ss("inline"));
    m = take_one();
    EXPECT_EQ(m.subject, "201@example.test: email_usr_cdr.htm");
    EXPECT_EQ(m.from, "Dom<dom@example.test>");
    v = shown(m.parts.at(0).text);
    EXPECT_EQ(v["total_calls"], "4");
    EXPECT_EQ(v["total_duration"], "1:01:06");
    EXPECT_EQ(v["inline"], "true");
    rows = lines(v["history"]);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows[0].find("13:15"), std::string::npos) << "newest date first: " << rows[0];
    EXPECT_NE(rows[2].find("1:00:00"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("<td>00:01</td>"), std::string::npos) << rows[3];
}

TEST_F(history, html_frame_escaping_and_the_twelve_hour_clock)
{
    const int32_t ext = add_account("extensions", "201");
    // The zone is the only setting this test changes, and it brings both effects: 12:15 UTC moves
    // to 13:15 local time and is printed as 1:15P.
    accounts_neighbours.get_account_timezone = [](int32_t) { return shared_string("Zone/Plus1"); };
    // The quoted name has angle brackets of its own, so the address must be found behind the
    // quotes and not at the first bracket.
    add_extension_leg(ext, 2024, 3, 5, 12, 15, true, 5, 0, "\"A<b>&c\" <sip:201@example.test>");

    send_history_reports(domain_, ext, ss("me@example.test"), 1, ss("html"));
    parsed_mail m = take_one();
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[1].type, "text/html");
    // The name's special characters become numeric entities, so they cannot open tags in the
    // table. The text form below carries the same name unchanged.
    EXPECT_EQ(m.parts[1].text, "<html>\r\n<table>\r\n"
                               "<tr><td>1:15P</td><td>A&#60;b&#62;&#38;c (201)</td><td>202</td><td>00:05</td></tr>\r\n"
                               "</table>\r\n</html>\r\n");

    send_history_reports(domain_, ext, ss("me@example.test"), 1, ss("txt"));
    m = take_one();
    EXPECT_EQ(m.parts.at(1).text, "1:15P\tA<b>&c (201)\t202\t00:05\r\n");

    // No rows: the frame alone, and zero totals.
    tables::cdre.remove_rows(tables::cdre.row_ids);
    send_history_reports(domain_, ext, ss("me@example.test"), 1, ss("html"));
    m = take_one();
    EXPECT_EQ(m.parts.at(1).text, "<html>\r\n<table>\r\n</table>\r\n</html>\r\n");
    std::map<std::string, std::string> v = shown(m.parts.at(0).text);
    EXPECT_EQ(v["total_calls"], "0");
    EXPECT_EQ(v["total_duration"], "00:00");
}

TEST_F(history, sms_headers_go_to_the_messaging_service)
{
    const int32_t ext = add_account("extensions", "201");
    // This page replaces the one from SetUp. Text between a header tag with a name and the next
    // bare header tag becomes a mail header of that name, as the list in seen shows.
    page_("email_usr_cdr.htm", "<html><head><title>Calls</title></head><body>"
                               "{ssi header sms}You have calls{ssi header}{ssi header X-Keep}k{ssi header}"
                               "</body></html>");
    // The hook's lambda captures nothing, so it records into a static vector. That vector outlives
    // the test body and is cleared for the case that the test runs again in the same process.
    static std::vector<std::string> seen;
    seen.clear();
    mail_neighbours.email_recipients = [](int32_t account, mail_header_list& headers, const shared_string&) {
        for (const mail_header& h : headers)
            seen.push_back(std::to_string(account) + " " + str(h.first) + "=" + str(h.second));
        // The hook may change the header list: what it erases here must not reach the stored mail,
        // while headers it leaves alone must.
        std::erase_if(headers, [](const mail_header& h) { return h.first.equals("sms"); });
    };
    send_history_reports(domain_, ext, ss("me@example.test"), 1, ss("inline"));
    EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(ext) + " sms=You have calls",
                                              std::to_string(ext) + " X-Keep=k"}));
    // The queued mail keeps its headers as a JSON array of pairs with the name first, so only the
    // first element of each pair is collected.
    const json_value headers(tables::emails.get(rows().at(0), "header"));
    std::string names;
    for (const json_value& pair : headers.array)
        names += str(pair.array.at(0).string) + " ";
    EXPECT_EQ(names.find("sms"), std::string::npos) << names;
    EXPECT_NE(names.find("X-Keep"), std::string::npos) << names;
}

// Accounts other than extensions are read from cdri, which has a date key named ds and holds the
// duration itself in dt, where cdre has the times to work it out from.
TEST_F(history, other_accounts_use_their_own_table)
{
    const int32_t node = add_account("ivrnodes", "700");
    const int32_t ext = add_account("extensions", "201");
    struct leg {
        const char* dt;
        int32_t e;
    };
    // The durations are in milliseconds and sit on both sides of the rounding limit: 1499 prints
    // as 00:01, 1500 as 00:02 and an empty value as 00:00. The field e holds an account id,
    // printed as that account's number, 201; id 0 leaves the column empty.
    for (const leg& l : std::vector<leg>{{"1499", ext}, {"1500", 0}, {"", ext}}) {
        const int32_t id = tables::cdri.create(false);
        tables::cdri.set(id, "ds", "20240305", false);
        tables::cdri.set(id, "u", ss(id_text(node)), false);
        tables::cdri.set(id, "s", ss(time_text(utc_seconds(2024, 3, 5, 7, 0))), false);
        tables::cdri.set(id, "dt", ss(l.dt), false);
        tables::cdri.set(id, "e", ss(id_text(l.e)), false);
        // The parameter after the host must not show up in the row, which has just the number.
        tables::cdri.set(id, "f", "<sip:+4930123@gw.test;user=phone>", false);
        tables::cdri.set(id, "t", "<sip:700@example.test>", false);
    }
    send_history_reports(domain_, node, ss("me@example.test"), 1, ss("txt"));
    parsed_mail m = take_one();
    EXPECT_EQ(m.subject, "Tel: 700@example.test: email_ivr_cdr.htm");
    EXPECT_EQ(m.parts.at(1).text, " 7:00\t+4930123\t700\t00:01\t201\r\n"
                                  " 7:00\t+4930123\t700\t00:02\t\r\n"
                                  " 7:00\t+4930123\t700\t00:00\t201\r\n");
    std::map<std::string, std::string> v = shown(m.parts.at(0).text);
    EXPECT_EQ(v["total_calls"], "3");
    EXPECT_EQ(v["total_duration"], "00:03");
    // The count is asked first, so a page without the variable passes as well as one with an empty
    // value.
    EXPECT_EQ(v.count("total_idle") ? v["total_idle"] : "", "") << "no idle total";

    send_history_reports(domain_, node, ss("me@example.test"), 1, ss("html"));
    m = take_one();
    EXPECT_EQ(m.parts.at(1).rows, 3);
    EXPECT_NE(m.parts.at(1).text.find("<td>00:01</td><td>201</td></tr>"), std::string::npos);

    send_history_reports(domain_, 0, ss("me@example.test"), 1, ss("txt"));
    EXPECT_TRUE(rows().empty()) << "account 0 sends nothing";
}

// Tests of send_queue_report for an agent group. The statistics come from a hook that counts its
// calls and fills the calls variable, so the tests see the frame, the naming and the recipients
// without real call data.
class queue_report : public report_fixture {
protected:
    void SetUp() override
    {
        report_fixture::SetUp();
        show_variables("email_queue.htm", {"name", "inline", "lang", "calls", "email_source", "domain"});
        group_ = add_account("acds", "800");
        const int32_t row = tables::acds.create(false);
        // The account's id field links it to its row in acds; the display name set later is looked
        // up through the same link.
        tables::users.set(group_, "id", ss(id_text(row)), false, false);
        statistics_calls = 0;
        mail_neighbours.acd_statistics_report = [](int32_t, template_variables& v, int32_t days,
                                                   const shared_string& form) {
            ++statistics_calls;
            // The row repeats the days it was given, which lets a test see that the period passes
            // through unchanged.
            v[shared_string("calls")] =
                form.equals("txt") ? ss("a\tb\r\n") : ss("<tr><td>" + std::to_string(days) + "</td></tr>\r\n");
        };
    }

    static inline int statistics_calls = 0;
    int32_t group_ = 0;
};

TEST_F(queue_report, forms_name_and_recipients)
{
    send_queue_report(group_, shared_string(), 1, ss("html"));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(statistics_calls, 0) << "no recipients: no statistics";

    // Through the history reports: an agent group's account.
    send_history_reports(domain_, group_, ss("boss@example.test"), 7, ss("html"));
    parsed_mail m = take_one();
    EXPECT_EQ(m.subject, "Tel: email_queue.htm");
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[1].type, "text/html");
    EXPECT_EQ(m.parts[1].text, "<html>\r\n<table>\r\n<tr><td>7</td></tr>\r\n</table>\r\n</html>\r\n");
    EXPECT_EQ(shown(m.parts[0].text)["name"], "800") << "no display: the extension number";
    EXPECT_EQ(shown(m.parts[0].text)["inline"], "false");

    // With display names set, the group's name replaces its number in the page and the domain's
    // name appears in the subject.
    tables::acds.set(tables::users.get(group_, "id").to_int(), "display", "Sales", false, false);
    tables::domains.set(domain_, "display", "Example Inc", false, false);
    // This hook leaves the calls variable unset, and the attachment must still be sent with its
    // frame around nothing.
    mail_neighbours.acd_statistics_report = [](int32_t, template_variables&, int32_t, const shared_string&) {};
    send_queue_report(group_, ss("boss@example.test"), 1, ss("html"));
    m = take_one();
    EXPECT_EQ(m.subject, "Tel: Example Inc: email_queue.htm");
    EXPECT_EQ(m.parts.at(1).text, "<html>\r\n<table>\r\n</table>\r\n</html>\r\n") << "the frame without calls";
    EXPECT_EQ(shown(m.parts[0].text)["name"], "Sales");

    send_queue_report(group_, ss("boss@example.test"), 1, ss("txt"));
    m = take_one();
    EXPECT_EQ(m.parts.at(1).type, "text/plain");

    // A form that is neither html nor txt, the empty one included, falls back to the inline mail:
    // a single HTML body from the domain's own sender, without the Tel: prefix in the subject.
    for (const char* form : {"", "other"}) {
        send_queue_report(group_, ss("boss@example.test"), 1, ss(form));
        m = take_one();
        EXPECT_EQ(m.content_type, "text/html") << form;
        EXPECT_EQ(m.from, "Dom<dom@example.test>") << form;
        EXPECT_EQ(m.subject, "Example Inc: email_queue.htm") << form;
        EXPECT_EQ(shown(m.parts.at(0).text)["inline"], "true") << form;
    }

    // Entries are handed over as they stand: the parser trims them itself,
    // and the log names each recipient.
    test_support::log_capture log(log_category_email, 6);
    // The blanks around the first entry are gone in the logged address, and the entry x, which is
    // no address, gives no mail, so one mail remains.
    send_queue_report(group_, ss(" boss@example.test ;x"), 1, ss("html"));
    EXPECT_EQ(take_mails().size(), 1u);
    EXPECT_TRUE(log.has("6 Sending queue email to <boss@example.test>")) << log.all();
}

} // namespace

} // namespace history_report_test_cpp
