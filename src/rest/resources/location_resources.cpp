#include "rest/resources/location_resources.h"

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/resources/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr const char* loc_unsupported = "REST: Unsupported call for domain admins";

constexpr const char* loc_columns[] = {"name", "comment", "street",  "apartment", "city",
                                       "state", "zip",     "country", "latitude",  "longitude"};

constexpr const char* loc_actionurl_columns[] = {
    "acturl_call",        "acturl_wakeupcall", "acturl_clearwakeup", "acturl_missedwakeup",
    "acturl_dnd",         "acturl_cleardnd",   "acturl_roomcleaned", "acturl_emergency",
    "acturl_newcall",     "acturl_connect",    "acturl_mailbox",     "notification_url"};

void loc_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

void loc_changed(int32_t domain, const char* operation, int32_t id)
{
    if (accounts_neighbours.jsLocationChange)
        accounts_neighbours.jsLocationChange(domain, operation, id);
}

// Whether the row is a location of the domain.
bool loc_of_domain(int32_t row, int32_t domain)
{
    return row > 0 && tables::locations.exists(row) && tables::locations.get(row, "domain").to_int() == domain;
}

void loc_list(http_request& c, int32_t domain)
{
    const table& locations = tables::locations;
    const shared_string default_location = tables::domains.get(domain, "default_location");
    shared_string out("[");
    for (int32_t row = locations.find("domain", shared_string(domain)); row > 0;
         row = locations.next_same(row, "domain")) {
        const shared_string id(row);
        shared_string user;
        if (tables::users.count("location", id) == 1)
            user = account_name(tables::users.find("location", id));
        shared_string element;
        json_members members(element);
        members.text("id", id).text("name", locations.get(row, "name")).text("user", user);
        for (int i = 1; i < 10; ++i)
            members.text(loc_columns[i], locations.get(row, loc_columns[i]));
        members.number("timestamp", int64_t(locations.get(row, "timestamp").to_unsigned()))
            .boolean("active", default_location.equals(id));
        members.close();
        if (out.length() > 1)
            out.append(",");
        out.append(element);
    }
    out.append("]");
    loc_answer(c, out);
}

// POST: false when refused (before anything is written).
bool loc_store(int32_t domain, const shared_string& body, const shared_string& query)
{
    const json_value request(body);
    if (request.type != json_object)
        return false;
    shared_string id;
    get_form_field(query, "id", id);
    table& locations = tables::locations;
    int32_t row = 0;
    if (!id.empty()) {
        row = id.to_int();
        if (!id.equals(shared_string(row)) || !loc_of_domain(row, domain))
            return false;
    } else {
        row = locations.create(false);
        locations.set(row, "domain", shared_string(domain), false, false);
    }
    for (const char* column : loc_columns) {
        const auto member = request.object.find(std::string_view(column));
        if (member != request.object.end() && member->second.type == json_string)
            locations.set(row, column, member->second.string, false, false);
    }
    const auto user = request.object.find(std::string_view("user"));
    if (user != request.object.end() && user->second.type == json_string) {
        const int32_t account = find_account(domain, user->second.string);
        if (account > 0)
            tables::users.set(account, "location", shared_string(row), true, true);
    }
    locations.set(row, "timestamp", shared_string(int64_t(time_ms::now().seconds())), true, true);
    if (request.get_string("active").equals("true"))
        tables::domains.set(domain, "default_location", shared_string(row), true, true);
    loc_changed(domain, "add", row);
    return true;
}

bool loc_delete(int32_t domain, const shared_string& query)
{
    shared_string id;
    get_form_field(query, "id", id);
    const int32_t row = id.to_int();
    if (id.empty() || !id.equals(shared_string(row)) || !loc_of_domain(row, domain))
        return false;
    loc_changed(domain, "delete", row);
    tables::locations.remove(row);
    // Nothing keeps pointing at the removed row.
    const shared_string stale(row);
    const resultset holders = tables::users.list("location", stale);
    for (resultset::iterator it = holders.begin(); *it > 0; it.next())
        tables::users.set(*it, "location", shared_string(), true, true);
    if (tables::domains.get(domain, "default_location").equals(stale))
        tables::domains.set(domain, "default_location", shared_string(), true, true);
    return true;
}

void loc_extension_view(http_request& c, int32_t domain)
{
    const table& locations = tables::locations;
    const shared_string id(domain);
    shared_string options;
    const resultset rows = locations.list("domain", id);
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        shared_string option;
        format_text(option, "%s{\"id\":%j,\"name\":%j}", 3, format_arg_text(options.empty() ? "" : ","),
                    format_arg_string(shared_string(*it)), format_arg_string(locations.get(*it, "name")));
        options.append(option);
    }
    const shared_string default_location = tables::domains.get(domain, "default_location");
    shared_string out("[");
    const resultset extensions = tables::users.list2("domain", id, "type", "extensions");
    for (resultset::iterator it = extensions.begin(); *it > 0; it.next()) {
        shared_string location = tables::users.get(*it, "location");
        if (location.empty() || location.equals("0"))
            location = default_location;
        const int32_t row = location.to_int();
        shared_string element;
        json_members members(element);
        shared_string option_list("[");
        option_list.append(options);
        option_list.append("]");
        members.text("user", account_name(*it)).raw("options", option_list);
        members.text("locid", location).text("locname", locations.get(row, "name"));
        for (const char* column : {"comment", "street", "apartment", "city", "state", "country", "latitude",
                                   "longitude"})
            members.text(column, locations.get(row, column));
        members.number("timestamp", int64_t(locations.get(row, "timestamp").to_unsigned()));
        members.close();
        if (out.length() > 1)
            out.append(",");
        out.append(element);
    }
    out.append("]");
    loc_answer(c, out);
}

// POST/PUT on the extension view; false when refused.
bool loc_assign(http_request& c, int32_t domain, const shared_string& body)
{
    const json_value request(body);
    const shared_string user = request.get_string("user");
    const shared_string loc = request.get_string("loc");
    const int32_t alias = user.empty() ? 0 : tables::user_alias.find2("domain", shared_string(domain), "name", user);
    const int32_t account = alias > 0 ? tables::user_alias.get(alias, "user").to_int() : 0;
    if (account <= 0 || !tables::users.exists(account))
        return false;
    // Only a location of the domain, or none.
    if (!loc.empty() && !loc.equals("0") && !(loc.equals(shared_string(loc.to_int())) && loc_of_domain(loc.to_int(), domain)))
        return false;
    tables::users.set(account, "location", loc, true, true);
    loc_answer(c, "{}");
    loc_changed(domain, "assign", account);
    return true;
}

void loc_actionurl_list(http_request& c, int32_t domain)
{
    shared_string settings;
    if (tables::domains.exists(domain)) {
        for (const char* column : loc_actionurl_columns) {
            shared_string element;
            format_text(element, "%s{\"name\":\"%s\",\"value\":%j}", 3, format_arg_text(settings.empty() ? "" : ","),
                        format_arg_text(column), format_arg_string(tables::domains.get(domain, column)));
            settings.append(element);
        }
    }
    shared_string out;
    loc_answer(c, format_text(out, "{\"table\":\"domains\",\"settings\":[%s]}", 1, format_arg_string(settings)));
}

bool loc_is_actionurl_column(const shared_string& name)
{
    for (const char* column : loc_actionurl_columns)
        if (name.equals(column))
            return true;
    return false;
}

void loc_actionurl_store(int32_t domain, const shared_string& body)
{
    const json_value request(body);
    if (request.type != json_object || !request.get_string("table").equals("domains") ||
        !tables::domains.exists(domain))
        return;
    for (const json_value& element : request.get_array("settings").array) {
        const shared_string name = element.get_string("name");
        // Only the action URLs: the domain's limits and the like stay with
        // the system administrators.
        if (name.empty() || !loc_is_actionurl_column(name))
            continue;
        tables::domains.set(domain, name, element.get_string("value"), true, true);
    }
}

} // namespace

void rest_domain_locations(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                           const shared_string& query)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        loc_list(c, domain);
    } else if (method.equals("POST") && loc_store(domain, body, query)) {
        loc_answer(c, "true");
    } else if (method.equals("DELETE") && loc_delete(domain, query)) {
        loc_answer(c, "true");
    } else {
        send_unsupported_call(c, loc_unsupported, domain);
    }
}

void rest_domain_location(http_request& c, int32_t domain, const shared_string& method, const shared_string& body)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        loc_extension_view(c, domain);
    else if (!((method.equals("POST") || method.equals("PUT")) && loc_assign(c, domain, body)))
        send_unsupported_call(c, loc_unsupported, domain);
}

void rest_system_location(http_request& c, const shared_string& method, const shared_string& query)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    shared_string sync;
    get_form_field(query, "sync", sync);
    if (!method.equals("GET") || sync.empty()) {
        send_unsupported_call(c, "REST: Unsupported call for system admins", 0);
        return;
    }
    if (rest_resources_hooks.jsSyncEani)
        rest_resources_hooks.jsSyncEani();
    loc_answer(c, "true");
}

void rest_domain_actionurl_settings(http_request& c, int32_t domain, const shared_string& method,
                                    const shared_string& body)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        loc_actionurl_list(c, domain);
    } else if (method.equals("POST") || method.equals("PUT")) {
        loc_actionurl_store(domain, body);
        loc_answer(c, "{}");
    } else {
        send_unsupported_call(c, loc_unsupported, domain);
    }
}

} // namespace pbx
