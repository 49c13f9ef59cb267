// Bytes from a peer on a connection object, in several reads: recognition,
// the hand-over by kind, "100 Continue", pipelined requests through the
// request dispatch, and answers built from what the request carried
// (version, Origin, path, body): those under "/rest/" by a stand-in for the
// REST router, the others by the dispatcher's own branches.
#include "core/message_framing.h"
#include "core/settings_reader.h"
#include "net/neighbours.h"
#include "web/connection_table.h"
#include "web/neighbours.h"
#include "web/request_dispatch.h"
#include "web/web_session.h"

#include <cstddef>
#include <cstdint>

#include "fuzz_reads.h"

namespace connection_input_fuzz_cpp {

using namespace pbx;

namespace {

shared_string read_setting(int index)
{
    if (index == setting_tunnel_peers)
        return shared_string("192.0.2.0/25");
    if (index == setting_allowed_origins)
        return shared_string("https://app.test");
    return default_settings_reader(index);
}

void discard(int, const address_port&, const shared_string&) {}

// Answers each request under "/rest/" through the builders, with texts
// taken from it; the dispatcher has read its version, header block and
// Origin.
void answer(http_request& c, const shared_string&, const shared_string& path, const shared_string& body,
            const shared_string&, const shared_string&, const shared_string&)
{
    const shared_string trim(" \t\r\n");
    c.accept_encoding = c.headers.get_parameter(shared_string("Accept-Encoding"), ':', trim);
    c.set_cookies.push_back(path);
    switch ((c.headers.length() + body.length()) % 6) {
    case 0: c.redirect(path, body.length() % 2 == 1); break;
    case 1: c.send_rest_response(200, path, shared_string("application/json"), body); break;
    case 2: c.send_file_content(body, shared_string("text/html"), path); break;
    case 3: c.send_error_page(path, body, path); break;
    case 4:
        c.output_pieces.push_back(body);
        c.output_pieces.push_back(path);
        c.send_download(shared_string("text/plain"), path);
        break;
    default: c.send_response(404, path, shared_string("text/plain"), body); break;
    }
}

void take_all(http_request& c) { c.input.clear(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool set_up = false;
    if (!set_up) {
        set_up = true;
        ctrl_read_registry = read_setting;
        net_neighbours.tunnel_send_packet = discard;
        web_dispatch.rest_dispatch = answer;
        web_neighbours.ldap_process_request = take_all;
        web_neighbours.csta_process_request = take_all;
    }
    if (size < 1)
        return 0;
    // The first byte: the kind the connection starts with and whether the
    // peer is a listed tunnel peer. The rest: reads separated by 0xff 0xfe.
    const int kind = data[0] % 9;
    http_request& c = create_connection();
    const int32_t id = c.id;
    auto* record = new tcp_socket;
    record->references = 1;
    record->tunnel = 1; // carried by a tunnel: output goes to discard
    record->remote = address_port(shared_string(data[0] & 0x80 ? "\xc0\x00\x02\x01" : "\xc0\x00\x02\x81", 4), 5000);
    c.socket.record = record;
    // The request's session: its type decides the size limit.
    c.session_id = "fuzz";
    find_or_create_session(shared_string("fuzz")).type = int(size % 5);
    c.kind = kind == connection_sip || kind == connection_ldap || kind == connection_ftp ? kind : 0;
    fuzz_reads::for_each_read(data + 1, data + size, [&](const shared_string& piece) {
        http_request* live = find_connection(id);
        if (!live)
            return false;
        const uint64_t handled_before = http_requests_handled;
        live->on_input(piece, 0);
        live = find_connection(id);
        if (live) {
            if (live->kind < 0 || live->kind > 8)
                __builtin_trap();
            // No request handed to the dispatcher is empty: the last one
            // left its header block.
            if (http_requests_handled != handled_before && live->headers.empty())
                __builtin_trap();
            // An HTTP connection never keeps a complete message unhandled.
            if (live->kind == connection_http && live->status != 413 && !complete_message(live->input).empty())
                __builtin_trap();
        }
        return true;
    });
    delete_connection(id);
    if (find_connection(id))
        __builtin_trap();
    return 0;
}

} // namespace connection_input_fuzz_cpp
