#include "call/dialplan/evaluate.h"

#include <map>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "call/call_log.h"
#include "call/dialplan/colines.h"
#include "call/dialplan/number_forms.h"
#include "call/dialplan/phone_dialplans.h"
#include "core/logging.h"
#include "db/schema.h"
#include "db/table.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

const shared_string pattern_trim(" \t\r\n");

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_area_letter(char c) { return c >= 'a' && c <= 'z'; }

// True when text[from .. to) holds only digits (also when it is empty).
bool only_digits(const shared_string& text, int from, int to)
{
    for (int i = from; i < to; i++)
        if (!is_digit(text.at(i)))
            return false;
    return true;
}

// The prefix set of a loaded area; null when no area has that name (then a
// pattern naming it is a regular expression).
const area_prefix_set* area_prefixes_of(const shared_string& name) { return find_area_prefixes(name); }

// The alternatives of a simple pattern: trimmed, lower-cased, empty ones
// left out.
template <class Visit>
void for_each_alternative(const shared_string& pattern, Visit visit)
{
    int from = 0;
    const int n = pattern.length();
    while (from <= n) {
        int to = from;
        while (to < n && pattern.at(to) != '|')
            to++;
        const shared_string alternative = pattern.substr(from, to - from).trim_set(pattern_trim).to_lower();
        if (!alternative.empty() && !visit(alternative))
            return;
        from = to + 1;
    }
}

// Whether an alternative keeps to the grammar of simple patterns.
bool alternative_is_simple(const shared_string& alternative)
{
    const int n = alternative.length();
    for (int i = 0; i < n; i++) {
        const char c = alternative.at(i);
        if (is_digit(c) || c == 'x')
            continue;
        if (c == '+' && i == 0)
            continue;
        if (c == '*' && i == n - 1)
            continue;
        if (c != '[')
            return false;
        shared_string name;
        int j = i + 1;
        for (;;) {
            if (j + 2 < n && is_digit(alternative.at(j)) && alternative.at(j + 1) == '-' &&
                is_digit(alternative.at(j + 2))) {
                j += 3;
            } else if (j < n && (is_digit(alternative.at(j)) || is_area_letter(alternative.at(j)))) {
                if (is_area_letter(alternative.at(j)))
                    name.append(alternative.at(j));
                j++;
            } else if (j < n && alternative.at(j) == ']') {
                break;
            } else {
                return false; // another character, or the group is not closed
            }
        }
        if (!name.empty() && area_prefixes_of(name) == nullptr)
            return false;
        i = j;
    }
    return true;
}

// Matches one group "[...]" starting at alternative[i] against number[at];
// i moves behind "]". Answers the characters consumed, 0 when the group does
// not match.
int match_group(const shared_string& alternative, int& i, const shared_string& number, int at)
{
    const int n = alternative.length();
    const char c = number.at(at);
    bool matched = false;
    shared_string name;
    int j = i + 1;
    while (j < n && alternative.at(j) != ']') {
        const char g = alternative.at(j);
        if (j + 2 < n && is_digit(g) && alternative.at(j + 1) == '-' && is_digit(alternative.at(j + 2))) {
            if (g <= c && c <= alternative.at(j + 2))
                matched = true;
            j += 3;
            continue;
        }
        if (is_digit(g) && g == c)
            matched = true;
        else if (is_area_letter(g))
            name.append(g);
        j++;
    }
    i = j + 1;
    if (!name.empty()) {
        const area_prefix_set* prefixes = area_prefixes_of(name);
        const shared_string head = number.substr(at, name.length());
        if (prefixes != nullptr && prefixes->count(head) != 0)
            return name.length();
        return 0;
    }
    return matched ? 1 : 0;
}

// Matches one alternative against the number; a "*" leaves what it took in
// star.
bool alternative_matches(const shared_string& alternative, const shared_string& number, shared_string& star)
{
    const int n = alternative.length();
    const int length = number.length();
    int i = 0;
    int at = 0;
    while (i < n && at < length) {
        const char c = alternative.at(i);
        if (c == 'x') {
            at++;
            i++;
        } else if (is_digit(c) || c == '+') {
            if (number.at(at) != c)
                return false;
            at++;
            i++;
        } else if (c == '*') {
            star = number.substr_from(at);
            at = length;
            i++;
        } else if (c == '[') {
            const int consumed = match_group(alternative, i, number, at);
            if (consumed == 0)
                return false;
            at += consumed;
        } else {
            return false;
        }
    }
    return i == n && at >= length;
}

shared_string sip_phone_uri(const shared_string& user, const shared_string& host)
{
    shared_string uri("sip:");
    uri.append(user);
    uri.append('@');
    uri.append(host);
    uri.append(";user=phone");
    return uri;
}

shared_string make_rule(const char* expression, const shared_string& pattern, const shared_string& replacement,
                        const char* flags)
{
    shared_string rule("!");
    rule.append(expression);
    rule.append(pattern);
    rule.append('!');
    rule.append(replacement);
    rule.append('!');
    rule.append(flags);
    return rule;
}

// "+" digits "*", digits "*" (digits may be none): the length without "*";
// -1 for other texts.
int star_shorthand(const shared_string& replacement)
{
    const int n = replacement.length();
    if (n == 0 || replacement.at(n - 1) != '*')
        return -1;
    const int from = replacement.at(0) == '+' ? 1 : 0;
    return from <= n - 1 && only_digits(replacement, from, n - 1) ? n - 1 : -1;
}

// "+" digits or digits (at least one character).
bool number_shorthand(const shared_string& replacement)
{
    const int n = replacement.length();
    if (n == 0)
        return false;
    return only_digits(replacement, replacement.at(0) == '+' ? 1 : 0, n);
}

void set_account_placeholders(regex_replacement_map& map, int32_t account)
{
    map['x'] = account ? tables::users.get(account, "param1") : shared_string();
    map['y'] = account ? tables::users.get(account, "param2") : shared_string();
    map['z'] = account ? tables::users.get(account, "param3") : shared_string();
}

shared_string trunk_host(int32_t trunk)
{
    if (trunk == 0)
        return shared_string();
    shared_string host = tables::trunks.get(trunk, "reg_registrar");
    if (host.empty())
        host = tables::trunks.get(trunk, "outbound_proxy");
    return host;
}

// The alias name of the CO-line account of a colines row; empty when none.
shared_string coline_account_name(int32_t line)
{
    if (line == 0)
        return shared_string();
    const int32_t account = tables::users.find2("id", shared_string(int(line)), "type", "colines");
    return account ? account_name(account) : shared_string();
}

// One evaluation: the arguments every entry needs.
struct plan_context {
    int32_t domain;
    int32_t account;
    const shared_string& number;
    shared_string plan_name;
    shared_string domain_name;
    shared_string subject;

    void log(int level, const char* format, const auto&... args) const
    {
        log_call_line(domain, log_category_trunk, level, format, args...);
    }
};

// The text an entry gives: the simple-pattern text, or for a regular
// expression the rule's answer on the subject.
template <class Simple>
shared_string entry_text(const plan_context& c, bool simple, const shared_string& pattern,
                         const shared_string& replacement, const regex_replacement_map& map, Simple simple_text)
{
    if (simple) {
        c.log(9, "Dialplan: Evaluating %s against %s", pattern, c.subject);
        return simple_text();
    }
    const shared_string rule = make_rule("", pattern, dialplan_replacement(replacement), "i");
    c.log(9, "Dialplan: Evaluating %s against %s", rule, c.subject);
    return regex_substitute(c.subject, rule, map);
}

// The account a Try Loopback URI names: an alias of its global number in any
// domain, else its number in the domain its host names. 0 when none.
int32_t loopback_target(const sip_uri& uri, const shared_string& global)
{
    const int32_t alias = tables::user_alias.find("name", global);
    if (alias != 0)
        return tables::user_alias.get(alias, "user").to_int();
    const int32_t domain = find_domain(uri.host().to_lower());
    return domain ? find_account(domain, uri.number()) : 0;
}

} // namespace

void dialplan_simple_match(int32_t domain, const shared_string& pattern, const shared_string& number, bool& simple,
                           shared_string& match)
{
    const shared_string trimmed = pattern.trim_set(pattern_trim);
    if (trimmed.empty()) {
        simple = true;
        return;
    }
    bool grammar = true;
    for_each_alternative(trimmed, [&](const shared_string& alternative) {
        grammar = alternative_is_simple(alternative);
        return grammar;
    });
    if (!grammar)
        return;
    simple = true;
    // The star capture lives across the alternatives: a later alternative
    // that matches without "*" still answers what an earlier "*" took.
    shared_string star;
    for_each_alternative(trimmed, [&](const shared_string& alternative) {
        if (!alternative_matches(alternative, number, star))
            return true;
        if (star.empty()) {
            log_call_line(domain, log_category_trunk, 9, "Dialplan: Simple match %s to %s", number, trimmed);
            match = number;
        } else {
            log_call_line(domain, log_category_trunk, 9, "Dialplan: Simple match begin of %s to %s", number,
                          trimmed);
            match = star;
        }
        return true;
    });
}

shared_string dialplan_replacement(const shared_string& replacement)
{
    const int n = replacement.length();
    if (n == 0 || replacement.equals("*"))
        return shared_string("sip:\\1@\\r;user=phone");
    shared_string out("sip:");
    const bool plus = replacement.at(0) == '+';
    const bool star = replacement.at(n - 1) == '*';
    if (plus && star && only_digits(replacement, 1, n - 1)) {
        out.append('\\');
        out.append(replacement.left(n - 1));
        out.append("\\1@\\r;user=phone");
    } else if (plus && only_digits(replacement, 1, n)) {
        out.append('\\');
        out.append(replacement);
        out.append("@\\r;user=phone");
    } else if (star && only_digits(replacement, 0, n - 1)) {
        out.append(replacement.left(n - 1));
        out.append("\\1@\\r;user=phone");
    } else if (only_digits(replacement, 0, n)) {
        out.append(replacement);
        out.append("@\\r;user=phone");
    } else {
        return replacement;
    }
    return out;
}

shared_string dialplan_uri_from_match(const shared_string& replacement, const shared_string& match,
                                      const shared_string& host, const regex_replacement_map& map)
{
    if (match.empty())
        return shared_string();
    if (replacement.empty())
        return sip_phone_uri(match, host);
    const int digits = star_shorthand(replacement);
    if (digits >= 0) {
        shared_string user = replacement.left(digits);
        user.append(match);
        return sip_phone_uri(user, host);
    }
    if (number_shorthand(replacement))
        return sip_phone_uri(replacement, host);
    return regex_substitute(match, make_rule("(.*)", shared_string(), replacement, "i"), map);
}

shared_string dialplan_extension_from_match(const shared_string& match, const shared_string& replacement,
                                            const regex_replacement_map& map)
{
    if (match.empty())
        return shared_string();
    const int n = replacement.length();
    shared_string out;
    for (int i = 0; i < n; i++) {
        const char c = replacement.at(i);
        if (is_digit(c) || (c == '+' && i == 0))
            out.append(c);
        else if (c == '*' && i == n - 1)
            out.append(match);
        else
            return regex_substitute(match, make_rule("(.*)", shared_string(), dialplan_replacement(replacement), ""),
                                    map);
    }
    return out;
}

void fill_trunk_placeholders(regex_replacement_map& map, int32_t domain, int32_t trunk, int32_t account)
{
    map['r'] = trunk_host(trunk);
    map['c'] = shared_string();
    map['d'] = domain_name(domain);
    set_account_placeholders(map, account);
}

int dialplan_evaluate(int32_t dial_plan, int32_t domain, int32_t account, const shared_string& number,
                      int32_t held_coline, int32_t& trunk, shared_string& request_uri, int32_t& preference,
                      int32_t start_preference, bool& loopback, shared_string& coline_name)
{
    trunk = 0;
    preference = start_preference;
    loopback = false;

    if (!tables::dial_plan.exists(dial_plan)) {
        if (account != 0)
            log_call_line(domain, log_category_trunk, 5, "No dial plan for user %s available", account_name(account));
        else
            log_call_line(domain, log_category_trunk, 5, "No dial plan available");
        return dialplan_no_match;
    }

    plan_context c{domain, account, number, tables::dial_plan.get(dial_plan, "name"), domain_name(domain), {}};
    c.subject = number;
    c.subject.append('@');
    c.subject.append(c.domain_name);

    // Preference order; equal preferences keep the ascending row ids the
    // list walks in.
    std::multimap<int32_t, int32_t> entries;
    for (const int32_t entry : tables::dial_plan_entry.list("id", shared_string(int(dial_plan)))) {
        if (tables::dial_plan_entry.get(entry, "dis").equals("true"))
            continue;
        entries.emplace(tables::dial_plan_entry.get(entry, "preference").to_int(), entry);
    }

    for (auto it = entries.upper_bound(start_preference); it != entries.end(); ++it) {
        const int32_t entry_preference = it->first;
        const int32_t entry = it->second;

        const int32_t flag = tables::dial_plan_entry.get(entry, "sf").to_int();
        if (flag != 0 && accounts_neighbours.service_flag_state(flag).equals("true"))
            continue;

        const shared_string kind = tables::dial_plan_entry.get(entry, "trunk");
        const shared_string pattern = tables::dial_plan_entry.get(entry, "pattern");
        bool simple = false;
        shared_string match;
        dialplan_simple_match(domain, pattern, number, simple, match);

        shared_string replacement = tables::dial_plan_entry.get(entry, "replacement");
        if (replacement.empty())
            replacement = "*";

        const bool barring = kind.equals("-");
        const bool extension = kind.equals("+");
        const bool loop = kind.equals("*");
        trunk = barring || extension || loop ? 0 : kind.to_int();

        regex_replacement_map map;
        if (barring) {
            fill_trunk_placeholders(map, domain, 0, account);
            const shared_string text = entry_text(c, simple, pattern, replacement, map, [&] { return match; });
            if (!text.empty()) {
                c.log(5, "Dialplan %s: %s is not allowed", c.plan_name, c.subject);
                trunk = 0;
                return dialplan_barred;
            }
        } else if (extension) {
            fill_trunk_placeholders(map, domain, 0, account);
            const shared_string text = entry_text(c, simple, pattern, replacement, map, [&] {
                return dialplan_extension_from_match(match, replacement, map);
            });
            if (text.empty())
                continue;
            c.log(5, "Dialplan \"%s\": %s goes to extension", c.plan_name, text);
            if (find_account(domain, text) != 0) {
                request_uri = text;
                return dialplan_extension;
            }
            c.log(5, "Dialplan \"%s\": %s is not a known user in domain %s", c.plan_name, text, c.domain_name);
        } else if (loop) {
            map['r'] = "localhost";
            map['d'] = c.domain_name;
            map['c'] = shared_string();
            set_account_placeholders(map, account);
            const shared_string text = entry_text(c, simple, pattern, replacement, map, [&] {
                return dialplan_uri_from_match(replacement, match, c.domain_name, map);
            });
            if (text.empty())
                continue;
            const sip_uri uri = sip_uri::from_text(text);
            const shared_string global = to_global_number(domain, 0, uri.number());
            const int32_t target = loopback_target(uri, global);
            if (target != 0 && !tables::users.get(target, "disabled").equals("true")) {
                request_uri = sip_phone_uri(global, domain_name(account_domain(target)));
                preference = entry_preference;
                loopback = true;
                c.log(5, "Dialplan \"%s\": Match %s to %s on Try Loopback trunk", c.plan_name, c.subject,
                      request_uri);
                return dialplan_trunk_found;
            }
            c.log(8, "Dialplan \"%s\": %s not found in the local system for the Try Loopback", c.plan_name,
                  c.subject);
        } else if (trunk != 0) {
            const shared_string trunk_name = tables::trunks.get(trunk, "name");
            if (tables::trunks.get(trunk, "dis").equals("true")) {
                c.log(6, "The trunk %s is disabled. Skipping it...", trunk_name);
                continue;
            }
            if (tables::trunks.get(trunk, "type").equals("register") &&
                tables::trunks.get(trunk, "status").to_int() != 200) {
                c.log(6, "The registration type trunk %s is not registered. Skipping it...", trunk_name);
                continue;
            }
            if (held_coline != 0 && (tables::colines.get(held_coline, "trunk").to_int() != trunk ||
                                     !tables::colines.get(held_coline, "leg").empty())) {
                c.log(7, "Skipping pattern match because CO-line is not available for trunk %s", trunk_name);
                continue;
            }
            const shared_string host = trunk_host(trunk);
            int32_t line = held_coline;
            if (line == 0)
                allocate_coline(trunk, "i", line, account, sip_uri(), name_addr(), name_addr());
            coline_name = coline_account_name(line);
            map['r'] = host;
            map['d'] = c.domain_name;
            map['c'] = coline_name;
            set_account_placeholders(map, account);
            const shared_string text = entry_text(c, simple, pattern, replacement, map, [&] {
                return dialplan_uri_from_match(replacement, match, host, map);
            });
            if (text.empty())
                continue;
            request_uri = text;
            preference = entry_preference;
            c.log(5, "Dialplan \"%s\": Match %s to %s on trunk %s", c.plan_name, c.subject, request_uri, trunk_name);
            return dialplan_trunk_found;
        }
    }
    return dialplan_no_match;
}

} // namespace pbx
