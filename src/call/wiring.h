#pragma once
// Start-up hands the call subsystem's services to the subsystems below it
// that were built first and reach them through their hook records, and
// gives the call subsystem's own hooks the services that exist now.

namespace pbx {

// Assigns the call subsystem's functions to the hooks that stand for them,
// and the leg counters of the operations to the call subsystem's hooks.
// The start-up calls it once, before the database loads.
void wire_call();

} // namespace pbx
