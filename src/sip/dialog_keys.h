#pragma once
// CSeq numbering of the requests the server half sends. Dialogs it takes
// part in (a call port's dialog, a subscription it sends NOTIFYs for, a
// trunk registration) are entered by their owners as dialog keys with two
// counters: the CSeq number the next request gets and that of the last
// INVITE, which its ACK and CANCEL reuse. Requests outside every entered
// dialog get a random number.
//
// A dialog key is "Call-ID tag", or the Call-ID alone for an empty tag.
// Counters are unsigned and wrap around. Everything runs under
// srv_run_mutex; the map has no lock of its own.
#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

struct dialog_entry {
    // CSeq of the next request other than ACK and CANCEL.
    uint32_t next_cseq = 0;
    // CSeq of the last INVITE sent (0 until one is).
    uint32_t invite_cseq = 0;
    // 1 for call-port dialogs, 0 for subscriptions and registrations.
    uint8_t kind = 0;
};

extern std::map<shared_string, dialog_entry> dialog_ids;

// "Call-ID tag", or the Call-ID for an empty tag.
shared_string dialog_key(const shared_string& call_id, const shared_string& tag);

// Enters the key with a random next_cseq of 0..32767, unless it exists
// (then its counters stay).
void register_dialog_id(const shared_string& call_id, const shared_string& tag, int kind);
// Moves the entry of the old tag to the new tag (created or overwritten);
// nothing when the old key is absent.
void rekey_dialog_id(const shared_string& call_id, const shared_string& old_tag, const shared_string& new_tag);
// Removes the key (nothing when absent).
void unregister_dialog_id(const shared_string& call_id, const shared_string& tag);
// The CSeq number of the next request of method: ACK and CANCEL take the
// last INVITE's, any other takes next_cseq and raises it, and an INVITE
// also becomes the last INVITE. Outside an entered dialog: a random number
// of 1..65536, and a NOTIFY logs "Unregistered subscription %s (tag=%s)".
uint32_t next_dialog_cseq(const shared_string& method, const shared_string& call_id, const shared_string& tag);
// next_cseq of the key without changing it; 0 when absent.
uint32_t current_dialog_cseq(const shared_string& call_id, const shared_string& tag);

} // namespace pbx
