#pragma once
// Start-up: assigns the account accessors to the seams of the subsystems
// below that call them.

namespace pbx {

// The database load and repair pass: db_neighbours.account_domain and
// db_neighbours.account_address; the web server: web_neighbours.find_domain.
void wire_accounts();

} // namespace pbx
