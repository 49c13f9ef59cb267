#pragma once
// Assigns the registrar's operations, SIP side and control side, to the
// hooks of the message bus, the database and the accounts that reach them.
// Called once by the start-up.

namespace pbx {

void wire_presence();

} // namespace pbx
