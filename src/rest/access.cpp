#include "rest/access.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/acd/acd.h"
#include "core/encoding.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The setting "trunk_dom_admin": whether domain administrators may work on
// their domain's trunks (only exactly "false" says no).
constexpr int trunk_dom_admin_setting = 205;

// Basic credentials of the Authorization header. The scheme word is not
// looked at: the second blank-separated field is Base64 of "user:password";
// the user is the first field at ":" (leading colons skipped), the password
// everything behind it and the colons that follow it. Anything malformed
// gives texts that match nobody.
struct credentials {
    shared_string user;
    shared_string password;
};

shared_string authorization_of(const http_request& c)
{
    return c.headers.get_parameter(shared_string("Authorization"), ':', shared_string(" \t\r\n"));
}

credentials credentials_of(const shared_string& authorization)
{
    const shared_string decoded = base64_decode(authorization.field(1, ' '));
    credentials out;
    out.user = decoded.field(0, ':');
    out.password = decoded.rest(1, ':');
    return out;
}

bool web_password_is(int32_t account, const shared_string& password)
{
    const shared_string stored = get_account_setting(account, shared_string("web_pass"));
    return !stored.empty() && ct_equals(stored, password);
}

// pw_user with the password of pw_pass from an address of pw_adr. An empty
// password, like an empty pw_pass, never passes.
bool main_admin_test(http_request& c, const credentials& who)
{
    return !who.password.empty() && who.user.equals(ctrl_read_registry(setting_pw_user)) &&
           builtin_admin_password_ok(who.password) && client_address_in(c, ctrl_read_registry(setting_pw_adr));
}

// The first "admins" row of the name in the domain (empty: the system
// administrators) with that password decides through its address list.
bool admin_row_test(http_request& c, const credentials& who, const shared_string& domain)
{
    int32_t named = 0;
    const int32_t row = admin_row_of(who.user, domain, who.password, named);
    return row != 0 && client_address_in(c, tables::admins.get(row, shared_string("adr")));
}

// Whether the credentials prove anybody: the main administrator, a row of
// "admins" (of any domain), each from an address its list allows, an account
// of any domain whose alias is the user name and whose web password it is,
// or a phone's credentials that the web server takes. The first look of a request decides for
// all its tests; credentials that prove nobody are a failed login, counted
// once and answered after the hold, whatever the resource. An unknown name
// and a wrong password take the same way and answer the same.
bool credentials_prove_somebody(http_request& c, const shared_string& authorization, const credentials& who)
{
    if (c.basic_verdict != 0 && c.basic_checked.equals(authorization))
        return c.basic_verdict > 0;
    bool known = main_admin_test(c, who);
    for (int32_t row : tables::admins.list(shared_string("name"), who.user)) {
        if (known)
            break;
        const shared_string stored = tables::admins.get(row, shared_string("password"));
        known = !stored.empty() && ct_equals(stored, who.password) &&
                client_address_in(c, tables::admins.get(row, shared_string("adr")));
    }
    for (int32_t alias : tables::user_alias.list(shared_string("name"), who.user.to_lower())) {
        if (known)
            break;
        known = web_password_is(tables::user_alias.get(alias, shared_string("user")).to_int(), who.password);
    }
    // The credentials the web server takes from phones: a device's MAC
    // address with its password, an extension with its domain's
    // provisioning password.
    if (!known) {
        const int32_t device = tables::macs.find(shared_string("adr"), who.user.to_upper());
        const shared_string stored = device > 0 ? tables::macs.get(device, shared_string("pass")) : shared_string();
        known = !stored.empty() && ct_equals(stored, who.password);
    }
    for (int32_t alias : tables::user_alias.list(shared_string("name"), who.user.to_lower())) {
        if (known)
            break;
        const int32_t domain = account_domain(tables::user_alias.get(alias, shared_string("user")).to_int());
        const shared_string stored = domain > 0 ? tables::domains.get(domain, shared_string("prov_pass"))
                                                : shared_string();
        known = !stored.empty() && ct_equals(stored, who.password);
    }
    c.basic_checked = authorization;
    c.basic_verdict = known ? 1 : -1;
    if (!known)
        report_login_failure(c, who.user);
    return known;
}

bool system_admin_test(http_request& c, const credentials& who)
{
    return main_admin_test(c, who) || admin_row_test(c, who, shared_string());
}

bool domain_admin_test(http_request& c, const credentials& who, int32_t domain)
{
    return system_admin_test(c, who) || admin_row_test(c, who, shared_string(domain));
}

bool session_domain_is(const web_session& s, int32_t domain)
{
    return domain != 0 && s.get("domain").to_int() == domain;
}

bool manages(int32_t account, int32_t group)
{
    return account > 0 && acd_is_manager(account, group);
}

const shared_string& ipv4_loopback()
{
    static const shared_string bytes("\x7f\x00\x00\x01", 4);
    return bytes;
}

const shared_string& ipv6_loopback()
{
    static const shared_string bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    return bytes;
}

bool names_localhost(const shared_string& list)
{
    for (int i = 0;; ++i) {
        const shared_string entry = list.field(i, ' ');
        if (entry.empty())
            return false;
        if (entry.equals_nocase(shared_string("localhost")))
            return true;
    }
}

} // namespace

bool client_address_in(http_request& request, const shared_string& list)
{
    if (list.trim_set(shared_string(" \t")).empty())
        return true;
    const shared_string remote = request.socket.remote_address().address;
    if (remote.equals(ipv4_loopback()))
        return true;
    if (remote.equals(ipv6_loopback()) && names_localhost(list))
        return true;
    return ip_in_network_list(remote, list);
}

bool is_system_admin(http_request& request)
{
    const shared_string authorization = authorization_of(request);
    if (authorization.empty()) {
        const int32_t type = request.get_session().type;
        return type == session_builtin_admin || type == session_system_admin;
    }
    const credentials who = credentials_of(authorization);
    return credentials_prove_somebody(request, authorization, who) && system_admin_test(request, who);
}

int32_t system_admin_row(http_request& request)
{
    const shared_string authorization = authorization_of(request);
    if (authorization.empty()) {
        const web_session& s = request.get_session();
        return s.type == session_system_admin ? s.admin_row : 0;
    }
    const credentials who = credentials_of(authorization);
    if (!credentials_prove_somebody(request, authorization, who) || main_admin_test(request, who))
        return 0;
    int32_t named = 0;
    const int32_t row = admin_row_of(who.user, shared_string(), who.password, named);
    return row != 0 && client_address_in(request, tables::admins.get(row, shared_string("adr"))) ? row : 0;
}

bool is_main_admin(http_request& request, bool require_password)
{
    if (require_password && ctrl_read_registry(setting_pw_pass).empty())
        return false;
    const shared_string authorization = authorization_of(request);
    if (authorization.empty())
        return request.get_session().type == session_builtin_admin;
    const credentials who = credentials_of(authorization);
    return credentials_prove_somebody(request, authorization, who) && main_admin_test(request, who);
}

bool is_domain_admin(http_request& request, int32_t domain)
{
    const shared_string authorization = authorization_of(request);
    if (authorization.empty()) {
        const web_session& s = request.get_session();
        if (s.type == session_builtin_admin || s.type == session_system_admin)
            return true;
        return s.type == session_domain_admin && session_domain_is(s, domain);
    }
    const credentials who = credentials_of(authorization);
    return credentials_prove_somebody(request, authorization, who) && domain_admin_test(request, who, domain);
}

bool is_user(http_request& request, int32_t account)
{
    const int32_t domain = account_domain(account);
    const shared_string authorization = authorization_of(request);
    if (authorization.empty()) {
        const web_session& s = request.get_session();
        if (s.type == session_builtin_admin || s.type == session_system_admin)
            return true;
        if (s.type == session_domain_admin && session_domain_is(s, domain))
            return true;
        if (s.type == session_user && account > 0 && request.account == account)
            return true;
        return is_acd(account) && account_domain(request.account) == domain && manages(request.account, account);
    }

    const credentials who = credentials_of(authorization);
    if (!credentials_prove_somebody(request, authorization, who))
        return false;
    if (domain_admin_test(request, who, domain))
        return true;
    const int32_t named = find_account(domain, who.user);
    if (is_extension(account))
        return named == account && web_password_is(account, who.password);
    if (is_acd(account))
        return named > 0 && account_domain(named) == domain && manages(named, account) &&
               web_password_is(named, who.password);
    return false;
}

bool is_acd_member(http_request& request, int32_t account, int32_t group)
{
    if (!is_user(request, account))
        return false;
    const int32_t domain = account_domain(account);
    if (domain != account_domain(group))
        return false;
    if (account > 0) {
        const resultset agents = acd_parse_agents(domain, get_account_setting(group, shared_string("all_agents")));
        if (agents.find(account) != agents.end())
            return true;
    }
    return manages(account, group);
}

bool may_edit_trunks(http_request& request, int32_t domain)
{
    const bool allowed = ctrl_read_registry(trunk_dom_admin_setting).equals("false") ? is_system_admin(request)
                                                                                      : is_domain_admin(request, domain);
    if (!allowed)
        send_permission_denied(request);
    return allowed;
}

} // namespace pbx
