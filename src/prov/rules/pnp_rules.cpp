/*
 * Loads the XML rules that tell which requested paths are provisioning files, and matches
 * requests, user agents and MWI patterns against them. Loading starts at a top file, follows its
 * includes recursively and fills maps keyed by domain, where 0 stands for the system. Along the
 * way the "pnp_parms" rows of the domain are compared with the declared parameters, and rows left
 * undeclared are removed. A request tries its domain's rules first and the system's afterwards.
 * Loading and request matching assert ctrl_run_mutex, because they work on these shared maps.
 */
#include "prov/rules/pnp_rules.h"

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "core/domain_log.h"
#include "core/logging.h"
#include "core/run_mutexes.h"
#include "core/regex.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/xml_element.h"
#include "db/schema.h"
#include "prov/neighbours.h"
#include "web/web_pages.h"

namespace pbx {

// Whether a domain has an entry matters, not just what is in it: lookups use find() so that asking
// creates none, and a domain that follows the system has its entry erased.
std::map<int32_t, pnp_rule_set> pnp_rule_sets;
std::map<shared_string, pnp_parameter_definition> pnp_parameter_definitions;
std::map<int32_t, std::set<shared_string>> pnp_prefix_user_agents;
std::map<int32_t, std::set<shared_string>> pnp_mwi_notify_patterns;
// Shared by all domains and not emptied by a reload, so a name that was included once keeps
// triggering reloads until pnp_rules_clear.
std::set<shared_string> pnp_included_files;

namespace {

constexpr int setting_pnp_description = 191;
// Includes nested deeper than this are not followed.
constexpr size_t max_include_depth = 8;

bool is_true(const shared_string& text) { return text.to_lower().equals("true"); }

// The chain of included file names being loaded, outermost first.
using include_chain = std::vector<shared_string>;

// Declared ahead because load_text and read_include call each other.
void load_text(int32_t domain, const shared_string& text, bool top, std::set<int32_t>& rows,
               include_chain& chain);

void read_protocols(pnp_file_definition& rule, const shared_string& list)
{
    // The list replaces the definition's defaults: " HTTP, https" leaves http and https on and
    // tftp off, and a list without a known name turns all three off.
    rule.tftp = rule.http = rule.https = false;
    for (const shared_string& raw : split(list, ',')) {
        const shared_string item = raw.trim_set(" \t\r\n").to_lower();
        if (item.equals("tftp"))
            rule.tftp = true;
        else if (item.equals("http"))
            rule.http = true;
        else if (item.equals("https"))
            rule.https = true;
    }
}

// A declared parameter: its definition (system only) and its "pnp_parms"
// row, which is claimed, or made once when the system has none.
void declare_parameter(int32_t domain, const shared_string& domain_key, const pnp_file_definition& rule,
                       const xml_element& element, std::set<int32_t>& rows)
{
    const shared_string name = element.attribute("name");
    if (name.empty())
        return;
    const bool textarea = element.attribute("textarea").to_lower().equals("true");
    shared_string value;
    shared_string display;
    element.child_texts("value", value, "display", display);
    // The vendor is taken as read so far, so in the file a "vendor" element has to stand before
    // the "parameter" elements that need it.
    if (domain == 0)
        pnp_parameter_definitions[name] = pnp_parameter_definition{value, textarea, display, rule.vendor};

    table& parms = tables::pnp_parms;
    bool found = false;
    // rows holds the table rows that no declaration has claimed yet. Erasing a row here saves it
    // from the removal at the end of the top load; the scan goes on after a hit, so further rows
    // of the same name and domain are claimed too.
    for (auto it = rows.begin(); it != rows.end();) {
        if (parms.get(*it, "name").equals(name) && parms.get(*it, "domain").equals(domain_key)) {
            found = true;
            it = rows.erase(it);
        } else {
            ++it;
        }
    }
    // Rows are made for the system alone, and just for parameters with a display text; in a domain
    // a declaration merely keeps a row that exists.
    if (found || domain != 0 || display.empty())
        return;
    if (rule.vendor.empty()) {
        log_global_text(log_category_general, 2, "No vendor specified for parameter %s", display);
        return;
    }
    const int32_t row = parms.create(false);
    parms.set(row, "name", name, false, false);
    parms.set(row, "value", value, false, false);
    parms.write_row(row, true);
}

void read_file_rule(int32_t domain, const shared_string& domain_key, const xml_element& file,
                    std::set<int32_t>& rows)
{
    // Child elements are applied in file order onto the definition's defaults, so for a repeated
    // single-valued element the last one counts.
    pnp_file_definition rule;
    rule.encoding = file.attribute("encoding");
    rule.resolution = file.attribute("resolution");
    rule.category = file.attribute("category");
    shared_string rest = file.content;
    while (!rest.empty()) {
        const xml_element child(xml_take_element(rest));
        const std::string_view tag = view_of(child.name);
        if (tag.empty())
            continue;
        if (tag == "pattern") {
            const shared_string pattern = child.decoded_text();
            // An empty pattern would fit any path that ends in '/', since its empty tail follows a
            // slash.
            if (pattern.empty())
                continue;
            const shared_string mac = child.attribute("mac");
            // -1 marks a pattern without a "mac" attribute.
            rule.patterns[pattern] = mac.empty() ? -1 : mac.to_int();
        } else if (tag == "macpos") {
            const int32_t position = child.decoded_text().to_int();
            // Overwrites the position of the patterns read so far, even one with its own "mac".
            // With pattern A mac="3", then macpos 5, then pattern B, A ends at 5 and B at -1.
            for (auto& entry : rule.patterns)
                entry.second = position;
        } else if (tag == "vendor") {
            rule.vendor = child.decoded_text();
        } else if (tag == "user-agent") {
            rule.user_agent = child.decoded_text();
        } else if (tag == "authenticate") {
            rule.digest = child.decoded_text().to_lower().equals("digest");
        } else if (tag == "uamac") {
            rule.uamac = child.decoded_text().to_int();
        } else if (tag == "uri-username") {
            rule.uri_username = child.decoded_text();
        } else if (tag == "uri-password") {
            rule.uri_password = child.decoded_text();
        } else if (tag == "log") {
            rule.log = is_true(child.decoded_text());
        } else if (tag == "anonymous") {
            rule.anonymous = is_true(child.decoded_text());
        } else if (tag == "protocol") {
            read_protocols(rule, child.decoded_text());
        } else if (tag == "parameter") {
            declare_parameter(domain, domain_key, rule, child, rows);
        }
    }
    // A later "file" element with the same name, also one from an include, replaces the earlier
    // rule whole; patterns are not merged.
    pnp_rule_sets[domain][file.attribute("name")] = std::move(rule);
}

void read_include(int32_t domain, const shared_string& name, std::set<int32_t>& rows, include_chain& chain)
{
    if (name.empty())
        return;
    // Recorded before any check, so that a later change to a file that is refused or yields no
    // text now still leads to a reload.
    pnp_included_files.insert(name);
    if (!prov_neighbours.is_safe_file_name(name)) {
        log_global_and_domain(domain, log_category_prov, 2, [&] {
            return shared_string::concat("Unsafe include name ", name);
        });
        return;
    }
    // The chain counts the top file when load_top started it: an include in the top file sees size
    // 1, and one seen at size 9, with eight includes open, is refused. Too deep and truly circular
    // includes share the log line below.
    bool loop = chain.size() > max_include_depth;
    for (const shared_string& open : chain)
        loop = loop || open.equals(name);
    if (loop) {
        log_global_and_domain(domain, log_category_prov, 2, [&] {
            return shared_string::concat("Include loop for ", name);
        });
        return;
    }
    shared_string modified;
    // A domain's includes are looked up for that domain, as its own rules file is.
    const shared_string text =
        domain != 0 ? web_pages::get_default_file(name, domain) : web_pages::get_file(name, modified);
    // The chain holds just the files open at this moment, so the same file may be included twice
    // side by side but not from within itself.
    chain.push_back(name);
    // Not a top load: the included rules add to what the including file has set up, and rows stays
    // shared so that its parameters claim rows too.
    load_text(domain, text, false, rows, chain);
    chain.pop_back();
}

void load_text(int32_t domain, const shared_string& text, bool top, std::set<int32_t>& rows,
               include_chain& chain)
{
    // Both early returns come before anything is cleared, so an empty text or another root element
    // leaves the previous rules and parameter rows in place.
    if (text.empty())
        return;
    const xml_element root(text, true);
    if (!root.name.equals("plug-and-play"))
        return;
    const shared_string domain_key = domain == 0 ? shared_string() : shared_string(domain);
    if (top) {
        // The index operator creates the three entries even when the file fills none of them. For
        // pnp_mwi_notify_match an empty entry still counts as the domain's own and hides the
        // system's patterns.
        pnp_prefix_user_agents[domain].clear();
        pnp_mwi_notify_patterns[domain].clear();
        pnp_rule_sets[domain].clear();
        table& parms = tables::pnp_parms;
        // Starts with all parameter rows of the domain as candidates for removal; the declarations
        // met below take theirs out.
        for (int32_t row : parms.list("domain", domain_key))
            rows.insert(row);
        // Definitions belong to the system, so loading a domain must not drop them.
        if (domain == 0)
            pnp_parameter_definitions.clear();
    }
    shared_string rest = root.content;
    while (!rest.empty()) {
        const xml_element child(xml_take_element(rest));
        const std::string_view tag = view_of(child.name);
        if (tag == "file")
            read_file_rule(domain, domain_key, child, rows);
        else if (tag == "prefix-user-agent")
            pnp_prefix_user_agents[domain].insert(child.decoded_text().to_lower());
        else if (tag == "mwi-notify")
            pnp_mwi_notify_patterns[domain].insert(child.decoded_text());
        else if (tag == "include")
            read_include(domain, child.text(), rows, chain);
    }
    // Must wait until the includes are done, since a parameter declared in an included file claims
    // its row just as late as that.
    if (top)
        for (int32_t row : rows)
            tables::pnp_parms.remove(row);
}

void load_top(int32_t domain, const shared_string& name, const shared_string& text)
{
    std::set<int32_t> rows;
    // Starting the chain with the top file's own name makes an include of itself count as a loop.
    include_chain chain{name};
    load_text(domain, text, true, rows, chain);
}

// The domain's own copy of the rules file (no user), empty without one.
bool has_own_copy(int32_t domain, const shared_string& name)
{
    return tables::webpages.find3("name", name, "domain", shared_string(domain), "user", shared_string()) > 0;
}

void reload_domain_copy(int32_t domain, const shared_string& name)
{
    // Erased rather than cleared, because an empty entry would keep pnp_mwi_notify_match from
    // falling back to the system.
    if (!has_own_copy(domain, name)) {
        // Without a copy of its own the domain follows the system's rules.
        pnp_rule_sets.erase(domain);
        pnp_prefix_user_agents.erase(domain);
        pnp_mwi_notify_patterns.erase(domain);
        return;
    }
    const shared_string text = web_pages::get_default_file(name, domain);
    if (!text.empty())
        load_top(domain, name, text);
}

// Number of '/' in the text.
int slashes(std::string_view text)
{
    const size_t first = text.find('/');
    return first == std::string_view::npos ? 0 : int(std::count(text.begin() + first, text.end(), '/'));
}

// The tail of the path after its (n+1)-th '/' from the end, or the whole
// path when it has fewer.
std::string_view path_tail(std::string_view path, int n)
{
    // For "a/b/c.cfg", n = 0 gives "c.cfg", n = 1 gives "b/c.cfg" and n = 2 the whole path.
    int seen = 0;
    for (size_t i = path.size(); i-- > 0;)
        if (path[i] == '/' && ++seen == n + 1)
            return path.substr(i + 1);
    return path;
}

bool hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Folds ASCII letters only, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

} // namespace

void load_pnp_xml(int32_t domain, const shared_string& text, bool top, std::set<int32_t>& rows)
{
    ctrl_run_mutex.must_own("load_pnp_xml", 1);
    // The chain starts empty because the text has no name here; a file that includes itself is
    // therefore noticed one level later than through load_top.
    include_chain chain;
    load_text(domain, text, top, rows, chain);
}

void reload_pnp_rules(int32_t domain)
{
    ctrl_run_mutex.must_own("reload_pnp_rules", 1);
    const shared_string name = ctrl_read_registry(setting_pnp_description);
    shared_string modified;
    // For a domain this result is provisional: reload_domain_copy then loads the domain's own copy
    // over it, or erases the domain's entries when it has no copy.
    load_top(domain, name, web_pages::get_file(name, modified));
    if (domain != 0) {
        reload_domain_copy(domain, name);
        return;
    }
    table& domains = tables::domains;
    // Domains with a copy are reloaded too, as their rules may include a file that has changed.
    for (int32_t d = domains.first(); d > 0; d = domains.next(d))
        if (has_own_copy(d, name))
            reload_domain_copy(d, name);
}

bool pnp_rules_file_changed(int32_t domain, const shared_string& name)
{
    // The included names are not kept per domain, so a file that any domain includes counts as a
    // rules file for all. The result tells whether a reload was started.
    if (!name.equals(ctrl_read_registry(setting_pnp_description)) && !pnp_included_files.count(name))
        return false;
    reload_pnp_rules(domain);
    return true;
}

namespace {

// The pattern test without the capture.
bool pattern_holds(std::string_view t, std::string_view p)
{
    // Equal length is required first, which also keeps p[i] within bounds. '?' takes any
    // character, even '/', '#' takes one hex digit, and the rest is compared without case:
    // "ab##.cfg" fits "AB3f.CFG" but not "ab3g.cfg".
    if (t.size() != p.size())
        return false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (p[i] == '?')
            continue;
        if (p[i] == '#') {
            if (!hex_digit(t[i]))
                return false;
        } else if (p[i] != t[i] && lower(p[i]) != lower(t[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool pnp_pattern_match(const shared_string& text, const shared_string& pattern, shared_string& captured)
{
    // Cleared before the test, so a failed match leaves no old capture behind.
    captured.clear();
    const std::string_view t = view_of(text);
    const std::string_view p = view_of(pattern);
    if (!pattern_holds(t, p))
        return false;
    std::string capture;
    for (size_t i = 0; i < t.size(); ++i)
        if (p[i] == '?')
            capture += t[i];
    captured = shared_string(capture.data(), int(capture.size()));
    return true;
}

// The first rule whose pattern and user agent both fit ends the search. file_name is written on a
// match alone, as the tail of the path in the request's own spelling.
bool match_pnp_rules(int32_t domain, const shared_string& path, const shared_string& user_agent,
                     shared_string& file_name)
{
    auto set = pnp_rule_sets.find(domain);
    if (set == pnp_rule_sets.end())
        return false;
    const bool global = log_enabled(log_category_prov, 9);
    const bool local = domain > 0 && log_domain_enabled(domain, log_category_prov, 9);
    const bool noting = global || local;
    // Keyed by candidate, so that patterns tried against the same tail share one log line; nothing
    // of it is logged when a rule matches.
    std::map<shared_string, string_vector> tried;  // only kept while the lines go out
    const std::string_view whole = view_of(path);
    for (const auto& [name, rule] : set->second) {
        for (const auto& entry : rule.patterns) {
            const shared_string& pattern = entry.first;
            const std::string_view p = view_of(pattern);
            if (noting) {
                // The noted candidate has as many '/' as the pattern: for path "a/x/1f.cfg" the
                // pattern "x/##.cfg" is listed under "x/1f.cfg".
                const std::string_view noted = path_tail(whole, slashes(p));
                tried[path.substr_from(int(whole.size() - noted.size()))].push_back(pattern);
            }
            // A candidate that matches has the pattern's length, so it is
            // the path's tail of that length; it is the candidate when it
            // starts the path or follows a '/', and holds as many '/' as
            // the pattern (a '?' may have matched one).
            if (p.size() > whole.size())
                continue;
            const std::string_view tail = whole.substr(whole.size() - p.size());
            if (!pattern_holds(tail, p))
                continue;
            // Keeps a pattern from matching inside a name: "b.cfg" equals the tail of
            // "prov/ab.cfg", but the character before it is 'a'.
            if (tail.size() != whole.size() && whole[whole.size() - tail.size() - 1] != '/')
                continue;
            // "a?b.cfg" passes the pattern test for "a/b.cfg", but with one '/' against none it is
            // refused here.
            if (slashes(tail) != slashes(p))
                continue;
            // A rule without a user agent serves any phone; otherwise an empty search result means
            // no hit, and the next pattern is tried.
            if (!rule.user_agent.empty() && regex_search(user_agent, rule.user_agent).empty())
                continue;
            const shared_string candidate = path.substr_from(int(whole.size() - tail.size()));
            log_global_and_domain(domain, log_category_prov, 9, [&] {
                shared_string line("Match ");
                line.append(candidate);
                line.append(" ");
                line.append(pattern);
                return line;
            });
            file_name = candidate;
            return true;
        }
    }
    for (const auto& [candidate, patterns] : tried) {
        const shared_string text = shared_string::concat("Tried to match ", candidate);
        const shared_string extra = join(patterns, ' ');
        if (global)
            log_add_message_global(0, text, extra, log_category_prov, 9);
        if (local)
            log_add_message_domain(domain, text, extra, log_category_prov, 9);
    }
    return false;
}

bool match_pnp_request(const shared_string& host, const shared_string& path, const shared_string& user_agent,
                       shared_string& file_name)
{
    ctrl_run_mutex.must_own("match_pnp_request", 1);
    const int32_t domain = find_domain(host);
    // The domain's rules come before the system's but do not replace them: a path that none of
    // them fits still gets its chance below.
    if (domain != 0 && match_pnp_rules(domain, path, user_agent, file_name))
        return true;
    return match_pnp_rules(0, path, user_agent, file_name);
}

bool pnp_mwi_notify_match(int32_t domain, const shared_string& user_agent)
{
    auto set = pnp_mwi_notify_patterns.find(domain);
    // Unlike the file rules, a domain's patterns replace the system's: the fallback depends on a
    // missing entry, not on a failed match.
    if (set == pnp_mwi_notify_patterns.end())
        set = pnp_mwi_notify_patterns.find(0);
    if (set == pnp_mwi_notify_patterns.end())
        return false;
    for (const shared_string& pattern : set->second)
        if (!regex_search(user_agent, pattern).empty())
            return true;
    return false;
}

bool pnp_is_prefix_user_agent(const shared_string& product_word)
{
    // No domain is given, so a prefix set up in any domain counts for all. Prefixes are stored in
    // lower case and product_word is not lowered here, so the caller should pass it in lower case.
    for (const auto& [domain, prefixes] : pnp_prefix_user_agents)
        if (prefixes.count(product_word))
            return true;
    return false;
}

void pnp_rules_clear()
{
    // Empties the maps in memory alone; the "pnp_parms" rows stay in the table.
    pnp_rule_sets.clear();
    pnp_parameter_definitions.clear();
    pnp_prefix_user_agents.clear();
    pnp_mwi_notify_patterns.clear();
    pnp_included_files.clear();
}

} // namespace pbx
