#include "web/wire.h"

#include "accounts/neighbours.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "sip/sip_send.h"
#include "call/neighbours.h"
#include "call/routing/web_calls.h"
#include "core/time_ms.h"
#include "net/neighbours.h"
#include "presence/neighbours.h"
#include "presence/user_state.h"
#include "sip/neighbours.h"
#include "web/accepted_sip.h"
#include "web/ajax_actions.h"
#include "web/audio_pages.h"
#include "web/connection_table.h"
#include "web/ftp_server.h"
#include "web/neighbours.h"
#include "web/packed_data.h"
#include "web/page_serving.h"
#include "web/recording_command.h"
#include "web/request_log.h"
#include "web/action_pages.h"
#include "web/tunnel.h"
#include "web/web_logins.h"
#include "web/web_pages.h"
#include "web/web_session.h"
#include "web/wrtc_gateway.h"
#include "web/wrtc_register.h"
#include "web/ws_commands.h"
#include "web/ws_neighbours.h"

namespace pbx {

namespace {

void set_timeout_of(int id, int seconds)
{
    if (http_request* c = find_connection(id))
        c->set_timeout(seconds);
}

void input_of(int id, const shared_string& data)
{
    if (http_request* c = find_connection(id))
        c->on_input(data, ticks_now());
}

void delete_connection_of(int id) { delete_connection(id); }


// The accounts' view of a session: its access type and its variables.
int type_of_session(const web_session& session) { return session.type; }

shared_string variable_of_session(const web_session& session, const shared_string& name) { return session.get(name); }

void set_variable_of_session(web_session& session, const shared_string& name, const shared_string& value)
{
    session.set(name, value);
}

void remove_variable_of_session(web_session& session, const shared_string& name) { session.vars.erase(name); }

} // namespace

void wire_web()
{
    net_neighbours.http_set_timeout = set_timeout_of;
    // The call ports ask their TCP and TLS connections to stay open
    // (message 65).
    register_bus_handler(bus_direction::to_control, to_control::connection_timeout, on_connection_timeout);
    // The browser calls' DTLS handshakes (message 25); SIP for a browser
    // goes out as the gateway's JSON on its WebSocket connection.
    register_wrtc_gateway();
    sip_neighbours.wrtc_send_request = wrtc_send_request;
    sip_neighbours.wrtc_send_response = wrtc_send_response;
    // SIP packets of the control half for an accepted connection.
    sip_neighbours.send_on_accepted = send_sip_on_accepted;
    net_neighbours.http_on_input = input_of;
    net_neighbours.delete_connection = delete_connection_of;
    net_neighbours.open_connection_count = open_connection_count;
    net_neighbours.tunnel_accept = accept_tunnelled_connection;
    net_neighbours.tunnel_send_packet = tunnel_send_packet;
    // The web client's log lines hide secrets of the bodies it sends and
    // gets (tokens, client secrets) as the server's hide those of requests.
    net_neighbours.redact_body = redact_logged_body;
    sip_neighbours.tunnel_send_sip = tunnel_send_sip;
    call_control.send_websocket_to_account = send_websocket_to_account;
    call_control.send_websocket_to_account_in_domain = send_websocket_to_account_in_domain;
    // Routing lets an account used as an app call only over a WebSocket
    // connection, and so does the registrar for its registrations.
    call_control.is_connection_of_kind6 = is_connection_of_kind6;
    presence_neighbours.is_connection_of_kind6 = is_connection_of_kind6;
    accounts_neighbours.session_type = type_of_session;
    accounts_neighbours.session_variable = variable_of_session;
    accounts_neighbours.set_session_variable = set_variable_of_session;
    accounts_neighbours.remove_session_variable = remove_variable_of_session;
    // The presence pushes user and call states to the WebSocket clients and
    // lets a browser phone register through its own logged-in connection.
    presence_neighbours.web_clients = websocket_clients;
    presence_neighbours.send_to_web_client = send_websocket_text;
    presence_neighbours.web_connection_account = connection_account;
}

} // namespace pbx
