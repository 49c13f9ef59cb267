#include "rest/resources/parameter_resources.h"

#include "accounts/account_accessors.h"
#include "core/json_value.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "prov/rules/pnp_rules.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr const char* prm_unsupported = "REST: Unsupported call for admins";

// Where a level keeps its rows: the pairs that select them besides "name".
struct prm_level {
    // The system level selects by an empty domain only; the user level by
    // its account alone, whatever the row's domain says.
    const char* column1;
    shared_string value1;
    const char* column2; // null: one column only
    shared_string value2;
    // What a new row gets besides its name and value.
    shared_string new_domain;
    shared_string new_user;
};

int32_t prm_find(const prm_level& level, const shared_string& name)
{
    if (!level.column2)
        return tables::pnp_parms.find2(level.column1, level.value1, "name", name);
    return tables::pnp_parms.find3(level.column1, level.value1, level.column2, level.value2, "name", name);
}

// The value of the first row with the pairs and the name; false when there
// is none.
bool prm_row_value(const char* column1, const shared_string& value1, const char* column2,
                   const shared_string& value2, const shared_string& name, shared_string& value)
{
    const int32_t row = tables::pnp_parms.find3(column1, value1, column2, value2, "name", name);
    if (row <= 0)
        return false;
    value = tables::pnp_parms.get(row, "value");
    return true;
}

void prm_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

// inherited(name, definition) gives the "default" of an entry; a row at
// the level is an override whenever it exists, unless system_rule asks
// for a difference from the definition's default.
template <class Inherited>
void prm_get(http_request& c, const prm_level& level, bool system_rule, Inherited inherited)
{
    string_vector entries;
    for (const auto& [name, definition] : pnp_parameter_definitions) {
        const int32_t row = prm_find(level, name);
        const shared_string value = row > 0 ? tables::pnp_parms.get(row, "value") : shared_string();
        const bool override = row > 0 && (!system_rule || value.not_equals(definition.value));
        shared_string entry;
        json_members(entry)
            .text("name", name)
            .boolean("override", override)
            .text("value", value)
            .boolean("textarea", definition.textarea)
            .text("display", definition.display)
            .text("vendor", definition.vendor)
            .text("default", inherited(name, definition))
            .close();
        entries.push_back(entry);
    }
    prm_answer(c, json_array_of(entries));
}

void prm_post(http_request& c, const prm_level& level, const shared_string& body)
{
    const json_value request(body);
    const shared_string name = request.get_string("name");
    shared_string value = request.get_string("value");
    const auto definition = pnp_parameter_definitions.find(name);
    if (definition != pnp_parameter_definitions.end() && !definition->second.textarea)
        value = value.trim_set(" \t\r\n");
    table& rows = tables::pnp_parms;
    if (value.empty()) {
        if (!level.column2)
            rows.remove_where2(level.column1, level.value1, "name", name);
        else
            rows.remove_where3(level.column1, level.value1, level.column2, level.value2, "name", name);
    } else {
        int32_t row = prm_find(level, name);
        if (row <= 0) {
            row = rows.create(false);
            if (!level.new_domain.empty())
                rows.set(row, "domain", level.new_domain, false, false);
            if (!level.new_user.empty())
                rows.set(row, "user", level.new_user, false, false);
            rows.set(row, "name", name, false, false);
        }
        rows.set(row, "value", value, true, false);
    }
    prm_answer(c, "true");
}

void prm_delete(http_request& c, const prm_level& level, const shared_string& query)
{
    shared_string name;
    get_form_field(query, "name", name);
    const int32_t row = prm_find(level, name);
    if (row <= 0) {
        send_unsupported_call(c, prm_unsupported);
        return;
    }
    tables::pnp_parms.remove(row);
    prm_answer(c, "true");
}

} // namespace

void rest_system_parameters(http_request& c, const shared_string& method, const shared_string& body)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    const prm_level level{"domain", shared_string(), nullptr, shared_string(), shared_string(), shared_string()};
    if (method.equals("GET"))
        prm_get(c, level, true, [](const shared_string&, const pnp_parameter_definition& d) { return d.value; });
    else if (method.equals("POST"))
        prm_post(c, level, body);
    else
        send_unsupported_call(c, prm_unsupported);
}

void rest_domain_parameters(http_request& c, int32_t domain, const shared_string& method,
                            const shared_string& body, const shared_string& query)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    const shared_string id(domain);
    const prm_level level{"domain", id, "user", shared_string(), id, shared_string()};
    if (method.equals("GET")) {
        prm_get(c, level, false, [](const shared_string& name, const pnp_parameter_definition& d) {
            const int32_t system = tables::pnp_parms.find2("domain", shared_string(), "name", name);
            return system > 0 ? tables::pnp_parms.get(system, "value") : d.value;
        });
    } else if (method.equals("POST")) {
        prm_post(c, level, body);
    } else if (method.equals("DELETE")) {
        prm_delete(c, level, query);
    } else {
        send_unsupported_call(c, prm_unsupported);
    }
}

void rest_user_parameters(http_request& c, int32_t account, const shared_string& method,
                          const shared_string& body, const shared_string& query)
{
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    const shared_string domain(account_domain(account));
    const prm_level level{"user", shared_string(account), nullptr, shared_string(), domain, shared_string(account)};
    if (method.equals("GET")) {
        prm_get(c, level, false, [&domain](const shared_string& name, const pnp_parameter_definition& d) {
            shared_string value;
            if (prm_row_value("user", shared_string(), "domain", domain, name, value) ||
                prm_row_value("user", shared_string(), "domain", shared_string(), name, value))
                return value;
            return d.value;
        });
    } else if (method.equals("POST")) {
        prm_post(c, level, body);
    } else if (method.equals("DELETE")) {
        prm_delete(c, level, query);
    } else {
        send_unsupported_call(c, prm_unsupported);
    }
}

} // namespace pbx
