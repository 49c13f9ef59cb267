#include "net/neighbours.h"

namespace pbx {

network_neighbours net_neighbours = {
    nullptr, // ctrl_run_mutex
    nullptr, // tunnel_send_packet
    nullptr, // tunnel_client_send
    nullptr, // notify_admin
    nullptr, // read_sip_packet
    nullptr, // table_get
    nullptr, // srv_run_mutex
    nullptr, // post_dns_request
};

} // namespace pbx
