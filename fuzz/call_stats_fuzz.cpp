// The voice-quality score of any report text, and the statistics it feeds.
// The first eight bytes, when there are that many, are the start and end
// of a leg (Unix seconds, little-endian); the whole input is the report.
//
// Never a crash; the score is 10..50 or 127; a counted leg adds at most one
// count per started minute of its last day, and no slot older than a day
// before its end remains.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "links/cdr/call_stats.h"

namespace call_stats_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string report(reinterpret_cast<const char*>(data), int(size));
    const int score = cdr_quality(report);
    if (score != 127 && (score < 10 || score > 50))
        abort();
    if (size < 8)
        return 0;
    uint32_t start = 0;
    uint32_t end = 0;
    std::memcpy(&start, data, 4);
    std::memcpy(&end, data + 4, 4);
    call_stats stats;
    call_stats_update(stats, score == 127 ? 30 : score, start, end);
    uint64_t total = 0;
    for (const auto& [slot, counters] : stats.slots) {
        if (int64_t(slot) < int64_t(end) - 86400 - 360)
            abort();
        for (uint16_t c : counters)
            total += c;
    }
    if (total > 1440)
        abort();
    return 0;
}

} // namespace call_stats_fuzz_cpp
