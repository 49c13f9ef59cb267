// The CSTA dispatcher on arbitrary input of a connection: frames, request
// elements and their children. The connection has a session of an empty
// data set, so every request reaches its handler.
#include <cstddef>
#include <cstdint>

#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_transport.h"
#include "db/table.h"
#include "net/tcp_socket.h"
#include "web/connection_table.h"
#include "web/web_session.h"

namespace csta_dispatch_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool defined = false;
    if (!defined) {
        define_csta_monitors();
        defined = true;
    }
    http_request& c = create_connection();
    auto* record = new tcp_socket;
    record->references = 1;
    record->handle = -1;
    c.socket.record = record;
    c.kind = connection_csta;
    c.session_id = "fuzzsession000000000";
    find_or_create_session(c.session_id).set("domain", shared_string("0"));
    const int32_t id = c.id;
    c.input = shared_string(reinterpret_cast<const char*>(data), int(size));
    csta_process_request(c);
    if (http_request* left = find_connection(id))
        delete_connection(left->id);
    session_map.clear();
    csta_monitors.clear();
    // The masking of the logged copy and the child reader on the raw bytes.
    const shared_string text(reinterpret_cast<const char*>(data), int(size));
    csta_mask_secrets(text);
    csta_children(text);
    return 0;
}

} // namespace csta_dispatch_fuzz_cpp
