#pragma once
// Creating accounts: the one way an account comes into being (web forms,
// bulk creation, CO lines, SOAP, the domain import). create_user makes the
// "users" row of an account of a type with its names ("user_alias" rows),
// or gives an existing account a new set of names. The type's own row (the
// "extensions", "hunts", ... row) is the caller's: it creates the row and
// links it through "users.id".
//
// A name is stored in its normal form (normalize_phone_number of the
// domain: a typed telephone number becomes its "+" form) with the text as
// given in "display". "+" names are global numbers: unique in the whole
// system unless the local flag is set, and handed out by domain
// administrators only when the setting ani_dom_admin is "true".
//
// A small program sets up a domain with an extension so:
//
//     create_domain({"pbx.example"});
//     const int32_t domain = find_domain("pbx.example");
//     const int32_t account = create_user(domain, 0, {"40"}, "extensions", true, false).to_int();
//     const int32_t row = tables::extensions.create(false);
//     tables::users.set(account, "id", shared_string(row), true, false);
//     set_account_setting(account, "password", "...");
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "core/text_utils.h"

namespace pbx {

struct web_session;

// The system setting that lets domain administrators hand out "+" numbers.
constexpr int setting_ani_dom_admin = 204;

// The account id as decimal text, or "invalid_user_type" (the type is no
// account type), "no_username" (no name left after normalising),
// "invalid_username" (a name is no valid account name, or its normal form
// would cut or clean it into another name: "4 6" is refused, never made
// 46; a telephone number typed with separators is stored in its normal
// form) or "user_exists" (a name is another account's, or a domain
// administrator may not hand out the "+" number). Nothing is written on a
// refusal, and the first refused name ends the check. account 0 creates a
// new account. admin: the caller is a system administrator. local: "+"
// names need be unique within the domain only. restoring: the names come
// from a backup, which keeps what an earlier version stored: an invalid
// name is only logged. When the domain's set of "+" names changed, its
// trunks are posted again.
shared_string create_user(int32_t domain, int32_t account, const string_vector& names, const shared_string& type,
                          bool admin, bool local, bool restoring = false);

// create_user for the session's "domain" and "id" (a missing or
// non-numeric variable reads 0), as a system administrator when the
// session's type is 0 or 1. On success sets "user_created" to "true" and
// "user_primary" to the account's name and answers the id; on a refusal
// sets the variable named by the answer word to "true" and answers 0.
int32_t create_user_json(web_session& session, const string_vector& names, const shared_string& type);

} // namespace pbx
