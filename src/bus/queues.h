#pragma once
// The two queues between the halves of the process. The halves' run
// mutexes (core/run_mutexes.h) go with them: each drain runs under the
// mutex of the half it serves.
//
//   pbxsrv_queue  control -> server  pbxsrv_post   drained by pbxsrv_soap
//                                                  on srv_timer_queue
//   out_queue     server -> control  out_post      drained by telmond_soap
//                                                  on ctrl_timer_queue
//
// A queued entry is a byte string that may hold several messages back to
// back. A drain run takes entries off in posting order, one at a time, and
// hands each to its half's dispatcher with the queue's own mutex released,
// so a handler may post to either queue; the run ends only when the list is
// empty, entries posted meanwhile included. Re-arming a drain replaces a run
// that is still pending: at most one run per queue is ever scheduled.
//
// Posts from the control half wait for the next pbxsrv_flush (every pass of
// the control loops); posts from the server half arm the drain at once.
// Nothing is lost or refused and neither list has a length limit.
#include <cstddef>
#include <vector>

#include "core/run_mutexes.h"
#include "core/shared_string.h"

namespace pbx {

// One queue: its entries, the small mutex that guards them and the pending
// flag, and the timer entry of its drain.
class bus_queue;

extern bus_queue& pbxsrv_queue;
extern bus_queue& out_queue;

// Entries waiting, and a copy of them in posting order (status and tests).
std::size_t bus_queue_size(bus_queue& queue);
std::vector<shared_string> bus_queue_entries(bus_queue& queue);
// Entries waiting, read without the queue's mutex: a snapshot that may be
// behind by the posts and drains of this very moment.
std::size_t bus_queue_backlog(const bus_queue& queue);

// The server half is behind: pbxsrv_queue holds at least
// pbxsrv_receive_limit entries. The SIP datagram receiver then leaves
// further datagrams in the kernel's socket buffers (which drops what does
// not fit, as a full network would) instead of queueing work that would
// wait past the senders' retransmission timers: under overload the
// exchange keeps answering at its full rate instead of answering
// retransmissions of requests it is still working on. Before it comes to
// that, the receive filter refuses new registrations (sip/busy_refusal.h).
constexpr std::size_t pbxsrv_receive_limit = 256;
bool pbxsrv_backlogged();

// Control half, under ctrl_run_mutex: appends one entry and sets the
// pending flag; the drain is armed by the next pbxsrv_flush. An empty
// message (a builder that refused a field) is dropped.
void pbxsrv_post(const shared_string& message);
// When the pending flag is set: clears it and arms the drain of
// pbxsrv_queue on srv_timer_queue at once.
void pbxsrv_flush();
// The drain of pbxsrv_queue into pbxsrv_dispatch (holds srv_run_mutex).
void pbxsrv_soap();

// Server half, under srv_run_mutex: appends one entry, sets the pending flag
// and arms the drain of out_queue on ctrl_timer_queue at once. An empty
// message is dropped.
void out_post(const shared_string& message);
// When the pending flag is set: clears it and arms the same drain.
void out_flush();
// The drain of out_queue into ctrl_dispatch (runs under ctrl_run_mutex).
void telmond_soap();

// Stops the server half for good at system shutdown: takes srv_run_mutex and
// never gives it back, then switches logging off. Every server loop stops
// at its next attempt to take the mutex; messages stay in pbxsrv_queue.
void pbxsrv_stop();

} // namespace pbx
