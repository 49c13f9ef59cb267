/*
 * Takes a new call from its request to the point where another module carries it on, filling one
 * route_pass on the way. route_call settles caller, domain, trunk and dial plan, then the
 * destination, then the checks that can refuse the call while no row exists. create_call then
 * makes the call object and its leg, later steps add columns, and both rows are written just
 * before the hand-over: a Replaces join, a Teams dial, the cell phone options or a plain
 * dial_number, tried in that order. The order of steps matters, because later ones read fields
 * that earlier ones set or replaced.
 */
#include "call/routing/route.h"

#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "bus/incall_msgs.h"
#include "bus/media_conn_msgs.h"
#include "bus/registration_msgs.h"
#include "bus/sip_packets.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_request.h"
#include "call/call_timers.h"
#include "call/charging.h"
#include "call/co_lines.h"
#include "call/dialplan/colines.h"
#include "accounts/number_forms.h"
#include "call/dialplan/outbound.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/leg_event.h"
#include "call/leg_lists.h"
#include "call/leg_response.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "call/routing/call_source.h"
#include "call/routing/call_variables.h"
#include "call/routing/dial.h"
#include "call/routing/incoming.h"
#include "call/routing/limits.h"
#include "call/routing/night.h"
#include "call/routing/ring.h"
#include "call/routing/screening.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "presence/dialog_state.h"
#include "presence/live_contacts.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

// Calls each non-empty blank-separated entry of text until it returns true.
template <class Visit>
bool any_entry(const shared_string& text, Visit visit)
{
    // Entries passed to visit point into text and live no longer than it does, so a visitor that
    // keeps one has to copy it, as language_for_number does.
    const std::string_view v = view_of(text);
    size_t start = 0;
    while (start < v.size()) {
        size_t end = v.find(' ', start);
        if (end == std::string_view::npos)
            end = v.size();
        // Two blanks in a row, or a blank at either end, give end == start and are skipped, so
        // visit never sees an empty entry: "911  112" yields "911" and "112".
        if (end > start && visit(v.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// Whole entries are compared, so with the list "911 112" the number "9112" is no match. The
// callers in this file pass the result of global_to_local_number, since the comparison is plain
// text and another spelling of the same number would not be found.
bool is_emergency_number(int32_t domain, const shared_string& number)
{
    if (number.empty())
        return false;
    const std::string_view n = view_of(number);
    return any_entry(tables::domains.get(domain, shared_string("e911")),
                     [&](std::string_view entry) { return entry == n; });
}

// Entries are tried in their stored order and the first match wins, so a longer prefix must stand
// before a shorter one that it begins with. With "1:en 1787:es" the number "+17875550123" gives
// "en"; with the two entries swapped it gives "es".
shared_string language_for_number(int32_t domain, const shared_string& number)
{
    const std::string_view n = view_of(number);
    shared_string found;
    if (!n.empty() && n.front() == '+') {
        const std::string_view rest = n.substr(1);
        any_entry(tables::domains.get(domain, shared_string("lang_patterns")), [&](std::string_view entry) {
            const size_t colon = entry.find(':');
            if (colon == std::string_view::npos)
                return false;
            const std::string_view prefix = entry.substr(0, colon);
            const std::string_view language = entry.substr(colon + 1);
            // A malformed entry is passed over and the search goes on. The test for an empty
            // prefix is needed because an empty prefix would match whatever follows the "+" and
            // hide the entries after it.
            if (prefix.empty() || language.empty() || rest.substr(0, prefix.size()) != prefix)
                return false;
            found = shared_string(language.data(), int(language.size())).to_lower();
            return true;
        });
        if (!found.empty())
            return found;
    }
    return tables::domains.get(domain, shared_string("lang_audio"));
}

namespace {

shared_string route_domain_column(int32_t domain, const char* column)
{
    return tables::domains.get(domain, shared_string(column));
}

shared_string route_trunk_column(int32_t trunk, const char* column)
{
    return tables::trunks.get(trunk, shared_string(column));
}

// The SIP answer to the call port of a call that has no leg yet.
void answer_port(const shared_string& port, int32_t code, const shared_string& reason)
{
    post_dialog_state(0, port, shared_string(), false, false, false, shared_string(), code, reason, false);
}

// An empty code never matches. Without that test, a domain that has not set the code would match
// each destination, as every text starts with the empty text.
bool starts_with_code(const shared_string& text, const shared_string& code)
{
    return !code.empty() && text.left(code.length()).equals(code);
}

// The working values of one routing pass.
struct route_pass {
    // Borrowed, not owned: it points at the argument of route_call, so a route_pass must not
    // outlive that call.
    const call_request* request = nullptr;
    call_source source;
    int32_t domain = 0;
    // The account the call is made from, 0 when there is none. After the source lookup it can
    // still change twice: to the hot-desked extension, and to the account named by the trunk's
    // "from_user".
    int32_t account = 0;
    int32_t trunk = 0;
    name_addr caller;
    name_addr called;
    name_addr diversion;
    // The two views are what the leg shows. They may carry local numbers and address book names,
    // while caller and called keep the normalized form that goes into the call object.
    name_addr caller_view;
    name_addr called_view;
    int32_t dial_plan = 0;
    shared_string destination;
    // The account that destination names in the domain. It is emptied for an emergency number, so
    // that no account stands in for the emergency service.
    account_alias target;
    bool emergency = false;
    // The line that allocate_coline picked for a trunk call, 0 when there is none. take_co_line
    // seizes it later, because seizing needs the leg.
    int32_t co_line = 0;
    // Call and leg stay 0 until create_call, so the steps before it can answer only through the
    // port.
    int32_t call = 0;
    int32_t leg = 0;
};

// Hot desking: a call from a phone on which an extension is hot-desked comes
// from that extension, except a call to an emergency number or to the
// domain's hot-desking code.
void apply_hot_desking(route_pass& r)
{
    if (r.account == 0)
        return;
    const shared_string phone_name = account_name(r.account);
    const int32_t desk = find_hot_desk_extension(r.domain, phone_name);
    if (desk == 0)
        return;
    // Checked before the account is switched, so an emergency call still goes out as the phone
    // itself, and the hot-desking code is still dialled by the phone and not by the extension on
    // it.
    const shared_string& called_user = r.called.uri().user();
    if (is_emergency_number(r.domain, global_to_local_number(r.domain, called_user)) ||
        called_user.equals(route_domain_column(r.domain, "code_cfr")))
        return;
    log_call_line(r.domain, log_category_app, 8, "Port %s: Calling from Hot Desking extension %s",
                  r.request->port, phone_name);
    r.account = desk;
    // The identity has to change together with the account: route_call builds r.caller from it
    // right afterwards, and would otherwise show the phone's own name as the caller.
    r.source.identity.uri().set_user(account_name(desk));
    r.source.identity.mark_changed();
}

// The first case that applies wins: the account's own plan, then an inter-office trunk's, then the
// domain default for a loopback call. Other calls, such as those from an ordinary trunk without an
// account, get 0.
int32_t find_dial_plan(const route_pass& r)
{
    if (r.account != 0)
        return get_dial_plan(r.account);
    if (r.trunk != 0 && route_trunk_column(r.trunk, "interoffice").equals("true")) {
        log_call_line(r.domain, log_category_general, 5, "Port %s: Received incoming call from inter-office trunk",
                      r.request->port);
        const int32_t plan = route_trunk_column(r.trunk, "dialplan").to_int();
        // The trunk's plan counts only while its row exists. If "dialplan" holds 12 and plan 12
        // has been deleted, the domain's default plan is used instead.
        if (plan > 0 && tables::dial_plan.exists(plan))
            return plan;
        return route_domain_column(r.domain, "default_dialplan").to_int();
    }
    if (r.source.loopback)
        return route_domain_column(r.domain, "default_dialplan").to_int();
    return 0;
}

bool is_teams_extension(int32_t account)
{
    return account != 0 && is_extension(account) && get_account_setting(account, shared_string("euse")).equals("teams");
}

// Case does not matter for this column, so "True" also counts, unlike "interoffice" and "pcap",
// which must read exactly "true".
bool is_teams_trunk(int32_t trunk)
{
    return trunk != 0 && route_trunk_column(trunk, "teams").to_lower().equals("true");
}

// Leaves r.destination empty when nothing fits, which route_call answers with 404. It needs the
// final account, because a trunk call may count as a Teams call only through the account that
// "from_user" supplied.
void find_destination(route_pass& r)
{
    const call_request& request = *r.request;
    if (is_teams_extension(r.account) && is_teams_trunk(r.trunk))
        r.destination = request.called_uri.user();
    if (r.trunk != 0 || r.source.loopback) {
        // Night mode applies to calls from a trunk or over loopback, not to those an extension
        // places directly. It runs after the Teams test and replaces that result, so a night
        // destination wins over the number dialled.
        const shared_string night = night_mode_destination(r.domain, route_domain_column(r.domain, "flag"),
                                                           route_domain_column(r.domain, "night"));
        if (!night.empty())
            r.destination = night;
    }
    if (!r.destination.empty())
        return;
    if (r.trunk != 0) {
        // For a trunk the called address is normalized and then matched against the trunk's
        // patterns, with called, caller and diversion as further input. The domain and alias found
        // are dropped here, since route_call looks the destination up again in its own domain.
        const name_addr uri = normalize_caller_name_addr(r.domain, r.trunk, name_addr::from_uri(request.called_uri));
        int32_t found_domain = 0;
        account_alias found;
        match_dial_plan_ere(r.trunk, uri.uri(), r.called, r.caller, r.diversion, found_domain, found, r.destination);
    } else
        r.destination = normalize_caller_name_addr(r.domain, 0, name_addr::from_uri(request.called_uri)).uri().user();
}

// The call object (step by step as its columns are listed) and its first
// leg; nothing is written to the files yet.
void create_call(route_pass& r, const shared_string& screening_class, const shared_string& melody)
{
    const call_request& request = *r.request;
    table& cobjs = tables::cobjs;
    r.call = cobjs.create(false);
    const shared_string from = r.caller.to_string();
    const shared_string to = r.called.to_string();
    auto set_call = [&](const char* column, const shared_string& value) {
        cobjs.set(r.call, shared_string(column), value, false, false);
    };
    set_call("from", from);
    set_call("to", to);
    set_call("ofrom", from);
    set_call("oto", to);
    set_call("id", request.call_id);
    set_call("domain", shared_string(r.domain));
    // The normalized caller is used and not caller_view: the view may hold the number in local
    // form, and language prefixes are matched only after a leading "+".
    set_call("lang", language_for_number(r.domain, r.caller.uri().user()));
    set_call("clip", shared_string(request.privacy_id ? "true" : "false"));
    set_call("score", screening_class);
    set_call("melody", melody);
    log_call_line(r.domain, log_category_app, 5, "Call %d: New call created with Call-ID %s", r.call,
                  request.call_id);

    table& legs = tables::legs;
    r.leg = create_leg(true, request.port, request.call_id, r.caller_view.to_string(), r.called_view.to_string(),
                       r.call, false);
    auto set_leg = [&](const char* column, const shared_string& value) {
        legs.set(r.leg, shared_string(column), value, false, false);
    };
    // Trunk and account are both set when a call from outside has been tied to an account, by the
    // source lookup or by the trunk's "from_user". Otherwise the column is stored empty.
    set_leg("cell_leg", shared_string(r.trunk != 0 && r.account != 0 ? "confirmed" : ""));
    set_leg("cl", r.called_view.to_string());
    set_leg("cr", r.caller_view.to_string());
    // Loopback is tested first, so such a leg is marked "lo" and does not raise the leg count of a
    // trunk.
    if (r.source.loopback)
        set_leg("trunk", shared_string("lo"));
    else if (r.trunk != 0) {
        set_leg("trunk", shared_string(r.trunk));
        usage_count_trunk_legs(r.trunk);
    }
    if (r.account != 0) {
        set_leg("ext", shared_string(r.account));
        usage_count_extension_legs(r.account);
        // This starts out as the calling account. charge_inbound replaces it with the called
        // account when a trunk call has a charge, so it must run after create_call.
        set_leg("cu", shared_string(r.account));
    }
    set_leg("reg", request.registration);
    set_leg("source", request.source);
    set_leg("ppi", request.ppi);
    set_leg("pai", request.pai);
    set_leg("rpi", request.rpi);
    // History is extended on a copy, since the request is only read during routing. The entries
    // are then stored as one blank-separated text.
    string_vector history = request.history;
    copy_history_info(history, request.called_uri);
    set_leg("history", join(history, ' '));
}

// Inbound calls over a trunk are charged to the called account when the
// rates give the call a tick.
void charge_inbound(const route_pass& r)
{
    shared_string connection;
    int32_t interval = 0;
    shared_string price;
    shared_string rate;
    check_call_credit(r.domain, r.target.account, r.trunk, false, r.destination,
                      to_global_number(r.domain, r.trunk, r.destination), connection, interval, price, rate);
    // Without a positive interval there is nothing to charge: the leg keeps the columns
    // create_call gave it, and no tick is started.
    if (interval <= 0)
        return;
    log_call_line(r.domain, log_category_bill, 5, "Call %d: Charge inbound call on leg %d with price %s (%ds)",
                  r.call, r.leg, price, interval);
    table& legs = tables::legs;
    legs.set(r.leg, shared_string("cu"), shared_string(r.target.account), false, false);
    legs.set(r.leg, shared_string("cp"), price, false, false);
    legs.set(r.leg, shared_string("cd"), shared_string(interval), false, false);
    legs.set(r.leg, shared_string("rate"), rate, false, false);
    legs.set(r.leg, shared_string("cn"), connection, false, false);
    charge_tick(r.call, r.leg, r.request->port, connection, true, false);
}

// The account's settings come before the trunk's, so a trunk call tied to an account uses the
// account's codecs and capture setting. The port is addressed directly, but the capture also needs
// the call number, which is why this follows create_call.
void set_port_codecs(const route_pass& r)
{
    const shared_string& port = r.request->port;
    const bool system_lock = ctrl_read_registry(setting_codec_lock).equals("true");
    if (r.account != 0) {
        post_set_codecs(port, get_account_setting(r.account, shared_string("codecs")), system_lock, 256,
                        shared_string());
        if (get_account_setting(r.account, shared_string("pcap")).equals("true"))
            post_set_pcap(port, r.call);
    } else if (r.trunk != 0) {
        // A trunk without a codec count, or with 0, gets 256, the same count that the account and
        // loopback cases pass.
        int32_t count = route_trunk_column(r.trunk, "codec_count").to_int();
        if (count == 0)
            count = 256;
        // The lock is on unless the column says exactly "false", so a trunk with an empty column
        // has its codecs locked. The system-wide lock setting is not used for trunks.
        post_set_codecs(port, route_trunk_column(r.trunk, "codecs"),
                        route_trunk_column(r.trunk, "codec_lock").not_equals("false"), count,
                        route_trunk_column(r.trunk, "dtmf_mode"));
        if (route_trunk_column(r.trunk, "pcap").equals("true"))
            post_set_pcap(port, r.call);
    } else if (r.source.loopback)
        post_set_codecs(port, shared_string(), system_lock, 256, shared_string());
}

// The CO line the call came in on, or the free lines that the caller seized
// beforehand with a star code.
void take_co_line(const route_pass& r)
{
    // A line reserved for a trunk call is settled here, and lines held by the account are then not
    // looked at.
    if (r.co_line != 0) {
        seize_co_line(r.co_line, r.leg);
        return;
    }
    if (r.account == 0)
        return;
    for (int32_t line : tables::colines.list(shared_string("user"), shared_string(r.account)))
        if (tables::colines.get(line, shared_string("leg")).empty() && !coline_check_seize_timeout(line))
            tables::cobjs.set(r.call, shared_string("tp"), shared_string(line), false, false);
}

// Used once the call object exists, so the refusal goes through hangup_call and not through
// answer_port, which serves calls without a leg.
void hang_up_not_available(int32_t call) { hangup_call(call, 404, shared_string("Not Available"), false); }

// The new call replaces the call of the leg its Replaces header names.
void join_replaced_call(const route_pass& r)
{
    const shared_string& replaces = r.request->replaces;
    // The Call-ID is the part before the first semicolon: "abc@host;to-tag=1;from-tag=2" is
    // searched as "abc@host". The tags take no part in the search.
    const int semicolon = replaces.find(";");
    const int32_t replaced = find_replaced_leg(r.domain, semicolon < 0 ? replaces : replaces.left(semicolon));
    if (replaced == 0) {
        hang_up_not_available(r.call);
        return;
    }
    table& legs = tables::legs;
    const int32_t old_call = legs.get(replaced, shared_string("ref")).to_int();
    const shared_string type = tables::cobjs.get(old_call, shared_string("type"));
    const int32_t owner = tables::cobjs.get(old_call, shared_string("iu")).to_int();
    // In these calls the leg is with a service and not with a second party, so the new leg takes
    // it over by a directed pickup under the owner's name. An attendant call belongs here only
    // when it has an owner.
    if (type.equals(call_type_acd) || type.equals(call_type_orbit) || type.equals(call_type_mailbox) ||
        type.equals(call_type_ivrnode) || (type.equals(call_type_attendant) && owner != 0)) {
        const int32_t picked = call_neighbours.directed_pickup(r.account, r.leg, account_name(owner), 1);
        if (picked == 0) {
            hang_up_not_available(r.call);
            return;
        }
        // Drops the legs that were not picked. This is needed for ACD in particular, because
        // drop_after_connect does not disconnect other legs for that type.
        disconnect_other_legs(old_call, picked, 486, shared_string("Busy Here"));
        drop_after_connect(old_call, r.leg, picked);
        return;
    }

    const shared_string state = legs.get(replaced, shared_string("state"));
    int32_t joined = 0;
    // Picks the leg to talk to. If the replaced leg is on hold or still alerting, that is its
    // counterpart; if it is itself the holding one, it is the replaced leg. In other states joined
    // stays 0 and the new call ends with 404.
    if (state.equals(leg_state_onhold) || state.equals(leg_state_alerting))
        joined = find_other_leg(old_call, replaced);
    else if (state.equals(leg_state_holding))
        joined = replaced;
    if (joined == 0) {
        hang_up_not_available(r.call);
        return;
    }

    // The new leg is put through the normal answer handling as if its phone had sent 200, so it is
    // answered before it is joined.
    leg_event answered;
    answered.port = r.request->port;
    answered.code = 200;
    answered.reason = "Ok";
    handle_leg_response(answered);
    const int32_t joined_call = legs.get(joined, shared_string("ref")).to_int();
    // Handling that answer can already have brought both legs into one call. Then nothing is left
    // to move, and hanging up r.call below would end the joined call itself.
    if (joined_call == legs.get(r.leg, shared_string("ref")).to_int())
        return;
    // The leg must point to the joined call before its old call object is hung up, otherwise it
    // would still belong to the call that is ending.
    legs.set(r.leg, shared_string("ref"), shared_string(joined_call), false, false);
    legs.write_row(r.leg, false);
    hangup_call(r.call, 486, shared_string("Busy Here"), false);
    const shared_string joined_port = legs.get(joined, shared_string("id"));
    post_dialog_state(joined, joined_port, shared_string(), false, false, false, shared_string(), 200,
                      shared_string("Ok"), false);
    // The joined leg's answer keeps the new leg and connects the two.
    leg_event connected;
    connected.port = joined_port;
    connected.code = 200;
    connected.internal = true;
    connected.joined = r.leg;
    handle_leg_response(connected);
}

// A Teams user's trunk call: the called number in global form, as an
// account of the domain when one has that name (with or without the
// trunk's country code), else as it is.
void dial_teams_number(const route_pass& r)
{
    const shared_string country = route_trunk_column(r.trunk, "country_code");
    const shared_string global = local_to_global_number(country, shared_string(), r.request->called_uri.user());
    const shared_string address = account_address(r.account);
    // Account names are stored without the "+", so only a global number is tried as an account.
    // With country code "1", "+12125550123" is tried first as "12125550123" and then as
    // "2125550123".
    if (global.at(0) == '+') {
        const shared_string rest = global.substr_from(1);
        shared_string name;
        if (find_account(r.domain, rest) != 0)
            name = rest;
        else if (!country.empty() && rest.left(country.length()).equals(country) &&
                 find_account(r.domain, rest.substr_from(country.length())) != 0)
            name = rest.substr_from(country.length());
        if (!name.empty()) {
            log_call_line(r.domain, log_category_app, 7, "Received call for TEAMS extension %s, call account %s",
                          address, name);
            dial_number(r.account, r.dial_plan, r.call, name);
            return;
        }
    }
    log_call_line(r.domain, log_category_app, 7, "Received call for TEAMS extension %s, call destination %s", address,
                  global);
    // Reached when no account has the number, or when it could not be brought into "+" form. The
    // number is then dialled unchanged under the account's dial plan.
    dial_number(r.account, r.dial_plan, r.call, global);
}

// Whether the trunk call comes from the caller extension's own cell phone
// and asks for the extension's cell-phone options.
bool is_own_cell_phone_call(const route_pass& r)
{
    if (r.account == 0 || r.trunk == 0)
        return false;
    // The caller must have reached the extension's own number, or an auto attendant that does not
    // switch this off: "att_vpa" counts as on unless it reads "false".
    bool own = r.target.account == r.account;
    if (!own && r.target.account != 0 && is_attendant(r.target.account)) {
        const int32_t row = tables::users.get(r.target.account, shared_string("id")).to_int();
        own = tables::attendants.get(row, shared_string("att_vpa")).not_equals("false");
    }
    // The extension can opt out with "no_vpa". The domain's "code_cm" must be set too, because
    // cell_phone_options runs exactly that code.
    return own && get_account_setting(r.account, shared_string("no_vpa")).not_equals("true") &&
           !route_domain_column(r.domain, "code_cm").empty();
}

void cell_phone_options(const route_pass& r)
{
    if (get_account_setting(r.account, shared_string("cell_callback")).equals("true")) {
        // The callback is scheduled 10000 ms ahead to the number the call came from, which leaves
        // time for the announcement below to play and this call to end.
        accounts_neighbours.scheduled_calls_add(time_ms::now().value + 10000, r.account, shared_string("cell_callback"),
                                                r.caller.uri().user(), shared_string());
        set_call_state(r.call, call_state_alerting);
        // The announcement is sent in a provisional answer, so the call is not answered for it.
        // The reason text follows the code: 180 gives "Ringing", another code "Session Progress".
        const int32_t code = call_neighbours.ringing_code_for_leg(r.leg);
        post_dialog_state(r.leg, r.request->port, shared_string("$a/ex_hangup.wav space10 $a/mb_callback_number.wav"),
                          false, false, false, shared_string(), code,
                          shared_string(code == 180 ? "Ringing" : "Session Progress"), false);
        return;
    }
    log_call_line(r.domain, log_category_app, 7,
                  "Received call from cell phone of extension %s, play cell phone options", account_address(r.account));
    // The call is given its star code type and its owner before the code is processed, so that
    // processing starts on a call that already belongs to the extension.
    set_call_owner(r.call, r.account, shared_string(call_type_starcode), 0);
    call_neighbours.star_code_process(r.call, route_domain_column(r.domain, "code_cm"), 1);
}

} // namespace

void route_call(const call_request& request, const shared_string& screening_class, const shared_string& melody)
{
    route_pass r;
    r.request = &request;
    const shared_string& port = request.port;

    // Who calls, and whom.
    find_call_source(request, r.source);
    r.domain = r.source.domain;
    r.account = r.source.account;
    r.trunk = r.source.trunk;
    // The called address comes first because apply_hot_desking reads it, and the caller comes
    // after that step because it may rewrite the identity.
    r.called = normalize_caller_name_addr(r.domain, r.trunk, request.to);
    apply_hot_desking(r);
    r.caller = normalize_caller_name_addr(r.domain, r.trunk, r.source.identity);
    r.diversion = normalize_caller_name_addr(r.domain, r.trunk, request.diversion);
    r.caller_view = apply_adrbook_name(r.domain, r.account, r.caller);
    r.called_view = apply_adrbook_name(r.domain, r.account, r.called);
    {
        shared_string from_text;
        if (r.source.loopback)
            from_text = " loopback";
        else if (r.trunk != 0) {
            format_text(from_text, " trunk %s (%d)", 2, format_arg_string(route_trunk_column(r.trunk, "name")),
                        format_arg_int(r.trunk));
        }
        shared_string extension_text;
        if (r.account != 0)
            format_text(extension_text, " extension %s", 1, format_arg_string(account_name(r.account)));
        log_call_line(r.domain, log_category_app, 5, "Port %s: Incoming call in domain %s on port %s%s%s", port,
                      domain_name(r.domain), port, from_text, extension_text);
    }
    // Chosen before "from_user" is applied, so a trunk call that gets its account only from that
    // setting keeps the plan found for the trunk, which can be 0.
    r.dial_plan = find_dial_plan(r);

    // The trunk's own settings.
    if (r.trunk != 0) {
        // The request can name a trunk of its own, whose credentials go to the port. That number
        // is used only here and does not replace r.trunk.
        const int32_t referenced = request.trunk.to_int();
        if (!request.trunk.empty() && referenced != 0) {
            credential_list credentials;
            trunk_leg_credentials(referenced, credentials);
            post_dialog_credentials(port, credentials);
        }
        const shared_string from_user = route_trunk_column(r.trunk, "from_user");
        // A name that matches no account gives 0 and leaves r.account as the source lookup set it.
        const int32_t user = from_user.empty() ? 0 : find_account(r.domain, from_user);
        if (user != 0) {
            log_call_line(r.domain, log_category_trunk, 8, "Port %s: Changing the user to %s because of trunk setting",
                          port, from_user);
            r.account = user;
        }
    }

    // Where the call goes, and whether it may.
    find_destination(r);
    if (r.destination.empty()) {
        log_call_line(r.domain, log_category_app, 3, "Port %s: No destination found for the call", port);
        answer_port(port, 404, shared_string("Not Found"));
        return;
    }
    r.target = find_alias_in_domain(r.domain, r.destination);
    r.emergency = is_emergency_number(r.domain, global_to_local_number(r.domain, r.destination));
    // If an extension is named "911" and "911" is also on the emergency list, the emergency
    // meaning wins. The destination stays, but the account is forgotten, so later steps do not
    // charge it or treat it as the party called.
    if (r.emergency && r.target.account != 0) {
        log_call_line(r.domain, log_category_app, 3, "Port %s: Calling user %s conflicts with an emergency number",
                      port, r.destination);
        r.target = account_alias();
    }
    if (r.trunk != 0) {
        const sip_uri target_uri = sip_uri::from_parts(shared_string("sip"), r.destination, domain_name(r.domain));
        // Runs before the call object is made, so a trunk whose lines are all taken can still be
        // refused by a plain answer to the port.
        if (!allocate_coline(r.trunk, shared_string("o"), r.co_line, 0, target_uri, request.to, request.contact)) {
            const shared_string codest = route_trunk_column(r.trunk, "codest");
            if (codest.empty()) {
                int32_t code = 0;
                shared_string reason;
                co_lines_busy_status(route_trunk_column(r.trunk, "cobusy"), code, reason);
                answer_port(port, code, reason);
                return;
            }
            // With an overflow destination the call goes on there instead of being refused. The
            // line is set back to 0 so that take_co_line does not try to seize one that was never
            // granted.
            r.destination = db_neighbours.normalize_phone_number(r.domain, codest);
            r.co_line = 0;
        }
    }
    // Emergency calls skip both limits, so neither a full domain nor a busy extension blocks them.
    // Other calls must pass here, before create_call, so that a refused call leaves no row behind.
    if (!r.emergency) {
        if (!check_call_limits(r.domain, 1, r.trunk != 0)) {
            log_call_line(r.domain, log_category_general, 2, "Port %s: Reject call because of too many calls in domain",
                          port);
            answer_port(port, 503, shared_string("Service Unavailable"));
            return;
        }
        if (r.account != 0 && !extension_available(r.account, false, false, false)) {
            log_call_line(r.domain, log_category_app, 5,
                          "Port %s: Reject call because of too many calls for extension %s", port,
                          account_name(r.account));
            answer_port(port, 503, shared_string("Service Unavailable"));
            return;
        }
    }

    // The call object and its first leg.
    create_call(r, screening_class, melody);
    // Follows create_call because the charge is stored on the leg, and comes before the rows are
    // written so that it is saved with them.
    if (r.trunk != 0)
        charge_inbound(r);
    tables::cobjs.set(r.call, shared_string("leg"), shared_string(r.leg), false, false);
    set_call_state(r.call, call_state_idle);
    // The account's URL for new calls is handled first and the domain's second. Both see the
    // destination before the intercom code is put in front of it.
    call_variables_from_to(r.call, r.leg, r.domain, tables::users.get(r.account, shared_string("acturl_newcall")),
                           r.destination, r.source.loopback, r.trunk, r.account);
    call_variables_from_to(r.call, r.leg, r.domain, route_domain_column(r.domain, "acturl_newcall"), r.destination,
                           r.source.loopback, r.trunk, r.account);
    // An auto-answer request from an account is turned into an intercom call by prefixing the
    // code: "*90" and "41" become "*9041". Trunk calls are excluded, so an outside caller cannot
    // make a phone answer by itself.
    if (request.auto_answer.equals("true") && r.trunk == 0 && r.account != 0) {
        const shared_string intercom = route_domain_column(r.domain, "code_intercom");
        if (intercom.empty())
            log_call_line(r.domain, log_category_app, 6,
                          "Call %d: intercom star code is not set on domain %s or dialing a non-extension destination",
                          r.call, domain_name(r.domain));
        else {
            r.destination = shared_string::concat(intercom, r.destination);
            log_call_line(r.domain, log_category_app, 6, "Call %d: Changing the destination to %s", r.call,
                          r.destination);
        }
    }
    set_port_codecs(r);
    take_co_line(r);
    // Both rows are saved here, before the call is handed on, because the steps below may change
    // or end the call.
    tables::legs.write_row(r.leg, false);
    tables::cobjs.write_row(r.call, false);

    // Hand the call on.
    if (!request.replaces.empty() && r.account != 0 &&
        !starts_with_code(r.destination, route_domain_column(r.domain, "code_pickup")) &&
        !starts_with_code(r.destination, route_domain_column(r.domain, "code_retrieve"))) {
        join_replaced_call(r);
        return;
    }
    // Tested before the cell phone options, which also need a trunk and an account and could
    // otherwise take a Teams call.
    if (r.trunk != 0 && is_teams_extension(r.account) && is_teams_trunk(r.trunk)) {
        dial_teams_number(r);
        return;
    }
    if (is_own_cell_phone_call(r)) {
        cell_phone_options(r);
        return;
    }
    dial_number(r.account, r.dial_plan, r.call, r.destination);
}

// "486 Busy Here" gives 486 and "Busy Here", while "486" alone gives 486 and "Line Unavailable".
// "200 OK" gives 500 and "OK": a success code must not be sent here, as the result is used to
// refuse the call.
void co_lines_busy_status(const shared_string& cobusy, int32_t& code, shared_string& reason)
{
    const std::string_view busy = view_of(cobusy);
    const size_t blank = busy.find(' ');
    const std::string_view status = busy.substr(0, blank);
    code = shared_string(status.data(), int(status.size())).to_int();
    if (code < 400 || code > 699)
        code = 500;
    reason = blank == std::string_view::npos ? shared_string() : cobusy.substr_from(int(blank) + 1);
    if (reason.empty())
        reason = "Line Unavailable";
}

int32_t find_replaced_leg(int32_t domain, const shared_string& call_id)
{
    if (call_id.empty() || domain == 0)
        return 0;
    // Only the caller's own domain: a Call-ID of another tenant's call never
    // lets a caller take that call over.
    const shared_string domain_id(domain);
    // A leg that carries the Call-ID itself is the best match. The search through call objects
    // below is needed because create_call also stores the Call-ID on the call, and there the leg
    // wanted is the outgoing one.
    if (const int32_t leg = tables::legs.find2(shared_string("cid"), call_id, shared_string("domain"), domain_id))
        return leg;
    for (int32_t call : tables::cobjs.list2(shared_string("id"), call_id, shared_string("domain"), domain_id))
        for (int32_t leg : tables::legs.list(shared_string("ref"), shared_string(call)))
            if (tables::legs.get(leg, shared_string("inbound")).not_equals("true"))
                return leg;
    return 0;
}

// Both legs must exist. The order is fixed: read what is needed, free the target call, move the
// leg, connect the audio, answer, and hang up the old call last.
void drop_after_connect(int32_t call, int32_t leg, int32_t other_leg)
{
    table& legs = tables::legs;
    const shared_string port = legs.get(leg, shared_string("id"));
    const shared_string other_port = legs.get(other_leg, shared_string("id"));
    // Must be read before "ref" is overwritten below, as nothing else here remembers which call
    // the leg came from.
    const int32_t old_call = legs.get(leg, shared_string("ref")).to_int();
    const int32_t other_account = legs.get(other_leg, shared_string("ext")).to_int();
    const shared_string type = tables::cobjs.get(call, shared_string("type"));
    // Hunt and ACD calls keep their timers and other legs here; for the remaining types everything
    // except other_leg is cleared away first.
    if (!type.equals(call_type_hunt) && !type.equals(call_type_acd)) {
        clear_call_timers(call, false);
        disconnect_other_legs(call, other_leg, 486, shared_string("Busy Here"));
        call_neighbours.attendant_release(call, other_leg);
    }
    legs.set(leg, shared_string("ref"), shared_string(call), false, false);
    legs.write_row(leg, false);

    // The far side of an inbound leg is its "from", that of an outgoing leg its "to". Each port is
    // then told the party of the other leg.
    auto remote_party = [&](int32_t l) {
        return legs.get(l, shared_string("inbound")).equals("true") ? legs.get(l, shared_string("from"))
                                                                      : legs.get(l, shared_string("to"));
    };
    post_dialog_cid(port, remote_party(other_leg));
    post_dialog_cid(other_port, remote_party(leg));
    bridge_legs(other_port, port);
    set_leg_state(other_leg, leg_state_connected);

    // The answer takes the leg's source from the event's Contact; this
    // answer has none, so the leg keeps the source it came with. It names
    // the leg just joined, which the answer keeps.
    const shared_string source = legs.get(leg, shared_string("source"));
    leg_event answered;
    answered.port = port;
    answered.code = 200;
    answered.joined = other_leg;
    handle_leg_response(answered);
    // Handling the answer can remove the leg, so the source is put back only if the leg is still
    // there.
    if (legs.exists(leg))
        legs.set(leg, shared_string("source"), source, false, false);

    const int32_t old_domain = tables::cobjs.get(old_call, shared_string("domain")).to_int();
    log_call_line(old_domain, log_category_general, 7, "Call %d: Drop call after successful connect", old_call);
    // By now the leg belongs to the new call, so ending the old one does not take it along.
    hangup_call(old_call, 486, shared_string("Busy Here"), false);
    calculate_dialog_state(other_account);
}

} // namespace pbx
