#include "call/routing/call_source.h"

#include "accounts/account_settings.h"
#include "call/call_log.h"
#include "call/call_request.h"
#include "accounts/number_forms.h"
#include "core/regex.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/url_encode.h"
#include "db/schema.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

// The rule that an empty "dial_extension" stands for: the number as it is.
constexpr const char* default_destination_rule = "!(.*)!\\1!u!";

void log_trunk(int32_t domain, const char* format, const shared_string& a)
{
    log_call_line(domain, log_category_trunk, 8, format, a);
}

void log_trunk(int32_t domain, const char* format, const shared_string& a, const shared_string& b)
{
    log_call_line(domain, log_category_trunk, 8, format, a, b);
}

shared_string call_source_trunk_column(int32_t trunk, const char* column) { return tables::trunks.get(trunk, column); }

bool has_flag(const shared_string& flags, char lower)
{
    for (int i = 0; i < flags.length(); ++i)
        if ((flags.at(i) | 0x20) == lower)
            return true;
    return false;
}

// An alias of the account found by name: in the domain first, then, for a
// global trunk, the number's global form in any domain.
account_alias look_up(int32_t domain, int32_t trunk, bool global, const shared_string& name)
{
    account_alias found = find_alias_in_domain(domain, name);
    if (found.account == 0 && global)
        found = find_alias_by_name(to_global_number(domain, trunk, name));
    return found;
}

// The number of a header converted into the domain's dialled form: through
// the trunk's number style into global form, then as the domain dials it.
shared_string dialled_form(int32_t domain, int32_t trunk, const shared_string& number)
{
    return global_to_local_number(domain, trunk_number_to_global(trunk, number));
}

} // namespace

name_addr extension_identity(const call_request& request)
{
    if (ctrl_read_registry(setting_ext_field).not_equals("from") && !request.ppi.empty())
        return name_addr::from_text(request.ppi);
    return request.from;
}

void find_call_source(const call_request& request, call_source& out)
{
    if (request.trunk.equals("lo")) {
        const shared_string& number = request.to.uri().number();
        int32_t domain = 0;
        if (number.at(0) == '+')
            domain = account_domain(find_alias_by_name(number).account);
        else {
            domain = find_domain(request.called_uri.host().to_lower());
            if (domain == 0)
                return;
        }
        out.domain = domain;
        out.loopback = true;
        out.identity = request.from;
        out.identity_source = "from";
        return;
    }

    const int32_t trunk = request.trunk.to_int();
    if (!request.trunk.empty() && !call_source_trunk_column(trunk, "aadr").empty()) {
        out.trunk = trunk;
        trunk_call_source(trunk, request, out);
        return;
    }

    const name_addr candidate = extension_identity(request);
    const int32_t domain = find_domain(candidate.uri().host().to_lower());
    const int32_t account = find_account(domain, candidate.uri().number());
    if (account != 0 && is_extension(account)) {
        out.domain = domain;
        out.account = account;
        out.identity = candidate;
        out.identity_source = "extension";
        return;
    }

    if (!request.trunk.empty()) {
        out.trunk = trunk;
        trunk_call_source(trunk, request, out);
    }
}

void trunk_call_source(int32_t trunk, const call_request& request, call_source& out)
{
    if (call_source_trunk_column(trunk, "global").equals_nocase("true")) {
        account_alias alias;
        shared_string destination;
        match_dial_plan_ere(trunk, request.called_uri, request.to, request.from, request.diversion, out.domain,
                            alias, destination);
        log_trunk(out.domain, "Global trunk sends call into domain %s", domain_name(out.domain));
    } else
        out.domain = call_source_trunk_column(trunk, "domain").to_int();

    out.identity = trunk_caller_identity(trunk, request, out.identity_source);
    out.account = trunk_caller_account(out.domain, out.identity.uri().number(), trunk);
}

name_addr trunk_caller_identity(int32_t trunk, const call_request& request, shared_string& source)
{
    const shared_string from_source = call_source_trunk_column(trunk, "from_source");
    if (from_source.equals("pai") && !request.pai.empty()) {
        source = "pai";
        return name_addr::from_text(request.pai);
    }
    if (from_source.equals("ppi") && !request.ppi.empty()) {
        source = "ppi";
        return name_addr::from_text(request.ppi);
    }
    if (from_source.equals("rpi") && !request.rpi.empty()) {
        source = "rpi";
        // Read as a name-address and written out again: the header's own
        // parameters (party, screen, privacy) stay with it.
        return name_addr::from_text(name_addr::from_text(request.rpi).to_string());
    }
    source = "from";
    return request.from;
}

int32_t trunk_caller_account(int32_t domain, const shared_string& number, int32_t trunk)
{
    const shared_string global = to_global_number(domain, 0, number);
    if (global.at(0) == '+' && tables::domains.get(domain, "trust_callerid").equals("true")) {
        for (int32_t cell : tables::cells.list("number", global)) {
            const int32_t owner = tables::cells.get(cell, "user").to_int();
            if (owner != 0 && account_domain(owner) == domain)
                return owner;
        }
    }

    const shared_string name = number.at(0) == '+' ? number.substr_from(1) : number;
    const int32_t account = find_account(domain, name);
    if (account != 0 && is_extension(account) && get_account_setting(account, "euse").equals("teams") &&
        call_source_trunk_column(trunk, "teams").equals_nocase("true"))
        return account;
    return 0;
}

void match_dial_plan_ere(int32_t trunk, const sip_uri& request_uri, const name_addr& to, const name_addr& from,
                         const name_addr& diversion, int32_t& domain, account_alias& alias,
                         shared_string& destination)
{
    domain = 0;
    alias = account_alias{};
    destination = shared_string();

    const int32_t home = call_source_trunk_column(trunk, "domain").to_int();
    const bool global = call_source_trunk_column(trunk, "global").equals("true");
    const bool use_epid = call_source_trunk_column(trunk, "use_epid").equals("true");
    const bool interoffice = call_source_trunk_column(trunk, "interoffice").equals("true");
    shared_string rules = call_source_trunk_column(trunk, "dial_extension");
    if (rules.empty())
        rules = default_destination_rule;
    const shared_string home_name = domain_name(home);
    const regex_replacement_map no_placeholders;

    for (const shared_string& entry : split_list(rules, ' ')) {
        shared_string result;
        // The number looked up as an emergency position id.
        shared_string looked_up;
        const char delimiter = entry.at(0);
        const shared_string expression = entry.field(0, delimiter);
        const shared_string replacement = entry.field(1, delimiter);
        // Only a rule has a fallback destination.
        shared_string fallback;
        if (is_valid_account_name(entry) || entry.length() <= 3 || expression.empty() || replacement.empty()) {
            result = entry;
            looked_up = entry;
        } else {
            fallback = entry.field(3, delimiter);
            const shared_string flags = entry.field(2, delimiter);
            const name_addr* header = has_flag(flags, 'i')   ? &diversion
                                      : has_flag(flags, 't') ? &to
                                      : has_flag(flags, 'f') ? &from
                                                             : nullptr;
            if (header != nullptr && has_flag(flags, 'n')) {
                const shared_string input = header->display_name();
                const shared_string decoded = form_decode(expression);
                shared_string rule;
                for (const shared_string& part : {decoded, replacement, flags}) {
                    rule.append(delimiter);
                    rule.append(part);
                }
                rule.append(delimiter);
                log_trunk(home, "Trying to match number %s with ERE %s", input, decoded);
                result = to_global_number(home, trunk, regex_substitute(input, rule, no_placeholders));
            } else if (header != nullptr) {
                shared_string input;
                if (has_flag(flags, 'd'))
                    input = header->uri().host().to_lower();
                else {
                    looked_up = header->uri().number();
                    input = dialled_form(home, trunk, looked_up);
                }
                log_trunk(home, "Trying to match number %s with ERE %s", input, expression);
                result = to_global_number(home, trunk, regex_substitute(input, entry, no_placeholders));
            } else if (has_flag(flags, 'c')) {
                const shared_string legs(tables::legs.count("trunk", shared_string(trunk)));
                result = regex_substitute(legs, entry, no_placeholders);
            } else {
                looked_up = request_uri.number();
                const shared_string input = dialled_form(home, trunk, looked_up);
                log_trunk(home, "Trying to match number %s with ERE %s", input, expression);
                result = to_global_number(home, trunk, regex_substitute(input, entry, no_placeholders));
            }
        }

        account_alias found;
        if (!result.empty()) {
            log_trunk(home, "Send call to extension ERE returned %s", result);
            if (use_epid) {
                log_trunk(home, "Looking for EPID %s", looked_up);
                // An empty position id names no account (every account
                // without one would match it).
                const int32_t user = looked_up.empty() ? 0 : tables::users.find("epid", looked_up);
                if (user != 0)
                    found = account_alias{user, tables::users.get(user, "alias").to_int()};
            }
            if (found.account == 0)
                found = look_up(home, trunk, global, result);
        }
        if (found.account == 0 && !fallback.empty()) {
            found = look_up(home, trunk, global, fallback);
            if (found.account != 0)
                result = tables::user_alias.get(found.alias, "name");
        }
        if (found.account != 0) {
            destination = result;
            alias = found;
            domain = account_domain(found.account);
            return;
        }
        if (interoffice && !result.empty()) {
            destination = result;
            domain = home;
            return;
        }
        log_trunk(home, "User %s not found in domain %s", result, home_name);
    }
}

} // namespace pbx
