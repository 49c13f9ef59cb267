#pragma once
// Assigns the SIP-side registrar's operations to the hooks of the message
// bus that reach it. Called once by the start-up.

namespace pbx {

void wire_presence();

} // namespace pbx
