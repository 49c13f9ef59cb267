// Do-not-disturb of extensions and the address-book lookups that busy
// handling and camp-on use.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/attendant/attendant.h"
#include "call/neighbours.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

bool extension_dnd_active(int32_t account, int32_t caller)
{
    if (!get_account_setting(account, shared_string("dnd")).equals("true"))
        return false;
    if (caller == 0)
        return true;
    if (call_control.check_permission(account, caller, shared_string("disturb"), 0))
        return false;
    const int32_t domain = account_domain(account);
    if (tables::domains.get(domain, shared_string("callclassroom")).equals("true") &&
        get_account_setting(account, shared_string("euse")).equals("class"))
        return false;
    return true;
}

int32_t adrbook_find_number(int32_t domain, int32_t user, const shared_string& number)
{
    const shared_string columns[] = {shared_string("number"), shared_string("mobile"), shared_string("fax")};
    table& adrbook = tables::adrbook;
    if (user != 0)
        for (const shared_string& column : columns)
            if (const int32_t row = adrbook.find2(column, number, shared_string("user"), shared_string(user)))
                return row;
    for (const shared_string& column : columns)
        if (const int32_t row = adrbook.find3(column, number, shared_string("domain"), shared_string(domain),
                                              shared_string("user"), shared_string()))
            return row;
    return 0;
}

} // namespace pbx
