#pragma once
// Voice quality and call statistics. A leg's RTCP-XR voice-quality report
// becomes one score (cdr_quality), and the leg's call minutes are counted
// per score in 6-minute slots of the last 24 hours, in four kinds of
// statistics: per trunk, per extension, per domain and for the whole
// system. Charts of them are small PNG images. The stores live in memory
// only (empty after a restart) and have no lock of their own: everything
// here runs under ctrl_run_mutex.
#include <array>
#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

// A quality score: 10..50 is the mean opinion score times ten; 127 is none.
constexpr int no_quality_score = 127;

// The score of a report in the text form of RFC 6035: the MOSCQ of the
// "QualityEst" lines of the "LocalMetrics" and "RemoteMetrics" sections
// (the later one counts), as 10 * whole part + the digits after the point.
// Both sides in 10..50: their rounded mean; one side: that side; else 127.
int cdr_quality(const shared_string& report);

// One 6-minute slot: counter k holds the call minutes of score 10 + k and
// stops at 65535.
using call_stats_counters = std::array<uint16_t, 41>;

// Slots by their start (Unix seconds, a multiple of 360).
struct call_stats {
    std::map<uint32_t, call_stats_counters> slots;
};

// Drops the slots that started more than 24 hours before end, then, for a
// score of 10..50 and start < end, counts every started minute from start
// to end (Unix seconds) in the slot where it begins. Minutes more than 24
// hours before end are not walked (they would only count in slots that
// are out of the chart).
void call_stats_update(call_stats& stats, int quality, uint32_t start, uint32_t end);

// The chart of the last 24 hours up to now: a 240 x 41 grey-and-alpha PNG,
// one column per 6 minutes from left (oldest) to right, one row per score
// from 50 (top) to 10 (bottom); a pixel's opacity is its counter's share of
// the largest counter.
shared_string call_stats_png(const call_stats& stats);

// The stores; a lookup creates an empty record.
call_stats& trunk_call_stats(int32_t trunk);
call_stats& account_call_stats(int32_t account);
call_stats& domain_call_stats(int32_t domain);
call_stats& global_call_stats();

// The chart of one store's record (created empty when missing).
shared_string call_stats_png_trunk(int32_t trunk);
shared_string call_stats_png_user(int32_t account);
shared_string call_stats_png_domain(int32_t domain);

} // namespace pbx
