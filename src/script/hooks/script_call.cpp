#include "script/hooks/script_call.h"

#include <duktape.h>

#include "script/script_host.h"
#include "script/script_values.h"

namespace pbx {

namespace {

struct script_call_frame {
    script_body body;
    void* data;
    bool returned = false;
};

duk_ret_t script_call_run(duk_context* ctx, void* udata)
{
    auto& frame = *static_cast<script_call_frame*>(udata);
    const duk_idx_t top = duk_get_top(ctx);
    frame.body(ctx, frame.data);
    frame.returned = true;
    return duk_get_top(ctx) > top ? 1 : 0;
}

} // namespace

bool call_script_body(duk_context* ctx, script_body body, void* data, const shared_string& label, script_body read)
{
    if (!ctx)
        return false;
    script_call_frame frame{body, data};
    if (duk_safe_call(ctx, script_call_run, &frame, 0, 1) != DUK_EXEC_SUCCESS) {
        frame.returned = false;
        report_script_error(ctx, label);
    }
    if (read) {
        script_call_frame reading{read, data};
        if (duk_safe_call(ctx, script_call_run, &reading, 1, 1) != DUK_EXEC_SUCCESS)
            report_script_error(ctx, label);
    }
    duk_pop(ctx);
    return frame.returned;
}

void push_system_property(duk_context* ctx, const char* first, const char* second)
{
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_remove(ctx, -2);
    if (!duk_is_object(ctx, -1)) {
        duk_pop(ctx);
        duk_push_undefined(ctx);
        return;
    }
    duk_get_prop_string(ctx, -1, first);
    duk_remove(ctx, -2);
    if (!second)
        return;
    if (!duk_is_object(ctx, -1)) {
        duk_pop(ctx);
        duk_push_undefined(ctx);
        return;
    }
    duk_get_prop_string(ctx, -1, second);
    duk_remove(ctx, -2);
}

void put_text_member(duk_context* ctx, const shared_string& key, const shared_string& value)
{
    js_push_string(ctx, key);
    js_push_string(ctx, value);
    duk_put_prop(ctx, -3);
}

void put_number_member(duk_context* ctx, const shared_string& key, double value)
{
    js_push_string(ctx, key);
    duk_push_number(ctx, value);
    duk_put_prop(ctx, -3);
}

} // namespace pbx
