/*
 * Turns one charged call leg into a "billcdr" row and then drops rows that have grown too old. The
 * start time is converted to the domain's local time first, because the date, the clock time and
 * the billing month all come from that one conversion. The month stored under "y" is the key by
 * which the invoice code later finds the row. The trim walks the table from its lowest id,
 * collects the old rows and removes them together at the end.
 */
#include "links/billing/bill_cdr.h"

#include <cstdio>
#include <string>

#include "accounts/neighbours.h"
#include "core/domain_log.h"
#include "core/resultset.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "plat/clock.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

int64_t bill_cdr_rows_read = 0;

namespace {

void bill_cdr_field(std::string& out, const shared_string& value)
{
    for (int i = 0; i < value.length(); ++i) {
        const char c = value.data()[i];
        out += c == ';' || c == '\r' || c == '\n' ? ' ' : c;
    }
}

shared_string bill_cdr_number(const shared_string& party)
{
    // A leg without a party keeps its place in the line as an empty field between two semicolons.
    if (party.empty())
        return shared_string();
    const name_addr address = name_addr::from_text(party);
    return address.uri().number();
}

// Months since year 0 of a yyyymm number.
int32_t bill_cdr_month_count(int32_t yyyymm) { return (yyyymm / 100) * 12 + (yyyymm % 100 - 1); }

} // namespace

shared_string bill_cdr_line(const shared_string& date, const shared_string& time, const shared_string& from,
                            const shared_string& to, const shared_string& price, const shared_string& cost)
{
    std::string out;
    const shared_string* fields[] = {&date, &time, &from, &to, &price, &cost};
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0)
            out += ';';
        bill_cdr_field(out, *fields[i]);
    }
    out += '\n';
    return shared_string(out.data(), int(out.size()));
}

void store_bill_cdr(int32_t domain, const shared_string& start, const shared_string& from, const shared_string& to,
                    const shared_string& cost, const shared_string& price, const shared_string& rate, int32_t units)
{
    if (rate.empty())
        return;
    const uint32_t seconds = time_ms::parse(start).seconds();
    const shared_string zone = db_neighbours.get_domain_timezone(domain);
    plat::broken_time local{};
    // The domain's zone decides the month: a leg that starts late on 31 January can be stored
    // under February in a zone further east.
    accounts_neighbours.get_localtime3(seconds, std::string(view_of(zone)).c_str(), local);
    char date[32], clock[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.year, local.month, local.day);
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.hour, local.minute, local.second);
    // March 2024 gives 2024 * 100 + 3 = 202403, the same digits as the "%04d%02d" key that the
    // invoices search for.
    const int32_t month = local.year * 100 + local.month;

    indexed_table& rows = tables::billcdr;
    static const shared_string d_col("d"), s_col("s"), y_col("y"), m_col("m"), c_col("c"), r_col("r"), t_col("t"),
        l_col("l");
    const int32_t row = rows.create(false);
    rows.set(row, d_col, shared_string(domain), false);
    // "s" keeps the start text as it came; the local date and time go only into the line under
    // "l".
    rows.set(row, s_col, start, false);
    rows.set(row, y_col, shared_string(month), false);
    rows.set(row, m_col, shared_string(units), false);
    rows.set(row, c_col, cost, false);
    rows.set(row, r_col, price, false);
    rows.set(row, t_col, rate, false);
    rows.set(row, l_col,
             bill_cdr_line(shared_string(date), shared_string(clock), bill_cdr_number(from), bill_cdr_number(to),
                           price, cost),
             true);

    // Rows are walked by id, so a late record of an old month goes only
    // when the walk reaches it.
    const int32_t newest = bill_cdr_month_count(month);
    resultset old;
    for (int32_t id = rows.first(); id > 0 && old.size() < bill_cdr_trim_batch; id = rows.next(id)) {
        ++bill_cdr_rows_read;
        // With a newest month of 202402 a row of 202311 gives 24289 - 24286 = 3 and is dropped,
        // while one of 202312 gives 2 and ends the walk. Counting in months keeps the difference
        // right across a new year.
        if (newest - bill_cdr_month_count(rows.get(id, y_col).to_int()) < 3)
            break;
        // The ids are only collected here, so that rows.next still steps through an unchanged
        // table.
        old.insert(id);
    }
    if (old.size() == 0)
        return;
    if (log_enabled(log_category_bill, 7)) {
        char line[64];
        std::snprintf(line, sizeof line, "Dropping %d records", int(old.size()));
        log_add_message_global(0, shared_string(line), shared_string(), log_category_bill, 7);
    }
    rows.remove_rows(old);
}

} // namespace pbx
