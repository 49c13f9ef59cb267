#include "script/script_loader.h"

#include <duktape.h>

#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/usage.h"
#include "script/script_heap.h"
#include "script/script_host.h"
#include "script/script_values.h"
#include "web/web_pages.h"

namespace pbx {

std::map<duk_context*, std::map<shared_string, shared_string>> loaded_script_texts;

const char* const builtin_script_names[] = {
    "polyfills.js", "internals.js",    "mysql.js", "model.js",  "oauth.js",   "freshbooks.js", "crm.js",
    "google.js",    "acme.js",         "guestlogin.js", "counterpath.js", "zoiper.js", "stats.js",
};
static_assert(sizeof builtin_script_names / sizeof builtin_script_names[0] == builtin_script_count);

namespace {

struct source {
    const char* text;
    duk_size_t length;
    const char* name;
    duk_size_t name_length;
};

// Sets the global filename and leaves system.off when it is callable, else
// undefined. A system that is no object has no off.
duk_ret_t find_off(duk_context* ctx, void* udata)
{
    const source& s = *static_cast<const source*>(udata);
    duk_push_global_object(ctx);
    duk_push_lstring(ctx, s.name, s.name_length);
    duk_put_prop_string(ctx, -2, "filename");
    duk_get_prop_string(ctx, -1, "system");
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "off");
        if (duk_is_callable(ctx, -1))
            return 1;
    }
    duk_push_undefined(ctx);
    return 1;
}

// Compiles the text as global code under its name.
duk_ret_t compile_source(duk_context* ctx, void* udata)
{
    const source& s = *static_cast<const source*>(udata);
    duk_push_lstring(ctx, s.name, s.name_length);
    duk_compile_lstring_filename(ctx, 0, s.text, s.length);
    return 1;
}

shared_string error_text(duk_context* ctx)
{
    duk_size_t n = 0;
    const char* p = duk_safe_to_lstring(ctx, -1, &n);
    return shared_string(p, int(n));
}

void log_compile_failure(duk_context* ctx, const char* format, const shared_string* name)
{
    if (!log_enabled(log_category_script, 1))
        return;
    const shared_string error = error_text(ctx);
    shared_string line;
    if (name)
        format_text(line, format, 2, format_arg_string(*name), format_arg_string(error));
    else
        format_text(line, format, 1, format_arg_string(error));
    log_add_message_global(0, line, shared_string(), log_category_script, 1);
}

shared_string labelled(const char* prefix, const shared_string& name)
{
    shared_string out(prefix);
    out.append(name);
    return out;
}

source source_of(const shared_string& text, const shared_string& name)
{
    return source{text.data(), duk_size_t(text.length()), name.data(), duk_size_t(name.length())};
}

// Creates the stash objects of the bindings' later answers.
duk_ret_t make_stash_objects(duk_context* ctx, void*)
{
    duk_push_global_stash(ctx);
    for (const char* name : {"webclient", "timeout", "mysql", "cgiclient"}) {
        duk_push_object(ctx);
        duk_put_prop_string(ctx, -2, name);
    }
    return 0;
}

duk_ret_t bind_globals(duk_context* ctx, void*)
{
    init_script_globals(ctx);
    return 0;
}

} // namespace

shared_string get_script_text(const shared_string& name)
{
    shared_string modified;
    return web_pages::get_file(name, modified, 0, 0);
}

void load_script(duk_context* ctx, const shared_string& name, const shared_string& text)
{
    shared_string& last = loaded_script_texts[ctx][name];
    if (last.equals(text))
        return;
    last = text;
    usage_scope scope(labelled("load ", name));
    const source s = source_of(text, name);

    if (duk_safe_call(ctx, find_off, const_cast<source*>(&s), 0, 1) == DUK_EXEC_SUCCESS &&
        duk_is_callable(ctx, -1)) {
        if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS)
            report_script_error(ctx, labelled("Turn off ", name));
    }
    duk_pop(ctx);

    if (duk_safe_call(ctx, compile_source, const_cast<source*>(&s), 0, 1) != DUK_EXEC_SUCCESS) {
        log_compile_failure(ctx, "Compilation for %s failed: %s", &name);
        duk_pop(ctx);
        return;
    }
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS)
        report_script_error(ctx, labelled("Load ", name));
    duk_pop(ctx);
}

void load_builtin_scripts()
{
    if (script_context)
        return;
    duk_context* ctx = create_script_heap();
    if (!ctx)
        return;
    script_context = ctx;
    duk_safe_call(ctx, bind_globals, nullptr, 0, 1);
    duk_pop(ctx);
    duk_safe_call(ctx, make_stash_objects, nullptr, 0, 1);
    duk_pop(ctx);
    for (const char* name : builtin_script_names) {
        const shared_string script(name);
        load_script(ctx, script, get_script_text(script));
    }
    load_manifest_scripts(ctx);
}

void load_manifest_scripts(duk_context* ctx)
{
    const json_value manifest(get_script_text(shared_string("manifest.json")));
    if (manifest.type != json_object)
        return;
    for (const auto& member : manifest.object)
        load_script(ctx, member.first, get_script_text(member.first));
}

bool run_posted_script(const shared_string& text)
{
    usage_scope scope("REST API command");
    duk_context* ctx = script_context;
    if (!ctx)
        return false;
    const shared_string name("script");
    const source s = source_of(text, name);
    if (duk_safe_call(ctx, compile_source, const_cast<source*>(&s), 0, 1) != DUK_EXEC_SUCCESS) {
        log_compile_failure(ctx, "Compilation failed: %s", nullptr);
        duk_pop(ctx);
        return false;
    }
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
        report_script_error(ctx, "Load script");
        duk_pop(ctx);
        return false;
    }
    duk_pop(ctx);
    return true;
}

} // namespace pbx
