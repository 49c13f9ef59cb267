#pragma once
// Do-not-call lists: an address-book entry whose "dnc" is "true" puts its
// numbers on the list of its book, the account's own book or the domain's
// shared book (entries without a user). Numbers are compared as text, in
// the column the caller names ("number", "mobile" or "fax"); of several
// matching entries the first counts.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

bool user_on_dnc_list(int32_t domain, int32_t account, const shared_string& column, const shared_string& number);
bool domain_on_dnc_list(int32_t domain, const shared_string& column, const shared_string& number);
// Takes the account's entry with the number off the list (its row written
// at once); true when the account's book has such an entry, listed or not.
bool remove_from_dnc_list(int32_t domain, int32_t account, const shared_string& column,
                          const shared_string& number);

} // namespace pbx
