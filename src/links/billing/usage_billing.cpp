/*
 * Adds up daily usage counts per domain and month and turns a month into the JSON invoice that the
 * billing script receives. A readout that finds no row for its month first invoices the month
 * before, then creates the new row and adds its counts. Each invoice takes the same path:
 * invoice_build gathers the numbers, invoice_json writes them as text, and the hook in
 * billing_neighbours gets that text. The "read" counter ties both halves together, since the sums
 * mean nothing without the number of readouts they are divided by.
 */
#include "links/billing/usage_billing.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "accounts/neighbours.h"
#include "call/dialplan/decimal_amount.h"
#include "core/clock_source.h"
#include "core/logging.h"
#include "core/resultset.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "core/usage.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "links/billing/neighbours.h"

namespace pbx {

namespace {

void no_billing_script(const shared_string&)
{
    // The static flag limits the message to one per process, however many domains are invoiced.
    static bool logged = false;
    if (logged)
        return;
    logged = true;
    if (log_enabled(log_category_bill, 4))
        log_add_message_global(0, shared_string("Billing: no script engine for invoices"), shared_string(),
                               log_category_bill, 4);
}

// The order is shared: store_usage_readout fills its counts array in the same order, and
// usage_readouts_json relies on index 0 being the total and 1 to 6 the kinds subtracted from it.
const char* const readout_columns[] = {"ext", "extm", "extt", "exth", "extr", "exta", "extc", "acd", "conf"};

shared_string usage_text(std::string_view s) { return shared_string(s.data(), int(s.size())); }

shared_string usage_get(int32_t row, const char* column) { return tables::billdata.get(row, shared_string(column)); }

// Callers take a result of 0 or below as "no row for this month".
int32_t usage_row(int32_t domain, int year, int month)
{
    return tables::billdata.find3(shared_string("domain"), shared_string(domain), shared_string("month"),
                                  shared_string(month), shared_string("year"), shared_string(year));
}

// The start day when the domain's billing started in this month, else 0.
int billing_start_day(int32_t domain, int year, int month)
{
    // The text has the form that store_usage_readout writes: "2024-03-15" gives 15 for March 2024
    // and 0 for every other month, which callers read as "do not prorate".
    const shared_string start = tables::domains.get(domain, shared_string("billing_start"));
    if (start.empty() || start.field(0, '-').to_int() != year || start.field(1, '-').to_int() != month)
        return 0;
    return start.field(2, '-').to_int();
}

// A decimal amount as a floating-point number, with all its digits.
double amount_value(const decimal_amount& a)
{
    // The detour over the decimal text leaves the rounding to strtod, so it happens once, at the
    // end of the exact arithmetic.
    const shared_string t = a.to_string();
    return std::strtod(std::string(view_of(t)).c_str(), nullptr);
}

void put_number(std::string& out, double v)
{
    char buffer[64];
    // to_chars writes the shortest digits that read back as the same double and ignores the
    // locale, so the decimal separator is a point, as JSON needs. It adds no terminator, hence the
    // append up to r.ptr.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
}

void put_string(std::string& out, const shared_string& s)
{
    out += '"';
    out += view_of(json_escape(s));
    out += '"';
}

// Running total of one rate name while the month's records are read. The cost stays decimal so
// that many small amounts add up without binary rounding, and same_price turns false for good at
// the first record whose price differs.
struct rate_sum {
    int64_t minutes = 0;
    decimal_amount cost;
    shared_string price;
    bool same_price = true;
};

} // namespace

// The default is set statically, so generate_invoice can call the member without a null check even
// before the scripting has assigned its own.
billing_script_neighbours billing_neighbours = {
    .run_billing_script = no_billing_script,
};

int month_length(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Guards the array index below; a month outside 1 to 12 has 0 days.
    if (month < 1 || month > 12)
        return 0;
    // 2024 and 2000 get 29 days, 1900 gets 28 because it divides by 100 but not by 400.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}

void store_usage_readout(int32_t domain, int year, int month, int day, int ext, int extm, int extt, int exth,
                         int extr, int exta, int extc, int acd, int conf)
{
    table& domains = tables::domains;
    static const shared_string start_col("billing_start");
    // Only an empty start is filled, so the first readout of a domain fixes the day from which its
    // first month is prorated and later readouts leave it alone.
    if (domains.get(domain, start_col).empty()) {
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
        domains.set(domain, start_col, shared_string(date), true, false);
    }
    table& data = tables::billdata;
    int32_t row = usage_row(domain, year, month);
    if (row <= 0) {
        // January looks back to December of the year before: 2024/1 leads to 2023/12. Only the
        // directly preceding month is tried.
        const int previous_month = month == 1 ? 12 : month - 1;
        const int previous_year = month == 1 ? year - 1 : year;
        const int32_t previous = usage_row(domain, previous_year, previous_month);
        if (previous > 0)
            generate_invoice(domain, previous, previous_year, previous_month, false);
        row = data.create(false);
    }
    // An existing row was found by its year and month, so in practice the day decides. It holds
    // the day of the last readout, and returning here keeps a repeated trigger from adding the
    // counts twice.
    if (usage_get(row, "year").to_int() == year && usage_get(row, "month").to_int() == month &&
        usage_get(row, "day").to_int() == day)
        return;
    data.set(row, shared_string("domain"), shared_string(domain), false, false);
    data.set(row, shared_string("month"), shared_string(month), false, false);
    data.set(row, shared_string("year"), shared_string(year), false, false);
    data.set(row, shared_string("day"), shared_string(day), false, false);
    // Counts the readouts in the sums and is the divisor of the invoice's averages. Three days
    // with 10, 10 and 13 extensions leave ext = 33 and read = 3, which invoice_build turns into
    // 11.
    data.set(row, shared_string("read"), shared_string(usage_get(row, "read").to_int() + 1), false, false);
    const int counts[] = {ext, extm, extt, exth, extr, exta, extc, acd, conf};
    for (size_t i = 0; i < std::size(counts); ++i) {
        const shared_string column(readout_columns[i]);
        data.set(row, column, shared_string(data.get(row, column).to_int() + counts[i]), i + 1 == std::size(counts),
                 false);
    }
}

void store_domain_usage_readout(int32_t domain, int year, int month, int day)
{
    table& users = tables::users;
    const shared_string id(domain);
    const shared_string domain_col("domain"), type_col("type");
    const int ext = users.count2(domain_col, id, type_col, shared_string("extensions"));
    const int acd = users.count2(domain_col, id, type_col, shared_string("acds"));
    const int conf = users.count2(domain_col, id, type_col, shared_string("conferences"));
    store_usage_readout(domain, year, month, day, ext, 0, 0, 0, 0, 0, 0, acd, conf);
}

shared_string usage_readouts_json(int32_t domain, int year, int month)
{
    const int32_t row = usage_row(domain, year, month);
    if (row <= 0)
        return shared_string("false");
    int64_t sums[9];
    for (size_t i = 0; i < 9; ++i)
        sums[i] = usage_get(row, readout_columns[i]).to_int();
    // Extensions of no special kind are what remains of the total: ext 30 with extm 5 and extt 2
    // gives extf 23. Indexes 7 and 8 are agent groups and rooms and take no part.
    const int64_t extf = sums[0] - (sums[1] + sums[2] + sums[3] + sums[4] + sums[5] + sums[6]);
    const int total = month_length(year, month);
    const int start_day = billing_start_day(domain, year, month);
    const bool prorate = start_day > 0;
    // The start day itself is billed, hence the + 1: a start on 15 March gives 31 - 15 + 1 = 17
    // days.
    const int count = prorate ? total - start_day + 1 : total;
    std::string out = "{\"readouts\":" + std::to_string(usage_get(row, "read").to_int());
    out += ",\"prorate\":";
    out += prorate ? "true" : "false";
    out += ",\"days\":{\"total\":" + std::to_string(total) + ",\"count\":" + std::to_string(count) + "}";
    out += ",\"sum\":{\"extf\":" + std::to_string(extf);
    // Starts at 1 because the plain total is not written; extf stands in its place. The values are
    // sums over all readouts, not averages.
    for (size_t i = 1; i < 9; ++i)
        out += std::string(",\"") + readout_columns[i] + "\":" + std::to_string(sums[i]);
    out += "}}";
    return usage_text(out);
}

void billing_regenerate(int32_t domain)
{
    const shared_string zone = db_neighbours.get_domain_timezone(domain);
    plat::broken_time local{};
    accounts_neighbours.get_localtime3(uint32_t(wall_clock() / 1000), std::string(view_of(zone)).c_str(), local);
    int32_t row = usage_row(domain, local.year, local.month);
    if (row <= 0) {
        table& data = tables::billdata;
        row = data.create(false);
        data.set(row, shared_string("domain"), shared_string(domain), false, false);
        data.set(row, shared_string("month"), shared_string(local.month), false, false);
        data.set(row, shared_string("year"), shared_string(local.year), false, false);
        data.set(row, shared_string("day"), shared_string(local.day), true, false);
    }
    // Passing true keeps the call records, so the month's regular invoice can still sum them
    // later.
    generate_invoice(domain, row, local.year, local.month, true);
}

bool invoice_build(int32_t domain, int32_t row, int year, int month, invoice& out)
{
    table& domains = tables::domains;
    const auto dom = [&](const char* c) { return domains.get(domain, shared_string(c)); };
    const int32_t plan = dom("bill_plan").to_int();
    // A domain whose plan id is unset or no longer in "billcfg" gets no invoice, and out is left
    // as it was.
    if (plan <= 0 || !tables::billcfg.exists(plan))
        return false;
    // The reset matters for an object used before, because the rates are appended to out.minutes.
    out = invoice();
    out.name = dom("name");
    out.config = tables::billcfg.get(plan, shared_string("data"));
    out.description = dom("display");
    out.parm1 = dom("parm1");
    out.parm2 = dom("parm2");
    out.parm3 = dom("parm3");
    out.year = year;
    out.month = month;

    // The month's charged calls per rate, summed exactly.
    char key[16];
    std::snprintf(key, sizeof key, "%04d%02d", year, month);
    indexed_table& records = tables::billcdr;
    const resultset ids = records.list2(shared_string("d"), shared_string(domain), shared_string("y"), shared_string(key));
    std::map<shared_string, rate_sum> rates; // byte order of the names
    static const shared_string t_col("t"), r_col("r"), m_col("m"), c_col("c");
    for (const int32_t id : ids) {
        const shared_string name = records.get(id, t_col);
        const shared_string price = records.get(id, r_col);
        // made is true only for the first record of a name, which supplies the price that the
        // later ones are compared with.
        auto [it, made] = rates.try_emplace(name);
        rate_sum& sum = it->second;
        if (made)
            sum.price = price;
        else if (sum.price != price)
            sum.same_price = false;
        sum.minutes += records.get(id, m_col).to_int();
        // The result goes into a variable of its own, so an addition that reports failure leaves
        // the cost so far untouched.
        decimal_amount total;
        if (decimal_add(sum.cost, decimal_amount::parse(records.get(id, c_col)), total))
            sum.cost = total;
    }
    for (auto& [name, sum] : rates) {
        // A rate whose records carry different prices is shown without one, since no single price
        // would describe it.
        if (!sum.same_price || sum.price.empty())
            sum.price = shared_string();
        // A rate name can carry an allowance and a fixed amount after slashes. For "gold/100/5.00"
        // with 130 minutes costing 13.00, 30 minutes and 8.00 remain. Without the third part the
        // deduction is the allowance times the price: "gold/100" at "0.10 USD" takes off 10.00 and
        // leaves 3.00. The price text is cut at its first blank to get the number.
        const shared_string allowance = name.field(1, '/');
        if (!allowance.empty()) {
            const int64_t free_minutes = allowance.to_int();
            sum.minutes -= free_minutes;
            const shared_string fixed = name.field(2, '/');
            decimal_amount less = fixed.empty() ? decimal_amount() : decimal_amount::parse(fixed);
            if (fixed.empty())
                decimal_multiply(decimal_amount::parse(sum.price.field(0, ' ')), free_minutes, less);
            decimal_amount total;
            if (decimal_subtract(sum.cost, less, total))
                sum.cost = total;
        }
        out.minutes.push_back({name, sum.minutes, amount_value(sum.cost), sum.price});
    }

    // A row that billing_regenerate has just created has no readout yet; its averages become 0
    // instead of a division by zero.
    const int32_t read = usage_get(row, "read").to_int();
    // Paired by index with columns below, so both lists must change together. Neither has exth,
    // for which the invoice has no member.
    double* averages[] = {&out.ext, &out.extm, &out.extt, &out.extr, &out.exta, &out.extc, &out.acd, &out.conf};
    const char* columns[] = {"ext", "extm", "extt", "extr", "exta", "extc", "acd", "conf"};
    for (size_t i = 0; i < std::size(columns); ++i)
        *averages[i] = read > 0 ? double(usage_get(row, columns[i]).to_int()) / read : 0;
    // strtod takes the leading number and ignores the rest: "12.5 EUR" gives 12.5, and a text
    // without a number gives 0.
    out.parameter1 = std::strtod(std::string(view_of(out.parm1)).c_str(), nullptr);
    out.parameter2 = std::strtod(std::string(view_of(out.parm2)).c_str(), nullptr);
    out.parameter3 = std::strtod(std::string(view_of(out.parm3)).c_str(), nullptr);
    const int start_day = billing_start_day(domain, year, month);
    if (start_day > 0) {
        const int total = month_length(year, month);
        // A start on 16 April gives (30 - 16 + 1) / 30 = 0.5, so an average of 11 extensions is
        // billed as 5.5. The averages and the numeric parameters are scaled; the call costs are
        // not, as they stem from single calls.
        const double share = double(total - start_day + 1) / total;
        for (double* v : averages)
            *v *= share;
        out.parameter1 *= share;
        out.parameter2 *= share;
        out.parameter3 *= share;
    }
    return true;
}

shared_string invoice_json(const invoice& inv)
{
    std::string out = "{\"customer\":{\"name\":";
    put_string(out, inv.name);
    out += ",\"config\":";
    put_string(out, inv.config);
    out += ",\"description\":";
    put_string(out, inv.description);
    out += ",\"parameter1\":";
    put_string(out, inv.parm1);
    out += ",\"parameter2\":";
    put_string(out, inv.parm2);
    out += ",\"parameter3\":";
    put_string(out, inv.parm3);
    out += "},\"settings\":{\"year\":" + std::to_string(inv.year) + ",\"month\":" + std::to_string(inv.month) + "}";
    // parameter1 to parameter3 appear twice in the object: as the configured text inside
    // "customer", and here at the top level as numbers that may be prorated.
    const std::pair<const char*, double> numbers[] = {
        {"ext", inv.ext},   {"extm", inv.extm}, {"extt", inv.extt}, {"extr", inv.extr},
        {"exta", inv.exta}, {"extc", inv.extc}, {"acd", inv.acd},   {"conf", inv.conf},
        {"parameter1", inv.parameter1}, {"parameter2", inv.parameter2}, {"parameter3", inv.parameter3},
    };
    for (const auto& [name, value] : numbers) {
        out += ",\"";
        out += name;
        out += "\":";
        put_number(out, value);
    }
    out += ",\"minutes\":[";
    for (size_t i = 0; i < inv.minutes.size(); ++i) {
        const invoice_rate& r = inv.minutes[i];
        out += i ? ",{\"name\":" : "{\"name\":";
        put_string(out, r.name);
        out += ",\"minutes\":" + std::to_string(r.minutes) + ",\"cost\":";
        put_number(out, r.cost);
        out += ",\"rate\":";
        put_string(out, r.rate);
        out += '}';
    }
    out += "],\"domain\":";
    put_string(out, inv.name);
    out += ",\"action\":\"month\"}";
    return usage_text(out);
}

void generate_invoice(int32_t domain, int32_t row, int year, int month, bool keep_records)
{
    invoice inv;
    if (!invoice_build(domain, row, year, month, inv))
        return;
    // The records may go only after invoice_build has summed them. They are removed before the
    // script runs, so a script that fails cannot get this invoice again from the same records. A
    // domain without a plan has returned above and keeps its records.
    if (!keep_records) {
        char key[16];
        std::snprintf(key, sizeof key, "%04d%02d", year, month);
        tables::billcdr.remove_rows(
            tables::billcdr.list2(shared_string("d"), shared_string(domain), shared_string("y"), shared_string(key)));
    }
    // The scope object lives until the function returns and so covers both the JSON text and the
    // script run.
    usage_scope scope("Generate monthly invoice");
    billing_neighbours.run_billing_script(invoice_json(inv));
}

} // namespace pbx
