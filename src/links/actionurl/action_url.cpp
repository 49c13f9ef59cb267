#include "links/actionurl/action_url.h"

#include <cctype>
#include <string_view>

#include "core/time_ms.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "mail/templates/template_expansion.h"
#include "presence/neighbours.h"
#include "core/url_encode.h"

namespace pbx {

shared_string action_url_identity_host("identity.api.rackspacecloud.com");
int32_t action_url_next_id = 1;

namespace {

struct acturl_pending_login {
    int32_t domain = 0;
    shared_string text;
    action_url_variables variables;
    webclient_callback callback = nullptr;
    shared_string context;
    shared_string auth;
    shared_string user;
    shared_string pass;
    int64_t started_ms = 0; // monotonic
};

std::map<int32_t, acturl_pending_login> acturl_pending;

struct acturl_reply_entry {
    action_url_status_reply reply = nullptr;
    shared_string context;
    int64_t started_ms = 0; // monotonic
};
std::map<int32_t, acturl_reply_entry> acturl_replies;
int32_t acturl_next_reply = 1;

void acturl_reply_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                         const shared_string& body, const header_list&)
{
    const auto it = acturl_replies.find(context.to_int());
    if (context.empty() || it == acturl_replies.end())
        return;
    const acturl_reply_entry entry = it->second;
    acturl_replies.erase(it);
    if (entry.reply)
        entry.reply(entry.context, status, body);
}

shared_string acturl_text(std::string_view s) { return shared_string(s.data(), int(s.size())); }

// Milliseconds of the monotonic counter: the ages of waiting logins and
// replies do not jump when the wall clock is set.
int64_t acturl_now_ms() { return ms_from_ticks(ticks_now()); }

bool acturl_expired(int64_t now, int64_t started) { return now - started > int64_t(action_url_pending_max_ms); }

shared_string acturl_case(const shared_string& s, bool upper)
{
    std::string out(view_of(s));
    for (char& c : out)
        c = char(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    return acturl_text(out);
}

shared_string acturl_credential(const action_url_credentials& credentials, const char* key)
{
    const auto it = credentials.find(key);
    return it == credentials.end() ? shared_string() : it->second;
}

// Letters, digits and !#$%&'*+-.^_`|~ only.
bool acturl_is_token(const shared_string& s)
{
    if (s.empty())
        return false;
    for (char c : view_of(s))
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    return true;
}

// The time-out of a member: 15000 when empty, else its leading number.
int acturl_timeout(const shared_string& member) { return member.empty() ? 15000 : member.to_int(); }

action_url_variables acturl_encoded(const action_url_variables& variables, const shared_string& encoding)
{
    action_url_variables out;
    out.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        shared_string v = value;
        if (encoding.equals("json"))
            v = json_escape(value);
        else if (encoding.equals("xml"))
            v = xml_escape(value);
        else if (encoding.equals("url"))
            v = url_encode(value);
        out.emplace_back(name, v);
    }
    return out;
}

void acturl_set(action_url_variables& variables, const char* name, const shared_string& value)
{
    bool found = false;
    for (auto& [n, v] : variables)
        if (n.equals(name)) {
            v = value;
            found = true;
        }
    if (!found)
        variables.emplace_back(shared_string(name), value);
}

void acturl_log(int32_t domain, const char* format, const shared_string& argument, const shared_string& extra)
{
    const bool global = log_enabled(log_category_webclient, 5);
    const bool local = domain > 0 && log_domain_enabled(domain, log_category_webclient, 5);
    if (!global && !local)
        return;
    shared_string line;
    if (argument.empty() && std::string_view(format).find('%') == std::string_view::npos)
        line = shared_string(format);
    else
        format_text(line, format, 1, format_arg_string(argument));
    if (global)
        log_add_message_global(0, line, extra, log_category_webclient, 5);
    if (local)
        log_add_message_domain(domain, line, extra, log_category_webclient, 5);
}

const char* acturl_content_type(const shared_string& encoding)
{
    if (encoding.equals("json"))
        return "application/json";
    if (encoding.equals("xml"))
        return "application/xml";
    if (encoding.equals("url"))
        return "application/x-www-form-urlencoded";
    if (encoding.equals("ascii"))
        return "text/ascii";
    return nullptr;
}

// The path and query of a URL without the leading "/": the service path
// behind an identity endpoint.
shared_string acturl_service_path(const shared_string& url)
{
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    return path.empty() ? path : path.substr_from(1);
}

} // namespace

int action_url_pending_count() { return int(acturl_pending.size()); }

bool action_url_build(int32_t domain, const shared_string& text, const action_url_variables& variables,
                      const action_url_credentials& credentials, action_url_built& out)
{
    const json_value doc(text);
    const shared_string encoding = acturl_case(doc.get_string("encoding"), false);
    shared_string method = acturl_case(doc.get_string("method"), true);
    const shared_string url = doc.get_string("url");
    const shared_string body = doc.get_string("body");
    const shared_string headers = doc.get_string("headers");
    if (url.empty())
        return false;
    out = action_url_built();
    out.connect_ms = acturl_timeout(doc.get_string("contimeout"));
    out.answer_ms = acturl_timeout(doc.get_string("readtimeout"));

    for (const shared_string& raw : split(headers, '\n')) {
        std::string_view line = view_of(raw);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty()) {
            header_list one;
            one.parse(acturl_text(line));
            for (const header_element& e : one.elements)
                out.headers.add(e.name, e.value, 0);
        }
    }

    action_url_variables vars = variables;
    static const char* const credential_names[] = {"user", "pass", "token", "tenant"};
    for (const char* name : credential_names)
        acturl_set(vars, name, acturl_credential(credentials, name));
    // The same values with the secrets masked, for the log.
    const auto masked = [&credentials](action_url_variables encoded) {
        for (const char* name : {"user", "pass", "token"})
            if (!acturl_credential(credentials, name).empty())
                acturl_set(encoded, name, shared_string("****"));
        return encoded;
    };
    const action_url_variables url_values = acturl_encoded(vars, shared_string("url"));
    const action_url_variables body_values = acturl_encoded(vars, encoding);
    out.url = substitute_variables(url, url_values);
    out.log_url = substitute_variables(url, masked(url_values));
    out.body = substitute_variables(body, body_values);
    out.log_body = substitute_variables(body, masked(body_values));

    const shared_string auth = acturl_credential(credentials, "auth");
    const shared_string user = acturl_credential(credentials, "user");
    const shared_string pass = acturl_credential(credentials, "pass");
    if (auth.equals("basic") || (auth.empty() && !user.empty())) {
        // One line whatever the length: a line break would end the header.
        std::string plain(view_of(user));
        plain += ':';
        plain += view_of(pass);
        const std::string token(view_of(base64_encode(acturl_text(plain), 0)));
        out.headers.add(shared_string("Authorization"), acturl_text("Basic " + token), 1);
    } else if (auth.equals("rackspace")) {
        out.headers.add(shared_string("X-Auth-Token"), acturl_credential(credentials, "token"), 1);
        out.headers.add(shared_string("X-Project-Id"), acturl_credential(credentials, "tenant"), 0);
        std::string joined(view_of(acturl_credential(credentials, "endpoint")));
        joined += '/';
        const std::string tail(view_of(acturl_service_path(out.url)));
        const std::string log_tail(view_of(acturl_service_path(out.log_url)));
        out.url = acturl_text(joined + tail);
        out.log_url = acturl_text(joined + log_tail);
    } else if (auth.equals("dnsme")) {
        const shared_string date = presence_neighbours.format_rfc1123_date();
        const shared_string digest_hex = hex_encode(hmac_sha1(pass, date), false);
        out.headers.add(shared_string("x-dnsme-apiKey"), user, 1);
        out.headers.add(shared_string("x-dnsme-requestDate"), date, 0);
        out.headers.add(shared_string("x-dnsme-hmac"), digest_hex, 1);
    }

    if (const char* type = acturl_content_type(encoding))
        out.headers.add(shared_string("Content-Type"), shared_string(type), 0);

    if (method.empty()) {
        method = shared_string("POST");
    } else if (!acturl_is_token(method)) {
        acturl_log(domain, "Action URL method %s is no HTTP token; POST is used", json_escape(method),
                   shared_string());
        method = shared_string("POST");
    }
    out.method = method;
    split_url(out.url, out.scheme, out.address, out.path);
    return true;
}

bool action_url_request(int32_t domain, const shared_string& text, const action_url_variables& variables,
                        webclient_callback callback, const shared_string& context,
                        const action_url_credentials& credentials)
{
    action_url_built request;
    if (!action_url_build(domain, text, variables, credentials, request))
        return false;
    acturl_log(domain, "Action URL request %s", request.log_url, request.log_body);
    // The body and the query may carry credentials through their
    // placeholders: the web client's log shows them only when none were put
    // in.
    const bool secret_body = !request.body.equals(request.log_body) || !request.url.equals(request.log_url);
    return webclient_request(domain, context, request.scheme, request.address, request.path, request.method,
                             request.body, request.headers, callback, request.connect_ms, request.answer_ms, 1, 1,
                             secret_body ? 0 : 1);
}

bool action_url_open(int32_t domain, const shared_string& text, const action_url_variables& variables,
                     webclient_callback callback, const shared_string& context)
{
    if (text.empty())
        return false;
    const json_value doc(text);
    const shared_string auth = acturl_case(doc.get_string("auth"), false);
    action_url_credentials credentials{
        {"auth", auth}, {"user", doc.get_string("user")}, {"pass", doc.get_string("pass")}};
    if (!auth.equals("rackspace"))
        return action_url_request(domain, text, variables, callback, context, credentials);
    const int64_t now = acturl_now_ms();
    for (auto it = acturl_pending.begin(); it != acturl_pending.end();)
        it = acturl_expired(now, it->second.started_ms) ? acturl_pending.erase(it) : std::next(it);

    const int32_t id = action_url_next_id++;
    acturl_pending_login& login = acturl_pending[id];
    login.domain = domain;
    login.text = text;
    login.variables = variables;
    login.callback = callback;
    login.context = context;
    login.auth = auth;
    login.user = credentials["user"];
    login.pass = credentials["pass"];
    login.started_ms = now;

    shared_string body;
    format_text(body, "{\"auth\":{\"RAX-KSKEY:apiKeyCredentials\":{\"username\":%j,\"apiKey\":%j}}}", 2,
                format_arg_string(login.user), format_arg_string(login.pass));
    const header_list headers(shared_string("Content-Type"), shared_string("application/json"));
    // The body carries the API key: the web client does not log it.
    return webclient_request(domain, shared_string(int(id)), shared_string("https"), action_url_identity_host,
                             shared_string("/v2.0/tokens"), shared_string("POST"), body, headers,
                             action_url_token_answer, 15000, 15000, 1, 1, 0);
}

void action_url_open_reply(int32_t domain, const shared_string& text, const action_url_variables& variables,
                           action_url_status_reply reply, const shared_string& context)
{
    if (text.empty())
        return;
    const int64_t now = acturl_now_ms();
    for (auto it = acturl_replies.begin(); it != acturl_replies.end();)
        it = acturl_expired(now, it->second.started_ms) ? acturl_replies.erase(it) : std::next(it);
    const int32_t id = acturl_next_reply++;
    acturl_replies[id] = acturl_reply_entry{reply, context, now};
    // A request that cannot be made is answered at once like one that found
    // no server, so the caller waiting on it (an IVR, a queued page) goes on.
    if (!action_url_open(domain, text, variables, acturl_reply_answer, shared_string(int(id))))
        acturl_reply_answer(shared_string(int(id)), shared_string(), shared_string(), 0, shared_string(), header_list());
}

void action_url_send(int32_t domain, const shared_string& text, const action_url_variables& variables)
{
    const shared_string context = domain > 0 && tables::domains.exists(domain) ? shared_string(int(domain)) : shared_string();
    action_url_open(domain, text, variables, action_url_response, context);
}

void action_url_response(const shared_string& context, const shared_string&, const shared_string&, int,
                         const shared_string& body, const header_list&)
{
    const int32_t domain = context.empty() ? 0 : context.to_int();
    acturl_log(domain > 0 ? domain : 0, "Action URL response", shared_string(), body);
}

void action_url_token_answer(const shared_string& context, const shared_string& address,
                             const shared_string& upload, int status, const shared_string& body,
                             const header_list& headers)
{
    const auto it = acturl_pending.find(context.to_int());
    if (context.empty() || it == acturl_pending.end())
        return;
    const acturl_pending_login login = it->second;
    acturl_pending.erase(it);

    const shared_string region = acturl_case(json_value(login.text).get_string("region"), true);
    const json_value answer(body);
    const json_value& access = answer.get_object("access");
    const json_value& token = access.get_object("token");
    const shared_string token_id = token.get_string("id");
    const shared_string tenant = token.get_object("tenant").get_string("id");
    shared_string endpoint;
    for (const json_value& e : access.get_object("serviceCatalog").get_array("endpoints").array) {
        if (e.type != json_object)
            continue;
        const auto r = e.object.find(std::string_view("region"));
        const auto p = e.object.find(std::string_view("publicURL"));
        if (r == e.object.end() || r->second.type != json_string || p == e.object.end() ||
            p->second.type != json_string)
            continue;
        if (acturl_case(r->second.string, true).equals(region))
            endpoint = p->second.string;
    }
    if (!token_id.empty() && !tenant.empty() && !endpoint.empty()) {
        const action_url_credentials credentials{{"auth", login.auth}, {"user", login.user},   {"pass", login.pass},
                                                 {"token", token_id},  {"tenant", tenant},     {"endpoint", endpoint}};
        // The caller waited through the login: a request that cannot be
        // made at the endpoint is answered at once like one that found no
        // server.
        if (!action_url_request(login.domain, login.text, login.variables, login.callback, login.context, credentials) &&
            login.callback)
            login.callback(login.context, address, upload, 0, shared_string(), header_list());
        return;
    }
    // A token that came without its endpoint is still a credential: it is
    // masked in what is logged and handed on.
    shared_string shown = body;
    if (!token_id.empty()) {
        const string_vector parts = split_by(body, token_id);
        shown = join_by(parts, shared_string("****"));
    }
    shared_string line;
    format_text(line, "Rackspace authentication failed with code %d", 1, format_arg_int(status));
    if (log_enabled(log_category_webclient, 5))
        log_add_message_global(0, line, shown, log_category_webclient, 5);
    if (login.domain > 0 && log_domain_enabled(login.domain, log_category_webclient, 5))
        log_add_message_domain(login.domain, line, shown, log_category_webclient, 5);
    if (login.callback)
        login.callback(login.context, address, upload, status, shown, headers);
}

} // namespace pbx
