#include "app/wire_app.h"
#include "apps/acd/acd.h"

#include "accounts/neighbours.h"
#include "app/failover.h"
#include "app/main_loop.h"
#include "app/maintenance.h"
#include "app/maintenance_neighbours.h"
#include "app/neighbours.h"
#include "app/ntp.h"
#include "app/options.h"
#include "app/startup.h"
#include "app/swupdate.h"
#include "app/syslog_store.h"
#include "app/system_restart.h"
#include "app/threads.h"
#include "apps/conference/conference.h"
#include "apps/flags/scheduled_calls.h"
#include "apps/flags/service_flags.h"
#include "crypto/tls/neighbours.h"
#include "db/neighbours.h"
#include "links/billing/usage_billing.h"
#include "links/cdr/cdr_writer.h"
#include "links/neighbours.h"
#include "links/pms/pms.h"
#include "mail/groupware/activesync.h"
#include "mail/reports/reports.h"
#include "mail/smtp/smtp_client.h"
#include "media/media_files.h"
#include "net/listen_ports.h"
#include "net/neighbours.h"
#include "prov/delivery/phone_detection.h"
#include "prov/delivery/ring_tones.h"
#include "prov/delivery/tftp_server.h"
#include "rest/neighbours.h"
#include "rest/resources/neighbours.h"
#include "script/hooks/acme_billing_hooks.h"
#include "script/hooks/app_hooks.h"
#include "script/hooks/location_hooks.h"
#include "script/hooks/media_hooks.h"
#include "web/forms/host_maintenance.h"
#include "web/forms/neighbours.h"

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

    // What the database load asks of the start-up: the default
    // music-on-hold rows, whether log lines echo to the console.
    db_neighbours.moh_default_files = moh_default_files;
    db_neighbours.service_mode = in_service_mode;

    // The accounts' registration of the addresses whose syslog the syslog
    // store keeps.
    accounts_neighbours.syslog_add_source = syslog_add_source;
    accounts_neighbours.syslog_remove_source = syslog_remove_source;
    // The REST API reads an account's device syslog, and shows and changes
    // the failover monitor's settings.
    rest_hooks.syslog_json = syslog_json;
    rest_hooks.failover_json = failover_json;
    rest_hooks.failover_update = failover_update;

    // TLS key logging goes to the socket of "--key-log-address", which is
    // opened only toward a loopback destination.
    tls_neighbours.key_log = {key_log_socket_destination, key_log_socket_send, &key_log_socket};

    // The software update's downloads and its result for the reboot check.
    net_neighbours.swupdate_file_answer = swupdate_file_answer;
    // The REST resource starts a run (marking it initiated and not yet
    // finished) and follows its progress.
    rest_resources_hooks.swupdate_start = [](const shared_string& url) {
        swupdate_status.initiated = 1;
        swupdate_status.finished = 0;
        swupdate_start(url);
    };
    rest_resources_hooks.swupdate_status_json = swupdate_status_json;

    // The main loop serves the SMTP clients' connections.
    loop_sources.smtp = {smtp_loop_add_to_set, smtp_loop_serve};

    // The main loop serves the hotel PMS links.
    links_neighbours.pms_watch = pms_loop_watch;
    links_neighbours.pms_unwatch = pms_loop_unwatch;
    // ... and the MongoDB and MariaDB clients' connections.
    links_neighbours.database_watch = database_loop_watch;
    links_neighbours.database_unwatch = database_loop_unwatch;

    // The metrics count the stored call records; the daily maintenance
    // reads out each domain's usage for the invoices.
    app_neighbours.cdr_ids_size = cdr_rows_stored;
    maintenance_neighbours.store_usage_readouts = store_domain_usage_readout;
    // The nightly report mails: the domain's status and CDR report, the
    // accounts' call histories.
    maintenance_neighbours.send_domain_status = send_domain_status;
    maintenance_neighbours.send_cdr_report = send_cdr_report;
    maintenance_neighbours.send_history_reports = send_history_reports;
    // The keep-alive advances the groupware sync's periodic cycles.
    maintenance_neighbours.activesync_timer_sync = activesync_timer_sync;
    // The keep-alive re-evaluates the clock-mode service flags.
    maintenance_neighbours.service_flag_update = service_flag_update;
    // The keep-alive also runs the agent groups' outbound call lists.
    maintenance_neighbours.acd_check_calls = acd_check_calls;
    // The automatic reboot restarts the host as the web form does.
    maintenance_neighbours.reboot_host = reboot_host;

    // The script hooks of the start-up ("pbxinit.js") and of the nightly
    // jobs (performance e-mail, location sync, certificate refresh).
    app_neighbours.jsPbxInit = jsPbxInit;
    maintenance_neighbours.jsPerformanceEmail = jsPerformanceEmail;
    // The test-mail resource mails the performance report through the same
    // script hook.
    rest_hooks.jsPerformanceEmail = jsPerformanceEmail;
    maintenance_neighbours.jsSyncEani = jsSyncEani;
    maintenance_neighbours.jsAcmeRefresh = jsAcmeRefresh;

    // The keep-alive timer places the due scheduled calls; the start-up
    // rebuilds the wake-up calls from the settings.
    maintenance_neighbours.scheduled_calls_run = scheduled_calls_run;
    maintenance_neighbours.schedule_check = schedule_check;
    app_neighbours.scheduled_calls_load = scheduled_calls_load;

    web_forms.send_cdr_report = send_cdr_report;
    // The provisioning's TFTP server and DHCP monitor take the datagrams
    // of their sockets.
    app_neighbours.tftp_receive = tftp_receive;
    app_neighbours.pnp_detect_dhcp = pnp_detect_dhcp;
    // The start-up loads the ring tone file.
    app_neighbours.load_ringtones_xml = load_ringtones_xml;
}

} // namespace pbx
