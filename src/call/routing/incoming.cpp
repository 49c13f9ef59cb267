/*
 * Decides who is behind a new INVITE and what becomes of it. authenticate_call and incoming_call
 * each run find_call_source on the request they get, so nothing found in the first step is kept
 * for the second. The first posts exactly one authentication answer on each of its paths; the
 * second ends in a refusal, in route_call or in the lookup script. route_call receives the
 * request, a screening class and a melody but not the source found here, so a change to the caller
 * must be written into the request. The anonymous counter is the one state kept between calls.
 */
#include "call/routing/incoming.h"

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/call_setup.h"
#include "call/call_log.h"
#include "call/call_request.h"
#include "call/call_timers.h"
#include "call/dialplan/number_display.h"
#include "accounts/number_forms.h"
#include "call/incall_ctrl.h"
#include "call/neighbours.h"
#include "call/routing/call_source.h"
#include "call/routing/ring.h"
#include "call/routing/route.h"
#include "call/routing/screening.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "net/address.h"
#include "presence/reg_policy.h"
#include "sip/packet_log.h"

namespace pbx {

// Advanced in incoming_call only when a rewrite pattern is set, so calls without rewriting use up
// no number.
uint64_t anonymous_counter = 1;

namespace {

const shared_string no_text;

// Digits with at most one leading "+" (and at least one character).
bool is_phone_number_text(const shared_string& text)
{
    const int start = text.at(0) == '+' ? 1 : 0;
    // Turns away the empty text as well as a lone "+".
    if (text.length() <= start)
        return false;
    for (int i = start; i < text.length(); ++i)
        if (text.at(i) < '0' || text.at(i) > '9')
            return false;
    return true;
}

// The number of a name-address held as text (empty text: none).
shared_string user_of(const shared_string& name_addr_text)
{
    return name_addr::from_text(name_addr_text).uri().number();
}

// Puts the user into the name-address's URI: the host of a "tel" URI.
void set_number(name_addr& target, const shared_string& user)
{
    if (target.uri().scheme().equals("tel"))
        target.uri().set_host(user);
    else
        target.uri().set_user(user);
    // The URI was changed through a reference, so the name-address has to be told about it
    // separately.
    target.mark_changed();
}

// For the identity headers the request holds as text; From is held parsed and goes through
// set_number directly.
shared_string set_number_in_text(const shared_string& name_addr_text, const shared_string& user)
{
    name_addr value = name_addr::from_text(name_addr_text);
    set_number(value, user);
    return value.to_string();
}

// The first non-empty of the extension's column (when the account is an
// extension) and the domain's column.
shared_string extension_or_domain(int32_t account, int32_t domain, const char* column)
{
    const shared_string name(column);
    shared_string value;
    // Only extensions have their own value here; account 0 and other account types go straight to
    // the domain's.
    if (is_extension(account))
        value = get_account_setting(account, name);
    if (value.empty())
        value = tables::domains.get(domain, name);
    return value;
}

// Writes the log line only. The two callers refuse in different ways, one with an authentication
// answer and one with a 403, and must do so themselves.
void refuse_account(int32_t domain, int32_t account)
{
    log_call_line(domain, log_category_app, 5, "User %s is not allowed to place an outbound call",
                  account_name(account));
}

} // namespace

// With the pattern "anonXXXX" and counter 12 the digits become "00000012", and the last four
// positions give "anon0012". Counter 123456789 is cut to "23456789" and gives "anon6789".
shared_string anonymous_user(const shared_string& pattern, uint64_t counter)
{
    const size_t width = size_t(pattern.length());
    std::string digits = std::to_string(counter);
    // Either branch leaves digits exactly as long as the pattern, which keeps the index in the
    // loop below in range.
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    else
        digits.erase(0, digits.size() - width);
    std::string out(pattern.data(), width);
    for (size_t i = 0; i < width; ++i)
        if (out[i] == 'X' || out[i] == 'x')
            out[i] = digits[i];
    return shared_string(out.data(), int(out.size()));
}

bool account_may_call(int32_t account, const shared_string& connection)
{
    // Any other value, an empty one included, lets the account call.
    const shared_string use = get_account_setting(account, shared_string("euse"));
    if (use.equals("mailbox") || use.equals("noreg"))
        return false;
    return !use.equals("app") || call_control.is_connection_of_kind6(connection);
}

// The order of the steps matters: the outbound prefix is compared with the cleaned number, and the
// alias and address book searches use the global form.
name_addr normalize_caller_name_addr(int32_t domain, int32_t trunk, const name_addr& caller)
{
    const shared_string user = caller.uri().number();
    if (user.empty())
        return caller;

    // Fill characters are skipped, digits kept, a "+" only in front; any
    // other character means the user is no number and stays as it is.
    const shared_string fill = ctrl_read_registry(setting_fill_chars);
    std::string kept;
    bool number = true;
    for (int i = 0; i < user.length() && number; ++i) {
        const char c = user.at(i);
        // Fill characters are tested before the "+", so "(+1) 212-555-0100" still counts its "+"
        // as leading and becomes "+12125550100", given that the brackets, space and dash are fill
        // characters. A "+" after a digit makes the user no number.
        if (fill.find(shared_string(&c, 1)) >= 0)
            continue;
        if ((c >= '0' && c <= '9') || (c == '+' && kept.empty()))
            kept += c;
        else
            number = false;
    }
    // A user made up of fill characters alone leaves nothing in kept and is therefore used as
    // received.
    shared_string result = number && !kept.empty() ? shared_string(kept.data(), int(kept.size())) : user;

    const shared_string outbound = tables::domains.get(domain, shared_string("outbound_chars"));
    // The prefix is removed once and only at the front: with "9" set, "95550100" becomes
    // "5550100".
    if (!outbound.empty() && result.left(outbound.length()).equals(outbound))
        result = result.substr_from(outbound.length());

    // A trunk number that already starts with "+" is left alone; others follow the trunk's rule,
    // and without a trunk the domain's rule applies.
    if (trunk != 0) {
        if (result.at(0) != '+')
            result = trunk_number_to_global(trunk, result);
    } else {
        result = to_global_number(domain, 0, result);
    }

    shared_string display = caller.display_name();
    // A matching alias or address book entry overrides the display name that was received. Without
    // a match, a name such as "Front Desk" is kept, while an empty one or a bare number like
    // "5550100" is replaced by the formatted number.
    const account_alias alias = find_alias_in_domain(domain, result);
    if (alias.account != 0) {
        display = tables::user_alias.get(alias.alias, shared_string("text"));
        if (display.empty())
            display = account_display_name(alias.account);
    } else if (const int32_t entry = call_neighbours.adrbook_find_number(domain, 0, result)) {
        display = adrbook_display_name(entry);
    } else if (display.empty() || is_phone_number_text(display)) {
        display = format_phone_number(domain, result);
    }

    // The received scheme and host are dropped, so a "tel" caller also comes out as a sip address
    // in the domain.
    name_addr out = name_addr::from_uri(sip_uri::from_parts(shared_string("sip"), result, domain_name(domain)));
    out.set_display_name(display);
    return out;
}

void authenticate_call(call_request& request)
{
    call_source source;
    find_call_source(request, source);
    log_domain_invite(source.domain, request.port.to_int(), address_port(request.address, request.address_port),
                      request.packet);
    const credential_list none;

    // The order of these tests sets the precedence: loopback before trunk, trunk before account.
    if (source.loopback) {
        log_call_line(source.domain, log_category_app, 7,
                      "No authentication of call because call comes from loopback trunk");
        // In these answers the first flag is false only for a refusal, and the second is true only
        // for sources that need no credentials, the loopback trunk and trunks.
        post_call_authenticated(true, true, 0, request.port, no_text, no_text, none, get_max_call_duration(0));
        return;
    }
    if (source.trunk != 0) {
        log_call_line(source.domain, log_category_app, 7, "No authentication of call because call comes from trunk");
        credential_list credentials;
        trunk_leg_credentials(source.trunk, credentials);
        post_call_authenticated(true, true, source.domain, request.port, no_text, no_text, credentials,
                                get_max_call_duration(source.domain));
        return;
    }
    if (source.account != 0) {
        // Checked before credentials are collected, so an account that may not call is refused at
        // once and not challenged.
        if (!account_may_call(source.account, request.connection)) {
            refuse_account(source.domain, source.account);
            post_call_authenticated(false, false, source.domain, request.port, no_text, no_text, none, 0);
            return;
        }
        const sip_uri& uri = source.identity.uri();
        credential_list credentials;
        account_credentials(source.account, uri.number(), credentials);
        post_call_authenticated(true, false, source.domain, request.port,
                                get_account_setting(source.account, shared_string("auth_adr")),
                                uri.host().to_lower(), credentials, get_max_call_duration(source.domain));
        return;
    }
    log_call_line(source.domain, log_category_general, 5,
                  "Received incoming call without trunk information and user has not been found");
    // A number of one of our domains that no account answers to is
    // challenged like an account and refused after any credentials: the
    // answers never tell which numbers exist.
    const name_addr identity = extension_identity(request);
    const sip_uri& uri = identity.uri();
    // The domain is looked up by the host the caller claims, in lower case, and not taken from the
    // source, which has found no account.
    const int32_t claimed = find_domain(uri.host().to_lower());
    if (claimed != 0) {
        credential_list credentials;
        // The token is drawn anew for each request and kept nowhere else in this function, so a
        // later attempt meets a different one.
        credentials.emplace_back(uri.number(), random_token(32));
        post_call_authenticated(true, false, claimed, request.port, no_text, uri.host().to_lower(), credentials,
                                get_max_call_duration(claimed));
        return;
    }
    post_call_authenticated(false, false, source.domain, request.port, no_text, no_text, none, 0);
}

void incoming_call(call_request& request)
{
    call_source source;
    find_call_source(request, source);
    const int32_t domain = source.domain;
    const int32_t trunk = source.trunk;

    // Tested first because the steps below, from the account refusal to the address book, work
    // within a domain.
    if (domain == 0) {
        log_call_global(log_category_general, 5,
                        "Port %s: Received incoming call without trunk information and user has not been found",
                        request.port);
        post_dialog_state(0, request.port, no_text, false, false, false, no_text, 404, shared_string("Not Found"),
                          false);
        return;
    }
    // Applies the same rule as authenticate_call, for callers that are accounts; a call from a
    // trunk is exempt.
    if (trunk == 0 && source.account != 0 && !account_may_call(source.account, request.connection)) {
        refuse_account(domain, source.account);
        post_dialog_state(0, request.port, no_text, false, false, false, no_text, 403, shared_string("Forbidden"),
                          false);
        return;
    }

    // The called number (did) and the caller's number (ani): from the
    // trunk's script when it gives both, else in global form.
    shared_string did;
    shared_string ani;
    // The script runs only for a trunk that has code; it gets the called URI, To, From and the
    // three identity headers as plain numbers.
    if (trunk != 0 && !tables::trunks.get(trunk, shared_string("code")).empty())
        call_neighbours.jsTrunkNumber(trunk, request.called_uri.number(), request.to.uri().number(),
                                      request.from.uri().number(), user_of(request.pai), user_of(request.ppi),
                                      user_of(request.rpi), did, ani);
    // The script's answer counts only as a pair: if it fills did but leaves ani empty, both are
    // derived again from To and the caller's identity.
    if (did.empty() || ani.empty()) {
        did = to_global_number(domain, trunk, request.to.uri().number());
        ani = to_global_number(domain, trunk, source.identity.uri().number());
    }

    // Handled before the address book and the spam check, neither of which an anonymous caller
    // reaches.
    if (is_anonymous_caller(domain, source.identity)) {
        const shared_string pattern = ctrl_read_registry(setting_rewrite_anonymous);
        if (!pattern.empty()) {
            const shared_string user = anonymous_user(pattern, anonymous_counter++);
            log_call_global(log_category_general, 5, "Port %s: Reformat anonymous from %j to %j", request.port,
                            source.identity.uri().number(), user);
            // The new number goes into the header the identity was read from, since another header
            // would leave the old number in the one that counts. From is the fallback for any
            // other source.
            const shared_string& from_header = source.identity_source;
            if (from_header.equals("pai"))
                request.pai = set_number_in_text(request.pai, user);
            else if (from_header.equals("ppi"))
                request.ppi = set_number_in_text(request.ppi, user);
            else if (from_header.equals("rpi"))
                request.rpi = set_number_in_text(request.rpi, user);
            else
                set_number(request.from, user);
        }
        route_call(request, shared_string("anonymous"), no_text);
        return;
    }
    // Callers without a trunk skip the address book and spam checks and are routed with class "0".
    if (trunk == 0) {
        route_call(request, shared_string("0"), no_text);
        return;
    }

    // The destination as routing will find it, for the address book of the
    // called account.
    const name_addr caller = normalize_caller_name_addr(domain, trunk, source.identity);
    const name_addr to = normalize_caller_name_addr(domain, trunk, request.to);
    const name_addr diversion = normalize_caller_name_addr(domain, trunk, request.diversion);
    const name_addr called = normalize_caller_name_addr(domain, trunk, name_addr::from_uri(request.called_uri));
    int32_t destination_domain = 0;
    account_alias destination_alias;
    shared_string destination;
    match_dial_plan_ere(trunk, called.uri(), to, caller, diversion, destination_domain, destination_alias,
                        destination);
    // When the destination belongs to no account this is 0, and the score settings below then come
    // from the domain.
    const int32_t destination_account = find_alias_in_domain(domain, destination).account;

    // A known caller is settled here and never reaches the spam check. An entry typed "black" or
    // "white" gives the class itself; any other type uses score_found, and "adrbook" when that is
    // empty too.
    if (const int32_t entry = call_neighbours.adrbook_find_number(domain, destination_account, ani)) {
        shared_string screening = tables::adrbook.get(entry, shared_string("type"));
        if (!screening.equals("black") && !screening.equals("white")) {
            screening = extension_or_domain(destination_account, domain, "score_found");
            if (screening.empty())
                screening = shared_string("adrbook");
        }
        route_call(request, screening, tables::adrbook.get(entry, shared_string("melody")));
        return;
    }

    if (!tables::domains.get(domain, shared_string("spamreject")).equals("true")) {
        route_call(request, shared_string("0"), no_text);
        return;
    }
    const shared_string provider = ctrl_read_registry(setting_spam_provider);
    // With this provider the address book alone decides; the search above has already failed, so
    // the class for unknown callers applies.
    if (provider.equals("adrbook")) {
        route_call(request, extension_or_domain(destination_account, domain, "score_not_found"), no_text);
        return;
    }
    // When the lookup answers true it has taken over the call, and routing it here as well would
    // handle it twice. On false, or with no provider, the call goes on with class "0".
    if (!provider.empty() &&
        call_neighbours.jsLookup(domain, request, provider, request.called_uri.to_string(),
                                 request.from.display_name(), ani, request.to.display_name(), did))
        return;
    route_call(request, shared_string("0"), no_text);
}

} // namespace pbx
