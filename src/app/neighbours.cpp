#include "app/neighbours.h"

#include "bus/queues.h"
#include "core/timeout.h"
#include "net/address.h"
#include "net/udp_socket.h"

namespace pbx {

namespace {

void nothing() {}
void nothing_flag(bool) {}
void nothing_text(const shared_string&) {}
void nothing_texts(const shared_string&, const shared_string&) {}
int64_t no_count() { return 0; }
int32_t no_sample() { return 0; }
shared_string no_file(const shared_string&) { return shared_string(); }
void drop_sip(int, udp_socket&, const shared_string&, const address_port&, const address_port&) {}
void drop_on_socket(udp_socket&, const shared_string&, const address_port&) {}
void drop_from(const address_port&, const shared_string&) {}

} // namespace

void run_rtp_timer_loop() { rtp_timer_queue.serve(srv_run_mutex, "run_pbxsrv_rtp", out_flush); }

operations_neighbours app_neighbours = {
    nullptr,            // media_file_thread
    nothing,            // set_thread_affinity
    run_rtp_timer_loop, // run_pbxsrv_rtp
    nothing,            // failover_load

    nothing_texts, // service_install
    nothing,       // service_uninstall
    nullptr,       // start_service_dispatcher

    nothing_flag, // load_packed_data
    nothing,      // load_builtin_scripts
    nothing,      // jsPbxInit
    nothing,      // load_timezones
    nothing_text, // load_ringtones_xml
    no_file,      // get_web_file
    nothing_text, // load_dialplans
    nothing_text, // load_area_codes
    nothing,      // scheduled_calls_load
    nothing,      // dict_load

    nothing, // init_trunks
    nothing, // define_csta_monitors
    nothing, // keep_alive_timer
    nothing, // metrics_clear_history
    nothing, // metrics_timer
    nothing, // start_daily_timers
    nothing, // pms_connect_all

    drop_sip,       // sip_udp_receive
    drop_on_socket, // snmp_receive
    drop_from,      // syslog_receive
    drop_on_socket, // ntp_server
    drop_on_socket, // tftp_receive
    nothing_text,   // pnp_detect_dhcp

    no_count,  // calls_unanswered
    no_count,  // calls_answered
    no_count,  // emails_sent
    no_count,  // emails_dropped
    no_count,  // sip_packets_received
    no_sample, // cpu_sample_next

    no_count, // answered_call_seconds
    no_count, // cdr_ids_size
};

} // namespace pbx
