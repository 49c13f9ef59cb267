#pragma once
// The SOAP paging and dial-plan operations: create and delete paging
// groups, create dial plans with their entries. Each takes the content of
// its operation element and answers with the whole envelope.
#include "core/shared_string.h"

namespace pbx {

// Name (aliases separated by blanks), Domain and settings by element name:
// the new paging account's id, 0 when it could not be made.
shared_string soap_create_paging(const shared_string& content);
// Name and Domain, both required: deletes the paging group.
shared_string soap_delete_paging(const shared_string& content);
// Name, Domain and Entry (the entry's columns by element name): makes the
// dial plan when the domain has none of that name and adds the entry
// unless the plan has one of its pattern. Answers the id of a plan made by
// this request, else 0.
shared_string soap_create_dialplan(const shared_string& content);

} // namespace pbx
