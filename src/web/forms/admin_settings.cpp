#include "web/forms/admin_settings.h"

#include <utility>

#include "accounts/password_rules.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "web/forms/form_dispatch.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// What a row of the administrator list gives.
struct as_admin_entry {
    shared_string password, email, phone, address;
};

const shared_string& as_blanks()
{
    static const shared_string set(" \t\r\n");
    return set;
}

// The trimmed value of the field name followed by the row number.
shared_string as_row_field(const std::map<shared_string, shared_string>& form, const char* name, int row)
{
    shared_string field;
    format_text(field, "%s%d", 2, format_arg_text(name), format_arg_int(row));
    const auto it = form.find(field);
    return it == form.end() ? shared_string() : it->second.trim_set(as_blanks());
}

bool as_has_row(const std::map<shared_string, shared_string>& form, int row)
{
    shared_string field;
    format_text(field, "admin_name%d", 1, format_arg_int(row));
    return form.count(field) != 0;
}

// The first eight characters of the name are the prefix, in any case.
bool as_prefix(const shared_string& name, const char* prefix)
{
    return name.length() >= 8 && name.left(8).equals_nocase(shared_string(prefix));
}

// The main administrator's new password: kept only when strong enough,
// stored as its digest.
void as_main_password(const shared_string& value, const web_session& session)
{
    if (!password_strength(value))
        return;
    ctrl_write_registry(setting_pw_pass, value.empty() ? shared_string() : md5_hex(value), false);
    log_global_text(log_category_app, 0, "Admininistrator password changed from %s", session.get("ip"));
}

} // namespace

void save_admin_settings(const std::map<shared_string, shared_string>& form, web_session& session)
{
    const bool main_admin = session.type == session_builtin_admin;
    for (const auto& [name, value] : form) {
        // Every rule goes by the setting the name finds, so that a name in
        // other letter case is no way around the rules of its setting.
        const int index = ctrl_find_setting(name);
        if (index == setting_not_found)
            continue;
        if (index == setting_random) {
            // The key of the stored secrets is made once by the exchange:
            // another would leave every secret stored under it unreadable.
            if (webserver_log_on(0, 4))
                webserver_log(0, 4, shared_string("The table key \"random\" is not set through a form"));
        } else if (index == setting_pw_user) {
            if (main_admin && !value.empty())
                ctrl_write_registry(index, value, false);
        } else if (index == setting_pw_pass) {
            if (main_admin)
                as_main_password(value, session);
        } else if (!(as_prefix(name, "provpass") && value.empty())) {
            ctrl_write_registry(index, value, false);
        }
    }
    if (main_admin && form.count(shared_string("save_admin")) != 0)
        save_system_admins(form);
    ctrl_save_settings();
}

void save_system_admins(const std::map<shared_string, shared_string>& form)
{
    static const shared_string name_column("name"), domain_column("domain"), password_column("password"),
        email_column("email"), phone_column("phone"), adr_column("adr");
    table& admins = tables::admins;
    std::map<shared_string, as_admin_entry> entries;
    for (int row = 0; as_has_row(form, row); ++row) {
        const shared_string name = as_row_field(form, "admin_name", row);
        if (name.empty())
            continue;
        as_admin_entry entry;
        entry.password = as_row_field(form, "admin_pass", row);
        entry.email = as_row_field(form, "admin_email", row);
        entry.phone = as_row_field(form, "admin_phone", row);
        entry.address = as_row_field(form, "admin_adr", row);
        if (entry.password.empty()) {
            const int32_t stored = admins.find2(name_column, name, domain_column, shared_string());
            if (stored > 0)
                entry.password = admins.get(stored, password_column);
        }
        entries[name] = std::move(entry);
    }
    admins.remove_where(domain_column, shared_string());
    for (const auto& [name, entry] : entries) {
        // An administrator without a password would log in with an empty
        // one.
        if (entry.password.empty()) {
            if (webserver_log_on(0, 3)) {
                shared_string line;
                webserver_log(0, 3,
                              format_text(line, "System administrator %s not created: no password", 1,
                                          format_arg_string(name)));
            }
            continue;
        }
        const int32_t row = admins.create(false);
        admins.set(row, domain_column, shared_string(), false, false);
        admins.set(row, name_column, name, false, false);
        admins.set(row, email_column, entry.email, false, false);
        admins.set(row, phone_column, entry.phone, false, false);
        admins.set(row, adr_column, entry.address, false, false);
        admins.set(row, password_column, entry.password, true, false);
    }
}

void save_action(http_request& request) { save_admin_settings(request.vars, request.get_session()); }

} // namespace pbx
