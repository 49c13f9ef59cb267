#pragma once
// /rest/domain/<domain>/domain_trunks and /rest/domain/<domain>/edit_trunk:
// the SIP trunks a domain can use (its own and the global ones), asking the
// server half to register one again, creating or changing a trunk with its
// DID numbers, deleting one with its CO lines, dial-plan entries and DIDs,
// and every setting of one trunk. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET lists the trunks (domain administrators), or with "do=register"
// re-registers the "trunk" (trunk editors; posted only for a trunk of the
// domain, any trunk for a system administrator; "true" either way). POST
// and PUT create a trunk (no "trunk" in the query) or change one of the
// domain, answering its id ("0" when nothing changed); DELETE removes one
// of the domain and answers "true". Only system administrators write
// "global"; a DID whose name exists already is not created again. A
// created or changed trunk is saved with the notify flag, so that the
// server half learns it as from the trunk form.
void rest_domain_domain_trunks(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& body, const shared_string& query);

// The trunk of segment 4: GET answers every column but "reg_pass", the
// defaults filled into empty switches; POST and PUT (trunk editors only)
// change columns and answer "{}". A trunk of another domain is reached only
// by system administrators; a trunk without a row answers "{}". A change
// is saved with the notify flag, as above.
void rest_domain_edit_trunk(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                            const shared_string& trunk_id);

} // namespace pbx
