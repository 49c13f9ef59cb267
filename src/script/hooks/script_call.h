#pragma once
// Protected calls with a body of native code: the hooks whose arguments are
// objects built from tables, or whose functions sit on nested properties,
// run their whole script work as one body inside a protected call, so that
// no script (and no engine error while building an argument) can end the
// process.
//
// A body must not hold objects with destructors across an engine call that
// may throw: it keeps what it builds or reads in the record it is given.
#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

// A body leaves its result (or nothing) on top; it is given the record.
using script_body = void (*)(duk_context* ctx, void* data);

// Runs body in a protected call on ctx. On failure the thrown value is
// reported under label (report_script_error). Then, when read is given, it
// runs in a second protected call with the result, or the thrown value, as
// its one argument on top (a failure of read is reported under the same
// label). True when body returned. The value stack is as before.
bool call_script_body(duk_context* ctx, script_body body, void* data, const shared_string& label,
                      script_body read = nullptr);

// Pushes system.<first>.<second>... : the property of system named first,
// and, when second is given and that is an object, its property second.
// Leaves undefined when a step finds no object.
void push_system_property(duk_context* ctx, const char* first, const char* second = nullptr);

// Stores value under key (any bytes) in the object on top.
void put_text_member(duk_context* ctx, const shared_string& key, const shared_string& value);
void put_number_member(duk_context* ctx, const shared_string& key, double value);

} // namespace pbx
