#include "rest/domain/button_templates_resource.h"

#include <string>

#include "accounts/account_accessors.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "prov/buttons/phone_buttons.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

bool btmpl_of_domain(int32_t id, int32_t domain)
{
    return id > 0 && tables::btmpl.exists(id) && tables::btmpl.get(id, shared_string("domain")).to_int() == domain;
}

void btmpl_phone_buttons(http_request& c, int32_t domain, const shared_string& mac, const shared_string& id,
                         const shared_string& user)
{
    const int32_t phone = tables::macs.find(shared_string("adr"), mac);
    if (phone > 0 && tables::macs.get(phone, shared_string("domain")).to_int() != domain && !is_system_admin(c)) {
        answer_json(c, shared_string("false"));
        return;
    }
    shared_string out;
    get_buttons_json(out, domain, find_account(domain, user), id.to_int(), mac);
    answer_json(c, out);
}

void btmpl_one(http_request& c, int32_t id)
{
    std::string out = "{\"id\":" + std::to_string(id) + ",\"name\":";
    put_json_string(out, tables::btmpl.get(id, shared_string("name")));
    out += ",\"buttons\":";
    put_json_string(out, tables::btmpl.get(id, shared_string("buttons")));
    out += '}';
    answer_json(c, out);
}

void btmpl_list(http_request& c, int32_t domain)
{
    const table& templates = tables::btmpl;
    const resultset rows = templates.list(shared_string("domain"), shared_string(domain));
    std::string out = "[";
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        if (out.size() > 1)
            out += ',';
        out += "{\"id\":" + std::to_string(*it);
        for (const char* column : {"name", "models", "defaults", "buttons"}) {
            out += ",\"";
            out += column;
            out += "\":";
            put_json_string(out, templates.get(*it, shared_string(column)));
        }
        out += '}';
    }
    out += ']';
    answer_json(c, out);
}

void btmpl_get(http_request& c, int32_t domain, const shared_string& query)
{
    shared_string id, mac, user, vendor, model;
    get_form_field(query, "id", id);
    get_form_field(query, "mac", mac);
    get_form_field(query, "user", user);
    get_form_field(query, "vendor", vendor);
    get_form_field(query, "model", model);
    if (!mac.empty() && !id.empty()) {
        btmpl_phone_buttons(c, domain, mac, id, user);
    } else if (!vendor.empty() && !model.empty()) {
        answer_json(c, rest_hooks.jsGetButtons ? rest_hooks.jsGetButtons(vendor, model) : shared_string());
    } else if (id.equals("all")) {
        answer_json(c, rest_hooks.jsGetVendorAndModels ? rest_hooks.jsGetVendorAndModels() : shared_string());
    } else if (btmpl_of_domain(id.to_int(), domain)) {
        btmpl_one(c, id.to_int());
    } else {
        btmpl_list(c, domain);
    }
}

void btmpl_hand_over(int32_t domain, int32_t id, const shared_string& buttons, const shared_string& defaults)
{
    if (db_neighbours.set_button_template)
        db_neighbours.set_button_template(id, buttons);
    if (db_neighbours.set_default_buttons)
        db_neighbours.set_default_buttons(domain, id, defaults);
}

void btmpl_post(http_request& c, int32_t domain, const shared_string& body, const shared_string& query)
{
    shared_string id_text;
    get_form_field(query, "id", id_text);
    int32_t id = id_text.to_int();
    const json_value request(body);
    const shared_string name = request.get_string("name");
    const shared_string models = request.get_string("models");
    const shared_string buttons = request.get_string("buttons");
    const shared_string defaults = request.get_string("defaults");
    table& templates = tables::btmpl;
    const bool complete = !name.empty() && !buttons.empty();
    if (btmpl_of_domain(id, domain) && !complete) {
        templates.remove(id);
        btmpl_hand_over(domain, id, shared_string(), shared_string());
    } else if (complete) {
        if (!btmpl_of_domain(id, domain)) {
            id = templates.create(false);
            templates.set(id, shared_string("domain"), shared_string(domain), false, false);
        }
        templates.set(id, shared_string("name"), name, false, false);
        templates.set(id, shared_string("models"), models, false, false);
        templates.set(id, shared_string("defaults"), defaults, false, false);
        templates.set(id, shared_string("buttons"), buttons, true, false);
        btmpl_hand_over(domain, id, buttons, defaults);
    }
    answer_json(c, shared_string(id));
}

} // namespace

void rest_domain_button_templates(http_request& c, int32_t domain, const shared_string& method,
                                  const shared_string& body, const shared_string& query)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        btmpl_get(c, domain, query);
    else if (method.equals("POST"))
        btmpl_post(c, domain, body, query);
    else
        send_unsupported_call(c, "REST: Unsupported call for domain button templates");
}

} // namespace pbx
