#pragma once
// The system's DNS client. It lives in the server half: its two UDP sockets
// are polled by the SIP thread, which hands every datagram to
// on_pdu_available with srv_run_mutex held; its resend and expiry timers run
// on srv_timer_queue.
//
// The cache holds answers by key ("A host", "SRV _sip._udp.host"...),
// positive and negative (empty text), each expiring after its TTL; the
// hosts file answers A and AAAA questions first. CNAME chains are followed
// at most dns_max_cname_chain steps, so a cycle ends. Names are kept in
// lower case.
//
// A query goes out at once to the current server and again after 0.5, 1.5,
// 3.5, 7.5, 11.5 and 15.5 s to every server; at 19.5 s it is given up and
// answered by a negative entry for 10 s.
//
// Against forged answers: query ids are random and unique among the pending
// queries; a response counts only when it comes from port dns_server_port
// of an address the query went to, carries a pending id, and repeats that
// query's name and type; of its records only those on the question's CNAME
// chain are cached.
//
// The TC flag is not looked at and there is no TCP fallback: a large SRV or
// NAPTR set may arrive cut short, and the records that arrived are used.
#include <cstdint>
#include <map>
#include <vector>

#include "core/callback.h"
#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/address.h"
#include "net/dns_message.h"
#include "net/udp_socket.h"

namespace pbx {

constexpr int dns_max_cname_chain = 8;
// Transmissions of a query before it is given up.
constexpr int dns_max_transmissions = 7;
// Delay before the next transmission, by the number of resends so far.
constexpr int dns_resend_delays_ms[dns_max_transmissions] = {500, 1000, 2000, 4000, 4000, 4000, 4000};
// Seconds a given-up name is known not to resolve.
constexpr int dns_give_up_ttl = 10;

// The hosts file that answers A and AAAA first. Tests point it elsewhere.
extern shared_string dns_hosts_path;  // default "/etc/hosts"
// The port of the DNS servers; tests point it at their own responder.
extern int dns_server_port;  // default 53

// The resolver's two sockets, opened by dns_resolver::open_sockets.
extern udp_socket dns_socket_ipv4;
extern udp_socket dns_socket_ipv6;

// One query in flight.
struct dns_request {
    int id = 0;
    std::vector<callback_argument> callbacks;  // in the order they came
    shared_string name;                        // lower case, completed
    int type = dns_type_a;
    shared_string query;                       // the encoded message
    shared_string question;                    // the name as the query encodes it
    int retry_count = 0;
    timeout resend;                            // calls dns_resolver::resend_request
    std::vector<shared_string> sent_to;        // server addresses queried
};

struct dns_cache_entry {
    shared_string answer;  // empty: the name does not resolve
    timeout expiry;        // calls dns_resolver::unregister_entry with the key
};

class dns_resolver {
public:
    // The SIP thread's start: opens the IPv4 socket (0.0.0.0) when IPv4 is
    // enabled and the IPv6 one (::) when IPv6 is, each on a port the system
    // chooses. False when neither opened.
    static bool open_sockets();
    static void close_sockets();

    // Starts a query for name and type, or joins the pending one. callback
    // is called once, without arguments, when the query is answered or
    // given up; the requester then reads the answer with cache_lookup. An
    // empty name is logged and its callback is never called.
    void request_dns(const shared_string& name, int type, const callback_argument& callback);
    // A datagram received on one of the resolver's sockets (srv_run_mutex
    // held). False when it is not a usable response to a pending query.
    bool on_pdu_available(const shared_string& datagram, const address_port& sender);
    // Caches what a response to the pending query id holds. False when the
    // message is not a usable response or does not answer that query.
    bool process_answer(const shared_string& message, int id);
    // Removes the request and calls its callbacks in order, outside the
    // resolver's lock (srv_run_mutex held).
    void call_and_delete(int id);
    // The resend timer's callback.
    static void resend_request(int32_t id);

    // Stores or refreshes an answer for TTL seconds (0 or less: 1 s).
    void add_cache(const shared_string& name, const shared_string& answer, int32_t ttl, int type);
    // True when an answer is known (hosts file, cache, or a cached CNAME
    // chain); the answer may be empty (a negative entry).
    bool cache_lookup(const shared_string& name, int type, shared_string& answer);
    // The name reached by following cached CNAME entries.
    shared_string follow_cname(const shared_string& name);
    // The expiry timer's callback: the entry for key goes.
    static void unregister_entry(const shared_string& key);
    // [{"type":..,"name":..,"value":..,"duration":N},...] in key order.
    shared_string json_stringify();
    // Drops every entry (tests and shutdown).
    void clear_cache();

    // Drops every pending request and forgets the servers (tests).
    void clear_requests();

    std::map<int, dns_request> pending_by_id;
    std::map<shared_string, int> pending_by_key;
    shared_string current_dns_server;  // receives first transmissions
    std::vector<shared_string> dns_server_list;  // receives resends
    std::map<shared_string, dns_cache_entry> dns_cache;
};

// Sends message to port dns_server_port of server (16 bytes: on the IPv6
// socket, else on the IPv4 one). True when it went out.
bool dns_send(const shared_string& server, const shared_string& message);

// "A host": the key of a name and type.
shared_string dns_key(const shared_string& name, int type);
// A single-label name gets "." and the host's default domain when one is set.
shared_string dns_complete_name(const shared_string& name);
// The name under which answers are kept: lower case, completed, without a
// trailing dot (answers name their owners without one).
shared_string dns_canonical_name(const shared_string& name);
// The hosts file's address text for a lower-case name, or empty. The file is
// re-read at most every 2 s and re-parsed only when its text changed.
shared_string read_hosts_file(const shared_string& name);

extern dns_resolver the_dns_resolver;

} // namespace pbx
