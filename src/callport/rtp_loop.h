#pragma once
// run_pbxsrv_rtp: the body of the RTP thread. One loop does all media input
// of the process and drives all media output: it keeps the set of media
// sockets (call ports in Call-ID order, music-on-hold sources, paging
// multicast sockets) in a persistent descriptor set, waits on them and on
// rtp_timer_queue (the 10 ms media clock and the other media timers) at
// once, reads one datagram per ready socket and hands it on, or runs the
// timers that are due. It answers the ICE connectivity checks of browser
// calls on the ports' RTP sockets and relays the pass-through streams of
// extra media lines to the listening ports.
//
// The descriptor set is kept up to date port by port: when a socket of a
// call port's record opens, closes or moves, or the port enters or leaves
// the Call-ID map (port_changes), the loop collects that port's sockets
// again and adds or removes just their descriptors. All sockets are
// collected again when another socket of the process changed (a
// pass-through stream's, music on hold, multicast), when the Call-ID map
// was emptied, while the watched sockets are at rtp_loop_socket_limit, and
// at least every rtp_loop_refresh_ms. A wait costs by the ready sockets and
// a pass by the ports that changed, not by the watched sockets.
//
// Everything here runs on the RTP thread with srv_run_mutex held, except
// the waits, during which the mutex is released.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "net/address.h"
#include "net/udp_socket.h"
#include "plat/event_set.h"
#include "plat/semaphore.h"

namespace pbx {

class call_port;
class moh_rtp;

// At most this many sockets are watched in one pass; later ones wait for a
// pass with fewer. Every call port of the table has room for its RTP socket,
// the RTP socket's connected companion and its RTCP socket.
constexpr int32_t rtp_loop_socket_limit = 4096;
// The longest time the loop keeps a collection of all its sockets. Ports
// come and go, and start or stop sending on a family, by opening and
// closing sockets and by their map entries, which the loop sees at its
// next pass; this only bounds what might change otherwise. (With a
// thousand call ports a whole collection costs about 2 ms.)
constexpr int32_t rtp_loop_refresh_ms = 1000;
// One receive buffer of this size serves every socket.
constexpr int32_t rtp_loop_buffer_bytes = 65536;
// The longest wait; with no timer due within it the loop waits
// rtp_loop_idle_wait_ms and runs no timer after the wait.
constexpr int32_t rtp_loop_max_delay_ms = 300;
constexpr int32_t rtp_loop_idle_wait_ms = 200;
// A pass runs every timer of rtp_timer_queue whose deadline has come, at
// most this many, so that a backlog does not keep the sockets unread.
constexpr int32_t rtp_loop_timers_per_pass = 64;

enum class rtp_socket_kind : uint8_t {
    rtp4,
    rtcp4,
    rtp6,
    rtcp6,
    pass_rtp,   // a pass-through stream's RTP socket
    pass_rtcp,  // and its RTCP socket
    t38,
    moh,        // a music-on-hold source's socket
    multicast,  // a paging port's multicast socket, only drained
};

// One watched socket and what reads it.
struct rtp_loop_socket {
    udp_socket* socket = nullptr;
    rtp_socket_kind kind = rtp_socket_kind::rtp4;
    int32_t port = -1;  // call port index; -1 for music on hold and multicast
    int32_t key = 0;    // pass-through stream key
    moh_rtp* moh = nullptr;
    // The socket's handle and opening when it was collected.
    int fd = -1;
    uint64_t serial = 0;
};

// The sockets of one pass in the loop's order, open ones only, at most
// rtp_loop_socket_limit of them.
void collect_rtp_sockets(std::vector<rtp_loop_socket>& out);
// The open sockets of one call port in the loop's order (none when no entry
// of the Call-ID map carries the port), appended to out.
void collect_port_sockets(int32_t index, std::vector<rtp_loop_socket>& out);

// The waits and clock readings of the loop; tests replace them to drive
// passes without sleeping.
struct rtp_loop_waits {
    // Waits at most ms (0: a poll) for readable sockets; as
    // plat::event_set::wait. us, when not negative, is the same wait to the
    // microsecond, up to the earliest timer's deadline. Default:
    // set.wait_us(us), or set.wait(ms) when us is negative.
    int (*poll)(plat::event_set& set, int ms, int64_t us);
    // Waits at most ms on the semaphore; true when it was released.
    // Default: semaphore.wait(ms).
    bool (*semaphore_wait)(plat::semaphore& semaphore, int32_t ms);
    // The performance counter read at the end of a wait. Default:
    // ticks_now.
    int64_t (*ticks)();
    // The media CPU meter's input after every wait. Default:
    // performance_statistics.
    void (*statistics)(int64_t work_start, int64_t wait_start, int64_t wait_end);
};
extern rtp_loop_waits rtp_loop_hooks;

// Where a collected socket stands: its call port's list (port) or the list
// of the others (port -1: music on hold, multicast), and its place there.
struct rtp_loop_place {
    int32_t port = -2;  // -2: not collected
    int32_t slot = 0;
};

// What the loop keeps between passes.
struct rtp_loop_state {
    rtp_loop_state();
    // The wake-up semaphore of rtp_timer_queue.
    plat::semaphore wakeup;
    // The watched sockets, each added with its descriptor as data.
    plat::event_set set;
    // The last collection: each call port's sockets (by port index) and the
    // others', each list in the loop's order; how many in all.
    std::vector<std::vector<rtp_loop_socket>> port_sockets;
    std::vector<rtp_loop_socket> other_sockets;
    int32_t socket_count = 0;
    // By descriptor: where its socket stands in the collection, and the
    // serial + 1 of the socket the set watches under that number (0: none).
    std::vector<rtp_loop_place> places;
    std::vector<uint64_t> watched;
    // The sockets a collection dropped and took since the descriptor set
    // was last brought up to date.
    std::vector<rtp_loop_socket> dropped;
    std::vector<rtp_loop_socket> taken;
    // udp_socket_changes beyond port_changes' own, and the performance
    // counter, at the last whole collection; collected is false until the
    // first one. capped: the collection stopped at rtp_loop_socket_limit.
    uint64_t other_changes_seen = 0;
    int64_t collected_at = 0;
    bool collected = false;
    bool capped = false;
    // The ports port_changes handed over.
    std::vector<int32_t> changed_ports;
    // The places of this pass's ready sockets.
    std::vector<rtp_loop_place> ready;
    // The previous pass's wait end: this pass's work start.
    int64_t work_start = 0;
    std::vector<char> buffer;
};

// One pass (the caller holds srv_run_mutex under "run_pbxsrv_rtp").
void rtp_loop_pass(rtp_loop_state& state);

// The loop; returns only when stop is given and found set at the start of a
// pass (tests). run_pbxsrv_rtp is the RTP thread's form: it first asks for
// exact timer wake-ups; the program gives no stop, so it never returns.
void run_rtp_loop(const std::atomic<bool>* stop);
void run_pbxsrv_rtp(const std::atomic<bool>* stop = nullptr);

// ---- the handling of single datagrams (tests call them directly) ----

// The STUN check of a datagram that arrived on one of the port's RTP
// sockets (ipv6: the IPv6 one) from sender: answers a valid Binding
// Request (and sends the triggered check back), posts "dtlsstart" on the
// first valid Binding Success Response of a port whose DTLS has not
// started. True when it started DTLS: the datagram goes no further.
bool rtp_stun_check(call_port& port, udp_socket& socket, bool ipv6, const shared_string& datagram,
                    const address_port& sender, int64_t ticks);

// Whether a DTLS record (first byte 20..23) from sender may go on from the
// port's RTP socket of that family: only the sender of the last valid
// Binding Request on that socket may speak DTLS to the port.
bool rtp_dtls_sender_allowed(const call_port& port, bool ipv6, const address_port& sender);
// Forgets every validated sender (tests).
void rtp_loop_forget_senders();

// A datagram on a T.38 socket: UDPTL goes to the port's fax side; one the
// fax side declines (it looks like RTP: the peer still sends audio there)
// goes to the port's RTP input.
void rtp_loop_receive_t38(call_port& port, const shared_string& datagram, const address_port& sender, int64_t ticks);

// One datagram of the port's pass-through stream key (rtcp: its RTCP
// socket) from sender: source tracking, counters, capture, and the relay
// to the same stream of every port that listens into this port.
void relay_pass_through(call_port& port, int32_t key, bool rtcp, const shared_string& datagram,
                        const address_port& sender, int64_t ticks);

// A pass-through source that went silent is replaced only after this many
// datagrams in a row from the new sender, and only after this much silence.
constexpr int32_t pass_through_takeover_count = 3;
constexpr int32_t pass_through_silence_ms = 100;

} // namespace pbx
