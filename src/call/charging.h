#pragma once
// Charging of connected calls in ticks, and the step that keeps the answered
// leg when one of several ringing legs answers.
//
// The leg that carries the rate holds the charged account (`cu`), the price
// per tick (`cp`), the tick length in seconds (`cd`) and the cost so far
// (`cc`). A tick takes the price from the account's credit (prepaid calls),
// adds it to the cost, arms the next tick as the kept leg timer "tocrg",
// plays tick or warning tones and sends the running total as advice of
// charge to the extension legs. A credit that cannot cover the next tick
// (or the connect charge) ends the call with 402 "Payment Required".
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct leg_event;

// The system setting "aoc_policy".
constexpr int setting_aoc_policy = 301;

// One tick on the call's leg (or, when the leg has no tick length, on the
// call's first other leg). connect: the connect charge, only taken with
// first and debit. debit: the price leaves the account's credit; without it
// the credit is only compared with the price.
void charge_tick(int32_t call, int32_t leg, const shared_string& port, const shared_string& connect, bool first,
                 bool debit);

// The answered leg and the main leg stay; the call's other legs end with
// 1487 "Request Terminated" unless their `teamshold` is "true"; the call's
// timers that are not kept go; then the two legs are bridged. The answer of
// a join (the event names the leg it was joined with) keeps that leg too and
// bridges the answered leg with it rather than with the main leg.
void connect_answered_leg(int32_t call, int32_t main_leg, const shared_string& port, int32_t answered,
                          const leg_event& event);

// Amounts of money as the legs hold them, in text. A text that does not
// read as an amount is logged; it neither passes a credit check nor is
// taken, counts as sign 0, and a sum with it (or one that does not fit)
// keeps the first amount.
// Whether the account's credit (else its domain's) covers the amount; an
// account and domain without a credit have no limit.
bool credit_covers(int32_t account, const shared_string& amount);
// Takes the amount from the account's credit (else its domain's).
void take_credit(int32_t account, const shared_string& amount);
// The sum as decimal_amount::to_string writes it.
shared_string add_amounts(const shared_string& a, const shared_string& b);
// -1, 0 or 1; the empty text is 0.
int amount_sign(const shared_string& amount);

// The advice-of-charge document (AOC-D subtotal) of the currency and the
// cost; both are XML-escaped, so ordinary values stand as they are.
shared_string aoc_document(const shared_string& currency, const shared_string& cost);

} // namespace pbx
