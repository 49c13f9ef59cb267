#pragma once
// /rest/system/certs: the certificates of the table "certificates" with
// their keys, for the exchange's own TLS service and as trusted roots. The
// in-memory certificate store is kept in step with the table. The private
// key is never answered. Control half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET: the list, ?id= one certificate as a file, ?type= the certificates of
// a type with issuer and expiry; POST: {"type":"reload"} rebuilds the store,
// else {"type","public","private"} adds or replaces a certificate by its
// first name and type; DELETE ?id= removes one.
void rest_system_certs(http_request& c, const shared_string& method, const shared_string& body,
                       const shared_string& query);

} // namespace pbx
