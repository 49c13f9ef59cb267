#include "links/pms/pms_rooms.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/bulk_actions.h"
#include "accounts/neighbours.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "links/pms/pms.h"
#include "web/web_session.h"

namespace pbx {

namespace {

shared_string pms_rooms_text_of(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Audit entries of the link name the system as their author.
void audit(int32_t account, const char* text)
{
    web_session system;
    system.type = session_system_admin;
    add_audit_log(account, system, shared_string(text));
}

bool holds(int32_t account, const char* column, const std::string& value)
{
    return view_of(get_account_setting(account, shared_string(column))) == value;
}

void set(int32_t account, const char* column, const std::string& value)
{
    set_account_setting(account, shared_string(column), pms_rooms_text_of(value));
}

// Every message row's owner set to user, each row saved.
void set_owner(const std::vector<int32_t>& rows, const shared_string& user)
{
    for (const int32_t row : rows) {
        tables::messages.set(row, shared_string("user"), user, true, false);
        tables::messages.write_row(row, false);
    }
}

} // namespace

void pms_split_name(std::string_view full_name, std::string& first_names, std::string& last_name)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < full_name.size()) {
        while (i < full_name.size() && full_name[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < full_name.size() && full_name[i] != ' ')
            ++i;
        if (i > start)
            words.push_back(full_name.substr(start, i - start));
    }
    first_names.clear();
    last_name.clear();
    if (words.empty())
        return;
    last_name = words.back();
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        if (w > 0)
            first_names += ' ';
        first_names += words[w];
    }
}

void pms_check_in_station(int32_t domain, const std::string& name, const std::string& station)
{
    pms_log(domain, 6, "PMS: checking in station " + station + " with name " + name + ", voice mail enabled");
    std::string first, last;
    pms_split_name(name, first, last);
    const int32_t account = find_account(domain, pms_rooms_text_of(station));
    // No such extension: there is nothing to change.
    if (account == 0)
        return;
    if (holds(account, "first_name", first) && holds(account, "display_name", last) &&
        holds(account, "mb_enable", "true") && holds(account, "checked_in", "true"))
        return;
    audit(account, "Setting name from UHLL");
    set(account, "first_name", first);
    set(account, "display_name", last);
    audit(account, "Enable mailbox from UHLL");
    set(account, "mb_enable", "true");
    audit(account, "Room check in from UHLL");
    set(account, "checked_in", "true");
    resync_accounts(account);
}

void pms_check_out_station(int32_t domain, const std::string& station, const std::string& room)
{
    pms_log(domain, 6, "PMS: checking out station " + station + " at room " + room + ", voice mail disabled");
    const int32_t account = find_account(domain, pms_rooms_text_of(station));
    if (account == 0)
        return;
    web_session system;
    system.type = session_system_admin;
    add_audit_log(account, system, shared_string("Reset extension settings from UHLL"));
    reset_extension(account, system, true);
    audit(account, "Disable mailbox from UHLL");
    set(account, "mb_enable", "false");
    audit(account, "Room check out from UHLL");
    set(account, "checked_in", "false");
    resync_accounts(account);
}

void pms_set_access_level(int32_t domain, const std::string& station, const std::string& level)
{
    const int32_t account = find_account(domain, pms_rooms_text_of(station));
    if (account == 0)
        return;
    audit(account, "Set access level");
    set(account, "access_level", level);
}

void pms_move_guest(int32_t domain, const std::string& old_room, const std::string& new_room,
                    const std::string& name)
{
    const int32_t old_account = find_account(domain, pms_rooms_text_of(old_room));
    const int32_t new_account = find_account(domain, pms_rooms_text_of(new_room));
    if (old_account == 0 || new_account == 0)
        return;
    // The old room's messages are parked under a value that is never an
    // account id while its check-out deletes the messages it owns.
    std::vector<int32_t> rows;
    const resultset owned = tables::messages.list(shared_string("user"), shared_string(old_account));
    for (const int32_t row : owned)
        rows.push_back(row);
    set_owner(rows, pms_rooms_text_of("-" + std::to_string(old_account)));
    const std::string level(view_of(get_account_setting(old_account, shared_string("access_level"))));
    pms_check_out_station(domain, old_room, old_room);
    pms_check_in_station(domain, name, new_room);
    pms_set_access_level(domain, new_room, level);
    set_owner(rows, shared_string(new_account));
    accounts_neighbours.mwi_update(new_account);
}

} // namespace pbx
