// Web sessions: the session map, binding requests to sessions, expiry,
// creation, and the restoration of the mobile app's session after a
// restart.
#include "web/web_session.h"

#include <cmath>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "sip/sip_send.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "net/address.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/request_origin.h"
#include "web/server_log.h"

namespace pbx {

// Keeps one record per logged-in client in a map and ties each request to its record through the
// request's session_id. A caller such as restore_session prepares a web_session and hands it to
// create_session, which arms the timer, copies the record into the map and binds the request.
// touch_session then moves the expiry on, and when the timer fires remove_session erases the
// entry. Handlers get the record from get_session, which lends a shared blank one when the id has
// no entry. A separate list on disk, holding hashed ids, lets restore_session take back an app's
// id after a restart has emptied the map.
std::map<shared_string, web_session>& session_map = *new std::map<shared_string, web_session>;
int64_t program_start_ticks = ticks_now();
const char* const app_sessions_file = "app-sessions.json";

namespace {

constexpr int32_t default_session_timeout = 3600;

// Stands for the absence of a session; never stored in the map.
web_session& default_session()
{
    // Allocated once and never destroyed, so a reference to it stays usable until the process
    // ends.
    static web_session& s = *new web_session;
    return s;
}

const shared_string& web_session_blanks_and_line_ends()
{
    static const shared_string set(" \t\r\n");
    return set;
}

shared_string header_value(const http_request& c, const char* name)
{
    return c.headers.get_parameter(shared_string(name), ':', web_session_blanks_and_line_ends());
}

// The query of a target: the text after its first "?" or "&".
shared_string query_of(const shared_string& target)
{
    // "/a?user=5&domain=x" gives "user=5&domain=x", and "/a&user=5" gives "user=5". Later
    // separators stay in the result; a target without either character gives an empty query.
    for (int i = 0; i < target.length(); ++i)
        if (target.at(i) == '?' || target.at(i) == '&')
            return target.substr_from(i + 1);
    return shared_string();
}

// ---- the records of app sessions ----

struct app_session_record {
    shared_string hash; // SHA-256 of the id, lower-case hex
    int32_t account = 0;
    uint32_t time = 0;  // seconds since the epoch
};

// Writing a record and looking one up both go through this function. The letter case must stay the
// same, or records already on disk would no longer compare equal.
shared_string id_hash(const shared_string& id) { return hex_encode(sha256(id), false); }

uint32_t record_lifetime()
{
    // A setting of 0 or less gives a lifetime of 0, with which record_current refuses every record
    // and no session is restored.
    const int32_t d = ctrl_read_registry(setting_cookie_duration).to_int();
    return d > 0 ? uint32_t(d) : 0;
}

bool record_current(const app_session_record& r, uint32_t now)
{
    // A time later than now, as after the clock was set back, does not count, and testing it first
    // keeps the unsigned subtraction from wrapping. With a lifetime of 60, an age of 59 is current
    // and an age of 60 is not.
    return r.time <= now && now - r.time < record_lifetime();
}

std::vector<app_session_record> load_app_sessions()
{
    std::vector<app_session_record> out;
    const shared_string text = load_file(shared_string(app_sessions_file), true);
    if (text.empty())
        return out;
    const json_value list(text);
    for (const json_value& entry : list.array) {
        app_session_record r;
        r.hash = entry.get_string("hash");
        auto account = entry.object.find(std::string_view("account"));
        auto time = entry.object.find(std::string_view("time"));
        // A malformed entry is skipped alone and the others still load. Since remember_app_session
        // writes back only what was loaded, a skipped entry disappears from the file at the next
        // save.
        if (r.hash.length() != 64 || account == entry.object.end() || time == entry.object.end())
            continue;
        r.account = int32_t(account->second.number);
        // Converting a double outside the range of uint32_t is undefined, so such a time becomes
        // 0. The record then looks as if made in 1970, older than any usual lifetime.
        r.time = time->second.number >= 0 && time->second.number < 4294967296.0 ? uint32_t(time->second.number) : 0;
        out.push_back(r);
    }
    return out;
}

void save_app_sessions(const std::vector<app_session_record>& records)
{
    shared_string text("[");
    shared_string entry;
    bool first = true;
    for (const app_session_record& r : records) {
        // The first argument is empty for the first record and a comma for later ones, so no comma
        // trails. No records at all give "[]".
        format_text(entry, "%s{\"hash\":%j,\"account\":%d,\"time\":%u}", 4, format_arg_text(first ? "" : ","),
                    format_arg_string(r.hash), format_arg_int(r.account), format_arg_unsigned(r.time));
        text.append(entry);
        first = false;
    }
    text.append("]\n");
    save_file(text, shared_string(app_sessions_file), 0600);
}

} // namespace

// ---- web_session ----

shared_string web_session::get(const shared_string& name) const
{
    auto it = vars.find(name);
    return it == vars.end() ? shared_string() : it->second;
}

shared_string web_session::get(const char* name) const { return get(shared_string(name)); }

void web_session::set(const shared_string& name, const shared_string& value) { vars[name] = value; }

void web_session::set(const char* name, const shared_string& value) { vars[shared_string(name)] = value; }

bool is_system_admin_type(int32_t type) { return type == session_builtin_admin || type == session_system_admin; }

bool web_session::is_domain_admin(int32_t domain) const
{
    if (is_system_admin_type(type))
        return true;
    // Domain 0 is refused here, so a record whose "domain" variable reads as 0 does not match it.
    return type == session_domain_admin && domain != 0 && get("domain").to_int() == domain;
}

// ---- the map ----

web_session& find_or_create_session(const shared_string& id) { return session_map.try_emplace(id).first->second; }

void remove_session(const shared_string& id)
{
    web_session& s = find_or_create_session(id);
    // Read before the erase, because s refers into the map entry. An id without an entry gets a
    // blank one from the line above and loses it again at the end.
    const int32_t domain = s.get("domain").to_int();
    if (server_log_on(log_category_webserver, domain, 8)) {
        shared_string text;
        server_log(log_category_webserver, domain, 8,
                   format_text(text, "Remove http session %s", 1, format_arg_string(session_id_for_log(id))));
    }
    // The record's destruction cancels its timer.
    session_map.erase(id);
}

int32_t session_timeout_seconds()
{
    // Asked for at each call and not kept, so a changed setting counts from the next time a
    // session's timer is armed.
    const int32_t t = ctrl_read_registry(setting_session_timeout).to_int();
    return t > 0 ? t : default_session_timeout;
}

int32_t session_idle_seconds(const web_session& session)
{
    // With a time-out of 3600, a min_idle_seconds of 2592000 gives 2592000, while 0 or 600 gives
    // 3600.
    const int32_t t = session_timeout_seconds();
    return session.min_idle_seconds > t ? session.min_idle_seconds : t;
}

void queue_session_cookie(http_request& request, const shared_string& id, int32_t max_age)
{
    bool secure = request.tls;
    // The record has to be in the map under id before this call; otherwise the transport of the
    // current request alone decides about Secure. The flag is only ever switched on here, so a
    // later answer over plain HTTP does not take Secure away.
    const auto stored = session_map.find(id);
    if (stored != session_map.end()) {
        if (request.tls)
            stored->second.began_on_tls = true;
        secure = stored->second.began_on_tls;
    }
    // A login of a page of a site of allowed_origins, whose scripts use the
    // session from there: its requests carry the cookie too, which browsers
    // allow a Secure cookie only.
    const bool across_sites = secure && request_from_allowed_site(request);
    shared_string cookie, part;
    format_text(cookie, "session=%s; Path=/; SameSite=%s; HttpOnly", 2, format_arg_string(id),
                format_arg_text(across_sites ? "None" : "Lax"));
    // Without Max-Age the browser treats the cookie as one for its own session and does not keep
    // it for a set time.
    if (max_age > 0)
        cookie.append(format_text(part, "; Max-Age=%d", 1, format_arg_int(max_age)));
    if (secure)
        cookie.append("; Secure");
    request.set_cookies.push_back(cookie);
}

shared_string session_id_for_log(const shared_string& id)
{
    shared_string out = id.left(4);
    out.append("...");
    return out;
}

void session_for_registration(web_session& out, int32_t registration)
{
    // Starting from a fresh record drops whatever the caller's object held. The type becomes
    // session_none, so the result passes no administrator check.
    out = web_session();
    out.set("ipadr", tables::registrations.get(registration, "adr"));
}

void session_for_leg(web_session& out, int32_t leg)
{
    out = web_session();
    out.set("ipadr", tables::legs.get(leg, "source"));
}

// ---- app sessions ----

void remember_app_session(const shared_string& id, int32_t account)
{
    const uint32_t now = time_ms::now().seconds();
    const shared_string hash = id_hash(id);
    // The whole list is rebuilt without expired records and without an earlier record of the same
    // id, so an id stands in it once, with its latest account and time. This load, filter and save
    // must not run twice at once, or one of the new records is lost.
    std::vector<app_session_record> kept;
    for (const app_session_record& r : load_app_sessions())
        if (record_current(r, now) && !r.hash.equals(hash))
            kept.push_back(r);
    kept.push_back(app_session_record{hash, account, now});
    save_app_sessions(kept);
}

bool app_session_recorded(const shared_string& id, int32_t account)
{
    const uint32_t now = time_ms::now().seconds();
    const shared_string hash = id_hash(id);
    for (const app_session_record& r : load_app_sessions())
        if (r.account == account && record_current(r, now) && r.hash.equals(hash))
            return true;
    return false;
}

// ---- the request's session ----

web_session& http_request::get_session()
{
    auto it = session_map.find(session_id);
    if (it != session_map.end())
        return it->second;
    // Callers get a writable reference to this one object, so a type or variable written for one
    // request would show up in the next one without a session if it were not reset here.
    web_session& s = default_session();
    s.type = session_none;
    s.admin_row = 0;
    s.min_idle_seconds = 0;
    s.page.clear();
    s.vars.clear();
    s.last_parameters.clear();
    s.expiry_timer.clear();
    s.origin.clear();
    return s;
}

void http_request::set_session(const shared_string& id)
{
    // Even an id without an entry is kept, because restore_session later compares it with the
    // recorded app sessions. Only account and domain fall back to 0 then.
    session_id = id;
    auto it = session_map.find(id);
    if (it == session_map.end()) {
        account = 0;
        domain = 0;
        return;
    }
    static const shared_string id_name("id"), domain_name("domain");
    account = it->second.get(id_name).to_int();
    domain = it->second.get(domain_name).to_int();
}

namespace {

int32_t stored_type(const http_request& c)
{
    // Looks into the map directly and not through get_session, so the shared blank record is not
    // touched, and a type written into it never counts as a login.
    auto it = session_map.find(c.session_id);
    return it == session_map.end() ? session_none : it->second.type;
}

} // namespace

bool http_request::session_is_system_admin() const
{
    const int32_t t = stored_type(*this);
    return t == session_builtin_admin || t == session_system_admin;
}

bool http_request::session_is_admin() const
{
    const int32_t t = stored_type(*this);
    // This and session_logged_in compare ranges and depend on the numeric order of the types: 0 to
    // 2 are administrators, 3 is an account, 4 is no login. A new type has to fit that order.
    return t >= session_builtin_admin && t <= session_domain_admin;
}

bool http_request::session_logged_in() const
{
    const int32_t t = stored_type(*this);
    return t >= session_builtin_admin && t <= session_user;
}

void http_request::arm_session_timeout() { touch_session(session_id); }

void http_request::touch_session(const shared_string& id)
{
    auto it = session_map.find(session_id);
    if (it == session_map.end())
        return;
    web_session& s = it->second;
    // The full idle time starts again at each touch: with 3600 seconds, a request at minute 50
    // moves the end to minute 110.
    s.expiry_timer.callback(ctrl_timer_queue, ticks_from_seconds(session_idle_seconds(s)),
                            callback_argument(remove_session, id));
}

void http_request::create_session(web_session& session, const shared_string& id)
{
    shared_string language = session.get("lang");
    // The hook chooses from the languages setting and the session's own "lang"; while it is not
    // wired, that value stays as it was.
    if (web_dispatch.choose_web_language)
        language = web_dispatch.choose_web_language(ctrl_read_registry(setting_languages_web), language);
    session.set("lang", language);
    // A remembered login keeps its longer idle time from the start.
    session.expiry_timer.callback(ctrl_timer_queue, ticks_from_seconds(session_idle_seconds(session)),
                                  callback_argument(remove_session, id));
    // Without port; an IPv6 address in brackets.
    session.set("ipadr", ip_to_string(socket.remote_address().address, true));
    // Timer and variables are set before this copy, since later changes to the caller's object do
    // not reach the entry. An entry already under id is overwritten. set_session comes last
    // because it reads account and domain from the stored record.
    find_or_create_session(id) = session;
    set_session(id);
}

// Gives a client back the session it held before a restart, without a new login; true also when
// the session still exists. Each check can only refuse, the file of records is read last, and
// account and domain of the request change only after all checks have passed.
bool http_request::restore_session(const shared_string& target)
{
    if (has_session())
        return true;
    if (session_id.empty())
        return false;
    // Only the first word of the header counts, and it must match whole, version included.
    if (!header_value(*this, "User-Agent").field(0, ' ').equals("ZantroPhone/13"))
        return false;
    if (webserver_log_on(domain, 8))
        webserver_log(domain, 8, shared_string("Check if we should restore the session"));

    const int32_t timeout = session_timeout_seconds();
    // Adding half the frequency rounds to the nearest second. With a time-out of 3600, an uptime
    // of 3600.4 s counts as 3600 and passes, while 3600.5 s counts as 3601 and is refused.
    const int64_t uptime = (ticks_now() - program_start_ticks + counter_frequency / 2) / counter_frequency;
    if (uptime > timeout)
        return false;

    shared_string user_name, domain_name;
    if (web_dispatch.get_form_fields2)
        web_dispatch.get_form_fields2(query_of(target), "user", user_name, "domain", domain_name);
    const int32_t d = find_domain(domain_name);
    // The account is looked up only in a domain that was found; 0 or less means no match and ends
    // the attempt.
    const int32_t a = d > 0 ? find_account(d, user_name) : 0;
    if (a <= 0)
        return false;
    // Only while a call waits for a mobile app that was woken by a push.
    if (fcm_calls.empty())
        return false;
    account_contacts contacts;
    accounts_neighbours.get_account_contacts(a, contacts);
    // Kept in a local because the contacts must be released on both paths, before the possible
    // return.
    const bool has_push_token = !contacts.push_tokens.empty();
    accounts_neighbours.account_contacts_release(contacts);
    if (!has_push_token)
        return false;
    // Without credentials only an id that the REST login handed out to this
    // very account is taken back.
    if (!app_session_recorded(session_id, a))
        return false;

    domain = d;
    account = a;
    const address_port peer = socket.remote_address();
    const shared_string address = account_address(a);
    shared_string comment;
    // The prefix length covers the whole address, 128 bits for a 16-byte IPv6 address and 32 for
    // IPv4, so the entry is for this one peer.
    access_list_add_temporary(peer, peer.address.length() == 16 ? 128 : 32, true, access_http, timeout,
                              format_text(comment, "REST %s", 1, format_arg_string(address)));
    web_session prepared;
    prepared.type = session_user;
    // set_session reads "id" and "domain" back to bind the request, so these two must be present
    // before create_session.
    prepared.set("id", shared_string(a));
    prepared.set("login_id", shared_string(a));
    prepared.set("domain", shared_string(d));
    prepared.set("login_domain", shared_string(d));
    prepared.set("login_name", address);
    prepared.set("ip", ip_port_to_string(peer));
    // Called before the record is stored, so anything the hook writes into it is copied into the
    // map too.
    if (web_dispatch.login_statistics_update)
        web_dispatch.login_statistics_update(*this, prepared, true);
    accounts_neighbours.set_lastcall(a);
    // A copy, because create_session takes the id by reference and set_session assigns to
    // session_id while that reference is in use.
    const shared_string id = session_id;
    create_session(prepared, id);
    if (webserver_log_on(domain, 3)) {
        shared_string text;
        webserver_log(domain, 3,
                      format_text(text, "Restored session %s (%d < %d)", 3, format_arg_string(session_id_for_log(id)),
                                  format_arg_int64(uptime), format_arg_int(timeout)));
    }
    return true;
}

} // namespace pbx
