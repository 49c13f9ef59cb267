// Command lines on an FTP control connection, in several reads: the
// session state, the passive data listener and the generated files.
#include "net/listen_ports.h"
#include "web/connection_table.h"
#include "web/ftp_server.h"
#include "web/neighbours.h"

#include <cstddef>
#include <cstdint>

#include "fuzz_reads.h"

namespace ftp_command_fuzz_cpp {

using namespace pbx;

namespace {

void detect(const shared_string& file, const shared_string& user, const address_port&, shared_string& mac,
            shared_string& template_name, shared_string&)
{
    if (file.length() % 3 == 0)
        return;
    mac = user;
    template_name = file;
}

shared_string render(int32_t, const shared_string& template_name, const shared_string&, const shared_string&,
                     const std::vector<int32_t>&, const std::map<shared_string, shared_string>&, bool,
                     const shared_string&)
{
    return template_name;
}

size_t data_listeners()
{
    size_t n = 0;
    for (const listen_port_entry& e : listener_list)
        n += e.kind == listen_kind_ftp_data ? 1 : 0;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool set_up = false;
    if (!set_up) {
        set_up = true;
        web_dispatch.pnp_detect_tftp = detect;
        web_dispatch.get_pnp_parameter = render;
    }
    if (size < 1)
        return 0;
    http_request& c = create_connection();
    const int32_t id = c.id;
    auto* record = new tcp_socket;
    record->references = 1;
    record->remote = address_port(shared_string("\x7f\x00\x00\x01", 4), 5000);
    // The first byte: an IPv4 or an IPv6 control connection.
    record->local = data[0] & 1 ? address_port(shared_string("\x7f\x00\x00\x01", 4), 21)
                                : address_port(shared_string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16), 21);
    c.socket.record = record;
    c.kind = connection_ftp;
    fuzz_reads::for_each_read(data + 1, data + size, [&](const shared_string& piece) {
        http_request* live = find_connection(id);
        if (!live)
            __builtin_trap();
        live->on_input(piece, 0);
        // At most one passive listener per session.
        if (data_listeners() > 1)
            __builtin_trap();
        return true;
    });
    delete_connection(id);
    if (data_listeners() != 0)
        __builtin_trap();
    return 0;
}

} // namespace ftp_command_fuzz_cpp
