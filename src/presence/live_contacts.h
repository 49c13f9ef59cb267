#pragma once
// The live contacts of an account: its bindings in "registrations" that have
// not expired, the browser and app registrations among them and the push
// tokens of its apps that are not connected; the live subscriptions of an
// account to an event; and the extension hot-desked onto an alias.
//
// Every expired row met on the way is deleted, so the sets only ever hold
// live bindings; ids may still go stale afterwards, and callers tolerate
// rows that are gone.
//
// Control half, under ctrl_run_mutex (the liveness test deletes rows).
#include <cstdint>

#include "accounts/neighbours.h"
#include "core/shared_string.h"

namespace pbx {

// Fills out (emptied first) and returns it. Release it with
// account_contacts_release.
account_contacts& get_account_contacts(account_contacts& out, int32_t account);
// Drops the record's references to its sets, last field first.
void account_contacts_release(account_contacts& contacts);

// The live subscriptions of the account to the event: "message-summary"
// by the subscriber ("fuser"), any other event by the watched account
// ("tuser"), plus the "regidx" rows of the account and event. Only
// registrations and app_registrations are filled.
account_contacts& message_waiting_targets(account_contacts& out, int32_t account, const shared_string& event);

// The extension of the domain whose "cfr" is the text; 0 when none.
int32_t find_hot_desk_extension(int32_t domain, const shared_string& alias);

// Whether the contact text's URI carries "wrtc=true" (a browser or app).
bool is_browser_contact(const shared_string& contact);

} // namespace pbx
