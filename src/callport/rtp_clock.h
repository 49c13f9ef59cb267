#pragma once
// The one 10 ms send clock of the server half: a timeout on
// rtp_timer_queue whose callback, call_port::next_rtp_batch, lets every
// sending port produce the packet it owes and schedules the next tick at an
// absolute deadline, catching up missed ticks (up to 40 ms of them). The
// call_port operations of this unit (next_rtp_batch, start_sending,
// produce_rtp, mix_and_send, mix_audio, mix_moh) are declared in
// callport/call_port.h.
//
// Runs on the RTP thread (and in server commands) under srv_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "core/timeout.h"

namespace pbx {

// The performance counter of the send path (clock deadlines, capture
// times, RTCP timer): ticks_now. Tests replace it with a fake so that the
// catch-up rules run deterministically.
extern int64_t (*rtp_clock_counter)();

// The clock's timeout and the deadline of its next tick; rtp_clock_due is
// 0 while the clock stands.
extern timeout rtp_clock_timer;
extern int64_t rtp_clock_due;

// 10 ms in performance-counter ticks.
int64_t rtp_clock_interval();

// Whether the clock's tick is scheduled.
bool rtp_clock_running();

// Starts the standing clock with its first tick one interval from now
// (a port left pass-through mode).
void restart_rtp_clock();

// Stops the clock and forgets its deadline (start-up and tests).
void stop_rtp_clock();

// Adds the 80 samples of frame (shorter: as many as it has) to the
// accumulator, each sum limited to -32767 ... 32767.
void mix_add(int16_t* accumulator, const int16_t* frame, int32_t samples);
void mix_add(int16_t* accumulator, const shared_string& frame);

} // namespace pbx
