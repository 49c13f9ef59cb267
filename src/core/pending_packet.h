#pragma once
// The reference-counted head of a SIP transaction record. The SIP core owns
// the record and builds the rest of it on this head; what the rest of the
// system relies on is the count: a deferred call (callback_argument of kind
// 7) holds one reference, and the last release destroys the record through
// the SIP core's destroy hook (core/neighbours.h).
//
// The count is a plain integer: records are made, referenced and released
// only by the server half's SIP code and its timer queue, under
// srv_run_mutex.
#include <cstdint>

namespace pbx {

struct pending_packet {
    int32_t references = 0;

    // Adds one reference; returns the packet (null stays null).
    static pending_packet* add_reference(pending_packet* packet)
    {
        if (packet != nullptr)
            ++packet->references;
        return packet;
    }
    // Drops the holder's reference: subtracts 1, destroys the record at 0,
    // and sets the holder's pointer to null. A null reference does nothing.
    static void release(pending_packet*& reference);
};

} // namespace pbx
