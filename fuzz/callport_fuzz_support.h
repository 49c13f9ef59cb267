#pragma once
// The world of the call-port fuzz targets: a port table in the server half
// (srv_run_mutex held), a resolver that sends nothing, and the clean-ups
// every run ends with.
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/neighbours.h"
#include "net/dns_resolver.h"
#include "sip/neighbours.h"
#include "sip/pending_packets.h"

namespace callport_fuzz {

// Every DNS look-up still waiting is answered as failed, so no record
// waits past the run.
inline void give_up_dns_waits()
{
    pbx::dns_resolver& r = pbx::the_dns_resolver;
    for (int guard = 0; guard < 400 && !r.pending_by_key.empty(); ++guard) {
        const int id = r.pending_by_key.begin()->second;
        const pbx::dns_request& request = r.pending_by_id[id];
        r.add_cache(request.name, pbx::shared_string(), 10, request.type);
        r.call_and_delete(id);
    }
    if (!r.pending_by_key.empty())
        __builtin_trap();
}

// The messages posted to the control half, read and dropped.
inline void drain_out_queue(const char* who)
{
    const auto saved = pbx::bus_handlers.to_control;
    pbx::bus_handlers.to_control = {};
    pbx::srv_run_mutex.unlock(who, 2);
    pbx::telmond_soap();
    pbx::srv_run_mutex.lock(who, 3);
    pbx::bus_handlers.to_control = saved;
}

// Pending packets destroyed by the SIP core, a resolver whose sockets are
// closed, the send path reading the table; then the table, under the lock.
inline void set_up_port_table(const char* who)
{
    pbx::neighbours.destroy_pending_packet = pbx::destroy_sip_pending_packet;
    pbx::dns_hosts_path = "/nonexistent/hosts";
    pbx::the_dns_resolver.current_dns_server = pbx::shared_string("\x7f\0\0\1", 4);
    pbx::sip_neighbours.call_port_info = [](int32_t index, pbx::sip_port_info& out) {
        const pbx::call_port* p = pbx::port_at(index);
        if (!p || p->port_index != index)
            return false;
        out.in_use = true;
        out.call_id = p->call_id;
        return true;
    };
    pbx::srv_run_mutex.lock(who, 1);
    pbx::create_port_table();
}

} // namespace callport_fuzz
