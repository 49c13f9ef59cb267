#include "call/dialplan/agent_plans.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "call/call_log.h"
#include "call/dialplan/evaluate.h"
#include "accounts/number_forms.h"
#include "core/format_text.h"
#include "core/regex.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/feature_neighbours.h"

namespace pbx {

namespace {

// An optionally signed decimal integer with blanks around it, or "*": the
// trunk texts of entries whose replacement may be a shorthand.
bool takes_replacement_shorthand(const shared_string& trunk)
{
    std::string_view v = view_of(trunk);
    while (!v.empty() && v.front() == ' ')
        v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ')
        v.remove_suffix(1);
    if (v == "*")
        return true;
    if (!v.empty() && (v.front() == '+' || v.front() == '-'))
        v.remove_prefix(1);
    if (v.empty())
        return false;
    return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The plan's enabled entries by preference, equal preferences by row id.
std::vector<int32_t> enabled_entries(int32_t plan)
{
    table& entries = tables::dial_plan_entry;
    const shared_string dis("dis");
    const shared_string preference("preference");
    std::vector<std::pair<int32_t, int32_t>> order;
    for (const int32_t entry : entries.list(shared_string("id"), shared_string(plan)))
        if (!entries.get(entry, dis).equals("true"))
            order.emplace_back(entries.get(entry, preference).to_int(), entry);
    std::sort(order.begin(), order.end());
    std::vector<int32_t> out;
    out.reserve(order.size());
    for (const auto& item : order)
        out.push_back(item.second);
    return out;
}

// The dial plan the account dials with for this lookup: its agent group's
// while it is an agent that uses it, else its own, else its domain's
// default.
int32_t plan_of_account(int32_t account, int32_t domain)
{
    if (account != 0 && get_account_setting(account, shared_string("use_acd_dp")).equals("true") &&
        feature_neighbours.acd_agent_logged_in_any(account))
        return choose_agent_dialplan(account, domain);
    int32_t plan = tables::users.get(account, shared_string("dial_plan")).to_int();
    if (!tables::dial_plan.exists(plan) && tables::domains.exists(domain))
        plan = tables::domains.get(domain, shared_string("default_dialplan")).to_int();
    return plan;
}

// Whether a regular-expression entry covers the whole local number. The
// entry is tried against "<local>@<domain>" with "^(pattern)@.*" as dialling
// builds its subject; our engine never gives back what the group's last
// repeat took, so a pattern ending in ".*" swallows the "@domain" there and
// fails. Such an entry still routes the call, so it is tried against the
// local number alone as well: an entry that demands a PIN is never passed
// over.
bool regex_entry_matches(const shared_string& pattern, const shared_string& replacement,
                         const shared_string& trunk, const shared_string& local, const shared_string& domain_text)
{
    shared_string target = takes_replacement_shorthand(trunk) ? dialplan_replacement(replacement) : replacement;
    if (target.empty())
        target = shared_string("*");
    const regex_replacement_map no_placeholders;
    shared_string subject(local);
    subject.append('@');
    subject.append(domain_text);
    shared_string rule;
    format_text(rule, "!^(%s)@.*!%s!i", 2, format_arg_string(pattern), format_arg_string(target));
    if (!regex_substitute(subject, rule, no_placeholders).empty())
        return true;
    shared_string whole;
    format_text(whole, "!^(%s)$!%s!i", 2, format_arg_string(pattern), format_arg_string(target));
    return !regex_substitute(local, whole, no_placeholders).empty();
}

} // namespace

int32_t choose_agent_dialplan(int32_t agent, int32_t domain)
{
    int32_t group = 0;
    for (const int32_t candidate : search_users(shared_string("domain"), shared_string(domain), shared_string("type"),
                                                shared_string("acds")))
        if (feature_neighbours.acd_agent_logged_in(agent, candidate)) {
            group = candidate;
            break;
        }
    if (group == 0)
        return 0;
    const shared_string plan = tables::users.get(group, shared_string("dial_plan"));
    if (!plan.empty()) {
        log_call_line(domain, log_category_app, 5, "Agent %s using ACD %s dialplan", account_name(agent),
                      account_name(group));
        return plan.to_int();
    }
    log_call_line(domain, log_category_app, 5, "Agent %s on ACD %s trying to use domain default dialplan",
                  account_name(agent), account_name(group));
    const int32_t fallback = tables::domains.get(domain, shared_string("default_dialplan")).to_int();
    if (fallback == 0)
        log_call_line(domain, log_category_app, 5, "Domain %s does not have dialplan set", domain_name(domain));
    return fallback;
}

shared_string dialplan_match_for_extcall(int32_t account, const shared_string& number, int32_t held_line)
{
    const int32_t domain = account_domain(account);
    const shared_string local = global_to_local_number(domain, number);
    const int32_t plan = plan_of_account(account, domain);
    if (!tables::dial_plan.exists(plan))
        return shared_string();
    table& entries = tables::dial_plan_entry;
    const int32_t held_trunk = held_line != 0 ? tables::colines.get(held_line, shared_string("trunk")).to_int() : 0;
    const shared_string domain_text = domain_name(domain);
    const shared_string cmc("cmc");
    for (const int32_t entry : enabled_entries(plan)) {
        const shared_string trunk = entries.get(entry, shared_string("trunk"));
        const int32_t entry_trunk = trunk.to_int();
        if (entry_trunk != 0 && held_line != 0 && entry_trunk != held_trunk)
            continue;
        const int32_t flag = entries.get(entry, shared_string("sf")).to_int();
        if (flag != 0 && accounts_neighbours.service_flag_state(flag).equals("true"))
            continue;
        const shared_string pattern = entries.get(entry, shared_string("pattern"));
        bool simple = false;
        shared_string match;
        dialplan_simple_match(domain, pattern, local, simple, match);
        if (simple) {
            if (!match.empty())
                return entries.get(entry, cmc);
            continue;
        }
        if (regex_entry_matches(pattern, entries.get(entry, shared_string("replacement")), trunk, local,
                                domain_text))
            return entries.get(entry, cmc);
    }
    return shared_string();
}

} // namespace pbx
