#pragma once
// Start-up: assigns the account accessors to the seams of the subsystems
// below that call them.

namespace pbx {

// The database load, repair pass and record migrations:
// db_neighbours.account_domain, account_address, get_account_setting,
// set_account_setting, delete_registration, delete_user, delete_alias,
// purge_wipers, normalize_domain_numbers and set_domain_log_levels. The
// handlers of bus messages 34 (an instant message) and 78 (a trunk's
// registration state).
void wire_accounts();

} // namespace pbx
