#pragma once
// Pick-up groups: an extension may pick up the calls that ring at the
// extensions its setting "pickups" names (else the domain's "pickups").
// Its phone subscribes to the event "dialog" of the domain's "code_pickup"
// and receives one merged dialog list of all the extensions it watches,
// every ringing dialog carrying a target whose user part is that code.
//
// Both maps live in memory only and are rebuilt account by account at
// start. Control half, under ctrl_run_mutex; the maps have no lock of
// their own.
#include <cstdint>
#include <map>

#include "core/resultset.h"
#include "presence/dialog_state.h"

namespace pbx {

// Watched extension -> the extensions that watch it. A key whose set
// becomes empty is removed.
extern std::map<int32_t, resultset> pickup_watchers;
// Watcher -> its merged pick-up list, version and cache. Made on first use,
// never removed.
extern std::map<int32_t, dialog_list> pickup_states;

// Re-reads the pick-up groups of the account and refreshes its watchers.
// The argument order is the database seam's.
void update_pickup_state(int32_t account, int32_t domain);
// update_pickup_state for every extension of the domain, in ascending
// account id order.
void update_domain_pickup_states(int32_t domain);
// Recomputes the merged list of every watcher of the account and sends it
// to the watcher's pick-up subscriptions where it changed.
void refresh_pickup_watchers(int32_t domain, int32_t account);
// Fills the list with the watcher's merged pick-up list: each dialog of the
// watched extensions once (early wins), early dialogs targeting the
// domain's "code_pickup" alone.
void pickup_dialog_list(int32_t domain, int32_t watcher, dialog_list& list);
// Sends the watcher's pick-up state to one subscription row; a state that
// does not exist yet is built first (version 0).
void notify_pickup_subscription(int32_t domain, int32_t watcher, int32_t subscription);
// Forgets both maps (tests).
void clear_pickup_state();

} // namespace pbx
