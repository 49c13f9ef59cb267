#pragma once
// What the keep-alive and the daily maintenance timers take from subsystems
// built on top of the start-up. Each has a documented default; the owner
// assigns its own in its wiring function and tests assign fakes.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct maintenance_hooks {
    // ---- service flags, scheduled calls, conference schedules ----
    // Lets the service flag of the account re-evaluate its state for the
    // time (ms since 1970). Default: nothing.
    void (*service_flag_update)(uint64_t now_ms, int32_t account);
    // Runs the scheduled calls that are due. Default: nothing.
    void (*scheduled_calls_run)();
    // Checks the conference schedules. Default: nothing.
    void (*schedule_check)();

    // ---- agent groups ----
    // The periodic check of the agent groups. Default: nothing.
    void (*acd_check_calls)();

    // ---- the host ----
    // Reboots the host. Default: nothing.
    void (*reboot_host)();

    // ---- scripts ----
    // The performance e-mail, the location sync, the certificate refresh
    // for the host names. Defaults: nothing.
    void (*jsPerformanceEmail)();
    void (*jsSyncEani)();
    void (*jsAcmeRefresh)(const std::vector<shared_string>& names);

    // ---- e-mail and groupware ----
    // The domain's status mail to the address. Default: nothing.
    void (*send_domain_status)(int32_t domain, const shared_string& address);
    // The domain's CDR report for the last days, in the form of the
    // domain's "cdr_as_att" ("html", "txt", else inline). Default: nothing.
    void (*send_cdr_report)(int32_t domain, const shared_string& address, int32_t days, const shared_string& form);
    // The account's history reports (domain, account, address, days, form
    // as above). Default: nothing.
    void (*send_history_reports)(int32_t domain, int32_t account, const shared_string& address, int32_t days,
                                 const shared_string& form);
    // Advances the groupware sync by the seconds. Default: nothing.
    void (*activesync_timer_sync)(int32_t seconds);

    // ---- billing ----
    // The daily usage readout of the domain for its local date (month 1 to
    // 12), called by midnight_jobs once per domain and day. Default: nothing.
    void (*store_usage_readouts)(int32_t domain, int year, int month, int day);
};

extern maintenance_hooks maintenance_neighbours;

} // namespace pbx
