#pragma once
// Log lines of the domain and account operations: each goes to the system
// log and to the log of the domain concerned, each when that log's level for
// the category is at least the line's level. The text is built only when
// one of the two takes it.
#include <cstdint>
#include <utility>

#include "core/domain_log.h"
#include "core/format_text.h"
#include "core/logging.h"

namespace pbx {

template <class Build>
void log_change(int32_t domain, int category, int level, Build&& build)
{
    log_global_and_domain(domain, category, level, std::forward<Build>(build));
}

// The line of format with one text argument.
inline void log_change_text(int32_t domain, int category, int level, const char* format, const shared_string& arg)
{
    log_change(domain, category, level, [&] {
        shared_string text;
        format_text(text, format, 1, format_arg_string(arg));
        return text;
    });
}

// The line of format with one or two integer arguments.
inline void log_change_ids(int32_t domain, int category, int level, const char* format, int32_t first,
                           int32_t second = 0)
{
    log_change(domain, category, level, [&] {
        shared_string text;
        format_text(text, format, 2, format_arg_int(first), format_arg_int(second));
        return text;
    });
}

} // namespace pbx
