// WebSocket frames from a client: the same byte stream goes through the
// frame reader of two connections, once in a single read and once cut into
// reads at places the input picks. Both must hand on the same messages in
// the same order and end (or keep) their connection alike: frames are
// processed when their last byte arrives, fragments are joined, and
// permessage-deflate shares its window across messages. No message is ever
// longer than the limit.
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/inflate.h"
#include "net/neighbours.h"
#include "web/connection_table.h"
#include "web/websocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace websocket_fuzz_cpp {

using namespace pbx;

namespace {

void discard(int, const address_port&, const shared_string&) {}

// The messages the command processor took on the connection, oldest first,
// as it logged them.
std::vector<std::string> taken_on(int32_t id)
{
    std::vector<std::string> out;
    const std::string line = "Received websocket " + std::to_string(id);
    log_lock.lock("websocket_fuzz", 1);
    for (const log_message& m : global_log.messages)
        if (m.category == log_category_webserver && view_of(m.text) == line) {
            if (m.extra.length() > websocket_message_limit())
                std::abort();
            out.emplace_back(m.extra.data(), size_t(m.extra.length()));
        }
    log_lock.unlock("websocket_fuzz", 2);
    return out;
}

// Forgets the stored lines and the repeat state.
void forget_log()
{
    clear_log();
    log_lock.lock("websocket_fuzz", 3);
    global_log.last_text = shared_string();
    global_log.last_extra = shared_string();
    global_log.repeat_count = 0;
    log_lock.unlock("websocket_fuzz", 4);
}

struct outcome {
    std::vector<std::string> messages;
    bool closed = false;
};

// Runs the stream through a fresh WebSocket connection; cuts (ascending
// offsets) say where reads end.
outcome run(const uint8_t* data, size_t size, bool deflate, const std::vector<size_t>& cuts)
{
    outcome out;
    forget_log();
    http_request& c = create_connection();
    const int32_t id = c.id;
    auto* record = new tcp_socket;
    record->references = 1;
    record->tunnel = 1; // carried by a tunnel: pongs go to discard
    record->remote = address_port(shared_string("\xc0\x00\x02\x01", 4), 5000);
    c.socket.record = record;
    c.kind = connection_websocket;
    if (deflate)
        c.ws_inflate = std::make_unique<inflate_state>();
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t to = i < cuts.size() ? cuts[i] : size;
        http_request* live = find_connection(id);
        if (!live) {
            out.closed = true;
            break;
        }
        live->input.append(shared_string(reinterpret_cast<const char*>(data + from), int(to - from)));
        live->handle_websocket_input();
        from = to;
    }
    if (http_request* live = find_connection(id)) {
        // Whatever is left is an incomplete frame.
        if (live->input.length() >= 2 + 8 + 4 + 1048576)
            std::abort();
        delete_connection(id);
    } else {
        out.closed = true;
    }
    out.messages = taken_on(id);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool set_up = false;
    if (!set_up) {
        set_up = true;
        net_neighbours.tunnel_send_packet = discard;
        // Every message the command processor takes is logged whole.
        logging_on = true;
        log_set_length(100000);
        log_set_level(log_category_webserver, shared_string("9"));
    }
    if (size < 2)
        return 0;
    // The first byte: permessage-deflate negotiated (low bit) and the seed
    // of the cuts. The rest is the stream.
    const bool deflate = data[0] & 1;
    uint32_t seed = uint32_t(data[0]) * 2654435761u + uint32_t(size);
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;
    std::vector<size_t> cuts;
    for (size_t at = 0;;) {
        seed = seed * 1103515245u + 12345u;
        at += 1 + (seed >> 16) % 23;
        if (at >= length)
            break;
        cuts.push_back(at);
    }
    const outcome whole = run(stream, length, deflate, {});
    const outcome pieces = run(stream, length, deflate, cuts);
    if (whole.closed != pieces.closed || whole.messages != pieces.messages)
        std::abort();
    return 0;
}

} // namespace websocket_fuzz_cpp
