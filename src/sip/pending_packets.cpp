#include "sip/pending_packets.h"

#include <algorithm>
#include <vector>

#include "bus/queues.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "sip/finished_answers.h"

namespace pbx {

int64_t sip_pending_packets_made = 0;
int64_t sip_pending_packets_destroyed = 0;
int64_t (*pending_packet_clock)() = ticks_now;
pending_table pending_packets;

namespace {

int32_t last_id = 0;
uint32_t link_calls = 0;
uint64_t next_sequence = 0;

// The entries by age: oldest first. A new entry goes behind the youngest
// one that is not younger than itself, which is the last one in practice
// (records are filed as soon as they are made).
pending_entry* pending_packets_oldest = nullptr;
pending_entry* pending_packets_youngest = nullptr;

bool younger_than(const pending_entry& a, const pending_entry& b)
{
    return a.created != b.created ? a.created > b.created : a.sequence > b.sequence;
}

void age_list_insert(pending_entry& e)
{
    pending_entry* before = pending_packets_youngest;
    while (before && younger_than(*before, e))
        before = before->older;
    e.older = before;
    e.younger = before ? before->younger : pending_packets_oldest;
    (before ? before->younger : pending_packets_oldest) = &e;
    (e.younger ? e.younger->older : pending_packets_youngest) = &e;
}

void age_list_remove(pending_entry& e)
{
    (e.older ? e.older->younger : pending_packets_oldest) = e.younger;
    (e.younger ? e.younger->older : pending_packets_youngest) = e.older;
    e.older = e.younger = nullptr;
}

// Takes the entry out of the table and drops the table's reference.
void remove_entry(pending_table::iterator it)
{
    sip_pending_packet* packet = it->second.packet;
    age_list_remove(it->second);
    pending_packets.erase(it);
    pending_packet* head = packet;
    pending_packet::release(head);
}

// Entries older than 600 s leave the table; their timers are left alone,
// so a record whose timer is armed lives until the timer has run.
void sweep()
{
    if (log_enabled(log_category_sip, 7)) {
        shared_string line;
        format_text(line, "%d callids pending", 1, format_arg_int(int32_t(pending_packets.size())));
        log_add_message_global(0, line, shared_string(), log_category_sip, 7);
    }
    const int64_t now = pending_packet_clock();
    const int64_t f = counter_frequency;
    std::vector<pending_table::iterator> expired;
    for (pending_entry* e = pending_packets_oldest; e; e = e->younger) {
        // Age in whole seconds, rounded to the nearest.
        const int64_t age = (now - e->created + f / 2) / f;
        if (age <= 600)
            break; // every younger entry is younger still
        auto [first, last] = pending_packets.equal_range(*e->key);
        // Find this very entry (the list holds entries, not records).
        for (auto it = first; it != last; ++it)
            if (&it->second == e) {
                expired.push_back(it);
                break;
            }
    }
    // In table order, as a walk over the table would have found them.
    std::sort(expired.begin(), expired.end(), [](pending_table::iterator a, pending_table::iterator b) {
        if (a->first.less(b->first))
            return true;
        if (b->first.less(a->first))
            return false;
        return a->second.sequence < b->second.sequence;
    });
    for (pending_table::iterator it : expired)
        if (log_enabled(log_category_sip, 1))
            log_add_message_global(0, "Found expired pending packet", it->second.packet->packet_text,
                                   log_category_sip, 1);
    for (pending_table::iterator it : expired)
        remove_entry(it);
}

} // namespace

sip_pending_packet::sip_pending_packet() : id(++last_id), created(pending_packet_clock())
{
    ++sip_pending_packets_made;
}

sip_pending_packet::~sip_pending_packet()
{
    transaction_timer.clear();
    retransmit_timer.clear();
    ++sip_pending_packets_destroyed;
}

sip_pending_packet* sip_pending_packet::make()
{
    sip_pending_packet* packet = new sip_pending_packet;
    pending_packet::add_reference(packet);
    return packet;
}

void destroy_sip_pending_packet(pending_packet* packet) { delete sip_pending_packet::of(packet); }

void link_pending_packet(sip_pending_packet* packet, const shared_string& call_id)
{
    srv_run_mutex.must_own("link_pending_packet", 1);
    shared_string key = call_id;
    key.isolate();
    auto it = pending_packets.emplace(std::move(key), pending_entry());
    pending_entry& e = it->second;
    e.packet = sip_pending_packet::of(pending_packet::add_reference(packet));
    e.created = packet->created;
    e.sequence = next_sequence++;
    e.key = &it->first;
    age_list_insert(e);
    if (link_calls++ % 16 == 0)
        sweep();
    pending_packet* head = packet;
    pending_packet::release(head);
}

void erase_pending_packet(sip_pending_packet* packet, const shared_string& call_id)
{
    srv_run_mutex.must_own("erase_pending_packet", 1);
    auto [first, last] = pending_packets.equal_range(call_id);
    for (auto it = first; it != last; ++it)
        if (it->second.packet == packet) {
            remove_entry(it);
            break;
        }
    packet->transaction_timer.clear();
    packet->retransmit_timer.clear();
    pending_packet* head = packet;
    pending_packet::release(head);
}

void clear_pending_packets()
{
    srv_run_mutex.must_own("clear_pending_packets", 1);
    clear_finished_answers();
    while (!pending_packets.empty()) {
        auto it = pending_packets.begin();
        // Hold the record while its timers drop their references.
        pending_packet* held = pending_packet::add_reference(it->second.packet);
        sip_pending_packet* packet = it->second.packet;
        remove_entry(it);
        packet->transaction_timer.clear();
        packet->retransmit_timer.clear();
        pending_packet::release(held);
    }
}

void reset_pending_sweep_counter() { link_calls = 0; }

} // namespace pbx
