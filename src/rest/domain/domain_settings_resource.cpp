/*
 * Reads and changes one domain's settings over REST, drawing on the domain's own row, the "admins"
 * row of whoever is logged in, and two settings read by number. The entry point checks for a
 * domain administrator and picks the handler by method. The GET handler filters columns by the
 * caller's rights. The POST and PUT handler checks the dial plan first, then stores member by
 * member, writes the row once and runs the follow-up work that needs the complete row.
 */
#include "rest/domain/domain_settings_resource.h"

#include <set>
#include <string>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/domain_maintenance.h"
#include "accounts/domains.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "db/row_file.h"
#include "db/schema.h"
#include "db/table.h"
#include "links/pms/pms.h"
#include "presence/pickup_groups.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

constexpr int setting_email_global = 273;
constexpr int setting_spam_provider = 373;

// These four are also in the system-only list, so a domain administrator neither sees nor changes
// them. The other system-only columns, such as max_calls, stay readable unless encrypted.
bool billing_column(std::string_view name)
{
    return name == "bill_admin" || name == "bill_data" || name == "bill_plan" || name == "billing_start";
}

// The columns only system administrators change.
bool system_only_column(std::string_view name)
{
    // The views point at string literals, which live as long as the program, so one set built on
    // the first call serves the later ones.
    static const std::set<std::string_view> names = {
        "max_extensions", "max_attendants", "max_callingcards", "max_hunts",       "max_hoots",
        "max_srvflags",   "max_ivrnodes",   "max_alerts",       "max_acds",        "max_conferences",
        "max_colines",    "max_calls",      "max_trunk_calls",  "max_trunk_notify", "max_call_duration",
        "max_regs",       "parm1",          "parm2",            "parm3",           "billing_start",
        "bill_admin",     "bill_data",      "bill_plan",        "voice2text",      "spamreject",
        "sms_enabled",    "rec_enabled",    "cdr_keep",         "rec_keep",        "visible",
    };
    return names.count(name) > 0;
}

// The "admins" row of the session's administrator in the domain; 0 without
// a session or row.
int32_t session_admin_row(http_request& c, int32_t domain)
{
    const auto it = session_map.find(c.session_id);
    if (it == session_map.end())
        return 0;
    const shared_string name = it->second.get(shared_string("login_admin"));
    if (name.empty())
        return 0;
    return tables::admins.find2(shared_string("domain"), shared_string(domain), shared_string("name"), name);
}

void get_domain_settings(http_request& c, int32_t domain)
{
    row_values values;
    tables::domains.get_row(domain, values);
    const bool system_admin = is_system_admin(c);
    // The && order means the setting is read just for a system administrator; other callers get no
    // encrypted column, whatever it says.
    const bool show_secrets = system_admin && read_setting_value(setting_rest_show_passwords).equals("true");
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : values) {
        if (!show_secrets && tables::domains.is_encrypted(name))
            continue;
        if (!system_admin && billing_column(view_of(name)))
            continue;
        put_json_name(out, view_of(name), first);
        put_json_string(out, value);
    }
    // A session without a row in this domain yields 0, and the three contact members are then left
    // out instead of sent empty.
    if (const int32_t row = session_admin_row(c, domain)) {
        for (const char* column : {"email", "phone", "adr"}) {
            put_json_name(out, column, first);
            put_json_string(out, tables::admins.get(row, shared_string(column)));
        }
    }
    put_json_name(out, "email_global", first);
    put_json_string(out, read_setting_value(setting_email_global));
    put_json_name(out, "spam_provider", first);
    put_json_string(out, read_setting_value(setting_spam_provider));
    out += '}';
    answer_json(c, out);
}

void post_domain_settings(http_request& c, int32_t domain, const shared_string& body)
{
    const json_value request(body);
    if (request.type != json_object) {
        answer_json(c, shared_string("{}"));
        return;
    }
    table& domains = tables::domains;
    // The domain's calls leave by its own dial plans or a global one, never
    // by another domain's (and so its trunks): such a request writes
    // nothing.
    const auto plan = request.object.find(std::string_view("default_dialplan"));
    // The value already stored passes without the ownership check, as does an empty one, so a
    // client may send back what GET gave it. The test stands before the loop because a refusal has
    // to come before the first set.
    if (plan != request.object.end() && plan->second.type == json_string && !plan->second.string.empty() &&
        !plan->second.string.equals(domains.get(domain, shared_string("default_dialplan"))) &&
        !dial_plan_of_domain(plan->second.string, domain)) {
        if (server_log_on(log_category_webserver, domain, 4)) {
            shared_string line;
            format_text(line, "Domain %s: dial plan %s is not of the domain", 2, format_arg_string(domain_name(domain)),
                        format_arg_string(plan->second.string));
            server_log(log_category_webserver, domain, 4, line);
        }
        send_permission_denied(c);
        return;
    }
    const bool system_admin = is_system_admin(c);
    bool normalize = false;
    bool pickups = false;
    for (const auto& [name, member] : request.object) {
        // A member that is no string counts as empty: {"ani":5} stores the same value as
        // {"ani":""}.
        const shared_string value = member.type == json_string ? member.string : shared_string();
        const std::string_view n = view_of(name);
        // Names that are no column, and system-only ones from a domain administrator, are passed
        // over without an error; the comparisons below still see them.
        if (domains.column_index(name) >= 0 && (system_admin || !system_only_column(n))) {
            domains.set(domain, name, value, false, false);
            if (n == "country_code" || n == "area_code")
                normalize = true;
            else if (n == "pickups")
                pickups = true;
            else if (n == "e911_ani" || n == "ani")
                accounts_neighbours.jsEaniChange(domain, 0, value, n == "e911_ani");
        }
        // This branch and the log_level one act on what the row holds after the step above, not on
        // the text of the request.
        if (n == "uhll_adr") {
            const shared_string adr = domains.get(domain, shared_string("uhll_adr"));
            if (adr.empty())
                pms_disconnect(domain);
            else
                pms_connect(domain, adr, domains.get(domain, shared_string("uhll_dmm")),
                            domains.get(domain, shared_string("uhll_type")));
        } else if (n == "log_level") {
            set_domain_log_levels(domain, domains.get(domain, shared_string("log_level")));
        } else if (n == "email" || n == "phone" || n == "adr" || n == "password") {
            if (const int32_t row = session_admin_row(c, domain))
                tables::admins.set(row, name, value, true, false);
        }
    }
    domains.write_row(domain, false);
    // Both follow-ups run once after the loop, however many members asked for them: with
    // country_code and area_code in one request, the numbers are normalized a single time with
    // both new values in place.
    if (normalize)
        normalize_domain_numbers(domain, true);
    if (pickups)
        update_domain_pickup_states(domain);
    answer_json(c, shared_string("{}"));
}

} // namespace

void rest_domain_settings(http_request& c, int32_t domain, const shared_string& method, const shared_string& body)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        get_domain_settings(c, domain);
    else if (method.equals("POST") || method.equals("PUT"))
        post_domain_settings(c, domain, body);
    else
        send_unsupported_call(c, "REST: Unsupported call for domain settings");
}

} // namespace pbx
