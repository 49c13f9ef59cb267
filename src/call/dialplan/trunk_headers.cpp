#include "call/dialplan/trunk_headers.h"

#include <string>
#include <string_view>

#include "accounts/account_accessors.h"
#include "call/call_log.h"
#include "accounts/number_forms.h"
#include "call/dialplan/rule_sets.h"
#include "call/neighbours.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/address.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

// The anonymous identity of a caller who withholds it.
constexpr const char* anonymous_party = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";
// The variable whose value never reaches a log.
constexpr const char* password_variable = "trunk-password";

const shared_string& true_false(bool value)
{
    static const shared_string yes("true"), no("false");
    return value ? yes : no;
}

shared_string variable(const header_variables& variables, const char* name)
{
    const auto it = variables.find(shared_string(name));
    return it == variables.end() ? shared_string() : it->second;
}

shared_string trunk_headers_joined(const shared_string& a, const char* separator, const shared_string& b)
{
    std::string out(view_of(a));
    out += separator;
    out += view_of(b);
    return shared_string(out.data(), int(out.size()));
}

// "<text>".
shared_string trunk_headers_angle(const shared_string& text)
{
    std::string out = "<";
    out += view_of(text);
    out += '>';
    return shared_string(out.data(), int(out.size()));
}

// "\"display\" <uri>" as the variables "ext" and P "-noclip" are written.
shared_string quoted_name_addr(const shared_string& display, const shared_string& uri)
{
    std::string out = "\"";
    out += view_of(display);
    out += "\" <";
    out += view_of(uri);
    out += '>';
    return shared_string(out.data(), int(out.size()));
}

// The primary leg of the call object; 0 without one.
int32_t primary_leg(int32_t call)
{
    return call ? tables::cobjs.get(call, "leg").to_int() : 0;
}

// The URI text with a scheme: "sip" when it has none.
shared_string uri_with_scheme(const shared_string& text)
{
    sip_uri uri = sip_uri::from_text(text);
    if (uri.scheme().empty())
        uri.set_scheme("sip");
    return uri.to_string();
}

// Appends a variable's value: without CR and LF, and with '"' and '\'
// escaped inside quotes.
void append_value(std::string& out, const shared_string& value, bool quoted)
{
    for (const char c : view_of(value)) {
        if (c == '\r' || c == '\n')
            continue;
        if (quoted && (c == '"' || c == '\\'))
            out += '\\';
        out += c;
    }
}

const shared_string& directive_blanks()
{
    static const shared_string set(" \t\r\n");
    return set;
}

// The value of a condition's variable; a missing one counts as empty and
// is logged with the directive.
shared_string condition_value(const header_variables& variables, const shared_string& name,
                              const shared_string& directive)
{
    const auto it = variables.find(name);
    if (it != variables.end())
        return it->second;
    log_call_global(log_category_trunk, 6, "Trunk header replacement variable not found in %s", directive);
    return shared_string();
}

// The variables of the number in the four fixed styles: prefix "-e164",
// "-nanpa", "-plus", "-row".
void add_styles(header_variables& v, int32_t trunk, const std::string& prefix, const shared_string& number)
{
    static const std::pair<const char*, const char*> styles[] = {
        {"-e164", "noplus"}, {"-nanpa", "nanpa"}, {"-plus", "plus"}, {"-row", "row"}};
    for (const auto& [suffix, style] : styles) {
        const std::string name = prefix + suffix;
        v[shared_string(name.data(), int(name.size()))] = caller_id_formats(trunk, style, number);
    }
}

// The "Variables for %s" dump: every variable but the trunk password.
void log_variables(int32_t domain, int32_t trunk, const header_variables& variables)
{
    const bool global = log_enabled(log_category_trunk, 9);
    const bool local = domain > 0 && log_domain_enabled(domain, log_category_trunk, 9);
    if (!global && !local)
        return;
    string_vector lines;
    for (const auto& [name, value] : variables) {
        if (name.equals(password_variable))
            continue;
        shared_string line;
        format_text(line, "  %j:%j", 2, format_arg_string(name), format_arg_string(value));
        lines.push_back(line);
    }
    shared_string text, extra;
    format_text(text, "Variables for %s", 1, format_arg_string(tables::trunks.get(trunk, "name")));
    format_text(extra, "{\n%s\n}", 1, format_arg_string(join_by(lines, ",\n")));
    if (global)
        log_add_message_global(0, text, extra, log_category_trunk, 9);
    if (local)
        log_add_message_domain(domain, text, extra, log_category_trunk, 9);
}

// What the trunk's script gave, by header name.
void take_script_headers(const variable_list& headers, trunk_headers& out)
{
    const std::pair<const char*, shared_string trunk_headers::*> names[] = {
        {"from", &trunk_headers::from},
        {"to", &trunk_headers::to},
        {"p-asserted-identity", &trunk_headers::p_asserted_identity},
        {"p-preferred-identity", &trunk_headers::p_preferred_identity},
        {"remote-party-id", &trunk_headers::remote_party_id},
        {"privacy", &trunk_headers::privacy},
        {"p-charging-vector", &trunk_headers::p_charging_vector},
        {"uri", &trunk_headers::request_uri},
        {"other", &trunk_headers::other},
        {"diversion", &trunk_headers::diversion},
        {"outbound", &trunk_headers::outbound_proxy},
    };
    for (const auto& [name, value] : headers) {
        const shared_string lower = name.to_lower();
        for (const auto& [known, member] : names)
            if (lower.equals(known))
                out.*member = value;
    }
}

} // namespace

shared_string header_variable_expand(const header_variables& variables, const shared_string& templ)
{
    const std::string_view t = view_of(templ);
    std::string out;
    int suppressed = 0;
    bool quoted = false;
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '"') {
            if (suppressed == 0)
                out += c;
            quoted = !quoted;
            ++i;
            continue;
        }
        if (c != '{') {
            if (suppressed == 0)
                out += c;
            ++i;
            continue;
        }
        const size_t close = t.find_first_of("{}", i + 1);
        if (close == std::string_view::npos) {
            // No closing brace: the "{" is dropped.
            ++i;
            continue;
        }
        if (t[close] == '{') {
            // Another "{" first: this one is text, the next starts the form.
            if (suppressed == 0)
                out += c;
            ++i;
            continue;
        }
        const shared_string directive = templ.substr(int(i) + 1, int(close - i) - 1).trim_set(directive_blanks());
        const shared_string word = directive.field(0, ' ');
        const bool is_if = word.equals("if"), is_fi = word.equals("fi");
        const bool is_ifn = word.equals("ifn"), is_fin = word.equals("fin");
        if (is_if || is_fi || is_ifn || is_fin) {
            const bool equal =
                condition_value(variables, directive.field(1, ' '), directive).equals(directive.field(2, ' '));
            if ((is_if && !equal) || (is_ifn && equal))
                ++suppressed;
            else if ((is_fi && !equal) || (is_fin && equal))
                --suppressed;
        } else if (suppressed == 0) {
            const auto it = variables.find(word);
            if (it != variables.end())
                append_value(out, it->second, quoted);
            else
                out.append(t.substr(i, close - i + 1));
        }
        i = close + 1;
    }
    return shared_string(out.data(), int(out.size()));
}

shared_string make_trunk_header(int32_t trunk, const header_variables& variables,
                                const shared_string& default_template, const shared_string& column)
{
    shared_string templ = tables::trunks.get(trunk, column);
    if (templ.empty())
        templ = default_template;
    if (templ.empty())
        return shared_string();
    log_call_line(tables::trunks.get(trunk, "domain").to_int(), log_category_trunk, 9,
                  "Generating %s header using %s", column, templ);
    name_addr header = name_addr::from_text(header_variable_expand(variables, templ));
    if (header.uri().scheme().empty()) {
        header.uri().set_scheme("sip");
        header.mark_changed();
    }
    return header.to_string();
}

void add_party_variables(const shared_string& prefix, const name_addr& party, header_variables& variables,
                         int32_t call, int32_t trunk, bool clip, const shared_string& global_uri_number, bool to)
{
    const std::string p(view_of(prefix));
    auto name = [&p](const char* suffix) {
        const std::string n = p + suffix;
        return shared_string(n.data(), int(n.size()));
    };
    const shared_string style = tables::trunks.get(trunk, "glob");
    const sip_uri& uri = party.uri();

    const shared_string scheme = uri.scheme().empty() ? shared_string("sip") : uri.scheme();
    const shared_string user_raw = uri.number();
    const shared_string user = caller_id_formats(trunk, style, user_raw);
    const shared_string host = uri.host().to_lower();
    variables[name("-display")] = party.display_name();
    variables[name("-scheme")] = scheme;
    variables[name("-user-raw")] = user_raw;
    variables[name("-user")] = user;
    variables[name("-host")] = host;
    variables[name("-hostport")] = uri.port().empty() ? host : trunk_headers_joined(host, ":", uri.port());
    variables[name("-uri-raw")] = uri.to_string();
    if (to)
        variables[name("-number")] = caller_id_formats(trunk, style, global_uri_number);

    shared_string number;
    const int32_t leg = primary_leg(call);
    if (to)
        number = variables[name("-number")];
    else if (leg && !tables::legs.get(leg, "trunk").empty() && !variable(variables, "disa").equals("true"))
        number = caller_id_formats(trunk, style, name_addr::from_text(tables::legs.get(leg, "from")).uri().number());
    else
        number = user;

    // The port is looked up like the other parts, but nothing fills it.
    const shared_string port = variables[name("-port")];
    sip_uri party_uri = sip_uri::from_parts(variables[name("-scheme")], number, variables[name("-host")]);
    if (!port.empty())
        party_uri.set_port(port);
    party_uri.set_parameter("user", "phone");
    const shared_string uri_text = party_uri.to_string();
    variables[name("-uri")] = uri_text;
    const shared_string noclip = quoted_name_addr(party.display_name(), uri_text);
    variables[name("-noclip")] = noclip;
    variables[prefix] = clip ? shared_string(anonymous_party) : noclip;
}

int32_t get_account_location(int32_t domain, int32_t account)
{
    auto in_domain = [domain](int32_t location) {
        return location && tables::locations.exists(location) &&
               tables::locations.get(location, "domain").to_int() == domain;
    };
    if (is_extension(account)) {
        const int32_t own = tables::users.get(account, "location").to_int();
        if (in_domain(own))
            return own;
    }
    const int32_t fallback = tables::domains.get(domain, "default_location").to_int();
    return in_domain(fallback) ? fallback : 0;
}

void trunk_request_headers(int32_t trunk, int32_t domain, int32_t account, int32_t call,
                           const shared_string& target, bool clip, trunk_headers& out)
{
    out = trunk_headers{};
    const table& trunks = tables::trunks;
    const bool emergency = call && tables::cobjs.get(call, "priority").equals("911");
    const sip_uri target_uri = sip_uri::from_text(target);
    const shared_string target_number = target_uri.number();
    const shared_string global = to_global_number(domain, trunk, target_number);

    // An emergency call never withholds the caller's identity.
    const bool restricted = clip && !emergency;

    if (!trunks.get(trunk, "code").empty()) {
        shared_string number, name;
        apply_rule_set(domain, account, trunk, call, emergency, restricted, global, number, name);
        variable_list headers;
        if (call_control.jsTrunkHeaders(trunk, account, call, clip, target, number, name, target_number, headers)) {
            take_script_headers(headers, out);
            return;
        }
    }

    const shared_string style = trunks.get(trunk, "glob");
    header_variables v;
    v["open"] = "{";
    v["close"] = "}";
    v["replacement"] = target;
    v["global-uri-number"] = global;
    const shared_string local = caller_id_formats(trunk, style, global);
    v["local-uri-number"] = local;
    sip_uri request = target_uri;
    if (request.scheme().equals("tel"))
        request.set_host(local);
    else
        request.set_user(local);
    v["request-uri"] = request.to_string();

    const table& domains = tables::domains;
    v["domain"] = domain_name(domain);
    v["domain-display"] = domains.get(domain, "display");
    v["domain-param1"] = domains.get(domain, "parm1");
    v["domain-param2"] = domains.get(domain, "parm2");
    v["domain-param3"] = domains.get(domain, "parm3");
    const shared_string domain_ani = domains.get(domain, "ani");
    v["dom-ani"] = caller_id_formats(trunk, style, domain_ani);
    add_styles(v, trunk, "dom-ani", domain_ani);

    const shared_string call_from = call ? tables::cobjs.get(call, "from") : shared_string();
    const bool has_user = account && tables::users.exists(account);
    if (has_user) {
        v["ext-user"] = account_name(account);
        v["ext-uri"] = account_uri(account);
        v["ext-display"] = account_display_name(account);
    } else {
        const name_addr from = name_addr::from_text(call_from);
        v["ext-user"] = from.uri().number();
        v["ext-uri"] = from.uri().to_string();
        v["ext-display"] = from.display_name();
    }
    static const char* const params[][3] = {{"ext-param1", "param1", "domain-param1"},
                                            {"ext-param2", "param2", "domain-param2"},
                                            {"ext-param3", "param3", "domain-param3"}};
    for (const auto& [name, column, fallback] : params) {
        const shared_string own = has_user ? tables::users.get(account, column) : shared_string();
        v[name] = own.empty() ? v[fallback] : own;
    }
    shared_string ani_raw, ani_cnam;
    apply_rule_set(domain, account, trunk, call, emergency, restricted, global, ani_raw, ani_cnam);
    v["ext-ani-raw"] = ani_raw;
    v["ext-ani-cnam"] = ani_cnam;
    v["ext-ani"] = caller_id_formats(trunk, style, ani_raw);
    add_styles(v, trunk, "ext-ani", ani_raw);
    v["ext"] = quoted_name_addr(v["ext-display"], v["ext-uri"]);

    const shared_string registrar = trunks.get(trunk, "reg_registrar");
    const shared_string reg_user = trunks.get(trunk, "reg_user");
    const shared_string reg_display = trunks.get(trunk, "reg_display");
    v["trunk-account"] = trunks.get(trunk, "reg_account");
    v[password_variable] = trunks.get(trunk, "reg_pass");
    v["trunk-display"] = reg_display;
    v["trunk-user"] = reg_user;
    v["trunk-uuid"] = trunks.get(trunk, "uuid");
    v["trunk-registrar"] = registrar;
    v["trunk-host"] = get_host_part(registrar);
    v["trunk-port"] = get_port_part(registrar);
    v["trunk-outbound-proxy"] = trunks.get(trunk, "outbound_proxy");
    v["trunk-ani"] = trunks.get(trunk, "remote_party");
    const shared_string trunk_uri = reg_user.empty() ? registrar : trunk_headers_joined(reg_user, "@", registrar);
    v["trunk-uri"] = trunk_uri;
    if (trunk_uri.empty())
        v["trunk"] = shared_string();
    else if (reg_display.empty())
        v["trunk"] = trunk_headers_angle(trunk_uri);
    else
        v["trunk"] = quoted_name_addr(reg_display, trunk_uri);
    v["icid-value"] = trunks.get(trunk, "icid");
    v["ip-address"] = "{x-pre-adr}";
    v["orig-ioi"] = v["domain"];

    const int32_t leg = primary_leg(call);
    v["from-trunk"] = true_false(leg && !tables::legs.get(leg, "trunk").empty());
    v["from-extension"] = true_false(leg && !tables::legs.get(leg, "ext").empty());
    v["disa"] = true_false(call && tables::cobjs.get(call, "disa").equals("true") && !emergency);
    v["clip"] = true_false(restricted);
    v["emergency"] = true_false(emergency);
    v["in-reply-to"] = leg ? tables::legs.get(leg, "cid") : shared_string();

    add_party_variables("from", name_addr::from_text(call_from), v, call, trunk, restricted, global, false);
    add_party_variables("to", name_addr::from_text(call ? tables::cobjs.get(call, "to") : shared_string()), v,
                        call, trunk, false, global, true);
    for (const char* party : {"ppi", "pai", "rpi"})
        add_party_variables(party, name_addr::from_text(leg ? tables::legs.get(leg, party) : shared_string()), v,
                            call, trunk, false, global, false);

    ani_raw = shared_string();
    ani_cnam = shared_string();
    apply_rule_set(domain, account, trunk, call, emergency, restricted, global, ani_raw, ani_cnam);
    v["ani-raw"] = ani_raw;
    v["ani-cnam"] = ani_cnam;
    const shared_string ani = caller_id_formats(trunk, style, ani_raw);
    v["ani"] = ani;
    add_styles(v, trunk, "ani", ani_raw);
    name_addr from;
    from.set_display_name(ani_cnam);
    from.set_uri(sip_uri::from_parts("sip", ani, registrar));
    v["from"] = from.to_string();

    out.from = make_trunk_header(trunk, v, "\"{from-display}\" <{from-uri}>", "hf");
    out.to = make_trunk_header(trunk, v, "\"{to-display}\" <{to-uri}>", "ht");
    out.p_asserted_identity = make_trunk_header(trunk, v, shared_string(), "hpai");
    out.p_preferred_identity = make_trunk_header(trunk, v, shared_string(), "hppi");
    out.remote_party_id = make_trunk_header(trunk, v, shared_string(), "hrpi");

    log_variables(domain, trunk, v);

    out.privacy = header_variable_expand(v, trunks.get(trunk, "hpr"));
    out.p_charging_vector = header_variable_expand(v, trunks.get(trunk, "hcv"));
    const shared_string other = trunks.get(trunk, "user_defined_hdr");
    if (!other.empty())
        out.other = header_variable_expand(v, other);

    const shared_string diversion = trunks.get(trunk, "hd");
    if (diversion.equals("{rfc}"))
        out.diversion = call ? tables::cobjs.get(call, "diversion") : shared_string();
    else if (!diversion.empty())
        out.diversion = make_trunk_header(trunk, v, shared_string(), "hd");

    const shared_string hru = trunks.get(trunk, "hru");
    if (hru.empty())
        out.request_uri =
            name_addr::from_text(call ? tables::cobjs.get(call, "to") : shared_string()).uri().to_string();
    else
        out.request_uri = uri_with_scheme(header_variable_expand(v, hru));

    const shared_string proxy = trunks.get(trunk, "outbound_proxy");
    if (!proxy.empty())
        out.outbound_proxy = uri_with_scheme(proxy);

    if (emergency && trunks.get(trunk, "pidflo").equals("true")) {
        const shared_string url = tables::locations.get(get_account_location(domain, account), "url");
        if (url.empty())
            log_call_line(domain, log_category_general, 1, "Could not find geolocation for emergency call from user %s",
                          account_name(account));
        else
            out.geolocation = trunk_headers_angle(url);
    }
}

} // namespace pbx
