// Bytes from a tunnel server on the tunnel client's connection: frames are
// cut from the stream and forwarded connections made, fed and deleted.
#include "net/access_list.h"
#include "net/neighbours.h"
#include "net/plain_connection.h"
#include "net/tunnel_frame.h"

#include <cstddef>
#include <cstdint>
#include <set>

namespace tunnel_frame_fuzz_cpp {

using namespace pbx;

namespace {

// Keeps counting across inputs, so an id from an earlier input is not handed out again after
// open_ids is cleared.
int next_id = 1;
std::set<int> open_ids;

int on_accept(const shared_string&, const address_port& remote, const address_port&, bool)
{
    // Addresses are raw bytes, 4 for IPv4 or 16 for IPv6, not text.
    if (remote.address.length() != 4 && remote.address.length() != 16)
        __builtin_trap();
    open_ids.insert(next_id);
    return next_id++;
}

void on_input(int id, const shared_string& data)
{
    if (!open_ids.count(id) || data.empty())
        __builtin_trap();
}

void on_delete(int id)
{
    // erase returns 0 for an id that is not open, so a second delete of the same id traps.
    if (!open_ids.erase(id))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    net_neighbours.tunnel_accept = on_accept;
    net_neighbours.http_on_input = on_input;
    net_neighbours.delete_connection = on_delete;
    const shared_string stream(reinterpret_cast<const char*>(data), static_cast<int>(size));

    shared_string buffer = stream;
    int type = 0;
    shared_string payload;
    int consumed = 0;
    while (read_tunnel_frame(buffer, type, payload)) {
        // Each frame is 4 header bytes plus its payload: a first frame with 3 payload bytes makes
        // consumed 7, and the rebuilt frame must equal stream bytes 0 to 6.
        consumed += 4 + payload.length();
        if (!make_tunnel_frame(type, payload).equals(stream.substr(consumed - 4 - payload.length(), 4 + payload.length())))
            __builtin_trap();
    }
    // An incomplete last frame stays in buffer, so cut and remaining bytes must add up to the
    // input.
    if (consumed + buffer.length() != stream.length())
        __builtin_trap();

    plain_connection tunnel;
    tunnel.key = "fuzz:80";
    tunnel.tunnel = 1;
    tunnel.on_receive(stream);
    tunnelled_connections.clear();
    // Cleared after the connections, so a delete reported while they go still finds its id.
    open_ids.clear();
    failure_records_clear();
    access_list_clear();
    return 0;
}

} // namespace tunnel_frame_fuzz_cpp
