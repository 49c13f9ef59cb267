#include "prov/wire.h"

#include <gtest/gtest.h>
#include <time.h>
#include <utime.h>

#include <fstream>

#include <string>

#include "accounts/account_deletion.h"
#include "accounts/neighbours.h"
#include "bus/neighbours.h"
#include "bus/sip_packets.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "db/data_root.h"
#include "db/load.h"
#include "db/schema.h"
#include "db/neighbours.h"
#include "db/settings_store.h"
#include "links/cdr/cdr_time.h"
#include "links/neighbours.h"
#include "mail/neighbours.h"
#include "presence/neighbours.h"
#include "presence/reg_policy.h"
#include "prov/buttons/phone_buttons.h"
#include "prov/ldap/ldap_server.h"
#include "prov/timezone/date_formats.h"
#include "prov/timezone/timezone_entry.h"
#include "prov/timezone/timezone_values.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/http_response.h"
#include "web/neighbours.h"
#include "web/web_pages.h"
#include "web/web_session.h"
#include "prov_seams.h"

namespace wire_test_cpp {

using namespace pbx;

namespace {

shared_string s(const char* text) { return shared_string(text); }

// A zone 14 hours east of UTC, one with DST, on a fresh data root; every
// record the wiring fills is put back afterwards.
class wire : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        // Loaded with a default zone set: the host's zone plays no part.
        ctrl_write_setting(242, s("GMT"));
        fill_timezones(s(R"(<timezones>
  <zone name="Pacific/Kiritimati"><gmt_offset>50400</gmt_offset></zone>
  <zone name="Europe/Berlin"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>
    <ampm>12</ampm></zone>
</timezones>)"));
        ctrl_write_setting(242, shared_string());
        wire_prov();
    }
    void TearDown() override
    {
        fill_timezones(shared_string());
        data_root::TearDown();
    }
    prov_test::saved_prov_seams saved_;
};

TEST_F(wire, every_seam_gets_the_time_zone_service)
{
    EXPECT_EQ(accounts_neighbours.get_localtime3, &localtime_broken);
    EXPECT_EQ(bus_neighbours.get_localtime3, &localtime_broken);
    EXPECT_EQ(web_neighbours.get_localtime3, &localtime_broken);
    EXPECT_EQ(accounts_neighbours.get_account_timezone, &get_account_timezone);
    EXPECT_EQ(accounts_neighbours.timezone_parameter, &timezone_parameter_or);
    EXPECT_EQ(accounts_neighbours.format_local_time_numeric, &format_local_time_numeric);
    EXPECT_EQ(call_neighbours.get_account_timezone_in_domain, &get_account_timezone_in_domain);
    EXPECT_EQ(db_neighbours.get_domain_timezone, &get_domain_timezone);
    EXPECT_EQ(db_neighbours.format_yyyymmdd, &format_yyyymmdd);
    EXPECT_EQ(presence_neighbours.format_rfc1123_date, &format_rfc1123_date_now);
    EXPECT_EQ(web_dispatch.format_gmt_month_date, &format_gmt_month_date);
    EXPECT_EQ(mail_neighbours.format_rfc2822_date, &format_rfc2822_date);
    EXPECT_EQ(links_neighbours.zone_time, &timezone_entry::get_time);
}

// The zone's local time reaches the callers of each record: 2024-06-30
// 22:30 UTC is already 1 July in Berlin (DST) and 12:30 on 1 July 14 hours
// east.
// LDAP connections reach the directory server (the running exchange's
// test shows ldapsearch answered through it).
TEST_F(wire, ldap_connections_reach_the_directory_server)
{
    EXPECT_EQ(web_neighbours.ldap_process_request, &ldap_process_request);
}

TEST_F(wire, callers_see_the_local_time_of_the_zone)
{
    tm when{};
    when.tm_year = 124, when.tm_mon = 5, when.tm_mday = 30, when.tm_hour = 22, when.tm_min = 30;
    const uint32_t utc = uint32_t(timegm(&when));
    struct case_ {
        bool (*get_localtime3)(uint32_t, const char*, plat::broken_time&);
        const char* zone;
        int day, hour;
        bool dst;
    };
    const case_ cases[] = {
        {accounts_neighbours.get_localtime3, "Europe/Berlin", 1, 0, true},
        {bus_neighbours.get_localtime3, "Pacific/Kiritimati", 1, 12, false},
        {web_neighbours.get_localtime3, "GMT", 30, 22, false},
        {web_neighbours.get_localtime3, "", 30, 22, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.zone);
        plat::broken_time t;
        ASSERT_TRUE(c.get_localtime3(utc, c.zone, t));
        EXPECT_EQ(t.day, c.day);
        EXPECT_EQ(t.hour, c.hour);
        EXPECT_EQ(t.dst, c.dst);
    }
    EXPECT_EQ(text_of(db_neighbours.format_yyyymmdd(int64_t(utc), s("Pacific/Kiritimati"))), "20240701");
    EXPECT_EQ(text_of(accounts_neighbours.format_local_time_numeric(utc, s("Europe/Berlin"))),
              "2024 07 01 00:30:00 2");
    EXPECT_EQ(text_of(web_dispatch.format_gmt_month_date(utc)), "Sun, 30 Jun 2024 22:30:00 GMT");
    EXPECT_EQ(text_of(accounts_neighbours.timezone_parameter(s("Europe/Berlin"), s("ampm"), s("24"))), "12");
    EXPECT_EQ(text_of(accounts_neighbours.timezone_parameter(s("Nowhere"), s("ampm"), s("24"))), "24");
    // Midnight of 1 July in the zone 14 hours east is 10:00 UTC the day before.
    EXPECT_EQ(links_neighbours.zone_time("Pacific/Kiritimati", 2024, 7, 1, 0, 0, 0), utc - 12 * 3600 - 30 * 60);
    ctrl_write_setting(242, s("Pacific/Kiritimati"));
    EXPECT_EQ(text_of(db_neighbours.get_domain_timezone(0)), "Pacific/Kiritimati");
    EXPECT_EQ(text_of(accounts_neighbours.get_account_timezone(0)), "Pacific/Kiritimati");
    EXPECT_EQ(text_of(call_neighbours.get_account_timezone_in_domain(0, 0)), "Pacific/Kiritimati");
}

// The capture folder is named by the local date and time of the zone of
// the setting "timezone", 14 hours ahead of UTC, and the REGISTER answer's
// date is the current time.
TEST_F(wire, capture_paths_and_register_dates_use_the_wired_services)
{
    ctrl_write_setting(242, s("Pacific/Kiritimati"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The exchange's own wall clock: time() reads a coarser clock that
        // can still show the second before.
        const uint32_t now = time_ms::now().seconds();
        const std::string path = text_of(pcap_path());
        const std::string date = text_of(presence_neighbours.format_rfc1123_date());
        const uint32_t after = time_ms::now().seconds();
        if (after / 60 != now / 60)
            continue; // a minute turned meanwhile
        local_time t;
        timezone_entry::get_localtime3(t, now, "Pacific/Kiritimati");
        char expected[64];
        snprintf(expected, sizeof expected, "pcap/%04d%02d%02d/%02d%02d", t.year, t.month, t.day, t.hour,
                 t.minute);
        EXPECT_EQ(path, expected);
        EXPECT_TRUE(date == text_of(format_rfc1123_date(now)) || date == text_of(format_rfc1123_date(after))) << date;
        return;
    }
    FAIL() << "the minute kept turning";
}

// The landed callers reach the zone service through their records: the CDR
// texts of the links (accounts' get_localtime3, the zone of the account),
// the modification text of a file of the web directories
// (format_gmt_month_date, which python3's e-mail date parser reads back),
// and the web server's HTTP date (web's get_localtime3: a "GMT" of the file
// an hour east shows that the zone map answers).
TEST_F(wire, landed_callers_follow_the_zone_service)
{
    tm when{};
    when.tm_year = 124, when.tm_mon = 5, when.tm_mday = 30, when.tm_hour = 22, when.tm_min = 30;
    const uint32_t utc = uint32_t(timegm(&when));
    ctrl_write_setting(242, s("Pacific/Kiritimati"));
    const std::string stored = std::to_string(utc) + ".000";
    EXPECT_EQ(text_of(cdr_day_text(0, shared_string(stored.c_str()))), "20240701");
    EXPECT_EQ(text_of(cdr_timestamp(utc, s("Pacific/Kiritimati"))), "20240701123000");
    EXPECT_EQ(text_of(cdr_datetime(utc, s("Europe/Berlin"))), "2024-07-01 00:30:00");

    const shared_string saved_directory = web_directories[web_dir_admin];
    web_directories[web_dir_admin] = shared_string((dir_ + "/").c_str());
    std::ofstream(dir_ + "/probe.txt") << "probe";
    const utimbuf times{time_t(utc), time_t(utc)};
    ASSERT_EQ(utime((dir_ + "/probe.txt").c_str(), &times), 0);
    shared_string modified, content;
    const bool found = web_pages::read_directory_file(0, s("probe.txt"), s("probe.txt"), modified, content);
    web_directories[web_dir_admin] = saved_directory;
    ASSERT_TRUE(found);
    EXPECT_EQ(text_of(modified), "Sun, 30 Jun 2024 22:30:00 GMT");
    const peer::result parsed = peer::run("python3 -c 'import sys, email.utils\n"
                                          "print(int(email.utils.parsedate_to_datetime(sys.stdin.read()).timestamp()))'",
                                          text_of(modified));
    ASSERT_TRUE(parsed.ok) << text_of(modified);
    EXPECT_EQ(parsed.out, std::to_string(utc) + "\n");

    const time_ms instant{uint64_t(utc) * 1000};
    EXPECT_EQ(text_of(http_date_at(instant)), "Sun, 30-Jun-2024 22:30:00 GMT");
    fill_timezones(s("<timezones><zone name=\"GMT\"><gmt_offset>3600</gmt_offset></zone></timezones>"));
    EXPECT_EQ(text_of(http_date_at(instant)), "Sun, 30-Jun-2024 23:30:00 GMT");
}

int32_t saved_row(table& t, std::vector<std::pair<const char*, std::string>> values)
{
    const int32_t id = t.create(true);
    for (const auto& [column, value] : values)
        t.set(id, column, shared_string(value.data(), int(value.size())), true, false);
    return id;
}

std::string key_numbers_and_types(const std::vector<phone_button>& keys)
{
    std::string out;
    for (const phone_button& k : keys)
        out += text_of(k.number) + ":" + text_of(k.type) + ":" + text_of(k.parameter) + " ";
    return out;
}

// A data directory whose phone has its own keys and whose template fills the
// phone's "default" key: the start-up load fills the lists through the
// wired setters, and the clean-up of the phone's extension empties them.
TEST_F(wire, start_up_load_and_account_clean_up_reach_the_button_lists)
{
    EXPECT_EQ(db_neighbours.set_phone_buttons, &set_account_buttons);
    EXPECT_EQ(db_neighbours.set_button_template, &set_button_template);
    EXPECT_EQ(db_neighbours.set_default_buttons, &set_default_buttons);
    // The phone index of the presence code, as the program wires it.
    db_neighbours.update_phone_account_index = update_phone_account_index;
    accounts_neighbours.phones_of_account = phones_of_account;
    phone_buttons_reset();

    define_tables();
    const int32_t domain = saved_row(tables::domains, {{"name", "d.example"}});
    const int32_t ext = saved_row(tables::extensions, {{"first_name", "Ann"}});
    const int32_t account = saved_row(
        tables::users, {{"domain", std::to_string(domain)}, {"type", "extensions"}, {"id", std::to_string(ext)}});
    const int32_t templ = saved_row(
        tables::btmpl, {{"domain", std::to_string(domain)},
                        {"buttons", R"({"buttons":[{"number":"2","type":"speed","parameter":"from-template"}]})"}});
    const int32_t phone = saved_row(
        tables::macs, {{"adr", "001565000001"},
                       {"user", std::to_string(account)},
                       {"templ", std::to_string(templ)},
                       {"buttons", R"({"buttons":[{"number":"1","type":"private"},{"number":"2","type":"default"}]})"}});
    tables::macs.set(phone, "vendor", "acme", true, false);
    // Read back from the files, then the start-up pass over the phones.
    load_database();
    check_mac_entries();
    ASSERT_EQ(tables::macs.find("adr", "001565000001"), phone);
    std::vector<phone_button> keys;
    build_phone_buttons(domain, account, "001565000001", keys);
    EXPECT_EQ(key_numbers_and_types(keys), "1:private: 2:speed:from-template ");

    web_session session;
    cleanup_extension(account, session);
    EXPECT_EQ(phone_buttons.count(phone), 0u);
    keys.clear();
    build_phone_buttons(domain, account, "001565000001", keys);
    EXPECT_EQ(key_numbers_and_types(keys), "");
    phone_buttons_reset();
}

} // namespace

} // namespace wire_test_cpp
