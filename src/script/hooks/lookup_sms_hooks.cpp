#include "script/hooks/lookup_sms_hooks.h"

#include <duktape.h>

#include <map>
#include <memory>

#include "call/call_request.h"
#include "call/routing/route.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "core/usage.h"
#include "db/schema.h"
#include "script/hooks/hook_call.h"
#include "script/hooks/script_call.h"
#include "script/neighbours.h"
#include "script/script_host.h"
#include "script/script_values.h"

namespace pbx {

void (*lookup_continue_call)(const call_request&, const shared_string&, const shared_string&) = route_call;

namespace {

// A lookup that the script took on: the call's state and its time-out.
struct lookup_pending {
    shared_string state;
    timeout expiry;
};

// Call-ID -> its pending lookup.
std::map<shared_string, std::unique_ptr<lookup_pending>>& pending_lookups()
{
    static auto* pending = new std::map<shared_string, std::unique_ptr<lookup_pending>>();
    return *pending;
}

// Takes the Call-ID's lookup off the pending set; null when none was.
std::unique_ptr<lookup_pending> lookup_take(const shared_string& call_id)
{
    auto& pending = pending_lookups();
    auto it = pending.find(call_id);
    if (it == pending.end())
        return nullptr;
    std::unique_ptr<lookup_pending> p = std::move(it->second);
    pending.erase(it);
    p->expiry.clear();
    return p;
}

struct lookup_call {
    const shared_string *domain, *provider, *state;
    const shared_string *uri, *from_display, *from_number, *to_display, *to_number;
    bool waits = false;
};

void lookup_body(duk_context* ctx, void* data)
{
    auto& c = *static_cast<lookup_call*>(data);
    push_system_property(ctx, "lookup");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    js_push_string(ctx, *c.domain);
    js_push_string(ctx, *c.provider);
    duk_push_object(ctx);
    js_put_string_property(ctx, "uri", *c.uri);
    js_put_string_property(ctx, "from-display", *c.from_display);
    js_put_string_property(ctx, "from-number", *c.from_number);
    js_put_string_property(ctx, "to-display", *c.to_display);
    js_put_string_property(ctx, "to-number", *c.to_number);
    js_push_string(ctx, *c.state);
    duk_push_c_function(ctx, js_lookup_answer, 3);
    duk_call(ctx, 5);
    c.waits = js_get_true(ctx, -1);
}

// A text property of the answer on top, "" unless it is a string.
shared_string lookup_field(duk_context* ctx, const char* name) { return read_string_field(ctx, name); }

struct sms_send_call {
    const shared_string *from, *to, *text, *content_type, *url, *wav;
};

void sms_send_body(duk_context* ctx, void* data)
{
    const auto& c = *static_cast<sms_send_call*>(data);
    push_system_property(ctx, "sms", "send");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    duk_push_object(ctx);
    js_put_string_property(ctx, "from", *c.from);
    js_put_string_property(ctx, "to", *c.to);
    js_put_string_property(ctx, "text", *c.text);
    if (c.wav) {
        js_put_string_property(ctx, "wav", *c.wav);
    } else {
        if (!c.url->empty())
            js_put_string_property(ctx, "url", *c.url);
        if (!c.content_type->empty())
            js_put_string_property(ctx, "content-type", *c.content_type);
    }
    duk_call(ctx, 1);
}

struct sms_receive_call {
    const shared_string *method, *target, *body;
};

void sms_receive_body(duk_context* ctx, void* data)
{
    const auto& c = *static_cast<sms_receive_call*>(data);
    push_system_property(ctx, "sms", "recv");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    js_push_string(ctx, *c.method);
    js_push_string(ctx, *c.target);
    js_push_string(ctx, *c.body);
    duk_push_c_function(ctx, js_sms_answer, 1);
    duk_call(ctx, 4);
}

} // namespace

bool jsLookup(int32_t domain, const call_request& request, const shared_string& provider, const shared_string& uri,
              const shared_string& from_display, const shared_string& from_number, const shared_string& to_display,
              const shared_string& to_number)
{
    fetch_hook_script("lookup.js");
    usage_scope scope("JS Callback");
    const shared_string domain_name = tables::domains.get(domain, "name");
    lookup_call c{&domain_name, &provider, &request.message, &uri, &from_display, &from_number, &to_display,
                  &to_number};
    // Pending before the call: the script may answer from inside it.
    auto& pending = pending_lookups();
    if (pending.count(request.call_id) != 0) {
        log_global_text(log_category_script, 3, "Lookup for %s is pending already", request.call_id);
        return true;
    }
    auto entry = std::make_unique<lookup_pending>();
    entry->state = request.message;
    pending[request.call_id] = std::move(entry);
    call_script_body(script_context, lookup_body, &c, shared_string("system.lookup"));
    auto it = pending.find(request.call_id);
    // Answered from inside the call: routed already.
    if (it == pending.end())
        return true;
    if (!c.waits) {
        lookup_take(request.call_id);
        return false;
    }
    it->second->expiry.callback(ctrl_timer_queue, ticks_from_seconds(lookup_timeout_seconds),
                                callback_argument(js_lookup_timeout, request.call_id));
    return true;
}

namespace {

// What an answer of the lookup script says. Read in a protected call: a
// getter of the script may throw, and a throw must meet no native frame
// that holds objects (it would leave them behind).
struct lookup_answer_values {
    shared_string state, from_display, from_number, to_display, to_number, melody;
    int32_t score = 0;
};

duk_ret_t lookup_answer_read(duk_context* ctx, void* udata)
{
    lookup_answer_values& v = *static_cast<lookup_answer_values*>(udata);
    v.state = js_get_string(ctx, 0);
    if (duk_is_object(ctx, 1)) {
        duk_dup(ctx, 1);
        duk_get_prop_string(ctx, -1, "score");
        v.score = duk_is_number(ctx, -1) ? js_get_integer(ctx, -1) : 0;
        duk_pop(ctx);
        v.from_display = lookup_field(ctx, "from-display");
        v.from_number = lookup_field(ctx, "from-number");
        v.to_display = lookup_field(ctx, "to-display");
        v.to_number = lookup_field(ctx, "to-number");
        v.melody = lookup_field(ctx, "melody");
        duk_pop(ctx);
    }
    return 0;
}

void lookup_answer_apply(const lookup_answer_values& v)
{
    call_request request;
    parse_call_event(request, v.state);
    if (!lookup_take(request.call_id)) {
        log_global_text(log_category_script, 3, "Lookup answer for %s refused: no lookup is pending", request.call_id);
        return;
    }
    if (!v.from_display.empty())
        request.from.set_display_name(v.from_display);
    if (!v.from_number.empty()) {
        request.from.uri().set_user(v.from_number);
        request.from.mark_changed();
    }
    if (!v.to_display.empty())
        request.to.set_display_name(v.to_display);
    if (!v.to_number.empty()) {
        request.to.uri().set_user(v.to_number);
        request.to.mark_changed();
    }
    lookup_continue_call(request, shared_string(v.score), v.melody);
}

} // namespace

int js_lookup_answer(duk_context* ctx)
{
    duk_int_t rc;
    {
        lookup_answer_values v;
        rc = duk_safe_call(ctx, lookup_answer_read, &v, 0, 1);
        if (rc == DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            lookup_answer_apply(v);
        }
    }
    // The script's error goes on once nothing of this frame is alive.
    if (rc != DUK_EXEC_SUCCESS)
        duk_throw(ctx);
    return 0;
}

void js_lookup_timeout(const shared_string& call_id)
{
    std::unique_ptr<lookup_pending> p = lookup_take(call_id);
    if (!p)
        return;
    log_global_text(log_category_script, 4, "Lookup timeout for %s", call_id);
    call_request request;
    parse_call_event(request, p->state);
    lookup_continue_call(request, shared_string("0"), shared_string());
}

int32_t lookup_pending_seconds(const shared_string& call_id)
{
    auto& pending = pending_lookups();
    auto it = pending.find(call_id);
    return it == pending.end() ? 0 : it->second->expiry.remaining_seconds();
}

void jsReceiveSms(const shared_string& method, const shared_string& target, const shared_string& body)
{
    fetch_hook_script("sms.js");
    usage_scope scope("Receive SMS");
    sms_receive_call c{&method, &target, &body};
    call_script_body(script_context, sms_receive_body, &c, shared_string("system.sms.recv"));
}

namespace {

// What an answer of sms.js delivers, read in a protected call as the
// lookup's answer is.
struct sms_answer_values {
    bool has_content = false, has_text = false;
    shared_string from, to, text, type, content;
};

duk_ret_t sms_answer_read(duk_context* ctx, void* udata)
{
    sms_answer_values& v = *static_cast<sms_answer_values*>(udata);
    v.has_content = duk_has_prop_string(ctx, 0, "content");
    v.has_text = duk_has_prop_string(ctx, 0, "text");
    duk_dup(ctx, 0);
    v.from = read_string_field(ctx, "from");
    v.to = read_string_field(ctx, "to");
    v.text = read_string_field(ctx, "text");
    if (v.has_content) {
        v.type = read_string_field(ctx, "content-type");
        duk_get_prop_string(ctx, -1, "content");
        v.content = js_get_text(ctx, -1); // anything but a text or a buffer raises
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return 0;
}

} // namespace

int js_sms_answer(duk_context* ctx)
{
    if (!duk_is_object(ctx, 0)) {
        log_global_text(log_category_script, 3, "Received callback for SMS without object%s", shared_string());
        return 0;
    }
    duk_int_t rc;
    {
        sms_answer_values v;
        rc = duk_safe_call(ctx, sms_answer_read, &v, 0, 1);
        if (rc == DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            if (v.has_content)
                script_neighbours.mms_receive(v.from, v.to, v.text, v.type, v.content);
            if (v.has_text)
                script_neighbours.sms_receive(v.from, v.to, v.text);
        }
    }
    if (rc != DUK_EXEC_SUCCESS)
        duk_throw(ctx);
    return 0;
}

void jsSendSms(const shared_string& from, const shared_string& to, const shared_string& text,
               const shared_string& content_type, const shared_string& url)
{
    fetch_hook_script("sms.js");
    usage_scope scope("Send SMS");
    sms_send_call c{&from, &to, &text, &content_type, &url, nullptr};
    call_script_body(script_context, sms_send_body, &c, shared_string("system.sms.send"));
}

void jsSendSmsNoResult(const shared_string& from, const shared_string& to, const shared_string& text)
{
    jsSendSms(from, to, text, shared_string(), shared_string());
}

void jsSendSmsWav(const shared_string& from, const shared_string& to, const shared_string& text,
                  const shared_string& wav)
{
    fetch_hook_script("sms.js");
    usage_scope scope("Send SMS");
    sms_send_call c{&from, &to, &text, nullptr, nullptr, &wav};
    call_script_body(script_context, sms_send_body, &c, shared_string("system.sms.send"));
}

} // namespace pbx
