#include "app/system_restart.h"

#include "app/neighbours.h"
#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/logging.h"
#include "db/load.h"
#include "net/listen_ports.h"
#include "net/neighbours.h"

namespace pbx {

restart_reload_steps restart_reload = {load_database, http_set_port, tftp_set_port, sip_set_udp_ports};

void system_restart()
{
    ctrl_run_mutex.must_own("system_restart", 1);
    clear_call_remains();
    pbxsrv_post(tlv_builder().message(to_server::reset));

    app_neighbours.failover_load();
    restart_reload.load_database();
    restart_reload.http_set_port();
    restart_reload.tftp_set_port();
    restart_reload.sip_set_udp_ports();

    if (net_neighbours.notify_admin)
        net_neighbours.notify_admin(-1, setting_email_restart_system, shared_string("Restart"),
                                    shared_string("System restart"), shared_string());
    if (log_enabled(log_category_general, 0))
        log_add_message_global(0, shared_string("Restart"), shared_string(), log_category_general, 0);
}

} // namespace pbx
