#include "script/hooks/trunk_hooks.h"

#include <duktape.h>

#include <algorithm>
#include <vector>

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "core/usage.h"
#include "db/schema.h"
#include "script/hooks/event_hooks.h"
#include "script/hooks/hook_call.h"
#include "script/hooks/script_call.h"
#include "script/script_heap.h"
#include "script/script_host.h"
#include "script/script_loader.h"
#include "script/script_values.h"
#include "sip/name_addr.h"

namespace pbx {

std::map<int32_t, duk_context*> trunk_script_contexts;

namespace {

// The trunk's context with its scripts loaded; null when it has no code
// (or no heap could be made).
duk_context* trunk_context(int32_t trunk, const shared_string& code)
{
    auto it = trunk_script_contexts.find(trunk);
    duk_context* ctx = nullptr;
    if (it != trunk_script_contexts.end()) {
        ctx = it->second;
    } else {
        ctx = create_script_heap();
        if (!ctx)
            return nullptr;
        trunk_script_contexts[trunk] = ctx;
        init_script_globals(ctx);
        const shared_string polyfills("polyfills.js");
        load_script(ctx, polyfills, get_script_text(polyfills));
    }
    const shared_string common("trunks.js");
    load_script(ctx, common, get_script_text(common));
    shared_string own;
    format_text(own, "trunk-%s.js", 1, format_arg_string(code));
    load_script(ctx, own, get_script_text(own));
    return ctx;
}

// The trunk's row as strings, without encrypted columns and "domain"; each
// text goes through texts.text.
void push_trunk_settings(duk_context* ctx, int32_t trunk, script_object_texts& texts)
{
    table& rows = tables::trunks;
    duk_push_object(ctx);
    for (const auto& [name, index] : rows.columns()) {
        if (rows.is_encrypted(name) || name == "domain")
            continue;
        texts.text = rows.get(trunk, name);
        put_text_member(ctx, name, texts.text);
    }
}

// The "legs" rows of the call object, in ascending id.
std::vector<int32_t> trunk_call_legs(int32_t call)
{
    std::vector<int32_t> ids;
    for (int32_t leg : tables::legs.list("ref", shared_string(call)))
        ids.push_back(leg);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The trunk script's global function and the object of its one argument
// on the stack; false (the stack as before) when the scripts define no
// such function.
bool trunk_push_function(duk_context* ctx, const char* name)
{
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, name);
    if (!duk_is_callable(ctx, -1)) {
        duk_pop_2(ctx);
        return false;
    }
    duk_push_object(ctx);
    return true;
}

struct trunk_header_call {
    int32_t trunk, account, call;
    bool clip;
    const shared_string *uri, *ani, *cnam, *number;
    variable_list* headers;
    script_object_texts texts;  // the call's legs in texts.ids
};

void trunk_header_body(duk_context* ctx, void* data)
{
    auto& c = *static_cast<trunk_header_call*>(data);
    if (!trunk_push_function(ctx, "header"))
        return;
    js_push_call_object(ctx, c.call, c.texts);
    duk_put_prop_string(ctx, -2, "cobj");
    duk_push_array(ctx);
    c.texts.ids = trunk_call_legs(c.call);
    for (size_t i = 0; i < c.texts.ids.size(); ++i) {
        js_push_leg_object(ctx, c.texts.ids[i], c.texts);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
    }
    duk_put_prop_string(ctx, -2, "legs");
    push_trunk_settings(ctx, c.trunk, c.texts);
    duk_put_prop_string(ctx, -2, "settings");
    js_put_string_property(ctx, "uri", *c.uri);
    js_put_string_property(ctx, "ani", *c.ani);
    js_put_string_property(ctx, "cnam", *c.cnam);
    js_put_string_property(ctx, "number", *c.number);
    duk_push_boolean(ctx, c.clip);
    duk_put_prop_string(ctx, -2, "clip");
    c.texts.text = account_name(c.account);
    js_put_string_property(ctx, "user", c.texts.text);
    duk_call(ctx, 1);
}

void trunk_put_header(variable_list& headers, const shared_string& key, const shared_string& value)
{
    for (auto& [name, text] : headers) {
        if (name == key) {
            text = value;
            return;
        }
    }
    headers.emplace_back(key, value);
}

// A header's value of a display name and a URI.
shared_string trunk_header_value(const shared_string& name, const shared_string& uri)
{
    name_addr value;
    value.set_display_name(name);
    value.set_uri(sip_uri::from_text(uri));
    return value.to_string();
}

// The answer (or a thrown object) on top: its own enumerable properties.
// What is read goes through the record's texts (the key in texts.key): a
// getter of the answer may throw.
void trunk_header_read(duk_context* ctx, void* data)
{
    auto& c = *static_cast<trunk_header_call*>(data);
    if (!duk_is_object(ctx, -1))
        return;
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 1)) {
        c.texts.key = js_get_string(ctx, -2);
        if (duk_is_object(ctx, -1)) {
            c.texts.text = read_string_field(ctx, "name");
            c.texts.second = read_string_field(ctx, "uri");
            c.texts.text = trunk_header_value(c.texts.text, c.texts.second);
        } else {
            c.texts.text = js_get_string(ctx, -1);
        }
        trunk_put_header(*c.headers, c.texts.key, c.texts.text);
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
}

struct trunk_number_call {
    int32_t trunk;
    const shared_string *uri, *to, *from, *pai, *ppi, *rpi;
    shared_string *did, *ani;
    script_object_texts texts;
};

void trunk_number_body(duk_context* ctx, void* data)
{
    auto& c = *static_cast<trunk_number_call*>(data);
    if (!trunk_push_function(ctx, "number"))
        return;
    push_trunk_settings(ctx, c.trunk, c.texts);
    duk_put_prop_string(ctx, -2, "settings");
    js_put_string_property(ctx, "uri", *c.uri);
    js_put_string_property(ctx, "to", *c.to);
    js_put_string_property(ctx, "from", *c.from);
    js_put_string_property(ctx, "pai", *c.pai);
    js_put_string_property(ctx, "ppi", *c.ppi);
    js_put_string_property(ctx, "rpi", *c.rpi);
    duk_call(ctx, 1);
}

void trunk_number_read(duk_context* ctx, void* data)
{
    auto& c = *static_cast<trunk_number_call*>(data);
    if (!duk_is_object(ctx, -1))
        return;
    *c.did = read_string_field(ctx, "did");
    *c.ani = read_string_field(ctx, "ani");
}

// Runs body with data in the trunk's script context and read on its
// answer; false when the trunk has no code (or no context could be made).
bool trunk_run_script(int32_t trunk, script_body body, void* data, script_body read)
{
    const shared_string code = tables::trunks.get(trunk, "code");
    if (code.empty())
        return false;
    duk_context* ctx = trunk_context(trunk, code);
    if (!ctx)
        return false;
    usage_scope scope("Trunk header %s", code);
    shared_string label;
    format_text(label, "Trunk headers %s", 1, format_arg_string(tables::trunks.get(trunk, "name")));
    call_script_body(ctx, body, data, label, read);
    return true;
}

} // namespace

bool jsTrunkHeaders(int32_t trunk, int32_t account, int32_t call, bool clip, const shared_string& uri,
                    const shared_string& ani, const shared_string& cnam, const shared_string& number,
                    variable_list& headers)
{
    trunk_header_call c{trunk, account, call, clip, &uri, &ani, &cnam, &number, &headers, {}};
    return trunk_run_script(trunk, trunk_header_body, &c, trunk_header_read);
}

bool jsTrunkNumber(int32_t trunk, const shared_string& uri, const shared_string& to, const shared_string& from,
                   const shared_string& pai, const shared_string& ppi, const shared_string& rpi, shared_string& did,
                   shared_string& ani)
{
    trunk_number_call c{trunk, &uri, &to, &from, &pai, &ppi, &rpi, &did, &ani, {}};
    return trunk_run_script(trunk, trunk_number_body, &c, trunk_number_read);
}

} // namespace pbx
