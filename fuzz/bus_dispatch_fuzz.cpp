// Bus messages of every known type, and raw queued entries, through both
// dispatchers with fakes behind every hook.
//
// Input: byte 0 picks the direction (bit 0) and whether the rest is a raw
// entry (bit 1); byte 1 picks a type of that direction's catalogue; the
// rest is the message body (or the raw entry).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "bus/wire_bus.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "sip/trunk_table.h"

namespace bus_dispatch_fuzz_cpp {

using namespace pbx;

namespace {

// Every value a hook gets is read through, so that a view past its
// buffer shows.
volatile unsigned sink;

void touch(const shared_string& s)
{
    unsigned sum = 0;
    for (int i = 0; i < s.length(); ++i)
        sum += static_cast<unsigned char>(s.at(i));
    sink = sink + sum;
}

void walk(const shared_string& body)
{
    tlv_each(body, [](int tag, const shared_string& v) {
        sink = sink + unsigned(tag);
        touch(v);
    });
}

void install_fakes()
{
    message_bus_neighbours& n = bus_neighbours;
    n.port_in_use = [](int32_t p) { return p % 3 == 0; };
    n.call_id_port = [](const shared_string& id) { return id.length() > 3 ? int32_t(id.length() * 7 % 1100) : -1; };
    n.call_id_ports = [](std::vector<int32_t>& out) { out = {0, 3, 1023, 1024, -1}; };
    n.erase_call_port = [](int32_t p) { sink = sink + unsigned(p); };
    n.hangup = [](int32_t, const shared_string& r) { touch(r); };
    n.pnp_detect_sip = [](const shared_string& a, const shared_string& k, const shared_string& v,
                          const shared_string& m, const shared_string& r) {
        touch(a);
        touch(k);
        touch(v);
        touch(m);
        touch(r);
    };
    // The bus's own handlers and the trunk table's re-registrations over
    // two trunks, and every other type of the catalogues walks its body.
    bus_handlers = {};
    register_server_inline_handlers();
    register_control_inline_handlers();
    register_bus_handler(bus_direction::to_server, to_server::reregister_trunk, soap_reregister_trunk);
    register_bus_handler(bus_direction::to_server, to_server::refresh_trunk_registration, refresh_trunk_registration);
    trunk& registering = trunk_map_find_or_add(shared_string("1"));
    registering.reg_account = shared_string("1");
    registering.request_state = trunk_request_timed_out;
    trunk_map_find_or_add(shared_string("2")).domain = 2;
    for (const bus_catalogue_entry& e : to_server_catalogue)
        if (!bus_handlers.to_server[size_t(e.type)])
            bus_handlers.to_server[size_t(e.type)] = walk;
    for (const bus_catalogue_entry& e : to_control_catalogue)
        if (!bus_handlers.to_control[size_t(e.type)])
            bus_handlers.to_control[size_t(e.type)] = walk;
}

bool set_up()
{
    install_fakes();
    for (const char* column : {"ref", "id", "cid"})
        tables::legs.add_column(shared_string(column), true, false);
    for (int i = 0; i < 3; ++i) {
        const int32_t row = tables::legs.create(false);
        tables::legs.set(row, shared_string("id"), shared_string(i), false, false);
        tables::legs.set(row, shared_string("ref"), shared_string(i * 2), false, false);
        tables::legs.set(row, shared_string("cid"), shared_string(i == 0 ? "a@pbx" : "b@pbx"), false, false);
    }
    return true;
}

// tlv_read always makes progress and never reads past the message.
void check_reader(const shared_string& entry)
{
    shared_string rest(entry);
    int tag = 0;
    shared_string value;
    int consumed = 0;
    while (!rest.empty()) {
        const int before = rest.length();
        if (!tlv_read(rest, tag, value) || tag < 0 || tag > 255)
            __builtin_trap();
        const int room = before > 4 ? before - 4 : 0;
        if (rest.length() >= before || value.length() > room)
            __builtin_trap();
        consumed += before - rest.length();
    }
    if (consumed != entry.length())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = set_up();
    (void)ready;
    if (size < 2)
        return 0;
    const bool to_control = data[0] & 1;
    const bool raw = data[0] & 2;
    const shared_string rest(reinterpret_cast<const char*>(data + 2), int(size - 2));
    shared_string entry;
    if (raw) {
        entry = rest;
    } else {
        const int type = to_control ? to_control_catalogue[data[1] % std::size(to_control_catalogue)].type
                                    : to_server_catalogue[data[1] % std::size(to_server_catalogue)].type;
        entry = tlv_encode(type, rest);
    }
    check_reader(entry);
    if (to_control)
        ctrl_dispatch(entry);
    else
        pbxsrv_dispatch(entry);
    access_list_clear();
    return 0;
}

} // namespace bus_dispatch_fuzz_cpp
