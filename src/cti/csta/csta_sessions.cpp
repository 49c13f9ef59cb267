/*
 * Opens, prolongs and ends the CSTA sessions of clients. A start request is checked either against
 * the web password of an account or against the CSTA login of the domain, and then gets a new
 * entry in session_map that is tied to the connection through its session id and the "tcp_socket"
 * field. Reset and stop find a session by the id the client sends, and may_act_on decides whether
 * it is within reach. That decision rests on the "domain" and "tcp_socket" fields, so the start
 * must set both.
 */
#include "cti/csta/csta_sessions.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "core/random.h"
#include "core/text_utils.h"
#include "crypto/hmac.h"
#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_transport.h"
#include "db/schema.h"
#include "web/http_request.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Holds the values as the client sent them. User name and domain change at most once, when a name
// such as "40@office" is split because no domain came with it.
struct login_request {
    shared_string application_id;
    shared_string user_name;
    shared_string password;
    shared_string domain;
    shared_string duration;
    // Set when the element is present, even if its text is empty.
    bool duration_given = false;
};

// Writes only the fields whose elements are present, so values read earlier stay as they are.
void read_login_info(const shared_string& content, login_request& out)
{
    for (const csta_child& child : csta_children(content)) {
        if (child.name.equals("username"))
            out.user_name = csta_value(child);
        else if (child.name.equals("password"))
            out.password = csta_value(child);
        else if (child.name.equals("domain"))
            out.domain = csta_value(child);
    }
}

// The login data sits two levels further down, in sessionLoginInfo within applicationSpecificInfo;
// the application id is a direct child.
void read_application_info(const shared_string& content, login_request& out)
{
    for (const csta_child& child : csta_children(content)) {
        if (child.name.equals("applicationid")) {
            out.application_id = csta_value(child);
        } else if (child.name.equals("applicationspecificinfo")) {
            for (const csta_child& inner : csta_children(child.content))
                if (inner.name.equals("sessionlogininfo"))
                    read_login_info(inner.content, out);
        }
    }
}

// Every refused login answers the same error, after the hold of a failed
// login, with the source counted toward the blacklist under the name tried.
void fail_login(csta_request& request, const login_request& login)
{
    report_login_failure(request.connection,
                         shared_string::concat(shared_string::concat(login.user_name, shared_string("@")),
                                               login.domain),
                         "CSTA");
    request.answer = csta_error_answer(request.header, "serverResourcesBusy");
}

// The format must hold exactly two %s, first the user and then the domain. This line is where the
// reason of a refusal can be told apart, since the client gets the same error each time.
void log_failure(int32_t domain, const char* format, const shared_string& user, const shared_string& domain_name)
{
    if (csta_log_on(domain, 5)) {
        shared_string line;
        csta_log(domain, 5, format_text(line, format, 2, format_arg_string(user), format_arg_string(domain_name)));
    }
}

// Whether the request may act on the session: the connection's own, or a
// CSTA session of the requester's domain. Other domains' sessions and the
// web logins are out of reach.
bool may_act_on(const csta_request& request, const shared_string& id, const web_session& session)
{
    // The connection's own session passes without a look at its domain, so a client can still
    // reach it if the request has none.
    if (id.equals(request.connection.session_id))
        return true;
    // A filled "tcp_socket" marks a session opened over CSTA and rules out the web logins. The
    // test for a domain above 0 matters because a session without a domain could read as 0 and
    // would then match a request that has none.
    return !session.get("tcp_socket").empty() && request.domain > 0 &&
           session.get("domain").to_int() == request.domain;
}

} // namespace

// Each check that fails answers and returns before the session part is reached, so a refused login
// does not replace the session the connection already has.
void csta_start_application_session(csta_request& request)
{
    http_request& c = request.connection;
    login_request login;
    for (const csta_child& child : csta_children(request.content)) {
        // The application id is accepted both inside applicationInfo and beside it; if both are
        // present, the later one in the message counts.
        if (child.name.equals("applicationinfo")) {
            read_application_info(child.content, login);
        } else if (child.name.equals("applicationid")) {
            login.application_id = csta_value(child);
        } else if (child.name.equals("requestedsessionduration")) {
            login.duration = csta_value(child);
            login.duration_given = true;
        }
    }
    // Only a missing domain makes the user name be split: "40@office" becomes user "40" and domain
    // "office". With a domain element present, an "@" stays part of the user name.
    if (login.domain.empty()) {
        const int at = login.user_name.find("@");
        if (at >= 0) {
            // The domain has to be cut out first, because the next statement shortens the string
            // it is taken from.
            login.domain = login.user_name.substr_from(at + 1);
            login.user_name = login.user_name.left(at);
        }
    }
    const int32_t domain = find_domain(login.domain);
    // Written before any check, so refused attempts are logged as well. The password is left out
    // of the line.
    if (csta_log_on(domain, 8)) {
        shared_string line;
        csta_log(domain, 8,
                 format_text(line, "StartApplicationSession Request from %s@%s, App id=%s, invoke id=%s, timeout=%s",
                             5, format_arg_string(login.user_name), format_arg_string(login.domain),
                             format_arg_string(login.application_id), format_arg_string(request.header.substr(4, 4)),
                             format_arg_string(login.duration)));
    }
    if (domain <= 0) {
        fail_login(request, login);
        return;
    }
    const shared_string domain_name = tables::domains.get(domain, shared_string("name"));
    const int32_t account = find_account(domain, login.user_name);
    // A name that belongs to an account is checked against that account alone. A wrong password
    // does not fall through to the domain login, even if the domain's CSTA user has the same name.
    if (account > 0) {
        const shared_string web_pass = get_account_setting(account, shared_string("web_pass"));
        // An account without a web password is refused outright; otherwise an empty password in
        // the request would match the empty setting.
        if (web_pass.empty() || !ct_equals(web_pass, login.password)) {
            log_failure(domain, "StartApplicationSession Request failed for user %s@%s", login.user_name,
                        domain_name);
            fail_login(request, login);
            return;
        }
    } else {
        const shared_string csta_user = tables::domains.get(domain, shared_string("csta_username"));
        const shared_string csta_password = tables::domains.get(domain, shared_string("csta_password"));
        const shared_string csta_address = tables::domains.get(domain, shared_string("csta_address"));
        // Without a stored password a domain login would be open to anybody
        // who reaches the web ports; trusted peers are the way to let
        // clients in without one.
        if (csta_password.empty()) {
            log_failure(domain, "StartApplicationSession Request failed for %s@%s (not configured)",
                        login.user_name, domain_name);
            fail_login(request, login);
            return;
        }
        if (login.user_name.not_equals(csta_user)) {
            log_failure(domain, "StartApplicationSession Request failed for %s@%s (not found)", login.user_name,
                        domain_name);
            fail_login(request, login);
            return;
        }
        if (!ct_equals(csta_password, login.password)) {
            log_failure(domain, "StartApplicationSession Request failed for %s@%s (incorrect password)",
                        login.user_name, domain_name);
            fail_login(request, login);
            return;
        }
        // The address is tested last, after user and password. An empty list means no restriction
        // by address, and the loopback address passes whatever the list says. Its length of 4 is
        // given explicitly because the bytes contain zeros, which would end a C string early.
        const shared_string peer = csta_peer_address(c.socket.remote_address().address);
        const bool address_passes = csta_address.empty() || peer.equals("\x7f\x00\x00\x01", 4) ||
                                    ip_in_network_list(peer, csta_address);
        if (!address_passes) {
            log_failure(domain, "StartApplicationSession Request failed for %s@%s (address mismatch)",
                        login.user_name, domain_name);
            fail_login(request, login);
            return;
        }
    }

    // Reported under the same "user@domain" form that fail_login uses, so success and failure are
    // counted for the same name.
    report_login_success(c, shared_string::concat(shared_string::concat(login.user_name, shared_string("@")),
                                                  login.domain));

    // A trusted peer's session has no expiry and ends only with its
    // connection: replaced by a login, it would stay for good.
    auto earlier = session_map.find(c.session_id);
    // Both tests are needed: an armed timer means the session will run out by itself, and a
    // different socket number means it belongs to another connection. This has to happen before
    // c.session_id is overwritten below, as the old id would be lost.
    if (earlier != session_map.end() && !earlier->second.expiry_timer.armed() &&
        earlier->second.get("tcp_socket").to_int() == c.id)
        csta_remove_session(shared_string(c.session_id));

    // Each login gets a fresh random id, even on a connection that already had a session.
    const shared_string id = random_token(20);
    c.session_id = id;
    web_session& s = find_or_create_session(id);
    s.type = session_user;
    const shared_string domain_text(domain);
    // The requests that follow depend on these fields: may_act_on compares "domain" and takes a
    // filled "tcp_socket" as the mark of a CSTA session.
    s.set("domain", domain_text);
    s.set("login_domain", domain_text);
    s.set("tcp_socket", shared_string(c.id));
    s.set("appid", login.application_id);
    // Only an account login fills the user fields. A domain login leaves them unset, so its
    // session names no particular user.
    if (account > 0) {
        const shared_string account_text(account);
        s.set("login_name", account_address(account));
        s.set("user", account_text);
        s.set("id", account_text);
        s.set("login_id", account_text);
    }
    c.set_session(id);
    // Without a requested duration an empty string is passed on. The result is used twice, to arm
    // the expiry and as the duration told to the client, so both agree.
    const int32_t lifetime =
        csta_session_lifetime(login.duration_given ? login.duration : shared_string());
    csta_arm_session_expiry(id, lifetime);

    shared_string xml;
    format_text(xml,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                "<StartApplicationSessionPosResponse xmlns=\"%s\" xmlns:xsi=\"%s\">\r\n"
                "  <sessionID>%m</sessionID>\r\n"
                "  <actualProtocolVersion>%m</actualProtocolVersion>\r\n"
                "  <actualSessionDuration>%m</actualSessionDuration>\r\n"
                "</StartApplicationSessionPosResponse>",
                5, format_arg_string(shared_string(csta_ns_session)), format_arg_string(shared_string(csta_ns_xsi)), format_arg_string(id),
                format_arg_string(shared_string(csta_ns_ed4)), format_arg_int(lifetime));
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

// Starts the session's lifetime anew with the duration asked for in this request; the one from the
// login is not consulted.
void csta_reset_application_session_timer(csta_request& request)
{
    shared_string id;
    shared_string duration;
    for (const csta_child& child : csta_children(request.content)) {
        if (child.name.equals("sessionid"))
            id = csta_value(child);
        else if (child.name.equals("requestedsessionduration"))
            duration = csta_value(child);
    }
    const shared_string invoke = request.header.substr(4, 4);
    auto it = session_map.find(id);
    // The test for the end must come first, since there is no session to look at otherwise. An
    // unknown id and a session out of reach get the same error, so the answer does not tell
    // whether the id exists.
    if (it == session_map.end() || !may_act_on(request, id, it->second)) {
        // The id goes into the log through session_id_for_log and not as it stands.
        if (csta_log_on(request.domain, 8)) {
            shared_string line;
            csta_log(request.domain, 8,
                     format_text(line, "ResetApplicationSessionTimer Request from invoke id=%s, session id=%s not found",
                                 2, format_arg_string(invoke), format_arg_string(session_id_for_log(id))));
        }
        request.answer = csta_error_answer(request.header, "invalidSessionID");
        return;
    }
    // From here on the log goes by the domain of the session found, not by that of the request.
    const int32_t session_domain = it->second.get("domain").to_int();
    if (csta_log_on(session_domain, 8)) {
        shared_string line;
        csta_log(session_domain, 8,
                 format_text(line, "ResetApplicationSessionTimer Request from invoke id=%s, session id=%s", 2,
                             format_arg_string(invoke), format_arg_string(session_id_for_log(id))));
    }
    // Worked out for trusted sessions too, because the answer reports it even when no expiry is
    // armed.
    const int32_t lifetime = csta_session_lifetime(duration);
    // A trusted peer's session lives as long as its connection: a reset
    // must not give it an expiry (its monitors would go with it).
    if (!it->second.get("trusted").equals("true"))
        csta_arm_session_expiry(id, lifetime);
    shared_string xml;
    format_text(xml,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                "<ResetApplicationSessionTimerPosResponse xmlns=\"%s\" xmlns:xsi=\"%s\">\r\n"
                "  <actualSessionDuration>%m</actualSessionDuration>\r\n"
                "</ResetApplicationSessionTimerPosResponse>",
                3, format_arg_string(shared_string(csta_ns_session)), format_arg_string(shared_string(csta_ns_xsi)), format_arg_int(lifetime));
    request.answer = csta_frame_message(invoke, xml);
}

// The answer is positive in every case: session ended, id unknown, or session of another owner. In
// the last case the session stays and only the log shows that the request was ignored.
void csta_stop_application_session(csta_request& request)
{
    shared_string id;
    for (const csta_child& child : csta_children(request.content))
        if (child.name.equals("sessionid"))
            id = csta_value(child);
    const shared_string invoke = request.header.substr(4, 4);
    if (csta_log_on(request.domain, 8)) {
        shared_string line;
        csta_log(request.domain, 8,
                 format_text(line, "StopApplicaitonSession Request from invoke id=%s, session id %s", 2,
                             format_arg_string(invoke), format_arg_string(session_id_for_log(id))));
    }
    auto it = session_map.find(id);
    // An id that is not in the map skips this branch and goes to csta_remove_session like a
    // permitted one.
    if (it != session_map.end() && !may_act_on(request, id, it->second)) {
        if (csta_log_on(request.domain, 5)) {
            shared_string line;
            csta_log(request.domain, 5,
                     format_text(line, "StopApplicationSession for session id %s of another owner ignored", 1,
                                 format_arg_string(session_id_for_log(id))));
        }
    } else {
        csta_remove_session(id);
    }
    shared_string xml;
    format_text(xml,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                "<StopApplicationSessionPosResponse xmlns=\"%s\" xmlns:xsi=\"%s\" />",
                2, format_arg_string(shared_string(csta_ns_session)), format_arg_string(shared_string(csta_ns_xsi)));
    // The invoke id was taken from the request at the top, so the answer does not depend on the
    // session that may just have been removed.
    request.answer = csta_frame_message(invoke, xml);
}

} // namespace pbx
