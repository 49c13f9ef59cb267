#pragma once
// The script engine host: the one long-lived engine context, the global
// objects console, JSON and system filled from binding tables of native
// functions, and the logging of failed script calls.
//
// Everything here runs on the control half under ctrl_run_mutex, or at
// start-up before the threads exist. No script error ends the process:
// every call from native code into script code is a protected call.
#include <cstdint>

#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

// One row of a binding table: property name, native function (returns the
// number of values it leaves as its result, 0 or 1), argument count (-1:
// variable). A table ends with a row whose name is null.
using native_function = int (*)(duk_context* ctx);
struct binding_entry {
    const char* name;
    native_function function;
    int32_t arguments;
};

inline constexpr int32_t variable_arguments = -1;

extern const binding_entry console_bindings[];
extern const binding_entry json_bindings[];
extern const binding_entry system_bindings[];
// Rows of system_bindings (without the closing row).
inline constexpr int system_binding_count = 93;

// The engine context of the global heap; created once at start-up by
// load_builtin_scripts and never destroyed. Null before.
extern duk_context* script_context;

// Binds console, JSON and system into a context (JSON replaces the
// engine's own).
void init_script_globals(duk_context* ctx);

// Right after a failed protected call, with the error value on top: logs
// "Script error <label> (<file>:<line>)" for an error object, "Script error
// <label>" for any other value (scripting category, level 2). The error's
// message is in neither. The stack is left as it was.
void report_script_error(duk_context* ctx, const char* label);
void report_script_error(duk_context* ctx, const shared_string& label);

// The native function of a system entry whose feature is not available in
// this build: raises the error "not available".
int js_not_available(duk_context* ctx);

} // namespace pbx
