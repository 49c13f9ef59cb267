// Digest and Basic authentication of HTTP requests, the 401 challenge, and
// the trust test of SOAP and JSON callers.
#include "web/http_auth.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "sip/name_addr.h"
#include "sip/packet_log.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/server_log.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace pbx {

std::map<shared_string, digest_nonce>& digest_nonces = *new std::map<shared_string, digest_nonce>;

namespace {

// Seconds a nonce stays valid.
constexpr int nonce_lifetime = 8;

void erase_nonce(const shared_string& nonce) { digest_nonces.erase(nonce); }

// The nonce count: hexadecimal digits as an unsigned number (wrapping);
// the first other character ends it.
uint32_t hex_count(const shared_string& text)
{
    uint32_t value = 0;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.at(i);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + uint32_t(digit);
    }
    return value;
}

// The peer with its port, as the access list keys a login.
int address_and_port_bits(const address_port& peer) { return peer.address.length() == 16 ? 144 : 48; }

// The text before and after the first occurrence of c (all of it and
// nothing when there is none).
void split_at(const shared_string& text, char c, shared_string& before, shared_string& after)
{
    const char needle[2] = {c, 0};
    const int at = text.find(needle);
    if (at < 0) {
        before = text;
        after = shared_string();
        return;
    }
    before = text.left(at);
    after = text.substr_from(at + 1);
}

// A realm inserted into the quoted challenge: bytes that would end the
// quoted string or the header line are left out.
shared_string quoted_realm(const shared_string& realm)
{
    shared_string out;
    for (int i = 0; i < realm.length(); ++i) {
        const char c = realm.at(i);
        if (c != '\r' && c != '\n' && c != '"' && c != '\\' && c != 0)
            out.append(c);
    }
    return out;
}

// An item of soap_trusted_ip that names credentials ("user:password"),
// not an address or a network: only such an item may be matched by Basic
// credentials, so that nobody is trusted by presenting "localhost" or an
// address as a password.
bool is_credentials_item(const shared_string& item)
{
    shared_string user, password;
    split_at(item, ':', user, password);
    if (user.empty() || password.empty() || item.find(":") < 0)
        return false;
    return !item.equals_nocase(shared_string("localhost")) && is_host_name(item.field(0, '/'));
}

} // namespace

bool http_request::check_digest(const shared_string& request_text, const shared_string& authorization,
                                int32_t& out_account, int32_t& out_domain, bool& device, http_credential* credential)
{
    device = false;
    if (credential)
        *credential = http_credential::none;
    const address_port peer = socket.remote_address();
    const shared_string scheme = authorization.field(0, ' ').to_lower();

    // A login that passed: the peer is trusted for session_timeout and its
    // failures under the name are forgiven.
    auto trust = [&](const char* comment, http_credential which, const shared_string& name) {
        access_list_add_temporary(peer, address_and_port_bits(peer), true, access_http, session_timeout_seconds(),
                                  shared_string(comment));
        report_login_success(*this, name);
        if (credential)
            *credential = which;
        return true;
    };

    if (scheme.equals("digest")) {
        const shared_string parameters = authorization.rest(1, ' ');
        const shared_string nonce = get_list_parameter(parameters, "nonce", ',');
        const shared_string nc = get_list_parameter(parameters, "nc", ',');
        auto entry = digest_nonces.find(nonce);
        if (entry != digest_nonces.end() && entry->second.count < hex_count(nc)) {
            const shared_string response = get_list_parameter(parameters, "response", ',');
            const shared_string user = get_list_parameter(parameters, "username", ',');
            const shared_string cnonce = get_list_parameter(parameters, "cnonce", ',');
            const shared_string qop = get_list_parameter(parameters, "qop", ',');
            const int32_t row = user.empty() ? 0 : tables::macs.find(shared_string("adr"), user.to_upper());
            const shared_string password = row > 0 ? tables::macs.get(row, shared_string("pass")) : shared_string();
            const shared_string expected =
                digest_response(nonce, user, ctrl_read_registry(setting_app_product), password,
                                request_text.field(0, ' '), request_text.field(1, ' '), qop, nc, cnonce);
            // Used once, whatever the outcome.
            digest_nonces.erase(entry);
            if (row > 0 && !password.empty() && ct_equals(response, expected)) {
                out_account = tables::macs.get(row, shared_string("user")).to_int();
                out_domain = account_domain(out_account);
                device = true;
                return trust("HTTP Digest", http_credential::phone, user);
            }
            if (server_log_on(log_category_prov, domain, 4)) {
                shared_string text;
                server_log(log_category_prov, domain, 4,
                           format_text(text, "Digest authentication failed for %s", 1, format_arg_string(user)));
            }
            // An unknown device and a wrong response alike.
            report_login_failure(*this, user);
            return false;
        }
        // An unknown, used or expired nonce: the value is read as Basic
        // credentials below.
    }

    shared_string user, password;
    split_at(base64_decode(authorization.field(1, ' ')), ':', user, password);

    // A phone: the MAC address as the user name.
    if (!user.empty()) {
        const int32_t row = tables::macs.find(shared_string("adr"), user.to_upper());
        if (row > 0) {
            const shared_string stored = tables::macs.get(row, shared_string("pass"));
            if (!stored.empty() && ct_equals(password, stored)) {
                out_account = tables::macs.get(row, shared_string("user")).to_int();
                out_domain = account_domain(out_account);
                device = true;
                return trust("HTTP device", http_credential::phone, user);
            }
        }
    }

    // An account: name@domain, name;domain=domain, or a bare name in the
    // domain of the request's host.
    shared_string name, parameters;
    split_at(user, ';', name, parameters);
    shared_string account_name, domain_name;
    split_at(name, '@', account_name, domain_name);
    const shared_string domain_parameter = get_list_parameter(parameters, "domain", ';');
    if (!domain_parameter.empty())
        domain_name = domain_parameter;
    else if (domain_name.empty())
        domain_name = host;
    out_domain = find_domain(domain_name);
    if (out_domain <= 0) {
        if (!user.empty())
            report_login_failure(*this, user);
        return false;
    }
    out_account = account_name.empty() ? 0 : find_account(out_domain, account_name);
    if (out_account > 0 && is_extension(out_account)) {
        const shared_string web_password = get_account_setting(out_account, shared_string("web_pass"));
        if (!web_password.empty() && !password.empty() && ct_equals(password, web_password))
            return trust("HTTP web password", http_credential::web_password, user);
        const shared_string provisioning = tables::domains.get(out_domain, shared_string("prov_pass"));
        if (!provisioning.empty() && ct_equals(password, provisioning))
            return trust("HTTP prov password", http_credential::provisioning_password, user);
    }
    // Credentials that prove nobody: an unknown name and a wrong password
    // alike. Without a name there were none, and the challenge counts.
    if (!user.empty())
        report_login_failure(*this, user);
    return false;
}

void http_request::send_unauthorized(const shared_string& realm, int score, bool digest)
{
    const address_port peer = socket.remote_address();
    // A challenge counts once; credentials that failed were counted under
    // their name already.
    if (!login_failure_reported)
        access_list_report_failure(ticks_now(), peer, score, access_http, shared_string("HTTP"), shared_string());

    const shared_string safe_realm = quoted_realm(realm);
    shared_string answer;
    if (digest) {
        const shared_string nonce = hex_encode(random_bytes(16), false);
        const shared_string opaque = hex_encode(random_bytes(16), false);
        digest_nonce& entry = digest_nonces[nonce];
        entry.opaque = opaque;
        entry.count = 0;
        entry.expiry.callback(ctrl_timer_queue, ticks_from_seconds(nonce_lifetime),
                              callback_argument(erase_nonce, nonce));
        format_text(answer,
                    "%s 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"%s\",qop=\"auth\",nonce=\"%s\","
                    "opaque=\"%s\"\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n",
                    4, format_arg_string(version), format_arg_string(safe_realm), format_arg_string(nonce),
                    format_arg_string(opaque));
    } else {
        format_text(answer,
                    "%s 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"%s\"\r\nContent-Type: text/plain\r\n"
                    "Content-Length: 22\r\n\r\nUnauthorized request\r\n",
                    2, format_arg_string(version), format_arg_string(safe_realm));
    }
    if (in_sip_watchlist(peer))
        server_log(log_category_prov, domain, 7, shared_string("Challenging request"), answer);
    send(answer);
}

bool check_basic_auth(const address_port& peer, const shared_string& authorization)
{
    static const shared_string blanks(" \t\r\n");
    const bool basic = authorization.field(0, ' ').to_lower().equals("basic");
    const shared_string credentials = basic ? base64_decode(authorization.field(1, ' ')) : shared_string();
    for (const shared_string& item : split_list(ctrl_read_registry(setting_soap_trusted_ip).trim_set(blanks), ' ')) {
        if (basic && is_credentials_item(item) && ct_equals(credentials, item))
            return true;
        if (ip_in_network_list(peer.address, item))
            return true;
    }
    return false;
}

} // namespace pbx
