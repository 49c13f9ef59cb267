#pragma once
// Small helpers with which native bindings read their arguments and build
// their results. An index counts from the bottom of the value stack when it
// is zero or positive and from the top when it is negative (-1: the top).
// Bytes are copied, never shared with the engine.
//
// Helpers that may raise the engine's type error do so with longjmp: call
// them before the calling function holds objects with destructors.
#include <cstdint>

#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

// The bytes of a string; the empty text for every other value.
shared_string js_get_string(duk_context* ctx, int index);
// The bytes of a plain buffer or a buffer view (its own slice); any other
// value raises the type error.
shared_string js_get_buffer(duk_context* ctx, int index);
// A string's bytes, else as js_get_buffer.
shared_string js_get_text(duk_context* ctx, int index);
// Pushes a new Uint8Array over a fixed buffer holding a copy of bytes.
void js_push_buffer(duk_context* ctx, const shared_string& bytes);
void js_push_buffer(duk_context* ctx, const char* bytes, int n);
// Property "content" of the object at index, read as js_get_text.
shared_string js_get_content(duk_context* ctx, int index);
// Argument 0 must be an object (else the type error); its property name as
// js_get_string reads it, or fallback when it has no such property.
shared_string js_get_property_or(duk_context* ctx, const char* name, const char* fallback);
// The property's value when it is a boolean, else fallback.
bool js_get_flag_property(duk_context* ctx, int index, const char* name, bool fallback);
// Property "data" of the value on top, read as js_get_buffer.
shared_string js_get_this_data(duk_context* ctx);
// Pushes the value and stores it under name in the object just below it.
void js_put_string_property(duk_context* ctx, const char* name, const shared_string& text);
void js_put_number_property(duk_context* ctx, const char* name, int64_t value);
// The same on script_context's object on top of its stack, for a double.
void js_put_number(const char* name, double value);
// An integer argument: a number truncated towards zero and clamped to the
// signed 32-bit range (NaN 0); any other value 0.
int32_t js_get_integer(duk_context* ctx, int index);
// A boolean argument: true only for the boolean true.
bool js_get_true(duk_context* ctx, int index);
// Pushes the text as a string.
void js_push_string(duk_context* ctx, const shared_string& text);

} // namespace pbx
