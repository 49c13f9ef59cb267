/*
 * Checks a phone app's name and password and, when they match, answers one JSON object built from
 * the account's call and message rows, its domain and two registry settings. The order matters:
 * the name is split, domain and account are looked up, the password is compared, the session is
 * kept or made, and only then is the JSON written, because it reads c.session_id. A refusal leaves
 * before any session is touched.
 */
#include "rest/session/app_login.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/settings_reader.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "rest/rest_common.h"
#include "rest/session/password_login.h"
#include "web/http_request.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace pbx {

namespace {

constexpr int setting_app_icon = 239;
constexpr int setting_native911 = 241;

// Walks the account's rows and counts in memory, so the cost grows with their number. A row counts
// only when rd and dl are both empty and ct is "m"; the walk ends at the first id that is not
// positive.
int64_t missed_calls(int32_t account)
{
    static const shared_string u("u"), rd("rd"), dl("dl"), ct("ct");
    const resultset rows = tables::cdre.list(u, shared_string(account));
    int64_t n = 0;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        if (tables::cdre.get(*it, rd).empty() && tables::cdre.get(*it, dl).empty() &&
            tables::cdre.get(*it, ct).equals("m"))
            ++n;
    return n;
}

int64_t new_voicemails(int32_t account)
{
    static const shared_string user("user"), fresh("new"), type("type");
    const resultset rows = tables::messages.list(user, shared_string(account));
    int64_t n = 0;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        if (tables::messages.get(*it, fresh).equals("true") && tables::messages.get(*it, type).equals("vmail"))
            ++n;
    return n;
}

// A domain id that is not positive or has no row gives an empty text, so the JSON member stays
// present but empty.
shared_string domain_value(int32_t domain, const char* column)
{
    return domain > 0 && tables::domains.exists(domain) ? tables::domains.get(domain, shared_string(column))
                                                         : shared_string();
}

} // namespace

shared_string session_info_json(http_request& c, const shared_string& session_id, const shared_string& login_name,
                                const shared_string& password)
{
    // Every failure, an unknown name as a wrong password, is a failed login:
    // the peer is counted toward the blacklist and the "false" held.
    const shared_string no("false");
    // Exactly one "@" is accepted: "100@a" gives at = 3 and the parts "100" and "a", while
    // "100@a@b" leaves "a@b" after the first "@" and is refused.
    const int at = login_name.find("@");
    if (at < 0 || login_name.substr_from(at + 1).find("@") >= 0) {
        report_login_failure(c, login_name);
        return no;
    }
    const int32_t domain = find_domain(login_name.substr_from(at + 1));
    const int32_t account = domain > 0 ? find_account(domain, login_name.left(at)) : 0;
    if (account <= 0 || !is_extension(account)) {
        report_login_failure(c, login_name);
        return no;
    }
    // An empty stored password must be refused before the comparison, or the hash of an empty text
    // would log in.
    const shared_string web_pass = get_account_setting(account, shared_string("web_pass"));
    if (web_pass.empty() || !ct_equals(md5_hex(web_pass), password)) {
        report_login_failure(c, account_address(account));
        return no;
    }

    const shared_string account_text(account);
    // The end test comes before the entry is read, and a session id of another account or another
    // type falls through to a new session.
    const auto existing = session_map.find(session_id);
    if (!session_id.empty() && existing != session_map.end() && existing->second.type == session_user &&
        existing->second.get("login_id").equals(account_text)) {
        c.set_session(session_id);
        c.arm_session_timeout();
        report_login_success(c, account_address(account));
    } else {
        web_session s;
        s.type = session_user;
        s.set("id", account_text);
        s.set("login_id", account_text);
        s.set("domain", shared_string(domain));
        s.set("login_domain", shared_string(domain));
        const shared_string address = account_address(account);
        s.set("login_name", address);
        finish_login(c, s, address, account);
        // Must follow finish_login, since c.session_id is to name the new session by now.
        remember_app_session(c.session_id, account);
    }

    shared_string out;
    json_members m(out);
    m.number("missed", missed_calls(account));
    m.number("messages", new_voicemails(account));
    m.text("session", c.session_id);
    m.text("name", account_name_addr(account));
    m.text("number", account_name(account));
    m.number("duration", session_timeout_seconds());
    m.text("country", domain_value(domain, "country_code"));
    m.text("area", domain_value(domain, "area_code"));
    // Only the exact value "false" blanks the number; an unset registry value still shows the
    // domain's e911.
    m.text("emergency", ctrl_read_registry(setting_native911).equals("false") ? shared_string()
                                                                               : domain_value(domain, "e911"));
    const shared_string icon = ctrl_read_registry(setting_app_icon);
    if (!icon.empty())
        m.text("branding", icon);
    m.close();
    return out;
}

} // namespace pbx
