#pragma once
// /rest/domain/<domain>/adrbook and /rest/domain/<domain>/edit_adrbook/<id>:
// the shared address book of a domain, listed, searched, saved entry by
// entry and cleared, and one entry of the domain read, changed and deleted
// column by column. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// For the domain's administrators and its users with "adrbook_manager":
// GET searches the shared entries ("search", "length") or, with
// "categories", lists their categories; POST and PUT save one shared entry
// (save_adrbook_entry) and answer "true"; DELETE removes every shared entry
// (personal ones stay) and answers "true".
void rest_domain_adrbook(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                         const shared_string& query);

// For the domain's administrators, an entry of the domain (shared or
// personal): GET answers its columns in byte order; POST and PUT write the
// body's members ("dnc" "true" only for the literal true; number, mobile
// and fax normalised, the typed text kept for display); DELETE removes it.
void rest_domain_edit_adrbook(http_request& c, int32_t domain, const shared_string& method,
                              const shared_string& body, const shared_string& id_text);

} // namespace pbx
