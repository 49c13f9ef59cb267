#include "accounts/account_settings.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/bulk_actions.h"
#include "accounts/neighbours.h"
#include "accounts/password_rules.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"

namespace pbx {

namespace {

// Column names and fixed texts, made once.
struct settings_names_type {
    shared_string type{"type"};
    shared_string id{"id"};
    shared_string user{"user"};
    shared_string number{"number"};
    shared_string out{"out"};
    shared_string fuser{"fuser"};
    shared_string event{"event"};
    shared_string adr{"adr"};
    shared_string extensions{"extensions"};
    shared_string cell_dis{"cell_dis"};
    shared_string cell_in{"cell_in"};
    shared_string password{"password"};
    shared_string web_pass{"web_pass"};
    shared_string sip_hist{"sip_hist"};
    shared_string web_hist{"web_hist"};
    shared_string web_recover{"web_recover"};
    shared_string wakeup{"wakeup"};
    shared_string agent_login{"agent_login"};
    shared_string first_name{"first_name"};
    shared_string display_name{"display_name"};
    shared_string siptrans{"siptrans"};
    shared_string cfr{"cfr"};
    shared_string syslog{"syslog"};
    shared_string vm_indicator{"vm_indicator"};
    shared_string cfa{"cfa"};
    shared_string cfb{"cfb"};
    shared_string cfn{"cfn"};
    shared_string cfn_timeout{"cfn_timeout"};
    shared_string dnd{"dnd"};
    shared_string dnd_reason{"dnd_reason"};
    shared_string dnd_cust_reason{"dnd_cust_reason"};
    shared_string pickups{"pickups"};
    shared_string email_address{"email_address"};
    shared_string eani{"eani"};
    shared_string code_cfat{"code_cfat"};
    shared_string code_dndt{"code_dndt"};
    shared_string lang_audio{"lang_audio"};
    shared_string lang_tones{"lang_tones"};
    shared_string ampm{"ampm"};
    shared_string message_summary{"message-summary"};
    shared_string summary_type{"application/simple-message-summary"};
    shared_string true_text{"true"};
    shared_string false_text{"false"};
    shared_string en{"en"};
};

const settings_names_type& settings_names()
{
    static const settings_names_type n;
    return n;
}

// The type tables in the order they are tried.
struct settings_type_table {
    const char* name;
    table* rows;
};

const settings_type_table type_tables[] = {
    {"extensions", &tables::extensions}, {"attendants", &tables::attendants}, {"callingcards", &tables::callingcards},
    {"hunts", &tables::hunts},           {"hoots", &tables::hoots},           {"srvflags", &tables::srvflags},
    {"ivrnodes", &tables::ivrnodes},     {"alerts", &tables::alerts},         {"acds", &tables::acds},
    {"conferences", &tables::conferences}, {"orbits", &tables::orbits},
};

table* table_of_type(std::string_view type)
{
    for (const settings_type_table& t : type_tables)
        if (type == t.name)
            return t.rows;
    return nullptr;
}

table* table_of_type(const shared_string& type)
{
    return table_of_type(view_of(type));
}

// ---- cells ----

using cell_rows = std::vector<std::pair<shared_string, bool>>;

void add_cells(cell_rows& wanted, int32_t domain, const shared_string& list, bool out)
{
    for (const shared_string& piece : split_list(list, ' '))
        wanted.emplace_back(db_neighbours.normalize_phone_number(domain, piece), out);
}

// Makes the account's "cells" rows those of its two lists; rows that are
// already exactly these stay as they are.
void rebuild_cells(int32_t account, int32_t domain, const shared_string& dis, const shared_string& in)
{
    const settings_names_type& n = settings_names();
    table& cells = tables::cells;
    cell_rows wanted;
    add_cells(wanted, domain, dis, true);
    add_cells(wanted, domain, in, false);

    const shared_string user(account);
    std::vector<int32_t> stored_ids;
    cell_rows stored;
    const resultset rows = cells.list(n.user, user);
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        stored_ids.push_back(*it);
        stored.emplace_back(cells.get(*it, n.number), cells.get(*it, n.out).equals("true"));
    }
    if (stored == wanted)
        return;
    for (int32_t id : stored_ids)
        cells.remove(id);
    for (const auto& [number, out] : wanted) {
        const int32_t id = cells.create(false);
        if (id == 0)
            return;
        cells.set(id, n.number, number, false, false);
        cells.set(id, n.out, out ? n.true_text : n.false_text, false, false);
        cells.set(id, n.user, user, true, false);
    }
}

// ---- wake-up calls ----

// "730", "0730", "07:30" -> "7:30"; "7:5" -> "7:05".
shared_string normalized_wakeup(const shared_string& value)
{
    shared_string hours, minutes;
    const int colon = value.find(":");
    if (colon >= 0) {
        hours = value.left(colon);
        minutes = value.substr_from(colon + 1);
    } else {
        hours = value.left(value.length() == 3 ? 1 : 2);
        minutes = value.right(2);
    }
    shared_string out;
    format_text(out, "%d:%02d", 2, format_arg_int(hours.to_int()), format_arg_int(minutes.to_int()));
    return out;
}

void schedule_wakeup(int32_t account, const shared_string& value)
{
    const time_ms now = time_ms::now();
    const std::string zone(view_of(accounts_neighbours.get_account_timezone(account)));
    plat::broken_time local;
    accounts_neighbours.get_localtime3(now.seconds(), zone.c_str(), local);
    const int64_t hours = value.field(0, ':').to_int();
    const int64_t minutes = value.field(1, ':').to_int();
    int64_t delay = (hours - local.hour) * 60 + (minutes - local.minute);
    if (delay < 0)
        delay += 1440;
    const int64_t due = int64_t(now.value) + delay * 60000;
    accounts_neighbours.scheduled_calls_add(due > 0 ? uint64_t(due) : 0, account, settings_names().wakeup,
                                            shared_string(), shared_string());
}

// ---- announcements ----

void dnd_announcements(int32_t domain, int32_t account, const shared_string& state)
{
    const account_neighbours& a = accounts_neighbours;
    a.csta_feature_event(account, true, false, false, false, 0);
    const resultset groups = a.acd_agent_acds(account);
    const shared_string reason("dnd");
    const bool logged_in = !state.equals("true");
    for (resultset::iterator it = groups.begin(); *it >= 0; it.next())
        a.acd_log_login_event(account, *it, reason, logged_in);
    a.csta_notify_feature(domain, account, settings_names().dnd, state);
}

// The device address of a binding's "adr" (transport:address:port), IPv6
// colons kept; empty unless it is 4 or 16 bytes.
shared_string binding_device_address(const shared_string& adr)
{
    string_vector pieces = split(adr, ':');
    if (pieces.size() < 3)
        return shared_string();
    pieces.erase(pieces.begin());
    pieces.pop_back();
    const shared_string bytes = ip_text_to_bytes(join(pieces, ':'));
    return bytes.length() == 4 || bytes.length() == 16 ? bytes : shared_string();
}

void update_syslog_sources(int32_t account, bool on)
{
    const settings_names_type& n = settings_names();
    table& registrations = tables::registrations;
    const resultset rows = registrations.list(n.fuser, shared_string(account));
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        if (!registrations.get(*it, n.event).empty())
            continue;
        const shared_string address = binding_device_address(registrations.get(*it, n.adr));
        if (address.empty())
            continue;
        if (on)
            accounts_neighbours.syslog_add_source(account, address);
        else
            accounts_neighbours.syslog_remove_source(account, address);
    }
}

// What follows the store of a changed extension setting.
void after_extension_store(int32_t account, int32_t row, int32_t domain, const shared_string& name,
                           const shared_string& old_value, const shared_string& value)
{
    const settings_names_type& n = settings_names();
    const account_neighbours& a = accounts_neighbours;
    if (name.equals(n.password)) {
        add_password_history(row, n.sip_hist, value);
        a.push_registration_credentials(account);
    } else if (name.equals(n.web_pass)) {
        add_password_history(row, n.web_hist, value);
        tables::extensions.set(row, n.web_recover, shared_string(), true, true);
    } else if (name.equals(n.first_name) || name.equals(n.display_name) || name.equals(n.siptrans)) {
        resync_accounts(account);
    } else if (name.equals(n.cfr)) {
        const int32_t target = find_account(domain, value.empty() ? old_value : value);
        if (target != 0) {
            a.notify_account(target, 0, n.message_summary, n.summary_type, a.mwi_body(target));
            resync_accounts(target);
        }
        a.email_extension_status(account);
    } else if (name.equals(n.syslog)) {
        update_syslog_sources(account, value.equals("true"));
    } else if (name.equals(n.vm_indicator)) {
        a.mwi_notify_account(account, 0);
    } else if (name.equals(n.cfa)) {
        a.set_user_feature_state(account, tables::domains.get(domain, n.code_cfat), !value.empty());
        a.csta_feature_event(account, false, true, false, false, 0);
        a.csta_notify_feature(domain, account, name, value);
    } else if (name.equals(n.cfb)) {
        a.csta_feature_event(account, false, false, true, false, 0);
        a.csta_notify_feature(domain, account, name, value);
    } else if (name.equals(n.cfn) || name.equals(n.cfn_timeout)) {
        a.csta_feature_event(account, false, false, false, true, 0);
        a.csta_notify_feature(domain, account, name, value);
    } else if (name.equals(n.dnd)) {
        a.set_user_feature_state(account, tables::domains.get(domain, n.code_dndt), !value.equals("false"));
        dnd_announcements(domain, account, value);
    } else if (name.equals(n.dnd_reason) || name.equals(n.dnd_cust_reason)) {
        // The login records and the DoNotDisturbEvent take a state, not a
        // reason text: they get the stored DND state.
        dnd_announcements(domain, account, tables::extensions.get(row, n.dnd));
    } else if (name.equals(n.pickups)) {
        db_neighbours.update_pickup_state(account, domain);
    } else if (name.equals(n.email_address)) {
        a.email_address_map_remove(account, old_value);
        db_neighbours.email_address_map_add(account, value);
    } else if (name.equals(n.eani)) {
        a.jsEaniChange(domain, account, value, true);
    }
}

bool set_extension_setting(int32_t account, int32_t row, const shared_string& name, shared_string value)
{
    const settings_names_type& n = settings_names();
    table& extensions = tables::extensions;
    if (!extensions.exists(row))
        return false;
    if (name.equals(n.agent_login)) {
        if (value.equals_nocase(n.true_text))
            accounts_neighbours.acd_agent_login_all(account);
        else
            accounts_neighbours.acd_agent_logout_all(account);
        return true;
    }
    if (!extensions.has_column(name))
        return false;
    const shared_string old_value = extensions.get(row, name);
    const int32_t domain = account_domain(account);

    if (name.equals(n.cell_dis)) {
        rebuild_cells(account, domain, value, extensions.get(row, n.cell_in));
    } else if (name.equals(n.cell_in)) {
        rebuild_cells(account, domain, extensions.get(row, n.cell_dis), value);
    } else if (name.equals(n.password) || name.equals(n.web_pass)) {
        // The unchanged password is in place, not refused.
        if (value.equals(old_value))
            return true;
        if (password_in_history(row, name.equals(n.password) ? n.sip_hist : n.web_hist, value))
            return false;
    } else if (name.equals(n.wakeup)) {
        if (!value.empty())
            value = normalized_wakeup(value);
        if (!old_value.empty())
            accounts_neighbours.scheduled_calls_remove(account, n.wakeup);
        if (!value.empty())
            schedule_wakeup(account, value);
    }

    if (value.equals(old_value))
        return true;
    extensions.set(row, name, value, true, true);
    after_extension_store(account, row, domain, name, old_value, value);
    return true;
}

} // namespace

namespace {

// The rows an account's settings are read from, looked up once: its "users"
// row and, when its type has a table of its own, that table and the id the
// account's row there has.
struct account_setting_rows {
    const table_row* account_row = nullptr; // null: the account has no type
    const table* type_table = nullptr;
    int32_t type_id = 0;
};

account_setting_rows setting_rows_of(int32_t account)
{
    // About two hundred readers sit on call paths: the "users" row is
    // looked up once and read in place.
    ctrl_run_mutex.must_own("get_account_setting", 1);
    const settings_names_type& n = settings_names();
    const table& users = tables::users;
    // Column indexes never change once a column exists.
    static int32_t type_column = -1;
    static int32_t id_column = -1;
    if (type_column < 0)
        type_column = users.column_index(n.type);
    if (id_column < 0)
        id_column = users.column_index(n.id);
    account_setting_rows out;
    const table_row& account_row = users.get_row_slot(account);
    const size_t columns = account_row.values.size();
    if (type_column < 0 || size_t(type_column) >= columns)
        return out;
    out.account_row = &account_row;
    // The type is compared where it stands in the row.
    out.type_table = table_of_type(account_row.values.view(size_t(type_column)));
    if (out.type_table)
        out.type_id =
            id_column >= 0 && size_t(id_column) < columns ? account_row.values.to_int(size_t(id_column)) : 0;
    return out;
}

shared_string setting_in(const account_setting_rows& rows, const shared_string& name)
{
    if (!rows.account_row)
        return shared_string();
    if (rows.type_table) {
        const int32_t c = rows.type_table->column_index(name);
        if (c >= 0) {
            const table_row& type_row = rows.type_table->get_row_slot(rows.type_id);
            return size_t(c) < type_row.values.size() ? type_row.values[size_t(c)] : shared_string();
        }
    }
    const int32_t c = tables::users.column_index(name);
    return c >= 0 && size_t(c) < rows.account_row->values.size() ? rows.account_row->values[size_t(c)]
                                                                  : shared_string();
}

} // namespace

shared_string get_account_setting(int32_t account, const shared_string& name)
{
    return setting_in(setting_rows_of(account), name);
}

void read_account_settings(int32_t account, std::initializer_list<const shared_string*> names, shared_string* out)
{
    const account_setting_rows rows = setting_rows_of(account);
    for (const shared_string* name : names)
        *out++ = setting_in(rows, *name);
}

bool set_account_setting(int32_t account, const shared_string& name, const shared_string& value)
{
    const settings_names_type& n = settings_names();
    table& users = tables::users;
    if (!users.exists(account))
        return false;
    const shared_string type = users.get(account, n.type);
    const int32_t row = users.get(account, n.id).to_int();
    if (type.equals(n.extensions))
        return set_extension_setting(account, row, name, value);
    if (table* rows = table_of_type(type); rows && rows->has_column(name)) {
        // A missing type row is not made for one setting.
        if (!rows->exists(row))
            return false;
        rows->set(row, name, value, true, true);
        return true;
    }
    if (!users.has_column(name))
        return false;
    users.set(account, name, value, true, true);
    return true;
}

shared_string account_audio_language(int32_t account, int32_t domain)
{
    shared_string language = get_account_setting(account, settings_names().lang_audio);
    return language.empty() ? domain_audio_language(domain) : language;
}

namespace {

shared_string language_of(int32_t domain, const shared_string& column, int setting)
{
    shared_string language = tables::domains.get(domain, column);
    if (language.empty())
        language = ctrl_read_registry(setting);
    return language.empty() ? settings_names().en : language;
}

} // namespace

shared_string domain_audio_language(int32_t domain)
{
    return language_of(domain, settings_names().lang_audio, setting_language_audio);
}

shared_string domain_tone_language(int32_t domain)
{
    return language_of(domain, settings_names().lang_tones, setting_language_tones);
}

shared_string format_time_by_domain(const shared_string& time, const shared_string& zone,
                                    const shared_string& language)
{
    const account_neighbours& a = accounts_neighbours;
    const shared_string local = a.format_local_time_numeric(time_ms::parse(time).seconds(), zone);
    const shared_string month = local.field(1, ' ');
    const shared_string day = local.field(2, ' ');
    const shared_string clock = local.field(3, ' ');
    const shared_string hour = clock.field(0, ':');
    const shared_string minute = clock.field(1, ':');
    shared_string out;
    if (a.timezone_parameter(zone, settings_names().ampm, shared_string()).equals("12")) {
        const int h = hour.to_int();
        shared_string twelve;
        if (h == 0)
            format_text(twelve, "12:%sA", 1, format_arg_string(minute));
        else if (h < 12)
            format_text(twelve, "%d:%sA", 2, format_arg_int(h), format_arg_string(minute));
        else if (h == 12)
            format_text(twelve, "12:%sP", 1, format_arg_string(minute));
        else
            format_text(twelve, "%d:%sP", 2, format_arg_int(h - 12), format_arg_string(minute));
        format_text(out, "%s/%s %s", 3, format_arg_string(month), format_arg_string(day), format_arg_string(twelve));
    } else if (language.equals("de")) {
        format_text(out, "%s.%s %s:%s", 4, format_arg_string(day), format_arg_string(month), format_arg_string(hour),
                    format_arg_string(minute));
    } else {
        format_text(out, "%s/%s %s:%s", 4, format_arg_string(month), format_arg_string(day), format_arg_string(hour),
                    format_arg_string(minute));
    }
    return out;
}

shared_string format_duration(const shared_string& seconds)
{
    if (seconds.empty())
        return shared_string();
    const int64_t s = seconds.to_int();
    const int64_t hours = s / 3600;
    shared_string out;
    if (hours > 0)
        format_text(out, "%d:%02d:%02d", 3, format_arg_int64(hours), format_arg_int64((s % 3600) / 60),
                    format_arg_int64(s % 60));
    else
        format_text(out, "%02d:%02d", 2, format_arg_int64((s % 3600) / 60), format_arg_int64(s % 60));
    return out;
}

int32_t parse_duration(const shared_string& text)
{
    static const shared_string space(" \t\r\n");
    const shared_string trimmed = text.trim_set(space);
    if (trimmed.empty())
        return 0;
    int64_t unit = 0;
    switch (trimmed.at(trimmed.length() - 1)) {
    case 'w': unit = 604800; break;
    case 'd': unit = 86400; break;
    case 'h': unit = 3600; break;
    case 'm': unit = 60; break;
    case 's': unit = 1; break;
    default: return trimmed.to_int();
    }
    const int64_t seconds = int64_t(trimmed.left(trimmed.length() - 1).trim_set(space).to_int()) * unit;
    if (seconds > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (seconds < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(seconds);
}

} // namespace pbx
