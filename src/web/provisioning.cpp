// Provisioning files fetched by phones over HTTP and HTTPS, and the "app/"
// requests of devices that authenticate with their MAC address.
#include <algorithm>
#include <vector>

#include "accounts/account_accessors.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/message_framing.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "web/connection_table.h"
#include "web/http_auth.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/request_log.h"
#include "web/server_log.h"
#include "web/text_encoding.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The MAC address that phones send when they have none.
const char no_mac[] = "000000000000";

// Variables that only the provisioning code itself may set; a value that
// came with the request's query is dropped before it runs.
const char* const internal_vars[] = {"macauth", "rps", "vendor", "model", "version", "challenge",
                                     "credentials_refused"};

// Reads a request variable without adding it to the map, which a const request would not allow
// anyway. A variable that is absent and one that is set to an empty text look the same to the
// caller, and the tests below rely on that.
shared_string provisioning_get_var(const http_request& c, const char* name)
{
    auto it = c.vars.find(shared_string(name));
    return it == c.vars.end() ? shared_string() : it->second;
}

// Creates the variable or overwrites it, so a value set here replaces one of the same name that
// arrived with the query.
void set_var(http_request& c, const char* name, const shared_string& value) { c.vars[shared_string(name)] = value; }

bool valid_mac(const shared_string& mac) { return !mac.empty() && !mac.equals(no_mac); }

// A provisioning line with up to three text arguments, into the global log
// and the connection's domain log.
void provisioning_prov_log(const http_request& c, int level, const char* format, const shared_string& a,
              const shared_string& b = shared_string(), const shared_string& extra = shared_string())
{
    // The level is tested before the text is built, so a line that nobody logs costs no
    // formatting.
    if (!server_log_on(log_category_prov, c.domain, level))
        return;
    shared_string text;
    // Only a and b go through the format, so it may hold at most two "%s". The extra text is
    // handed to the log unformatted, which lets it hold a whole request, percent signs included.
    format_text(text, format, 2, format_arg_string(a), format_arg_string(b));
    server_log(log_category_prov, c.domain, level, text, extra);
}

// Whether the request's session may act for accounts of the connection's
// domain: a system administrator, or an administrator of that domain.
bool prov_session_administers_domain(http_request& c)
{
    if (!c.has_session())
        return false;
    const web_session& s = c.get_session();
    if (s.type == session_builtin_admin || s.type == session_system_admin)
        return true;
    // The test for 0 keeps a session whose domain reads as 0 from matching a connection that has
    // no domain. A session with domain "3" passes on a connection of domain 3 and fails on one of
    // domain 4.
    return s.type == session_domain_admin && c.domain != 0 && s.get("domain").to_int() == c.domain;
}

// The column of the phone's row in "macs" (empty without a row).
shared_string mac_column(int32_t row, const char* column)
{
    // Callers may pass the 0 of a failed lookup straight in, because the table is read only for a
    // positive row.
    return row > 0 ? tables::macs.get(row, shared_string(column)) : shared_string();
}

std::vector<int32_t> phone_accounts(int32_t domain, const shared_string& mac, const address_port& remote,
                                    bool account_known, const shared_string& user_agent)
{
    // Without the hook a phone has no accounts, which the caller treats like an unknown phone: it
    // must log in if the file's rule asks for that.
    if (!web_dispatch.pnp_note_phone_request)
        return {};
    return web_dispatch.pnp_note_phone_request(domain, mac, remote, account_known, user_agent);
}

// Sends a complete answer that has no body. The format's single "%s" takes the protocol version;
// the 401 of handle_app also needs a realm and is therefore formatted there.
void answer_plain(http_request& c, const char* format)
{
    shared_string line;
    c.send(format_text(line, format, 1, format_arg_string(c.version)));
}

} // namespace

// Works in stages, each of which may answer and return. Variables reserved for the code are
// cleared, the lookup hook maps the file name to a template and perhaps a MAC, and the accounts
// are found by MAC or "curr_user". Only if that finds none and the rule demands it must the phone
// log in. The variables for the template are then set, and the delivery hook renders the content.
// Each path sends exactly one answer.
void http_request::provision_file(const shared_string& file_name, const shared_string& request_text)
{
    // Values that only credentials may set: the query cannot choose an
    // account or claim a passed authentication.
    if (!prov_session_administers_domain(*this))
        vars.erase(shared_string("curr_user"));
    // Has to run before the lookup hook, which is handed vars: whatever stands under these names
    // afterwards was put there during this request's handling and not by the query.
    for (const char* name : internal_vars)
        vars.erase(shared_string(name));

    const address_port remote = socket.remote_address();
    const shared_string remote_text = ip_to_string(remote.address, false);
    provisioning_prov_log(*this, 8, "HTTP: Received request for file %s from %s", file_name, remote_text,
             mask_request_secrets(request_text));

    // Taken from the raw request text, so a header that was really sent wins over a variable named
    // "authorization".
    const shared_string authorization_header =
        message_headers(request_text).get_parameter(shared_string("Authorization"), ':', shared_string(" \t\r\n"));
    // Without the header, an "authorization" of the request stays.
    if (!authorization_header.empty())
        set_var(*this, "authorization", authorization_header);
    const shared_string user_agent = provisioning_get_var(*this, "user-agent");

    shared_string template_name, mac, match;
    bool auth_required = false, challenge = false;
    // A missing hook counts as an unknown file and ends in the same 404. The hook also delivers
    // the template name, the MAC, the match text and the two flags that steer the login below.
    const bool known = web_dispatch.pnp_extract_mac &&
                       web_dispatch.pnp_extract_mac(domain, file_name, shared_string(tls ? "https" : "http"),
                                                    user_agent, template_name, auth_required, mac, match, challenge,
                                                    vars);
    if (!known) {
        // The file name comes from the request, so it is escaped before it goes into the HTML of
        // the error page.
        send_error_page(shared_string("404 Not Found"),
                        shared_string::concat(shared_string::concat(shared_string("File "), html_escape(file_name)),
                                              shared_string(" not found")),
                        shared_string());
        provisioning_prov_log(*this, 7, "HTTP: Error finding %s, Send back 404 Not Found to %s", file_name,
                              remote_text);
        return;
    }

    // Credentials in the URL or the Basic header that prove nobody: a
    // failed login, whatever the rule would render without them.
    const shared_string refused = provisioning_get_var(*this, "credentials_refused");
    // Comes before any account or phone lookup, so refused credentials count as a failed login and
    // leave no trace in the phone tables.
    if (!refused.empty()) {
        report_login_failure(*this, refused);
        provisioning_prov_log(*this, 4, "HTTP: Credentials for %s refused, Send back 403 Forbidden to %s", refused,
                              remote_text);
        send_error_page(shared_string("403 Forbidden"), shared_string("Forbidden"), shared_string());
        return;
    }

    const shared_string current_user = provisioning_get_var(*this, "curr_user");
    // Without "curr_user" the account the connection already has stays in place. The variable can
    // only come from an administrator's request or from the lookup hook.
    if (!current_user.empty())
        account = current_user.to_int();

    // The row is 0 for a missing or placeholder MAC. It is looked up once, before the detection
    // hook runs, so a row which that hook might add has no effect on this request.
    const int32_t mac_row = valid_mac(mac) ? tables::macs.find(shared_string("adr"), mac) : 0;
    if (valid_mac(mac) && mac_row <= 0 && web_dispatch.pnp_detect_http)
        web_dispatch.pnp_detect_http(mac, user_agent, remote);

    // Starts as the connection's domain and is replaced by the domain of a successful login, so
    // the file is rendered for the domain that the credentials belong to.
    int32_t render_domain = domain;
    std::vector<int32_t> accounts;
    // Without a MAC the account alone decides. With one, the list comes from the phone lookup, and
    // the account only tells that lookup that an account is already known.
    if (mac.empty()) {
        if (account != 0)
            accounts.push_back(account);
    } else {
        provisioning_prov_log(*this, 8, "Provisioning file %s looking for MAC %s", file_name, mac);
        accounts = phone_accounts(domain, mac, remote, account != 0, user_agent);
    }

    // Whether the phone proved itself with its own device password.
    bool device_authenticated = false;
    // A phone whose accounts were found above is not asked for a password, and neither is one
    // whose rule does not require it. The latter goes on with an empty list.
    if (accounts.empty() && auth_required) {
        const shared_string authorization =
            authorization_header.empty() ? provisioning_get_var(*this, "authorization") : authorization_header;
        int32_t auth_account = 0, auth_domain = 0;
        bool device = false;
        // A successful check has three outcomes, handled in turn below: an account, a domain
        // without an account, or neither.
        if (!check_digest(request_text, authorization, auth_account, auth_domain, device)) {
            send_unauthorized(ctrl_read_registry(setting_app_product),
                              get_dos_score(provisioning_get_var(*this, "host")), challenge);
            return;
        }
        // Copied only after the check has passed; it later becomes the "macauth" variable.
        device_authenticated = device;
        if (auth_domain != 0)
            render_domain = auth_domain;
        if (auth_account != 0) {
            if (valid_mac(mac)) {
                std::vector<int32_t> of_mac = phone_accounts(render_domain, mac, remote, true, user_agent);
                // The account must be one of the phone's own, and then the whole list is used. If
                // the phone has accounts 12 and 15, a login as 15 yields both, while a login as 20
                // leaves the list empty and the file is rendered with "auth" set to "false".
                if (std::find(of_mac.begin(), of_mac.end(), auth_account) != of_mac.end())
                    accounts = std::move(of_mac);
            } else {
                accounts.push_back(auth_account);
            }
        } else if (auth_domain != 0) {
            // A domain login names no account, so the phone is identified by the "mac" variable
            // instead. It must be read here, because the code further down overwrites it with the
            // MAC from the lookup.
            const shared_string explicit_mac = provisioning_get_var(*this, "mac");
            if (!explicit_mac.empty()) {
                accounts = phone_accounts(auth_domain, explicit_mac, remote, false, user_agent);
                if (server_log_on(log_category_prov, domain, 9)) {
                    shared_string text;
                    server_log(log_category_prov, domain, 9,
                               format_text(text,
                                           "HTTP: Found %d users for domain authenticated account with explicit "
                                           "mac %s",
                                           2, format_arg_int(int(accounts.size())), format_arg_string(explicit_mac)));
                }
            }
        } else {
            // Reached when the credentials passed but led to neither an account nor a domain, so
            // there is nothing to render the file for.
            send_error_page(shared_string("400 Check Authorization"),
                            shared_string("Check the password settings on your device"), shared_string());
            return;
        }
    }

    // The templates, certificates and history read the address as its 4 or
    // 16 bytes.
    set_var(*this, "ip", remote.address);
    if (valid_mac(mac)) {
        set_var(*this, "mac", mac);
        set_var(*this, "macauth", shared_string(device_authenticated ? "true" : "false"));
    }
    const shared_string rps = mac_column(mac_row, "rps");
    if (!rps.empty())
        set_var(*this, "rps", rps);
    set_var(*this, "match", match);
    // These names were cleared at the start, so for a phone without a row this block leaves them
    // unset rather than filled from the query.
    if (mac_row > 0) {
        set_var(*this, "vendor", mac_column(mac_row, "vendor"));
        set_var(*this, "model", mac_column(mac_row, "model"));
        set_var(*this, "version", mac_column(mac_row, "version"));
    }
    set_var(*this, "filename", file_name);
    // A default: the variable is read back when the file is sent, so a type stored by the delivery
    // hook takes its place.
    set_var(*this, "content-type", shared_string("text/plain"));
    // Says whether accounts were found, not how: accounts found through the MAC alone also give
    // "true".
    set_var(*this, "auth", shared_string(accounts.empty() ? "false" : "true"));
    set_var(*this, "https", shared_string(tls ? "true" : "false"));
    set_var(*this, "http", shared_string("true"));
    set_var(*this, "header", message_headers(request_text));

    const shared_string content =
        web_dispatch.pnp_deliver_file ? web_dispatch.pnp_deliver_file(render_domain, accounts, template_name, vars)
                                      : shared_string();
    // Empty content stands for every failure to render, a missing hook included, so an
    // intentionally empty file cannot be delivered.
    if (content.empty()) {
        // This is the variable, not the local flag of the same name. It was cleared at the start,
        // so "true" means that a hook asked for a login instead of a 404. The flag is only passed
        // on to shape the 401.
        if (provisioning_get_var(*this, "challenge").equals("true")) {
            send_unauthorized(ctrl_read_registry(setting_app_product),
                              get_dos_score(provisioning_get_var(*this, "host")), challenge);
            return;
        }
        send_error_page(shared_string("404 Not Found"),
                        shared_string::concat(shared_string::concat(shared_string("File "), html_escape(file_name)),
                                              shared_string(" is empty")),
                        shared_string());
        provisioning_prov_log(*this, 7, "HTTP: Error generating or finding %s, Send back 404 Not Found to %s",
                              template_name, remote_text);
        return;
    }
    send_file_content(content, provisioning_get_var(*this, "content-type"), shared_string());
    if (server_log_on(log_category_prov, domain, 8)) {
        shared_string text;
        server_log(log_category_prov, domain, 8,
                   format_text(text, "HTTP: file %s based on template %s is sent to %s", 3,
                               format_arg_string(file_name), format_arg_string(template_name),
                               format_arg_string(remote_text)));
    }
}

// Finds the device by the MAC in its user agent, checks Basic credentials made of that MAC and the
// device password, and only then calls the application hook for the device's account and domain.
// The order matters, because the 401 names the realm of the device's domain and so needs the row
// first.
void http_request::handle_app(const shared_string& method, const shared_string& path, const shared_string& body,
                              const shared_string& content_type, const shared_string& host,
                              const shared_string& user_agent, const shared_string& authorization)
{
    // The MAC in the user agent: bare digits, then with ':', then with '-'.
    shared_string mac;
    // Without the hook the MAC stays empty and the request is answered like one from an unknown
    // device.
    if (web_dispatch.extract_mac_address) {
        for (const char* separators : {"", ":", "-"}) {
            mac = web_dispatch.extract_mac_address(user_agent, shared_string(separators));
            if (!mac.empty())
                break;
        }
    }
    // The table keeps MAC addresses in upper case.
    mac = mac.to_upper();
    // An empty MAC is not looked up, so it cannot match a row whose address is empty.
    const int32_t row = mac.empty() ? 0 : tables::macs.find(shared_string("adr"), mac);
    // The header is split at blanks: "Basic YWJj" gives the scheme "Basic" and the encoded part
    // "YWJj".
    const shared_string scheme = authorization.field(0, ' ');
    const shared_string encoded = authorization.field(1, ' ');
    if (row <= 0) {
        // Credentials for a device that does not exist fail like a wrong
        // password of one that does.
        if (scheme.equals("Basic") && !encoded.empty()) {
            report_login_failure(*this, base64_decode(encoded).field(0, ':'));
            answer_plain(*this, "%s 403 Forbidden\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        answer_plain(*this, "%s 404 Not Found\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    const int32_t device_account = tables::macs.get(row, shared_string("user")).to_int();
    const int32_t device_domain = account_domain(device_account);

    if (!scheme.equals("Basic") || encoded.empty()) {
        shared_string line;
        send(format_text(line,
                         "%s 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"%s\"\r\nCache-Control: "
                         "no-cache\r\nContent-Length: 0\r\n\r\n",
                         2, format_arg_string(version), format_arg_string(domain_name(device_domain))));
        return;
    }
    const shared_string credentials = base64_decode(encoded);
    // The position splits name and password. The check below tests it first, since credentials
    // without a colon have no valid position to cut at.
    const int colon = credentials.find(":");
    const shared_string password = tables::macs.get(row, shared_string("pass"));
    // A device without a password cannot log in: the MAC alone is no secret.
    const bool allowed = colon >= 0 && credentials.left(colon).equals(mac) && !password.empty() &&
                         credentials.substr_from(colon + 1).field(0, ':').equals(password);
    if (!allowed) {
        report_login_failure(*this, credentials.field(0, ':'));
        answer_plain(*this, "%s 403 Forbidden\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    report_login_success(*this, mac);

    // These values are the answer when no application hook is installed: a 500 with an empty body.
    // With the hook, they stand wherever it sets nothing.
    int status = 500;
    shared_string reason("Internal Server Error"), answer_type, answer;
    if (web_dispatch.jsApp) {
        const shared_string base_url = shared_string::concat(shared_string(tls ? "https://" : "http://"), host);
        web_dispatch.jsApp(device_domain, device_account, method, base_url, path, body, content_type, status, reason,
                           answer_type, answer);
    }
    shared_string head;
    // The final line break closes the header block, so each line from common_headers() must bring
    // its own line end. The length is that of the answer, which is appended unchanged afterwards.
    format_text(head, "%s %d %s\r\nCache-Control: no-cache\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n", 6,
                format_arg_string(version), format_arg_int(status), format_arg_string(reason),
                format_arg_string(answer_type), format_arg_int(answer.length()), format_arg_string(common_headers()));
    head.append(answer);
    send(head);
}

} // namespace pbx
