#include "app/maintenance_neighbours.h"

namespace pbx {

namespace {

void maintenance_neighbours_nothing() {}
void no_flag(uint64_t, int32_t) {}
void no_names(const std::vector<shared_string>&) {}
void no_status(int32_t, const shared_string&) {}
void no_report(int32_t, const shared_string&, int32_t, const shared_string&) {}
void no_history(int32_t, int32_t, const shared_string&, int32_t, const shared_string&) {}
void no_sync(int32_t) {}
void no_readout(int32_t, int, int, int) {}

} // namespace

maintenance_hooks maintenance_neighbours = {
    .service_flag_update = no_flag,
    .scheduled_calls_run = maintenance_neighbours_nothing,
    .schedule_check = maintenance_neighbours_nothing,
    .acd_check_calls = maintenance_neighbours_nothing,
    .reboot_host = maintenance_neighbours_nothing,
    .jsPerformanceEmail = maintenance_neighbours_nothing,
    .jsSyncEani = maintenance_neighbours_nothing,
    .jsAcmeRefresh = no_names,
    .send_domain_status = no_status,
    .send_cdr_report = no_report,
    .send_history_reports = no_history,
    .activesync_timer_sync = no_sync,
    .store_usage_readouts = no_readout,
};

} // namespace pbx
