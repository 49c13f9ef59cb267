/*
 * Sends an outgoing SIP packet over an accepted connection, framed or as a plain stream depending
 * on its kind and the caller's flag.
 */
#include "web/accepted_sip.h"

#include "sip/sip_send.h"
#include "net/access_list.h"
#include "sip/sip_sockets.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace pbx {

void send_sip_on_accepted(int32_t id, bool stream_only, bool admit, int32_t domain, int32_t port,
                          const shared_string& packet, const shared_string& media_port)
{
    // Looked up before anything else, so a vanished connection also leaves the access list
    // untouched.
    http_request* connection = find_connection(id);
    if (!connection)
        return;
    if (admit)
        admit_sip_peer(connection->socket.remote_address(), access_tcp);
    if (connection->kind == connection_websocket && !stream_only)
        send_sip_ws(*connection, domain, port, packet, media_port);
    else if (connection->kind == connection_sip || stream_only)
        send_sip(*connection, domain, port, packet, media_port);
}

} // namespace pbx
