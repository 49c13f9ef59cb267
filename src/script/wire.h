#pragma once
// The scripting host's services to the subsystems below it, assigned where
// the process starts.

namespace pbx {

// Assigns the resource sampler's script-heap gauge and the accounts'
// check-sync hook (the Event text of a resync or reboot NOTIFY).
void wire_script();

} // namespace pbx
