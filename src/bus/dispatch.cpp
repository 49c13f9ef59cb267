#include "bus/dispatch.h"

#include "bus/catalogue.h"
#include "bus/tlv.h"

namespace pbx {

bus_handler_table bus_handlers;

namespace {

std::array<bus_handler, 256>& handlers_of(bus_direction direction)
{
    return direction == bus_direction::to_server ? bus_handlers.to_server : bus_handlers.to_control;
}

bool in_catalogue(bus_direction direction, int type)
{
    return direction == bus_direction::to_server ? to_server_name(type) != nullptr
                                                 : to_control_name(type) != nullptr;
}

void dispatch(bus_direction direction, const shared_string& entry)
{
    const std::array<bus_handler, 256>& handlers = handlers_of(direction);
    // The messages are found where they stand in the entry (whose buffer
    // data() pins, as tlv_read would); a view of a message's body is made
    // only for a type that has a handler.
    tlv_each_place(entry, entry.data(), [&](int type, int from, int length) {
        if (const bus_handler handler = handlers[size_t(type)])
            handler(entry.substr(from, length));
    });
}

} // namespace

bool register_bus_handler(bus_direction direction, int type, bus_handler handler)
{
    if (type < 0 || type > 255 || !in_catalogue(direction, type))
        return false;
    handlers_of(direction)[size_t(type)] = handler;
    return true;
}

std::vector<int> unhandled_bus_types(bus_direction direction)
{
    std::vector<int> out;
    const std::array<bus_handler, 256>& handlers = handlers_of(direction);
    auto check = [&](const auto& catalogue) {
        for (const bus_catalogue_entry& e : catalogue)
            if (!handlers[size_t(e.type)])
                out.push_back(e.type);
    };
    if (direction == bus_direction::to_server)
        check(to_server_catalogue);
    else
        check(to_control_catalogue);
    return out;
}

void pbxsrv_dispatch(const shared_string& entry) { dispatch(bus_direction::to_server, entry); }

void ctrl_dispatch(const shared_string& entry) { dispatch(bus_direction::to_control, entry); }

} // namespace pbx
