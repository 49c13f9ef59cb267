// The value helpers of the native bindings: which values each reads, which
// it reads as empty, and which raise the engine's type error in the script.
#include "script/script_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <duktape.h>

#include "script/script_heap.h"
#include "script/script_host.h"

namespace script_values_test_cpp {

using namespace pbx;

namespace {

// probe(helper, value...): applies the named helper to the values (argument
// 0 after the helper's name) and answers what it read as a string.
int probe(duk_context* ctx)
{
    char helper[32] = {};
    std::strncpy(helper, duk_safe_to_string(ctx, 0), sizeof helper - 1);
    duk_remove(ctx, 0);
    const std::string h = helper;
    shared_string out;
    if (h == "string") {
        out = js_get_string(ctx, 0);
    } else if (h == "buffer") {
        out = js_get_buffer(ctx, 0);
    } else if (h == "text") {
        out = js_get_text(ctx, -1);
    } else if (h == "content") {
        out = js_get_content(ctx, 0);
    } else if (h == "property") {
        out = js_get_property_or(ctx, "name", "fallback");
    } else if (h == "flag") {
        out = js_get_flag_property(ctx, 0, "on", true) ? "true" : "false";
    } else if (h == "data") {
        duk_dup(ctx, 0);
        out = js_get_this_data(ctx);
        duk_pop(ctx);
    } else if (h == "push") {
        js_push_buffer(ctx, shared_string("a\0b", 3));
        return 1;
    } else if (h == "put") {
        duk_push_object(ctx);
        js_put_string_property(ctx, "text", shared_string("t"));
        js_put_number_property(ctx, "number", int64_t(1) << 40);
        return 1;
    }
    js_push_string(ctx, out);
    return 1;
}

class script_values : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx_ = create_script_heap();
        duk_push_c_function(ctx_, probe, DUK_VARARGS);
        duk_put_global_string(ctx_, "probe");
    }
    void TearDown() override { duk_destroy_heap(ctx_); }

    std::string eval(const std::string& code)
    {
        duk_peval_string(ctx_, code.c_str());
        std::string out = duk_safe_to_string(ctx_, -1);
        duk_pop(ctx_);
        return out;
    }

    duk_context* ctx_ = nullptr;
};

TEST_F(script_values, helpers_read_what_they_may_and_raise_on_the_rest)
{
    const char* const type_error = "TypeError";
    struct case_ {
        const char* call;
        const char* result;  // or the error's name
    } cases[] = {
        {"probe('string', 'abc')", "abc"},
        {"probe('string', 5)", ""},
        {"probe('string', new Uint8Array([65]))", ""},
        {"probe('string')", ""},
        {"probe('buffer', new Uint8Array([65, 66]))", "AB"},
        {"probe('buffer', new Uint8Array([1, 65, 66, 3]).subarray(1, 3))", "AB"},
        {"probe('buffer', new Uint8Array([1, 65, 66, 3]).buffer)", "\x01" "AB\x03"},
        {"probe('buffer', 'AB')", type_error},
        {"probe('buffer', 5)", type_error},
        {"probe('text', 'abc')", "abc"},
        {"probe('text', new Uint8Array([67]))", "C"},
        {"probe('text', 5)", type_error},
        {"probe('content', {content: 'x'})", "x"},
        {"probe('content', {content: new Uint8Array([68])})", "D"},
        {"probe('content', {content: 5})", type_error},
        {"probe('content', {})", type_error},
        {"probe('property', {name: 'n'})", "n"},
        {"probe('property', {name: 7})", ""},
        {"probe('property', {})", "fallback"},
        {"probe('property', 'not an object')", type_error},
        {"probe('flag', {on: false})", "false"},
        {"probe('flag', {on: 'false'})", "true"},
        {"probe('flag', {})", "true"},
        {"probe('data', {data: new Uint8Array([69])})", "E"},
        {"probe('data', {data: 'E'})", type_error},
        {"var b = probe('push'); (b instanceof Uint8Array) + ' ' + b.length + ' ' + b[0] + b[1] + b[2]",
         "true 3 97098"},
        {"var o = probe('put'); typeof o.text + o.text + ' ' + o.number", "stringt 1099511627776"},
    };
    for (const case_& c : cases) {
        const std::string code = std::string("try { ") + c.call + " } catch (e) { e.name }";
        EXPECT_EQ(eval(code), c.result) << c.call;
        EXPECT_EQ(duk_get_top(ctx_), 0) << c.call;
    }
}

} // namespace

} // namespace script_values_test_cpp
