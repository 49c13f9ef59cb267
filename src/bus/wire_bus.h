#pragma once
// Assigns the bus's services to the hooks of the subsystems below it. Called
// once by the start-up, before the database loads.

namespace pbx {

void wire_bus();

} // namespace pbx
