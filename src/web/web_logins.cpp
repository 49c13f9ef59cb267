#include "web/web_logins.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/neighbours.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "net/address.h"
#include "web/connection_table.h"
#include "web/forms/dictionary.h"
#include "web/forms/form_dispatch.h"
#include "web/http_auth.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/recording_command.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

shared_string web_logins_var(const http_request& c, const char* name)
{
    const auto it = c.vars.find(shared_string(name));
    return it == c.vars.end() ? shared_string() : it->second;
}

shared_string peer_ip(const http_request& c) { return ip_to_string(c.socket.remote_address().address, false); }

bool address_in(http_request& c, const shared_string& list)
{
    if (web_dispatch.client_address_in)
        return web_dispatch.client_address_in(c, list);
    return list.trim_set(shared_string(" \t")).empty() || ip_in_network_list(c.socket.remote_address().address, list);
}

// The peer is trusted for session_timeout after a login.
void trust_peer(http_request& c, const char* format, const shared_string& who)
{
    const address_port peer = c.socket.remote_address();
    shared_string comment;
    format_text(comment, format, 1, format_arg_string(who));
    access_list_add_temporary(peer, peer.address.length() == 16 ? 144 : 48, true, access_http,
                              session_timeout_seconds(), comment);
}


void web_logins_log_line(http_request& c, int level, const char* format, const shared_string& a,
              const shared_string& b = shared_string(), const shared_string& d = shared_string())
{
    if (!webserver_log_on(c.domain, level))
        return;
    shared_string text;
    format_text(text, format, 3, format_arg_string(a), format_arg_string(b), format_arg_string(d));
    webserver_log(c.domain, level, text);
}

void serve(http_request& c, const char* page) { c.serve_file(shared_string(page), shared_string(), 0, 0); }

void record_login(http_request& c, web_session& s, bool success)
{
    if (web_dispatch.login_statistics_update)
        web_dispatch.login_statistics_update(c, s, success);
}

shared_string account_language(int32_t account, const shared_string& given)
{
    if (!given.empty())
        return given;
    if (web_dispatch.get_account_web_language)
        return web_dispatch.get_account_web_language(account);
    const shared_string language = ctrl_read_registry(setting_language_web);
    return language.empty() ? shared_string("en") : language;
}

shared_string domain_language(int32_t domain, const shared_string& given)
{
    if (!given.empty())
        return given;
    if (accounts_neighbours.get_domain_web_language)
        return accounts_neighbours.get_domain_web_language(domain);
    return ctrl_read_registry(setting_language_web);
}

// The languages a session may use: "lang" kept to the allowed list.
void allowed_language(web_session& s)
{
    if (web_dispatch.choose_web_language)
        s.set("lang", web_dispatch.choose_web_language(ctrl_read_registry(setting_languages_web), s.get("lang")));
}

shared_string admin_page(http_request& c, web_session& s, const shared_string& language, int32_t row)
{
    if (web_dispatch.admin_link)
        return web_dispatch.admin_link(c, s, language, row);
    s.type = row ? session_system_admin : session_builtin_admin;
    s.admin_row = row;
    s.set("lang", language.empty() ? shared_string("en") : language);
    return s.get("reg_link");
}

shared_string complete_address(const shared_string& name, const shared_string& host)
{
    if (web_dispatch.complete_login_address)
        return web_dispatch.complete_login_address(name, host);
    if (name.find("@") >= 0)
        return name;
    shared_string out;
    return format_text(out, "%s@%s", 2, format_arg_string(name), format_arg_string(host));
}

// "login_extension": the login name is a telephone number that finds the
// domain through its "+1" alias; the extension is the one given.
shared_string login_name_of_extension(const shared_string& name, const shared_string& extension)
{
    shared_string digits;
    for (int i = 0; i < name.length(); ++i)
        if (name.at(i) >= '0' && name.at(i) <= '9')
            digits.append(name.at(i));
    shared_string alias("+1");
    alias.append(digits);
    const int32_t row = tables::user_alias.find(shared_string("name"), alias);
    const int32_t account = row ? tables::user_alias.get(row, shared_string("user")).to_int() : 0;
    if (account <= 0 || !tables::users.exists(account) ||
        tables::users.get(account, shared_string("disabled")).equals("true"))
        return name;
    shared_string out;
    return format_text(out, "%s@%s", 2, format_arg_string(extension),
                       format_arg_string(domain_name(account_domain(account))));
}

// Moves the logged-in session to a new id, so that an id planted before
// the login does not share it, and queues its cookie.
void renew_session_id(http_request& c, const shared_string& old_id, bool remember)
{
    const shared_string id = random_token(20);
    auto it = session_map.find(old_id);
    web_session moved = it->second;
    session_map.erase(it);
    moved.expiry_timer.callback(ctrl_timer_queue, ticks_from_seconds(session_idle_seconds(moved)),
                                callback_argument(remove_session, id));
    find_or_create_session(id) = moved;
    c.session_id = id;
    queue_session_cookie(c, id, remember ? ctrl_read_registry(setting_cookie_duration).to_int() : 0);
}

bool is_local_target(const shared_string& target)
{
    if (target.empty() || target.at(0) == ' ' || (target.at(0) == '/' && target.at(1) == '/'))
        return false;
    for (int i = 0; i < target.length(); ++i) {
        const unsigned char b = static_cast<unsigned char>(target.at(i));
        if (b < 0x20 || b == 0x7F || b == '\\')
            return false;
    }
    // A scheme: a ':' before the path, query or fragment starts.
    for (int i = 0; i < target.length(); ++i) {
        const char b = target.at(i);
        if (b == '/' || b == '?' || b == '#')
            break;
        if (b == ':')
            return false;
    }
    return true;
}

shared_string web_logins_header_of(const http_request& c, const char* name)
{
    return c.headers.get_parameter(shared_string(name), ':', shared_string(" \t\r\n"));
}

// The page of the request line in the header block: the target without
// its leading '/' and its query; "welcome.htm" for the root.
shared_string page_of_request(const http_request& c)
{
    const int line_end = c.headers.find("\r\n");
    const shared_string line = line_end < 0 ? c.headers : c.headers.left(line_end);
    shared_string target = line.field(1, ' ');
    const int query = target.find("?");
    if (query >= 0)
        target = target.left(query);
    while (target.at(0) == '/')
        target = target.substr_from(1);
    return target.empty() ? shared_string("welcome.htm") : target;
}

void run_recording_command(int32_t account, const shared_string& command) { web_recording_command(account, command); }

} // namespace

void hold_failed_login(http_request& c)
{
    if (webserver_log_on(c.domain, 4)) {
        shared_string text;
        webserver_log(c.domain, 4,
                      format_text(text, "Failed login from %s, answer held for %d seconds", 2,
                                  format_arg_string(ip_to_string(c.socket.remote_address().address, true)),
                                  format_arg_int(login_failure_hold)));
    }
    c.slowdown(login_failure_hold);
    c.requests_held = true;
}

namespace {

// The name a failure is counted under and a success forgives: trimmed and
// in lower case, so that the spellings of one login meet.
shared_string counted_name(const shared_string& name) { return name.trim_set(shared_string(" \t\r\n")).to_lower(); }

} // namespace

void report_login_failure(http_request& c, const shared_string& name, const char* kind)
{
    // Every connection a login comes over is admitted by the HTTP list.
    access_list_report_failure(ticks_now(), c.socket.remote_address(), get_dos_score(c.host), access_http,
                               shared_string(kind), shared_string(), counted_name(name));
    c.login_failure_reported = true;
    hold_failed_login(c);
}

void report_login_success(http_request& c, const shared_string& name)
{
    access_list_report_success(c.socket.remote_address(), access_http, counted_name(name));
}

bool builtin_admin_password_ok(const shared_string& password)
{
    const shared_string stored = ctrl_read_registry(setting_pw_pass);
    return !stored.empty() && ct_equals(md5_hex(password), stored);
}

int32_t admin_row_of(const shared_string& name, const shared_string& domain, const shared_string& password,
                     int32_t& named_row)
{
    named_row = 0;
    for (int32_t row : tables::admins.list(shared_string("name"), name)) {
        if (!tables::admins.get(row, shared_string("domain")).equals(domain))
            continue;
        if (named_row == 0)
            named_row = row;
        const shared_string stored = tables::admins.get(row, shared_string("password"));
        if (!stored.empty() && ct_equals(stored, password))
            return row;
    }
    return 0;
}

shared_string safe_login_target(const shared_string& target, const char* default_page)
{
    return is_local_target(target) ? target : shared_string(default_page);
}

void login_form(http_request& c)
{
    const shared_string id = c.session_id;
    web_session& s = c.get_session();
    const shared_string password = web_logins_var(c, "login_password");
    shared_string name = web_logins_var(c, "login_account");
    const shared_string language = web_logins_var(c, "lang");
    const shared_string extension = web_logins_var(c, "login_extension");
    if (!extension.empty())
        name = login_name_of_extension(name, extension);
    if (!web_logins_var(c, "login").empty()) {
        // The typed password is not kept in the session: templates could
        // show it.
        s.set("login_account", name);
        for (const char* link : {"reg_link", "dom_link", "usr_link"}) {
            const shared_string target = web_logins_var(c, link);
            s.set(link, is_local_target(target) ? target : shared_string());
        }
    }
    s.set("reg_prefix", shared_string("reg_"));
    s.set("dom_prefix", shared_string("dom_"));
    s.set("usr_prefix", shared_string("usr_"));

    const shared_string ip = peer_ip(c);
    shared_string target;
    const char* default_page = "welcome.htm";
    bool done = false;
    bool failure_reported = false;
    if (builtin_admin_password_ok(password) && name.equals(ctrl_read_registry(setting_pw_user)) &&
        address_in(c, ctrl_read_registry(setting_pw_adr))) {
        target = admin_page(c, s, language, 0);
        web_logins_log_line(c, 0, "Administrator logged in from IP address %s, session %s", ip, session_id_for_log(id));
        s.set("ip", ip);
        done = true;
    }
    int32_t named = 0;
    if (!done && !name.empty()) {
        const int32_t row = admin_row_of(name, shared_string(), password, named);
        if (row && address_in(c, tables::admins.get(row, shared_string("adr")))) {
            target = admin_page(c, s, language, row);
            web_logins_log_line(c, 0, "Administrator %s logged in from %s (session=%s)", name, ip,
                                session_id_for_log(id));
            s.set("ip", ip);
            done = true;
        }
    }
    if (!done && !name.empty()) {
        const shared_string full = complete_address(name, c.host);
        const int at = full.find("@");
        const shared_string user_part = at < 0 ? full : full.left(at);
        const shared_string domain_part = at < 0 ? shared_string() : full.substr_from(at + 1);
        const int32_t domain = find_domain(domain_part);
        const int32_t row = domain ? admin_row_of(user_part, shared_string(domain), password, named) : 0;
        if (named) {
            // A domain administrator.
            const int32_t admin_domain = tables::admins.get(row ? row : named, shared_string("domain")).to_int();
            if (row && address_in(c, tables::admins.get(row, shared_string("adr")))) {
                if (tables::domains.exists(admin_domain)) {
                    trust_peer(c, "HTTP %s", user_part);
                    s.type = session_domain_admin;
                    s.set("lang", domain_language(admin_domain, language));
                    s.set("id", shared_string());
                    s.set("login_id", shared_string());
                    s.set("domain", shared_string(admin_domain));
                    s.set("login_domain", shared_string(admin_domain));
                    shared_string login_name;
                    s.set("login_name", format_text(login_name, "[%s@%s]", 2, format_arg_string(user_part),
                                                    format_arg_string(domain_name(admin_domain))));
                    s.set("ipadr", ip);
                    s.set("ip", ip);
                    c.account = 0;
                    c.domain = admin_domain;
                    allowed_language(s);
                    target = s.get("dom_link");
                    record_login(c, s, true);
                    done = true;
                } else {
                    s.set("wrong_password", shared_string("true"));
                    web_logins_log_line(c, 3, "Login attempt for %s on domain that does not exist", full);
                    report_login_failure(c, name);
                    failure_reported = true;
                }
            } else {
                s.set("wrong_password", shared_string("true"));
                web_logins_log_line(c, 3, "Login attempt with wrong password from IP address %s", ip);
                report_login_failure(c, name);
                failure_reported = true;
            }
        } else {
            const int32_t account = find_account(domain, user_part);
            if (account > 0 && is_extension(account)) {
                const shared_string web_pass = get_account_setting(account, shared_string("web_pass"));
                if (web_pass.empty() || !ct_equals(web_pass, password)) {
                    report_login_failure(c, name);
                    failure_reported = true;
                    s.set("login_domain", shared_string(domain));
                    s.set("login_name", account_address(account));
                    s.set("ipadr", ip);
                    record_login(c, s, false);
                } else {
                    trust_peer(c, "HTTP %s", account_address(account));
                    const shared_string account_text(account);
                    s.set("name", account_text);
                    s.set("id", account_text);
                    s.set("login_id", account_text);
                    s.set("user", account_text);
                    s.set("admin", shared_string());
                    s.set("domain", shared_string(domain));
                    s.set("login_domain", shared_string(domain));
                    s.set("login_name", account_address(account));
                    s.set("ipadr", ip);
                    s.set("lang", account_language(account, language));
                    allowed_language(s);
                    s.set("location", tables::users.get(account, shared_string("location")));
                    s.type = session_user;
                    c.account = account;
                    c.domain = domain;
                    target = shared_string("usr_index.htm");
                    if (accounts_neighbours.set_lastcall)
                        accounts_neighbours.set_lastcall(account);
                    record_login(c, s, true);
                    done = true;
                }
            }
        }
    }
    // A name that logged in nowhere: an unknown one, or a system or the
    // built-in administrator with a wrong password.
    if (!done && !failure_reported && !name.empty())
        report_login_failure(c, name);
    if (done)
        report_login_success(c, name);

    if (session_map.find(id) == session_map.end()) {
        web_logins_log_line(c, 5, "Session expired during waiting", shared_string());
    } else if (session_map.find(id)->second.type == session_none) {
        if (!name.empty())
            session_map.find(id)->second.set("wrong_password", shared_string("true"));
        serve(c, "welcome.htm");
    } else {
        const bool remember = web_logins_var(c, "login_cookie").equals("true");
        web_session& logged_in = session_map.find(id)->second;
        if (remember)
            logged_in.min_idle_seconds = ctrl_read_registry(setting_cookie_duration).to_int();
        renew_session_id(c, id, remember);
        c.redirect(safe_login_target(target, default_page), true);
    }
    c.set_session(shared_string());
}

bool admin_form_login(http_request& c)
{
    const shared_string username = web_logins_var(c, "username");
    int32_t named = 0;
    const int32_t row = admin_row_of(username, shared_string(), web_logins_var(c, "password"), named);
    const int32_t domain = find_domain(c.host);
    if (row == 0) {
        // A guess (not a logged-in session's form that names an
        // administrator): the request goes on to the ordinary pages and is
        // answered after the hold.
        if (!c.session_logged_in())
            report_login_failure(c, username);
        return false;
    }
    if (domain == 0 || !address_in(c, tables::admins.get(row, shared_string("adr"))))
        return false;
    trust_peer(c, "HTTP %s", username);
    report_login_success(c, username);
    const shared_string user = web_logins_var(c, "user");
    const int32_t account = user.empty() ? 0 : find_account(domain, user);

    web_session prepared;
    const shared_string id = random_token(20);
    c.session_id = id;
    const shared_string page = web_logins_var(c, "page");
    prepared.set("reg_link", page);
    const shared_string language = web_logins_var(c, "lang");
    admin_page(c, prepared, language.empty() ? shared_string("en") : language, row);
    const shared_string account_text = account > 0 ? shared_string(account) : shared_string();
    prepared.set("id", account_text);
    prepared.set("login_id", account_text);
    prepared.set("domain", shared_string(domain));
    prepared.set("login_domain", shared_string(domain));
    shared_string login_name;
    prepared.set("login_name", format_text(login_name, "[%s@%s]", 2, format_arg_string(username),
                                           format_arg_string(domain_name(domain))));
    prepared.set("ipadr", peer_ip(c));
    prepared.set("ip", ip_port_to_string(c.socket.remote_address()));
    c.create_session(prepared, id);
    c.account = 0;
    c.domain = domain;
    record_login(c, session_map.find(id)->second, true);
    queue_session_cookie(c, id);
    const shared_string if_modified_since = web_logins_header_of(c, "If-Modified-Since");
    c.vars.clear();
    c.serve_file(page, if_modified_since, 0, 0);
    return true;
}

void basic_login(http_request& c)
{
    shared_string authorization = web_logins_header_of(c, "Authorization");
    if (authorization.empty() && !web_logins_var(c, "authorization").empty()) {
        authorization = shared_string("Basic ");
        authorization.append(web_logins_var(c, "authorization"));
    }
    int32_t account = 0;
    int32_t domain = 0;
    bool device = false;
    http_credential credential = http_credential::none;
    if (authorization.empty() || !c.check_digest(c.headers, authorization, account, domain, device, &credential)) {
        c.send_unauthorized(ctrl_read_registry(setting_app_product), get_dos_score(c.host), false);
        return;
    }
    const shared_string id = random_token(20);
    c.set_session(id);
    if (accounts_neighbours.set_lastcall)
        accounts_neighbours.set_lastcall(account);

    web_session& s = find_or_create_session(id);
    s.type = session_user;
    s.set("lang", account_language(account, shared_string()));
    s.set("id", shared_string(account));
    s.set("login_id", shared_string(account));
    s.set("domain", shared_string(domain));
    s.set("login_domain", shared_string(domain));
    s.set("login_name", account_address(account));
    s.set("ipadr", peer_ip(c));
    allowed_language(s);
    c.account = account;
    c.domain = domain;
    const shared_string page = page_of_request(c);
    s.set("filename", page);
    s.set("host", c.host);
    s.set("http_host", web_logins_header_of(c, "Host"));
    s.set("scheme", shared_string(c.tls ? "https" : "http"));
    s.set("user", shared_string(account));
    s.last_parameters = c.vars;

    // Only a user's own web password may change settings, and only those a
    // user may write.
    const shared_string name = web_logins_var(c, "name");
    if (!name.empty()) {
        const shared_string value = web_logins_var(c, "value");
        const bool allowed = credential == http_credential::web_password && web_dispatch.user_setting_allowed &&
                             web_dispatch.user_setting_allowed(domain, account, name, value);
        if (allowed) {
            shared_string text;
            add_audit_log(account, s, format_text(text, "Set parameter %s to %s", 2, format_arg_string(name),
                                                  format_arg_string(value)));
            set_account_setting(account, name, value);
        } else {
            web_logins_log_line(c, 3, "Basic login: setting %s refused for %s", name, account_address(account));
        }
    }
    const shared_string rec = web_logins_var(c, "rec");
    if (!rec.empty())
        run_recording_command(account, rec);
    c.serve_file(page, shared_string(), 0, 0);
    session_map.erase(id);
    c.set_session(shared_string());
}

void file_request_with_credentials(http_request& c)
{
    const shared_string pw_user = ctrl_read_registry(setting_pw_user);
    const shared_string file = web_logins_var(c, "file");
    const bool credentials_ok = !pw_user.empty() && web_logins_var(c, "user").equals(pw_user) &&
                                builtin_admin_password_ok(web_logins_var(c, "pass"));
    // The right password from outside pw_adr fails like a wrong one, so
    // that the answer tells nothing about the password.
    const bool admitted = credentials_ok && address_in(c, ctrl_read_registry(setting_pw_adr));
    if (!admitted && (!web_logins_var(c, "user").empty() || !web_logins_var(c, "pass").empty()))
        report_login_failure(c, web_logins_var(c, "user"));
    if (!admitted || file.empty()) {
        c.send_error_page(shared_string("404 Not Found"),
                          shared_string("Please use parameters \"user\", \"pass\" and \"file\" to provide "
                                        "credentals and to specify which file to fetch"),
                          shared_string());
        return;
    }
    trust_peer(c, "HTTP %s", shared_string("post.htm"));
    report_login_success(c, pw_user);
    web_session prepared;
    prepared.type = session_builtin_admin;
    prepared.set("lang", ctrl_read_registry(setting_language_web));
    prepared.set("type", shared_string("admin"));
    prepared.set("ip", peer_ip(c));
    const shared_string domain_text = web_logins_var(c, "domain");
    const int32_t domain = domain_text.empty() ? 0 : find_domain(domain_text);
    int32_t account = 0;
    if (domain > 0 && tables::domains.exists(domain)) {
        prepared.set("domain", shared_string(domain));
        prepared.set("login_domain", shared_string(domain));
        shared_string login_name;
        prepared.set("login_name", format_text(login_name, "[%s]", 1, format_arg_string(pw_user)));
        const shared_string account_name_text = web_logins_var(c, "account");
        account = account_name_text.empty() ? 0 : find_account(domain, account_name_text);
        if (account > 0) {
            prepared.set("id", shared_string(account));
            prepared.set("login_id", shared_string(account));
            prepared.set("name", shared_string(account));
        }
    }
    allowed_language(prepared);
    const shared_string id = random_token(20);
    c.set_session(id);
    find_or_create_session(id) = prepared;
    c.set_session(id);
    post_file(c, file);
    session_map.erase(id);
    c.set_session(shared_string());
}

} // namespace pbx
