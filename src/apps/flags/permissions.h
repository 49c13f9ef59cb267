#pragma once
// Permissions between accounts: whether one account may act on another
// (call it, ring through its DND, play its recordings, barge in, ...).
// Each permission is a word naming the actor's setting that holds the list
// of accounts it may act on:
//
//     "pcall" "picom" "pcc" "disturb" "playrec" "barge" "teach" "mixin"
//     "listen" "cleanup" "predir"
//
// An account list is a text of entries separated by blanks: "*" (every
// account), a range LOW-HIGH of decimal numbers (64-bit), or a dial pattern
// (core/dial_pattern.h). Entries are matched against the other account's
// name. Hotel rooms ("euse" "hotel") and residents ("resident") have fixed
// restrictions that no list lifts.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Whether the actor holds the permission word towards the other account;
// empty_value answers for an empty list.
bool check_permission(int32_t actor, int32_t other, const shared_string& word, bool empty_value);

// Whether the account list names the account (its name); empty_value for an
// empty list.
bool account_matches_list(int32_t account, const shared_string& list, bool empty_value);
// The same for a name.
bool name_matches_list(const shared_string& name, const shared_string& list, bool empty_value);

} // namespace pbx
