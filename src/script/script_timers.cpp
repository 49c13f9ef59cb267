#include "script/script_timers.h"

#include <cmath>
#include <string>

#include <duktape.h>

#include "core/time_ms.h"
#include "core/usage.h"
#include "script/script_host.h"

namespace pbx {

std::map<int32_t, timeout> script_timers;
std::map<int32_t, shared_string> script_timer_labels;
int32_t next_script_timer_id = 1;

shared_string script_timer_label(const shared_string& label)
{
    static const char* const prefixes[] = {"setTimeout ", "clearTimeout ", "timeout "};
    for (const char* prefix : prefixes) {
        const int n = int(std::char_traits<char>::length(prefix));
        if (label.length() >= n && label.left(n).equals(prefix))
            return label.substr_from(n);
    }
    return label;
}

namespace {

shared_string prefixed(const char* prefix, const shared_string& label)
{
    shared_string out(prefix);
    out.append(label);
    return out;
}

// The delay argument cut to 32 bits as the engine's integer conversion does
// it for a timer: fraction dropped toward zero; NaN and values outside the
// range give INT32_MIN (a delay already due).
int32_t delay_of(double ms)
{
    if (std::isnan(ms) || ms >= 2147483648.0 || ms <= -2147483649.0)
        return INT32_MIN;
    return int32_t(ms);
}

// The timer's function: stash.timeout[id], called with no arguments. Run
// as a protected call.
duk_ret_t call_timer_function(duk_context* ctx, void* udata)
{
    const int32_t id = *static_cast<const int32_t*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "timeout");
    duk_get_prop_index(ctx, -1, duk_uarridx_t(id));
    duk_call(ctx, 0);
    return 0;
}

// Deletes stash.timeout[id]; run as a protected call outside the engine.
duk_ret_t delete_timer_function(duk_context* ctx, void* udata)
{
    const int32_t id = *static_cast<const int32_t*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "timeout");
    duk_del_prop_index(ctx, -1, duk_uarridx_t(id));
    return 0;
}

// The label of timer id with the prefix rule applied; empty for an unknown
// id.
shared_string script_timers_label_of(int32_t id)
{
    auto it = script_timer_labels.find(id);
    return it == script_timer_labels.end() ? shared_string() : script_timer_label(it->second);
}

// js_cancel_timer; inside_call: called by a binding while the engine runs
// it, where the stash can be changed directly.
void cancel_timer(int32_t id, bool inside_call)
{
    {
        usage_scope scope(script_timers_label_of(id));
        script_timers.erase(id);
        script_timer_labels.erase(id);
    }
    // Nothing of ours is held while the engine may raise.
    duk_context* ctx = script_context;
    if (!ctx)
        return;
    int32_t argument = id;
    if (inside_call) {
        delete_timer_function(ctx, &argument);
        duk_pop_2(ctx);
    } else {
        duk_safe_call(ctx, delete_timer_function, &argument, 0, 1);
        duk_pop(ctx);
    }
}

} // namespace

int js_set_timeout(duk_context* ctx)
{
    if (!duk_is_function(ctx, 0) || !duk_is_number(ctx, 1))
        return 0;
    const int32_t id = next_script_timer_id;
    const int32_t delay = delay_of(duk_get_number(ctx, 1));
    // The function into the stash first: nothing of ours is held while the
    // engine may raise.
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "timeout");
    duk_dup(ctx, 0);
    duk_put_prop_index(ctx, -2, duk_uarridx_t(id));
    duk_pop_2(ctx);
    {
        const shared_string label = script_timer_label(current_usage_label());
        usage_scope scope(prefixed("setTimeout ", label));
        const int64_t ticks = int64_t(delay) * counter_frequency / 1000;
        script_timers[id].callback(ctrl_timer_queue, ticks, callback_argument(js_timer_fired, id));
        script_timer_labels[id] = label;
        ++next_script_timer_id;
    }
    duk_push_int(ctx, id);
    return 1;
}

int js_clear_timeout(duk_context* ctx)
{
    const int32_t id = duk_is_number(ctx, 0) ? int32_t(duk_get_int(ctx, 0)) : 0;
    cancel_timer(id, ctx == script_context);
    return 0;
}

void js_timer_fired(int32_t id)
{
    {
        usage_scope scope(prefixed("timeout ", script_timers_label_of(id)));
        duk_context* ctx = script_context;
        if (ctx) {
            int32_t argument = id;
            if (duk_safe_call(ctx, call_timer_function, &argument, 0, 1) != DUK_EXEC_SUCCESS)
                report_script_error(ctx, "Timeout");
            duk_pop(ctx);
        }
    }
    js_cancel_timer(id);
}

void js_cancel_timer(int32_t id)
{
    cancel_timer(id, false);
}

} // namespace pbx
