#pragma once
// The finished server transactions of requests other than INVITE. Once the
// final response to such a request has been sent, the transaction has
// nothing left to do but answer a repeat of the request with the same bytes
// until its lifetime ends (32 s unless the message set another). So the
// pending packet gives way to a small record of its own: the keys a repeat
// is matched by (Call-ID, From tag, CSeq number and method, and the top Via
// the answer went back by: its branch and the sender's address), the bytes sent
// over UDP with their destination and connection, and the deadline. One
// place per record, Call-ID text and bytes included; the parsed message, its
// route steps and timers are gone. The records live in pages of their own
// that go back to the system once their records have ended, so a burst of
// requests leaves no resident memory behind.
//
// Records are filed by Call-ID (a hash table) and queued by deadline; one
// timer on the SIP timer queue removes them as they end. A record past its
// deadline is never matched, whether the timer has run yet or not.
//
// Server half, under srv_run_mutex, like the pending packets.
#include <cstddef>
#include <cstdint>

#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

struct sip_pending_packet;
struct answer_chunk;
class sip_message;

struct finished_answer {
    // Filing: the next record of the same hash bucket, the neighbours in
    // the deadline queue.
    finished_answer* bucket_next = nullptr;
    finished_answer* older = nullptr;
    finished_answer* younger = nullptr;
    uint64_t hash = 0;
    int64_t deadline = 0;
    uint32_t cseq = 0;
    int32_t domain = 0;
    // The call port field of the message (its trace reads it).
    int32_t port = 0;
    int32_t destination_port = 0;
    // 0 none, 1 udp, 2 tcp, 3 tls: only a UDP answer is sent again.
    int32_t transport = 0;
    // Lengths of the texts that follow the record, in this order.
    uint16_t call_id_length = 0;
    uint16_t tag_length = 0;
    uint16_t method_length = 0;
    uint16_t address_length = 0;
    uint16_t connection_length = 0;
    uint32_t packet_length = 0;
    uint16_t via_length = 0;
    // The chunk of pages the record lives in (finished_answers.cpp).
    answer_chunk* chunk = nullptr;

    const char* texts() const { return reinterpret_cast<const char*>(this + 1); }
    // Whether the string holds the same bytes as the record's text at
    // offset (no copy).
    bool text_equals(size_t offset, size_t length, const shared_string& value) const;
    bool call_id_equals(const shared_string& value) const { return text_equals(0, call_id_length, value); }
    bool tag_equals(const shared_string& value) const { return text_equals(call_id_length, tag_length, value); }
    bool method_equals(const shared_string& value) const
    {
        return text_equals(size_t(call_id_length) + tag_length, method_length, value);
    }
    // The Via as the send path may have written it: letter case aside.
    bool via_equals(const shared_string& value) const;
    // Copies of the texts.
    shared_string method() const;
    shared_string destination_address() const;
    shared_string connection() const;
    shared_string packet() const;
};

// Whether a pending packet holding message m, once sent, is such a finished
// transaction: a final response to a request other than INVITE. A call
// port's answers (the 200 to its BYE) are too: its call may end before the
// peer that missed the answer sends the request again, and the repeat still
// gets the same answer, not a 481 for a call that is gone.
bool answer_finishes_transaction(int32_t status, const shared_string& cseq_method);

// Files the record of the sent packet (its keys, and the bytes of a UDP
// send) under the Call-ID and takes the packet out of the pending packets;
// drops the reference it is given.
void keep_finished_answer(sip_pending_packet* packet);
// The same for an answer sent without a pending packet: the record of m
// with the transport, and the destination, connection and bytes of a UDP
// send (empty otherwise). False, and nothing filed, when a key is too long
// to keep.
bool keep_sent_answer(const sip_message& m, int32_t transport, const shared_string& address,
                      int32_t destination_port, const shared_string& connection, const shared_string& bytes);

// The live records of the Call-ID, oldest first: the first, and the next
// after one; null at the end.
finished_answer* first_finished_answer(const shared_string& call_id);
finished_answer* next_finished_answer(const finished_answer* after, const shared_string& call_id);

// Sends the record's bytes again where they went (message 57), when the
// record has bytes sent over UDP.
void resend_finished_answer(const finished_answer& answer);

// Removes one record.
void erase_finished_answer(finished_answer* answer);
// Removes every record (a server reset).
void clear_finished_answers();
// Records filed, live or past their deadline but not yet removed.
size_t finished_answer_count();
// Chunks of pages the records live in: taken from the system as records
// are filed, given back as the records in them end (one stays for the next
// records). About 128 KB each.
size_t finished_answer_chunks();
// Removes the records whose deadline has passed; the timer's work.
void expire_finished_answers();

} // namespace pbx
