#include "rest/system/admin_resources.h"

#include <set>
#include <string>

#include "core/json_value.h"
#include "core/logging.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace pbx {

namespace {

struct admin_columns {
    shared_string name{"name"}, domain{"domain"}, password{"password"};
    shared_string email{"email"}, phone{"phone"}, adr{"adr"}, none;
};

const admin_columns& admin_col()
{
    static const admin_columns names;
    return names;
}

// A string member, "" when absent or of another type.
shared_string admin_member_text(const json_value& element, const char* name)
{
    if (element.type != json_object)
        return shared_string();
    auto it = element.object.find(std::string_view(name));
    return it != element.object.end() && it->second.type == json_string ? it->second.string : shared_string();
}

// A new administrator's name must be one field when split at "@": nothing
// on both sides of an "@" (leading and trailing runs of "@" do not count).
bool admin_name_is_one_field(const shared_string& name)
{
    std::string_view v = view_of(name);
    while (!v.empty() && v.front() == '@')
        v.remove_prefix(1);
    while (!v.empty() && v.back() == '@')
        v.remove_suffix(1);
    return !v.empty() && v.find('@') == std::string_view::npos;
}

void admins_list(http_request& c)
{
    const admin_columns& n = admin_col();
    table& admins = tables::admins;
    std::string out = "[";
    bool first = true;
    for (int32_t row = admins.first(); row > 0; row = admins.next(row)) {
        if (!admins.get(row, n.domain).empty())
            continue;
        if (!first)
            out += ',';
        first = false;
        out += "{\"name\":";
        put_json_string(out, admins.get(row, n.name));
        out += ",\"email\":";
        put_json_string(out, admins.get(row, n.email));
        out += ",\"phone\":";
        put_json_string(out, admins.get(row, n.phone));
        out += ",\"adr\":";
        put_json_string(out, admins.get(row, n.adr));
        out += '}';
    }
    out += ']';
    answer_json(c, out);
}

void admins_replace(const shared_string& body)
{
    const json_value posted(body);
    if (posted.type != json_array)
        return;
    const admin_columns& n = admin_col();
    table& admins = tables::admins;
    std::set<int32_t> left;
    for (int32_t row = admins.first(); row > 0; row = admins.next(row))
        if (admins.get(row, n.domain).empty())
            left.insert(row);
    for (const json_value& element : posted.array) {
        const shared_string name = admin_member_text(element, "name");
        int32_t row = admins.find2(n.name, name, n.domain, n.none);
        bool has_password = false;
        if (element.type == json_object) {
            auto it = element.object.find(std::string_view("password"));
            has_password = it != element.object.end() && it->second.type == json_string;
        }
        if (row <= 0) {
            if (!has_password || !admin_name_is_one_field(name))
                continue;
            row = admins.create(false);
            admins.set(row, n.domain, n.none, false, false);
            admins.set(row, n.name, name, false, false);
        }
        admins.set(row, n.email, admin_member_text(element, "email"), false, false);
        admins.set(row, n.phone, admin_member_text(element, "phone"), false, false);
        admins.set(row, n.adr, admin_member_text(element, "adr"), false, false);
        if (has_password)
            admins.set(row, n.password, admin_member_text(element, "password"), false, false);
        admins.write_row(row, true);
        left.erase(row);
    }
    for (int32_t row : left)
        admins.remove(row);
}

// The main administrator's name as this caller sees and changes it.
shared_string config_user_name(int32_t own_row)
{
    return own_row > 0 ? tables::admins.get(own_row, admin_col().name) : ctrl_read_registry(setting_pw_user);
}

void config_answer(http_request& c)
{
    std::string out = "{";
    if (!is_system_admin(c)) {
        static const char* const public_settings[] = {"app_link", "app_login_text", "app_copyright", "app_doc",
                                                      "app_product"};
        bool first = true;
        for (const char* name : public_settings) {
            put_json_name(out, name, first);
            put_json_string(out, ctrl_read_registry(ctrl_find_setting(shared_string(name))));
        }
        out += '}';
        answer_json(c, out);
        return;
    }
    const int32_t own_row = system_admin_row(c);
    for (int index = 0; index < setting_count; ++index) {
        // The places of settings no longer used have no name and are not
        // settings anyone can read or set.
        const shared_string& name = global_settings.names[index];
        if (name.empty())
            continue;
        if (out.size() > 1)
            out += ',';
        out += '"';
        out.append(name.data(), size_t(name.length()));
        out += "\":";
        // The key of the stored secrets never leaves the exchange: with it
        // a backup's secrets would read.
        if (index == setting_pw_pass || index == setting_random || ctrl_is_encrypted_setting(index))
            out += "false";
        else if (index == setting_pw_user)
            put_json_string(out, config_user_name(own_row));
        else
            put_json_string(out, ctrl_read_registry(index));
    }
    out += '}';
    answer_json(c, out);
}

bool config_names_table_key(const shared_string& body)
{
    const json_value posted(body);
    if (posted.type != json_object)
        return false;
    for (const auto& member : posted.object)
        if (ctrl_find_setting(member.first) == setting_random)
            return true;
    return false;
}

void config_set(http_request& c, const shared_string& body)
{
    const json_value posted(body);
    const int32_t own_row = system_admin_row(c);
    const admin_columns& n = admin_col();
    if (posted.type == json_object) {
        for (const auto& [name, value] : posted.object) {
            const int index = ctrl_find_setting(name);
            if (index == setting_not_found)
                continue;
            const shared_string text = value.type == json_string ? value.string : shared_string();
            if (index == setting_pw_user && own_row > 0) {
                tables::admins.set(own_row, n.name, text, true, false);
            } else if (index == setting_pw_pass && own_row > 0) {
                tables::admins.set(own_row, n.password, text, true, false);
            } else if (index == setting_pw_pass) {
                ctrl_write_registry(index, text.empty() ? text : md5_hex(text), false);
                if (log_enabled(log_category_app, 0))
                    log_global_text(log_category_app, 0, "Admininistrator password changed from %s",
                                    c.get_session().get("ipadr"));
            } else {
                ctrl_write_registry(index, text, true);
            }
        }
    }
    ctrl_save_settings();
}

} // namespace

void rest_system_administrators(http_request& c, const shared_string& method, const shared_string& body)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        admins_list(c);
    } else if (method.equals("POST") || method.equals("PUT")) {
        admins_replace(body);
        answer_json(c, shared_string("{}"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
    }
}

void rest_system_config(http_request& c, const shared_string& method, const shared_string& body)
{
    if (method.equals("GET")) {
        config_answer(c);
        return;
    }
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        if (config_names_table_key(body)) {
            // A new key would leave every secret stored under the old one
            // unreadable, and a key chosen outside is a key known outside.
            if (server_log_on(log_category_webserver, c.domain, 4))
                server_log(log_category_webserver, c.domain, 4,
                           shared_string("REST: The table key \"random\" is not set through the configuration"));
            send_permission_denied(c);
            return;
        }
        config_set(c, body);
        answer_json(c, shared_string("{}"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
    }
}

void rest_system_failover(http_request& c, const shared_string& method, const shared_string& body)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, rest_hooks.failover_json
                           ? rest_hooks.failover_json()
                           : shared_string("{\"interval\":0,\"failures\":0,\"primary\":\"\",\"validate\":\"\","
                                           "\"actionurl\":{},\"state\":\"\"}"));
    } else if (method.equals("POST") || method.equals("PUT")) {
        if (rest_hooks.failover_update)
            rest_hooks.failover_update(body);
        answer_json(c, shared_string("true"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
    }
}

} // namespace pbx
