#pragma once
// Services that the network base takes from subsystems built on top of it.
// Each has a documented default; the owner assigns its own at start-up and
// tests assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct address_port;
class client_connection;
class header_list;
class udp_socket;

// The completion callback of a web client request: (context, address,
// upload file, status code, body, headers).
using webclient_callback = void (*)(const shared_string& context, const shared_string& address,
                                    const shared_string& upload_file, int status, const shared_string& body,
                                    const header_list& headers);

// What the failure accounting needs to know of a received SIP packet.
struct sip_packet_summary {
    // The request's method, or the response's status code in decimal.
    shared_string first_word;
    // Scheme, user and host parts of the From header's URI.
    shared_string from_scheme;
    shared_string from_user;
    shared_string from_host;
};

struct network_neighbours {
    // The web server's tunnel_send_packet: frames data for remote and sends
    // it on the accepted tunnel connection with that id (empty data is the
    // close of a stream). Default: null, and tunnel-carried output is dropped.
    void (*tunnel_send_packet)(int tunnel, const address_port& remote, const shared_string& data);
    // The tunnel client's send: the same through the outbound tunnel with
    // that key. Default: tunnel_send_data (plain_connection.h); null drops
    // the output.
    void (*tunnel_client_send)(const shared_string& tunnel_name, const address_port& remote,
                               const shared_string& data);

    // The e-mail subsystem's notify_admin: (domain id, index of the
    // event-type setting, subject, body, extra text) sends an administrator
    // notice. Default: null, and no notice is sent.
    void (*notify_admin)(int domain, int setting, const shared_string& subject, const shared_string& body,
                         const shared_string& extra);

    // The SIP core's reading of a received packet (sip_message::from_text
    // with the From header's name_addr and sip_uri parsed): true and out
    // filled when the text is a SIP message with a From URI. It must take
    // any bytes. Default: null, and the packet is not read.
    bool (*read_sip_packet)(const shared_string& packet, sip_packet_summary& out);

    // table::get of the table database: the text of a column of a row of
    // the named table, empty when there is none. Default: null, and every
    // value reads as empty.
    shared_string (*table_get)(const char* table, int row, const char* column);

    // The message bus's post_dns_request: (host name, requester tag, type
    // "a" or "aaaa") posts bus message 23, by which a control-half client
    // (web client and plain connections) asks the server half's resolver;
    // the answer comes back as bus message 24 through the bus's own
    // dispatch_dns_answer. Default: null, and the request is not posted
    // (the client's own connect time-out ends it).
    void (*post_dns_request)(const shared_string& host, const shared_string& tag, const shared_string& type);

    // ---- outbound clients: SIP side ----

    // The message bus's post_incoming_packet (bus message 38): hands a SIP
    // message received on an outbound SIP client connection to the server
    // half's SIP core with the connection label ("ctcp:<remote address:port>"
    // or "ctls:..."), the local and remote ends and the transport "tcp" or
    // "tls". Default: null, and the message is dropped.
    void (*post_incoming_packet)(const shared_string& label, const shared_string& packet, const address_port& local,
                                 const address_port& remote, const shared_string& transport);
    // The SIP core's client_connection::check_connected, run when an
    // outbound SIP connection's socket is writable or a packet was queued on
    // an established connection. Default: client_connection_check_connected
    // of this folder, which performs that duty with the two hooks below.
    void (*check_connected)(client_connection& connection);
    // The SIP core's assemble_sip_packet: the wire text of a queued packet
    // (the bus-encoded packet, the media port text, empty for none) for the
    // transport "tcp" or "tls" leaving by local; method receives the
    // packet's CSeq method. Default: null, and the message text goes out as
    // it is.
    shared_string (*assemble_sip_packet)(const shared_string& packet, const address_port& local,
                                         const shared_string& media_port, const shared_string& transport,
                                         shared_string& method);
    // The SIP core's log_sip_packet: logs a sent packet (wire text) of a
    // domain (0: none) and a call port reference with its CSeq method and
    // the direction "Tx", into the global and the domain's log, and hands
    // a call port's packet to its capture. Default: null, nothing is
    // logged.
    void (*log_sip_packet)(int32_t domain, int32_t call_port, const shared_string& packet,
                           const shared_string& method, const char* direction, const address_port& local,
                           const address_port& remote);

    // ---- outbound clients: operations ----

    // The software update's swupdate_file_answer, passed by
    // webclient_get_file. Default: null, and the download's answer is
    // dropped.
    webclient_callback swupdate_file_answer;
    // The call objects' recording_upload_answer, passed by
    // webclient_request_plain; receives (context, status) of the upload.
    // Default: null, and the answer is dropped.
    void (*recording_upload_answer)(const shared_string& context, int status);

    // ---- the web server's connection objects (tunnel client) ----

    // Creates the connection object of a connection forwarded through the
    // outbound tunnel with that key (kind undetermined, TLS flag, marked as
    // tunnelled, remote and local ends) and returns its new connection id.
    // Default: null, and forwarded connections are not taken (0).
    int (*tunnel_accept)(const shared_string& tunnel_key, const address_port& remote, const address_port& local,
                         bool tls);
    // http_request::set_timeout (keeps the largest value asked for; 0 re-arms
    // the one set before). Default: null, no idle time-out.
    void (*http_set_timeout)(int connection_id, int seconds);
    // http_request::on_input: received data of a connection object.
    // Default: null, the data is dropped.
    void (*http_on_input)(int connection_id, const shared_string& data);
    // delete_connection: removes and destroys a connection object. Default:
    // null, nothing to delete.
    void (*delete_connection)(int connection_id);
    // The number of open connection objects (for the refusal log line).
    // Default: null, counted as 0.
    int (*open_connection_count)();

    // ---- e-mail and reports ----

    // substitute_variables over the tunnel's address text, with no
    // variables: its placeholders stay as they are. Default: null, and the
    // text is used as it is.
    shared_string (*substitute_variables)(const shared_string& text);

    // ---- log lines ----

    // The web server's redact_logged_body: what a log line may show of a
    // request or answer body (the values of secret JSON members and form
    // fields hidden). Default: null, and bodies pass mask_request_secrets
    // (form fields only).
    shared_string (*redact_body)(const shared_string& body);

    // ---- the main loop ----

    // The message bus's wake_main_loop: ends the main loop's wait, so that
    // a connection the control half just opened is watched at once.
    // Default: null, and the main loop sees it after its current wait (up
    // to ten seconds).
    void (*wake_main_loop)();

    // The call ports' note of a socket whose handle was just opened, closed
    // or moved (every change udp_socket_changes counts, on the thread that
    // made it), so that the media loop looks again at that socket's port
    // alone. Default: null, and the loop sees only the count.
    void (*udp_socket_changed)(const udp_socket& socket);
    // post_incoming_packet for a datagram of a SIP UDP port, with its
    // arrival on the tick counter, which the server half reads as how long
    // it waited. Default: null, and post_incoming_packet takes it.
    void (*post_incoming_datagram)(const shared_string& label, const shared_string& packet,
                                   const address_port& local, const address_port& remote,
                                   const shared_string& transport, int64_t arrived);
};

extern network_neighbours net_neighbours;

} // namespace pbx
