#pragma once
// The SIP datagram receiver's door: what it reads from the SIP UDP sockets
// outside the control mutex, and what becomes of it.
//
// The server half takes no more than pbxsrv_receive_limit entries into its
// queue. Past that, datagrams used to wait in the kernel's socket buffer,
// which under a registration storm stood full and dropped what no longer
// fitted: new registrations, the answers to challenges and the
// retransmissions alike, while the receiver waited for the control mutex
// (the control half holds it while it decides and sends). Work that the
// exchange had begun was then lost and sent again, and the storm's steps
// ended seconds late.
//
// So the receiver reads outside the control mutex. While the exchange is
// behind (busy_watch over the server half's queue with the datagrams held
// here, the control half's queue, and how long the datagram waited in the
// kernel), a REGISTER that starts a registration is answered 503 at once
// (refuse_at_door); everything else is held, in arrival order, until the
// server half's queue has room. The hold is bounded in entries and bytes;
// while it is full, the new registrations are refused at once
// (busy_refusal_full) and everything else is dropped, counted: the senders
// retransmit it, and by then the exchange has room again, since it admits
// no new work meanwhile. A kernel buffer that stood full instead would drop
// new registrations and begun ones alike.
//
// A refusal goes out only after the source passed the same checks as any
// datagram (the IP access list: a blocked source hears nothing), done with
// the control mutex held; its answer then leaves outside it again.
//
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/shared_string.h"
#include "net/address.h"
#include "sip/busy_refusal.h"

namespace pbx {

// Datagrams the door holds at most, and their bytes at most: a few
// milliseconds of work at the full rate, beyond the server half's queue.
constexpr std::size_t sip_door_hold_limit = 512;
constexpr std::size_t sip_door_hold_bytes = 1024 * 1024;

class sip_udp_door {
public:
    // What became of a datagram the door took.
    enum class verdict { held, refused, dropped };

    // Whether another datagram may be read now: room for one more refusal
    // waiting for its check. A full hold does not stop the reading: what
    // it has no room for is dropped, as the kernel would drop it, and the
    // new registrations among the rest are refused.
    bool may_read() const;
    // Whether the hold has room for one more datagram of the largest.
    bool has_room() const;

    // A datagram read from the socket at position, with the kernel's time
    // of its arrival (0: not known) and the queues behind the door at this
    // moment (the server half's and the control half's; the door adds what
    // it holds, and the datagram's wait); now on the tick counter. Outside
    // the control mutex.
    verdict take(int position, const shared_string& datagram, const address_port& sender, int64_t arrived,
                 const busy_backlog& queues, int64_t now);

    // With the control mutex held: each refusal whose datagram passes
    // check (the access list, given the answer to log it; false: dropped
    // without a word) is kept for
    // send_refusals; then the held datagrams go to receive, oldest first,
    // while room says the server half's queue takes more.
    void hand_on(const std::function<bool(int position, const shared_string& datagram, const address_port& sender,
                             const shared_string& answer)>& check,
                 const std::function<bool()>& room,
                 const std::function<void(int position, const shared_string& datagram, const address_port& sender,
                                          int64_t arrived)>& receive);

    // Outside the control mutex: the checked refusals, each through send
    // (the socket's position, the destination, the answer); then none.
    void send_refusals(
        const std::function<void(int position, const address_port& to, const shared_string& answer)>& send);

    std::size_t held() const { return hold_.size(); }
    // Datagrams dropped for a full hold since start.
    uint64_t dropped() const { return dropped_; }
    std::size_t held_bytes() const { return hold_bytes_; }
    // Refusals read but not checked or not sent yet.
    std::size_t refusals_waiting() const { return unchecked_.size() + checked_.size(); }

private:
    struct datagram_entry {
        int position;
        shared_string data;
        address_port sender;
        int64_t arrived;
    };
    struct refusal {
        int position;
        shared_string datagram;
        address_port sender;
        shared_string answer;
    };

    std::deque<datagram_entry> hold_;
    std::size_t hold_bytes_ = 0;
    std::vector<refusal> unchecked_, checked_;
    busy_watch watch_;
    uint64_t dropped_ = 0;
};

} // namespace pbx
