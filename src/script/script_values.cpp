#include "script/script_values.h"

#include <cmath>
#include <cstring>

#include <duktape.h>

#include "script/script_host.h"

namespace pbx {

shared_string js_get_string(duk_context* ctx, int index)
{
    if (!duk_is_string(ctx, index))
        return shared_string();
    duk_size_t n = 0;
    const char* p = duk_get_lstring(ctx, index, &n);
    return shared_string(p, int(n));
}

shared_string js_get_buffer(duk_context* ctx, int index)
{
    duk_size_t n = 0;
    const char* p = static_cast<const char*>(duk_require_buffer_data(ctx, index, &n));
    return shared_string(p, int(n));
}

shared_string js_get_text(duk_context* ctx, int index)
{
    if (duk_is_string(ctx, index))
        return js_get_string(ctx, index);
    return js_get_buffer(ctx, index);
}

void js_push_buffer(duk_context* ctx, const char* bytes, int n)
{
    void* p = duk_push_fixed_buffer(ctx, duk_size_t(n > 0 ? n : 0));
    if (n > 0)
        std::memcpy(p, bytes, size_t(n));
    duk_push_buffer_object(ctx, -1, 0, duk_size_t(n > 0 ? n : 0), DUK_BUFOBJ_UINT8ARRAY);
    duk_remove(ctx, -2);
}

void js_push_buffer(duk_context* ctx, const shared_string& bytes)
{
    js_push_buffer(ctx, bytes.data(), bytes.length());
}

shared_string js_get_content(duk_context* ctx, int index)
{
    duk_get_prop_string(ctx, index, "content");
    // Read without a C++ object alive across a call that may raise.
    duk_size_t n = 0;
    const char* p = duk_is_string(ctx, -1) ? duk_get_lstring(ctx, -1, &n)
                                            : static_cast<const char*>(duk_require_buffer_data(ctx, -1, &n));
    shared_string out(p, int(n));
    duk_pop(ctx);
    return out;
}

shared_string js_get_property_or(duk_context* ctx, const char* name, const char* fallback)
{
    duk_require_object(ctx, 0);
    if (!duk_has_prop_string(ctx, 0, name))
        return shared_string(fallback);
    duk_get_prop_string(ctx, 0, name);
    shared_string out = js_get_string(ctx, -1);
    duk_pop(ctx);
    return out;
}

bool js_get_flag_property(duk_context* ctx, int index, const char* name, bool fallback)
{
    duk_get_prop_string(ctx, index, name);
    const bool out = duk_is_boolean(ctx, -1) ? bool(duk_get_boolean(ctx, -1)) : fallback;
    duk_pop(ctx);
    return out;
}

shared_string js_get_this_data(duk_context* ctx)
{
    duk_get_prop_string(ctx, -1, "data");
    duk_size_t n = 0;
    const char* p = static_cast<const char*>(duk_require_buffer_data(ctx, -1, &n));
    shared_string out(p, int(n));
    duk_pop(ctx);
    return out;
}

int32_t js_get_integer(duk_context* ctx, int index)
{
    if (!duk_is_number(ctx, index))
        return 0;
    const double v = std::trunc(duk_get_number(ctx, index));
    if (std::isnan(v))
        return 0;
    if (v <= double(INT32_MIN))
        return INT32_MIN;
    if (v >= double(INT32_MAX))
        return INT32_MAX;
    return int32_t(v);
}

bool js_get_true(duk_context* ctx, int index)
{
    return duk_is_boolean(ctx, index) && duk_get_boolean(ctx, index);
}

void js_push_string(duk_context* ctx, const shared_string& text)
{
    duk_push_lstring(ctx, text.data(), duk_size_t(text.length()));
}

void js_put_string_property(duk_context* ctx, const char* name, const shared_string& text)
{
    js_push_string(ctx, text);
    duk_put_prop_string(ctx, -2, name);
}

void js_put_number_property(duk_context* ctx, const char* name, int64_t value)
{
    duk_push_number(ctx, double(value));
    duk_put_prop_string(ctx, -2, name);
}

void js_put_number(const char* name, double value)
{
    duk_push_number(script_context, value);
    duk_put_prop_string(script_context, -2, name);
}

} // namespace pbx
