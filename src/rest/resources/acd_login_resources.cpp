/*
 * Serves the login state of agents, the switching of it, and the wallboard statistics of agent
 * groups. A login request is first judged by acdl_permitted, whose manager flag then decides which
 * records acdl_show reveals; acdl_switch hands the change on to the acd functions. Both wallboard
 * handlers end in acdl_statistics, which turns the account's time zone into one local day and lets
 * acd_statistics_json fill the answer. A group of 0 runs through the login code as "all groups".
 */
#include "rest/resources/acd_login_resources.h"

#include <set>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/acd/acd.h"
#include "apps/acd/acd_stats.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "prov/timezone/timezone_entry.h"
#include "prov/timezone/timezone_values.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/resources/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// 24 * 60 * 60 * 1000 milliseconds.
constexpr uint64_t wallboard_day_ms = 86'400'000;

void acdl_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

// Takes the list without its brackets, so an empty list means that no comma is due; the caller
// adds the brackets at the end.
void acdl_join(shared_string& list, const shared_string& element)
{
    if (!list.empty())
        list.append(",");
    list.append(element);
}

// The account of the request's session; 0 without one.
int32_t acdl_requester(http_request& c)
{
    static const shared_string id("id");
    return c.has_session() ? c.get_session().get(id).to_int() : 0;
}

// Whether the caller may see and switch the account's logins for the group
// (0: all groups); manager tells whether every record may be seen.
bool acdl_permitted(http_request& c, int32_t domain, int32_t account, int32_t group, bool& manager)
{
    const int32_t requester = acdl_requester(c);
    if (is_extension(requester)) {
        // Managing the group is not enough: the account must also be in the requester's own
        // domain.
        manager = acd_is_manager(requester, group) && account_domain(account) == account_domain(requester);
        return is_user(c, requester) && (account == requester || manager);
    }
    // A requester that is not an extension, which includes a request without a session, is judged
    // as domain administrator. The flag is set before that check, so it means nothing unless the
    // function returns true.
    manager = true;
    return is_domain_admin(c, domain);
}

// Answers the current state together with the login records. An account that is not an extension
// has no records looked up and gets an empty "times" array.
void acdl_show(http_request& c, int32_t account, int32_t group, bool manager)
{
    shared_string times;
    if (is_extension(account)) {
        indexed_table& login = tables::login;
        static const shared_string e("e"), g("g"), t("t"), a("a"), r("r");
        const shared_string who(account);
        // With an agent group the search is narrowed to its records; otherwise the account's
        // records for all groups are walked.
        const int32_t first =
            is_acd(group) ? login.first_where2(e, who, g, shared_string(group)) : login.first_where(e, who);
        for (int32_t row = first; row > 0; row = login.next(row)) {
            const int32_t of_group = login.get(row, g).to_int();
            // Someone who is not a manager sees only records of groups in which the account is
            // still an agent; a manager also sees those of groups it has left.
            if (!manager && !acd_is_agent(account, of_group))
                continue;
            shared_string entry;
            format_text(entry, "{\"time\":%j,\"active\":%j,\"acd\":%j,\"reason\":%j}", 4,
                        format_arg_string(login.get(row, t)), format_arg_string(login.get(row, a)),
                        format_arg_string(account_name(of_group)), format_arg_string(login.get(row, r)));
            acdl_join(times, entry);
        }
    }
    const bool logged_in = is_acd(group) ? acd_agent_logged_in(account, group) : acd_agent_logged_in_any(account);
    shared_string out;
    // The joined entries are JSON already and go in with %s; %j would turn them into one quoted
    // string.
    format_text(out, "{\"loggedin\":%j,\"times\":[%s]}", 2, format_arg_bool(logged_in), format_arg_string(times));
    acdl_answer(c, out);
}

void acdl_switch(http_request& c, int32_t domain, int32_t account, int32_t group, const shared_string& body)
{
    const json_value request(body);
    const auto login = request.object.find(std::string_view("login"));
    // The order matters: the iterator may be read only after it has been compared with end().
    // "login" must be a real JSON boolean, so {"login":"true"} is answered with false and changes
    // nothing.
    if (request.type != json_object || login == request.object.end() || login->second.type != json_boolean ||
        !is_extension(account)) {
        acdl_answer(c, shared_string("false"));
        return;
    }
    int32_t target = account;
    const auto other = request.object.find(std::string_view("extension"));
    // "extension" counts only as a JSON string. If it is missing, is no extension of the domain,
    // or the account does not manage the group, the target stays the account itself.
    if (other != request.object.end() && other->second.type == json_string) {
        const int32_t named = find_account(domain, other->second.string);
        if (is_extension(named) && acd_is_manager(account, group))
            target = named;
    }
    const bool in = login->second.boolean != 0;
    // A refused login or logout (the most groups an agent may be in, the
    // group's minimum staffing) shows in the log and in the next GET.
    if (is_acd(group)) {
        if (in)
            acd_agent_login(target, group);
        else
            acd_agent_logout(target, group);
    } else if (in) {
        acd_agent_login_all(target);
    } else {
        acd_agent_logout_all(target);
    }
    acdl_answer(c, shared_string("true"));
}

// The statistics of the groups for the local day of the account's zone.
void acdl_statistics(http_request& c, int32_t domain, int32_t account, const std::set<int32_t>& groups)
{
    // The clock is read once, so that the chosen day and the current time passed on cannot fall on
    // different sides of midnight.
    const time_ms now = time_ms::now();
    const wallboard_day day = wallboard_day_of(get_account_timezone_in_domain(domain, account), now);
    shared_string out;
    acd_statistics_json(out, domain, groups, day.key, now, day.start, day.end, account);
    acdl_answer(c, out);
}

void acdl_group_list(http_request& c, int32_t account)
{
    const int32_t domain = account_domain(account);
    const resultset groups = tables::users.list2(shared_string("domain"), shared_string(domain), shared_string("type"),
                                                 shared_string("acds"));
    shared_string list;
    for (resultset::iterator it = groups.begin(); *it > 0; it.next()) {
        const int32_t group = *it;
        // An agent who is logged out of a group does not get it listed, unless the account manages
        // it. With no group left the answer is "[]".
        if (!acd_agent_logged_in(account, group) && !acd_is_manager(account, group))
            continue;
        shared_string entry;
        format_text(entry, "{\"display\":%j,\"name\":%j}", 2,
                    format_arg_string(get_account_setting(group, shared_string("display"))),
                    format_arg_string(account_name(group)));
        acdl_join(list, entry);
    }
    shared_string out("[");
    out.append(list);
    out.append("]");
    acdl_answer(c, out);
}

} // namespace

// Finds the local calendar day that contains now in the zone, then converts that day's midnight
// back to absolute time. The key has eight digits with zeros filled in, so month 3 and day 7 end
// it in 0307.
wallboard_day wallboard_day_of(const shared_string& zone, time_ms now)
{
    const std::string_view name(zone.data(), size_t(zone.length()));
    local_time local;
    timezone_entry::get_localtime3(local, now.seconds(), name);
    const uint32_t midnight = timezone_entry::get_time(name, local.year, local.month, local.day, 0, 0, 0);
    wallboard_day out;
    format_text(out.key, "%04d%02d%02d", 3, format_arg_int(local.year), format_arg_int(local.month),
                format_arg_int(local.day));
    // Widened before multiplying: seconds since the epoch times 1000 do not fit in 32 bits.
    out.start = time_ms(uint64_t(midnight) * 1000u);
    out.end = time_ms(out.start.value + wallboard_day_ms);
    return out;
}

void rest_account_acd_login(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                            const shared_string& body, const shared_string& query)
{
    shared_string group_name;
    get_form_field(query, "group", group_name);
    const int32_t group = group_name.empty() ? 0 : find_account(domain, group_name);
    bool manager = false;
    // The permission check comes before the method is looked at and covers reading and switching
    // alike. On refusal nothing has been read or changed yet.
    if (!acdl_permitted(c, domain, account, group, manager)) {
        send_plain_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        acdl_show(c, account, group, manager);
    else if (method.equals("POST") || method.equals("PUT"))
        acdl_switch(c, domain, account, group, body);
    else
        send_unsupported_call(c, "REST: Unsupported call for login/logout");
}

void rest_user_wallboard(http_request& c, int32_t account, const shared_string& method, const shared_string& list)
{
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    // A GET without names asks which groups can be shown; with names it asks for their statistics.
    if (method.equals("GET") && list.empty()) {
        acdl_group_list(c, account);
        return;
    }
    const int32_t domain = account_domain(account);
    // Being a set, it takes a group named twice only once. Names that are not agent groups of the
    // domain are passed over.
    std::set<int32_t> groups;
    if (method.equals("GET"))
        for (const shared_string& name : split_list(list, ','))
            if (const int32_t group = find_account(domain, name); is_acd(group))
                groups.insert(group);
    // Catches two cases: a method other than GET, for which the set was never filled, and a list
    // in which no name was an agent group.
    if (groups.empty()) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
        return;
    }
    acdl_statistics(c, domain, account, groups);
}

void rest_user_acdinfo(http_request& c, int32_t account, const shared_string& method, const shared_string& query)
{
    if (!user_may_get(c, account, method, "REST: Unsupported call for ACD info"))
        return;
    // The script answers through the connection id; without a script the
    // request stays unanswered.
    if (rest_resources_hooks.jsGetAcdInfo)
        rest_resources_hooks.jsGetAcdInfo(c.id, account, account_domain(account), query);
}

void rest_acd_wallboard(http_request& c, int32_t group, const shared_string& method)
{
    const int32_t domain = account_domain(group);
    if (!admin_may_get(c, domain, method, "REST: Unsupported call"))
        return;
    // The group stands in for the account here, so the day follows the group's own time zone, not
    // that of the administrator asking.
    acdl_statistics(c, domain, group, std::set<int32_t>{group});
}

} // namespace pbx
