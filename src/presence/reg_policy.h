#pragma once
// Who may register and with which credentials: the registration policy that
// answers the SIP side's question (bus message 33 -> 74), the credential
// list of an account, new credentials pushed to live bindings (69), and the
// index from accounts to the provisioned phones ("macs" rows) that register
// with their own MAC address and password.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "bus/neighbours.h"
#include "core/resultset.h"
#include "core/shared_string.h"

namespace pbx {

struct register_authorize_request;

// Decides the policy of one request and sends it with post_register_policy.
void allow_web_client_registration(const register_authorize_request& request);

// The credentials valid for the account, in this order: (user, "password"),
// (user, "web_pass") when that passes the password policy, then each phone
// of the account in row order ("adr", "pass").
void account_credentials(int32_t account, const shared_string& user, credential_list& out);

// Sends the account's current credentials to every live binding of it.
void push_registration_credentials(int32_t account);

// Makes out share the account's phone set; leaves it unchanged when the
// account has none.
void get_account_phones(int32_t account, resultset& out);
// The same as a value (an empty set when none).
resultset phones_of_account(int32_t account);

// Moves the phone between the sets of the accounts of the old and the new
// blank-separated account list; a set that becomes empty is removed.
void update_phone_account_index(int32_t phone, const shared_string& before, const shared_string& after);

// Empties the index (tests and a reload).
void clear_phone_account_index();

} // namespace pbx
