/*
 * Serves the session resource: GET describes the session, POST and PUT carry out one named action,
 * DELETE logs out. act reads "name" and "value" from the body and passes them on; some actions
 * answer by themselves, the others return a flag that act turns into true or false. Logins go
 * through auth, a ticket or Google, and the Google one is answered later by oauth_login_callback.
 * A ticket is made by make_ticket for a system administrator and waits in login_tickets until
 * redeem_ticket uses it or its timer removes it. Choosing a domain or account changes the session,
 * not who logged in.
 */
#include "rest/session/session_resource.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "call/dialplan/languages.h"
#include "core/callback.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "net/address.h"
#include "net/listen_ports.h"
#include "net/web_client.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "rest/session/app_login.h"
#include "rest/session/oauth_login.h"
#include "rest/session/password_login.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace pbx {

// Allocated once and never freed, so no destructor runs on the map at process exit while timers or
// requests might still refer to it.
std::map<shared_string, login_ticket>& login_tickets = *new std::map<shared_string, login_ticket>;

shared_string oauth_token_host("oauth2.googleapis.com:443");

namespace {

constexpr int setting_http_tls_web = 109;
constexpr int setting_password_policy = 117;
constexpr int setting_allow_empty_passwords = 121;
constexpr int setting_app_store_link = 237;
constexpr int setting_app_store_link2 = 238;
constexpr int setting_cdav_scope = 302;
constexpr int setting_cdav_clientid = 303;
constexpr int setting_cdav_redirect = 305;
constexpr int setting_rec_default_enabled = 365;
constexpr int setting_mb_pinsize = 398;

// The contact sync's own OAuth application, used while cdav_scope is empty.
constexpr const char* builtin_cdav_scope = "https://www.googleapis.com/auth/carddav";
constexpr const char* builtin_cdav_clientid = "telmond-contacts.apps.googleusercontent.com";
constexpr const char* builtin_cdav_redirect = "urn:ietf:wg:oauth:2.0:oob";

void answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

// An answer that carries a session id or a ticket key: its log line hides it.
void secret_answer(http_request& c, const shared_string& body)
{
    c.answer_body_secret = true;
    answer(c, body);
}

shared_string session_quoted(const shared_string& value)
{
    shared_string out;
    return format_text(out, "%j", 1, format_arg_string(value));
}

// Gives an empty text for domain 0 or a domain that no longer exists, so describe can ask for any
// column without checking first. Read as a number, the empty text counts as 0.
shared_string session_domain_value(int32_t domain, const char* column)
{
    return domain > 0 && tables::domains.exists(domain) ? tables::domains.get(domain, shared_string(column))
                                                         : shared_string();
}

shared_string name_of_account(int32_t account)
{
    return account > 0 && tables::users.exists(account) ? account_name(account) : shared_string();
}

// Empty unless the setting is exactly "true"; the port is chosen by the client's address.
shared_string secure_port(http_request& c)
{
    if (!ctrl_read_registry(setting_http_tls_web).equals("true"))
        return shared_string();
    return shared_string(get_http_port(true, c.socket.remote_address().address));
}

shared_string host_language(const shared_string& host) { return get_domain_web_language(find_domain(host)); }

// Three cases: without a domain the answer is true, an empty "rec_enabled" falls back to the
// global default, and any other text counts as on only when it is "true".
bool recording_on(int32_t domain)
{
    if (domain <= 0 || !tables::domains.exists(domain))
        return true;
    const shared_string enabled = tables::domains.get(domain, shared_string("rec_enabled"));
    if (enabled.empty())
        return ctrl_read_registry(setting_rec_default_enabled).equals("true");
    return enabled.equals("true");
}

// Both kinds of system-wide administrator are reported as "admin"; the "superadmin" member of the
// answer tells them apart.
const char* type_name(int32_t type)
{
    switch (type) {
    case session_builtin_admin:
    case session_system_admin: return "admin";
    case session_domain_admin: return "domain";
    case session_user: return "user";
    default: return "";
    }
}

void describe(http_request& c, const shared_string& host)
{
    shared_string out;
    json_members m(out);
    // Searches the map directly, so a GET without a session creates none and gets only the few
    // members needed before login.
    const auto it = session_map.find(c.session_id);
    if (it == session_map.end()) {
        m.text("lang", host_language(host));
        m.text("secure", secure_port(c));
        m.text("app_store_link", ctrl_read_registry(setting_app_store_link));
        m.text("app_store_link2", ctrl_read_registry(setting_app_store_link2));
        m.close();
        answer(c, out);
        return;
    }
    web_session& s = it->second;
    // The language of the host is written into the session on the first GET, so later requests
    // keep it even if they arrive under another host name.
    if (s.get("lang").empty())
        s.set("lang", host_language(host));
    const int32_t login_domain = s.get("login_domain").to_int();
    // The PIN length follows the domain of the login, not the domain being worked on. A value of 0
    // or an empty one takes the global setting.
    int64_t pinlength = session_domain_value(login_domain, "mb_pinsize").to_int();
    if (pinlength == 0)
        pinlength = ctrl_read_registry(setting_mb_pinsize).to_int();
    // One test decides for scope, client id and redirect together, so configured values are never
    // mixed with built-in ones.
    const bool own_cdav = !ctrl_read_registry(setting_cdav_scope).empty();

    m.text("lang", s.get("lang"));
    m.text("secure", secure_port(c));
    m.text("type", shared_string(type_name(s.type)));
    m.text("version", shared_string("66.0"));
    m.boolean("superadmin", s.type == session_builtin_admin);
    m.text("password_policy", ctrl_read_registry(setting_password_policy));
    m.number("pinlength", pinlength);
    m.text("allow_empty_passwords", ctrl_read_registry(setting_allow_empty_passwords));
    m.text("code_rec", session_domain_value(c.domain, "code_rec"));
    m.boolean("edit", s.get("editmode").equals("true"));
    // The members starting with c describe the account and domain chosen at the moment, those with
    // l the ones that logged in. They differ after an administrator has switched.
    m.text("cuser", name_of_account(c.account));
    m.text("cdomain", session_domain_value(c.domain, "name"));
    m.text("luser", name_of_account(s.get("login_id").to_int()));
    m.text("ldomain", session_domain_value(login_domain, "name"));
    m.text("country", session_domain_value(c.domain, "country_code"));
    m.text("area", session_domain_value(c.domain, "area_code"));
    m.text("os", shared_string("Linux"));
    m.boolean("recording", recording_on(c.domain));
    m.boolean("standby", failover_standby());
    m.text("cdav_scope", own_cdav ? ctrl_read_registry(setting_cdav_scope) : shared_string(builtin_cdav_scope));
    m.text("cdav_clientid",
           own_cdav ? ctrl_read_registry(setting_cdav_clientid) : shared_string(builtin_cdav_clientid));
    m.text("cdav_redirect",
           own_cdav ? ctrl_read_registry(setting_cdav_redirect) : shared_string(builtin_cdav_redirect));
    m.text("crm_public", session_domain_value(c.domain, "crm_public"));
    m.text("google_client_id", session_domain_value(c.domain, "google_client_id"));
    m.number("duration", s.expiry_timer.remaining_seconds());
    m.close();
    answer(c, out);
}

void log_out(http_request& c)
{
    // The stored session has to go while the request still knows its id; set_session below clears
    // that id. Without a session the answer is the same, so logging out twice does no harm.
    if (!c.session_id.empty())
        session_map.erase(c.session_id);
    c.set_session(shared_string());
    answer(c, shared_string("{}"));
}

// The words of an "auth" value: split at every blank, empty pieces count.
std::vector<shared_string> words_of(const shared_string& value)
{
    std::vector<shared_string> out;
    int from = 0;
    // Runs one step past the end so that the last word is pushed as well. "a  b" gives "a", "" and
    // "b", and an empty value gives a single empty word.
    for (int i = 0; i <= value.length(); ++i) {
        if (i == value.length() || value.at(i) == ' ') {
            out.push_back(value.substr(from, i - from));
            from = i + 1;
        }
    }
    return out;
}

// The value is "name digest", or "name digest true nonce start duration" for a signed link. Fewer
// than two words are answered with false, while a failed login gets an empty string.
void auth(http_request& c, const json_value& body, const shared_string& value, const shared_string& host)
{
    const std::vector<shared_string> words = words_of(value);
    if (value.empty() || words.size() < 2) {
        answer(c, shared_string("false"));
        return;
    }
    const shared_string& name = words[0];
    const shared_string& password = words[1];
    // All six words must be there. With five, the extra ones are ignored and the login is tried as
    // an ordinary one.
    const bool link = words.size() > 5 && words[2].equals("true");
    const shared_string nonce = link ? words[3] : shared_string();
    const shared_string start = link ? words[4] : shared_string();
    const shared_string duration = link ? words[5] : shared_string();
    // A string member "session" in the body takes a different way: session_info_json gets that
    // value with the name and digest, and password_login isn't called.
    const auto session = body.object.find(shared_string("session"));
    if (body.type == json_object && session != body.object.end() && session->second.type == json_string) {
        secret_answer(c, session_info_json(c, session->second.string, name, password));
        return;
    }
    // Reached by a value that starts with a blank, such as " x", whose first word is empty. It is
    // answered like a failed login but not counted as one.
    if (name.empty()) {
        answer(c, shared_string("\"\""));
        return;
    }
    // The link mode depends on the nonce, so a link whose nonce is empty is tried as an ordinary
    // password login.
    if (password_login(c, name, password, host, !nonce.empty(), nonce, start, duration))
        secret_answer(c, session_quoted(c.session_id));
    else
        answer(c, shared_string("\"\""));
}

bool choose_account(http_request& c, web_session& s, const shared_string& value)
{
    // A domain administrator may choose accounts only while the request works in the session's own
    // domain; 0 never counts as a match.
    const bool allowed = s.type == session_builtin_admin || s.type == session_system_admin ||
                         (s.type == session_domain_admin && c.domain != 0 && s.get("domain").to_int() == c.domain);
    if (!allowed)
        return false;
    // An empty value drops the chosen account, which brings the administrator back to the domain
    // itself.
    if (value.empty()) {
        s.set("id", shared_string());
        return true;
    }
    // The name is searched in the request's current domain, so a system administrator has to
    // choose the domain first.
    const int32_t account = find_account(c.domain, value);
    if (account <= 0)
        return false;
    s.set("id", shared_string(account));
    return true;
}

bool choose_domain(http_request& c, web_session& s, const shared_string& value)
{
    if (s.type != session_builtin_admin && s.type != session_system_admin)
        return false;
    // An empty value leaves the domain. The account goes with it, since it belonged to that
    // domain.
    if (value.empty()) {
        s.set("domain", shared_string());
        s.set("id", shared_string());
        c.domain = 0;
        c.account = 0;
        return true;
    }
    const int32_t d = find_domain(value);
    // Choosing the domain that is already current is answered with false and keeps the chosen
    // account.
    if (d == 0 || d == s.get("domain").to_int())
        return false;
    // A domain whose "visible" is "false" can be entered by the main administrator only.
    if (tables::domains.get(d, shared_string("visible")).equals("false") && !is_main_admin(c, false))
        return false;
    // The session is changed for later requests and the request's own fields for the rest of this
    // one; both must stay in step. The account is cleared because its id belongs to the former
    // domain.
    s.set("domain", shared_string(d));
    s.set("id", shared_string());
    c.domain = d;
    c.account = 0;
    return true;
}

void make_ticket(http_request& c, const json_value& body)
{
    if (!is_system_admin(c)) {
        answer(c, shared_string("false"));
        return;
    }
    const int32_t d = find_domain(body.get_string("domain"));
    const shared_string username = body.get_string("username");
    const int32_t a = d > 0 ? find_account(d, username) : 0;
    const auto admin = body.object.find(shared_string("admin"));
    const auto user_member = body.object.find(shared_string("username"));
    // Remembers that a username was sent at all, so that an unknown one isn't mistaken for a
    // request for a domain ticket.
    const bool has_username = user_member != body.object.end() && user_member->second.type == json_string;
    const shared_string domain_text = d > 0 ? shared_string(d) : shared_string();

    login_ticket t;
    // The kinds are tested in this order: "admin" set to true wins over a username, then an
    // existing account, then a domain without a username. A known domain with an unknown username
    // ends in not found.
    if (body.type == json_object && admin != body.object.end() && admin->second.type == json_boolean && admin->second.boolean) {
        t.type = "admin";
        t.domain = domain_text;
        t.login_domain = domain_text;
        // Row 0 stands for the main administrator, and redeem_ticket relies on that. Anyone else
        // without a row is therefore refused below, or the ticket would become a main
        // administrator's session.
        t.maker_row = is_main_admin(c, false) ? 0 : system_admin_row(c);
        if (t.maker_row == 0 && !is_main_admin(c, false)) {
            answer(c, shared_string("false"));
            return;
        }
    } else if (a > 0) {
        t.type = "user";
        t.id = shared_string(a);
        t.login_id = t.id;
        t.domain = domain_text;
        t.login_domain = domain_text;
        t.name = account_address(a);
        if (accounts_neighbours.set_lastcall)
            accounts_neighbours.set_lastcall(a);
    } else if (!has_username && d > 0) {
        t.type = "domain";
        t.domain = domain_text;
        t.login_domain = domain_text;
    } else {
        send_not_found(c);
        return;
    }
    const shared_string key = random_token(20);
    // The timer is started on the entry in the map, not on the local t, which ends with this
    // function.
    login_ticket& stored = login_tickets[key] = t;
    // The callback gets the key instead of a pointer, so a ticket that was redeemed earlier is
    // simply not found any more.
    stored.timer.callback(ctrl_timer_queue, ticks_from_seconds(login_ticket_seconds),
                          callback_argument(login_ticket_expired, key));
    secret_answer(c, session_quoted(key));
}

void redeem_ticket(http_request& c, const shared_string& key)
{
    const auto it = login_tickets.find(key);
    if (key.empty() || it == login_tickets.end()) {
        answer(c, shared_string("false"));
        return;
    }
    // A reference into the map: everything needed must be copied into the session before the erase
    // below, after which t must not be used.
    const login_ticket& t = it->second;
    web_session s;
    if (t.type.equals("admin")) {
        s.type = t.maker_row ? session_system_admin : session_builtin_admin;
        s.admin_row = t.maker_row;
    } else {
        s.type = t.type.equals("domain") ? session_domain_admin : session_user;
    }
    s.set("id", t.id);
    s.set("domain", t.domain);
    s.set("login_id", t.login_id);
    s.set("login_domain", t.login_domain);
    // Erased before the session is made, so a key works only once.
    login_tickets.erase(it);

    const shared_string id = random_token(20);
    // As with the tickets, the timer belongs to the stored session, and its callback finds the
    // session by id. After session_timeout_seconds it is removed.
    web_session& stored = find_or_create_session(id) = s;
    stored.expiry_timer.callback(ctrl_timer_queue, ticks_from_seconds(session_timeout_seconds()),
                                 callback_argument(remove_session, id));
    queue_session_cookie(c, id);
    c.set_session(id);
    answer(c, shared_string("true"));
}

bool has_control_bytes(const shared_string& value)
{
    // The cast is needed because char may be signed: the byte 0xC3 of a UTF-8 text would otherwise
    // be negative and count as below 0x20.
    for (int i = 0; i < value.length(); ++i)
        if (uint8_t(value.at(i)) < 0x20 || uint8_t(value.at(i)) == 0x7f)
            return true;
    return false;
}

void google(http_request& c, const shared_string& token)
{
    // The token becomes part of the path of an outgoing request, where a line break or other
    // control byte has no place.
    if (token.empty() || has_control_bytes(token)) {
        answer(c, shared_string("false"));
        return;
    }
    // The connection's id travels as the context with which oauth_login_callback finds the waiting
    // request. When the request is taken, nothing is answered here.
    shared_string path;
    format_text(path, "/oauth2/v3/tokeninfo?id_token=%r", 1, format_arg_string(token));
    // A request the outbound client does not take (it has logged why) is
    // never called back: the client gets its false now.
    if (!webclient_request(0, shared_string(c.id), shared_string("https"), oauth_token_host, path,
                           shared_string("GET"), shared_string(), header_list(), oauth_login_callback, 5000, 5000, 1,
                           1, 1))
        answer(c, shared_string("false"));
}

void act(http_request& c, const shared_string& body_text, const shared_string& host)
{
    const json_value body(body_text);
    const shared_string name = body.get_string("name");
    const shared_string value = body.get_string("value");
    // Read before get_session, so that "id", "domain" and "lang" succeed only for a session that
    // existed when the request came in.
    const bool present = c.has_session();
    web_session& s = c.get_session();
    bool ok = false;
    // The branches that return have answered already or, for "google", leave that to the callback.
    // The others only set ok and share the one answer at the end, where an unknown name yields
    // false.
    if (name.equals("auth")) {
        auth(c, body, value, host);
        return;
    } else if (name.equals("session")) {
        redeem_ticket(c, value);
        return;
    } else if (name.equals("3rd")) {
        make_ticket(c, body);
        return;
    } else if (name.equals("delete")) {
        log_out(c);
        return;
    } else if (name.equals("google")) {
        google(c, value);
        return;
    } else if (name.equals("id")) {
        ok = present && choose_account(c, s, value);
    } else if (name.equals("domain")) {
        ok = present && choose_domain(c, s, value);
    } else if (name.equals("lang")) {
        if (present)
            s.set("lang", value);
        ok = present;
    } else if (name.equals("reset")) {
        // Needs no session, because it serves users who can't log in. False covers switched-off
        // resets, an unknown account and a failed mail alike.
        ok = password_reset(value, host);
    }
    answer(c, shared_string(ok ? "true" : "false"));
}

} // namespace

// Erasing by key does nothing when the ticket is already gone.
void login_ticket_expired(const shared_string& key) { login_tickets.erase(key); }

// The host is passed on because it can name the domain: it picks the language before login and
// completes login names without a domain part.
void rest_system_session(http_request& c, const shared_string& method, const shared_string& body,
                         const shared_string& host)
{
    if (method.equals("GET"))
        describe(c, host);
    else if (method.equals("POST") || method.equals("PUT"))
        act(c, body, host);
    else if (method.equals("DELETE"))
        log_out(c);
    else
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
}

} // namespace pbx
