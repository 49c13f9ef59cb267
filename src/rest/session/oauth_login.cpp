/*
 * Ends a Google sign-in once the token-information service has answered. oauth_login_callback
 * finds the waiting connection, parses the answer and offers its e-mail address first to
 * admin_login, then to account_login. Both look up their row, ask token_for_domain whether the
 * token fits that row's domain, and only then build a session, so a refused token leaves nothing
 * stored. On success the answer becomes the quoted session id; otherwise it stays false.
 */
#include "rest/session/oauth_login.h"

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/random.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "net/address.h"
#include "rest/access.h"
#include "rest/neighbours.h"
#include "rest/session/login_statistics.h"
#include "rest/session/password_login.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The token was issued for the domain's own sign-in application and its
// address is verified; an empty google_signin_id turns sign-in off.
bool token_for_domain(const json_value& token, int32_t domain)
{
    if (domain <= 0 || !tables::domains.exists(domain))
        return false;
    const shared_string audience = tables::domains.get(domain, shared_string("google_signin_id"));
    if (audience.empty() || !token.get_string("aud").equals(audience))
        return false;
    const auto verified = token.object.find(shared_string("email_verified"));
    if (verified == token.object.end())
        return false;
    // The flag is accepted as the text "true" or as a JSON boolean; another type or value counts
    // as not verified.
    return (verified->second.type == json_string && verified->second.string.equals("true")) ||
           (verified->second.type == json_boolean && verified->second.boolean);
}

shared_string quoted(const shared_string& value)
{
    shared_string out;
    return format_text(out, "%j", 1, format_arg_string(value));
}

// An administrator of a domain with that address, from an allowed address.
bool admin_login(http_request& c, const json_value& token, const shared_string& email, shared_string& answer)
{
    const int32_t row = tables::admins.find(shared_string("email"), email);
    // A client outside the row's "adr" list is refused before the token is looked at; the callback
    // then still tries the address as an account.
    if (row <= 0 || !client_address_in(c, tables::admins.get(row, shared_string("adr"))))
        return false;
    // System administrators (no domain) never sign in this way.
    const int32_t domain = tables::admins.get(row, shared_string("domain")).to_int();
    if (!token_for_domain(token, domain))
        return false;
    const shared_string name = tables::admins.get(row, shared_string("name"));
    web_session s;
    s.type = session_domain_admin;
    s.set("login_admin", name);
    s.set("domain", shared_string(domain));
    s.set("login_domain", shared_string(domain));
    shared_string login_name;
    s.set("login_name", format_text(login_name, "[%s@%s]", 2, format_arg_string(name),
                                    format_arg_string(domain_name(domain))));
    // Must come before the answer is built: it binds the session to the request, and c.session_id
    // holds the new id only from then on.
    finish_login(c, s, name, 0);
    answer = quoted(c.session_id);
    return true;
}

bool account_login(http_request& c, const json_value& token, const shared_string& email, shared_string& answer)
{
    // The hook may be unset; the account is then 0 and the sign-in is refused.
    const int32_t account = rest_hooks.email_address_account ? rest_hooks.email_address_account(email) : 0;
    if (account <= 0 || !tables::users.exists(account))
        return false;
    const int32_t domain = account_domain(account);
    if (!token_for_domain(token, domain))
        return false;
    web_session s;
    s.type = session_user;
    s.set("id", shared_string(account));
    s.set("login_id", shared_string(account));
    s.set("domain", shared_string(domain));
    s.set("login_domain", shared_string(domain));
    s.set("login_name", account_address(account));
    // finish_login is not used on this path, so the peer address, the last-use time, the session
    // and its cookie are handled here.
    s.set("ip", ip_port_to_string(c.socket.remote_address()));
    if (accounts_neighbours.set_lastcall)
        accounts_neighbours.set_lastcall(account);
    const shared_string id = random_token(20);
    c.create_session(s, id);
    queue_session_cookie(c, id);
    answer = quoted(id);
    return true;
}

} // namespace

void oauth_login_callback(const shared_string& context, const shared_string&, const shared_string&, int,
                          const shared_string& body, const header_list&)
{
    // The connection is looked up by id instead of being held by pointer, because it can close
    // while the request to the service is running.
    http_request* c = find_connection(context.to_int());
    if (!c)
        return;
    shared_string answer("false");
    const json_value token(body);
    const shared_string email = token.get_string("email");
    // account_login runs only when admin_login refused, so an address that belongs to both an
    // administrator and an account logs in as the administrator if the token fits that domain.
    if (!email.empty() && !admin_login(*c, token, email, answer))
        account_login(*c, token, email, answer);
    // A quoted id can't equal the bare word false, so the answers marked secret are exactly those
    // that carry a session id.
    c->answer_body_secret = !answer.equals("false");
    c->send_rest_response(200, shared_string("Ok"), shared_string("application/json"), answer);
}

} // namespace pbx
