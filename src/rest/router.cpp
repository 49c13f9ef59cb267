/*
 * Takes one parsed REST request from its path to the handler that answers it. rest_dispatch logs
 * the request, splits the path into decoded segments in a route and refuses a changing request
 * that the session may not make; then it looks the scope up in a sorted table. The scope function
 * turns the name in the path into an id and runs a second sorted table, whose entries pass the
 * handler the pieces it takes. Handlers are function pointers kept in two shared structures, and
 * an unset one is answered 404. The same tables also yield the list of routes as data.
 */
#include "rest/router.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/url_encode.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/json_syntax.h"
#include "rest/neighbours.h"
#include "rest/resources.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/request_dispatch.h"
#include "web/request_log.h"
#include "web/request_origin.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Segments 0 to 6 are the most any route reads; later ones are only
// counted.
constexpr int kept_segments = 7;

// One request on its way through the router.
struct route {
    // Binds the references and leaves the rest at its defaults; split_path fills segment and
    // count, the scope functions fill id and account.
    route(http_request& connection, const shared_string& m, const shared_string& b, const shared_string& type,
          const shared_string& h, const shared_string& q)
        : c(connection), method(m), body(b), content_type(type), host(h), query(q)
    {
    }

    // This reference and the five after it point at the arguments of rest_dispatch, so a route is
    // valid only while that call runs and must not be kept for later work.
    http_request& c;
    const shared_string& method;
    // An empty body counts as no body: refused_body lets it through to the handler.
    const shared_string& body;
    // The header as it came, with parameters such as a charset. Code that compares it goes through
    // media_type first; the "chat" resource gets it unchanged.
    const shared_string& content_type;
    // Of the resources here, only the system's "session" is given the host.
    const shared_string& host;
    // The part after "?", without the "?" itself; log_request puts it back for the log line.
    const shared_string& query;
    // The decoded segments; an absent one is empty.
    shared_string segment[kept_segments];
    // All non-empty segments of the path.
    int count = 0;
    // The scope's id: the domain, the account or the group.
    int32_t id = 0;
    // The account of the domain's account sub-scope.
    int32_t account = 0;

    // x, y and z are fixed positions, not "first name after the resource". In
    // /rest/system/wave/a/b the resource is segment 2, so x is "a" and y is "b". In
    // /rest/domain/d/audio/a the resource is segment 3, so x is "audio" and the first name after
    // it is y. The domain and user tables therefore start at y.
    const shared_string& x() const { return segment[3]; }
    const shared_string& y() const { return segment[4]; }
    const shared_string& z() const { return segment[5]; }
};

const shared_string& empty_text()
{
    // One static object, so the returned reference stays valid for as long as a handler runs.
    static const shared_string empty;
    return empty;
}

void not_found(http_request& c, const char* what = "resource") { send_not_found(c, what); }

// Calls a handler, or answers 404 when it is not there (a resource not
// built yet, or a hook nobody assigned): the one place where a missing
// handler is answered.
template <class... P, class... A>
void call(http_request& c, void (*handler)(http_request&, P...), const A&... arguments)
{
    // The pointer is read while the request runs, not when the tables are built, so a handler
    // assigned after start-up is found by the next request.
    if (!handler) {
        not_found(c);
        return;
    }
    // The handler's parameter types and the argument types are deduced apart from each other, so
    // the usual conversions happen at this call. Temporaries that an entry builds for it, such as
    // a split list, live until the handler returns.
    handler(c, arguments...);
}

// A text needs decoding when it holds a byte that form_decode changes.
shared_string decoded_segment(const shared_string& raw)
{
    const std::string_view v(raw.data(), size_t(raw.length()));
    // Most names hold none of these bytes, and they are returned as they are without a pass
    // through form_decode.
    if (v.find_first_of("%+=&") == std::string_view::npos)
        return raw;
    // Decoding comes after the split, so an encoded slash ("%2F") ends up inside its segment and
    // does not start a new one.
    return form_decode(raw);
}

// Splits the path at "/" (empty fields dropped) and decodes the segments.
void split_path(const shared_string& path, route& r)
{
    // Example: "/rest//system/log" has 17 bytes. The slash at 0 gives an empty field, 1 to 4 give
    // "rest", the slash at 6 gives another empty field, 7 to 12 give "system" and 14 to 16 give
    // "log", so count is 3. A trailing slash adds nothing either.
    const std::string_view v(path.data(), size_t(path.length()));
    size_t pos = 0;
    while (pos < v.size()) {
        const size_t slash = v.find('/', pos);
        const size_t end = slash == std::string_view::npos ? v.size() : slash;
        if (end > pos) {
            // Segments past the array are counted but not stored, which keeps the index in bounds
            // on a path of any length. Segment 6 is in use (the account's "list" and the user's
            // "message"), so kept_segments cannot go below 7.
            if (r.count < kept_segments)
                r.segment[r.count] = decoded_segment(path.substr(int(pos), int(end - pos)));
            // Counted for stored and unstored segments alike; the min_count tests compare against
            // this total, with "rest" itself included.
            ++r.count;
        }
        // After the last field this is one past the size, which ends the loop.
        pos = end + 1;
    }
}

// ---- dispatch tables ----

struct entry {
    // The key of the binary search in dispatch; it is compared byte for byte, so names in a path
    // are case-sensitive.
    std::string_view name;
    // The segments the resource needs; fewer do not match the name.
    int min_count;
    // A plain function pointer, which a lambda without captures converts to; that is what lets the
    // tables be compile-time constants. Whatever an entry needs has to come from the route.
    void (*run)(route& r);
};

// Checks at compile time what the binary search in dispatch relies on. The comparison is strict,
// so a name entered twice fails the build as well.
template <size_t N>
constexpr bool sorted_by_name(const std::array<entry, N>& table)
{
    for (size_t i = 1; i < N; ++i)
        if (!(table[i - 1].name < table[i].name))
            return false;
    return true;
}

// Declared ahead because dispatch calls it, while its body needs the json_bodies table further
// down.
bool refused_body(route& r);

// Runs the entry of name, or answers 404 when there is none or its count
// condition fails. A resource's body that must be JSON and is not is
// answered 400 before the resource sees it; a scope is not a resource.
template <size_t N>
void dispatch(const std::array<entry, N>& table, const shared_string& name, route& r, bool resource = true)
{
    const std::string_view key(name.data(), size_t(name.length()));
    // lower_bound gives the first entry that is not less than the key, which may be a different
    // name or the end of the table; the test below has to rule out both.
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const entry& e, std::string_view k) { return e.name < k; });
    // Too few segments look the same to the caller as an unknown name. /rest/domain/d/wave/a has
    // five segments and "wave" needs six, so it is answered 404 and the handler does not see a
    // missing name.
    if (it == table.end() || it->name != key || r.count < it->min_count) {
        not_found(r.c, resource ? "resource" : "scope");
        return;
    }
    // Runs after the name is matched, so an unknown resource gets 404 whatever its body holds. A
    // scope skips it, since its own function dispatches again with the resource's table.
    if (resource && refused_body(r))
        return;
    it->run(r);
}

// The account of a "self" segment: the session's "id".
int32_t session_account(http_request& c)
{
    // Built once and reused as the session key. The callers take the resulting 0 in the same way
    // as an address that names no account.
    static const shared_string id("id");
    return c.get_session().get(id).to_int();
}

// ---- resources answered by the router ----

void pagedefault(route& r)
{
    // The right is tested before the method, so a caller without it gets the same 403 for each
    // method.
    if (!is_system_admin(r.c)) {
        send_permission_denied(r.c);
        return;
    }
    if (!r.method.equals("GET")) {
        // Domain 0 keeps the line out of the domain logs: send_unsupported_call writes to one only
        // when the number is above 0.
        send_unsupported_call(r.c, "REST: Unsupported call for domain admins", 0);
        return;
    }
    shared_string answer;
    // The table demands four segments, so x is not empty here.
    format_text(answer, "%j", 1, format_arg_string(web_pages::get_default_file(r.x(), 0)));
    r.c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), answer);
}

// Does without call because an unset hook has an answer of its own here: an empty JSON list with
// status 200 in place of a 404. The name x is optional and reaches the hook as an empty text when
// the path ends at "ringtones".
void ringtones(route& r)
{
    if (!r.method.equals("GET")) {
        send_unsupported_call(r.c, "REST: Unsupported call for system admins", r.c.domain);
        return;
    }
    const shared_string list =
        rest_hooks.get_ringtone_list_json ? rest_hooks.get_ringtone_list_json(r.x()) : shared_string("[]");
    r.c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), list);
}

// The hook takes the connection's id and not the request object, so it does not fit call and its
// null test is written out. Nothing is sent from here when the hook is set.
void guest_login(route& r)
{
    if (rest_hooks.jsEmitGuestLogin)
        rest_hooks.jsEmitGuestLogin(r.c.id, r.body);
    else
        not_found(r.c);
}

// Serves /rest/acd/<group>/email/<y>/<z>. The path names a group and no domain, so the domain is
// looked up from the group first; the admin test and the "cdr_as_att" setting both need it. A GET
// is enough to send the report, which is why acting_gets lists this resource.
void acd_email(route& r)
{
    const int32_t domain = account_domain(r.id);
    if (r.count >= 5 && is_domain_admin(r.c, domain) && rest_hooks.send_queue_report) {
        int32_t periods = r.z().to_int();
        // Zero and negative numbers are raised to one period: "0" and "-3" both give 1, while "4"
        // stays 4.
        if (periods < 1)
            periods = 1;
        static const shared_string cdr_as_att("cdr_as_att");
        rest_hooks.send_queue_report(r.id, r.y(), periods, tables::domains.get(domain, cdr_as_att));
    }
    r.c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), shared_string("true"));
}

// ---- the tables of the scopes ----

const rest_resource_handlers& h() { return rest_resources; }
// The same access for the handlers that other parts of the program assign. Going through a
// function makes the table entries read the pointer at request time.
const rest_neighbours& n() { return rest_hooks; }

// /rest/domain/<domain>/<resource>[/<x>]
constexpr std::array<entry, 58> domain_table{{
    {"acds", 4, [](route& r) { call(r.c, h().rest_domain_acds, r.id, r.method); }},
    {"actionurl_settings", 4,
     [](route& r) { call(r.c, n().rest_domain_actionurl_settings, r.id, r.method, r.body); }},
    {"addacc", 4, [](route& r) { call(r.c, h().rest_domain_addacc, r.id, r.method, r.body, r.y()); }},
    {"admin", 4, [](route& r) { call(r.c, n().rest_domain_admin, r.id, r.method, r.body); }},
    {"adrbook", 4, [](route& r) { call(r.c, h().rest_domain_adrbook, r.id, r.method, r.body, r.query); }},
    {"attendants", 4, [](route& r) { call(r.c, h().rest_domain_attendants, r.id, r.method); }},
    {"audio", 4, [](route& r) { call(r.c, n().rest_domain_audio, r.id, r.method, r.body, r.y()); }},
    {"audiofiles", 4, [](route& r) { call(r.c, h().rest_domain_audiofiles, r.id, r.method); }},
    {"billing", 4, [](route& r) { call(r.c, h().rest_domain_billing, r.id, r.method, r.body, r.query); }},
    {"button_templates", 4,
     [](route& r) { call(r.c, h().rest_domain_button_templates, r.id, r.method, r.body, r.query); }},
    {"callingcards", 4, [](route& r) { call(r.c, h().rest_domain_callingcards, r.id, r.method); }},
    {"calls", 4, [](route& r) { call(r.c, n().rest_domain_calls, r.id, r.method); }},
    {"cdr", 4, [](route& r) { call(r.c, n().rest_domain_cdr, r.id, r.method, r.body, r.y(), r.query); }},
    {"cdrs", 4, [](route& r) { call(r.c, h().rest_cdrs, r.id, int32_t(0), r.method, r.body, r.query); }},
    {"check-sync", 4, [](route& r) { call(r.c, h().rest_domain_check_sync, r.id, r.method, r.query); }},
    {"colines", 4, [](route& r) { call(r.c, h().rest_domain_colines, r.id, r.method); }},
    {"conferences", 4, [](route& r) { call(r.c, h().rest_domain_conferences, r.id, r.method); }},
    {"config", 4, [](route& r) { call(r.c, n().rest_domain_config, r.id, r.method, r.body); }},
    {"credit", 4, [](route& r) { call(r.c, n().rest_domain_credit, r.id, r.method, r.body, r.query); }},
    {"demo", 4, [](route& r) { call(r.c, h().rest_domain_demo, r.id, r.method, r.body, r.y()); }},
    {"dialplans", 4, [](route& r) { call(r.c, h().rest_domain_dialplans, r.id, r.method, r.body, r.query); }},
    {"did", 4, [](route& r) { call(r.c, n().rest_domain_did, r.id, r.method, r.body); }},
    {"domain_action", 4, [](route& r) { call(r.c, h().rest_domain_domain_action, r.id, r.method, r.body); }},
    {"domain_trunks", 4,
     [](route& r) { call(r.c, h().rest_domain_domain_trunks, r.id, r.method, r.body, r.query); }},
    {"edit_adrbook", 4, [](route& r) { call(r.c, h().rest_domain_edit_adrbook, r.id, r.method, r.body, r.y()); }},
    {"edit_dialplan", 4,
     [](route& r) { call(r.c, h().rest_domain_edit_dialplan, r.id, r.method, r.body, r.query); }},
    {"edit_trunk", 4, [](route& r) { call(r.c, h().rest_domain_edit_trunk, r.id, r.method, r.body, r.y()); }},
    {"email", 4, [](route& r) { call(r.c, h().rest_domain_email, r.id, r.method, r.body); }},
    {"extensions", 4, [](route& r) { call(r.c, h().rest_domain_extensions, r.id, r.method, r.body); }},
    {"hunts", 4, [](route& r) { call(r.c, h().rest_domain_hunts, r.id, r.method); }},
    {"image", 4, [](route& r) { call(r.c, h().rest_image, r.id, int32_t(0), r.method, r.body, r.query); }},
    {"ivrnodes", 4, [](route& r) { call(r.c, h().rest_domain_ivrnodes, r.id, r.method); }},
    {"location", 4, [](route& r) { call(r.c, n().rest_domain_location, r.id, r.method, r.body); }},
    {"locations", 4, [](route& r) { call(r.c, n().rest_domain_locations, r.id, r.method, r.body, r.query); }},
    {"log", 4, [](route& r) { call(r.c, h().rest_domain_log, r.id, r.method); }},
    {"macs", 4, [](route& r) { call(r.c, h().rest_domain_macs, r.id, r.method, r.body, r.query); }},
    {"moh", 4,
     [](route& r) {
         // The right is tested here because it depends on the scope: a domain admin for a domain's
         // music, a system admin in the system table. Both scopes then use the same rest_moh, told
         // apart by the domain argument, which is 0 for the system.
         if (!is_domain_admin(r.c, r.id))
             send_permission_denied(r.c);
         else
             call(r.c, h().rest_moh, r.id, r.method, r.body, r.query);
     }},
    {"orbits", 4, [](route& r) { call(r.c, h().rest_domain_orbits, r.id, r.method); }},
    {"paging", 4, [](route& r) { call(r.c, h().rest_domain_paging, r.id, r.method); }},
    {"parameters", 4, [](route& r) { call(r.c, n().rest_domain_parameters, r.id, r.method, r.body, r.query); }},
    {"pnp_dialplans", 4, [](route& r) { call(r.c, h().rest_domain_pnp_dialplans, r.id, r.method, r.y()); }},
    {"recs", 4, [](route& r) { call(r.c, h().rest_recs, r.id, int32_t(0), r.method, r.body, r.query); }},
    {"registrations", 4, [](route& r) { call(r.c, h().rest_domain_registrations, r.id, r.method); }},
    {"room", 6,
     [](route& r) { call(r.c, n().rest_domain_room, r.id, r.method, r.body, r.segment[4], r.segment[5]); }},
    {"settings", 4, [](route& r) { call(r.c, h().rest_domain_settings, r.id, r.method, r.body); }},
    {"sms", 4, [](route& r) { call(r.c, n().rest_domain_sms, r.id, r.method); }},
    {"srvflags", 4, [](route& r) { call(r.c, h().rest_domain_srvflags, r.id, r.method); }},
    {"stats", 4, [](route& r) { call(r.c, h().rest_domain_stats, r.id, r.method, r.query); }},
    {"status", 4, [](route& r) { call(r.c, h().rest_domain_status, r.id, r.method, r.body, r.y()); }},
    {"syncrpc", 4, [](route& r) { call(r.c, h().rest_domain_syncrpc, r.id, r.method); }},
    {"system_setting", 4, [](route& r) { call(r.c, h().rest_domain_system_setting, r.id, r.method, r.y()); }},
    {"trunk-stats", 4, [](route& r) { call(r.c, h().rest_domain_trunk_stats, r.id, r.method, r.query); }},
    {"user_settings", 4,
     [](route& r) { call(r.c, h().rest_domain_user_settings, r.id, r.method, r.body, r.y()); }},
    {"userlist", 4,
     [](route& r) { call(r.c, h().rest_domain_userlist, r.id, r.method, empty_text(), r.y()); }},
    {"users", 4, [](route& r) { call(r.c, h().rest_domain_users, r.id, r.method, r.body); }},
    {"wave", 6,
     [](route& r) { call(r.c, h().rest_domain_wave, r.id, r.method, r.segment[4], r.segment[5], r.body); }},
    {"weblogin", 4, [](route& r) { call(r.c, h().rest_domain_weblogin, r.id, r.method, r.query); }},
    {"webtempl", 4, [](route& r) { call(r.c, n().rest_domain_webtempl, r.id, r.method, r.body, r.query); }},
}};
// This also catches a wrong array size. If the number is larger than the list, the remaining
// entries have empty names, which sort before the last real name and fail the assertion; if it is
// smaller, the initialiser does not compile. Change the size together with the entries.
static_assert(sorted_by_name(domain_table));

// /rest/domain/<domain>/account/<account>/<resource>[/<name>]
constexpr std::array<entry, 7> account_table{{
    {"acd_login", 6,
     [](route& r) { call(r.c, n().rest_account_acd_login, r.id, r.account, r.method, r.body, r.query); }},
    {"image", 6, [](route& r) { call(r.c, h().rest_image, r.id, r.account, r.method, r.body, r.query); }},
    {"list", 7,
     [](route& r) { call(r.c, n().rest_account_list, r.id, r.account, r.method, r.body, r.segment[6]); }},
    {"login_cred", 6, [](route& r) { call(r.c, n().rest_account_login_cred, r.account, r.method); }},
    {"msgtempl", 6, [](route& r) { call(r.c, n().rest_account_msgtempl, r.id, r.account, r.method); }},
    {"update_cdrs", 6, [](route& r) { call(r.c, n().rest_account_update_cdrs, r.account, r.method, r.body); }},
    {"user_settings", 6, [](route& r) { call(r.c, n().rest_user_settings, r.id, r.account, r.method, r.body); }},
}};
static_assert(sorted_by_name(account_table));

// /rest/system/<resource>[/<x>[/<y>[/<z>]]]
constexpr std::array<entry, 52> system_table{{
    {"access", 3, [](route& r) { call(r.c, h().rest_system_access, r.method, r.body, r.query); }},
    {"administrators", 3, [](route& r) { call(r.c, h().rest_system_administrators, r.method, r.body); }},
    {"audio", 3, [](route& r) { call(r.c, n().rest_system_audio, r.method, r.body, r.x()); }},
    {"audiocache", 3, [](route& r) { call(r.c, h().rest_system_audiocache, r.method); }},
    {"audiofiles", 3, [](route& r) { call(r.c, h().rest_system_audiofiles, r.method); }},
    {"billing", 3, [](route& r) { call(r.c, n().rest_system_billing, r.method, r.body, r.query); }},
    {"cdr", 3, [](route& r) { call(r.c, n().rest_system_cdr, r.method, r.x()); }},
    {"cdrs", 3,
     [](route& r) { call(r.c, h().rest_cdrs, int32_t(0), int32_t(0), r.method, r.body, r.query); }},
    {"certs", 3, [](route& r) { call(r.c, h().rest_system_certs, r.method, r.body, r.query); }},
    {"config", 3, [](route& r) { call(r.c, h().rest_system_config, r.method, r.body); }},
    {"css", 3, [](route& r) { call(r.c, h().rest_system_css, r.method); }},
    {"dict", 3,
     [](route& r) {
         // Three names from what is there: x, y, z; or x, "", y.
         if (r.count >= 6)
             call(r.c, h().rest_system_dict, r.method, r.body, r.x(), r.y(), r.z());
         else
             call(r.c, h().rest_system_dict, r.method, r.body, r.x(), empty_text(), r.y());
     }},
    {"did", 3, [](route& r) { call(r.c, n().rest_system_did, r.method, r.body); }},
    {"dns", 3, [](route& r) { call(r.c, h().rest_system_dns, r.method); }},
    {"domaininfo", 3, [](route& r) { call(r.c, n().rest_system_domaininfo, r.method, r.body); }},
    {"domains", 3, [](route& r) { call(r.c, n().rest_system_domains, r.method, r.body, r.x()); }},
    {"failover", 3, [](route& r) { call(r.c, h().rest_system_failover, r.method, r.body); }},
    {"getip", 3, [](route& r) { call(r.c, n().rest_system_getip, r.method, r.y(), r.x(), r.y()); }},
    {"guestlogin", 3, guest_login},
    {"help", 5, [](route& r) { call(r.c, h().rest_system_help, r.method, r.x(), split_list(r.y(), ',')); }},
    {"http", 3, [](route& r) { call(r.c, n().rest_system_http, r.method, r.body); }},
    {"image", 3,
     [](route& r) { call(r.c, h().rest_image, int32_t(0), int32_t(0), r.method, r.body, r.query); }},
    {"langedit", 3, [](route& r) { call(r.c, h().rest_system_langedit, r.method, r.body); }},
    {"localization", 3, [](route& r) { call(r.c, h().rest_system_localization, r.method, r.x()); }},
    {"location", 3, [](route& r) { call(r.c, n().rest_system_location, r.method, r.query); }},
    {"log", 3, [](route& r) { call(r.c, h().rest_system_log, r.method); }},
    {"moh", 3,
     [](route& r) {
         // Domain 0 in the call below stands for the system, so no domain right can apply and the
         // system admin is asked for.
         if (!is_system_admin(r.c))
             send_permission_denied(r.c);
         else
             call(r.c, h().rest_moh, int32_t(0), r.method, r.body, r.query);
     }},
    {"numbers", 3, [](route& r) { call(r.c, h().rest_system_numbers, r.method); }},
    {"pagedefault", 4, pagedefault},
    {"pagetemplate", 4, [](route& r) { call(r.c, h().rest_system_pagetemplate, r.method, r.body, r.x()); }},
    {"parameters", 3, [](route& r) { call(r.c, n().rest_system_parameters, r.method, r.body); }},
    {"pcap", 3, [](route& r) { call(r.c, n().rest_system_pcap, r.method, r.query); }},
    {"prov_phones", 3, [](route& r) { call(r.c, n().rest_system_prov_phones, r.method, r.body); }},
    {"recs", 3,
     [](route& r) { call(r.c, h().rest_recs, int32_t(0), int32_t(0), r.method, r.body, r.query); }},
    {"ringtones", 3, ringtones},
    {"script", 3, [](route& r) { call(r.c, n().rest_system_script, r.method, r.body); }},
    {"session", 3, [](route& r) { call(r.c, h().rest_system_session, r.method, r.body, r.host); }},
    {"sms", 3, [](route& r) { call(r.c, n().rest_system_sms, r.method); }},
    {"stats", 3, [](route& r) { call(r.c, h().rest_system_stats, r.method, r.query); }},
    {"status", 3, [](route& r) { call(r.c, h().rest_system_status, r.method, r.x()); }},
    {"swupdate", 3, [](route& r) { call(r.c, n().rest_system_swupdate, r.method, r.body); }},
    {"syncrpc", 3, [](route& r) { call(r.c, h().rest_system_syncrpc, r.method); }},
    {"testemail", 3, [](route& r) { call(r.c, h().rest_system_testemail, r.method, r.body); }},
    {"textedit", 3, [](route& r) { call(r.c, h().rest_system_textedit, r.method, r.body, r.query); }},
    {"translation", 5,
     [](route& r) { call(r.c, h().rest_system_translation, r.method, r.x(), split_list(r.y(), ',')); }},
    {"trunks", 3, [](route& r) { call(r.c, n().rest_system_trunks, r.method); }},
    {"usage", 3, [](route& r) { call(r.c, h().rest_system_usage, r.method); }},
    {"users", 3, [](route& r) { call(r.c, n().rest_system_users, r.method); }},
    {"visibility", 3, [](route& r) { call(r.c, h().rest_system_visibility, r.method, r.query); }},
    {"wave", 5, [](route& r) { call(r.c, h().rest_system_wave, r.method, r.x(), r.y(), r.body); }},
    {"weblogin", 3, [](route& r) { call(r.c, h().rest_system_weblogin, r.method, r.query); }},
    {"webtempl", 3, [](route& r) { call(r.c, n().rest_system_webtempl, r.method, r.body, r.query); }},
}};
static_assert(sorted_by_name(system_table));

// The account's domain, for the user resources that take it.
int32_t domain_of(const route& r) { return account_domain(r.id); }

// /rest/user/<user>/<resource>[/...]; "recs" is taken before the table.
constexpr std::array<entry, 30> user_table{{
    {"accounts", 4,
     [](route& r) { call(r.c, n().rest_user_accounts, domain_of(r), r.id, r.method, r.body, r.query); }},
    {"acd", 4, [](route& r) { call(r.c, h().rest_user_acd, r.id, r.method); }},
    {"acdcalls", 4, [](route& r) { call(r.c, n().rest_user_acdcalls, r.id, r.method, empty_text(), r.query); }},
    {"acdcdr", 4, [](route& r) { call(r.c, n().rest_user_acdcdr, r.id, r.method, r.body, r.query); }},
    {"acdinfo", 4, [](route& r) { call(r.c, n().rest_user_acdinfo, r.id, r.method, r.query); }},
    {"adrbook", 4, [](route& r) { call(r.c, h().rest_user_adrbook, r.id, r.method, r.body, r.query); }},
    {"buttons", 4, [](route& r) { call(r.c, h().rest_user_buttons, r.id, r.method, r.body); }},
    {"cdrs", 4, [](route& r) { call(r.c, h().rest_cdrs, domain_of(r), r.id, r.method, r.body, r.query); }},
    {"chat", 4,
     [](route& r) { call(r.c, h().rest_user_chat, r.id, r.method, r.body, r.content_type, r.query); }},
    {"chat-history", 4, [](route& r) { call(r.c, h().rest_user_chat_history, r.id, r.method, r.query); }},
    {"check-sync", 4, [](route& r) { call(r.c, h().rest_user_check_sync, r.id, r.method, r.query); }},
    {"generated", 4, [](route& r) { call(r.c, h().rest_user_generated, r.id, r.method, r.query); }},
    {"greetings", 4, [](route& r) { call(r.c, n().rest_user_greetings, r.id, r.method, r.y(), r.body); }},
    {"history", 4, [](route& r) { call(r.c, h().rest_user_history, r.id, r.method, r.body, r.query); }},
    {"log", 4, [](route& r) { call(r.c, n().rest_user_log, r.id, r.method); }},
    {"message", 5,
     [](route& r) {
         call(r.c, h().rest_user_message, r.id, r.method, r.segment[4], r.segment[5], r.segment[6], r.segment[5],
              r.query);
     }},
    {"messages", 4, [](route& r) { call(r.c, h().rest_user_messages, r.id, r.method, r.body, r.query); }},
    {"orbits", 4, [](route& r) { call(r.c, h().rest_user_orbits, r.id, r.method); }},
    {"parameters", 4, [](route& r) { call(r.c, n().rest_user_parameters, r.id, r.method, r.body, r.query); }},
    {"pnp", 4, [](route& r) { call(r.c, n().rest_user_pnp, r.id, r.method, r.body); }},
    {"pwhist", 4, [](route& r) { call(r.c, n().rest_user_pwhist, r.id, r.method, r.query); }},
    {"reghist", 4, [](route& r) { call(r.c, h().rest_user_reghist, r.id, r.method, r.query); }},
    {"registration", 4, [](route& r) { call(r.c, h().rest_user_registration, r.id, r.method, r.query, r.body); }},
    {"sip", 4, [](route& r) { call(r.c, h().rest_user_sip, r.id, r.method, r.body, r.query); }},
    {"starcodes", 4, [](route& r) { call(r.c, h().rest_user_starcodes, r.id, r.method); }},
    {"stats", 4, [](route& r) { call(r.c, h().rest_user_stats, r.id, r.method, r.query); }},
    {"syncrpc", 4, [](route& r) { call(r.c, h().rest_user_syncrpc, r.id, r.method); }},
    {"syslog", 4, [](route& r) { call(r.c, h().rest_user_syslog, r.id, r.method); }},
    {"wallboard", 4, [](route& r) { call(r.c, n().rest_user_wallboard, r.id, r.method, r.y()); }},
    {"webtempl", 4, [](route& r) { call(r.c, n().rest_user_webtempl, r.id, r.method, r.body, r.query); }},
}};
static_assert(sorted_by_name(user_table));

// /rest/acd/<group>/<resource>[/...]
constexpr std::array<entry, 7> acd_table{{
    {"cdr", 4, [](route& r) { call(r.c, h().rest_acd_cdr, r.id, r.method, r.query); }},
    {"email", 4, acd_email},
    {"outbound", 4, [](route& r) { call(r.c, h().rest_acd_outbound, r.id, r.method, r.body, r.query); }},
    {"recs", 4, [](route& r) { call(r.c, h().rest_recs, domain_of(r), r.id, r.method, r.body, r.query); }},
    {"stat", 4, [](route& r) { call(r.c, h().rest_acd_stat, r.id, r.method, r.body, r.query); }},
    {"wallboard", 4, [](route& r) { call(r.c, n().rest_acd_wallboard, r.id, r.method); }},
    {"wave", 5, [](route& r) { call(r.c, h().rest_acd_wave, r.id, r.segment[4], r.method, r.body); }},
}};
static_assert(sorted_by_name(acd_table));

// The names after the resource start at segment 4 here. "wave" needs five segments because its
// handler takes such a name, while "settings" ends at the resource.
constexpr std::array<entry, 2> attendant_table{{
    {"settings", 4, [](route& r) { call(r.c, h().rest_attendant_settings, r.id, r.method, r.body); }},
    {"wave", 5, [](route& r) { call(r.c, h().rest_attendant_wave, r.id, r.segment[4], r.method, r.body); }},
}};
static_assert(sorted_by_name(attendant_table));

// "dial" acts on a GET, so it also has a row in acting_gets; without that row the session check in
// rest_dispatch would not run for it.
constexpr std::array<entry, 3> ivrnode_table{{
    {"dial", 5, [](route& r) { call(r.c, n().rest_ivrnode_dial, r.id, r.method, r.segment[4], r.query); }},
    {"settings", 4, [](route& r) { call(r.c, h().rest_ivrnode_settings, r.id, r.method, r.body); }},
    {"wave", 4, [](route& r) { call(r.c, h().rest_ivrnode_wave, r.id, r.method, r.body); }},
}};
static_assert(sorted_by_name(ivrnode_table));

// Reached through typed_scope with is_hoot, so the id passed on belongs to an account of that
// kind.
constexpr std::array<entry, 2> page_table{{
    {"playback", 4, [](route& r) { call(r.c, h().rest_page_playback, r.id, r.method, r.body); }},
    {"wave", 4, [](route& r) { call(r.c, h().rest_page_wave, r.id, r.method, r.body); }},
}};
static_assert(sorted_by_name(page_table));

// A single entry is in order by itself. A second one makes the sorted_by_name assertion of the
// other tables necessary here too.
constexpr std::array<entry, 1> conference_table{{
    {"list", 4, [](route& r) { call(r.c, h().rest_conference_list, r.id, r.method); }},
}};

// As with the other "dial" resource, its GET counts as a change through acting_gets.
constexpr std::array<entry, 1> hunt_table{{
    {"dial", 5, [](route& r) { call(r.c, n().rest_hunt_dial, r.id, r.method, r.segment[4]); }},
}};

// ---- scopes ----

// The domain of a domain segment: "self" the connection's, else the row of
// the lower-cased name in "domain_alias" (exact; no fall-back domain).
int32_t domain_of_segment(const route& r, const shared_string& name)
{
    // The connection's domain can be 0 or less when none is set; domain_scope refuses that like an
    // unknown name.
    if (name.equals("self"))
        return r.c.domain;
    static const shared_string name_column("name"), domain_column("domain");
    const int32_t alias = tables::domain_alias.find(name_column, name.to_lower());
    // 0 stands for "no such domain". The row is read only when the search found one.
    return alias > 0 ? tables::domain_alias.get(alias, domain_column).to_int() : 0;
}

// Settles the domain first and then chooses between the domain's own resources and those of one of
// its accounts.
void domain_scope(route& r)
{
    const int32_t domain = domain_of_segment(r, r.segment[2]);
    // The sign is tested first, so the table is asked only about positive ids. The exists test
    // covers an alias, or a connection, whose domain has no row.
    if (domain <= 0 || !tables::domains.exists(domain) || r.count < 4) {
        // With six or more segments this branch is entered only because the domain was not
        // resolved. An account image asked for under such a domain is then handled like the
        // system's image, with domain and account both 0, and is not answered 404.
        if (r.count >= 6 && r.segment[5].equals("image"))
            call(r.c, h().rest_image, int32_t(0), int32_t(0), r.method, r.body, r.query);
        else
            not_found(r.c, domain <= 0 || !tables::domains.exists(domain) ? "domain" : "resource");
        return;
    }
    r.id = domain;
    // "account" is no entry of domain_table. A path that stops right after it has four segments,
    // skips this block and gets its 404 from the dispatch at the end.
    if (r.count >= 5 && r.segment[3].equals("account")) {
        const shared_string& name = r.segment[4];
        r.account = name.equals("self") ? session_account(r.c) : find_account(domain, name);
        // Six segments are "rest", "domain", the domain, "account", the account and the resource.
        // When the account is missing as well, the 404 names the account.
        if (r.account == 0 || r.count < 6) {
            not_found(r.c, r.account == 0 ? "account" : "resource");
            return;
        }
        // "self" is the session's account, which may live in another domain
        // than the path names: the account's resources answer for their own
        // domain only.
        if (account_domain(r.account) != domain) {
            // This matters for "self", whose account comes from the session and not from a search
            // within the domain. Past this point handlers may take it that r.id is the domain of
            // r.account.
            send_permission_denied(r.c);
            return;
        }
        // The counts in account_table are those of the whole path, hence 6 for a bare resource and
        // 7 for "list", which takes a name after it.
        dispatch(account_table, r.segment[5], r);
        return;
    }
    dispatch(domain_table, r.segment[3], r);
}

// The system has no id to resolve, so r.id stays 0 and the resource name sits one segment earlier
// than in the other scopes.
void system_scope(route& r) { dispatch(system_table, r.segment[2], r); }

// The Content-Type up to its first ";", lower-cased and trimmed.
shared_string media_type(const shared_string& content_type)
{
    // Example: "Application/JSON; charset=utf-8" is cut at the semicolon and lower-cased to
    // "application/json". A header without a semicolon is used whole, and an empty one stays
    // empty.
    static const shared_string blanks(" \t\r\n");
    const int semicolon = content_type.find(";");
    const shared_string type = semicolon < 0 ? content_type : content_type.left(semicolon);
    return type.trim_set(blanks).to_lower();
}

// The resources that create from nothing but a JSON body: a body that is
// no JSON is refused there, whether it comes typed as JSON, untyped or
// typed as a form (as curl -d sends it). Elsewhere a body that is no JSON
// reads as empty members and changes nothing, as the resources have always
// answered it (a domain's "settings" and "config" answer "{}" and "ok").
struct json_body {
    std::string_view method;
    std::string_view scope;
    // The index of the segment that holds the resource name: 3 below a domain, 2 below the system.
    // It indexes route::segment directly, so it must stay below kept_segments.
    int segment;
    std::string_view resource;
};

// Method, scope and resource must all match a row. A PUT to the system's "domains" has no row, so
// its body goes to the handler without a syntax check.
constexpr json_body json_bodies[] = {
    {"POST", "domain", 3, "addacc"},
    {"PUT", "domain", 3, "addacc"},
    {"POST", "system", 2, "domains"},
};

// Whether the body must be JSON: a body of those resources, untyped or
// typed as JSON or as a form.
bool body_must_be_json(const route& r)
{
    const shared_string type = media_type(r.content_type);
    // A body that declares some other type, such as "text/xml", is not held to JSON syntax and
    // passes to the handler.
    if (!type.empty() && !type.equals("application/json") && !type.equals("application/x-www-form-urlencoded"))
        return false;
    for (const json_body& b : json_bodies)
        if (view_of(r.method) == b.method && view_of(r.segment[1]) == b.scope &&
            view_of(r.segment[b.segment]) == b.resource)
            return true;
    return false;
}

// A body that must be JSON and is not: 400 "Bad Request" with the reason
// (an empty body is no body and passes).
bool refused_body(route& r)
{
    // The two cheap tests come first, so a body is parsed here only for the few resources in
    // json_bodies.
    if (r.body.empty() || !body_must_be_json(r))
        return false;
    const std::string why = json_syntax_error(view_of(r.body));
    // An empty text from json_syntax_error means that the body is well-formed JSON.
    if (why.empty())
        return false;
    send_refusal(r.c, 400, "Bad Request", "malformed_json", shared_string(("Malformed JSON: " + why).c_str()));
    // True tells dispatch that the answer has been sent and the handler must not run.
    return true;
}

// Serves one resource, so it compares the name itself and has no table. For that reason
// rest_routes adds its route by hand.
void account_scope(route& r)
{
    const int32_t account = find_account_by_address(r.segment[2]);
    if (account == 0 || r.count < 4 || !r.segment[3].equals("alias")) {
        not_found(r.c, account == 0 ? "account" : "resource");
        return;
    }
    // The handler gets the bare media type, not the whole header. Segment 4 is optional and is
    // passed as an empty text when the path ends at "alias".
    call(r.c, n().rest_account_alias, account, r.method, r.body, media_type(r.content_type), r.segment[4]);
}

// The account of an address segment; "self" the session's account where
// the scope allows it.
int32_t account_of_segment(route& r, bool self_allowed)
{
    // Where "self" is not allowed it has no special meaning and is looked up like other addresses.
    const shared_string& name = r.segment[2];
    if (self_allowed && name.equals("self"))
        return session_account(r.c);
    return find_account_by_address(name);
}

void user_scope(route& r)
{
    r.id = account_of_segment(r, true);
    // Taken before the extension test, because recordings are served for accounts of other kinds
    // too; further down they would be refused.
    if (r.count >= 4 && r.segment[3].equals("recs")) {
        // rest_recs is shared by four scopes and takes a domain and an account: the domain table
        // passes account 0, the system table passes 0 for both, and here both are given.
        call(r.c, h().rest_recs, domain_of(r), r.id, r.method, r.body, r.query);
        return;
    }
    // The handlers in user_table can therefore rely on r.id being an extension.
    if (!is_extension(r.id)) {
        not_found(r.c, "extension");
        return;
    }
    // A path that ends at the user has an empty segment 3, which matches no entry and gives 404.
    dispatch(user_table, r.segment[3], r);
}

// A scope of one kind of account: the account must be of that kind.
template <size_t N>
void typed_scope(route& r, bool self_allowed, bool (*is_kind)(int32_t), const std::array<entry, N>& table)
{
    // The result goes into r.id before the test because the table's entries read it from there.
    r.id = account_of_segment(r, self_allowed);
    // The kind is tested once for the whole table, so the entries do not repeat it. A resource of
    // another kind of account cannot be reached by naming that account in this scope.
    if (!is_kind(r.id)) {
        not_found(r.c, "account of this kind");
        return;
    }
    dispatch(table, r.segment[3], r);
}

// The counts of 3 repeat what rest_dispatch has already required, so a lookup here fails by name
// only. The boolean given to typed_scope says whether "self" is accepted: yes for attendants, no
// for the other typed scopes.
constexpr std::array<entry, 10> scope_table{{
    {"account", 3, account_scope},
    {"acd", 3, [](route& r) { typed_scope(r, false, is_acd, acd_table); }},
    {"attendant", 3, [](route& r) { typed_scope(r, true, is_attendant, attendant_table); }},
    {"conference", 3, [](route& r) { typed_scope(r, false, is_conference, conference_table); }},
    {"domain", 3, domain_scope},
    {"hunt", 3, [](route& r) { typed_scope(r, false, is_hunt, hunt_table); }},
    {"ivrnode", 3, [](route& r) { typed_scope(r, false, is_ivrnode, ivrnode_table); }},
    {"page", 3, [](route& r) { typed_scope(r, false, is_hoot, page_table); }},
    {"system", 3, system_scope},
    {"user", 3, user_scope},
}};
static_assert(sorted_by_name(scope_table));

// ---- the routes as data ----

template <size_t N>
void add_routes(std::vector<rest_route>& out, std::string_view prefix, const std::array<entry, N>& table)
{
    // The count exported is that of the whole path, as the router compares it, not of the part
    // after the prefix.
    for (const entry& e : table)
        out.push_back(rest_route{std::string(prefix) + std::string(e.name), e.min_count});
}

} // namespace

// Built from the dispatch tables, so a resource added to one of them appears here without further
// work. A new scope, or a resource handled outside a table, needs its own line. The placeholders
// in angle brackets are plain text and are not parsed.
std::vector<rest_route> rest_routes()
{
    std::vector<rest_route> out;
    add_routes(out, "/rest/domain/<domain>/", domain_table);
    add_routes(out, "/rest/domain/<domain>/account/<account>/", account_table);
    add_routes(out, "/rest/system/", system_table);
    // "recs" is taken before the table, for an account of any kind.
    out.push_back(rest_route{"/rest/user/<user>/recs", 4});
    add_routes(out, "/rest/user/<user>/", user_table);
    add_routes(out, "/rest/acd/<group>/", acd_table);
    add_routes(out, "/rest/attendant/<attendant>/", attendant_table);
    add_routes(out, "/rest/ivrnode/<node>/", ivrnode_table);
    add_routes(out, "/rest/page/<group>/", page_table);
    add_routes(out, "/rest/conference/<room>/", conference_table);
    add_routes(out, "/rest/hunt/<group>/", hunt_table);
    // account_scope tests for four segments: "rest", "account", the address and "alias".
    out.push_back(rest_route{"/rest/account/<address>/alias", 4});
    return out;
}

namespace {

// ---- requests that change something ----

// The GET resources that act: they start calls, resynchronise or reboot
// phones, re-register a trunk, start the location synchronisation or mail
// a report. A field names the query field that makes the GET act; without
// one every GET acts.
struct acting_get {
    std::string_view scope;
    int segment;
    std::string_view resource;
    // Null when the GET acts whatever its query says.
    const char* field;
};

// A GET resource that gains a side effect needs a row here; without it rest_dispatch takes the
// request for a mere read and skips session_request_may_act.
constexpr acting_get acting_gets[] = {
    {"acd", 3, "email", nullptr},
    {"domain", 3, "check-sync", nullptr},
    {"domain", 3, "domain_trunks", "do"},
    {"hunt", 3, "dial", nullptr},
    {"ivrnode", 3, "dial", nullptr},
    {"system", 2, "location", "sync"},
    {"user", 3, "check-sync", nullptr},
};

// Works on the raw segments before any scope is resolved, so a path that later turns out to be 404
// can already count as a change.
bool changes_something(const route& r)
{
    // Each method other than these two counts as a change, unknown ones included. HEAD goes on to
    // the table like GET, so a HEAD to an acting resource is a change too.
    if (!r.method.equals("GET") && !r.method.equals("HEAD"))
        return true;
    for (const acting_get& a : acting_gets) {
        // Absent segments are empty and match no row, so short paths need no separate count test.
        if (view_of(r.segment[1]) != a.scope || view_of(r.segment[a.segment]) != a.resource)
            continue;
        if (a.field == nullptr)
            return true;
        shared_string value;
        get_form_field(r.query, a.field, value);
        // Example: /rest/system/location?sync=1 is a change, while the same path with "sync=" or
        // without the field is a read. Returning here without looking further is right because a
        // scope and resource pair has one row.
        return !value.empty();
    }
    return false;
}

// ---- preflight and log ----

void preflight(http_request& c)
{
    // The origin compared is the one stored with the session, so a connection without a known
    // session gets the 403.
    const auto it = session_map.find(c.session_id);
    shared_string answer;
    if (it != session_map.end() && !it->second.origin.empty() && origin_is_allowed(c, it->second.origin)) {
        // The whole response head is written here and sent as it is, so the blank line at its end
        // is needed to finish it. The origin is named in full because browsers do not accept "*"
        // together with credentials. The three arguments fill the version, the origin and the
        // maximum age, in that order.
        format_text(answer,
                    "%s 200 Ok\r\nAccess-Control-Allow-Origin: %s\r\n"
                    "Access-Control-Allow-Methods: POST, PUT, DELETE, GET, OPTIONS\r\n"
                    "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Credentials: true\r\n"
                    "Access-Control-Max-Age: %d\r\nContent-Length: 0\r\n\r\n",
                    3, format_arg_string(c.version), format_arg_string(it->second.origin),
                    format_arg_int(session_timeout_seconds()));
    } else {
        // It has no Access-Control headers, so the browser does not go on to send the real
        // request.
        format_text(answer, "%s 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 1, format_arg_string(c.version));
    }
    c.send(answer);
}

void log_request(http_request& c, const shared_string& method, const shared_string& path,
                 const shared_string& body, const shared_string& query)
{
    // The two logs have their own levels, so each is asked separately. When neither takes the
    // line, the function leaves before it does the work of redacting and formatting.
    const bool global = log_enabled(log_category_webserver, 8);
    const bool in_domain = c.domain > 0 && log_domain_enabled(c.domain, log_category_webserver, 8);
    if (!global && !in_domain)
        return;
    // Redaction sees the whole body and the cut comes afterwards, so the redacting code does not
    // have to cope with a text that breaks off in the middle.
    shared_string extra = rest_body_for_log(path, body);
    const bool cut = extra.length() >= rest_logged_body_bytes;
    if (cut)
        extra = extra.left(rest_logged_body_bytes);
    shared_string text;
    // The mark "..." at the end of the line says that the extra text was shortened, not the path.
    // Both formats take the same four arguments and must stay in step. Path and query are masked
    // separately, since either may carry a secret.
    format_text(text, cut ? "REST: %s %s%s%s..." : "REST: %s %s%s%s", 4, format_arg_string(method),
                format_arg_string(mask_request_secrets(path)), format_arg_text(query.empty() ? "" : "?"),
                format_arg_string(mask_request_secrets(query)));
    if (global)
        log_add_message_global(c.domain, text, extra, log_category_webserver, 8);
    if (in_domain)
        log_add_message_domain(c.domain, text, extra, log_category_webserver, 8);
}

} // namespace

void rest_dispatch(http_request& c, const shared_string& method, const shared_string& path,
                   const shared_string& body, const shared_string& content_type, const shared_string& host,
                   const shared_string& query)
{
    // Answered before anything else: a preflight is not logged and needs no valid REST path.
    if (method.equals("OPTIONS")) {
        preflight(c);
        return;
    }
    // Logged ahead of the checks, so requests that are refused below show up as well.
    log_request(c, method, path, body, query);
    route r{c, method, body, content_type, host, query};
    // Must come before the tests below: they read count and the segments, which are empty until
    // then.
    split_path(path, r);
    // Three segments are "rest", the scope and one more, so the scope functions can read segment 2
    // without testing for it.
    if (r.count < 3 || !r.segment[0].equals("rest")) {
        not_found(c);
        return;
    }
    // What a session cookie asks to change comes from the system's own
    // pages only.
    if (changes_something(r) && !session_request_may_act(c, true))
        return;
    // From here on a refusal logged by a handler can name this method and path. The returns above
    // come before it and leave nothing to clear.
    rest_note_request(method, path);
    dispatch(scope_table, r.segment[1], r, false);
    // Clears the note, so a later refusal outside the router is not logged with the path of this
    // request.
    rest_note_request(shared_string(), shared_string());
}

} // namespace pbx
