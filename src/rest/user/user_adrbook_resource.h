#pragma once
// /rest/user/<user>/adrbook: an extension's view of the address books, its
// personal entries and, by its address-book preference, the shared entries
// of its domain; paged, searched, looked up by id or number, and changed
// entry by entry. Control half, under ctrl_run_mutex.
#include <cstdint>
#include <string>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// What an account may do with one "adrbook" entry.
struct adrbook_rights {
    bool read = false;
    bool write = false;
};

// Nothing for an entry outside the domain (or account or domain 0); read
// and write for a manager and for the entry's owner; otherwise read of a
// shared entry (empty "user") when the domain book is included. Another
// user's personal entry is never readable to a user who is not a manager.
adrbook_rights adrbook_access(int32_t entry, int32_t account, int32_t domain, bool manager, bool domain_book);

// The entry as a list item, and as a single entry (with "comment"), each
// carrying the write permission.
void adrbook_list_entry_json(std::string& out, int32_t entry, bool write);
void adrbook_entry_json(std::string& out, int32_t entry, bool write);

// GET pages ("page", "size", "filter"), looks up ("id", "number") or lists
// the categories; POST creates a personal entry or changes an entry the
// account may write and answers its id; DELETE removes one. Anybody with
// rights over the account; 403 "Permission denied" otherwise.
void rest_user_adrbook(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                       const shared_string& query);

} // namespace pbx
