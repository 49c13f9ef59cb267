#pragma once
// Delivery of a finished CDR to a MongoDB collection: the call with its
// recordings, trunk legs, extension legs and states as one BSON document,
// sent in the document sequence "documents" of an "insert" command as an
// OP_MSG wire message on the connection kept per database host and port. The BSON element writers and
// the connection belong to the outside-system links (cdr_links).
//
// BSON strings must be UTF-8: every text goes in with its ill-formed
// sequences replaced by U+FFFD, so that a SIP text in another character set
// cannot make the server refuse the whole CDR.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

// One entry per "host:port": the request id of the next message and
// whether the connection has been opened. Entries are never removed.
struct mongodb_entry {
    int32_t next_request = 1;
    bool opened = false;
};
extern std::map<shared_string, mongodb_entry> mongodb_entries;

// Stores the CDR row as a document of the collection in the database of the
// server at host (an IP address literal; names are not resolved) and port.
void mongodb_insert_cdr(int32_t domain, int32_t row, const shared_string& host, int32_t port,
                        const shared_string& database, const shared_string& collection);

// The elements of the BSON array of a stored DTMF history: entry n is the
// document named n with "date" (datetime) and "dtmf" (string).
shared_string dtmf_history_bson(const shared_string& history);

// Elements keyed by their time in milliseconds; equal times keep the order
// they were added in.
using bson_elements_by_time = std::multimap<int64_t, shared_string>;
// The elements concatenated in key order.
shared_string bson_join_values(const bson_elements_by_time& elements);

// An OP_MSG (2013) wire message with the request id and flag bits 0: a
// section of kind 0 holding the command document (with its "$db"), then a
// section of kind 1, the document sequence of that name holding the
// documents (one or more whole BSON documents one after the other).
shared_string mongodb_command_message(int32_t request_id, const shared_string& command,
                                      const shared_string& sequence_name, const shared_string& documents);

// The text with each ill-formed UTF-8 sequence (longest invalid prefix)
// replaced by U+FFFD; well-formed UTF-8 is unchanged.
shared_string utf8_repaired(const shared_string& text);

} // namespace pbx
