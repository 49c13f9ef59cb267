#include "rest/resources/did_resources.h"

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/domains.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/forms/phone_number.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr const char* did_unsupported = "REST: Unsupported cmd or DID not found.";
constexpr const char* did_domain_unsupported = "REST: Unsupported call for domain DID";

void did_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

// One listing element; with_domain adds "dom" (the system listing).
void did_element(shared_string& out, int32_t row, bool with_domain)
{
    const table& aliases = tables::user_alias;
    const shared_string user = aliases.get(row, "user");
    const shared_string ani = tables::users.get(user.to_int(), "ani");
    shared_string element;
    if (with_domain)
        format_text(element, "{\"did\":%j,\"name\":%j,\"dom\":%j,\"user\":%j,\"ani\":%j,\"trunk\":%j}", 6,
                    format_arg_string(aliases.get(row, "name")), format_arg_string(aliases.get(row, "display")),
                    format_arg_string(aliases.get(row, "domain")), format_arg_string(user), format_arg_string(ani),
                    format_arg_string(aliases.get(row, "trunk")));
    else
        format_text(element, "{\"did\":%j,\"name\":%j,\"user\":%j,\"ani\":%j,\"trunk\":%j}", 5,
                    format_arg_string(aliases.get(row, "name")), format_arg_string(aliases.get(row, "display")),
                    format_arg_string(user), format_arg_string(ani), format_arg_string(aliases.get(row, "trunk")));
    if (out.length() > 1)
        out.append(",");
    out.append(element);
}

void did_system_list(http_request& c)
{
    const table& aliases = tables::user_alias;
    shared_string out("[");
    for (int32_t row = aliases.first(); row > 0; row = aliases.next(row))
        if (aliases.get(row, "type").equals("did"))
            did_element(out, row, true);
    out.append("]");
    did_answer(c, out);
}

void did_add(http_request& c, const json_value& request)
{
    const shared_string did = request.get_string("did");
    const shared_string dom = request.get_string("dom");
    const shared_string user = request.get_string("user");
    const int32_t domain = dom.to_int();
    const int32_t account = user.to_int();
    // The number must reach an account of the named domain.
    if (domain <= 0 || account <= 0 || !tables::users.exists(account) || account_domain(account) != domain ||
        !dom.equals(shared_string(domain)) || !user.equals(shared_string(account))) {
        send_unsupported_call(c, did_unsupported);
        return;
    }
    const shared_string name = normalize_phone_number(domain, did);
    table& aliases = tables::user_alias;
    if (name.empty() || aliases.find("name", name) > 0) {
        did_answer(c, "true");
        return;
    }
    const int32_t row = aliases.create(false);
    aliases.set(row, "domain", dom, false, false);
    aliases.set(row, "user", user, false, false);
    aliases.set(row, "name", name, false, false);
    aliases.set(row, "display", did, false, false);
    if (request.get_string("outbound").equals("true"))
        tables::users.set(account, "ani", name, true, true);
    aliases.set(row, "trunk", request.get_string("trunk"), false, false);
    aliases.set(row, "type", "did", true, true);
    did_answer(c, "{}");
    reinit_domain_trunks(domain);
}

void did_delete(http_request& c, const json_value& request)
{
    const shared_string did = request.get_string("did");
    table& aliases = tables::user_alias;
    const int32_t row = did.empty() ? 0 : aliases.find("name", did);
    if (row <= 0) {
        send_unsupported_call(c, did_unsupported);
        return;
    }
    const int32_t account = aliases.get(row, "user").to_int();
    const int32_t domain = aliases.get(row, "domain").to_int();
    if (account > 0 && tables::users.exists(account) && tables::users.get(account, "ani").equals(did))
        tables::users.set(account, "ani", shared_string(), true, true);
    delete_alias(row);
    reinit_domain_trunks(domain);
    did_answer(c, "true");
}

void did_domain_list(http_request& c, int32_t domain)
{
    shared_string out("[");
    const resultset rows = tables::user_alias.list2("domain", shared_string(domain), "type", "did");
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        did_element(out, *it, false);
    out.append("]");
    did_answer(c, out);
}

// The "assign" of a domain administrator; false when nothing changed.
bool did_assign(int32_t domain, const json_value& request)
{
    if (request.type != json_object)
        return false;
    const auto assign = request.object.find(std::string_view("assign"));
    if (assign == request.object.end() || assign->second.type != json_string)
        return false;
    const shared_string did = request.get_string("did");
    const int32_t account = find_account(domain, assign->second.string);
    table& aliases = tables::user_alias;
    const int32_t row = did.empty() ? 0 : aliases.find2("name", did, "domain", shared_string(domain));
    // Only DIDs move: an account's own names stay with it.
    if (account <= 0 || row <= 0 || !aliases.get(row, "type").equals("did"))
        return false;
    const int32_t previous = aliases.get(row, "user").to_int();
    aliases.set(row, "user", shared_string(account), true, true);
    if (previous > 0 && previous != account && aliases.find("user", shared_string(previous)) <= 0)
        delete_user(previous);
    const auto outbound = request.object.find(std::string_view("outbound"));
    if (outbound != request.object.end() && outbound->second.type == json_boolean && outbound->second.boolean) {
        tables::users.set(account, "ani", did, true, true);
        if (accounts_neighbours.jsEaniChange)
            accounts_neighbours.jsEaniChange(domain, account, did, false);
    }
    return true;
}

} // namespace

void rest_system_did(http_request& c, const shared_string& method, const shared_string& body)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        did_system_list(c);
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        const json_value request(body);
        const shared_string cmd = request.get_string("cmd");
        if (cmd.equals("add")) {
            did_add(c, request);
            return;
        }
        if (cmd.equals("delete")) {
            did_delete(c, request);
            return;
        }
    }
    send_unsupported_call(c, did_unsupported);
}

void rest_domain_did(http_request& c, int32_t domain, const shared_string& method, const shared_string& body)
{
    if (!is_domain_admin(c, domain)) {
        send_plain_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        did_domain_list(c, domain);
    } else if (method.equals("POST")) {
        did_answer(c, did_assign(domain, json_value(body)) ? "true" : "false");
    } else {
        send_unsupported_call(c, did_domain_unsupported, 0);
    }
}

} // namespace pbx
