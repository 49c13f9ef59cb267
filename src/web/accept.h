#pragma once
// Accepting TCP connections on the listening sockets of the control half
// (web, SIP over TCP and TLS, LDAP, FTP and the others of the port set-up).
#include <cstdint>

namespace pbx {

struct listen_port_entry;

// Reads the settings http_threads, max_tcp_keep and web_timeout (indexes
// in net/plain_connection.h) on every call.
// Admits at most one waiting connection of a listener found readable: over
// the http_threads limit it is accepted and closed at once (one log line);
// from a blocked address it is held for max_tcp_keep x (limit - n) / limit
// ms (closed at once below 10 ms) and never served; otherwise it becomes a
// connection object with the listener's kind and TLS flag, is reported to
// the access list's accounting when its address is not listed, and gets its
// first idle time-out (SIP 8 s, FTP 3 s after the greeting, others
// web_timeout). Connection ids are never reused. Main loop, under
// ctrl_run_mutex.
void accept_connection(listen_port_entry& listener);

} // namespace pbx
