#pragma once
// CSTA call events. The dialog-state code hands every changed dialog list
// of an extension or an IVR node to csta_notify_extension or
// csta_notify_ivr_node; each entry becomes at most two of the events
// Originated, Delivered, Established, ConnectionCleared, Held and
// Retrieved, sent to every monitor of the account.
//
// Two process-wide sets of call ids keep a call to one DeliveredEvent and
// one EstablishedEvent until its ConnectionClearedEvent. When a set passes
// 1024 entries, the ids of calls that no longer have a leg are dropped (a
// call whose end never reached a monitored account would stay for good).
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class resultset;
struct dialog_list;

void csta_originated_event(const resultset& monitors, const shared_string& calling, const shared_string& called,
                           const shared_string& call_id);
void csta_delivered_event(const resultset& monitors, const shared_string& calling, const shared_string& called,
                          const shared_string& call_id, const shared_string& connection_info);
void csta_established_event(const resultset& monitors, const shared_string& calling, const shared_string& called,
                            const shared_string& call_id);
void csta_connection_cleared_event(const resultset& monitors, const shared_string& call_id);
void csta_held_event(const resultset& monitors, const shared_string& call_id);
void csta_retrieved_event(const resultset& monitors, const shared_string& call_id);

void csta_notify_extension(int32_t account, const dialog_list& list);
void csta_notify_ivr_node(int32_t account, const dialog_list& list);

// The number of a dialog identity as a device of the account's domain: the
// host of a "tel" URI, else the user part, in the domain's local form.
shared_string csta_device_number(int32_t domain, const shared_string& identity);

// The monitors of the account (column "u").
resultset csta_monitors_of(int32_t account);

// The once-per-call sets: their sizes, and emptying them (tests).
int csta_delivered_count();
int csta_established_count();
bool csta_call_delivered(const shared_string& call_id);
bool csta_call_established(const shared_string& call_id);
void csta_clear_call_sets();

} // namespace pbx
