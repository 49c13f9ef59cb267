#pragma once
// Assigns the services of the process's start-up, threads and operations
// (and the bus's name lookups) to the hooks of the subsystems below them.
// Called first by main, before any data loads.
namespace pbx {

void wire_app();

} // namespace pbx
