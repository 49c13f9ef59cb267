/*
 * Measures what work costs and how load develops over time. A usage_scope notes the heap counter,
 * and the clock if a time threshold is set, when it opens; close() adds the heap growth to the
 * totals by label while tracking is on and logs what exceeds a threshold. resource_usage counters
 * keep their values in a ring of time slots, fed by gauges, by single events and by a sampler
 * timer that the first add() starts and that then arms itself again. The state has no lock of its
 * own: several methods that change it check that the caller owns ctrl_run_mutex.
 */
#include "core/usage.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/callback.h"
#include "core/encoding.h"
#include "core/exact_blocks.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/neighbours.h"
#include "core/run_mutexes.h"
#include "core/time_ms.h"
#include "core/timeout.h"

namespace pbx {

int32_t log_time_threshold = 0;
int64_t log_memory_threshold = 0;
bool usage_memory_tracking = false;
std::map<shared_string, int64_t, usage_label_less> usage_memory_totals;
int64_t (*usage_clock)() = ticks_now;
// Tick reading at which slot 0 begins, shared by all counters so that their slot numbers agree. 0
// until slot_of sees its first time.
int64_t usage_origin = 0;

namespace {

// ---- labels ----

int compare_bytes(const shared_string& a, std::string_view b)
{
    const int n = a.length();
    const int m = int(b.size());
    for (int i = 0; i < n && i < m; ++i) {
        // Unsigned, so that bytes from 0x80 up sort behind ASCII whatever the sign of char.
        const unsigned char x = static_cast<unsigned char>(a.at(i));
        const unsigned char y = static_cast<unsigned char>(b[size_t(i)]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return n == m ? 0 : n < m ? -1 : 1;
}

// The label of the scope opened most recently: a pointer for a literal
// label, a string otherwise.
const char* current_text = "";
shared_string current_string;
bool current_is_string = false;

// ---- the scopes of usage_enter and usage_leave ----

struct scope_stack {
    alignas(usage_scope) unsigned char slots[usage_nesting_limit][sizeof(usage_scope)];
    int depth = 0;     // scopes open in slots
    int overflow = 0;  // enters beyond the limit, not opened
};
scope_stack entered;

} // namespace

bool usage_label_less::operator()(const shared_string& a, std::string_view b) const
{
    return compare_bytes(a, b) < 0;
}

bool usage_label_less::operator()(std::string_view a, const shared_string& b) const
{
    return compare_bytes(b, a) > 0;
}

// close() does not put an outer scope's label back, so after a nested scope has ended this still
// returns the inner label.
shared_string current_usage_label()
{
    return current_is_string ? current_string : shared_string(current_text);
}

// ---- usage_scope ----

usage_scope::usage_scope(const char* label, const shared_string& detail) : text_(label)
{
    if (log_time_threshold > 0 || log_memory_threshold > 0)
        detail_ = detail;
    open();
}

usage_scope::usage_scope(const shared_string& label) : label_(label)
{
    open();
}

usage_scope::usage_scope(const shared_string& label, const shared_string& detail) : label_(label)
{
    if (log_time_threshold > 0 || log_memory_threshold > 0)
        detail_ = detail;
    open();
}

void usage_scope::open()
{
    ctrl_run_mutex.must_own("usage_scope::usage_scope", 1);
    if (text_ != nullptr) {
        // Only the pointer is kept, and it is read after the scope has ended too, so the label's
        // text must stay valid until another scope opens.
        current_text = text_;
        current_is_string = false;
    } else {
        current_string = label_;
        current_is_string = true;
    }
    bytes_at_start_ = heap_bytes_taken.load(std::memory_order_relaxed);
    if (log_time_threshold > 0)
        counter_at_start_ = usage_clock();
}

void usage_scope::log_usage(const char* format, int64_t value)
{
    shared_string line;
    format_text(line, format, 2, text_ ? format_arg_text(text_) : format_arg_string(label_),
                format_arg_int(int32_t(value)));
    log_add_message_global(0, line, detail_.empty() ? shared_string() : printable_excerpt(detail_),
                           log_category_general, 1);
}

void usage_scope::close()
{
    // The count only grows: the difference is what the pool had to take
    // from the heap during the scope, not what the work allocated from
    // blocks the pool already held.
    const int64_t delta = int64_t(heap_bytes_taken.load(std::memory_order_relaxed) - bytes_at_start_);
    // Scopes that nest take their differences from the same count, so growth in an inner scope is
    // added to the outer label as well and the totals must not be summed.
    if (usage_memory_tracking) {
        ctrl_run_mutex.must_own("usage_scope::~usage_scope", 1);
        if (text_ != nullptr) {
            auto it = usage_memory_totals.find(std::string_view(text_));
            if (it == usage_memory_totals.end())
                it = usage_memory_totals.emplace(shared_string(text_), 0).first;
            it->second += delta;
        } else {
            usage_memory_totals[label_] += delta;
        }
    }
    if (log_memory_threshold > 0 && delta > log_memory_threshold && log_enabled(log_category_general, 1))
        log_usage("Resource usage: %s added %d bytes", int32_t(uint32_t(uint64_t(delta))));
    // A start reading of 0 stands for none taken; the elapsed time would otherwise be the whole
    // counter reading.
    if (log_time_threshold > 0 && counter_at_start_ != 0) {
        const int64_t elapsed = ms_from_ticks(usage_clock() - counter_at_start_);
        if (elapsed > log_time_threshold && log_enabled(log_category_general, 1))
            log_usage("Resource usage: %s ran for %dms", elapsed);
    }
}

void usage_enter(const char* label)
{
    if (entered.depth >= usage_nesting_limit) {
        // Counted so that the matching usage_leave does not close a scope that is still in use.
        ++entered.overflow;
        return;
    }
    new (entered.slots[entered.depth]) usage_scope(label);
    ++entered.depth;
}

void usage_leave()
{
    // The enters beyond the limit are the innermost ones, so their leaves come first.
    if (entered.overflow > 0) {
        --entered.overflow;
        return;
    }
    if (entered.depth == 0)
        return;
    --entered.depth;
    std::launder(reinterpret_cast<usage_scope*>(entered.slots[entered.depth]))->~usage_scope();
}

shared_string usage_scope_json()
{
    shared_string out("{");
    bool first = true;
    shared_string item;
    for (const auto& [label, total] : usage_memory_totals) {
        if (!first)
            out.append(",");
        first = false;
        out.append(format_text(item, "%j:%d", 2, format_arg_string(label), format_arg_int64(total)));
    }
    out.append("}");
    return out;
}

shared_string printable_excerpt(const shared_string& text)
{
    const int n = text.length();
    shared_string out;
    if (n >= 4097)
        return format_text(out, "(%d bytes)", 1, format_arg_int(n));
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text.at(i));
        // One byte outside this set turns the whole text into hex, a tab (9) or any byte from 128
        // up included.
        if (!(c == 7 || c == 10 || c == 13 || (c >= 32 && c <= 127)))
            return hex_encode(text, false);
    }
    return text;
}

// ---- resource_usage ----

namespace {

// A name's position is its index in global_counters. Names in rate_names must occur here too, or
// the sampler would write their rates to spare_counter.
constexpr const char* global_names[] = {
    "cpu_max",  "cpu_avg",  "memory_all", "memory_javascript", "calls_global", "legs_global",
    "registrations_global", "subscriptions_global", "reg_add_global", "reg_sub_global",
    "sip_all",  "sip_udp",  "sip_tcp",    "sip_tls",           "http_all",     "http_tcp",
    "http_tls", "tcp_syn",  "tftp",       "snmp",              "ntp",          "ftp",
    "csta",     "ldap",     "ldaps",
};
constexpr int global_count = int(std::size(global_names));

// The rate counters in the sampler's order.
constexpr const char* rate_names[] = {
    "sip_all", "sip_udp", "sip_tcp", "sip_tls", "http_all", "http_tcp", "http_tls", "tftp",
    "snmp",    "ntp",     "ftp",     "csta",    "ldap",     "ldaps",    "tcp_syn",
};

resource_usage global_counters[global_count];
// Stands in for unknown names and ids, so that the lookups can return a reference in every case.
// Its content is a mix of whatever was sent there.
resource_usage spare_counter;

// The counters of one domain, account or trunk (about 1 KB each) by id. One
// lives as long as its owner: taken at its exact size (exact_blocks.h), not
// from the pool's 2 KB class.
using usage_map = std::map<int32_t, resource_usage, std::less<int32_t>,
                           exact_allocator<std::pair<const int32_t, resource_usage>>>;

constexpr const char* domain_names[] = {"calls", "legs", "registrations", "subscriptions", "reg_add", "reg_sub"};
constexpr int domain_calls = 0, domain_legs = 1, domain_registrations = 2, domain_subscriptions = 3;
usage_map domain_counters[std::size(domain_names)];

constexpr const char* user_names[] = {"registrations", "subscriptions"};
// Index 0 is registrations and 1 subscriptions; usage_set_user_registrations uses the bare
// numbers.
usage_map user_counters[std::size(user_names)];
usage_map extension_counters;
usage_map trunk_counters;

// The sampler: time of the last sample (0 until armed), the due time of the
// next (0 until the first sample), and its timer.
int64_t last_sample = 0;
int64_t next_sample_due = 0;
timeout sampler;

template <size_t N>
int index_of(const char* const (&names)[N], const char* name)
{
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(names[i], name) == 0)
            return int(i);
    return -1;
}

template <size_t N>
int index_of(const char* const (&names)[N], const shared_string& name)
{
    for (size_t i = 0; i < N; ++i)
        if (name.equals(names[i]))
            return int(i);
    return -1;
}

// Looks up without inserting, so that a query for an unknown id does not create an entry.
resource_usage& entry_or_spare(usage_map& map, int32_t id)
{
    auto it = map.find(id);
    return it == map.end() ? spare_counter : it->second;
}

void arm_sampler(int64_t delay)
{
    sampler.callback(ctrl_timer_queue, delay, callback_argument(resource_usage_timer));
}

} // namespace

// The first time seen becomes the origin, so it falls in slot 0, as does any earlier time. Seconds
// are rounded before the division by slot_seconds: 14.5 s count as 15.
uint32_t resource_usage::slot_of(int64_t time)
{
    if (usage_origin == 0)
        usage_origin = time;
    const int64_t elapsed = time - usage_origin;
    if (elapsed < 0)
        return 0;
    const int64_t seconds = (elapsed + counter_frequency / 2) / counter_frequency;
    return uint32_t(seconds / slot_seconds);
}

void resource_usage::clear()
{
    ctrl_run_mutex.must_own("resource_usage::clear", 1);
    *this = resource_usage();
}

// Moves the ring forward to slot and empties the positions it enters; an earlier slot changes
// nothing. A value pushed out goes to carried_, from which history() starts. With 240 positions,
// entering slot 251 recycles position 11, where slot 11 was.
void resource_usage::advance(uint32_t slot)
{
    if (uint64_t(current_) + slot_count < slot) {
        // A gap longer than the ring: every position is recycled once, in
        // the order its slot was written, so that the carried value is the
        // newest one.
        for (uint32_t s = current_ + 1; s <= current_ + slot_count; ++s) {
            const int position = int(s % slot_count);
            if (marked(position)) {
                carried_ = values_[position];
                unmark(position);
            }
        }
        current_ = slot;
        return;
    }
    while (current_ < slot) {
        ++current_;
        const int position = int(current_ % slot_count);
        if (marked(position)) {
            carried_ = values_[position];
            unmark(position);
        }
    }
}

void resource_usage::store_max(int position, int32_t value)
{
    // An unmarked position may still hold the number of a slot long gone, so the mark is tested
    // before the value.
    if (!marked(position) || values_[position] < value)
        values_[position] = value;
    mark(position);
}

// Keeps the peak of the slot: 5, 9 and 3 within one slot leave 9.
void resource_usage::set_max(int32_t value, int64_t time)
{
    ctrl_run_mutex.must_own("resource_usage::set_max", 1);
    const uint32_t slot = slot_of(time);
    advance(slot);
    store_max(int(slot % slot_count), value);
}

void resource_usage::append_slot(int32_t value)
{
    ctrl_run_mutex.must_own("resource_usage::append_slot", 1);
    const int position = int(current_ % slot_count);
    values_[position] = value;
    mark(position);
    ++current_;
}

// Counts events, in spite of its name: the first in a slot stores 1, and each further one adds 1.
void resource_usage::add_max(int64_t time)
{
    ctrl_run_mutex.must_own("resource_usage::add_max", 1);
    const uint32_t slot = slot_of(time);
    advance(slot);
    const int position = int(slot % slot_count);
    if (marked(position))
        ++values_[position];
    else
        values_[position] = 1;
    mark(position);
}

void resource_usage::add(int64_t time)
{
    ctrl_run_mutex.must_own("resource_usage::add", 1);
    advance(slot_of(time));
    ++running_;
    // last_sample is shared, so the first add() on any counter starts the sampler for all.
    if (last_sample == 0) {
        last_sample = usage_clock();
        arm_sampler(ticks_from_seconds(5));
    }
}

void resource_usage::sample_rate(int64_t time)
{
    const uint32_t slot = slot_of(time);
    advance(slot);
    // Events per 5 seconds, rounded: a sample that comes late is scaled
    // down to the 5-second rate, not up.
    const int64_t elapsed = ms_from_ticks(time - last_sample);
    // 30 events in 6000 ms give (150000 + 3000) / 6000 = 25. With no time elapsed the count is
    // taken as it is, which avoids dividing by zero.
    const uint64_t count = running_;
    const uint64_t rate = elapsed > 0 ? (count * 5000 + uint64_t(elapsed) / 2) / uint64_t(elapsed) : count;
    store_max(int(slot % slot_count), rate > INT32_MAX ? INT32_MAX : int32_t(rate));
    running_ = 0;
}

// Writes slot_count values, oldest first, ending with the slot of time. It also advances the ring,
// so even a read needs the counter to itself.
void resource_usage::history(int64_t time, std::vector<int32_t>& out)
{
    const uint32_t slot = slot_of(time);
    advance(slot);
    out.clear();
    out.reserve(slot_count);
    // A gauge last set before the window opens with that value instead of 0.
    int32_t running = carried_;
    for (int64_t s = int64_t(slot) - (slot_count - 1); s <= int64_t(slot); ++s) {
        // Slots before the origin: in slot 3, with 240 positions, the window starts at -236 and
        // its first 236 values are 0.
        if (s < 0) {
            out.push_back(0);
            continue;
        }
        const int position = int(s % slot_count);
        // Values 4, none, none, 7 give 4, 4, 4, 7 for a gauge and 4, 0, 0, 7 otherwise.
        if (keep_last) {
            if (marked(position))
                running = values_[position];
            out.push_back(running);
        } else {
            out.push_back(marked(position) ? values_[position] : 0);
        }
    }
}

shared_string resource_usage::history_json(int64_t time)
{
    std::vector<int32_t> values;
    history(time, values);
    // 240 numbers of at most 11 characters, their commas and the brackets.
    char text[slot_count * 12 + 2];
    int n = 0;
    text[n++] = '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0)
            text[n++] = ',';
        char digits[12];
        // Negated as unsigned because -INT32_MIN does not fit in an int32_t.
        uint32_t v = values[i] < 0 ? uint32_t(0) - uint32_t(values[i]) : uint32_t(values[i]);
        int d = 0;
        do {
            digits[d++] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (values[i] < 0)
            text[n++] = '-';
        while (d > 0)
            text[n++] = digits[--d];
    }
    text[n++] = ']';
    return shared_string(text, n);
}

resource_usage& global_usage_by_name(const char* name)
{
    const int i = index_of(global_names, name);
    return i < 0 ? spare_counter : global_counters[i];
}

resource_usage& global_usage_by_name(const shared_string& name)
{
    const int i = index_of(global_names, name);
    return i < 0 ? spare_counter : global_counters[i];
}

resource_usage& domain_usage_by_name(int32_t domain, const shared_string& name)
{
    const int i = index_of(domain_names, name);
    return i < 0 ? spare_counter : entry_or_spare(domain_counters[i], domain);
}

// Unlike domain_usage_by_name this creates the entry. The reference holds until
// reset_resource_usage empties the map.
resource_usage& domain_usage_entry(int32_t domain, const char* name)
{
    const int i = index_of(domain_names, name);
    return i < 0 ? spare_counter : domain_counters[i][domain];
}

resource_usage& user_usage_by_name(int32_t account, const shared_string& name)
{
    const int i = index_of(user_names, name);
    return i < 0 ? spare_counter : entry_or_spare(user_counters[i], account);
}

resource_usage& extension_legs_usage(int32_t account) { return entry_or_spare(extension_counters, account); }

resource_usage& trunk_legs_usage(int32_t trunk) { return entry_or_spare(trunk_counters, trunk); }

namespace {

void set_gauge(resource_usage& counter, int32_t value, int64_t time)
{
    counter.keep_last = true;
    counter.set_max(value, time);
}

} // namespace

void usage_set_domain_calls(int64_t time, int32_t domain, int32_t calls, int32_t legs)
{
    set_gauge(domain_counters[domain_calls][domain], calls, time);
    set_gauge(domain_counters[domain_legs][domain], legs, time);
}

// subscriptions come before registrations, the reverse of domain_names; swapped arguments would
// compile without a word.
void usage_set_domain_registrations(int64_t time, int32_t domain, int32_t subscriptions, int32_t registrations)
{
    set_gauge(domain_counters[domain_registrations][domain], registrations, time);
    set_gauge(domain_counters[domain_subscriptions][domain], subscriptions, time);
}

void usage_set_user_registrations(int64_t time, int32_t account, int32_t subscriptions, int32_t registrations)
{
    set_gauge(user_counters[0][account], registrations, time);
    set_gauge(user_counters[1][account], subscriptions, time);
}

void usage_set_global_gauge(const char* counter, int32_t value, int64_t time)
{
    set_gauge(global_usage_by_name(counter), value, time);
}

void usage_set_call_gauges(int64_t time, int32_t calls, int32_t legs)
{
    usage_set_global_gauge("calls_global", calls, time);
    usage_set_global_gauge("legs_global", legs, time);
}

void usage_set_extension_legs(int64_t time, int32_t account, int32_t legs)
{
    set_gauge(extension_counters[account], legs, time);
}

void usage_set_trunk_legs(int64_t time, int32_t trunk, int32_t legs)
{
    set_gauge(trunk_counters[trunk], legs, time);
}

// An account takes precedence over a domain, and both at 0 mean the global counters. The name has
// to fit the level: "reg_add" for a domain, "reg_add_global" for the global one. A domain's entry
// is created when absent, while an account without one is counted in spare_counter.
void usage_add_event(int32_t domain, int32_t account, const char* counter, int64_t time)
{
    if (account != 0)
        user_usage_by_name(account, shared_string(counter)).add_max(time);
    else if (domain != 0)
        domain_usage_entry(domain, counter).add_max(time);
    else
        global_usage_by_name(counter).add_max(time);
}

void resource_usage_timer()
{
    const int64_t now = usage_clock();
    for (const char* name : rate_names)
        global_usage_by_name(name).sample_rate(now);
    const uint64_t held = heap_bytes_taken.load(std::memory_order_relaxed) -
                          heap_bytes_returned.load(std::memory_order_relaxed);
    set_gauge(global_usage_by_name("memory_all"), int32_t(uint32_t(held >> 10)), now);
    const uint64_t script = uint64_t(neighbours.script_heap_bytes());
    set_gauge(global_usage_by_name("memory_javascript"), int32_t(uint32_t(script >> 10)), now);
    // Set only after the sample_rate calls, since each measures its interval from the previous
    // value.
    last_sample = now;
    // A fixed 5-second grid: the next due time follows from the previous
    // one, not from this run's (possibly late) start.
    next_sample_due = (next_sample_due == 0 ? now : next_sample_due) + ticks_from_seconds(5);
    // A run due at 5 s that starts at 5.2 s waits 4.8 s. After a delay of more than 5 s the result
    // is negative and the timer is due at once, until the grid is caught up.
    const int64_t delay_ms = ms_from_ticks(next_sample_due - now);
    arm_sampler(delay_ms * counter_frequency / 1000);
}

void reset_resource_usage()
{
    for (resource_usage& c : global_counters)
        c = resource_usage();
    spare_counter = resource_usage();
    for (auto& map : domain_counters)
        map.clear();
    for (auto& map : user_counters)
        map.clear();
    extension_counters.clear();
    trunk_counters.clear();
    // Reset together with the counters: against a new origin an old current_ would lie ahead, and
    // advance() would recycle nothing until time caught up.
    usage_origin = 0;
    last_sample = 0;
    next_sample_due = 0;
    sampler.clear();
}

} // namespace pbx
