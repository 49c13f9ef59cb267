// DNS answers and Via texts as the send path takes them in. The input is
// cut at NUL bytes: the first byte picks a route step, then come the answer
// text (put into the resolver's cache for f.test as A, AAAA, SRV and NAPTR,
// and for its SIP SRV names), a step argument, a request URI and a top Via.
// A pending request runs the step; a response with that Via is sent, to an
// INVITE and to a REGISTER. Every query still awaited is given up (an empty
// answer), which runs the steps again. The route limit must hold, and every
// record made must be freed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "core/neighbours.h"
#include "core/pending_packet.h"
#include "net/dns_message.h"
#include "net/dns_resolver.h"
#include "sip/dialog_keys.h"
#include "sip/neighbours.h"
#include "sip/next_hop.h"
#include "sip/packet_sending.h"
#include "sip/pending_packets.h"
#include "sip/sip_message.h"

namespace next_hop_fuzz_cpp {

using namespace pbx;

namespace {

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

void give_up_dns_waits()
{
    dns_resolver& r = the_dns_resolver;
    for (int guard = 0; guard < 200 && !r.pending_by_key.empty(); ++guard) {
        const int id = r.pending_by_key.begin()->second;
        const dns_request& request = r.pending_by_id[id];
        r.add_cache(request.name, shared_string(), 10, request.type);
        r.call_and_delete(id);
    }
    if (!r.pending_by_key.empty())
        __builtin_trap(); // the steps keep asking: a loop without bound
}

void drain_out_queue()
{
    const auto saved = bus_handlers.to_control;
    bus_handlers.to_control = {};
    srv_run_mutex.unlock("next_hop_fuzz", 2);
    telmond_soap();
    srv_run_mutex.lock("next_hop_fuzz", 3);
    bus_handlers.to_control = saved;
}

int setup()
{
    neighbours.destroy_pending_packet = destroy_sip_pending_packet;
    dns_hosts_path = "/nonexistent/hosts";
    the_dns_resolver.current_dns_server = shared_string("\x7f\0\0\1", 4); // sockets closed: nothing sent
    srv_run_mutex.lock("next_hop_fuzz", 1);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int ready = setup();
    (void)ready;
    if (size < 1)
        return 0;
    std::vector<std::string> parts(4);
    size_t part = 0;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && part < 3)
            ++part;
        else
            parts[part].push_back(char(data[i]));
    }
    const shared_string answer = text(parts[0]);
    dns_resolver& r = the_dns_resolver;
    for (int type : {dns_type_a, dns_type_aaaa, dns_type_srv, dns_type_naptr})
        r.add_cache("f.test", answer, 60, type);
    for (const char* srv : {"_sip._tls.f.test", "_sips._tcp.f.test", "_sip._tcp.f.test", "_sip._udp.f.test"})
        r.add_cache(srv, answer, 60, dns_type_srv);

    const int64_t made = sip_pending_packets_made, destroyed = sip_pending_packets_destroyed;
    static const char* const steps[] = {"naptr f.test", "naptr f.test tls", "enum f.test", "srv udp f.test",
                                        "a udp f.test 5060", "aaaa tls f.test 5061", "discover f.test:5070"};
    std::string step;
    const int pick = data[0] % 10;
    if (pick < 7)
        step = steps[pick];
    else if (pick == 7)
        step = "url " + parts[1];
    else
        step = parts[1];
    sip_pending_packet* packet = sip_pending_packet::make();
    packet->message = sip_message::make_request(data[0] & 0x80 ? "DISCOVER" : "INVITE",
                                                name_addr::from_text("<sip:a@pbx.test>;tag=1"),
                                                name_addr::from_text("<sip:b@f.test>"), "fuzz-call", shared_string());
    packet->message.request_uri() = sip_uri::from_text(parts[2].empty() ? shared_string("sip:b@f.test") : text(parts[2]));
    packet->message.trunk_name = "gw";
    packet->route_steps.push_back(text(step));
    link_pending_packet(sip_pending_packet::of(pending_packet::add_reference(packet)), "fuzz-call");
    route_pending_packet(sip_pending_packet::of(pending_packet::add_reference(packet)));
    give_up_dns_waits();
    if (packet->route_count > packet->route_limit + 1 || packet->route_limit > 103)
        __builtin_trap();
    pending_packet* head = packet;
    pending_packet::release(head);

    // Responses routed by the input's top Via: to an INVITE, and a final
    // answer that ends its transaction, which over UDP may take the short
    // way, read from the top Via in one walk.
    const auto respond = [&](const char* method, const char* from, const char* to, const char* call_id) {
        sip_message request = sip_message::make_request(method, name_addr::from_text(from), name_addr::from_text(to),
                                                        call_id, shared_string());
        request.via().push_back(text(parts[3]));
        request.connection = text(parts[1]);
        send_packet(sip_message::make_response(200, "OK", request));
        give_up_dns_waits();
    };
    respond("INVITE", "<sip:b@f.test>;tag=2", "<sip:a@pbx.test>", "fuzz-in");
    respond("REGISTER", "<sip:b@f.test>;tag=3", "<sip:b@f.test>", "fuzz-reg");

    clear_pending_packets();
    drain_out_queue();
    r.clear_cache();
    dialog_ids.clear();
    if (sip_pending_packets_made - made != sip_pending_packets_destroyed - destroyed)
        __builtin_trap(); // a record was not freed
    return 0;
}

} // namespace next_hop_fuzz_cpp
