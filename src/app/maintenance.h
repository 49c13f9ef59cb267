#pragma once
// The control half's periodic housekeeping on ctrl_timer_queue, under
// ctrl_run_mutex:
//  - the keep-alive (keep_alive_timeout) on the 15-second grid of the wall
//    clock: automatic reboot or shutdown, clock-driven service flags,
//    scheduled calls, agent groups, CO-line seizures, the trunk
//    registration refresh of the server half, conference schedules and the
//    groupware sync;
//  - the quarter-hour timer, one minute after every quarter hour: the
//    system's midnight work and, for every domain, midnight_jobs (the
//    midnight resets inside the domain's midnight window, the CDR and
//    history e-mails whose schedule time has passed since the last run,
//    the usage readout at the first run of each local day).
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The wall clock of the timers, in milliseconds since 1970. Default:
// plat::system_time_ms; tests inject their own.
extern uint64_t (*maintenance_clock)();

// Seconds from the time to the next multiple of 15 of the clock (1 to 15).
int32_t keep_alive_delay(uint64_t now_ms);
// Seconds from the time to one minute after the next quarter hour (at
// least 60).
int32_t midnight_timer_delay(uint64_t now_ms);
// Milliseconds after the quarter-hour pass at which the k-th of count
// domains (k from 1) runs its jobs: k seconds, spread over at most 480 s
// when there are more than 480 domains.
int64_t domain_job_delay_ms(int32_t k, int32_t count);

// 23:56 to 23:59 or 00:00 to 00:10.
bool in_midnight_window(int hour, int minute);

// The keep-alive pass; re-arms keep_alive_timeout.
void keep_alive_timer();
// Automatic reboot, shutdown and the restart after a software update,
// following the setting reboot_event; may end the process.
void check_reboot();
// Arms the quarter-hour timer and the start-up certificate refreshes.
void start_daily_timers();
void arm_midnight_timer();
// The quarter-hour pass.
void midnight_timer();
// One domain's jobs.
void midnight_jobs(int32_t domain);
// Certificate refreshes for the setting sys_adr, and for a domain's alias
// names.
void acme_refresh_system();
void acme_refresh_domain(int32_t domain);

// Whether a report with the schedule (blank-separated items "time" or
// "time/period", e.g. "0:00", "8:00/mon", "23:30/month", "6pm/week"; empty
// reads as "0:00") is due at now, given the previous run (both ms since
// 1970, read in the zone). When due, days holds the number of days the
// report covers. A previous run of 0 is never due.
bool report_due(const shared_string& schedule, uint64_t now_ms, uint64_t previous_ms, const shared_string& zone,
                int32_t& days);

// Sleeps the calling thread (which must not hold srv_run_mutex).
void wait_secs(int32_t seconds);

// The last-run times of midnight_jobs by domain, and the armed domain job
// timers: for tests.
uint64_t midnight_jobs_last_run(int32_t domain);
void midnight_jobs_forget();
std::size_t domain_job_timer_count();

} // namespace pbx
