#include "call/dialplan/outbound.h"

#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/call_setup.h"
#include "bus/neighbours.h"
#include "bus/sip_packets.h"
#include "core/call_id.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/co_lines.h"
#include "call/dialplan/colines.h"
#include "call/dialplan/decimal_amount.h"
#include "call/dialplan/dnc.h"
#include "call/dialplan/evaluate.h"
#include "call/dialplan/failover.h"
#include "accounts/number_forms.h"
#include "call/dialplan/rates.h"
#include "call/dialplan/trunk_headers.h"
#include "call/leg_lists.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "call/routing/emergency.h"
#include "call/routing/limits.h"
#include "call/routing/ring.h"
#include "call/routing/screening.h"
#include "core/format_text.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/neighbours.h"
#include "presence/live_contacts.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

constexpr int setting_email_low_credit = 58;

shared_string outbound_call_column(int32_t call, const char* column)
{
    return tables::cobjs.get(call, shared_string(column));
}
shared_string outbound_domain_column(int32_t domain, const char* column)
{
    return tables::domains.get(domain, shared_string(column));
}
shared_string outbound_trunk_column(int32_t trunk, const char* column)
{
    return tables::trunks.get(trunk, shared_string(column));
}
void set_leg(int32_t leg, const char* column, const shared_string& value)
{
    tables::legs.set(leg, shared_string(column), value, false, false);
}

// The first trunk of the domain that reaches Teams users; 0 when none.
int32_t domain_teams_trunk(int32_t domain)
{
    for (int32_t t = tables::trunks.find(shared_string("domain"), shared_string(domain)); t > 0;
         t = tables::trunks.next_same(t, shared_string("domain")))
        if (outbound_trunk_column(t, "teams").equals("true"))
            return t;
    return 0;
}

// A Teams destination: the number's third ";"-field reads "x-m=<value>".
bool is_teams_number(const shared_string& number)
{
    const shared_string parameter = number.field(2, ';');
    if (parameter.empty())
        return false;
    const std::string_view text = view_of(parameter);
    const size_t equal = text.find('=');
    if (equal == std::string_view::npos)
        return false;
    return text.substr(0, equal) == "x-m" && equal + 1 < text.size();
}

// Whether the caller's identity is withheld on the trunk.
bool identity_blocked(int32_t call, int32_t account, bool emergency)
{
    if (outbound_call_column(call, "clip").equals("true"))
        return true;
    const shared_string type = tables::users.get(account, shared_string("type"));
    if (type.equals("callingcards"))
        return tables::callingcards.get(tables::users.get(account, shared_string("id")).to_int(),
                                        shared_string("block_cid"))
            .equals("true");
    if (type.equals("acds") || type.equals("hunts") || type.equals("attendants") || type.equals("ivrnodes") ||
        type.equals("alerts") || emergency)
        return false;
    return is_extension(account) && get_account_setting(account, shared_string("block_cid")).equals("true");
}

// How many codecs the trunk offers: its "codec_count", else a positive
// "codec_lock" number (stored that way before the count had a column of its
// own), else all.
int32_t codec_preference_count(int32_t trunk)
{
    const int32_t count = outbound_trunk_column(trunk, "codec_count").to_int();
    if (count > 0)
        return count;
    const int32_t locked = outbound_trunk_column(trunk, "codec_lock").to_int();
    return locked > 0 ? locked : 256;
}

// A target of the start-dialog request: the URI in angle brackets.
shared_string bracketed(const shared_string& uri)
{
    shared_string out("<");
    out.append(uri);
    out.append(">");
    return out;
}

// What one attempt of the trunk road needs from the dial plan's answer.
struct outbound_pass {
    int32_t call = 0;
    int32_t domain = 0;
    int32_t originating_leg = 0;
    int32_t account = 0;
    const shared_string* number = nullptr;
    bool cell_leg = false;
    bool emergency = false;
    bool teams = false;
    shared_string global_number;
    int32_t trunk = 0;
    shared_string dial_string;
    int32_t preference = 0;
};

// The trunk leg once credit and CO line are settled.
int start_trunk_leg(const outbound_pass& p, int32_t& out_leg, int32_t coline, const shared_string& connection,
                    int32_t interval, const shared_string& price, const shared_string& rate)
{
    const shared_string call_id = make_call_id();
    const shared_string calling_port = tables::legs.get(p.originating_leg, shared_string("id"));
    const bool calling_secure = tables::legs.get(p.originating_leg, shared_string("sec")).equals("true");

    const bool block = identity_blocked(p.call, p.account, p.emergency);
    shared_string dial_string = p.dial_string;
    const shared_string prefix = outbound_trunk_column(p.trunk, "bcp");
    if (block && !p.emergency && !prefix.empty()) {
        sip_uri uri = sip_uri::from_text(dial_string);
        if (uri.scheme().equals("tel"))
            uri.set_user(shared_string::concat(prefix, uri.host()));
        else
            uri.set_user(shared_string::concat(prefix, uri.user()));
        dial_string = uri.to_string();
    }

    trunk_headers headers;
    trunk_request_headers(p.trunk, p.domain, p.account, p.call, dial_string, block, headers);

    if (coline != 0) {
        const shared_string name = tables::colines.get(coline, shared_string("on"));
        if (!name.empty()) {
            const shared_string value = tables::colines.get(coline, shared_string("ov"));
            if (tables::colines.get(coline, shared_string("oh")).equals("to")) {
                name_addr to = name_addr::from_text(headers.to);
                to.uri().set_parameter(name, value);
                headers.to = to.to_string();
            } else {
                sip_uri uri = sip_uri::from_text(headers.request_uri);
                uri.set_parameter(name, value);
                headers.request_uri = uri.to_string();
            }
        }
    }

    start_dialog d;
    d.domain = p.domain;
    d.call_id = call_id;
    d.trunk = shared_string(p.trunk);
    d.calling_port = calling_port;
    d.secure = calling_secure && !outbound_trunk_column(p.trunk, "trusted").equals("true");
    trunk_leg_credentials(p.trunk, d.credentials);
    const bool redirect = outbound_trunk_column(p.trunk, "redirect").equals("true");
    const bool pcap = outbound_trunk_column(p.trunk, "pcap").equals("true");

    const int32_t leg = create_leg(false, shared_string(), call_id, headers.from, headers.to, p.call, d.secure);
    out_leg = leg;
    if (p.cell_leg)
        set_leg(leg, "cell_leg", shared_string("alerting"));

    d.target = bracketed(headers.request_uri);
    history_info_reason(p.call, sip_uri::from_text(headers.request_uri), shared_string(), d.history);
    d.from = headers.from;
    d.to = headers.to;
    if (p.teams) {
        d.target = *p.number;
        d.to = *p.number;
        d.referred_by = outbound_call_column(p.call, "referred_by");
    }
    d.outbound_proxy = headers.outbound_proxy;
    d.preferred_identity = headers.p_preferred_identity;
    d.asserted_identity = headers.p_asserted_identity;
    d.remote_party_id = headers.remote_party_id;
    d.privacy = headers.privacy;
    d.charging_vector = headers.p_charging_vector;
    d.geolocation = headers.geolocation;
    d.spam_score = outbound_call_column(p.call, "score");
    d.diversion = headers.diversion;
    d.follow_redirect = redirect;
    d.codecs = outbound_trunk_column(p.trunk, "codecs");
    d.codec_lock = !outbound_trunk_column(p.trunk, "codec_lock").equals("false");
    d.codec_limit = codec_preference_count(p.trunk);
    d.inband_dtmf = outbound_trunk_column(p.trunk, "dtmf_mode");
    d.extra_header = headers.other;
    post_start_dialog(d);
    if (pcap)
        post_set_pcap(call_id, p.call);

    set_leg(leg, "trunk", shared_string(p.trunk));
    usage_count_trunk_legs(p.trunk);
    set_leg(leg, "cu", shared_string(p.account));
    set_leg(leg, "cr", p.global_number);
    set_leg(leg, "cl", account_name(p.account));
    if (!rate.empty()) {
        set_leg(leg, "cp", price);
        set_leg(leg, "cd", shared_string(interval));
        set_leg(leg, "cc", connection);
        set_leg(leg, "rate", rate);
        set_leg(leg, "cn", connection);
    }
    set_leg(leg, "to", d.to);
    set_leg(leg, "from", headers.from);
    set_leg(leg, "inbound", shared_string("false"));
    set_leg(leg, "prio", shared_string(p.preference));
    set_leg(leg, "number", *p.number);
    tables::legs.write_row(leg, false);

    if (redirect)
        log_call_line(p.domain, log_category_trunk, 5, "Charge user %s for redirecting calls", account_name(p.account));
    if (coline != 0)
        seize_co_line(coline, leg);
    const int32_t timeout = outbound_trunk_column(p.trunk, "request_timeout").to_int();
    if (timeout != 0) {
        log_call_line(p.domain, log_category_trunk, 5, "Setting request timeout to %d", timeout);
        set_leg_timer(p.call, p.originating_leg, int64_t(timeout) * 1000, shared_string("request-timeout"),
                      shared_string(), false);
    }
    return outbound_started;
}

int start_loopback_leg(int32_t& out_leg, int32_t call, int32_t domain, int32_t originating_leg, int32_t account,
                       const shared_string& number, const shared_string& dial_string, const shared_string& plan_number)
{
    const shared_string call_id = make_call_id();
    const bool secure = tables::legs.get(originating_leg, shared_string("sec")).equals("true");
    const sip_uri target = sip_uri::from_text(dial_string);
    const name_addr to = name_addr::from_uri(target);
    name_addr from = name_addr::from_text(outbound_call_column(call, "from"));
    const shared_string caller =
        from.uri().scheme().equals("tel") ? from.uri().host() : from.uri().user();
    if (find_account(domain, caller) != 0) {
        const shared_string ani = account_ani(account);
        if (!ani.empty())
            from.uri().set_user(ani);
    }
    const int32_t leg = create_leg(false, shared_string(), call_id, from.to_string(), to.to_string(), call, secure);
    out_leg = leg;

    start_dialog d;
    d.domain = domain;
    d.call_id = call_id;
    d.trunk = shared_string("0");
    d.calling_port = tables::legs.get(originating_leg, shared_string("id"));
    d.secure = secure;
    d.target = bracketed(target.to_string());
    history_info_reason(call, target, shared_string(), d.history);
    d.from = from.to_string();
    d.to = to.to_string();
    d.outbound_proxy = shared_string("sip:loopback");
    d.asserted_identity = account_name_addr(account);
    d.spam_score = outbound_call_column(call, "score");
    d.diversion = outbound_call_column(call, "diversion");
    post_start_dialog(d);

    set_leg(leg, "trunk", shared_string("lo"));
    set_leg(leg, "cu", shared_string(account));
    set_leg(leg, "cl", account_name(account));
    set_leg(leg, "cr", plan_number);
    set_leg(leg, "inbound", shared_string("false"));
    set_leg(leg, "number", number);
    tables::legs.write_row(leg, false);
    return outbound_started;
}

int ring_local_extension(int32_t& out_leg, int32_t call, int32_t domain, int32_t originating_leg,
                         int32_t extension, const shared_string& dial_string)
{
    account_contacts contacts;
    get_account_contacts(contacts, extension);
    const bool internal = !tables::legs.get(originating_leg, shared_string("ext")).empty();
    if ((!contacts.registrations.empty() || !contacts.teams.empty() || !contacts.push_tokens.empty()) &&
        extension_available(extension, true, false, internal)) {
        const name_addr from =
            apply_adrbook_name(domain, extension, name_addr::from_text(outbound_call_column(call, "from")));
        const name_addr to =
            apply_adrbook_name(domain, extension, name_addr::from_text(outbound_call_column(call, "to")));
        if (outbound_call_column(call, "melody").empty() && call_control.internal_ringtone)
            tables::cobjs.set(call, shared_string("melody"), call_control.internal_ringtone(), false, false);
        const resultset legs =
            ring_extension(contacts, call, originating_leg, from, to, shared_string(), extension, false, false);
        if (!legs.empty()) {
            out_leg = *legs.begin();
            account_contacts_release(contacts);
            return outbound_started;
        }
    }
    log_call_line(domain, log_category_app, 5,
                  "Could not start call to extension %s because there is no registration or the extension is busy",
                  dial_string);
    account_contacts_release(contacts);
    return outbound_unavailable;
}

} // namespace

bool check_trunk_call_limit(int32_t domain)
{
    const shared_string maximum = outbound_domain_column(domain, "max_trunk_calls");
    if (maximum.empty())
        return true;
    int32_t total = 0;
    int32_t inbound = 0;
    int32_t outbound = 0;
    count_trunk_calls(domain, total, inbound, outbound);
    trunk_call_threshold_mail(domain, total + 1, inbound, outbound);
    if (int64_t(total) + 1 > maximum.to_int()) {
        log_call_line(domain, log_category_general, 7,
                      "Domain %s has already %d trunk calls, rejecting additional outbound call because of maximum %s",
                      outbound_domain_column(domain, "name"), total, maximum);
        return false;
    }
    return true;
}

int check_call_credit(int32_t domain, int32_t account, int32_t trunk, bool outbound,
                      const shared_string& global_number, const shared_string& dial_string,
                      shared_string& connection_charge, int32_t& interval, shared_string& price,
                      shared_string& rate_name)
{
    connection_charge = shared_string();
    interval = 0;
    price = shared_string();
    rate_name = shared_string();
    decimal_amount connection;
    decimal_amount tick_price;
    int32_t seconds = 0;
    shared_string name;
    if (!find_rate(domain, outbound, global_number, connection, seconds, tick_price, name)) {
        if (outbound)
            log_call_line(domain, log_category_trunk, 5, "No rate found for destination %s on trunk %s", dial_string,
                          outbound_trunk_column(trunk, "name"));
        return outbound_no_rate;
    }
    connection_charge = connection.to_string();
    interval = seconds;
    price = tick_price.to_string();
    rate_name = name;
    decimal_amount needed;
    if (!decimal_add(connection, tick_price, needed)) {
        log_call_line(domain, log_category_bill, 1, "Rate %s for destination %s cannot be added up", name,
                      dial_string);
        return outbound_no_credit;
    }
    if (has_enough_credit(account, needed))
        return 0;
    log_call_line(domain, log_category_trunk, 5, "Extension %s has not enough credit for destination %s on trunk %s",
                  account_name(account), dial_string, outbound_trunk_column(trunk, "name"));
    shared_string body;
    format_text(body, "Not enough credit to place call from %s to %s.", 2, format_arg_string(account_address(account)),
                format_arg_string(global_to_local_number(domain, global_number)));
    if (net_neighbours.notify_admin)
        net_neighbours.notify_admin(domain, setting_email_low_credit,
                                    shared_string("Not enough credit to place the call"), wrap_text(body),
                                    shared_string());
    return outbound_no_credit;
}

sip_uri& make_sip_uri(sip_uri& out, const shared_string& text, int32_t domain)
{
    if (text.field(1, '@').empty()) {
        out = sip_uri::from_parts(shared_string("sip"), text, outbound_domain_column(domain, "name"));
        return out;
    }
    out = sip_uri::from_text(text);
    if (out.scheme().empty())
        out.set_scheme(shared_string("sip"));
    return out;
}

int start_outbound_call(int32_t& out_leg, int32_t call, int32_t originating_leg, int32_t account,
                        const shared_string& number, int32_t start_preference, bool cell_leg)
{
    const int32_t domain = outbound_call_column(call, "domain").to_int();
    const int32_t dial_plan = outbound_call_column(call, "dialplan").to_int();
    const shared_string global_number = to_global_number(domain, 0, number);
    const shared_string style = tables::dial_plan.get(dial_plan, shared_string("glob"));
    const shared_string plan_number =
        style.empty() ? global_to_local_number(domain, number)
                      : number_format_by_style(global_number, style, outbound_domain_column(domain, "country_code"),
                                               outbound_domain_column(domain, "area_code"));
    int32_t emergency_index = 0;
    const bool emergency = is_priority_911(call) || find_emergency_number(domain, number, emergency_index);
    const int32_t held_coline = outbound_call_column(call, "tp").to_int();
    const bool check_dnc = !tables::dial_plan.get(dial_plan, shared_string("dnc")).equals("false");
    static const char* const dnc_columns[] = {"number", "mobile", "fax"};

    // Each pass is one attempt; a trunk without a free CO line whose
    // failover allows it sends the next pass to the dial plan's next entry.
    for (;;) {
        if (is_extension(account) && get_account_setting(account, shared_string("euse")).equals("mailbox")) {
            log_call_line(domain, log_category_trunk, 5, "Extension %s has no permission for outbound calls",
                          account_name(account));
            return outbound_refused;
        }
        if (check_dnc && !emergency) {
            const shared_string plan_name = tables::dial_plan.get(dial_plan, shared_string("name"));
            for (const char* column : dnc_columns)
                if (user_on_dnc_list(domain, account, shared_string(column), global_number)) {
                    log_call_line(domain, log_category_trunk, 5,
                                  "Dialplan \"%s\": %s is on to do-not-call list of the user", plan_name, plan_number);
                    return outbound_user_dnc;
                }
            for (const char* column : dnc_columns)
                if (domain_on_dnc_list(domain, shared_string(column), global_number)) {
                    log_call_line(domain, log_category_trunk, 5,
                                  "Dialplan \"%s\": %s is on to do-not-call list of the domain", plan_name,
                                  plan_number);
                    return outbound_domain_dnc;
                }
        }

        outbound_pass p;
        p.call = call;
        p.domain = domain;
        p.originating_leg = originating_leg;
        p.account = account;
        p.number = &number;
        p.cell_leg = cell_leg;
        p.emergency = emergency;
        p.global_number = global_number;
        bool loopback = false;
        const int32_t teams_trunk = is_teams_number(number) ? domain_teams_trunk(domain) : 0;
        if (teams_trunk != 0) {
            log_call_line(domain, log_category_trunk, 7, "Call Teams number");
            p.teams = true;
            p.trunk = teams_trunk;
            p.dial_string = number;
        } else {
            shared_string coline_name;
            const int result = dialplan_evaluate(dial_plan, domain, account, plan_number, held_coline, p.trunk,
                                                 p.dial_string, p.preference, start_preference, loopback,
                                                 coline_name);
            if (result == dialplan_barred) {
                log_call_line(domain, log_category_trunk, 5, "Destination %s is forbidden", p.dial_string);
                return outbound_refused;
            }
        }

        if (p.trunk != 0 && !p.dial_string.empty() && tables::trunks.exists(p.trunk)) {
            // Only a call that leaves over a trunk counts against the
            // domain's trunk calls.
            if (!p.teams && !emergency && !check_trunk_call_limit(domain))
                return outbound_refused;
            shared_string connection;
            int32_t interval = 0;
            shared_string price;
            shared_string rate;
            if (!emergency && outbound_domain_column(domain, "bill_plan").to_int() != 0) {
                const int credit = check_call_credit(domain, account, p.trunk, true, global_number, p.dial_string,
                                                     connection, interval, price, rate);
                if (credit == outbound_no_rate || credit == outbound_no_credit)
                    return credit;
            }
            int32_t coline = 0;
            if (!allocate_coline(p.trunk, shared_string("i"), coline, account, sip_uri(), name_addr(), name_addr())) {
                if (trunk_failover_check(p.trunk, 500, number)) {
                    start_preference = p.preference;
                    continue;
                }
                return outbound_unavailable;
            }
            return start_trunk_leg(p, out_leg, coline, connection, interval, price, rate);
        }
        if (loopback)
            return start_loopback_leg(out_leg, call, domain, originating_leg, account, number, p.dial_string,
                                      plan_number);
        if (p.dial_string.empty())
            return outbound_no_destination;
        const int32_t target = find_account(domain, p.dial_string);
        if (target == 0)
            return outbound_no_destination;
        if (is_extension(target))
            return ring_local_extension(out_leg, call, domain, originating_leg, target, p.dial_string);
        dial_number(account, get_dial_plan(account), call, p.dial_string);
        return outbound_dialled;
    }
}

} // namespace pbx
