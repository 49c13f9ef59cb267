#pragma once
// The call records of finished calls ("cdr", one row per call, with its
// extension legs in "cdre" and trunk legs in "cdrt") over REST:
//
//   /rest/system/cdrs, /rest/domain/<d>/cdrs, /rest/user/<u>/cdrs
//     GET     without page, size or id: the number of records (bare JSON
//             number); with page and size: that page, newest first; with
//             id: those records in the order given
//     DELETE  id: removes those "cdr" rows of the scope and their capture
//             files; answers how many; the legs stay
//
// Query (record_query.h): callid is searched in caller and called party,
// user keeps the calls in which that account had an extension leg, start
// and end ("YYYYMMDD") limit the days. Readers: system and domain
// administrators, and in user scope the user whose "all_cdr" is "true"
// (then for the whole domain). Deleting: administrators only. A record of
// another domain is never listed by id nor deleted outside the system
// scope, and a capture file is deleted only when usable_audio_path admits
// its name. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/resultset.h"
#include "core/shared_string.h"

namespace pbx {

class http_request;

// domain 0: the system; account: the user of the user scope, else 0.
void rest_cdrs(http_request& c, int32_t domain, int32_t account, const shared_string& method,
               const shared_string& body, const shared_string& query);

// The "cdr" rows of the domain (every row for 0) within the day range.
void collect_cdrs(const shared_string& start, const shared_string& end, resultset& out, int32_t domain);

// Whether the call had an extension leg of the account (0: any call) and
// text (empty: any) occurs in its caller or called party.
bool cdr_matches_filter(int32_t row, int32_t account, const shared_string& text);

// One list entry; with_domain adds the domain id (system scope).
shared_string cdr_list_json(int32_t row, bool with_domain);

} // namespace pbx
