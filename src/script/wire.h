#pragma once
// The scripting host's services to the subsystems below it, assigned where
// the process starts.

namespace pbx {

// Assigns the resource sampler's script-heap gauge, the accounts'
// check-sync hook and every script hook that the subsystems below call
// through their seams (calls and CDRs, trunks, lookup, certificates,
// billing, speech, dialog states, emergency locations, provisioning, web
// applications and SMS).
void wire_script();

} // namespace pbx
