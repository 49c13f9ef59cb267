// The e-mail address index on any address list (an account's
// "email_address" field, which users set). The first byte picks the
// account id (1..8); the rest is the list, added and then removed.
//
// Never a crash; every address the list indexes answers an account;
// removing the list again leaves every key of it without that account, so
// an index holding only this account is empty again.
#include <cstddef>
#include <cstdint>

#include "apps/messaging/email_index.h"
#include "core/string_lists.h"
#include "mail/smtp/email_message.h"

#include "fuzz_check.h"

namespace email_index_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int32_t account = 1 + data[0] % 8;
    const shared_string list(reinterpret_cast<const char*>(data + 1), int(size - 1));
    email_address_map_clear();
    email_address_map_add(account, list);
    const shared_string blanks(" \t\r\n");
    for (const shared_string& field : split_list(list, ';')) {
        shared_string name, address;
        if (parse_email_address(field.trim_set(blanks), name, address) && !address.empty())
            check(email_address_account(address) == account);
    }
    email_address_map_remove(account, list);
    for (const shared_string& field : split_list(list, ';')) {
        shared_string name, address;
        if (parse_email_address(field.trim_set(blanks), name, address))
            check(email_address_account(address) == 0);
    }
    email_address_map_clear();
    return 0;
}

} // namespace email_index_fuzz_cpp
