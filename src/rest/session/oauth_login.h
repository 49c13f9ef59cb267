#pragma once
// The end of a Google sign-in: the token-information service's answer about
// an identity token logs in the administrator of a domain or the account
// with the token's e-mail address, and answers the waiting request. Control
// half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class header_list;

// The callback of the token-information request; context is the decimal
// id of the waiting connection. The token counts only when its "aud" is
// the "google_signin_id" of the domain it logs in to and its
// "email_verified" is true. A connection that closed meanwhile gets
// nothing and no session is made.
void oauth_login_callback(const shared_string& context, const shared_string& address,
                          const shared_string& upload_file, int status, const shared_string& body,
                          const header_list& headers);

} // namespace pbx
