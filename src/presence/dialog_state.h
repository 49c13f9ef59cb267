#pragma once
// The dialog state (busy lamp field) of accounts: for every account that
// call handling touched, the list of its dialogs as RFC 4235 tells them,
// with a version that grows with every visible change. Call handling calls
// calculate_dialog_state after every change an account's list may depend
// on; a changed list is sent to the account's "dialog" subscribers and its
// intercom subscribers, the script hook, the CSTA monitors, the pick-up
// watchers and the web clients (user state).
//
// The states live in memory only: after a restart every account starts
// again at version 1.
//
// Control half, under ctrl_run_mutex; dialog_states has no lock of its own.
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// One end of a dialog.
struct dialog_party {
    shared_string display;
    shared_string identity; // URI text of the party
    shared_string target;   // URI a phone sends a request for this dialog to
    shared_string tag;

    bool operator==(const dialog_party& other) const;
};

constexpr int32_t dialog_trying = 0;
constexpr int32_t dialog_early = 1;
constexpr int32_t dialog_confirmed = 2;
constexpr int32_t dialog_terminated = 3;

// The word of a dialog state in dialog-info documents and script events:
// "trying", "early", "confirmed", else "terminated".
const char* dialog_state_word(int32_t state);

// One dialog. (The SIP core's dialog_entry is the key record of a SIP
// dialog; this is a dialog as the busy lamp field tells it.)
struct dialog_list_entry {
    shared_string id;  // as a rule the decimal call object id
    shared_string cid; // SIP Call-ID of the leg, may be empty
    shared_string dir; // "initiator", "recipient" or empty
    int32_t state = dialog_terminated;
    // The account on whose behalf an early dialog rings (0: none); it
    // decides whether a subscriber may see the dialog as early. Not part of
    // the comparison.
    int32_t user = 0;
    dialog_party remote;
    dialog_party local;
    bool rendering = true; // false while the account's side is on hold
    bool resume = false;   // back from hold

    // Every field but user, texts byte for byte.
    bool operator==(const dialog_list_entry& other) const;
};

// The dialog state of one account. Copied by value (entries, version and
// cache) wherever a list is handed to a sender.
struct dialog_list {
    std::vector<dialog_list_entry> entries;
    int32_t version = 0;
    // The dialog elements of the document, built on first need; emptied
    // whenever the entries change.
    shared_string body;

    // Takes a freshly built list in: stored entries that are not
    // terminated and whose id the new list lacks follow the new entries
    // once more, as terminated. The cache is emptied; the version stays.
    void update(const dialog_list& fresh);
    // Empties the entries and the cache.
    void clear();
    // Same count and every entry equal at the same position.
    bool same_entries(const dialog_list& other) const;
};

// Account id -> its dialog state. A node-based map: an entry, once made,
// stays where it is until the process ends. Readers re-find their entry
// after every outward call, since those calls may recalculate.
extern std::map<int32_t, dialog_list> dialog_states;

// Recomputes the account's list and, when it changed (or is new), spends a
// new version and sends everything that follows. An unchanged list only
// refreshes the pick-up watchers. A missing account gets an empty list.
void calculate_dialog_state(int32_t account);

// Writes the call object's owner columns ("iu", "il" and "type"; 0 writes
// the empty text) and, when the owner changed, recalculates the old owner,
// then the new one; a call leaving an agent group is reported to it as
// "terminated", "redirected".
void set_call_owner(int32_t call, int32_t owner, const shared_string& type, int32_t reference);
// Sets the call object's diversion to `<account's URI>;reason="unconditional"`
// and saves the row: the call goes to the account's mailbox as diverted.
void set_diversion_unconditional(int32_t call, int32_t account);

// Forgets every state (tests).
void clear_dialog_states();

} // namespace pbx
