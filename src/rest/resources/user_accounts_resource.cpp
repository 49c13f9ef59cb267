#include "rest/resources/user_accounts_resource.h"

#include <unordered_set>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/acd/acd.h"
#include "apps/attendant/attendant.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/connection_table.h"
#include "web/forms/phone_number.h"
#include "web/http_request.h"

namespace pbx {

namespace {

using account_id_set = std::unordered_set<int32_t>;

// The accounts bound to an open WebSocket connection.
account_id_set uacc_online()
{
    account_id_set out;
    for_each_websocket([&out](http_request& ws) {
        if (ws.account > 0)
            out.insert(ws.account);
    });
    return out;
}

// The accounts of the domain with a 150x150 picture.
account_id_set uacc_pictures(int32_t domain)
{
    account_id_set out;
    const table& images = tables::images;
    static const shared_string category("category"), resolution("resolution"), user("user");
    const resultset rows = images.list(shared_string("domain"), shared_string(domain));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        if (images.get(*it, category).equals("picture") && images.get(*it, resolution).equals("150x150"))
            out.insert(images.get(*it, user).to_int());
    return out;
}

shared_string uacc_rule(int32_t domain, int32_t account)
{
    static const shared_string appexts("appexts");
    shared_string rule = get_account_setting(account, appexts);
    if (rule.empty())
        rule = tables::domains.get(domain, appexts);
    if (rule.empty())
        rule = ctrl_read_registry(setting_appexts);
    return rule;
}

void uacc_string_array(shared_string& out, const shared_string& element)
{
    shared_string quoted;
    format_text(quoted, out.length() > 1 ? ",%j" : "%j", 1, format_arg_string(element));
    out.append(quoted);
}

shared_string uacc_aliases(int32_t account)
{
    const table& aliases = tables::user_alias;
    static const shared_string user("user"), name("name");
    shared_string out("[");
    const resultset rows = aliases.list(user, shared_string(account));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        uacc_string_array(out, aliases.get(*it, name));
    out.append("]");
    return out;
}

// The caller numbers of "ani": each blank-separated piece up to its first
// ":" (a label follows it), normalised for the domain.
shared_string uacc_numbers(int32_t domain, const shared_string& ani)
{
    shared_string out("[");
    for (const shared_string& piece : split_list(ani, ' ')) {
        const shared_string number = piece.field(0, ':');
        if (!number.empty())
            uacc_string_array(out, normalize_phone_number(domain, number));
    }
    out.append("]");
    return out;
}

// The column names the entries read, made once.
struct uacc_columns {
    shared_string ani{"ani"}, type{"type"}, department{"department"}, building{"building"}, disabled{"disabled"},
        ext{"ext"}, position{"position"}, tuser{"tuser"}, event{"event"}, empty;
};

const uacc_columns& uacc_col()
{
    static const uacc_columns c;
    return c;
}

struct uacc_request {
    int32_t domain = 0;
    int32_t requester = 0;
    account_id_set online;
    account_id_set pictures;
    // The extensions logged in to an agent group of the domain.
    resultset agents;
};

shared_string uacc_entry(const uacc_request& r, int32_t account)
{
    const table& users = tables::users;
    const uacc_columns& n = uacc_col();
    shared_string out;
    json_members m(out);
    m.text("name", account_name(account))
        .raw("alias", uacc_aliases(account))
        .raw("ani", uacc_numbers(r.domain, users.get(account, n.ani)))
        .text("displayname", account_display_name(account))
        .boolean("icon", r.pictures.count(account) > 0);
    if (users.get(account, n.type).equals("extensions")) {
        const shared_string id(account);
        m.boolean("dnd", extension_dnd_active(account, r.requester))
            .text("chatstatus", shared_string(r.online.count(account) ? "online" : ""))
            .boolean("connected", tables::legs.find(n.ext, id) > 0)
            .boolean("login", *r.agents.find(account) == account)
            .text("department", users.get(account, n.department))
            .text("building", users.get(account, n.building))
            .text("position", get_account_setting(account, n.position))
            .boolean("registered", tables::registrations.find2(n.tuser, id, n.event, n.empty) > 0);
    } else {
        m.text("department", users.get(account, n.department)).text("building", users.get(account, n.building));
    }
    m.close();
    return out;
}

} // namespace

void rest_user_accounts(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                        const shared_string&, const shared_string& query)
{
    if (!user_may_get(c, account, method, "REST: Unsupported call for user"))
        return;
    shared_string type;
    get_form_field(query, "type", type);
    uacc_request r;
    r.domain = domain;
    r.requester = account;
    if (type.equals("extensions"))
        r.online = uacc_online();
    r.pictures = uacc_pictures(domain);
    r.agents = acd_logged_in_agents(domain);

    const table& users = tables::users;
    const shared_string domain_column("domain"), type_column("type"), domain_text(domain);
    const resultset candidates =
        type.empty() ? users.list(domain_column, domain_text) : users.list2(domain_column, domain_text, type_column, type);
    const shared_string rule = uacc_rule(domain, account);
    const char* same_column = rule.equals("department") ? "department" : rule.equals("building") ? "building" : nullptr;
    const shared_string own = same_column ? users.get(account, same_column) : shared_string();

    shared_string out("[");
    for (resultset::iterator it = candidates.begin(); *it > 0; it.next()) {
        const int32_t candidate = *it;
        if (same_column && candidate != account && !users.get(candidate, same_column).equals(own))
            continue;
        if (users.get(candidate, uacc_col().disabled).equals("true"))
            continue;
        if (out.length() > 1)
            out.append(",");
        out.append(uacc_entry(r, candidate));
    }
    out.append("]");
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), out);
}

} // namespace pbx
