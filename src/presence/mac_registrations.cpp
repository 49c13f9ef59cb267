/*
 * Accepts registrations of detected phones that have no account and keeps one timed entry per MAC
 * address. A first request is answered and stored here; later ones are recognised by their Call-ID
 * and only push the expiry back. Both ways end in the same test, which sends a check-sync if the
 * phone's "macs" row is still waiting for one. When the refreshes stop, the timer removes the
 * entry.
 */
#include "presence/mac_registrations.h"

#include "accounts/neighbours.h"
#include "bus/registration_msgs.h"
#include "bus/notice_msgs.h"
#include "core/callback.h"
#include "core/encoding.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "net/address.h"
#include "presence/neighbours.h"
#include "presence/reg_control.h"
#include "sip/name_addr.h"

namespace pbx {

// Allocated once and not deleted, so no destructor runs on the entries and their timers at process
// exit.
std::map<shared_string, mac_registration>& mac_registrations = *new std::map<shared_string, mac_registration>;

namespace {

const shared_string& adr_column()
{
    static const shared_string name("adr");
    return name;
}

const shared_string& check_sync_column()
{
    static const shared_string name("check-sync");
    return name;
}

void mac_registrations_arm(mac_registration& entry, const shared_string& mac, int32_t seconds)
{
    // The callback gets the MAC and not the entry, so it has to look the entry up when it fires.
    entry.expiry_timer.callback(ctrl_timer_queue, ticks_from_seconds(seconds),
                                callback_argument(mac_registration_expired, mac));
}

// The check-sync of the phone when its "macs" row still waits for it.
void check_sync_when_waiting(const shared_string& mac, const mac_registration& entry)
{
    table& macs = tables::macs;
    const int32_t phone = macs.find(adr_column(), mac);
    if (phone == 0 || !macs.get(phone, check_sync_column()).equals("false"))
        return;
    // Marked before sending, so the next refresh finds "true" and does not send the check-sync
    // again.
    macs.set(phone, check_sync_column(), shared_string("true"), true, false);
    send_check_sync(entry);
}

} // namespace

shared_string mac_of_user_name(const shared_string& name)
{
    // The length test also keeps the loop below within the text.
    if (name.length() != 12 || name.at(0) == '+')
        return shared_string();
    for (int i = 0; i < 12; ++i) {
        const char c = name.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return shared_string();
    }
    return name.to_upper();
}

bool accept_mac_registration(const register_request_record& r, const shared_string& user_name)
{
    const shared_string mac = mac_of_user_name(user_name);
    // A request with an event is a subscription, not a registration. The detection service is
    // asked with the 6 raw bytes that the 12 digits decode to.
    if (mac.empty() || !r.event.empty() || !presence_neighbours.is_detected_phone(hex_decode(mac)))
        return false;
    const int32_t lifetime = ctrl_read_registry(setting_min_expires).to_int();
    post_register_response(r.call_id, r.cseq, 200, "Ok", lifetime);
    // A phone that registers again under a new Call-ID reuses its entry, and the fields below are
    // overwritten.
    mac_registration& entry = mac_registrations[mac];
    // The entry outlives the granted time by 10 seconds: with a lifetime of 60 the timer runs for
    // 70, so a refresh sent at the last moment still finds it.
    mac_registrations_arm(entry, mac, lifetime + 10);
    entry.call_id = r.call_id;
    entry.user_agent = r.user_agent;
    entry.address = ip_to_string(r.source.address, true);
    // No access-list entry: these phones are never challenged, and a
    // trusted source is never blacklisted, so an entry would give whoever
    // knows a detected MAC unthrottled password guessing from there.
    check_sync_when_waiting(mac, entry);
    return true;
}

bool refresh_mac_registration(const shared_string& call_id)
{
    bool found = false;
    const int32_t lifetime = ctrl_read_registry(setting_min_expires).to_int();
    // Entries are keyed by MAC, so finding a Call-ID takes a walk through the whole map, and the
    // walk goes on after a match.
    for (auto& [mac, entry] : mac_registrations) {
        if (!entry.call_id.equals(call_id))
            continue;
        found = true;
        mac_registrations_arm(entry, mac, lifetime + 10);
        check_sync_when_waiting(mac, entry);
    }
    return found;
}

void send_check_sync(const mac_registration& entry)
{
    const shared_string event = accounts_neighbours.jsCheckSync(entry.user_agent, false);
    post_send_notify(entry.call_id, event, shared_string(), shared_string());
}

void mac_registration_expired(const shared_string& mac)
{
    // A MAC without an entry is ignored, so calling this twice changes nothing.
    auto it = mac_registrations.find(mac);
    if (it != mac_registrations.end()) {
        it->second.expiry_timer.clear();
        mac_registrations.erase(it);
    }
}

void clear_mac_registrations()
{
    for (auto& [mac, entry] : mac_registrations)
        entry.expiry_timer.clear();
    mac_registrations.clear();
}

} // namespace pbx
