#pragma once
// Call recordings (rows of "recs", one WAV file each) over REST:
//
//   /rest/system/recs, /rest/domain/<d>/recs, /rest/user/<u>/recs,
//   /rest/acd/<group>/recs
//     GET     without page, size or id: how many recordings the caller
//             sees; with page and size: that page, newest first; with id:
//             the first id's file, a "bytes=" range of a linear file as 206,
//             else the whole file as an attachment
//     POST    id, body a JSON string: the notes of those rows of the domain
//     DELETE  id: removes the rows the caller may delete and their files
//
// Query as in record_query.h; callid, user, start and end are taken as
// written (not form-decoded). An extension sees its own recordings, those of
// the group accounts it holds "playrec" towards, or with "all_recs" the
// whole domain; an agent group's scope sees the rows of that group. A
// download must name a recording of that visible set (else 404), and
// every file is read or deleted only through usable_audio_path. A user
// without administrator standing deletes only while "usr_del_recs" is not
// "false". Control half, under ctrl_run_mutex.
#include <cstdint>
#include <vector>

#include "core/resultset.h"
#include "core/shared_string.h"

namespace pbx {

class http_request;

// domain 0: the system; account: the scope's extension or agent group, 0
// in system and domain scope.
void rest_recs(http_request& c, int32_t domain, int32_t account, const shared_string& method,
               const shared_string& body, const shared_string& query);

// The rows the scope account (0: no restriction) sees in the domain (0:
// all), kept to the account filter (0: none) and the day range.
void collect_recordings(int32_t scope_account, int32_t account_filter, const shared_string& start,
                        const shared_string& end, resultset& out, int32_t domain);

// Whether text is empty or occurs in the caller or called party.
bool recording_matches_filter(int32_t row, const shared_string& text);

// Appends one list entry; domain 0 adds the domain's name.
void recording_json(std::vector<shared_string>& out, int32_t domain, int32_t row);

} // namespace pbx
