// The list of scheduled calls and the placing of the due ones.
#include "apps/flags/scheduled_calls.h"

#include <iterator>
#include <map>
#include <string>
#include <unordered_map>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/dialplan/languages.h"
#include "core/call_id.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "plat/clock.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

// Due time -> entry; a multimap keeps equal times in the order of insertion.
std::multimap<uint64_t, scheduled_call> scheduled_list;

constexpr int scheduled_per_run = 10;

// A name-addr of the display name and a "sip" URI of the user at the
// account's domain.
shared_string scheduled_name_addr(int32_t account, const shared_string& display, const shared_string& user)
{
    sip_uri uri;
    uri.set_scheme(shared_string("sip"));
    uri.set_user(user);
    uri.set_host(domain_name(account_domain(account)));
    name_addr address;
    address.set_uri(uri);
    address.set_display_name(display);
    return address.to_string();
}

void scheduled_place(const scheduled_call& entry)
{
    const int32_t account = entry.account;
    const int32_t domain = account_domain(account);
    const shared_string address = account_address(account);
    const shared_string own = account_name_addr(account);
    const shared_string call_id = make_call_id();
    const app_neighbours& apps = apps_neighbours;
    if (entry.kind.equals("wakeup")) {
        log_call_line(domain, log_category_app, 5, "Wakeup call for %s", address);
        const shared_string display = accounts_neighbours.dict_translate(
            shared_string("g"), shared_string("wakeup"), get_account_web_language(account));
        const shared_string built = scheduled_name_addr(account, display, shared_string("wakeup"));
        apps.caller_start_scheduled(entry.kind, account, own, built, call_id, shared_string(), shared_string());
        set_account_setting(account, shared_string("wakeup"), shared_string());
        return;
    }
    const bool call_back = entry.kind.equals("callback") || entry.kind.equals("cell_callback");
    const bool conference = entry.kind.equals("conf_join");
    if (!call_back && !conference)
        return; // an unknown kind is dropped
    const shared_string number = db_neighbours.normalize_phone_number(domain, entry.number);
    const shared_string built = scheduled_name_addr(account, number, number);
    if (call_back) {
        log_call_line(domain, log_category_app, 5, "Callback call for %s to %s", address, number);
        apps.caller_start_scheduled(entry.kind, account, own, built, call_id, number, entry.extra);
        return;
    }
    const shared_string room = tables::schedules.get(entry.extra.to_int(), shared_string("name"));
    log_call_line(domain, log_category_app, 5, "Conference: %s (%s) calling %s", room, address, number);
    apps.caller_start_scheduled(entry.kind, account, built, own, call_id, number, entry.extra);
}

} // namespace

uint64_t scheduled_wakeup_due(uint64_t now_ms, int local_hour, int local_minute, const shared_string& wakeup)
{
    const int64_t hours = wakeup.field(0, ':').to_int();
    const int64_t minutes = wakeup.field(1, ':').to_int();
    int64_t delay = (hours - local_hour) * 60 + (minutes - local_minute);
    if (delay < 0)
        delay += 1440;
    return now_ms + uint64_t(delay) * 60000;
}

void scheduled_calls_add(uint64_t due_ms, int32_t account, const shared_string& kind, const shared_string& number,
                         const shared_string& extra)
{
    scheduled_list.emplace(due_ms, scheduled_call{account, kind, number, extra});
    scheduled_calls_run();
}

void scheduled_calls_remove(int32_t account, const shared_string& kind, int32_t id)
{
    const shared_string id_text(id);
    for (auto it = scheduled_list.begin(); it != scheduled_list.end();) {
        const scheduled_call& entry = it->second;
        if (entry.account != account || !entry.kind.equals(kind) || (id != 0 && !entry.extra.equals(id_text))) {
            ++it;
            continue;
        }
        it = scheduled_list.erase(it);
        if (id == 0)
            return;
    }
}

void scheduled_calls_load()
{
    // The conference dial-outs were planned by the database load, which
    // runs first; they stay.
    for (auto it = scheduled_list.begin(); it != scheduled_list.end();)
        it = it->second.kind.equals("conf_join") ? std::next(it) : scheduled_list.erase(it);
    const time_ms now = time_ms::now();
    // The local hour and minute, computed once per zone.
    std::unordered_map<std::string, std::pair<int, int>> zone_times;
    const shared_string wakeup("wakeup");
    for (const int32_t account : tables::users.list(shared_string("type"), shared_string("extensions"))) {
        const shared_string value = get_account_setting(account, wakeup);
        if (value.empty())
            continue;
        const std::string zone(view_of(accounts_neighbours.get_account_timezone(account)));
        auto found = zone_times.find(zone);
        if (found == zone_times.end()) {
            plat::broken_time local;
            accounts_neighbours.get_localtime3(now.seconds(), zone.c_str(), local);
            found = zone_times.emplace(zone, std::make_pair(local.hour, local.minute)).first;
        }
        const uint64_t due = scheduled_wakeup_due(now.value, found->second.first, found->second.second, value);
        scheduled_list.emplace(due, scheduled_call{account, wakeup, shared_string(), shared_string()});
    }
    scheduled_calls_run();
}

void scheduled_calls_run()
{
    if (scheduled_list.empty())
        return;
    const uint64_t now = time_ms::now().value;
    for (int placed = 0; placed < scheduled_per_run && !scheduled_list.empty(); ++placed) {
        const auto first = scheduled_list.begin();
        if (first->first > now)
            return;
        const scheduled_call entry = first->second;
        scheduled_list.erase(first);
        scheduled_place(entry);
    }
}

std::vector<std::pair<uint64_t, scheduled_call>> scheduled_calls_list()
{
    return {scheduled_list.begin(), scheduled_list.end()};
}

} // namespace pbx
