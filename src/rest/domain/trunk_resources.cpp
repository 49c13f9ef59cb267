/*
 * Answers the REST requests for SIP trunks, working directly on the trunk, alias, CO line and
 * dial-plan tables. Two entry points check rights and method first, then leave listing, saving,
 * deleting and reading to helpers that also send the answer. Both write paths go through
 * trunk_store_members, which changes columns but saves nothing, so its caller has to finish with
 * write_row and the notify flag. trunk_of_domain is the shared ownership test, and the entry
 * points differ in what a system administrator may do past it.
 */
#include "rest/domain/trunk_resources.h"

#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_deletion.h"
#include "accounts/number_forms.h"
#include "accounts/trunks.h"
#include "bus/trunk_msgs.h"
#include "core/json_value.h"
#include "core/random.h"
#include "core/resultset.h"
#include "core/text_utils.h"
#include "core/uuid.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr const char* trunk_unsupported = "REST: Unsupported call for domain userlist";

// The references stay good between calls, because the struct is a function-local static built on
// the first call. A name that matches none of the tests yields "trunk", so a new column needs its
// own test here or it would silently read the wrong one.
const shared_string& trunk_col(const char* name)
{
    // The handful of column names these handlers use, made once.
    static const struct {
        shared_string domain{"domain"}, global{"global"}, type{"type"}, uuid{"uuid"}, trunk{"trunk"};
    } names;
    const std::string_view n(name);
    if (n == "domain")
        return names.domain;
    if (n == "global")
        return names.global;
    if (n == "type")
        return names.type;
    if (n == "uuid")
        return names.uuid;
    return names.trunk;
}

bool trunk_of_domain(int32_t trunk, int32_t domain)
{
    // The order matters: zero, negative and unknown ids drop out before get reads the row. A
    // global trunk that belongs to another domain fails here, although the list shows it.
    return trunk > 0 && tables::trunks.exists(trunk) && tables::trunks.get(trunk, trunk_col("domain")).to_int() == domain;
}

// The value edit_trunk answers for an empty switch; null for a column
// without a default.
const char* trunk_switch_default(std::string_view column)
{
    // An empty "ice" is answered as "false" from this list, an empty "prack" as "true" from the
    // next. The defaults only fill the answer and are not written back to the row.
    static constexpr std::string_view off[] = {
        "global",   "trusted", "redirect",       "rfcrtp",      "behind_nat", "rtcpxr",  "analog",
        "ice",      "use_epid", "dtmf",          "pidflo",      "reregister_dns", "use_history", "ring180",
        "pcap",     "dis",     "interoffice",    "ignore_18x_sdp", "teams"};
    static constexpr std::string_view on[] = {"prack", "use_uuid", "t38_enabled", "earlymedia"};
    for (const std::string_view name : off)
        if (name == column)
            return "false";
    for (const std::string_view name : on)
        if (name == column)
            return "true";
    if (column == "failover")
        return "never";
    return nullptr;
}

// Begins with a comma, so the object must already hold a first member; trunk_list writes "id"
// before calling it. The name goes out unescaped and has to be a plain literal.
void trunk_member(std::string& out, const char* name, const shared_string& value)
{
    out += ",\"";
    out += name;
    out += "\":";
    put_json_string(out, value);
}

void trunk_list(http_request& c, int32_t domain)
{
    const table& trunks = tables::trunks;
    const resultset own = trunks.list(trunk_col("domain"), shared_string(domain));
    const resultset global = trunks.list(trunk_col("global"), shared_string("true"));
    // Global trunks of other domains join the domain's own, which is why each object also carries
    // the "own" flag.
    const resultset all = resultset::union_of(own, global);
    std::string out = "[";
    // A row id of zero or less marks the end of the result.
    for (resultset::iterator it = all.begin(); *it > 0; it.next()) {
        const int32_t trunk = *it;
        const auto col = [&](const char* column) { return trunks.get(trunk, shared_string(column)); };
        // Before the first row only the opening bracket is there, so a length of 1 means that no
        // comma is due.
        if (out.size() > 1)
            out += ',';
        out += "{\"id\":\"" + std::to_string(trunk) + "\"";
        trunk_member(out, "name", col("name"));
        trunk_member(out, "type", col("type"));
        trunk_member(out, "disabled", col("dis"));
        trunk_member(out, "account", col("reg_account"));
        trunk_member(out, "proxy", col("outbound_proxy"));
        trunk_member(out, "registrar", col("reg_registrar"));
        trunk_member(out, "direction", col("dir"));
        trunk_member(out, "ani", col("remote_party"));
        trunk_member(out, "global", col("global"));
        // Written by hand because it is a JSON boolean; trunk_member would turn it into a string.
        out += col("domain").to_int() == domain ? ",\"own\":true" : ",\"own\":false";
        if (col("type").equals("wrtc")) {
            // A trunk of this type shows a link in place of its status, so "status1" then holds
            // HTML. The "line" value is the first 8 hex characters of the MD5 of the trunk's uuid,
            // and a changed uuid therefore gives a different link.
            const shared_string digest = md5_hex(col("uuid"));
            const std::string link = "<a href=\"dom_gencode.htm?domain=" + std::to_string(domain) +
                                     "&trunkreg=" + std::to_string(trunk) + "&line=" +
                                     std::string(digest.data(), size_t(std::min(8, int(digest.length())))) +
                                     "\">Web Code</a>";
            trunk_member(out, "status1", shared_string(link.c_str()));
        } else {
            trunk_member(out, "status1", col("status"));
        }
        trunk_member(out, "status2", col("minor"));
        trunk_member(out, "status3", col("staadr"));
        out += '}';
    }
    out += ']';
    answer_json(c, out);
}

// Whether a DID of that name exists already: a "+" name in any domain,
// another name in the domain.
bool trunk_did_taken(int32_t domain, const shared_string& name)
{
    // The length is tested before the first byte is read. A "+" number held by one domain is taken
    // for all others, while a name such as "201" can exist once in each domain.
    if (name.length() > 0 && name.data()[0] == '+')
        return tables::user_alias.find(shared_string("name"), name) > 0;
    return tables::user_alias.find2(shared_string("domain"), shared_string(domain), shared_string("name"), name) > 0;
}

// Stores the body's members that name columns of the trunk ("domain" never;
// "global" only for system administrators), without saving.
void trunk_store_members(http_request& c, int32_t trunk, const json_value& request,
                         std::vector<shared_string>* dids)
{
    // A body that is no JSON object changes no column, but the callers still save the row and
    // answer as usual.
    if (request.type != json_object)
        return;
    table& trunks = tables::trunks;
    const bool system_admin = is_system_admin(c);
    for (const auto& [name, member] : request.object) {
        const std::string_view n = view_of(name);
        // Skipped so that a request cannot move a trunk to another domain; trunk_save sets this
        // column itself on creation.
        if (n == "domain")
            continue;
        // Handed back to the caller instead of being stored as a column; with a null dids, as from
        // rest_domain_edit_trunk, the list is dropped. An element that is not a string becomes an
        // empty entry, which trunk_save passes over.
        if (n == "dids") {
            if (dids && member.type == json_array)
                for (const json_value& element : member.array)
                    dids->push_back(element.type == json_string ? element.string : shared_string());
            continue;
        }
        // Dropped without an error, so the other members of the body are still stored.
        if (n == "global" && !system_admin)
            continue;
        // Names without a column are ignored. Only JSON strings keep their value: a member sent as
        // 5 or true is stored as empty text, so a switch has to arrive as "true" in quotes.
        if (trunks.column_index(name) >= 0)
            trunks.set(trunk, name, member.type == json_string ? member.string : shared_string(), false, false);
    }
}

void trunk_save(http_request& c, int32_t domain, const shared_string& body, const shared_string& query)
{
    shared_string trunk_text;
    get_form_field(query, "trunk", trunk_text);
    table& trunks = tables::trunks;
    int32_t trunk = 0;
    // A missing and an empty "trunk" field both mean a new trunk, since get_form_field leaves the
    // text empty when the name is not found.
    if (trunk_text.empty()) {
        trunk = trunks.create(false);
        // Set here because trunk_store_members will not write it; without it trunk_of_domain would
        // reject later changes to the new trunk.
        trunks.set(trunk, trunk_col("domain"), shared_string(domain), false, false);
        trunks.set(trunk, trunk_col("uuid"), format_uuid_v4(random_bytes(16)), false, false);
        default_dial_plan(domain, trunk);
    } else {
        trunk = trunk_text.to_int();
        // Even a system administrator needs a trunk of this domain here; rest_domain_edit_trunk is
        // the way to one of another domain. The "0" is sent before anything is written.
        if (!trunk_of_domain(trunk, domain)) {
            answer_json(c, shared_string("0"));
            return;
        }
    }
    std::vector<shared_string> dids;
    trunk_store_members(c, trunk, json_value(body), &dids);
    table& aliases = tables::user_alias;
    // Numbers are only added: one left out of the list keeps its row. Each row is written before
    // the next number is tested, so a number repeated in the list counts as taken the second time.
    for (const shared_string& number : dids) {
        if (number.empty() || trunk_did_taken(domain, number))
            continue;
        const int32_t alias = aliases.create(false);
        aliases.set(alias, shared_string("domain"), shared_string(domain), false, false);
        aliases.set(alias, shared_string("name"), number, false, false);
        aliases.set(alias, shared_string("display"), to_global_number(domain, 0, number), false, false);
        aliases.set(alias, shared_string("type"), shared_string("did"), false, false);
        aliases.set(alias, shared_string("trunk"), shared_string(trunk), false, false);
        aliases.write_row(alias, false);
    }
    // Saved with the notify flag once its numbers exist: the trunks' change
    // hook hands the trunk with them to the server half, which registers it
    // (a new trunk is unknown there, and "register" alone reaches nothing).
    trunks.write_row(trunk, true);
    answer_json(c, shared_string(trunk));
}

void trunk_delete(http_request& c, int32_t domain, const shared_string& query)
{
    shared_string trunk_text;
    get_form_field(query, "trunk", trunk_text);
    const int32_t trunk = trunk_text.to_int();
    if (trunk_of_domain(trunk, domain)) {
        const resultset lines = tables::colines.list(shared_string("trunk"), shared_string(trunk));
        std::vector<int32_t> accounts;
        for (resultset::iterator it = lines.begin(); *it > 0; it.next()) {
            // A CO line and its account share one id, so the line's row id is looked up among the
            // users. The type condition keeps an account of another kind from being deleted.
            const int32_t account = tables::users.find2(shared_string("id"), shared_string(*it),
                                                        shared_string("type"), shared_string("colines"));
            if (account > 0)
                accounts.push_back(account);
        }
        // Deleted only after the walk over the lines has ended, so that the result is not being
        // read while delete_user works.
        for (const int32_t account : accounts)
            delete_user(account);
        tables::dial_plan_entry.remove_where(shared_string("trunk"), shared_string(trunk));
        tables::trunks.remove(trunk);
        // The search goes by the trunk id stored in the alias rows, so it does not need the trunk
        // row removed just before.
        const resultset dids = tables::user_alias.list(shared_string("trunk"), shared_string(trunk));
        std::vector<int32_t> rows;
        for (resultset::iterator it = dids.begin(); *it > 0; it.next())
            rows.push_back(*it);
        for (const int32_t row : rows)
            delete_alias(row);
    }
    answer_json(c, shared_string("true"));
}

void trunk_settings(http_request& c, int32_t trunk)
{
    const table& trunks = tables::trunks;
    std::string out = "{";
    bool first = true;
    for (const auto& [name, index] : trunks.columns()) {
        (void)index;
        const std::string_view n = view_of(name);
        // The registration password can be written through these resources but is left out when
        // the settings are read.
        if (n == "reg_pass")
            continue;
        shared_string value = trunks.get(trunk, name);
        // An empty "failover" is answered as "never", while an empty "name" has no default and
        // stays empty.
        if (value.empty())
            if (const char* fallback = trunk_switch_default(n))
                value = shared_string(fallback);
        put_json_name(out, n, first);
        put_json_string(out, value);
    }
    out += '}';
    answer_json(c, out);
}

} // namespace

void rest_domain_domain_trunks(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& body, const shared_string& query)
{
    if (method.equals("GET")) {
        shared_string action, trunk;
        get_form_field(query, "do", action);
        get_form_field(query, "trunk", trunk);
        // Handled before the administrator test because it asks for a different right. Without a
        // "trunk" the request falls through to the list.
        if (action.equals("register") && !trunk.empty()) {
            // Nothing is sent here after a refusal, so this relies on may_edit_trunks to answer;
            // after is_domain_admin the handler sends the denial itself.
            if (!may_edit_trunks(c, domain))
                return;
            if (trunk_of_domain(trunk.to_int(), domain) || is_system_admin(c))
                post_reregister_trunk(trunk);
            answer_json(c, shared_string("true"));
            return;
        }
        if (!is_domain_admin(c, domain)) {
            send_permission_denied(c);
            return;
        }
        trunk_list(c, domain);
        return;
    }
    // Tested before the method, so a caller without this right is refused even when the method is
    // unsupported.
    if (!may_edit_trunks(c, domain))
        return;
    if (method.equals("POST") || method.equals("PUT"))
        trunk_save(c, domain, body, query);
    else if (method.equals("DELETE"))
        trunk_delete(c, domain, query);
    else
        send_unsupported_call(c, trunk_unsupported);
}

void rest_domain_edit_trunk(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                            const shared_string& trunk_id)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    const bool read = method.equals("GET");
    const bool write = method.equals("POST") || method.equals("PUT");
    if (!read && !write) {
        send_unsupported_call(c, trunk_unsupported);
        return;
    }
    if (write && !may_edit_trunks(c, domain))
        return;
    const int32_t trunk = trunk_id.to_int();
    // Has to precede the ownership test, which also fails for a missing row: a domain
    // administrator would get the unsupported answer instead, and a system administrator would go
    // on with a row that does not exist.
    if (trunk <= 0 || !tables::trunks.exists(trunk)) {
        answer_json(c, shared_string("{}"));
        return;
    }
    // Also turns away a domain administrator who picks another domain's global trunk from the
    // list.
    if (!trunk_of_domain(trunk, domain) && !is_system_admin(c)) {
        send_unsupported_call(c, trunk_unsupported);
        return;
    }
    if (read) {
        trunk_settings(c, trunk);
        return;
    }
    trunk_store_members(c, trunk, json_value(body), nullptr);
    // The server half takes the changed settings (registrar, account,
    // password) from the change hook's post.
    tables::trunks.write_row(trunk, true);
    answer_json(c, shared_string("{}"));
}

} // namespace pbx
