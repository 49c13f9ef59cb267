#include "call/dialplan/dnc.h"

#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// The first entry of the book (user empty: the domain's) with the number.
int32_t find_entry(int32_t domain, const shared_string& user, const shared_string& column,
                   const shared_string& number)
{
    return tables::adrbook.find3("domain", shared_string(domain), "user", user, column, number);
}

bool listed(int32_t entry) { return entry > 0 && tables::adrbook.get(entry, "dnc").equals("true"); }

} // namespace

bool user_on_dnc_list(int32_t domain, int32_t account, const shared_string& column, const shared_string& number)
{
    return listed(find_entry(domain, shared_string(account), column, number));
}

bool domain_on_dnc_list(int32_t domain, const shared_string& column, const shared_string& number)
{
    return listed(find_entry(domain, shared_string(), column, number));
}

bool remove_from_dnc_list(int32_t domain, int32_t account, const shared_string& column,
                          const shared_string& number)
{
    const int32_t entry = find_entry(domain, shared_string(account), column, number);
    if (entry <= 0)
        return false;
    tables::adrbook.set(entry, "dnc", shared_string(), true, false);
    return true;
}

} // namespace pbx
