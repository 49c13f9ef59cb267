#pragma once
// What an agent group records about a caller when the call enters its
// queue: an address-book entry of the domain and a client matter code.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The domain-wide address-book entry (empty `user`) of the caller's number
// in global form, found by `number`, else `mobile`, else `fax`; or a new one
// with the number, the number as the caller sent it as `display_number`,
// the From display name split into `first` (all words but the last) and
// `name` (the last word, or the whole name when it has fewer than two), and
// `expires` = the UTC date "YYYYMMDD" days from now (empty when days <= 0).
// 0 when the From URI has no number.
int32_t add_caller_to_address_book(int32_t call, int32_t domain, int32_t days);

// The code a rule gives, handed to the call (set_client_matter_code):
//   "R" n  n random decimal digits, drawn again while a domain address-book
//          entry has the code in `cmc`, at most 20 draws in all;
//   "A" n  the domain's `last_cmc` plus 1, at least n digits (zero-padded),
//          stored back as `last_cmc`;
//   else   the empty code.
// An empty rule gives the empty code and leaves the call alone.
shared_string make_client_matter_code(int32_t call, int32_t domain, const shared_string& rule);

// The random source of the "R" codes: a number of at least 16 random bits
// per digit. Default: random_int. Tests count the draws through it.
extern int (*client_matter_code_random)();

} // namespace pbx
