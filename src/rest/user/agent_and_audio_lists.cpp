/*
 * Builds four JSON lists: a user's agent groups, the audio files of the system or of a domain, and
 * the phone dial plans. Each handler settles rights and method first, then collects finished JSON
 * texts in a vector, joins them with json_array_of and sends them through lists_ok. The three
 * administrator lists share lists_refused, while the agent list has its own checks because it
 * refuses with a plain answer. An empty result is still a normal 200 answer.
 */
#include "rest/user/agent_and_audio_lists.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "apps/acd/acd.h"
#include "call/dialplan/phone_dialplans.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/feature_neighbours.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void lists_ok(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

void lists_audio_rows(const resultset& rows, bool with_domain, std::vector<shared_string>& items)
{
    table& files = tables::audiofiles;
    // A negative row number marks the end of the set, so row 0 would still be listed.
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        shared_string entry;
        json_members m(entry);
        m.number("id", *it);
        m.text("name", files.get(*it, shared_string("name")));
        m.text("type", files.get(*it, shared_string("atype")));
        m.text("description", files.get(*it, shared_string("desc")));
        if (with_domain)
            m.text("domain", files.get(*it, shared_string("domain")));
        // The entry must be closed before it is copied into the list, or the closing brace would
        // be missing.
        m.close();
        items.push_back(entry);
    }
}

// The domain administrator's refusals of the three lists; false when the
// request may go on.
bool lists_refused(http_request& c, bool allowed, const shared_string& method)
{
    // Rights come before the method, so a caller without them learns nothing about which methods
    // exist. On true the answer has already been sent and the handler must return without sending
    // another.
    if (!allowed) {
        send_permission_denied(c);
        return true;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
        return true;
    }
    return false;
}

} // namespace

void rest_user_acd(http_request& c, int32_t account, const shared_string& method)
{
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    const int32_t domain = account_domain(account);
    // Row number of the group chosen for outbound calls. It is compared with each group below, so
    // at most one entry has "outbound" true.
    const int32_t outbound = tables::users.get(account, shared_string("acdani")).to_int();
    // Groups are rows of the users table too, which is why the type is part of the search.
    const resultset groups = search_users(shared_string("domain"), shared_string(domain), shared_string("type"),
                                          shared_string("acds"));
    std::vector<shared_string> items;
    for (resultset::iterator it = groups.begin(); *it >= 0; it.next()) {
        const int32_t group = *it;
        if (!acd_is_agent(account, group))
            continue;
        // Without the hook each group is reported as logged out; testing the pointer first also
        // keeps an unset hook from being called.
        const bool logged_in =
            feature_neighbours.acd_agent_logged_in && feature_neighbours.acd_agent_logged_in(account, group);
        shared_string entry;
        json_members m(entry);
        m.text("type", shared_string("acd"));
        m.text("name", account_name_addr(group));
        // The group may hold several numbers in "ani"; one is selected with regard to the domain.
        m.text("number", select_ani_from_list(domain, tables::users.get(group, shared_string("ani"))));
        m.number("id", group);
        m.boolean("login", logged_in);
        m.boolean("outbound", group == outbound);
        m.close();
        items.push_back(entry);
    }
    lists_ok(c, json_array_of(items));
}

void rest_system_audiofiles(http_request& c, const shared_string& method)
{
    if (lists_refused(c, is_system_admin(c), method))
        return;
    std::vector<shared_string> items;
    // The rows belong to different domains here, so each entry names its own.
    lists_audio_rows(tables::audiofiles.list_all(), true, items);
    lists_ok(c, json_array_of(items));
}

void rest_domain_audiofiles(http_request& c, int32_t domain, const shared_string& method)
{
    if (lists_refused(c, is_domain_admin(c, domain), method))
        return;
    std::vector<shared_string> items;
    lists_audio_rows(tables::audiofiles.list(shared_string("domain"), shared_string(domain)), false, items);
    // An empty domain column marks the system-wide files. Both calls append to the same vector,
    // and no row can appear twice because its domain is either this one or empty.
    lists_audio_rows(tables::audiofiles.list(shared_string("domain"), shared_string()), false, items);
    lists_ok(c, json_array_of(items));
}

void rest_domain_pnp_dialplans(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& language)
{
    if (lists_refused(c, is_domain_admin(c, domain), method))
        return;
    string_vector plans;
    list_pnp_dialplans(plans, language);
    lists_ok(c, json_array_of(plans));
}

} // namespace pbx
