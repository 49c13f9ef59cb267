#pragma once
// The address books: rows of "adrbook", the domain's shared book (empty
// "user") and the accounts' personal ones ("user" = the account id). The
// groupware contact sync stores contacts with store_synced_contact; the
// REST handlers list a book with address_book_json.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Updates the owner's last entry whose first and last names equal first and
// last (byte for byte), or creates one: "display_number" becomes number
// (the mobile number when number is empty), "number" and "mobile" their
// normal forms in the domain. Other columns stay as they are.
void store_synced_contact(const shared_string& domain, const shared_string& user, const shared_string& first,
                          const shared_string& last, const shared_string& number, const shared_string& mobile);

// The book as a JSON array of entry objects: the domain's shared book when
// shared, else the account's personal one. With a search text, only the
// entries where it occurs (ASCII case-blind) in a shown or stored number,
// a name, the company, position, e-mail, speed-dial code, client matter
// code or category. Sorted by "first last" (trimmed; byte order, ties in
// row order), at most limit entries (10 when limit is below 1).
shared_string address_book_json(int32_t domain, int32_t account, const shared_string& search, int limit,
                                bool shared);

} // namespace pbx
