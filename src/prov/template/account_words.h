#pragma once
// The template words that put the current account into a phone's file: its
// name and number forms, domain and domain alias, display name, free
// parameters and number of line keys, and the credentials the phone needs
// (SIP, web, LDAP, mailbox, the domain's provisioning administrator and the
// phone's own password). Every word writes nothing without a current
// account.

namespace pbx {

// Enters the words in the template engine's word table.
void register_account_words();

} // namespace pbx
