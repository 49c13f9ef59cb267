#include "core/call_id.h"

#include <atomic>

#include "core/random.h"

namespace pbx {

namespace {

std::atomic<uint32_t> call_id_count{1};

constexpr char hex_digits[] = "0123456789abcdef";

} // namespace

shared_string make_call_id()
{
    // Eight 16-bit random numbers from one draw; each digit is the low four
    // bits of one number, the last one after adding the counter.
    const shared_string draw = random_bytes(16);
    const char* r = draw.data();
    auto number = [r](int i) { return uint32_t(uint8_t(r[2 * i])) | uint32_t(uint8_t(r[2 * i + 1])) << 8; };
    char id[12];
    for (int i = 0; i < 7; ++i)
        id[i] = hex_digits[number(i) & 15];
    const uint32_t count = call_id_count.fetch_add(1, std::memory_order_relaxed);
    id[7] = hex_digits[(number(7) + count) & 15];
    id[8] = '@';
    id[9] = 'p';
    id[10] = 'b';
    id[11] = 'x';
    return shared_string(id, 12);
}

uint32_t call_id_counter() { return call_id_count.load(std::memory_order_relaxed); }

} // namespace pbx
