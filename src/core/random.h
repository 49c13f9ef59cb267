#pragma once
// Random values of the system: bytes for keys, nonces and handshakes, tokens
// of digits and lower-case letters for SIP tags, session ids and the like,
// and integers for scripts.
//
// Every draw comes from the kernel's generator through the platform layer
// (getrandom). There is no fallback: when the generator fails, the process
// ends with a message.
#include "core/shared_string.h"

namespace pbx {

// Set: the secure source is the only one on this platform.
extern bool secure_random_available;

// Kept for the threads that call it when they start; nothing to seed.
void random_seed();
// 0 .. 2^30 - 1.
int random_int();
// n random bytes; empty for n <= 0.
shared_string random_bytes(int n);
// n characters of "0123456789abcdefghijklmnopqrstuvwxyz"; empty for n <= 0.
shared_string random_token(int n);
// 32 random bits as decimal text ("0" .. "4294967295"): local tags of
// dialogs the exchange starts itself.
shared_string random_decimal_tag();

} // namespace pbx
