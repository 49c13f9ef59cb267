#include "app/maintenance.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "accounts/account_accessors.h"
#include "accounts/audit_log.h"
#include "accounts/bulk_actions.h"
#include "accounts/neighbours.h"
#include "app/main_loop.h"
#include "app/maintenance_neighbours.h"
#include "app/swupdate.h"
#include "apps/acd/acd.h"
#include "app/stop.h"
#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/dialplan/colines.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "db/neighbours.h"
#include "db/row_writer.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "plat/clock.h"
#include "web/web_session.h"

namespace pbx {

uint64_t (*maintenance_clock)() = plat::system_time_ms;

namespace {

constexpr int maintenance_setting_reboot_event = 32;
constexpr int setting_reboot_action = 33;
constexpr int setting_email_cpu_report = 55;
constexpr int setting_timezone = 242;
constexpr int setting_hosted_email_address = 307;

// The domain jobs of one quarter hour spread over at most this long.
constexpr int64_t domain_job_span_ms = 480'000;

timeout midnight_timeout;
timeout acme_system_timeout;
std::map<int32_t, timeout> acme_domain_timeouts;
std::map<int32_t, timeout> domain_job_timeouts;
std::map<int32_t, uint64_t> last_run;

shared_string text(const char* s) { return shared_string(s); }

int64_t ticks_from_ms(int64_t ms) { return ms * counter_frequency / 1000; }

plat::broken_time local_time_in_zone(uint64_t ms, const shared_string& zone)
{
    plat::broken_time t;
    const std::string name(view_of(zone));
    accounts_neighbours.get_localtime3(uint32_t(ms / 1000), name.c_str(), t);
    return t;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && leap_year(year))
        return 29;
    return days[(month - 1 + 12) % 12];
}

// The days of the n months before the month of the date.
int days_of_previous_months(int year, int month, int n)
{
    int total = 0;
    for (int i = 0; i < n; ++i) {
        if (--month == 0) {
            month = 12;
            --year;
        }
        total += days_in_month(year, month);
    }
    return total;
}

// Digits up to the first non-digit; none give 0.
int leading_number(std::string_view s)
{
    int value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            break;
        value = std::min(value * 10 + (c - '0'), 100'000);
    }
    return value;
}

bool ends_with(std::string_view s, std::string_view end)
{
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The minute of the day of a schedule time ("7:30pm", "12am", "8:00").
int schedule_minute(std::string_view time)
{
    const std::size_t colon = time.find(':');
    int hour = leading_number(time.substr(0, colon));
    const int minute = colon == std::string_view::npos ? 0 : leading_number(time.substr(colon + 1));
    if (ends_with(time, "pm") || ends_with(time, "p")) {
        if (hour < 12)
            hour += 12;
    } else if (ends_with(time, "am") || ends_with(time, "a")) {
        if (hour == 12)
            hour = 0;
    }
    return hour * 60 + minute;
}

// The weekday (0 Sunday) of a short or full English name; -1 otherwise.
int weekday_of(std::string_view word)
{
    static const char* const names[7][2] = {{"sun", "sunday"},   {"mon", "monday"}, {"tue", "tuesday"},
                                            {"wed", "wednesday"}, {"thu", "thursday"}, {"fri", "friday"},
                                            {"sat", "saturday"}};
    for (int i = 0; i < 7; ++i)
        if (word == names[i][0] || word == names[i][1])
            return i;
    return -1;
}

// Whether an item with this period word is due on the date; days as the
// report covers.
bool period_due(std::string_view period, const plat::broken_time& now, int32_t& days)
{
    if (period == "month") {
        days = days_of_previous_months(now.year, now.month, 1);
        return now.day == 1;
    }
    if (period == "quarter") {
        // The quarter before: its three months.
        days = days_of_previous_months(now.year, now.month, 3);
        return now.day == 1 && (now.month - 1) % 3 == 0;
    }
    if (period == "week") {
        days = 7;
        return now.weekday == 0;
    }
    if (period == "day") {
        days = 1;
        return true;
    }
    const int weekday = weekday_of(period);
    if (weekday < 0)
        return false;
    days = 7;
    return now.weekday == weekday;
}

void maintenance_log_general(int level, const char* line)
{
    if (log_enabled(log_category_general, level))
        log_add_message_global(0, text(line), shared_string(), log_category_general, level);
}

// After the threads run, every end of the process writes the log queue to
// the log file and then leaves without the destructors of global objects.
void maintenance_end_process(int code)
{
    row_writer_stop();
    flush_log_queue_to_file();
    stop_acts.exit(code);
}

void maintenance_keep_alive_expired() { keep_alive_timer(); }
void midnight_expired() { midnight_timer(); }

void audit(int32_t account, const char* what)
{
    // A fresh session without variables: the system is the author.
    const web_session system;
    add_audit_log(account, system, text(what));
}

// The night steps of one domain, in their order.
void midnight_resets(int32_t domain)
{
    const shared_string id(domain);
    table& domains = tables::domains;
    const shared_string hosted = ctrl_read_registry(setting_hosted_email_address);
    if (!hosted.empty())
        maintenance_neighbours.send_domain_status(domain, hosted);

    const resultset extensions = search_users(text("domain"), id, text("type"), text("extensions"));
    if (domains.get(domain, text("reset_dnd")) == "true") {
        for (const int32_t account : extensions) {
            if (get_account_setting(account, text("euse")) == "class" ||
                get_account_setting(account, text("dnd")).not_equals("true"))
                continue;
            audit(account, "Automatic reset of DND at midnight");
            set_account_setting(account, text("dnd"), text("false"));
            accounts_neighbours.email_extension_status(account);
        }
    }
    if (domains.get(domain, text("reset_hot")) == "true") {
        for (const int32_t account : extensions) {
            if (get_account_setting(account, text("cfr")).empty())
                continue;
            audit(account, "Automatic reset of hot desking at midnight");
            set_account_setting(account, text("cfr"), shared_string());
        }
    }
    if (domains.get(domain, text("reset_block_cid")) == "true") {
        for (const int32_t account : extensions) {
            if (get_account_setting(account, text("block_cid")).not_equals("true"))
                continue;
            audit(account, "Automatic reset of caller ID blocking at midnight");
            set_account_setting(account, text("block_cid"), text("false"));
            accounts_neighbours.email_extension_status(account);
        }
    }
    if (domains.get(domain, text("reboot_phones")) == "true")
        for (const int32_t account : extensions)
            reboot_accounts(account);

    // Night DND of the "class" extensions, unless a service flag (named by
    // an alias of the domain) controls the domain's DND.
    const shared_string flag = domains.get(domain, text("dndflag"));
    const bool flag_controls = !flag.empty() && is_srvflag(find_alias_in_domain(domain, flag).account);
    if (!flag_controls) {
        for (const int32_t account : extensions)
            if (get_account_setting(account, text("euse")) == "class" &&
                get_account_setting(account, text("dnd")).not_equals("true"))
                set_account_setting(account, text("dnd"), text("true"));
    }

    if (domains.get(domain, text("midnight_logout")) == "true")
        for (const int32_t account : extensions)
            accounts_neighbours.acd_agent_logout_all(account);

    const resultset groups = search_users(text("domain"), id, text("type"), text("acds"));
    for (const int32_t group : groups) {
        if (get_account_setting(group, text("midnight_logout")).not_equals("true"))
            continue;
        const shared_string agents = acd_logout_group(group);
        if (agents.empty())
            continue;
        const bool global = log_enabled(log_category_app, 6);
        const bool local = log_domain_enabled(domain, log_category_app, 6);
        if (!global && !local)
            continue;
        shared_string line;
        format_text(line, "Agents %s automatically logged out from %s", 2, format_arg_string(agents),
                    format_arg_string(account_name(group)));
        if (global)
            log_add_message_global(domain, line, shared_string(), log_category_app, 6);
        if (local)
            log_add_message_domain(domain, line, shared_string(), log_category_app, 6);
    }
    acme_refresh_domain(domain);
}

void domain_job_expired(int32_t domain) { midnight_jobs(domain); }
void acme_system_expired() { acme_refresh_system(); }
void acme_domain_expired(int32_t domain) { acme_refresh_domain(domain); }

} // namespace

int32_t keep_alive_delay(uint64_t now_ms) { return 15 - int32_t((now_ms / 1000) % 15); }

int32_t midnight_timer_delay(uint64_t now_ms)
{
    const uint64_t seconds = now_ms / 1000;
    const int32_t minute = int32_t((seconds / 60) % 60);
    const int32_t second = int32_t(seconds % 60);
    return std::max(960 - (minute % 15) * 60 - second, 60);
}

int64_t domain_job_delay_ms(int32_t k, int32_t count)
{
    const int64_t step = count > 0 ? std::min<int64_t>(1000, domain_job_span_ms / count) : 1000;
    return int64_t(k) * step;
}

bool in_midnight_window(int hour, int minute) { return (hour == 23 && minute > 55) || (hour == 0 && minute <= 10); }

void wait_secs(int32_t seconds)
{
    if (srv_run_mutex.trace_level > 0)
        srv_run_mutex.must_not_own("wait_secs", 2);
    stop_acts.sleep_ms(seconds * 1000);
}

void check_reboot()
{
    ctrl_run_mutex.must_own("check_reboot", 1);
    const shared_string event = ctrl_read_registry(maintenance_setting_reboot_event);
    if (event == "next") {
        // A call in progress: the next keep-alive asks again.
        if (tables::legs.size() != 0)
            return;
        ctrl_write_registry(maintenance_setting_reboot_event, shared_string(), true);
        wait_secs(10);
        if (ctrl_read_registry(setting_reboot_action) == "exit") {
            maintenance_log_general(0, "Automatic shutdown");
            wait_secs(1);
            maintenance_end_process(0);
            return;
        }
        maintenance_log_general(0, "Automatic reboot");
        row_writer_flush();
        maintenance_neighbours.reboot_host();
        wait_secs(60);
    } else if (event == "update") {
        if (tables::legs.size() != 0)
            return;
        if (!swupdate_finished() || !swupdate_succeeded())
            return;
        maintenance_log_general(0, "Reboot after software update");
        maintenance_end_process(0);
    }
}

void keep_alive_timer()
{
    ctrl_run_mutex.must_own("keep_alive_timer", 1);
    check_reboot();
    const uint64_t now = maintenance_clock();
    const int32_t d = keep_alive_delay(now);

    table& flags = tables::srvflags;
    for (int32_t row = flags.first(); row > 0; row = flags.next(row)) {
        if (flags.get(row, text("mode")).not_equals("clock"))
            continue;
        const int32_t account = tables::users.find2(text("id"), shared_string(row), text("type"), text("srvflags"));
        if (account > 0)
            maintenance_neighbours.service_flag_update(now, account);
    }
    maintenance_neighbours.scheduled_calls_run();
    maintenance_neighbours.acd_check_calls();
    table& lines = tables::colines;
    for (int32_t row = lines.first(); row > 0; row = lines.next(row))
        if (!lines.get(row, text("user")).empty())
            coline_check_seize_timeout(row);
    pbxsrv_post(tlv_encode(to_server::refresh_trunk_registration, shared_string()));
    maintenance_neighbours.schedule_check();
    maintenance_neighbours.activesync_timer_sync(d);
    keep_alive_timeout.callback(ctrl_timer_queue, ticks_from_seconds(d),
                                callback_argument(maintenance_keep_alive_expired));
}

void arm_midnight_timer()
{
    midnight_timeout.callback(ctrl_timer_queue, ticks_from_seconds(midnight_timer_delay(maintenance_clock())),
                              callback_argument(midnight_expired));
}

void start_daily_timers()
{
    arm_midnight_timer();
    acme_system_timeout.callback(ctrl_timer_queue, ticks_from_seconds(60), callback_argument(acme_system_expired));
    table& domains = tables::domains;
    int32_t k = 0;
    for (int32_t domain = domains.first(); domain > 0; domain = domains.next(domain), ++k)
        acme_domain_timeouts[domain].callback(ctrl_timer_queue, ticks_from_seconds(61 + k),
                                              callback_argument(acme_domain_expired, domain));
}

void midnight_timer()
{
    const uint64_t now = maintenance_clock();
    const plat::broken_time local = local_time_in_zone(now, ctrl_read_registry(setting_timezone));
    if (in_midnight_window(local.hour, local.minute)) {
        if (ctrl_read_registry(setting_email_cpu_report).not_equals("false"))
            maintenance_neighbours.jsPerformanceEmail();
        if (ctrl_read_registry(maintenance_setting_reboot_event) == "wait")
            ctrl_write_registry(maintenance_setting_reboot_event, text("next"), true);
        maintenance_neighbours.jsSyncEani();
        acme_refresh_system();
    }
    for (auto& [domain, t] : domain_job_timeouts)
        t.clear();
    domain_job_timeouts.clear();
    table& domains = tables::domains;
    const int32_t count = domains.size();
    int32_t k = 1;
    for (int32_t domain = domains.first(); domain > 0; domain = domains.next(domain), ++k)
        domain_job_timeouts[domain].callback(ctrl_timer_queue, ticks_from_ms(domain_job_delay_ms(k, count)),
                                             callback_argument(domain_job_expired, domain));
    pbxsrv_flush();
    arm_midnight_timer();
}

void acme_refresh_system()
{
    const std::vector<shared_string> names = split_words(ctrl_read_registry(setting_sys_adr), ' ');
    if (!names.empty())
        maintenance_neighbours.jsAcmeRefresh(names);
}

void acme_refresh_domain(int32_t domain)
{
    std::vector<shared_string> names;
    table& aliases = tables::domain_alias;
    const shared_string id(domain);
    for (int32_t row = aliases.first(); row > 0; row = aliases.next(row))
        if (aliases.get(row, text("domain")) == id)
            names.push_back(aliases.get(row, text("name")));
    if (!names.empty())
        maintenance_neighbours.jsAcmeRefresh(names);
}

void midnight_jobs(int32_t domain)
{
    const uint64_t now = maintenance_clock();
    const shared_string domain_zone = db_neighbours.get_domain_timezone(domain);
    const plat::broken_time local = local_time_in_zone(now, domain_zone);
    if (in_midnight_window(local.hour, local.minute))
        midnight_resets(domain);

    uint64_t& stored = last_run[domain];
    const uint64_t previous = stored;
    stored = now;

    // The usage readout: at the first run of each local day.
    const plat::broken_time before = local_time_in_zone(previous, domain_zone);
    if (previous == 0 || before.year != local.year || before.month != local.month || before.day != local.day)
        maintenance_neighbours.store_usage_readouts(domain, local.year, local.month, local.day);

    table& domains = tables::domains;
    const shared_string form = domains.get(domain, text("cdr_as_att"));
    const shared_string domain_address = domains.get(domain, text("email_cdr"));
    int32_t days = 0;
    if (!domain_address.empty() &&
        report_due(domains.get(domain, text("cdr_time")), now, previous, domain_zone, days))
        maintenance_neighbours.send_cdr_report(domain, domain_address, days, form);

    table& users = tables::users;
    const resultset accounts = users.list(text("domain"), shared_string(domain));
    for (const int32_t account : accounts) {
        const shared_string address = users.get(account, text("email_cdr"));
        if (address.empty())
            continue;
        const shared_string zone = users.get(account, text("type")) == "extensions"
                                       ? accounts_neighbours.get_account_timezone(account)
                                       : domain_zone;
        if (!report_due(users.get(account, text("cdr_time")), now, previous, zone, days))
            continue;
        if (log_enabled(log_category_app, 5)) {
            shared_string line;
            log_add_message_global(domain,
                                   format_text(line, "Sending midnight email for %s", 1,
                                               format_arg_string(account_name(account))),
                                   shared_string(), log_category_app, 5);
        }
        maintenance_neighbours.send_history_reports(domain, account, address, days, form);
    }
}

bool report_due(const shared_string& schedule, uint64_t now_ms, uint64_t previous_ms, const shared_string& zone,
                int32_t& days)
{
    if (previous_ms == 0)
        return false;
    const plat::broken_time now = local_time_in_zone(now_ms, zone);
    const plat::broken_time before = local_time_in_zone(previous_ms, zone);
    const int upper = now.hour * 60 + now.minute;
    int lower = before.hour * 60 + before.minute;
    if (lower > upper)
        lower = -1; // midnight lies between them
    const std::string items = schedule.empty() ? std::string("0:00") : std::string(view_of(schedule.to_lower()));
    std::size_t i = 0;
    while (i < items.size()) {
        const std::size_t end = std::min(items.find(' ', i), items.size());
        const std::string_view item = std::string_view(items).substr(i, end - i);
        i = end + 1;
        if (item.empty())
            continue;
        const std::size_t slash = item.find('/');
        const std::string_view time = item.substr(0, slash);
        const std::string_view period = slash == std::string_view::npos ? "day" : item.substr(slash + 1);
        const int t = schedule_minute(time);
        if (t <= lower || t > upper)
            continue;
        if (period_due(period, now, days))
            return true;
    }
    return false;
}

uint64_t midnight_jobs_last_run(int32_t domain)
{
    const auto found = last_run.find(domain);
    return found == last_run.end() ? 0 : found->second;
}

void midnight_jobs_forget()
{
    last_run.clear();
    for (auto& [domain, t] : domain_job_timeouts)
        t.clear();
    domain_job_timeouts.clear();
}

std::size_t domain_job_timer_count() { return domain_job_timeouts.size(); }

} // namespace pbx
