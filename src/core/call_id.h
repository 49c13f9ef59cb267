#pragma once
// SIP Call-IDs of the legs the system places: eight lower-case hexadecimal
// digits followed by "@pbx". Both halves make them (the server half for its
// recording dialogs), so the counter mixed into the last digit is atomic.
//
// Seven digits are random and the eighth mixes a random number with the
// counter: about 32 bits of entropy. Call-IDs made over a long CDR history
// can therefore repeat; readers that key records by Call-ID must allow it.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

shared_string make_call_id();

// The counter's current value: 1 when the process starts, one more for
// every Call-ID made.
uint32_t call_id_counter();

} // namespace pbx
