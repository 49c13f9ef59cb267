#include "net/wire.h"

#include "core/neighbours.h"
#include "net/syslog.h"

namespace pbx {

void wire_net()
{
    // The logging thread copies the global log to the syslog server.
    neighbours.syslog_is_on = syslog_is_on;
    neighbours.syslog_send = syslog_send;
}

} // namespace pbx
