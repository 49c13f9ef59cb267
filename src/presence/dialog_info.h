#pragma once
// Dialog-info documents (RFC 4235, "application/dialog-info+xml", always
// full state) and the dialog NOTIFYs: what a subscriber may see (the
// watched account's "dialog_subscribe" list), the cut for phones that show
// one ringing call, the first NOTIFY of a new subscription and the live
// subscriptions that watch a user text.
//
// Control half, under ctrl_run_mutex. Every sender works on its own copy of
// a dialog_list; the stored list is never changed by sending.
#include <cstdint>

#include "accounts/neighbours.h"
#include "core/shared_string.h"
#include "presence/dialog_state.h"

namespace pbx {

// The document of the list for the entity URI. The dialog elements come
// from the list's cache when it holds them; else they are built and kept
// there.
void dialog_info_xml(dialog_list& list, shared_string& out, const shared_string& entity);
// One party element ("local" or "remote"); empty when both identity and
// display are empty. An unrendered party's target is its identity marked
// "+sip.rendering" "no".
void dialog_identity_xml(shared_string& out, const char* element, const shared_string& display,
                         const shared_string& identity, const shared_string& target, bool rendered);

// Early dialogs the subscriber ("fuser" of the subscription row) may not
// pick up become confirmed without targets; then the document goes to the
// subscription with notify_account.
void notify_dialog_subscription(int32_t account, int32_t subscription, const shared_string& entity,
                                dialog_list& copy);
// A phone whose User-Agent starts with "drux" gets only the first early
// dialog when the list has two or more entries and one of them is early.
void reduce_dialogs_for_phone(int32_t subscription, dialog_list& list);
// The first NOTIFY of a new "dialog" subscription: the current version; a
// missing state is computed first (version 1) without telling anyone else.
void send_dialog_state_to_subscription(int32_t account, int32_t subscription);

// Whether the subscriber may watch the account: an empty "dialog_subscribe"
// allows everyone, an account always sees itself, else the first dial
// pattern that matches the subscriber's name allows.
bool may_subscribe_dialog(int32_t watched, int32_t subscriber);
// The same, but a first matching item with the flag "np" denies: the
// subscriber may watch, yet not see (nor pick up) ringing calls.
bool may_subscribe_dialog_by_pattern(int32_t watched, int32_t subscriber);

// The live "dialog" subscriptions of the domain that name the user text, in
// the registrations set of out (the other sets empty).
account_contacts& dialog_subscriptions_of(account_contacts& out, int32_t domain, const shared_string& user);

// The entity of a subscription: the URI text of its "to" column.
shared_string subscription_entity(int32_t subscription);

} // namespace pbx
