/*
 * Turns UTC seconds into local date texts for call records and finds the start of a billing month.
 * The date functions all take their broken-down time from local_of, so they differ only in the
 * zone they choose and in how they print or shift the result. set_lastcall stands apart: it
 * changes an extension's row and keeps a static map of the times it last had saved.
 */
#include "links/cdr/cdr_time.h"

#include <string>
#include <unordered_map>

#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "links/neighbours.h"
#include "plat/clock.h"

namespace pbx {

namespace {

plat::broken_time local_of(uint32_t seconds, const shared_string& zone)
{
    plat::broken_time t;
    // The zone is copied into a std::string because get_localtime3 takes a C string, and a view
    // does not promise a closing zero.
    const std::string name(view_of(zone));
    accounts_neighbours.get_localtime3(seconds, name.c_str(), t);
    return t;
}

} // namespace

shared_string cdr_timestamp(uint32_t seconds, const shared_string& zone)
{
    const plat::broken_time t = local_of(seconds, zone);
    shared_string out;
    return format_text(out, "%04d%02d%02d%02d%02d%02d", 6, format_arg_int(t.year), format_arg_int(t.month),
                       format_arg_int(t.day), format_arg_int(t.hour), format_arg_int(t.minute),
                       format_arg_int(t.second));
}

shared_string cdr_datetime(uint32_t seconds, const shared_string& zone)
{
    if (seconds == 0)
        return shared_string();
    const plat::broken_time t = local_of(seconds, zone);
    shared_string out;
    return format_text(out, "%04d-%02d-%02d %02d:%02d:%02d", 6, format_arg_int(t.year), format_arg_int(t.month),
                       format_arg_int(t.day), format_arg_int(t.hour), format_arg_int(t.minute),
                       format_arg_int(t.second));
}

shared_string cdr_day_text(int32_t account, const shared_string& time)
{
    const plat::broken_time t =
        local_of(time_ms::parse(time).seconds(), accounts_neighbours.get_account_timezone(account));
    shared_string out;
    return format_text(out, "%04d%02d%02d", 3, format_arg_int(t.year), format_arg_int(t.month),
                       format_arg_int(t.day));
}

shared_string cdr_fixed_field(const shared_string& text, int width)
{
    if (width <= 0)
        return text;
    const int n = text.length();
    // Width 5 turns "42" into three blanks and "42", and "1234567" into "34567": a long text loses
    // its front and keeps its last characters.
    if (n >= width)
        return text.right(width);
    shared_string out(' ', width - n);
    out.append(text);
    return out;
}

int64_t billing_month_start(int64_t time)
{
    const shared_string zone = ctrl_read_registry(setting_timezone);
    // Ten days (864000 s) come off before the month is read, and the month before that one is the
    // result. 5 January 2024 becomes 26 December and gives 1 November 2023; 15 January becomes 5
    // January, month 0, which wraps to December 2023.
    const plat::broken_time local = local_of(uint32_t(time / 1000 - 864000), zone);
    int year = local.year;
    int month = local.month - 1;
    if (month < 1) {
        month = 12;
        --year;
    }
    return int64_t(links_neighbours.zone_time(view_of(zone), year, month, 1, 0, 0, 0)) * 1000;
}

void set_lastcall(int32_t account)
{
    static const shared_string type("type");
    static const shared_string id("id");
    static const shared_string lastcall("lastcall");
    static const shared_string extensions("extensions");
    if (account == 0 || !tables::users.get_equals(account, type, extensions))
        return;
    const int32_t row = tables::users.get_int(account, id);
    const shared_string old = tables::extensions.get(row, lastcall);
    const time_ms now = time_ms::now();
    // The hour counts from the value in the row file, not from the one in
    // memory: measured from memory, an extension active more often than
    // hourly would never have its file brought up to date again. Until a
    // row is saved here, memory and file hold the same value.
    static std::unordered_map<int32_t, time_ms> saved;
    const auto it = saved.find(row);
    const time_ms in_file = it != saved.end() ? it->second : time_ms::parse(old);
    // With nothing stored and calls at 10:00, 10:40 and 11:05, the first is written, the second
    // (2400 s) changes memory only, and the third is 3900 s after the saved 10:00 and is written
    // again.
    const bool write = old.empty() || time_ms::diff_seconds(now, in_file) > 3600;
    tables::extensions.set(row, lastcall, now.to_text(), write, false);
    if (write)
        saved[row] = now;
}

} // namespace pbx
