#pragma once
// Named timers of call objects and legs. An application (or the call
// handling itself) arms a timer with a name and an argument text; at expiry
// call_timeout hands both to the owner of the call, chosen by the call
// object's `type`. The charge tick "tocrg" is handled here for every type.
//
// The timers live in one process-wide list of call_timer records and run on
// the control timer queue. Beside the list, an id map finds the record of a
// firing timer at once and a per-call chain keeps arming and clearing to the
// timers of one call.
//
// Records that can never fire again leave the list: a timer erases its
// record when it fires, kept or not, and a timer whose call object is gone
// erases its record after its log line. A long charged call therefore holds
// one record for its charge tick, not one per tick.
//
// Timer ids are 32-bit (the callback argument carries a 32-bit integer):
// they run from 1 to 2^31 - 1 and then start again at 1, skipping every id
// still in use, so a firing never reaches a newer timer under an old id.
//
// Control half only: every operation runs under ctrl_run_mutex (the control
// timer thread holds it while it runs the expiries).
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "core/shared_string.h"
#include "core/timeout.h"

namespace pbx {

// The system setting "max_call_duration" (seconds).
constexpr int setting_max_call_duration = 202;

struct call_timer {
    int32_t id = 0;
    // Row id of the call object.
    int32_t call = 0;
    // Row id of the leg for a leg timer; 0 for a call timer.
    int32_t leg = 0;
    shared_string name;
    // Handed back at expiry.
    shared_string argument;
    // Survives the clearings that spare kept timers; only clearing all of
    // the call's timers (or all timers) ends it before it fires.
    bool keep = false;
    // The scheduled call of call_timer_callback with the id, on the control
    // timer queue.
    timeout timer;

    // All records, oldest first.
    call_timer* prev = nullptr;
    call_timer* next = nullptr;
    // The records of the same call.
    call_timer* call_prev = nullptr;
    call_timer* call_next = nullptr;
};

// Owns its records.
class call_timer_list {
public:
    call_timer_list() = default;
    ~call_timer_list() { clear(); }
    call_timer_list(const call_timer_list&) = delete;
    call_timer_list& operator=(const call_timer_list&) = delete;

    // A new record at the end with a fresh id; not scheduled yet.
    call_timer* append(int32_t call, int32_t leg, const shared_string& name, const shared_string& argument,
                       bool keep);
    // Unlinks the record, cancels its timeout, frees it; returns the record
    // that followed it.
    call_timer* erase(call_timer* record);
    // Erases every record.
    void clear();

    // The record with the id; null when none.
    call_timer* find(int32_t id) const;
    // The oldest record; null when the list is empty.
    call_timer* first() const { return head_; }
    // Any record of the call (the others follow through call_next); null
    // when the call has none.
    call_timer* first_of_call(int32_t call) const;
    std::size_t size() const { return count_; }

    // The id the next record tries first, 1 .. 2^31 - 1.
    int32_t next_id = 1;

private:
    int32_t take_id();

    call_timer* head_ = nullptr;
    call_timer* tail_ = nullptr;
    std::size_t count_ = 0;
    std::unordered_map<int32_t, call_timer*> by_id_;
    std::unordered_map<int32_t, call_timer*> by_call_;
};

// The process's call timers.
extern call_timer_list call_timers;

// Arms a leg timer after clearing the leg's timers of that name (kept ones
// stay, so a kept timer is never replaced).
void set_leg_timer(int32_t call, int32_t leg, int64_t delay_ms, const shared_string& name,
                   const shared_string& argument, bool keep);
// Arms a call timer (leg 0, not kept) after clearing the call's timers of
// that name on any leg (kept ones stay).
void set_call_timer(int32_t call, int64_t delay_ms, const shared_string& name, const shared_string& argument);
// Erase the timers of the name that are not kept: of the leg only, or of
// every leg of the call.
void clear_leg_timer(int32_t call, int32_t leg, const shared_string& name);
void clear_call_timer(int32_t call, const shared_string& name);
// Erases the call's timers: all of them, or those that are not kept.
void clear_call_timers(int32_t call, bool all);
// Erases the record; returns the one that followed it in the list.
call_timer* erase_call_timer(call_timer* record);
// Cancels and frees every call timer (the database reload and the restart).
void cancel_all_call_timers();

// The expiry of the timer with the id. A timer whose call object is gone
// logs "Call object callback %d could not be executed" (GENERAL, 2).
void call_timer_callback(int32_t id);
// Acts on an expired timer: "tocrg" charges a tick; any other name goes to
// the owning application by the call's type.
void call_timeout(int32_t call, int32_t leg, const shared_string& name, const shared_string& argument);

// Seconds: the domain's "max_call_duration" when above 0, else the system
// setting.
int32_t get_max_call_duration(int32_t domain);
// Where a dial plan is used, first match: "domain %s" (a domain's default),
// "rooms %s" (a domain's room plans), "user %s" (an account's address),
// "trunk %s"; empty when unused.
shared_string dial_plan_usage_text(int32_t dial_plan);

} // namespace pbx
