#pragma once
// The forms that write one account's or one domain's own data:
//
// - save_form_data: the account pages' actions (address book, white and
//   black lists, recordings, voicemail, scheduled conferences, instant
//   messages, ActiveSync, location) for a domain and an account given as
//   decimal texts. The REST option-list resource calls it after it checked
//   the caller's right over the account; at most one action runs.
// - "editaccount": the settings form of the session's account into its
//   type row. A field "table:column:variable" is honoured only for the
//   account's own "users" row or its own type row, and every column passes
//   account_column_writable at the session's level. Upload hints take a
//   file prefix of [A-Za-z0-9_-] only and a picture extension of ".png",
//   ".jpg", ".jpeg", ".gif" or ".bmp"; anything else is refused and logged.
// - "addacc": a new account from the new-account form.
// - "editdomain": the settings form of the session's domain into its
//   "domains" row; the max_* limits never, and for a domain administrator
//   neither the domain configuration keys nor "credit".
//
// Main thread, under "ctrl_run_mutex".
#include "core/shared_string.h"
#include "web/forms/form_dispatch.h"

namespace pbx {

class http_request;

void save_form_data(http_request& request, const form_map& form, const shared_string& domain,
                    const shared_string& account);

void editaccount_action(http_request& request);
void addacc_action(http_request& request);
void editdomain_action(http_request& request);

// Assigns the three actions to their words in web_forms.
void wire_account_edit_forms();

} // namespace pbx
