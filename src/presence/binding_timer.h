#pragma once
// The expiry timers of the registrar's bindings and subscriptions. There is
// one for every registered contact, armed for most of its life; a `timeout`
// each, with its callback argument and its entry in the timer queue, would
// cost some 300 bytes per binding. A binding_timer is an index into one
// heap of (deadline, order, timer), and one timeout on the server half's
// timer queue runs at the earliest deadline (or before it, when the timer
// that was earliest moved later or went: it then moves on). Each run at a
// due deadline ends one timer (the earliest; of equal deadlines the one
// armed first), as the queue does with timers of their own.
//
// Server half, under srv_run_mutex.
#include <cstddef>
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class binding_timer {
public:
    using expire_function = void (*)(const shared_string& key);

    binding_timer() = default;
    binding_timer(const binding_timer&) = delete;
    binding_timer& operator=(const binding_timer&) = delete;
    ~binding_timer() { clear(); }

    // Calls function(a copy of *key) delay ticks from now (at the next run
    // of the timer queue when delay is 0 or less), replacing what the timer
    // was armed for. key is the owner's own text and stays in place while
    // the timer is armed.
    void callback(int64_t delay, expire_function function, const shared_string* key);
    void clear();
    bool armed() const { return slot_ != unarmed; }
    // The owner's text the timer is armed with (callback or set_key); null
    // before either. Kept when the timer runs or is cleared.
    const shared_string* key() const { return key_; }
    void set_key(const shared_string* key) { key_ = key; }
    // Seconds to the deadline, rounded to the nearest; 0 when not armed.
    int32_t remaining_seconds() const;

    // Timers armed (tests).
    static size_t armed_count();

private:
    friend struct binding_timer_heap;
    static constexpr uint32_t unarmed = UINT32_MAX;
    // slot_ last: an owner may lay a 4-byte field into the padding behind
    // it ([[no_unique_address]]).
    expire_function function_ = nullptr;
    const shared_string* key_ = nullptr;
    uint32_t slot_ = unarmed;
};

} // namespace pbx
