/*
 * Answers a page's background requests by matching the "action" parameter and passing the other
 * parameters to handlers held as function pointers in web_dispatch. The parameters are parsed here
 * from the target in the raw header block; the body matters only to "csta". Lookups work in the
 * connection's domain, whereas "load_template" may name another domain and account and checks them
 * first. A handler that is not installed leads to an empty answer, not to a call through null.
 */
#include "web/ajax_actions.h"

#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/url_encode.h"
#include "db/schema.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/request_origin.h"
#include "web/web_session.h"

namespace pbx {

namespace {

using parameters = std::map<shared_string, shared_string>;

// An absent parameter and one sent with an empty value look the same to callers, which therefore
// test only for empty.
shared_string get(const parameters& p, const char* name)
{
    const auto it = p.find(shared_string(name));
    return it == p.end() ? shared_string() : it->second;
}

// The target of the request line in the header block.
shared_string request_target(const http_request& c)
{
    // Without a line end the whole header text counts as the request line.
    const int line_end = c.headers.find("\r\n");
    return (line_end < 0 ? c.headers : c.headers.left(line_end)).field(1, ' ');
}

void answer_xml(http_request& c, const shared_string& text)
{
    c.send_response(200, shared_string("Ok"), shared_string("text/xml"), text);
}

using ajax_actions_lookup = shared_string (*)(const shared_string&, const shared_string&);

void answer_lookup(http_request& c, ajax_actions_lookup handler, const shared_string& value,
                   const shared_string& domain)
{
    answer_xml(c, handler ? handler(value, domain) : shared_string());
}

// The "user" of the domain's alias named by the parameter "user": the
// account id as the alias row holds it, empty when there is none.
shared_string alias_account(const parameters& p, const shared_string& domain)
{
    // Both columns must match, so the same alias name in another domain is not found. Row 0 means
    // no match.
    const int32_t row =
        tables::user_alias.find2(shared_string("domain"), domain, shared_string("name"), get(p, "user"));
    return row ? tables::user_alias.get(row, shared_string("user")) : shared_string();
}

// A domain administrator reads and removes the templates of his own domain
// and its accounts only.
bool template_in_reach(const web_session& s, const shared_string& domain, const shared_string& account)
{
    if (s.type != session_domain_admin)
        return true;
    const int32_t d = domain.to_int();
    // The zero test comes first so that a domain text without a number cannot equal a session
    // whose own domain is 0.
    if (d == 0 || d != s.get("domain").to_int())
        return false;
    const int32_t u = account.to_int();
    // An account text that converts to 0 names no account, and the domain check above decides
    // alone. With a session of domain 3, account 41 passes only if its row also says domain 3.
    return u == 0 || tables::users.get(u, shared_string("domain")).to_int() == d;
}

} // namespace

parameters ajax_parameters(const shared_string& target)
{
    parameters out;
    const int question = target.find("?");
    // The empty map gives an empty action, which matches no branch of ajax_action.
    if (question < 0)
        return out;
    // Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its value. For
    // "x?a=1&=2&b&a=3" the result is a = "3" and b = "".
    for (const shared_string& item : split_list(target.substr_from(question + 1), '&')) {
        const int eq = item.find("=");
        const shared_string name = eq < 0 ? item : item.left(eq);
        if (name.empty())
            continue;
        out[name] = eq < 0 ? shared_string() : form_decode(item.substr_from(eq + 1));
    }
    return out;
}

void ajax_action(http_request& c, const shared_string& body)
{
    const parameters p = ajax_parameters(request_target(c));
    const shared_string domain(c.domain);
    const shared_string action = get(p, "action");
    web_session& s = c.get_session();
    const web_dispatch_neighbours& d = web_dispatch;

    if (action.equals("verify_agents")) {
        answer_lookup(c, d.ajax_verify_agents, get(p, "accounts"), domain);
    } else if (action.equals("verify_extension")) {
        answer_lookup(c, d.ajax_verify_extension, get(p, "extension"), domain);
    } else if (action.equals("verify_service_flag")) {
        answer_lookup(c, d.ajax_verify_service_flag, get(p, "service_flag"), domain);
    } else if (action.equals("search_suggest")) {
        // The table holds pointers to members, not the handlers themselves. Each request reads the
        // current handler from web_dispatch, so one installed after the first request is still
        // used.
        static const struct {
            const char* name;
            ajax_actions_lookup web_dispatch_neighbours::*handler;
        } lookups[] = {
            {"extension", &web_dispatch_neighbours::ajax_suggest_extensions},
            {"autoattendant", &web_dispatch_neighbours::ajax_suggest_attendants},
            {"conference", &web_dispatch_neighbours::ajax_suggest_conferences},
            {"serviceflag", &web_dispatch_neighbours::ajax_suggest_service_flags},
            {"ivr", &web_dispatch_neighbours::ajax_suggest_ivrnodes},
            {"speed", &web_dispatch_neighbours::ajax_speed_codes},
        };
        // The first non-empty parameter in table order wins: "ivr=7&extension=4" runs only the
        // extension lookup.
        for (const auto& l : lookups) {
            const shared_string value = get(p, l.name);
            if (!value.empty()) {
                answer_lookup(c, d.*l.handler, value, domain);
                return;
            }
        }
        // These two lookups also take the session's account, so their signature does not fit the
        // table. "adrbook" goes before "accounts"; with neither, nothing is sent.
        const shared_string account = s.get("id");
        if (const shared_string value = get(p, "adrbook"); !value.empty()) {
            answer_xml(c, d.ajax_suggest_adrbook ? d.ajax_suggest_adrbook(value, domain, account) : shared_string());
        } else if (const shared_string accounts = get(p, "accounts"); !accounts.empty()) {
            answer_xml(c, d.ajax_suggest_accounts ? d.ajax_suggest_accounts(accounts, domain, account)
                                                  : shared_string());
        }
    } else if (action.equals("acd_calls")) {
        const int32_t queue = s.get("queue").to_int();
        if (queue == 0)
            return;
        const shared_string text = d.ajax_acd_calls ? d.ajax_acd_calls(queue, s, get(p, "f"), get(p, "c"),
                                                                       get(p, "r"), get(p, "w"))
                                                    : shared_string();
        answer_xml(c, text);
        c.touch_session(c.session_id);
    } else if (action.equals("csta")) {
        const shared_string command = get(p, "cmd");
        // Just these three commands get through, and only with a body; anything else ends without
        // an answer.
        if (body.empty() || !(command.equals("MakeCall") || command.equals("ClearCall") ||
                              command.equals("DirectedPickup")))
            return;
        // Asked before the handler runs, because these commands act on calls. On false this
        // function sends nothing itself.
        if (!session_request_may_act(c, false))
            return;
        // These starting values go out unchanged when no handler is installed.
        int status = 200;
        shared_string reason("Ok"), answer;
        if (d.soap_process_request)
            d.soap_process_request(s, body, command, status, reason, answer);
        c.send_response(status, reason, shared_string("application/xml"), answer);
    } else if (action.equals("get_user_id")) {
        answer_xml(c, alias_account(p, domain));
    } else if (action.equals("get_user_type")) {
        const shared_string account = alias_account(p, domain);
        // An unknown alias is answered with the empty text directly, so no users row is looked up
        // for it.
        answer_xml(c, account.empty() ? account : tables::users.get(account.to_int(), shared_string("type")));
    } else if (action.equals("load_template")) {
        // Missing parameters fall back to the connection's domain and the session's own account.
        const shared_string dom = get(p, "domain").empty() ? domain : get(p, "domain");
        const shared_string account = get(p, "user").empty() ? s.get("id") : get(p, "user");
        const bool reach = template_in_reach(s, dom, account);
        // Removing the stored copy changes something.
        if (get(p, "remove").equals("true") && !session_request_may_act(c, false))
            return;
        // Reading and removing share one handler, told apart by its last argument. Out of reach,
        // the page gets a normal response with empty text, not an error.
        answer_xml(c, d.ajax_remove && reach ? d.ajax_remove(dom, account, get(p, "page"),
                                                             get(p, "default").equals("true"), s.type,
                                                             get(p, "remove").equals("true"))
                                             : shared_string());
    } else if (action.equals("load_translation")) {
        answer_xml(c, d.ajax_lang ? d.ajax_lang(get(p, "page"), get(p, "default").equals("true"), get(p, "lang"),
                                                s.type)
                                  : shared_string());
    }
}

} // namespace pbx
