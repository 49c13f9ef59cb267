#pragma once
// The two lists a leg row keeps in text form of its own.
//
// `history`: the History-Info entries of the leg, name-addresses (URI in
// angle brackets with the header parameter "index") separated by one blank.
// An entry added after an entry with index X gets "X.n"; the first gets "n".
//
// `reci`: the recordings made on the leg, one line per recording, lines
// separated by "\n", the fields of a line by tabs:
//   kind, file, format, active, agent, account, start, duration
// Fields 1 to 4 are always written; from the end, duration is left out while
// empty, start while empty, account while 0 and agent while 0. Reading, a
// missing field takes its default (texts empty, active true, numbers 0), a
// present active is true only when it is exactly "true", fields after the
// eighth are ignored and empty lines skipped, so reading a written list
// gives back the same entries.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "core/text_utils.h"
#include "sip/name_addr.h"

namespace pbx {

class sip_uri;

struct recording_entry {
    // "tape" for call recordings, a conference's number for a conference
    // recording.
    shared_string kind;
    shared_string file;
    // Encoding word of the file ("gsm", "linear", ...).
    shared_string format;
    bool active = true;
    // The second account named with the recording, 0 when none.
    int32_t agent = 0;
    // The account whose settings started the recording, 0 when none.
    int32_t account = 0;
    // hex_of_8_bytes of the performance counter at the start.
    shared_string start;
    // Whole seconds; empty while the recording runs.
    shared_string duration;

    bool operator==(const recording_entry&) const = default;
};

using recording_list = std::vector<recording_entry>;

// Appends the entries of text to list.
void reci_list_parse(const shared_string& text, recording_list& list);
shared_string reci_list_format(const recording_list& list);

// A new entry for uri: no display name, the URI in angle brackets, "index"
// set to n, or to "<last index>.n" when the list's last entry has an index.
name_addr add_history_info(const string_vector& list, const sip_uri& uri, int32_t n);
// Appends the entry of add_history_info(list, uri, 1) unless the list's last
// entry already has that URI (equal by the rules of SIP URIs).
void copy_history_info(string_vector& list, const sip_uri& uri);
// The History-Info of a diversion of the call to target: list becomes the
// entries of the call's main leg, followed by the entry of the target with
// n = the call object's `history` plus 1 (stored back). A reason text, when
// not empty, goes into the entry's URI as header "Reason".
void history_info_reason(int32_t call, const sip_uri& target, const shared_string& reason, string_vector& list);

} // namespace pbx
