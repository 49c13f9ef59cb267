/*
 * Answers usage histories as JSON and call-quality charts as PNG for the system, a domain, a user
 * or a trunk. After the test of the caller's rights, the query's type is looked up in
 * stats_matrix, whose columns name the counter for the first three scopes; "mos" is not in it and
 * leads to the chart. Trunks do without the matrix and know only "calls" and "mos". A method other
 * than GET and a type the scope lacks end in the same refusal.
 */
#include "rest/system/stats_resources.h"

#include <string>

#include "accounts/account_accessors.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/schema.h"
#include "db/table.h"
#include "links/cdr/call_stats.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr const char* stats_unsupported_text = "REST: Unsupported call for stats";

// One row of the matrix: the query's type and the counter each scope
// answers ("" where the scope has none).
struct stats_row {
    const char* type;
    const char* system;
    const char* domain;
    const char* user;
};

// Each row names a system counter, so rest_system_stats uses that column untested. The other two
// may be "" but never null, because the handlers read their first character. The type "legs", for
// example, has a counter for a domain and none for a user, so the same query works in one scope
// and is refused in the other.
constexpr stats_row stats_matrix[] = {
    {"cpu-max", "cpu_max", "", ""},
    {"cpu-avg", "cpu_avg", "", ""},
    {"memory-all", "memory_all", "", ""},
    {"memory-script", "memory_javascript", "", ""},
    {"calls", "calls_global", "calls", "calls"},
    {"legs", "legs_global", "legs", ""},
    {"registrations", "registrations_global", "registrations", "registrations"},
    {"subscriptions", "subscriptions_global", "subscriptions", "subscriptions"},
    {"reg-add", "reg_add_global", "reg_add", "reg_add"},
    {"reg-sub", "reg_sub_global", "reg_sub", "reg_sub"},
    {"sip-udp", "sip_udp", "", ""},
    {"sip-tcp", "sip_tcp", "", ""},
    {"sip-tls", "sip_tls", "", ""},
    {"http", "http_tcp", "", ""},
    {"https", "http_tls", "", ""},
    {"tcpsyn", "tcp_syn", "", ""},
    {"tftp", "tftp", "", ""},
    {"ftp", "ftp", "", ""},
    {"csta", "csta", "", ""},
    {"ldap", "ldap", "", ""},
    {"ldaps", "ldaps", "", ""},
};

// Compares the whole type, row by row. The pointer leads into the constant table and stays valid;
// nullptr means an unknown or empty type, and also those like "mos" that the handlers treat on
// their own.
const stats_row* stats_find(const shared_string& type)
{
    for (const stats_row& row : stats_matrix)
        if (type.equals(row.type))
            return &row;
    return nullptr;
}

void stats_json(http_request& c, const shared_string& json)
{
    c.send_file_content(json, shared_string("application/json"), shared_string());
}

void stats_png(http_request& c, const shared_string& png)
{
    c.send_file_content(png, shared_string("image/png"), shared_string());
}

// The history is asked for with the current tick count, so it is drawn up as of the moment of the
// request.
void stats_history(http_request& c, resource_usage& usage) { stats_json(c, usage.history_json(ticks_now())); }

std::string stats_fcm_tokens()
{
    static const shared_string token{"token"}, device{"device"}, ts{"ts"}, user{"user"}, name{"name"};
    table& regs = tables::fcmregs;
    std::string out = "[";
    for (int32_t row = regs.first(); row > 0; row = regs.next(row)) {
        if (out.size() > 1)
            out += ',';
        // The row holds only the account's number; the domain is found through the account. Where
        // either is 0 the answer carries an empty text in place of the name.
        const int32_t account = regs.get(row, user).to_int();
        const int32_t domain = account > 0 ? account_domain(account) : 0;
        out += "{\"token\":";
        put_json_string(out, regs.get(row, token));
        out += ",\"device\":";
        put_json_string(out, regs.get(row, device));
        out += ",\"timestamp\":";
        // The stored text is parsed to milliseconds and answered as whole seconds, unquoted.
        out += std::to_string(time_ms::parse(regs.get(row, ts)).value / 1000);
        out += ",\"user\":";
        put_json_string(out, account > 0 ? account_name(account) : shared_string());
        out += ",\"domain\":";
        // The domain is looked up in its table before its name is read, so a number without a row
        // gives an empty name.
        put_json_string(out, domain > 0 && tables::domains.exists(domain) ? tables::domains.get(domain, name)
                                                                           : shared_string());
        out += '}';
    }
    out += ']';
    return out;
}

} // namespace

void rest_system_stats(http_request& c, const shared_string& method, const shared_string& query)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    shared_string type, report;
    get_form_fields2(query, "type", type, "report", report);
    // The method is tested first, because the "script-memory" branch changes settings and must not
    // run for anything but GET.
    if (!method.equals("GET")) {
        send_unsupported_call(c, stats_unsupported_text, 0);
    } else if (const stats_row* row = stats_find(type)) {
        stats_history(c, global_usage_by_name(row->system));
    } else if (type.equals("mos")) {
        stats_png(c, call_stats_png(global_call_stats()));
    } else if (type.equals("fcmtoken")) {
        const std::string out = stats_fcm_tokens();
        stats_json(c, shared_string(out.data(), int(out.size())));
    } else if (type.equals("script-memory")) {
        // The first such query switches the tracking on, and no branch of this handler switches it
        // off again.
        usage_memory_tracking = true;
        // The value is multiplied by 1024, so report=512 sets 524288. It is widened to 64 bits
        // first, since 4000000 times 1024 would not fit into 32. Without the field the earlier
        // threshold stays.
        if (!report.empty())
            log_memory_threshold = int64_t(report.to_int()) * 1024;
        stats_json(c, usage_scope_json());
    } else {
        send_unsupported_call(c, stats_unsupported_text, 0);
    }
}

void rest_domain_stats(http_request& c, int32_t domain, const shared_string& method, const shared_string& query)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    shared_string type;
    get_form_field(query, "type", type);
    // Another method leaves the row null, which lets the call fall through to the refusal at the
    // end.
    const stats_row* row = method.equals("GET") ? stats_find(type) : nullptr;
    // Tests the first character of the counter's name: "cpu-max" is found in the matrix but has ""
    // here, so it is refused like an unknown type.
    if (row && *row->domain)
        stats_history(c, domain_usage_by_name(domain, shared_string(row->domain)));
    else if (method.equals("GET") && type.equals("mos"))
        stats_png(c, call_stats_png_domain(domain));
    else
        send_unsupported_call(c, stats_unsupported_text, domain);
}

void rest_user_stats(http_request& c, int32_t account, const shared_string& method, const shared_string& query)
{
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    shared_string type;
    get_form_field(query, "type", type);
    const stats_row* row = method.equals("GET") ? stats_find(type) : nullptr;
    // For "calls" the matrix only says that the type is allowed; the counter comes from
    // extension_legs_usage, and the name in the user column is not passed on.
    if (row && *row->user)
        stats_history(c, type.equals("calls") ? extension_legs_usage(account)
                                              : user_usage_by_name(account, shared_string(row->user)));
    else if (method.equals("GET") && type.equals("mos"))
        stats_png(c, call_stats_png_user(account));
    else
        send_unsupported_call(c, stats_unsupported_text, account_domain(account));
}

void rest_domain_trunk_stats(http_request& c, int32_t domain, const shared_string& method,
                             const shared_string& query)
{
    if (!may_edit_trunks(c, domain))
        return;
    static const shared_string domain_column{"domain"};
    shared_string type, trunk_text;
    get_form_fields2(query, "type", type, "trunk", trunk_text);
    const int32_t trunk = trunk_text.to_int();
    // The rights were tested for the domain of the path alone, so the trunk must be tied to it:
    // trunk 7 of domain 3 is refused under domain 2. The row's existence is tested before its
    // column is read.
    const bool owned = trunk > 0 && tables::trunks.exists(trunk) &&
                       tables::trunks.get(trunk, domain_column).to_int() == domain;
    // A missing trunk and one of another domain get the same answer as an unknown type, so the
    // reply does not tell them apart.
    if (!method.equals("GET") || !owned)
        send_unsupported_call(c, stats_unsupported_text, domain);
    else if (type.equals("calls"))
        stats_history(c, trunk_legs_usage(trunk));
    else if (type.equals("mos"))
        stats_png(c, call_stats_png_trunk(trunk));
    else
        send_unsupported_call(c, stats_unsupported_text, domain);
}

} // namespace pbx
