#include "rest/domain/dialplan_resources.h"

#include <set>
#include <string>

#include "accounts/domains.h"
#include "call/call_timers.h"
#include "call/dialplan/phone_dialplans.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/server_log.h"

namespace pbx {

namespace {

constexpr int dialplan_dom_admin_setting = 206; // dp_dom_admin
constexpr const char* dialplan_unsupported = "REST: Unsupported call for domain settings";
constexpr const char* dialplan_edit_unsupported = "REST: Unsupported call for domain userlist";

// System administrators always; the domain's administrators unless
// dp_dom_admin is "false".
bool dialplan_editor(http_request& c, int32_t domain)
{
    if (read_setting_value(dialplan_dom_admin_setting).equals("false"))
        return is_system_admin(c);
    return is_domain_admin(c, domain);
}

void dialplan_area_list(http_request& c)
{
    string_vector areas;
    list_area_codes(areas);
    std::string out = "[";
    for (size_t i = 0; i < areas.size(); ++i) {
        if (i > 0)
            out += ',';
        out.append(areas[i].data(), size_t(areas[i].length()));
    }
    out += ']';
    answer_json(c, out);
}

void dialplan_list(http_request& c, int32_t domain)
{
    table& plans = tables::dial_plan;
    const resultset own = plans.list(shared_string("domain"), shared_string(domain));
    const resultset global = plans.list(shared_string("global"), shared_string("true"));
    const resultset all = resultset::union_of(own, global);
    const shared_string name("name"), domain_column("domain");
    std::string out = "[";
    for (resultset::iterator it = all.begin(); *it > 0; it.next()) {
        const int32_t plan = *it;
        const bool is_global = global.find(plan) != global.end();
        if (out.size() > 1)
            out += ',';
        out += "{\"name\":";
        put_json_string(out, plans.get(plan, name));
        out += ",\"value\":\"" + std::to_string(plan) + "\"";
        out += is_global ? ",\"global\":true" : ",\"global\":false";
        out += plans.get(plan, domain_column).to_int() == domain ? ",\"local\":true" : ",\"local\":false";
        out += is_global ? ",\"indomain\":true" : ",\"indomain\":false";
        out += dial_plan_usage_text(plan).empty() ? ",\"inuse\":false}" : ",\"inuse\":true}";
    }
    out += ']';
    answer_json(c, out);
}

void dialplan_create(http_request& c, int32_t domain, const shared_string& body)
{
    const json_value request(body);
    const shared_string name = request.get_string("name");
    table& plans = tables::dial_plan;
    if (name.empty() || plans.find2(shared_string("domain"), shared_string(domain), shared_string("name"), name) > 0) {
        send_unsupported_call(c, dialplan_unsupported);
        return;
    }
    const int32_t plan = plans.create(false);
    plans.set(plan, shared_string("domain"), shared_string(domain), false, false);
    plans.set(plan, shared_string("name"), name, true, false);
    answer_json(c, shared_string(plan));
}

void dialplan_delete(http_request& c, int32_t domain, const shared_string& query)
{
    shared_string id_text;
    get_form_field(query, "id", id_text);
    const int32_t plan = id_text.to_int();
    table& plans = tables::dial_plan;
    const bool own = plan > 0 && plans.exists(plan) && plans.get(plan, shared_string("domain")).to_int() == domain;
    const bool global_by_system = plan > 0 && plans.exists(plan) &&
                                  plans.get(plan, shared_string("global")).equals("true") && is_system_admin(c);
    if (!own && !global_by_system) {
        send_unsupported_call(c, dialplan_unsupported);
        return;
    }
    const shared_string usage = dial_plan_usage_text(plan);
    if (usage.empty()) {
        delete_dial_plan(plan);
        answer_json(c, shared_string("true"));
        return;
    }
    if (server_log_on(log_category_webserver, domain, 1)) {
        shared_string line;
        format_text(line, "REST: Cannot delete dial plan because it is still in use: %s", 1,
                    format_arg_string(usage));
        server_log(log_category_webserver, domain, 1, line);
    }
    answer_json(c, shared_string("false"));
}

// ---- edit_dialplan ----

void dialplan_get_one(http_request& c, int32_t plan)
{
    const table& plans = tables::dial_plan;
    std::string out = "{\"name\":";
    put_json_string(out, plans.get(plan, shared_string("name")));
    out += plans.get(plan, shared_string("global")).equals("true") ? ",\"global\":true" : ",\"global\":false";
    out += ",\"glob\":";
    put_json_string(out, plans.get(plan, shared_string("glob")));
    out += plans.get(plan, shared_string("dnc")).equals("false") ? ",\"dnc\":false" : ",\"dnc\":true";
    out += ",\"dps\":[";
    const table& entries = tables::dial_plan_entry;
    const resultset rows = entries.list(shared_string("id"), shared_string(plan));
    bool first_entry = true;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        if (!first_entry)
            out += ',';
        first_entry = false;
        out += "{\"id\":\"" + std::to_string(*it) + "\"";
        for (const char* column : {"preference", "trunk", "pattern", "replacement", "cmc", "sf", "dis"}) {
            out += ",\"";
            out += column;
            out += "\":";
            put_json_string(out, entries.get(*it, shared_string(column)));
        }
        out += '}';
    }
    out += "]}";
    answer_json(c, out);
}

// An entry may send calls nowhere, to a trunk of the domain or to a global
// trunk; never to another tenant's private trunk.
bool dialplan_trunk_usable(int32_t domain, const shared_string& trunk)
{
    if (trunk.empty())
        return true;
    const int32_t id = trunk.to_int();
    const table& trunks = tables::trunks;
    if (id <= 0 || !trunks.exists(id))
        return false;
    return trunks.get(id, shared_string("domain")).to_int() == domain ||
           trunks.get(id, shared_string("global")).equals("true");
}

void dialplan_replace(http_request& c, int32_t domain, int32_t plan, const json_value& request)
{
    table& plans = tables::dial_plan;
    if (request.type == json_object) {
        for (const char* name : {"name", "glob"}) {
            const auto it = request.object.find(shared_string(name));
            if (it != request.object.end() && it->second.type == json_string)
                plans.set(plan, shared_string(name), it->second.string, true, false);
        }
        for (const char* name : {"global", "dnc"}) {
            const auto it = request.object.find(shared_string(name));
            if (it == request.object.end() || it->second.type != json_boolean)
                continue;
            if (std::string_view(name) == "global" && !is_system_admin(c))
                continue;
            plans.set(plan, shared_string(name), shared_string(it->second.boolean ? "true" : "false"), true, false);
        }
    }
    table& entries = tables::dial_plan_entry;
    const resultset current = entries.list(shared_string("id"), shared_string(plan));
    std::set<int32_t> left;
    for (resultset::iterator it = current.begin(); *it > 0; it.next())
        left.insert(*it);
    const json_value& dps = request.get_array("dps");
    for (const json_value& element : dps.array) {
        const int32_t id = element.get_string("id").to_int();
        const shared_string trunk = element.get_string("trunk");
        if (!dialplan_trunk_usable(domain, trunk))
            continue;
        int32_t row = 0;
        if (id > 0 && left.erase(id) > 0) {
            row = id;
        } else {
            row = entries.create(false);
            entries.set(row, shared_string("id"), shared_string(plan), false, false);
        }
        entries.set(row, shared_string("preference"), element.get_string("preference"), false, false);
        entries.set(row, shared_string("trunk"), trunk, false, false);
        for (const char* column : {"pattern", "replacement", "cmc", "sf"})
            entries.set(row, shared_string(column), element.get_string(column), false, false);
        entries.set(row, shared_string("dis"), element.get_string("dis"), true, false);
    }
    for (const int32_t row : left)
        entries.remove(row);
    answer_json(c, shared_string("true"));
}

} // namespace

void rest_domain_dialplans(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                           const shared_string& query)
{
    if (method.equals("GET")) {
        if (!is_domain_admin(c, domain)) {
            send_permission_denied(c);
            return;
        }
        shared_string area;
        get_form_field(query, "area", area);
        if (area.equals("true"))
            dialplan_area_list(c);
        else
            dialplan_list(c, domain);
        return;
    }
    if (!dialplan_editor(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("POST") || method.equals("PUT"))
        dialplan_create(c, domain, body);
    else if (method.equals("DELETE"))
        dialplan_delete(c, domain, query);
    else
        send_unsupported_call(c, dialplan_unsupported);
}

void rest_domain_edit_dialplan(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& body, const shared_string& query)
{
    const bool read = method.equals("GET");
    const bool write = method.equals("POST") || method.equals("PUT");
    if (!(write ? dialplan_editor(c, domain) : is_domain_admin(c, domain))) {
        send_permission_denied(c);
        return;
    }
    shared_string id_text;
    get_form_field(query, "dialplan", id_text);
    const int32_t plan = id_text.to_int();
    const bool own = plan > 0 && tables::dial_plan.exists(plan) &&
                     tables::dial_plan.get(plan, shared_string("domain")).to_int() == domain;
    if (!own || !(read || write)) {
        send_unsupported_call(c, dialplan_edit_unsupported);
        return;
    }
    if (read)
        dialplan_get_one(c, plan);
    else
        dialplan_replace(c, domain, plan, json_value(body));
}

} // namespace pbx
