#pragma once
// Services that the network base takes from subsystems built on top of it.
// Each has a documented default; the owner assigns its own at start-up and
// tests assign fakes.
#include "core/shared_string.h"

namespace pbx {

class mutex;
struct address_port;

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
    // The control half's mutex ("ctrl_run_mutex", owned by the message bus
    // and start-up). The IP utilities assert that their control-side callers
    // hold it. Default: null, and the assertions are skipped.
    mutex* ctrl_run_mutex;

    // The web server's tunnel_send_packet: frames data for remote and sends
    // it on the accepted tunnel connection with that id (empty data is the
    // close of a stream). Default: null, and tunnel-carried output is dropped.
    void (*tunnel_send_packet)(int tunnel, const address_port& remote, const shared_string& data);
    // The tunnel client's tunnel_client_send: the same through the outbound
    // tunnel of that name. Default: null, and the output is dropped.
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

    // The server half's mutex ("srv_run_mutex", owned by the message bus
    // and start-up). The DNS resolver asserts that its datagram handler and
    // the calls of its requesters' callbacks run with it held. Default:
    // null, and the assertions are skipped.
    mutex* srv_run_mutex;

    // The message bus's post_dns_request: (host name, requester tag, type
    // "a" or "aaaa") posts bus message 23, by which a control-half client
    // (web client and plain connections) asks the server half's resolver;
    // the answer comes back as bus message 24 through the bus's own
    // dispatch_dns_answer. Default: null, and the request is not posted
    // (the client's own connect time-out ends it).
    void (*post_dns_request)(const shared_string& host, const shared_string& tag, const shared_string& type);
};

extern network_neighbours net_neighbours;

} // namespace pbx
