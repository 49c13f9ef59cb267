#include "app/neighbours.h"

#include "bus/queues.h"
#include "core/timeout.h"
#include "net/address.h"
#include "net/udp_socket.h"

namespace pbx {

namespace {

void neighbours_nothing() {}
void nothing_text(const shared_string&) {}
int64_t no_count() { return 0; }
void drop_on_socket(udp_socket&, const shared_string&, const address_port&) {}

} // namespace

operations_neighbours app_neighbours = {
    neighbours_nothing,      // jsPbxInit
    nothing_text, // load_ringtones_xml
    neighbours_nothing,      // scheduled_calls_load

    drop_on_socket, // tftp_receive
    nothing_text,   // pnp_detect_dhcp

    no_count, // cdr_ids_size
};

} // namespace pbx
