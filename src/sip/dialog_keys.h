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
#include <string>
#include <string_view>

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

// A key to look up without building its text: the Call-ID, and the tag
// behind a blank when it is not empty.
struct dialog_key_parts {
    const shared_string& call_id;
    const shared_string& tag;
};

// Byte order of the key texts; also compares a key text with the parts of
// a key, as if they were joined, so a look-up builds no text.
struct dialog_key_less {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const { return a < b; }
    bool operator()(const std::string& a, const dialog_key_parts& b) const { return compare(a, b) < 0; }
    bool operator()(const dialog_key_parts& a, const std::string& b) const { return compare(b, a) > 0; }
    // <0, 0, >0 as text compares with the joined parts.
    static int compare(std::string_view text, const dialog_key_parts& parts);
};

// The keys are kept as plain byte strings: the map is private to the
// server half and its keys never leave it.
extern std::map<std::string, dialog_entry, dialog_key_less> dialog_ids;

// The entry of a key; null when absent.
dialog_entry* find_dialog_entry(const shared_string& call_id, const shared_string& tag);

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
