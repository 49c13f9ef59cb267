#pragma once
// The media timers of call ports (declared in callport/call_port.h,
// callport/media_timers.cpp): the audit timer with the media time-out, the
// maximum call duration, the delayed erase and the drop of calls on an
// overloaded RTP thread. Server half, under srv_run_mutex.
#include <cstdint>

namespace pbx {

// Settings of the media time-out in seconds.
constexpr int setting_timeout_hold = 125;
constexpr int setting_timeout_conference = 126;

// The media time-out that a setting of seconds gives: at least 10 s.
int32_t media_timeout_seconds(int setting);

} // namespace pbx
