#include "app/neighbours.h"

#include "bus/queues.h"
#include "core/timeout.h"
#include "net/address.h"
#include "net/udp_socket.h"

namespace pbx {

namespace {

void nothing() {}
void nothing_text(const shared_string&) {}
void nothing_texts(const shared_string&, const shared_string&) {}
int64_t no_count() { return 0; }
int32_t no_sample() { return 0; }
void drop_sip(int, udp_socket&, const shared_string&, const address_port&, const address_port&) {}
void drop_on_socket(udp_socket&, const shared_string&, const address_port&) {}
void drop_from(const address_port&, const shared_string&) {}

} // namespace

operations_neighbours app_neighbours = {
    nothing,            // set_thread_affinity
    nothing,            // failover_load

    nothing_texts, // service_install
    nothing,       // service_uninstall
    nullptr,       // start_service_dispatcher

    nothing,      // load_builtin_scripts
    nothing,      // jsPbxInit
    nothing,      // load_timezones
    nothing_text, // load_ringtones_xml
    nothing,      // scheduled_calls_load
    nothing,      // dict_load

    nothing, // init_trunks
    nothing, // define_csta_monitors
    nothing, // metrics_clear_history
    nothing, // start_daily_timers
    nothing, // pms_connect_all

    drop_sip,       // sip_udp_receive
    drop_on_socket, // snmp_receive
    drop_from,      // syslog_receive
    drop_on_socket, // tftp_receive
    nothing_text,   // pnp_detect_dhcp

    no_count,  // emails_sent
    no_count,  // emails_dropped
    no_sample, // cpu_sample_next

    no_count, // cdr_ids_size
};

} // namespace pbx
