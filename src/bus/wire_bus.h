#pragma once
// Assigns the bus's services to the hooks of the subsystems below it. Called
// once by the start-up, before the database loads.

namespace pbx {

void wire_bus();

// The handlers that the server and control dispatchers served by themselves
// before any family was wired.
void register_server_inline_handlers();
void register_control_inline_handlers();

} // namespace pbx
