#pragma once
// The index from e-mail address to the accounts whose "email_address"
// lists it, so that a sign-in that proves an address finds its account.
// The table load adds every extension at start; a change of the field
// removes the old addresses and adds the new ones. Keys are the bare
// addresses as parsed, compared byte for byte (case-sensitive); no key has
// an empty set. Nothing is saved.
//
//     email_address_map_add(7, shared_string("Ann <a@x.org>; b@y.org"));
//     email_address_account(shared_string("a@x.org"));   // 7
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Adds the account under every valid address of the ";"-separated list
// (fields trimmed of blanks, tabs, CR and LF; a display name with the
// address in angle brackets, or a bare address; invalid fields skipped).
void email_address_map_add(int32_t account, const shared_string& addresses);
// Takes the account out of every address of the list; a key left without
// accounts goes.
void email_address_map_remove(int32_t account, const shared_string& addresses);
// The smallest account id of the address; 0 when none lists it.
int32_t email_address_account(const shared_string& address);
// Empties the index.
void email_address_map_clear();

} // namespace pbx
