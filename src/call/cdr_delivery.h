#pragma once
// Delivery of a finished CDR to the receivers that the administrator lists
// in the system setting "soap_cdr_adr" and the domain's `cdr_adr`:
// "webcdr:" and "webcdrs:" post the call as one JSON document over HTTP or
// HTTPS; "mongodb:" stores it in a MongoDB collection (cdr_mongodb.h).
// Other kinds of destinations are the per-leg writer's and are skipped.
//
// A web CDR server may answer with a list of recordings it wants uploaded.
// Only recordings of that call are uploaded (their stored names, compared
// exactly), and the Basic credentials go only to the CDR server's own
// scheme, host and port; an upload from an HTTPS CDR server to a plain URL
// is refused.
//
// Control half, under ctrl_run_mutex; the HTTP answers arrive later on the
// main loop and use only their context and the response.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class header_list;

// System settings read here.
constexpr int setting_soap_cdr_adr = 181;
constexpr int setting_soap_cdr_username = 182;
constexpr int setting_soap_cdr_password = 183;

// Serves the system list, then the domain's; nothing waits for an answer.
void deliver_cdr(int32_t domain, int32_t row);

// The CDR JSON document of the row: the call with its trunk legs, extension
// legs, states and recordings, without blanks between the tokens.
shared_string cdr_json(int32_t domain, int32_t row);

// Posts the CDR JSON to "http://" (scheme "webcdr") or "https://" (scheme
// "webcdrs") followed by rest, with Basic credentials when the user name is
// not empty.
void post_cdr_http(int32_t domain, int32_t row, const shared_string& scheme, const shared_string& rest,
                   const shared_string& user, const shared_string& password);

// Completion of the CDR post: a 2xx answer's "upload" list starts the
// uploads of the call's recordings it names.
void upload_requested_recordings(const shared_string& context, const shared_string& address,
                                 const shared_string& upload_file, int status, const shared_string& body,
                                 const header_list& headers);

// Completion of one recording upload; the context is the file name.
// Logs "Uploading recording %s returned %d" (WEBCLIENT, 7).
void log_recording_upload(const shared_string& file, int status);

// One entry of a stored DTMF history: the digits and the date (the text
// after the first colon, up to a second one; empty when there is none).
struct dtmf_entry {
    shared_string digits;
    shared_string date;
};

// The entries of a stored DTMF history ("digits:seconds.ms" entries
// separated by blanks), in order; none for an empty history.
std::vector<dtmf_entry> dtmf_entries(const shared_string& history);

// A stored DTMF history as the elements of a JSON list of {"date":...,"dtmf":...} objects; empty
// for an empty history.
shared_string dtmf_history_json(const shared_string& history);

// The "system" member: 32 lower-case hex digits of MD5 over the machine id
// and the absolute data directory; the same for every CDR of an
// installation, revealing neither.
shared_string installation_id();

// "Basic " and the Base64 of "user:password".
shared_string basic_authorization(const shared_string& user, const shared_string& password);

// The parts of a "mongodb:" destination after its scheme, with "{domain}"
// replaced by the domain's name: host ("127.0.0.1" for "localhost", which
// is also the default), port (27017), database ("pbx") and collection
// ("cdr").
struct mongodb_destination {
    shared_string host;
    int32_t port = 27017;
    shared_string database;
    shared_string collection;
};
mongodb_destination parse_mongodb_destination(const shared_string& rest, const shared_string& domain_name);

} // namespace pbx
