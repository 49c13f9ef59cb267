#pragma once
// Usage readouts and invoices. Once a day each domain's usage is read out as
// nine counts, summed per domain and month in "billdata". The first readout
// of a month hands the previous month's invoice object (average usage,
// billing parameters and the month's charged calls per rate) to the billing
// script. Control half, under ctrl_run_mutex.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// Days of the month (February 29 in Gregorian leap years).
int month_length(int year, int month);

// Stores one day's readout of the domain. A second readout of the same day
// changes nothing; the first of a month produces the previous month's
// invoice when that month has a row.
void store_usage_readout(int32_t domain, int year, int month, int day, int ext, int extm, int extt, int exth,
                         int extr, int exta, int extc, int acd, int conf);

// The daily readout trigger: counts the domain's accounts and stores them
// for the date. ext: the domain's extensions; extm..extc: 0 (the accounts
// carry no mark of those kinds), so all extensions count as extf; acd: its
// agent groups; conf: its conference rooms.
void store_domain_usage_readout(int32_t domain, int year, int month, int day);

// The month's readouts as JSON, or "false" when the month has no row.
shared_string usage_readouts_json(int32_t domain, int year, int month);

// The current month's invoice again, keeping the month's billing records.
void billing_regenerate(int32_t domain);

// One month's invoice from the billdata row; keep_records false removes
// the month's "billcdr" rows of the domain.
void generate_invoice(int32_t domain, int32_t row, int year, int month, bool keep_records);

// The invoice object, as the billing script receives it.
struct invoice_rate {
    shared_string name;
    int64_t minutes = 0;
    double cost = 0;
    shared_string rate;
};
struct invoice {
    shared_string name, config, description, parm1, parm2, parm3;
    int year = 0, month = 0;
    double ext = 0, extm = 0, extt = 0, extr = 0, exta = 0, extc = 0, acd = 0, conf = 0;
    double parameter1 = 0, parameter2 = 0, parameter3 = 0;
    std::vector<invoice_rate> minutes; // ascending byte order of the names
};
// The JSON text of the object, members in their order, "action" "month".
shared_string invoice_json(const invoice& inv);
// The object of the month; false when the domain has no billing plan.
bool invoice_build(int32_t domain, int32_t row, int year, int month, invoice& out);

} // namespace pbx
