#pragma once
// The metrics timer: every 3 seconds on the control timer thread it samples
// the media thread's CPU meter; every 120 samples (6 minutes) it stores
// their maximum and average in the counters "cpu_max" and "cpu_avg" and
// posts a metrics report to the monitoring service (when a license key is
// set and the service's host is known). The same timer asks the configured
// web service for the system's public address.
//
// Control half only, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class header_list;

constexpr int metrics_sample_count = 120;
// Seconds a report covers.
constexpr int metrics_period_seconds = 360;

// The CPU samples in whole percent and the position of the next one.
extern int32_t metrics_samples[metrics_sample_count];
extern int32_t metrics_sample_index;
// The monitoring service's API host (host or host:port), from the build's
// "metrics_api_host" cache value; empty: no report is sent.
extern shared_string metrics_api_host;
// The agent's host text when the host name cannot be read.
constexpr const char* metrics_default_host = "localhost";

// Clears the samples; run_server calls it before it first arms the timer.
void metrics_clear_history();
// The timer: one sample, the report every 120th, the public-address query
// when due, then re-armed on metrics_timeout 3 s after its previous due
// time.
void metrics_timer();
// The sample that is written next (the oldest one), for the SNMP responder.
int32_t metrics_cpu_sample_next();

// The report's body (JSON) for the statistics of one period, with the SIP
// packets received and HTTP requests handled since start.
shared_string metrics_report_body(int32_t sum, int32_t minimum, int32_t maximum, int32_t squares, uint32_t sip,
                                  uint32_t http);
// Builds and posts one report; nothing without a license key or host.
void metrics_report(int32_t sum, int32_t minimum, int32_t maximum, int32_t squares, uint32_t sip, uint32_t http);
// The report's name: "Name" of server_dir + "reporting.xml", else the
// setting sys_name, else "System Name".
shared_string metrics_report_name();

// The answer of the public-address service: a plain address, or a JSON
// object with the member "ip".
void public_ip_answer(const shared_string& context, const shared_string& address, const shared_string& upload_file,
                      int status, const shared_string& body, const header_list& headers);

// Settings read by the timer and the report.
constexpr int setting_sys_name = 70;
constexpr int setting_ip_public_ip_service_url = 88;
constexpr int setting_ip_public_ip_interval = 89;
constexpr int setting_relic_license_key = 369;

// Samples, due time, public-address state and the traffic counts of the
// last report back to their values at load (tests).
void metrics_reset();

} // namespace pbx
