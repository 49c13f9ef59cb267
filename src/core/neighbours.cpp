/*
 * Gives every hook a working default, so callers need no null check before the owning subsystem
 * assigns its own.
 */
#include "core/neighbours.h"

#include "core/pending_packet.h"

namespace pbx {

namespace {

bool syslog_off() { return false; }

void drop_syslog_message(int, const shared_string&, const shared_string&, const plat::broken_time&) {}

void delete_pending_packet(pending_packet* packet) { delete packet; }

void drop_dns_answer(const shared_string&, const shared_string&) {}

int64_t no_script_heap() { return 0; }

} // namespace

// Initialised by position: the order must follow the fields of core_neighbours.
core_neighbours neighbours = {
    syslog_off,
    drop_syslog_message,
    delete_pending_packet,
    drop_dns_answer,
    no_script_heap,
};

} // namespace pbx
