#pragma once
// The trunk messages between the halves. The control half keeps trunks and
// domains in its tables; the server half keeps a copy of every trunk and of
// every domain name (sip/trunk_table.h) and reports a trunk's registration
// state back.
//
//   59  control -> server  set up or update a trunk    soap_setup_trunk
//   13  control -> server  remove a trunk              soap_delete_trunk
//   47  control -> server  re-register a trunk        post_reregister_trunk
//   45  control -> server  every domain and its names  soap_replicate_domains
//   78  server -> control  a trunk's registration state post_trunk_status
//
// Messages 59, 13 and 45 are built by the accounts (their trunk and domain
// hand-over), and read by the server half's trunk table, which also reads
// message 47; the accounts read message 78 into the trunk's row.
#include <set>

#include "core/shared_string.h"

namespace pbx {

// The fields of message 78.
namespace trunk_status_fields {
constexpr int key = 146;
constexpr int status = 73;
constexpr int detail = 77;
constexpr int metrics = 117;
constexpr int address = 4; // one per address text
} // namespace trunk_status_fields

// ---- server half, under srv_run_mutex ----

// Message 78: 146 key; 73 status, 77 detail, 117 metrics when not empty;
// one 4 per address text.
void post_trunk_status(const shared_string& key, const shared_string& status, const shared_string& detail,
                       const shared_string& metrics, const std::set<shared_string>& addresses);

// ---- control half, under ctrl_run_mutex ----

// Message 47: 85 the trunk key.
void post_reregister_trunk(const shared_string& key);

} // namespace pbx
