#pragma once
// The address-book actions of the form dispatcher ("loadadrbook",
// "searchadrbook", "adrbookdel") and the start of an account's ActiveSync
// client ("activesync", shared with the account settings form).
//
// Rights: the domain's shared book is imported into (and cleared) only by
// a session that administers the session's domain; any other session's
// import goes to its account's personal book. A session that does not
// administer the domain deletes only entries of its own account.
//
// Control half, under ctrl_run_mutex (the dispatcher holds it).
#include "core/shared_string.h"

namespace pbx {

class http_request;

// "loadadrbook": the CSV text of the field "csv" into the shared book
// (mode "domain"; seven fields: first, last, number, speed code, client
// matter code, mobile, fax) or the personal book (five fields), after
// removing that book's entries when "clear" is "true". Lines without a
// name or a number are skipped; a known number updates its entry. Shared
// speed codes must begin with "*"; personal ones are refused while the
// shared book uses them.
void load_adrbook_action(http_request& request);
// The import itself, into the shared book of the domain (decimal id) or the
// personal book of owner (decimal account id; empty: the shared book with
// the personal layout); clear first removes that book's entries.
void import_adrbook(const shared_string& domain, const shared_string& owner, bool shared_book, bool clear,
                    const shared_string& csv);
// "searchadrbook": the fields "search" and "maxlen" into the session.
void search_adrbook_action(http_request& request);
// "adrbookdel": removes the entry of the field "adrbookdel" when it is one
// of the session's domain (and, for a non-administrator, the session's
// account's own).
void delete_adrbook_entry_action(http_request& request);
// "activesync": activesync_start_for_account for the session's domain and
// account.
void activesync_action(http_request& request);

// Starts the ActiveSync client of the account (decimal ids) with its
// "actsync_*" settings: a copy of the stored client when that is valid,
// else a new one, under the key "<domain>:<account>". An empty account does
// nothing. label names the caller in the mutex assertion.
void activesync_start_for_account(const shared_string& domain, const shared_string& account, const char* label);

} // namespace pbx
