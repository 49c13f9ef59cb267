#pragma once
// The figures of agent groups: the periods in which agents were not
// available (from the "login" records), the wallboard JSON with its
// per-domain cache, the queue report's variables, the web list of a group's
// calls, the file names of a group's recorded announcements and the closing
// of a group.
//
// The day's figures come from "cdri" (one record per ended call of a group,
// by owner `u` and local date `ds`), the live calls from "cobjs".
//
// Control half, under ctrl_run_mutex; the statistics cache is touched only
// there, and nothing here takes a lock.
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/shared_string.h"
#include "core/time_ms.h"
#include "mail/templates/template_expansion.h"

namespace pbx {

// ---- availability periods ----

// The periods of one agent in a window [begin, end] at the time now.
struct acd_period_record {
    time_ms begin;
    time_ms end;
    time_ms now;
    // Closed periods of unavailability inside the window, in time order.
    std::vector<std::pair<time_ms, time_ms>> periods;
    // The start of an unavailability still going on while the window is not
    // over yet; 0 when there is none.
    time_ms since;
};

// Fills periods and since from the agent's "login" rows (logins and logouts
// of any group, do-not-disturb): the agent is unavailable while any kind of
// event last said "false". An unavailability that began before the window
// and never ended is reported from begin: as the period [begin, end] once
// now has reached end, else as since = begin.
void acd_login_history(int32_t agent, acd_period_record& record);
// {"begin":..,"end":..,"now":..,"segments":[[a,b],...]} plus ,"since":..
// when set; every time as its time_ms text.
void acd_time_segments_json(shared_string& out, int32_t agent, time_ms now, time_ms begin, time_ms end);

// ---- the day's figures of a group ----

// The end codes counted when a call is not completed, in the order of the
// counters; every code outside the list counts as the last one (other).
enum acd_end_code { acd_rw, acd_rr, acd_ra, acd_hw, acd_hr, acd_user, acd_admin, acd_max, acd_soap, acd_other };
constexpr int acd_end_codes = 10;

// One "cdri" record as the figures read it: durations in whole seconds,
// rounded ((ms + 500) / 1000).
struct acd_call_record {
    shared_string start_text; // `s` as stored
    time_ms start;
    int64_t queue = 0;
    int64_t ring = 0;
    int64_t talk = 0;
    int64_t hold = 0;
    int64_t idle = 0;
    shared_string from;
    shared_string to;
    int32_t agent = 0; // `e`; 0 for none
    shared_string reason;
    shared_string missed; // `im`: blank-separated agent ids
    // `e` is not 0 and the rounded talk is above 0.
    bool completed() const { return agent != 0 && talk > 0; }
};
void acd_read_call_record(int32_t row, acd_call_record& out);

// Counters of a group (or of a report's days).
struct acd_group_figures {
    int64_t codes[acd_end_codes] = {};
    int64_t queue = 0;
    int64_t ring = 0;
    int64_t talk = 0;
    int64_t hold = 0;
    int64_t idle = 0;
    int64_t records = 0;
    int64_t completed = 0;
};
// Figures of an agent over the same records.
struct acd_agent_figures {
    int64_t calls = 0;
    int64_t missed = 0;
    int64_t talk = 0;
    int64_t hold = 0;
    int64_t idle = 0;
};
using acd_agent_map = std::map<int32_t, acd_agent_figures>;

// Counts the record: its missed agents, and either the completed call (into
// the sums and its agent's figures) or its end code. An end code outside the
// list logs "Don't count redirect reason %s" (APP, level 7) in the domain.
void acd_count_call(int32_t domain, const acd_call_record& call, acd_group_figures& group, acd_agent_map& agents);

// ---- the wallboard JSON and the statistics cache ----

// The JSON of the live calls, the agents, the groups and the day's history
// of the groups (ids of accounts) for the date key ("%04d%02d%02d") of the
// day [day_start, day_end] at now. An answer for the same groups and date
// less than 10 s old is served from the domain's cache; answers older than
// that (or dated after now, the clock having stepped back) are never served
// and are dropped whenever an answer is added. The requesting account is
// not used.
void acd_statistics_json(shared_string& out, int32_t domain, const std::set<int32_t>& groups,
                         const shared_string& date_key, time_ms now, time_ms day_start, time_ms day_end,
                         int32_t requester);
// The number of answers the domain's cache remembers.
size_t acd_statistics_cached(int32_t domain);
// (acd_clear_statistics in acd.h empties the domain's entry.)

// ---- the queue report ----

// 0 gives the empty text; below an hour "%02d:%02d", else "%d:%02d:%02d".
shared_string format_duration_hms(int64_t seconds);
// Minutes since a day's start as a clock time: "%02d:%02d" (24 hours; the
// day's end is "24:00"), or with twelve_hour "%2d:%02dA" below noon and
// "%2d:%02dP" from noon on, the hours 0 and 12 shown as 12.
shared_string acd_clock_time(int32_t minutes, bool twelve_hour);
// Fills the queue report's variables of the group over the days (at least
// 1) ending with the local date of half an hour ago: "date", "calls" (text
// lines for the form "txt", else HTML rows), the counters, sums and
// averages, "total_calls", "total_completed" and "agents".
void acd_statistics_report(int32_t group, template_variables& variables, int32_t days, const shared_string& form);

// ---- the calls table, recording names and closing a group ----

// The HTML rows of the group's calls in ascending row order: from, to, the
// label of the call's state (HTML-escaped: the labels come from the
// request) and the time since its entry; empty for none.
void acd_calls_table_rows(shared_string& out, int32_t domain, int32_t group, const shared_string& connected,
                          const shared_string& ringing, const shared_string& waiting);
// "recordings/acd<N>_<group>.wav" for the announcement "wavfile<N>" (N a
// decimal integer); empty for every other name.
void acd_recording_name(shared_string& out, int32_t group, const shared_string& name);
// Sends the group's queued calls ("waiting", "next", "init"), the longest
// waiting first, to the destination with the end code "admin", reporting
// each with its state; calls in any other state stay.
void acd_close(int32_t group, const shared_string& destination);

} // namespace pbx
