#pragma once
// Trunks and their hand-over to the server half.
//
// The control half keeps every trunk as a row of "trunks" (row id = trunk
// id); the server half knows a trunk only from the set-up message (bus
// message 59) posted for it, and forgets it on the deletion message (13).
// At start-up init_trunks posts every trunk and installs the table's change
// hook; from then on every save of a trunk row with the notify flag posts
// the trunk again, and a deleted row posts its removal. Writes without the
// notify flag (the registration state the server half reports: "status",
// "minor", "staadr") post nothing.
//
// A domain's first trunk brings the domain a catch-all dial plan "Default"
// (default_dial_plan), and every trunk has a uuid ("urn:uuid:" + a random
// version 4 UUID, make_uuid).
//
// Control half, under ctrl_run_mutex (init_trunks takes it itself).
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class table;
struct trunk_setup;

// At start-up, after the threads are started and before the main loop, with
// ctrl_run_mutex not held: clears "status", "minor" and "staadr" of every
// trunk, posts every trunk (ascending id), then installs on_trunk_row_change
// as the change hook of "trunks".
void init_trunks();

// Posts the trunk's set-up message through post_setup_trunk. An id without
// a row posts empty values.
void init_trunk(int32_t trunk);

// The values message 59 carries for the trunk (what init_trunk posts).
trunk_setup trunk_setup_values(int32_t trunk);

// The change hook of "trunks": a row whose "name" reads empty (deleted, or
// never named) posts message 13 with its id; any other posts the trunk.
void on_trunk_row_change(table& changed, int32_t id);

// The names of the domain's "domain_alias" rows in row order, joined by
// single blanks.
shared_string domain_names_text(int32_t domain);

// The trunk's number list: the names of the domain's "user_alias" rows that
// are bound to this trunk ("trunk") or begin with "+", once each, in byte
// order, joined by single blanks.
shared_string trunk_numbers_text(int32_t domain, int32_t trunk);

// Creates the dial plan "Default" of a domain that has none: one entry
// (preference "100", pattern "*") to the trunk, made the domain's
// "default_dialplan". Nothing when the domain has a dial plan, or when its
// "default_dialplan" names an existing dial plan (of any domain).
void default_dial_plan(int32_t domain, int32_t trunk);

// "urn:uuid:" followed by a new random version 4 UUID (45 characters).
shared_string make_uuid();

// Four lower-case hex digits of (random 16 bits AND mask) OR bits, from the
// kernel's secure generator.
shared_string random_hex_group(uint32_t mask, uint32_t bits);

} // namespace pbx
