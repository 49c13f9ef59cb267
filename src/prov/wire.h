#pragma once
// Provisioning's services to the folders below it (time zones, local time
// and date texts), assigned where the process starts.

namespace pbx {

// Assigns the time-zone services: local time for the accounts, the bus's
// capture paths and the web server's dates; the zones of accounts and
// domains; zone values; numeric, RFC 1123, page-store and eight-digit date
// texts. (The start-up step that loads the zones belongs to the program
// above: wire_program assigns it.) Provisioning: the rules' request test
// for the web server.
void wire_prov();

} // namespace pbx
