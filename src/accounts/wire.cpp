#include "accounts/wire.h"

#include "accounts/account_accessors.h"
#include "db/neighbours.h"
#include "web/neighbours.h"

namespace pbx {

void wire_accounts()
{
    db_neighbours.account_domain = account_domain;
    db_neighbours.account_address = account_address;
    web_neighbours.find_domain = find_domain;
}

} // namespace pbx
