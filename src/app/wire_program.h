#pragma once
// The program's wiring: every folder's wire function, in the order the
// start-up needs. Called once by main before anything loads; afterwards
// every message type of the bus has its owner's handler.

namespace pbx {

void wire_program();

} // namespace pbx
