#include "sip/finished_answers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "core/time_ms.h"
#include "core/memory_pool.h"
#include "core/string_bytes.h"
#include "core/text_hash.h"
#include "core/timeout.h"
#include "plat/pages.h"
#include "sip/packet_sending.h"
#include "sip/pending_packets.h"

namespace pbx {

// A chunk of pages holding records (see take_room below).
struct answer_chunk {
    size_t bytes;  // the whole chunk, this header included
    size_t used;   // bytes handed out, this header included
    size_t live;   // records not yet destroyed
};

namespace {

constexpr int32_t default_lifetime_seconds = 32;
constexpr size_t first_bucket_count = 64;

// Hash buckets (a power of two of them) and the deadline queue, oldest
// first. The table doubles in steps: while it grows, the buckets of the
// table before (half as many) that have not moved yet hold their records
// still, and every 32nd filing moves 64 of them (in a batch, whose record
// reads overlap as they did in one pass). Moving them all at once would
// hold the SIP timer thread for as long as it takes to visit every record
// once, some 30 ms with the million records of a storm, while the
// receiver's socket buffer fills.
//
// A bucket array of 2 MB and more (262,144 buckets, made once more than
// 131,072 records are filed) lies in huge pages, which the system hands
// out zeroed as they are first touched: a new one costs no pass over its
// memory when it is made.
class bucket_array {
public:
    bucket_array() = default;
    bucket_array(const bucket_array&) = delete;
    bucket_array& operator=(const bucket_array&) = delete;
    ~bucket_array() { release(); }

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    finished_answer*& operator[](size_t i) { return slots_[i]; }
    // n empty buckets in place of the ones held.
    void assign(size_t n)
    {
        release();
        slots_ = allocator().allocate(n);
        if (!allocator::huge(n))
            std::fill_n(slots_, n, nullptr);
        size_ = n;
    }
    void release()
    {
        if (slots_)
            allocator().deallocate(slots_, size_);
        slots_ = nullptr;
        size_ = 0;
    }
    void swap(bucket_array& other)
    {
        std::swap(slots_, other.slots_);
        std::swap(size_, other.size_);
    }

private:
    using allocator = huge_page_allocator<finished_answer*>;

    finished_answer** slots_ = nullptr;
    size_t size_ = 0;
};
bucket_array buckets;
bucket_array moving_buckets;
// The first bucket of moving_buckets that has not moved yet.
size_t moved_up_to = 0;
size_t filings_while_moving = 0;
size_t record_count = 0;
finished_answer* finished_answers_oldest = nullptr;
finished_answer* finished_answers_youngest = nullptr;
// Armed while a record is queued: at the oldest record's deadline.
timeout expiry_timer;

// A Call-ID's hash: every lookup of a received message and every filing
// makes one, so it costs little more than reading the text.
uint64_t hash_of(const shared_string& text) { return text_hash(string_bytes::of(text), size_t(text.length())); }

// The bucket the hash's records are in: the table before's while it has
// not moved.
finished_answer*& bucket_of(uint64_t hash)
{
    if (!moving_buckets.empty()) {
        const size_t before = hash & (moving_buckets.size() - 1);
        if (before >= moved_up_to)
            return moving_buckets[before];
    }
    return buckets[hash & (buckets.size() - 1)];
}

// Moves the records of up to count buckets of the table before into
// their buckets of the new table.
void move_buckets(size_t count)
{
    for (; count > 0 && moved_up_to < moving_buckets.size(); --count, ++moved_up_to)
        for (finished_answer* head = moving_buckets[moved_up_to]; head;) {
            finished_answer* next = head->bucket_next;
            finished_answer*& slot = buckets[head->hash & (buckets.size() - 1)];
            head->bucket_next = slot;
            slot = head;
            head = next;
        }
    if (moved_up_to == moving_buckets.size()) {
        moving_buckets.release();
        moved_up_to = 0;
    }
}

// Before a filing: a step of a growth under way, or the start of one when
// the records would outnumber the buckets. A growth starts with the one
// before it done, which its steps have achieved long before (after half
// the filings that lead to the next).
void grow_buckets()
{
    if (!moving_buckets.empty() && (++filings_while_moving & 31) == 0)
        move_buckets(64);
    if (record_count + 1 <= buckets.size())
        return;
    move_buckets(moving_buckets.size());
    if (buckets.empty()) {
        buckets.assign(first_bucket_count);
        return;
    }
    moving_buckets.swap(buckets);
    buckets.assign(moving_buckets.size() * 2);
}

void unlink_from_bucket(finished_answer* answer)
{
    for (finished_answer** at = &bucket_of(answer->hash); *at; at = &(*at)->bucket_next)
        if (*at == answer) {
            *at = answer->bucket_next;
            return;
        }
}

// The records live in chunks of pages of their own rather than in the
// pool: a record outlives the burst of requests that made it by its whole
// lifetime, and pool blocks stay with the process once taken, so the peak of
// a busy minute would stay resident for good. Records are made in deadline
// order and end in about the same order, so a chunk fills from its start and
// empties as its records end; an empty chunk goes back to the system.
constexpr size_t chunk_bytes = 128 * 1024;
constexpr size_t record_alignment = 16;
constexpr size_t chunk_header = (sizeof(answer_chunk) + record_alignment - 1) & ~(record_alignment - 1);
// The chunk new records are carved from; null before the first.
answer_chunk* current_chunk = nullptr;
size_t chunk_count = 0;

size_t aligned(size_t n) { return (n + record_alignment - 1) & ~(record_alignment - 1); }

answer_chunk* new_chunk(size_t at_least)
{
    const size_t page = page_size();
    const size_t bytes = (chunk_header + at_least > chunk_bytes ? (chunk_header + at_least + page - 1) / page * page
                                                                 : chunk_bytes);
    void* pages = map_pages(bytes);
    if (!pages)
        pool_out_of_memory(bytes);
    ++chunk_count;
    return new (pages) answer_chunk{bytes, chunk_header, 0};
}

void give_back(answer_chunk* chunk)
{
    --chunk_count;
    unmap_pages(chunk, chunk->bytes);
}

// Room for a record of n bytes, which remembers its chunk.
void* take_room(size_t n, answer_chunk*& chunk)
{
    n = aligned(n);
    if (!current_chunk || current_chunk->bytes - current_chunk->used < n) {
        // A chunk left behind with records in it goes back when its last
        // record ends.
        if (current_chunk && current_chunk->live == 0)
            give_back(current_chunk);
        current_chunk = new_chunk(n);
    }
    chunk = current_chunk;
    void* room = reinterpret_cast<char*>(chunk) + chunk->used;
    chunk->used += n;
    ++chunk->live;
    return room;
}

void destroy(finished_answer* answer)
{
    answer_chunk* chunk = answer->chunk;
    answer->~finished_answer();
    --record_count;
    if (--chunk->live > 0)
        return;
    if (chunk == current_chunk)
        chunk->used = chunk_header; // carved again from its start
    else
        give_back(chunk);
}

void timer_fired() { expire_finished_answers(); }

// The timer runs a millisecond after the oldest deadline: a timer queue
// waits in whole milliseconds, rounded, and may run an entry up to half of
// one before its deadline; a run before it would find nothing to remove and
// arm again for the same deadline, over and over until it has passed. A
// record past its deadline is never matched, so removing it a little later
// changes nothing else.
void arm_for_oldest()
{
    if (finished_answers_oldest)
        expiry_timer.callback(srv_timer_queue, at_ticks{finished_answers_oldest->deadline + counter_frequency / 1000},
                              callback_argument(timer_fired));
    else
        expiry_timer.clear();
}

bool live(const finished_answer* answer) { return answer->deadline > sip_timer_clock(); }

finished_answer* matching_from(finished_answer* at, uint64_t hash, const shared_string& call_id)
{
    for (; at; at = at->bucket_next)
        if (at->hash == hash && at->call_id_equals(call_id) && live(at))
            return at;
    return nullptr;
}

} // namespace

bool finished_answer::text_equals(size_t offset, size_t length, const shared_string& value) const
{
    return size_t(value.length()) == length &&
           (length == 0 || std::memcmp(texts() + offset, string_bytes::of(value), length) == 0);
}

bool finished_answer::via_equals(const shared_string& value) const
{
    const size_t at = size_t(call_id_length) + tag_length + method_length + address_length + connection_length +
                      packet_length;
    return shared_string(texts() + at, via_length).equals_nocase(value);
}

shared_string finished_answer::method() const
{
    return shared_string(texts() + call_id_length + tag_length, method_length);
}

shared_string finished_answer::destination_address() const
{
    return shared_string(texts() + call_id_length + tag_length + method_length, address_length);
}

shared_string finished_answer::connection() const
{
    return shared_string(texts() + call_id_length + tag_length + method_length + address_length, connection_length);
}

shared_string finished_answer::packet() const
{
    const size_t at = size_t(call_id_length) + tag_length + method_length + address_length + connection_length;
    return shared_string(texts() + at, int(packet_length));
}

bool answer_finishes_transaction(int32_t status, const shared_string& cseq_method)
{
    return status >= 200 && !cseq_method.equals("INVITE");
}

void keep_finished_answer(sip_pending_packet* packet)
{
    srv_run_mutex.must_own("keep_finished_answer", 1);
    const sip_message& m = packet->message;
    const shared_string call_id = m.call_id();
    // A packet no longer filed (its transaction ended or was replaced while
    // it waited for its destination) leaves nothing to keep.
    bool filed = false;
    auto [first, last] = pending_packets_of(call_id);
    for (auto it = first; it != last && !filed; ++it)
        filed = it->second.packet == packet;
    if (!filed) {
        pending_packet* head = packet;
        pending_packet::release(head);
        return;
    }
    // Only bytes sent over UDP are ever sent again.
    const bool udp = packet->transport == 1;
    const shared_string empty;
    if (!keep_sent_answer(m, packet->transport, udp ? packet->destination_address : empty,
                          udp ? packet->destination_port : 0, udp ? packet->connection : empty,
                          udp ? packet->packet_text : empty)) {
        // Nothing a parser lets through; the pending packet stays as it is.
        pending_packet* head = packet;
        pending_packet::release(head);
        return;
    }
    erase_pending_packet(packet, call_id);
}

bool keep_sent_answer(const sip_message& m, int32_t transport, const shared_string& address,
                      int32_t destination_port, const shared_string& connection, const shared_string& bytes)
{
    srv_run_mutex.must_own("keep_sent_answer", 1);
    const shared_string& call_id = m.call_id();
    const shared_string& tag = m.from().tag();
    const shared_string& method = m.cseq_method();
    // Read in place, as the other parts are.
    static const shared_string no_via;
    const shared_string& via = m.via().empty() ? no_via : m.via().front();
    const shared_string* parts[] = {&call_id, &tag, &method, &address, &connection, &bytes, &via};
    size_t total = 0;
    for (const shared_string* part : parts)
        total += size_t(part->length());
    constexpr size_t short_limit = 0xffff;
    if (call_id.length() > int(short_limit) || tag.length() > int(short_limit) ||
        method.length() > int(short_limit) || address.length() > int(short_limit) ||
        connection.length() > int(short_limit) || via.length() > int(short_limit))
        return false;

    answer_chunk* chunk = nullptr;
    void* place = take_room(sizeof(finished_answer) + total, chunk);
    auto* answer = new (place) finished_answer;
    answer->chunk = chunk;
    answer->hash = hash_of(call_id);
    const int32_t seconds = m.transaction_timeout > 0 ? m.transaction_timeout : default_lifetime_seconds;
    answer->deadline = sip_timer_clock() + ticks_from_seconds(seconds);
    answer->cseq = m.cseq();
    answer->domain = m.domain;
    answer->port = m.port;
    answer->destination_port = destination_port;
    answer->transport = transport;
    answer->call_id_length = uint16_t(call_id.length());
    answer->tag_length = uint16_t(tag.length());
    answer->method_length = uint16_t(method.length());
    answer->address_length = uint16_t(address.length());
    answer->connection_length = uint16_t(connection.length());
    answer->packet_length = uint32_t(bytes.length());
    answer->via_length = uint16_t(via.length());
    char* out = reinterpret_cast<char*>(answer + 1);
    for (const shared_string* part : parts) {
        const size_t n = size_t(part->length());
        if (n > 0)
            std::memcpy(out, string_bytes::of(*part), n);
        out += n;
    }

    grow_buckets();
    finished_answer*& slot = bucket_of(answer->hash);
    answer->bucket_next = slot;
    slot = answer;
    ++record_count;
    // Deadlines grow with the filing order in practice; a record with a
    // shorter lifetime than the one before it waits behind it (it is not
    // matched after its own deadline).
    answer->older = finished_answers_youngest;
    (finished_answers_youngest ? finished_answers_youngest->younger : finished_answers_oldest) = answer;
    finished_answers_youngest = answer;
    if (finished_answers_oldest == answer)
        arm_for_oldest();
    return true;
}

finished_answer* first_finished_answer(const shared_string& call_id)
{
    if (record_count == 0)
        return nullptr;
    const uint64_t hash = hash_of(call_id);
    return matching_from(bucket_of(hash), hash, call_id);
}

finished_answer* next_finished_answer(const finished_answer* after, const shared_string& call_id)
{
    return matching_from(after->bucket_next, after->hash, call_id);
}

void resend_finished_answer(const finished_answer& answer)
{
    if (answer.transport != 1 || answer.packet_length == 0)
        return;
    const address_port destination(answer.destination_address(), answer.destination_port);
    const shared_string name = transport_name(answer.transport);
    if (answer.connection_length == 0)
        post_packet_send_to(answer.domain, no_call_port, destination, name, answer.packet(), answer.method(), 0, false,
                            shared_string());
    else
        post_packet_send_reply(answer.domain, no_call_port, answer.connection(), destination, answer.packet(),
                               answer.method(), 0, false);
}

void erase_finished_answer(finished_answer* answer)
{
    unlink_from_bucket(answer);
    (answer->older ? answer->older->younger : finished_answers_oldest) = answer->younger;
    (answer->younger ? answer->younger->older : finished_answers_youngest) = answer->older;
    const bool was_oldest = answer->older == nullptr;
    destroy(answer);
    if (was_oldest)
        arm_for_oldest();
}

void clear_finished_answers()
{
    while (finished_answers_oldest) {
        finished_answer* next = finished_answers_oldest->younger;
        destroy(finished_answers_oldest);
        finished_answers_oldest = next;
    }
    finished_answers_youngest = nullptr;
    buckets.release();
    moving_buckets.release();
    moved_up_to = 0;
    record_count = 0;
    expiry_timer.clear();
}

size_t finished_answer_count() { return record_count; }

size_t finished_answer_chunks() { return chunk_count; }

void expire_finished_answers()
{
    const int64_t now = sip_timer_clock();
    while (finished_answers_oldest && finished_answers_oldest->deadline <= now) {
        finished_answer* gone = finished_answers_oldest;
        finished_answers_oldest = gone->younger;
        (finished_answers_oldest ? finished_answers_oldest->older : finished_answers_youngest) = nullptr;
        unlink_from_bucket(gone);
        destroy(gone);
    }
    arm_for_oldest();
}

} // namespace pbx
