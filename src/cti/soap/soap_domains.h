#pragma once
// The SOAP operations on tenants: create and delete domains, create,
// change and delete trunks, delete dial plans. Each takes the content of its
// operation element and answers with the whole envelope.
#include "core/shared_string.h"

namespace pbx {

struct web_session;

// Name, alias (further names separated by blanks) and columns of the
// domain by element name: the new domain's id, 0 when it could not be made.
shared_string soap_create_domain(const shared_string& content);
// Name (exactly as stored) and alias: with alias "true" only that name
// goes, otherwise the whole domain. Answers the domain's id, 0 when the name
// is unknown.
shared_string soap_delete_domain(const shared_string& content);
// Name, Domain, trunk (the id of a trunk to change) and trunk columns by
// element name; an absent column is written empty.
shared_string soap_create_trunk(const shared_string& content);
// Name and Domain: every trunk of the name in the domain with its CO lines,
// dial-plan entries and accounts; the session removes the CO lines.
shared_string soap_delete_trunk(const shared_string& content, web_session& session);
// Name and Domain: every dial plan of the name in the domain with its
// entries, one "Ok" each.
shared_string soap_delete_dialplan(const shared_string& content);

} // namespace pbx
