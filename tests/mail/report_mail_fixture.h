#pragma once
// The report mails' world: a domain "example.test" with its own sender, the
// system sender and name, report templates in the page store that show
// every variable, an injected report clock, zones that are UTC except
// "Zone/Plus1" (one hour ahead), and the queued mails read back through
// python3's email package (report_mail_parse.py).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "core/json_value.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "db/neighbours.h"
#include "mail/neighbours.h"
#include "mail/reports/admin_notice.h"
#include "mail/reports/reports.h"
#include "mail_fixture.h"
#include "plat/clock.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/web_pages.h"

namespace report_mail_test {

using namespace pbx;
using namespace mail_test;

inline uint64_t report_fake_now = 0;
inline uint64_t report_fake_clock() { return report_fake_now; }

// UTC seconds of a UTC calendar time.
inline int64_t utc_seconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    y -= mo <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (era * 146097 + doe - 719468) * 86400 + h * 3600 + mi * 60 + s;
}

// A "seconds.ms" time text.
inline std::string time_text(int64_t seconds, int ms = 0)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%03d", static_cast<long long>(seconds), ms);
    return buffer;
}

struct mail_part {
    std::string type;
    std::string charset;
    std::string text;
    int rows = 0;
};

// A queued mail as python3's email package reads it.
struct parsed_mail {
    std::string subject;
    std::string from;
    std::string to;
    std::string content_type;
    std::vector<mail_part> parts;
};

class report_fixture : public mail_fixture {
protected:
    void SetUp() override
    {
        mail_fixture::SetUp();
        ctrl_run_mutex.lock("report test", 1);
        set(setting_email_smtp, "127.0.0.1:1");
        set(setting_email_from, "PBX <pbx@x.test>");
        set(notice_setting::sys_name, "Tel");
        domain_ = make_domain(
            {{"name", "example.test"}, {"email_from", "Dom <dom@example.test>"}, {"email_smtp", "127.0.0.1:1"}});
        report_fake_now = uint64_t(utc_seconds(2024, 3, 5, 10, 0)) * 1000;
        for (const char* page : {"email_cdr.htm", "email_usr_cdr.htm", "email_ivr_cdr.htm", "email_queue.htm"})
            page_(page, std::string("<html><head><title>") + page +
                            "</title></head><body>{ssi variable history}{ssi variable calls}</body></html>");
    }

    void TearDown() override
    {
        for (const std::string& name : pages_)
            builtin_pages.erase(ss(name));
        ctrl_run_mutex.unlock("report test", 1);
        mail_fixture::TearDown();
    }

    void page_(const std::string& name, const std::string& content)
    {
        builtin_pages[ss(name)] = ss(content);
        pages_.push_back(name);
    }

    // The template shows the named variables as "name=value|".
    void show_variables(const std::string& page, const std::vector<std::string>& names)
    {
        std::string body = "<html><head><title>" + page + "</title></head><body>";
        for (const std::string& n : names)
            body += n + "={ssi variable " + n + "}|";
        page_(page, body + "</body></html>");
    }

    // The variables as the template showed them ("name=value|" pairs).
    static std::map<std::string, std::string> shown(const std::string& text)
    {
        std::map<std::string, std::string> out;
        const size_t body = text.find("<body>");
        size_t at = body == std::string::npos ? 0 : body + 6;
        for (;;) {
            const size_t eq = text.find('=', at);
            const size_t bar = text.find('|', eq == std::string::npos ? at : eq);
            if (eq == std::string::npos || bar == std::string::npos)
                break;
            out[text.substr(at, eq - at)] = text.substr(eq + 1, bar - eq - 1);
            at = bar + 1;
        }
        return out;
    }

    // Every queued mail, read by python3's email package; the queue is
    // emptied.
    std::vector<parsed_mail> take_mails()
    {
        std::vector<parsed_mail> out;
        for (int32_t id : rows()) {
            std::string raw;
            const json_value headers(tables::emails.get(id, "header"));
            for (const json_value& pair : headers.array)
                if (pair.array.size() == 2)
                    raw += str(pair.array[0].string) + ": " + str(pair.array[1].string) + "\r\n";
            raw += "\r\n" + column(id, "body");
            const peer::result r = peer::run("/usr/bin/python3 " PBX_SOURCE_DIR "/tests/mail/report_mail_parse.py", raw);
            EXPECT_TRUE(r.ok) << raw;
            const json_value j(ss(r.out));
            parsed_mail m{str(j.get_string("subject")), str(j.get_string("from")), str(j.get_string("to")),
                          str(j.get_string("content_type")), {}};
            for (const json_value& p : j.get_array("parts").array)
                m.parts.push_back({str(p.get_string("type")), str(p.get_string("charset")),
                                   str(p.get_string("text")), int(p.object.at(ss("rows")).number)});
            out.push_back(m);
        }
        tables::emails.remove_rows(tables::emails.row_ids);
        return out;
    }

    // The one mail queued; fails when there is not exactly one.
    parsed_mail take_one()
    {
        std::vector<parsed_mail> mails = take_mails();
        EXPECT_EQ(mails.size(), 1u);
        return mails.empty() ? parsed_mail{} : mails.front();
    }

    static std::string id_text(int32_t id) { return std::to_string(id); }

    int32_t add_alias(int32_t account, int32_t domain, const std::string& name)
    {
        const int32_t row = tables::user_alias.create(false);
        tables::user_alias.set(row, "user", ss(id_text(account)), false, false);
        tables::user_alias.set(row, "domain", ss(id_text(domain)), false, false);
        tables::user_alias.set(row, "name", ss(name), false, false);
        return row;
    }

    // An account of the type with its primary alias name.
    int32_t add_account(const std::string& type, const std::string& name, int32_t domain = 0)
    {
        if (domain == 0)
            domain = domain_;
        const int32_t account = tables::users.create(false);
        tables::users.set(account, "domain", ss(id_text(domain)), false, false);
        tables::users.set(account, "type", ss(type), false, false);
        tables::users.set(account, "alias", ss(id_text(add_alias(account, domain, name))), false, false);
        return account;
    }

    int32_t domain_ = 0;
    std::vector<std::string> pages_;
    test_support::seam_override<uint64_t (*)()> clock_{report_clock_ms, report_fake_clock};
    test_support::seam_override<decltype(accounts_neighbours)> accounts_{accounts_neighbours};
    test_support::seam_override<decltype(db_neighbours)> db_{db_neighbours};
    test_support::seam_override<decltype(mail_neighbours)> mail_{mail_neighbours};
};

// Zones: "Zone/Plus1" is one hour ahead of UTC, every other name is UTC;
// "Zone/Plus1" uses the 12-hour clock.
inline bool report_zone_time(uint32_t seconds, const char* zone, plat::broken_time& out)
{
    const uint64_t shift = std::string(zone) == "Zone/Plus1" ? 3600 : 0;
    return plat::utc_time((uint64_t(seconds) + shift) * 1000u, out);
}

inline shared_string report_zone_parameter(const shared_string& zone, const shared_string& name,
                                           const shared_string& fallback)
{
    if (zone.equals("Zone/Plus1") && name.equals("ampm"))
        return shared_string("12");
    return fallback;
}

} // namespace report_mail_test
