#pragma once
// Time values: wall-clock instants in milliseconds since the Unix epoch
// (time_ms), and performance-counter ticks for intervals and deadlines.
#include <compare>
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Ticks per second of the performance counter. Written once by the start-up
// code before any other thread exists; read everywhere without a lock.
extern int64_t counter_frequency;

// Milliseconds since 1970-01-01 00:00:00 UTC; 0 means "not set".
struct time_ms {
    uint64_t value = 0;

    constexpr time_ms() = default;
    constexpr explicit time_ms(uint64_t ms) : value(ms) {}

    // The current system time (UTC).
    static time_ms now();

    bool is_zero() const { return value == 0; }
    // Seconds since the epoch, cut to 32 bits: the form handed to the
    // calendar conversions.
    uint32_t seconds() const { return uint32_t(value / 1000u); }
    // Whole seconds from b to a; the later instant comes first.
    static uint32_t diff_seconds(time_ms a, time_ms b)
    {
        return uint32_t((a.value - b.value) / 1000u);
    }

    // The stored text form: seconds, '.', then the millisecond remainder as a
    // plain number (12005 ms -> "12.5", 12050 -> "12.50"). parse() reads it
    // back to the same value.
    shared_string to_text() const;
    static time_ms parse(const shared_string& text);

    friend constexpr auto operator<=>(time_ms, time_ms) = default;
};

// A tick reading taken when the object is made.
struct stopwatch {
    int64_t start;
    stopwatch();
};

// The current reading of the performance counter.
int64_t ticks_now();

// s seconds as a tick count.
inline int64_t ticks_from_seconds(int32_t s) { return int64_t(s) * counter_frequency; }

// A tick difference in milliseconds, rounded half up for positive
// differences (truncating toward zero otherwise). Exact for every 64-bit
// difference: no intermediate product can overflow.
int64_t ms_from_ticks(int64_t ticks, int64_t frequency);
inline int64_t ms_from_ticks(int64_t ticks) { return ms_from_ticks(ticks, counter_frequency); }

// Sixteen lower-case hex digits of the value's eight bytes, least
// significant byte first.
shared_string hex_of_8_bytes(uint64_t value);
// The value that hex_of_8_bytes wrote: the decoded bytes, least significant
// first. 0 for a text that does not decode to exactly 8 bytes.
uint64_t value_of_8_bytes_hex(const shared_string& text);

// Whole seconds, rounded, from now to a counter reading stored as
// hex_of_8_bytes: (T - now + F/2) / F with F = counter_frequency, negative
// once T has passed. counter_seconds_since is the other way round,
// (now - T + F/2) / F. Signed 64-bit arithmetic that wraps instead of
// overflowing; the division truncates toward zero. A text that is not 8
// bytes stands for T = 0.
int64_t counter_seconds_until(const shared_string& stored, int64_t now);
int64_t counter_seconds_since(const shared_string& stored, int64_t now);

} // namespace pbx
