/*
 * Writes the rules of a zone in the notations that phones and pages expect, decides which zone
 * applies to an account or domain, and lists the zones as JSON. get_parameter and get_parameters
 * copy the zone's entry under timezone_mutex and do their formatting from the copy with the lock
 * released. The two list builders instead hold the lock for their whole loop. Zone choice falls
 * back step by step, from the account to its domain to the system setting.
 */
#include "prov/timezone/timezone_values.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/url_encode.h"
#include "db/schema.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "prov/timezone/timezone_entry.h"
#include "core/time_ms.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "links/cdr/cdr_time.h"
#include "web/forms/dictionary.h"
#include "web/neighbours.h"

namespace pbx {

namespace {

constexpr int setting_ntp_host = 246;
constexpr int setting_ip_ntp_port = 247;

shared_string number(int64_t value) { return shared_string(value); }

// Hours, minutes and seconds of a rule time.
struct clock_parts {
    int h, m, s;
};
// 9000 gives 2, 30 and 0. The hours are not wrapped at a day, so 90000 gives 25.
clock_parts parts_of(int time) { return {time / 3600, time / 60 % 60, time % 60}; }

// 1 Sunday .. 7 Saturday as 1 Monday .. 7 Sunday.
int monday_based(int day_of_week) { return int((int64_t(day_of_week) + 5) % 7) + 1; }

// One side (start or stop) of a zone's DST rule.
struct rule_side {
    // start_of and stop_of fill these by position, and all are int, so changing the order here
    // without changing it there would still compile.
    int month, day, day_of_week, week, time;
};
rule_side start_of(const timezone_entry& z)
{
    return {z.dst_start_month, z.dst_start_day, z.dst_start_day_of_week, z.dst_start_week_of_month,
            z.dst_start_time};
}
rule_side stop_of(const timezone_entry& z)
{
    return {z.dst_stop_month, z.dst_stop_day, z.dst_stop_day_of_week, z.dst_stop_week_of_month, z.dst_stop_time};
}

// The "dst-start-*" and "dst-stop-*" values, by the name behind the prefix;
// false for another name.
bool side_value(const rule_side& r, std::string_view name, shared_string& out)
{
    // "day" leaves the text empty when the rule goes by weekday, while "day0" writes the 0. "secs"
    // and "mins" count from midnight, so a time of 9000 gives "mins" 150, "hour" 2 and "time"
    // "02:30". "wday0" shifts the weekday to 0 for Sunday, since (1 + 6) % 7 = 0. "last" is 1 for
    // a week above 5, which is how the zone table stores the last week.
    const clock_parts c = parts_of(r.time);
    if (name == "month")
        out = number(r.month);
    else if (name == "day")
        out = r.day >= 1 ? number(r.day) : shared_string();
    else if (name == "day0")
        out = number(r.day);
    else if (name == "dayp")
        out = r.day >= 1 && r.day <= 5 ? number(7 * r.day - 6) : shared_string();
    else if (name == "hour")
        out = number(c.h);
    else if (name == "secs")
        out = number(r.time);
    else if (name == "mins")
        out = number(r.time / 60);
    else if (name == "time")
        format_text(out, "%02d:%02d", 2, format_arg_int(c.h), format_arg_int(c.m));
    else if (name == "wday")
        out = number(r.day_of_week);
    else if (name == "wday0")
        out = number((int64_t(r.day_of_week) + 6) % 7);
    else if (name == "last")
        out = shared_string(r.week > 5 ? "1" : "0");
    else if (name == "week")
        out = number(r.week);
    else
        return false;
    return true;
}

// Writes the DST offset followed by the start and the stop, or nothing for a zone without DST. The
// start day alone selects the layout for both sides: day.month for fixed dates, otherwise
// month.week.weekday.
shared_string drux(const timezone_entry& z)
{
    shared_string out;
    if (z.dst_offset == 0)
        return out;
    const rule_side a = start_of(z), b = stop_of(z);
    const clock_parts ca = parts_of(a.time), cb = parts_of(b.time);
    if (z.dst_start_day > 0)
        return format_text(out, "%d %02d.%02d %02d:%02d:%02d %02d.%02d %02d:%02d:%02d", 11,
                           format_arg_int(z.dst_offset), format_arg_int(a.day), format_arg_int(a.month),
                           format_arg_int(ca.h), format_arg_int(ca.m), format_arg_int(ca.s), format_arg_int(b.day),
                           format_arg_int(b.month), format_arg_int(cb.h), format_arg_int(cb.m),
                           format_arg_int(cb.s));
    // Here the last week is written as 5 and Sunday as 7. An hour of DST from the last Sunday of
    // March at 2:00 to the last Sunday of October at 3:00 gives "3600 03.05.07 02:00:00 10.05.07
    // 03:00:00".
    return format_text(out, "%d %02d.%02d.%02d %02d:%02d:%02d %02d.%02d.%02d %02d:%02d:%02d", 13,
                       format_arg_int(z.dst_offset), format_arg_int(a.month), format_arg_int(a.week > 5 ? 5 : a.week),
                       format_arg_int(monday_based(a.day_of_week)), format_arg_int(ca.h), format_arg_int(ca.m),
                       format_arg_int(ca.s), format_arg_int(b.month), format_arg_int(b.week > 5 ? 5 : b.week),
                       format_arg_int(monday_based(b.day_of_week)), format_arg_int(cb.h), format_arg_int(cb.m),
                       format_arg_int(cb.s));
}

// Same rule as in drux, but as start, end and save parts, with the saving in whole hours. A zone
// without DST gives an empty text.
shared_string spa(const timezone_entry& z)
{
    shared_string out;
    if (z.dst_offset == 0)
        return out;
    const rule_side a = start_of(z), b = stop_of(z);
    const clock_parts ca = parts_of(a.time), cb = parts_of(b.time);
    const int save = z.dst_offset / 3600;
    // In this notation the last week is -1: the last Sundays of March at 2:00 and October at 3:00
    // with an hour's saving give "start=3/-1/7/2:0;end=10/-1/7/3:0;save=1".
    if (z.dst_start_day < 1)
        return format_text(out, "start=%d/%d/%d/%d:%d;end=%d/%d/%d/%d:%d;save=%d", 11, format_arg_int(a.month),
                           format_arg_int(a.week > 5 ? -1 : a.week), format_arg_int(monday_based(a.day_of_week)),
                           format_arg_int(ca.h), format_arg_int(ca.m), format_arg_int(b.month),
                           format_arg_int(b.week > 5 ? -1 : b.week), format_arg_int(monday_based(b.day_of_week)),
                           format_arg_int(cb.h), format_arg_int(cb.m), format_arg_int(save));
    // Fixed dates carry a 0 in the weekday's place. Minutes appear on both sides as soon as one
    // side has them, so the two halves keep the same shape.
    if (ca.m != 0 || cb.m != 0)
        return format_text(out, "start=%d/%d/0/%d:%d;end=%d/%d/0/%d:%d;save=%d", 9, format_arg_int(a.month),
                           format_arg_int(a.day), format_arg_int(ca.h), format_arg_int(ca.m),
                           format_arg_int(b.month), format_arg_int(b.day), format_arg_int(cb.h),
                           format_arg_int(cb.m), format_arg_int(save));
    return format_text(out, "start=%d/%d/0/%d;end=%d/%d/0/%d;save=%d", 7, format_arg_int(a.month),
                       format_arg_int(a.day), format_arg_int(ca.h), format_arg_int(b.month), format_arg_int(b.day),
                       format_arg_int(cb.h), format_arg_int(save));
}

// r is the side to write, but the layout follows the start day of z, so start and stop come out in
// the same form. The second Sunday of March at 2:00 gives "3/2/7/2"; a fixed 1 April at 2:00 gives
// "4/1/2".
shared_string yealink_time(const timezone_entry& z, const rule_side& r)
{
    shared_string out;
    const int h = parts_of(r.time).h;
    if (z.dst_start_day < 1)
        return format_text(out, "%d/%d/%d/%d", 4, format_arg_int(r.month), format_arg_int(r.week),
                           format_arg_int(monday_based(r.day_of_week)), format_arg_int(h));
    return format_text(out, "%d/%d/%d", 3, format_arg_int(r.month), format_arg_int(r.day), format_arg_int(h));
}

// "+h:mm" / "-h:mm" without zero minutes, "0" for 0.
shared_string yealink_zone(int offset)
{
    shared_string out;
    if (offset == 0)
        return shared_string("0");
    // Widened first, because the lowest int has no positive counterpart in 32 bits. The sign is
    // written apart: 19800 gives "+5:30" and -18000 gives "-5".
    const int64_t a = std::abs(int64_t(offset));
    const char* sign = offset < 0 ? "-" : "+";
    if (a / 60 % 60 != 0)
        return format_text(out, "%s%d:%02d", 3, format_arg_text(sign), format_arg_int(int32_t(a / 3600)),
                           format_arg_int(int32_t(a / 60 % 60)));
    return format_text(out, "%s%d", 2, format_arg_text(sign), format_arg_int(int32_t(a / 3600)));
}

// The index of an offset in the phones' zone list; 15 for any other.
int offset_index(int offset)
{
    // The position is the result, so the order must stay as it is even though it is not sorted:
    // -12600 stands before -14400, and -9000 before -10800. That is also why the search is linear.
    static const int offsets[] = {-43200, -39600, -36000, -32400, -28800, -25200, -21600, -18000, -12600,
                                  -14400, -9000,  -10800, -5400,  -7200,  -3600,  0,      3600,   7200,
                                  10800,  12600,  14400,  16200,  18000,  19800,  20700,  21600,  23400,
                                  25200,  28800,  32400,  34200,  36000,  39600,  43200,  46800};
    // An offset of 3600 gives 16. Zero is left out of the comparison but still ends at 15, which
    // is its own place in the table.
    for (int i = 0; i < int(std::size(offsets)); ++i)
        if (offsets[i] == offset && offset != 0)
            return i;
    return 15;
}

// The value of a whole (lower-case) parameter name; false when the name is
// not one of them.
bool named_value(const timezone_entry& z, std::string_view name, const shared_string& phone_address,
                 shared_string& out)
{
    // The magnitude lets hours and minutes be split without a sign on each part: -12600 becomes 3
    // and 30, and "gmt-hourminute" writes "-3:30". The name must arrive in lower case, since it is
    // compared exactly. Names that start with "dst-start-" or "dst-stop-" are settled by
    // side_value alone, so a new name with such a prefix belongs there and not further down this
    // chain.
    const int64_t a = std::abs(int64_t(z.gmt_offset));
    if (name == "ntp-adr")
        out = get_ntp_server(phone_address);
    else if (name == "gmt-offset")
        out = number(z.gmt_offset);
    else if (name == "gmt-offset4")
        out = number(z.gmt_offset / 900);
    else if (name == "gmt-offsetm")
        out = number(z.gmt_offset / 60);
    else if (name == "gmt-hourminute")
        format_text(out, "%s%d:%02d", 3, format_arg_text(z.gmt_offset < 0 ? "-" : ""), format_arg_int(int32_t(a / 3600)),
                    format_arg_int(int32_t(a / 60 % 60)));
    else if (name == "utc-string") {
        // Gives "UTC" for 0, "UTC+5:30" for 19800 and "UTC-5" for -18000.
        if (z.gmt_offset == 0)
            out = shared_string("UTC");
        else if (a / 60 % 60 != 0)
            format_text(out, "%s%d:%02d", 3, format_arg_text(z.gmt_offset < 0 ? "UTC-" : "UTC+"),
                        format_arg_int(int32_t(a / 3600)), format_arg_int(int32_t(a / 60 % 60)));
        else
            format_text(out, "%s%d", 2, format_arg_text(z.gmt_offset < 0 ? "UTC-" : "UTC+"),
                        format_arg_int(int32_t(a / 3600)));
    } else if (name == "dst-fixed")
        out = shared_string(z.dst_start_day > 0 ? "1" : "0");
    else if (name == "dst-enabled")
        out = shared_string(z.dst_offset > 0 ? "1" : "0");
    else if (name == "dst-offset")
        out = number(z.dst_offset);
    else if (name == "dst-offsetm")
        out = number(z.dst_offset / 60);
    else if (name.substr(0, 10) == "dst-start-")
        return side_value(start_of(z), name.substr(10), out);
    else if (name.substr(0, 9) == "dst-stop-")
        return side_value(stop_of(z), name.substr(9), out);
    else if (name == "dst-drux" || name == "dst-zantro")
        out = drux(z);
    else if (name == "zone-spa")
        format_text(out, "%s%02d:%02d", 3, format_arg_text(z.gmt_offset < 0 ? "GMT-" : "GMT+"),
                    format_arg_int(int32_t(a / 3600)), format_arg_int(int32_t(a / 60 % 60)));
    else if (name == "dst-spa")
        out = spa(z);
    else if (name == "dst-yealink-time-zone")
        out = yealink_zone(z.gmt_offset);
    else if (name == "dst-yealink-time-type")
        out = shared_string(z.dst_start_day < 1 ? "1" : "0");
    else if (name == "dst-yealink-start-time")
        out = yealink_time(z, start_of(z));
    else if (name == "dst-yealink-stop-time")
        out = yealink_time(z, stop_of(z));
    else if (name == "dst-yealink-offset")
        out = number(z.dst_offset / 60);
    else
        return false;
    return true;
}

// The values chosen by the first word of the parameter text; false when
// the first word is none of them.
bool first_word_value(const timezone_entry& z, const shared_string& zone_name, const shared_string& text,
                      shared_string& out)
{
    // Only the first word is lowered; the words behind it may be handed back as the result and
    // keep their case.
    const shared_string first = text.field(0, ' ').to_lower();
    if (first.equals("dst-enable")) {
        // The first word after the name is for zones with DST and the second for those without:
        // "dst-enable on off" gives "on" or "off". If the chosen word is missing, 1 or 0 is used.
        const shared_string word = text.field(z.dst_offset != 0 ? 1 : 2, ' ');
        out = !word.empty() ? word : shared_string(z.dst_offset != 0 ? "1" : "0");
    } else if (first.equals("gmt-hour")) {
        // Adds the number behind the name to the zone's whole hours: with an offset of 3600,
        // "gmt-hour 12" gives 13. Without a number to add, as far as to_int reads one, the plain
        // hours remain.
        out = number(int64_t(z.gmt_offset / 3600) + text.field(1, ' ').to_int());
    } else if (first.equals("gmt-hour-m3")) {
        out = number(offset_index(z.gmt_offset));
    } else if (first.equals("enum")) {
        // The first word is the default and the name=value pairs follow it. For "enum 0 GMT=5" the
        // zone "GMT" gets 5 and other zones get 0.
        shared_string value = text.field(1, ' ');
        for (int i = 2;; ++i) {
            const shared_string pair = text.field(i, ' ');
            // The loop has no other bound: the first empty field ends the list, and pairs behind
            // it are not looked at.
            if (pair.empty())
                break;
            const int eq = pair.find("=");
            // A word without "=" is passed over. Zone names are compared without regard to case,
            // and the first match wins.
            if (eq >= 0 && pair.left(eq).equals_nocase(zone_name)) {
                value = pair.substr_from(eq + 1);
                break;
            }
        }
        // Decoded only after the split, so an encoded space or "=" inside a value does not break
        // up the pairs. The default goes through the same decoding.
        out = form_decode(value);
    } else {
        return false;
    }
    return true;
}

// A copy of the zone's entry; false when it is not in the map.
bool copy_entry(const shared_string& zone, timezone_entry& out, const char* label)
{
    timezone_mutex.lock(label, 1);
    const timezone_map& map = timezones();
    auto found = map.find(view_of(zone));
    if (found == map.end()) {
        // The lock is released by hand on each way out, so a new early return here needs its own
        // unlock.
        timezone_mutex.unlock(label, 2);
        return false;
    }
    // Copies the strings and maps of the entry too, so the caller can go on using it after the
    // unlock.
    out = found->second;
    timezone_mutex.unlock(label, 3);
    return true;
}

} // namespace

// Tries three sources in turn: the built-in names, the forms with arguments, and last the extra
// elements of the zone in the file. A built-in name therefore hides an extra element of the same
// name.
shared_string timezone_entry::get_parameter(const shared_string& zone, const shared_string& parameter,
                                            const shared_string& phone_address)
{
    timezone_entry z;
    if (!copy_entry(zone, z, "timezone_entry::get_parameter"))
        return shared_string();
    // The lowered text serves the lookups of whole names; first_word_value is given the original,
    // because its arguments must keep their case.
    const shared_string name = parameter.to_lower();
    shared_string out;
    if (named_value(z, view_of(name), phone_address, out) || first_word_value(z, zone, parameter, out))
        return out;
    auto extra = z.parameters.find(name);
    return extra != z.parameters.end() ? extra->second : shared_string();
}

void timezone_entry::get_parameters(const shared_string& zone, const shared_string& phone_address,
                                    std::map<shared_string, shared_string>& texts,
                                    std::map<shared_string, int>& numbers)
{
    timezone_entry z;
    if (!copy_entry(zone, z, "timezone_entry::get_parameters"))
        return;
    // Replaces the whole of texts, including what the caller had in it, while numbers below only
    // has its own keys set.
    texts = z.parameters;
    // Set after the copy, so it overrides an extra element called "server".
    texts[shared_string("server")] = get_ntp_server(phone_address);
    // The rule keys leave out the "dst-" that get_parameter uses for the same fields:
    // "start-month" here, "dst-start-month" there.
    const std::pair<const char*, int> fields[] = {
        {"gmt-offset", z.gmt_offset},
        {"dst-offset", z.dst_offset},
        {"start-month", z.dst_start_month},
        {"start-day", z.dst_start_day},
        {"start-day-of-week", z.dst_start_day_of_week},
        {"start-week-of-month", z.dst_start_week_of_month},
        {"start-time", z.dst_start_time},
        {"stop-month", z.dst_stop_month},
        {"stop-day", z.dst_stop_day},
        {"stop-day-of-week", z.dst_stop_day_of_week},
        {"stop-week-of-month", z.dst_stop_week_of_month},
        {"stop-time", z.dst_stop_time},
    };
    for (const auto& [name, value] : fields)
        numbers[shared_string(name)] = value;
}

shared_string get_default_timezone() { return ctrl_read_registry(setting_timezone); }

// Domain 0 stands for no domain and goes straight to the system setting, as does a domain whose
// "tz" is empty.
shared_string get_domain_timezone(int32_t domain)
{
    if (domain != 0) {
        const shared_string tz = tables::domains.get(domain, shared_string("tz"));
        if (!tz.empty())
            return tz;
    }
    return get_default_timezone();
}

// The account's own "tz" comes first, then that of the domain it belongs to, then the system
// setting.
shared_string get_account_timezone(int32_t account)
{
    if (account != 0) {
        const shared_string tz = get_account_setting(account, shared_string("tz"));
        if (!tz.empty())
            return tz;
    }
    return get_domain_timezone(account_domain(account));
}

// Differs from get_account_timezone in that the caller names the domain to fall back on, and the
// account's value is read straight from the table of its type.
shared_string get_account_timezone_in_domain(int32_t domain, int32_t account)
{
    if (account != 0) {
        const shared_string type = tables::users.get(account, shared_string("type"));
        // The "id" of the users row is the row number in the type's own table, not the account
        // number.
        const int32_t row = tables::users.get(account, shared_string("id")).to_int();
        // Stays empty for an account of another type, which then gets the domain's zone.
        shared_string tz;
        if (type.equals("srvflags"))
            tz = tables::srvflags.get(row, shared_string("tz"));
        else if (type.equals("extensions"))
            tz = tables::extensions.get(row, shared_string("tz"));
        if (!tz.empty())
            return tz;
    }
    return get_domain_timezone(domain);
}

shared_string get_ntp_server(const shared_string& phone_address)
{
    const shared_string port = ctrl_read_registry(setting_ip_ntp_port);
    // A port that is not a number means that this system does not act as the time server for
    // phones, and the configured host is given out instead.
    if (!port.is_number())
        return ctrl_read_registry(setting_ntp_host);
    const shared_string own = utils::get_ip_adr(phone_address);
    // 123 is the standard NTP port, so the address can stand without it; another port is appended
    // after a colon.
    if (port.to_int() == 123)
        return ip_to_string(own, false);
    shared_string out;
    return format_text(out, "%s:%s", 2, format_arg_string(ip_to_string(own, true)), format_arg_string(port));
}

// The fallback is for an unknown zone only. A known zone with an unknown parameter gives the empty
// text.
shared_string timezone_parameter_or(const shared_string& zone, const shared_string& parameter,
                                    const shared_string& fallback)
{
    timezone_mutex.lock("timezone_parameter_or", 1);
    const bool known = timezones().find(view_of(zone)) != timezones().end();
    // Released before the call below, because get_parameter takes the same lock in copy_entry. If
    // the zone went away in between, the result would be empty.
    timezone_mutex.unlock("timezone_parameter_or", 2);
    return known ? timezone_entry::get_parameter(zone, parameter, shared_string()) : fallback;
}

// Writes JSON objects separated by commas, without enclosing brackets. source names either a
// system setting or, when no setting has that name, a value of the session's table.
shared_string get_json_timezone_options(const web_session& session, const shared_string& source,
                                        const shared_string& label, const shared_string& language)
{
    const int setting = ctrl_find_setting(source);
    const shared_string current =
        setting != setting_not_found ? ctrl_read_registry(setting) : session_table_value(session, source);
    // The dictionary hooks may be unset. Then the file name serves as the page itself, and the
    // label stays empty.
    const shared_string page = web_dispatch.dict_page_key ? web_dispatch.dict_page_key(timezone_dictionary())
                                                          : timezone_dictionary();
    const shared_string label_text =
        web_dispatch.dict_translate ? web_dispatch.dict_translate(page, label, language) : shared_string();
    shared_string out;
    // The entry with the empty value comes first and is selected when no zone is chosen. As it is
    // always written, each zone below can begin with a comma.
    format_text(out, "{\"name\":%j,\"value\":\"\",\"selected\":%j}", 2, format_arg_string(label_text),
                format_arg_string(shared_string(current.empty() ? "true" : "false")));
    const shared_string caption_language = language.empty() ? shared_string("en") : language;

    // Held for the whole loop, since it walks the live map. For this reason the loop uses
    // compute_localtime, which expects the lock to be held, and not get_localtime3, which would
    // take it again.
    timezone_mutex.lock("get_json_timezone_options", 604);
    // Read once, so that all zones show their local time for the same instant.
    const uint32_t now = uint32_t(time_ms::now().seconds());
    for (const auto& entry : timezones()) {
        const shared_string name(entry.first.data(), int(entry.first.size()));
        local_time t;
        timezone_entry::compute_localtime(t, now, entry.first);
        const shared_string caption = dict_lookup_fallback(page, name, caption_language);
        char clock[8];
        // The remainders keep each number to two digits, so the text and its end mark take six of
        // the eight bytes.
        std::snprintf(clock, sizeof clock, "%02d:%02d", t.hour % 100, t.minute % 100);
        shared_string label_line, item;
        format_text(label_line, "%s - %d/%d %s", 4, format_arg_string(caption), format_arg_int(t.month),
                    format_arg_int(t.day), format_arg_text(clock));
        // The value is written as JSON text: a zone name of the page store
        // with a quote or a backslash must not break the list.
        format_text(item, ",{ \"name\":%j, \"value\":%j, \"selected\":%j }", 3, format_arg_string(label_line),
                    format_arg_string(name),
                    format_arg_string(shared_string(name.equals(current) ? "true" : "false")));
        out.append(item);
    }
    timezone_mutex.unlock("get_json_timezone_options", 623);
    return out;
}

// Returns a JSON array in one of two shapes: plain zone names when no language is given, otherwise
// one object per zone with the name as key and its caption as value. The order is that of the map.
shared_string get_timezone_list(const shared_string& language)
{
    static const shared_string page("timezones");
    shared_string out("[");
    timezone_mutex.lock("get_timezone_list", 1);
    bool first = true;
    for (const auto& entry : timezones()) {
        const shared_string name(entry.first.data(), int(entry.first.size()));
        shared_string item;
        if (language.empty()) {
            format_text(item, "%j", 1, format_arg_string(name));
        } else {
            // Captions are looked up by the upper-case name, while the key in the output keeps the
            // name as stored. Without the hook the caption is empty, but the zone is still listed.
            const shared_string caption = web_dispatch.dict_translate
                                              ? web_dispatch.dict_translate(page, name.to_upper(), language)
                                              : shared_string();
            format_text(item, "{%j:%j}", 2, format_arg_string(name), format_arg_string(caption));
        }
        // The comma goes before each item except the first, so the array has no trailing comma.
        if (!first)
            out.append(",");
        out.append(item);
        first = false;
    }
    timezone_mutex.unlock("get_timezone_list", 2);
    out.append("]");
    return out;
}

} // namespace pbx
