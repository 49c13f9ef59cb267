/*
 * Formats one log message as a syslog line: syslog_line gets the number in angle brackets from
 * syslog_priority and the stamp from syslog_time, then cuts the joined result to the limit.
 */
#include "core/syslog.h"

#include "core/format_text.h"

namespace pbx {

int syslog_priority(int level)
{
    // Levels up to 4 keep their number, 5 and 6 share severity 5, 7 becomes 6, anything higher 7:
    // level 6 gives 133.
    int severity = level <= 4 ? level : level <= 6 ? 5 : level == 7 ? 6 : 7;
    return 128 + severity;
}

shared_string syslog_time(const plat::broken_time& t)
{
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A month outside 1..12 prints as Jan rather than index past the table.
    const char* month = t.month >= 1 && t.month <= 12 ? months[t.month - 1] : months[0];
    shared_string out;
    return format_text(out, "%s %02d %02d:%02d:%02d", 5, format_arg_text(month), format_arg_int(t.day),
                       format_arg_int(t.hour), format_arg_int(t.minute), format_arg_int(t.second));
}

shared_string syslog_line(int level, const shared_string& host, const shared_string& text,
                          const shared_string& extra, const plat::broken_time& t)
{
    shared_string line;
    format_text(line, "<%03d>%s %s %s %s", 5, format_arg_int(syslog_priority(level)),
                format_arg_string(syslog_time(t)), format_arg_string(host), format_arg_string(text),
                format_arg_string(extra));
    if (line.length() > syslog_max_line)
        line = line.left(syslog_max_line);
    return line;
}

} // namespace pbx
