/*
 * Keeps track of which extensions watch which others for call pick-up, and sends each watcher one
 * merged list of the dialogs at the extensions it watches. update_pickup_state rebuilds an
 * account's place in pickup_watchers; refresh_pickup_watchers follows that map from a changed
 * account to its watchers, rebuilds their lists and notifies where the entries differ from
 * pickup_states. notify_pickup_subscription serves a single subscription from the same stored
 * state. The merged lists are computed from dialog_states, which is filled here for extensions
 * that have no entry yet.
 */
#include "presence/pickup_groups.h"

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "presence/dialog_info.h"
#include "presence/dialog_lists.h"
#include "sip/sip_uri.h"

namespace pbx {

std::map<int32_t, resultset> pickup_watchers;
std::map<int32_t, dialog_list> pickup_states;

namespace {

struct pickup_groups_names_type {
    shared_string pickups{"pickups"}, code_pickup{"code_pickup"}, tuser{"tuser"}, fuser{"fuser"},
        domain{"domain"};
};

const pickup_groups_names_type& pickup_groups_names()
{
    static const pickup_groups_names_type n;
    return n;
}

void log_pickup(int32_t domain, const char* format, int32_t account)
{
    // Tested first so that the account name is not looked up and no text is formatted when this
    // level is off.
    if (!log_domain_enabled(domain, log_category_app, 7))
        return;
    shared_string text;
    format_text(text, format, 1, format_arg_string(account_name(account)));
    log_add_message_domain(domain, text, shared_string(), log_category_app, 7);
}

// The account's own "pickups", else the domain's.
shared_string pickup_list_of(int32_t domain, int32_t account)
{
    const pickup_groups_names_type& n = pickup_groups_names();
    // An empty account setting counts as not set, so an account cannot opt out of the domain's
    // list by leaving its own empty.
    shared_string list = get_account_setting(account, n.pickups);
    if (list.empty())
        list = tables::domains.get(domain, n.pickups);
    return list;
}

// The extension of that name in the domain, else 0.
int32_t extension_named(int32_t domain, const shared_string& name)
{
    if (name.empty())
        return 0;
    const int32_t account = find_account(domain, name);
    // A failed lookup and an account that is no extension both become 0, so callers need a single
    // test.
    return account > 0 && is_extension(account) ? account : 0;
}

// Whether the merged list takes the new entry in place of the stored one
// with the same id: early wins over everything, confirmed over anything
// but early.
bool replaces(const dialog_list_entry& stored, const dialog_list_entry& fresh)
{
    // A stored confirmed dialog gives way to an early one, but a stored early one stays against a
    // confirmed one. Between two early or two confirmed entries the later read wins; a fresh entry
    // in any other state never replaces.
    return fresh.state == dialog_early || (fresh.state == dialog_confirmed && stored.state != dialog_early);
}

} // namespace

void update_pickup_state(int32_t account, int32_t domain)
{
    // An account that is not an extension gets an empty list, so the steps below remove it
    // everywhere and add it nowhere.
    const shared_string list = is_extension(account) ? pickup_list_of(domain, account) : shared_string();

    // The previous list is not kept, so the account is taken out of every set before the current
    // names are added. Going from "101 102" to "102" thus leaves no trace under 101. Continuing
    // from the iterator erase returns keeps the loop valid when a key is dropped.
    for (auto it = pickup_watchers.begin(); it != pickup_watchers.end();) {
        it->second.erase(account);
        if (it->second.empty())
            it = pickup_watchers.erase(it);
        else
            ++it;
    }

    for (const shared_string& name : split_list(list, ' ')) {
        const int32_t watched = extension_named(domain, name);
        if (watched > 0)
            pickup_watchers[watched].insert(account);
    }

    // This goes to the extensions watching this account; the account's own merged list is rebuilt
    // here only if it watches itself.
    refresh_pickup_watchers(domain, account);
}

void update_domain_pickup_states(int32_t domain)
{
    const resultset accounts = tables::users.list(pickup_groups_names().domain, shared_string(domain));
    // The iterator yields a negative value at the end, which stops the loop.
    for (resultset::iterator it = accounts.begin(); *it >= 0; it.next())
        if (is_extension(*it))
            update_pickup_state(*it, domain);
}

void pickup_dialog_list(int32_t domain, int32_t watcher, dialog_list& list)
{
    list.clear();
    const shared_string names_list = pickup_list_of(domain, watcher);
    if (names_list.empty())
        return;

    // By id, ordered byte for byte.
    std::map<std::string, dialog_list_entry> merged;
    for (const shared_string& name : split_list(names_list, ' ')) {
        const int32_t watched = extension_named(domain, name);
        if (watched == 0)
            continue;
        // A watched extension without a dialog state gets one computed and stored with version 1,
        // so later readers of dialog_states find it there.
        auto stored = dialog_states.find(watched);
        if (stored == dialog_states.end()) {
            log_pickup(domain, "Calculate dialog state for user %s", watched);
            stored = dialog_states.emplace(watched, dialog_list()).first;
            stored->second.version = 1;
            dialog_state_for_account_type(domain, watched, stored->second);
        }
        for (const dialog_list_entry& e : stored->second.entries) {
            // The same dialog can show up at several watched extensions; keying by id leaves one
            // entry, chosen by replaces.
            const std::string key(e.id.data(), e.id.length());
            auto at = merged.find(key);
            if (at == merged.end())
                merged.emplace(key, e);
            else if (replaces(at->second, e))
                at->second = e;
        }
    }

    const shared_string code = tables::domains.get(domain, pickup_groups_names().code_pickup);
    for (auto& [key, e] : merged) {
        // Only ringing dialogs are redirected. With the code *8, a target whose user is 101 gets
        // the user *8 and keeps the rest of its URI. The change is made on merged copies, so the
        // entries in dialog_states keep their real target.
        if (e.state == dialog_early && !e.remote.target.empty()) {
            sip_uri target = sip_uri::from_text(e.remote.target);
            target.set_user(code);
            e.remote.target = target.to_string();
        }
        // Entries leave in byte order of their ids, whatever the order of the names in the
        // setting. Moving them out is fine because the map is not read again.
        list.entries.push_back(std::move(e));
    }
}

void refresh_pickup_watchers(int32_t domain, int32_t account)
{
    const auto watched = pickup_watchers.find(account);
    if (watched == pickup_watchers.end())
        return;
    const pickup_groups_names_type& n = pickup_groups_names();
    const shared_string code = tables::domains.get(domain, n.code_pickup);
    // A copy: the sends below may change the map.
    const resultset watchers = watched->second;
    // Watchers with the same "pickups" text (as a rule the domain's) share
    // one merged list: it is built once per refresh.
    std::map<shared_string, dialog_list> built;
    for (resultset::iterator it = watchers.begin(); *it >= 0; it.next()) {
        const int32_t watcher = *it;
        // The group text can serve as the key because all watchers here are resolved in the same
        // domain: two watchers with the text "101 102" cause one build.
        const shared_string group = pickup_list_of(domain, watcher);
        auto known = built.find(group);
        if (known == built.end()) {
            dialog_list list;
            pickup_dialog_list(domain, watcher, list);
            known = built.emplace(group, std::move(list)).first;
        }
        const dialog_list& fresh = known->second;

        auto state = pickup_states.find(watcher);
        if (state == pickup_states.end()) {
            log_pickup(domain, "New pickup state for user %s", watcher);
            state = pickup_states.emplace(watcher, fresh).first;
            // Starts at 0 because the common step below adds 1, so a new state is first sent as
            // version 1.
            state->second.version = 0;
        } else if (state->second.same_entries(fresh)) {
            // Equal entries leave the version alone and send nothing, so phones are notified only
            // of real changes.
            log_pickup(domain, "No pickup state change for user %s", watcher);
            continue;
        } else {
            log_pickup(domain, "Update pickup state for user %s", watcher);
            state->second.update(fresh);
        }
        state->second.version += 1;
        // The cached body was made from the earlier entries and version, so it must go whenever
        // they change. This happens even when the domain has no code and nothing is sent.
        state->second.body.clear();

        // A domain without a pick-up code has no pick-up subscriptions.
        if (code.empty())
            continue;
        // Selects the subscriptions this watcher made to the pick-up code; fuser holds the account
        // id as text.
        const resultset rows = tables::registrations.list3(n.tuser, code, n.fuser, shared_string(watcher), n.domain,
                                                           shared_string(domain));
        for (resultset::iterator row = rows.begin(); *row >= 0; row.next()) {
            // Looked up anew for each row, since a send may change the map, and copied so that
            // nothing done to the list during one send reaches the stored state or the next row.
            dialog_list copy = pickup_states[watcher];
            notify_dialog_subscription(watcher, *row, subscription_entity(*row), copy);
        }
    }
}

void notify_pickup_subscription(int32_t domain, int32_t watcher, int32_t subscription)
{
    auto state = pickup_states.find(watcher);
    if (state == pickup_states.end()) {
        dialog_list fresh;
        pickup_dialog_list(domain, watcher, fresh);
        state = pickup_states.emplace(watcher, std::move(fresh)).first;
        // A state built here goes out as version 0; the next refresh that finds different entries
        // raises it to 1.
        state->second.version = 0;
    }
    dialog_list copy = state->second;
    // The subscriber is read from the subscription row itself, not taken from the watcher
    // argument.
    const int32_t subscriber = tables::registrations.get(subscription, pickup_groups_names().fuser).to_int();
    notify_dialog_subscription(subscriber, subscription, subscription_entity(subscription), copy);
}

// Leaves dialog_states alone, so lists built afterwards still start from the dialog states already
// stored.
void clear_pickup_state()
{
    pickup_watchers.clear();
    pickup_states.clear();
}

} // namespace pbx
