#pragma once
// The option lists of the account pages, and the saving of their forms:
// /rest/domain/<domain>/account/<account>/list/<spec>, for the account's
// own user and the administrators above him (is_user).
//
// <spec> is split at ","; field 0 names the list or the action, the further
// fields are its parameters. GET answers the list ("list_languages",
// "list_timezones", "list_moh", "list_adrbook", "list_melodies",
// "list_flags", "list_actsync", "list_confrooms", "list_confs",
// "list_identity", "list_greeting_files"), "{}" for an unknown name. Items
// mark the current value with "selected" as the strings "true" and
// "false". POST and PUT run "saveform" (the body's name/value list through
// save_form_data) or "delete_conf", and always answer "{}". The ring-tone
// and service-flag lists go out as plain answers without cache headers.
//
// A caller who does not administer the domain learns nothing about secret
// settings or other accounts' rows through the current value: a "source"
// naming an encrypted setting, or a table row that is not the account's
// own, reads as empty.
//
// Main thread, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_account_list(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                       const shared_string& body, const shared_string& spec);

} // namespace pbx
