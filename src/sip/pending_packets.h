#pragma once
// The SIP core's transaction records. Every message the server half sends
// through send_packet (except one posted straight to a WebSocket client) is
// held in a sip_pending_packet while its transaction lasts (a final answer
// to a request other than INVITE only until it has been sent; then a record
// of finished_answers.h takes its place): the message as
// sent, the route steps toward its destination, the chosen destination and
// two timers (retransmission and transaction time-out). The records are
// filed by Call-ID in pending_packets, where a received message finds the
// transaction it repeats or answers, a CANCEL finds its INVITE and a new
// response finds the one it replaces.
//
// Records are counted (the head in core/pending_packet.h). References are
// held by the table entry that files a record, by each armed timer and DNS
// wait (their callback_argument), and by every function that is handed a
// record: the caller takes the reference and the callee drops it before it
// returns. The last release frees the whole record (destroy_sip_pending_packet,
// which wire_sip gives to the core's destroy hook).
//
// Everything here runs under srv_run_mutex; link and erase assert it.
#include <cstdint>
#include <list>
#include <map>

#include "core/pending_packet.h"
#include "core/shared_string.h"
#include "core/timeout.h"
#include "sip/sip_message.h"

namespace pbx {

struct pending_entry;

struct sip_pending_packet : pending_packet {
    // Next id, route_limit 50, created now, everything else empty or 0.
    sip_pending_packet();
    ~sip_pending_packet();
    sip_pending_packet(const sip_pending_packet&) = delete;
    sip_pending_packet& operator=(const sip_pending_packet&) = delete;

    // Sequence number from 1, shown in route log lines.
    int32_t id = 0;
    // The message as sent (with its Via, branch and CSeq number).
    sip_message message;
    // The bus-encoded packet of the last send over UDP (the extra text of
    // the expiry log line).
    shared_string packet_text;
    // Route steps run so far, and the most allowed.
    int32_t route_count = 0;
    int32_t route_limit = 50;
    // The transaction got its final answer.
    bool completed = false;
    // The connection the packet leaves by ("trunk:%d" set by send_a_packet).
    shared_string connection;
    // The chosen destination and its transport (0 none, 1 udp, 2 tcp, 3 tls).
    shared_string destination_address;
    int32_t destination_port = 0;
    int32_t transport = 0;
    // Retransmitted while its transport is UDP.
    bool needs_retransmission = false;
    // Steps still to run, or the alternatives left after a send; the front
    // runs next.
    std::list<shared_string> route_steps;
    // The retransmission timer and its interval in units of 500 ms.
    timeout retransmit_timer;
    int32_t retransmit_factor = 0;
    // Tick reading at construction (the sweep's age).
    int64_t created = 0;
    // The transaction time-out.
    timeout transaction_timer;
    // Lower-case host of the target URI of a request routed by DNS; given
    // to the control half with TCP and TLS sends.
    shared_string target_host;

    // A new counted reference to a new record.
    static sip_pending_packet* make();
    static sip_pending_packet* of(pending_packet* head) { return static_cast<sip_pending_packet*>(head); }
};

// The core's destroy hook for these records (wire_sip assigns it).
void destroy_sip_pending_packet(pending_packet* packet);

// Records made and destroyed since the process started (tests balance them).
extern int64_t sip_pending_packets_made;
extern int64_t sip_pending_packets_destroyed;

// The clock of the records' ages: ticks_now, replaced by tests.
extern int64_t (*pending_packet_clock)();

// One entry of the table: its record (a counted reference) and its place
// in the list of entries by age, which lets the sweep stop at the first
// young entry. Within one Call-ID entries keep their order of insertion.
struct pending_entry {
    sip_pending_packet* packet = nullptr;
    // The entry's own key in the table, and the record's creation time.
    const shared_string* key = nullptr;
    int64_t created = 0;
    uint64_t sequence = 0;
    pending_entry* older = nullptr;
    pending_entry* younger = nullptr;
};
using pending_table = std::multimap<shared_string, pending_entry>;
extern pending_table pending_packets;

// Files packet under call_id (the table takes its own reference), runs the
// sweep on the first call and every 16th after it, and drops the argument
// reference.
void link_pending_packet(sip_pending_packet* packet, const shared_string& call_id);
// Removes the first entry of call_id that holds packet (nothing when none),
// clears both timers of the record and drops the argument reference.
void erase_pending_packet(sip_pending_packet* packet, const shared_string& call_id);
// Empties the table (a server reset): each record's timers are cleared and
// the table's reference dropped; the finished transactions go too.
void clear_pending_packets();

// The entries of call_id, in insertion order.
inline std::pair<pending_table::iterator, pending_table::iterator> pending_packets_of(const shared_string& call_id)
{
    return pending_packets.equal_range(call_id);
}

// Tests: the sweep's call counter back to 0.
void reset_pending_sweep_counter();

} // namespace pbx
