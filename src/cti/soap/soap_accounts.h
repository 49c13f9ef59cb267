#pragma once
// The SOAP operations on accounts of every kind: create, change and delete
// them, top up prepaid credit and count registrations. Each takes the
// content of its operation element and answers with the whole envelope.
//
// Audit lines and log lines never show the value of a column stored
// encrypted or of a password or PIN: "********" stands in its place.
#include "core/shared_string.h"

namespace pbx {

// Domain, Type (the kind), Name (names separated by blanks) and settings by
// element name: the new account's id, 0 when it could not be made.
shared_string soap_create_account(const shared_string& content);
// Domain, Type (the table that kind settings go to), Name (one name) and
// settings by element name: the account's id.
shared_string soap_modify_account(const shared_string& content);
// Domain, Type and Name: deletes every name of the account, and the account.
shared_string soap_delete_account(const shared_string& content);
// Domain, Extension (absent: the domain's own credit) and Amount (an
// optional "-", digits, optionally "." and digits): the new balance.
shared_string soap_add_credit(const shared_string& content);
// User and Domain (both optional): the number of registrations (not
// subscriptions) of the account, the domain or the system.
shared_string soap_count_registrations(const shared_string& content);

} // namespace pbx
