/*
 * Counts a reference down and destroys through the replaceable hook.
 */
#include "core/pending_packet.h"

#include "core/neighbours.h"

namespace pbx {

void pending_packet::release(pending_packet*& reference)
{
    pending_packet* packet = reference;
    if (packet == nullptr)
        return;
    // Cleared first, so this holder never points at a destroyed record.
    reference = nullptr;
    if (--packet->references == 0)
        neighbours.destroy_pending_packet(packet);
}

} // namespace pbx
