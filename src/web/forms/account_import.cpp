#include "web/forms/account_import.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_settings.h"
#include "call/dialplan/rule_sets.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table_registry.h"
#include "web/forms/account_policy.h"
#include "web/forms/csv_text.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The header: the column names by position and where "type" and "alias"
// stand (their last position; -1 when absent).
struct aimp_header {
    std::vector<shared_string> names;
    int type_at = -1;
    int alias_at = -1;
};

aimp_header aimp_read_header(shared_string& text, char separator, bool trim)
{
    aimp_header header;
    shared_string line;
    split_lines(line, text);
    const shared_string trim_set(" \t\r\n");
    while (!line.empty()) {
        shared_string name;
        split_csv_line(name, line, separator);
        if (trim)
            name = name.trim_set(trim_set);
        if (name.equals("type"))
            header.type_at = int(header.names.size());
        else if (name.equals("alias"))
            header.alias_at = int(header.names.size());
        header.names.push_back(name);
    }
    return header;
}

// The next non-empty account line, its fields by header position (missing
// ones empty, those beyond the header dropped); false when the text is used
// up.
bool aimp_next_line(shared_string& text, char separator, size_t width, std::vector<shared_string>& fields)
{
    while (!text.empty()) {
        shared_string line;
        split_lines(line, text);
        if (line.empty())
            continue;
        fields.assign(width, shared_string());
        for (size_t k = 0; k < width && !line.empty(); ++k)
            split_csv_line(fields[k], line, separator);
        return true;
    }
    return false;
}

account_caller aimp_level(const web_session& session)
{
    if (is_system_admin_type(session.type))
        return account_caller::system_admin;
    return session.type == session_domain_admin ? account_caller::domain_admin : account_caller::user;
}

// The id of the dial plan of that name: the domain's own first, then a
// global one, else "0".
shared_string aimp_dial_plan(int32_t domain, const shared_string& name)
{
    static const shared_string name_col("name"), domain_col("domain"), global_col("global"), yes("true");
    int32_t plan = tables::dial_plan.find2(name_col, name, domain_col, shared_string(domain));
    if (plan == 0)
        plan = tables::dial_plan.find2(name_col, name, global_col, yes);
    return shared_string(plan);
}

bool aimp_fixed_users_column(const shared_string& name)
{
    return name.equals("id") || name.equals("type") || name.equals("domain") || name.equals("alias");
}

// One field into the account's "users" row (with the meaning of
// "dial_plan" and "sani", and only what account_reference_allowed lets
// point into the domain); false when the name is no "users" column.
bool aimp_write_users(int32_t account, int32_t domain, const shared_string& name, const shared_string& value,
                      account_caller level)
{
    static const shared_string users_name("users");
    if (!tables::users.has_column(name))
        return false;
    if (aimp_fixed_users_column(name) || !account_column_writable(level, users_name, name))
        return true;
    if (name.equals("dial_plan")) {
        tables::users.set(account, name, aimp_dial_plan(domain, value), true, false);
        return true;
    }
    // A location or SMS number of another domain is left out (and logged).
    if (!account_reference_allowed(domain, account, name, value))
        return true;
    tables::users.set(account, name, value, true, false);
    if (name.equals("sani") && db_neighbours.sms_number_map_rebuild)
        db_neighbours.sms_number_map_rebuild();
    return true;
}

void aimp_log(int32_t domain, const char* pattern, const shared_string& first, const shared_string& second)
{
    if (!server_log_on(log_category_app, domain, 5))
        return;
    shared_string line;
    format_text(line, pattern, 2, format_arg_string(first), format_arg_string(second));
    server_log(log_category_app, domain, 5, line);
}

} // namespace

void create_account_from_form(const shared_string& csv, web_session& session)
{
    shared_string text = csv;
    const char separator = detect_csv_separator(text);
    const aimp_header header = aimp_read_header(text, separator, true);
    if (header.type_at < 0 || header.alias_at < 0)
        return;
    const int32_t domain = session.get("domain").to_int();
    const account_caller level = aimp_level(session);
    static const shared_string id_col("id"), epid_col("epid"), extensions("extensions");
    std::vector<shared_string> fields;
    while (aimp_next_line(text, separator, header.names.size(), fields)) {
        const shared_string& type = fields[size_t(header.type_at)];
        const string_vector names = split_words(fields[size_t(header.alias_at)], ' ');
        if (type.empty() || names.empty())
            continue;
        const int32_t account = create_user_json(session, names, type);
        if (account == 0)
            continue;
        const bool extension = type.equals(extensions);
        table* type_table = is_table_name(type) ? &find_table(type) : nullptr;
        int32_t type_row = 0;
        if (type_table != nullptr) {
            type_row = type_table->create(true);
            if (extension)
                tables::users.set(account, epid_col, generate_epid(), false, false);
            tables::users.set(account, id_col, shared_string(type_row), true, false);
        }
        for (size_t k = 0; k < header.names.size(); ++k) {
            const shared_string& name = header.names[k];
            if (int(k) == header.type_at || int(k) == header.alias_at || name.equals("type") || name.equals("alias"))
                continue;
            if (aimp_write_users(account, domain, name, fields[k], level))
                continue;
            if (type_table == nullptr || !type_table->has_column(name) ||
                !account_column_writable(level, type, name))
                continue;
            if (extension)
                set_account_setting(account, name, fields[k]);
            else
                type_table->set(type_row, name, fields[k], true, false);
        }
    }
}

void update_account_from_form(const shared_string& csv, web_session& session)
{
    const int32_t domain = session.get("domain").to_int();
    if (domain == 0)
        return;
    shared_string text = csv;
    const char separator = detect_csv_separator(text);
    const aimp_header header = aimp_read_header(text, separator, false);
    if (header.type_at < 0 || header.alias_at < 0)
        return;
    const account_caller level = aimp_level(session);
    static const shared_string id_col("id"), type_col("type");
    std::vector<shared_string> fields;
    while (aimp_next_line(text, separator, header.names.size(), fields)) {
        const shared_string& type = fields[size_t(header.type_at)];
        const string_vector names = split_words(fields[size_t(header.alias_at)], ' ');
        if (type.empty() || names.empty() || !is_table_name(type))
            continue;
        table& type_table = find_table(type);
        for (const shared_string& alias : names) {
            const int32_t account = find_account(domain, alias);
            if (account == 0) {
                aimp_log(domain, "Account %s not found in domain %s for the update", alias, domain_name(domain));
                continue;
            }
            if (!tables::users.get(account, type_col).equals(type)) {
                aimp_log(domain, "Account %s is not of type %s", alias, type);
                continue;
            }
            const int32_t type_row = tables::users.get(account, id_col).to_int();
            for (size_t k = 0; k < header.names.size(); ++k) {
                const shared_string& name = header.names[k];
                if (int(k) == header.type_at || int(k) == header.alias_at || name.equals("type") ||
                    name.equals("alias"))
                    continue;
                if (aimp_write_users(account, domain, name, fields[k], level))
                    continue;
                if (type_row != 0 && type_table.has_column(name) && account_column_writable(level, type, name))
                    type_table.set(type_row, name, fields[k], true, false);
            }
        }
    }
}

} // namespace pbx
