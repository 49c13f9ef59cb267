// What an IVR node does with a result: dialling, hanging up, the web
// callback's SOAP request and its answer, and the action entries.
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "apps/ivr/ivr_node.h"
#include "apps/neighbours.h"
#include "bus/incall_msgs.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/hangup.h"
#include "call/recording.h"
#include "call/routing/dial.h"
#include "core/logging.h"
#include "core/regex.h"
#include "core/text_utils.h"
#include "core/url_encode.h"
#include "core/xml_element.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/web_client.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"
#include "web/forms/phone_number.h"

namespace pbx {

namespace {

const shared_string action_busy_here("Busy Here");

template <class... Args>
void action_log(int32_t account, int level, const char* format, const Args&... args)
{
    log_call_line(account == 0 ? 0 : account_domain(account), log_category_app, level, format, args...);
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// The element's name without its prefix equals the name, letter case aside.
bool named(const xml_element& element, std::string_view name)
{
    std::string_view n = view_of(element.name);
    const size_t colon = n.find(':');
    if (colon != std::string_view::npos)
        n.remove_prefix(colon + 1);
    return equals_nocase(n, name);
}

// The last child of that name (see named); an element without name when
// there is none.
xml_element child_named(const xml_element& parent, std::string_view name)
{
    xml_element found;
    shared_string buffer = parent.content;
    while (!buffer.empty()) {
        xml_element piece(xml_take_element(buffer));
        if (!piece.name.empty() && named(piece, name))
            found = piece;
    }
    return found;
}

// The call object and node account of a reply's context "<call> <node>".
void read_context(const shared_string& context, int32_t& call, int32_t& node)
{
    call = context.field(0, ' ').to_int();
    node = context.field(1, ' ').to_int();
}

shared_string context_of(int32_t call, int32_t node)
{
    shared_string out(call);
    out.append(' ');
    out.append(shared_string(node));
    return out;
}

// The parameters of an action entry: "key=value" pairs at "&"; a pair with
// an empty key is dropped, a later key replaces an earlier one.
ivr_node::variables action_parameters(const shared_string& text)
{
    ivr_node::variables out;
    const std::string_view all = view_of(text);
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find('&', at);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view pair = all.substr(at, end - at);
        const size_t equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        if (!key.empty()) {
            const std::string_view value =
                equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
            out[shared_string(key.data(), int(key.size()))] = shared_string(value.data(), int(value.size()));
        }
        at = end + 1;
    }
    return out;
}

shared_string parameter(const ivr_node::variables& parameters, const char* key, const ivr_node::variables& vars)
{
    const auto found = parameters.find(shared_string(key));
    return found == parameters.end() ? shared_string() : ivr_node::expand_parameter(found->second, vars);
}

// Whether a play list entry from the web stays inside the data directory.
bool safe_entry(std::string_view entry)
{
    if (entry.rfind("dtmf:", 0) == 0)
        return true;
    if (entry.empty() || entry.front() == '/' || entry.find('\\') != std::string_view::npos)
        return false;
    size_t at = 0;
    while (at <= entry.size()) {
        size_t end = entry.find('/', at);
        if (end == std::string_view::npos)
            end = entry.size();
        if (entry.substr(at, end - at) == "..")
            return false;
        at = end + 1;
    }
    return true;
}

} // namespace

// ---- results ----

void ivr_node::dial(const shared_string& destination)
{
    const shared_string number = normalize_phone_number(account_domain(account), destination);
    dial_number(account, get_dial_plan(account), cobj, number);
    cobj = 0;
}

void ivr_node::run_actions(const shared_string& text, bool from_input)
{
    const shared_string list = from_input ? setting("soap_uri") : shared_string();
    if (list.trim_set(shared_string(" ")).empty()) {
        if (text.empty())
            hangup_call(cobj, 486, action_busy_here, false);
        else
            dial(text);
        return;
    }
    const int32_t default_account = find_account(account_domain(account), text);
    for (int i = 0;; ++i) {
        const shared_string entry = list.field(i, ' ');
        if (entry.empty())
            break;
        // An entry before this one may have sent the call on or ended it.
        if (!owns_call())
            break;
        const shared_string scheme = entry.field(0, ':');
        if (scheme.length() < entry.length() && scheme.equals_nocase(shared_string("action")))
            run_action(entry, default_account, text);
        else
            send_web_request(entry, text);
    }
}

void ivr_node::send_web_request(const shared_string& url, const shared_string& text)
{
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    const shared_string source = tables::legs.get(leg, shared_string("source"));
    shared_string body;
    apps_neighbours.soap_ivr_input_event(body, tables::legs.get(leg, shared_string("cid")), text,
                                         tables::cobjs.get(cobj, shared_string("from")),
                                         tables::cobjs.get(cobj, shared_string("to")), source);
    header_list headers;
    headers.add(shared_string("SOAPAction"), shared_string("IvrInput"), 0);
    headers.add(shared_string("Content-Type"), shared_string("text/xml"), 0);
    webclient_request(account_domain(account), context_of(cobj, account), scheme, address, path,
                      shared_string("POST"), body, headers, ivr_node::on_web_reply, 15000, 15000, 3, 1, 1);
}

void ivr_node::run_action(const shared_string& entry, int32_t default_account, const shared_string& text)
{
    const std::string_view whole = view_of(entry);
    const size_t colon = whole.find(':');
    const size_t question = whole.find('?', colon);
    const std::string_view name_view = whole.substr(colon + 1, question == std::string_view::npos
                                                                    ? std::string_view::npos
                                                                    : question - colon - 1);
    const shared_string name = shared_string(name_view.data(), int(name_view.size())).to_lower();
    const variables parameters =
        question == std::string_view::npos ? variables() : action_parameters(entry.substr_from(int(question) + 1));
    variables vars;
    vars[shared_string("input")] = text;
    const int32_t domain = account_domain(account);

    auto target_account = [&]() {
        const shared_string named_account = parameter(parameters, "account", vars);
        return named_account.empty() ? default_account : find_account(domain, named_account);
    };

    if (name.equals("dialplan")) {
        const shared_string plan = parameter(parameters, "plan", vars);
        const int32_t plan_row = tables::dial_plan.find2(shared_string("name"), plan, shared_string("domain"),
                                                         shared_string(domain));
        const int32_t target = target_account();
        if (target == 0) {
            action_log(account, 3, "IVR Node: User %s not found", text);
        } else if (plan_row != 0) {
            action_log(account, 8, "IVR Node: Set dial plan for destination %s to %s", text, plan);
            tables::users.set(target, shared_string("dial_plan"), shared_string(plan_row), true, false);
        } else {
            action_log(account, 3, "IVR Node: Dial plan %s not found", plan);
        }
    } else if (name.equals("set")) {
        const shared_string setting_name = parameter(parameters, "name", vars);
        const shared_string value = parameter(parameters, "value", vars);
        const int32_t target = target_account();
        if (target == 0) {
            action_log(account, 3, "IVR Node: User %s not found", text);
        } else if (setting_name.empty()) {
            action_log(account, 3, "IVR Node: Parameter not set");
        } else {
            shared_string line;
            format_text(line, "IVR node %s set parameter %s to %s", 3, format_arg_string(account_name(account)),
                        format_arg_string(setting_name), format_arg_string(value));
            add_audit_log_entry(account, shared_string(), shared_string(), line);
            set_account_setting(target, setting_name, value);
        }
    } else if (name.equals("cmc")) {
        set_client_matter_code(cobj, parameter(parameters, "value", vars));
    } else if (name.equals("lang")) {
        const shared_string value = parameter(parameters, "value", vars);
        action_log(account, 7, "IVR Node: Set language to %s", value);
        tables::cobjs.set(cobj, shared_string("lang"), value, true, false);
    } else if (name.equals("goto")) {
        const shared_string dest = parameter(parameters, "dest", vars);
        if (dest.empty())
            action_log(account, 3, "IVR Node: Destination missing for goto");
        else
            dial(dest);
    } else if (name.equals("refer")) {
        const shared_string dest = parameter(parameters, "dest", vars);
        if (dest.empty()) {
            action_log(account, 3, "IVR Node: Destination missing for refer");
        } else {
            const shared_string number = normalize_phone_number(domain, dest);
            name_addr target = name_addr::from_uri(sip_uri::from_parts(shared_string("sip"), number, domain_name(domain)));
            target.set_display_name(number);
            post_send_refer(call_id, target.text());
        }
    } else if (name.equals("bye")) {
        hangup_call(cobj, 486, action_busy_here, false);
        cobj = 0;
    } else if (name.equals("url")) {
        const shared_string settings = setting("acturl_settings");
        if (settings.empty())
            return;
        const name_addr from = name_addr::from_text(tables::cobjs.get(cobj, shared_string("from")));
        const name_addr to = name_addr::from_text(tables::cobjs.get(cobj, shared_string("to")));
        app_variables url_vars = {
            {shared_string("cnam"), from.display_name()}, {shared_string("from"), from.uri().number()},
            {shared_string("to"), to.uri().number()},     {shared_string("account"), account_name(account)},
            {shared_string("input"), text},
        };
        apps_neighbours.action_url_open(domain, settings, url_vars, ivr_node::on_match_reply,
                                        context_of(cobj, account));
    } else {
        action_log(account, 3, "IVR Node: Unknown action %s", name);
    }
}

shared_string ivr_node::expand_parameter(const shared_string& value, const variables& vars)
{
    const shared_string decoded = form_decode(value);
    const std::string_view text = view_of(decoded);
    shared_string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        const size_t close = text.find('}', at);
        if (open == std::string_view::npos || close == std::string_view::npos || close < open)
            break;
        out.append(shared_string(text.data() + at, int(open - at)));
        const shared_string name =
            shared_string(text.data() + open + 1, int(close - open - 1)).trim_set(shared_string(" \t\r\n"));
        const auto found = vars.find(name);
        if (found != vars.end())
            out.append(found->second);
        at = close + 1;
    }
    if (at == 0)
        return decoded;
    out.append(shared_string(text.data() + at, int(text.size() - at)));
    return out;
}

// ---- answers ----

ivr_output read_ivr_output(const shared_string& body)
{
    ivr_output out;
    const xml_element root(body, true);
    if (!named(root, "Envelope"))
        return out;
    const xml_element output = child_named(child_named(root, "Body"), "IVROutput");
    shared_string buffer = output.content;
    while (!buffer.empty()) {
        const xml_element piece(xml_take_element(buffer));
        if (piece.name.empty())
            continue;
        if (named(piece, "Destination"))
            out.destination = piece.decoded_text();
        else if (named(piece, "WavFile"))
            out.wavfile = piece.decoded_text();
        else if (named(piece, "Clear"))
            out.clear = piece.decoded_text();
    }
    return out;
}

shared_string ivr_safe_play_list(int32_t domain, const shared_string& list)
{
    shared_string out;
    for (int i = 0;; ++i) {
        const shared_string entry = list.field_by_set(i, shared_string(" \t\r\n"));
        if (entry.empty())
            break;
        if (!safe_entry(view_of(entry))) {
            log_call_line(domain, log_category_app, 3, "IVR Node: Refused to play %s", entry);
            continue;
        }
        if (!out.empty())
            out.append(' ');
        out.append(entry);
    }
    return out;
}

std::vector<shared_string> ivr_split_answer_rules(const shared_string& text)
{
    std::vector<shared_string> out;
    const std::string_view all = view_of(text);
    size_t at = 0;
    while (at < all.size()) {
        if (all[at] == ' ' || all[at] == '\t') {
            ++at;
            continue;
        }
        const char delimiter = all[at];
        const size_t second = all.find(delimiter, at + 1);
        if (second == std::string_view::npos)
            break;
        size_t end = all.find_first_of(" \t", second + 1);
        if (end == std::string_view::npos)
            end = all.size();
        out.emplace_back(all.data() + at, int(end - at));
        at = end;
    }
    return out;
}

void ivr_node::on_web_reply(const shared_string& context, const shared_string&, const shared_string&, int status,
                            const shared_string& body, const header_list&)
{
    int32_t call = 0, owner = 0;
    read_context(context, call, owner);
    if (call == 0 || !tables::cobjs.exists(call))
        return;
    ivr_node node(call);
    if (node.account != owner || !node.owns_call()) {
        action_log(owner, 5, "IVR Node: Answer for call object %d dropped, the call left the node", call);
        node.cobj = 0;
        return;
    }
    if (!is_success(status)) {
        node.run_actions(shared_string(), false);
        action_log(owner, 3, "IVR Node: Received http code %d", status);
        return;
    }
    const ivr_output answer = read_ivr_output(body);
    if (answer.wavfile.empty()) {
        action_log(owner, 8, "IVR Node: Received response code %d with destination %s", status, answer.destination);
        node.run_actions(answer.destination, false);
        return;
    }
    action_log(owner, 8, "IVR Node: Received response code %d with wav %s", status, answer.wavfile);
    if (!answer.clear.equals("false"))
        node.input = shared_string();
    node.prompt_list = ivr_safe_play_list(account_domain(owner), answer.wavfile);
    node.play();
}

void ivr_node::on_match_reply(const shared_string& context, int status, const shared_string& body)
{
    if (!is_success(status))
        return;
    int32_t call = 0, owner = 0;
    read_context(context, call, owner);
    if (call == 0 || !tables::cobjs.exists(call) || !is_ivrnode(owner))
        return;
    ivr_node node(call);
    if (node.account != owner || !node.owns_call()) {
        node.cobj = 0;
        return;
    }
    static const regex_replacement_map no_replacements;
    for (const shared_string& rule : ivr_split_answer_rules(node.setting("acturl_regex"))) {
        action_log(owner, 9, "IVR Node: Trying to match pattern %s against %s", rule, body);
        const shared_string result = regex_substitute(body, rule, no_replacements);
        if (!result.empty()) {
            action_log(owner, 8, "IVR Node: Received response code %d with destination %s", status, result);
            node.run_actions(result, false);
            return;
        }
    }
    node.run_actions(shared_string(), false);
    action_log(owner, 3, "IVR Node: Received http code %d", status);
}

} // namespace pbx
