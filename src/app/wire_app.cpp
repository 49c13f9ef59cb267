#include "app/wire_app.h"

#include "app/neighbours.h"
#include "app/failover.h"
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
#include "accounts/neighbours.h"
#include "accounts/trunks.h"
#include "crypto/tls/neighbours.h"
#include "db/neighbours.h"
#include "media/media_files.h"
#include "net/listen_ports.h"
#include "net/neighbours.h"
#include "sip/sip_sockets.h"

namespace pbx {

namespace {

bool in_service_mode() { return service_mode; }

} // namespace

void wire_app()
{
    // What the settings store runs: the restart after a configuration
    // restore, and the lock tracing of the setting thread_level.
    db_neighbours.system_restart = system_restart;
    db_neighbours.set_lock_trace_levels = set_lock_trace_levels;

    // What the database load asks of the start-up and the network base:
    // the default music-on-hold rows, whether log lines echo to the console,
    // the configured tunnel.
    db_neighbours.moh_default_files = moh_default_files;
    db_neighbours.service_mode = in_service_mode;

    // The operations responders of the main loop's datagrams, and the
    // accounts' registration of the addresses whose syslog they keep.
    app_neighbours.snmp_receive = snmp_receive;
    app_neighbours.syslog_receive = syslog_receive;
    app_neighbours.sip_udp_receive = sip_udp_receive;
    accounts_neighbours.syslog_add_source = syslog_add_source;
    accounts_neighbours.syslog_remove_source = syslog_remove_source;

    // TLS key logging goes to the socket of "--key-log-address", which is
    // opened only toward a loopback destination.
    tls_neighbours.key_log = {key_log_socket_destination, key_log_socket_send, &key_log_socket};

    // What run_server starts: the run-time trunk objects, and the media
    // file worker with the server threads.
    app_neighbours.init_trunks = init_trunks;

    // The service: install, removal, service mode, CPU affinity; the
    // maintenance timers.
    wire_service();
    wire_maintenance();

    // Operations: the failover monitor's settings load, the metrics timer
    // with its CPU samples, the software update's downloads and its result
    // for the reboot check.
    app_neighbours.failover_load = failover_load;
    app_neighbours.metrics_clear_history = metrics_clear_history;
    app_neighbours.cpu_sample_next = metrics_cpu_sample_next;
    net_neighbours.swupdate_file_answer = swupdate_file_answer;
}

} // namespace pbx
