/*
 * Answers three pages that act on behalf of an extension: one starts a call, one sets or clears
 * the state of an external call, one pages an audio file. The call and paging pages first try the
 * logged-in session and otherwise fall through to credentials in the request; the state page looks
 * only at request parameters. Each of the three clears the session once its answer is written, so
 * a handler must return right after answering.
 */
#include "web/action_pages.h"

#include <cstdlib>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/call_id.h"
#include "call/call_timers.h"
#include "call/neighbours.h"
#include "core/encoding.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "plat/clock.h"
#include "presence/dialog_state.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/request_origin.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace pbx {

namespace {

shared_string action_pages_var(const http_request& c, const char* name)
{
    const auto it = c.vars.find(shared_string(name));
    return it == c.vars.end() ? shared_string() : it->second;
}

shared_string action_pages_header_of(const http_request& c, const char* name)
{
    return c.headers.get_parameter(shared_string(name), ':', shared_string(" \t\r\n"));
}

// Reads leading decimal digits and ignores the rest: "60s" gives 60. A missing or non-numeric
// parameter gives 0, which the callers treat as expired or as not given. The copy supplies the
// terminating zero strtoll needs.
int64_t number_of(const shared_string& text)
{
    return std::strtoll(std::string(text.data(), size_t(text.length())).c_str(), nullptr, 10);
}

shared_string concat(std::initializer_list<shared_string> parts)
{
    shared_string out;
    for (const shared_string& p : parts)
        out.append(p);
    return out;
}

// While the hook is not assigned the number passes unchanged.
shared_string normalized(int32_t domain, const shared_string& number)
{
    return db_neighbours.normalize_phone_number ? db_neighbours.normalize_phone_number(domain, number) : number;
}

void serve_and_unbind(http_request& c, const char* page)
{
    c.serve_file(shared_string(page), shared_string(), 0, 0);
    c.set_session(shared_string());
}

void action_pages_refuse(http_request& c, const shared_string& user)
{
    // Credentials that were given and wrong are a failed login (counted
    // under the name, the answer held); without any the challenge counts.
    if (!request_credentials(c, user).empty() || !action_pages_var(c, "auth").empty())
        report_login_failure(c, user);
    const int at = user.find("@");
    c.send_unauthorized(at < 0 ? shared_string() : user.substr_from(at + 1), get_dos_score(c.host), false);
    c.set_session(shared_string());
}

// The account of a logged-in session, 0 when none.
int32_t session_account(http_request& c)
{
    if (!c.has_session())
        return 0;
    // The id is checked against the users table on each request, so a session whose account has
    // been deleted counts as none.
    const int32_t account = c.get_session().get("id").to_int();
    return account > 0 && tables::users.exists(account) ? account : 0;
}

// How a logged-in session's call request goes on: as the session's when
// one of this system's pages sent it. A page of another site may still
// send a link with credentials ("user" and its password or signature),
// which decide as they do without a session; without them the request is
// refused (403, answered).
enum class session_call { session, credentials, refused };

// The order matters: a request from an own page, or one not authenticated by the session cookie,
// acts as the session even when it also carries "user". Only a cookie request from elsewhere is
// asked for credentials.
session_call session_call_of(http_request& c)
{
    if (!authenticated_by_session_cookie(c, false) || request_from_own_page(c))
        return session_call::session;
    if (!action_pages_var(c, "user").empty())
        return session_call::credentials;
    // Called for the refusal it writes. The caller must return on "refused" without answering
    // again.
    session_request_may_act(c, false);
    c.set_session(shared_string());
    return session_call::refused;
}

// Starts the call under a fresh call id. The second form goes straight to the call control; the
// first goes through the web dispatch hook and does nothing while that is unset.
void dial(bool second, int32_t account, const shared_string& source, const shared_string& destination)
{
    if (second)
        call_control.click_to_dial2(make_call_id(), account, source, destination, shared_string());
    else if (web_dispatch.click_to_dial)
        web_dispatch.click_to_dial(make_call_id(), account, source, destination, shared_string());
}

// The credential text equals user ":" password, for a non-empty password.
bool credentials_match(const shared_string& credentials, const shared_string& user, const shared_string& password)
{
    // Without the test for an empty password, "40:" would open an extension 40 that has no
    // password set.
    return !password.empty() && ct_equals(credentials, concat({user, shared_string(":"), password}));
}

// Two attempts in sequence: the session's own account, then the account named by "user" with
// either a signed link or a password. Whatever passes neither ends in the refusal at the bottom.
void remote_call(http_request& c)
{
    if (const int32_t account = session_account(c)) {
        const shared_string destination = normalized(account_domain(account), action_pages_var(c, "dest"));
        // An empty destination skips the origin check and falls through to the credentials, where
        // it is turned down as well.
        const session_call how = destination.empty() ? session_call::credentials : session_call_of(c);
        if (how == session_call::refused)
            return;
        if (how == session_call::session) {
            const shared_string source =
                action_pages_var(c, "src").empty() ? account_name(account) : action_pages_var(c, "src");
            dial(true, account, source, destination);
            serve_and_unbind(c, "remote_call.htm");
            return;
        }
    }
    // From here on the session's account no longer counts; account, domain and source are worked
    // out again from "user".
    const shared_string user = action_pages_var(c, "user");
    const int32_t account = find_account_by_address(user);
    if (account <= 0 || !is_extension(account)) {
        action_pages_refuse(c, user);
        return;
    }
    const shared_string destination = normalized(account_domain(account), action_pages_var(c, "dest"));
    const shared_string source =
        action_pages_var(c, "src").empty() ? account_name(account) : action_pages_var(c, "src");
    const shared_string web_pass = get_account_setting(account, shared_string("web_pass"));
    if (action_pages_var(c, "extension").equals("true")) {
        // The signature covers user, web password, destination, time and duration, joined without
        // separators. The destination is hashed after normalization, so a signer has to use that
        // form of the number.
        const shared_string digest = md5_hex(
            concat({user, web_pass, destination, action_pages_var(c, "time"), action_pages_var(c, "duration")}));
        // Seconds of system time, the unit "time" and "duration" are compared in. With time 1000
        // and duration 60 the link works at 1059 and no longer at 1060; leaving both out gives 0
        // and fails.
        const int64_t now = int64_t(plat::system_time_ms() / 1000);
        const bool valid = !web_pass.empty() && ct_equals(action_pages_var(c, "auth"), digest) &&
                           !destination.empty() &&
                           now < number_of(action_pages_var(c, "time")) + number_of(action_pages_var(c, "duration"));
        if (valid) {
            dial(true, account, source, destination);
            serve_and_unbind(c, "remote_call.htm");
            return;
        }
    } else {
        const shared_string credentials = request_credentials(c, user);
        // Either the web password or the account's "password" setting will do here, while the
        // paging page takes the web password alone.
        const bool valid =
            (credentials_match(credentials, user, web_pass) ||
             credentials_match(credentials, user, get_account_setting(account, shared_string("password")))) &&
            !destination.empty();
        if (valid) {
            // Only this path lets the request choose the form of dialling; session calls and
            // signed links use the second form.
            dial(action_pages_var(c, "connect").equals("true"), account, source, destination);
            serve_and_unbind(c, "remote_call.htm");
            return;
        }
    }
    action_pages_refuse(c, user);
}

// Records the number an extension is talking to outside this system, with an expiry, or clears it
// when "number" is empty. The domain must be named; without it no account is looked up and the
// request is refused.
void call_state(http_request& c)
{
    const int32_t domain = action_pages_var(c, "domain").empty() ? 0 : find_domain(action_pages_var(c, "domain"));
    const int32_t account = domain > 0 ? find_account(domain, action_pages_var(c, "user")) : 0;
    bool valid = false;
    if (account > 0 && is_extension(account)) {
        const shared_string web_pass = get_account_setting(account, shared_string("web_pass"));
        const shared_string token = ctrl_read_registry(setting_presence_auth_token);
        // Either the extension's web password or the token from the settings is enough. Each must
        // be non-empty, since an unset one would equal a parameter that was left out.
        valid = (!web_pass.empty() && ct_equals(web_pass, action_pages_var(c, "password"))) ||
                (!token.empty() && ct_equals(token, action_pages_var(c, "token")));
    }
    if (!valid) {
        // Held before it is written, so that the refusal waits too.
        report_login_failure(c,
                             concat({action_pages_var(c, "user"), shared_string("@"), action_pages_var(c, "domain")}));
        c.send_error_page(shared_string("404 Not Found"),
                          shared_string("Please provide the parameters \"domain\", \"user\", \"password\". "
                                        "\"number\" and \"expires\" are optional"),
                          shared_string());
        c.set_session(shared_string());
        return;
    }
    // The extensions table is addressed by the user's "id" field, not by the account number.
    const int32_t row = tables::users.get(account, shared_string("id")).to_int();
    const shared_string number = action_pages_var(c, "number");
    // Stays empty when no number is given, so that both fields are cleared together.
    shared_string expiry;
    if (!number.empty()) {
        int64_t seconds = number_of(action_pages_var(c, "expires"));
        // A missing, zero or negative "expires" falls back to the domain's maximum call duration.
        if (seconds <= 0)
            seconds = get_max_call_duration(domain);
        // The expiry is kept in ticks, not clock time: expires=60 gives the current tick count
        // plus 60 times counter_frequency, written as hex.
        expiry = hex_of_8_bytes(uint64_t(ticks_now() + int64_t(seconds) * counter_frequency));
    }
    tables::extensions.set(row, shared_string("extcall"), number, true, true);
    tables::extensions.set(row, shared_string("extts"), expiry, true, true);
    // Comes after both writes, so the new state is worked out with number and expiry in place.
    calculate_dialog_state(account);
    c.send_response(200, shared_string("Ok"), shared_string(), shared_string());
    c.set_session(shared_string());
}

// The page of the requested file for the account; a file the account may
// not hear, or that is no page, is answered 403 (the paging log says why).
void play_for(http_request& c, int32_t account, int32_t domain, const shared_string& destination,
              const shared_string& file)
{
    if (call_neighbours.hoot_request(account, domain, destination, file, hoot_requester_file)) {
        serve_and_unbind(c, "playpage.wav");
        return;
    }
    c.send_error_page(shared_string("403 Forbidden"), shared_string("The file was not paged"), shared_string());
    c.set_session(shared_string());
}

// Follows the same sequence as remote_call, session first and credentials second, but needs a file
// besides the destination and knows no signed links.
void play_page(http_request& c)
{
    const shared_string file = action_pages_var(c, "file");
    if (const int32_t account = session_account(c)) {
        const int32_t domain = account_domain(account);
        const shared_string destination = normalized(domain, action_pages_var(c, "dest"));
        // With destination or file missing the session is passed over, and the credential part
        // refuses the request for the same reason.
        const session_call how =
            destination.empty() || file.empty() ? session_call::credentials : session_call_of(c);
        if (how == session_call::refused)
            return;
        if (how == session_call::session) {
            play_for(c, account, domain, destination, file);
            return;
        }
    }
    const shared_string user = action_pages_var(c, "user");
    const int32_t account = find_account_by_address(user);
    if (account > 0 && is_extension(account)) {
        const int32_t domain = account_domain(account);
        const shared_string destination = normalized(domain, action_pages_var(c, "dest"));
        const shared_string web_pass = get_account_setting(account, shared_string("web_pass"));
        if (credentials_match(request_credentials(c, user), user, web_pass) && !destination.empty() &&
            !file.empty()) {
            play_for(c, account, domain, destination, file);
            return;
        }
    }
    action_pages_refuse(c, user);
}

} // namespace

// Returns the credentials as "user:password" text. The Authorization header wins over the "auth"
// parameter; its second word, after the scheme, is base64-decoded, while "auth" is taken as
// written.
shared_string request_credentials(const http_request& c, const shared_string& user)
{
    const shared_string authorization = action_pages_header_of(c, "Authorization");
    shared_string text =
        authorization.empty() ? action_pages_var(c, "auth") : base64_decode(authorization.field(1, ' '));
    const int colon = text.find(":");
    const shared_string name = colon < 0 ? text : text.left(colon);
    const int at = user.find("@");
    if (name.find("@") < 0 && tables::domains.size() == 1 && at >= 0 && name.equals(user.left(at)))
        text = concat({user, shared_string(":"), colon < 0 ? shared_string() : text.substr_from(colon + 1)});
    return text;
}

void serve_action_page(http_request& c, const shared_string& page)
{
    if (page.equals("remote_call.htm"))
        remote_call(c);
    else if (page.equals("call_state.htm"))
        call_state(c);
    else if (page.equals("playpage.wav"))
        play_page(c);
    else
        c.send_error_page(shared_string("404 Not Found"), shared_string("File was not found"), shared_string());
}

} // namespace pbx
