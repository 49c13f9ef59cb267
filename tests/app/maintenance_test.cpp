#include "app/maintenance.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "accounts/account_fixture.h"
#include "accounts/account_settings.h"
#include "app/main_loop.h"
#include "app/metrics.h"
#include "app/maintenance_neighbours.h"
#include "app/neighbours.h"
#include "app/stop.h"
#include "app/swupdate.h"
#include "app/wire_app.h"
#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/time_ms.h"
#include "crypto/tls/neighbours.h"
#include "links/billing/usage_billing.h"
#include "links/cdr/cdr_writer.h"
#include "links/neighbours.h"
#include "mail/groupware/activesync.h"
#include "mail/reports/reports.h"
#include "mail/smtp/email_message.h"
#include "web/web_pages.h"
#include "net/neighbours.h"
#include "net/client_loop.h"
#include "net/webclient_connection.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace maintenance_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

constexpr int index_reboot_event = 32;
constexpr int index_reboot_action = 33;
constexpr int index_email_cpu_report = 55;
constexpr int index_sys_adr = 71;
constexpr int index_hosted_email_address = 307;

// Milliseconds since 1970 of a UTC date and time.
uint64_t utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return uint64_t(timegm(&t)) * 1000u;
}

uint64_t clock_now = 0;
std::vector<std::string> trace;
std::vector<int> sleeps;
std::vector<int> exits;

void note(const std::string& line) { trace.push_back(line); }

// Every hook the timers call replaced by a recorder; the clock, the waits
// and the end of the process under the test's control.
class maintenance : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        trace.clear();
        sleeps.clear();
        exits.clear();
        maintenance_clock = [] { return clock_now; };
        stop_acts.sleep_ms = [](int ms) { sleeps.push_back(ms); };
        stop_acts.exit = [](int code) { exits.push_back(code); };
        maintenance_hooks& h = maintenance_neighbours;
        h.service_flag_update = [](uint64_t, int32_t account) { note("flag " + std::to_string(account)); };
        h.scheduled_calls_run = [] { note("scheduled_calls"); };
        h.acd_check_calls = [] { note("acd_check"); };
        h.schedule_check = [] {
            // Whether the trunk refresh was posted before this step.
            const auto entries = bus_queue_entries(pbxsrv_queue);
            const bool posted = !entries.empty() &&
                                entries.back() == tlv_encode(to_server::refresh_trunk_registration, shared_string());
            note(std::string("schedule_check") + (posted ? " after 40" : ""));
        };
        h.activesync_timer_sync = [](int32_t seconds) { note("activesync " + std::to_string(seconds)); };
        h.reboot_host = [] { note("reboot_host"); };
        h.jsPerformanceEmail = [] { note("performance_mail"); };
        h.jsSyncEani = [] { note("sync_eani"); };
        h.jsAcmeRefresh = [](const std::vector<shared_string>& names) {
            std::string line = "acme";
            for (const shared_string& n : names)
                line += " " + str(n);
            note(line);
        };
        h.send_domain_status = [](int32_t domain, const shared_string& to) {
            note("domain_status " + std::to_string(domain) + " " + str(to));
        };
        h.send_cdr_report = [](int32_t domain, const shared_string& to, int32_t days, const shared_string& form) {
            note("cdr " + std::to_string(domain) + " " + str(to) + " " + std::to_string(days) + " " + str(form));
        };
        h.send_history_reports = [](int32_t domain, int32_t account, const shared_string& to, int32_t days,
                                    const shared_string& form) {
            note("history " + std::to_string(domain) + " " + std::to_string(account) + " " + str(to) + " " +
                 std::to_string(days) + " " + str(form));
        };
        // Every zone is UTC here; "Zone/Plus1" is one hour ahead.
        accounts_neighbours.get_localtime3 = [](uint32_t seconds, const char* zone, plat::broken_time& out) {
            const uint64_t shift = std::string(zone) == "Zone/Plus1" ? 3600 : 0;
            return plat::utc_time((uint64_t(seconds) + shift) * 1000u, out);
        };
        accounts_neighbours.email_extension_status = [](int32_t account) {
            note("status_mail " + std::to_string(account));
        };
        accounts_neighbours.acd_agent_logout_all = [](int32_t account) {
            note("logout_all " + std::to_string(account));
            return true;
        };
        swupdate_reset();
        midnight_jobs_forget();
        ctrl_run_mutex.lock("maintenance_test", 1);
    }

    void TearDown() override
    {
        ctrl_run_mutex.unlock("maintenance_test", 2);
        midnight_jobs_forget();
        keep_alive_timeout.clear();
        account_fixture::TearDown();
    }

    static std::string setting(int index) { return str(ctrl_read_registry(index)); }


    test_support::seam_override<maintenance_hooks> saved_hooks_{maintenance_neighbours};
    test_support::seam_override<stop_actions> saved_stop_{stop_acts};
    test_support::seam_override<decltype(maintenance_clock)> saved_clock_{maintenance_clock};
};

TEST(maintenance_grid, keep_alive_and_quarter_hour_delays_follow_the_clock)
{
    struct case_ {
        uint64_t now;
        int32_t keep_alive;
        int32_t quarter_hour;
    } cases[] = {
        {utc(2024, 5, 6, 12, 0, 7), 8, 960 - 7},
        {utc(2024, 5, 6, 12, 0, 15), 15, 960 - 15},
        {utc(2024, 5, 6, 12, 0, 14) + 999, 1, 960 - 14},
        {utc(2024, 5, 6, 10, 14, 30), 15, 90},
        {utc(2024, 5, 6, 10, 15, 30), 15, 930},
        // Just before the next quarter hour's minute: never less than 60.
        {utc(2024, 5, 6, 10, 15, 59), 1, 901},
        {utc(2024, 5, 6, 10, 29, 59), 1, 61},
        {utc(2024, 5, 6, 10, 0, 0), 15, 960},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(keep_alive_delay(c.now), c.keep_alive) << c.now;
        EXPECT_EQ(midnight_timer_delay(c.now), c.quarter_hour) << c.now;
        EXPECT_GE(midnight_timer_delay(c.now), 60);
    }
}

TEST(maintenance_grid, domain_jobs_fit_the_midnight_window_however_many_domains)
{
    // Up to 480 domains keep one second apart; beyond, they share seconds.
    EXPECT_EQ(domain_job_delay_ms(1, 1), 1000);
    EXPECT_EQ(domain_job_delay_ms(480, 480), 480'000);
    EXPECT_EQ(domain_job_delay_ms(2, 960), 1000);
    EXPECT_EQ(domain_job_delay_ms(2000, 2000), 480'000);
    // The pass at 00:01 plus the last domain's delay stays inside 00:10:59.
    for (const int32_t count : {1, 500, 540, 900, 2000, 100'000}) {
        const int64_t last = domain_job_delay_ms(count, count);
        EXPECT_LE(60'000 + last, 10 * 60'000 + 59'000) << count;
        EXPECT_GT(last, 0) << count;
    }
}

TEST(maintenance_grid, midnight_window_edges)
{
    struct case_ {
        int hour, minute;
        bool inside;
    } cases[] = {{23, 55, false}, {23, 56, true}, {23, 59, true}, {0, 0, true},
                 {0, 10, true},   {0, 11, false}, {12, 0, false}, {1, 5, false}};
    for (const case_& c : cases)
        EXPECT_EQ(in_midnight_window(c.hour, c.minute), c.inside) << c.hour << ":" << c.minute;
}

TEST_F(maintenance, report_due_reads_times_periods_and_report_days)
{
    struct case_ {
        const char* schedule;
        uint64_t previous;
        uint64_t now;
        bool due;
        int32_t days;
    } cases[] = {
        // Empty reads as 0:00: midnight lies between previous and now.
        {"", utc(2024, 5, 5, 23, 46, 0), utc(2024, 5, 6, 0, 1, 0), true, 1},
        {"0:00", utc(2024, 5, 6, 0, 1, 0), utc(2024, 5, 6, 0, 16, 0), false, 0},
        // Previous 0: the first run after the start only records.
        {"", 0, utc(2024, 5, 6, 0, 1, 0), false, 0},
        // Month: the days of the month before; 2024 is a leap year.
        {"0:00/month", utc(2024, 2, 29, 23, 46, 0), utc(2024, 3, 1, 0, 1, 0), true, 29},
        {"0:00/month", utc(2023, 2, 28, 23, 46, 0), utc(2023, 3, 1, 0, 1, 0), true, 28},
        {"0:00/month", utc(2024, 12, 31, 23, 46, 0), utc(2025, 1, 1, 0, 1, 0), true, 31},
        {"0:00/month", utc(2024, 3, 1, 23, 46, 0), utc(2024, 3, 2, 0, 1, 0), false, 0},
        // Quarter: the three months before (January to March).
        {"0:00/quarter", utc(2023, 3, 31, 23, 46, 0), utc(2023, 4, 1, 0, 1, 0), true, 90},
        {"0:00/quarter", utc(2024, 3, 31, 23, 46, 0), utc(2024, 4, 1, 0, 1, 0), true, 91},
        {"0:00/quarter", utc(2024, 12, 31, 23, 46, 0), utc(2025, 1, 1, 0, 1, 0), true, 92},
        {"0:00/quarter", utc(2024, 4, 30, 23, 46, 0), utc(2024, 5, 1, 0, 1, 0), false, 0},
        // 5 May 2024 is a Sunday.
        {"12am/sunday", utc(2024, 5, 4, 23, 46, 0), utc(2024, 5, 5, 0, 1, 0), true, 7},
        {"12am/sunday", utc(2024, 5, 5, 23, 46, 0), utc(2024, 5, 6, 0, 1, 0), false, 0},
        {"12am/SUN", utc(2024, 5, 4, 23, 46, 0), utc(2024, 5, 5, 0, 1, 0), true, 7},
        {"6pm/week", utc(2024, 5, 5, 17, 46, 0), utc(2024, 5, 5, 18, 1, 0), true, 7},
        {"8:00/mon 8:00/fri", utc(2024, 5, 10, 7, 46, 0), utc(2024, 5, 10, 8, 1, 0), true, 7},
        {"8:00/mon 8:00/fri", utc(2024, 5, 9, 7, 46, 0), utc(2024, 5, 9, 8, 1, 0), false, 0},
        // 7:30pm is 19:30, 12pm is noon, 12am midnight.
        {"7:30pm", utc(2024, 5, 6, 19, 16, 0), utc(2024, 5, 6, 19, 31, 0), true, 1},
        {"7:30pm", utc(2024, 5, 6, 7, 16, 0), utc(2024, 5, 6, 7, 31, 0), false, 0},
        {"12pm", utc(2024, 5, 6, 11, 46, 0), utc(2024, 5, 6, 12, 1, 0), true, 1},
        {"12pm", utc(2024, 5, 5, 23, 46, 0), utc(2024, 5, 6, 0, 1, 0), false, 0},
        {"12AM", utc(2024, 5, 5, 23, 46, 0), utc(2024, 5, 6, 0, 1, 0), true, 1},
        {"7a", utc(2024, 5, 6, 6, 46, 0), utc(2024, 5, 6, 7, 1, 0), true, 1},
        // Exactly at the previous run: already reported then.
        {"8:00", utc(2024, 5, 6, 8, 0, 0), utc(2024, 5, 6, 8, 15, 0), false, 0},
        {"8:00", utc(2024, 5, 6, 7, 59, 0), utc(2024, 5, 6, 8, 0, 0), true, 1},
        // Blanks around items; an unknown period word is never due.
        {"  8:00/fortnight   8:00/day ", utc(2024, 5, 6, 7, 46, 0), utc(2024, 5, 6, 8, 1, 0), true, 1},
        {"8:00/fortnight", utc(2024, 5, 6, 7, 46, 0), utc(2024, 5, 6, 8, 1, 0), false, 0},
        {"x:y/", utc(2024, 5, 5, 23, 46, 0), utc(2024, 5, 6, 0, 1, 0), false, 0},
    };
    for (const case_& c : cases) {
        int32_t days = 0;
        EXPECT_EQ(report_due(shared_string(c.schedule), c.now, c.previous, shared_string(), days), c.due)
            << c.schedule << " " << c.now;
        if (c.due) {
            EXPECT_EQ(days, c.days) << c.schedule << " " << c.now;
        }
    }
    // The zone moves midnight: 23:01 UTC is 00:01 one hour ahead.
    int32_t days = 0;
    EXPECT_TRUE(report_due(shared_string(), utc(2024, 5, 5, 23, 1, 0), utc(2024, 5, 5, 22, 46, 0),
                           shared_string("Zone/Plus1"), days));
    EXPECT_FALSE(report_due(shared_string(), utc(2024, 5, 5, 23, 1, 0), utc(2024, 5, 5, 22, 46, 0), shared_string(),
                            days));
}

TEST_F(maintenance, keep_alive_runs_its_steps_in_order_and_rearms_on_the_grid)
{
    const int32_t domain = add_domain("example.com");
    // Service flags: one on the clock, one manual.
    const int32_t clocked = tables::srvflags.create(false);
    tables::srvflags.set(clocked, "mode", "clock", true, false);
    const int32_t manual = tables::srvflags.create(false);
    tables::srvflags.set(manual, "mode", "manual", true, false);
    const int32_t flag_account = tables::users.create(false);
    tables::users.set(flag_account, "type", "srvflags", false, false);
    tables::users.set(flag_account, "id", shared_string(clocked), false, false);
    tables::users.set(flag_account, "domain", shared_string(domain), false, false);
    const int32_t manual_account = tables::users.create(false);
    tables::users.set(manual_account, "type", "srvflags", false, false);
    tables::users.set(manual_account, "id", shared_string(manual), false, false);
    // CO lines: one seized, one free.
    const int32_t seized = tables::colines.create(false);
    tables::colines.set(seized, "user", "42", false, false);
    const int32_t free_line = tables::colines.create(false);
    tables::colines.set(free_line, "user", "", false, false);

    struct case_ {
        uint64_t now;
        int32_t next;
    } cases[] = {{utc(2024, 5, 6, 12, 0, 7), 8}, {utc(2024, 5, 6, 12, 0, 15), 15}};
    for (const case_& c : cases) {
        trace.clear();
        clock_now = c.now;
        const std::size_t queued = bus_queue_size(pbxsrv_queue);
        keep_alive_timer();
        const std::vector<std::string> expected = {"flag " + std::to_string(flag_account),
                                                   "scheduled_calls",
                                                   "acd_check",
                                                   "schedule_check after 40",
                                                   "activesync " + std::to_string(c.next)};
        EXPECT_EQ(trace, expected);
        // The seized line's seizure has no time stamp: it is released.
        EXPECT_EQ(str(tables::colines.get(seized, "user")), "");
        EXPECT_TRUE(tables::colines.exists(free_line));
        // Message 40 every pass.
        EXPECT_EQ(bus_queue_size(pbxsrv_queue), queued + 1);
        ASSERT_TRUE(keep_alive_timeout.armed());
        EXPECT_EQ(keep_alive_timeout.remaining_seconds(), c.next);
    }
}

TEST_F(maintenance, check_reboot_waits_for_calls_then_shuts_down_or_reboots)
{
    test_support::log_capture log(log_category_general, 0);
    // A call in progress defers "next".
    ctrl_write_setting(index_reboot_event, ss("next"));
    const int32_t leg = tables::legs.create(false);
    check_reboot();
    EXPECT_EQ(setting(index_reboot_event), "next");
    EXPECT_TRUE(sleeps.empty());

    // Without calls: the event is emptied, 10 s, then the shutdown.
    tables::legs.remove(leg);
    ctrl_write_setting(index_reboot_action, ss("exit"));
    check_reboot();
    EXPECT_EQ(setting(index_reboot_event), "");
    EXPECT_EQ(sleeps, (std::vector<int>{10'000, 1'000}));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"0 Automatic shutdown"});

    // Any other action reboots the host.
    log.clear();
    sleeps.clear();
    exits.clear();
    ctrl_write_setting(index_reboot_event, ss("next"));
    ctrl_write_setting(index_reboot_action, ss("reboot"));
    check_reboot();
    EXPECT_EQ(trace, std::vector<std::string>{"reboot_host"});
    EXPECT_EQ(sleeps, (std::vector<int>{10'000, 60'000}));
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"0 Automatic reboot"});
    // The event is gone: the next keep-alive does nothing.
    trace.clear();
    check_reboot();
    EXPECT_TRUE(trace.empty());
}

TEST_F(maintenance, update_restart_waits_for_a_clean_finished_update_and_no_calls)
{
    test_support::log_capture log(log_category_general, 0);
    ctrl_write_setting(index_reboot_event, ss("update"));
    struct case_ {
        bool finished, succeeded, call;
        bool ends;
    } cases[] = {{false, false, false, false},
                 {true, false, false, false},
                 {false, true, false, false},
                 {true, true, true, false},
                 {true, true, false, true}};
    for (const case_& c : cases) {
        exits.clear();
        log.clear();
        swupdate_status.finished = c.finished ? 1 : 0;
        swupdate_status.success = c.succeeded ? 1 : 0;
        const int32_t leg = c.call ? tables::legs.create(false) : 0;
        check_reboot();
        if (leg)
            tables::legs.remove(leg);
        EXPECT_EQ(exits, c.ends ? std::vector<int>{0} : std::vector<int>{}) << c.finished << c.succeeded << c.call;
        EXPECT_EQ(log.lines(), c.ends ? std::vector<std::string>{"0 Reboot after software update"}
                                      : std::vector<std::string>{});
        // The event stays until the next start empties it.
        EXPECT_EQ(setting(index_reboot_event), "update");
    }
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(maintenance, quarter_hour_pass_does_the_system_midnight_work_then_arms_every_domain)
{
    const int32_t a = add_domain("a.example");
    const int32_t b = add_domain("b.example");
    ctrl_write_setting(index_sys_adr, ss("pbx.example  sip.example"));
    struct case_ {
        uint64_t now;
        const char* cpu_report;
        const char* event_before;
        const char* event_after;
        std::vector<std::string> calls;
    } cases[] = {
        {utc(2024, 5, 6, 0, 1, 0), "true", "wait", "next",
         {"performance_mail", "sync_eani", "acme pbx.example sip.example"}},
        {utc(2024, 5, 5, 23, 56, 0), "false", "wait", "next", {"sync_eani", "acme pbx.example sip.example"}},
        {utc(2024, 5, 6, 0, 16, 0), "true", "wait", "wait", {}},
        {utc(2024, 5, 6, 0, 1, 0), "true", "", "", {"performance_mail", "sync_eani", "acme pbx.example sip.example"}},
    };
    for (const case_& c : cases) {
        trace.clear();
        clock_now = c.now;
        ctrl_write_setting(index_email_cpu_report, ss(c.cpu_report));
        ctrl_write_setting(index_reboot_event, ss(c.event_before));
        midnight_timer();
        EXPECT_EQ(trace, c.calls) << c.now;
        EXPECT_EQ(setting(index_reboot_event), c.event_after);
        // One job timer per domain, replaced at every pass.
        EXPECT_EQ(domain_job_timer_count(), 2u);
    }
    (void)a;
    (void)b;
}

TEST_F(maintenance, start_daily_timers_refresh_domain_certificates_by_alias)
{
    const int32_t a = add_domain("a.example");
    const int32_t row = tables::domain_alias.create(false);
    tables::domain_alias.set(row, "domain", shared_string(a), false, false);
    tables::domain_alias.set(row, "name", "www.a.example", true, false);
    const int32_t lonely = tables::domains.create(false);
    acme_refresh_domain(a);
    acme_refresh_domain(lonely);
    EXPECT_EQ(trace, std::vector<std::string>{"acme a.example www.a.example"});
    trace.clear();
    acme_refresh_system(); // sys_adr empty
    EXPECT_TRUE(trace.empty());
}

class midnight_jobs_test : public maintenance {
protected:
    void SetUp() override
    {
        maintenance::SetUp();
        domain_ = add_domain("night.example");
        for (const char* column : {"reset_dnd", "reset_hot", "reset_block_cid", "reboot_phones", "midnight_logout"})
            tables::domains.set(domain_, column, "true", false, false);
        plain_ = add_account(domain_, "extensions", "100", {{"dnd", "true"}, {"cfr", "200"}, {"block_cid", "true"}});
        class_ = add_account(domain_, "extensions", "101", {{"dnd", "true"}, {"euse", "class"}});
        classroom_ = add_account(domain_, "extensions", "102", {{"dnd", "false"}, {"euse", "class"}});
        group_ = add_account(domain_, "acds", "sales", {{"midnight_logout", "true"}, {"all_agents", "100 101"}});
    }

    static std::vector<std::string> audit_texts(int32_t account)
    {
        std::vector<std::string> out;
        const resultset rows = tables::extlog.list("u", shared_string(account));
        for (resultset::iterator it = rows.begin(); *it > 0; it.next())
            out.push_back(str(tables::extlog.get(*it, "m")));
        return out;
    }

    int32_t domain_ = 0, plain_ = 0, class_ = 0, classroom_ = 0, group_ = 0;
};

TEST_F(midnight_jobs_test, resets_run_in_order_inside_the_window_only)
{
    test_support::log_capture log(log_category_app, 6);
    ctrl_write_setting(index_hosted_email_address, ss("host@example.com"));
    set_account_setting(class_, ss("loggedout"), shared_string(group_));
    clock_now = utc(2024, 5, 6, 12, 1, 0);
    midnight_jobs(domain_);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(ext(plain_, "dnd"), "true");

    clock_now = utc(2024, 5, 6, 0, 1, 0);
    midnight_jobs(domain_);
    const std::string p = std::to_string(plain_);
    const std::vector<std::string> expected = {
        "domain_status " + std::to_string(domain_) + " host@example.com",
        "status_mail " + p, // DND reset
        "status_mail " + p, // the accounts' own mail on a changed hot-desking login
        "status_mail " + p, // caller ID blocking reset
        "logout_all " + p,
        "logout_all " + std::to_string(class_),
        "logout_all " + std::to_string(classroom_),
        "acme night.example",
    };
    // The phone reboots are the accounts' own (no recorder line here).
    std::vector<std::string> seen;
    for (const std::string& line : trace)
        if (line.rfind("domain_status", 0) == 0 || line.rfind("status_mail", 0) == 0 ||
            line.rfind("logout_all", 0) == 0 || line.rfind("acme", 0) == 0)
            seen.push_back(line);
    EXPECT_EQ(seen, expected);

    EXPECT_EQ(audit_texts(plain_),
              (std::vector<std::string>{"Automatic reset of DND at midnight", "Automatic reset of hot desking at midnight",
                                        "Automatic reset of caller ID blocking at midnight"}));
    EXPECT_EQ(ext(plain_, "dnd"), "false");
    EXPECT_EQ(ext(plain_, "cfr"), "");
    EXPECT_EQ(ext(plain_, "block_cid"), "false");
    // "class" extensions keep their DND and get it for the night, without
    // an audit entry.
    EXPECT_EQ(ext(class_, "dnd"), "true");
    EXPECT_EQ(ext(classroom_, "dnd"), "true");
    EXPECT_TRUE(audit_texts(class_).empty());
    EXPECT_TRUE(audit_texts(classroom_).empty());
    // The group's logged-in agents are logged out of it (101 was already).
    EXPECT_EQ(log.lines(), std::vector<std::string>{"6 Agents 100 automatically logged out from sales"});
    EXPECT_EQ(ext(plain_, "loggedout"), std::to_string(group_));
}

TEST_F(midnight_jobs_test, a_service_flag_for_dnd_leaves_class_extensions_alone)
{
    const int32_t flag = add_account(domain_, "srvflags", "nightflag");
    (void)flag;
    tables::domains.set(domain_, "dndflag", "nightflag", false, false);
    clock_now = utc(2024, 5, 6, 0, 1, 0);
    midnight_jobs(domain_);
    EXPECT_EQ(ext(classroom_, "dnd"), "false");
}

TEST_F(midnight_jobs_test, reports_go_out_when_their_time_passed_since_the_last_run)
{
    tables::domains.set(domain_, "email_cdr", "cdr@example.com", false, false);
    tables::domains.set(domain_, "cdr_time", "8:00", false, false);
    tables::domains.set(domain_, "cdr_as_att", "txt", false, false);
    tables::domains.set(domain_, "reset_dnd", "false", false, false);
    tables::users.set(plain_, "email_cdr", "me@example.com", false, false);
    tables::users.set(plain_, "cdr_time", "8:10", false, false);

    // The first run only records the time.
    clock_now = utc(2024, 5, 6, 7, 46, 0);
    midnight_jobs(domain_);
    EXPECT_EQ(midnight_jobs_last_run(domain_), clock_now);
    EXPECT_TRUE(trace.empty());

    clock_now = utc(2024, 5, 6, 8, 1, 0);
    midnight_jobs(domain_);
    // The form is the domain's "cdr_as_att" text as it stands.
    EXPECT_EQ(trace, std::vector<std::string>{"cdr " + std::to_string(domain_) + " cdr@example.com 1 txt"});

    trace.clear();
    clock_now = utc(2024, 5, 6, 8, 16, 0);
    midnight_jobs(domain_);
    EXPECT_EQ(trace, std::vector<std::string>{"history " + std::to_string(domain_) + " " + std::to_string(plain_) +
                                              " me@example.com 1 txt"});
    EXPECT_EQ(midnight_jobs_last_run(domain_), clock_now);
}

TEST_F(midnight_jobs_test, reports_reach_the_report_mails_with_the_domain_form)
{
    maintenance_neighbours.send_cdr_report = send_cdr_report;
    maintenance_neighbours.send_history_reports = send_history_reports;
    test_support::seam_override<uint64_t (*)()> report_clock(report_clock_ms, [] { return clock_now; });
    ctrl_write_setting(setting_email_smtp, ss("127.0.0.1:1"));
    ctrl_write_setting(setting_email_from, ss("pbx@example.com"));
    tables::domains.set(domain_, "email_cdr", "cdr@example.com", false, false);
    tables::domains.set(domain_, "cdr_time", "8:00", false, false);
    tables::domains.set(domain_, "cdr_as_att", "txt", false, false);
    tables::domains.set(domain_, "reset_dnd", "false", false, false);
    tables::users.set(plain_, "email_cdr", "me@example.com", false, false);
    tables::users.set(plain_, "cdr_time", "8:10", false, false);
    for (const char* page : {"email_cdr.htm", "email_usr_cdr.htm"})
        builtin_pages[shared_string(page)] = ss(std::string("<html><title>") + page + "</title></html>");
    const int32_t call = tables::cdr.create(false);
    tables::cdr.set(call, "i", "c1", false);
    tables::cdr.set(call, "d", shared_string(domain_), false);
    tables::cdr.set(call, "t0", "1714982400.000", false); // 8:00 UTC on 6 May 2024
    tables::cdr.set(call, "y", "20240506", false);

    clock_now = utc(2024, 5, 6, 7, 46, 0);
    midnight_jobs(domain_);
    clock_now = utc(2024, 5, 6, 8, 16, 0);
    midnight_jobs(domain_);

    // Both went out as multipart mails ("txt"): the domain's report with
    // the call's line as its text/plain part, and the extension's history.
    std::vector<std::string> subjects;
    for (int32_t id = tables::emails.first(); id != 0; id = tables::emails.next(id)) {
        const std::string header = str(tables::emails.get(id, "header"));
        const size_t at = header.find("email_");
        subjects.push_back(at == std::string::npos ? header : header.substr(at, header.find('"', at) - at));
        EXPECT_NE(header.find("multipart/mixed"), std::string::npos) << header;
        EXPECT_NE(str(tables::emails.get(id, "body")).find("Content-Type: text/plain"), std::string::npos);
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"email_cdr.htm", "email_usr_cdr.htm"}));
    for (const char* page : {"email_cdr.htm", "email_usr_cdr.htm"})
        builtin_pages.erase(shared_string(page));
    tables::emails.remove_rows(tables::emails.row_ids);
}

TEST_F(maintenance, two_thousand_domains_all_run_inside_the_midnight_window)
{
    // Every domain's jobs armed by the pass at 00:01 fire before 00:11.
    for (int i = 0; i < 2000; ++i)
        tables::domains.create(false);
    clock_now = utc(2024, 5, 6, 0, 1, 0);
    midnight_timer();
    EXPECT_EQ(domain_job_timer_count(), 2000u);
    // Each job reads the clock at its own time: the last at 00:09.
    int in_window = 0;
    int32_t k = 1;
    for (int32_t d = tables::domains.first(); d > 0; d = tables::domains.next(d), ++k) {
        clock_now = utc(2024, 5, 6, 0, 1, 0) + uint64_t(domain_job_delay_ms(k, 2000));
        plat::broken_time t;
        plat::utc_time(clock_now, t);
        in_window += in_midnight_window(t.hour, t.minute) ? 1 : 0;
    }
    EXPECT_EQ(in_window, 2000);
}

// The usage readout runs at the first pass of each local day of a domain.
TEST_F(midnight_jobs_test, the_usage_readout_runs_once_per_local_day)
{
    test_support::seam_override<maintenance_hooks> hooks(maintenance_neighbours);
    maintenance_neighbours.store_usage_readouts = [](int32_t domain, int year, int month, int day) {
        note("readout " + std::to_string(domain) + " " + std::to_string(year) + "-" + std::to_string(month) + "-" +
             std::to_string(day));
    };
    static int32_t east = 0;
    const int32_t other = east = add_domain("east.example");
    test_support::seam_override<database_neighbours> db(db_neighbours);
    db_neighbours.get_domain_timezone = [](int32_t domain) { return ss(domain == east ? "Zone/Plus1" : ""); };
    const std::string d = std::to_string(domain_), o = std::to_string(other);
    struct case_ {
        uint64_t now;
        std::vector<std::string> readouts;
    };
    const case_ cases[] = {
        {utc(2024, 5, 6, 12, 1, 0), {"readout " + d + " 2024-5-6", "readout " + o + " 2024-5-6"}},
        {utc(2024, 5, 6, 12, 16, 0), {}},
        // 23:01 UTC is already the 7th one hour east.
        {utc(2024, 5, 6, 23, 1, 0), {"readout " + o + " 2024-5-7"}},
        {utc(2024, 5, 7, 0, 1, 0), {"readout " + d + " 2024-5-7"}},
    };
    for (const case_& c : cases) {
        clock_now = c.now;
        trace.clear();
        midnight_jobs(domain_);
        midnight_jobs(other);
        std::vector<std::string> readouts;
        for (const std::string& line : trace)
            if (line.rfind("readout ", 0) == 0)
                readouts.push_back(line);
        EXPECT_EQ(readouts, c.readouts) << c.now;
    }
}

// The start-up wires the CDR store into the metrics and the usage readout
// into the daily jobs: each domain gets its readout row.
TEST_F(midnight_jobs_test, the_wired_cdr_count_and_readouts_reach_the_links)
{
    test_support::seam_override<maintenance_hooks> hooks(maintenance_neighbours);
    test_support::seam_override<operations_neighbours> ops(app_neighbours);
    test_support::seam_override<later_loop_sources> loop(loop_sources);
    test_support::seam_override<database_neighbours> db(db_neighbours);
    test_support::seam_override<account_neighbours> accounts(accounts_neighbours);
    test_support::seam_override<network_neighbours> net(net_neighbours);
    test_support::seam_override<tls_engine_neighbours> tls(tls_neighbours);
    test_support::seam_override<link_service_neighbours> links(links_neighbours);
    wire_app();
    EXPECT_EQ(app_neighbours.cdr_ids_size, &cdr_rows_stored);
    EXPECT_EQ(maintenance_neighbours.store_usage_readouts, &store_domain_usage_readout);

    for (int i = 0; i < 2; ++i)
        tables::cdr.write_row(tables::cdr.create(false));
    const std::string metrics = str(metrics_report_body(0, 0, 0, 0, 0, 0));
    EXPECT_NE(metrics.find("\"Component/PBX/CDR[units]\":2"), std::string::npos) << metrics;

    const int32_t other = add_domain("other.example");
    clock_now = utc(2024, 5, 6, 12, 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
        midnight_jobs(domain_);
        midnight_jobs(other);
    }
    // Extensions 100, 101, 102 and the agent group of the fixture.
    EXPECT_EQ(str(usage_readouts_json(domain_, 2024, 5)),
              "{\"readouts\":1,\"prorate\":true,\"days\":{\"total\":31,\"count\":26},\"sum\":{\"extf\":3,"
              "\"extm\":0,\"extt\":0,\"exth\":0,\"extr\":0,\"exta\":0,\"extc\":0,\"acd\":1,\"conf\":0}}");
    EXPECT_EQ(str(usage_readouts_json(other, 2024, 5)).rfind("{\"readouts\":1,", 0), 0u);
}


// The wired keep-alive advances the ActiveSync clients: a client with a
// timer of 5 minutes starts its next FolderSync after 300 keep-alive
// seconds, and not before.
TEST_F(maintenance, the_wired_keep_alive_starts_activesync_cycles)
{
    maintenance_hooks wired{};
    {
        test_support::seam_override<maintenance_hooks> hooks(maintenance_neighbours);
        test_support::seam_override<operations_neighbours> ops(app_neighbours);
        test_support::seam_override<later_loop_sources> loop(loop_sources);
        test_support::seam_override<database_neighbours> db(db_neighbours);
        test_support::seam_override<account_neighbours> accounts(accounts_neighbours);
        test_support::seam_override<network_neighbours> net(net_neighbours);
        test_support::seam_override<tls_engine_neighbours> tls(tls_neighbours);
        test_support::seam_override<link_service_neighbours> links(links_neighbours);
        wire_app();
        wired = maintenance_neighbours;
    }
    maintenance_neighbours.activesync_timer_sync = wired.activesync_timer_sync;
    test_support::seam_override<network_neighbours> net(net_neighbours);
    net_test::reset_clients();
    activesync_objects.clear();
    const auto folder_syncs = [] {
        int n = 0;
        for (const auto& [key, c] : webclient_connections)
            for (const web_request& r : c->queue)
                n += str(r.path).find("Cmd=FolderSync") != std::string::npos ? 1 : 0;
        net_test::reset_clients();
        return n;
    };
    activesync client;
    client.start(ss("1"), ss("7"), ss("ann@x.test"), ss("pw"), ss("https://127.0.0.1:9"), true, false, ss(""),
                 ss("5"));
    EXPECT_EQ(folder_syncs(), 1);
    clock_now = utc(2024, 5, 6, 12, 0, 15);
    for (int pass = 1; pass <= 20; ++pass) {
        keep_alive_timer();
        EXPECT_EQ(folder_syncs(), pass == 20 ? 1 : 0) << pass;
        clock_now += 15000;
    }
    activesync_objects.clear();
}

} // namespace

} // namespace maintenance_test_cpp
