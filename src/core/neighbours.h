#pragma once
// Services that the foundation library calls in subsystems built on top of
// it. Each has a documented default; the owning subsystem assigns its own
// function at start-up and tests assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct pending_packet;

namespace plat {
struct broken_time;
}

struct core_neighbours {
    // Whether the syslog sender has a destination (its syslog_on flag); the
    // global log then queues every message for the logging thread even
    // without a log file. Assigned by the network base's syslog sender
    // (wire_net). Default: false.
    bool (*syslog_is_on)();
    // Sends one message of the global log to the syslog server (t: its
    // local time); the logging thread calls it for every message it writes.
    // Assigned by the network base's syslog sender (wire_net). Default:
    // drops the message.
    void (*syslog_send)(int level, const shared_string& text, const shared_string& extra,
                        const plat::broken_time& t);

    // Destroys a SIP transaction record whose last reference was released
    // (pending_packet::release). The SIP core assigns the function that
    // frees its whole record. Default: deletes a plain pending_packet.
    void (*destroy_pending_packet)(pending_packet* packet);

    // The message bus's DNS-answer handler, the fixed function of every
    // kind-4 callback_argument: posts the two texts to the other half.
    // Assigned by the message bus at start-up. Default: drops the answer.
    void (*soap_dns_answer)(const shared_string& first, const shared_string& second);

    // Bytes held by the script engine's heap, for the resource-usage gauge
    // "memory_javascript". Assigned by the scripting host. Default: 0.
    int64_t (*script_heap_bytes)();
};

extern core_neighbours neighbours;

} // namespace pbx
