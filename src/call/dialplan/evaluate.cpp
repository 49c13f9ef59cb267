#include "call/dialplan/evaluate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "call/call_log.h"
#include "call/dialplan/colines.h"
#include "accounts/number_forms.h"
#include "call/dialplan/phone_dialplans.h"
#include "core/logging.h"
#include "core/string_bytes.h"
#include "db/schema.h"
#include "db/table.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

bool evaluate_is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_area_letter(char c) { return c >= 'a' && c <= 'z'; }
bool evaluate_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// True when text[from .. to) holds only digits (also when it is empty).
bool only_digits(const shared_string& text, int from, int to)
{
    for (int i = from; i < to; i++)
        if (!evaluate_is_digit(text.at(i)))
            return false;
    return true;
}

// The prefix set of a loaded area; null when no area has that name (then a
// pattern naming it is a regular expression).
const area_prefix_set* area_prefixes_of(const shared_string& name) { return find_area_prefixes(name); }

// A simple pattern read once: its alternatives as element lists. Whether
// the pattern is simple also depends on the areas loaded when it is used,
// so the area names are looked up at every match.
struct simple_element {
    enum kind_type : uint8_t { digit, any, plus, star, group } kind;
    char c = 0;             // digit: the digit
    uint16_t digit_set = 0; // group: bit d for digit d
    int8_t area = -1;       // group: index of its area name, -1 for none
    uint8_t area_length = 0;
};

// Every element takes at least one character; without "*" and area groups
// each takes exactly one.
struct simple_alternative {
    std::vector<simple_element> elements;
    bool exact = true;
};

struct simple_pattern {
    std::string source;
    uint64_t head = 0; // the first and last (up to) eight bytes of source
    uint64_t tail = 0;
    bool grammar = false; // every alternative keeps to the grammar (areas aside)
    std::vector<simple_alternative> alternatives;
    std::vector<shared_string> area_names;
};

// Reads one alternative (lower-cased, trimmed) into elements; false at the
// first character the grammar does not allow.
bool compile_alternative(const std::string& a, simple_pattern& out)
{
    std::vector<simple_element> elements;
    const int n = int(a.size());
    for (int i = 0; i < n; i++) {
        const char c = a[size_t(i)];
        if (evaluate_is_digit(c)) {
            elements.push_back({simple_element::digit, c});
        } else if (c == 'x') {
            elements.push_back({simple_element::any});
        } else if (c == '+' && i == 0) {
            elements.push_back({simple_element::plus, '+'});
        } else if (c == '*' && i == n - 1) {
            elements.push_back({simple_element::star});
        } else if (c == '[') {
            simple_element g{simple_element::group};
            std::string name;
            int j = i + 1;
            auto at = [&](int k) { return k < n ? a[size_t(k)] : '\0'; };
            for (;;) {
                if (j + 2 < n && evaluate_is_digit(at(j)) && at(j + 1) == '-' && evaluate_is_digit(at(j + 2))) {
                    for (char d = at(j); d <= at(j + 2); d++)
                        g.digit_set |= uint16_t(1u << (d - '0'));
                    j += 3;
                } else if (j < n && evaluate_is_digit(at(j))) {
                    g.digit_set |= uint16_t(1u << (at(j) - '0'));
                    j++;
                } else if (j < n && is_area_letter(at(j))) {
                    name.push_back(at(j));
                    j++;
                } else if (j < n && at(j) == ']') {
                    break;
                } else {
                    return false; // another character, or the group is not closed
                }
            }
            if (!name.empty()) {
                if (name.size() > 255 || out.area_names.size() >= 127)
                    return false; // no area has such a name; none loaded has so many
                g.area = int8_t(out.area_names.size());
                g.area_length = uint8_t(name.size());
                out.area_names.push_back(shared_string(name.data(), int(name.size())));
            }
            elements.push_back(g);
            i = j;
        } else {
            return false;
        }
    }
    bool exact = true;
    for (const simple_element& e : elements)
        exact = exact && e.kind != simple_element::star && e.area < 0;
    out.alternatives.push_back({std::move(elements), exact});
    return true;
}

void compile_simple_pattern(const char* p, int from, int to, simple_pattern& out)
{
    out.alternatives.clear();
    out.area_names.clear();
    out.grammar = false;
    for (int begin = from; begin <= to;) {
        int end = begin;
        while (end < to && p[end] != '|')
            end++;
        int a = begin;
        int b = end;
        while (a < b && evaluate_is_blank(p[a]))
            a++;
        while (b > a && evaluate_is_blank(p[b - 1]))
            b--;
        begin = end + 1;
        if (a == b)
            continue;
        std::string alternative(p + a, size_t(b - a));
        for (char& c : alternative)
            c = lower(c);
        if (!compile_alternative(alternative, out))
            return;
    }
    out.grammar = true;
}

// The compiled form of the pattern text (trimmed to [from, to)), from a small
// cache of recently used patterns: dial plans use the same few again and
// again.
const simple_pattern& compiled_pattern(const char* p, int from, int to)
{
    constexpr size_t slots = 64;
    // Per thread, made on first use and kept for the thread's life (a plain
    // pointer needs no guard on every access).
    thread_local simple_pattern* cache = nullptr;
    if (cache == nullptr)
        cache = new simple_pattern[slots];
    // The slot by the length and the first and last (up to) eight bytes.
    const size_t n = size_t(to - from);
    const size_t k = std::min(n, size_t(8));
    uint64_t head = 0;
    uint64_t tail = 0;
    std::memcpy(&head, p + from, k);
    std::memcpy(&tail, p + to - k, k);
    const uint64_t hash = head * 0x9e3779b97f4a7c15ull ^ (tail + n) * 0xc2b2ae3d27d4eb4full;
    simple_pattern& slot = cache[(hash >> 32) % slots];
    // Up to 16 bytes the two words cover the whole text.
    const bool same = slot.source.size() == n && slot.head == head && slot.tail == tail &&
                      (n <= 16 || std::memcmp(slot.source.data() + 8, p + from + 8, n - 16) == 0);
    if (!same) {
        slot.source.assign(p + from, n);
        slot.head = head;
        slot.tail = tail;
        compile_simple_pattern(p, from, to, slot);
    }
    return slot;
}

// Matches one alternative; a "*" leaves in star where the rest it took
// begins.
bool alternative_matches(const simple_alternative& alternative, const area_prefix_set* const* areas,
                         const char* number, int length, int& star)
{
    const int n = int(alternative.elements.size());
    if (length < n || (alternative.exact && length != n))
        return false;
    int at = 0;
    for (const simple_element& e : alternative.elements) {
        if (at >= length)
            return false; // a pattern position the number did not reach
        const char c = number[at];
        switch (e.kind) {
        case simple_element::digit:
        case simple_element::plus:
            if (c != e.c)
                return false;
            at++;
            break;
        case simple_element::any: at++; break;
        case simple_element::star:
            star = at;
            at = length;
            break;
        case simple_element::group:
            if (e.area >= 0) {
                const int k = std::min(int(e.area_length), length - at);
                if (areas[e.area]->count(shared_string(number + at, k)) == 0)
                    return false;
                at = std::min(at + int(e.area_length), length);
            } else {
                if (!evaluate_is_digit(c) || (e.digit_set & (1u << (c - '0'))) == 0)
                    return false;
                at++;
            }
            break;
        }
    }
    return at == length;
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

// A column of a table read in place: the stored value, no copy.
class column_reader {
public:
    column_reader(const table& t, const char* name) : table_(t), index_(t.column_index(shared_string(name))) {}
    shared_string operator()(int32_t id) const
    {
        const table_row& row = table_.get_row_slot(id);
        return index_ >= 0 && size_t(index_) < row.values.size() ? row.values[size_t(index_)] : shared_string();
    }

private:
    const table& table_;
    int32_t index_;
};

bool trunk_trace_on(int32_t domain)
{
    return log_enabled(log_category_trunk, 9) ||
           (domain > 0 && log_domain_enabled(domain, log_category_trunk, 9));
}

// One evaluation: the arguments every entry needs, the texts built once on
// first use.
struct plan_context {
    plan_context(int32_t domain_id, int32_t account_id, const shared_string& dialled, const shared_string& name)
        : domain(domain_id), account(account_id), number(dialled), plan_name(name), trace(trunk_trace_on(domain_id))
    {
    }

    int32_t domain;
    int32_t account;
    const shared_string& number;
    shared_string plan_name;
    bool trace; // level-9 lines are written somewhere

    const shared_string& domain_name()
    {
        if (!domain_name_ready_) {
            domain_name_ = pbx::domain_name(domain);
            domain_name_ready_ = true;
        }
        return domain_name_;
    }
    // The number, "@" and the domain's name: what regular expressions see.
    const shared_string& subject()
    {
        if (subject_.empty()) {
            subject_ = number;
            subject_.append('@');
            subject_.append(domain_name());
        }
        return subject_;
    }
    void account_placeholders(regex_replacement_map& map)
    {
        if (!params_ready_) {
            if (account != 0) {
                params_[0] = tables::users.get(account, "param1");
                params_[1] = tables::users.get(account, "param2");
                params_[2] = tables::users.get(account, "param3");
            }
            params_ready_ = true;
        }
        map['x'] = params_[0];
        map['y'] = params_[1];
        map['z'] = params_[2];
    }
    void log(int level, const char* format, const auto&... args) const
    {
        log_call_line(domain, log_category_trunk, level, format, args...);
    }

private:
    shared_string domain_name_;
    shared_string subject_;
    shared_string params_[3];
    bool domain_name_ready_ = false;
    bool params_ready_ = false;
};

// The text an entry gives: for a simple pattern the case's text from its
// match (none without a match), for a regular expression the rule's answer
// on the subject. fill makes the entry's placeholder map.
template <class Fill, class Simple>
shared_string entry_text(plan_context& c, bool simple, const shared_string& pattern, const shared_string& match,
                         const shared_string& replacement, Fill fill, Simple simple_text)
{
    if (simple) {
        if (c.trace)
            c.log(9, "Dialplan: Evaluating %s against %s", pattern, c.subject());
        if (match.empty())
            return shared_string();
        regex_replacement_map map;
        fill(map);
        return simple_text(map);
    }
    const shared_string rule = make_rule("", pattern, dialplan_replacement(replacement), "i");
    if (c.trace)
        c.log(9, "Dialplan: Evaluating %s against %s", rule, c.subject());
    regex_replacement_map map;
    fill(map);
    return regex_substitute(c.subject(), rule, map);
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
    // Read in place without pinning: no viewer of either buffer changes
    // until the walk is over.
    const char* p = string_bytes::of(pattern);
    int from = 0;
    int to = pattern.length();
    while (from < to && evaluate_is_blank(p[from]))
        from++;
    while (to > from && evaluate_is_blank(p[to - 1]))
        to--;
    if (from == to) {
        simple = true;
        return;
    }
    const simple_pattern& compiled = compiled_pattern(p, from, to);
    if (!compiled.grammar)
        return;
    // A group naming an area that is not loaded makes the pattern a regular
    // expression.
    const area_prefix_set* areas[128];
    for (size_t i = 0; i < compiled.area_names.size(); i++)
        if ((areas[i] = area_prefixes_of(compiled.area_names[i])) == nullptr)
            return;
    simple = true;
    // The star capture lives across the alternatives: a later alternative
    // that matches without "*" still answers what an earlier "*" took. The
    // last matching alternative decides.
    const char* digits = string_bytes::of(number);
    const int length = number.length();
    int star = -1;
    int decided = -2; // -2: no alternative matched; -1: the whole number; else the star's start
    for (const simple_alternative& alternative : compiled.alternatives)
        if (alternative_matches(alternative, areas, digits, length, star))
            decided = star;
    if (decided == -2)
        return;
    if (trunk_trace_on(domain)) {
        // One line for every alternative that matched, as the walk met them.
        star = -1;
        for (const simple_alternative& alternative : compiled.alternatives) {
            if (!alternative_matches(alternative, areas, digits, length, star))
                continue;
            if (star < 0)
                log_call_line(domain, log_category_trunk, 9, "Dialplan: Simple match %s to %s", number, pattern);
            else
                log_call_line(domain, log_category_trunk, 9, "Dialplan: Simple match begin of %s to %s", number,
                              pattern);
        }
    }
    if (decided < 0)
        match = number;
    else
        match = number.substr_from(decided);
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
        if (evaluate_is_digit(c) || (c == '+' && i == 0))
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
    plan_context c(domain, account, number, tables::dial_plan.get(dial_plan, "name"));

    const table& entries_table = tables::dial_plan_entry;
    const column_reader entry_preference(entries_table, "preference");
    const column_reader entry_disabled(entries_table, "dis");
    const column_reader entry_flag(entries_table, "sf");
    const column_reader entry_trunk(entries_table, "trunk");
    const column_reader entry_pattern(entries_table, "pattern");
    const column_reader entry_replacement(entries_table, "replacement");

    // Preference order; the list walks ascending row ids and the stable sort
    // keeps them for equal preferences.
    struct ordered_entry {
        int32_t preference;
        int32_t id;
    };
    std::vector<ordered_entry> entries;
    const resultset rows = entries_table.list("id", shared_string(int(dial_plan)));
    entries.reserve(size_t(rows.size()));
    for (const int32_t entry : rows)
        if (!entry_disabled(entry).equals("true"))
            entries.push_back({entry_preference(entry).to_int(), entry});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ordered_entry& a, const ordered_entry& b) { return a.preference < b.preference; });

    const shared_string star("*");
    for (const ordered_entry& e : entries) {
        if (e.preference <= start_preference)
            continue;
        const int32_t flag = entry_flag(e.id).to_int();
        if (flag != 0 && accounts_neighbours.service_flag_state(flag).equals("true"))
            continue;

        const shared_string& kind = entry_trunk(e.id);
        const shared_string& pattern = entry_pattern(e.id);
        bool simple = false;
        shared_string match;
        dialplan_simple_match(domain, pattern, number, simple, match);
        const shared_string& replacement = entry_replacement(e.id).empty() ? star : entry_replacement(e.id);

        const bool barring = kind.equals("-");
        const bool extension = kind.equals("+");
        const bool loop = kind.equals("*");
        trunk = barring || extension || loop ? 0 : kind.to_int();

        if (barring || extension) {
            const auto fill = [&](regex_replacement_map& map) {
                map['r'] = shared_string();
                map['c'] = shared_string();
                map['d'] = c.domain_name();
                c.account_placeholders(map);
            };
            if (barring) {
                const shared_string text = entry_text(c, simple, pattern, match, replacement, fill,
                                                      [&](const regex_replacement_map&) { return match; });
                if (text.empty())
                    continue;
                c.log(5, "Dialplan %s: %s is not allowed", c.plan_name, c.subject());
                trunk = 0;
                return dialplan_barred;
            }
            const shared_string text =
                entry_text(c, simple, pattern, match, replacement, fill, [&](const regex_replacement_map& map) {
                    return dialplan_extension_from_match(match, replacement, map);
                });
            if (text.empty())
                continue;
            c.log(5, "Dialplan \"%s\": %s goes to extension", c.plan_name, text);
            if (find_account(domain, text) != 0) {
                request_uri = text;
                return dialplan_extension;
            }
            c.log(5, "Dialplan \"%s\": %s is not a known user in domain %s", c.plan_name, text, c.domain_name());
        } else if (loop) {
            const auto fill = [&](regex_replacement_map& map) {
                map['r'] = "localhost";
                map['d'] = c.domain_name();
                map['c'] = shared_string();
                c.account_placeholders(map);
            };
            const shared_string text =
                entry_text(c, simple, pattern, match, replacement, fill, [&](const regex_replacement_map& map) {
                    return dialplan_uri_from_match(replacement, match, c.domain_name(), map);
                });
            if (text.empty())
                continue;
            const sip_uri uri = sip_uri::from_text(text);
            const shared_string global = to_global_number(domain, 0, uri.number());
            const int32_t target = loopback_target(uri, global);
            if (target != 0 && !tables::users.get(target, "disabled").equals("true")) {
                request_uri = sip_phone_uri(global, pbx::domain_name(account_domain(target)));
                preference = e.preference;
                loopback = true;
                c.log(5, "Dialplan \"%s\": Match %s to %s on Try Loopback trunk", c.plan_name, c.subject(),
                      request_uri);
                return dialplan_trunk_found;
            }
            c.log(8, "Dialplan \"%s\": %s not found in the local system for the Try Loopback", c.plan_name,
                  c.subject());
        } else if (trunk != 0) {
            if (tables::trunks.get(trunk, "dis").equals("true")) {
                c.log(6, "The trunk %s is disabled. Skipping it...", tables::trunks.get(trunk, "name"));
                continue;
            }
            if (tables::trunks.get(trunk, "type").equals("register") &&
                tables::trunks.get(trunk, "status").to_int() != 200) {
                c.log(6, "The registration type trunk %s is not registered. Skipping it...",
                      tables::trunks.get(trunk, "name"));
                continue;
            }
            if (held_coline != 0 && (tables::colines.get(held_coline, "trunk").to_int() != trunk ||
                                     !tables::colines.get(held_coline, "leg").empty())) {
                c.log(7, "Skipping pattern match because CO-line is not available for trunk %s",
                      tables::trunks.get(trunk, "name"));
                continue;
            }
            int32_t line = held_coline;
            if (line == 0)
                allocate_coline(trunk, "i", line, account, sip_uri(), name_addr(), name_addr());
            coline_name = coline_account_name(line);
            const auto fill = [&](regex_replacement_map& map) {
                map['r'] = trunk_host(trunk);
                map['d'] = c.domain_name();
                map['c'] = coline_name;
                c.account_placeholders(map);
            };
            const shared_string text =
                entry_text(c, simple, pattern, match, replacement, fill, [&](const regex_replacement_map& map) {
                    return dialplan_uri_from_match(replacement, match, map.at('r'), map);
                });
            if (text.empty())
                continue;
            request_uri = text;
            preference = e.preference;
            c.log(5, "Dialplan \"%s\": Match %s to %s on trunk %s", c.plan_name, c.subject(), request_uri,
                  tables::trunks.get(trunk, "name"));
            return dialplan_trunk_found;
        }
    }
    return dialplan_no_match;
}

} // namespace pbx
