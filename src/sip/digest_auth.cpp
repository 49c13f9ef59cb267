#include "sip/digest_auth.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "core/encoding.h"
#include "core/random.h"
#include "core/string_bytes.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "crypto/hmac.h"
#include "net/access_list.h"
#include "sip/name_addr.h"
#include "sip/neighbours.h"
#include "sip/packet_sending.h"
#include "sip/sip_sockets.h"

namespace pbx {

std::map<shared_string, pending_auth_record> pending_auth_map;

bool empty_passwords_allowed()
{
    static const shared_string yes("true");
    return srv_read_registry(setting_allow_empty_passwords).equals_nocase(yes);
}

namespace {

const shared_string digest_auth_blanks(" \t\r\n");

// The response to request; with take, made from its fields (the caller is
// done with the request), else from a copy of them.
sip_message response_to(sip_message& request, bool take, int status, const char* reason)
{
    if (take)
        return sip_message::make_response(status, reason, std::move(request));
    return sip_message::make_response(status, reason, std::as_const(request));
}

// The answer of the digest checks: the response with the header (when
// named), the Warning (when not empty) and the system's User-Agent when
// there is one, sent at once.
void send_answer(sip_message&& answer, const shared_string* header = nullptr,
                 const shared_string& value = shared_string(), const shared_string& warning = shared_string())
{
    static const shared_string warning_name("Warning");
    static const shared_string agent_name("User-Agent");
    // Room for every header added here at once.
    answer.other_headers().reserve(answer.other_headers().size() + 3);
    if (header)
        answer.add_header(*header, value);
    if (!warning.empty())
        answer.add_header(warning_name, warning);
    shared_string agent = sip_neighbours.user_agent();
    if (!agent.empty())
        answer.add_header(agent_name, std::move(agent));
    send_packet(std::move(answer));
}

void send_answer(const sip_message& request, int status, const char* reason)
{
    send_answer(sip_message::make_response(status, reason, request));
}

// Whether quote_string escapes text: it holds a quote, a backslash or a
// byte outside printable ASCII.
bool needs_escapes(std::string_view v)
{
    for (const char c : v) {
        const unsigned u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '\\' || c == '"')
            return true;
    }
    return false;
}

// The bytes of a text read at once (nothing changes a viewer of its buffer
// before they are copied).
std::string_view bytes_of(const shared_string& s) { return std::string_view(string_bytes::of(s), size_t(s.length())); }

// Appends text as quote_string writes it: between double quotes, and
// escaped by it when it holds a quote, a backslash or a byte outside
// printable ASCII.
void append_quoted(shared_string& out, const shared_string& text)
{
    const std::string_view v = view_of(text);
    if (needs_escapes(v)) {
        out.append(quote_string(text));
        return;
    }
    const int at = out.length();
    char* p = out.extend(int(v.size()) + 2) + at;
    p[0] = '"';
    std::memcpy(p + 1, v.data(), v.size());
    p[v.size() + 1] = '"';
}

// 401 with a new challenge for the request URI; for a known nonce answered
// wrongly also with the Warning. Every 401 carries a challenge, so that the
// phone can answer again with the right password.
void send_challenge(sip_message& request, bool take, nonce_set& nonces, const shared_string& realm, bool nonce_found)
{
    static const shared_string header("WWW-Authenticate");
    shared_string warning;
    if (nonce_found) {
        warning = "399 ";
        warning.append(realm);
        warning.append(" Password does not match");
    }
    // Made once: most REGISTERs are challenged first.
    static const shared_string reason("Authentication Required");
    // The challenge is read off the request before it may become the
    // answer.
    const shared_string value = challenge_value(realm, issue_nonce(nonces), request.request_uri().to_string());
    if (!take) {
        send_answer(sip_message::make_response(401, reason, std::as_const(request)), &header, value, warning);
        return;
    }
    // The caller is done with the request: it becomes the answer in place.
    request.become_response(401, reason);
    send_answer(std::move(request), &header, value, warning);
}

// The request's Authorization values and its URI, read once for all the
// credentials a check tries.
struct authorization_values {
    explicit authorization_values(const sip_message& request)
    {
        static const shared_string header("Authorization");
        static const shared_string no_compact;
        values = request.get_headers(header, no_compact, false);
        if (!values.empty())
            uri = request.request_uri().to_string();
    }
    std::vector<shared_string> values;
    shared_string uri;
};

// Whether one of the request's Authorization values answers for the user;
// found tells whether the last value that reached the nonce look-up found
// its nonce.
// passed, when given, gets the value that answers, with its username, when
// it is the only one.
bool any_authorization(const sip_message& request, const authorization_values& given, nonce_set& nonces,
                       const shared_string& realm, const shared_string& user, const shared_string& password,
                       bool& found, digest_pass* passed = nullptr)
{
    shared_string* const username = passed != nullptr && given.values.size() == 1 ? &passed->username : nullptr;
    for (const shared_string& value : given.values)
        if (digest_expected_response(value, request.method, given.uri, realm, user, password, nonces, found,
                                     username)) {
            if (username != nullptr)
                passed->value = value;
            return true;
        }
    return false;
}

// The first blank-separated word of text (leading blanks skipped), and the
// text after it.
shared_string first_word(const shared_string& text, shared_string& rest)
{
    int i = 0;
    const int n = text.length();
    while (i < n && (text.at(i) == ' ' || text.at(i) == '\t'))
        ++i;
    int j = i;
    while (j < n && text.at(j) != ' ' && text.at(j) != '\t')
        ++j;
    rest = text.substr_from(j);
    return text.substr(i, j - i);
}

void pending_auth_expired(const shared_string& key) { pending_auth_map.erase(key); }

} // namespace

shared_string make_nonce() { return hex_encode(random_bytes(16), false); }
shared_string make_cnonce() { return make_nonce(); }

shared_string issue_nonce(nonce_set& nonces)
{
    while (nonces.size() > 256)
        nonces.erase(nonces.begin());
    shared_string nonce = make_nonce();
    nonces.insert(nonce);
    return nonce;
}

shared_string challenge_value(const shared_string& realm, const shared_string& nonce, const shared_string& domain)
{
    // Parts that quote_string leaves as they are (most): the value is
    // written in one pass into room made at once, each part read in place.
    const std::string_view texts[3] = {bytes_of(realm), bytes_of(nonce), bytes_of(domain)};
    if (std::none_of(std::begin(texts), std::end(texts), needs_escapes)) {
        static constexpr std::string_view joints[4] = {"Digest realm=\"", "\",nonce=\"", "\",domain=\"",
                                                       "\",algorithm=MD5"};
        size_t total = 0;
        for (int i = 0; i < 4; ++i)
            total += joints[i].size() + (i < 3 ? texts[i].size() : 0);
        shared_string value;
        char* p = value.extend(int(total));
        for (int i = 0; i < 4; ++i) {
            std::memcpy(p, joints[i].data(), joints[i].size());
            p += joints[i].size();
            if (i < 3 && !texts[i].empty()) {
                std::memcpy(p, texts[i].data(), texts[i].size());
                p += texts[i].size();
            }
        }
        return value;
    }
    // Written into one block of about its size.
    shared_string value;
    value.reserve(realm.length() + nonce.length() + domain.length() + 56);
    value.append("Digest realm=");
    append_quoted(value, realm);
    value.append(",nonce=");
    append_quoted(value, nonce);
    value.append(",domain=");
    append_quoted(value, domain);
    value.append(",algorithm=MD5");
    return value;
}

bool digest_expected_response(const shared_string& value, const shared_string& method, const shared_string& uri,
                              const shared_string& realm, const shared_string& user, const shared_string& password,
                              nonce_set& nonces, bool& found, shared_string* username_field)
{
    // The parameters follow the first run of blanks (after the scheme).
    const int n = value.length();
    int i = 0;
    while (i < n && value.at(i) != ' ')
        ++i;
    while (i < n && value.at(i) == ' ')
        ++i;
    const shared_string parameters = value.substr_from(i);
    static constexpr std::string_view names[] = {"response", "nonce", "username", "uri"};
    shared_string fields[4];
    get_list_parameters(parameters, names, fields, 4, ',');
    const shared_string& response = fields[0];
    const shared_string& nonce = fields[1];
    const shared_string& username = fields[2];
    shared_string& digest_uri = fields[3];
    if (digest_uri.empty())
        digest_uri = uri;
    if (!username.empty() && !username.equals(user))
        return false;
    const auto it = nonces.find(nonce);
    if (it == nonces.end()) {
        found = false;
        return false;
    }
    found = true;
    char expected[digest_response_size];
    digest_response(nonce, user, realm, password, method, digest_uri, shared_string(), shared_string(), shared_string(),
                    expected);
    // Compared in place; a response of another length never matches.
    const std::string_view given = view_of(response);
    if (given.size() != digest_response_size ||
        !ct_equals(reinterpret_cast<const uint8_t*>(expected), reinterpret_cast<const uint8_t*>(given.data()),
                   digest_response_size))
        return false;
    nonces.erase(it);
    if (username_field != nullptr)
        *username_field = username;
    return true;
}

bool check_allowed_address(sip_message& request, const shared_string& pattern)
{
    const shared_string list = pattern.trim_set(digest_auth_blanks);
    if (list.empty())
        return false;
    if (ip_in_network_list(request.source.address, list)) {
        request.trusted = true;
        return false;
    }
    send_answer(request, 403, "Forbidden");
    return true;
}

namespace {

// Wrong credentials from a source the access list trusts (a registered
// phone's port, a logged-in address): the receive filter weighs only the
// requests of unlisted sources, so this one is counted through the control
// half, as a guess from a port of its own would be.
void report_trusted_failure(const sip_message& request)
{
    const int type = request.transport == 1 ? access_udp : access_tcp;
    const int bytes = request.source.address.length();
    if ((bytes != 4 && bytes != 16) || access_list_check(request.source, type) <= 0)
        return;
    post_auth_failure(request.source, type, sip_request_weight(request.text()), sip_party_name(request.from().text()),
                      request.text());
}

bool authorize(sip_message& request, bool take, nonce_set& nonces, const shared_string& realm,
               const sip_credentials& credentials, digest_pass* passed = nullptr)
{
    const bool allow_empty = empty_passwords_allowed();
    // Read at the first credential with a password: an empty one passing
    // by the setting needs none of it.
    std::optional<authorization_values> given;
    bool found = false;
    for (const auto& [user, password] : credentials) {
        if (password.empty()) {
            // Only the setting lets an empty password in; a digest of the
            // empty password never does.
            if (allow_empty)
                return false;
            continue;
        }
        if (!given)
            given.emplace(request);
        if (any_authorization(request, *given, nonces, realm, user, password, found, passed))
            return false;
    }
    // Its views of the request go before the answer takes the request's
    // fields.
    given.reset();
    if (credentials.size() == 1 && credentials.front().second.empty()) {
        send_answer(response_to(request, take, 403, "Forbidden"));
        return true;
    }
    // A known nonce answered wrongly is a guess; an unknown (stale) one is
    // only challenged afresh.
    if (found)
        report_trusted_failure(request);
    send_challenge(request, take, nonces, realm, found);
    return true;
}

} // namespace

bool check_authorization(sip_message& request, nonce_set& nonces, const shared_string& realm,
                         const sip_credentials& credentials)
{
    return authorize(request, false, nonces, realm, credentials);
}

bool check_authorization_taking(sip_message& request, nonce_set& nonces, const shared_string& realm,
                                const sip_credentials& credentials, digest_pass* passed)
{
    return authorize(request, true, nonces, realm, credentials, passed);
}

bool check_authorization_pending(sip_message& request, nonce_set& nonces, const shared_string& realm,
                                 const shared_string& user, const shared_string& password)
{
    if (password.empty()) {
        if (empty_passwords_allowed())
            return false;
        send_answer(request, 403, "Forbidden");
        return true;
    }
    bool found = false;
    if (any_authorization(request, authorization_values(request), nonces, realm, user, password, found))
        return false;
    send_challenge(request, false, nonces, realm, found);
    return true;
}

shared_string write_challenge_answer(const shared_string& realm, const shared_string& nonce,
                                     const shared_string& response, const shared_string& user,
                                     const shared_string& uri, const shared_string& qop, const shared_string& nc,
                                     const shared_string& cnonce, const shared_string& opaque)
{
    shared_string a("Digest realm=");
    a.append(quote_string(realm));
    a.append(",nonce=");
    a.append(quote_string(nonce));
    a.append(",response=");
    a.append(quote_string(response));
    a.append(",username=");
    a.append(quote_string(user));
    a.append(",uri=");
    a.append(quote_string(uri));
    if (!qop.empty()) {
        a.append(",qop=");
        a.append(qop.find(",") >= 0 ? quote_string(qop) : qop);
        a.append(",nc=");
        a.append(nc);
        a.append(",cnonce=");
        a.append(quote_string(cnonce));
    }
    if (!opaque.empty()) {
        a.append(",opaque=");
        a.append(quote_string(opaque));
    }
    a.append(",algorithm=MD5");
    return a;
}

shared_string sip_auth_challenge::make_authorization(const shared_string& method, const shared_string& uri)
{
    if (auth_qop.empty())
        return shared_string();
    ++auth_nc;
    const shared_string nc = hex_encode(uint_to_bytes(uint32_t(auth_nc), 4), false);
    const shared_string cnonce = make_cnonce();
    const shared_string response =
        digest_response(auth_nonce, auth_user, auth_realm, auth_password, method, uri, auth_qop, nc, cnonce);
    return write_challenge_answer(auth_realm, auth_nonce, response, auth_user, uri, auth_qop, nc, cnonce,
                                  auth_opaque);
}

shared_string answer_challenge_header(const shared_string& header, const shared_string& key,
                                      const std::vector<shared_string>& values, const shared_string& default_realm,
                                      const shared_string& method, const shared_string& uri,
                                      const shared_string& user, const shared_string& password, int32_t port)
{
    shared_string parameters;
    bool have = false;
    for (const shared_string& value : values) {
        shared_string rest;
        if (first_word(value, rest).equals_nocase("Digest")) {
            parameters = rest;
            have = true;
            break;
        }
    }
    if (!have)
        return shared_string();
    const shared_string nonce = get_list_parameter(parameters, "nonce", ',');
    shared_string realm = get_list_parameter(parameters, "realm", ',');
    if (realm.empty())
        realm = default_realm;
    const shared_string offered = get_list_parameter(parameters, "qop", ',');
    const shared_string opaque = get_list_parameter(parameters, "opaque", ',');

    shared_string qop, nc, cnonce;
    for (shared_string items = offered; !items.empty();) {
        const int comma = items.find(",");
        const shared_string item = (comma < 0 ? items : items.left(comma)).trim_set(digest_auth_blanks);
        items = comma < 0 ? shared_string() : items.substr_from(comma + 1);
        if (!item.equals("auth"))
            continue;
        qop = "auth";
        nc = "00000001";
        cnonce = make_cnonce();
        auto store = [&](sip_auth_challenge* c) {
            if (!c)
                return;
            c->auth_qop = qop;
            c->auth_nc = 1;
            c->auth_realm = realm;
            c->auth_nonce = nonce;
            c->auth_user = user;
            c->auth_password = password;
            c->auth_opaque = opaque;
            c->auth_header = header;
        };
        if (port >= 0 && port < 1024)
            store(sip_neighbours.call_port_challenge(port));
        if (method.equals("REGISTER")) {
            srv_run_mutex.must_own("answer_challenge_header", 1);
            store(sip_neighbours.trunk_challenge(key));
        }
        break;
    }
    const shared_string response = digest_response(nonce, user, realm, password, method, uri, qop, nc, cnonce);
    return write_challenge_answer(realm, nonce, response, user, uri, qop, nc, cnonce, opaque);
}

bool build_challenge_answer(sip_message& request, const std::vector<shared_string>& www,
                            const std::vector<shared_string>& proxy, const shared_string& user,
                            const shared_string& password, int32_t port)
{
    const shared_string uri = request.request_uri().to_string();
    const shared_string realm = request.from().uri().host().to_lower();
    shared_string answer = answer_challenge_header("Authorization", request.call_id(), www, realm, request.method,
                                                   uri, user, password, port);
    if (!answer.empty()) {
        request.add_header("Authorization", answer);
        return true;
    }
    answer = answer_challenge_header("Proxy-Authorization", request.call_id(), proxy, realm, request.method, uri,
                                     user, password, port);
    if (!answer.empty()) {
        request.add_header("Proxy-Authorization", answer);
        return true;
    }
    return false;
}

pending_auth_record& pending_auth_entry(const shared_string& key)
{
    auto it = pending_auth_map.find(key);
    if (it == pending_auth_map.end()) {
        shared_string own = key;
        own.isolate();
        it = pending_auth_map.emplace(own, pending_auth_record()).first;
    }
    return it->second;
}

void pending_auth_answer(const shared_string& key, const shared_string& user, const shared_string& password)
{
    pending_auth_record& entry = pending_auth_entry(key);
    entry.user = user;
    entry.password = password;
    sip_message& request = entry.request;
    if (request.method.empty() || request.call_id().empty()) {
        // Nothing was stored to answer: no 200 for nothing.
        entry.expiry.clear();
        pending_auth_map.erase(key);
        return;
    }
    if (!request.trusted &&
        check_authorization_pending(request, entry.nonces, request.request_uri().host().to_lower(), user, password))
        return;
    const bool has_expires = !request.expires().empty();
    // Without Expires the entry lives one transaction time-out.
    const int32_t seconds = has_expires ? request.expires().to_int() : 32;
    shared_string own_key = key;
    own_key.isolate();
    entry.expiry.callback(srv_timer_queue, ticks_from_seconds(seconds),
                          callback_argument(pending_auth_expired, own_key));
    sip_message ok = sip_message::make_response(200, "Ok", request);
    ok.add_header("SIP-ETag", entry.etag);
    if (has_expires)
        ok.expires() = shared_string(entry.expiry.remaining_seconds());
    send_packet(ok);
}

void clear_pending_auth()
{
    for (auto& [key, entry] : pending_auth_map)
        entry.expiry.clear();
    pending_auth_map.clear();
}

} // namespace pbx
