/*
 * Calls one function of the script object system with prepared arguments and lets a reader turn
 * the answer into C++ values. run_hook starts hook_body under duk_safe_call, and the two share
 * state through the hook_call record. fetch_hook_script loads a script that defines such a
 * function, so it belongs before run_hook.
 */
#include "script/hooks/hook_call.h"

#include <duktape.h>

#include "script/script_host.h"
#include "script/script_loader.h"
#include "script/script_values.h"

namespace pbx {

namespace {

void push_arguments(duk_context* ctx, const hook_call& call)
{
    for (int i = 0; i < call.argument_count; ++i) {
        const hook_argument& a = call.arguments[i];
        switch (a.kind) {
        case hook_argument::text:
            js_push_string(ctx, *a.string);
            break;
        case hook_argument::number:
            duk_push_number(ctx, a.value);
            break;
        case hook_argument::boolean:
            duk_push_boolean(ctx, a.flag);
            break;
        }
    }
}

duk_ret_t hook_body(duk_context* ctx, void* udata)
{
    hook_call& call = *static_cast<hook_call*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    const duk_idx_t system = duk_get_top_index(ctx);
    // A guarded call returns early with called still false, so run_hook gives false without
    // reporting an error.
    if (call.guarded) {
        // A system that is no object has no function.
        if (!duk_is_object(ctx, system))
            return 0;
        duk_get_prop_string(ctx, system, call.function);
        if (!duk_is_callable(ctx, -1))
            return 0;
        push_arguments(ctx, call);
        duk_call(ctx, call.argument_count);
    } else {
        duk_push_string(ctx, call.function);
        push_arguments(ctx, call);
        duk_call_prop(ctx, system, call.argument_count);
    }
    // Answer and reader are handled inside the protected call. called is set last, so a reader
    // that throws does not count as success.
    call.object_result = duk_is_object(ctx, -1);
    if (call.read)
        call.read(ctx, call.answer);
    call.called = true;
    return 0;
}

} // namespace

void fetch_hook_script(const char* file)
{
    if (!script_context)
        return;
    const shared_string name(file);
    load_script(script_context, name, get_script_text(name));
}

bool run_hook(hook_call& call, const shared_string& error_label)
{
    duk_context* ctx = script_context;
    // Resets what an earlier run may have left in the record.
    call.called = false;
    call.object_result = false;
    if (!ctx)
        return false;
    // Exactly one value remains, the answer slot or the error, so the one pop below fits both
    // outcomes. The error must be reported before that pop.
    if (duk_safe_call(ctx, hook_body, &call, 0, 1) != DUK_EXEC_SUCCESS) {
        call.called = false;
        report_script_error(ctx, error_label);
    }
    duk_pop(ctx);
    return call.called;
}

void read_text_answer(duk_context* ctx, void* answer)
{
    static_cast<text_answer*>(answer)->text = js_get_string(ctx, -1);
}

shared_string read_string_field(duk_context* ctx, const char* name)
{
    duk_get_prop_string(ctx, -1, name);
    shared_string out = js_get_string(ctx, -1);
    duk_pop(ctx);
    return out;
}

} // namespace pbx
