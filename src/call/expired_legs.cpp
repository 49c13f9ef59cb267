#include "call/expired_legs.h"

#include <vector>

#include "call/call_log.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

const shared_string expired_legs_col_start("start");
const shared_string expired_legs_col_ref("ref");

struct dump_field {
    const char* label;
    const char* column;
};

constexpr dump_field dump_fields[] = {
    {"reference", "ref"},          {"call_id", "id"},          {"extension", "ext"},
    {"trunk", "trunk"},            {"registration", "reg"},    {"inbound", "inbound"},
    {"from", "from"},              {"to", "to"},               {"state", "state"},
    {"start", "start"},            {"connect", "connect"},     {"dtmf_stamp", "stamp"},
    {"charge_user", "cu"},         {"charge_local_party", "cl"}, {"charge_remote_party", "cr"},
    {"charge_price", "cp"},        {"charge_duration", "cd"},  {"charge_cost", "cc"},
    {"secure", "sec"},             {"codec", "codec"},         {"tap", "tap"},
    {"listener", "listener"},      {"source", "source"},       {"rec_info", "reci"},
    {"rec_modes", "rm"},           {"dp_prio", "prio"},
};

// Milliseconds a leg of the domain may live.
int64_t leg_limit_ms(int32_t domain)
{
    const int64_t limit = get_max_call_duration(domain);
    return (limit < 1 ? 28800 : limit + 600) * 1000;
}

} // namespace

shared_string expired_leg_dump(int32_t leg)
{
    table& legs = tables::legs;
    shared_string out;
    for (const dump_field& f : dump_fields) {
        out.append(f.label);
        out.append(": ");
        out.append(legs.get(leg, shared_string(f.column)));
        out.append("\r\n");
    }
    return out;
}

void dump_expired_call() { dump_expired_call_at(time_ms::now()); }

void dump_expired_call_at(time_ms now)
{
    table& legs = tables::legs;
    std::vector<int32_t> ids;
    for (int32_t leg : legs.list_all())
        ids.push_back(leg);
    for (int32_t leg : ids) {
        if (!legs.exists(leg))
            continue;
        const shared_string start = legs.get(leg, expired_legs_col_start);
        if (start.empty())
            continue;
        const int32_t call = legs.get(leg, expired_legs_col_ref).to_int();
        const int32_t domain = tables::cobjs.get(call, shared_string("domain")).to_int();
        if (int64_t(time_ms::parse(start).value) >= int64_t(now.value) - leg_limit_ms(domain))
            continue;

        const shared_string dump = expired_leg_dump(leg);
        const bool global = log_enabled(log_category_general, 0);
        const bool local = domain > 0 && log_domain_enabled(domain, log_category_general, 0);
        if (global)
            log_add_message_global(0, shared_string("Removing expired call"), dump, log_category_general, 0);
        if (local)
            log_add_message_domain(domain, shared_string("Removing expired call"), dump, log_category_general, 0);
        remove_leg(call, leg, shared_string());
        shared_string name;
        format_text(name, "expired-%d.txt", 1, format_arg_int(leg));
        save_file(dump, name);
    }
}

} // namespace pbx
