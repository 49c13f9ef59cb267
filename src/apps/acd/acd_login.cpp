// Agents logging in to and out of agent groups, and the login records
// (indexed table "login").
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/acd/acd.h"
#include "apps/attendant/attendant.h"
#include "call/cdr.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "presence/feature_states.h"

namespace pbx {

namespace {

// The system settings "login_keep" and "login_cdr_record".
constexpr int acd_login_setting_keep = 140;
constexpr int acd_login_setting_cdr = 278;

// Gives an empty text for a group without a settings row, which the callers below take as "no
// limit" or "no permission to join".
shared_string acd_login_group_column(int32_t group, const char* column)
{
    const int32_t row = acd_settings_row(group);
    return row == 0 ? shared_string() : tables::acds.get(row, shared_string(column));
}

template <class Build>
void acd_login_log(int32_t domain, int level, Build&& build)
{
    log_global_and_domain(domain, log_category_app, level, build);
}

// The key "<code><group>:" of the agent's state in one group; empty for a
// domain without the toggle code.
shared_string acd_login_group_key(const shared_string& code, int32_t group)
{
    if (code.empty())
        return shared_string();
    // With code "*55", group 1 gives "*551:" and group 12 gives "*5512:". The closing colon keeps
    // the first from being a prefix of the second.
    shared_string key;
    format_text(key, "%s%d:", 2, format_arg_string(code), format_arg_int(group));
    return key;
}

// `acdani` is a column of the account itself ("users"), which the account
// settings store only for other types than extensions.
void acd_login_set_ani(int32_t agent, const shared_string& group)
{
    tables::users.set(agent, shared_string("acdani"), group, true, true);
}

shared_string acd_login_toggle_code(int32_t agent)
{
    return tables::domains.get(account_domain(agent), shared_string("code_agent_toggle"));
}

} // namespace

// Returns true if the agent is logged in afterwards, including when nothing had to change. The
// checks all come before the first write, so a refused login leaves settings, records and feature
// states as they were.
bool acd_agent_login(int32_t agent, int32_t group)
{
    const int32_t domain = account_domain(agent);
    const bool joins = !acd_is_agent(agent, group);
    if (joins) {
        // An agent who is not yet a member may join only if their name matches the group's `jump`
        // patterns. An empty setting lets nobody join this way.
        const shared_string jump = acd_login_group_column(group, "jump");
        if (jump.empty() || !match_any_pattern(account_name(agent), jump)) {
            acd_login_log(domain, 8, [&] {
                shared_string text;
                format_text(text, "Agent %s is not part of jump in-out setting of %s", 2,
                            format_arg_string(account_name(agent)), format_arg_string(account_name(group)));
                return text;
            });
            return false;
        }
    } else if (acd_agent_logged_in(agent, group)) {
        return true;
    }
    const shared_string limit = get_account_setting(agent, shared_string("num_acds"));
    if (!limit.empty()) {
        const int32_t count = acd_agent_acds(agent).size();
        // The count is taken before this login, so reaching the limit is enough to refuse: with
        // `num_acds` 2, an agent in one group gets in and an agent in two does not. An agent
        // already in this group returned earlier and is not refused here.
        if (count >= limit.to_int()) {
            acd_login_log(domain, 5, [&] {
                shared_string text;
                format_text(text, "Agent %s is allowed to login to only %d ACD but is already logged into %d ACD", 3,
                            format_arg_string(account_name(agent)), format_arg_int(limit.to_int()),
                            format_arg_int(count));
                return text;
            });
            return false;
        }
    }
    // Joining is permanent: the name is added to the group's own list, and logging out later does
    // not take it off again.
    if (joins) {
        string_list agents = split_list(acd_login_group_column(group, "all_agents"), ' ');
        agents.push_back(account_name(agent));
        set_account_setting(group, shared_string("all_agents"), join_list(agents));
        acd_login_log(domain, 8, [&] {
            shared_string text;
            format_text(text, "Adding agent %s to %s", 2, format_arg_string(account_name(agent)),
                        format_arg_string(account_name(group)));
            return text;
        });
    }
    acd_clear_statistics(domain);

    // Logins are kept in the negative, as a list of groups the agent is logged out of, so logging
    // in means removing an entry. With "12 15 20", a login to 15 leaves "12 20". Entries for
    // groups the agent already counts as logged in to are dropped on the way.
    string_list kept;
    for (const shared_string& word : split_words(get_account_setting(agent, shared_string("loggedout")), ' ')) {
        const int32_t id = word.to_int();
        if (id != group && !acd_agent_logged_in(agent, id))
            kept.push_back(shared_string(id));
    }
    set_account_setting(agent, shared_string("loggedout"), join_list(kept));
    acd_login_set_ani(agent, shared_string(group));
    acd_log_login_event(agent, group, shared_string("login"), true);
    acd_login_log(domain, 8, [&] {
        shared_string text;
        format_text(text, "Agent %s logged into ACD %s", 2, format_arg_string(account_name_addr(agent)),
                    format_arg_string(account_name_addr(group)));
        return text;
    });
    const shared_string code = acd_login_toggle_code(agent);
    // Two states are kept: one under the plain code for being logged in at all, and one under the
    // group's key. A login turns both on.
    set_user_feature_state(agent, code, true);
    const shared_string key = acd_login_group_key(code, group);
    if (!key.empty())
        set_user_feature_state(agent, key, true);
    acd_login_log(domain, 5, [&] {
        shared_string text;
        format_text(text, "Agent %s logged into %s", 2, format_arg_string(account_name(agent)),
                    format_arg_string(account_name(group)));
        return text;
    });
    return true;
}

// Returns false if the agent is no member or the group's minimum staffing forbids leaving. An
// agent who is already logged out gets true, and no second login record is written.
bool acd_agent_logout(int32_t agent, int32_t group)
{
    if (!acd_is_agent(agent, group))
        return false;
    if (!acd_agent_logged_in(agent, group)) {
        acd_login_set_ani(agent, shared_string(group));
        return true;
    }
    const int32_t domain = account_domain(agent);
    const shared_string minimum = acd_login_group_column(group, "minstaff");
    if (!minimum.empty()) {
        // The leaving agent is not counted, so the minimum is what must remain. With `minstaff` 2
        // and three agents logged in, two others are left and the logout goes through; with two
        // logged in only one is left and it is refused.
        int32_t others = 0;
        const resultset members = acd_all_agents(account_domain(group), group);
        for (resultset::iterator it = members.begin(); *it > 0; it.next())
            if (*it != agent && acd_agent_logged_in(*it, group))
                ++others;
        if (others < minimum.to_int()) {
            acd_login_log(domain, 6, [&] {
                shared_string text;
                format_text(text,
                            "Agent %s attempted to to log out from %s, but the minimum number of %d agents in the "
                            "queue does not allow that",
                            3, format_arg_string(account_name(agent)), format_arg_string(account_name(group)),
                            format_arg_int(minimum.to_int()));
                return text;
            });
            return false;
        }
    }
    acd_clear_statistics(domain);
    string_list loggedout = split_list(get_account_setting(agent, shared_string("loggedout")), ' ');
    loggedout.push_back(shared_string(group));
    set_account_setting(agent, shared_string("loggedout"), join_list(loggedout));
    // `acdani` is cleared only if it still names this group; a value set by a later login to
    // another group stays.
    if (tables::users.get(agent, shared_string("acdani")).to_int() == group)
        acd_login_set_ani(agent, shared_string());
    acd_log_login_event(agent, group, shared_string("login"), false);
    acd_login_log(domain, 8, [&] {
        shared_string text;
        format_text(text, "Agent %s logged out from ACD %s", 2, format_arg_string(account_name_addr(agent)),
                    format_arg_string(account_name_addr(group)));
        return text;
    });
    const shared_string code = acd_login_toggle_code(agent);
    // Worked out anew after `loggedout` has been stored, so the plain code's state stays on while
    // the agent is still logged in to another group. Asking earlier would still count this one.
    set_user_feature_state(agent, code, acd_agent_logged_in_any(agent));
    const shared_string key = acd_login_group_key(code, group);
    if (!key.empty())
        set_user_feature_state(agent, key, false);
    return true;
}

// Covers only groups the agent is already a member of, so it never joins one through `jump`. A
// refusal does not stop the loop: with `num_acds` 2 and three groups, two logins succeed, the
// third fails and the result is false.
bool acd_agent_login_all(int32_t agent)
{
    const int32_t domain = account_domain(agent);
    acd_clear_statistics(domain);
    const resultset groups =
        search_users(shared_string("domain"), shared_string(domain), shared_string("type"), shared_string("acds"));
    bool all = true;
    for (resultset::iterator it = groups.begin(); *it > 0; it.next())
        if (acd_is_agent(agent, *it) && !acd_agent_logged_in(agent, *it) && !acd_agent_login(agent, *it))
            all = false;
    return all;
}

// Goes through the remaining groups even after one refuses, for instance for its minimum staffing.
// False therefore means that the agent is still in at least one group, not that nothing was done;
// auto_logout_agent picks its log text by this.
bool acd_agent_logout_all(int32_t agent)
{
    const int32_t domain = account_domain(agent);
    acd_clear_statistics(domain);
    const resultset groups =
        search_users(shared_string("domain"), shared_string(domain), shared_string("type"), shared_string("acds"));
    bool all = true;
    for (resultset::iterator it = groups.begin(); *it > 0; it.next())
        if (acd_agent_logged_in(agent, *it) && !acd_agent_logout(agent, *it))
            all = false;
    return all;
}

void acd_log_login_event(int32_t agent, int32_t group, const shared_string& reason, bool logged_in)
{
    acd_log_login_event_at(agent, group, reason, logged_in, time_ms::now());
}

// Takes the time from the caller and uses it both for the new record and for judging the age of
// old ones. Each call also clears out this agent's expired records, so no separate job is needed
// for agents who keep logging in and out.
void acd_log_login_event_at(int32_t agent, int32_t group, const shared_string& reason, bool logged_in,
                            time_ms now)
{
    indexed_table& login = tables::login;
    const int32_t row = login.create(false);
    // If no row could be created, only the record is left out; the clearing and the call detail
    // record below still take place.
    if (row != 0) {
        login.set(row, shared_string("e"), shared_string(agent), false);
        login.set(row, shared_string("g"), shared_string(group), false);
        login.set(row, shared_string("a"), shared_string(logged_in ? "true" : "false"), false);
        login.set(row, shared_string("r"), reason, false);
        login.set(row, shared_string("t"), now.to_text(), true);
    }

    // The domain's own value wins, and the system setting applies only where the domain has none.
    shared_string keep_text = tables::domains.get(account_domain(agent), shared_string("login_keep"));
    if (keep_text.empty())
        keep_text = ctrl_read_registry(acd_login_setting_keep);
    const int64_t keep = parse_duration(keep_text);
    // The row ids are collected first, so that no row is removed while the result is still being
    // walked.
    std::vector<int32_t> rows;
    const resultset own = login.list(shared_string("e"), shared_string(agent));
    for (resultset::iterator it = own.begin(); *it > 0; it.next())
        rows.push_back(*it);
    for (const int32_t old : rows) {
        const time_ms at = time_ms::parse(login.get(old, shared_string("t")));
        // Ages are compared in whole seconds. With a keep time of 60 seconds, a row from 1000999
        // ms is removed at 1060000 ms, as 1060 - 1000 is not below 60. The loop stops at the first
        // row that is young enough, so it counts on the list giving the oldest rows first.
        if (int64_t(now.value / 1000) - int64_t(at.value / 1000) < keep)
            break;
        login.remove(old);
    }

    if (ctrl_read_registry(acd_login_setting_cdr).equals("true"))
        write_login_cdr(agent, group, reason, logged_in);
}

// Returns the names of the agents this call really logged out. The login test comes first because
// acd_agent_logout also returns true for members who were already out. The minimum staffing is
// checked afresh for each agent: with `minstaff` 2 and five logged in, three leave and two stay.
shared_string acd_logout_group(int32_t group)
{
    string_list names;
    const resultset members = acd_all_agents(account_domain(group), group);
    for (resultset::iterator it = members.begin(); *it > 0; it.next())
        if (acd_agent_logged_in(*it, group) && acd_agent_logout(*it, group))
            names.push_back(account_name(*it));
    return join_list(names);
}

} // namespace pbx
