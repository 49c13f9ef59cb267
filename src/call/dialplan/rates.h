#pragma once
// Billing plans' rate tables and prepaid credit. A billing plan is a
// "billcfg" row whose "rates" column holds the rate table as
// comma-separated lines: name, prefix, price of one charging interval,
// interval in seconds, connection charge, "i" for inbound. A domain picks
// its plan by "bill_plan"; credit lives in users "credit", else in the
// domain's "credit" (a pool); an empty credit has no limit.
//
// Control half, under ctrl_run_mutex (the database start runs before the
// other threads exist).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "call/dialplan/decimal_amount.h"
#include "core/shared_string.h"

namespace pbx {

struct rate_entry {
    shared_string name;
    // Destination prefix as numbers are passed (global form with "+"), or
    // "*" for every destination.
    shared_string prefix;
    decimal_amount price;
    int32_t interval = 60;
    decimal_amount connect_charge;
    bool inbound = false;
};

struct rate_table {
    struct text_hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    using prefix_index = std::unordered_map<std::string, size_t, text_hash, std::equal_to<>>;

    // In the order of their lines.
    std::vector<rate_entry> entries;
    // Prefix -> entry; a later line of the same direction replaces an
    // earlier one.
    prefix_index inbound_index;
    prefix_index outbound_index;

    void clear();
};

// Billing plan id (billcfg row id) -> its rate table; lives for the run.
extern std::map<int32_t, rate_table> rate_tables;

// Replaces (or creates) the plan's table by the one read from the text and
// answers its number of entries. Lines that do not read as a rate are
// skipped without a message; so is a line whose price or connection charge
// does not fit an amount.
int32_t load_rates(int32_t plan, const shared_string& text);
// Empties every rate table (the database load, before it reads the plans).
void clear_all_rate_tables();
// Drops a deleted plan's table.
void rate_table_erase(int32_t plan);

// The rate of the domain's plan for the destination, outbound or inbound
// entries: the longest prefix that the destination begins with, else the
// "*" entry. False without a message when the domain's "bill_plan" names
// no billcfg row or no table was loaded for it; the lookup itself logs
// (BILL 7, system log).
bool find_rate(int32_t domain, bool outbound, const shared_string& destination, decimal_amount& connect_charge,
               int32_t& interval, decimal_amount& price, shared_string& name);

// Whether the credit that pays for the account covers the amount. An
// unreadable credit, or one that cannot be compared, is not enough (logged
// at level 1).
bool has_enough_credit(int32_t account, const decimal_amount& amount);
// Takes the amount from the credit that pays for the account and stores
// the rest at once; a domain credit that falls below the domain's
// "recharge" calls the billing hook with "refill". An unreadable credit or
// a result that does not fit leaves the stored credit as it was (logged at
// level 1).
void debit_credit(int32_t account, const decimal_amount& amount);
// The name the accounts and charge code use for the debit.
inline void deduct_credit(int32_t account, const decimal_amount& amount) { debit_credit(account, amount); }

} // namespace pbx
