#pragma once
// Actions on one account that the web interface applies to every selected
// account (reboot, resync, disable, enable) and other parts of the system
// call for single accounts. Each logs its line (GENERAL, level 1) to the
// system log and to the log of the account's domain.
//
// Control half, under ctrl_run_mutex. The check-sync NOTIFYs leave through
// the messaging service; nothing waits for answers.
#include <cstdint>

namespace pbx {

// Sends a reboot check-sync NOTIFY to each SIP binding of an extension;
// nothing for id 0 or other types.
void reboot_accounts(int32_t account);

// Sends a resync check-sync NOTIFY to each SIP binding of an extension, then
// marks every phone of the account that no NOTIFY reached ("macs"
// "check-sync" = "false"), so that the phone gets the request when it next
// registers. Accounts of other types only get their phones marked.
void resync_accounts(int32_t account);

// Sets "users.disabled" to "true"; an extension's registrations (as the
// registered and as the registering account) are deleted.
void disable_user(int32_t account);

// Sets "users.disabled" to "false".
void enable_user(int32_t account);

} // namespace pbx
