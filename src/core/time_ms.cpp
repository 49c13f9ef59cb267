/*
 * Converts between clock readings, tick counts and their stored text forms. time_ms::now and
 * ticks_now read through the pointers wall_clock and tick_counter, which start out at the
 * platform's clocks. Tick readings are stored as hex text, and the counter_seconds functions
 * decode such a text and round its distance from now to seconds.
 */
#include "core/time_ms.h"

#include "core/clock_source.h"
#include "core/encoding.h"
#include "plat/clock.h"

namespace pbx {

int64_t counter_frequency = plat::counter_frequency;

uint64_t platform_wall_clock() { return plat::system_time_ms(); }
int64_t platform_tick_counter() { return plat::counter_ticks(); }

wall_clock_source wall_clock = platform_wall_clock;
tick_counter_source tick_counter = platform_tick_counter;

time_ms time_ms::now() { return time_ms(wall_clock()); }

namespace {

// Decimal digits of v, written backwards from end; returns the first digit.
char* put_decimal(char* end, uint64_t v)
{
    // The body runs once even for 0, which so becomes "0" instead of an empty text.
    do {
        *--end = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

} // namespace

shared_string time_ms::to_text() const
{
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = put_decimal(end, value % 1000u);
    *--p = '.';
    p = put_decimal(p, seconds());
    return shared_string(p, int(end - p));
}

time_ms time_ms::parse(const shared_string& text)
{
    uint64_t s = text.field(0, '.').to_unsigned();
    uint64_t ms = text.field(1, '.').to_unsigned();
    return time_ms(s * 1000u + ms);
}

stopwatch::stopwatch() : start(plat::counter_ticks()) {}

int64_t ticks_now() { return tick_counter(); }

int64_t ms_from_ticks(int64_t ticks, int64_t frequency)
{
    // A frequency of 0 would divide by zero below.
    if (frequency <= 0)
        return 0;
    // The plain form (d * 1000 + f / 2) / f while the product fits; 128 bits
    // beyond that (more than about 106 days at a nanosecond tick).
    constexpr int64_t limit = INT64_MAX / 2000;
    // Within the limit the product stays under half of INT64_MAX, which leaves room for frequency
    // / 2. 1500 ticks at 1000000 per second give 2000000 / 1000000 = 2 ms.
    if (ticks < limit && ticks > -limit)
        return (ticks * 1000 + frequency / 2) / frequency;
    __int128 wide = (__int128(ticks) * 1000 + frequency / 2) / frequency;
    // At fewer than 1000 ticks per second the result can outgrow 64 bits, so it is clamped.
    if (wide > INT64_MAX)
        return INT64_MAX;
    if (wide < INT64_MIN)
        return INT64_MIN;
    return int64_t(wide);
}

shared_string hex_of_8_bytes(uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    char buf[16];
    for (int i = 0; i < 8; ++i) {
        // 0x1234 becomes "3412000000000000".
        unsigned byte = unsigned(value >> (8 * i)) & 0xFF;
        buf[2 * i] = digits[byte >> 4];
        buf[2 * i + 1] = digits[byte & 0xF];
    }
    return shared_string(buf, 16);
}

uint64_t value_of_8_bytes_hex(const shared_string& text)
{
    const shared_string bytes = hex_decode(text);
    uint64_t value = 0;
    if (bytes.length() == 8)
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | uint8_t(bytes.at(i));
    return value;
}

namespace {

// (difference + F/2) / F, the sum taken modulo 2^64 like the difference.
int64_t rounded_seconds(uint64_t difference)
{
    const int64_t f = counter_frequency;
    // The cast to signed makes a passed reading negative: at F = 1000 a difference of -1500 gives
    // -1000 / 1000 = -1.
    return int64_t(difference + uint64_t(f / 2)) / f;
}

} // namespace

int64_t counter_seconds_until(const shared_string& stored, int64_t now)
{
    return rounded_seconds(value_of_8_bytes_hex(stored) - uint64_t(now));
}

int64_t counter_seconds_since(const shared_string& stored, int64_t now)
{
    return rounded_seconds(uint64_t(now) - value_of_8_bytes_hex(stored));
}

} // namespace pbx
