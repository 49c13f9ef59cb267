#pragma once
// Statistics of a trunk's registration transactions, written as the two
// header-style lines that travel with each registration status to the
// control half (bus message 78), which stores and mails them:
//
//   x-RegData: RPN=<registrar host>
//   x-RegMetrics: RRD=<delay ms> RRS=<status>                 (each answer)
//   x-RegIntMetrics: RMD=<mean ms> RSC=<ok>[ RFC=<failed>][ RFT=<408>]
//                    [ RFU=<401/407>] RDU=0                   (a summary)
//
// A trunk whose registrations last a reporting period (300 s) or longer
// reports every transaction; one that re-registers more often reports a
// summary about once a period. Server half, under srv_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct registration_metrics {
    // Length of a reporting period in seconds.
    int32_t period = 300;
    // Performance-counter time the last REGISTER was sent; 0 when none is
    // outstanding.
    int64_t sent_at = 0;
    // Performance-counter time the current period began; 0 before the first.
    int64_t period_start = 0;
    // Request-URI host of the last REGISTER, in lower case.
    shared_string registrar_host;
    int32_t last_delay = 0; // ms between the last REGISTER and its answer
    int32_t last_status = 0;
    int32_t delay_sum = 0; // over the successes of the period
    int32_t successes = 0;
    int32_t failures = 0;
    int32_t timeouts = 0;      // of the failures, 408 answers
    int32_t auth_failures = 0; // of the failures, 401 and 407 answers

    // A REGISTER to that request-URI host is being sent now.
    void start(const shared_string& host);
    // A final answer with status and granted expiry (seconds): the metrics
    // text to report with it, possibly empty.
    shared_string record_response(int32_t status, int64_t granted);
    // The text: per registration, or the summary of the period. Empty when
    // no REGISTER was sent yet.
    shared_string report(bool per_registration) const;
};

// The clock of the metrics (performance-counter ticks); tests replace it.
extern int64_t (*trunk_metrics_clock)();

} // namespace pbx
