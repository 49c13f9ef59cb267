#pragma once
// Administrators' tools of the web interface: the list of the system's
// telephone numbers (/rest/system/numbers), the IP access list
// (/rest/system/access), the redirect-service sync (system, domain and user
// "syncrpc"), the test e-mail and the domain's CDR mail
// (/rest/system/testemail, /rest/domain/<d>/email), the text file editor of
// the data root (/rest/system/textedit) and the translation edit mode of
// the own web session (/rest/system/langedit). Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// System administrators: GET the aliases that look like telephone numbers.
void rest_system_numbers(http_request& c, const shared_string& method);
// System administrators: GET the access list, POST or PUT a manual entry,
// DELETE a manual (query "id") or timed entry ("adr", "port", "mask",
// "type"). Bad input changes nothing and still answers true.
void rest_system_access(http_request& c, const shared_string& method, const shared_string& body,
                        const shared_string& query);
// POST starts the redirect-service sync of the system, the domain or the
// user's phones.
void rest_system_syncrpc(http_request& c, const shared_string& method);
void rest_domain_syncrpc(http_request& c, int32_t domain, const shared_string& method);
void rest_user_syncrpc(http_request& c, int32_t account, const shared_string& method);
// System administrators: GET the SMTP clients; POST a test mail to the
// performance list, or the performance report with "type" "performance".
void rest_system_testemail(http_request& c, const shared_string& method, const shared_string& body);
// Domain administrators: POST mails the domain's CDR report to "email_cdr".
void rest_domain_email(http_request& c, int32_t domain, const shared_string& method, const shared_string& body);
// The main administrator: GET lists a directory or reads a file, POST
// writes it (an empty body deletes it). The query's "path" must name a
// place inside the data root; any other answers 403 and touches nothing.
void rest_system_textedit(http_request& c, const shared_string& method, const shared_string& body,
                          const shared_string& query);
// System administrators: GET the session's edit mode, POST or PUT
// {"editmode":"true"} to switch it on (anything else switches it off).
void rest_system_langedit(http_request& c, const shared_string& method, const shared_string& body);

// The textedit listing of a directory: one line "%s %s %7d" per entry ("D"
// or a blank, the name padded to the longest name, the size), by name,
// joined with "\n".
shared_string textedit_listing(const shared_string& path);

} // namespace pbx
