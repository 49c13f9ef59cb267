#pragma once
// Feature keys: a desk phone's function key subscribes to the event
// "dialog" of a star-code target (the domain's feature code followed by
// the account id) and is lit like a busy lamp: one confirmed dialog while
// the feature is on, none while it is off. The web clients of the domain
// get {"action":"user-state","type":...,"extension":...} for each change.
//
// The states live in memory only. Control half, under ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "presence/dialog_state.h"

namespace pbx {

struct feature_state {
    int32_t on = 0; // 0 off, 2 on (a confirmed dialog)
    dialog_list dialogs;
};

// Account -> key (the feature code, or a longer agent-group text) -> state.
extern std::map<int32_t, std::map<shared_string, feature_state>> feature_states;

// Records the state of the account's key; a real change is sent to every
// subscription of the key and to the domain's web clients, then the
// account's dialog state is recalculated. An empty key (a domain without
// that code) records nothing.
void set_user_feature_state(int32_t account, const shared_string& key, bool on);
// Sends the known state of the key to the subscription ("registrations"
// row), or to all subscriptions and the web clients when it is 0; a key
// the account never had is computed from its settings and calls first.
void push_user_feature_state(const shared_string& key, int32_t account, int32_t subscription);
// The web event's type word of the key in the domain: "dnd", "forward",
// "acd", "cell", "intercom", "pickup", "mailbox" or "".
shared_string feature_type_word(int32_t domain, const shared_string& key);
// Forgets the account's states (its deletion).
void erase_user_feature_states(int32_t account);
// Forgets every state (tests).
void clear_feature_states();

} // namespace pbx
