#include "call/routing/limits.h"

#include <cstdint>
#include <cstring>

#include "call/call_log.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/neighbours.h"

namespace pbx {

namespace {

constexpr int setting_email_trunk_calls = 59;
constexpr int setting_max_calls = 176;

int32_t domain_call_count(int32_t domain)
{
    int32_t count = 0;
    for (int32_t call = tables::cobjs.find("domain", shared_string(domain)); call > 0;
         call = tables::cobjs.next_same(call, "domain"))
        count++;
    return count;
}

// The row id that the text writes in plain decimal (as ids are stored:
// digits, no sign, no leading zero); 0 for any other text.
int32_t canonical_id(const shared_string& text)
{
    const int n = text.length();
    if (n == 0 || n > 10 || text.at(0) == '0')
        return 0;
    const char* p = text.data();
    int64_t id = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return 0;
        id = id * 10 + (p[i] - '0');
    }
    return id > INT32_MAX ? 0 : int32_t(id);
}

// The text equals the bytes (the length compared first).
bool same_text(const shared_string& text, const char* bytes, int n)
{
    return text.length() == n && (n == 0 || std::memcmp(text.data(), bytes, size_t(n)) == 0);
}

} // namespace

void count_trunk_calls(int32_t domain, int32_t& total, int32_t& inbound, int32_t& outbound)
{
    // Straight through the indexes and row slots: this runs on every
    // outbound trunk call of a domain with a trunk-call limit.
    const table& cobjs = tables::cobjs;
    const table& legs = tables::legs;
    const int32_t ref_column = legs.column_index("ref");
    const int32_t trunk_column = legs.column_index("trunk");
    const int32_t inbound_column = legs.column_index("inbound");
    const value_index* by_ref = ref_column < 0 ? nullptr : legs.index_of(ref_column);
    if (by_ref == nullptr || trunk_column < 0 || inbound_column < 0) {
        for (int32_t call = cobjs.find("domain", shared_string(domain)); call > 0;
             call = cobjs.next_same(call, "domain"))
            for (int32_t leg = legs.find("ref", shared_string(call)); leg > 0; leg = legs.next_same(leg, "ref")) {
                if (legs.get(leg, "trunk").empty())
                    continue;
                total++;
                if (legs.get(leg, "inbound").equals("true"))
                    inbound++;
                else
                    outbound++;
            }
        return;
    }
    const resultset calls = cobjs.list("domain", shared_string(domain));
    const auto count_leg = [&](const table_row& row) {
        total++;
        if (same_text(row.values[size_t(inbound_column)], "true", 4))
            inbound++;
        else
            outbound++;
    };

    // Few trunk legs in the whole system against the domain's calls: walk
    // those legs and keep the ones whose call is the domain's.
    const value_index* by_trunk = legs.index_of(trunk_column);
    if (by_trunk != nullptr) {
        int64_t trunk_legs = 0;
        for (const auto& [value, ids] : *by_trunk)
            if (!value.empty())
                trunk_legs += ids.size();
        if (trunk_legs <= int64_t(calls.size())) {
            for (const auto& [value, ids] : *by_trunk) {
                if (value.empty())
                    continue;
                for (resultset::iterator leg = ids.begin(); *leg >= 0; leg.next()) {
                    const table_row& row = legs.get_row_slot(*leg);
                    if (row.values.empty())
                        continue;
                    const shared_string& ref = row.values[size_t(ref_column)];
                    const int32_t call = canonical_id(ref);
                    if (call > 0 && *calls.find(call) == call)
                        count_leg(row);
                }
            }
            return;
        }
    }

    for (resultset::iterator call = calls.begin(); *call >= 0; call.next()) {
        const auto found = by_ref->find(shared_string(*call));
        if (found == by_ref->end())
            continue;
        for (resultset::iterator leg = found->second.begin(); *leg >= 0; leg.next()) {
            const table_row& row = legs.get_row_slot(*leg);
            if (!row.values.empty() && row.values.length(size_t(trunk_column)) > 0)
                count_leg(row);
        }
    }
}

void trunk_call_threshold_mail(int32_t domain, int32_t count, int32_t inbound, int32_t outbound)
{
    const shared_string threshold = tables::domains.get(domain, "max_trunk_notify");
    if (threshold.empty() || count < threshold.to_int())
        return;
    shared_string body;
    format_text(body, "Domain %s has reached %d trunk calls (threshold is %s, inbound %d, outbound %d)", 5,
                format_arg_string(tables::domains.get(domain, "name")), format_arg_int(count),
                format_arg_string(tables::domains.get(domain, "max_trunk_calls")), format_arg_int(inbound),
                format_arg_int(outbound));
    if (net_neighbours.notify_admin)
        net_neighbours.notify_admin(domain, setting_email_trunk_calls, shared_string("Trunk call threshold"), body,
                                    shared_string());
}

bool check_call_limits(int32_t domain, int32_t additional, bool trunk_call)
{
    const shared_string system_max = ctrl_read_registry(setting_max_calls);
    if (!system_max.empty()) {
        const int32_t count = tables::cobjs.size();
        if (int64_t(count) + additional > system_max.to_int()) {
            log_call_line(domain, log_category_general, 7,
                          "System has already %d calls, rejecting additional %d calls because of maximum %s", count,
                          additional, system_max);
            return false;
        }
    }
    const shared_string name = tables::domains.get(domain, "name");
    const shared_string domain_max = tables::domains.get(domain, "max_calls");
    if (!domain_max.empty()) {
        const int32_t count = domain_call_count(domain);
        if (int64_t(count) + additional > domain_max.to_int()) {
            log_call_line(domain, log_category_general, 7,
                          "Domain %s has already %d calls, rejecting additional %d calls because of maximum %s", name,
                          count, additional, domain_max);
            return false;
        }
    }
    const shared_string trunk_max = tables::domains.get(domain, "max_trunk_calls");
    if (trunk_call && !trunk_max.empty()) {
        int32_t total = 0, inbound = 0, outbound = 0;
        count_trunk_calls(domain, total, inbound, outbound);
        trunk_call_threshold_mail(domain, total + additional, inbound, outbound);
        if (int64_t(total) + additional > trunk_max.to_int()) {
            log_call_line(domain, log_category_general, 7,
                          "Domain %s has already %d trunk calls, rejecting additional call because of maximum %s",
                          name, total, trunk_max);
            return false;
        }
    }
    return true;
}

} // namespace pbx
