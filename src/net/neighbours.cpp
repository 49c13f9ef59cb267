#include "net/neighbours.h"

#include "net/client_connection.h"
#include "net/plain_connection.h"

namespace pbx {

network_neighbours net_neighbours = {
    nullptr, // tunnel_send_packet
    tunnel_send_data, // tunnel_client_send
    nullptr, // notify_admin
    nullptr, // read_sip_packet
    nullptr, // table_get
    nullptr, // post_dns_request
    nullptr, // post_incoming_packet
    client_connection_check_connected, // check_connected
    nullptr, // assemble_sip_packet
    nullptr, // log_sip_packet
    nullptr, // swupdate_file_answer
    nullptr, // recording_upload_answer
    nullptr, // tunnel_accept
    nullptr, // http_set_timeout
    nullptr, // http_on_input
    nullptr, // delete_connection
    nullptr, // open_connection_count
    nullptr, // substitute_variables
    nullptr, // redact_body
    nullptr, // wake_main_loop
    nullptr, // udp_socket_changed
    nullptr, // post_incoming_datagram
};

} // namespace pbx
