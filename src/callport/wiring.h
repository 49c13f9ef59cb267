#pragma once
// Assigns the call port table's operations to the hooks of the subsystems
// that reach it. Called once by the start-up.

namespace pbx {

void wire_callport();

} // namespace pbx
