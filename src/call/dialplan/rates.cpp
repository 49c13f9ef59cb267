#include "call/dialplan/rates.h"

#include <array>

#include "accounts/account_accessors.h"
#include "call/call_log.h"
#include "call/neighbours.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

std::map<int32_t, rate_table> rate_tables;

namespace {

constexpr int field_count = 6;
using line_fields = std::array<std::string, field_count>;

bool rates_is_digit(char c) { return c >= '0' && c <= '9'; }

// An optionally signed integer with blanks around it.
bool is_integer_text(std::string_view s)
{
    size_t i = 0, n = s.size();
    while (i < n && s[i] == ' ')
        i++;
    while (n > i && s[n - 1] == ' ')
        n--;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        i++;
    if (i == n)
        return false;
    for (; i < n; i++)
        if (!rates_is_digit(s[i]))
            return false;
    return true;
}

// Such an integer, "+" and such an integer, or "*".
bool is_prefix_text(std::string_view s)
{
    if (s == "*")
        return true;
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    return is_integer_text(s);
}

// Such an integer, or two joined by ".".
bool is_price_text(std::string_view s)
{
    const size_t point = s.find('.');
    if (point == std::string_view::npos)
        return is_integer_text(s);
    return is_integer_text(s.substr(0, point)) && is_integer_text(s.substr(point + 1));
}

// Reads one line from position i (which it moves past the line's end) into
// its fields. A field that begins with a double quote runs to the closing
// quote, "" standing for one quote and line feeds belonging to the field;
// what follows the closing quote up to the next "," is dropped. False for a
// comment line.
bool read_line(const char* p, size_t n, size_t& i, line_fields& fields)
{
    for (std::string& f : fields)
        f.clear();
    // Carriage returns and line feeds at the front of a line are dropped.
    while (i < n && p[i] == '\r')
        i++;
    if (i < n && p[i] == '#') {
        while (i < n && p[i] != '\n')
            i++;
        if (i < n)
            i++;
        return false;
    }
    int field = 0;
    while (true) {
        std::string value;
        if (i < n && p[i] == '"') {
            i++;
            while (i < n) {
                if (p[i] == '"') {
                    if (i + 1 < n && p[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                value += p[i++];
            }
            while (i < n && p[i] != ',' && p[i] != '\n')
                i++;
        } else {
            while (i < n && p[i] != ',' && p[i] != '\n')
                value += p[i++];
        }
        const bool line_end = i >= n || p[i] == '\n';
        if (line_end)
            while (!value.empty() && value.back() == '\r')
                value.pop_back();
        if (field < field_count)
            fields[size_t(field)] = std::move(value);
        field++;
        if (line_end) {
            if (i < n)
                i++;
            return true;
        }
        i++; // the ","
    }
}

shared_string text_of(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Credit text to amount; an unreadable one is logged.
bool read_credit(const shared_string& credit, const char* owner, int32_t id, decimal_amount& out)
{
    if (decimal_amount::parse(credit, out))
        return true;
    log_call_global(log_category_bill, 1, "Credit of %s %d does not fit an amount: %s", shared_string(owner), id,
                    credit);
    return false;
}

} // namespace

void rate_table::clear()
{
    entries.clear();
    inbound_index.clear();
    outbound_index.clear();
}

int32_t load_rates(int32_t plan, const shared_string& text)
{
    rate_table& t = rate_tables[plan];
    t.clear();
    const char* p = text.data();
    const size_t n = size_t(text.length());
    size_t i = 0;
    line_fields f;
    while (i < n) {
        if (!read_line(p, n, i, f))
            continue;
        const std::string& prefix = f[1];
        if (!is_prefix_text(prefix) || !is_price_text(f[2]))
            continue;
        rate_entry e;
        e.name = text_of(f[0]);
        e.prefix = text_of(prefix);
        if (!decimal_amount::parse(text_of(f[2]), e.price) ||
            !decimal_amount::parse(text_of(f[4]), e.connect_charge))
            continue;
        e.interval = text_of(f[3]).to_int();
        if (e.interval == 0)
            e.interval = 60;
        e.inbound = text_of(f[5]).to_lower().equals("i");
        t.entries.push_back(std::move(e));
    }
    for (size_t k = 0; k < t.entries.size(); k++) {
        const rate_entry& e = t.entries[k];
        (e.inbound ? t.inbound_index : t.outbound_index)[std::string(view_of(e.prefix))] = k;
    }
    return int32_t(t.entries.size());
}

void clear_all_rate_tables() { rate_tables.clear(); }

void rate_table_erase(int32_t plan) { rate_tables.erase(plan); }

bool find_rate(int32_t domain, bool outbound, const shared_string& destination, decimal_amount& connect_charge,
               int32_t& interval, decimal_amount& price, shared_string& name)
{
    const int32_t plan = tables::domains.get(domain, "bill_plan").to_int();
    if (!tables::billcfg.exists(plan))
        return false;
    const auto found = rate_tables.find(plan);
    if (found == rate_tables.end())
        return false;
    const rate_table& t = found->second;
    const rate_table::prefix_index& index = outbound ? t.outbound_index : t.inbound_index;
    const std::string_view dest = view_of(destination);
    const rate_entry* hit = nullptr;
    for (size_t len = dest.size(); len > 0 && !hit; len--) {
        const auto it = index.find(dest.substr(0, len));
        if (it != index.end())
            hit = &t.entries[it->second];
    }
    if (hit) {
        log_call_global(log_category_bill, 7, "Found rate for destination %s", destination);
    } else {
        const auto it = index.find(std::string_view("*"));
        if (it == index.end()) {
            log_call_global(log_category_bill, 7, "Found no rate for destination %s", destination);
            return false;
        }
        hit = &t.entries[it->second];
        log_call_global(log_category_bill, 7, "Found wildcard rate for destination %s", destination);
    }
    connect_charge = hit->connect_charge;
    interval = hit->interval;
    price = hit->price;
    name = hit->name;
    return true;
}

bool has_enough_credit(int32_t account, const decimal_amount& amount)
{
    shared_string credit = tables::users.get(account, "credit");
    const char* owner = "account";
    int32_t id = account;
    if (credit.empty()) {
        id = account_domain(account);
        owner = "domain";
        credit = tables::domains.get(id, "credit");
    }
    if (credit.empty())
        return true;
    decimal_amount have;
    if (!read_credit(credit, owner, id, have))
        return false;
    int order = 0;
    if (!decimal_compare(have, amount, order)) {
        log_call_global(log_category_bill, 1, "Credit %s of %s %d cannot be compared with %s", credit,
                        shared_string(owner), id, amount.to_string());
        return false;
    }
    return order >= 0;
}

void debit_credit(int32_t account, const decimal_amount& amount)
{
    const shared_string own = tables::users.get(account, "credit");
    table& t = own.empty() ? tables::domains : tables::users;
    const int32_t id = own.empty() ? account_domain(account) : account;
    const char* owner = own.empty() ? "domain" : "account";
    const shared_string credit = own.empty() ? tables::domains.get(id, "credit") : own;
    if (credit.empty())
        return;
    decimal_amount have, rest;
    if (!read_credit(credit, owner, id, have))
        return;
    if (!decimal_subtract(have, amount, rest)) {
        log_call_global(log_category_bill, 1, "Debiting %s from credit %s of %s %d does not fit an amount",
                        amount.to_string(), credit, shared_string(owner), id);
        return;
    }
    t.set(id, "credit", rest.to_string(), true, false);
    if (!own.empty())
        return;
    // The domain's pool asks for a refill below its threshold.
    const shared_string recharge = tables::domains.get(id, "recharge");
    if (recharge.empty())
        return;
    decimal_amount threshold;
    int order = 0;
    if (!decimal_amount::parse(recharge, threshold) || !decimal_compare(rest, threshold, order)) {
        log_call_global(log_category_bill, 1, "Recharge threshold %s of domain %d does not fit an amount", recharge,
                        id);
        return;
    }
    if (order < 0)
        call_control.jsBillAccount(0, id, shared_string("refill"), shared_string());
}

} // namespace pbx
