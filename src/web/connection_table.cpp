#include "web/connection_table.h"

#include "accounts/account_accessors.h"
#include "bus/incall_msgs.h"
#include "bus/tlv.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "crypto/tls/tls_parameters.h"
#include "net/neighbours.h"
#include "net/plain_connection.h"
#include "web/ftp_server.h"
#include "web/neighbours.h"
#include "web/server_log.h"
#include "web/web_session.h"
#include "web/websocket.h"

namespace pbx {

// Never destroyed: connection objects call into other subsystems when they
// end, and none of that may run while the process exits.
std::map<int32_t, http_request>& connection_table = *new std::map<int32_t, http_request>;
int32_t next_connection_id = 1;
std::map<address_port, int32_t, address_port_less> tunnel_keys;

namespace {

// Removes remote from an address map when it names the connection id.
template <class Map>
void erase_key(Map& map, const address_port& remote, int32_t id)
{
    auto it = map.find(remote);
    if (it != map.end() && it->second == id)
        map.erase(it);
}

} // namespace

http_request& create_connection()
{
    const int32_t id = next_connection_id++;
    http_request& c = connection_table.try_emplace(id).first->second;
    c.id = id;
    return c;
}

http_request* find_connection(int32_t id)
{
    auto it = connection_table.find(id);
    return it == connection_table.end() ? nullptr : &it->second;
}

void delete_connection(int32_t id)
{
    auto it = connection_table.find(id);
    if (it == connection_table.end())
        return;
    http_request& c = it->second;
    const address_port remote = c.socket.remote_address();
    const char* line;
    switch (c.kind) {
    case connection_csta:
        if (web_neighbours.csta_remove_session)
            web_neighbours.csta_remove_session(c.session_id);
        line = "Delete CSTA connection %d from %s";
        break;
    case connection_ftp:
        if (auto port = c.vars.find(shared_string("socket")); port != c.vars.end())
            close_ftp_data(port->second);
        line = "Delete FTP connection %d from %s";
        break;
    case connection_ftp_data:
        line = "Delete FTP DATA connection %d from %s";
        break;
    case connection_websocket:
        line = "Delete websocket connection %d from %s";
        break;
    case connection_sip:
        // An empty packet tells the SIP engine that the connection is gone.
        if (net_neighbours.post_incoming_packet) {
            const char* transport = c.tls ? "tls" : "tcp";
            shared_string name;
            format_text(name, "%s:%d", 2, format_arg_text(transport), format_arg_int(id));
            net_neighbours.post_incoming_packet(name, shared_string(), c.socket.local_address(), remote,
                                                shared_string(transport));
        }
        line = "Delete SIP connection %d from %s";
        break;
    default:
        line = "Delete HTTP connection %d from %s";
        break;
    }
    if (log_enabled(log_category_webserver, 6)) {
        shared_string text;
        webserver_log_global(6, format_text(text, line, 2, format_arg_int(id),
                                            format_arg_string(ip_port_to_string(remote))));
    }
    erase_key(tunnel_keys, remote, id);
    erase_key(tunnelled_connections, remote, id);
    // Out of the table first, then destroyed with the node.
    auto node = connection_table.extract(it);
}

int open_connection_count() { return int(connection_table.size()); }

std::vector<web_client> websocket_clients()
{
    std::vector<web_client> out;
    for (auto& [id, c] : connection_table) {
        if (c.kind != connection_websocket)
            continue;
        web_client& w = out.emplace_back();
        w.id = id;
        w.domain = c.domain;
        w.account = c.account;
        w.viewer = c.has_session() ? c.get_session().get("id").to_int() : 0;
        w.subscription = c.ws_subscription;
    }
    return out;
}

void send_websocket_text(int32_t id, const shared_string& text)
{
    if (http_request* c = find_connection(id))
        c->send_websocket(websocket_text, text);
}

int32_t connection_account(int32_t id)
{
    const http_request* c = find_connection(id);
    return c ? c->account : 0;
}

int get_dos_score(const shared_string& host)
{
    must_own_ctrl_mutex("get_dos_score");
    const int32_t domain = find_domain(host);
    if (domain != 0 && domain != find_domain(shared_string("localhost")))
        return 4;
    return 16;
}

http_request& create_tunnelled_connection(const address_port& remote, const address_port& local, bool tls,
                                          int kind)
{
    http_request& c = create_connection();
    auto* record = new tcp_socket;
    record->references = 1;
    record->remote = remote;
    record->local = local;
    c.socket.record = record;
    c.tls = tls;
    c.kind = kind;
    set_tls_parameters(c.tls_engine);
    return c;
}

int accept_tunnelled_connection(const shared_string& tunnel_key, const address_port& remote,
                                const address_port& local, bool tls)
{
    http_request& c = create_tunnelled_connection(remote, local, tls, connection_undetermined);
    c.socket.record->tunnel_name = tunnel_key;
    return c.id;
}

void on_connection_timeout(const shared_string& body)
{
    const tlv_first_fields f(body);
    const shared_string& connection = f[incall_fields::tag_connection];
    const shared_string kind = connection.field(0, ':');
    if (!kind.equals("tcp") && !kind.equals("tls"))
        return;
    const shared_string id = connection.field(1, ':');
    if (!id.is_number() || !net_neighbours.http_set_timeout)
        return;
    net_neighbours.http_set_timeout(id.to_int(), tlv_int(f[incall_fields::tag_duration]));
}

bool is_connection_of_kind6(const shared_string& connection)
{
    if (!connection.left(4).equals("tcp:") && !connection.left(4).equals("tls:"))
        return false;
    const shared_string id = connection.substr_from(4);
    if (id.empty() || id.length() > 9)
        return false;
    for (int i = 0; i < id.length(); ++i)
        if (id.at(i) < '0' || id.at(i) > '9')
            return false;
    const http_request* found = find_connection(id.to_int());
    return found != nullptr && found->kind == connection_websocket;
}

} // namespace pbx
