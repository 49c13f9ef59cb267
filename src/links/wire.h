#pragma once
// The CDR code's services to the subsystems below it, assigned where the
// process starts.

namespace pbx {

// Assigns the extension's last-call time (logins, registrations and
// phones store it through the accounts' seam), the local day of a CDR
// (the database's record upgrade) and the CDR writer of the legs that the
// call objects remove; the action-URL sender of call events and the CRM
// links' registry marker and login.
void wire_links();

} // namespace pbx
