/*
 * Keeps an on or off state per account and feature key, and tells the phones and web clients that
 * watch it. A change is stored first, then pushed, and last the account's dialog state is
 * recalculated. A push for a key without a state works the state out from settings, legs or the
 * agent services; storing that result starts a push of its own. The mutual call ends there,
 * because the second push finds the state in the map. Sending may change the map, so entries are
 * looked up again for each send.
 */
#include "presence/feature_states.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "presence/dialog_info.h"
#include "presence/feature_neighbours.h"
#include "presence/neighbours.h"
#include "presence/pickup_groups.h"

namespace pbx {

std::map<int32_t, std::map<shared_string, feature_state>> feature_states;

namespace {

struct feature_states_names_type {
    shared_string code_dndt{"code_dndt"}, code_cfat{"code_cfat"}, code_agent_toggle{"code_agent_toggle"},
        code_c3{"code_c3"}, code_intercom{"code_intercom"}, code_pickup{"code_pickup"}, code_govm{"code_govm"},
        dnd{"dnd"}, forward{"forward"}, acd{"acd"}, cell{"cell"}, intercom{"intercom"}, pickup{"pickup"},
        mailbox{"mailbox"}, dnd_setting{"dnd"}, false_text{"false"}, cfa{"cfa"}, ext{"ext"},
        vm_indicator{"vm_indicator"}, one{"1"};
};

const feature_states_names_type& feature_states_names()
{
    static const feature_states_names_type n;
    return n;
}

// Uses find and not the index operator: a lookup must not create an entry, since a push takes any
// entry it finds for a known state.
feature_state* find_state(int32_t account, const shared_string& key)
{
    const auto keys = feature_states.find(account);
    if (keys == feature_states.end())
        return nullptr;
    const auto state = keys->second.find(key);
    return state == keys->second.end() ? nullptr : &state->second;
}

// The text before the first occurrence of c (all of it without one).
shared_string before(const shared_string& text, char c)
{
    const char needle[2] = {c, 0};
    const int at = text.find(needle);
    return at < 0 ? text : text.substr(0, at);
}

// A key the account has no state for: its state from the settings and
// calls, stored by set_user_feature_state; nothing for a key that matches
// no code of the domain.
void compute_feature_state(const shared_string& key, int32_t account, int32_t domain, int32_t subscription)
{
    const feature_states_names_type& n = feature_states_names();
    // A domain without some code has an empty column, which an empty key would match below.
    if (key.empty())
        return;
    const table& domains = tables::domains;
    if (key.equals(domains.get(domain, n.code_dndt))) {
        set_user_feature_state(account, key, !get_account_setting(account, n.dnd_setting).equals(n.false_text));
    } else if (key.equals(domains.get(domain, n.code_cfat))) {
        set_user_feature_state(account, key, !get_account_setting(account, n.cfa).empty());
    } else if (key.equals(domains.get(domain, n.code_c3))) {
        set_user_feature_state(account, key, feature_neighbours.has_trunk_leg(account));
    } else if (key.equals(domains.get(domain, n.code_intercom))) {
        // On while at least one leg row carries the account id in "ext".
        set_user_feature_state(account, key, tables::legs.count(n.ext, shared_string(account)) > 0);
    } else if (key.equals(domains.get(domain, n.code_pickup))) {
        // The pick-up key shows the merged pick-up list instead.
        if (subscription != 0)
            notify_pickup_subscription(domain, account, subscription);
    } else if (key.equals(domains.get(domain, n.code_govm))) {
        // Only the number before the slash counts: "3/5" gives 3 and lights the key, "0/5" gives 0
        // and leaves it off.
        const shared_string waiting = before(get_account_setting(account, n.vm_indicator), '/');
        set_user_feature_state(account, key, waiting.to_int() != 0);
    } else {
        // Tested last and by prefix, because agent keys may go on after the code; a key that
        // equals one of the codes above has already been handled.
        const shared_string agent = domains.get(domain, n.code_agent_toggle);
        if (agent.empty() || key.length() < agent.length() || !key.substr(0, agent.length()).equals(agent))
            return;
        const int colon = key.find(":");
        if (colon < 0) {
            set_user_feature_state(account, key, feature_neighbours.acd_agent_logged_in_any(account));
        } else if (is_acd(account)) {
            // Here the account is the group and the key names the agent: with the code "*64", the
            // key "*64:701" has its colon at 3 and length 7, so the 3 characters from position 4
            // give agent 701. For an account that is no agent group nothing is stored or sent.
            const int32_t member = key.substr(colon + 1, key.length() - colon - 1).to_int();
            set_user_feature_state(account, key, feature_neighbours.acd_agent_logged_in(member, account));
        }
    }
}

void send_web_event(int32_t account, int32_t domain, const shared_string& key)
{
    shared_string event;
    for (const web_client& c : presence_neighbours.web_clients()) {
        if (c.domain != domain)
            continue;
        // Built for the first client of the domain and reused for the others; without such a
        // client the account name is not even read.
        if (event.empty())
            format_text(event, "{\"action\":\"user-state\",\"type\":%j,\"extension\":%j}", 2,
                        format_arg_string(feature_type_word(domain, key)), format_arg_string(account_name(account)));
        presence_neighbours.send_to_web_client(c.id, event);
    }
}

} // namespace

shared_string feature_type_word(int32_t domain, const shared_string& key)
{
    const feature_states_names_type& n = feature_states_names();
    const table& domains = tables::domains;
    const std::pair<const shared_string*, const shared_string*> words[] = {
        {&n.code_dndt, &n.dnd},     {&n.code_cfat, &n.forward},       {&n.code_agent_toggle, &n.acd},
        {&n.code_c3, &n.cell},      {&n.code_intercom, &n.intercom},  {&n.code_pickup, &n.pickup},
        {&n.code_govm, &n.mailbox},
    };
    if (key.empty())
        return shared_string();
    // The whole key must equal a code, so a longer agent-group key such as "*64:701" does not
    // match the agent code "*64".
    for (const auto& [column, word] : words)
        if (key.equals(domains.get(domain, *column)))
            return *word;
    return shared_string();
}

void set_user_feature_state(int32_t account, const shared_string& key, bool on)
{
    if (key.empty())
        return;
    const int32_t value = on ? dialog_confirmed : 0;
    // A key without a state is not taken for off: its first "off" is stored and sent too, as
    // version 1. After that, repeating the same value stops here and spends no version.
    if (const feature_state* known = find_state(account, key); known && known->on == value)
        return;
    feature_state& state = feature_states[account][key];
    state.dialogs.version += 1;
    state.on = value;
    // Clearing drops the old entry and the cached document body but keeps the version just raised,
    // so the next document is built from the new entries.
    state.dialogs.clear();
    if (on) {
        dialog_list_entry e;
        e.id = feature_states_names().one;
        e.state = dialog_confirmed;
        e.local.display = account_display_name(account);
        e.local.identity = account_uri(account);
        // The lamp's dialog has no real far end, so the account stands on both sides.
        e.remote.display = e.local.display;
        e.remote.identity = e.local.identity;
        state.dialogs.entries.push_back(std::move(e));
    }
    // The state is stored by now, so this push goes straight to sending and does not compute it
    // again.
    push_user_feature_state(key, account, 0);
    calculate_dialog_state(account);
}

void push_user_feature_state(const shared_string& key, int32_t account, int32_t subscription)
{
    const int32_t domain = account_domain(account);
    // Computing stores the state through set_user_feature_state, which pushes to all
    // subscriptions, so sending here as well would repeat it. For the pick-up key the computation
    // stores nothing, so a later push comes this way again.
    if (find_state(account, key) == nullptr) {
        compute_feature_state(key, account, domain, subscription);
        return;
    }

    // Subscriptions are found by key and account id joined: "*78" and account 41 give "*7841".
    shared_string target = key;
    target.append(shared_string(account));
    account_contacts subscriptions;
    dialog_subscriptions_of(subscriptions, domain, target);
    for (resultset::iterator it = subscriptions.registrations.begin(); *it >= 0; it.next()) {
        if (subscription != 0 && *it != subscription)
            continue;
        // Found again for every send: a send may reach code that changes it.
        const feature_state* state = find_state(account, key);
        // The account's states were erased during an earlier send: the remaining subscriptions and
        // the web event are dropped too.
        if (state == nullptr)
            return;
        // The sender works on a copy, so a change to the map during the send leaves the list being
        // sent untouched.
        dialog_list copy = state->dialogs;
        notify_dialog_subscription(account, *it, subscription_entity(*it), copy);
    }
    if (subscription == 0)
        send_web_event(account, domain, key);
}

// Sends nothing to subscribers. A later push for the account would compute the state afresh, with
// versions starting at 1 again.
void erase_user_feature_states(int32_t account) { feature_states.erase(account); }

void clear_feature_states() { feature_states.clear(); }

} // namespace pbx
