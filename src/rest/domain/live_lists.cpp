/*
 * Builds JSON arrays of a domain's accounts of one type. The administrator lists go through
 * domain_list, which checks rights and method and hands list_json a type name and a writer
 * function; the user's orbit list does its own checks and passes the account as watcher. list_json
 * walks the matching accounts, places the commas and calls the writer once per account, with the
 * account's row in the table of its type. A writer therefore emits one complete object and must
 * suit the type name it is paired with.
 */
#include "rest/domain/live_lists.h"

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_info.h"
#include "presence/feature_neighbours.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

struct live_columns {
    shared_string domain{"domain"}, type{"type"}, id{"id"}, iu{"iu"}, ia{"ia"}, from{"from"}, to{"to"}, ss{"ss"};
    shared_string mode{"mode"}, all_agents{"all_agents"}, st1_ext{"st1_ext"}, st2_ext{"st2_ext"},
        st3_ext{"st3_ext"};
    shared_string trunk{"trunk"}, user{"user"}, leg{"leg"};
};

// The names are built on the first call and then shared, so the loops below need not construct the
// column names again for each row.
const live_columns& live_col()
{
    static const live_columns names;
    return names;
}

// What one list writes of an account: the account, its type row and the
// account that asks (the user of the user orbit list, else 0).
using object_writer = void (*)(std::string& out, int32_t account, int32_t row, int32_t domain);

// Writes the leading comma itself, so it fits after a first member and not at the start of an
// object. The name goes out unescaped, which suits the plain literals passed here.
void live_member_text(std::string& out, const char* name, const shared_string& value)
{
    out += ",\"";
    out += name;
    out += "\":";
    put_json_string(out, value);
}

// The value is copied as it stands, so the caller must hand over finished JSON, such as true, 12
// or a whole array.
void member_raw(std::string& out, const char* name, std::string_view value)
{
    out += ",\"";
    out += name;
    out += "\":";
    out += value;
}

// {"name":..,"display":.. — the two members every object starts with.
void open_names(std::string& out, int32_t account)
{
    // The object is left open: the caller adds its members and the closing brace.
    out += "{\"name\":";
    put_json_string(out, account_name(account));
    live_member_text(out, "display", account_display_name(account));
}

// The number of call objects the account owns.
void member_calls(std::string& out, int32_t account)
{
    // Counts the cobjs rows whose iu column holds the account id, the same match the orbit writers
    // use to list calls.
    member_raw(out, "calls", std::to_string(tables::cobjs.list(live_col().iu, shared_string(account)).size()));
}

void srvflag_object(std::string& out, int32_t account, int32_t row, int32_t)
{
    open_names(out, account);
    live_member_text(out, "mode", tables::srvflags.get(row, live_col().mode));
    // The state goes out as a bare JSON boolean; a result other than "true" becomes false.
    member_raw(out, "state", accounts_neighbours.service_flag_state(account).equals("true") ? "true" : "false");
    out += '}';
}

void paging_object(std::string& out, int32_t account, int32_t row, int32_t)
{
    out += "{\"id\":";
    out += std::to_string(account);
    live_member_text(out, "name", account_name(account));
    live_member_text(out, "display", account_display_name(account));
    live_member_text(out, "mode", tables::hoots.get(row, live_col().mode));
    out += '}';
}

void names_object(std::string& out, int32_t account, int32_t, int32_t)
{
    open_names(out, account);
    out += '}';
}

void orbit_object(std::string& out, int32_t account, int32_t, int32_t)
{
    open_names(out, account);
    out += ",\"calls\":[";
    const resultset calls = tables::cobjs.list(live_col().iu, shared_string(account));
    bool first = true;
    // The iterator yields row ids and shows its end as a value that is not positive, so the test
    // comes before the body uses the id.
    for (resultset::iterator it = calls.begin(); *it > 0; it.next()) {
        if (!first)
            out += ',';
        first = false;
        put_json_string(out, tables::cobjs.get(*it, live_col().from));
    }
    out += "]}";
}

// The user's view: each parked call with its parties, the start of its
// state in ms since 1970 and who parked it.
void user_orbit_object(std::string& out, int32_t account, int32_t, int32_t)
{
    const live_columns& n = live_col();
    table& cobjs = tables::cobjs;
    open_names(out, account);
    out += ",\"calls\":[";
    const resultset calls = cobjs.list(n.iu, shared_string(account));
    bool first = true;
    for (resultset::iterator it = calls.begin(); *it > 0; it.next()) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"from\":";
        put_json_string(out, cobjs.get(*it, n.from));
        live_member_text(out, "to", cobjs.get(*it, n.to));
        member_raw(out, "start", std::to_string(time_ms::parse(cobjs.get(*it, n.ss)).value));
        const int32_t owner = cobjs.get(*it, n.ia).to_int();
        // An owner id can be 0 or name a user that no longer exists; the two tests then give an
        // empty owner instead of a lookup for a missing row.
        live_member_text(out, "owner", owner > 0 && tables::users.exists(owner) ? account_name(owner) : shared_string());
        out += '}';
    }
    out += "]}";
}

void acd_object(std::string& out, int32_t account, int32_t row, int32_t domain)
{
    open_names(out, account);
    out += ",\"agents\":[";
    bool first = true;
    for (const shared_string& entry : split_list(tables::acds.get(row, live_col().all_agents), ' ')) {
        // Each entry is resolved within this domain. Unknown names, accounts that are no extension
        // and agents not logged in to this group are dropped: "41 42 43" with 42 logged out gives
        // ["41","43"].
        const int32_t agent = find_account(domain, entry);
        if (agent <= 0 || !is_extension(agent) || !feature_neighbours.acd_agent_logged_in(agent, account))
            continue;
        if (!first)
            out += ',';
        first = false;
        put_json_string(out, entry);
    }
    out += ']';
    member_calls(out, account);
    out += '}';
}

void hunt_object(std::string& out, int32_t account, int32_t row, int32_t)
{
    const live_columns& n = live_col();
    open_names(out, account);
    // One set of the quoted entries of the first three stages: sorted by
    // their JSON form, each listed once.
    string_set agents;
    // With stages "41 42", "42" and "43" the set ends up with three entries, and the join gives
    // "41","42","43". The entries are quoted before they enter the set, so the joined text is
    // already valid inside the brackets.
    for (const shared_string* stage : {&n.st1_ext, &n.st2_ext, &n.st3_ext}) {
        for (const shared_string& entry : split_list(tables::hunts.get(row, *stage), ' ')) {
            std::string quoted;
            put_json_string(quoted, entry);
            agents.insert(shared_string(quoted.data(), int(quoted.size())));
        }
    }
    const shared_string joined = join_set(agents, ',');
    member_raw(out, "agents", "[" + std::string(view_of(joined)) + "]");
    member_calls(out, account);
    out += '}';
}

void conference_object(std::string& out, int32_t account, int32_t row, int32_t)
{
    open_names(out, account);
    live_member_text(out, "type", tables::conferences.get(row, live_col().type));
    member_calls(out, account);
    out += '}';
}

void attendant_object(std::string& out, int32_t account, int32_t, int32_t)
{
    open_names(out, account);
    member_calls(out, account);
    out += '}';
}

void coline_object(std::string& out, int32_t account, int32_t row, int32_t)
{
    const live_columns& n = live_col();
    table& lines = tables::colines;
    out += "{\"name\":";
    put_json_string(out, account_name(account));
    live_member_text(out, "trunk", lines.get(row, n.trunk));
    live_member_text(out, "type", lines.get(row, n.type));
    const int32_t user = lines.get(row, n.user).to_int();
    live_member_text(out, "user", user != 0 ? account_name(user) : shared_string());
    live_member_text(out, "display", account_display_name(account));
    // Here the figure comes from the line's own leg column, not from cobjs as in member_calls, so
    // it is either 1 or 0.
    member_raw(out, "calls", lines.get(row, n.leg).to_int() != 0 ? "1" : "0");
    out += '}';
}

// The array of the domain's accounts of the type, in ascending account id;
// with a watcher, only the accounts it may watch.
shared_string list_json(int32_t domain, const char* type, object_writer write, int32_t watcher)
{
    const live_columns& n = live_col();
    const shared_string type_name(type);
    std::string out = "[";
    bool first = true;
    // find2 gives the first users row with this domain and type, next_same2 the next one that
    // shares both values; a result of 0 or less ends the walk.
    for (int32_t account = tables::users.find2(n.domain, shared_string(domain), n.type, type_name); account > 0;
         account = tables::users.next_same2(account, n.domain, n.type)) {
        // A watcher of 0, as domain_list passes, turns the filter off. The skip comes before the
        // comma, so accounts left out leave no gap in the array.
        if (watcher > 0 && !may_subscribe_dialog(watcher, account))
            continue;
        if (!first)
            out += ',';
        first = false;
        // The id column of the users row is the row number in the table of the type, such as hunts
        // or acds. The domain goes along for acd_object, which resolves agent names with it.
        write(out, account, tables::users.get(account, n.id).to_int(), domain);
    }
    out += ']';
    return shared_string(out.data(), int(out.size()));
}

void domain_list(http_request& c, int32_t domain, const shared_string& method, const char* type,
                 object_writer write, const char* unsupported)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, unsupported);
        return;
    }
    answer_json(c, list_json(domain, type, write, 0));
}

} // namespace

// The type name picks the accounts, and srvflag_object uses the row it gets as one of the srvflags
// table, so the two must be changed together. The same holds for the pairs below whose writers
// read a type table.
void rest_domain_srvflags(http_request& c, int32_t domain, const shared_string& method)
{
    domain_list(c, domain, method, "srvflags", srvflag_object, "REST: Unsupported call for service flags");
}

void rest_domain_paging(http_request& c, int32_t domain, const shared_string& method)
{
    domain_list(c, domain, method, "hoots", paging_object, "REST: Unsupported call for paging");
}

void rest_domain_callingcards(http_request& c, int32_t domain, const shared_string& method)
{
    domain_list(c, domain, method, "callingcards", names_object, "REST: Unsupported call for calling cards");
}

void rest_domain_orbits(http_request& c, int32_t domain, const shared_string& method)
{
    domain_list(c, domain, method, "orbits", orbit_object, "REST: Unsupported call for park orbits");
}

void rest_domain_acds(http_request& c, int32_t domain, const shared_string& method)
{
    // The agent groups log the park orbits' text.
    domain_list(c, domain, method, "acds", acd_object, "REST: Unsupported call for park orbits");
}

void rest_domain_hunts(http_request& c, int32_t domain, const shared_string& method)
{
    domain_list(c, domain, method, "hunts", hunt_object, "REST: Unsupported call for hunt groups");
}

void rest_domain_conferences(http_request& c, int32_t domain, const shared_string& method)
{
    domain_list(c, domain, method, "conferences", conference_object, "REST: Unsupported call for conferences");
}

void rest_domain_attendants(http_request& c, int32_t domain, const shared_string& method)
{
    domain_list(c, domain, method, "attendants", attendant_object, "REST: Unsupported call for attendants");
}

void rest_domain_ivrnodes(http_request& c, int32_t domain, const shared_string& method)
{
    // The IVR nodes log the service flags' text.
    domain_list(c, domain, method, "ivrnodes", names_object, "REST: Unsupported call for service flags");
}

void rest_domain_colines(http_request& c, int32_t domain, const shared_string& method)
{
    domain_list(c, domain, method, "colines", coline_object, "REST: Unsupported call for colines");
}

void rest_user_orbits(http_request& c, int32_t account, const shared_string& method)
{
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for park orbits");
        return;
    }
    // The domain comes from the account's own row, not from the request. The account is also the
    // watcher, and list_json filters just for a watcher above 0.
    const int32_t domain = tables::users.get(account, live_col().domain).to_int();
    answer_json(c, list_json(domain, "orbits", user_orbit_object, account));
}

} // namespace pbx
