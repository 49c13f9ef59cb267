#include "rest/resources/messaging_dial_resources.h"

#include <string_view>

#include "accounts/account_accessors.h"
#include "apps/hunt/hunt.h"
#include "apps/ivr/ivr_node.h"
#include "core/call_id.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "rest/access.h"
#include "rest/account_setting_policy.h"
#include "rest/form_fields.h"
#include "rest/json_syntax.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/request_origin.h"
#include "web/server_log.h"

namespace pbx {

namespace {

void msgd_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

// A stored list of templates; anything that is not a JSON array is none.
shared_string msgd_template_list(const shared_string& stored)
{
    return is_json_array_text(stored) ? stored : shared_string("[]");
}

// Which call records the caller may mark: those of the account's domain,
// and for a caller who is no administrator of it only calls in which the
// account had a leg.
struct cdr_marker {
    int32_t account = 0;
    shared_string account_text;
    shared_string domain_text;
    bool administrator = false;

    bool may_mark(int32_t row) const
    {
        static const shared_string d("d"), i("i"), cid("cid"), u("u");
        if (!tables::cdr.get(row, d).equals(domain_text))
            return false;
        return administrator || tables::cdre.find2(cid, tables::cdr.get(row, i), u, account_text) > 0;
    }
};

void msgd_mark(const cdr_marker& who, const json_value& request)
{
    indexed_table& cdr = tables::cdr;
    static const shared_string f("f"), t("t"), d("d"), i("i"), calledback("calledback");
    const shared_string mark = request.get_string("calledback");
    const resultset rows = cdr.list3(f, request.get_string("from"), t, request.get_string("to"), d, who.domain_text);
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        if (who.may_mark(*it))
            cdr.set(*it, calledback, mark, true);
    for (const json_value& id : request.get_array("viewedcdrs").array) {
        if (id.type != json_string)
            continue;
        const int32_t row = cdr.find(i, id.string);
        if (row > 0 && who.may_mark(row))
            cdr.set(row, calledback, shared_string("true"), true);
    }
}

// The dial resources: the group's or node's administrators, never by a
// request of another site's page. A session cookie needs one of the
// system's own pages besides (the router refuses it otherwise); a client
// with credentials and without a browser's headers may dial.
bool msgd_may_dial(http_request& c, int32_t account)
{
    if (!is_domain_admin(c, account_domain(account)) || from_other_site(c)) {
        send_plain_permission_denied(c);
        return false;
    }
    return session_request_may_act(c, true);
}

} // namespace

void rest_account_msgtempl(http_request& c, int32_t domain, int32_t account, const shared_string& method)
{
    if (!user_may_get(c, account, method, "REST: Unsupported call"))
        return;
    shared_string out;
    format_text(out, "{\"groups\":%s,\"messages\":%s}", 2,
                format_arg_string(msgd_template_list(tables::domains.get(domain, "msggrp"))),
                format_arg_string(msgd_template_list(tables::domains.get(domain, "msgpre"))));
    msgd_answer(c, out);
}

void rest_account_update_cdrs(http_request& c, int32_t account, const shared_string& method,
                              const shared_string& body)
{
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        msgd_answer(c, shared_string("{}"));
        return;
    }
    if (!method.equals("POST")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    cdr_marker who;
    const int32_t domain = account_domain(account);
    who.account = account;
    who.account_text = shared_string(account);
    who.domain_text = shared_string(domain);
    who.administrator = is_domain_admin(c, domain);
    msgd_mark(who, json_value(body));
    msgd_answer(c, shared_string("true"));
}

void rest_hunt_dial(http_request& c, int32_t hunt, const shared_string& method, const shared_string& number)
{
    if (!msgd_may_dial(c, hunt))
        return;
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    click_to_hunt(hunt, number);
    msgd_answer(c, shared_string("true"));
}

void rest_ivrnode_dial(http_request& c, int32_t node, const shared_string& method, const shared_string& number,
                       const shared_string& query)
{
    if (!msgd_may_dial(c, node))
        return;
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    shared_string ani;
    get_form_field(query, "ani", ani);
    const int32_t domain = account_domain(node);
    if (!ani.empty() && !user_setting_allowed(domain, node, shared_string("ani"), ani)) {
        // The domain's policy does not let the node present that number:
        // it presents itself, as without one.
        if (webserver_log_on(domain, 4)) {
            shared_string line;
            format_text(line, "REST: Caller number %s not allowed for IVR node %s, the node's own is used", 2,
                        format_arg_string(ani), format_arg_string(account_name(node)));
            webserver_log(domain, 4, line);
        }
        ani = shared_string();
    }
    click_to_node(make_call_id(), node, number, ani);
    msgd_answer(c, shared_string("true"));
}

} // namespace pbx
