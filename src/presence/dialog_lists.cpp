/*
 * Reads the call, leg and account tables and turns them into the dialog entries of one account.
 * dialog_state_for_account_type looks up the account's type and hands over to one builder, or
 * fills the list itself for two kinds that show at most one fixed entry. Shared helpers split
 * name-addr texts into parties and form feature-code targets. The builders change nothing but the
 * list they are given; storing, comparing and sending are left to the caller. Entry order matters,
 * because lists are compared position by position and some phones get only the first early entry.
 */
#include "presence/dialog_lists.h"

#include <algorithm>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "db/schema.h"
#include "presence/dialog_neighbours.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

// Column names, state words and setting names as ready strings, so the loops below need not build
// one for each table lookup.
struct dialog_lists_names_type {
    shared_string iu{"iu"}, type{"type"}, is{"is"}, state{"state"}, leg{"leg"}, from{"from"}, to{"to"}, ss{"ss"},
        ref{"ref"}, ext{"ext"}, prevstate{"prevstate"}, inbound{"inbound"}, cid{"cid"}, id{"id"},
        code_pickup{"code_pickup"}, code_retrieve{"code_retrieve"}, ext_blink{"ext_blink"}, true_{"true"},
        false_{"false"}, caller{"caller"}, terminated{"terminated"}, hunt{"hunt"}, acd{"acd"},
        attendant{"attendant"}, connected{"connected"}, ringing{"ringing"}, holding{"holding"},
        ringback{"ringback"}, alerting{"alerting"}, waiting{"waiting"}, stage0{"stage0"}, stage1{"stage1"},
        stage2{"stage2"}, scheduled{"scheduled"}, call{"call"}, initiator{"initiator"}, recipient{"recipient"},
        dnd{"dnd"}, dnd_display{"Do Not Disturb"}, one{"1"}, acds{"acds"}, hunts{"hunts"},
        extensions{"extensions"}, srvflags{"srvflags"}, colines{"colines"}, orbits{"orbits"},
        attendants{"attendants"}, conferences{"conferences"}, hoots{"hoots"}, ivrnodes{"ivrnodes"};
};

const dialog_lists_names_type& dialog_lists_names()
{
    // Built on the first call, so it does not depend on the order in which static objects of other
    // source files are initialised.
    static const dialog_lists_names_type n;
    return n;
}

// The Call-ID of a call object: the "cid" of its main leg.
shared_string call_id_of(int32_t call)
{
    const dialog_lists_names_type& n = dialog_lists_names();
    return tables::legs.get(tables::cobjs.get(call, n.leg).to_int(), n.cid);
}

// The entry of an owned call object with the common columns: id, cid,
// direction "recipient" and the parties from "from" and "to".
dialog_list_entry owned_call_entry(int32_t call)
{
    // State, target and user are left for the caller to set, as they depend on the kind of
    // account.
    const dialog_lists_names_type& n = dialog_lists_names();
    dialog_list_entry e;
    e.id = shared_string(call);
    e.cid = call_id_of(call);
    e.dir = n.recipient;
    e.remote = dialog_party_from(tables::cobjs.get(call, n.from), true);
    e.local = dialog_party_from(tables::cobjs.get(call, n.to), true);
    return e;
}

// A party with the account's display name and URI.
dialog_party account_party(int32_t account)
{
    dialog_party p;
    p.display = account_display_name(account);
    p.identity = account_uri(account);
    return p;
}

// The 64-bit value of an "ss" text: 1000 times the part before the point
// plus the part after it, both as unsigned integers.
uint64_t start_value(const shared_string& text)
{
    const std::string_view v(text.data(), size_t(text.length()));
    const size_t point = v.find('.');
    // Stops at the first character that is not a digit, so an empty or non-numeric part counts as
    // 0.
    auto number = [](std::string_view digits) {
        uint64_t out = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                break;
            out = out * 10 + uint64_t(c - '0');
        }
        return out;
    };
    // A text without a point is scaled too, so that both forms compare: "12" gives 12000 and
    // "12.034" gives 12034.
    if (point == std::string_view::npos)
        return number(v) * 1000;
    return number(v.substr(0, point)) * 1000 + number(v.substr(point + 1));
}

} // namespace

// An empty text yields an empty party. The target is not set here; builders that offer pick-up or
// retrieval add it afterwards.
dialog_party dialog_party_from(const shared_string& name_addr_text, bool with_tag)
{
    dialog_party p;
    if (name_addr_text.empty())
        return p;
    const name_addr parsed = name_addr::from_text(name_addr_text);
    p.display = parsed.display_name();
    p.identity = parsed.uri().to_string();
    if (with_tag)
        p.tag = parsed.tag();
    return p;
}

// With code "*87" and name "40" the user part becomes "*8740"; with an empty code it is the name
// alone.
shared_string pickup_target(const shared_string& name_addr_text, const shared_string& code, const shared_string& name)
{
    sip_uri uri = name_addr::from_text(name_addr_text).uri();
    shared_string user = code;
    user.append(name);
    uri.set_user(user);
    return uri.to_string();
}

// Starts from the legs at the extension, not from calls it owns, since a call that rings a group
// is owned by the group while a leg of it is at the extension.
void dialog_state_extension(int32_t domain, int32_t extension, dialog_list& list)
{
    const dialog_lists_names_type& n = dialog_lists_names();
    list.clear();
    // Do-not-disturb replaces the real calls: while it holds, the list is one confirmed entry with
    // the fixed id "dnd".
    if (dialog_neighbours.extension_dnd_active(extension, 0)) {
        dialog_list_entry e;
        e.id = n.dnd;
        e.state = dialog_confirmed;
        e.remote.display = n.dnd_display;
        list.entries.push_back(std::move(e));
        return;
    }
    const shared_string self(extension);
    const resultset legs = tables::legs.list(n.ext, self);
    for (resultset::iterator it = legs.begin(); *it >= 0; it.next()) {
        const int32_t leg = *it;
        const shared_string state = tables::legs.get(leg, n.state);
        const int32_t call = tables::legs.get(leg, n.ref).to_int();
        const shared_string type = tables::cobjs.get(call, n.type);
        // This skip comes before the duplicate check, so a finished leg cannot push out the entry
        // of a live leg of the same call.
        if (type.equals(n.caller) || state.equals(n.terminated) || state.empty())
            continue;
        const shared_string call_text(call);
        // Several legs may belong to one call, but dialog_list::update matches entries by id, so
        // each id may appear once. The later leg replaces the earlier one, and a single erase is
        // enough because every pass keeps the ids unique.
        for (auto e = list.entries.begin(); e != list.entries.end(); ++e)
            if (e->id.equals(call_text)) {
                list.entries.erase(e);
                break;
            }

        // A call the system places towards the extension may make it blink
        // with a pick-up target.
        const bool inbound = tables::legs.get(leg, n.inbound).equals(n.true_);
        bool blink = false;
        if (!inbound) {
            // The "ext_blink" setting is read from the account that owns the call, not from the
            // extension. A hunt call can blink until it is connected, an acd call only while
            // "ringing", and an attendant call needs no setting.
            const shared_string is = tables::cobjs.get(call, n.is);
            const int32_t owner = tables::cobjs.get(call, n.iu).to_int();
            if (type.equals(n.hunt))
                blink = get_account_setting(owner, n.ext_blink).equals(n.true_) && !is.equals(n.connected);
            else if (type.equals(n.acd))
                blink = get_account_setting(owner, n.ext_blink).equals(n.true_) && is.equals(n.ringing);
            else if (type.equals(n.attendant))
                blink = !is.equals(n.connected);
        }

        dialog_list_entry e;
        e.id = call_text;
        e.dir = inbound ? n.initiator : n.recipient;
        e.cid = tables::legs.get(leg, n.cid);
        const shared_string from = tables::cobjs.get(call, n.from);
        e.remote = dialog_party_from(from, true);
        e.local = dialog_party_from(tables::cobjs.get(call, n.to), true);
        if (blink) {
            e.remote.target = pickup_target(from, tables::domains.get(domain, n.code_pickup), account_name(extension));
            e.state = dialog_early;
            e.user = extension;
            // Goes to the front, so that a phone limited to the first early dialog gets a blinking
            // call before one in ringback. Of two blinking calls the later leg comes first.
            list.entries.insert(list.entries.begin(), std::move(e));
            continue;
        }
        // Early here means the extension's own outgoing call in ringback. A call towards the
        // extension that does not blink takes the other branch and is confirmed, even before it is
        // answered.
        if (inbound && state.equals(n.ringback)) {
            e.state = dialog_early;
            e.user = extension;
        } else {
            e.state = dialog_confirmed;
            // A held leg stays confirmed but is not rendered. Once it leaves "holding", rendering
            // and resume are both true, so the entry differs from the held one and counts as a
            // change.
            e.rendering = !state.equals(n.holding);
            e.resume = tables::legs.get(leg, n.prevstate).equals(n.holding);
        }
        list.entries.push_back(std::move(e));
    }
}

// Ringing calls are early, carry a pick-up target and go to the front; all others are confirmed
// and follow. Calls met in the order 5 ringing, 6 waiting, 8 ringing come out as 8, 5, 6.
void dialog_state_acd(int32_t domain, int32_t account, dialog_list& list)
{
    const dialog_lists_names_type& n = dialog_lists_names();
    list.clear();
    const resultset calls = tables::cobjs.list(n.iu, shared_string(account));
    for (resultset::iterator it = calls.begin(); *it >= 0; it.next()) {
        dialog_list_entry e = owned_call_entry(*it);
        const shared_string is = tables::cobjs.get(*it, n.is);
        if (is.equals(n.ringing)) {
            e.state = dialog_early;
            e.remote.target = pickup_target(tables::cobjs.get(*it, n.to), tables::domains.get(domain, n.code_pickup),
                                            account_name(account));
            e.user = account;
            list.entries.insert(list.entries.begin(), std::move(e));
            continue;
        }
        e.state = dialog_confirmed;
        // A "waiting" call gets the same marking as a held call at an extension: confirmed, not
        // rendered.
        e.rendering = !is.equals(n.waiting);
        list.entries.push_back(std::move(e));
    }
}

// Lists the group's calls by start value, lowest first, whatever order the table returns them in.
void dialog_state_hunt(int32_t domain, int32_t account, dialog_list& list)
{
    const dialog_lists_names_type& n = dialog_lists_names();
    list.clear();
    std::vector<std::pair<uint64_t, int32_t>> order;
    const resultset calls = tables::cobjs.list(n.iu, shared_string(account));
    for (resultset::iterator it = calls.begin(); *it >= 0; it.next())
        order.emplace_back(start_value(tables::cobjs.get(*it, n.ss)), *it);
    // Stable, so calls with equal start values keep their table order and do not change places
    // between calculations, which same_entries would take for a change.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const shared_string code = tables::domains.get(domain, n.code_pickup);
    const shared_string name = account_name(account);
    for (const auto& [start, call] : order) {
        dialog_list_entry e = owned_call_entry(call);
        const shared_string is = tables::cobjs.get(call, n.is);
        // Any state other than the three stages, an empty one included, counts as confirmed. The
        // target is set in both cases.
        e.state = is.equals(n.stage0) || is.equals(n.stage1) || is.equals(n.stage2) ? dialog_early : dialog_confirmed;
        e.remote.target = pickup_target(tables::cobjs.get(call, n.to), code, name);
        e.user = account;
        list.entries.push_back(std::move(e));
    }
}

// Each call is early whatever its state, so all of them offer pick-up. The target is made from the
// "from" URI, where the acd, hunt and orbit builders use "to".
void dialog_state_attendant(int32_t domain, int32_t account, dialog_list& list)
{
    const dialog_lists_names_type& n = dialog_lists_names();
    list.clear();
    const shared_string code = tables::domains.get(domain, n.code_pickup);
    const shared_string name = account_name(account);
    const resultset calls = tables::cobjs.list(n.iu, shared_string(account));
    for (resultset::iterator it = calls.begin(); *it >= 0; it.next()) {
        dialog_list_entry e = owned_call_entry(*it);
        e.state = dialog_early;
        e.remote.target = pickup_target(tables::cobjs.get(*it, n.from), code, name);
        e.user = account;
        list.entries.push_back(std::move(e));
    }
}

// Shows at most one call, the one that find returns; without a call the list stays empty. The
// entry is early although the call is parked, and its target carries the retrieve code in place of
// the pick-up code.
void dialog_state_orbit(int32_t domain, int32_t account, dialog_list& list)
{
    const dialog_lists_names_type& n = dialog_lists_names();
    list.clear();
    const int32_t call = tables::cobjs.find(n.iu, shared_string(account));
    if (call <= 0)
        return;
    dialog_list_entry e = owned_call_entry(call);
    e.state = dialog_early;
    e.remote.target = pickup_target(tables::cobjs.get(call, n.to), tables::domains.get(domain, n.code_retrieve),
                                    account_name(account));
    e.user = account;
    list.entries.push_back(std::move(e));
}

// For the types "scheduled" and "call" one entry stands for the whole room while it has a call;
// for other types each call gets its own entry. Call-ID, direction and target stay unset in both
// forms.
void dialog_state_conference(int32_t account, dialog_list& list)
{
    const dialog_lists_names_type& n = dialog_lists_names();
    list.clear();
    const shared_string room_type = get_account_setting(account, n.type);
    const shared_string self(account);
    if (room_type.equals(n.scheduled) || room_type.equals(n.call)) {
        const int32_t call = tables::cobjs.find(n.iu, self);
        if (call <= 0)
            return;
        dialog_list_entry e;
        e.id = shared_string(call);
        e.state = dialog_confirmed;
        // Both parties are the room itself, so this form does not show who is calling.
        e.remote = account_party(account);
        e.local = e.remote;
        list.entries.push_back(std::move(e));
        return;
    }
    const dialog_party room = account_party(account);
    const resultset calls = tables::cobjs.list(n.iu, self);
    for (resultset::iterator it = calls.begin(); *it >= 0; it.next()) {
        dialog_list_entry e;
        e.id = shared_string(*it);
        e.state = dialog_confirmed;
        e.remote = dialog_party_from(tables::cobjs.get(*it, n.from), false);
        e.local = room;
        list.entries.push_back(std::move(e));
    }
}

void dialog_state_ivrnode(int32_t account, dialog_list& list)
{
    const dialog_lists_names_type& n = dialog_lists_names();
    list.clear();
    const resultset calls = tables::cobjs.list(n.iu, shared_string(account));
    for (resultset::iterator it = calls.begin(); *it >= 0; it.next()) {
        const int32_t leg = tables::cobjs.get(*it, n.leg).to_int();
        const shared_string cid = tables::legs.get(leg, n.cid);
        // Without a Call-ID on the main leg there is no SIP dialog to describe, so the call is
        // passed over.
        if (cid.empty())
            continue;
        dialog_list_entry e;
        e.id = shared_string(*it);
        e.cid = cid;
        e.state = tables::cobjs.get(*it, n.state).equals(n.connected) ? dialog_confirmed : dialog_early;
        // The reverse of the mapping for extensions: an inbound leg arrives at the node, which
        // makes the node the recipient.
        e.dir = tables::legs.get(leg, n.inbound).equals(n.true_) ? n.recipient : n.initiator;
        e.remote = dialog_party_from(tables::cobjs.get(*it, n.from), false);
        e.local = dialog_party_from(tables::cobjs.get(*it, n.to), false);
        e.user = account;
        list.entries.push_back(std::move(e));
    }
}

// Describes the line from its leg alone, without a call object, so the entry id is the leg number.
// The account's "id" leads to its row in colines; a "leg" of 0 there means no call, and the list
// stays empty.
void dialog_state_coline(int32_t account, dialog_list& list)
{
    const dialog_lists_names_type& n = dialog_lists_names();
    list.clear();
    const int32_t row = tables::users.get(account, n.id).to_int();
    const int32_t leg = tables::colines.get(row, n.leg).to_int();
    if (leg == 0)
        return;
    dialog_list_entry e;
    e.id = shared_string(leg);
    const shared_string state = tables::legs.get(leg, n.state);
    e.state = state.equals(n.ringback) || state.equals(n.alerting) ? dialog_early : dialog_confirmed;
    // Only an exact "false" makes the line the recipient; an empty value gives initiator.
    e.dir = tables::legs.get(leg, n.inbound).equals(n.false_) ? n.recipient : n.initiator;
    e.cid = tables::legs.get(leg, n.cid);
    // Here "to" is the remote party and "from" the local one, the opposite of owned_call_entry.
    e.remote = dialog_party_from(tables::legs.get(leg, n.to), true);
    e.local = dialog_party_from(tables::legs.get(leg, n.from), true);
    e.user = account;
    list.entries.push_back(std::move(e));
}

void dialog_state_for_account_type(int32_t domain, int32_t account, dialog_list& list)
{
    const dialog_lists_names_type& n = dialog_lists_names();
    const shared_string type = tables::users.get(account, n.type);
    if (type.equals(n.acds)) {
        dialog_state_acd(domain, account, list);
    } else if (type.equals(n.hunts)) {
        dialog_state_hunt(domain, account, list);
    } else if (type.equals(n.extensions)) {
        dialog_state_extension(domain, account, list);
    } else if (type.equals(n.srvflags)) {
        // The builders clear the list themselves, so a branch that fills it here must do the same,
        // or a reused list would keep old entries.
        list.clear();
        // A set flag appears as a confirmed dialog of the account with itself under the fixed id
        // "1"; otherwise the list is empty, as for an idle account.
        if (accounts_neighbours.service_flag_state(account).equals(n.true_)) {
            dialog_list_entry e;
            e.id = n.one;
            e.state = dialog_confirmed;
            e.local = account_party(account);
            e.remote = e.local;
            list.entries.push_back(std::move(e));
        }
    } else if (type.equals(n.colines)) {
        dialog_state_coline(account, list);
    } else if (type.equals(n.orbits)) {
        dialog_state_orbit(domain, account, list);
    } else if (type.equals(n.attendants)) {
        dialog_state_attendant(domain, account, list);
    } else if (type.equals(n.conferences)) {
        dialog_state_conference(account, list);
    } else if (type.equals(n.hoots)) {
        list.clear();
        // One entry is enough to show the account as busy, however many calls it owns.
        const int32_t call = tables::cobjs.find(n.iu, shared_string(account));
        if (call > 0) {
            dialog_list_entry e;
            e.id = shared_string(call);
            e.state = dialog_confirmed;
            e.local = account_party(account);
            e.remote = e.local;
            list.entries.push_back(std::move(e));
        }
    } else if (type.equals(n.ivrnodes)) {
        dialog_state_ivrnode(account, list);
    }
}

} // namespace pbx
