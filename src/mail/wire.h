#pragma once
// The mail client's services to the subsystems below it, assigned where the
// process starts.

namespace pbx {

// Assigns the bus's DNS answers for "email <server>" to the SMTP client of
// that server, and the web server's printable-text test (its frame log) to
// the one the SMTP client uses; the administrator notices, the emergency
// notification mail and the placeholder substitution to the network base
// and the call objects.
void wire_mail();

} // namespace pbx
