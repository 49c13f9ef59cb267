#pragma once
// Log lines about a call: written to the global log when the category's
// global level reaches the line's level, and to the log of the call's domain
// when that domain's own level does; the text is built only then, once.
#include <cstdint>

#include "core/domain_log.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/shared_string.h"

namespace pbx {

// build() returns the text.
template <class Build>
void log_for_call(int32_t domain, int category, int level, Build build)
{
    log_global_and_domain(domain, category, level, build);
}

inline int log_slot_of(int32_t value) { return format_arg_int(value); }
inline int log_slot_of(const shared_string& value) { return format_arg_string(value); }

// The line of format with the arguments (32-bit integers for "%d", texts
// for "%s"), to the global log and the domain's log as log_for_call writes
// it; the argument slots are taken only when a log takes the line.
template <class... Args>
void log_call_line(int32_t domain, int category, int level, const char* format, const Args&... args)
{
    log_for_call(domain, category, level, [&] {
        shared_string text;
        format_text(text, format, int(sizeof...(args)), log_slot_of(args)...);
        return text;
    });
}

// The same line to the global log only.
template <class... Args>
void log_call_global(int category, int level, const char* format, const Args&... args)
{
    log_call_line(0, category, level, format, args...);
}

} // namespace pbx
