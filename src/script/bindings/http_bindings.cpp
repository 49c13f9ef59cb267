/*
 * Sends a script's HTTP request and later routes the answer back to the script's callback. js_http
 * copies the options into native strings inside a protected call, hands them to the web client and
 * returns at once. The callback waits in the stash under a numeric id, and that id travels through
 * the web client as the request's context text, so js_http_answer can find the function again. The
 * entry is deleted after the answer or when the request is not queued. Native objects are always
 * destroyed before an engine error is thrown on.
 */
#include "script/bindings/http_bindings.h"

#include <vector>

#include <duktape.h>

#include "core/format_text.h"
#include "core/request_secrets.h"
#include "core/usage.h"
#include "net/web_client.h"
#include "script/script_host.h"
#include "script/script_values.h"

namespace pbx {

int32_t next_webclient_id = 1;

bool (*script_webclient_request)(int domain, const shared_string& context, const shared_string& scheme,
                                 const shared_string& address, const shared_string& path,
                                 const shared_string& method, const shared_string& body, const header_list& headers,
                                 webclient_callback answer, int connect_ms, int answer_ms, int tries, int check_name,
                                 int log_body) = webclient_request;

namespace {

// The options of one request as read from the script's object.
struct jhttp_options {
    shared_string url;
    shared_string body;
    shared_string method;
    bool verify = true;
    int32_t attempts = 1;
    int32_t read_timeout = 10000;
    int32_t connect_timeout = 10000;
    header_list headers;
    int32_t id = 0; // 0: no callback
};

shared_string jhttp_string_property(duk_context* ctx, int index, const char* name)
{
    duk_get_prop_string(ctx, index, name);
    shared_string out = js_get_string(ctx, -1);
    duk_pop(ctx);
    return out;
}

// Leaves the caller's default in place unless the property is a number: readTimeout given as the
// string "5000" still yields 10000.
void jhttp_number_property(duk_context* ctx, const char* name, int32_t& value)
{
    duk_get_prop_string(ctx, 0, name);
    if (duk_is_number(ctx, -1))
        value = js_get_integer(ctx, -1);
    duk_pop(ctx);
}

// Reads the options into the record (udata) and stores the callback. Run
// as a protected call: a getter that throws meets no native frame holding
// objects, and each field is complete before the next property is read.
duk_ret_t jhttp_read_options(duk_context* ctx, void* udata)
{
    // duk_safe_call shares the caller's value stack, so index 0 is still the options object that
    // js_http received.
    jhttp_options& o = *static_cast<jhttp_options*>(udata);
    o.url = jhttp_string_property(ctx, 0, "url");
    o.body = jhttp_string_property(ctx, 0, "body");
    // Upper case first, then the default: "post" becomes "POST", and an empty method becomes
    // "GET".
    o.method = jhttp_string_property(ctx, 0, "method").to_upper();
    if (o.method.empty())
        o.method = "GET";
    o.verify = js_get_flag_property(ctx, 0, "verify", true);
    jhttp_number_property(ctx, "attempts", o.attempts);
    jhttp_number_property(ctx, "readTimeout", o.read_timeout);
    jhttp_number_property(ctx, "connectTimeout", o.connect_timeout);
    duk_get_prop_string(ctx, 0, "header");
    if (duk_is_array(ctx, -1)) {
        const duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
            if (duk_is_object(ctx, -1) && !duk_is_function(ctx, -1)) {
                // An absolute index keeps naming this element whatever the property readers push
                // on the stack.
                const int element = duk_get_top_index(ctx);
                o.headers.add(jhttp_string_property(ctx, element, "name"),
                              jhttp_string_property(ctx, element, "value"),
                              js_get_flag_property(ctx, element, "secret", false) ? 1 : 0);
                // The element is added before its name is known to be usable, so one with an empty
                // name is taken off again here.
                if (o.headers.elements.back().name.empty())
                    o.headers.elements.pop_back();
            }
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
    // The callback is read last, so an earlier getter that throws leaves no entry in the stash and
    // uses up no id.
    duk_get_prop_string(ctx, 0, "callback");
    if (duk_is_function(ctx, -1)) {
        // Only a request with a callback takes a number: three requests of which the second has
        // none get the ids 1, 0 and 2.
        o.id = next_webclient_id++;
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, "webclient");
        // The stack holds callback, stash and webclient here, so -3 is the callback. The put
        // consumes the copy, and the pop after it removes the two objects.
        duk_dup(ctx, -3);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(o.id));
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    return 0;
}

// Deletes stash.webclient[id].
duk_ret_t jhttp_forget(duk_context* ctx, void* udata)
{
    const int32_t id = *static_cast<const int32_t*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "webclient");
    duk_del_prop_index(ctx, -1, duk_uarridx_t(id));
    return 0;
}

// Borrows the body and headers of js_http_answer, and is valid only during that call.
struct jhttp_answer {
    int32_t id;
    int status;
    const shared_string* body;
    const header_list* headers;
};

// Calls stash.webclient[id](code, body, headers) when it is a function;
// returns 1 when it was called.
duk_ret_t jhttp_call_back(duk_context* ctx, void* udata)
{
    const jhttp_answer& a = *static_cast<const jhttp_answer*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "webclient");
    duk_get_prop_index(ctx, -1, duk_uarridx_t(a.id));
    if (!duk_is_function(ctx, -1)) {
        duk_push_false(ctx);
        return 1;
    }
    duk_push_int(ctx, a.status);
    js_push_string(ctx, *a.body);
    duk_push_array(ctx);
    duk_uarridx_t k = 0;
    for (const header_element& e : a.headers->elements) {
        duk_push_object(ctx);
        js_put_string_property(ctx, "name", e.name);
        js_put_string_property(ctx, "value", e.value);
        duk_put_prop_index(ctx, -2, k++);
    }
    duk_call(ctx, 3);
    duk_push_true(ctx);
    return 1;
}

} // namespace

int js_http(duk_context* ctx)
{
    // The engine counts functions as objects, so they are excluded by name. A wrong argument gives
    // undefined and no error.
    if (!duk_is_object(ctx, 0) || duk_is_function(ctx, 0))
        return 0;
    int rc;
    {
        jhttp_options o;
        // Leaves exactly one value on the stack: undefined on success, popped below, or the error,
        // which stays there for the throw at the end.
        rc = duk_safe_call(ctx, jhttp_read_options, &o, 0, 1);
        if (rc == DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            usage_scope scope("system.http %s", mask_request_secrets(o.url));
            shared_string scheme, address, path;
            split_url(o.url, scheme, address, path);
            shared_string context;
            // The id travels as decimal text, 7 as "7", and js_http_answer turns it back into a
            // number. Without a callback the context stays empty.
            if (o.id > 0)
                format_text(context, "%d", 1, format_arg_int(o.id));
            const bool queued = script_webclient_request(0, context, scheme, address, path, o.method, o.body,
                                                         o.headers, js_http_answer, o.connect_timeout,
                                                         o.read_timeout, o.attempts, o.verify ? 1 : 0, 1);
            // A dropped request is never answered: its callback goes now
            // rather than staying in the stash for good.
            if (!queued && o.id > 0) {
                duk_safe_call(ctx, jhttp_forget, &o.id, 0, 1);
                duk_pop(ctx);
            }
        }
    }
    // A throw may leave by longjmp, which runs no destructors. The block above has therefore ended
    // first and released the strings of the record.
    if (rc != DUK_EXEC_SUCCESS)
        duk_throw(ctx);
    return 0;
}

void js_http_answer(const shared_string& context, const shared_string& address, const shared_string& upload_file,
                    int status, const shared_string& body, const header_list& headers)
{
    usage_scope scope("HTTP callback");
    duk_context* ctx = script_context;
    // Without a script context there is nobody to call, so the answer is dropped.
    if (!ctx)
        return;
    jhttp_answer a{int32_t(context.to_int()), status, &body, &headers};
    // A callback that throws is reported here and does not reach the web client.
    if (duk_safe_call(ctx, jhttp_call_back, &a, 0, 1) != DUK_EXEC_SUCCESS) {
        shared_string label;
        format_text(label, "HTTP callback for %s %s (%s)", 3, format_arg_string(address),
                    format_arg_string(upload_file), format_arg_string(context));
        report_script_error(ctx, label);
    }
    duk_pop(ctx);
    // The entry goes whether the callback returned, threw or was not found. A request started
    // inside the callback has a new id and is not touched.
    duk_safe_call(ctx, jhttp_forget, &a.id, 0, 1);
    duk_pop(ctx);
}

} // namespace pbx
