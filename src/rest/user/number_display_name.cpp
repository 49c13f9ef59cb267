/*
 * Looks a number up in the address book as the account sees it and joins the entry's two name
 * columns, or returns the caller's fallback.
 */
#include "rest/user/number_display_name.h"

#include "apps/attendant/attendant.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

shared_string number_display_name(int32_t domain, int32_t account, const shared_string& number,
                                  const shared_string& fallback)
{
    static const shared_string first_column("first"), name_column("name"), blanks(" \t");
    const int32_t entry = adrbook_find_number(domain, account, number);
    if (entry <= 0)
        return fallback;
    const table& book = tables::adrbook;
    shared_string name = book.get(entry, first_column);
    name.append(" ");
    name.append(book.get(entry, name_column));
    // Trimming removes the joining blank when one column is empty.
    return name.trim_set(blanks);
}

} // namespace pbx
