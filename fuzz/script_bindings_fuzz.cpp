// Outside texts given by scripts to the certificate, address, table and
// crypto functions of system: key and certificate texts (parseKey,
// generateCsr, importCertificate), address texts (getIP), names
// (certificateValidity, table handles), cipher states and digest encodings.
// The first byte picks the function, the rest is its text. Every call must
// end as a result or a script error, with the value stack as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <duktape.h>

#include "script/script_heap.h"
#include "script/script_host.h"
#include "script/script_values.h"

namespace script_bindings_fuzz_cpp {

using namespace pbx;

namespace {

duk_context* context()
{
    static duk_context* ctx = [] {
        duk_context* c = create_script_heap();
        init_script_globals(c);
        return c;
    }();
    return ctx;
}

void push_system_function(duk_context* ctx, const char* name)
{
    duk_get_global_string(ctx, "system");
    duk_get_prop_string(ctx, -1, name);
    duk_remove(ctx, -2);
}

void push_text(duk_context* ctx, const uint8_t* data, size_t size)
{
    duk_push_lstring(ctx, reinterpret_cast<const char*>(data), size);
}

// Calls the function below its n arguments; the result is dropped.
void call(duk_context* ctx, int n)
{
    duk_pcall(ctx, n);
    duk_pop(ctx);
}

// A method call: function, this, arguments.
void call_method(duk_context* ctx, int n)
{
    duk_pcall_method(ctx, n);
    duk_pop(ctx);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    duk_context* ctx = context();
    const int top = duk_get_top(ctx);
    const uint8_t op = data[0];
    ++data;
    --size;
    switch (op % 8) {
    case 0:
        push_system_function(ctx, "parseKey");
        push_text(ctx, data, size);
        call(ctx, 1);
        break;
    case 1:
        push_system_function(ctx, "generateCsr");
        duk_push_array(ctx);
        push_text(ctx, data, size / 2);
        duk_put_prop_index(ctx, -2, 0);
        duk_push_object(ctx);
        push_text(ctx, data, size / 2);
        duk_put_prop_string(ctx, -2, "O");
        push_text(ctx, data + size / 2, size - size / 2);
        call(ctx, 3);
        break;
    case 2:
        push_system_function(ctx, "importCertificate");
        push_text(ctx, data, size / 2);
        push_text(ctx, data + size / 2, size - size / 2);
        duk_push_string(ctx, "fuzz");
        call(ctx, 3);
        break;
    case 3:
        push_system_function(ctx, "getIP");
        push_text(ctx, data, size);
        call(ctx, 1);
        break;
    case 4:
        push_system_function(ctx, "certificateValidity");
        push_text(ctx, data, size);
        call(ctx, 1);
        break;
    case 5: {
        // A cipher whose state the input overwrites, then an update.
        push_system_function(ctx, "createCipher");
        duk_push_string(ctx, "rc4");
        duk_push_string(ctx, "key");
        duk_pcall(ctx, 2);
        js_push_buffer(ctx, reinterpret_cast<const char*>(data), int(size < 1032 ? size : 1032));
        duk_put_prop_string(ctx, -2, "data");
        duk_get_prop_string(ctx, -1, "update");
        duk_dup(ctx, -2);
        push_text(ctx, data, size);
        call_method(ctx, 1);
        duk_pop(ctx);
        break;
    }
    case 6: {
        // A digest with the input as data and as encoding.
        push_system_function(ctx, "cryptoSha384Construct");
        duk_pcall(ctx, 0);
        const double handle = duk_get_number(ctx, -1);
        duk_pop(ctx);
        duk_push_object(ctx);
        duk_push_number(ctx, handle);
        duk_put_prop_string(ctx, -2, "id");
        push_system_function(ctx, "cryptoSha384Update");
        duk_dup(ctx, -2);
        push_text(ctx, data, size);
        call_method(ctx, 1);
        push_system_function(ctx, "cryptoSha384Digest");
        duk_dup(ctx, -2);
        push_text(ctx, data, size < 8 ? size : 8);
        call_method(ctx, 1);
        duk_pop(ctx);
        push_system_function(ctx, "cryptoSha384Destruct");
        duk_push_number(ctx, handle);
        call(ctx, 1);
        break;
    }
    default: {
        // A table handle named by the input, searched by it.
        duk_push_object(ctx);
        push_text(ctx, data, size);
        duk_put_prop_string(ctx, -2, "name");
        push_system_function(ctx, op & 8 ? "tableCount" : "tableSearch");
        duk_dup(ctx, -2);
        push_text(ctx, data, size / 2);
        push_text(ctx, data + size / 2, size - size / 2);
        call_method(ctx, 2);
        duk_pop(ctx);
        break;
    }
    }
    if (duk_get_top(ctx) != top)
        std::abort();
    return 0;
}

} // namespace script_bindings_fuzz_cpp
