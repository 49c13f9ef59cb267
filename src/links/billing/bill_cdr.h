#pragma once
// Billing call records: one row of "billcdr" per charged call leg, with the
// domain, the month, the rate, the units, the cost and a ready-made line for
// the invoice. The table keeps only the last three months: each store drops
// at most 100 older rows. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Rows dropped at most per store.
constexpr int bill_cdr_trim_batch = 100;

// Stores the record of a charged leg and trims the table. Nothing at all
// for an empty rate name. start: a stored time text; from, to: name-addr
// texts; units: the charged units.
void store_bill_cdr(int32_t domain, const shared_string& start, const shared_string& from, const shared_string& to,
                    const shared_string& cost, const shared_string& price, const shared_string& rate, int32_t units);

// The invoice line: "date;time;from;to;price;cost\n". A ';', CR or LF
// inside a field becomes a blank, so that each record stays one line of six
// fields.
shared_string bill_cdr_line(const shared_string& date, const shared_string& time, const shared_string& from,
                            const shared_string& to, const shared_string& price, const shared_string& cost);

// Rows of "billcdr" read by the trims so far (for the benchmark).
extern int64_t bill_cdr_rows_read;

} // namespace pbx
