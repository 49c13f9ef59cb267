#pragma once
// The usage profiler and the 24-hour resource counters.
//
// usage_scope is opened around a unit of work (a timer callback, a received
// packet, a web request, a script hook). When it closes it reports work that
// ran longer than log_time_threshold or made the memory pool take more than
// log_memory_threshold bytes from the platform heap, and, while
// usage_memory_tracking is on, adds those bytes to the total of its label.
//
// resource_usage keeps one value per 6-minute slot over the last 24 hours
// (240 slots). Slot n covers the 360 seconds that start 360 x n seconds after
// usage_origin; slot n lives in ring position n mod 240, so a position is
// recycled each time the ring comes round to it.
//
// Scopes and counters belong to the control half: they are used only with
// ctrl_run_mutex held, which the operations assert.
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// ---- the profiler ----

// Milliseconds; 0: work is not timed. Set from "--log-time".
extern int32_t log_time_threshold;
// Bytes; 0: memory is not reported. Set from "--log-memory" (kilobytes) and
// by the "script-memory" statistics request.
extern int64_t log_memory_threshold;
// Off at start; the "script-memory" statistics request switches it on.
extern bool usage_memory_tracking;
// The performance counter as the profiler and the counters read it
// (ticks_now); tests replace it with a clock of their own.
extern int64_t (*usage_clock)();

// Orders labels as shared_string does, and finds a label given as plain
// text without making a string of it.
struct usage_label_less {
    using is_transparent = void;
    bool operator()(const shared_string& a, const shared_string& b) const { return a.less(b); }
    bool operator()(const shared_string& a, std::string_view b) const;
    bool operator()(std::string_view a, const shared_string& b) const;
};

// Label -> bytes the pool took from the heap inside scopes of that label
// while tracking was on. Only grows.
extern std::map<shared_string, int64_t, usage_label_less> usage_memory_totals;

// The label of the scope opened most recently (it is not restored when a
// scope closes). Script timers take their scope names from it.
shared_string current_usage_label();

class usage_scope {
public:
    // A label that is a literal (or otherwise outlives the scope and the
    // next scope's opening) is kept as a pointer: with both thresholds at 0
    // such a scope copies no string at all.
    explicit usage_scope(const char* label) : text_(label) { open(); }
    usage_scope(const char* label, const shared_string& detail);
    explicit usage_scope(const shared_string& label);
    usage_scope(const shared_string& label, const shared_string& detail);
    ~usage_scope() { close(); }
    usage_scope(const usage_scope&) = delete;
    usage_scope& operator=(const usage_scope&) = delete;

private:
    void open();
    void close();
    void log_usage(const char* format, int64_t value);

    const char* text_ = nullptr;  // the label, or null when label_ holds it
    shared_string label_;
    // Kept only when a threshold is on at the opening: the extra text of the
    // log lines.
    shared_string detail_;
    uint64_t bytes_at_start_ = 0;
    int64_t counter_at_start_ = 0;
};

// Scopes opened and closed by separate calls: usage_enter opens a scope
// with the label, usage_leave closes the one opened most recently. Scopes
// nest up to usage_nesting_limit deep; deeper ones are not opened (and
// their leave closes nothing).
constexpr int usage_nesting_limit = 16;
void usage_enter(const char* label);
void usage_leave();

// {"label":bytes,...} of usage_memory_totals in key order; "{}" when empty.
shared_string usage_scope_json();

// A text as a log line may show it: "(N bytes)" from 4,097 bytes on, else
// the text itself when every byte is 7, 10, 13 or in 32..127, else the bytes
// as lower-case hexadecimal.
shared_string printable_excerpt(const shared_string& text);

// ---- the 24-hour counters ----

// Performance-counter time of the first counter operation of the process;
// slot numbers count from it. 0 until then.
extern int64_t usage_origin;

class resource_usage {
public:
    static constexpr int slot_count = 240;
    static constexpr int slot_seconds = 360;

    // The slot of a performance-counter time: whole seconds (rounded) since
    // usage_origin, 0 when negative, divided by 360. The first call fixes
    // usage_origin.
    static uint32_t slot_of(int64_t time);

    // All marks off, current slot 0, carried value 0, running count 0,
    // keep-last off.
    void clear();
    // A gauge: the slot keeps the largest value written into it.
    void set_max(int32_t value, int64_t time);
    // One event counted in the time's slot.
    void add_max(int64_t time);
    // One event counted for the rate sampler (the first arms it).
    void add(int64_t time);
    // The events counted since the last sample as a rate per 5 seconds,
    // stored in the time's slot.
    void sample_rate(int64_t time);
    // The 240 values of the slots up to the time's slot, oldest first. With
    // keep-last, a slot without a value repeats the last value before it.
    void history(int64_t time, std::vector<int32_t>& out);
    // The same as a JSON array of 240 numbers.
    shared_string history_json(int64_t time);

    // The metrics timer's writer, one value per 6 minutes of its samples,
    // whatever the clock says: the value goes to the current slot (its
    // ring position), which is marked, and the current slot moves on by one.
    void append_slot(int32_t value);

    // The history repeats the last known value into slots without one.
    bool keep_last = false;

private:
    void advance(uint32_t slot);
    bool marked(int position) const { return (marks_[position >> 6] >> (position & 63)) & 1; }
    void mark(int position) { marks_[position >> 6] |= uint64_t(1) << (position & 63); }
    void unmark(int position) { marks_[position >> 6] &= ~(uint64_t(1) << (position & 63)); }
    // Stores value unless the slot already holds one at least as large.
    void store_max(int position, int32_t value);

    uint64_t marks_[(slot_count + 63) / 64] = {};
    int32_t values_[slot_count] = {};
    uint32_t current_ = 0;
    int32_t carried_ = 0;
    uint32_t running_ = 0;
};

// The named global counters: "cpu_max", "cpu_avg", "memory_all",
// "memory_javascript", "calls_global", "legs_global",
// "registrations_global", "subscriptions_global", "reg_add_global",
// "reg_sub_global", and the rates "sip_all", "sip_udp", "sip_tcp",
// "sip_tls", "http_all", "http_tcp", "http_tls", "tcp_syn", "tftp", "snmp",
// "ntp", "ftp", "csta", "ldap", "ldaps". Any other name gives the spare
// counter, which nothing writes.
resource_usage& global_usage_by_name(const char* name);
resource_usage& global_usage_by_name(const shared_string& name);
// Counters per domain: "calls", "legs", "registrations", "subscriptions"
// (gauges) and "reg_add", "reg_sub" (events per slot). A domain's counter
// when it has one, else the spare counter.
resource_usage& domain_usage_by_name(int32_t domain, const shared_string& name);
// The domain's counter for writing, created cleared when missing; the spare
// counter for an unknown name.
resource_usage& domain_usage_entry(int32_t domain, const char* name);
// Counters per account ("registrations", "subscriptions"), per extension
// (its legs) and per trunk (its legs): the entry, or the spare counter.
resource_usage& user_usage_by_name(int32_t account, const shared_string& name);
resource_usage& extension_legs_usage(int32_t account);
resource_usage& trunk_legs_usage(int32_t trunk);

// Gauge writers: each sets the keep-last flag of the counters it writes.
// A global gauge by name ("registrations_global", "subscriptions_global").
void usage_set_global_gauge(const char* counter, int32_t value, int64_t time);
// "calls_global" and "legs_global".
void usage_set_call_gauges(int64_t time, int32_t calls, int32_t legs);
void usage_set_domain_calls(int64_t time, int32_t domain, int32_t calls, int32_t legs);
void usage_set_domain_registrations(int64_t time, int32_t domain, int32_t subscriptions, int32_t registrations);
void usage_set_user_registrations(int64_t time, int32_t account, int32_t subscriptions, int32_t registrations);
// The legs of one extension and of one trunk.
void usage_set_extension_legs(int64_t time, int32_t account, int32_t legs);
void usage_set_trunk_legs(int64_t time, int32_t trunk, int32_t legs);

// One event (resource_usage::add_max) in a named counter: the global one
// when domain and account are 0, else the domain's (account 0) or the
// account's.
void usage_add_event(int32_t domain, int32_t account, const char* counter, int64_t time);

// The 5-second sampler on ctrl_timer_queue: turns the rate counters' events
// into slot values and samples the memory gauges (the pool's, and the
// script engine's through core's neighbours). Armed by the first
// resource_usage::add, then keeps a 5-second grid.
void resource_usage_timer();

// Every counter cleared, keyed counters dropped, usage_origin and the
// sampler's times back to 0 and its timer cleared (tests).
void reset_resource_usage();

} // namespace pbx
