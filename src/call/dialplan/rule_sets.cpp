#include "call/dialplan/rule_sets.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "call/call_log.h"
#include "accounts/number_forms.h"
#include "core/dial_pattern.h"
#include "core/random.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

constexpr const char* emergency_default = "ext-eani dom-eani ext-epid";
constexpr const char* regular_trunk_default = "acd-ani ext-ani trunk-prefix dom-ani trunk-ani from";
constexpr const char* regular_default = "acd-ani ext-ani trunk-prefix dom-ani trunk-ani";

shared_string normalize(int32_t domain, const shared_string& number)
{
    return db_neighbours.normalize_phone_number(domain, number);
}

bool rule_sets_begins_with(const shared_string& text, const char* prefix)
{
    const int n = int(std::char_traits<char>::length(prefix));
    return text.length() >= n && text.left(n).equals(prefix, n);
}

// The number of a header value's URI brought to global form without trunk.
shared_string global_from(int32_t domain, const shared_string& header)
{
    const shared_string number = name_addr::from_text(header).uri().number();
    return number.empty() ? number : to_global_number(domain, 0, number);
}

// One evaluation: its arguments and the rows it reads.
struct rule_context {
    int32_t domain;
    int32_t account;
    int32_t trunk;
    int32_t call;
    bool clip;
    const shared_string& destination;
    const shared_string& rule_set;

    // The call's primary leg (0 without call object).
    int32_t leg() const { return call ? tables::cobjs.get(call, "leg").to_int() : 0; }
    shared_string leg_column(const char* column) const
    {
        const int32_t l = leg();
        return l ? tables::legs.get(l, column) : shared_string();
    }
    shared_string alias() const { return account_name(account); }
    shared_string rule_number(const shared_string& list) const
    {
        return format_rule_number(domain, trunk, list, destination);
    }
    // The ACD account an extension's "acdani" names; 0 when none.
    int32_t acd_account() const
    {
        if (!is_extension(account))
            return 0;
        const int32_t acd = tables::users.get(account, "acdani").to_int();
        return is_acd(acd) ? acd : 0;
    }
    // The extension the primary leg belongs to; 0 when none.
    int32_t leg_extension() const
    {
        const int32_t ext = leg_column("ext").to_int();
        return is_extension(ext) ? ext : 0;
    }
};

// The value of a "var=" source; name is in lower case.
shared_string variable_source(const rule_context& c, const shared_string& name)
{
    if (name.equals("from"))
        return c.call ? global_from(c.domain, tables::cobjs.get(c.call, "from")) : shared_string();
    if (name.equals("ext-ani"))
        return c.rule_number(tables::users.get(c.account, "ani"));
    if (name.equals("ext-eani"))
        return c.rule_number(get_account_setting(c.account, "eani"));
    if (name.equals("ext-number")) {
        if (c.account == 0)
            return shared_string();
        for (int32_t row : tables::user_alias.list("user", shared_string(c.account))) {
            const shared_string alias = tables::user_alias.get(row, "name");
            if (alias.at(0) == '+')
                return alias;
        }
        return shared_string();
    }
    if (name.equals("ext-alias"))
        return c.alias();
    if (name.equals("dom-ani"))
        return c.rule_number(tables::domains.get(c.domain, "ani"));
    if (name.equals("dom-eani"))
        return c.rule_number(tables::domains.get(c.domain, "e911_ani"));
    if (name.equals("acd-ani")) {
        const int32_t acd = c.acd_account();
        return acd ? c.rule_number(tables::users.get(acd, "ani")) : shared_string();
    }
    if (name.equals("trunk-ani"))
        return c.trunk ? normalize(c.domain, tables::trunks.get(c.trunk, "remote_party")) : shared_string();
    if (name.equals("trunk-prefix")) {
        const shared_string prefix = c.trunk ? tables::trunks.get(c.trunk, "prefix") : shared_string();
        const shared_string alias = c.alias();
        if (prefix.empty() || alias.empty())
            return shared_string();
        return normalize(c.domain, shared_string::concat(prefix, alias));
    }
    log_call_line(c.domain, log_category_trunk, 3, "Unknown variable %s in %s", name, c.rule_set);
    return shared_string();
}

// Whether one condition holds (before negation); text is in lower case.
bool condition_holds(const rule_context& c, const shared_string& text, shared_string& variable)
{
    auto matched = [&](bool holds) {
        if (holds)
            log_call_line(c.domain, log_category_trunk, 8, "Match condition %s", text);
        return holds;
    };
    if (text.equals("from-trunk"))
        return matched(!c.leg_column("trunk").empty());
    if (text.equals("from-cell"))
        return matched(!c.leg_column("trunk").empty() && !c.leg_column("ext").empty());
    if (text.equals("from-teams")) {
        const shared_string trunk = c.leg_column("trunk");
        return matched(!c.leg_column("ext").empty() && !trunk.empty() &&
                       tables::trunks.get(trunk.to_int(), "teams").equals("true"));
    }
    if (text.equals("from-ext"))
        return matched(!c.leg_column("ext").empty());
    if (text.equals("clip"))
        return matched(c.clip);
    if (text.equals("disa"))
        return matched(c.call && tables::cobjs.get(c.call, "disa").equals("true"));
    if (text.equals("hunt"))
        return matched(c.call && tables::cobjs.get(c.call, "type").equals("hunt"));
    if (text.equals("acd"))
        return matched(c.call && tables::cobjs.get(c.call, "type").equals("acd"));

    const shared_string value = text.substr_from(text.find("=") + 1);
    if (rule_sets_begins_with(text, "var=")) {
        variable = variable_source(c, value);
        return true;
    }
    if (rule_sets_begins_with(text, "length="))
        return variable.length() == value.to_int();
    if (rule_sets_begins_with(text, "ge="))
        return !variable.less(value);
    if (rule_sets_begins_with(text, "le="))
        return !value.less(variable);
    if (rule_sets_begins_with(text, "gt="))
        return value.less(variable);
    if (rule_sets_begins_with(text, "lt="))
        return variable.less(value);
    if (rule_sets_begins_with(text, "eq="))
        return variable.equals(value);

    const shared_string alias = c.alias();
    if (!dial_pattern_match(alias, text))
        return false;
    if (!is_srvflag(c.account))
        return true;
    if (!accounts_neighbours.service_flag_state(c.account).equals("true"))
        return false;
    log_call_line(c.domain, log_category_trunk, 8, "Match service flag %s", alias);
    return true;
}

// What a placeholder yields. done: the evaluation ends here with true, even
// for an empty number.
struct placeholder_result {
    shared_string number;
    shared_string display;
    bool done = false;
};

void log_placeholder(const rule_context& c, const shared_string& placeholder, const shared_string& number)
{
    log_call_line(c.domain, log_category_trunk, 9, "Placeholder %s is %s", placeholder, number);
}

void log_placeholder_for_user(const rule_context& c, const shared_string& placeholder, const shared_string& number)
{
    log_call_line(c.domain, log_category_trunk, 9, "Placeholder %s for user %s is %s", placeholder, c.alias(),
                  number);
}

// The account's EPID, made and stored when it has none.
placeholder_result epid_placeholder(const rule_context& c)
{
    placeholder_result r;
    if (c.account == 0 || !tables::trunks.get(c.trunk, "use_epid").equals("true"))
        return r;
    r.number = normalize(c.domain, tables::users.get(c.account, "epid"));
    if (r.number.empty()) {
        const shared_string epid = generate_epid();
        tables::users.set(c.account, "epid", epid, true, true);
        log_call_line(c.domain, log_category_trunk, 5, "Generated EPID %s for user %s", epid, c.alias());
        r.number = normalize(c.domain, epid);
    }
    r.display = account_display_name(c.account);
    r.done = true;
    return r;
}

placeholder_result evaluate_placeholder(const rule_context& c, const shared_string& placeholder)
{
    placeholder_result r;
    if (placeholder.equals("from") || placeholder.equals("orig-from")) {
        const shared_string header =
            c.call ? tables::cobjs.get(c.call, placeholder.equals("from") ? "from" : "ofrom") : shared_string();
        r.number = header.empty() ? header : global_from(c.domain, header);
        r.display = name_addr::from_text(header).display_name();
        log_placeholder(c, placeholder, r.number);
    } else if (placeholder.equals("ext-ani") || placeholder.equals("ext-eani")) {
        r.number = variable_source(c, placeholder);
        r.display = account_display_name(c.account);
        log_placeholder_for_user(c, placeholder, r.number);
    } else if (placeholder.equals("orig-ani") || placeholder.equals("orig-eani")) {
        const int32_t ext = c.leg_extension();
        if (ext) {
            r.number = c.rule_number(placeholder.equals("orig-ani") ? tables::users.get(ext, "ani")
                                                                    : get_account_setting(ext, "eani"));
            r.display = account_display_name(ext);
        }
        log_placeholder(c, placeholder, r.number);
    } else if (placeholder.equals("ext-epid")) {
        r = epid_placeholder(c);
    } else if (placeholder.equals("ext-number")) {
        r.number = variable_source(c, placeholder);
        r.display = account_display_name(c.account);
    } else if (placeholder.equals("ext-alias")) {
        r.number = c.alias();
        r.display = account_display_name(c.account);
        r.done = true;
    } else if (placeholder.equals("dom-ani") || placeholder.equals("dom-eani")) {
        r.number = variable_source(c, placeholder);
        r.display = tables::domains.get(c.domain, "display");
        log_placeholder(c, placeholder, r.number);
    } else if (placeholder.equals("acd-ani")) {
        const int32_t acd = c.acd_account();
        if (acd) {
            r.number = c.rule_number(tables::users.get(acd, "ani"));
            r.display = account_display_name(acd);
        }
        log_placeholder_for_user(c, placeholder, r.number);
    } else if (placeholder.equals("trunk-ani")) {
        r.number = variable_source(c, placeholder);
        r.display = c.trunk ? tables::trunks.get(c.trunk, "reg_display") : shared_string();
        log_placeholder(c, placeholder, r.number);
    } else if (placeholder.equals("trunk-prefix")) {
        r.number = variable_source(c, placeholder);
        r.display = account_display_name(c.account);
        log_placeholder(c, placeholder, r.number);
    } else {
        r.number = normalize(c.domain, placeholder);
        log_placeholder(c, placeholder, r.number);
    }
    return r;
}

// One rule; true when it decided the evaluation.
bool evaluate_rule(const rule_context& c, const shared_string& rule, placeholder_result& out)
{
    log_call_line(c.domain, log_category_trunk, 8, "Processing rule %s", rule);
    const string_vector parts = split(rule, ':');
    shared_string variable;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const shared_string& condition = parts[i];
        const bool negated = condition.at(0) == '!';
        const shared_string text = (negated ? condition.substr_from(1) : condition).to_lower();
        if (condition_holds(c, text, variable) == negated)
            return false;
    }
    out = evaluate_placeholder(c, parts.back());
    return out.done || !out.number.empty();
}

} // namespace

bool apply_rule_set(int32_t domain, int32_t account, int32_t trunk, int32_t call, bool emergency, bool clip,
                    const shared_string& destination, shared_string& number, shared_string& display)
{
    shared_string rule_set = trunk ? tables::trunks.get(trunk, emergency ? "ani_emergency" : "ani_regular")
                                   : shared_string();
    if (rule_set.empty())
        rule_set = emergency ? emergency_default : trunk ? regular_trunk_default : regular_default;
    log_call_line(domain, log_category_trunk, 8, "Using rule set \"%s\" for user %s", rule_set,
                  account_name(account));

    const rule_context c{domain, account, trunk, call, clip, destination, rule_set};
    for (const shared_string& rule : split(rule_set, ' ')) {
        placeholder_result r;
        if (!evaluate_rule(c, rule, r))
            continue;
        number = r.number;
        display = r.display;
        log_call_line(domain, log_category_trunk, 8, "Using %s %s", number, display);
        return true;
    }
    if (!emergency)
        return false;
    log_call_line(domain, log_category_trunk, 4, "No ANI found for emergency call, trying regular ANI");
    return apply_rule_set(domain, account, trunk, call, false, clip, destination, number, display);
}

shared_string format_rule_number(int32_t domain, int32_t trunk, const shared_string& list,
                                 const shared_string& destination)
{
    for (const shared_string& entry : split(list, ' ')) {
        if (entry.empty())
            continue;
        const string_vector parts = split(entry, ':');
        shared_string candidate;
        if (parts.size() == 1) {
            candidate = normalize(domain, entry);
        } else if (parts.size() == 2) {
            const shared_string& key = parts[0];
            bool matches = false;
            if (key.at(0) == '+') {
                if (!destination.empty()) {
                    // A bare number has no scheme; a URI gives its number.
                    const shared_string called =
                        destination.find(":") >= 0 ? sip_uri::from_text(destination).number() : destination;
                    const shared_string global = to_global_number(domain, 0, called);
                    matches = global.left(key.length()).equals(key);
                }
            } else {
                const shared_string name = trunk ? tables::trunks.get(trunk, "name") : shared_string();
                matches = key.to_lower().equals(name.to_lower());
            }
            if (matches)
                candidate = normalize(domain, parts[1]);
        }
        if (!candidate.empty())
            return candidate;
    }
    return shared_string();
}

shared_string generate_epid()
{
    for (;;) {
        char digits[10];
        for (char& d : digits)
            d = char('0' + (random_int() & 0xffff) % 10);
        const shared_string epid(digits, 10);
        if (tables::users.find("epid", epid) == 0)
            return epid;
    }
}

} // namespace pbx
