/*
 * Sorts each datagram into a refusal with its answer, a held entry or a counted drop, then passes
 * refusals and held entries on in later steps. take fills unchecked_ and hold_, hand_on moves
 * refusals that pass the check into checked_ and feeds held datagrams to the receiver, and
 * send_refusals empties checked_. Ask may_read before take, which itself puts no limit on waiting
 * refusals.
 */
#include "sip/sip_sockets_door.h"

#include <utility>

#include "net/udp_socket.h"

namespace pbx {

bool sip_udp_door::may_read() const { return unchecked_.size() + checked_.size() < sip_door_hold_limit; }

bool sip_udp_door::has_room() const
{
    // Counts a whole largest datagram rather than the actual length, so one of up to max_datagram
    // bytes cannot push hold_bytes_ past its limit.
    return hold_.size() < sip_door_hold_limit &&
           hold_bytes_ + std::size_t(udp_socket::max_datagram) <= sip_door_hold_bytes;
}

sip_udp_door::verdict sip_udp_door::take(int position, const shared_string& datagram, const address_port& sender,
                                         int64_t arrived, const busy_backlog& queues, int64_t now)
{
    busy_backlog backlog = queues;
    backlog.server += hold_.size();
    // An arrival of 0, or one not before now, counts as no wait; arrived 100 with now 130 gives
    // 30.
    backlog.waited = arrived != 0 && arrived < now ? now - arrived : 0;
    shared_string answer = refuse_at_door(view_of(datagram), backlog, watch_, now);
    if (!answer.empty()) {
        unchecked_.push_back({position, datagram, sender, std::move(answer)});
        return verdict::refused;
    }
    if (!has_room()) {
        ++dropped_;
        return verdict::dropped;
    }
    hold_.push_back({position, datagram, sender, arrived});
    hold_bytes_ += std::size_t(datagram.length());
    return verdict::held;
}

void sip_udp_door::hand_on(
    const std::function<bool(int position, const shared_string& datagram, const address_port& sender,
                             const shared_string& answer)>& check,
    const std::function<bool()>& room,
    const std::function<void(int position, const shared_string& datagram, const address_port& sender,
                             int64_t arrived)>& receive)
{
    for (refusal& r : unchecked_)
        if (check(r.position, r.datagram, r.sender, r.answer)) {
            // Sending needs just the position, sender and answer, so the datagram is let go here.
            r.datagram = shared_string();
            checked_.push_back(std::move(r));
        }
    unchecked_.clear();
    while (!hold_.empty() && room()) {
        datagram_entry entry = std::move(hold_.front());
        hold_.pop_front();
        hold_bytes_ -= std::size_t(entry.data.length());
        receive(entry.position, entry.data, entry.sender, entry.arrived);
    }
}

void sip_udp_door::send_refusals(
    const std::function<void(int position, const address_port& to, const shared_string& answer)>& send)
{
    for (const refusal& r : checked_)
        send(r.position, r.sender, r.answer);
    checked_.clear();
}

} // namespace pbx
