#include "sip/received_packets.h"

#include <deque>
#include <memory>
#include <utility>

#include "core/mutex.h"
#include "sip/sip_message.h"

namespace pbx {

namespace {

// Kept by pointer: the lock is held only to move pointers.
struct prepared_packet {
    int64_t ticket;
    std::unique_ptr<sip_message> message;
};

// The store: prepared messages in ticket order, the next ticket, and the
// lock of both. Built on first use and never destroyed, so that threads
// still running at exit find it intact.
struct prepared_store {
    mutex lock;
    std::deque<prepared_packet> entries;
    int64_t next_ticket = 1;
};

prepared_store& store()
{
    static prepared_store* s = new prepared_store;
    return *s;
}

// Splits what every receive reads (the receive filter's keys, the
// transaction match, the registrar's fields and the credentials) while the
// message is still this thread's: the parts are filled on first use.
void split_common_fields(const sip_message& m)
{
    (void)m.from().tag();
    (void)m.to().tag();
    (void)m.call_id();
    (void)m.cseq();
    (void)m.via();
    (void)m.expires();
    (void)m.max_forwards();
    (void)m.other_headers();
    if (m.is_request) {
        (void)m.request_uri().host();
        (void)m.from().uri().host();
        (void)m.to().uri().host();
        for (const name_addr& contact : m.contact())
            (void)contact.uri().host();
    }
}

} // namespace

int64_t sip_prepare_received(const shared_string& packet)
{
    // What the receive filter drops or answers unparsed (a closed stream,
    // a keep-alive, STUN) is not worth keeping.
    if (packet.length() <= 4 || packet.at(0) == 0 || packet.at(0) == 1)
        return 0;
    prepared_store& s = store();
    // A snapshot: a store that fills meanwhile is checked again below.
    s.lock.lock("sip_prepare_received", 1);
    const bool full = s.entries.size() >= sip_prepared_limit;
    s.lock.unlock("sip_prepare_received", 2);
    if (full)
        return 0;
    // A copy of its own, pinned: the message's views never move, whichever
    // thread lets go of which view.
    shared_string text = packet;
    text.isolate();
    text.pin();
    auto m = std::make_unique<sip_message>(sip_message::from_text(text));
    split_common_fields(*m);
    s.lock.lock("sip_prepare_received", 3);
    int64_t ticket = 0;
    if (s.entries.size() < sip_prepared_limit) {
        ticket = s.next_ticket++;
        s.entries.push_back(prepared_packet{ticket, std::move(m)});
    }
    s.lock.unlock("sip_prepare_received", 4);
    return ticket;
}

std::unique_ptr<sip_message> sip_take_prepared(int64_t ticket)
{
    std::unique_ptr<sip_message> taken, skipped;
    if (ticket <= 0)
        return taken;
    prepared_store& s = store();
    s.lock.lock("sip_take_prepared", 1);
    while (!s.entries.empty() && s.entries.front().ticket <= ticket) {
        prepared_packet& front = s.entries.front();
        if (front.ticket == ticket)
            taken = std::move(front.message);
        else
            skipped = std::move(front.message);
        s.entries.pop_front();
        if (taken)
            break;
        // Released outside the lock, by the taker like every message.
        s.lock.unlock("sip_take_prepared", 2);
        skipped.reset();
        s.lock.lock("sip_take_prepared", 3);
    }
    s.lock.unlock("sip_take_prepared", 4);
    return taken;
}

std::size_t sip_prepared_count()
{
    prepared_store& s = store();
    s.lock.lock("sip_prepared_count", 1);
    const std::size_t n = s.entries.size();
    s.lock.unlock("sip_prepared_count", 2);
    return n;
}

void sip_clear_prepared()
{
    prepared_store& s = store();
    std::deque<prepared_packet> dropped;
    s.lock.lock("sip_clear_prepared", 1);
    dropped.swap(s.entries);
    s.lock.unlock("sip_clear_prepared", 2);
}

} // namespace pbx
