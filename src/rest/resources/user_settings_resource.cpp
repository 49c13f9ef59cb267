#include "rest/resources/user_settings_resource.h"

#include <map>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/run_mutexes.h"
#include "core/mutex.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/account_setting_policy.h"
#include "mail/groupware/carddav.h"
#include "rest/resources/neighbours.h"
#include "rest/rest_common.h"
#include "web/forms/account_policy.h"
#include "web/forms/account_save.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

const shared_string& usrs_name(const char* text)
{
    static std::map<std::string_view, shared_string> made;
    auto it = made.find(text);
    if (it == made.end())
        it = made.emplace(text, shared_string(text)).first;
    return it->second;
}

void usrs_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, usrs_name("Ok"), usrs_name("application/json"), body);
}

// ---- GET ----

void usrs_add_item(shared_string& items, const shared_string& item)
{
    if (!items.empty())
        items.append(",");
    items.append(item);
}

void usrs_add_setting(shared_string& items, const char* name, const shared_string& value)
{
    shared_string item;
    format_text(item, "\"%s\":{\"name\":\"%s\",\"value\":%j}", 3, format_arg_text(name), format_arg_text(name),
                format_arg_string(value));
    usrs_add_item(items, item);
}

// The linked cloud accounts: vendor (lower case) and whether it has a token.
shared_string usrs_oauth_entries(const shared_string& stored)
{
    const json_value list(stored);
    shared_string entries;
    if (list.type != json_array)
        return entries;
    for (const json_value& element : list.array) {
        shared_string entry;
        format_text(entry, "\"%s\": %j", 2, format_arg_string(element.get_string("vendor").to_lower()),
                    format_arg_bool(!element.get_string("access_token").empty()));
        usrs_add_item(entries, entry);
    }
    return entries;
}

void usrs_get(http_request& c, int32_t domain, int32_t account)
{
    shared_string items;
    table& users = tables::users;
    if (users.exists(account))
        for (const char* name : account_row_settings)
            if (users.has_column(usrs_name(name)))
                usrs_add_setting(items, name, users.get(account, usrs_name(name)));
    if (is_extension(account)) {
        const int32_t row = users.get(account, usrs_name("id")).to_int();
        table& extensions = tables::extensions;
        for (const char* name : extension_settings)
            usrs_add_setting(items, name,
                             extensions.has_column(usrs_name(name)) ? extensions.get(row, usrs_name(name))
                                                                    : shared_string());
        if (extensions.get(row, usrs_name("web_recover")).equals("true"))
            usrs_add_item(items, usrs_name("\"change_password\":{\"name\":\"change_password\",\"value\":true}"));
    }
    shared_string item;
    format_text(item, "\"oauthlist\":{\"name\":\"oauthlist\",\"value\": {%s}}", 1,
                format_arg_string(usrs_oauth_entries(users.get(account, usrs_name("oauth_list")))));
    usrs_add_item(items, item);
    format_text(item, "\"emergency_numbers\":{\"name\":\"emergency_numbers\",\"value\": %j}", 1,
                format_arg_string(tables::domains.get(domain, usrs_name("e911"))));
    usrs_add_item(items, item);
    shared_string document;
    format_text(document, "{\"table\":\"users\",\"settings\":{%s}}", 1, format_arg_string(items));
    usrs_answer(c, document);
}

// ---- POST and PUT ----

// The table whose policy decides a name: "users" and "extensions" by their
// columns, "locations" for a location field, "" for anything else.
const char* usrs_table_of(const shared_string& name)
{
    if (tables::users.has_column(name))
        return "users";
    if (tables::extensions.has_column(name))
        return "extensions";
    for (const char* field : location_fields)
        if (name.equals(field))
            return "locations";
    return "";
}

account_caller usrs_level(http_request& c, int32_t account)
{
    if (is_system_admin(c))
        return account_caller::system_admin;
    if (is_domain_admin(c, account_domain(account)))
        return account_caller::domain_admin;
    return account_caller::user;
}

void usrs_audit(http_request& c, int32_t account, const shared_string& name, const shared_string& value,
                bool secret)
{
    static const shared_string mask("********");
    shared_string line;
    format_text(line, "Change %s: %s", 2, format_arg_string(name), format_arg_string(secret ? mask : value));
    add_audit_log(account, c.get_session(), line);
}

// The location fields given, by name.
using usrs_location = std::map<shared_string, shared_string>;

void usrs_run_action(int32_t domain, int32_t account, const shared_string& name, const shared_string& value)
{
    const rest_resources_neighbours& n = rest_resources_hooks;
    if (name.equals("carddav_authcode")) {
        if (carddav_find(account)) {
            if (!value.empty() && n.carddav_request_token)
                n.carddav_request_token(domain, account, value);
            else if (value.empty() && n.carddav_sync_collection)
                n.carddav_sync_collection(domain, account);
        } else if (!value.empty()) {
            carddav& record = carddav_get_or_create(account);
            record.domain = shared_string(domain);
            record.account = shared_string(account);
            if (n.carddav_request_token)
                n.carddav_request_token(domain, account, value);
        }
        return;
    }
    if (name.equals("carddav_logout")) {
        if (value.equals("logout"))
            carddav_remove(account);
        return;
    }
    const char* event = name.equals("zoho_oauth_code")        ? "zoho-oauth-code"
                        : name.equals("google_oauth_code")    ? "google-oauth-code"
                        : name.equals("google_calendar_code") ? "google-calendar-code"
                                                              : nullptr;
    if (event && n.jsEmitOAuthCode)
        n.jsEmitOAuthCode(usrs_name(event), account, domain, value);
}

// The name and trimmed value of a settings element, when the caller of the
// level may write it; false for one that is skipped.
bool usrs_writable(int32_t domain, int32_t account, account_caller level, const json_value& element,
                   shared_string& name, shared_string& value)
{
    static const shared_string blanks(" \t\r\n");
    name = element.get_string("name");
    value = element.get_string("value").trim_set(blanks);
    return !name.empty() && user_setting_allowed(domain, account, name, value) &&
           account_column_writable(level, usrs_name(usrs_table_of(name)), name);
}

void usrs_apply(http_request& c, int32_t domain, int32_t account, account_caller level, const json_value& element,
                usrs_location& location)
{
    shared_string name, value;
    if (!usrs_writable(domain, account, level, element, name, value))
        return;
    table& users = tables::users;
    if (users.has_column(name)) {
        if (!users.get(account, name).equals(value))
            usrs_audit(c, account, name, value, users.is_encrypted(name));
        users.set(account, name, value, true, true);
        if (name.equals("ani") && accounts_neighbours.jsEaniChange)
            accounts_neighbours.jsEaniChange(domain, account, value, false);
        if (name.equals("sani") && db_neighbours.sms_number_map_rebuild)
            db_neighbours.sms_number_map_rebuild();
    } else if (tables::extensions.has_column(name)) {
        if (!get_account_setting(account, name).equals(value))
            usrs_audit(c, account, name, value, tables::extensions.is_encrypted(name));
        set_account_setting(account, name, value);
    } else if (tables::locations.has_column(name)) {
        location[name] = value;
    }
    usrs_run_action(domain, account, name, value);
}

void usrs_restart_activesync(int32_t domain, int32_t account)
{
    ctrl_run_mutex.must_own("http_request::rest_user_settings", 1);
    auto setting = [account](const char* name) { return get_account_setting(account, usrs_name(name)); };
    activesync_login login;
    login.username = setting("actsync_username");
    login.password = setting("actsync_password");
    if (login.username.empty() || login.password.empty())
        return;
    login.domain = shared_string(domain);
    login.account = shared_string(account);
    login.address = setting("actsync_address");
    login.verify_certificate = !setting("actsync_cert").equals("false");
    login.calendar = setting("actsync_calendar").equals("true");
    login.room = setting("actsync_room");
    login.timer = setting("actsync_timer");
    bool decimal = !login.timer.empty();
    for (int k = 0; k < login.timer.length() && decimal; ++k)
        decimal = login.timer.at(k) >= '0' && login.timer.at(k) <= '9';
    if (!decimal)
        login.timer = usrs_name("0");
    shared_string key;
    format_text(key, "%d:%d", 2, format_arg_int(domain), format_arg_int(account));
    const rest_resources_neighbours& n = rest_resources_hooks;
    const bool copy = n.activesync_is_valid && n.activesync_is_valid(key);
    if (n.activesync_start)
        n.activesync_start(key, copy, login);
}

void usrs_store_location(int32_t domain, int32_t account, const usrs_location& given)
{
    if (given.empty())
        return;
    auto field = [&given](const char* name) {
        const auto it = given.find(usrs_name(name));
        return it == given.end() ? shared_string() : it->second;
    };
    const user_location_fields fields{field("name"),    field("comment"), field("street"), field("apartment"),
                                      field("city"),    field("state"),   field("zip"),    field("country"),
                                      field("latitude"), field("longitude")};
    if (rest_resources_hooks.store_location) {
        rest_resources_hooks.store_location(domain, account, fields);
        return;
    }
    shared_string line;
    webserver_log(domain, 5,
                  format_text(line, "User settings: location of account %d not stored", 1, format_arg_int(account)));
}

enum class usrs_outcome { written, refused, too_long };

// Refused, with nothing written, when a value the caller may write points
// at something of another domain; too long (too_long names the column),
// with nothing written, when a value exceeds what an account takes.
usrs_outcome usrs_change(http_request& c, int32_t domain, int32_t account, const shared_string& body,
                         shared_string& too_long)
{
    const json_value request(body);
    if (request.type != json_object)
        return usrs_outcome::written;
    const auto table_member = request.object.find(usrs_name("table"));
    const json_value& settings = request.get_array("settings");
    if (table_member == request.object.end() || table_member->second.type != json_string ||
        settings.type != json_array)
        return usrs_outcome::written;
    usrs_location location;
    if (table_member->second.string.equals("users") && tables::users.exists(account)) {
        const account_caller level = usrs_level(c, account);
        for (const json_value& element : settings.array) {
            shared_string name, value;
            if (!usrs_writable(domain, account, level, element, name, value))
                continue;
            if (!account_reference_allowed(domain, account, name, value))
                return usrs_outcome::refused;
            if (account_text_too_long(name, value)) {
                too_long = name;
                return usrs_outcome::too_long;
            }
        }
        for (const json_value& element : settings.array)
            usrs_apply(c, domain, account, level, element, location);
    }
    usrs_restart_activesync(domain, account);
    usrs_store_location(domain, account, location);
    return usrs_outcome::written;
}

} // namespace

void rest_user_settings(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                        const shared_string& body)
{
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        usrs_get(c, domain, account);
    } else if (method.equals("POST") || method.equals("PUT")) {
        shared_string too_long;
        const usrs_outcome outcome = usrs_change(c, domain, account, body, too_long);
        if (outcome == usrs_outcome::written) {
            usrs_answer(c, usrs_name("{}"));
        } else if (outcome == usrs_outcome::too_long) {
            send_too_long(c, too_long);
        } else {
            send_plain_permission_denied(c);
        }
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins", domain);
    }
}

} // namespace pbx
