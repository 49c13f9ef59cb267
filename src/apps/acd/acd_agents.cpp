// The agents of a group: membership and logged-in state, availability for a
// waiting call, and the choice of the agents to ring.
#include <map>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/acd/acd.h"
#include "apps/attendant/attendant.h"
#include "call/hangup.h"
#include "call/routing/ring.h"
#include "core/dial_pattern.h"
#include "core/format_text.h"
#include "core/random.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "presence/live_contacts.h"

namespace pbx {

namespace {

shared_string acd_agents_column(int32_t row, const char* column) { return tables::acds.get(row, shared_string(column)); }

resultset acd_extensions_of(int32_t domain)
{
    return search_users(shared_string("domain"), shared_string(domain), shared_string("type"), shared_string("extensions"));
}

resultset acd_groups_of(int32_t domain)
{
    return search_users(shared_string("domain"), shared_string(domain), shared_string("type"), shared_string("acds"));
}

// Meant for positive ids: the loops here treat a value of 0 or less as the end of a set, so a
// missing id compares unequal.
bool acd_contains(const resultset& set, int32_t id) { return *set.find(id) == id; }

// "cond1" ... "cond5" and the pools and parameters of the same number.
const char* const acd_cond_columns[] = {"cond1", "cond2", "cond3", "cond4", "cond5"};
const char* const acd_pool_columns[] = {"pool1", "pool2", "pool3", "pool4", "pool5"};
const char* const acd_parm_columns[] = {"parm1", "parm2", "parm3", "parm4", "parm5"};

// "ringing", "connected" and any further state count as having left the queue.
bool acd_is_queued_state(const shared_string& state)
{
    return state.equals("waiting") || state.equals("next") || state.equals("init");
}

// The queued calls of the group (its "cobjs" rows in "init", "waiting",
// "next"), found through the value index of `iu`.
int32_t acd_queued_count(int32_t group, bool type_acd, int32_t enough)
{
    // Counting stops at `enough`, so the result answers "at least this many" and is not the full
    // queue length. With seven queued calls and `enough` 1, the result is 1.
    int32_t count = 0;
    const resultset calls = tables::cobjs.list(shared_string("iu"), shared_string(group));
    for (resultset::iterator it = calls.begin(); *it > 0; it.next()) {
        if (type_acd && tables::cobjs.get(*it, shared_string("type")).not_equals("acd"))
            continue;
        if (acd_is_queued_state(tables::cobjs.get(*it, shared_string("is"))) && ++count >= enough)
            break;
    }
    return count;
}

// One line of the availability rules: APP, level 8, with the agent's word.
void acd_reject(int32_t domain, const char* format, const shared_string& word)
{
    // The format must hold exactly one %s, which takes the agent's word.
    log_global_and_domain(domain, log_category_app, 8, [&] {
        shared_string text;
        format_text(text, format, 1, format_arg_string(word));
        return text;
    });
}

// The words of the list that name an account of the domain that is not an
// extension: logged as such (APP, level 5) through the call's line. The
// caller expands the list with acd_parse_agents.
void acd_log_non_extensions(int32_t domain, int32_t call, int32_t group, const shared_string& list)
{
    for (const shared_string& word : split_words(list, ' ')) {
        if (word.equals("*"))
            continue;
        const int32_t account = find_account(domain, word);
        // A word that names no account may be a dial pattern, so it is passed over silently. What
        // gets logged is an existing account of another type.
        if (account == 0 || is_extension(account))
            continue;
        log_global_and_domain(domain, log_category_app, 5, [&] {
            shared_string text;
            format_text(text, "Call %d: [ACD %s] Account %s is not an extension", 3, format_arg_int(call),
                        format_arg_string(account_name(group)), format_arg_string(word));
            return text;
        });
    }
}

// The extensions the list names word by word, with the word as written
// (for the log lines); an extension reached through "*" or a pattern is
// logged by its primary name.
std::map<int32_t, shared_string> acd_words_of(int32_t domain, const shared_string& list)
{
    std::map<int32_t, shared_string> out;
    for (const shared_string& word : split_words(list, ' ')) {
        const int32_t account = find_account(domain, word);
        // emplace keeps the first word when two words name the same account, so the log shows the
        // one written earlier in the list.
        if (account != 0)
            out.emplace(account, word);
    }
    return out;
}

// Whether a `loggedout` list names the group.
bool acd_list_names_group(const shared_string& loggedout, int32_t group)
{
    // Words are compared as whole numbers, so "120" does not count as naming group 12.
    for (const shared_string& word : split_words(loggedout, ' '))
        if (word.to_int() == group)
            return true;
    return false;
}

// Whether the extension's `loggedout` names the group.
bool acd_logged_out_of(int32_t extension, int32_t group)
{
    return acd_list_names_group(get_account_setting(extension, shared_string("loggedout")), group);
}


} // namespace

// ---- membership ----

namespace {

// The extensions of a domain with their primary names, read once where many
// lists are expanded in a row (the agents of one call).
struct acd_extension_names {
    // A flag of its own is needed because a domain without extensions leaves both containers
    // empty, and they would otherwise be read again for each list.
    bool read = false;
    resultset extensions;
    std::vector<std::pair<int32_t, shared_string>> names;

    // The first call decides the domain, and later calls return at once whatever domain they pass.
    // An object must therefore serve one domain and live no longer than one question, or it would
    // return old names.
    void fill(int32_t domain)
    {
        if (read)
            return;
        read = true;
        extensions = acd_extensions_of(domain);
        for (resultset::iterator it = extensions.begin(); *it > 0; it.next())
            names.emplace_back(*it, account_name(*it));
    }
};

// The groups of a higher priority (a smaller `prio`, not 0) than the group
// of the row that have queued calls, with their members: collected once for
// all the agents of one call.
struct acd_higher_groups {
    // Also shared with the expansion of the group's own lists in acd_available_agents, so the
    // extensions of the domain are read at most once per call.
    acd_extension_names known;
    // Set even when no group qualifies, so that an empty result is not collected again for the
    // next agent. The content depends on the priority of one group row and must not be reused for
    // another.
    bool collected = false;
    std::vector<std::pair<int32_t, resultset>> groups;
};

// Expands a list in two steps. Words that name an extension are looked up directly, and the costly
// pass over all extension names runs just when some word is left over. For "40 41" no names are
// read; for "40 5*" they are.
resultset acd_parse_with(int32_t domain, const shared_string& list, acd_extension_names& known)
{
    resultset out;
    bool patterns = false;
    const string_vector words = split_words(list, ' ');
    for (const shared_string& word : words) {
        // One "*" makes the other words irrelevant, so the whole domain is returned at once,
        // whatever was gathered before it.
        if (word.equals("*")) {
            known.fill(domain);
            return known.extensions;
        }
        const int32_t account = find_account(domain, word);
        // A word naming an account that is not an extension is also treated as a possible pattern.
        if (account != 0 && is_extension(account))
            out.insert(account);
        else
            patterns = true;
    }
    if (!patterns)
        return out;
    known.fill(domain);
    // Each extension is tried against the words until one matches, so overlapping patterns add it
    // once.
    for (const auto& [extension, name] : known.names) {
        for (const shared_string& word : words) {
            if (dial_pattern_match(name, word)) {
                out.insert(extension);
                break;
            }
        }
    }
    return out;
}

resultset acd_all_agents_with(int32_t domain, int32_t group, acd_extension_names& known)
{
    const int32_t row = acd_settings_row(group);
    if (row == 0)
        return resultset();
    resultset out = acd_parse_with(domain, acd_agents_column(row, "all_agents"), known);
    // A pool counts as soon as its condition word is set. Whether the condition holds is not
    // asked, because membership must not vary with the state of the queue.
    for (int pool = 0; pool < 5; ++pool)
        if (!acd_agents_column(row, acd_cond_columns[pool]).empty())
            out.insert_all(acd_parse_with(domain, acd_agents_column(row, acd_pool_columns[pool]), known));
    return out;
}

} // namespace

// Starts with empty name storage, so the answer reflects the tables as they are now.
resultset acd_parse_agents(int32_t domain, const shared_string& list)
{
    acd_extension_names known;
    return acd_parse_with(domain, list, known);
}

resultset acd_all_agents(int32_t domain, int32_t group)
{
    acd_extension_names known;
    return acd_all_agents_with(domain, group, known);
}

// Goes through the lists of acd_all_agents one by one and stops at the first that holds the
// extension. Names are resolved in the group's domain, not the extension's.
bool acd_is_agent(int32_t extension, int32_t group)
{
    const int32_t row = acd_settings_row(group);
    if (row == 0 || extension <= 0)
        return false;
    const int32_t domain = account_domain(group);
    if (acd_contains(acd_parse_agents(domain, acd_agents_column(row, "all_agents")), extension))
        return true;
    for (int pool = 0; pool < 5; ++pool)
        if (!acd_agents_column(row, acd_cond_columns[pool]).empty() &&
            acd_contains(acd_parse_agents(domain, acd_agents_column(row, acd_pool_columns[pool])), extension))
            return true;
    return false;
}

bool acd_pool_condition(int32_t domain, int32_t group, int32_t call, const shared_string& condition,
                        const shared_string& parameter)
{
    return acd_pool_condition_at(domain, group, call, condition, parameter, time_ms::now());
}

bool acd_pool_condition_at(int32_t domain, int32_t group, int32_t call, const shared_string& condition,
                           const shared_string& parameter, time_ms now)
{
    // Read as a number for "wait", "ringing" and "calls"; for "flag" the parameter is an account
    // name instead, and this value is not used.
    const int32_t limit = parameter.to_int();
    if (condition.equals("flag")) {
        const int32_t flag = find_account(domain, parameter);
        // The flag must be a service flag of this very domain, so a name that leads to another
        // kind of account never opens the pool.
        return flag != 0 && is_srvflag(flag) && account_domain(flag) == domain &&
               accounts_neighbours.service_flag_state(flag).equals("true");
    }
    if (condition.equals("wait") || condition.equals("ringing")) {
        // Without a call the entry time is zero, which makes the elapsed time enormous and the
        // condition true for ordinary limits.
        const time_ms entry = call == 0 ? time_ms() : time_ms::parse(tables::cobjs.get(call, shared_string("i7")));
        const int64_t elapsed = (int64_t(now.value) - int64_t(entry.value)) / 1000;
        // The limit itself does not suffice: with parameter "30" the pool opens once 31 whole
        // seconds have passed.
        return elapsed > limit;
    }
    if (condition.equals("calls"))
        return limit < 0 || acd_queued_count(group, true, limit + 1) > limit;
    // An empty or unknown condition word keeps the pool closed.
    return false;
}

bool acd_agent_logged_in(int32_t extension, int32_t account)
{
    if (!is_acd(account))
        return acd_agent_logged_in_any(extension);
    // The `loggedout` test comes first because it reads one setting, while membership may expand
    // up to six lists.
    return !acd_logged_out_of(extension, account) && acd_is_agent(extension, account);
}

// Asks acd_agent_logged_in about one group at a time and stops at the first yes. For a whole
// domain acd_logged_in_agents is cheaper, since it expands each group's lists once.
bool acd_agent_logged_in_any(int32_t extension)
{
    const resultset groups = acd_groups_of(account_domain(extension));
    for (resultset::iterator it = groups.begin(); *it > 0; it.next())
        if (acd_agent_logged_in(extension, *it))
            return true;
    return false;
}

resultset acd_logged_in_agents(int32_t domain)
{
    resultset out;
    // Shared by all groups of the domain, so "*" and patterns in several groups cost one reading
    // of the extension names.
    acd_extension_names known;
    const resultset groups = acd_groups_of(domain);
    for (resultset::iterator group = groups.begin(); *group > 0; group.next()) {
        const resultset members = acd_all_agents_with(domain, *group, known);
        // The agents come from the member lists, so checking `loggedout` alone completes the
        // logged-in test.
        for (resultset::iterator agent = members.begin(); *agent > 0; agent.next())
            if (!acd_logged_out_of(*agent, *group))
                out.insert(*agent);
    }
    return out;
}

resultset acd_agent_acds(int32_t extension)
{
    resultset out;
    const resultset groups = acd_groups_of(account_domain(extension));
    for (resultset::iterator it = groups.begin(); *it > 0; it.next())
        if (acd_agent_logged_in(extension, *it))
            out.insert(*it);
    return out;
}

// The value is "true" for all groups, or a text with group numbers separated by colons. "true"
// also covers group 0, whereas a list of numbers never does.
bool acd_is_manager(int32_t account, int32_t group)
{
    const shared_string value = get_account_setting(account, shared_string("acd_manager"));
    if (value.equals("true"))
        return true;
    if (value.empty() || value.equals("false") || group == 0)
        return false;
    const string_vector fields = split(value, ':');
    // The text before the first colon is not compared. For "x:12:15" the groups 12 and 15 match.
    for (size_t i = 1; i < fields.size(); ++i)
        if (fields[i].to_int() == group)
            return true;
    return false;
}

// ---- availability ----

bool acd_agent_available(int32_t call, int32_t group_row, const shared_string& word, int32_t extension,
                         int32_t wrap_up_seconds)
{
    return acd_agent_available_at(call, group_row, word, extension, wrap_up_seconds, ticks_now());
}

namespace {

// Applies the rules in order: do not disturb, wrap-up, residential use, present calls, contacts,
// then priority. Reordering them changes which reason reaches the log. `higher` carries the groups
// collected for earlier agents of the same call; when it is null, the groups are searched afresh
// for this agent.
bool acd_available_with(int32_t call, int32_t group_row, const shared_string& word, int32_t extension,
                        int32_t wrap_up_seconds, int64_t now_ticks, acd_higher_groups* higher)
{
    const int32_t domain = account_domain(extension);
    if (extension_dnd_active(extension, 0)) {
        acd_reject(domain, "Extension %s is on DND", word);
        return false;
    }
    // The counter restarts at boot: a stored reading later than now is from
    // before the restart and ends no wrap-up, like one that does not decode.
    const shared_string avail = get_account_setting(extension, shared_string("avail"));
    if (!avail.empty()) {
        const int64_t stored = int64_t(counter_of_hex(avail));
        // Also guards the division below, since a counter frequency of 0 skips the wrap-up rule.
        if (stored > 0 && stored <= now_ticks && counter_frequency > 0) {
            // Rounds to the nearest second. At 1000 ticks a second, 4600 ticks count as 5 seconds,
            // so a wrap-up of 5 is over after 4.5 seconds.
            const int64_t since = (now_ticks - stored + counter_frequency / 2) / counter_frequency;
            if (since < wrap_up_seconds) {
                acd_reject(domain, "Extension %s is in wrap-up time", word);
                return false;
            }
        }
    }
    if (get_account_setting(extension, shared_string("euse")).equals("resident")) {
        acd_reject(domain, "Extension %s is residential", word);
        return false;
    }
    const resultset legs = tables::legs.list(shared_string("ext"), shared_string(extension));
    // An agent already on a call is acceptable when the group allows `multicall`, call waiting is
    // not switched off and none of the agent's legs belongs to this same call.
    if (!legs.empty()) {
        if (acd_agents_column(group_row, "multicall").not_equals("true")) {
            acd_reject(domain, "Extension %s has another call", word);
            return false;
        }
        if (get_account_setting(extension, shared_string("cw")).equals("false")) {
            acd_reject(domain, "Extension %s has call waiting disabled", word);
            return false;
        }
        // Without a call there is nothing to compare, and a leg whose `ref` reads as 0 would look
        // like a match.
        if (call != 0)
            for (resultset::iterator it = legs.begin(); *it > 0; it.next())
                if (tables::legs.get(*it, shared_string("ref")).to_int() == call) {
                    acd_reject(domain, "Extension %s is already in the call", word);
                    return false;
                }
    }
    if (!extension_available(extension, true, false, true)) {
        acd_reject(domain, "Extension %s cannot have more calls", word);
        return false;
    }

    account_contacts contacts;
    get_account_contacts(contacts, extension);
    const bool in_hours = cell_phone_in_hours(extension);
    // Outside working hours the push tokens and app registrations are dropped, but other contacts
    // stay. The agent can therefore still be available after this line has been logged.
    if (!in_hours) {
        acd_reject(domain, "Extension %s is outside of working hours", word);
        contacts.push_tokens = resultset();
        contacts.registrations.erase_all(contacts.app_registrations);
    }
    // Evaluated before the contacts are released, because the result is all that is needed from
    // them afterwards.
    const bool live = !contacts.registrations.empty() || !contacts.teams.empty() || !contacts.push_tokens.empty();
    account_contacts_release(contacts);
    // With no live contact left, the cell phone is the last way to reach the agent. It must be
    // allowed for this caller, not be ruled out by the group's `ncf`, and be opted in through
    // `cell_acd`.
    if (!live) {
        // The reason was logged above, so no second line is written.
        if (!in_hours)
            return false;
        const shared_string number = call == 0 ? shared_string() : attendant_caller_number(call, domain);
        if (!cell_phone_allowed(extension, number)) {
            acd_reject(domain, "Extension %s cell phone is not enabled", word);
            return false;
        }
        if (acd_agents_column(group_row, "ncf").equals("true")) {
            acd_reject(domain, "Extension %s has no registrations and will not get calls on cell phone in this ACD",
                       word);
            return false;
        }
        const shared_string cell = get_account_setting(extension, shared_string("cell_acd"));
        if (!cell.equals("unreg") && !cell.equals("true")) {
            acd_reject(domain,
                       "Extension %s has no registrations and has no registrations and does not include cell phone",
                       word);
            return false;
        }
    }

    const int32_t prio = acd_agents_column(group_row, "prio").to_int();
    // Priority 0 means the group takes no part in the ranking, so it never yields to another
    // group.
    if (prio == 0)
        return true;
    bool waiting_elsewhere = false;
    if (higher != nullptr) {
        if (!higher->collected) {
            higher->collected = true;
            const resultset groups = acd_groups_of(domain);
            for (resultset::iterator it = groups.begin(); *it > 0; it.next()) {
                const int32_t other = acd_agents_column(acd_settings_row(*it), "prio").to_int();
                // A smaller number ranks higher. For a group with priority 3, one with 1 and a
                // queued call competes for the agent, while groups with 3, 5 or 0 do not.
                if (acd_settings_row(*it) != group_row && other != 0 && other < prio && acd_has_queued_call(*it))
                    higher->groups.emplace_back(*it, acd_all_agents_with(domain, *it, higher->known));
            }
        }
        // With no competing group the setting is not needed, so its lookup is saved.
        const shared_string loggedout = higher->groups.empty()
                                            ? shared_string()
                                            : get_account_setting(extension, shared_string("loggedout"));
        // Membership and the `loggedout` text are compared separately here, which gives the
        // logged-in answer without expanding the lists again for each agent.
        for (const auto& [other, members] : higher->groups)
            if (acd_contains(members, extension) && !acd_list_names_group(loggedout, other))
                waiting_elsewhere = true;
    } else {
        // The path for a single question: the groups are examined one after another until the
        // first that competes for the agent.
        const resultset groups = acd_groups_of(domain);
        for (resultset::iterator it = groups.begin(); *it > 0 && !waiting_elsewhere; it.next()) {
            const int32_t other_row = acd_settings_row(*it);
            if (other_row == group_row)
                continue;
            const int32_t other = acd_agents_column(other_row, "prio").to_int();
            waiting_elsewhere = other != 0 && other < prio && acd_agent_logged_in(extension, *it) &&
                                !acd_has_waiting_calls(*it).empty();
        }
    }
    if (!waiting_elsewhere)
        return true;
    acd_reject(domain, "Free agent %s is not selected because a higher priority ACD has calls waiting for it", word);
    return false;
}

} // namespace

bool acd_agent_available_at(int32_t call, int32_t group_row, const shared_string& word, int32_t extension,
                            int32_t wrap_up_seconds, int64_t now_ticks)
{
    return acd_available_with(call, group_row, word, extension, wrap_up_seconds, now_ticks, nullptr);
}

resultset acd_available_agents(int32_t call, int32_t group, int32_t domain)
{
    resultset out;
    const int32_t row = acd_settings_row(group);
    if (row == 0)
        return out;
    int32_t wrap_up = acd_agents_column(row, "recover_time").to_int();
    // An empty, zero or negative `recover_time` becomes 5 seconds, so a group cannot switch the
    // wrap-up off.
    if (wrap_up < 1)
        wrap_up = 5;
    // The primary agents come first, followed by the pools in number order. An agent named in
    // several lists is judged and logged under the first one.
    std::vector<shared_string> lists{acd_agents_column(row, "all_agents")};
    for (int pool = 0; pool < 5; ++pool) {
        const shared_string condition = acd_agents_column(row, acd_cond_columns[pool]);
        if (!condition.empty() &&
            acd_pool_condition(domain, group, call, condition, acd_agents_column(row, acd_parm_columns[pool])))
            lists.push_back(acd_agents_column(row, acd_pool_columns[pool]));
    }
    // Every agent found here is a member (the lists are the group's own), so
    // being logged in is not being logged out of it.
    resultset seen;
    acd_higher_groups higher;
    // One counter reading for all agents, so that wrap-up is measured at the same instant for each
    // of them.
    const int64_t now = ticks_now();
    for (const shared_string& list : lists) {
        acd_log_non_extensions(domain, call, group, list);
        const std::map<int32_t, shared_string> words = acd_words_of(domain, list);
        const resultset agents = acd_parse_with(domain, list, higher.known);
        for (resultset::iterator it = agents.begin(); *it > 0; it.next()) {
            if (acd_contains(seen, *it))
                continue;
            // Marked before the checks, so an agent that is rejected or logged out is not examined
            // again through a later pool.
            seen.insert(*it);
            if (acd_logged_out_of(*it, group))
                continue;
            const auto word = words.find(*it);
            // An agent reached through "*" or a pattern has no entry in `words` and is logged by
            // its account name.
            if (acd_available_with(call, row, word != words.end() ? word->second : account_name(*it), *it, wrap_up,
                                   now, &higher))
                out.insert(*it);
        }
    }
    return out;
}

// The result is a set of texts, so two queued calls with the same caller text appear once, and a
// call without a text is left out. Use acd_has_queued_call to learn whether the queue is empty.
string_set acd_has_waiting_calls(int32_t group)
{
    string_set out;
    const int32_t domain = account_domain(group);
    const resultset calls = tables::cobjs.list(shared_string("iu"), shared_string(group));
    for (resultset::iterator it = calls.begin(); *it > 0; it.next()) {
        if (!acd_is_queued_state(tables::cobjs.get(*it, shared_string("is"))))
            continue;
        const shared_string caller =
            caller_display_text(tables::cobjs.get(*it, shared_string("from")), domain, shared_string());
        if (!caller.empty())
            out.insert(caller);
    }
    return out;
}

// Stops at the first queued call and does not look at the call's type.
bool acd_has_queued_call(int32_t group) { return acd_queued_count(group, false, 1) > 0; }

// ---- the primary agents ----

bool acd::all_agents_unregistered() const
{
    // Just the primary agents decide; the pools are not consulted.
    const shared_string list = acd_agents_column(acd_settings_row(account), "all_agents");
    acd_log_non_extensions(domain, cobj, account, list);
    const resultset agents = acd_parse_agents(domain, list);
    for (resultset::iterator it = agents.begin(); *it > 0; it.next()) {
        if (!acd_agent_logged_in(*it, account))
            continue;
        account_contacts contacts;
        get_account_contacts(contacts, *it);
        // Registrations alone count, so an agent reachable by other contacts is still unregistered
        // in this sense.
        const bool registered = !contacts.registrations.empty();
        account_contacts_release(contacts);
        if (registered)
            return false;
    }
    // Also the answer when the list is empty or nobody on it is logged in.
    return true;
}

// Looks for one primary agent who could take a call now, and answers true when there is none,
// which includes an empty list. An agent who is logged out, on do not disturb or on any call
// cannot disprove it; the group's `multicall` is not considered.
bool acd::all_agents_busy() const
{
    const resultset agents = acd_parse_agents(domain, acd_agents_column(acd_settings_row(account), "all_agents"));
    for (resultset::iterator it = agents.begin(); *it > 0; it.next()) {
        if (!acd_agent_logged_in(*it, account) || extension_dnd_active(*it, 0) ||
            !tables::legs.list(shared_string("ext"), shared_string(*it)).empty() ||
            !extension_available(*it, true, false, true))
            continue;
        account_contacts contacts;
        get_account_contacts(contacts, *it);
        // Unlike all_agents_unregistered, this accepts any of the three kinds of contact.
        const bool live = !contacts.registrations.empty() || !contacts.teams.empty() || !contacts.push_tokens.empty();
        account_contacts_release(contacts);
        if (live)
            return false;
    }
    return true;
}

// Do not disturb counts as logged out here. An empty list also gives true.
bool acd::primary_agents_logged_out() const
{
    const shared_string list = acd_agents_column(acd_settings_row(account), "all_agents");
    acd_log_non_extensions(domain, cobj, account, list);
    const resultset agents = acd_parse_agents(domain, list);
    for (resultset::iterator it = agents.begin(); *it > 0; it.next())
        if (acd_agent_logged_in(*it, account) && !extension_dnd_active(*it, 0))
            return false;
    return true;
}

// ---- selection ----

int32_t acd_speed_limit(const shared_string& text)
{
    // "3/10" gives 3. An empty text, "0" or a negative number gives 1, so at least one agent is
    // asked for.
    const int32_t n = text.field(0, '/').to_int();
    return n < 1 ? 1 : n;
}

// The answer is a set, so it tells which agents to ring and not in what order. Agents outside the
// candidates are never added, whatever `usage` or `all_agents` names.
resultset acd_order_agents(const acd& call, int32_t group_row, const resultset& candidates)
{
    const int32_t n = acd_speed_limit(acd_agents_column(group_row, "speed_limit"));
    const shared_string algorithm = acd_agents_column(group_row, "algorithm");
    resultset out;
    if (algorithm.equals("idle")) {
        std::vector<int32_t> order;
        resultset listed;
        // `usage` runs from the agent chosen longest ago to the latest one, because
        // acd_update_usage appends at the end. Duplicates and agents that are not candidates are
        // skipped.
        for (const shared_string& word : split_words(acd_agents_column(group_row, "usage"), ' ')) {
            const int32_t agent = word.to_int();
            if (agent > 0 && acd_contains(candidates, agent) && !acd_contains(listed, agent)) {
                order.push_back(agent);
                listed.insert(agent);
            }
        }
        // Candidates without an entry in `usage` go to the front and are preferred. With `usage`
        // "12 15" and candidates 12, 15 and 20 the order is 20, 12, 15, and a limit of 2 picks 20
        // and 12.
        for (resultset::iterator it = candidates.begin(); *it > 0; it.next())
            if (!acd_contains(listed, *it))
                order.insert(order.begin(), *it);
        for (size_t i = 0; i < order.size() && int32_t(i) < n; ++i)
            out.insert(order[i]);
        return out;
    }
    if (algorithm.equals("list")) {
        int32_t chosen = 0;
        // The order written in `all_agents` is the preference: for "42 40 41" with candidates 40
        // and 41 and a limit of 1, the agent 40 is taken.
        for (const shared_string& word : split_words(acd_agents_column(group_row, "all_agents"), ' ')) {
            if (chosen >= n)
                break;
            const int32_t agent = find_account(call.domain, word);
            if (agent == 0 || !is_extension(agent)) {
                call.log(3, [&] {
                    shared_string text;
                    format_text(text, "User %s not found", 1, format_arg_string(word));
                    return text;
                });
                continue;
            }
            // An agent listed twice must not use up two places of the limit.
            if (acd_contains(candidates, agent) && !acd_contains(out, agent)) {
                out.insert(agent);
                ++chosen;
            }
        }
        return out;
    }
    // Nothing has to be drawn when all the candidates fit within the limit.
    if (candidates.size() <= n)
        return candidates;
    // Distinct 16-bit keys while there are keys left to draw.
    std::multimap<int32_t, int32_t> by_key;
    for (resultset::iterator it = candidates.begin(); *it > 0; it.next()) {
        int32_t key = random_int() & 0xffff;
        // A key already in use is drawn again, which keeps the choice even. Once all 65536 keys
        // are taken the test lets duplicates in, as the loop could not end otherwise.
        while (by_key.size() < 0x10000 && by_key.count(key) > 0)
            key = random_int() & 0xffff;
        by_key.emplace(key, *it);
    }
    // The smallest keys win, which amounts to a random choice of n candidates.
    for (auto it = by_key.begin(); it != by_key.end() && out.size() < n; ++it)
        out.insert(it->second);
    return out;
}

// Removes the agent wherever it stands and appends it once: "12 15 20" with agent 15 becomes "12
// 20 15". This keeps the list free of duplicates of that agent and in the order the "idle" choice
// relies on.
void acd_update_usage(int32_t group_row, int32_t agent)
{
    const shared_string id(agent);
    string_list kept;
    for (const shared_string& word : split_words(acd_agents_column(group_row, "usage"), ' '))
        if (word.not_equals(id))
            kept.push_back(word);
    kept.push_back(id);
    tables::acds.set(group_row, shared_string("usage"), join_list(kept), false, false);
    tables::acds.write_row(group_row, true);
}

} // namespace pbx
