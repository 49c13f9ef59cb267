#pragma once
// The JSON requests of the web pages: a body {"action": ...} answered with
// a JSON text. Single dictionary texts are read and saved, the recordings
// and the call history of an account are counted and paged, and trunks,
// domains and music-on-hold sources are listed, all straight from the
// tables.
//
// Each action tests the caller itself; those that decline leave 200 "Ok"
// with an empty body, the dictionary actions answer 403 "Forbidden". The
// list actions stop reading rows as soon as the requested page is
// complete.
//
// Control half, under "ctrl_run_mutex".
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;
class json_value;
struct web_session;

// Who asks: the access type (0 and 1 system administrator, 2 domain
// administrator, 3 user, 4 nobody), the session's variables ("lang", "id",
// "domain"), and the domain and account the request caches from them.
struct json_caller {
    int32_t type = 4;
    const web_session* session = nullptr; // null: no variables
    int32_t domain = 0;
    int32_t account = 0;

    shared_string variable(const char* name) const;
};

// The request's caller: access 0 (the request carried the administrator's
// own credentials) acts as a built-in administrator session, otherwise the
// request's session counts (type 4 without one).
json_caller json_caller_of(http_request& request, int access);

// Runs the body's action for the request; status, reason and answer come
// in as 200, "Ok" and empty. A body that is not an object with a text
// "action", and an unknown action, answer 404 "Not Found".
void json_request(http_request& request, int access, const shared_string& body, int& status, shared_string& reason,
                  shared_string& answer);
// The same for a caller.
void json_dispatch(const json_caller& caller, const shared_string& body, int& status, shared_string& reason,
                   shared_string& answer);

// The actions.
void json_dict_load(const json_caller& caller, const json_value& request, int& status, shared_string& reason,
                    shared_string& body);
void json_dict_save(const json_caller& caller, const json_value& request, int& status, shared_string& reason,
                    shared_string& body);
// "count-cdr-summary" with count set, "load-cdr-summary" without.
void json_cdr_summary(const json_caller& caller, bool count, const json_value& request, shared_string& body);
// "count-recordings" with count set, "load-recordings" without.
void json_recordings(const json_caller& caller, bool count, const json_value& request, shared_string& body);
void json_load_trunks(const json_caller& caller, shared_string& body);
void json_list_trunks(const json_caller& caller, shared_string& body);
void json_load_domains(const json_caller& caller, shared_string& body);
void json_load_mohs(const json_caller& caller, const json_value& request, shared_string& body);

} // namespace pbx
