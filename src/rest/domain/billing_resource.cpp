#include "rest/domain/billing_resource.h"

#include <map>

#include "call/neighbours.h"
#include "core/callback.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// The billing requests that wait for the script, by connection id, each
// with its guard timer.
std::map<int32_t, timeout>& billing_waiting()
{
    static std::map<int32_t, timeout> waiting;
    return waiting;
}

void billing_not_found(int32_t connection)
{
    if (http_request* c = find_connection(connection))
        send_not_found(*c);
}

// The guard ran out: the request gets 404 and waits no longer.
void billing_timed_out(int32_t connection)
{
    billing_waiting().erase(connection);
    billing_not_found(connection);
}

} // namespace

void rest_domain_billing(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                         const shared_string& query)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    shared_string action;
    shared_string json;
    if (method.equals("GET")) {
        action = shared_string("retrieve");
    } else if (method.equals("POST")) {
        get_form_field(query, "action", action);
        if (action.empty())
            action = shared_string("update");
        json = body;
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain billinfo");
        return;
    }
    const int32_t connection = c.id;
    // Waiting before the script runs: it may answer at once.
    billing_waiting()[connection].clear();
    const bool taken = call_control.jsBillAccount(connection, domain, action, json);
    const auto it = billing_waiting().find(connection);
    if (it == billing_waiting().end())
        return; // answered already
    if (!taken) {
        billing_waiting().erase(it);
        billing_not_found(connection);
        return;
    }
    it->second.callback(ctrl_timer_queue, ticks_from_seconds(billing_answer_seconds),
                        callback_argument(billing_timed_out, connection));
}

void billing_answer(int32_t connection, int32_t code, const shared_string& body)
{
    const auto it = billing_waiting().find(connection);
    if (it == billing_waiting().end())
        return;
    billing_waiting().erase(it);
    http_request* c = find_connection(connection);
    if (!c)
        return;
    if (code == 200)
        c->send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
    else
        send_not_found(*c);
}

} // namespace pbx
