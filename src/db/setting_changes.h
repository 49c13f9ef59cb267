#pragma once
// Changing a system setting while the system runs, and handing the server
// half its copy of the settings. Control half, under ctrl_run_mutex.
#include "core/shared_string.h"
#include "net/plain_connection.h"

namespace pbx {

// Indexes whose change has a side effect beyond the stored value.
constexpr int setting_log_filename = 0;
constexpr int setting_log_length = 1;
constexpr int setting_first_log_level = 9;  // log_event_general
constexpr int setting_last_log_level = 30;  // log_event_crm
constexpr int setting_acme_url = 260;
constexpr int setting_syslog_server_ip = 309;
constexpr int setting_thread_level = 366;
constexpr int setting_dns_server = 392;
// setting_sys_adr and setting_tunnel_server: net/plain_connection.h.

// The log category whose level the setting index (9..30) holds; -1 for any
// other index.
int log_category_of_setting(int index);

// Stores value as setting index when it differs from the current value and
// applies the setting's side effect (logging, syslog, routing, DNS servers,
// tunnel, lock tracing, file storage of "cobjs"/"legs", certificate
// requests); saves the settings file when save is set, changed or not; then
// passes the setting to the server half, changed or not. An index outside
// 0..400 does nothing at all.
void ctrl_write_registry(int index, const shared_string& value, bool save);

// Passes every named setting in index order (172 as the codec list, secret
// ones in clear), then "finished"/"true", then each domain's SIP log filter
// in id order. Called once by the start-up.
void ctrl_send_settings();

} // namespace pbx
