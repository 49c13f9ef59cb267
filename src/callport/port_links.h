#pragma once
// Links between call ports: a port whose media reaches another port holds
// one of that port's two source slots and queues what it receives there; a
// listening port gets the mixed conversation of the port it listens to.
// The call_port operations of this unit (add_media_target,
// add_listen_target, remove_listen_target, reset_source_slot,
// queue_source_frame, push_listen_frame, feed_listeners, pop_rx_frame,
// set_play_files, set_recording) are declared in callport/call_port.h.
//
// Everything here runs under srv_run_mutex.
#include <cstdint>

namespace pbx {

class call_port;
struct source_slot;

// Entries queued in a slot (at most frame_ring_size - 1).
int32_t queued_entries(const source_slot& slot);

// Makes the first free slot of target holder's, of kind, with an empty
// queue; nothing when both slots are taken.
void take_source_slot(call_port& target, int32_t holder, int32_t kind);

} // namespace pbx
