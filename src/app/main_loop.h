#pragma once
// The main loop of the control half (run_server): it starts the threads,
// announces the start, opens the service ports and then waits, pass after
// pass, on every socket the control half owns, handing each ready socket
// to its owner. It holds ctrl_run_mutex except while it waits, so every
// handler it calls runs with the control half locked.
//
// The sockets of one pass are gathered into main_loop_set (poll; no limit
// on their number) in this order, and served in the same order:
//    1 SNMP    2 syslog    3 NTP IPv4    4 NTP IPv6    5 the loopback pair
//    6 TFTP listeners    7 TFTP sessions    8 SIP UDP    9 DHCP monitoring
//   10 MongoDB links    11 MariaDB links    12 accepted connections
//   13 listening TCP sockets    14 SIP client connections
//   15 HTTP client connections    16 plain and tunnel connections
//   17 SMTP client connections    18 hotel PMS links
// SIP UDP sockets are drained in each pass; every other UDP socket gives
// one datagram per pass.
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "links/neighbours.h"
#include "net/tcp_socket.h"
#include "net/udp_session.h"
#include "net/udp_socket.h"

namespace pbx {

namespace plat {
class poll_set;
}

// The NTP sockets, opened by run_server when ip_ntp_port is a number.
extern udp_socket ntp_socket_v4;
extern udp_socket ntp_socket_v6;
// The keep-alive and metrics timers armed by run_server (10 s and 3 s after
// the start); their owners re-arm them.
extern timeout keep_alive_timeout;
extern timeout metrics_timeout;

// A source of the main loop that a later subsystem owns: it adds its
// sockets to the set and serves those found ready (now: the pass's tick
// time). Both run with ctrl_run_mutex held. Null members: no source.
struct loop_source {
    void (*add_to_set)(plat::poll_set& set);
    void (*serve)(const plat::poll_set& set, int64_t now);
};
struct later_loop_sources {
    // SMTP client connections (e-mail): closing idle ones, flushing,
    // reading.
    loop_source smtp;
};
extern later_loop_sources loop_sources;

// The TFTP sessions of the provisioning: net/udp_session.h.

// A TCP link of the database and hotel clients: the loop flushes its
// pending output when it is writable and hands its input to receive; an
// empty read (the peer closed) closes the socket, so that the link leaves
// the watched set, and calls closed. The owner keeps the record alive while
// it is listed.
struct tcp_link {
    tcp_connection socket;
    void (*receive)(tcp_link& link, const shared_string& data) = nullptr;
    void (*closed)(tcp_link& link) = nullptr;
    void* owner = nullptr;
};
// Listed by the MongoDB and MariaDB clients, and by the PMS links (keyed;
// a link that goes while others are served is skipped).
extern std::vector<tcp_link*> mongodb_links;
extern std::vector<tcp_link*> mariadb_links;
extern std::map<shared_string, tcp_link*> pms_links;

// The hotel links' entries of pms_links, which the loop owns (assigned to
// links_neighbours.pms_watch and pms_unwatch): pms_loop_watch enters the
// key on first use and gives the entry's socket; receive and closed get the
// domain id. pms_loop_unwatch takes the key out of pms_links and destroys
// its entry, which closes the socket.
tcp_connection& pms_loop_watch(const shared_string& key, int32_t domain,
                               void (*receive)(int32_t domain, const shared_string& data),
                               void (*closed)(int32_t domain));
void pms_loop_unwatch(const shared_string& key);

// The database clients' entries of mongodb_links and mariadb_links, which
// the loop owns (assigned to links_neighbours.database_watch and
// database_unwatch): database_loop_watch lists the key's link of the kind
// on first use and gives its socket; receive and closed get the key.
// database_loop_unwatch takes the link off its list and destroys it, which
// closes the socket.
tcp_connection& database_loop_watch(database_link_kind kind, const shared_string& key,
                                    database_receive_function receive, database_closed_function closed);
void database_loop_unwatch(database_link_kind kind, const shared_string& key);

// The wait of a pass without a single socket to watch (10,000,000 ms);
// wake_main_loop_sleep ends it early. Tests replace it.
extern void (*main_loop_sleep)(int64_t ms);
void wake_main_loop_sleep();

// Passes in a row whose wait timed out.
extern int main_loop_idle_passes;

// The start of run_server, in order: NTP sockets, reboot_event emptied,
// csta_monitors defined, the threads, the trunks, ctrl_run_mutex locked
// (kept), the "PBX Start" notice, the domains to the server half, the
// keep-alive and metrics timers, the service ports, DHCP monitoring, the
// loopback pair, the daily timers, the PMS links. start_thread_set is
// start_threads unless a test passes another.
void run_server_start(void (*start_thread_set)());
// The start text: "PBX system has been started with version ... on <the
// host's addresses, each once, blank-separated>."
shared_string start_text();
// run_server_start, then the passes; never returns.
[[noreturn]] void run_server();

// One pass: pbxsrv_flush, the set, the wait (at most wait_ms; the mutex
// released only meanwhile), the serving. The caller holds ctrl_run_mutex.
void main_loop_pass(int wait_ms);

} // namespace pbx
