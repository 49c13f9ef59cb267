#pragma once
// Two account resources:
//
//   /rest/domain/<d>/account/<a>/login_cred
//       GET {"loginhash":<MD5 of the web password>,"url":<web interface>}
//       for the account's user or an administrator over him; the answer's
//       log line never shows the hash.
//   /rest/account/<address>/alias[/<alias id>]  (domain administrators)
//       GET      {"<id>":{"user","primary","name","display","text","wav",
//                "comment"},...} of the account's aliases
//       DELETE   an alias of the account that is not its last
//       PUT/POST on an alias of the account: {"primary","display","text",
//                "comment"} change it, or with Content-Type audio/wav its
//                recording (recordings/alias<id>.wav; an empty body removes
//                it); without an alias id: a new alias from the JSON body
//
// An alias's name is its display text normalised for the domain, "did"
// when it begins with "+"; a name is never given twice in a domain, nor a
// "+" name twice in the system. When the domain's "+" names change, its
// trunks are set up again. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_account_login_cred(http_request& c, int32_t account, const shared_string& method);
void rest_account_alias(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                        const shared_string& media_type, const shared_string& name);

} // namespace pbx
