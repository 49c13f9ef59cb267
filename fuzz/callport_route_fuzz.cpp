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
#include "callport_fuzz_support.h"

namespace callport_route_fuzz_cpp {

using namespace pbx;

namespace {

int setup()
{
    callport_fuzz::set_up_port_table("callport_route_fuzz");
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

    callport_fuzz::give_up_dns_waits();
    clear_pending_packets();
    callport_fuzz::drain_out_queue("callport_route_fuzz");
    dialog_ids.clear();
    port.ring_timer.clear();
    port.audit_timer.clear();
    // A fresh record for the next input.
    port.~call_port();
    new (&port) call_port();
    return 0;
}

} // namespace callport_route_fuzz_cpp
