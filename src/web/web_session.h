#pragma once
// Web sessions: who asks. A session is a web_session record kept in one
// global map under the id that the client presents in the "session" cookie
// (or through the REST session resource). Request handlers reach the
// session of their request through the connection object
// (http_request::get_session, declared in http_request.h); callers outside
// a web request (SOAP, scripts, IVR nodes) build a transient web_session of
// their own to describe themselves.
//
// The map and every session are used only under "ctrl_run_mutex": on the
// main thread while requests are handled and on the control timer thread
// when an expiry fires.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/timeout.h"

namespace pbx {

class http_request;

// Access types of a session.
constexpr int32_t session_builtin_admin = 0; // system settings pw_user / pw_pass
constexpr int32_t session_system_admin = 1;  // a row of "admins" without domain
constexpr int32_t session_domain_admin = 2;
constexpr int32_t session_user = 3;          // an account
constexpr int32_t session_none = 4;          // not logged in

// Setting indexes read by the sessions.
constexpr int setting_session_timeout = 123; // seconds, default 3600
constexpr int setting_cookie_duration = 128; // seconds, default 2592000
constexpr int setting_languages_web = 223;

struct web_session {
    // session_* above.
    int32_t type = session_none;
    // Row of "admins" of a type-1 session; 0 for the built-in administrator.
    int32_t admin_row = 0;
    // Name of the page of the session's latest page request.
    shared_string page;
    // The session variables ("id", "domain", "login_name", "lang", ...).
    std::map<shared_string, shared_string> vars;
    // The request variables of the session's latest request; page templates
    // read them.
    std::map<shared_string, shared_string> last_parameters;
    // When it fires, remove_session runs with the session id. A copy of a
    // session is armed like the original, so a record prepared on the stack
    // can be stored in the map with its timer.
    timeout expiry_timer;
    // Lower bound of the idle time-out in seconds (a remembered login).
    int32_t min_idle_seconds = 0;
    // The Origin the session is pinned to.
    shared_string origin;
    // The session began on a TLS connection: its cookies stay Secure.
    bool began_on_tls = false;

    // A variable by name; a missing one reads as empty.
    shared_string get(const char* name) const;
    shared_string get(const shared_string& name) const;
    void set(const char* name, const shared_string& value);
    void set(const shared_string& name, const shared_string& value);

    // Types 0 and 1; for type 2 a domain that is not 0 and is the
    // session's "domain"; false otherwise.
    bool is_domain_admin(int32_t domain) const;
    // The session may act in the domain: the same rule.
    bool can_access_domain(int32_t domain) const { return is_domain_admin(domain); }
};

// The access types of a system administrator: 0 and 1.
bool is_system_admin_type(int32_t type);

// Session id -> session, in the order of shared_string::less. The map owns
// its sessions; a reference to one stays valid until its entry is erased.
// Never destroyed.
extern std::map<shared_string, web_session>& session_map;

// The session stored under id; a fresh one (type 4, all empty) is inserted
// first when there is none.
web_session& find_or_create_session(const shared_string& id);

// The expiry callback: logs "Remove http session %s" and erases the entry.
void remove_session(const shared_string& id);

// The idle time-out of a session in seconds: session_timeout (3600 when it
// is 0 or less), or the session's min_idle_seconds when that is larger.
int32_t session_idle_seconds(const web_session& session);
// session_timeout in seconds, 3600 when it is 0 or less.
int32_t session_timeout_seconds();

// Queues, for the request's next answer, the cookie that hands the
// session id to the browser: "session=<id>; Path=/; SameSite=Lax;
// HttpOnly", then "; Max-Age=<n>" when max_age is positive (a remembered
// login) and "; Secure" when the request came over TLS or the stored
// session of that id began on TLS (which the call records). No script of
// the pages reads it; browsers send it with the requests of other sites'
// pages only for links that lead to the exchange. Secure only over TLS:
// browsers keep a Secure cookie only from https (and http://localhost),
// so from any other http address the login would be lost. A Secure cookie
// of a login that a page of a site of allowed_origins sent is
// "SameSite=None", so that the scripts of that site keep using the
// session.
void queue_session_cookie(http_request& request, const shared_string& id, int32_t max_age = 0);

// The form of a session id that log lines carry: its first four
// characters followed by "...". A whole id never reaches a log.
shared_string session_id_for_log(const shared_string& id);

// The transient session of a change a phone makes: fresh, its "ipadr" the
// "registrations" row's "adr".
void session_for_registration(web_session& out, int32_t registration);
// The transient session of a change made in a call: fresh, its "ipadr" the
// "legs" row's "source".
void session_for_leg(web_session& out, int32_t leg);

// ---- sessions of the mobile app ----

// The program's start as a tick reading: the app's session restoration is
// offered only while the uptime is below session_timeout. Set when the
// program loads.
extern int64_t program_start_ticks;

// The records of app sessions, relative to the data root.
extern const char* const app_sessions_file;

// Records that the REST session resource created the session id for the
// account: the SHA-256 of the id (lower-case hex), the account and the time
// (seconds since the epoch) are added to app_sessions_file (mode 0600,
// replaced atomically); records older than cookie_duration are dropped.
// The id itself is never stored.
void remember_app_session(const shared_string& id, int32_t account);
// Whether a record of that id for that account exists and is younger
// than cookie_duration.
bool app_session_recorded(const shared_string& id, int32_t account);

} // namespace pbx
