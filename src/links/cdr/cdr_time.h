#pragma once
// The time texts of call detail records and two small account helpers:
// the 14-digit timestamp and the readable date-time of a CDR, the local day
// of a call for an account, the right-aligned fields of the fixed-format
// CDR line, the start of a billing month and an extension's last-call time.
// All but set_lastcall are pure functions of their arguments and the time
// zones. Control half.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The system setting that names the default time zone.
constexpr int setting_timezone = 242;

// "YYYYMMDDhhmmss" of the UTC seconds in the named zone (an empty name,
// or one that names no zone, is GMT). The time 0 is not special.
shared_string cdr_timestamp(uint32_t seconds, const shared_string& zone);

// "YYYY-MM-DD hh:mm:ss" of the UTC seconds in the zone; empty for 0.
shared_string cdr_datetime(uint32_t seconds, const shared_string& zone);

// "YYYYMMDD" of a stored time text ("seconds.ms"), its whole seconds, in the
// account's time zone (its own, else its domain's).
shared_string cdr_day_text(int32_t account, const shared_string& time);

// Width 0: the text unchanged. Otherwise width characters: the text
// aligned right with blanks in front, or its last width characters when it
// is longer.
shared_string cdr_fixed_field(const shared_string& text, int width);

// The start, in ms, of the billing month that the time (ms) belongs to, in
// the system's default zone: a billing month closes ten days into the
// following calendar month, so 11 April 00:00 to 10 May 23:59 local give
// 1 March 00:00 local.
int64_t billing_month_start(int64_t time);

// Stores now as the extension's "lastcall". The value in memory is always
// current; the row file is written only when the stored value was empty
// or more than an hour old, so the file lags by at most an hour. An
// account that is not an extension is left alone.
void set_lastcall(int32_t account);

} // namespace pbx
