#include "app/wire_app.h"

#include "accounts/account_accessors.h"
#include "app/neighbours.h"
#include "app/failover.h"
#include "app/maintenance_neighbours.h"
#include "app/metrics.h"
#include "app/maintenance.h"
#include "app/ntp.h"
#include "app/options.h"
#include "app/service_linux.h"
#include "app/snmp.h"
#include "app/syslog_store.h"
#include "app/startup.h"
#include "app/swupdate.h"
#include "app/system_restart.h"
#include "app/threads.h"
#include "app/usage.h"
#include "accounts/neighbours.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "bus/dns_bus.h"
#include "bus/queues.h"
#include "core/neighbours.h"
#include "crypto/tls/neighbours.h"
#include "db/neighbours.h"
#include "net/listen_ports.h"
#include "net/neighbours.h"
#include "web/neighbours.h"

namespace pbx {

namespace {

void count_event(const char* counter, int64_t arrival) { global_usage_by_name(counter).add(arrival); }

bool in_service_mode() { return service_mode; }

// One event in a named counter: the global one when domain and account are
// 0, else the domain's (account 0) or the account's.
void add_max_event(int32_t domain, int32_t account, const char* counter, int64_t ticks)
{
    if (account != 0)
        user_usage_by_name(account, shared_string(counter)).add_max(ticks);
    else if (domain != 0)
        domain_usage_entry(domain, counter).add_max(ticks);
    else
        global_usage_by_name(counter).add_max(ticks);
}

void set_global_gauge(const char* counter, int32_t value, int64_t ticks)
{
    resource_usage& gauge = global_usage_by_name(counter);
    gauge.keep_last = true;
    gauge.set_max(value, ticks);
}

void set_call_gauges(int64_t ticks, int32_t calls, int32_t legs)
{
    set_global_gauge("calls_global", calls, ticks);
    set_global_gauge("legs_global", legs, ticks);
}

} // namespace

void wire_app()
{
    // The two run mutexes, for the ownership checks of the halves' code.
    net_neighbours.ctrl_run_mutex = &ctrl_run_mutex;
    net_neighbours.srv_run_mutex = &srv_run_mutex;
    db_neighbours.ctrl_run_mutex = &ctrl_run_mutex;
    db_neighbours.srv_run_mutex = &srv_run_mutex;
    callport_neighbours.srv_run_mutex = &srv_run_mutex;
    tls_neighbours.ctrl_run_mutex = &ctrl_run_mutex;
    web_neighbours.ctrl_run_mutex = &ctrl_run_mutex;

    // Name lookups of the control half's clients go through the server
    // half's resolver; its answers come back through the kind-4 callbacks.
    net_neighbours.post_dns_request = post_dns_request;
    net_neighbours.wake_main_loop = wake_main_loop;
    neighbours.soap_dns_answer = soap_dns_answer;

    // Profiling of the clients' and connections' work, and the traffic
    // counters of the connections.
    net_neighbours.usage_enter = usage_enter;
    net_neighbours.usage_leave = usage_leave;
    web_neighbours.usage_enter = usage_enter;
    web_neighbours.usage_leave = usage_leave;
    web_neighbours.usage_add = count_event;

    // The gauges of calls and registrations, and the removal events.
    call_neighbours.set_call_gauges = set_call_gauges;
    call_neighbours.usage_set_domain_calls = usage_set_domain_calls;
    accounts_neighbours.usage_add_max = add_max_event;
    accounts_neighbours.usage_set_max = set_global_gauge;
    accounts_neighbours.usage_set_domain_registrations = usage_set_domain_registrations;
    accounts_neighbours.usage_set_user_registrations = usage_set_user_registrations;

    // What the settings store runs: the restart after a configuration
    // restore, and the lock tracing of the setting thread_level.
    db_neighbours.system_restart = system_restart;
    db_neighbours.set_lock_trace_levels = set_lock_trace_levels;

    // The legs of extensions are counted for extensions only.
    app_neighbours.is_extension = is_extension;

    // What the database load asks of the start-up and the network base:
    // the default music-on-hold rows, whether log lines echo to the console,
    // the configured tunnel.
    db_neighbours.moh_default_files = moh_default_files;
    db_neighbours.service_mode = in_service_mode;
    db_neighbours.open_configured_tunnel = open_configured_tunnel;

    // The operations responders of the main loop's datagrams, and the
    // accounts' registration of the addresses whose syslog they keep.
    app_neighbours.snmp_receive = snmp_receive;
    app_neighbours.syslog_receive = syslog_receive;
    app_neighbours.ntp_server = ntp_server;
    accounts_neighbours.syslog_add_source = syslog_add_source;
    accounts_neighbours.syslog_remove_source = syslog_remove_source;

    // TLS key logging goes to the socket of "--key-log-address", which is
    // opened only toward a loopback destination.
    tls_neighbours.key_log = {key_log_socket_destination, key_log_socket_send, &key_log_socket};

    // The service: install, removal, service mode, CPU affinity; the
    // maintenance timers.
    wire_service();
    wire_maintenance();

    // Operations: the failover monitor's settings load, the metrics timer
    // with its CPU samples, the software update's downloads and its result
    // for the reboot check.
    app_neighbours.failover_load = failover_load;
    app_neighbours.metrics_clear_history = metrics_clear_history;
    app_neighbours.metrics_timer = metrics_timer;
    app_neighbours.cpu_sample_next = metrics_cpu_sample_next;
    net_neighbours.swupdate_file_answer = swupdate_file_answer;
    maintenance_neighbours.update_finished = swupdate_finished;
    maintenance_neighbours.update_succeeded = swupdate_succeeded;
}

} // namespace pbx
