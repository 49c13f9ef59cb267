#pragma once
// The one dispatcher of both halves. It takes one queued entry and hands
// every message in it, in order, to the handler registered for its
// direction and type. The owner of what a message changes registers its
// handler at start-up, from its own wire function. A type without a
// handler, or one the direction's catalogue does not know, is consumed
// without effect and the rest of the entry is still handled.
#include <array>
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// The two directions of the bus (catalogue.h lists the types of each).
enum class bus_direction : uint8_t {
    to_server,  // pbxsrv_post, handled on the SIP timer thread
    to_control, // out_post, handled on the control timer thread
};

// The handler of one message type: it gets the message's body (its fields).
using bus_handler = void (*)(const shared_string& body);

// The registered handlers by type, per direction; null: none. Filled at
// start-up (single-threaded) and only read afterwards. Tests save it, empty
// it and put it back.
struct bus_handler_table {
    std::array<bus_handler, 256> to_server{};
    std::array<bus_handler, 256> to_control{};
};
extern bus_handler_table bus_handlers;

// Registers the handler of a type of a direction, replacing any before it.
// False, with nothing registered, for a type the direction's catalogue does
// not have.
bool register_bus_handler(bus_direction direction, int type, bus_handler handler);

// The types of the direction's catalogue that have no handler, in
// catalogue order. Once the program is wired, none.
std::vector<int> unhandled_bus_types(bus_direction direction);

// Server half, inside pbxsrv_soap, holding srv_run_mutex.
void pbxsrv_dispatch(const shared_string& entry);

// Control half, inside telmond_soap, holding ctrl_run_mutex.
void ctrl_dispatch(const shared_string& entry);

// A call port reference (the port number in decimal, or the SIP Call-ID of
// the port's dialog) to the number of a port in use; -1, logged with the
// candidate number ("lookup_index error: Call port index is %d"), when it
// resolves to no port in use. Server half, holding srv_run_mutex.
int32_t lookup_index(const shared_string& reference);

} // namespace pbx
