#pragma once
// The receive filter: the first stop of every SIP packet in the server half
// (bus message 38). It drops what must not go further (blocked sources,
// scanners known by their User-Agent, requests of unlisted sources for
// unknown domains, repetitions), answers keep-alive NOTIFY and PING itself,
// parses the packet, notes the facts of its arrival, traces it and hands
// requests to travel_forward, responses to travel_backward. An empty packet
// tells that a TCP or TLS connection closed: its registrations go.
//
// Every drop is silent towards the sender; log lines (category SIP) are the
// only trace. The two settings it reads ("ignore_wrong_domain",
// "blacklist_user_agent") come from the server half's settings copy.
//
// Server half, on the SIP timer thread, under srv_run_mutex.
#include <atomic>
#include <cstdint>
#include <list>
#include <vector>

#include "core/shared_string.h"
#include "sip/sip_uri.h"

namespace pbx {

struct address_port;
class sip_message;

// Packets the filter parsed since start (every packet longer than 4 bytes
// from a source that is not blocked). Status reports read it without a lock.
extern std::atomic<uint64_t> sip_packets_received;

// One received packet: the connection it came in on ("udp:0", "tcp:12"),
// its text, its source and the local end, and the transport name ("udp",
// "tcp", "tls", or "ws" for the web server's WebSocket gateway, which is
// taken as TLS and marks the message trusted). arrived: when the packet
// arrived (tick counter; 0: now), kept as the message's arrived_at.
void sip_receive_filter(const shared_string& connection, const shared_string& packet, const address_port& source,
                        const address_port& local, const shared_string& transport, int64_t arrived = 0);

// Appends request to list, as list.push_back(std::move(request)) does. The
// request the filter is handing on lives in a list entry of its own: that
// entry itself moves over, and the request stays where it is (the caller
// reads it at list.back()). Any other request is moved into a new entry.
void keep_request(std::list<sip_message>& list, sip_message&& request);

// Corrects the top Via of a request for its actual source: ";rport=" takes
// the source port when the Via asks for it, and ";received=" with the
// source address is added when the sent-by host is not that address (an
// IPv4 source then also gets ";rport=" when the Via had none).
void apply_via_received(sip_message& request, const address_port& source);

// A "tcp:" or "tls:" connection from source closed: logged (SIP level 7),
// and the registrar removes the registrations whose last request came over
// it (sip_neighbours.stream_closed). Other names are ignored.
void on_stream_closed(const shared_string& connection, const address_port& source);

// The URI of the local end of a connection before its address is known:
// sip:{x-pre-adr}:{x-pre-port}, with ;transport={x-pre-trans} unless the
// connection is a "udp:" one. The send path fills the placeholders in.
sip_uri make_placeholder_uri(const shared_string& connection);

// The user-agent ignore list of a "blacklist_user_agent" text: the words,
// where a word that begins with a double quote starts a name that runs over
// the following words up to the one that ends with a double quote (the
// quotes removed, the words joined with single blanks). A quoted name that
// never closes is not taken.
std::vector<shared_string> parse_user_agent_list(const shared_string& setting);

// Forgets the kept user-agent list and zeroes the packet count (tests).
void reset_receive_filter();

} // namespace pbx
