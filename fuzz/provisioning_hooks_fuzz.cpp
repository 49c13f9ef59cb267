// Whatever a script answers the provisioning hooks: the input decoded in the
// engine as CBOR (any value: strings, buffers, nested objects and arrays,
// odd numbers) or, when it starts with '{', '[' or '"', as JSON, handed back
// by every hook's function. The hooks read what they may and log the rest;
// the engine's value stack stays as it was and the process goes on.
#include "script/hooks/provisioning_hooks.h"

#include <cstddef>
#include <cstdint>

#include <duktape.h>

#include "core/logging.h"
#include "core/settings_reader.h"
#include "script/script_host.h"
#include "script/script_loader.h"
#include "web/web_pages.h"

namespace provisioning_hooks_fuzz_cpp {

using namespace pbx;

namespace {

const char* const answer_script =
    "(function () {"
    "  function answer() {"
    "    var t = fuzz_input;"
    "    var first = t.length ? t[0] : 0;"
    "    if (first == 0x7b || first == 0x5b || first == 0x22)"
    "      return JSON.parse(String.fromCharCode.apply(null, t));"
    "    return CBOR.decode(t);"
    "  }"
    "  ['getVendorModelDhcp', 'getVendorModelHttp', 'getVendorModelTftp', 'getVendorModelSip', 'rps',"
    "   'checksync', 'getButtons', 'getVendorAndModels'].forEach(function (n) { system[n] = answer; });"
    "})();";

shared_string redirect_account(int index)
{
    return index == setting_provuser ? shared_string("account") : shared_string();
}

bool start()
{
    // The failures are logged, as in the running exchange.
    logging_on = true;
    global_log.levels[log_category_script] = 9;
    ctrl_read_registry = redirect_account;
    builtin_pages[shared_string("rps.js")] = shared_string(answer_script);
    builtin_pages[shared_string("model.js")] = shared_string(answer_script);
    builtin_pages[shared_string("checksync.js")] = shared_string(answer_script);
    load_builtin_scripts();
    return script_context != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = start();
    if (!ready)
        return 0;
    duk_context* ctx = script_context;
    const int top = duk_get_top(ctx);
    void* p = duk_push_fixed_buffer(ctx, size);
    for (size_t i = 0; i < size; ++i)
        static_cast<uint8_t*>(p)[i] = data[i];
    duk_push_buffer_object(ctx, -1, 0, size, DUK_BUFOBJ_UINT8ARRAY);
    duk_put_global_string(ctx, "fuzz_input");
    duk_pop(ctx);

    phone_model m;
    tftp_phone_model t;
    sip_phone_model s;
    const shared_string a("a");
    jsGetVendorModelDhcp(a, a, a, a, m);
    jsGetVendorModelHttp(a, a, m);
    jsGetVendorModelTftp(a, a, t);
    jsGetVendorModelSip(a, a, a, s);
    jsRps(a, a, a, 80, 443);
    (void)jsCheckSync(a, true);
    (void)jsGetButtons(a, a);
    (void)jsGetVendorAndModels();
    if (duk_get_top(ctx) != top)
        __builtin_trap();
    // Whatever was answered, the engine still answers.
    duk_peval_string(ctx, "1 + 1");
    if (duk_get_int(ctx, -1) != 2)
        __builtin_trap();
    duk_pop(ctx);
    return 0;
}

} // namespace provisioning_hooks_fuzz_cpp
