/*
 * Checks a login name and digest against four kinds of user and turns the first match into a
 * session. password_login tries them in a fixed order; a match fills in the session's type, ids
 * and login_name and hands it to finish_login, which does the steps common to them. When nothing
 * matches, the same function logs and counts the failure. password_reset writes the "web_recover"
 * setting that extension_login later reads, so the two must agree on its layout. Digests are
 * compared with ct_equals throughout.
 */
#include "rest/session/password_login.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "db/upgrade.h"
#include "net/access_list.h"
#include "net/address.h"
#include "rest/access.h"
#include "rest/neighbours.h"
#include "rest/session/login_statistics.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace pbx {

namespace {

const shared_string blanks(" \t\r\n");

shared_string admin_value(int32_t row, const char* column) { return tables::admins.get(row, shared_string(column)); }

// The "admins" row of that name and domain text whose stored password has
// the digest, from an allowed address; 0 when none.
int32_t admin_login_row(http_request& c, const shared_string& name, const shared_string& domain,
                        const shared_string& digest)
{
    // The domain is compared as text: an empty one selects system administrators, a decimal id the
    // administrators of that domain.
    const int32_t row = tables::admins.find2(shared_string("name"), name, shared_string("domain"), domain);
    if (row <= 0)
        return 0;
    const shared_string stored = admin_value(row, "password");
    // The stored password is hashed here because the client sends only the md5_hex of what was
    // typed. The test for empty matters: the empty string has a digest too, and a client could
    // send it.
    if (stored.empty() || !ct_equals(md5_hex(stored), digest))
        return 0;
    return client_address_in(c, admin_value(row, "adr")) ? row : 0;
}

// The extension's login by web password, signed link or temporary password.
bool extension_login(int32_t account, int32_t domain, const shared_string& user, const shared_string& login_name,
                     const shared_string& password, bool signed_link, const shared_string& nonce,
                     const shared_string& start, const shared_string& duration)
{
    const shared_string web_pass = get_account_setting(account, shared_string("web_pass"));
    // An empty web password (after a reset of the extension) never logs in.
    if (web_pass.empty())
        return false;
    if (signed_link) {
        // A link without a nonce is refused outright, and a link never falls through to the two
        // password checks below.
        if (nonce.empty())
            return false;
        // The signature is the md5_hex of login name, web password, nonce, start and duration
        // joined without separators. Whatever makes the links must use the same order and the same
        // spelling of the login name.
        shared_string material = login_name;
        material.append(web_pass);
        material.append(nonce);
        material.append(start);
        material.append(duration);
        // Both values are widened before they are added, so two 32-bit numbers can't wrap. The end
        // is in seconds and exclusive: start 1000 with duration 60 gives 1060, and the link works
        // up to second 1059.
        const uint64_t end = uint64_t(start.to_unsigned()) + uint64_t(duration.to_unsigned());
        return ct_equals(md5_hex(material), password) && uint64_t(time_ms::now().value / 1000u) < end;
    }
    if (ct_equals(md5_hex(web_pass), password))
        return true;
    // password_reset stores the temporary password and its expiry here, separated by one blank.
    // The normal web password is tried first and leaves this value untouched.
    const shared_string recover = get_account_setting(account, shared_string("web_recover"));
    const shared_string temporary = recover.field(0, ' ');
    if (temporary.empty() || !ct_equals(md5_hex(temporary), password))
        return false;
    const time_ms expiry = time_ms::parse(recover.field(1, ' '));
    if (!(time_ms::now() < expiry))
        return false;
    if (server_log_on(log_category_webserver, domain, 4)) {
        shared_string text;
        server_log(log_category_webserver, domain, 4,
                   format_text(text, "User %s logged in with temporary password", 1, format_arg_string(user)));
    }
    // Overwrites both the temporary password and its expiry, so a temporary password logs in only
    // once.
    set_account_setting(account, shared_string("web_recover"), shared_string("true"));
    return true;
}

} // namespace

void finish_login(http_request& c, web_session& s, const shared_string& comment_name, int32_t account)
{
    const address_port peer = c.socket.remote_address();
    shared_string comment;
    // The length passed with the peer is 8 times the address length plus 16, so 48 for a 4-byte
    // address and 144 for a 16-byte one. The entry lasts as long as the session time-out.
    access_list_add_temporary(peer, 8 * peer.address.length() + 16, true, access_http, session_timeout_seconds(),
                              format_text(comment, "REST %s", 1, format_arg_string(comment_name)));
    // Has to precede login_statistics_update, which expects login_name, login_domain and ip to be
    // in the session already. The caller sets the first two.
    s.set("ip", ip_port_to_string(peer));
    login_statistics_update(c, s, true);
    // Forgives failures by login_name, so password_login counts a failure under the same spelling
    // that the successful login puts into the session.
    report_login_success(c, s.get("login_name"));
    if (account > 0 && accounts_neighbours.set_lastcall)
        accounts_neighbours.set_lastcall(account);
    // The session is stored last, when its values are complete, and the cookie is queued with the
    // same id.
    const shared_string id = random_token(20);
    c.create_session(s, id);
    queue_session_cookie(c, id);
}

int32_t split_login_name(const shared_string& login_name, const shared_string& host, shared_string& user,
                         shared_string* as_typed)
{
    // With "Bob @Example.com" the user becomes "bob", as_typed "Bob" and the domain part
    // "example.com".
    user = login_name.field(0, '@').trim_set(blanks);
    // Copied before the lower-casing below, since administrator names are looked up in the case
    // they were typed in.
    if (as_typed)
        *as_typed = user;
    user = user.to_lower();
    shared_string domain_part = login_name.field(1, '@').trim_set(blanks).to_lower();
    if (domain_part.empty())
        domain_part = get_host_part(host);
    return find_domain(domain_part);
}

bool password_login(http_request& c, const shared_string& login_name, const shared_string& password,
                    const shared_string& host, bool signed_link, const shared_string& nonce,
                    const shared_string& start, const shared_string& duration)
{
    web_session s;
    const shared_string pw_user = ctrl_read_registry(setting_pw_user);

    // The main administrator; an empty pw_pass never matches.
    const shared_string pw_pass = ctrl_read_registry(setting_pw_pass);
    // Unlike the passwords in "admins", this setting is compared as it stands, without hashing, so
    // it has to hold the digest that the client sends.
    if (login_name.equals(pw_user) && !pw_pass.empty() && ct_equals(password, pw_pass) &&
        client_address_in(c, ctrl_read_registry(setting_pw_adr))) {
        s.type = session_builtin_admin;
        s.set("login_name", login_name);
        finish_login(c, s, login_name, 0);
        return true;
    }

    // A system administrator.
    if (const int32_t row = admin_login_row(c, login_name, shared_string(), password)) {
        s.type = session_system_admin;
        // The row is kept in the session because the type alone doesn't tell which system
        // administrator logged in.
        s.admin_row = row;
        s.set("login_name", login_name);
        finish_login(c, s, admin_value(row, "name"), 0);
        return true;
    }

    // Accounts are found by their lower-case aliases; administrators by
    // their names as written ("adminA").
    shared_string user, admin_name;
    // Without an "@" in the login name the domain comes from host, so a plain extension number can
    // log in on its domain's own host name.
    const int32_t domain = split_login_name(login_name, host, user, &admin_name);

    // An administrator of the domain.
    if (domain > 0) {
        if (const int32_t row = admin_login_row(c, admin_name, shared_string(domain), password)) {
            s.type = session_domain_admin;
            s.set("domain", shared_string(domain));
            s.set("login_domain", shared_string(domain));
            s.set("login_admin", admin_name);
            shared_string name;
            s.set("login_name", format_text(name, "[%s@%s]", 2, format_arg_string(admin_value(row, "name")),
                                            format_arg_string(domain_name(domain))));
            finish_login(c, s, admin_value(row, "name"), 0);
            return true;
        }
    }

    // The owner of an extension.
    const int32_t account = domain > 0 ? find_account(domain, user) : 0;
    // Accounts that are not extensions end up in the failure path below, even when the name
    // exists.
    if (account > 0 && is_extension(account) &&
        extension_login(account, domain, user, login_name, password, signed_link, nonce, start, duration)) {
        s.type = session_user;
        s.set("id", shared_string(account));
        s.set("login_id", shared_string(account));
        s.set("domain", shared_string(domain));
        s.set("login_domain", shared_string(domain));
        const shared_string address = account_address(account);
        s.set("login_name", address);
        finish_login(c, s, address, account);
        return true;
    }

    // Nobody: the failure is tagged with the domain only for the name of a
    // system administrator.
    int32_t failure_domain = 0;
    const bool system_admin_name =
        tables::admins.find2(shared_string("name"), login_name, shared_string("domain"), shared_string()) > 0;
    // For a system administrator's name without "@", domain is the one that host names, and the
    // failure is logged there. The main administrator's name stays at 0 even if "admins" has the
    // same name.
    if (!login_name.equals(pw_user) && system_admin_name)
        failure_domain = domain;
    if (server_log_on(log_category_webserver, failure_domain, 4)) {
        shared_string text;
        server_log(log_category_webserver, failure_domain, 4,
                   format_text(text, "Login failed for %s", 1, format_arg_string(login_name)));
    }
    // A name that somebody has counts under the one way of writing it, the
    // name that a login of that person forgives.
    shared_string counted;
    // The tests follow the order of the login attempts above. An extension reached through an
    // alias is counted under its account_address, and a name that matches nothing leaves counted
    // empty.
    if (login_name.equals(pw_user) || system_admin_name)
        counted = login_name;
    else if (domain > 0 && tables::admins.find2(shared_string("name"), admin_name, shared_string("domain"),
                                                shared_string(domain)) > 0)
        counted = format_text(counted, "[%s@%s]", 2, format_arg_string(admin_name),
                              format_arg_string(domain_name(domain)));
    else if (account > 0 && is_extension(account))
        counted = account_address(account);
    // The answer is held and the peer counted toward the blacklist, for an
    // unknown name as for a wrong password.
    report_login_failure(c, counted.empty() ? login_name : counted);
    // A row of the statistics only for a name that somebody has: what
    // strangers type stays out of the table (the access list counts it per
    // peer, in memory).
    if (counted.empty())
        return false;
    if (failure_domain > 0)
        s.set("login_domain", shared_string(failure_domain));
    // This session is never stored. It only carries the name, domain and address to
    // login_statistics_update and ends with the function.
    s.set("login_name", counted);
    s.set("ip", ip_port_to_string(c.socket.remote_address()));
    login_statistics_update(c, s, false);
    return false;
}

bool password_reset(const shared_string& address, const shared_string& host)
{
    // Read before anything else, so with resets switched off no lookup is made and no mail goes
    // out.
    const int64_t duration = ctrl_read_registry(setting_recovery_duration).to_int();
    if (duration < 1)
        return false;
    shared_string user = address.field(0, '@').trim_set(blanks).to_lower();
    shared_string domain_part = address.field(1, '@').trim_set(blanks).to_lower();
    if (domain_part.empty())
        domain_part = host;
    const int32_t domain = find_domain(domain_part);
    const int32_t account = domain > 0 ? find_account(domain, user) : 0;
    if (account <= 0)
        return false;
    const shared_string temporary = random_password();
    // The setting is in seconds and time_ms in milliseconds: a duration of 3600 adds 3600000.
    const time_ms expiry(time_ms::now().value + uint64_t(duration) * 1000u);
    // The mail comes before the store. If it can't be made, an earlier temporary password in
    // "web_recover" stays as it was.
    if (!rest_hooks.email_password_reset || !rest_hooks.email_password_reset(account, temporary))
        return false;
    // The layout is password, one blank, expiry text. extension_login takes it apart with field(0,
    // ' ') and field(1, ' '), so the password must not contain a blank.
    shared_string value = temporary;
    value.append(' ');
    value.append(expiry.to_text());
    return set_account_setting(account, shared_string("web_recover"), value);
}

} // namespace pbx
