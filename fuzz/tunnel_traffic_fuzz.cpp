// Bytes from a listed tunnel peer, in several reads: the frame loop, the
// streams it opens, feeds and closes (SIP straight to the engine, HTTP
// through the request dispatch and answered back through the tunnel), and
// the datagrams it carries (STUN, SIP, garbage).
#include "core/settings_reader.h"
#include "net/neighbours.h"
#include "net/tunnel_frame.h"
#include "web/connection_table.h"
#include "web/neighbours.h"
#include "web/tunnel.h"

#include <cstddef>
#include <cstdint>

#include "fuzz_reads.h"

namespace tunnel_traffic_fuzz_cpp {

using namespace pbx;

namespace {

void post(const shared_string& label, const shared_string& packet, const address_port&, const address_port&,
          const shared_string&)
{
    // An empty packet is the notice that a SIP stream ended.
    if (label.empty())
        __builtin_trap();
    (void)packet;
}

// Answers each request under "/rest/" with a text taken from it, so that
// output of any length travels back through the tunnel; the dispatcher
// answers the others itself.
void answer(http_request& c, const shared_string&, const shared_string&, const shared_string&, const shared_string&,
            const shared_string&, const shared_string&)
{
    c.send_response(200, shared_string("Ok"), shared_string("text/plain"), c.headers);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool set_up = false;
    if (!set_up) {
        set_up = true;
        net_neighbours.tunnel_send_packet = tunnel_send_packet;
        net_neighbours.post_incoming_packet = post;
        web_dispatch.rest_dispatch = answer;
    }
    http_request& t = create_connection();
    const int32_t id = t.id;
    auto* record = new tcp_socket;
    record->references = 1;
    record->remote = address_port(shared_string("\xc0\x00\x02\x01", 4), 5000);
    t.socket.record = record;
    t.kind = connection_tunnel;
    fuzz_reads::for_each_read(data, data + size, [&](const shared_string& piece) {
        http_request* live = find_connection(id);
        if (!live)
            __builtin_trap();
        live->on_input(piece, 0);
        // Every complete frame was taken.
        shared_string rest = live->input, payload;
        int type = 0;
        if (read_tunnel_frame(rest, type, payload))
            __builtin_trap();
        return true;
    });
    while (!connection_table.empty())
        delete_connection(connection_table.begin()->first);
    if (!tunnel_keys.empty())
        __builtin_trap();
    return 0;
}

} // namespace tunnel_traffic_fuzz_cpp
