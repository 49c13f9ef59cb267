#pragma once
// The one calling pattern of the script hooks: fetch the hook's script and
// load it when its text changed, open the hook's usage scope, call a
// function that the scripts defined on the global object system, and read
// its answer. Everything that touches script values runs inside one
// protected call, so no script (not even one that replaced system) can end
// the process; a failure is logged once with the hook's error label and the
// caller keeps its defaults.
//
//   - method call: system[function](arguments...) with this = system; a
//     missing function fails the call and is logged.
//   - guarded call: made only when system[function] is callable, as a plain
//     function; otherwise skipped silently.
#include <cstdint>

#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

struct hook_argument {
    enum kind_type { text, number, boolean } kind;
    const shared_string* string = nullptr;
    double value = 0;
    bool flag = false;

    static hook_argument of(const shared_string& s) { return {text, &s, 0, false}; }
    static hook_argument of(int32_t n) { return {number, nullptr, double(n), false}; }
    static hook_argument of_flag(bool b) { return {boolean, nullptr, 0, b}; }
};

struct hook_call {
    const char* function = nullptr;
    bool guarded = false;
    const hook_argument* arguments = nullptr;
    int argument_count = 0;
    // Reads the answer from the result on top of the stack, into answer;
    // runs inside the protected call, after a call that returned. Null: no
    // answer is read.
    void (*read)(duk_context* ctx, void* answer) = nullptr;
    void* answer = nullptr;

    // Results of run_hook.
    bool called = false;         // the function ran and returned
    bool object_result = false;  // ... with an object
};

// Fetches file (get_script_text) and loads it into script_context.
void fetch_hook_script(const char* file);

// The protected call of step 3 onwards. True when the function was called
// and returned; false when it was skipped (guarded) or failed (then logged
// with error_label). The value stack is as before.
bool run_hook(hook_call& call, const shared_string& error_label);

// The hook answers read by the readers below.
struct text_answer {
    shared_string text;
};
// The result when it is a string, else the empty text.
void read_text_answer(duk_context* ctx, void* answer);

// Property name of the object on top as js_get_string reads it (missing or
// no string: empty).
shared_string read_string_field(duk_context* ctx, const char* name);

} // namespace pbx
