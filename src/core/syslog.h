#pragma once
// The syslog line of one message of the global log: the classic BSD line
// form with facility local0. The sender (net/syslog.h) sends it over UDP.
#include "core/shared_string.h"
#include "plat/clock.h"

namespace pbx {

// The longest line sent; longer ones are cut.
constexpr int syslog_max_line = 1024;

// "Mar 04 09:05:07"
shared_string syslog_time(const plat::broken_time& t);
// The priority of a log level: local0 (128) plus the severity.
int syslog_priority(int level);
// "<131>Mar 04 09:05:07 host text extra" (t: the message's local time), cut
// to syslog_max_line bytes.
shared_string syslog_line(int level, const shared_string& host, const shared_string& text,
                          const shared_string& extra, const plat::broken_time& t);

} // namespace pbx
