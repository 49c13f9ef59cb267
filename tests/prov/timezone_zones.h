#pragma once
// The zones of the time-zone tests, and the host's TZ rule set for a while.
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace timezone_test {

// CET-like (last Sundays of March and October), southern (first Sundays of
// October and April), US-like (second Sunday of March to first Sunday of
// November), a name with a quote and a backslash, a half-hour zone without
// DST, a fixed-day rule, "last " with a blank (read as week 0), and a "GMT"
// of the file. The POSIX rule of each, for the platform's conversion, is
// in posix_rules below.
inline const char* const zones_xml = R"(<?xml version="1.0" encoding="utf-8"?>
<timezones dict="zonenames.xml">
  <zone name="Europe/Berlin">
    <gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day>0</dst_start_day>
    <dst_start_day_of_week>1</dst_start_day_of_week><dst_start_week_of_month>last</dst_start_week_of_month>
    <dst_start_time>2:00</dst_start_time>
    <dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>LAST</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>
    <ampm>24</ampm><note>a&lt;b</note>
  </zone>
  <zone name="Australia/Sydney">
    <gmt_offset>36000</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>10</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>1</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>4</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>
  </zone>
  <zone name="America/New_York">
    <gmt_offset>-18000</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time>
  </zone>
  <zone name="Quote&quot;Back\slash"><gmt_offset>-12600</gmt_offset></zone>
  <zone name="Asia/Kolkata"><gmt_offset>19800</gmt_offset></zone>
  <zone name="Fixed/Day">
    <gmt_offset>7200</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day>21</dst_start_day><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>9</dst_stop_month><dst_stop_day>21</dst_stop_day><dst_stop_time>3:00</dst_stop_time>
  </zone>
  <zone name="Odd/Blank">
    <gmt_offset> -3600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>last </dst_start_week_of_month><dst_start_time>2:30</dst_start_time>
    <dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>9</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>
  </zone>
  <other name="ignored"/>
  <zone name="GMT"><ampm>12</ampm></zone>
</timezones>
)";

// The POSIX TZ rules of the zones above that the platform can follow.
struct posix_rule {
    const char* zone;
    const char* rule;
};
inline const posix_rule posix_rules[] = {
    {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"},
    {"America/New_York", "EST5EDT,M3.2.0,M11.1.0"},
    {"Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
    {"Asia/Kolkata", "IST-5:30"},
    {"Fixed/Day", "XST-2XDT,J80/2,J264/3"},
};

// TZ set to a rule for the life of the object (tzset() called), then put
// back as it was.
class host_zone {
public:
    explicit host_zone(const char* rule)
    {
        if (const char* old = getenv("TZ"))
            saved_ = old;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~host_zone()
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    host_zone(const host_zone&) = delete;
    host_zone& operator=(const host_zone&) = delete;

private:
    std::optional<std::string> saved_;
};

} // namespace timezone_test
