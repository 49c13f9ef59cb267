// Route learning and in-dialog sending of a call port from messages of the
// other side. The input is cut at NUL bytes: each piece is a SIP message
// (request or answer) the port learns its route sets from; the port's
// header fields take the first piece as their value. Then the port sends a
// request to the To tag of every answer (and of the From tag of every
// request), hangs up, and answers the last request. A set that was open
// takes exactly the message's Record-Route entries and one target; every DNS wait is
// given up, and every record made must be freed.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "bus/neighbours.h"
#include "bus/queues.h"
#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/neighbours.h"
#include "net/dns_resolver.h"
#include "sip/dialog_keys.h"
#include "sip/neighbours.h"
#include "sip/pending_packets.h"

using namespace pbx;

namespace {

void give_up_dns_waits()
{
    dns_resolver& r = the_dns_resolver;
    for (int guard = 0; guard < 400 && !r.pending_by_key.empty(); ++guard) {
        const int id = r.pending_by_key.begin()->second;
        const dns_request& request = r.pending_by_id[id];
        r.add_cache(request.name, shared_string(), 10, request.type);
        r.call_and_delete(id);
    }
    if (!r.pending_by_key.empty())
        __builtin_trap();
}

void drain_out_queue()
{
    const control_message_handlers saved = ctrl_handlers;
    ctrl_handlers = {};
    srv_run_mutex.unlock("callport_route_fuzz", 2);
    telmond_soap();
    srv_run_mutex.lock("callport_route_fuzz", 3);
    ctrl_handlers = saved;
}

int setup()
{
    neighbours.destroy_pending_packet = destroy_sip_pending_packet;
    dns_hosts_path = "/nonexistent/hosts";
    the_dns_resolver.current_dns_server = shared_string("\x7f\0\0\1", 4); // sockets closed: nothing sent
    sip_neighbours.call_port_info = [](int32_t index, sip_port_info& out) {
        const call_port* p = port_at(index);
        if (!p || p->port_index != index)
            return false;
        out.in_use = true;
        out.call_id = p->call_id;
        return true;
    };
    srv_run_mutex.lock("callport_route_fuzz", 1);
    create_port_table();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int ready = setup();
    (void)ready;
    std::vector<shared_string> pieces;
    size_t from = 0;
    for (size_t i = 0; i <= size && pieces.size() < 8; ++i)
        if (i == size || data[i] == 0) {
            pieces.emplace_back(reinterpret_cast<const char*>(data) + from, int(i - from));
            from = i + 1;
        }

    call_port& port = port_table[7];
    port.port_index = 7;
    port.call_id = "fuzz-call@pbx";
    port.local_party = name_addr::from_text("<sip:201@pbx.example>;tag=ltag");
    port.remote_party = name_addr::from_text("<sip:300@example.net>");
    port.set_initial_route({name_addr::from_text("<sip:300@127.0.0.1:5070>")}, "sip:127.0.0.1:5099",
                           shared_string());
    port.set_trunk(shared_string());
    port.asserted_identity = pieces.front();
    port.extra_header = pieces.front();
    port.diversion = pieces.front();

    std::vector<shared_string> tags;
    for (size_t i = 1; i < pieces.size(); ++i) {
        sip_message m = sip_message::from_text(pieces[i]);
        const shared_string tag = m.is_request ? m.from().tag() : m.to().tag();
        const auto before = port.route_sets.find(tag);
        const bool was_fixed = before != port.route_sets.end() && before->second.fixed;
        port.learn_route_set(m);
        // A set that was open takes exactly the entries and one target.
        const auto it = port.route_sets.find(tag);
        if (!was_fixed && it != port.route_sets.end() && (m.is_request || m.status < 300) && !m.contact().empty() &&
            it->second.list.size() != m.record_route().size() + 1)
            __builtin_trap();
        tags.push_back(tag);
        if (m.is_request)
            port.request = m;
    }
    port.send_invite();
    for (const shared_string& tag : tags) {
        name_addr to = port.remote_party;
        to.set_tag(tag);
        sip_message info = sip_message::make_request("INFO", port.local_party, to, port.call_id, shared_string());
        port.send_request(info);
    }
    port.send_response(200, "OK", port.request.cseq(), port.request.cseq_method(), shared_string(), shared_string());
    port.hangup("bye");

    give_up_dns_waits();
    clear_pending_packets();
    drain_out_queue();
    dialog_ids.clear();
    port.ring_timer.clear();
    port.audit_timer.clear();
    // A fresh record for the next input.
    port.~call_port();
    new (&port) call_port();
    return 0;
}
