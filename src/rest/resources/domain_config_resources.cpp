#include "rest/resources/domain_config_resources.h"

#include <set>

#include "accounts/domain_maintenance.h"
#include "accounts/domains.h"
#include "accounts/password_rules.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace pbx {

const char* const domain_config_keys[33] = {
    "country_code",  "max_extensions",  "max_attendants",    "max_callingcards", "max_hunts",
    "max_hoots",     "max_srvflags",    "max_ivrnodes",      "max_alerts",       "max_acds",
    "max_conferences", "max_colines",   "max_calls",         "max_trunk_calls",  "max_trunk_notify",
    "max_call_duration", "max_regs",    "parm1",             "parm2",            "parm3",
    "billing_start", "bill_customer",   "bill_admin",        "bill_data",        "bill_plan",
    "voice2text",    "spamreject",      "sms_enabled",       "rec_enabled",      "lastdigits",
    "cdr_keep",      "rec_keep",        "visible",
};

namespace {

constexpr const char* dcf_unsupported = "REST: Unsupported call for domain admins";
constexpr int dcf_setting_voice2text_key = 367;
constexpr int dcf_setting_voice2text_default = 368;

void dcf_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

shared_string dcf_word(const shared_string& word)
{
    shared_string out;
    return format_text(out, "%j", 1, format_arg_string(word));
}

// {"name","email","phone","adr"} of an "admins" row.
shared_string dcf_admin_record(int32_t row)
{
    const table& admins = tables::admins;
    shared_string out;
    json_members(out)
        .text("name", admins.get(row, "name"))
        .text("email", admins.get(row, "email"))
        .text("phone", admins.get(row, "phone"))
        .text("adr", admins.get(row, "adr"))
        .close();
    return out;
}

// The rows of table whose "domain" is the domain, in row order.
template <class Visit>
void dcf_each_row(const table& rows, int32_t domain, Visit visit)
{
    for (int32_t row = rows.find("domain", shared_string(domain)); row > 0; row = rows.next_same(row, "domain"))
        visit(row);
}

std::set<shared_string> dcf_admin_names(int32_t domain)
{
    std::set<shared_string> names;
    dcf_each_row(tables::admins, domain, [&names](int32_t row) { names.insert(tables::admins.get(row, "name")); });
    return names;
}

// An administrator's password as a request gives it: present when the
// member is a JSON string, even an empty one.
bool dcf_password_of(const json_value& admin, shared_string& password)
{
    if (admin.type != json_object)
        return false;
    const auto member = admin.object.find(std::string_view("password"));
    if (member == admin.object.end() || member->second.type != json_string)
        return false;
    password = member->second.string;
    return true;
}

// A password an administrator may get: never empty, and strong enough for
// the system's policy.
bool dcf_password_acceptable(const shared_string& password)
{
    return !password.empty() && password_strength(password);
}

// Stores phone, adr and email, writing the row with the last.
void dcf_store_contact(int32_t row, const json_value& admin)
{
    table& admins = tables::admins;
    admins.set(row, "phone", admin.get_string("phone"), false, false);
    admins.set(row, "adr", admin.get_string("adr"), false, false);
    admins.set(row, "email", admin.get_string("email"), true, false);
}

void dcf_get(http_request& c, int32_t domain)
{
    string_vector admins, aliases;
    dcf_each_row(tables::admins, domain, [&admins](int32_t row) { admins.push_back(dcf_admin_record(row)); });
    dcf_each_row(tables::domain_alias, domain,
                 [&aliases](int32_t row) { aliases.push_back(dcf_word(tables::domain_alias.get(row, "name"))); });
    const table& domains = tables::domains;
    shared_string out;
    json_members answer(out);
    answer.text("primary", domains.get(domain, "name"))
        .raw("alias", json_array_of(aliases))
        .raw("admins", json_array_of(admins));
    for (const char* key : domain_config_keys) {
        shared_string value = domains.get(domain, key);
        if (shared_string(key).equals("voice2text")) {
            if (ctrl_read_registry(dcf_setting_voice2text_key).empty())
                value = "false";
            else if (value.empty())
                value = ctrl_read_registry(dcf_setting_voice2text_default);
        }
        answer.text(key, value);
    }
    answer.close();
    dcf_answer(c, out);
}

void dcf_replace_admins(int32_t domain, const json_value& list)
{
    table& admins = tables::admins;
    const shared_string id(domain);
    std::set<shared_string> remaining = dcf_admin_names(domain);
    for (const json_value& element : list.array) {
        const shared_string name = element.get_string("name");
        if (name.empty())
            continue;
        shared_string password;
        const bool has_password = dcf_password_of(element, password);
        if (remaining.erase(name)) {
            const int32_t row = admins.find2("domain", id, "name", name);
            if (row <= 0)
                continue;
            if (has_password && dcf_password_acceptable(password))
                admins.set(row, "password", password, false, false);
            dcf_store_contact(row, element);
        } else if (has_password && dcf_password_acceptable(password)) {
            const int32_t row = admins.create(false);
            admins.set(row, "domain", id, false, false);
            admins.set(row, "name", name, false, false);
            admins.set(row, "password", password, false, false);
            dcf_store_contact(row, element);
        }
    }
    for (const shared_string& name : remaining)
        admins.remove_where2("domain", id, "name", name);
}

void dcf_post(http_request& c, int32_t domain, const shared_string& body)
{
    const json_value request(body);
    shared_string result("ok");
    const bool object = request.type == json_object;
    if (object) {
        const json_value& alias = request.get_array("alias");
        if (alias.type == json_array) {
            string_vector names;
            for (const json_value& element : alias.array)
                if (element.type == json_string)
                    names.push_back(element.string);
            result = set_domain_aliases(domain, names);
        }
    }
    if (object && result.equals("ok")) {
        table& domains = tables::domains;
        bool country_stored = false;
        for (const char* key : domain_config_keys) {
            const auto member = request.object.find(std::string_view(key));
            if (member == request.object.end() || member->second.type != json_string)
                continue;
            domains.set(domain, key, member->second.string, false, false);
            country_stored = country_stored || shared_string(key).equals("country_code");
        }
        if (country_stored)
            normalize_domain_numbers(domain, true);
        const json_value& admins = request.get_array("admins");
        if (admins.type == json_array)
            dcf_replace_admins(domain, admins);
        domains.write_row(domain, false);
    }
    dcf_answer(c, dcf_word(result));
}

// The administrator name of a domain administrator's web session: its
// login name "[name@domain]" up to the "@", without the "[".
shared_string dcf_session_admin(http_request& c)
{
    const shared_string login = c.get_session().get("login_name");
    const int at = login.find("@");
    if (at < 1)
        return shared_string();
    return login.substr(1, at - 1);
}

void dcf_admin_get(http_request& c, int32_t domain)
{
    const shared_string name = dcf_session_admin(c);
    shared_string record("{}");
    if (!name.empty()) {
        dcf_each_row(tables::admins, domain, [&](int32_t row) {
            if (tables::admins.get(row, "name").equals(name))
                record = dcf_admin_record(row);
        });
    }
    shared_string out;
    dcf_answer(c, format_text(out, "{\"admin\":%s}", 1, format_arg_string(record)));
}

void dcf_admin_post(http_request& c, int32_t domain, const shared_string& body)
{
    const json_value request(body);
    shared_string result;
    const json_value& admin = request.type == json_object ? request.get_object("admin") : request;
    if (request.type == json_object && admin.type == json_object) {
        const shared_string name = admin.get_string("name");
        const std::set<shared_string> names = dcf_admin_names(domain);
        const int32_t row =
            name.empty() || !names.count(name) ? 0 : tables::admins.find2("domain", shared_string(domain), "name", name);
        if (row > 0) {
            table& admins = tables::admins;
            const bool contact_changed = admins.get(row, "phone").not_equals(admin.get_string("phone")) ||
                                         admins.get(row, "adr").not_equals(admin.get_string("adr")) ||
                                         admins.get(row, "email").not_equals(admin.get_string("email"));
            shared_string password;
            const bool has_password = dcf_password_of(admin, password);
            const bool refused = has_password && !dcf_password_acceptable(password);
            if (has_password && !refused)
                admins.set(row, "password", password, false, false);
            dcf_store_contact(row, admin);
            if (!refused || contact_changed)
                result = "ok";
        }
    }
    dcf_answer(c, dcf_word(result));
}

} // namespace

void rest_domain_config(http_request& c, int32_t domain, const shared_string& method, const shared_string& body)
{
    const bool allowed = is_main_admin(c, false) ||
                         (is_system_admin(c) && tables::domains.get(domain, "visible").not_equals("false"));
    if (!allowed) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        dcf_get(c, domain);
    else if (method.equals("POST") || method.equals("PUT"))
        dcf_post(c, domain, body);
    else
        send_unsupported_call(c, dcf_unsupported);
}

void rest_domain_admin(http_request& c, int32_t domain, const shared_string& method, const shared_string& body)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        dcf_admin_get(c, domain);
    else if (method.equals("POST") || method.equals("PUT"))
        dcf_admin_post(c, domain, body);
    else
        send_unsupported_call(c, dcf_unsupported);
}

} // namespace pbx
