#pragma once
// What the server half reports about a leg besides its responses: the leg
// hung up (bus message 18), a play list on the leg ended (17), DTMF arrived
// on the leg (15). Each handler finds the leg by its call port reference,
// does the steps every call shares and hands the event to the application
// that owns the call by its type.
//
// Per leg, DTMF keeps three columns: `dtmfhist`, every DTMF the leg ever
// received as "digits:seconds.milliseconds" entries separated by one blank;
// `stamp`, the time text of the last DTMF; `last`, the sequence collected so
// far. DTMF less than 2000 ms after the previous one continues the sequence.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The leg detaches from the leg it listened to, every call listening to it
// is hung up (486), the owner hears of the hangup unless the leg was
// terminated already, and the leg is removed with the statistics text.
// Unknown reference: "Hangup: Call %s not found" (SIP, 8).
void handle_hangup(const shared_string& port, const shared_string& statistics);

// Unknown reference: "EOF: Call %s not found" (SIP, 8).
void handle_eof(const shared_string& port);

// Records the DTMF, acts on the sequences "##" (park the peer of a cell
// phone) and the domain's recording start and end, on music-on-hold keys
// (a chat message, an HTTP request, or dialling a number), hands the DTMF
// to the owner and stops the announcement that DTMF may cut.
// Unknown reference: "DTMF: Call %s not found" (APP, 1).
void handle_dtmf(const shared_string& port, const shared_string& digits);

// True when the leg's `stamp` is empty or at least 2000 ms before now (ms
// since the epoch): the next DTMF starts a new sequence.
bool dtmf_gap_elapsed(int32_t leg, uint64_t now_ms);

} // namespace pbx
