#include "script/bindings/rest_bindings.h"

#include <duktape.h>

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "core/random.h"
#include "script/bindings/binding_log.h"
#include "script/script_values.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/web_session.h"

namespace pbx {

namespace {

struct jrest_options {
    shared_string domain, method, path, body, content_type, hostname, args;
};

// Reads the options into the record (udata); a protected call, so that a
// throwing getter meets no native frame holding objects.
duk_ret_t jrest_read_options(duk_context* ctx, void* udata)
{
    jrest_options& o = *static_cast<jrest_options*>(udata);
    o.domain = js_get_property_or(ctx, "domain", "localhost");
    o.method = js_get_property_or(ctx, "method", "GET");
    o.path = js_get_property_or(ctx, "path", "");
    o.body = js_get_property_or(ctx, "body", "");
    o.content_type = js_get_property_or(ctx, "content-type", "");
    o.hostname = js_get_property_or(ctx, "hostname", "");
    o.args = js_get_property_or(ctx, "args", "");
    return 0;
}

// Runs the request; the temporary session is in the map only meanwhile.
shared_string jrest_run(const jrest_options& o)
{
    const shared_string id = random_token(20);
    web_session& session = find_or_create_session(id);
    session = web_session();
    session.type = session_builtin_admin;
    http_request request;
    request.session_id = id;
    const int32_t domain = find_domain(o.domain);
    {
        shared_string line;
        format_text(line, "REST API: %s %s", 2, format_arg_string(o.method), format_arg_string(o.path));
        log_script_binding(domain, 8, line, o.body);
    }
    try {
        if (web_dispatch.rest_dispatch)
            web_dispatch.rest_dispatch(request, o.method, o.path, o.body, o.content_type, o.hostname, o.args);
        else
            request.send_rest_response(404, shared_string("Not Found"), shared_string(), shared_string());
    } catch (...) {
        log_script_binding(domain, 1, shared_string("REST API threw exception"), o.path);
    }
    session_map.erase(id);
    return request.last_rest_body;
}

} // namespace

int js_rest_api(duk_context* ctx)
{
    if (!duk_is_object(ctx, 0))
        return 0;
    int rc;
    {
        jrest_options o;
        rc = duk_safe_call(ctx, jrest_read_options, &o, 0, 1);
        if (rc == DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            const shared_string answer = jrest_run(o);
            js_push_string(ctx, answer);
        }
    }
    if (rc != DUK_EXEC_SUCCESS)
        duk_throw(ctx);
    return 1;
}

int js_rest_api_callback(duk_context* ctx)
{
    if (duk_get_top(ctx) < 2 || !duk_is_number(ctx, 0) || !duk_is_string(ctx, 1))
        return 0;
    const int32_t id = js_get_integer(ctx, 0);
    const shared_string json = js_get_string(ctx, 1);
    if (http_request* request = find_connection(id))
        request->send_rest_response(200, shared_string("Ok"), shared_string("application/json"), json);
    return 0;
}

} // namespace pbx
