#pragma once
// The list actions of the form dispatcher (web_forms in neighbours.h):
// each takes what it needs from the request (form, session, domain,
// account) and calls the list operation of list_selection.h or the account
// bulk action of account_bulk.h.
namespace pbx {

// Assigns the list actions to their web_forms members.
void wire_list_form_actions();

} // namespace pbx
