#pragma once
// Syslog sender: copies every line of the global log to a syslog server
// over UDP, in the line form of core/syslog.h. The settings code hands it
// the setting syslog_server_ip; the logging thread sends (through the core
// seams that wire_net fills).
#include <atomic>

#include "core/shared_string.h"
#include "net/address.h"
#include "plat/clock.h"

namespace pbx {

// Set while a destination is configured.
extern std::atomic<bool> syslog_on;
bool syslog_is_on();

// text: an IPv4 or IPv6 address literal ("[v6]" with a port), optionally
// followed by ":port" (default 514). Empty: syslog off. Host names are not
// resolved: they leave syslog off. Control side.
void syslog_set_destination(const shared_string& text);
// Sends one log message (t: its local time). Logging thread.
void syslog_send(int level, const shared_string& text, const shared_string& extra, const plat::broken_time& t);
// Where the lines go (empty while syslog is off).
address_port syslog_destination();

} // namespace pbx
